#pragma once

// A Manual-mode project made as a user makes one (a take imported, its notes edited, the render
// done, the project saved with the take inside), and handed to a hosted Tessivo.vst3 the way a
// host reloading the project hands it over.

#include "support/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <vector>

namespace hostedtake
{
struct Project
{
    juce::MemoryBlock state;          // the processor's own state, as getStateInformation gives it
    std::vector<float> take;          // the performance at the project's rate
    std::vector<signals::Note> notes; // what was sung
    double rate = 48000.0;
    double semitonesMoved = 0.0;      // the edit: every note moved by this much
};

// Imports an off-grid sung phrase, moves every note by `semitones`, waits for the render and
// the embedded copy of the take, and saves the project with Manual mode on (and its live
// refinement when asked).
Project makeEditedProject (double rate, double semitones, bool liveRefinement);

// The hosted instance's own state as its host sees it, and the same with a new state of the
// processor's own put in its place (JUCE's VST3 hosting wraps it in an XML of its own).
juce::MemoryBlock processorStateOf (juce::AudioPluginInstance& plugin);
void restoreProcessorState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& processorState);

// The processor's state with some parameters set to the given values (in the parameter's own
// units, as the state stores them).
juce::MemoryBlock withParameters (const juce::MemoryBlock& processorState, const std::map<juce::String, float>& values);
} // namespace hostedtake
