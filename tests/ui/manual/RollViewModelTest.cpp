/*
 * Tests the arithmetic behind the roll without creating a component: the mapping between time,
 * pitch and pixels, the choice of visible range, and the view model's zoom, history, tools and
 * playhead following. Most cases build a geometry or a model from plain numbers, call one function
 * and compare the result with values worked out by hand. The view a model holds feeds the
 * geometry, and the geometry in turn supplies the anchor for zooming, so both are checked together
 * there. Limits recur throughout: 0.25 s and 6 semitones at the narrow end, the take plus 1 s and
 * 96 semitones at the wide end.
 */
#include "RollFixtures.h"

#include "manual/document/DocumentIds.h"
#include "ui/manual/RollGeometry.h"
#include "ui/manual/RollViewModel.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::manual::ManualDocument;
using quillo::manual::ViewRange;
using namespace quillo::ui;
using rollfixtures::note;

namespace
{
const juce::Rectangle<float> rollBounds { 0.0f, 0.0f, 848.0f, 424.0f }; // notes area 800 x 400 at (48, 24)

quillo::manual::AlgorithmCapabilities caps (bool pitched, bool transposable, bool shapes, bool formant, bool gain)
{
    // Value-initialised, so a capability not named here stays off.
    quillo::manual::AlgorithmCapabilities c {};
    c.pitched = pitched;
    c.transposable = transposable;
    c.pitchShapes = shapes;
    c.formantEditing = formant;
    c.gainEditing = gain;
    return c;
}
} // namespace

TEST (RollGeometry, areasSplitRulerKeyboardAndNotes)
{
    const auto g = makeRollGeometry (rollBounds, {});
    EXPECT_EQ (g.ruler, juce::Rectangle<float> (48, 0, 800, 24));
    EXPECT_EQ (g.keyboard, juce::Rectangle<float> (0, 24, 48, 400));
    EXPECT_EQ (g.notes, juce::Rectangle<float> (48, 24, 800, 400));

    // A roll narrower than the keyboard keeps no negative widths.
    const auto tiny = makeRollGeometry ({ 0, 0, 30, 10 }, {});
    // 30 px less the 48 px keyboard, and 10 px less the 24 px ruler, would both be negative; they
    // are held at 0.
    EXPECT_EQ (tiny.ruler.getWidth(), 0.0f);
    EXPECT_EQ (tiny.notes.getWidth(), 0.0f);
    EXPECT_EQ (tiny.notes.getHeight(), 0.0f);
}

TEST (RollGeometry, timeAndPitchRoundTripThroughPixels)
{
    struct Case
    {
        ViewRange view;
        double t;
        double p;
    };
    // The views cover an ordinary range, one that starts before zero with a very narrow span, and
    // one far from zero where rounding errors are larger.
    const Case cases[] = {
        { { 0.0, 10.0, 48.0f, 72.0f }, 3.7, 60.25 },
        { { -0.5, 0.25, 12.0f, 18.0f }, 0.1, 17.9 },
        { { 100.0, 160.0, 12.0f, 108.0f }, 159.99, 12.0 },
    };
    for (const auto& c : cases)
    {
        const auto g = makeRollGeometry (rollBounds, c.view);
        EXPECT_NEAR (g.xToTime (g.timeToX (c.t)), c.t, 1e-9) << c.view.t0;
        // The pitch tolerance is wider than the time tolerance because a view stores its pitch
        // limits as floats and its times as doubles.
        EXPECT_NEAR (g.yToPitch (g.pitchToY (c.p)), c.p, 1e-6) << c.view.p0;
    }
    const auto g = makeRollGeometry (rollBounds, { 0.0, 10.0, 48.0f, 72.0f });
    EXPECT_DOUBLE_EQ (g.timeToX (0.0), 48.0);
    EXPECT_DOUBLE_EQ (g.timeToX (10.0), 848.0);
    EXPECT_DOUBLE_EQ (g.pitchToY (48.0), 424.0); // low pitches at the bottom
    EXPECT_DOUBLE_EQ (g.pitchToY (72.0), 24.0);

    // Degenerate spans never divide by zero.
    const auto flat = makeRollGeometry (rollBounds, { 2.0, 2.0, 60.0f, 60.0f });
    EXPECT_TRUE (std::isfinite (flat.timeToX (3.0)));
    EXPECT_TRUE (std::isfinite (flat.pitchToY (61.0)));
}

