/*
 * Checks a piecewise-linear map between seconds and beats, which also answers for tempo and bars,
 * and a learner that builds such a map from observed playback positions. Map tests build points
 * and signatures by hand and compare lookups, constant maps, tempo comparison and retiming with
 * worked-out values. Learner tests feed observations through observe, whose result says whether
 * the map changed, then read the stored samples and the resulting map. Each learner keeps its
 * state between calls, so the order of observations within a test decides the outcome. Beats are
 * quarter notes, so a 6/8 bar spans three of them.
 */
#include "core/TempoLearner.h"
#include "core/TempoMap.h"
#include "support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Fills the fields directly and bypasses makeConstant, so a test can hold shapes that function
// would not produce: a lone point, two points at one time, beats that run backwards, or signatures
// without any points.
TempoMap mapOf (std::vector<TempoPoint> points, std::vector<TimeSignatureSegment> signatures = {})
{
    TempoMap m;
    m.points = std::move (points);
    m.signatures = std::move (signatures);
    return m;
}

// 120 BPM until 5 s (beat 10), 121 BPM after.
TempoMap tempoChangeAtFiveSeconds()
{
    // Beats per second after the change. The last point lies 15 s past the break, at beat 10 + 15
    // * 121 / 60 = 40.25, which makes the slope of the second segment 121 BPM.
    const double k2 = 121.0 / 60.0;
    return mapOf ({ { 0.0, 0.0 }, { 5.0, 10.0 }, { 20.0, 10.0 + 15.0 * k2 } });
}
} // namespace

TEST (TempoMap, emptyMapAnswersZeroAndFourFourBars)
{
    const TempoMap empty;
    const TempoMap onePoint = mapOf ({ { 1.0, 2.0 } });
    // A tempo needs two points. With one point at (1 s, beat 2) the lookups still answer 0 and do
    // not fall back on that point's own values.
    for (const auto* m : { &empty, &onePoint })
    {
        EXPECT_EQ (m->beatsAtTime (3.0), 0.0);
        EXPECT_EQ (m->timeAtBeats (3.0), 0.0);
        EXPECT_EQ (m->bpmAt (3.0), 0.0);
    }
    const auto sig = empty.signatureAt (17.0);
    EXPECT_EQ (sig.startBeat, 0.0);
    EXPECT_EQ (sig.numerator, 4);
    EXPECT_EQ (sig.denominator, 4);

    struct Row { double beat; int64_t bar; double start; };
    // Bars are found by rounding down, not towards zero: beat -0.5 is -0.125 bars, which belongs
    // to bar -1 starting at beat -4. Rounding towards zero would put it in bar 0.
    const Row rows[] = { { 0.0, 0, 0.0 }, { 3.99, 0, 0.0 }, { 4.0, 1, 4.0 }, { 9.5, 2, 8.0 }, { -0.5, -1, -4.0 } };
    for (const auto& r : rows)
    {
        const auto b = empty.barAt (r.beat);
        EXPECT_EQ (b.bar, r.bar) << r.beat;
        EXPECT_DOUBLE_EQ (b.startBeat, r.start) << r.beat;
    }
}

