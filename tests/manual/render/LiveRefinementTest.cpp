/*
 * Tests the live pitch refinement that ManualPlayback applies to a rendered block after the
 * snapshot has been played. Some tests go through a Rig and Player and measure the pitch of the
 * output; others create a refinement with prepareRefinement, render a block, call apply on it and
 * read fields such as origin, consumed, expectedNext and wet. Blocks have to follow each other in
 * source position, because a jump resets the shifter and starts again with plain audio. Plain
 * renders of the same take serve as the reference.
 */
#include "PlaybackTestSupport.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace playbacktest;

namespace
{
constexpr double rate = 44100.0;
// The shifter's latency at 44.1 kHz is 2 * ceil(44100 / 65) = 1358 frames; after a
// reset the feed lags by twice that, and a third of the lag stays plain.
constexpr int latency44k = 1358;
// Adding 2 before dividing rounds the third up: (2716 + 2) / 3 = 906 frames.
constexpr int plainAfterReset = (2 * latency44k + 2) / 3;

// Builds a snapshot of a steady synthetic vowel at the given pitch, with the same samples in each
// channel. The spans are passed separately, so a test can describe less of the take than actually
// sounds.
std::shared_ptr<const RenderSnapshot> sungTake (double midi, double seconds, std::vector<Span> spans,
                                                int channels = 1)
{
    const auto voice = signals::makeSteadyVowel (signals::midiToHz (midi), seconds, rate);
    return makeSnapshot (std::vector<std::vector<float>> ((size_t) channels, voice.samples), rate, std::move (spans));
}

// Measures the pitch of a stretch of audio, leaving out frames where the tracker reports no pitch.
// If none has one it returns 0, which misses the expected pitches by far and so fails the test.
// The stretch must lie within y.
double medianMidi (const std::vector<float>& y, double fromSeconds, double toSeconds)
{
    const std::vector<float> part (y.begin() + (long) (fromSeconds * rate), y.begin() + (long) (toSeconds * rate));
    std::vector<double> midis;
    for (double hz : signals::trackPitch (part, rate))
        if (hz > 0.0)
            midis.push_back (signals::hzToMidi (hz));
    return midis.empty() ? 0.0 : signals::median (midis);
}

PlaybackPlacement wholeTake (double seconds)
{
    PlaybackPlacement p;
    p.duration = seconds;
    return p;
}

// Prepares the playback for the rate before handing it the snapshot, and keeps the snapshot so
// that a test can also render it directly as the plain reference.
struct Rig
{
    explicit Rig (std::shared_ptr<const RenderSnapshot> s) : snapshot (std::move (s))
    {
        playback.prepare (rate);
        playback.setSnapshot (snapshot);
    }
    ManualPlayback playback;
    std::shared_ptr<const RenderSnapshot> snapshot;
};
} // namespace

TEST (LiveRefinement, correctsAPlayedOffKeyTakeTowardsTheScale)
{
    struct Row
    {
        const char* what;
        double sungMidi;
        float notePitch; // -1: the note is not shifted, the scale decides
        int key, scale;
        double expectedMidi;
    };
    // In the first row 61.4 lies between the scale notes 60 and 62 and is nearer to 62. In the
    // last row the scale does not contain 64, and 63.8 would go to 63 if the scale decided; the
    // note's own pitch 64 wins.
    const Row rows[] = {
        { "C# + 40 cents in C major goes to D", 61.4, -1.0f, 0, 1, 62.0 },
        { "A - 30 cents in A minor goes to A", 68.7, -1.0f, 9, 2, 69.0 },
        { "G + 35 cents in G major goes to G", 55.35, -1.0f, 7, 1, 55.0 },
        { "a shifted note is held at its own pitch, not the scale's", 63.8, 64.0f, 0, 2, 64.0 },
    };
    for (const auto& row : rows)
    {
        Rig rig (sungTake (row.sungMidi, 1.5, steadySpans (0.0, 1.5, (float) row.sungMidi, row.notePitch)));
        const auto params = liveParams (row.key, row.scale);
        Player player { rig.playback, rate, wholeTake (1.5) };
        player.live = &params;
        const auto refined = player.play (0, (int64_t) (1.5 * rate), 512)[0];

        player.live = nullptr;
        // Measuring the plain playback shows that the take really is off key, so the corrected
        // pitch must come from the refinement.
        const auto plain = Player { rig.playback, rate, wholeTake (1.5) }.play (0, (int64_t) (1.5 * rate), 512)[0];

        EXPECT_NEAR (medianMidi (plain, 0.5, 1.4), row.sungMidi, 0.1) << row.what;
        EXPECT_NEAR (medianMidi (refined, 0.5, 1.4), row.expectedMidi, 0.15) << row.what;
    }
}

