/*
 * Checks how notes, automatic correction and unvoiced regions turn into one pitch shift, gain
 * change and formant shift per analysis frame. The tests build a synthetic analysis from sung
 * spans, lay notes over it, call buildCorrectionCurve and read the result at the frame that
 * frameAt finds for a time. The last two tests cover the region helpers by themselves: which note
 * a region belongs to, and how manual corrections change the detected regions. Pitches are MIDI
 * numbers, shifts are semitones and gains are dB.
 */
#include "manual/document/DocumentFixtures.h"
#include "manual/render/CorrectionCurve.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/UnvoicedRendering.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using Note = ManualDocument::Note;

namespace
{
// Sets just the span and centre pitch. The other fields keep their defaults, so each test shows
// the effect of the ones it changes.
Note noteOver (double start, double end, float centre)
{
    Note n;
    n.start = start;
    n.end = end;
    n.centre = centre;
    return n;
}

// Asks for a range of zero length, of which the first index is the frame belonging to that time.
size_t frameAt (const Analysis& a, double t)
{
    return a.frameRange (t, t).first;
}
} // namespace

// The take is sung at 60.3 and automatic correction is at full amount, so a non-zero shift would
// show that correction works without a note. The comparison with zero is exact.
TEST (CorrectionCurve, withoutNotesTheCurveIsZeroEvenWithAutomaticCorrection)
{
    const auto a = fixtures::makeAnalysis (2.0, { { 0.2, 1.5, 60.3f } });
    ManualDocument::AutoCorrection autoCorrection;
    autoCorrection.amount = 100.0;
    autoCorrection.retuneMs = 0.0;
    const auto curve = buildCorrectionCurve (*a, {}, autoCorrection, nullptr);
    ASSERT_EQ (curve.pitchShift.size(), a->frames.size());
    for (size_t k = 0; k < a->frames.size(); ++k)
    {
        ASSERT_EQ (curve.pitchShift[k], 0.0f);
        ASSERT_EQ (curve.gainChange[k], 0.0f);
        ASSERT_EQ (curve.formantShift[k], 0.0f);
    }
}

TEST (CorrectionCurve, transposeIsHeldInsideTheShiftRange)
{
    const auto a = fixtures::makeAnalysis (2.0, { { 0.2, 1.5, 60.0f } });
    // Transpose 30 is held at 24 and -12 at shiftRangeLower, while 5 passes through. Formant shift
    // applies inside the note and is zero at 1.7 s, after its end at 1.5 s.
    for (const auto& [transpose, expected] : std::vector<std::pair<double, float>> {
             { 30.0, 24.0f }, { 5.0, 5.0f }, { -12.0, shiftRangeLower } })
    {
        auto n = noteOver (0.2, 1.5, 60.0f);
        n.transpose = transpose;
        n.formant = 3.0;
        const auto curve = buildCorrectionCurve (*a, { n }, {}, nullptr);
        const auto k = frameAt (*a, 0.8);
        EXPECT_FLOAT_EQ (curve.pitchShift[k], expected) << transpose;
        EXPECT_FLOAT_EQ (curve.formantShift[k], 3.0f);
        EXPECT_EQ (curve.formantShift[frameAt (*a, 1.7)], 0.0f);
    }
}

TEST (CorrectionCurve, adjacentSungNotesGlideInARaisedCosineAndAGapMakesAStep)
{
    // Hop 5 ms: the default 40 ms glide is a ramp over 4 frames on each side of the boundary.
    const auto a = fixtures::makeAnalysis (2.0, { { 0.2, 1.6, 60.0f } });
    auto first = noteOver (0.2, 0.9, 60.0f);
    auto second = noteOver (0.9, 1.6, 60.0f);
    second.transpose = 2.0;
    const auto curve = buildCorrectionCurve (*a, { first, second }, {}, nullptr);
    // Frame e is the first one of the second note. The ramp covers e - 4 to e + 3, so e - 5 still
    // has the old shift and e + 4 already has the full new one.
    const auto e = (int) frameAt (*a, 0.9);
    EXPECT_FLOAT_EQ (curve.pitchShift[(size_t) e - 5], 0.0f);
    EXPECT_FLOAT_EQ (curve.pitchShift[(size_t) e + 4], 2.0f);
    for (int j = e - 4; j < e + 4; ++j)
    {
        // Frames are sampled at their middles, hence the 0.5. At j = e - 4 the phase is 0.5 / 8
        // and the shift about 0.02; e - 1 and e give about 0.80 and 1.20, symmetric around the
        // halfway value 1 at the boundary.
        const double expected = 2.0 * (0.5 - 0.5 * std::cos (M_PI * (j - e + 4 + 0.5) / 8.0));
        EXPECT_NEAR (curve.pitchShift[(size_t) j], expected, 1e-5) << j - e;
    }

    // 30 ms of unsung frames before the second note: the change is a step.
    const auto gapped = fixtures::makeAnalysis (2.0, { { 0.2, 0.87, 60.0f }, { 0.9, 1.6, 60.0f } });
    const auto stepped = buildCorrectionCurve (*gapped, { first, second }, {}, nullptr);
    EXPECT_FLOAT_EQ (stepped.pitchShift[(size_t) e - 1], 0.0f);
    EXPECT_FLOAT_EQ (stepped.pitchShift[(size_t) e], 2.0f);
}