TEST (RollGeometry, noteBoundsCoverPlaybackSpanAndOneRow)
{
    auto g = makeRollGeometry (rollBounds, { 0.0, 8.0, 48.0f, 72.0f }); // 100 px per second, 16.67 px per row
    auto n = note (1, 1.0, 2.0, 60.0f);
    // Playback starts at 1.0 + 0.5 = 1.5 s and lasts 1 s * 2 = 2 s. At 100 px per second that is
    // 150 px into the notes area and 200 px wide. The row reaches half a semitone to each side of
    // the pitch.
    n.timeOffset = 0.5;
    n.durationScale = 2.0;
    const auto r = noteBounds (g, n, 60.0);
    EXPECT_FLOAT_EQ (r.getX(), 48.0f + 150.0f);
    EXPECT_FLOAT_EQ (r.getWidth(), 200.0f);
    EXPECT_FLOAT_EQ (r.getY(), (float) g.pitchToY (60.5));
    EXPECT_FLOAT_EQ (r.getBottom(), (float) g.pitchToY (59.5));

    // Hit tests at the note's edges: the left and top edges belong to it, the right and bottom do not.
    EXPECT_TRUE (r.contains (r.getX(), r.getCentreY()));
    EXPECT_FALSE (r.contains (r.getX() - 0.01f, r.getCentreY()));
    EXPECT_FALSE (r.contains (r.getRight(), r.getCentreY()));
    EXPECT_TRUE (r.contains (r.getCentreX(), r.getY()));
    EXPECT_FALSE (r.contains (r.getCentreX(), r.getBottom()));

    // A very short note stays 2 px wide; an unpitched band draws every unit on row 60.
    const auto blip = noteBounds (g, note (2, 3.0, 3.0001, 60.0f), 60.0);
    EXPECT_FLOAT_EQ (blip.getWidth(), 2.0f);
    g.unpitchedBand = true;
    // Pitch 71 is passed in, yet the result equals the earlier rectangle for 60, because the band
    // ignores the pitch.
    EXPECT_FLOAT_EQ (noteBounds (g, n, 71.0).getY(), r.getY());
}

TEST (RollGeometry, playheadTimesAndStrips)
{
    // A take without length has no valid position, not even 0. Otherwise both ends count, so a
    // playhead resting exactly on the end is still shown.
    EXPECT_FALSE (isValidPlayheadTime (0.0, 0.0));
    EXPECT_TRUE (isValidPlayheadTime (5.0, 5.0));
    EXPECT_TRUE (isValidPlayheadTime (0.0, 5.0));
    EXPECT_FALSE (isValidPlayheadTime (-0.001, 5.0));
    EXPECT_FALSE (isValidPlayheadTime (std::nan (""), 5.0));
    EXPECT_FALSE (isValidPlayheadTime (1.0, INFINITY));

    const juce::Rectangle<float> area (48, 24, 800, 400);
    EXPECT_TRUE (playheadBounds (area, 47.0f).isEmpty());
    EXPECT_TRUE (playheadBounds (area, std::nanf ("")).isEmpty());
    EXPECT_TRUE (playheadBounds ({ 48, 24, 0, 400 }, 48.0f).isEmpty());
    // The strip reaches 6 px to each side of the line: 400 gives 394 to 406. At 48 it would start
    // at 42, so the left half is cut off and 6 px remain.
    EXPECT_EQ (playheadBounds (area, 400.0f), juce::Rectangle<int> (394, 24, 12, 400));
    EXPECT_EQ (playheadBounds (area, 48.0f), juce::Rectangle<int> (48, 24, 6, 400)); // clipped at the left
}

TEST (RollPitchRange, noteViewRangeFitsEveryPitch)
{
    const auto empty = noteViewRange ({}, 0.2);
    // Without notes the pitch limits are fixed and the time span follows the duration, but never
    // below 0.5 s. A duration that is not a number counts as 1 s.
    EXPECT_EQ (empty, (ViewRange { 0.0, 0.5, 48.0f, 72.0f }));
    EXPECT_EQ (noteViewRange ({}, std::nan ("")).t1, 1.0);

    const auto one = noteViewRange ({ note (1, 0.0, 1.0, 60.0f) }, 10.0);
    // A single pitch is widened to 12 semitones, 6 on each side.
    EXPECT_FLOAT_EQ (one.p0, 54.0f);
    EXPECT_FLOAT_EQ (one.p1, 66.0f);
    EXPECT_DOUBLE_EQ (one.t1, 10.0);

    // The moved pitch counts as much as the sung one; out-of-range centres do not.
    const auto moved = noteViewRange ({ note (1, 0.0, 1.0, 50.0f, 0.9f, 20.0), note (2, 1, 2, 200.0f) }, 10.0);
    // Note 1 counts at 50 as sung and at 70 as moved, and 3 semitones are added on each side: 47
    // to 73. The centre at 200 is left out; otherwise the view would stretch far upward.
    EXPECT_FLOAT_EQ (moved.p1 - moved.p0, 26.0f);
    EXPECT_FLOAT_EQ ((moved.p0 + moved.p1) / 2.0f, 60.0f);
}

