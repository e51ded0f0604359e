/*
 * Decides what span of time and pitch a piano roll shows, which tool is active and how the view
 * follows playback, without drawing anything. The setters, the fits and the step back through
 * history finish in clampView, while both zooms and followPage write the view directly under
 * limits of their own. setTimeView, fitAll and fitSelection save the old view themselves; before
 * other changes the caller has to push it. The pitchzoom functions hold no state: they turn pixels
 * into a pitch, a zone and a wanted pitch span.
 */
#include "ui/manual/RollViewModel.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ViewRange;

bool isToolAvailable (RollTool tool, const quillo::manual::AlgorithmCapabilities& caps)
{
    if (tool == RollTool::pitch)
        return caps.transposable;
    if (tool == RollTool::drift || tool == RollTool::modulation || tool == RollTool::transition)
        return caps.pitchShapes;
    if (tool == RollTool::formant)
        return caps.formantEditing;
    if (tool == RollTool::gain)
        return caps.gainEditing;
    // Main, timing, separate and join depend on no capability flag.
    return true;
}

ManualDocument::Shape valueKindForTool (RollTool tool)
{
    if (tool == RollTool::drift)
        return ManualDocument::Shape::drift;
    if (tool == RollTool::modulation)
        return ManualDocument::Shape::vibrato;
    if (tool == RollTool::formant)
        return ManualDocument::Shape::formant;
    if (tool == RollTool::gain)
        return ManualDocument::Shape::gain;
    return ManualDocument::Shape::glide;
}

double viewExtent (double takeDuration, std::optional<double> previewEndSeconds)
{
    double extent = 1.0;
    // A non-finite duration or preview end is skipped, so the result stays finite and at least 1.
    if (std::isfinite (takeDuration))
        extent = std::max (extent, takeDuration);
    if (previewEndSeconds && std::isfinite (*previewEndSeconds))
        extent = std::max (extent, *previewEndSeconds);
    return extent;
}

// Keeps the span where it can and moves the view instead. With extent 10, a view of 8..14 s keeps
// its 6 s and becomes 4.5..10.5. The extent must not be negative enough to push the upper span
// limit below 0.25, which std::clamp requires.
ViewRange clampView (ViewRange v, double extent, bool pitched)
{
    const double span = std::clamp (v.t1 - v.t0, 0.25, extent + 1.0);
    v.t0 = v.t0 < -0.5 ? -0.5 : std::min (v.t0, std::max (extent + 0.5 - span, -0.5));
    v.t1 = v.t0 + span;

    if (! pitched)
    {
        v.p0 = 57.0f;
        v.p1 = 63.0f;
        return v;
    }
    const float m = std::clamp (v.p1 - v.p0, 6.0f, 96.0f);
    // The span is at most 96, so 108 - m never falls below 12 and both edges stay in range:
    // 100..112 becomes 96..108.
    v.p0 = v.p0 < 12.0f ? 12.0f : std::min (v.p0, 108.0f - m);
    v.p1 = v.p0 + m;
    return v;
}

std::optional<std::pair<float, float>> vocalPitchSpan (const std::vector<double>& pitches)
{
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (double p : pitches)
    {
        if (! std::isfinite (p) || p <= 0.0)
            continue;
        lo = any ? std::min (lo, p) : p;
        hi = any ? std::max (hi, p) : p;
        any = true;
    }
    if (! any)
        return std::nullopt;
    // The span is rounded outward to whole semitones but the middle is not, so the edges can be
    // fractional. Pitches 60 and 64 give 58..66; a lone 60.5 gives a span of 5, raised to 6, hence
    // 57.5..63.5.
    const double span = std::clamp (std::ceil (hi + 2.0) - std::floor (lo - 2.0), 6.0, 96.0);
    const double mid = (hi + lo) / 2.0;
    return std::make_pair ((float) (mid - span / 2.0), (float) (mid + span / 2.0));
}

