/*
 * Checks the note timing and property model one function at a time, with hand-computed numbers. A
 * Note is read from a ValueTree by noteFromTree, its timing is turned into anchors that pair
 * source time with playback time, and those anchors drive the two time maps, the joins and the way
 * back through setTimingFromAnchors. writeTiming closes the circle by storing a Note's timing in
 * the tree again under an undo manager. The last tests cover strict number parsing and the
 * validation of source records.
 */
#include "DocumentFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillo::manual;
using Note = ManualDocument::Note;

namespace
{
// Builds a note from its timing alone and leaves the other fields at their defaults. The handles
// are fractions from 0 to 1 of the note's span, in source time and in playback time, while the
// offset is in seconds. The id is 1 in each note built here, so a test that has to tell two notes
// apart must change one of them.
Note note (double start, double end, double offset = 0.0, double scale = 1.0, std::vector<TimeHandle> handles = {},
           double attack = 1.0)
{
    Note n;
    n.id = 1;
    n.start = start;
    n.end = end;
    n.timeOffset = offset;
    n.durationScale = scale;
    n.timeHandles = std::move (handles);
    n.attackSpeed = attack;
    return n;
}
} // namespace

// Absent properties must read as neutral values, and neutral is not zero throughout: vibrato,
// drift, fadeCurve, durationScale and attackSpeed are 1, glide is 0.04 and levelTransition 0.02. A
// changed default would alter how a note with few stored properties reads.
TEST (NoteModel, emptyNoteTreeReadsAsTheDefaults)
{
    const Note n = noteFromTree (juce::ValueTree (ids::NOTE));
    EXPECT_EQ (n.id, 0);
    EXPECT_EQ (n.start, 0.0);
    EXPECT_EQ (n.end, 0.0);
    EXPECT_EQ (n.vibrato, 1.0);
    EXPECT_EQ (n.drift, 1.0);
    EXPECT_EQ (n.glide, 0.04);
    EXPECT_EQ (n.levelTransition, 0.02);
    EXPECT_EQ (n.fadeCurve, 1.0);
    EXPECT_EQ (n.durationScale, 1.0);
    EXPECT_EQ (n.attackSpeed, 1.0);
    EXPECT_EQ (n.centre, 0.0f);
    EXPECT_EQ (n.confidence, 0.0f);
    EXPECT_EQ (n.transpose, 0.0);
    EXPECT_EQ (n.formant, 0.0);
    EXPECT_EQ (n.gainDb, 0.0);
    EXPECT_EQ (n.timeOffset, 0.0);
    EXPECT_EQ (n.octaveFix, 0);
    EXPECT_EQ (n.macroTarget, 0.0);
    EXPECT_EQ (n.levelDelta, 0.0);
    EXPECT_FALSE (n.hardStart);
    EXPECT_TRUE (n.timeHandles.empty());
    EXPECT_FALSE (n.hasTimeWarp());
}

// A stored value outside the range reads as the nearest limit: -20 gives the lower one and 30
// gives 24. The row at -9.0 lies just inside the lower limit and must come through unchanged, so
// rounding that limit to -9 would fail only in the fourth decimal place of the -20 row's
// neighbourhood, not here.
TEST (NoteModel, transposeIsClampedOnReadingToTheSinglePrecisionLowerBound)
{
    struct Case { double stored; double read; };
    const Case cases[] = { { -20.0, -9.18641798825166 }, { 30.0, 24.0 }, { 5.5, 5.5 }, { -9.0, -9.0 }, { 24.0, 24.0 } };
    for (const auto& c : cases)
    {
        auto tree = makeNoteTree (1, 0.0, 1.0, c.stored);
        EXPECT_NEAR (noteFromTree (tree).transpose, c.read, 1e-12) << c.stored;
    }
    // Ties the limit used in reading to the value minimumTranspose reports, so the two cannot
    // drift apart unnoticed.
    EXPECT_NEAR (minimumTranspose(), -9.18641798825166, 1e-12);
}

