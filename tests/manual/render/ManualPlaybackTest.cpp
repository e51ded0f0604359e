/*
 * Feeds the player snapshots of known audio and checks the samples it plays, the fade state it
 * keeps and the moment it lets old snapshots go. Each test sets up its own ManualPlayback,
 * publishes with setSnapshot, plays through renderBlock or the Player helper, then reads the
 * player's atomics directly. Order matters throughout: a swap fades only if edited audio at the
 * same rate was played within the last 100 ms, so tests that want a fade play first and swap
 * straight away. A replaced snapshot stays retained while a reader slot or a running fade holds
 * it. ManualPlaybackProbe occupies slots by hand, so the lifetime rules can be tested on one
 * thread.
 */
#include "PlaybackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace playbacktest;
using quillo::manual::ManualPlaybackProbe;

namespace
{
// Lies far above every value the snapshots here hold (at most 0.7), so a sample still equal to it
// was not written, not even with silence.
constexpr float sentinel = 9.0f;

// A take whose every frame tells where it came from.
std::shared_ptr<const RenderSnapshot> makeRamp (int frames, double rate)
{
    // One channel is enough: the tests expect a mono take on both output channels.
    std::vector<float> ramp ((size_t) frames);
    // Counting from 1 keeps frame 0 at 1e-6 rather than 0, so the first frame of the take cannot
    // be mistaken for the silence played past its end.
    for (int i = 0; i < frames; ++i)
        ramp[(size_t) i] = (float) (i + 1) / 1.0e6f;
    return makeSnapshot ({ ramp }, rate);
}

// Places source frame 0 at timeline 0, so that a host position and the source frame it plays are
// the same number.
PlaybackPlacement wholeTake (double seconds)
{
    PlaybackPlacement p;
    p.timelineStart = 0.0;
    p.sourceOffset = 0.0;
    p.duration = seconds;
    return p;
}

// True only if the block was left exactly as the caller filled it. A refused block must pass this,
// because the caller's own audio has to survive a false return.
bool untouched (const Block& b)
{
    return b.holdsOnly (sentinel);
}
} // namespace

TEST (ManualPlayback, withoutSnapshotReturnsFalseAndKeepsTheCallersAudio)
{
    ManualPlayback playback;
    Block block (2, 256, sentinel);
    EXPECT_FALSE (playback.renderBlock (block.data(), 2, 256, 0, 44100.0, wholeTake (10.0), true, nullptr, nullptr));
    EXPECT_TRUE (untouched (block));
    // A rate of 0 is how the player reports that it holds no snapshot.
    EXPECT_EQ (playback.currentRate.load(), 0.0);

    // A null snapshot clears a player that held one.
    playback.setSnapshot (makeConstant (0.5f, 1000, 44100.0));
    EXPECT_EQ (playback.currentRate.load(), 44100.0);
    playback.setSnapshot (nullptr);
    EXPECT_EQ (playback.currentRate.load(), 0.0);
    EXPECT_FALSE (playback.renderBlock (block.data(), 2, 256, 0, 44100.0, wholeTake (10.0), true, nullptr, nullptr));
    EXPECT_TRUE (untouched (block));
    // Nothing was ever rendered, so clearing starts no fade and the old snapshot goes at once,
    // without a call to releaseRetired.
    EXPECT_EQ (playback.retainedSnapshotCount(), 0u);
}

// One part per million of 44100 Hz is about 0.044 Hz. An error of 0.01 Hz is therefore accepted
// and one of 0.05 Hz refused. Zero and NaN must be refused as well, with the block left alone.
TEST (ManualPlayback, playsOnlyAtTheSnapshotRateWithinOnePartPerMillion)
{
    struct Row
    {
        double hostRate;
        bool plays;
    };
    const Row rows[] = {
        { 44100.0, true },   { 44100.01, true }, { 44099.99, true }, { 44100.05, false },
        { 48000.0, false },  { 22050.0, false }, { 0.0, false },     { std::nan (""), false },
    };
    ManualPlayback playback;
    playback.setSnapshot (makeConstant (0.25f, 44100, 44100.0));
    for (const auto& row : rows)
    {
        Block block (1, 128, sentinel);
        const bool played = playback.renderBlock (block.data(), 1, 128, 0, row.hostRate, wholeTake (1.0), true,
                                                  nullptr, nullptr);
        EXPECT_EQ (played, row.plays) << row.hostRate;
        EXPECT_EQ (untouched (block), ! row.plays) << row.hostRate;
        if (row.plays)
        {
            EXPECT_EQ (block.samples[0][127], 0.25f) << row.hostRate;
        }
    }
}