TEST (CorrectionCurve, boundariesCloseTogetherShortenTheirGlides)
{
    // Notes of 4 frames between two others: each glide is at most 2 frames wide per side.
    const auto a = fixtures::makeAnalysis (1.0, { { 0.1, 0.9, 60.0f } });
    auto n1 = noteOver (0.1, 0.5, 60.0f);
    auto n2 = noteOver (0.5, 0.52, 60.0f);
    auto n3 = noteOver (0.52, 0.9, 60.0f);
    n2.transpose = 1.0;
    const auto curve = buildCorrectionCurve (*a, { n1, n2, n3 }, {}, nullptr);
    // The middle note covers e to e + 3. Its first glide runs over e - 2 to e + 1 and its second
    // over e + 2 to e + 5, so they meet without overlapping and e + 6 is back at zero.
    const auto e = frameAt (*a, 0.5);
    EXPECT_FLOAT_EQ (curve.pitchShift[e - 3], 0.0f);
    EXPECT_GT (curve.pitchShift[e - 2], 0.0f);
    EXPECT_FLOAT_EQ (curve.pitchShift[e + 6], 0.0f);
}

TEST (CorrectionCurve, fadesFollowThePlaybackLengthAndTheirCurve)
{
    const auto a = fixtures::makeAnalysis (2.0, { { 0.5, 1.0, 60.0f } });
    auto n = noteOver (0.5, 1.0, 60.0f);
    n.fadeInSeconds = 1.0; // longer than the note: fades over the whole note
    for (double curveExponent : { 1.0, 2.0 })
    {
        n.fadeCurve = curveExponent;
        const auto curve = buildCorrectionCurve (*a, { n }, {}, nullptr);
        const auto k = frameAt (*a, 0.75);
        // Uses the frame's own time, which need not be exactly 0.75. Halfway through the 0.5 s
        // note the gain factor is about 0.5, or -6 dB, with exponent 1, and 0.25, or -12 dB, with
        // exponent 2.
        const double p = a->frames[k].time - 0.5;
        const double expected = 20.0 * std::log10 (std::pow (p / 0.5, curveExponent));
        EXPECT_NEAR (curve.gainChange[k], expected, 1e-3) << curveExponent;
    }
}

TEST (CorrectionCurve, vibratoScalingRemovesOrKeepsTheMeasuredVibrato)
{
    // Frames with a 5 Hz, half-semitone vibrato around MIDI 60.
    auto a = fixtures::makeAnalysis (2.0, { { 0.2, 1.8, 60.0f } });
    for (auto& f : a->frames)
        if (f.state == AnalysisFrame::voiced)
            f.pitch = 60.0f + 0.5f * (float) std::sin (2.0 * M_PI * 5.0 * f.time);
    const auto [first, last] = a->frameRange (0.2, 1.8);
    // The result is the period in seconds, 1 / 5 Hz = 0.2. Fifty frames of 5 ms hold just 1.25
    // cycles, too few for a measurement, so the shorter range gives no value.
    const auto period = measureVibrato (a->frames, first, last, a->hopSeconds);
    ASSERT_TRUE (period.has_value());
    EXPECT_NEAR (*period, 0.2, 0.01);
    EXPECT_FALSE (measureVibrato (a->frames, first, first + 50, a->hopSeconds).has_value());

    auto n = noteOver (0.2, 1.8, 60.0f);
    n.vibrato = 0.0;
    const auto flat = buildCorrectionCurve (*a, { n }, {}, nullptr);
    double worst = 0.0;
    // Leaves out 20 frames, or 100 ms, at each end of the note. In between, the corrected pitch
    // must stay within 0.08 semitones of 60, against a swing of 0.5 before.
    for (size_t k = first + 20; k < last - 20; ++k)
        worst = std::max (worst, std::abs (a->frames[k].pitch + flat.pitchShift[k] - 60.0));
    EXPECT_LT (worst, 0.08);

    // With vibrato and drift both at 1 the measured movement is kept whole, so the shift must be
    // exactly zero in each of the note's frames.
    n.vibrato = 1.0;
    n.drift = 1.0;
    n.formant = 0.0;
    const auto kept = buildCorrectionCurve (*a, { n }, {}, nullptr);
    for (size_t k = first; k < last; ++k)
        ASSERT_EQ (kept.pitchShift[k], 0.0f);
}

