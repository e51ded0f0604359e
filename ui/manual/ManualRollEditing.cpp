// The piano roll's pointer editing: hit tests, hover, presses, drags, releases, double
// clicks, the wheel and the pinch, the pitch snap and the region menu.
#include "ui/manual/ManualRoll.h"
#include "ui/manual/RadialFeedback.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ManualSession;
using quillo::manual::UnvoicedKind;
using quillo::manual::ViewRange;
using Shape = ManualDocument::Shape;

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }


// Both comparisons are strict, so ranges that merely touch do not overlap: 0.0 to 1.0 and 1.0 to
// 1.2 give false, 0.0 to 1.0 and 0.9 to 1.2 give true.
bool overlaps (double aStart, double aEnd, double bStart, double bEnd) { return aEnd > bStart && bEnd > aStart; }
} // namespace

// While this holds, presses and double clicks are turned away and the tooltip stays empty, because
// the notes they would refer to are still being prepared.
bool ManualRoll::analysing() const { return session.getStatus() == ManualSession::Status::preparing; }

// Identifies the take by both its id and its content hash. openRegionMenu keeps this string and
// applyRegionMenuChoice compares it, so a change of either while the menu is open drops the
// choice.
juce::String ManualRoll::takeKeyNow() const { return session.document.source.id + session.document.source.hash; }

double ManualRoll::pointerTime (float x) const { return layout().xToTime (x); }

// The note's stored value for the shape the current tool edits. A value drag starts from it and
// adds the pointer's travel.
double ManualRoll::valueOfTool (const Note& n) const { return n.shape (valueKindForTool()); }

//==============================================================================
std::optional<int64_t> ManualRoll::hitNote (juce::Point<float> p) const
{
    // Two stages: a cheap test on time, then an exact test on the drawn box, with the lowest score
    // winning. The loop runs from the last note to the first and replaces the best on a strictly
    // lower score, so on a tie the later note in the tree is kept.
    const auto geo = layout();
    if (! geo.notes.contains (p))
        return std::nullopt;
    const auto& tree = session.document.notes;
    const double t = geo.xToTime (p.x);
    // The padded box further down is at least 12 px wide, so it can reach up to 6 px past a narrow
    // note. With 10 s shown over 1000 px the slack is 0.06 s; a smaller one would throw out notes
    // that the box test accepts.
    const double slack = 6.0 * (geo.t1 - geo.t0) / std::max ((double) geo.notes.getWidth(), 1.0); // 6 px in seconds
    std::optional<int64_t> best;
    double bestScore = 0.0;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        // Hovering runs on every mouse move: notes far from the pointer in time are passed by
        // from four of their numbers before the whole record is read.
        const auto child = tree.getChild (i);
        const double start = child[quillo::manual::ids::start], end = child[quillo::manual::ids::end];
        const double offset = child.getProperty (quillo::manual::ids::timeOffset, 0.0);
        const double scale = child.getProperty (quillo::manual::ids::durationScale, 1.0);
        // Playback start is the source start plus the offset, and the scale stretches the length
        // from there: a note from 2.0 to 3.0 s with offset 0.5 and scale 1.5 plays from 2.5 to 4.0
        // s. This has to agree with the playback times the note record reports.
        const double ps = start + offset, pe = ps + (end - start) * scale;
        if (t < std::min (ps, pe) - slack || t > std::max (ps, pe) + slack)
            continue;
        const auto note = quillo::manual::noteFromTree (child);
        const auto* it = &note;
        // Notes below half confidence cannot be hit while unsure notes are switched off, so the
        // pointer does not grab something the user has chosen not to see.
        if (! context.showUnsure && it->confidence < 0.5f)
            continue;
        const auto r = noteBounds (geo, *it, it->effectivePitch());
        // Thin or short notes get a larger target than they are drawn. A note 10 px high and 5 px
        // wide has a band of 16 px and a box of 12 by 16 px.
        const float band = std::max (r.getHeight() * 1.6f, 8.0f);
        const auto box = r.withSizeKeepingCentre (std::max (r.getWidth(), 12.0f), std::max (band, 12.0f));
        if (! box.contains (p))
            continue;
        const float clampedX = juce::jlimit (r.getX(), r.getRight(), p.x);
        // The score is the horizontal distance outside the note plus the vertical distance from
        // its centre line. The 1000 added below ranks padding hits behind direct ones: 3 px off
        // centre within the band scores 3, while 2 px beside another note at its centre height
        // scores 1002.
        double score = std::abs (p.x - clampedX) + std::abs (p.y - r.getCentreY());
        const bool inBand = p.x >= r.getX() && p.x <= r.getRight() && std::abs (p.y - r.getCentreY()) <= band / 2.0f;
        if (! inBand)
            score += 1000.0;
        if (! best || score < bestScore)
        {
            best = it->id;
            bestScore = score;
        }
    }
    return best;
}

std::optional<int64_t> ManualRoll::hitNoteOrSelection (juce::Point<float> p) const
{
    // A direct hit wins. Otherwise a point in or near the selection's joint bounding box counts as
    // the selection, so a right-click between selected notes still refers to them.
    if (auto id = hitNote (p))
        return id;
    const auto geo = layout();
    if (selection.empty() || ! geo.notes.contains (p))
        return std::nullopt;
    juce::Rectangle<float> area;
    // Ids in the selection whose note is no longer in the document are passed over, so the area
    // may end up empty and the test below then fails.
    for (auto id : selection)
        if (const auto n = session.document.findNote (id))
        {
            const auto r = noteBounds (geo, *n, n->effectivePitch());
            area = area.isEmpty() ? r : area.getUnion (r);
        }
    const float row = (float) geo.rowHeight();
    // The area grows by one pitch row above and below but not sideways. The id returned is the
    // first in the selection, which need not be the note nearest the pointer.
    if (! area.isEmpty() && area.withTop (area.getY() - row).withBottom (area.getBottom() + row).contains (p))
        return *selection.begin();
    return std::nullopt;
}