TEST (RollPitchRange, robustRangeIgnoresAFewStrayNotes)
{
    std::vector<ManualDocument::Note> notes;
    for (int i = 0; i < 40; ++i)
        notes.push_back (note (i + 1, i, i + 0.9, 60.0f + (float) (i % 5)));
    // It lasts 0.1 s against 40 notes of 0.9 s each, so its weight is tiny and the view need not
    // reach up to it.
    notes.push_back (note (100, 50.0, 50.1, 100.0f)); // a short octave error high up
    const auto v = robustNoteViewRange (notes, 60.0);
    EXPECT_LT (v.p1, 80.0f);
    EXPECT_LE (v.p0, 60.0f);
    EXPECT_GE (v.p1, 64.0f);

    // Without a usable sample it falls back to the plain range.
    const auto none = robustNoteViewRange ({ note (1, 0, 1, 60.0f, 0.0f) }, 5.0);
    EXPECT_EQ (none, noteViewRange ({ note (1, 0, 1, 60.0f, 0.0f) }, 5.0));
}

TEST (RollPitchRange, spanStatsPreferConfidentNotesInView)
{
    const std::vector<ManualDocument::Note> notes { note (1, 0, 1, 50.0f, 0.3f), note (2, 1, 2, 62.0f, 0.9f),
                                                    note (3, 5, 6, 80.0f, 0.9f) };
    // Notes 1 and 2 both touch the window, but once a confident note is found the unsure one at 50
    // no longer counts. Note 3 starts after the window.
    const auto inView = pitchSpanStats (notes, 0.0, 3.0);
    EXPECT_FLOAT_EQ (inView.low, 62.0f);
    EXPECT_FLOAT_EQ (inView.high, 62.0f);

    const auto unsureOnly = pitchSpanStats (notes, 0.0, 0.9); // pass 2 takes the unsure note
    EXPECT_FLOAT_EQ (unsureOnly.median, 50.0f);

    const auto nothing = pitchSpanStats (notes, 10.0, 12.0);
    // A low above the high is the sign that nothing was found. The median is 60 even then, so a
    // caller can centre on it.
    EXPECT_GT (nothing.low, nothing.high);
    EXPECT_FLOAT_EQ (nothing.median, 60.0f);
}

TEST (RollPitchRange, fitPitchRangeLimitsRowsToTheHeight)
{
    std::vector<ManualDocument::Note> notes;
    for (int i = 0; i <= 15; ++i)
        notes.push_back (note (i + 1, i, i + 1, 55.0f + (float) i)); // 55..70
    ViewRange view { 0.0, 16.0, 0.0f, 1.0f };
    // The last argument is the height in pixels. A shorter area gets fewer semitones, so rows stay
    // readable even if some notes fall outside the view.
    fitPitchRange (view, notes, 12.0f, 300.0f);
    EXPECT_FLOAT_EQ (view.p1 - view.p0, 13.0f); // 300 / 24 = 12.5 rounds to 13 < 19
    const auto stats = pitchSpanStats (notes, 0.0, 16.0);
    // Half of the 13 rows is 6.5, so the view is centred on the median, with its lower edge
    // rounded to a whole semitone.
    EXPECT_FLOAT_EQ (view.p0, std::round (stats.median - 6.5f));

    ViewRange tall { 0.0, 16.0, 0.0f, 1.0f };
    fitPitchRange (tall, notes, 12.0f, 0.0f); // no height: 5..95 % of the weight, 2 semitones each side
    EXPECT_FLOAT_EQ (tall.p0, 53.0f);
    EXPECT_FLOAT_EQ (tall.p1, 71.0f);

    ViewRange narrow { 0.0, 16.0, 0.0f, 1.0f };
    // The third argument is the least span; one note alone needs far less and is widened to 12.
    fitPitchRange (narrow, { note (1, 0, 1, 60.0f) }, 12.0f, 0.0f);
    EXPECT_FLOAT_EQ (narrow.p1 - narrow.p0, 12.0f);

    // The last note ends at 16 s, so no note lies between 20 and 30 s and the view must be left
    // exactly as it was.
    ViewRange untouched { 20.0, 30.0, 40.0f, 50.0f };
    fitPitchRange (untouched, notes, 12.0f, 300.0f);
    EXPECT_EQ (untouched, (ViewRange { 20.0, 30.0, 40.0f, 50.0f }));
}