TEST (TempoMap, interpolatesInsideAndExtrapolatesAlongEndSegments)
{
    // 120 BPM for the first 4 s, then 60 BPM.
    const auto m = mapOf ({ { 0.0, 0.0 }, { 4.0, 8.0 }, { 8.0, 12.0 } });
    struct Row { double seconds, beats; };
    const Row rows[] = {
        { -2.0, -4.0 }, { 0.0, 0.0 }, { 1.0, 2.0 }, { 4.0, 8.0 }, { 6.0, 10.0 }, { 8.0, 12.0 }, { 10.0, 14.0 },
    };
    for (const auto& r : rows)
    {
        // Both directions are checked from the same row, so the two lookups must stay inverses of
        // each other. Outside the points the nearest segment's slope goes on: -2 s at 2 beats per
        // second is beat -4, and 10 s is beat 12 plus 2 s at 1 beat per second, 14.
        EXPECT_NEAR (m.beatsAtTime (r.seconds), r.beats, 1e-12) << r.seconds;
        EXPECT_NEAR (m.timeAtBeats (r.beats), r.seconds, 1e-12) << r.beats;
    }
    EXPECT_NEAR (m.bpmAt (2.0), 120.0, 1e-6);
    EXPECT_NEAR (m.bpmAt (6.0), 60.0, 1e-6);
    // From 3.999 s to 4.001 s the beat goes from 7.998 to 8.001. That is 0.003 beats in 0.002 s,
    // or 1.5 beats per second, which is 90 BPM.
    EXPECT_NEAR (m.bpmAt (4.0), 90.0, 1e-6) << "a break point averages its two segments over 1 ms either side";

    // Two points at the same time: the segment has no length, so the earlier beat is kept.
    const auto flat = mapOf ({ { 1.0, 1.0 }, { 1.0, 5.0 } });
    EXPECT_EQ (flat.beatsAtTime (3.0), 1.0);
}

TEST (TempoMap, signaturesAndBarsAcrossSegments)
{
    // Bar numbers run on across segments. Beats 0 to 10 hold 2.5 bars of 4/4, counted as 3, so the
    // 3/4 segment opens with bar 3. Beat 18.9 is 2.97 bars further, which rounds down to bar 5
    // starting at beat 16.
    const auto m = mapOf ({ { 0.0, 0.0 }, { 1.0, 2.0 } }, { { 0.0, 4, 4 }, { 10.0, 3, 4 }, { 19.0, 6, 8 } });
    struct Row { double beat; int64_t bar; double start; int num, den; };
    const Row rows[] = {
        { 0.0, 0, 0.0, 4, 4 },
        { 9.0, 2, 8.0, 4, 4 },
        { 10.0, 3, 10.0, 3, 4 },  // the partial bar 8..10 counts as a whole bar
        { 13.0, 4, 13.0, 3, 4 },
        { 18.9, 5, 16.0, 3, 4 },
        { 19.0, 6, 19.0, 6, 8 },  // 10..19 is exactly three bars of 3/4
        { 25.0, 8, 25.0, 6, 8 },
    };
    for (const auto& r : rows)
    {
        const auto b = m.barAt (r.beat);
        EXPECT_EQ (b.bar, r.bar) << r.beat;
        EXPECT_DOUBLE_EQ (b.startBeat, r.start) << r.beat;
        const auto s = m.signatureAt (r.beat);
        EXPECT_EQ (s.numerator, r.num) << r.beat;
        EXPECT_EQ (s.denominator, r.den) << r.beat;
    }

    // Bar lookups need only signatures, so this map has no points. Beat 5 is exactly one 3/4 bar
    // before beat 8, hence bar -1, and beat 2 is bar -2.
    const auto late = mapOf ({}, { { 8.0, 3, 4 }, { 20.0, 4, 4 } });
    const auto before = late.barAt (5.0);
    EXPECT_EQ (before.bar, -1) << "bars before the first segment count down from it";
    EXPECT_DOUBLE_EQ (before.startBeat, 5.0);
    EXPECT_EQ (late.barAt (2.0).bar, -2);
    EXPECT_EQ (late.signatureAt (2.0).numerator, 3) << "before the first segment the first one is in force";
}