bool isNoteVisible (const ManualDocument& document, int64_t noteId, bool showUnsure)
{
    const auto note = document.findNote (noteId);
    return note.has_value() && (showUnsure || note->confidence >= 0.5f);
}

void pruneSelection (std::set<int64_t>& selection, const ManualDocument& document)
{
    for (auto it = selection.begin(); it != selection.end();)
        it = document.indexOfNote (*it) < 0 ? selection.erase (it) : std::next (it);
}

//==============================================================================
void RollViewModel::setTimeView (double t0, double t1, double extent, bool pitched)
{
    pushViewHistory();
    view.t0 = t0;
    view.t1 = t1;
    view = clampView (view, extent, pitched);
}

bool RollViewModel::setPitchView (float p0, float p1, double extent, bool pitched)
{
    if (! std::isfinite (p0) || ! std::isfinite (p1) || p0 >= p1)
        return false;
    view.p0 = p0;
    view.p1 = p1;
    view = clampView (view, extent, pitched);
    return true;
}

// A factor above 1 widens the view. Scaling both edges' distances from the time under x keeps that
// time under x. Only the span is limited, not the position, so the result can reach outside the
// take until it is clamped.
double RollViewModel::zoomTimeAround (const RollGeometry& geometry, float x, double factor, double duration)
{
    auto g = geometry;
    g.t0 = view.t0;
    g.t1 = view.t1;
    const double span = view.t1 - view.t0;
    // The lower bound of 1 keeps a view already wider than the limit from shrinking on a zoom out.
    // With a 4 s span and a 10 s take the factor may run from 0.0625 to 2.75.
    const double upper = std::max ((std::max (duration, 1.0) + 1.0) / span, 1.0);
    factor = std::min (std::max (factor, 0.25 / span), upper);
    const double a = g.xToTime (x);
    view.t1 = a + (view.t1 - a) * factor;
    view.t0 = a - (a - view.t0) * factor;
    return view.t0;
}

void RollViewModel::zoomPitchAround (const RollGeometry& geometry, float y, double factor)
{
    auto g = geometry;
    g.p0 = view.p0;
    g.p1 = view.p1;
    const double span = (double) view.p1 - view.p0;
    // A span of 24 semitones allows factors from 0.25 to 4.
    factor = std::min (std::max (factor, 6.0 / span), std::max (96.0 / span, 1.0));
    const double a = g.yToPitch (y);
    view.p0 = (float) (a - (a - view.p0) * factor);
    view.p1 = (float) (a + (view.p1 - a) * factor);
}

void RollViewModel::pushViewHistory()
{
    if (! viewHistory.empty() && viewHistory.back() == view)
        return;
    viewHistory.push_back (view);
    if (viewHistory.size() > maxHistory)
        viewHistory.erase (viewHistory.begin());
}

// Saves the view as it is now, so call it before the gesture changes the view.
void RollViewModel::pushViewHistoryThrottled (double nowSeconds)
{
    if (nowSeconds - lastHistoryPushSeconds > 0.5)
        pushViewHistory();
    // Updated even when nothing was pushed, so a steady gesture keeps extending the quiet period.
    // After a push at 1.0 s, calls at 1.3 and 1.7 s add nothing.
    lastHistoryPushSeconds = nowSeconds;
}

bool RollViewModel::backToPreviousView (double extent, bool pitched)
{
    if (viewHistory.empty())
        return false;
    // Clamped again because the extent may differ from when the entry was saved. The view being
    // left is not stored, so there is no step forward.
    view = clampView (viewHistory.back(), extent, pitched);
    viewHistory.pop_back();
    return true;
}

bool RollViewModel::setTool (RollTool newTool, const quillo::manual::AlgorithmCapabilities& caps)
{
    if (! isToolAvailable (newTool, caps))
        return false;
    // Choosing the active tool again must not overwrite the tool before it.
    if (newTool != tool)
        previousTool = tool;
    tool = newTool;
    return true;
}