TEST (RollPitchRange, pitchLabelsRoundHalvesAwayFromZero)
{
    // The labels use the true minus sign, three bytes in UTF-8, and not the ASCII hyphen.
    const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    // The name belongs to the nearest semitone and the cents give the distance from it: 59.7 is 30
    // cents below 60. At 60.004 the 0.4 cents round to 0 and are dropped.
    const std::pair<double, juce::String> cases[] = {
        { 69.0, "A4" },        { 60.12, "C4 +12 c" },      { 61.5, "D4 " + minus + "50 c" },
        { 60.004, "C4" },      { -1.0, "B-1" },            { 0.0, "C-1" },
        { 127.0, "G9" },       { 59.7, "C4 " + minus + "30 c" },
    };
    for (const auto& [pitch, label] : cases)
        EXPECT_EQ (formatPitchLabel (pitch), label) << pitch;
}

TEST (RollView, clampViewLimitsSpanAndPosition)
{
    struct Case
    {
        const char* what;
        ViewRange in;
        double extent;
        bool pitched;
        ViewRange out;
    };
    // The span is limited first and the position afterwards. A view may reach 0.5 s past each end,
    // so an extent of 10 allows 11 s at most and a 4 s view can start no later than 10.5 - 4 =
    // 6.5. A span that is too small grows from its lower end: 60 to 63 becomes 60 to 66. One that
    // reaches past MIDI 108 slides down with its span unchanged. An unpitched view has fixed pitch
    // limits.
    const Case cases[] = {
        { "0.1 s widened to 0.25 s", { 2.0, 2.1, 48, 72 }, 10.0, true, { 2.0, 2.25, 48, 72 } },
        { "wider than take + 1 s", { 0.0, 30.0, 48, 72 }, 10.0, true, { -0.5, 10.5, 48, 72 } },
        { "t0 below -0.5", { -3.0, 1.0, 48, 72 }, 10.0, true, { -0.5, 3.5, 48, 72 } },
        { "last t0 of a 4 s view", { 9.0, 13.0, 48, 72 }, 10.0, true, { 6.5, 10.5, 48, 72 } },
        { "3 semitones become 6", { 0.0, 1.0, 60, 63 }, 10.0, true, { 0.0, 1.0, 60, 66 } },
        { "p0 105 with 12", { 0.0, 1.0, 105, 117 }, 10.0, true, { 0.0, 1.0, 96, 108 } },
        { "below MIDI 12", { 0.0, 1.0, 0, 20 }, 10.0, true, { 0.0, 1.0, 12, 32 } },
        { "more than 96", { 0.0, 1.0, 0, 127 }, 10.0, true, { 0.0, 1.0, 12, 108 } },
        { "unpitched band", { 0.0, 1.0, 30, 90 }, 10.0, false, { 0.0, 1.0, 57, 63 } },
        { "empty take keeps 1 s", { 0.0, 5.0, 48, 72 }, viewExtent (0.0, std::nullopt), true, { -0.5, 1.5, 48, 72 } },
    };
    for (const auto& c : cases)
    {
        const auto v = clampView (c.in, c.extent, c.pitched);
        EXPECT_NEAR (v.t0, c.out.t0, 1e-9) << c.what;
        EXPECT_NEAR (v.t1, c.out.t1, 1e-9) << c.what;
        EXPECT_FLOAT_EQ (v.p0, c.out.p0) << c.what;
        EXPECT_FLOAT_EQ (v.p1, c.out.p1) << c.what;
    }
    // The later of the two ends wins, so the view can follow the preview beyond the take's 10 s.
    EXPECT_DOUBLE_EQ (viewExtent (10.0, 42.0), 42.0); // a scan preview running past the take
}

TEST (RollView, repeatedZoomStopsAtTheLimits)
{
    const double duration = 10.0, extent = viewExtent (duration, std::nullopt);
    RollViewModel model;
    model.view = { 0.0, 4.0, 48.0f, 72.0f };
    const auto g = makeRollGeometry (rollBounds, model.view);
    // Unclamped, sixty steps of 0.8 would shrink 4 s to about 6 microseconds. Clamping after each
    // step, as here, must settle at the smallest span instead of drifting.
    for (int i = 0; i < 60; ++i)
    {
        model.zoomTimeAround (g, g.notes.getCentreX(), 0.8, duration);
        model.zoomPitchAround (g, g.notes.getCentreY(), 0.8);
        model.view = clampView (model.view, extent, true);
    }
    EXPECT_NEAR (model.view.t1 - model.view.t0, 0.25, 1e-9);
    EXPECT_NEAR (model.view.p1 - model.view.p0, 6.0f, 1e-4);

    for (int i = 0; i < 60; ++i)
    {
        model.zoomTimeAround (g, g.notes.getCentreX(), 1.25, duration);
        model.zoomPitchAround (g, g.notes.getCentreY(), 1.25);
        model.view = clampView (model.view, extent, true);
    }
    // The widest view is the 10 s take with 0.5 s on each side.
    EXPECT_NEAR (model.view.t1 - model.view.t0, 11.0, 1e-9);
    EXPECT_NEAR (model.view.p1 - model.view.p0, 96.0f, 1e-3);

    // The time under the anchor stays where it was.
    RollViewModel anchored;
    anchored.view = { 2.0, 6.0, 48.0f, 72.0f };
    const auto ga = makeRollGeometry (rollBounds, anchored.view);
    // 3.0 s lies a quarter of the way into the view from 2 to 6. With the span halved it must
    // still be a quarter in, which gives a view from 2.5 to 4.5.
    const float x = (float) ga.timeToX (3.0);
    anchored.zoomTimeAround (ga, x, 0.5, duration);
    EXPECT_NEAR (makeRollGeometry (rollBounds, anchored.view).xToTime (x), 3.0, 1e-9);
    EXPECT_NEAR (anchored.view.t1 - anchored.view.t0, 2.0, 1e-9);
}

