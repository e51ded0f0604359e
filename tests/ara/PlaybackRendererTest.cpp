/*
 * Checks what the playback renderer writes into the host's buffers, when it declines to write, and
 * how it waits for renders that are not ready. The rig gives each modification a snapshot of two
 * constants, one for unedited and one for edited audio, so the expected output is a plain sum of
 * the regions playing. A region has to be added to the host's document and to the renderer before
 * it is heard. Several tests render from a second thread to stand for the audio thread, while the
 * test's own thread edits the document.
 */
#include "AraFixtures.h"
#include "SimulatedHost.h"
#include "support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace arahost;

namespace
{
constexpr double rate = 48000.0;
// Differs from every value the snapshots here can produce, so a sample still holding it was not
// written.
constexpr float sentinel = 9.0f;

// Output buffers in the pointer form a host passes. The pointers lead into the vectors of the same
// object, so those must not be resized, and a copied object would still point into the original.
struct Out
{
    Out (int channels, int frames) : samples ((size_t) channels, std::vector<float> ((size_t) frames, sentinel))
    {
        for (auto& c : samples)
            pointers.push_back (c.data());
    }
    float* const* data() { return pointers.data(); }
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

struct RendererRig
{
    RendererRig (int preparedBlock = 512)
    {
        source = host.addSource ("src", rate, 2, (int64_t) rate * 10);
        renderer = host.makeRenderer();
        renderer->prepareToPlay (rate, preparedBlock, 2, juce::AudioProcessor::singlePrecision);
    }

    // The snapshot is installed directly, so the region can play at once with no source reading or
    // rendering. The counter keeps the persistent IDs distinct: mod-1, mod-2 and so on.
    AudioModification* modificationPlaying (float base, float edited)
    {
        auto* m = host.addModification (source, "mod-" + juce::String (++made));
        arafixtures::install (m->session, arafixtures::constantSnapshot (base, edited, (int) rate * 10, rate));
        return m;
    }

    ARAPlaybackRegion* assign (AudioModification* m, double startSeconds, double offsetSeconds, double duration)
    {
        auto* region = host.addRegion (m, startSeconds, offsetSeconds, duration);
        renderer->addPlaybackRegion (region);
        return region;
    }