void RollViewModel::dropUnavailableTool (const quillo::manual::AlgorithmCapabilities& caps)
{
    if (! isToolAvailable (tool, caps))
        tool = previousTool = RollTool::main;
}

bool RollViewModel::followPage (double playhead, double duration)
{
    const double span = view.t1 - view.t0;
    if (! std::isfinite (span) || span <= 0.0)
        return false;
    const double f = (playhead - view.t0) / span;
    if (f >= 0.15 && f <= 0.75)
        return false;
    // Past 75 % the playhead is put back at 75 %: in a view of 0..10 s, a playhead at 8 gives t0 =
    // 0.5. The clamp wins at the ends of the take, where the playhead may leave the 15..75 % band.
    const double t0 = std::clamp (playhead - span * (f < 0.15 ? 0.25 : 0.75), 0.0, std::max (duration - span, 0.0));
    // At those ends the target equals the current start, and reporting no move spares the caller
    // an update on each frame.
    if (std::abs (t0 - view.t0) <= 1e-9)
        return false;
    view.t0 = t0;
    view.t1 = t0 + span;
    return true;
}

bool RollViewModel::followPageIfDue (double playhead, double duration, bool playing, bool interacting, double nowMs)
{
    if (! followPlayhead || ! playing || interacting || nowMs < followHoldUntilMs
        || ! isValidPlayheadTime (playhead, duration))
        return false;
    return followPage (playhead, duration);
}

float RollViewModel::zoomAnchorX (const RollGeometry& geometry, std::optional<double> firstSelectedStart,
                                  double lastPlayhead) const
{
    auto g = geometry;
    g.t0 = view.t0;
    g.t1 = view.t1;
    const auto& n = g.notes;
    // A start outside the view anchors the zoom at the nearer edge of the notes area.
    if (firstSelectedStart)
        return std::clamp ((float) g.timeToX (*firstSelectedStart), n.getX(), n.getRight());
    if (lastPlayhead >= view.t0 && lastPlayhead <= view.t1)
        return (float) g.timeToX (lastPlayhead);
    return n.getCentreX();
}

void RollViewModel::fitAll (const std::vector<ManualDocument::Note>& notes, double duration, double extent,
                            bool pitched)
{
    pushViewHistory();
    view = clampView (noteViewRange (notes, duration), extent, pitched);
}

void RollViewModel::fitSelection (const std::vector<ManualDocument::Note>& notes, const std::set<int64_t>& selection,
                                  bool showUnsure, double duration, double extent, bool pitched)
{
    pushViewHistory();
    std::vector<ManualDocument::Note> kept;
    for (const auto& n : notes)
    {
        // Selected notes are kept whatever their confidence; the threshold applies only without a
        // selection.
        const bool keep = selection.empty() ? (showUnsure || n.confidence >= 0.5f) : selection.count (n.id) > 0;
        if (keep)
            kept.push_back (n);
    }
    auto fitted = selection.empty() ? robustNoteViewRange (kept, duration) : noteViewRange (kept, duration);
    if (! selection.empty() && ! kept.empty())
    {
        // The last note in the list need not end last, so both ends are searched. Notes at
        // 2.0..2.5 and 3.0..3.4 s give 1.8..3.6.
        double first = kept.front().playbackStart(), last = kept.front().playbackEnd();
        for (const auto& n : kept)
        {
            first = std::min (first, n.playbackStart());
            last = std::max (last, n.playbackEnd());
        }
        fitted.t0 = std::max (first - 0.2, 0.0);
        fitted.t1 = last + 0.2;
    }
    view = clampView (fitted, extent, pitched);
}