TEST (RollView, historyKeepsThirtyTwoDistinctViews)
{
    RollViewModel model;
    for (int i = 0; i < 33; ++i)
    {
        model.view = { (double) i, i + 1.0, 48.0f, 72.0f };
        model.pushViewHistory();
    }
    ASSERT_EQ (model.viewHistory.size(), 32u);
    // The 33rd entry pushes out the oldest, the one that started at 0.
    EXPECT_EQ (model.viewHistory.front().t0, 1.0);

    RollViewModel same;
    same.pushViewHistory();
    // The view has not changed since the first push, so the second adds nothing; going back would
    // otherwise appear to do nothing.
    same.pushViewHistory();
    EXPECT_EQ (same.viewHistory.size(), 1u);

    // Wheel events 0.3 s apart for three seconds leave the view before the gesture only.
    RollViewModel wheel;
    // Puts the last push far before the first event at 100 s, so that event opens a new gesture
    // and stores the view.
    wheel.lastHistoryPushSeconds = 0.0;
    for (int i = 0; i <= 10; ++i)
    {
        wheel.pushViewHistoryThrottled (100.0 + 0.3 * i);
        // The view changes after every event, so the single entry is the work of the throttle and
        // not of the check for equal views.
        wheel.view.t1 += 0.1;
    }
    ASSERT_EQ (wheel.viewHistory.size(), 1u);
    EXPECT_EQ (wheel.viewHistory.front(), (ViewRange {}));

    EXPECT_TRUE (wheel.backToPreviousView (10.0, true));
    EXPECT_EQ (wheel.view, (ViewRange {}));
    // The only entry was used up by the call before, so there is nothing left to return to.
    EXPECT_FALSE (wheel.backToPreviousView (10.0, true));

    RollViewModel setter;
    setter.setTimeView (3.0, 3.1, 10.0, true);
    EXPECT_EQ (setter.viewHistory.size(), 1u);
    EXPECT_NEAR (setter.view.t1, 3.25, 1e-9);
    // Reversed limits and limits that are not numbers are refused, while a valid but narrow range
    // is accepted and widened to 6 semitones.
    EXPECT_FALSE (setter.setPitchView (70.0f, 60.0f, 10.0, true));
    EXPECT_FALSE (setter.setPitchView (std::nanf (""), 60.0f, 10.0, true));
    EXPECT_TRUE (setter.setPitchView (60.0f, 62.0f, 10.0, true));
    EXPECT_FLOAT_EQ (setter.view.p1, 66.0f);
}

TEST (RollView, followPagingKeepsThePlayheadInView)
{
    struct Case
    {
        const char* what;
        double t0;
        double playhead;
        bool moves;
        double newT0;
    };
    const double span = 10.0, duration = 60.0;
    // The view turns before the playhead reaches its edge and puts it where there is room to run.
    // 28.0 is 80 % into 20 to 30, so the new start is 28 - 7.5 = 20.5; 21.0 is at 10 % and gives
    // 21 - 2.5 = 18.5. The results are then kept within the take: 59 - 7.5 = 51.5 becomes 50.
    const Case cases[] = {
        { "at 80 % lands at 75 %", 20.0, 28.0, true, 20.5 },
        { "at 10 % lands at 25 %", 20.0, 21.0, true, 18.5 },
        { "at 50 % stays", 20.0, 25.0, false, 20.0 },
        { "near the end stops at duration - span", 45.0, 59.0, true, 50.0 },
        { "near the start stops at 0", 2.0, 2.5, true, 0.0 },
    };
    for (const auto& c : cases)
    {
        RollViewModel model;
        model.view = { c.t0, c.t0 + span, 48.0f, 72.0f };
        EXPECT_EQ (model.followPage (c.playhead, duration), c.moves) << c.what;
        EXPECT_NEAR (model.view.t0, c.newT0, 1e-9) << c.what;
        EXPECT_NEAR (model.view.t1 - model.view.t0, span, 1e-9) << c.what;
    }
}