// Four children give three handles. The foreign child is skipped, while a handle without
// properties is kept and reads as source 0 instead of being dropped.
TEST (NoteModel, readingTakesTimeHandleChildrenInOrderAndSkipsOtherChildren)
{
    auto tree = makeNoteTree (7, 1.0, 2.0, 0.0);
    auto handle = [] (double s, double p)
    {
        juce::ValueTree h (ids::TIME_HANDLE);
        h.setProperty (ids::source, s, nullptr);
        h.setProperty (ids::playback, p, nullptr);
        return h;
    };
    tree.appendChild (handle (0.3, 0.2), nullptr);
    // Placed between two handles so that child index and handle index differ: the handle at 0.6 is
    // child 2 of the tree but entry 1 of timeHandles.
    tree.appendChild (juce::ValueTree ("SOMETHING"), nullptr);
    tree.appendChild (handle (0.6, 0.7), nullptr);
    tree.appendChild (juce::ValueTree (ids::TIME_HANDLE), nullptr); // absent reads 0
    tree.setProperty (ids::hardStart, true, nullptr);
    tree.setProperty (ids::octaveFix, -1, nullptr);
    tree.setProperty (ids::centre, "61.5", nullptr); // through juce::var

    const Note n = noteFromTree (tree);
    ASSERT_EQ (n.timeHandles.size(), 3u);
    EXPECT_EQ (n.timeHandles[0].source, 0.3);
    EXPECT_EQ (n.timeHandles[1].playback, 0.7);
    EXPECT_EQ (n.timeHandles[2].source, 0.0);
    EXPECT_TRUE (n.hardStart);
    EXPECT_EQ (n.octaveFix, -1);
    EXPECT_EQ (n.centre, 61.5f);
    EXPECT_EQ (n.id, 7);
}

// Pins the exact property set and its order, since a ValueTree keeps its properties in the order
// they were added. Optional ones such as attackSpeed, hardStart and the macro values are not
// created here, which lets other tests use hasProperty to tell an untouched note from an edited
// one.
TEST (NoteModel, makeNoteTreeCarriesTheNineteenPropertiesInOrder)
{
    const auto tree = makeNoteTree (3, 0.5, 0.9, 1.0);
    const char* expected[] = { "id", "start", "end", "centre", "confidence", "transpose", "timeOffset", "durationScale",
                               "vibrato", "drift", "formant", "glide", "gainDb", "fadeInSeconds", "fadeOutSeconds",
                               "fadeCurve", "sibilantDb", "breathDb", "levelTransition" };
    ASSERT_EQ (tree.getNumProperties(), 19);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), juce::String (expected[i]));
    // juce::var keeps int and int64 as separate types, so an id stored as a plain int would fail
    // here even with the same value.
    EXPECT_TRUE (tree.getProperty (ids::id).isInt64());
    EXPECT_EQ (tree.getNumChildren(), 0);
}

// The macro moves the pitch by a share of its distance to the target. With centre 60.5, target 62
// and share 0.5 the pull is (62 - 60.5) x 0.5 = 0.75, which puts the effective pitch at 61.25.
TEST (NoteModel, pitchMacroPullsTheEffectiveTransposeTowardsItsTarget)
{
    Note n;
    n.centre = 60.5f;
    n.transpose = 0.0;
    n.macroTarget = 62.0;
    n.macroCentre = 0.5;
    EXPECT_DOUBLE_EQ (n.effectiveTranspose(), 0.75);
    EXPECT_DOUBLE_EQ (n.effectivePitch(), 61.25);
    // A target of 0 means that no macro is set, whatever macroCentre holds. Taken as a real
    // target, it would pull this note by (0 - 60.5) x 0.5 = -30.25.
    n.macroTarget = 0.0; // inactive macro
    EXPECT_DOUBLE_EQ (n.effectiveTranspose(), 0.0);
}

