#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Placeholder preset store: no presets yet.
class PresetStore
{
public:
    explicit PresetStore (juce::AudioProcessorValueTreeState& state) : parameters (state) {}

    int currentFactoryIndex() const { return -1; }
    int factoryIndex = -1;

private:
    juce::AudioProcessorValueTreeState& parameters;
};
