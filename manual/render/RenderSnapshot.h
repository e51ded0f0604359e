#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quillo::manual
{
// A rendered take, ready to play: immutable once published.
struct RenderSnapshot
{
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio; // the take at sampleRate, from its start
};
} // namespace quillo::manual
