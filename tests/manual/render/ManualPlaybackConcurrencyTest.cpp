#include "PlaybackTestSupport.h"

#include "support/AudioThreadProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace playbacktest;

namespace
{
constexpr double rate = 44100.0;
constexpr int takeFrames = 8192;

std::atomic<int> snapshotsAlive { 0 };

// A snapshot that poisons its audio with NaN and lingers a moment before its memory
// goes: a reader that still used it after the player let it go would play NaN.
struct TrackedSnapshot : RenderSnapshot
{
    explicit TrackedSnapshot (float value)
    {
        sampleRate = rate;
        owned = std::make_shared<juce::AudioBuffer<float>> (2, takeFrames);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (owned->getWritePointer (c), value, takeFrames);
        baseAudio = owned;
        ++snapshotsAlive;
    }
    ~TrackedSnapshot()
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (owned->getWritePointer (c), std::nanf (""), takeFrames);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        --snapshotsAlive;
    }
    std::shared_ptr<juce::AudioBuffer<float>> owned;
};

PlaybackPlacement wholeTake()
{
    PlaybackPlacement p;
    p.duration = (double) takeFrames / rate;
    return p;
}
} // namespace

TEST (ManualPlaybackConcurrency, snapshotsAreFreedOnlyWhenNoReaderHoldsThem)
{
    ManualPlayback playback;
    playback.prepare (rate);
    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocksPlayed { 0 }, blocksRefused { 0 }, badSamples { 0 }, touchedWhenRefused { 0 };

    // More readers than slots, so that some are turned away; each plays its own timeline.
    std::vector<std::thread> readers;
    for (int r = 0; r < 20; ++r)
    {
        readers.emplace_back ([&, r] {
            const auto params = liveParams (0, 1);
            // Readers 0 and 10 share the player's own refinement (the owner's callback and
            // a misbehaving second caller); the others are region renderers, each with a
            // refinement of its own.
            auto own = ManualPlayback::prepareRefinement (rate);
            int64_t pos = 0;
            while (! stop.load())
            {
                Block block (2, 128, -5.0f);
                const bool played = playback.renderBlock (block.data(), 2, 128, pos, rate, wholeTake(), r % 4 != 3,
                                                          r % 5 == 0 ? &params : nullptr,
                                                          r % 10 == 0 ? nullptr : own.get());
                for (const auto& c : block.samples)
                    for (float v : c)
                    {
                        // Every published snapshot holds a value in [0.1, 0.9]; fades mix two.
                        if (played && ! (v >= 0.0999f && v <= 0.9001f) && r % 5 != 0)
                            ++badSamples;
                        if (played && ! std::isfinite (v))
                            ++badSamples;
                        if (! played && v != -5.0f)
                            ++touchedWhenRefused;
                    }
                (played ? blocksPlayed : blocksRefused)++;
                pos = (pos + 128) % takeFrames;
            }
        });
    }

    // The owner publishes new renders as fast as a busy session could, and collects, until
    // enough renders and blocks have gone by: counted rather than timed, so that a loaded
    // machine makes the run longer, not thinner.
    int published = 0;
    while (published < 300 || blocksPlayed.load() < 2000)
    {
        playback.setSnapshot (std::make_shared<TrackedSnapshot> (0.1f + 0.8f * (float) (published % 17) / 16.0f));
        ++published;
        if (published % 50 == 0)
            playback.prepare (rate); // replaced refinements too
        std::this_thread::sleep_for (std::chrono::microseconds (300));
        playback.releaseRetired();
    }
    stop.store (true);
    for (auto& t : readers)
        t.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_EQ (touchedWhenRefused.load(), 0);

    // With every reader gone, everything but the current snapshot goes.
    playback.releaseRetired();
    EXPECT_EQ (playback.retainedSnapshotCount(), 1u);
    EXPECT_EQ (playback.retiredRefinementCount(), 0u);
    EXPECT_EQ (snapshotsAlive.load(), 1);
    playback.setSnapshot (nullptr);
    EXPECT_EQ (snapshotsAlive.load(), 0);
}