// Inside the placement every frame is written, with silence once the take has run out; outside it
// the caller's samples stay. The return value tells whether at least one frame of the block was
// covered.
TEST (ManualPlayback, writesOnlyTheFramesThePlacementCoversFromTheRightSourceFrame)
{
    const double rate = 44100.0;
    const int takeFrames = 44100;
    struct Row
    {
        const char* what;
        double timelineStart, sourceOffset, duration;
        int64_t hostStart;
        int n;
    };
    // In the first row the placement starts at frame 1000 and the block at 800, so frames 0 to 199
    // stay untouched and frame 200 plays source frame 0. The row with a source offset starts at
    // 22050 and skips 11025 source frames, so host frame 22150 plays source frame 11125. In the
    // row that outlasts the take, 100 frames of ramp are followed by 156 of silence.
    const Row rows[] = {
        { "starts mid-block", 1000.0 / rate, 0.0, 0.5, 800, 512 },
        { "wholly before the take", 1000.0 / rate, 0.0, 0.5, 0, 512 },
        { "ends mid-block", 0.0, 0.0, 0.5, 22000, 512 },
        { "at the end of the placement", 0.0, 0.0, 0.5, 22050, 512 },
        { "after the end", 0.0, 0.0, 0.5, 30000, 64 },
        { "source offset", 0.5, 0.25, 0.5, 22050 + 100, 256 },
        { "placement longer than the take", 0.0, 0.0, 2.0, takeFrames - 100, 256 },
        { "inside the take", 0.0, 0.0, 1.0, 4096, 1024 },
    };
    ManualPlayback playback;
    playback.setSnapshot (makeRamp (takeFrames, rate));

    for (const auto& row : rows)
    {
        Block block (2, row.n, sentinel);
        PlaybackPlacement p;
        p.timelineStart = row.timelineStart;
        p.sourceOffset = row.sourceOffset;
        p.duration = row.duration;
        const bool played = playback.renderBlock (block.data(), 2, row.n, row.hostStart, rate, p, true, nullptr,
                                                  nullptr);

        // The expected bounds are whole frames, with the end rounded from the sum of start and
        // duration. The end is exclusive: a block starting at 22050 on a placement of 0.5 s plays
        // nothing.
        const int64_t startHost = std::llrint (rate * row.timelineStart);
        const int64_t endHost = std::llrint ((row.timelineStart + row.duration) * rate);
        const int64_t offsetFrames = std::llrint (rate * row.sourceOffset);
        bool anyInside = false;
        for (int i = 0; i < row.n; ++i)
        {
            const int64_t h = row.hostStart + i;
            const bool inside = h >= startHost && h < endHost;
            anyInside = anyInside || inside;
            const int64_t src = h - startHost + offsetFrames;
            // Exact comparison works because this repeats the expression makeRamp used to store
            // the sample.
            const float expected = ! inside ? sentinel : (src < takeFrames ? (float) (src + 1) / 1.0e6f : 0.0f);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (block.samples[(size_t) c][(size_t) i], expected) << row.what << " frame " << i;
        }
        EXPECT_EQ (played, anyInside) << row.what;
    }
}

