#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace quillo::manual
{
// The take at the processing rate, shared read-only by the renders, the player and the export.
// It shares the imported buffers when the rates agree.
struct SourceAudio
{
    std::shared_ptr<const juce::AudioBuffer<float>> audio;
    std::shared_ptr<const std::vector<float>> mono; // the mono mix of `audio`
    double sampleRate = 0.0;
    juce::String fingerprint; // the imported take's identity
};
} // namespace quillo::manual
