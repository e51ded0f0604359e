/*
 * Answers the calls that juce::AudioProcessor requires with fixed values or empty bodies and
 * leaves processBlock pure, so a derived class brings only its audio work. The name and MIDI flag
 * passed to the constructor come back through getName() and acceptsMidi(). Nothing is set up in
 * prepareToPlay, so a class with buffers must override it.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The parts every test plug-in has alike: stereo in and out, no editor, one program, no state.
class PlainTestProcessor : public juce::AudioProcessor
{
public:
    explicit PlainTestProcessor (const juce::String& nameIn, bool midiIn)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo())
                                    .withOutput ("Output", juce::AudioChannelSet::stereo())),
          name (nameIn), takesMidi (midiIn)
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return takesMidi; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // One even without presets: JUCE advises against 0, which some hosts handle badly.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::String name;
    bool takesMidi;
};
