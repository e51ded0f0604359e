#pragma once

#include "manual/render/ManualPlayback.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillo::manual
{
// Stands in for readers that are held in the middle of a block.
struct ManualPlaybackProbe
{
    // Fills a reader slot as a reader does: with the snapshot it uses, or, when null,
    // with the marker of a claimed slot that has not been filled yet.
    static void hold (ManualPlayback& p, int slot, const RenderSnapshot* s = nullptr)
    {
        p.readerSlots[(size_t) slot].store (s != nullptr ? s : &p.claimedMarker);
    }
    static void release (ManualPlayback& p, int slot) { p.readerSlots[(size_t) slot].store (nullptr); }

    // Every renderBlock call on `p` runs hook(context) once its slots are filled and
    // before it reads a snapshot. Set it before any reader starts.
    static void holdMidBlock (ManualPlayback& p, void (*hook) (void*), void* context)
    {
        p.midBlockHook = hook;
        p.midBlockContext = context;
    }
};
} // namespace quillo::manual

namespace playbacktest
{
using quillo::manual::ManualPlayback;
using quillo::manual::PlaybackPlacement;
using quillo::manual::RenderSnapshot;
using Span = decltype (RenderSnapshot::pitchSpans)::value_type;

// The take's base audio into a snapshot (every channel the same length).
void fillSnapshot (RenderSnapshot& s, const std::vector<std::vector<float>>& channels, double rate);

std::shared_ptr<const RenderSnapshot> makeSnapshot (const std::vector<std::vector<float>>& channels, double rate,
                                                    std::vector<Span> spans = {});
std::shared_ptr<const RenderSnapshot> makeConstant (float value, int frames, double rate, int channels = 1);

// One span per 10 ms over [start, end) seconds, all at one pitch.
std::vector<Span> steadySpans (double startSeconds, double endSeconds, float pitch, float notePitch,
                               float confidence = 0.9f);

// Channel storage for one block, pre-filled with a sentinel value.
struct Block
{
    Block (int channels, int frames, float fill);
    float* const* data() { return pointers.data(); }
    bool holdsOnly (float value) const; // every sample still equals `value`
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

// Plays [from, from + total) of the host timeline in blocks; returns each channel.
struct Player
{
    ManualPlayback& playback;
    double rate = 44100.0;
    PlaybackPlacement placement {};
    bool playEdited = true;
    const quillo::dsp::CorrectionParams* live = nullptr;
    ManualPlayback::Refinement* refinement = nullptr;
    float fill = 0.0f;

    std::vector<std::vector<float>> play (int64_t from, int64_t total, int blockSize, int channels = 1);
};

quillo::dsp::CorrectionParams liveParams (int key, int scale, float retuneMs = 10.0f);
} // namespace playbacktest