    // Declared first and so destroyed last: the renderer goes while the document it plays from
    // still exists.
    SimulatedHost host;
    ARAAudioSource* source = nullptr;
    std::unique_ptr<PlaybackRenderer> renderer;
    int made = 0;
};
} // namespace

TEST (AraPlaybackRenderer, stoppedTransportAndUnpreparedRenderersAreSilent)
{
    RendererRig rig;
    rig.assign (rig.modificationPlaying (0.1f, 0.5f), 0.0, 0.0, 5.0);

    Out out (2, 256);
    // A stopped transport is still a rendered block: the call returns true and replaces the
    // sentinel with zeros.
    EXPECT_TRUE (rig.renderer->renderBlock (out.data(), 2, 256, 0, false, nullptr, true));
    for (const auto& c : out.samples)
        for (float v : c)
            ASSERT_EQ (v, 0.0f);

    // Wider than prepared, or released: silent too.
    Out wide (3, 64);
    // Three channels against the two prepared. The third must be cleared too, not left with what
    // the host had in it.
    EXPECT_TRUE (rig.renderer->renderBlock (wide.data(), 3, 64, 0, true, nullptr, true));
    EXPECT_EQ (wide.samples[2][10], 0.0f);
    rig.renderer->releaseResources();
    Out released (2, 64);
    EXPECT_TRUE (rig.renderer->renderBlock (released.data(), 2, 64, 0, true, nullptr, true));
    EXPECT_EQ (released.samples[0][10], 0.0f);
}

TEST (AraPlaybackRenderer, insideAnEditBracketItReturnsFalseAndLeavesTheBufferAlone)
{
    RendererRig rig;
    rig.assign (rig.modificationPlaying (0.1f, 0.5f), 0.0, 0.0, 5.0);
    rig.host.beginEditing();
    Out out (2, 256);
    bool result = true;
    // The bracket is open on the test's thread while the block is rendered on another. The join
    // makes the result readable without an atomic.
    std::thread audio ([&] { result = rig.renderer->renderBlock (out.data(), 2, 256, 0, true, nullptr, true); });
    audio.join();
    EXPECT_FALSE (result);
    // False means the buffer was not touched at all, not even cleared, so the sentinel must
    // survive in every sample.
    for (const auto& c : out.samples)
        for (float v : c)
            ASSERT_EQ (v, sentinel);
    rig.host.endEditing();
    EXPECT_TRUE (rig.renderer->renderBlock (out.data(), 2, 256, 0, true, nullptr, true));
    EXPECT_EQ (out.samples[0][100], 0.5f);
}

TEST (AraPlaybackRenderer, hostBlockWiderThanPreparedRendersInSubBlocksFromTheRegionsStart)
{
    RendererRig rig (512);
    // The region starts at frame 700 of the block and plays the take from 1 s on.
    rig.assign (rig.modificationPlaying (0.1f, 0.5f), 700.0 / rate, 1.0, 2.0);

    Out out (2, 1024);
    ASSERT_TRUE (rig.renderer->renderBlock (out.data(), 2, 1024, 0, true, nullptr, true));
    // Frame 700 falls in the second piece of 512, at its frame 188. Frames 699 and 700 are left
    // unchecked, which allows for rounding when 700 / 48000 s is turned back into a frame.
    for (int i = 0; i < 699; ++i)
        ASSERT_EQ (out.samples[0][(size_t) i], 0.0f) << i;
    for (int i = 701; i < 1024; ++i)
        ASSERT_EQ (out.samples[1][(size_t) i], 0.5f) << i;
}

TEST (AraPlaybackRenderer, overlappingRegionsOfTwoModificationsAreSummedEditedOrNot)
{
    RendererRig rig;
    rig.assign (rig.modificationPlaying (0.1f, 0.25f), 0.0, 0.0, 4.0);
    rig.assign (rig.modificationPlaying (0.2f, 0.5f), 1.0, 0.0, 4.0);

    const int64_t at = (int64_t) (2.0 * rate); // both play here
    // The first region covers 0 to 4 s and the second 1 to 5 s. At 2 s the edited values add up to
    // 0.25 + 0.5 = 0.75 and the unedited ones to 0.1 + 0.2 = 0.3; at 0.5 s only the first plays.
    Out edited (2, 480);
    ASSERT_TRUE (rig.renderer->renderBlock (edited.data(), 2, 480, at, true, nullptr, true));
    EXPECT_NEAR (edited.samples[0][100], 0.75f, 1.0e-6f);

    Out unedited (2, 480);
    // The block follows straight on from the edited one, so only the choice of audio changes and
    // not the flow of the transport.
    ASSERT_TRUE (rig.renderer->renderBlock (unedited.data(), 2, 480, at + 480, true, nullptr, false));
    EXPECT_NEAR (unedited.samples[1][400], 0.3f, 1.0e-6f);

    Out onlyFirst (2, 480);
    ASSERT_TRUE (rig.renderer->renderBlock (onlyFirst.data(), 2, 480, (int64_t) (0.5 * rate), true, nullptr, true));
    EXPECT_NEAR (onlyFirst.samples[0][100], 0.25f, 1.0e-6f);
}

TEST (AraPlaybackRenderer, renderingNeitherAllocatesNorLocks)
{
    RendererRig rig (256);
    // The regions start at 0, 0.5 and 1 s. The measured blocks run to frame 50000, just past 1 s,
    // so the count covers one, two and three regions playing.
    for (int i = 0; i < 3; ++i)
        rig.assign (rig.modificationPlaying (0.1f, 0.2f), i * 0.5, 0.0, 3.0);
    quillo::dsp::CorrectionParams live;
    // Each block of 1000 is wider than the 256 prepared, so splitting it is part of what is
    // measured.
    Out out (2, 1000);
    rig.renderer->renderBlock (out.data(), 2, 1000, 0, true, &live, true); // warm-up

    probe::Scope scope;
    // Edited and unedited audio alternate from block to block, so switching between them is
    // measured as well.
    for (int b = 0; b < 50; ++b)
        rig.renderer->renderBlock (out.data(), 2, 1000, 1000 * b, true, &live, b % 2 == 0);
    // The counting ends before the checks, whose own allocations would otherwise be included.
    const auto counts = scope.finish();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.locks, 0);
}