TEST (RollView, newTakeOpensAtItsFirstNote)
{
    RollViewModel late;
    late.fitNewTake ({ note (1, 30.0, 31.0, 60.0f), note (2, 32.0, 33.0, 64.0f) }, 60.0, 400.0f, 60.0, true);
    // The view starts 0.5 s before the first note, which skips the silence in front of it, and is
    // 12 s long. The second take is shorter than that, so it is shown whole from 0.
    EXPECT_NEAR (late.view.t0, 29.5, 1e-9);
    EXPECT_NEAR (late.view.t1, 41.5, 1e-9);
    EXPECT_GE (late.view.p1 - late.view.p0, 12.0f);

    RollViewModel shortTake;
    shortTake.fitNewTake ({ note (1, 1.0, 2.0, 60.0f) }, 5.0, 400.0f, 5.0, true);
    EXPECT_NEAR (shortTake.view.t0, 0.0, 1e-9);
    EXPECT_NEAR (shortTake.view.t1, 5.0, 1e-9);
}

TEST (RollView, toolsFollowTheAlgorithmsCapabilities)
{
    const auto rhythmic = caps (false, false, false, false, true);
    const auto melodic = caps (true, true, true, true, true);

    struct Case
    {
        RollTool tool;
        bool onRhythmic;
    };
    // The tools refused on a rhythmic take are those that edit pitch or formants. A value outside
    // the enum counts as available on both kinds of take.
    const Case cases[] = { { RollTool::main, true },      { RollTool::pitch, false },  { RollTool::drift, false },
                           { RollTool::modulation, false }, { RollTool::formant, false }, { RollTool::timing, true },
                           { RollTool::separate, true },  { RollTool::join, true },    { RollTool::gain, true },
                           { RollTool::transition, false }, { (RollTool) 42, true } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isToolAvailable (c.tool, rhythmic), c.onRhythmic) << (int) c.tool;
        EXPECT_TRUE (isToolAvailable (c.tool, melodic)) << (int) c.tool;
    }

    RollViewModel model;
    // A refused tool must leave the current one in place, and the return value reports the
    // refusal.
    EXPECT_FALSE (model.setTool (RollTool::pitch, rhythmic));
    EXPECT_EQ (model.tool, RollTool::main);
    EXPECT_TRUE (model.setTool (RollTool::pitch, melodic));
    EXPECT_TRUE (model.setTool (RollTool::gain, melodic));
    EXPECT_EQ (model.previousTool, RollTool::pitch);
    EXPECT_TRUE (model.setTool (RollTool::drift, melodic));
    // Drift is not available on the rhythmic take. The tool before it was gain, which is available
    // there, yet the previous tool also returns to main.
    model.dropUnavailableTool (rhythmic);
    EXPECT_EQ (model.tool, RollTool::main);
    EXPECT_EQ (model.previousTool, RollTool::main);

    EXPECT_EQ (valueKindForTool (RollTool::drift), ManualDocument::Shape::drift);
    EXPECT_EQ (valueKindForTool (RollTool::modulation), ManualDocument::Shape::vibrato);
    EXPECT_EQ (valueKindForTool (RollTool::formant), ManualDocument::Shape::formant);
    EXPECT_EQ (valueKindForTool (RollTool::gain), ManualDocument::Shape::gain);
    // Tools without a value of their own end up at glide.
    EXPECT_EQ (valueKindForTool (RollTool::main), ManualDocument::Shape::glide);
}

TEST (RollSelection, unsureAndRemovedNotesLeaveTheSelection)
{
    ManualDocument doc;
    rollfixtures::load (doc, 4.0, { { 0.2, 0.8, 60.0f }, { 1.2, 1.8, 62.0f } });
    ASSERT_EQ (doc.getNotes().size(), 2u);
    rollfixtures::setNoteProperty (doc, 2, quillo::manual::ids::confidence, 0.3);

    EXPECT_TRUE (isNoteVisible (doc, 2, true));
    EXPECT_FALSE (isNoteVisible (doc, 2, false));
    EXPECT_TRUE (isNoteVisible (doc, 1, false));
    // An id that the document does not hold is never visible, even with unsure notes shown.
    EXPECT_FALSE (isNoteVisible (doc, 99, true));

    std::set<int64_t> selection { 1, 2, 99 };
    // Pruning removes only ids missing from the document. Note 2 is unsure but still exists, so it
    // stays selected.
    pruneSelection (selection, doc);
    EXPECT_EQ (selection, (std::set<int64_t> { 1, 2 }));
}

