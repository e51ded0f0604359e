#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace quillo::manual
{
// Writes a flattened take as a 24-bit WAV file at `sampleRate`. The file is written beside the
// target and moved over it only once complete, so a failed export never leaves a half-written
// file in the target's place and an existing target stays as it was. Returns an empty text on
// success, otherwise the message to show ("Nothing to export" for no frames). Any thread.
juce::String writeRenderedWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target);
} // namespace quillo::manual