TEST (TempoMap, makeConstantClampsSignatureAndRefusesBadTempo)
{
    // The numerator 0 is raised to 1 while the denominator 8 is kept. The second point lies one
    // beat after the first, and the origin at 2 s is beat 0, so 4 s gives 2 * 1.5 = 3 beats.
    const auto m = TempoMap::makeConstant (90.0, 2.0, 0, 8);
    ASSERT_EQ (m.points.size(), 2u);
    EXPECT_DOUBLE_EQ (m.points[1].seconds, 2.0 + 60.0 / 90.0);
    EXPECT_EQ (m.signatures.at (0).numerator, 1);
    EXPECT_EQ (m.signatures.at (0).denominator, 8);
    EXPECT_NEAR (m.bpmAt (100.0), 90.0, 1e-6);
    EXPECT_NEAR (m.beatsAtTime (4.0), 3.0, 1e-12);

    // A test for a tempo above zero would let infinity through, and NaN makes every ordering
    // comparison false, so both need their own rows beside zero and the negative value.
    const double bad[] = { 0.0, -10.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
    for (double bpm : bad)
    {
        const auto e = TempoMap::makeConstant (bpm, 0.0, 4, 4);
        EXPECT_TRUE (e.points.empty()) << bpm;
        EXPECT_TRUE (e.signatures.empty()) << bpm;
    }
}

TEST (TempoMap, constantMapAtKeepsTempoBeatAndSignatures)
{
    auto source = tempoChangeAtFiveSeconds();
    source.signatures = { { 0.0, 3, 4 } };
    const auto c = makeConstantTempoMapAt (source, 10.0);
    ASSERT_EQ (c.points.size(), 2u);
    // The constant map has to pass through the source's beat at the chosen time, here 10 + 5 * 121
    // / 60 = 20.083, and not merely copy its tempo. Otherwise switching maps at that moment would
    // make the position jump.
    EXPECT_NEAR (c.beatsAtTime (10.0), source.beatsAtTime (10.0), 1e-9);
    EXPECT_NEAR (c.bpmAt (30.0), 121.0, 1e-6);
    EXPECT_EQ (c.signatures.size(), 1u);
    EXPECT_TRUE (makeConstantTempoMapAt (TempoMap(), 1.0).points.empty());
    // A map running backwards has no positive tempo to copy.
    EXPECT_TRUE (makeConstantTempoMapAt (mapOf ({ { 0.0, 4.0 }, { 1.0, 0.0 } }), 0.5).points.empty());
}

TEST (TempoMap, findTempoDifferenceFindsTheChangeAndNothingInEqualMaps)
{
    const auto constant = TempoMap::makeConstant (120.0, 0.0, 4, 4);
    const auto changed = tempoChangeAtFiveSeconds();

    EXPECT_FALSE (findTempoDifference (changed, changed, 0.0, 20.0, 0.05).found);
    EXPECT_FALSE (findTempoDifference (constant, constant, 0.0, 20.0, 0.05).found);

    const auto d = findTempoDifference (constant, changed, 0.0, 20.0, 0.05);
    ASSERT_TRUE (d.found);
    // The maps differ everywhere from 5 s to 20 s, so a hit within 10 ms of 5 s shows that the
    // earliest difference is reported and not just any one.
    EXPECT_LE (d.time, 5.01);
    EXPECT_GT (d.time, 4.99);
    EXPECT_NEAR (d.bpmA, 120.0, 1e-6);

    struct Row { double from, to; };
    // An empty range, a reversed one, and a NaN at either end. A plain check for an end at or
    // before the start is false for NaN, so NaN would slip past it.
    const Row refused[] = { { 5.0, 5.0 }, { 6.0, 1.0 }, { std::nan (""), 10.0 }, { 0.0, std::nan ("") } };
    for (const auto& r : refused)
        EXPECT_FALSE (findTempoDifference (constant, changed, r.from, r.to, 0.05).found) << r.from << ".." << r.to;
    // A map without points counts as having nothing to compare, even though its tempo reads as 0
    // and so differs from 120.
    EXPECT_FALSE (findTempoDifference (TempoMap(), changed, 0.0, 20.0, 0.05).found);
}

TEST (TempoMap, retimeMapPairsTheSameBeat)
{
    const auto same = tempoChangeAtFiveSeconds();
    // The range is given in the old map's time. Each pair holds the new time first and the old
    // time second.
    const auto identity = buildRetimeMap (same, same, 0.0, 10.0);
    ASSERT_FALSE (identity.empty());
    EXPECT_NEAR (identity.front().first, 0.0, 1e-9);
    EXPECT_DOUBLE_EQ (identity.front().second, 0.0);
    EXPECT_NEAR (identity.back().first, 10.0, 1e-9);
    EXPECT_DOUBLE_EQ (identity.back().second, 10.0);
    for (const auto& [newTime, oldTime] : identity)
        EXPECT_NEAR (newTime, oldTime, 1e-9);
    for (size_t i = 1; i < identity.size(); ++i)
        EXPECT_GE (identity[i].second - identity[i - 1].second, 1e-9) << "old times ascend without near-duplicates";

    // A take at 120 BPM onto a host at 60 BPM: every time doubles, and the old map's
    // break points and the new map's beats both appear.
    const auto oldMap = mapOf ({ { 0.0, 0.0 }, { 3.0, 6.0 }, { 8.0, 16.0 } });
    const auto newMap = mapOf ({ { 0.0, 0.0 }, { 5.0, 5.0 }, { 20.0, 20.0 } });
    const auto retime = buildRetimeMap (oldMap, newMap, 0.0, 8.0);
    // Old times 0 and 8 are the range ends and 3.0 is the old break point. The new map's point at
    // beat 5 falls at 2.5 s in the old map, while its beat 20 would fall at 10 s, outside the
    // range, and is left out.
    const double expectedOld[] = { 0.0, 2.5, 3.0, 8.0 };
    ASSERT_EQ (retime.size(), std::size (expectedOld));
    for (size_t i = 0; i < retime.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (retime[i].second, expectedOld[i]);
        EXPECT_NEAR (retime[i].first, 2.0 * expectedOld[i], 1e-9);
    }

    EXPECT_TRUE (buildRetimeMap (oldMap, newMap, 4.0, 4.0).empty());
    EXPECT_TRUE (buildRetimeMap (TempoMap(), newMap, 0.0, 4.0).empty());
}

TEST (TempoLearner, firstObservationBuildsLeadInAndLeadOutAndRepeatChangesNothing)
{
    TempoLearner learner;
    EXPECT_TRUE (learner.observe (10.0, 20.0, 120.0, 20.0, 4, 4));
    // At 120 BPM one second is 2 beats, so the lead-in and lead-out points lie 1 s and 2 beats
    // either side of the observation. They give a single sample the slope that lookups need.
    const TempoPoint expected[] = { { 9.0, 18.0 }, { 10.0, 20.0 }, { 11.0, 22.0 } };
    ASSERT_EQ (learner.map.points.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_DOUBLE_EQ (learner.map.points[i].seconds, expected[i].seconds);
        EXPECT_DOUBLE_EQ (learner.map.points[i].beats, expected[i].beats);
    }
    ASSERT_EQ (learner.map.signatures.size(), 1u);
    EXPECT_EQ (learner.map.signatures[0].startBeat, 20.0);
    EXPECT_EQ (learner.map.signatures[0].numerator, 4);

    EXPECT_FALSE (learner.observe (10.0, 20.0, 120.0, 20.0, 4, 4));
    // The host playing on at the same tempo agrees with the map: nothing changes.
    EXPECT_FALSE (learner.observe (10.5, 21.0, 120.0, 20.0, 4, 4));
    EXPECT_EQ (learner.samples.size(), 1u);
}

TEST (TempoLearner, refusesUnusableObservations)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row { double seconds, beats, bpm, bar; };
    // The first four rows have an unusable tempo; 1000 is finite and positive, so there is an
    // upper limit too. The other three have a good tempo but one bad position or bar start.
    const Row rows[] = {
        { 0, 0, 0, 0 }, { 0, 0, 1000, 0 }, { 0, 0, -1, 0 }, { 0, 0, nan, 0 },
        { nan, 0, 120, 0 }, { 0, inf, 120, 0 }, { 0, 0, 120, nan },
    };
    for (const auto& r : rows)
    {
        // A fresh learner for each row, so anything stored by a refused observation shows up in
        // that row.
        TempoLearner learner;
        EXPECT_FALSE (learner.observe (r.seconds, r.beats, r.bpm, r.bar, 4, 4)) << r.bpm;
        EXPECT_TRUE (learner.samples.empty());
        EXPECT_TRUE (learner.map.points.empty());
        EXPECT_TRUE (learner.map.signatures.empty());
    }
}