TEST (RollSelection, vocalRangeSpansTheSungPitches)
{
    // Pitches that are not positive or not a number are skipped. The rest get a margin of 2
    // semitones on each side, and the view is centred on the unrounded middle, (57.3 + 64.6) / 2 =
    // 60.95.
    const auto span = vocalPitchSpan ({ 57.3, 64.6, -1.0, std::nan ("") });
    ASSERT_TRUE (span.has_value());
    EXPECT_FLOAT_EQ (span->second - span->first, 12.0f); // ceil(66.6) - floor(55.3) = 67 - 55
    EXPECT_FLOAT_EQ ((span->first + span->second) / 2.0f, 60.95f);
    EXPECT_FALSE (vocalPitchSpan ({ 0.0, -3.0 }).has_value());
    const auto single = vocalPitchSpan ({ 60.0 });
    // 58 to 62 is only 4 semitones, so the smallest span of 6 applies.
    EXPECT_FLOAT_EQ (single->second - single->first, 6.0f);
}

TEST (PitchZoomBar, gripsAndThumbDragThePitchView)
{
    const juce::Rectangle<float> notes (48, 24, 800, 384); // 4 px per semitone over MIDI 12..108
    EXPECT_FLOAT_EQ (pitchzoom::pitchAtY (notes, 408.0f), 12.0f);
    EXPECT_FLOAT_EQ (pitchzoom::pitchAtY (notes, 24.0f), 108.0f);
    // An area without height cannot be turned into a pitch, so the caller has to test the result
    // before using it.
    EXPECT_FALSE (std::isfinite (pitchzoom::pitchAtY ({ 0, 0, 10, 0 }, 0.0f)));

    const ViewRange view { 0.0, 1.0, 48.0f, 72.0f };
    const auto thumb = pitchzoom::thumbBounds (notes, 14.0f, view);
    // The upper limit 72 lies (72 - 12) * 4 = 240 px above the bottom at 408, and 24 semitones
    // make the thumb 96 px tall. It keeps 2 px free on each side of the 14 px bar.
    EXPECT_EQ (thumb, juce::Rectangle<float> (2, 408 - 240, 10, 96));
    // Zone 2 is the top grip, 3 the bottom grip, 1 the body between them and 0 everything outside
    // the thumb.
    EXPECT_EQ (pitchzoom::hitZone (thumb, thumb.getY() + 3), 2);
    EXPECT_EQ (pitchzoom::hitZone (thumb, thumb.getBottom() - 3), 3);
    EXPECT_EQ (pitchzoom::hitZone (thumb, thumb.getCentreY()), 1);
    EXPECT_EQ (pitchzoom::hitZone (thumb, thumb.getBottom() + 20), 0);
    // Half a semitone would be 2 px tall; 8 px keeps the thumb large enough to grab.
    EXPECT_FLOAT_EQ (pitchzoom::thumbBounds (notes, 14.0f, { 0, 1, 60.0f, 60.5f }).getHeight(), 8.0f);

    // The top grip dragged far down never comes closer than 6 semitones to p0.
    EXPECT_EQ (pitchzoom::dragTo (2, view, -40.0f), std::make_pair (48.0f, 54.0f));
    EXPECT_EQ (pitchzoom::dragTo (3, view, +40.0f), std::make_pair (66.0f, 72.0f));
    // Dragging the body moves both limits by the same amount and keeps the span.
    EXPECT_EQ (pitchzoom::dragTo (1, view, 5.0f), std::make_pair (53.0f, 77.0f));
    EXPECT_FALSE (pitchzoom::dragTo (0, view, 5.0f).has_value());

    // A click beside the thumb centres the view there, then drags it as the thumb.
    const auto press = pitchzoom::press (0, view, 90.0f);
    EXPECT_EQ (press.zone, 1);
    ASSERT_TRUE (press.centredView.has_value());
    EXPECT_EQ (*press.centredView, std::make_pair (78.0f, 102.0f));
    EXPECT_FALSE (pitchzoom::press (2, view, 90.0f).centredView.has_value());
}