std::optional<ManualRoll::HandleHit> ManualRoll::hitTimeHandle (juce::Point<float> p) const
{
    // Time handles answer in the main and timing tools alone, and just on selected notes, so
    // unselected notes keep their whole surface for ordinary presses.
    if (model.tool != Tool::main && model.tool != Tool::timing)
        return std::nullopt;
    const auto geo = layout();
    std::optional<HandleHit> best;
    // The starting distance doubles as the grab radius: a handle has to be closer than 5 px, and
    // after the first match closer than the best so far.
    float bestDistance = 5.0f;
    for (auto id : selection)
    {
        const auto n = session.document.findNote (id);
        if (! n || n->timeHandles.empty())
            continue;
        const auto r = noteBounds (geo, *n, n->effectivePitch());
        // Notes drawn narrower than 8 px offer no handles, since these would crowd out the note
        // itself. Vertically the pointer may be off the centre line by the note's height plus 6
        // px.
        if (r.getWidth() < 8.0f || std::abs (r.getCentreY() - p.y) > r.getHeight() + 6.0f)
            continue;
        const double length = n->playbackEnd() - n->playbackStart();
        for (size_t i = 0; i < n->timeHandles.size(); ++i)
        {
            // A handle's playback position is a fraction of the played length, not a time: 0.4 on
            // a note that starts at 2.0 s and lasts 1.5 s lies at 2.6 s.
            const float x = (float) geo.timeToX (n->playbackStart() + length * n->timeHandles[i].playback);
            if (std::abs (p.x - x) < bestDistance)
            {
                bestDistance = std::abs (p.x - x);
                best = HandleHit { id, i };
            }
        }
    }
    return best;
}

std::optional<ManualRoll::FadeHit> ManualRoll::hitFadeHandle (juce::Point<float> p) const
{
    if (model.tool != Tool::gain)
        return std::nullopt;
    const auto geo = layout();
    std::optional<FadeHit> best;
    float bestDistance = 7.0f;
    for (auto id : selection)
    {
        const auto n = session.document.findNote (id);
        if (! n)
            continue;
        const auto r = noteBounds (geo, *n, n->effectivePitch());
        // The fade handles are centred half a note height above the note's top edge, with 8 px of
        // tolerance either way. That keeps them apart from the note's body, where a press starts a
        // gain drag.
        if (r.getWidth() < 8.0f || std::abs (p.y - (r.getY() - r.getHeight() / 2.0f)) > 8.0f)
            continue;
        const double length = n->playbackEnd() - n->playbackStart();
        // A stored fade may be longer than the note now plays, so it is cut to the length here. A
        // 0.8 s fade-in on a note from 1.0 to 1.5 s puts its handle at 1.5 s, not beyond the end.
        const float in = (float) geo.timeToX (n->playbackStart() + std::min (n->fadeInSeconds, length));
        const float out = (float) geo.timeToX (n->playbackEnd() - std::min (n->fadeOutSeconds, length));
        // The fade-in is tested first and the comparison is strict, so when both handles lie at
        // the same spot the fade-in is the one grabbed.
        for (const auto& [x, fadeOut] : { std::make_pair (in, false), std::make_pair (out, true) })
            if (std::abs (p.x - x) < bestDistance)
            {
                bestDistance = std::abs (p.x - x);
                best = FadeHit { id, fadeOut };
            }
    }
    return best;
}

quillo::manual::TimeWarpMap ManualRoll::displayWarpMap() const
{
    // Built again only when the session's revision, the regions or the take length moved:
    // hovering over the region strip asks for it on every mouse move.
    auto unvoiced = session.effectiveUnvoicedAnalysis();
    const double duration = takeDuration();
    // The regions are compared by pointer, not by content. The session's change counter covers
    // edits to the notes, so an edit that did not move it would leave an old map in use.
    if (! warpCache || warpCache->revision != session.getChangeCounter() || warpCache->unvoiced != unvoiced
        || warpCache->duration != duration)
        warpCache = WarpCache { session.getChangeCounter(), unvoiced, duration,
                                quillo::manual::buildTimeWarpMap (session.document.getNotes(), unvoiced.get(), duration) };
    return warpCache->map;
}

