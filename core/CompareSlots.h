#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Placeholder A/B slots.
class CompareSlots
{
public:
    explicit CompareSlots (juce::AudioProcessorValueTreeState& state) : parameters (state) {}

private:
    juce::AudioProcessorValueTreeState& parameters;
};