// A reader that found the player empty still owns its slot until it leaves. Were that
// slot free for a second reader to claim, the first one's release would wipe the second
// one's announcement, and the next render would free the snapshot it is still playing.
TEST (ManualPlaybackConcurrency, readerThatFoundNoSnapshotKeepsItsSlotUntilItLeaves)
{
    ManualPlayback playback;
    playback.prepare (rate);

    // Each reader in turn is held mid-block until the test lets it go.
    struct Gate
    {
        std::atomic<int> arrived { 0 }, released { 0 };
    } gate;
    quillo::manual::ManualPlaybackProbe::holdMidBlock (
        playback,
        [] (void* context) {
            auto& g = *static_cast<Gate*> (context);
            const int me = g.arrived.fetch_add (1);
            while (g.released.load() <= me)
                std::this_thread::yield();
        },
        &gate);
    const auto waitForArrivals = [&] (int n) {
        while (gate.arrived.load() < n)
            std::this_thread::yield();
    };
    const auto startReader = [&] (Block& block, bool& played) {
        return std::thread ([&] {
            played = playback.renderBlock (block.data(), 2, 128, 0, rate, wholeTake(), false, nullptr, nullptr);
        });
    };

    Block empty (2, 128, -5.0f), first (2, 128, -5.0f);
    bool emptyPlayed = true, firstPlayed = false;
    std::thread early = startReader (empty, emptyPlayed);
    waitForArrivals (1);

    // The test keeps its own reference, so the memory stays valid whatever the player does.
    const auto played = makeConstant (0.3f, takeFrames, rate, 2);
    playback.setSnapshot (played);
    std::thread reader = startReader (first, firstPlayed);
    waitForArrivals (2);

    // The early reader leaves; then the next render replaces the one still being played.
    gate.released.store (1);
    early.join();
    playback.setSnapshot (makeConstant (0.7f, takeFrames, rate, 2));
    playback.releaseRetired();
    EXPECT_EQ (playback.retainedSnapshotCount(), 2u) << "the player let go of a snapshot a reader still plays";

    gate.released.store (2);
    reader.join();
    EXPECT_FALSE (emptyPlayed);
    EXPECT_TRUE (empty.holdsOnly (-5.0f));
    ASSERT_TRUE (firstPlayed);
    EXPECT_EQ (first.samples[0][0], 0.3f);
    EXPECT_EQ (first.samples[1][127], 0.3f);

    playback.releaseRetired();
    EXPECT_EQ (playback.retainedSnapshotCount(), 1u);
}

TEST (ManualPlaybackConcurrency, renderBlockNeverAllocatesOrLocksWhileSnapshotsAreSwapped)
{
    struct Row
    {
        double rate;
        int block;
    };
    for (const auto& row : { Row { 44100.0, 512 }, Row { 48000.0, 64 }, Row { 96000.0, 333 } })
    {
        ManualPlayback playback;
        playback.prepare (row.rate);
        const auto voice = signals::makeSteadyVowel (signals::midiToHz (61.4), 1.0, row.rate).samples;
        const auto spans = steadySpans (0.0, 1.0, 61.4f, -1.0f);
        playback.setSnapshot (makeSnapshot ({ voice, voice }, row.rate, spans));

        std::atomic<bool> stop { false };
        std::atomic<int> swaps { 0 };
        std::thread owner ([&] {
            int i = 0;
            while (! stop.load())
            {
                // Alternate two renders; every swap starts a cross-fade on the reader.
                std::vector<float> v = voice;
                for (auto& x : v)
                    x *= (i % 2 == 0 ? 0.5f : 1.0f);
                playback.setSnapshot (makeSnapshot ({ v, v }, row.rate, spans));
                ++i;
                swaps.store (i);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
                playback.releaseRetired();
            }
        });

        // Pre-sized storage: only renderBlock runs under the probe.
        Block block (2, row.block, 0.0f);
        const auto params = liveParams (0, 1);
        PlaybackPlacement placement;
        placement.duration = 1.0;
        int64_t pos = 0;
        const int64_t wrap = (int64_t) (0.9 * row.rate);
        // Until enough swaps have landed between the blocks (counted, not timed).
        probe::Scope scope;
        int played = 0;
        while (swaps.load() <= 20 || played < 50)
        {
            played += playback.renderBlock (block.data(), 2, row.block, pos, row.rate, placement, true, &params,
                                            nullptr)
                          ? 1
                          : 0;
            pos = (pos + row.block) % wrap;
            // Pace the reader so that the owner's swaps land between its blocks.
            const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds (100);
            while (std::chrono::steady_clock::now() < spinUntil)
            {
            }
        }
        const auto counts = scope.finish();
        stop.store (true);
        owner.join();

        EXPECT_EQ (counts.allocations, 0) << "rate " << row.rate;
        EXPECT_EQ (counts.locks, 0) << "rate " << row.rate;
        EXPECT_GT (played, 0);
        EXPECT_GT (swaps.load(), 5) << "rate " << row.rate;
    }
}