TEST (TempoLearner, tempoChangeBreaksWhereTheTwoTempoLinesMeet)
{
    struct Row
    {
        double t1, b1, bpm1, t2, b2, bpm2;
        bool hasBreak;
        double breakSeconds, breakBeats;
    };
    // The break solves b1 + k1 * (t - t1) = b2 + k2 * (t - t2), with k in beats per second. Row
    // one: 2t = 16 + (t - 10) gives t = 6 and beat 12. Row three: 2t = 30 + (t - 10) gives t = 20,
    // past the second observation at 10 s. In row four the tempos match, but beat 21 arrives where
    // 20 was predicted, so a sample is still added.
    const Row rows[] = {
        { 0.0, 0.0, 120.0, 10.0, 16.0, 60.0, true, 6.0, 12.0 },
        { 0.0, 0.0, 60.0, 10.0, 16.0, 120.0, true, 4.0, 4.0 },
        // The lines meet outside the span between the observations: no break point.
        { 0.0, 0.0, 120.0, 10.0, 30.0, 60.0, false, 0.0, 0.0 },
        // Equal tempos: no break point.
        { 0.0, 0.0, 120.0, 10.0, 21.0, 120.0, false, 0.0, 0.0 },
    };
    for (const auto& r : rows)
    {
        TempoLearner learner;
        learner.observe (r.t1, r.b1, r.bpm1, 0.0, 4, 4);
        EXPECT_TRUE (learner.observe (r.t2, r.b2, r.bpm2, 0.0, 4, 4));
        ASSERT_EQ (learner.samples.size(), 2u);
        // Lead-in, two samples and lead-out make four points. A break adds a fifth between the
        // samples, at index 2.
        const size_t expectedPoints = r.hasBreak ? 5u : 4u;
        ASSERT_EQ (learner.map.points.size(), expectedPoints) << r.bpm1 << " -> " << r.bpm2;
        if (r.hasBreak)
        {
            EXPECT_NEAR (learner.map.points[2].seconds, r.breakSeconds, 1e-9);
            EXPECT_NEAR (learner.map.points[2].beats, r.breakBeats, 1e-9);
            EXPECT_NEAR (learner.map.bpmAt (r.t1 + 0.5), r.bpm1, 1e-6);
            EXPECT_NEAR (learner.map.bpmAt (r.t2 - 0.5), r.bpm2, 1e-6);
        }
        // Seconds and beats must both rise strictly, or a segment would have no length or no slope
        // and could not be looked up in both directions.
        for (size_t i = 1; i < learner.map.points.size(); ++i)
        {
            EXPECT_GT (learner.map.points[i].seconds, learner.map.points[i - 1].seconds);
            EXPECT_GT (learner.map.points[i].beats, learner.map.points[i - 1].beats);
        }
    }
}

