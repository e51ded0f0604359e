#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillo::manual
{
// One voiced analysis frame of a note, as the rendered audio sings it.
struct PitchSpan
{
    double start = 0.0;      // playback seconds
    double end = 0.0;        // playback seconds
    float pitch = 0.0f;      // corrected MIDI pitch of the frame
    float notePitch = -1.0f; // target MIDI pitch of the note; -1 when the note is not shifted
    float confidence = 0.0f;
};

// A rendered take, ready to play: immutable once published.
struct RenderSnapshot
{
    std::vector<PitchSpan> pitchSpans; // corrected pitch track for the live refinement
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio; // the take at sampleRate, from its start

    // any thread: frames [startFrame, startFrame + numFrames) into out[c][outOffset...];
    // frames outside the take are zeros; a mono take fills every channel.
    void render (float* const* out, int numChannels, int outOffset, int64_t startFrame, int numFrames,
                 bool /*includeTiles*/) const
    {
        const int sourceChannels = audio.getNumChannels();
        if (sourceChannels <= 0 || numFrames <= 0)
            return;
        const int64_t length = audio.getNumSamples();
        const int64_t from = std::clamp<int64_t> (startFrame, 0, length);
        const int64_t to = std::clamp<int64_t> (startFrame + numFrames, 0, length);
        for (int c = 0; c < numChannels; ++c)
        {
            float* dest = out[c] + outOffset;
            std::fill (dest, dest + numFrames, 0.0f);
            if (to > from)
            {
                const float* src = audio.getReadPointer (std::min (c, sourceChannels - 1));
                std::copy (src + from, src + to, dest + (from - startFrame));
            }
        }
    }
};
} // namespace quillo::manual