TEST (LiveRefinement, afterAResetTheFirstThirdOfTheLagStaysPlainWhateverTheBlockSize)
{
    // Sizes that do not divide the plain stretch evenly, such as 37, and sizes longer than it,
    // such as 1024, must put the change at the same frame.
    for (const int block : { 37, 64, 256, 512, 1024, 4096 })
    {
        Rig rig (sungTake (61.4, 1.0, steadySpans (0.0, 1.0, 61.4f, -1.0f)));
        const auto params = liveParams (0, 1);
        // The feed starts one latency earlier, at 4410 - 1358 = 3052, which still lies inside the
        // take.
        const int64_t start = 4410; // not at the take's start: the feed begins before it
        Player player { rig.playback, rate, wholeTake (1.0) };
        player.live = &params;
        const auto refined = player.play (start, 8192, block)[0];

        std::vector<float> plain (8192);
        float* p[1] = { plain.data() };
        rig.snapshot->render (p, 1, 0, start, 8192, true);

        // The comparison is exact, so the plain part has to be left untouched sample for sample.
        // The 40 frames of slack, under 1 ms, allow for frames where the refined sound happens to
        // equal the plain one.
        int firstDifferent = -1;
        for (int i = 0; i < 8192 && firstDifferent < 0; ++i)
            if (refined[(size_t) i] != plain[(size_t) i])
                firstDifferent = i;
        EXPECT_GE (firstDifferent, plainAfterReset) << "block " << block;
        EXPECT_LT (firstDifferent, plainAfterReset + 40) << "block " << block;

        // The refined share rises by 1/220.5 per frame: frame j after the plain part is
        // at most (j + 1) / 220.5 of the way from the plain audio to the refined one
        // (both below 0.5 here), and 20 ms later the two clearly differ.
        for (int j = 0; j < 221; ++j)
        {
            const size_t i = (size_t) (plainAfterReset + j);
            ASSERT_LE (std::abs (refined[i] - plain[i]), (j + 1) / 220.5f) << "block " << block << " frame " << j;
        }
        double later = 0.0;
        // Looks from 882 to 1764 frames after the plain part, which is 20 to 40 ms, when the ramp
        // of 221 frames is long over.
        for (int i = plainAfterReset + 882; i < plainAfterReset + 1764; ++i)
            later = std::max (later, (double) std::abs (refined[(size_t) i] - plain[(size_t) i]));
        EXPECT_GT (later, 0.05) << "block " << block;
    }
}