std::optional<ManualRoll::RegionHit> ManualRoll::hitRegion (juce::Point<float> p) const
{
    const auto geo = layout();
    const auto& n = geo.notes;
    // Regions answer in the lowest 16 px of the notes area, and just while they are shown. The
    // cheap tests come first, so a pointer elsewhere does not cause the candidates or the warp map
    // to be built.
    if (! showSibilants || p.y < n.getBottom() - 16.0f || p.y > n.getBottom() || p.x < n.getX() || p.x > n.getRight())
        return std::nullopt;
    const auto corrections = session.document.regionCorrections();
    std::vector<RegionHit> candidates;
    if (auto unvoiced = session.effectiveUnvoicedAnalysis())
        for (const auto& r : unvoiced->regions)
        {
            bool corrected = false;
            // A detected region counts as corrected as soon as it overlaps one correction,
            // whatever the exact edges. The menu uses this flag to offer restoring the detection.
            for (const auto& c : corrections)
                corrected = corrected || overlaps (r.start, r.end, c.start, c.end);
            candidates.push_back ({ r.start, r.end, r.kind, true, corrected, 0 });
        }
    // Switched-off corrections become candidates of their own with enabled set to false. That
    // keeps an ignored region clickable, so its menu can bring it back.
    for (const auto& c : corrections)
        if (! c.enabled)
            candidates.push_back ({ c.start, c.end, c.kind, false, true, 0 });

    const auto map = displayWarpMap();
    std::optional<RegionHit> best;
    float bestDistance = 0.0f;
    for (auto c : candidates)
    {
        // Region times are in the take's own time while the roll shows the retimed notes, so
        // unwarpTime leads from the region to the screen. The edge drag in mouseDrag goes the
        // other way with warpTime; mixing up the two would shift regions beside stretched notes.
        const float x1 = (float) geo.timeToX (quillo::manual::unwarpTime (map, c.start));
        const float x2 = (float) geo.timeToX (quillo::manual::unwarpTime (map, c.end));
        if (p.x < x1 - 5.0f || p.x > x2 + 5.0f)
            continue;
        const float distance = (p.x >= x1 && p.x <= x2) ? 0.0f : std::min (std::abs (p.x - x1), std::abs (p.x - x2));
        const float toEdge = std::min (std::abs (p.x - x1), std::abs (p.x - x2));
        // Edge is -1 for the start, 1 for the end and 0 for neither, and a tie goes to the start.
        // For a region drawn from 100 to 140 px, x = 103 gives -1, 120 gives 0 and 144 gives 1.
        // Ignored regions get 0 and so cannot be resized.
        c.edge = (c.enabled && toEdge < 5.0f) ? (std::abs (p.x - x2) >= std::abs (p.x - x1) ? -1 : 1) : 0;
        if (! best || distance < bestDistance)
        {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

double ManualRoll::splitTimeAt (int64_t id, float x, bool free) const
{
    // The result is in the note's source time, which splitNote takes, not in the playback time
    // shown on the roll. An unknown id gives 0.0. With free set, which callers tie to Alt, the
    // pointer's own time is returned without looking at the split candidates.
    const auto n = session.document.findNote (id);
    if (! n)
        return 0.0;
    double t = n->playbackToSource (pointerTime (x));
    if (! free)
    {
        double bestDistance = 0.04;
        for (double c : session.document.splitCandidates (id))
            if (std::abs (c - t) < bestDistance)
            {
                bestDistance = std::abs (c - t);
                t = c;
            }
    }
    return t;
}

//==============================================================================
juce::String ManualRoll::noteSummary (const Note& n) const
{
    // The algorithm's capabilities pick the text: pitched takes get pitch, confidence and shaping
    // values, while others get times, gain and whatever has been changed from neutral.
    const auto& caps = session.document.algorithmCapabilities();
    const auto S = readoutSeparator();
    const double gain = effectiveGainDb (n);
    juce::String t;
    if (caps.pitched)
    {
        t << formatPitchLabel (n.effectivePitch()) << S << juce::String (n.playbackStart(), 3) << " - "
          << juce::String (n.playbackEnd(), 3) << " s" << S << "Confidence " << percentText (n.confidence);
        if (n.confidence < 0.5f)
            t << " (uncertain detection)";
        t << "\nGain " << juce::String (gain, 1) << " dB";
        // A positive delta is weighted by the lift amount and a negative one by the reduce amount:
        // a delta of 4 dB with lift 0.5 reads as 2.0 dB. Amounts up to 0.05 dB are left out, as
        // they would round to about nothing at one decimal.
        const double leveling = n.levelDelta * (n.levelDelta > 0.0 ? n.levelLift : n.levelReduce);
        if (std::abs (leveling) > 0.05)
            t << " (leveling " << juce::String (leveling, 1) << " dB)";
        t << S << "Formant " << juce::String (n.formant, 1) << " st\nDrift " << percentText (n.drift) << S << "Vibrato "
          << percentText (n.vibrato) << S << "Transition "
          << juce::roundToInt (n.glide * 1000.0) << " ms";
        if (std::abs (n.attackSpeed - 1.0) > 1e-9)
            t << S << "Attack " << percentText (n.attackSpeed);
        return t;
    }
    t << (caps.transposable ? "Region " : "Hit ") << juce::String (n.playbackStart(), 3) << " - "
      << juce::String (n.playbackEnd(), 3) << " s" << S << "Gain " << juce::String (gain, 1) << " dB";
    // The threshold is half of the last decimal shown, so a transpose that would print as 0.00 is
    // not listed.
    if (std::abs (n.effectiveTranspose()) > 0.005)
        t << S << "Transpose " << juce::String (n.effectiveTranspose(), 2) << " st";
    if (std::abs (n.durationScale - 1.0) > 1e-6)
        t << S << "Stretch " << percentText (n.durationScale);
    t << "\nDrag to move in time";
    if (caps.timeStretch)
        t << "; its edges stretch it";
    t << ". Right-click for its tools.";
    return t;
}

ManualRoll::Hover ManualRoll::hoverAt (juce::Point<float> p) const
{
    // The tests run in the same order as in mouseDown: ruler, region, fade handle, time handle,
    // note. Keep the two in step, or the cursor will promise a different gesture from the one a
    // press starts.
    const auto geo = layout();
    if (geo.ruler.contains (p))
        return { juce::MouseCursor::PointingHandCursor, rulerHint };
    if (const auto region = hitRegion (p))
        return { region->edge != 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor,
                 juce::String (quillo::manual::unvoicedKindName (region->kind)) + (region->enabled ? "" : " (ignored)")
                     + ": drag an edge to correct it; right-click to change its kind, ignore it or restore the detection." };
    if (const auto fade = hitFadeHandle (p))
        return { juce::MouseCursor::LeftRightResizeCursor,
                 juce::String (fade->fadeOut ? "Fade out" : "Fade in")
                     + ": drag to set its length, Escape cancels. The curve is under Formant / gain." };
    if (hitTimeHandle (p))
        return { juce::MouseCursor::LeftRightResizeCursor,
                 "Time handle: drag to move what is sung here, Escape cancels. Right-click for reset, delete and exact values." };
    if (const auto id = hitNote (p))
    {
        const auto n = session.document.findNote (*id);
        const auto r = noteBounds (geo, *n, n->effectivePitch());
        // The end zones are a quarter of the note's width, up to 7 px: 5 px on a 20 px note, 7 px
        // on a 40 px one. mouseDown repeats this and the 18 px minimum width to decide on a
        // stretch.
        const float edge = std::min (r.getWidth() / 4.0f, 7.0f);
        const bool nearEnd = std::abs (p.x - r.getX()) < edge || std::abs (p.x - r.getRight()) < edge;
        const bool sideways = model.tool == Tool::timing
                           || ((model.tool == Tool::main || model.tool == Tool::timing)
                               && session.document.algorithmCapabilities().timeStretch && r.getWidth() >= 18.0f && nearEnd);
        return { sideways ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor, noteSummary (*n) };
    }
    return {};
}

juce::String ManualRoll::getTooltip()
{
    // Worked out when the tooltip window asks, from the document as it is now: a drag, a key or
    // an undo changes what lies under a pointer that has not moved.
    if (! pointer || dragMode != DragMode::none || analysing())
        return {};
    return hoverAt (*pointer).tooltip;
}

void ManualRoll::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    pointer = p;
    // The separate tool previews where a press would cut, using the same splitTimeAt call and the
    // same Alt rule as the press itself.
    if (model.tool == Tool::separate && ! layout().ruler.contains (p))
    {
        std::optional<SplitHover> hover;
        if (const auto id = hitNote (p))
            hover = SplitHover { *id, splitTimeAt (*id, p.x, e.mods.isAltDown()) };
        // The has_value comparison comes first, so splitHover is dereferenced just when both hold
        // a value. Without this test the whole roll would repaint on each mouse move.
        const bool changed = hover.has_value() != splitHover.has_value()
                          || (hover && (hover->id != splitHover->id || hover->time != splitHover->time));
        splitHover = hover;
        if (changed)
            repaint();
    }
    setMouseCursor (hoverAt (p).cursor);
}

void ManualRoll::mouseExit (const juce::MouseEvent&)
{
    // With no pointer, getTooltip returns nothing.
    pointer.reset();
}

void ManualRoll::openRegionMenu (const RegionHit& hit)
{
    // The menu answers later, when the roll may be gone or another take loaded. The callback
    // therefore holds a weak reference, its own copy of the hit and the take key from the moment
    // of opening.
    const auto key = takeKeyNow();
    juce::WeakReference<ManualRoll> weak (this);
    auto onResult = [weak, hit, key] (int result)
    {
        if (auto* roll = weak.get())
            roll->applyRegionMenuChoice (result, hit, key);
    };
    // When the showPopupMenu hook is set it takes over showing the menu and is handed the same
    // callback; otherwise the menu opens through JUCE. Both ways end in applyRegionMenuChoice.
    if (showPopupMenu)
        showPopupMenu (regionMenu (hit), onResult);
    else
        regionMenu (hit).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), onResult);
}