TEST (CorrectionCurve, automaticCorrectionPullsADetunedNoteToTheScale)
{
    const auto a = fixtures::makeAnalysis (2.0, { { 0.2, 1.8, 60.4f } });
    ManualDocument::AutoCorrection autoCorrection;
    autoCorrection.amount = 100.0;
    autoCorrection.retuneMs = 0.0;
    autoCorrection.humanize = 0.0;
    const auto curve = buildCorrectionCurve (*a, { noteOver (0.2, 1.8, 60.4f) }, autoCorrection, nullptr);
    // The nearest scale note to 60.4 is 60, which asks for a shift of -0.4. Frames after the
    // note's end at 1.8 s are not corrected, even at full amount.
    EXPECT_NEAR (curve.pitchShift[frameAt (*a, 1.0)], -0.4f, 0.05f);
    EXPECT_EQ (curve.pitchShift[frameAt (*a, 1.9)], 0.0f);
}

TEST (CorrectionCurve, breathLevelLowersTheRegionsUnvoicedFramesWithRamps)
{
    // Sung 0.5..1.5; a breath 0.3..0.45 belongs to the note; part of it is voiced.
    const auto a = fixtures::makeAnalysis (2.0, { { 0.5, 1.5, 60.0f }, { 0.42, 0.45, 60.0f } });
    auto n = noteOver (0.5, 1.5, 60.0f);
    n.breathDb = -12.0;
    UnvoicedAnalysis unvoiced;
    UnvoicedRegion breath;
    breath.start = 0.3;
    breath.end = 0.45;
    breath.kind = UnvoicedKind::breath;
    unvoiced.regions.push_back (breath);
    // The breath ends 50 ms before the note starts and still takes that note's breath level. At 5
    // ms into the region the gain has reached half of -12 dB.
    const auto curve = buildCorrectionCurve (*a, { n }, {}, &unvoiced);
    EXPECT_NEAR (curve.gainChange[frameAt (*a, 0.35)], -12.0f, 1e-4);
    EXPECT_NEAR (curve.gainChange[frameAt (*a, 0.305)], -6.0f, 1e-3);  // 5 ms into the ramp
    EXPECT_EQ (curve.gainChange[frameAt (*a, 0.43)], 0.0f);            // voiced: not lowered
    EXPECT_EQ (curve.gainChange[frameAt (*a, 0.25)], 0.0f);
}

TEST (CorrectionCurve, aRegionTakesItsNotesGainUnlessTheNoteHasNoFrames)
{
    const auto a = fixtures::makeAnalysis (2.0, { { 0.5, 1.5, 60.0f } });
    UnvoicedAnalysis unvoiced;
    UnvoicedRegion s;
    s.start = 1.52;
    s.end = 1.6;
    s.kind = UnvoicedKind::sibilant;
    unvoiced.regions.push_back (s);
    auto n = noteOver (0.5, 1.5, 60.0f);
    n.gainDb = -6.0;
    // The sibilant starts 20 ms after the note ends and takes the note's -6 dB, although the note
    // does not overlap it.
    const auto curve = buildCorrectionCurve (*a, { n }, {}, &unvoiced);
    EXPECT_NEAR (curve.gainChange[frameAt (*a, 1.56)], -6.0f, 1e-4);

    // This note lies just as close to the region, but since it covers no frame its gain must not
    // reach the region either.
    auto empty = noteOver (1.5001, 1.5002, 60.0f); // between two frames: no frame range
    empty.gainDb = -6.0;
    const auto none = buildCorrectionCurve (*a, { empty }, {}, &unvoiced);
    EXPECT_EQ (none.gainChange[frameAt (*a, 1.56)], 0.0f);
}