TEST (LiveRefinement, contiguousPlaybackAndANewSnapshotCarryOnWithoutAReset)
{
    auto first = sungTake (61.4, 1.0, steadySpans (0.0, 1.0, 61.4f, -1.0f));
    // Holds the same sound as the first take but is a separate object, so the refinement sees a
    // changed snapshot pointer.
    auto second = sungTake (61.4, 1.0, steadySpans (0.0, 1.0, 61.4f, -1.0f));
    auto refinement = ManualPlayback::prepareRefinement (rate);
    const auto params = liveParams (0, 1);

    // Does what a player does for one block: renders the plain audio, then lets the refinement
    // work on it in place with the same source position and length.
    const auto run = [&] (const RenderSnapshot* s, int64_t srcFrame, int n) {
        Block block (2, n, 0.0f);
        s->render (block.data(), 2, 0, srcFrame, n, true);
        refinement->apply (s, &params, block.data(), 2, 0, srcFrame, n);
    };

    run (first.get(), 1000, 512);
    const int64_t origin = refinement->origin;
    // The feed starts one latency before the first frame heard. Here that is 1000 - 1358 = -358,
    // so it may begin before the take does.
    EXPECT_EQ (origin, 1000 - latency44k);
    EXPECT_EQ (refinement->expectedNext, 1512);

    run (first.get(), 1512, 512);
    // 2024 is where the previous block ended, so the position is contiguous although the snapshot
    // is new. The unchanged origin shows that no reset took place.
    run (second.get(), 2024, 512); // a new render between two contiguous blocks
    EXPECT_EQ (refinement->origin, origin);
    EXPECT_EQ (refinement->lastSnapshot, second.get());
    EXPECT_TRUE (refinement->active);
    for (int i = 0; i < 20; ++i)
        run (second.get(), 2536 + 512 * i, 512);
    // The blocks end at 2536 + 20 x 512 = 12776, so the feed has reached 12776 + 1358 = 14134.
    EXPECT_EQ (refinement->origin + refinement->consumed, 2536 + 512 * 20 + latency44k)
        << "in steady play the feed runs one latency ahead of what is heard";
    EXPECT_FLOAT_EQ (refinement->wet, 1.0f);

    // A jump restarts the shifter from the new position.
    run (second.get(), 30000, 512);
    EXPECT_EQ (refinement->origin, 30000 - latency44k);
    // The wet share is still 0 after this block because the first 906 frames after a reset stay
    // plain, and the block has 512.
    EXPECT_EQ (refinement->wet, 0.0f);
}

TEST (LiveRefinement, switchingOffFadesTheRefinedSoundOutOverFiveMillisecondsThenWritesNothing)
{
    auto take = sungTake (61.4, 1.0, steadySpans (0.0, 1.0, 61.4f, -1.0f), 2);
    auto refinement = ManualPlayback::prepareRefinement (rate);
    const auto params = liveParams (0, 1);

    int64_t pos = 0;
    std::vector<float> plain (256);
    // Plays the next 256 frames and returns the first channel. The plain audio is copied before
    // apply, which overwrites the block in place.
    const auto run = [&] (const quillo::dsp::CorrectionParams* live, std::vector<float>* plainOut) {
        Block block (2, 256, 0.0f);
        take->render (block.data(), 2, 0, pos, 256, true);
        if (plainOut != nullptr)
            *plainOut = block.samples[0];
        refinement->apply (take.get(), live, block.data(), 2, 0, pos, 256);
        pos += 256;
        return block.samples[0];
    };
    // Forty blocks are 10240 frames, well past the plain stretch and the fade-in, so the
    // switch-off starts from a fully refined sound.
    for (int i = 0; i < 40; ++i)
        run (&params, nullptr);
    ASSERT_FLOAT_EQ (refinement->wet, 1.0f);

    // Off: the wet share falls by 1/220.5 per frame; after 221 frames the audio is plain.
    auto offParams = params;
    offParams.amount = 0.001f; // at most 0.001 counts as off
    // The fade needs 221 frames and the block has 256, so it ends within this one call. At frame
    // 10 most of the refined sound is still there, while from frame 222 the samples must equal the
    // plain ones exactly.
    const auto out = run (&offParams, &plain);
    EXPECT_NEAR (refinement->wet, 0.0f, 1.0e-6f);
    for (int i = 222; i < 256; ++i)
        ASSERT_EQ (out[(size_t) i], plain[(size_t) i]) << i;
    EXPECT_NE (out[10], plain[10]);

    // One more call finds nothing to ramp out and goes inactive; then nothing is written.
    run (nullptr, nullptr);
    EXPECT_FALSE (refinement->active);
    // The constant 0.75 is no rendered audio, so a single write by apply would show. The unchanged
    // consumed count shows that the shifter was not fed either.
    Block block (2, 256, 0.75f);
    const auto consumed = refinement->consumed;
    refinement->apply (take.get(), nullptr, block.data(), 2, 0, pos, 256);
    for (const auto& c : block.samples)
        for (float v : c)
            ASSERT_EQ (v, 0.75f);
    EXPECT_EQ (refinement->consumed, consumed);
}