// Old and new are mixed by frame count, not by block, so the ramp must come out the same for any
// block size. With 37-frame blocks at 48000 Hz the 240 frames of fade spread over seven blocks.
TEST (ManualPlayback, crossFadesASwapLinearlyOverFiveMilliseconds)
{
    struct Row
    {
        double rate;
        int block;
        int expectedLength;
    };
    // The length is 5 ms rounded to whole frames: 44100 Hz gives 220.5, taken as 221, and 22050 Hz
    // gives 110.25, taken as 110.
    const Row rows[] = {
        { 44100.0, 512, 221 }, { 48000.0, 512, 240 }, { 96000.0, 256, 480 },
        { 22050.0, 128, 110 }, { 44100.0, 64, 221 },  { 48000.0, 37, 240 },
    };
    for (const auto& row : rows)
    {
        ManualPlayback playback;
        const int frames = (int) row.rate;
        playback.setSnapshot (makeConstant (0.2f, frames, row.rate, 2));
        Player player { playback, row.rate, wholeTake (1.0) };
        // Without this recent edited playback the swap below would be hard and fadeLength would
        // not describe a fade.
        player.play (0, row.block * 4, row.block, 2);

        playback.setSnapshot (makeConstant (0.6f, frames, row.rate, 2));
        EXPECT_EQ (playback.fadeLength.load(), row.expectedLength) << row.rate;
        EXPECT_EQ (playback.fadeRemaining.load(), row.expectedLength) << row.rate;

        const int L = row.expectedLength;
        // Starts exactly where the last call ended, since a gap would count as a seek and end the
        // fade. The two extra blocks show the new snapshot playing alone afterwards.
        const auto out = player.play (row.block * 4, L + 2 * row.block, row.block, 2);
        for (int c = 0; c < 2; ++c)
        {
            const auto& y = out[(size_t) c];
            EXPECT_EQ (y[0], 0.2f) << "the first faded frame is wholly the old snapshot, rate " << row.rate;
            // Frame j carries j / L of the new snapshot. At 48000 Hz, frame 120 of 240 is halfway,
            // at 0.4, and frame 240 is the first one wholly at 0.6.
            for (int j = 0; j < L; ++j)
                ASSERT_NEAR (y[(size_t) j], 0.2f + 0.4f * (float) j / (float) L, 1.0e-6f)
                    << "rate " << row.rate << " block " << row.block << " frame " << j;
            for (size_t j = (size_t) L; j < y.size(); ++j)
                ASSERT_EQ (y[j], 0.6f) << "rate " << row.rate << " frame " << j;
        }
        // Only being used up matters here, so a count below zero is accepted too.
        EXPECT_LE (playback.fadeRemaining.load(), 0);
    }
}

TEST (ManualPlayback, swapDuringPlaybackIsClickFreeWhereAHardSwitchWouldJump)
{
    const double rate = 44100.0;
    const int frames = 44100;
    const int swapAt = 512 * 8;
    // The new render is the old one inverted, swapped at a crest: a hard switch steps by 1.0.
    std::vector<float> a ((size_t) frames), b ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        // The phase is measured from swapAt, which puts the cosine's peak there: the old render
        // would play 0.5 on the very frame where the new one has -0.5.
        a[(size_t) i] = 0.5f * (float) std::cos (2.0 * M_PI * 220.0 * (i - swapAt) / rate);
        b[(size_t) i] = -a[(size_t) i];
    }
    // The steepest step the tone makes by itself, about 0.0157 per frame, used as the yardstick
    // for a click.
    const float steadyStep = (float) (0.5 * 2.0 * M_PI * 220.0 / rate);

    // Plays up to the swap, swaps and plays on, then returns the largest jump between neighbouring
    // samples. With fade false it waits beyond the 100 ms limit so that the same swap becomes a
    // hard one.
    auto largestStep = [&] (bool fade) {
        ManualPlayback playback;
        playback.setSnapshot (makeSnapshot ({ a }, rate));
        Player player { playback, rate, wholeTake (1.0) };
        auto before = player.play (0, swapAt, 512)[0];
        if (! fade)
            std::this_thread::sleep_for (std::chrono::milliseconds (120)); // nothing played for 100 ms
        playback.setSnapshot (makeSnapshot ({ b }, rate));
        const auto after = player.play (swapAt, 4096, 512)[0];
        // Both parts are joined before measuring, because the jump of interest lies between the
        // last old sample and the first new one.
        before.insert (before.end(), after.begin(), after.end());
        float largest = 0.0f;
        for (size_t i = 1; i < before.size(); ++i)
            largest = std::max (largest, std::abs (before[i] - before[i - 1]));
        return largest;
    };

    const float faded = largestStep (true);
    const float hard = largestStep (false);
    // Fading from a to -a scales the tone by 1 - 2j / 221, which adds at most 2 * 0.5 / 221, about
    // 0.0045, to each step. The limit comes to about 0.03, while the hard switch steps by nearly
    // 1.0.
    EXPECT_LT (faded, 1.6f * steadyStep + 2.0f * 0.5f / 221.0f);
    EXPECT_GT (hard, 0.9f);
}