void ManualRoll::mouseDown (const juce::MouseEvent& e)
{
    holdOffFollowPlayhead();
    if (analysing())
        return;
    grabKeyboardFocus();
    // Gesture state is cleared before a branch can return, so a press that starts no drag does not
    // leave an earlier mode or delta for mouseDrag and mouseUp to act on.
    dragMode = DragMode::none;
    pressPoint = e.position;
    pitchDragDelta = 0.0;
    dragTimeDelta = 0.0;
    const auto p = e.position;
    const auto geo = layout();
    const auto& caps = session.document.algorithmCapabilities();

    if (e.mods.isMiddleButtonDown())
    {
        dragMode = DragMode::pan;
        // Panning is measured from the view at the press, so the view as it stood is kept here.
        panStartView = model.view;
        return;
    }
    if (e.mods.isPopupMenu())
    {
        // A region's own menu over a region; the radial note menu in the notes area; the full
        // note context menu with Shift or elsewhere.
        if (const auto region = hitRegion (p))
            openRegionMenu (*region);
        else if (! e.mods.isShiftDown() && geo.notes.contains (p))
        {
            showRadialMenu (hitNoteOrSelection (p), p);
            // The press goes on as the marking gesture: drag to a tool or option and release.
            markingActive = radialMenu != nullptr;
            // The press point is converted to the radial menu's own coordinates, because the rest
            // of the gesture is judged inside that component.
            if (markingActive)
                markingPress = radialMenu->getLocalPoint (this, p);
        }
        else
            contextMenu (p);
        return;
    }
    // Without a seek host the ruler has no action of its own and the press goes on to the tests
    // below. The flag passed to seekHost is true on press and release and false while dragging; if
    // the host returns false here, no ruler drag begins.
    if (geo.ruler.contains (p) && seekHost)
    {
        const double t = juce::jlimit (0.0, takeDuration(), pointerTime (p.x));
        if (seekHost (t, true))
            dragMode = DragMode::rulerSeek;
        return;
    }
    // Just an edge starts a region drag. A press on a region's middle falls through to the notes
    // and the marquee.
    if (const auto region = hitRegion (p); region && region->edge != 0)
    {
        regionHit = region;
        regionEdit = { region->start, region->end, region->kind, region->enabled };
        // The limits stop the dragged edge from running into the neighbours. For a region from
        // 1.20 to 1.35 s between one ending at 1.10 and one starting at 1.50, they are 1.10 and
        // 1.50. The 1e-9 lets a neighbour that shares an edge count despite rounding.
        regionLowerLimit = 0.0;
        regionUpperLimit = takeDuration();
        if (auto unvoiced = session.effectiveUnvoicedAnalysis())
            for (const auto& r : unvoiced->regions)
            {
                if (r.end <= region->start + 1e-9)
                    regionLowerLimit = std::max (regionLowerLimit, r.end);
                if (r.start >= region->end - 1e-9)
                    regionUpperLimit = std::min (regionUpperLimit, r.start);
            }
        dragMode = DragMode::regionEdge;
        repaint();
        return;
    }
    // With Shift or Ctrl held the handles are skipped, so a click meant to add or remove a note is
    // not caught by a fade or time handle on top of it.
    const bool additive = e.mods.isShiftDown() || e.mods.isCtrlDown();
    if (! additive)
    {
        if (const auto fade = hitFadeHandle (p))
        {
            dragNote = session.document.findNote (fade->id);
            const double length = dragNote->playbackEnd() - dragNote->playbackStart();
            // Cut to the note's length just as mouseUp does for its comparison. A press without
            // movement then matches exactly and stores nothing, even if the saved fade is longer
            // than the note.
            dragValue = std::min (fade->fadeOut ? dragNote->fadeOutSeconds : dragNote->fadeInSeconds, length);
            dragMode = fade->fadeOut ? DragMode::fadeOut : DragMode::fadeIn;
            repaint();
            return;
        }
        if (const auto handle = hitTimeHandle (p))
        {
            dragNote = session.document.findNote (handle->id);
            dragHandleIndex = handle->index;
            dragValue = dragNote->timeHandles[handle->index].playback;
            dragMode = DragMode::timeHandle;
            repaint();
            return;
        }
    }
    const auto id = hitNote (p);
    if (! id)
    {
        if (! additive)
            selection.clear();
        dragMode = DragMode::marquee;
        marqueeAnchor = p;
        marquee = {};
        // The selection at the press is kept as the base: empty after a plain press, the earlier
        // selection with Shift or Ctrl. mouseDrag rebuilds from it on each move.
        marqueeBase = selection;
        repaint();
        return;
    }
    if (additive)
    {
        if (selection.count (*id) > 0)
            selection.erase (*id);
        else
            selection.insert (*id);
        repaint();
        return;
    }
    // Pressing a note that is already selected leaves the selection whole, so a group can be
    // dragged by one of its members.
    if (selection.count (*id) == 0)
        selection = { *id };
    // Pitch is the default mode and the switch replaces it where the tool or the spot calls for
    // another. In the main tool a transposable note keeps it, and mouseDrag may still turn it into
    // a move in time.
    dragMode = DragMode::pitch;
    pitchDragRefY = p.y;
    dragNote = session.document.findNote (*id);
    const auto r = noteBounds (geo, *dragNote, dragNote->effectivePitch());
    switch (model.tool)
    {
        case Tool::main:
        case Tool::timing:
        {
            const float edge = std::min (r.getWidth() / 4.0f, 7.0f);
            if (caps.timeStretch && r.getWidth() >= 18.0f && std::abs (p.x - r.getX()) < edge)
                dragMode = DragMode::stretchStart;
            else if (caps.timeStretch && r.getWidth() >= 18.0f && std::abs (p.x - r.getRight()) < edge)
                dragMode = DragMode::stretchEnd;
            else if (model.tool == Tool::timing || ! caps.transposable)
                dragMode = DragMode::moveTiming;
            break;
        }
        case Tool::pitch: break;
        case Tool::separate:
            // The cut is made on the press, so the mode goes back to none and the release has
            // nothing left to commit.
            commitEdit (session.document.splitNote (*id, splitTimeAt (*id, p.x, e.mods.isAltDown())).has_value());
            splitHover.reset();
            dragMode = DragMode::none;
            break;
        case Tool::join:
        {
            // With one note selected, the next one in the document joins it, or the previous one
            // when it is the last: of 5 notes, index 1 takes 2 and index 4 takes 3. A lone note
            // gives neighbour -1, and nothing is added.
            if (selection.size() == 1)
            {
                const int index = session.document.indexOfNote (*id);
                const int count = session.document.notes.getNumChildren();
                const int neighbour = index + 1 < count ? index + 1 : index - 1;
                if (neighbour >= 0)
                    selection.insert (session.document.getNote (neighbour).id);
            }
            dragMode = DragMode::none;
            joinSelection();
            break;
        }
        case Tool::drift:
        case Tool::modulation:
        case Tool::formant:
        case Tool::gain:
        case Tool::transition:
            dragMode = DragMode::value;
            dragValue = valueOfTool (*dragNote);
            break;
    }
    repaint();
}