TEST (LiveRefinement, gapBetweenNotesStillRunsThroughTheShifterWithoutCorrection)
{
    // Spans cover only the first half second; the rest of the take has no pitch track.
    Rig rig (sungTake (61.4, 1.5, steadySpans (0.0, 0.5, 61.4f, -1.0f)));
    const auto params = liveParams (0, 1);
    Player player { rig.playback, rate, wholeTake (1.5) };
    player.live = &params;
    const auto refined = player.play (0, (int64_t) (1.5 * rate), 512)[0];

    EXPECT_NEAR (medianMidi (refined, 0.2, 0.45), 62.0, 0.15) << "corrected where the track says a note sings";
    EXPECT_NEAR (medianMidi (refined, 0.8, 1.4), 61.4, 0.1) << "left at its pitch outside every span";
    // Still the shifter's output there (continuous, delayed-aligned), not silence.
    EXPECT_GT (signals::rms (refined.data() + (int) (0.8 * rate), 4410), 0.05);
}

TEST (LiveRefinement, monoOutputGetsChannelZeroAndFurtherChannelsAreNeverTouched)
{
    // The take has one channel. With one output channel there is no second one to write to; with
    // three, the third shows whether apply goes beyond the first two.
    for (const int channels : { 1, 3 })
    {
        Rig rig (sungTake (61.4, 1.0, steadySpans (0.0, 1.0, 61.4f, -1.0f)));
        const auto params = liveParams (0, 1);
        Player player { rig.playback, rate, wholeTake (1.0) };
        player.live = &params;
        const auto out = player.play (0, 44100, 512, channels);

        std::vector<float> plain (44100);
        float* p[1] = { plain.data() };
        rig.snapshot->render (p, 1, 0, 0, 44100, true);
        EXPECT_NEAR (medianMidi (out[0], 0.4, 0.9), 62.0, 0.15) << channels << " channels";
        // Runs for three channels and not for one. The comparison is exact, so even passing this
        // channel through the shifter unchanged in pitch would fail.
        for (int c = 2; c < channels; ++c)
            for (int i = 0; i < 44100; ++i)
                ASSERT_EQ (out[(size_t) c][(size_t) i], plain[(size_t) i]) << "channel " << c;
        if (channels == 3)
        {
            EXPECT_NEAR (medianMidi (out[1], 0.4, 0.9), 62.0, 0.15) << "the second channel is refined";
        }
    }
}

TEST (LiveRefinement, playerRunsTheOverrideInsteadOfItsOwnRefinement)
{
    Rig rig (sungTake (61.4, 1.0, steadySpans (0.0, 1.0, 61.4f, -1.0f)));
    auto regionRefinement = ManualPlayback::prepareRefinement (rate);
    const auto params = liveParams (0, 1);
    Player player { rig.playback, rate, wholeTake (1.0) };
    player.live = &params;
    // The player gets a bare pointer, so regionRefinement has to stay alive while it plays. Its
    // fields then show whether the blocks went through it: eight blocks of 512 end at 4096.
    player.refinement = regionRefinement.get();
    player.play (0, 4096, 512);
    EXPECT_TRUE (regionRefinement->active);
    EXPECT_EQ (regionRefinement->expectedNext, 4096);
}