// The last two rows name no shape. They still answer with the vibrato key, but with the empty
// range 0 to 0, so the key alone does not tell a caller that the shape is unknown.
TEST (NoteModel, shapesMapToTheirPropertiesAndRanges)
{
    struct Row { int shape; const char* key; double lo, hi; };
    const Row rows[] = { { 0, "vibrato", 0, 2 }, { 1, "drift", 0, 1 }, { 2, "formant", -12, 12 },
                         { 3, "glide", 0, 0.3 }, { 4, "gainDb", -60, 24 }, { 5, "fadeInSeconds", 0, 10 },
                         { 6, "fadeOutSeconds", 0, 10 }, { 7, "fadeCurve", 0.25, 4 }, { 8, "sibilantDb", -48, 12 },
                         { 9, "breathDb", -48, 12 }, { 10, "levelTransition", 0, 0.3 },
                         { 11, "vibrato", 0, 0 }, { -1, "vibrato", 0, 0 } };
    for (const auto& r : rows)
    {
        // The cast from int lets the table reach 11 and -1, which have no enumerator.
        const auto shape = (ManualDocument::Shape) r.shape;
        EXPECT_EQ (shapeIdentifier (shape).toString(), juce::String (r.key)) << r.shape;
        EXPECT_EQ (shapeRange (shape).first, r.lo) << r.shape;
        EXPECT_EQ (shapeRange (shape).second, r.hi) << r.shape;
    }
}

// The attack speed is compared with 1 under a tolerance that lies between 1e-10 and 1e-8, so
// rounding noise in a computed speed does not turn a plain note into a warped one.
TEST (NoteModel, hasTimeWarpOnlyWithHandlesOrAnAttackSpeedAwayFromOne)
{
    EXPECT_FALSE (note (0, 1).hasTimeWarp());
    EXPECT_FALSE (note (0, 1, 0, 1, {}, 1.0 + 1e-10).hasTimeWarp());
    EXPECT_TRUE (note (0, 1, 0, 1, {}, 1.0 + 1e-8).hasTimeWarp());
    EXPECT_TRUE (note (0, 1, 0, 1, { { 0.5, 0.5 } }).hasTimeWarp());
    EXPECT_FALSE (note (0, 1, 0.3, 1.5).hasTimeWarp()); // offset and scale are not a warp
}

// The attack handle goes in front of the stored handles. Its source fraction f is the smaller of
// 0.4 x the first segment and 0.1 s divided by the note length; its playback fraction is f x the
// rate of that segment / the attack speed.
TEST (NoteModel, attackHandleCoversFortyPercentOfTheFirstSegmentAndAtMostATenthOfASecond)
{
    // 0.2 s, no handles, speed 2: f = min(0.4, 0.1 / 0.2) = 0.4, playback 0.4 / 2 = 0.2
    auto h = note (1.0, 1.2, 0, 1, {}, 2.0).effectiveTimeHandles();
    ASSERT_EQ (h.size(), 1u);
    EXPECT_NEAR (h[0].source, 0.4, 1e-12);
    EXPECT_NEAR (h[0].playback, 0.2, 1e-12);

    // 1 s with a handle at (0.5, 0.25): f = min(0.2, 0.1) = 0.1, rate of the first segment 0.5, speed 0.5
    h = note (0.0, 1.0, 0, 1, { { 0.5, 0.25 } }, 0.5).effectiveTimeHandles();
    ASSERT_EQ (h.size(), 2u);
    EXPECT_NEAR (h[0].source, 0.1, 1e-12);
    // The first 0.5 is the segment's rate, 0.25 / 0.5, and the second is the attack speed. They
    // cancel here, so the handle lands at (0.1, 0.1).
    EXPECT_NEAR (h[0].playback, 0.1 * 0.5 / 0.5, 1e-12);

    // 60 s with its first handle at 0.001: f = 0.0004 < 0.002, no attack handle, timing invalid
    const auto longNote = note (0.0, 60.0, 0, 1, { { 0.001, 0.001 } }, 1.5);
    EXPECT_EQ (longNote.effectiveTimeHandles().size(), 1u);
    EXPECT_FALSE (longNote.isTimingValid());
    // The same handle at normal speed is valid, and 0.001 is still an allowed step. What makes the
    // note above invalid is therefore the attack that finds no room, not the stored handle.
    EXPECT_TRUE (note (0.0, 60.0, 0, 1, { { 0.001, 0.001 } }, 1.0).isTimingValid());
}