void ManualRoll::mouseDrag (const juce::MouseEvent& e)
{
    pointer = e.position;
    // A running marking gesture of the radial menu has first claim on the movement; none of the
    // roll's own drags run then.
    if (markingGestureDrag (e))
        return;
    const auto p = e.position;
    if (dragMode == DragMode::rulerSeek)
    {
        holdOffFollowPlayhead();
        if (seekHost)
            seekHost (juce::jlimit (0.0, takeDuration(), pointerTime (p.x)), false);
        return;
    }
    holdOffFollowPlayhead();
    const auto geo = layout();
    switch (dragMode)
    {
        case DragMode::regionEdge:
        {
            if (! regionHit)
                break;
            const double t = quillo::manual::warpTime (displayWarpMap(), pointerTime (p.x));
            // The edit is rebuilt from the region at the press on each move, so clamping in one
            // move does not carry over to the next.
            regionEdit = { regionHit->start, regionHit->end, regionHit->kind, regionHit->enabled };
            // The dragged edge stops 5 ms short of the opposite one, so the region cannot collapse
            // or turn over. With the end at 1.35 s, pulling the start to 1.40 s leaves it at 1.345
            // s.
            if (regionHit->edge < 0)
                regionEdit.start = t < regionLowerLimit ? regionLowerLimit : std::min (t, regionEdit.end - 0.005);
            else
                regionEdit.end = t < regionEdit.start + 0.005 ? regionEdit.start + 0.005 : std::min (t, regionUpperLimit);
            break;
        }
        case DragMode::fadeIn:
        case DragMode::fadeOut:
        {
            if (! dragNote)
                break;
            const double length = dragNote->playbackEnd() - dragNote->playbackStart();
            const double t = pointerTime (p.x);
            // A fade is measured inwards from its own end of the note. On a note from 1.0 to 3.0
            // s, a pointer at 2.4 s means a fade-in of 1.4 s or a fade-out of 0.6 s.
            const double d = dragMode == DragMode::fadeIn ? t - dragNote->playbackStart() : dragNote->playbackEnd() - t;
            dragValue = d < 0.0 ? 0.0 : std::min (d, length);
            break;
        }
        case DragMode::timeHandle:
        {
            if (! dragNote || dragHandleIndex >= dragNote->timeHandles.size())
                break;
            const double length = dragNote->playbackEnd() - dragNote->playbackStart();
            // The pointer's time becomes a fraction of the played length; the floor of 1e-9 avoids
            // dividing by zero. When the allowed range has no width, the handle stays where it
            // was.
            const double f = (pointerTime (p.x) - dragNote->playbackStart()) / std::max (length, 1e-9);
            const auto [lo, hi] = dragNote->timeHandleRange ((int) dragHandleIndex);
            dragValue = lo == hi ? dragNote->timeHandles[dragHandleIndex].playback : juce::jlimit (lo, hi, f);
            break;
        }
        case DragMode::pitch:
        {
            const float dx = std::abs (p.x - pressPoint.x), dy = std::abs (p.y - pressPoint.y);
            // In the main tool the drag turns into a move in time once it has gone more than 5 px
            // sideways and further sideways than up or down. Nothing in this switch turns it back,
            // so that choice holds until the release.
            if (model.tool == Tool::main && dx > 5.0f && dx > dy)
                dragMode = DragMode::moveTiming;
            // Pixels per semitone: 480 px for 24 semitones gives 20. A drag of 45 px upwards is
            // then 2.25, which rounds to 2 whole semitones, or stays 2.25 with Alt, where the
            // steps are cents.
            const double row = std::max ((double) geo.notes.getHeight() / std::max ((double) (model.view.p1 - model.view.p0), 1.0), 1.0);
            double c = (pitchDragRefY - p.y) / row;
            c = e.mods.isAltDown() ? std::round (c * 100.0) / 100.0 : std::round (c);
            pitchDragDelta = clampPitchDelta (c);
            break;
        }
        case DragMode::moveTiming:
        case DragMode::stretchStart:
        case DragMode::stretchEnd:
        {
            dragTimeDelta = pointerTime (p.x) - pointerTime (pressPoint.x);
            if (! e.mods.isAltDown())
            {
                // Snapping moves the edge being dragged, not the pointer: the end for an end
                // stretch, the start otherwise. An anchor at 1.98 s dragged by 0.30 s lands at
                // 2.28; if the grid gives 2.25, the delta becomes 0.27. Without a grid time the
                // free delta stands.
                double anchor = 0.0;
                if (dragNote)
                    anchor = dragMode == DragMode::stretchEnd ? dragNote->playbackEnd() : dragNote->playbackStart();
                if (const auto g = gridTimeAt (anchor + dragTimeDelta))
                    dragTimeDelta = *g - anchor;
            }
            break;
        }
        case DragMode::value:
        {
            if (! dragNote)
                break;
            double dy = pressPoint.y - p.y;
            if (e.mods.isAltDown())
                dy *= 0.1;
            const auto tool = model.tool;
            // The step is the change per pixel, in the value's own unit. Dragging 30 px up adds
            // 3.0 to gain, 0.30 to drift and 0.030 s to the transition; Alt makes these a tenth.
            const double step = (tool == Tool::drift || tool == Tool::modulation) ? 0.01
                              : tool == Tool::transition                        ? 0.001
                                                                                : 0.1;
            const auto [lo, hi] = quillo::manual::shapeRange (valueKindForTool());
            // Counted from the note's value at the press, not from the last dragValue, so going
            // back to the press height returns the old value even after the range has cut it off.
            dragValue = juce::jlimit (lo, hi, valueOfTool (*dragNote) + step * dy);
            break;
        }
        case DragMode::pan:
        {
            const auto& s = panStartView;
            auto v = s;
            // The content follows the hand: 200 px to the right, with 10 s over 1000 px, moves the
            // view 2 s earlier. Working from the start view keeps rounding and clamping from
            // adding up over many moves.
            const double dt = (pressPoint.x - p.x) / std::max ((double) geo.notes.getWidth(), 1.0) * (s.t1 - s.t0);
            const float dp = (p.y - pressPoint.y) / std::max (geo.notes.getHeight(), 1.0f) * (s.p1 - s.p0);
            v.t0 += dt;
            v.t1 += dt;
            v.p0 += dp;
            v.p1 += dp;
            model.view = clampView (v, extent(), pitched());
            if (viewChanged)
                viewChanged();
            break;
        }
        case DragMode::marquee:
        {
            marquee = juce::Rectangle<float> (marqueeAnchor, p);
            // Starting again from the base lets notes drop out when the frame shrinks away from
            // them. A frame without width or height adds nothing, and hidden notes are not picked
            // up.
            selection = marqueeBase;
            if (marquee.getWidth() > 0.0f && marquee.getHeight() > 0.0f)
                for (const auto& n : session.document.getNotes())
                {
                    const auto r = noteBounds (geo, n, n.effectivePitch());
                    if (r.intersects (marquee) && isNoteVisible (n.id))
                        selection.insert (n.id);
                }
            break;
        }
        case DragMode::none:
        case DragMode::rulerSeek: break;
    }
    repaint();
}

