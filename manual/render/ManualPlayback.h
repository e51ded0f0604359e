#pragma once

#include "core/dsp/CorrectionParams.h"
#include "core/dsp/PitchCorrector.h"
#include "core/dsp/SincShifter.h"
#include "manual/render/RenderSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillo::manual
{
// Where a take plays on the host timeline.
struct PlaybackPlacement
{
    double timelineStart = 0.0; // host seconds at which the placed part begins
    double sourceOffset = 0.0;  // seconds inside the snapshot that play at timelineStart
    double duration = 0.0;      // seconds of the placed part on the host timeline
};

// Plays render snapshots on the audio thread in place of the live input. The audio
// thread never locks, allocates or frees here: a reader claims one of 16 slots and
// announces there the snapshot it uses, and the owner's thread frees a replaced
// snapshot only once no slot, no current pointer and no fade holds it. A change of
// snapshot during playback is cross-faded over 5 ms; the live refinement re-applies
// the processor's automatic correction to what plays.
struct ManualPlaybackProbe;

class ManualPlayback
{
public:
    static constexpr int numReaderSlots = 16;
    static constexpr int chunkFrames = 256;
    using SnapshotPointer = std::atomic<const RenderSnapshot*>;

    // Re-applies the live correction to the played audio, hop by hop, from the
    // snapshot's pitch track; blended over the plain audio with a 5 ms ramp.
    // Used by one reader at a time; allocation-free after prepareRefinement.
    struct Refinement
    {
        // audio thread: refines out[0..1][outOffset, outOffset + n), which holds snapshot
        // frames [srcFrame, srcFrame + n). Null params, or an amount of 0.001 or less,
        // switch it off (it ramps out over 5 ms first).
        void apply (const RenderSnapshot* s, const quillo::dsp::CorrectionParams* liveParams, float* const* out,
                    int numChannels, int outOffset, int64_t srcFrame, int n);

        SincShifter shifter;
        PitchCorrector corrector;
        juce::AudioBuffer<float> scratch;
        std::array<float, chunkFrames> monoFeed {};
        double sampleRate = 0.0;
        int32_t hop = 240;
        int64_t consumed = 0;
        int64_t origin = 0;
        int64_t expectedNext = -1;
        const RenderSnapshot* lastSnapshot = nullptr;
        float wet = 0.0f;
        bool active = false;
        quillo::dsp::CorrectionParams params = initialParams();

        static quillo::dsp::CorrectionParams initialParams();

    private:
        // Feeds `count` frames through corrector and shifter; blends them into the
        // output pair at outOffset when one is given.
        void process (const RenderSnapshot* s, int count, float* const* outPair, int outOffset, bool rampUp);
    };

    ManualPlayback();
    ~ManualPlayback();

    ManualPlayback (const ManualPlayback&) = delete;
    ManualPlayback& operator= (const ManualPlayback&) = delete;

    // owner's thread: a fresh refinement for this rate; the replaced one is kept until
    // no reader can hold it.
    void prepare (double sampleRate);

    // any thread: a new, prepared refinement (the ARA renderer gives each region one).
    static std::shared_ptr<Refinement> prepareRefinement (double sampleRate);

    // owner's thread: publishes the next snapshot (null clears the player), cross-fading
    // when edited audio played within the last 100 ms at the same rate.
    void setSnapshot (std::shared_ptr<const RenderSnapshot> next);

    // owner's thread: frees snapshots and refinements that no reader can hold.
    void releaseRetired();

    // audio thread (any number at once, at most 16 in flight): writes the part of
    // [hostStart, hostStart + numSamples) that the placement covers; frames outside it
    // keep what the caller put there. False when nothing was written.
    bool renderBlock (float* const* out, int numChannels, int numSamples, int64_t hostStart, double hostRate,
                      const PlaybackPlacement& placement, bool playEdited,
                      const quillo::dsp::CorrectionParams* liveParams, Refinement* refinementOverride);

    // owner's thread, for tests and diagnostics: how many snapshots and refinements
    // are still kept alive.
    size_t retainedSnapshotCount() const { return retiredSnapshots.size(); }
    size_t retiredRefinementCount() const { return retiredRefinements.size(); }

private:
    friend struct ManualPlaybackProbe; // tests stand in for readers held mid-block

    int claimSlot();
    const RenderSnapshot* publishInto (int slot, const SnapshotPointer& source);
    void pruneRetiredSnapshots();

    std::shared_ptr<Refinement> refinement;
    std::atomic<Refinement*> currentRefinement { nullptr };
    std::vector<std::shared_ptr<Refinement>> retiredRefinements;

public:
    // Read by any thread without locks.
    std::atomic<const RenderSnapshot*> current { nullptr };
    std::atomic<const RenderSnapshot*> fadeFrom { nullptr };
    std::atomic<int32_t> fadeRemaining { 0 };
    std::atomic<int32_t> fadeLength { 1 };
    std::atomic<uint32_t> fadeStartMs { 0 };
    std::atomic<uint32_t> lastRenderMs { 0 };     // 0: never rendered edited audio
    std::atomic<int64_t> lastEndSample { -1 };
    std::atomic<double> currentRate { 0.0 };       // rate of `current`, 0 when none

private:
    std::array<SnapshotPointer, numReaderSlots> readerSlots {};
    std::atomic<bool> ownRefinementBusy { false }; // a reader is running `currentRefinement`
    RenderSnapshot claimedMarker; // its address marks a claimed, not yet filled slot
    std::vector<std::shared_ptr<const RenderSnapshot>> retiredSnapshots;

    // Null in use. Tests set it to hold a reader, on its own thread, right after it has
    // filled its slots and before it reads a snapshot.
    void (*midBlockHook) (void* context) = nullptr;
    void* midBlockContext = nullptr;
};
} // namespace quillo::manual