// Each of the first four rows breaks one condition for a fade. The last one meets them all, with a
// rate that differs by 1e-7 Hz and so still counts as equal.
TEST (ManualPlayback, swapsHardWhenNothingPlayedRecentlyOrTheRatesDiffer)
{
    const double rate = 44100.0;
    struct Row
    {
        const char* what;
        bool playFirst;     // edited audio played before the swap
        bool playEdited;    // ... and it was edited audio
        int sleepMs;        // pause before the swap
        double nextRate;
    };
    const Row rows[] = {
        { "never played", false, true, 0, rate },
        { "played only the unedited take", true, false, 0, rate },
        { "silent for more than 100 ms", true, true, 120, rate },
        { "another rate", true, true, 0, 48000.0 },
        { "within 1e-6 Hz", true, true, 0, rate + 1.0e-7 },
    };
    for (const auto& row : rows)
    {
        ManualPlayback playback;
        playback.setSnapshot (makeConstant (0.2f, 44100, rate));
        Player player { playback, rate, wholeTake (1.0) };
        // Must be set before play, as unedited blocks do not count as recent playback for the next
        // swap.
        player.playEdited = row.playEdited;
        if (row.playFirst)
            player.play (0, 1024, 512);
        if (row.sleepMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (row.sleepMs));
        playback.setSnapshot (makeConstant (0.6f, 48000, row.nextRate));
        // Exact equality is fine here, since the table computed the rate with the same expression.
        const bool fades = row.nextRate == rate + 1.0e-7;
        EXPECT_EQ (playback.fadeRemaining.load() > 0, fades) << row.what;
        EXPECT_EQ (playback.fadeFrom.load() != nullptr, fades) << row.what;
    }
}

TEST (ManualPlayback, fadeEndsAtASeekAndWhenTheSameSnapshotIsPublishedAgain)
{
    const double rate = 44100.0;
    ManualPlayback playback;
    playback.setSnapshot (makeConstant (0.2f, 44100, rate));
    Player player { playback, rate, wholeTake (1.0) };
    player.play (0, 1024, 512);
    auto b = makeConstant (0.6f, 44100, rate);
    playback.setSnapshot (b);
    // Guards the check below: with no fade pending, the jumped block would play 0.6 from its first
    // frame anyway.
    ASSERT_GT (playback.fadeRemaining.load(), 0);

    // A block that does not continue where the last one ended ends the fade at once.
    const auto jumped = player.play (20000, 128, 128)[0];
    for (float v : jumped)
        ASSERT_EQ (v, 0.6f);
    EXPECT_EQ (playback.fadeRemaining.load(), 0);

    // Publishing the current snapshot again cuts a running fade.
    auto c = makeConstant (0.2f, 44100, rate);
    // The jumped block was edited playback too, so this swap starts a fresh fade for the second
    // publish to cut.
    playback.setSnapshot (c);
    ASSERT_GT (playback.fadeRemaining.load(), 0);
    playback.setSnapshot (c);
    EXPECT_EQ (playback.fadeRemaining.load(), 0);
    EXPECT_EQ (playback.fadeFrom.load(), nullptr);
}

