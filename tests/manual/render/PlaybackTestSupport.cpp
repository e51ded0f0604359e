/*
 * Builds small snapshots straight from sample vectors, without any rendering, and plays them
 * through ManualPlayback block by block. fillSnapshot supplies the base audio for both snapshot
 * makers, and steadySpans the pitch data they can carry. Player gives renderBlock a fresh
 * pre-filled Block each time and joins the results, so samples that playback did not write still
 * show the fill value.
 */
#include "PlaybackTestSupport.h"

#include <algorithm>

namespace playbacktest
{
void fillSnapshot (RenderSnapshot& s, const std::vector<std::vector<float>>& channels, double rate)
{
    s.sampleRate = rate;
    // The first channel sets the length for all, so no other channel may be longer. No channels at
    // all gives an empty buffer.
    const int frames = channels.empty() ? 0 : (int) channels.front().size();
    auto audio = std::make_shared<juce::AudioBuffer<float>> ((int) channels.size(), frames);
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy (channels[c].begin(), channels[c].end(), audio->getWritePointer ((int) c));
    s.baseAudio = std::move (audio);
}

std::shared_ptr<const RenderSnapshot> makeSnapshot (const std::vector<std::vector<float>>& channels, double rate,
                                                    std::vector<Span> spans)
{
    auto s = std::make_shared<RenderSnapshot>();
    fillSnapshot (*s, channels, rate);
    s->pitchSpans = std::move (spans);
    return s;
}

std::shared_ptr<const RenderSnapshot> makeConstant (float value, int frames, double rate, int channels)
{
    return makeSnapshot (std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) frames, value)),
                         rate);
}

std::vector<Span> steadySpans (double startSeconds, double endSeconds, float pitch, float notePitch, float confidence)
{
    std::vector<Span> spans;
    // Repeated adding of 0.01 leaves rounding errors; the small margin keeps them from adding a
    // sliver of a span at the end. From 0 to 0.03 s gives three spans.
    for (double t = startSeconds; t + 1.0e-9 < endSeconds; t += 0.01)
    {
        Span s;
        s.start = t;
        s.end = std::min (endSeconds, t + 0.01);
        s.pitch = pitch;
        s.notePitch = notePitch;
        s.confidence = confidence;
        spans.push_back (s);
    }
    return spans;
}

// The pointers refer to the storage in `samples`, so those vectors must not be resized, and a
// copied Block would still point into the original.
Block::Block (int channels, int frames, float fill)
    : samples ((size_t) channels, std::vector<float> ((size_t) frames, fill))
{
    for (auto& c : samples)
        pointers.push_back (c.data());
}

bool Block::holdsOnly (float value) const
{
    for (const auto& c : samples)
        for (float v : c)
            if (v != value)
                return false;
    return true;
}

std::vector<std::vector<float>> Player::play (int64_t from, int64_t total, int blockSize, int channels)
{
    std::vector<std::vector<float>> out ((size_t) channels);
    for (int64_t pos = from; pos < from + total; pos += blockSize)
    {
        // The last block is cut to what remains: 1000 frames in blocks of 512 play as 512 and 488.
        // `blockSize` must be above zero or `pos` never advances.
        const int n = (int) std::min<int64_t> (blockSize, from + total - pos);
        Block block (channels, n, fill);
        playback.renderBlock (block.data(), channels, n, pos, rate, placement, playEdited, live, refinement);
        for (int c = 0; c < channels; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), block.samples[(size_t) c].begin(),
                                    block.samples[(size_t) c].end());
    }
    return out;
}

quillo::dsp::CorrectionParams liveParams (int key, int scale, float retuneMs)
{
    quillo::dsp::CorrectionParams p;
    p.key = key;
    p.scale = scale;
    p.retuneMs = retuneMs;
    p.humanize = 0.0f;
    p.amount = 100.0f;
    p.mode = 2;
    return p;
}
} // namespace playbacktest