TEST (NoteIndexForRegion, regionsBelongToOverlappingThenFollowingThenPrecedingNotes)
{
    const std::vector<Note> notes = { noteOver (1.0, 2.0, 60.0f), noteOver (2.5, 3.0, 62.0f), noteOver (3.5, 4.0, 64.0f) };
    struct Case
    {
        double start, end;
        UnvoicedKind kind;
        int expected;
    };
    // A distance of 0.1 s to a note is near enough and 0.2 s is too far. For example 2.05..2.2
    // lies 0.3 s before the second note and 0.05 s after the first, so it goes to the first. An
    // ambiguous region gets no note even when it lies inside one.
    const std::vector<Case> cases = {
        { 0.8, 0.9, UnvoicedKind::breath, 0 },    // 0.1 s before the first note
        { 2.2, 2.3, UnvoicedKind::breath, -1 },   // 0.2 s from both neighbours
        { 2.05, 2.2, UnvoicedKind::breath, 0 },   // too far before the second, just after the first
        { 2.3, 2.4, UnvoicedKind::breath, 1 },
        { 1.9, 2.6, UnvoicedKind::fricative, 0 }, // overlaps two notes: the earlier one
        { 3.2, 3.3, UnvoicedKind::sibilant, -1 }, // 0.2 s from both neighbours
        { 4.1, 4.2, UnvoicedKind::sibilant, 2 },
        { 4.5, 4.6, UnvoicedKind::sibilant, -1 },
        { 1.5, 1.6, UnvoicedKind::ambiguous, -1 },
    };
    for (const auto& c : cases)
    {
        UnvoicedRegion r;
        r.start = c.start;
        r.end = c.end;
        r.kind = c.kind;
        EXPECT_EQ (noteIndexForRegion (r, notes), c.expected) << c.start << ".." << c.end;
    }
    // An empty note list must give -1 and not an index.
    UnvoicedRegion r;
    r.start = 1.0;
    r.end = 1.1;
    EXPECT_EQ (noteIndexForRegion (r, {}), -1);
}

TEST (ApplyRegionCorrections, correctionsReplaceWhatTheyOverlapAndDisabledOnesOnlyRemove)
{
    UnvoicedAnalysis detected;
    for (double s : { 0.5, 1.5, 2.5 })
    {
        UnvoicedRegion r;
        r.start = s;
        r.end = s + 0.2;
        r.kind = UnvoicedKind::fricative;
        r.confidence = 0.6f;
        detected.regions.push_back (r);
    }
    // The list is not in time order, yet the result is. Touching part of a detected region affects
    // all of it: 2.6..2.9 overlaps 2.5..2.7 and takes its place with its own start and end, and
    // 1.4..1.6 removes 1.5..1.7 completely.
    const std::vector<RegionCorrection> corrections = {
        { 2.6, 2.9, UnvoicedKind::breath, true },   // replaces the third
        { 1.4, 1.6, UnvoicedKind::sibilant, false } // deletes the second
    };
    const auto result = applyRegionCorrections (&detected, corrections, true);
    ASSERT_NE (result, nullptr);
    ASSERT_EQ (result->regions.size(), 2u);
    EXPECT_DOUBLE_EQ (result->regions[0].start, 0.5);
    EXPECT_DOUBLE_EQ (result->regions[1].start, 2.6);
    EXPECT_EQ (result->regions[1].kind, UnvoicedKind::breath);
    // A corrected region carries nothing over from the one it replaced: its confidence is 1
    // instead of the detected 0.6.
    EXPECT_EQ (result->regions[1].confidence, 1.0f);
    EXPECT_EQ (result->regions[1].levelDb, -120.0f);

    // With the last argument false, or without detected regions, there is no result at all, even
    // though corrections are given.
    EXPECT_EQ (applyRegionCorrections (&detected, corrections, false), nullptr);
    EXPECT_EQ (applyRegionCorrections (nullptr, corrections, true), nullptr);
}