// The render time and end position decide whether a later swap fades and whether a block continues
// the last one. Unedited blocks must change neither, nor use up a pending fade.
TEST (ManualPlayback, uneditedPlaybackLeavesTheFadeClockAndPositionAlone)
{
    const double rate = 44100.0;
    ManualPlayback playback;
    playback.prepare (rate);
    playback.setSnapshot (makeConstant (0.2f, 44100, rate));
    Player player { playback, rate, wholeTake (1.0) };
    player.playEdited = false;
    player.play (0, 2048, 512);
    // 0 and -1 are the starting values, which mean that no edited block has been rendered yet.
    EXPECT_EQ (playback.lastRenderMs.load(), 0u);
    EXPECT_EQ (playback.lastEndSample.load(), -1);

    player.playEdited = true;
    player.play (2048, 512, 512);
    EXPECT_NE (playback.lastRenderMs.load(), 0u);
    EXPECT_EQ (playback.lastEndSample.load(), 2560);
    playback.setSnapshot (makeConstant (0.6f, 44100, rate));
    const int32_t pending = playback.fadeRemaining.load();
    ASSERT_GT (pending, 0);

    // The unedited take plays the new snapshot outright; the fade waits for edited playback.
    const auto stamp = playback.lastRenderMs.load();
    player.playEdited = false;
    // A refinement and live parameters are handed in on purpose, to show that an unedited block
    // passes them by. Player holds plain pointers to both, so they have to outlive the play call.
    auto refinement = ManualPlayback::prepareRefinement (rate);
    player.refinement = refinement.get();
    const auto params = liveParams (0, 1);
    player.live = &params;
    const auto plain = player.play (2560, 512, 512)[0];
    for (float v : plain)
        ASSERT_EQ (v, 0.6f);
    // Had the block counted as edited, it would have used up the fade and moved the end position
    // from 2560 to 3072.
    EXPECT_EQ (playback.fadeRemaining.load(), pending);
    EXPECT_EQ (playback.lastRenderMs.load(), stamp);
    EXPECT_EQ (playback.lastEndSample.load(), 2560);
    EXPECT_FALSE (refinement->active);
    EXPECT_EQ (refinement->consumed, 0);
}

// The extra channels switch to the new snapshot outright, so they read 0.6 from the first frame
// while the first two still start at 0.2.
TEST (ManualPlayback, fourChannelOutputIsCrossFadedOnItsFirstTwoChannelsOnly)
{
    const double rate = 48000.0;
    ManualPlayback playback;
    playback.setSnapshot (makeConstant (0.2f, 48000, rate, 2));
    Player player { playback, rate, wholeTake (1.0) };
    player.play (0, 512, 512, 4);
    playback.setSnapshot (makeConstant (0.6f, 48000, rate, 2));
    const auto out = player.play (512, 512, 512, 4);
    EXPECT_EQ (out[0][0], 0.2f);
    EXPECT_EQ (out[1][0], 0.2f);
    // Frame 120 is the middle of the 240-frame fade, halfway between 0.2 and 0.6.
    EXPECT_NEAR (out[0][120], 0.4f, 1.0e-6f);
    for (int c = 2; c < 4; ++c)
        for (float v : out[(size_t) c])
            ASSERT_EQ (v, 0.6f) << "channel " << c;
}