TEST (AraPlaybackRenderer, waitUntilReadyReturnsOnceEveryRegionPlaysAndWarnsTheSessionsThatDoNot)
{
    RendererRig rig;
    EXPECT_TRUE (rig.renderer->waitUntilReady (1000.0)) << "no regions: nothing to wait for";

    auto* ready = rig.modificationPlaying (0.1f, 0.5f);
    rig.assign (ready, 0.0, 0.0, 2.0);
    EXPECT_TRUE (rig.renderer->waitUntilReady (1000.0));

    // This modification gets no snapshot, so its region cannot become ready.
    auto* rendering = rig.host.addModification (rig.source, "still-rendering");
    rig.assign (rendering, 3.0, 0.0, 2.0);
    const double started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (rig.renderer->waitUntilReady (60.0));
    // Giving up early would be wrong too: the wait has to use its whole time limit.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, 60.0);
    EXPECT_TRUE (rendering->session.offlineExportWarning.load());
    EXPECT_FALSE (ready->session.offlineExportWarning.load());

    // A snapshot at another rate does not count.
    arafixtures::install (rendering->session, arafixtures::constantSnapshot (0.1f, 0.5f, 1000, 44100.0));
    EXPECT_FALSE (rig.renderer->waitUntilReady (10.0));
    // The same audio at the renderer's rate is accepted. Its 1000 frames are far fewer than the
    // region's 2 s, so readiness depends on the rate here and not on the length.
    arafixtures::install (rendering->session, arafixtures::constantSnapshot (0.1f, 0.5f, 1000, rate));
    EXPECT_TRUE (rig.renderer->waitUntilReady (1000.0));
}

TEST (AraPlaybackRenderer, waitFromAnotherThreadNeverRunsTheMessageThreadsWork)
{
    RendererRig rig;
    auto* m = rig.host.addModification (rig.source, "waiting");
    rig.assign (m, 0.0, 0.0, 2.0);
    // Starts as true, so the false checked below can only come from the call.
    std::atomic<bool> result { true };
    std::thread offline ([&] { result = rig.renderer->waitUntilReady (40.0); });
    // The message thread is blocked in this join, so a wait that needed its loop to run would
    // never return.
    offline.join();
    EXPECT_FALSE (result.load());
    EXPECT_TRUE (m->session.offlineExportWarning.load());
}

// Run under ThreadSanitizer too: the host changes the region list on the message thread while
// the audio thread renders, and the list never changes under a reader.
TEST (AraPlaybackRenderer, regionsAddedAndRemovedWhileAnotherThreadRenders)
{
    RendererRig rig (128);
    std::vector<AudioModification*> mods;
    for (int i = 0; i < 4; ++i)
        mods.push_back (rig.modificationPlaying (0.0f, 0.25f));
    // This region stays for the whole test, so a rendered block holds at least one 0.25.
    auto* steady = rig.assign (mods[0], 0.0, 0.0, 10.0);
    juce::ignoreUnused (steady);

    std::atomic<bool> stop { false };
    std::atomic<int> rendered { 0 }, skipped { 0 }, badValues { 0 };
    std::thread audio ([&] {
        Out out (2, 300);
        int64_t pos = 0;
        while (! stop.load())
        {
            if (rig.renderer->renderBlock (out.data(), 2, 300, pos, true, nullptr, true))
            {
                ++rendered;
                // Every region plays 0.25 everywhere here: the sum is a whole number of them.
                const float v = out.samples[0][150] / 0.25f;
                // Three regions give 0.75 and so v = 3. A fraction would mean a region was caught
                // half added or removed, and a value below 0.5 that even the steady one was lost.
                if (std::abs (v - std::round (v)) > 1.0e-4f || v < 0.5f)
                    ++badValues;
            }
            else
            {
                // Blocks that meet an open edit bracket are refused, which is expected here and
                // not counted as an error.
                ++skipped;
            }
            // Wraps at 4 s, well inside the 10 s regions, so the position never runs out of a
            // region and changes the sum.
            pos = (pos + 300) % (int64_t) (rate * 4);
        }
    });

    std::vector<ARAPlaybackRegion*> added;
    for (int round = 0; round < 300; ++round)
    {
        // Rotates through the modifications 1 to 3 and leaves the steady one alone.
        auto* m = mods[(size_t) (1 + round % 3)];
        auto* region = rig.host.addRegion (m, 0.0, 0.0, 10.0);
        rig.renderer->addPlaybackRegion (region);
        added.push_back (region);
        if (added.size() > 3)
        {
            // The renderer must let go of the region before the controller destroys it, or it
            // would keep a pointer to a region that no longer exists.
            rig.renderer->removePlaybackRegion (added.front());
            rig.host.beginEditing();
            rig.host.controller().destroyPlaybackRegion (added.front());
            rig.host.endEditing();
            added.erase (added.begin());
        }
        // The region is set to the start it already has. The document changes under the renderer,
        // but the expected sum does not.
        if (round % 7 == 0)
            rig.host.moveRegion (added.back(), 0.0);
    }
    // The 300 rounds may be over before the other thread has rendered much, so the test waits
    // until enough blocks were checked.
    while (rendered.load() < 50)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_GE (rendered.load(), 50);
    EXPECT_EQ (badValues.load(), 0);
    // Three of the added regions remain, together with the steady one.
    EXPECT_EQ (rig.renderer->getPlaybackRegions().size(), 4u);
}