void ManualRoll::mouseUp (const juce::MouseEvent& e)
{
    pointer = e.position;
    if (markingGestureUp (e))
        return;
    if (dragMode == DragMode::rulerSeek)
    {
        if (seekHost)
            seekHost (juce::jlimit (0.0, takeDuration(), pointerTime (e.position.x)), true);
        dragMode = DragMode::none;
        holdOffFollowPlayhead();
        return;
    }
    holdOffFollowPlayhead();
    // The mode and the pitch delta are copied because both are cleared before the commit, so the
    // edit is made with the gesture already over. dragTimeDelta and dragValue are not cleared here
    // and can be read directly.
    const auto mode = dragMode;
    const double delta = pitchDragDelta;
    auto& doc = session.document;
    // The timing preview reads the running mode, so it is taken before the gesture ends.
    const auto retimed = (mode == DragMode::stretchStart || mode == DragMode::stretchEnd) ? timingDragPreview()
                                                                                          : std::nullopt;
    dragMode = DragMode::none;
    pitchDragDelta = 0.0;
    marquee = {};
    switch (mode)
    {
        case DragMode::pitch:
            if (std::abs (delta) > 1e-9)
                nudgePitch (delta);
            break;
        case DragMode::moveTiming:
            if (std::abs (dragTimeDelta) > 1e-9)
                commitEdit (doc.moveTiming (selectedIds(), dragTimeDelta));
            break;
        case DragMode::stretchStart:
        case DragMode::stretchEnd:
            // The stretch stores the times that the preview worked out, so the result is what was
            // shown. Just the grabbed note is written, even when more are selected.
            if (dragNote && std::abs (dragTimeDelta) > 1e-9 && retimed)
                for (const auto& n : *retimed)
                    if (n.id == dragNote->id)
                        commitEdit (doc.changeTiming (n.id, n.playbackStart(), n.playbackEnd()));
            break;
        case DragMode::value:
            // Movement that rounds to 0 px is taken as a click, so selecting a note with a value
            // tool does not store a value.
            if (juce::roundToInt (e.position.getDistanceFrom (pressPoint)) > 0)
                setSelectionValue (valueKindForTool(), dragValue);
            break;
        case DragMode::regionEdge:
            if (regionHit)
            {
                const RegionCorrection atPress { regionHit->start, regionHit->end, regionHit->kind, regionHit->enabled };
                // Compared with the region as it was pressed, so an edge put back in its place
                // does not become a correction.
                if (regionEdit != atPress)
                    commitEdit (doc.correctRegion (regionEdit));
            }
            regionHit.reset();
            break;
        case DragMode::fadeIn:
        case DragMode::fadeOut:
            // The note is looked up again because it may have been removed during the drag.
            // Differences up to 1e-9 are taken as no change, and the stored fade is held between 0
            // and 10 s.
            if (dragNote)
                if (const auto now = doc.findNote (dragNote->id))
                {
                    const double length = dragNote->playbackEnd() - dragNote->playbackStart();
                    const double atPress = std::min (mode == DragMode::fadeIn ? dragNote->fadeInSeconds
                                                                              : dragNote->fadeOutSeconds,
                                                     length);
                    if (std::isfinite (dragValue) && std::abs (dragValue - atPress) > 1e-9)
                        commitEdit (doc.shapeNotes ({ now->id }, mode == DragMode::fadeIn ? Shape::fadeIn : Shape::fadeOut,
                                                    juce::jlimit (0.0, 10.0, dragValue)));
                }
            break;
        case DragMode::timeHandle:
            if (dragNote && dragHandleIndex < dragNote->timeHandles.size()
                && std::abs (dragValue - dragNote->timeHandles[dragHandleIndex].playback) > 1e-9)
                if (const auto now = doc.findNote (dragNote->id))
                    if (now->timeHandles.size() == dragNote->timeHandles.size()
                        && std::abs (now->playbackStart() - dragNote->playbackStart()) <= 1e-9
                        && std::abs (now->playbackEnd() - dragNote->playbackEnd()) <= 1e-9)
                    {
                        auto handles = now->timeHandles;
                        handles[dragHandleIndex].playback = dragValue;
                        commitEdit (doc.setTimeHandles (now->id, handles));
                    }
            break;
        case DragMode::pan:
        case DragMode::marquee:
        case DragMode::none:
        case DragMode::rulerSeek: break;
    }
    repaint();
}