TEST (TempoLearner, jumpsReplaceNearAndContradictingSamples)
{
    TempoLearner learner;
    learner.observe (0.0, 0.0, 120.0, 0.0, 4, 4);
    learner.observe (10.0, 20.0, 100.0, 20.0, 4, 4);
    // From beat 20 at 10 s, 100 BPM predicts beat 36.67 at 20 s. The observed 37 disagrees, so a
    // third sample is stored.
    learner.observe (20.0, 37.0, 100.0, 36.0, 4, 4);
    ASSERT_EQ (learner.samples.size(), 3u);

    // Within 50 ms of an existing sample: that sample is replaced.
    EXPECT_TRUE (learner.observe (10.02, 20.5, 90.0, 20.0, 4, 4));
    ASSERT_EQ (learner.samples.size(), 3u);
    EXPECT_DOUBLE_EQ (learner.samples[1].time, 10.02);

    // The tempo was edited so that a later time now holds an earlier beat: the samples whose
    // order it contradicts go.
    EXPECT_TRUE (learner.observe (15.0, 10.0, 140.0, 8.0, 4, 4));
    // The sample at 10.02 s holds beat 20.5, a later beat at an earlier time than the new (15 s,
    // beat 10), so it has to go. The one at 20 s with beat 37 is later in both and may stay. The
    // new sample itself passes because both comparisons are false.
    for (const auto& s : learner.samples)
        EXPECT_EQ (s.beats > 10.0, s.time > 15.0) << s.time;
    for (size_t i = 1; i < learner.samples.size(); ++i)
        EXPECT_LT (learner.samples[i - 1].time, learner.samples[i].time);
}