TEST (RollView, fitsFrameTheSelectionOrTheConfidentNotes)
{
    const std::vector<ManualDocument::Note> notes { note (1, 1.0, 2.0, 60.0f), note (2, 3.0, 4.0, 67.0f),
                                                    note (3, 8.0, 9.0, 90.0f, 0.2f) };
    RollViewModel model;
    // The selected note runs from 3.0 to 4.0 s and gets 0.2 s on each side.
    model.fitSelection (notes, { 2 }, false, 10.0, 10.0, true);
    EXPECT_NEAR (model.view.t0, 2.8, 1e-9);
    EXPECT_NEAR (model.view.t1, 4.2, 1e-9);
    EXPECT_FLOAT_EQ (model.view.p0, 61.0f); // one note: 12 semitones around it
    EXPECT_FLOAT_EQ (model.view.p1, 73.0f);
    EXPECT_EQ (model.viewHistory.size(), 1u);

    // Without a selection the unsure note at 90 stays out unless unsure notes are shown.
    model.fitSelection (notes, {}, false, 10.0, 10.0, true);
    EXPECT_LT (model.view.p1, 80.0f);
    EXPECT_NEAR (model.view.t1, 10.0, 1e-9);
    model.fitSelection (notes, {}, true, 10.0, 10.0, true);
    EXPECT_GT (model.view.p1, 90.0f);

    model.fitAll (notes, 10.0, 10.0, true);
    EXPECT_NEAR (model.view.t0, 0.0, 1e-9);
    EXPECT_GT (model.view.p1, 90.0f);
    // Three selection fits and one fit of everything each stored the view they replaced.
    EXPECT_EQ (model.viewHistory.size(), 4u);

    // The vocal range changes the pitch only and leaves no history entry.
    const auto before = model.view;
    EXPECT_TRUE (model.fitVocalRange (notes, {}, false, 10.0, true));
    EXPECT_EQ (model.view.t0, before.t0);
    EXPECT_FLOAT_EQ (model.view.p0, 58.0f); // floor(58) .. ceil(69): 11 semitones around 63.5
    EXPECT_FLOAT_EQ (model.view.p1, 69.0f);
    EXPECT_EQ (model.viewHistory.size(), 4u);
    // Note 3 is selected but unsure, and unsure notes are not shown, so no pitch remains to fit.
    EXPECT_FALSE (model.fitVocalRange (notes, { 3 }, false, 10.0, true));
}

TEST (RollView, followPagingWaitsForTheUserAndAValidPlayhead)
{
    struct Case
    {
        const char* what;
        bool follow, playing, interacting;
        double nowMs, playhead;
        bool moves;
    };
    // The playhead at 28.0 is 80 % into the view and would turn the page by itself, so in the
    // first six cases only the flags and the clock decide. The hold-off starts at 1000 ms and
    // lasts 2000, so 2999 still waits and 3000 no longer does.
    const Case cases[] = {
        { "following and playing", true, true, false, 10000.0, 28.0, true },
        { "follow off", false, true, false, 10000.0, 28.0, false },
        { "stopped", true, false, false, 10000.0, 28.0, false },
        { "button held over the workspace", true, true, true, 10000.0, 28.0, false },
        { "within 2 s of a wheel event", true, true, false, 2999.0, 28.0, false },
        { "right after the hold-off", true, true, false, 3000.0, 28.0, true },
        { "playhead past the take", true, true, false, 10000.0, 61.0, false },
        { "no playhead", true, true, false, 10000.0, -1.0, false },
    };
    for (const auto& c : cases)
    {
        RollViewModel model;
        model.view = { 20.0, 30.0, 48.0f, 72.0f };
        model.followPlayhead = c.follow;
        model.holdOffFollowPlayhead (1000.0); // a wheel event at 1 s
        EXPECT_EQ (model.followPageIfDue (c.playhead, 60.0, c.playing, c.interacting, c.nowMs), c.moves) << c.what;
    }
}

TEST (RollView, zoomKeysAnchorOnTheSelectionOrThePlayhead)
{
    RollViewModel model;
    model.view = { 10.0, 18.0, 48.0f, 72.0f }; // 100 px per second from x = 48
    const auto g = makeRollGeometry (rollBounds, model.view);
    // The selection's time comes before the playhead: 12 s lies 2 s into the view, 200 px from its
    // left edge at 48. A selected time before the view is pulled to that edge. Without a selection
    // the playhead is used only if it is valid and visible, and otherwise zooming anchors on the
    // centre.
    EXPECT_FLOAT_EQ (model.zoomAnchorX (g, 12.0, 15.0), 248.0f);
    EXPECT_FLOAT_EQ (model.zoomAnchorX (g, 2.0, 15.0), 48.0f); // kept inside the notes area
    EXPECT_FLOAT_EQ (model.zoomAnchorX (g, std::nullopt, 15.0), 548.0f);
    EXPECT_FLOAT_EQ (model.zoomAnchorX (g, std::nullopt, 25.0), g.notes.getCentreX());
    EXPECT_FLOAT_EQ (model.zoomAnchorX (g, std::nullopt, -1.0), g.notes.getCentreX());
}
