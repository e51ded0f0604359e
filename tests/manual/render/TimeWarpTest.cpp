/*
 * Checks the conversion between edited and recorded time, and the pass that moves rendered audio
 * along it. A map holds pairs of new time and old time in seconds: warpTime goes from the first
 * member to the second, unwarpTime from the second to the first. The BuildTimeWarpMap tests derive
 * such a map from notes; the TimingPass tests hand a written-out one to applyTimingPass. Audio
 * positions are measured as the energy centre of a short burst, so stretching may reshape the
 * burst a little without failing a check.
 */
#include "manual/render/TimeWarp.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using Note = ManualDocument::Note;

namespace
{
Note noteOver (double start, double end)
{
    Note n;
    n.start = start;
    n.end = end;
    n.centre = 60.0f;
    return n;
}

// Energy-weighted mean position on channel 0, in seconds. The index counts from the start of the
// buffer even when `from` is above zero, so results from different windows compare directly. A
// negative `to` means the whole buffer, and silence gives -1 instead of a division by zero.
double energyCentre (const juce::AudioBuffer<float>& b, double rate, int64_t from = 0, int64_t to = -1)
{
    if (to < 0)
        to = b.getNumSamples();
    double e = 0.0, et = 0.0;
    for (int64_t i = from; i < to; ++i)
    {
        const double x = b.getSample (0, (int) i);
        e += x * x;
        et += x * x * (double) i;
    }
    return e > 0.0 ? et / e / rate : -1.0;
}

std::shared_ptr<juce::AudioBuffer<float>> burstTake (double seconds, double burstAt, double rate)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (1, (int) (seconds * rate));
    b->clear();
    // 5 ms, which is 220 samples at 44100 Hz. The half-sine envelope starts at zero and falls back
    // towards it; `burstAt` must leave room for the whole burst before the buffer ends.
    const int n = (int) (0.005 * rate);
    for (int i = 0; i < n; ++i)
        b->setSample (0, (int) (burstAt * rate) + i, (float) (std::sin (i * 0.3) * std::sin (M_PI * i / n)));
    return b;
}
} // namespace

TEST (WarpTime, lookupsInterpolateAndRunAtSlopeOneOutsideTheMap)
{
    EXPECT_EQ (warpTime ({}, 3.5), 3.5);
    const TimeWarpMap map = { { 0.0, 0.0 }, { 2.0, 1.0 }, { 4.0, 3.0 } };
    EXPECT_DOUBLE_EQ (warpTime (map, 1.0), 0.5);
    EXPECT_DOUBLE_EQ (warpTime (map, 5.0), 4.0);  // one second past the last pair
    EXPECT_DOUBLE_EQ (warpTime (map, -1.0), -1.0);
    EXPECT_DOUBLE_EQ (unwarpTime (map, 0.5), 1.0);
    // Old 2.0 is halfway from 1.0 to 3.0, so the new time is halfway from 2.0 to 4.0.
    EXPECT_DOUBLE_EQ (unwarpTime (map, 2.0), 3.0);
}

TEST (BuildTimeWarpMap, withoutTimingEditsEveryPairHasEqualMembers)
{
    const auto map = buildTimeWarpMap ({ noteOver (0.5, 1.0), noteOver (1.2, 2.0) }, nullptr, 3.0);
    ASSERT_GE (map.size(), 4u);
    for (const auto& p : map)
        EXPECT_DOUBLE_EQ (p.first, p.second);
    EXPECT_DOUBLE_EQ (map.back().first, 3.0);
}

TEST (BuildTimeWarpMap, aBreathBeforeAMovedNoteMovesWithIt)
{
    auto first = noteOver (0.2, 0.8);
    auto moved = noteOver (1.2, 2.0);
    moved.timeOffset = 0.2;
    UnvoicedAnalysis unvoiced;
    UnvoicedRegion breath;
    breath.start = 1.0;
    breath.end = 1.1; // 0.1 s before the moved note
    breath.kind = UnvoicedKind::breath;
    unvoiced.regions.push_back (breath);
    const auto map = buildTimeWarpMap ({ first, moved }, &unvoiced, 3.0);
    EXPECT_NEAR (unwarpTime (map, 1.05), 1.25, 1e-9);
    EXPECT_NEAR (unwarpTime (map, 1.5), 1.7, 1e-9);
    EXPECT_NEAR (unwarpTime (map, 0.5), 0.5, 1e-9);
    // Without the region the breath stays where it was stretched between the notes.
    const auto plain = buildTimeWarpMap ({ first, moved }, nullptr, 3.0);
    // Stretching the gap evenly from 0.8..1.2 to 0.8..1.4 would put 1.05 at 0.8 + 0.25 * 1.5 =
    // 1.175, which is 0.075 s short of where the breath belongs.
    EXPECT_GT (std::abs (unwarpTime (plain, 1.05) - 1.25), 0.05);
}