// The rules behind the table: at most 16 handles, steps of at least 0.001 in both directions,
// segment slopes and duration scale within 1/4 to 4, and attack speed within 0.5 to 2. NaN must be
// refused explicitly in effect, because it compares false with any limit and would slip past a
// test for "too small" or "too large".
TEST (NoteModel, timingValidityTable)
{
    std::vector<TimeHandle> sixteen, seventeen;
    // The handles lie evenly on the diagonal, with slopes of 1 and wide steps, so the count is the
    // only thing that can refuse the longer list.
    for (int i = 1; i <= 16; ++i)
        sixteen.push_back ({ i / 17.0, i / 17.0 });
    for (int i = 1; i <= 17; ++i)
        seventeen.push_back ({ i / 18.0, i / 18.0 });

    struct Case { const char* label; Note n; bool valid; };
    // A slope is the playback step over the source step: 0.4 / 0.1 = 4 passes and 0.41 / 0.1
    // fails. A handle at (0.8, 0.2) sits on both limits, with 0.2 / 0.8 = 1/4 before it and 0.8 /
    // 0.2 = 4 after it. As 1 - 0.8 rounds to slightly under 0.2, the comparison needs a little
    // tolerance. Attack speeds 0.4 and 2.1 give the attack slopes 2.5 and about 0.48, which are
    // allowed for a segment, so the speed needs a range check of its own.
    const Case cases[] = {
        { "plain", note (0, 1), true },
        { "sixteen handles", note (0, 1, 0, 1, sixteen), true },
        { "seventeen handles", note (0, 1, 0, 1, seventeen), false },
        { "handles 0.0005 apart", note (0, 1, 0, 1, { { 0.5, 0.5 }, { 0.5005, 0.51 } }), false },
        { "playback step below 0.001", note (0, 1, 0, 1, { { 0.5, 0.5 }, { 0.6, 0.5005 } }), false },
        { "handle beyond 1", note (0, 1, 0, 1, { { 1.2, 0.5 } }), false },
        { "handle going back", note (0, 1, 0, 1, { { 0.6, 0.6 }, { 0.4, 0.7 } }), false },
        { "stretch 4 inside", note (0, 1, 0, 1, { { 0.1, 0.4 } }), true },
        { "stretch above 4", note (0, 1, 0, 1, { { 0.1, 0.41 } }), false },
        { "segment at 1/4", note (0, 1, 0, 1, { { 0.8, 0.2 } }), true },
        { "segment below 1/4", note (0, 1, 0, 1, { { 0.8, 0.19 } }), false },
        { "scale 2", note (0, 1, 0, 2.0), true },
        { "scale 4.5", note (0, 1, 0, 4.5), false },
        { "scale 0.2", note (0, 1, 0, 0.2), false },
        { "scale NaN", note (0, 1, 0, std::nan ("")), false },
        { "attack 2", note (0, 1, 0, 1, {}, 2.0), true },
        { "attack 0.5", note (0, 1, 0, 1, {}, 0.5), true },
        { "attack 0.4", note (0, 1, 0, 1, {}, 0.4), false },
        { "attack 2.1", note (0, 1, 0, 1, {}, 2.1), false },
        { "attack NaN", note (0, 1, 0, 1, {}, std::nan ("")), false },
        { "handle NaN", note (0, 1, 0, 1, { { std::nan (""), 0.5 } }), false },
        { "attack on a zero-length note", note (1, 1, 0, 1, {}, 2.0), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.n.isTimingValid(), c.valid) << c.label;
}

// Covers each source of warp alone and combined. The playback span is start + timeOffset, lasting
// (end - start) x durationScale, and handles only redistribute time inside it.
TEST (NoteModel, sourceAndPlaybackMapsRoundTripWithHandlesAndAttackSpeed)
{
    struct Case { const char* label; Note n; };
    const Case cases[] = {
        { "linear", note (1.0, 2.0) },
        { "offset and scale", note (1.0, 2.0, 0.25, 1.5) },
        { "handles", note (1.0, 3.0, -0.1, 1.2, { { 0.25, 0.4 }, { 0.7, 0.75 } }) },
        { "attack 2", note (0.5, 0.8, 0.0, 1.0, {}, 2.0) },
        { "attack 0.5 with handles", note (2.0, 4.0, 0.05, 0.8, { { 0.5, 0.35 } }, 0.5) },
        { "attack 1.7 stretched", note (0.0, 0.4, 0.3, 1.9, { { 0.6, 0.5 } }, 1.7) },
    };
    for (const auto& c : cases)
    {
        const auto& n = c.n;
        // The inverse map exists only while the segments rise, which valid timing ensures, so the
        // checks below mean nothing for an invalid note.
        ASSERT_TRUE (n.isTimingValid()) << c.label;
        // The ends map onto the playback span whatever the warp.
        EXPECT_NEAR (n.sourceToPlayback (n.start), n.playbackStart(), 1e-12) << c.label;
        EXPECT_NEAR (n.sourceToPlayback (n.end), n.playbackEnd(), 1e-12) << c.label;

        double previous = -1e9;
        for (int i = -10; i <= 110; ++i) // 10 % beyond either end: extrapolated along the outer segments
        {
            const double t = n.start + (n.end - n.start) * i / 100.0;
            const double p = n.sourceToPlayback (t);
            EXPECT_GT (p, previous) << c.label << " t=" << t;
            previous = p;
            // The tolerance is wider than for a single mapping because the value passes through
            // two interpolations, there and back.
            EXPECT_NEAR (n.playbackToSource (p), t, 1e-9) << c.label << " t=" << t;
        }
        // And the map follows the anchors of the effective handles.
        for (const auto& a : n.timeAnchors (true))
            EXPECT_NEAR (n.sourceToPlayback (a.source), a.playback, 1e-12) << c.label;
    }
}

// An attack speed changes the pace inside the note but not its length: 0.04 s for the attack and
// 0.16 s for the rest still add up to the 0.2 s of the plain note.
TEST (NoteModel, attackSpeedTwoPlaysTheAttackInHalfTheTime)
{
    const Note plain = note (1.0, 1.2);
    const Note fast = note (1.0, 1.2, 0, 1, {}, 2.0);
    // The attack handle sits at 40 % of the source span: 0.08 s of source play in 0.04 s.
    EXPECT_NEAR (fast.sourceToPlayback (1.08) - fast.playbackStart(), 0.04, 1e-12);
    EXPECT_NEAR (plain.sourceToPlayback (1.08) - plain.playbackStart(), 0.08, 1e-12);
    // The rest of the span stretches to meet the end: 0.12 s of source in 0.16 s.
    EXPECT_NEAR (fast.sourceToPlayback (1.2) - fast.sourceToPlayback (1.08), 0.16, 1e-12);
}

TEST (NoteModel, timeAnchorsListStartHandlesAndEnd)
{
    const Note n = note (1.0, 2.0, 0.5, 2.0, { { 0.5, 0.25 } }, 1.0);
    const auto a = n.timeAnchors (false);
    ASSERT_EQ (a.size(), 3u);
    EXPECT_DOUBLE_EQ (a[0].source, 1.0);
    EXPECT_DOUBLE_EQ (a[0].playback, 1.5);
    EXPECT_DOUBLE_EQ (a[1].source, 1.5);
    EXPECT_DOUBLE_EQ (a[1].playback, 2.0);
    EXPECT_DOUBLE_EQ (a[2].source, 2.0);
    EXPECT_DOUBLE_EQ (a[2].playback, 3.5);

    // The flag decides whether the attack handle is listed. With false the attack speed leaves no
    // mark in the anchors, so a caller who copies timing that way must carry the speed separately.
    const Note fast = note (1.0, 2.0, 0.5, 2.0, { { 0.5, 0.25 } }, 2.0);
    EXPECT_EQ (fast.timeAnchors (false).size(), 3u);
    EXPECT_EQ (fast.timeAnchors (true).size(), 4u);
}

TEST (NoteModel, settingTimingFromItsOwnAnchorsGivesTheSameTiming)
{
    const Note n = note (1.0, 2.5, 0.2, 1.3, { { 0.3, 0.2 }, { 0.6, 0.7 } }, 1.5);
    Note copy = n;
    // The stored anchors go together with the speed. Passing the list that includes the attack
    // handle would store that handle as an ordinary one and then apply the speed on top of it.
    copy.setTimingFromAnchors (n.timeAnchors (false), n.attackSpeed);
    EXPECT_DOUBLE_EQ (copy.start, n.start);
    EXPECT_DOUBLE_EQ (copy.end, n.end);
    EXPECT_NEAR (copy.timeOffset, n.timeOffset, 1e-12);
    EXPECT_NEAR (copy.durationScale, n.durationScale, 1e-12);
    ASSERT_EQ (copy.timeHandles.size(), 2u);
    EXPECT_NEAR (copy.timeHandles[1].playback, 0.7, 1e-12);
    // The comparison takes the full list with the attack handle, so it covers the shape that is
    // played and not just the stored handles.
    EXPECT_TRUE (copy.matchesAnchors (n.timeAnchors (true)));

    // Anchors on a straight line carry no warp and are dropped, also several in a row.
    Note line;
    // The outer anchors give the offset 1 - 0 = 1 and the scale (3 - 1) / (1 - 0) = 2. The three
    // inner ones all lie on 1 + 2t, so removing them leaves the map unchanged.
    line.setTimingFromAnchors ({ { 0.0, 1.0 }, { 0.25, 1.5 }, { 0.5, 2.0 }, { 0.75, 2.5 }, { 1.0, 3.0 } }, 1.0);
    EXPECT_TRUE (line.timeHandles.empty());
    EXPECT_DOUBLE_EQ (line.timeOffset, 1.0);
    EXPECT_DOUBLE_EQ (line.durationScale, 2.0);
    EXPECT_FALSE (line.hasTimeWarp());
}

// Beyond the ends the outer segments continue with their own slopes, 2 at the front and 1 at the
// back: 2 - 2 x 1 = 0 and 5 + 1 x 1 = 6. A single anchor has no slope, so its playback time is
// returned for any input.
TEST (NoteModel, interpolateAnchorsExtrapolatesBeyondEitherEnd)
{
    const std::vector<TimeAnchor> a { { 1.0, 2.0 }, { 2.0, 4.0 }, { 3.0, 5.0 } };
    EXPECT_DOUBLE_EQ (interpolateAnchors (a, 1.5), 3.0);
    EXPECT_DOUBLE_EQ (interpolateAnchors (a, 2.5), 4.5);
    EXPECT_DOUBLE_EQ (interpolateAnchors (a, 0.0), 0.0);
    EXPECT_DOUBLE_EQ (interpolateAnchors (a, 4.0), 6.0);
    EXPECT_DOUBLE_EQ (interpolateAnchors ({ { 1.0, 7.0 } }, 3.0), 7.0);
}

// Left plays from 1.1 to 1.6 and right from 1.6 to 2.2, so they meet in source and in playback
// time. The joined note lasts 1.1 s in playback, and the seam has to survive as a handle at (0.5,
// 0.5 / 1.1) because the two halves run at different rates.
TEST (NoteModel, joiningTouchingNotesKeepsBothHalvesInPlaceAndASeamRefuses)
{
    Note left = note (1.0, 1.5, 0.1, 1.0, { { 0.5, 0.6 } });
    Note right = note (1.5, 2.0, 0.1, 1.2);
    right.id = 2;
    const auto joined = joinTiming (left, right);
    ASSERT_TRUE (joined.has_value());
    EXPECT_EQ (joined->id, left.id);
    EXPECT_DOUBLE_EQ (joined->start, 1.0);
    EXPECT_DOUBLE_EQ (joined->end, 2.0);
    EXPECT_TRUE (joined->isTimingValid());
    for (double t = 1.0; t <= 2.0; t += 0.05)
        EXPECT_NEAR (joined->sourceToPlayback (t), (t <= 1.5 ? left : right).sourceToPlayback (t), 1e-9) << t;

    // Moved 10 ms later in playback, the seam has two playback times for one source time.
    Note later = right;
    later.timeOffset += 0.01;
    // Left ends at 1.6 in playback while the moved right starts at 1.61. The next two cases
    // isolate one overlap each: the first starts at source 1.4 but plays from exactly 1.6, the
    // second starts at source 1.6 but plays from 1.55.
    EXPECT_FALSE (joinTiming (left, later).has_value());
    // Overlap in source time.
    EXPECT_FALSE (joinTiming (left, note (1.4, 2.0, 0.2)).has_value());
    // Overlap in playback time.
    EXPECT_FALSE (joinTiming (left, note (1.6, 2.0, -0.05)).has_value());
}

// The left attack covers 0.4 x 0.2 s = 0.08 s. The seam lies on the straight line between the
// joined ends, so it adds no warp by itself; without it an attack on the 0.4 s note would have f =
// min(0.4, 0.1 / 0.4) = 0.25 and cover 0.1 s. Handles at (0.2, 0.1) and (0.5, 0.5) keep the old
// shape instead.
TEST (NoteModel, joiningAnAttackThatCannotStayAnAttackBakesItIntoHandles)
{
    Note left = note (1.0, 1.2, 0, 1, {}, 2.0);
    Note right = note (1.2, 1.4, 0, 1);
    const auto joined = joinTiming (left, right);
    ASSERT_TRUE (joined.has_value());
    // The attack of a 0.4 s note would cover another span: the join keeps the left's shape.
    for (double t = 1.0; t <= 1.4; t += 0.02)
        EXPECT_NEAR (joined->sourceToPlayback (t), (t <= 1.2 ? left : right).sourceToPlayback (t), 1e-9) << t;
    // The speed has to return to 1 once the attack lives in the handles, or it would be applied a
    // second time.
    EXPECT_DOUBLE_EQ (joined->attackSpeed, 1.0);
    EXPECT_FALSE (joined->timeHandles.empty());
}

TEST (NoteModel, writeTimingReplacesHandlesAndIsUndoable)
{
    juce::UndoManager undo;
    juce::ValueTree parent (ids::NOTES);
    auto tree = makeNoteTree (1, 0.0, 1.0, 0.0);
    // Added without the undo manager, so the history holds nothing but the two timing changes
    // below.
    parent.appendChild (tree, nullptr);

    const Note warped = note (0.0, 1.0, 0.2, 1.1, { { 0.4, 0.3 }, { 0.8, 0.85 } }, 1.5);
    undo.beginNewTransaction ("Change timing");
    writeTiming (tree, warped, &undo);
    Note back = noteFromTree (tree);
    EXPECT_DOUBLE_EQ (back.timeOffset, 0.2);
    EXPECT_DOUBLE_EQ (back.durationScale, 1.1);
    EXPECT_DOUBLE_EQ (back.attackSpeed, 1.5);
    ASSERT_EQ (back.timeHandles.size(), 2u);
    EXPECT_DOUBLE_EQ (back.timeHandles[1].source, 0.8);

    // A speed this close to 1 counts as normal, as in hasTimeWarp. The property is then removed,
    // not written as 1.0000000001.
    Note plain = note (0.0, 1.0, 0.0, 1.0, {}, 1.0 + 1e-10);
    undo.beginNewTransaction ("Restore timing");
    writeTiming (tree, plain, &undo);
    EXPECT_FALSE (tree.hasProperty (ids::attackSpeed));
    EXPECT_EQ (tree.getNumChildren(), 0);

    undo.undo();
    back = noteFromTree (tree);
    EXPECT_DOUBLE_EQ (back.attackSpeed, 1.5);
    EXPECT_EQ (back.timeHandles.size(), 2u);
    undo.undo();
    // The second undo leaves the property absent again, as makeNoteTree created the note, and not
    // present with a value of 1.
    EXPECT_FALSE (tree.hasProperty (ids::attackSpeed));
    EXPECT_EQ (tree.getNumChildren(), 0);
    EXPECT_DOUBLE_EQ ((double) tree.getProperty (ids::durationScale), 1.0);
}

// Stricter than the conversions of juce::var, which would read "12 dB" as 12, true as 1 and an
// empty text as 0. The int64 row lies just below 2^53 and so is exact as a double; "1e999"
// overflows and is refused like an infinite double.
TEST (NoteModel, readNumberAcceptsNumbersAndNumericTextOnly)
{
    struct Case { const char* label; juce::var value; std::optional<double> expected; };
    const Case cases[] = {
        { "int", juce::var (3), 3.0 },
        { "int64", juce::var ((juce::int64) 9007199254740990LL), 9007199254740990.0 },
        { "double", juce::var (2.5), 2.5 },
        { "blanks around", juce::var (" 44100 "), 44100.0 },
        { "exponent", juce::var ("1e3"), 1000.0 },
        { "plus", juce::var ("+2.5"), 2.5 },
        { "minus", juce::var ("-0.25"), -0.25 },
        { "empty", juce::var (""), std::nullopt },
        { "blank", juce::var ("   "), std::nullopt },
        { "hex", juce::var ("0x10"), std::nullopt },
        { "unit", juce::var ("12 dB"), std::nullopt },
        { "word true", juce::var ("true"), std::nullopt },
        { "bool", juce::var (true), std::nullopt },
        { "void", juce::var(), std::nullopt },
        { "two signs", juce::var ("+-1"), std::nullopt },
        { "two points", juce::var ("1.2.3"), std::nullopt },
        { "overflow", juce::var ("1e999"), std::nullopt },
        { "infinite double", juce::var (std::numeric_limits<double>::infinity()), std::nullopt },
        { "nan double", juce::var (std::nan ("")), std::nullopt },
        { "array", juce::var (juce::Array<juce::var> { 1, 2 }), std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto r = readNumber (c.value);
        // Stops on a mismatch, so the expected value is not dereferenced below when it is empty.
        ASSERT_EQ (r.has_value(), c.expected.has_value()) << c.label;
        if (r)
        {
            EXPECT_EQ (*r, *c.expected) << c.label;
        }
    }
}

// A record must survive the trip through its tree unchanged, and a tree with one bad property must
// give no record at all instead of a repaired one.
TEST (SourceRecordTest, validityAndTheSourceTreeTable)
{
    const SourceRecord good = fixtures::makeSource (5.0, 48000.0);
    EXPECT_TRUE (SourceRecord::isValid (good));
    const auto back = SourceRecord::fromValueTree (good.toValueTree());
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->id, good.id);
    EXPECT_EQ (back->name, good.name);
    EXPECT_EQ (back->path, good.path);
    EXPECT_EQ (back->hash, good.hash);
    EXPECT_EQ (back->sampleRate, good.sampleRate);
    EXPECT_EQ (back->channels, good.channels);
    EXPECT_EQ (back->length, good.length);
    EXPECT_DOUBLE_EQ (back->durationSeconds(), 5.0);

    struct Case { const char* label; juce::Identifier key; juce::var value; bool ok; };
    // Whole-number fields refuse fractions instead of truncating them, so 1.5 channels does not
    // become 1. Numeric text is accepted. The refused length 2147483648 is one more than a signed
    // 32-bit integer can hold, and 384,000 Hz is itself still allowed.
    const Case cases[] = {
        { "1.5 channels", ids::channels, 1.5, false },
        { "3 channels", ids::channels, 3, false },
        { "2 channels", ids::channels, 2, true },
        { "length 0", ids::length, 0, false },
        { "length 2^31", ids::length, (juce::int64) 2147483648LL, false },
        { "length as text", ids::length, "48000", true },
        { "fractional length", ids::length, 10.5, false },
        { "7,999 Hz", ids::sampleRate, 7999.0, false },
        { "384,000 Hz", ids::sampleRate, 384000.0, true },
        { "384,001 Hz", ids::sampleRate, 384001.0, false },
        { "rate as word", ids::sampleRate, "fast", false },
        { "empty id", ids::id, "", false },
    };
    for (const auto& c : cases)
    {
        // Starts from a fresh valid tree for each row, so the one replaced property alone decides
        // the result.
        auto tree = good.toValueTree();
        tree.setProperty (c.key, c.value, nullptr);
        EXPECT_EQ (SourceRecord::fromValueTree (tree).has_value(), c.ok) << c.label;
    }
    auto missing = good.toValueTree();
    missing.removeProperty (ids::length, nullptr);
    EXPECT_FALSE (SourceRecord::fromValueTree (missing).has_value());
    EXPECT_FALSE (SourceRecord::fromValueTree (juce::ValueTree ("NOT_SOURCE")).has_value());

    // A record that was never filled in is invalid, yet its duration can still be asked for and is
    // a plain 0.
    SourceRecord empty;
    EXPECT_FALSE (SourceRecord::isValid (empty));
    EXPECT_EQ (empty.durationSeconds(), 0.0);
}