TEST (LiveRefinement, preparedForTheRateWithAFiveMillisecondHop)
{
    struct Row
    {
        double rate;
        int hop;
        int latency;
    };
    // The hop is 5 ms rounded to whole frames: 44100 x 0.005 = 220.5 gives 221. The latency
    // follows 2 * ceil(rate / 65), so 48000 gives 2 x 739 = 1478 and 96000 gives 2 x 1477 = 2954.
    for (const auto& row : { Row { 44100.0, 221, 1358 }, Row { 48000.0, 240, 1478 }, Row { 96000.0, 480, 2954 } })
    {
        const auto r = ManualPlayback::prepareRefinement (row.rate);
        EXPECT_EQ (r->sampleRate, row.rate);
        EXPECT_EQ (r->hop, row.hop) << row.rate;
        EXPECT_EQ (r->shifter.latency(), row.latency) << row.rate;
        EXPECT_EQ (r->scratch.getNumChannels(), 2);
        EXPECT_EQ (r->scratch.getNumSamples(), 256);
        EXPECT_FALSE (r->active);
        // The value -1 matches no position played in these tests, so the first block counts as a
        // jump and sets up the feed.
        EXPECT_EQ (r->expectedNext, -1);
        EXPECT_EQ (r->params.customMask, 0x0FFF);
        EXPECT_EQ (r->params.retuneMs, 80.0f);
    }
}

TEST (LiveRefinement, refinedNotesStartAndEndWhereThePlainOnesDoDespiteTheShifterLatency)
{
    // Silence, an off-key note from 0.3 s to 0.7 s, silence: the shifter's output trails
    // its input by 1358 frames, which the refinement must hide completely.
    auto voice = signals::makeSteadyVowel (signals::midiToHz (61.4), 0.4, rate).samples;
    // Joins 0.3 s of silence, 0.4 s of voice and zeros up to one second. The span 0.3..0.7 given
    // to the snapshot has to match this layout.
    std::vector<float> take ((size_t) (0.3 * rate), 0.0f);
    take.insert (take.end(), voice.begin(), voice.end());
    take.resize ((size_t) rate, 0.0f);
    Rig rig (makeSnapshot ({ take }, rate, steadySpans (0.3, 0.7, 61.4f, -1.0f)));
    const auto params = liveParams (0, 1);
    Player player { rig.playback, rate, wholeTake (1.0) };
    player.live = &params;
    const auto refined = player.play (0, 44100, 512)[0];

    const auto loud = [] (float v) { return std::abs (v) > 0.05f; };
    // Finds the first sample above 0.05; without one it returns the length of the signal.
    const auto onset = [&] (const std::vector<float>& y) { return (int) (std::find_if (y.begin(), y.end(), loud) - y.begin()); };
    // Searches from the back and returns the index just past the last loud sample, or 0 if there
    // is none.
    const auto ending = [&] (const std::vector<float>& y) {
        return (int) y.size() - (int) (std::find_if (y.rbegin(), y.rend(), loud) - y.rbegin());
    };
    // The tolerance of 3 ms is about 132 frames, a tenth of the 1358 frames of latency, so a delay
    // left in the output would fail both checks.
    EXPECT_NEAR (onset (refined), onset (take), 0.003 * rate);
    EXPECT_NEAR (ending (refined), ending (take), 0.003 * rate);
    EXPECT_NEAR (medianMidi (refined, 0.45, 0.65), 62.0, 0.15);
}

TEST (LiveRefinement, refinementPreparedForAnotherRateLeavesTheBlockPlain)
{
    auto take = sungTake (61.4, 0.5, steadySpans (0.0, 0.5, 61.4f, -1.0f));
    auto stale = ManualPlayback::prepareRefinement (48000.0);
    const auto params = liveParams (0, 1);
    // Twenty blocks are 10240 frames. A refinement for the right rate would have left its plain
    // stretch of 906 frames long before, so equality up to the end shows that this one never took
    // part.
    for (int i = 0; i < 20; ++i)
    {
        Block block (2, 512, 0.0f);
        take->render (block.data(), 2, 0, 512 * i, 512, true);
        // The copy has to be taken before apply, which works on the block in place.
        const auto plain = block.samples;
        stale->apply (take.get(), &params, block.data(), 2, 0, 512 * i, 512);
        ASSERT_EQ (block.samples, plain) << "block " << i;
    }
    EXPECT_FALSE (stale->active);
}