void ManualRoll::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || analysing())
        return;
    const auto id = hitNote (e.position);
    if (! id)
        return;
    // A double click puts the tool's value back to its neutral setting: 1.0 for drift and
    // modulation, 40 ms for the transition, 0.0 for formant and gain. Separate and join have
    // already acted on the press, so they do nothing more.
    switch (model.tool)
    {
        case Tool::separate:
        case Tool::join: return;
        case Tool::drift:
        case Tool::modulation: setSelectionValue (valueKindForTool(), 1.0); return;
        case Tool::transition: setSelectionValue (valueKindForTool(), 0.04); return;
        case Tool::formant:
        case Tool::gain: setSelectionValue (valueKindForTool(), 0.0); return;
        case Tool::main:
        case Tool::pitch:
        case Tool::timing:
            if (e.mods.isAltDown())
            {
                // The Alt split uses the exact pointer time and does not look at the split
                // candidates, like the separate tool with Alt.
                if (const auto n = session.document.findNote (*id))
                    commitEdit (session.document.splitNote (*id, n->playbackToSource (pointerTime (e.position.x))).has_value());
            }
            else if (session.document.algorithmCapabilities().pitched)
                snapAt (*id, e.position);
            return;
    }
}

void ManualRoll::snapAt (int64_t id, juce::Point<float> p)
{
    if (selection.count (id) == 0)
        selection = { id };
    // Read before the correction, because the notice reports the difference between the two
    // states. A note whose centre is not above zero has no pitch to snap and is left as it is.
    const auto before = session.document.findNote (id);
    if (! before || before->centre <= 0.0f)
        return;
    const auto scale = scaleProvider ? scaleProvider() : std::nullopt;
    const bool changed = scale ? session.document.correctPitchToScale (selectedIds(), *scale, 1.0)
                               : session.document.correctPitch (selectedIds(), 1.0, -1.0, nullptr, true);
    commitEdit (changed);
    const auto after = session.document.findNote (id);
    if (! after)
        return;
    // Pitches are in semitones, so the difference times 100 is in cents: from 60.37 to 60.00 gives
    // -37. The sign is written separately to get a true minus sign instead of a hyphen.
    const int cents = juce::roundToInt ((after->effectivePitch() - before->effectivePitch()) * 100.0);
    juce::String text = formatPitchLabel (std::round (after->effectivePitch())) + "  ";
    if (cents > 0)
        text << "+";
    else if (cents < 0)
        text << juce::String::fromUTF8 ("\xe2\x88\x92");
    text << std::abs (cents) << " c";
    // A note that was already on its pitch may still have its correction stored anew; what the
    // user sees is that it did not move.
    if (! changed || cents == 0)
        text << "  (already there)";
    showNotice (text, p, nowMs() + 1400.0);
    noticeExpiry.onExpire = [this] { repaint(); };
    // The repaint comes 100 ms after the time handed to showNotice, so that the notice has run out
    // when the roll is drawn again.
    noticeExpiry.startTimer (1500);
}