bool RollViewModel::fitVocalRange (const std::vector<ManualDocument::Note>& notes, const std::set<int64_t>& selection,
                                   bool showUnsure, double extent, bool pitched)
{
    std::vector<double> pitches;
    for (const auto& n : notes)
        if ((selection.empty() || selection.count (n.id) > 0) && (showUnsure || n.confidence >= 0.5f))
            pitches.push_back (n.effectivePitch());
    const auto span = vocalPitchSpan (pitches);
    if (! span)
        return false;
    view.p0 = span->first;
    view.p1 = span->second;
    view = clampView (view, extent, pitched);
    return true;
}

void RollViewModel::fitNewTake (const std::vector<ManualDocument::Note>& notes, double duration,
                                float notesHeightPx, double extent, bool pitched)
{
    const double d = std::max (duration, 0.5);
    const double s = notes.empty() ? 0.0 : std::max (notes.front().playbackStart() - 0.5, 0.0);
    const double t1 = std::min (s + 12.0, d);
    // When the take ends before 12 s are filled, the window moves back: a 30 s take whose first
    // note starts at 25 gives 18..30. A shorter take starts at 0.
    const double t0 = t1 - s < 12.0 ? std::max (t1 - 12.0, 0.0) : s;
    ViewRange fitted { t0, t1, 48.0f, 72.0f };
    fitPitchRange (fitted, notes, 12.0f, notesHeightPx);
    view = clampView (fitted, extent, pitched);
}

//==============================================================================
namespace pitchzoom
{
// The bottom edge is 12 and the top 108, with no clamping beyond them. In a 480 px area, 120 px
// above the bottom is pitch 36. The height must not be zero.
float pitchAtY (juce::Rectangle<float> n, float y)
{
    return (n.getBottom() - y) / n.getHeight() * 96.0f + 12.0f;
}

juce::Rectangle<float> thumbBounds (juce::Rectangle<float> n, float barWidth, const ViewRange& view)
{
    const float top = n.getBottom() - (view.p1 - 12.0f) / 96.0f * n.getHeight();
    // The minimum of 8 px keeps a thumb visible in a low strip; it grows downward from the true
    // top edge.
    const float height = std::max (n.getBottom() - (view.p0 - 12.0f) / 96.0f * n.getHeight() - top, 8.0f);
    return { 2.0f, top, barWidth - 4.0f, height };
}

// The grips are tested first and reach just under 8 px to both sides of their edges. The top grip
// wins where they overlap, and a thumb shorter than 16 px has no body zone.
int32_t hitZone (juce::Rectangle<float> thumb, float y)
{
    if (std::abs (y - thumb.getY()) < 8.0f)
        return 2;
    if (std::abs (y - thumb.getBottom()) < 8.0f)
        return 3;
    if (y > thumb.getY() && y < thumb.getBottom())
        return 1;
    return 0;
}

// The shift counts from the view at the press, not from the last step. A grip stops 6 semitones
// from the opposite edge: dragging the top of 48..72 down by 30 gives 48..54. The limits of 12 and
// 108 are not applied here.
std::optional<std::pair<float, float>> dragTo (int32_t zone, const ViewRange& s, float d)
{
    switch (zone)
    {
        case 1: return std::make_pair (s.p0 + d, s.p1 + d);
        case 2: return std::make_pair (s.p0, std::max (s.p1 + d, s.p0 + 6.0f));
        case 3: return std::make_pair (std::min (s.p0 + d, s.p1 - 6.0f), s.p1);
        default: return std::nullopt;
    }
}

Press press (int32_t zone, const ViewRange& view, float pressedPitch)
{
    if (zone != 0)
        return { zone, std::nullopt };
    const float half = (view.p1 - view.p0) / 2.0f;
    // Zone 1 lets the same press go on as a thumb drag. Pressing 90 with a view of 48..72 asks for
    // 78..102; near the ends the span can pass 12 or 108 and needs clamping.
    return { 1, std::make_pair (pressedPitch - half, pressedPitch + half) };
}
} // namespace pitchzoom
} // namespace quillo::ui