TEST (ManualPlayback, sixteenReadersInFlightTurnASeventeenthAway)
{
    const double rate = 44100.0;
    ManualPlayback playback;
    playback.setSnapshot (makeConstant (0.2f, 44100, rate));
    // Even slots announce the current snapshot and odd ones announce none. Both kinds count as
    // taken, as a reader that found no snapshot still owns its slot.
    for (int i = 0; i < ManualPlayback::numReaderSlots; ++i)
        ManualPlaybackProbe::hold (playback, i, i % 2 == 0 ? playback.current.load() : nullptr);

    Block block (2, 256, sentinel);
    EXPECT_FALSE (playback.renderBlock (block.data(), 2, 256, 0, rate, wholeTake (1.0), true, nullptr, nullptr));
    EXPECT_TRUE (untouched (block));
    EXPECT_EQ (playback.lastEndSample.load(), -1) << "a reader turned away changes nothing";

    // With one slot free the block plays; a pending fade needs a second slot, so this
    // block plays the new snapshot without it and the fade keeps its frames.
    ManualPlaybackProbe::release (playback, 15);
    // This also records recent edited playback ending at frame 256, which the swap below needs in
    // order to start a fade.
    EXPECT_TRUE (playback.renderBlock (block.data(), 2, 256, 0, rate, wholeTake (1.0), true, nullptr, nullptr));
    playback.setSnapshot (makeConstant (0.6f, 44100, rate));
    const int32_t pending = playback.fadeRemaining.load();
    ASSERT_GT (pending, 0);
    Block next (2, 256, sentinel);
    // The block continues at 256, so the fade is not ended as a seek. It is only skipped for want
    // of a second slot, which is why the first sample is 0.6 instead of 0.2.
    EXPECT_TRUE (playback.renderBlock (next.data(), 2, 256, 256, rate, wholeTake (1.0), true, nullptr, nullptr));
    EXPECT_EQ (next.samples[0][0], 0.6f);
    EXPECT_EQ (playback.fadeRemaining.load(), pending);

    for (int i = 0; i < ManualPlayback::numReaderSlots; ++i)
        ManualPlaybackProbe::release (playback, i);
}

TEST (ManualPlayback, replacedSnapshotLivesWhileAReaderOrTheFadeHoldsIt)
{
    const double rate = 44100.0;
    ManualPlayback playback;
    // Watches the snapshot without owning it, so it expires as soon as the player gives up the
    // last reference.
    std::weak_ptr<const RenderSnapshot> first;
    {
        auto a = makeConstant (0.2f, 1000, rate);
        first = a;
        playback.setSnapshot (a);
    }
    EXPECT_FALSE (first.expired()) << "the current snapshot is kept";

    // A reader holds it in its slot: replacing it does not free it.
    ManualPlaybackProbe::hold (playback, 7, first.lock().get());
    // Nothing has played yet, so no fade starts and the reader's slot is the only reason to retain
    // the old snapshot.
    playback.setSnapshot (makeConstant (0.6f, 1000, rate));
    playback.releaseRetired();
    EXPECT_FALSE (first.expired());
    ManualPlaybackProbe::release (playback, 7);
    playback.releaseRetired();
    EXPECT_TRUE (first.expired());

    // The snapshot being faded from is kept until the fade is over.
    Player player { playback, rate, wholeTake (1.0) };
    // Gives the next swap recent edited playback to fade from.
    player.play (0, 64, 64);
    {
        auto c = makeConstant (0.4f, 1000, rate);
        const auto* previous = playback.current.load();
        playback.setSnapshot (c);
        ASSERT_EQ (playback.fadeFrom.load(), previous);
    }
    // The two entries are the current snapshot and the one being faded from.
    EXPECT_EQ (playback.retainedSnapshotCount(), 2u);
    // 512 frames outlast the 221 of the fade, and starting at 64 continues the previous block.
    player.play (64, 512, 512); // plays the whole fade
    playback.releaseRetired();
    EXPECT_EQ (playback.retainedSnapshotCount(), 1u);
}

// A fade normally advances only as edited blocks are rendered. If playback stops midway,
// releaseRetired has to end it once 100 ms have passed, or the old snapshot would be held for as
// long as nothing plays.
TEST (ManualPlayback, unfinishedFadeIsAbandonedAfterOneHundredMilliseconds)
{
    const double rate = 44100.0;
    ManualPlayback playback;
    playback.setSnapshot (makeConstant (0.2f, 1000, rate));
    Player player { playback, rate, wholeTake (1.0) };
    player.play (0, 64, 64);
    playback.setSnapshot (makeConstant (0.6f, 1000, rate));
    ASSERT_GT (playback.fadeRemaining.load(), 0);
    // Called well within the limit, so it must leave the fade and both snapshots in place.
    playback.releaseRetired();
    EXPECT_EQ (playback.retainedSnapshotCount(), 2u);

    std::this_thread::sleep_for (std::chrono::milliseconds (120));
    playback.releaseRetired();
    EXPECT_EQ (playback.fadeRemaining.load(), 0);
    EXPECT_EQ (playback.fadeFrom.load(), nullptr);
    EXPECT_EQ (playback.retainedSnapshotCount(), 1u);
}