TEST (TimingPass, aMapOfOnePairOrNoBaseLeavesTheSnapshotAlone)
{
    auto s = std::make_shared<RenderSnapshot>();
    s->sampleRate = 44100.0;
    s->baseAudio = burstTake (1.0, 0.5, 44100.0);
    std::shared_ptr<const RenderSnapshot> snapshot = s;
    // Pointers are compared, not contents: with nothing to do the pass must hand back the very
    // same snapshot.
    EXPECT_EQ (applyTimingPass (snapshot, { { 0.0, 0.0 } }, nullptr, {}).get(), snapshot.get());
    auto bare = std::make_shared<const RenderSnapshot>();
    EXPECT_EQ (applyTimingPass (bare, { { 0.0, 0.0 }, { 2.0, 1.0 } }, nullptr, {}).get(), bare.get());
}

TEST (TimingPass, audioAndPitchSpansMoveWhereTheRetimeMapSaysAndTheStretchedTakeIsReused)
{
    const double rate = 44100.0;
    auto s = std::make_shared<RenderSnapshot>();
    s->sampleRate = rate;
    s->baseAudio = burstTake (4.0, 3.0, rate);
    auto tile = std::make_shared<RenderTile>();
    tile->startFrame = (int64_t) (1.0 * rate);
    tile->audio.setSize (1, (int) (0.1 * rate));
    tile->audio.clear();
    for (int i = 0; i < 200; ++i)
        tile->audio.setSample (0, 2000 + i, (float) std::sin (i * 0.3) * 0.5f);
    s->tiles = { tile };
    s->pitchSpans = { { 9.0, 10.0, 60.0f, -1.0f, 0.9f } };
    std::shared_ptr<const RenderSnapshot> snapshot = s;

    // The take slows to 0.8 times its tempo after 0.5 s: old 0.5 + x plays at 0.5 + 1.25 x.
    const TimeWarpMap retime = { { 0.0, 0.0 }, { 0.5, 0.5 }, { 5.5, 4.5 } };
    const auto result = applyTimingPass (snapshot, retime, nullptr, {});
    ASSERT_NE (result, nullptr);
    // The map's last new time sets the length, not the take: 4 s of audio would end at 0.5 + 1.25
    // * 3.5 = 4.875 s, yet the result runs to 5.5 s.
    EXPECT_EQ (result->baseAudio->getNumSamples(), (int) std::llround (5.5 * rate));
    const double burstNew = unwarpTime (retime, energyCentre (*s->baseAudio, rate));
    EXPECT_NEAR (energyCentre (*result->baseAudio, rate), burstNew, 0.008);
    ASSERT_EQ (result->tiles.size(), 1u);
    // The tile's burst sits near 1.048 s and should move to about 1.185 s. The window ends at 2 s,
    // and at 2.5 s in the result, to keep the base take's burst at 3 s out of the centre.
    const double tileBurst = energyCentre (s->flatten(), rate, 0, (int64_t) (2.0 * rate));
    EXPECT_NEAR (energyCentre (result->tiles[0]->audio, rate, 0, (int64_t) (2.5 * rate)),
                 unwarpTime (retime, tileBurst), 0.008);
    // Old 10.0 lies 5.5 s past the map's last pair, where time runs at slope one, so the span ends
    // at 11.0.
    EXPECT_DOUBLE_EQ (result->pitchSpans[0].end, unwarpTime (retime, 10.0));
    EXPECT_NE (result->timingHash, 0u);

    // The same map again on a snapshot of the same take: the stretched take is shared.
    const auto again = applyTimingPass (snapshot, retime, result.get(), {});
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->baseAudio.get(), result->baseAudio.get());

    // A stop through the progress callback gives nothing.
    EXPECT_EQ (applyTimingPass (snapshot, retime, nullptr, [] (float) { return false; }), nullptr);
}