void ManualRoll::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    holdOffFollowPlayhead();
    const auto geo = layout();
    // Zooms store the earlier view before changing it; plain scrolling leaves no entry in the view
    // history.
    if (e.mods.isCtrlDown() || e.mods.isAltDown())
        model.pushViewHistoryThrottled (nowMs() / 1000.0);
    // The exponential makes equal turns cancel: a deltaY of 0.2 gives a factor of about 0.74 and
    // -0.2 about 1.35, whose product is 1.
    if (e.mods.isCtrlDown())
        model.zoomTimeAround (geo, e.position.x, std::exp (-1.5 * wheel.deltaY), takeDuration());
    else if (e.mods.isAltDown())
        model.zoomPitchAround (geo, e.position.y, std::exp (-1.5 * wheel.deltaY));
    else
    {
        auto& v = model.view;
        // Shift turns the wheel sideways. Some systems already report a Shift scroll in deltaX, so
        // that is used when deltaY is zero.
        const double r = e.mods.isShiftDown() ? (wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX) : wheel.deltaX;
        // Half the visible span per unit of wheel travel, so the feel is the same at any zoom: 8 s
        // in view and a delta of 0.25 shift it by 1 s.
        const double dt = -(v.t1 - v.t0) * r * 0.5;
        v.t0 += dt;
        v.t1 += dt;
        if (! e.mods.isShiftDown())
        {
            const float dp = (v.p1 - v.p0) * wheel.deltaY * 0.5f;
            v.p0 += dp;
            v.p1 += dp;
        }
    }
    model.view = clampView (model.view, extent(), pitched());
    afterViewChange();
}

void ManualRoll::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    holdOffFollowPlayhead();
    model.pushViewHistoryThrottled (nowMs() / 1000.0);
    // The pinch scale is inverted, as the zoom calls take a factor for the visible span: a scale
    // of 1.25 gives 0.8 and shows less. The floor of 0.1 limits a single step to a factor of 10
    // and rules out dividing by zero.
    const double factor = 1.0 / std::max ((double) scaleFactor, 0.1);
    const auto geo = layout();
    // The live keyboard state is asked as well, in case the gesture event does not carry the Ctrl
    // key itself.
    if (e.mods.isCtrlDown() || juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown())
        model.zoomPitchAround (geo, e.position.y, factor);
    else
        model.zoomTimeAround (geo, e.position.x, factor, takeDuration());
    model.view = clampView (model.view, extent(), pitched());
    afterViewChange();
}

//==============================================================================
juce::PopupMenu ManualRoll::regionMenu (const RegionHit& hit)
{
    juce::PopupMenu menu;
    juce::String header = juce::String (quillo::manual::unvoicedKindName (hit.kind)).toUpperCase() + readoutSeparator()
                        + juce::String (juce::roundToInt (hit.start * 1000.0)) + juce::String::fromUTF8 ("\xe2\x80\x93")
                        + juce::String (juce::roundToInt (hit.end * 1000.0)) + " ms";
    if (hit.enabled && hit.corrected)
        header << "  (corrected)";
    else if (! hit.enabled)
        header << "  (ignored)";
    menu.addSectionHeader (header);
    // These ids, with 10 and 11 below, are the contract with applyRegionMenuChoice, which uses 1
    // to 4 as an index into its own list in the same order. Change both together.
    const std::pair<int, UnvoicedKind> kinds[] = { { 1, UnvoicedKind::sibilant }, { 2, UnvoicedKind::fricative },
                                                   { 3, UnvoicedKind::plosive }, { 4, UnvoicedKind::breath } };
    const char* names[] = { "Sibilant (s, sh)", "Fricative (f, th, h)", "Plosive (t, k, p)", "Breath" };
    // An ignored region shows no tick, yet its kinds can still be chosen, which is one way to
    // bring it back.
    for (int i = 0; i < 4; ++i)
        menu.addItem (kinds[i].first, names[i], true, hit.enabled && hit.kind == kinds[i].second);
    menu.addSeparator();
    menu.addItem (10, "Ignore this region (no level or timing handling)", hit.enabled);
    menu.addItem (11, "Restore the detection", hit.corrected);
    return menu;
}

void ManualRoll::applyRegionMenuChoice (int result, const RegionHit& hit, const juce::String& takeKeyAtOpen)
{
    // A result of 0 means the menu was closed without a choice. A different take key means the
    // hit's times belong to another take, so the choice is dropped.
    if (result == 0 || takeKeyNow() != takeKeyAtOpen)
        return;
    auto& doc = session.document;
    const UnvoicedKind kinds[] = { UnvoicedKind::sibilant, UnvoicedKind::fricative, UnvoicedKind::plosive, UnvoicedKind::breath };
    // Choosing a kind also sets enabled to true, so it revives an ignored region. The edges are
    // passed on unchanged from the hit, in the take's own time.
    if (result >= 1 && result <= 4)
        commitEdit (doc.correctRegion ({ hit.start, hit.end, kinds[result - 1], true }));
    else if (result == 10)
        commitEdit (doc.correctRegion ({ hit.start, hit.end, hit.kind, false }));
    else if (result == 11)
        commitEdit (doc.restoreDetectedRegion (hit.start, hit.end));
}
} // namespace quillo::ui
