#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testfiles
{
// Encodes planar float channels into a file through FFmpeg's libraries: muxer "mp3" with
// encoder "libmp3lame", or muxer "ipod" (.m4a) with the native "aac" encoder.
// With `indexFirst` an M4A's index is written before its audio, as files made for streaming
// have it. Returns an empty string on success, else what failed.
juce::String encodeWithFfmpeg (const juce::File& file, const char* muxer, const char* encoder,
                               const std::vector<std::vector<float>>& channels, int sampleRate, int bitRate,
                               bool indexFirst = false);
} // namespace testfiles