TEST (TempoLearner, signatureChangesAndBarStarts)
{
    struct Step
    {
        double seconds, beats, barStart;
        int num, den;
        bool changed;
        size_t segments;
    };
    // 120 BPM throughout, so the tempo always agrees after the first step.
    const Step steps[] = {
        { 0.0, 0.0, 0.0, 4, 4, true, 1 },
        { 2.0, 4.0, 4.0, 4, 4, false, 1 },      // next bar of the same signature: known
        { 4.0, 8.0, 8.0, 3, 4, true, 2 },       // signature changes at beat 8
        { 5.5, 11.0, 11.0, 3, 4, false, 2 },    // a 3/4 bar start that the map already has
        { 6.0, 12.0, 12.5, 3, 4, true, 3 },     // a bar start off the map's grid
        { 6.25, 12.5, 12.5, 3, 4, false, 3 },   // exactly that start again
        { 7.0, 14.0, 8.0, 0, 0, true, 3 },      // 0/0 counts as 1/1 and replaces the segment at 8
    };
    // One learner goes through all the steps, so each expected result depends on the segments left
    // by the steps before it.
    TempoLearner learner;
    for (const auto& s : steps)
    {
        EXPECT_EQ (learner.observe (s.seconds, s.beats, 120.0, s.barStart, s.num, s.den), s.changed) << s.seconds;
        EXPECT_EQ (learner.map.signatures.size(), s.segments) << s.seconds;
        for (size_t i = 1; i < learner.map.signatures.size(); ++i)
            EXPECT_LT (learner.map.signatures[i - 1].startBeat, learner.map.signatures[i].startBeat);
    }
    const auto atEight = learner.map.signatureAt (8.0);
    EXPECT_EQ (atEight.numerator, 1);
    EXPECT_EQ (atEight.denominator, 1);
    EXPECT_EQ (learner.samples.size(), 1u) << "the tempo agreed throughout, so no sample was added";
}

TEST (TempoLearner, agreeingObservationsOnlyLookUp)
{
    TempoLearner learner;
    learner.observe (0.0, 0.0, 120.0, 0.0, 4, 4);
    learner.observe (10.0, 16.0, 60.0, 16.0, 4, 4);
    // Counting starts only after the two observations that build the map, since those may
    // allocate. Results are gathered in a flag and checked after finish, which keeps the
    // assertions out of the count.
    probe::Scope scope;
    bool changed = false;
    // About 30 polls a second for ten seconds of playback at 60 BPM.
    for (int i = 1; i < 300; ++i)
    {
        const double t = 10.0 + i / 30.0;
        const double beats = 16.0 + (t - 10.0);
        // The bar start is the last multiple of four beats from beat 16: at 14.5 s the beat is
        // 20.5 and the bar start 20. Most polls lie beyond the lead-out point at 11 s, so
        // agreement there rests on extrapolating the last segment.
        changed |= learner.observe (t, beats, 60.0, 16.0 + 4.0 * std::floor ((beats - 16.0) / 4.0), 4, 4);
    }
    const auto counts = scope.finish();
    EXPECT_FALSE (changed);
    EXPECT_EQ (counts.allocations, 0);
}