// Slots do not tell which refinement a reader uses, so a replaced one may go only at a moment when
// no slot is taken.
TEST (ManualPlayback, replacedRefinementSurvivesUntilEverySlotIsEmptyAtOnce)
{
    ManualPlayback playback;
    playback.prepare (44100.0);
    // The first prepare has nothing to replace, so nothing is retired.
    EXPECT_EQ (playback.retiredRefinementCount(), 0u);

    ManualPlaybackProbe::hold (playback, 3);
    playback.prepare (48000.0);
    EXPECT_EQ (playback.retiredRefinementCount(), 1u);
    playback.releaseRetired();
    EXPECT_EQ (playback.retiredRefinementCount(), 1u);

    // Any occupied slot keeps it, whichever reader it is.
    ManualPlaybackProbe::release (playback, 3);
    ManualPlaybackProbe::hold (playback, 12);
    // Retires the 48000 Hz refinement next to the 44100 Hz one. Slot 12 was taken only after the
    // first was replaced, yet it keeps both.
    playback.prepare (96000.0);
    playback.releaseRetired();
    EXPECT_EQ (playback.retiredRefinementCount(), 2u);

    ManualPlaybackProbe::release (playback, 12);
    playback.releaseRetired();
    EXPECT_EQ (playback.retiredRefinementCount(), 0u);
}

TEST (ManualPlayback, editedPlaybackPlaysTheTilesAndTheUneditedTakeDoesNot)
{
    const double rate = 44100.0;
    auto snapshot = std::make_shared<RenderSnapshot>();
    fillSnapshot (*snapshot, { std::vector<float> (1000, 0.1f) }, rate);
    auto tile = std::make_shared<quillo::manual::RenderTile>();
    // The tile covers frames 300 to 349 and replaces the base audio there: edited playback gives
    // 0.7 inside and 0.1 on either side.
    tile->startFrame = 300;
    tile->audio.setSize (1, 50);
    tile->audio.clear();
    for (int i = 0; i < 50; ++i)
        tile->audio.setSample (0, i, 0.7f);
    // Added before the snapshot is published, as readers may use it from then on.
    snapshot->tiles.push_back (tile);

    ManualPlayback playback;
    playback.setSnapshot (snapshot);
    for (const bool edited : { true, false })
    {
        Block block (2, 512, sentinel);
        ASSERT_TRUE (playback.renderBlock (block.data(), 2, 512, 0, rate, wholeTake (1000.0 / rate), edited, nullptr,
                                           nullptr));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (block.samples[(size_t) c][(size_t) i], edited && i >= 300 && i < 350 ? 0.7f : 0.1f)
                    << (edited ? "edited" : "unedited") << " frame " << i;
    }
}

// Publishing a snapshot that is still retained must reuse its entry. Otherwise 200 swaps between
// two snapshots would pile up entries, as the loop never calls releaseRetired.
TEST (ManualPlayback, republishingTheSameSnapshotsKeepsOneEntryEach)
{
    const double rate = 44100.0;
    ManualPlayback playback;
    auto a = makeConstant (0.2f, 1000, rate);
    auto b = makeConstant (0.6f, 1000, rate);
    Player player { playback, rate, wholeTake (1000.0 / rate) };
    for (int i = 0; i < 200; ++i)
    {
        playback.setSnapshot (i % 2 == 0 ? a : b);
        player.play (i * 16, 16, 16); // keeps a fade from one to the other running
    }
    // At most the current snapshot and the one being faded from may remain.
    EXPECT_LE (playback.retainedSnapshotCount(), 2u);
}
