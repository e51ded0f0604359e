#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace quillo::manual
{
struct RenderSnapshot;

// Writes a render snapshot as a 24-bit WAV file: the whole take with every rendered tile laid
// over it, at the snapshot's rate and channel count, through `writeRenderedWav`. Returns an
// empty text on success, otherwise the message to show. Any thread (it only reads the
// immutable snapshot).
juce::String exportRenderedWav (const RenderSnapshot& snapshot, const juce::File& target);

// Writes a flattened take as a 24-bit WAV file at `sampleRate`. The file is written beside the
// target and moved over it only once complete, so a failed export never leaves a half-written
// file in the target's place and an existing target stays as it was. Returns an empty text on
// success, otherwise the message to show ("Nothing to export" for no frames). Any thread.
juce::String writeRenderedWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target);
} // namespace quillo::manual
