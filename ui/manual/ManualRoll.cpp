/*
 * The note editor draws and edits notes that live in the session's document, through a view range
 * kept in its model. refresh takes the playhead and, when the session's change counter has moved,
 * rebuilds the committed curve, fits a new take and drops stale selections. paint copies the notes
 * and bends the copy to the drag in progress, so a drag shows its result before the document
 * changes. The edits here end in commitEdit, and the view commands in afterViewChange, which tells
 * the listener and repaints. PitchZoomBar, a strip on the right, steers the same view.
 */
#include "ui/manual/ManualRoll.h"

#include "manual/render/UnvoicedRendering.h"
#include "ui/SkinPainter.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ManualSession;
using quillo::manual::ViewRange;

namespace
{
// A running millisecond counter, not the time of day. The untilMs given to showNotice has to come
// from the same counter.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

std::vector<int64_t> idsOf (const std::set<int64_t>& s) { return { s.begin(), s.end() }; }
} // namespace

//==============================================================================
// The pitch zoom strip at the roll's right edge.
class PitchZoomBar : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit PitchZoomBar (ManualRoll& r) : roll (r)
    {
        setTooltip ("Pitch zoom: drag to scroll, drag an end to zoom, wheel to zoom, double-click to fit the vocal range");
        setTitle ("Pitch zoom");
    }

    void mouseMove (const juce::MouseEvent& e) override
    {
        const int hit = zoneAt (e.position.y);
        setMouseCursor (hit == 2 || hit == 3 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
        setHovered (hit != 0);
    }
    void mouseExit (const juce::MouseEvent&) override { setHovered (false); }
    void mouseDown (const juce::MouseEvent& e) override
    {
        const auto press = pitchzoom::press (zoneAt (e.position.y), roll.getView(), pitchAt (e.position.y));
        // A press may first move the view. pressView is read after that move, so the drag that
        // follows starts from what is now on screen.
        if (press.centredView)
            roll.setPitchView (press.centredView->first, press.centredView->second);
        pressView = roll.getView();
        zone = press.zone;
        pressY = e.position.y;
    }
    void mouseDrag (const juce::MouseEvent& e) override
    {
        // The distance is measured from the press and applied to pressView each time, not to the
        // last view, so a drag that ran into a limit comes back without drift. pitchAt depends on
        // the note area and not on the view, so both positions are read on the same scale while
        // the view moves.
        if (const auto v = pitchzoom::dragTo (zone, pressView, pitchAt (e.position.y) - pitchAt (pressY)))
            roll.setPitchView (v->first, v->second);
    }
    void mouseUp (const juce::MouseEvent&) override
    {
        zone = 0;
        repaint();
    }
    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        // fitVocalRange takes the selection into account, so it is emptied for this one call and
        // then put back, or it could narrow the fit. The viewChanged callback may run in between
        // and sees an empty selection.
        const auto kept = roll.selection;
        roll.selection.clear();
        roll.fitVocalRange();
        roll.selection = kept;
        roll.repaint();
    }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override
    {
        const auto& v = roll.getView();
        const float c = (v.p0 + v.p1) / 2.0f;
        // The factor is exponential, so equal turns up and down cancel out. A deltaY of 0.2 gives
        // exp (-0.3), about 0.74: a 24-semitone view shrinks to about 17.8 around its centre.
        const float half = (v.p1 - v.p0) / 2.0f * std::exp (-1.5f * wheel.deltaY);
        roll.setPitchView (c - half, c + half);
    }

    void paint (juce::Graphics& g) override
    {
        const auto n = roll.layout().notes;
        const float w = (float) getWidth();
        g.setColour (theme::zoomBarC);
        g.fillRoundedRectangle (2.0f, n.getY(), w - 4.0f, n.getHeight(), 3.0f);
        const auto thumb = thumbBounds();
        g.setColour (hovered || zone != 0 ? theme::zoomBarB : theme::zoomBarA);
        g.fillRoundedRectangle (thumb, 3.0f);
        g.setColour (theme::textBright.withAlpha ((juce::uint8) 0x99));
        g.fillRect (thumb.getX() + 2.0f, thumb.getY() + 1.0f, thumb.getWidth() - 4.0f, 2.0f);
        g.fillRect (thumb.getX() + 2.0f, thumb.getBottom() - 3.0f, thumb.getWidth() - 4.0f, 2.0f);
    }

    juce::Rectangle<float> thumbBounds() const
    {
        return pitchzoom::thumbBounds (roll.layout().notes, (float) getWidth(), roll.getView());
    }

private:
    float pitchAt (float y) const { return pitchzoom::pitchAtY (roll.layout().notes, y); }
    int zoneAt (float y) const { return pitchzoom::hitZone (thumbBounds(), y); }
    void setHovered (bool h)
    {
        if (h != hovered)
        {
            hovered = h;
            repaint();
        }
    }

    ManualRoll& roll;
    ViewRange pressView;
    float pressY = 0.0f;
    int32_t zone = 0;
    bool hovered = false;
};

//==============================================================================
const std::vector<GridOption>& gridOptions()
{
    // The first number is the kind gridTimeAt switches on: 0 is no grid, 1 counts in quarter notes
    // with 0.0 for whole bars, 2 counts in seconds. A 1/8 is therefore 0.5, and its triplet 1/3,
    // since three of them fill one quarter note.
    static const std::vector<GridOption> options {
        { 0, 0.0, "Off (free timing)" }, { 1, 0.0, "Bars" },         { 1, 2.0, "1/2" },
        { 1, 1.0, "1/4" },               { 1, 0.5, "1/8" },          { 1, 0.25, "1/16" },
        { 1, 0.125, "1/32" },            { 1, 1.0 / 3.0, "1/8 triplet" }, { 1, 1.0 / 6.0, "1/16 triplet" },
        { 2, 0.01, "10 ms" },            { 2, 0.05, "50 ms" },       { 2, 0.1, "100 ms" },
        { 2, 0.25, "250 ms" }
    };
    return options;
}

ManualRoll::ManualRoll (ManualSession& s) : session (s)
{
    setTitle ("Note editor");
    setWantsKeyboardFocus (true);
    context.tempoMap = &gridTempoMap;
}

ManualRoll::~ManualRoll() = default;

bool ManualRoll::pitched() const { return session.document.algorithmCapabilities().pitched; }

double ManualRoll::takeDuration() const
{
    const auto& src = session.document.source;
    return src.sampleRate > 0.0 ? (double) src.length / src.sampleRate : 0.0;
}

double ManualRoll::extent() const
{
    // While a scan has captured audio the view may follow it past the take's end, with 10 s to spare.
    std::optional<double> scanEnd;
    const auto preview = session.capturePreview();
    // Scan positions are on the session's timeline; taking off timelineStart makes them relative
    // to the take. A scan from 30 s with 1000 peaks of 0.01 s and timelineStart 30 reaches 10 s,
    // and 20 s with the reserve.
    if (preview.count > 0)
        scanEnd = preview.startSeconds + preview.count * preview.secondsPerPeak - session.timelineStart.load() + 10.0;
    return viewExtent (takeDuration(), scanEnd);
}

RollGeometry ManualRoll::layout() const
{
    // The right 14 pixels belong to PitchZoomBar; paint and resized use the same number, and all
    // three must change together.
    const float w = (float) std::max (0, getWidth() - 14);
    auto geo = makeRollGeometry ({ 0.0f, 0.0f, w, (float) getHeight() }, model.view);
    geo.unpitchedBand = ! pitched();
    return geo;
}

void ManualRoll::afterViewChange()
{
    if (viewChanged)
        viewChanged();
    repaint();
}

void ManualRoll::holdOffFollowPlayhead() { model.holdOffFollowPlayhead (nowMs()); }

void ManualRoll::setTimeView (double t0, double t1)
{
    holdOffFollowPlayhead();
    model.setTimeView (t0, t1, extent(), pitched());
    afterViewChange();
}

void ManualRoll::setPitchView (float p0, float p1)
{
    if (! model.setPitchView (p0, p1, extent(), pitched()))
        return;
    holdOffFollowPlayhead();
    afterViewChange();
}

void ManualRoll::zoomTimeBy (bool pitchAxis, double factor)
{
    holdOffFollowPlayhead();
    const auto geo = layout();
    std::optional<Note> first;
    // The set's first id is the lowest one, which need not be the earliest note.
    if (! selection.empty())
        first = session.document.findNote (*selection.begin());
    if (pitchAxis)
    {
        float y = geo.notes.getCentreY();
        // A note outside the visible pitches pulls the anchor only to the edge of the note area.
        if (first)
            y = std::clamp ((float) geo.pitchToY (first->effectivePitch()), geo.notes.getY(), geo.notes.getBottom());
        model.zoomPitchAround (geo, y, factor);
    }
    else
    {
        std::optional<double> start;
        if (first)
            start = first->playbackStart();
        // Without a selection the zoom may anchor on the playhead; with one, -1 takes the playhead
        // out of the choice.
        model.zoomTimeAround (geo, model.zoomAnchorX (geo, start, selection.empty() ? lastPlayhead : -1.0), factor,
                              takeDuration());
    }
    model.view = clampView (model.view, extent(), pitched());
    afterViewChange();
}

bool ManualRoll::backToPreviousView()
{
    if (! model.backToPreviousView (extent(), pitched()))
        return false;
    afterViewChange();
    return true;
}

void ManualRoll::fitSelection()
{
    model.fitSelection (session.document.getNotes(), selection, context.showUnsure, takeDuration(), extent(), pitched());
    afterViewChange();
}

void ManualRoll::fitAll()
{
    model.fitAll (session.document.getNotes(), takeDuration(), extent(), pitched());
    afterViewChange();
}

void ManualRoll::fitVocalRange()
{
    if (model.fitVocalRange (session.document.getNotes(), selection, context.showUnsure, extent(), pitched()))
        afterViewChange();
}

bool ManualRoll::isToolAvailable (Tool t) const
{
    return quillo::ui::isToolAvailable (t, session.document.algorithmCapabilities());
}

bool ManualRoll::setTool (Tool newTool)
{
    if (! model.setTool (newTool, session.document.algorithmCapabilities()))
        return false;
    // A drag begun with the old tool is dropped: its value would otherwise be read as the new
    // tool's kind.
    dragMode = DragMode::none;
    splitHover.reset();
    repaint();
    return true;
}

void ManualRoll::setLayers (bool waveform, bool originalCurve, bool grid, bool unsure)
{
    context.showWaveform = waveform;
    context.showOriginal = originalCurve;
    context.showGrid = grid;
    context.showUnsure = unsure;
    // Hidden notes leave the selection, or the next edit would change notes nobody can see. erase
    // returns the following element, so the loop never uses a dead iterator.
    if (! unsure)
        for (auto it = selection.begin(); it != selection.end();)
            it = isNoteVisible (*it) ? std::next (it) : selection.erase (it);
    repaint();
}

bool ManualRoll::isNoteVisible (int64_t id) const
{
    return quillo::ui::isNoteVisible (session.document, id, context.showUnsure);
}

void ManualRoll::setShowSibilants (bool show)
{
    if (show == showSibilants)
        return;
    showSibilants = show;
    if (writeSetting)
        writeSetting ("showSibilants", show);
    repaint();
}

void ManualRoll::setFollowPlayhead (bool follow)
{
    if (follow == model.followPlayhead)
        return;
    model.followPlayhead = follow;
    if (writeSetting)
        writeSetting ("manualFollowPlayhead", follow);
}

void ManualRoll::setMusicalContext (const TempoMap& map, double timeOffset, uint16_t scaleMask, int key)
{
    context.tempoMap = &gridTempoMap;
    // Sizes are compared first because std::equal reads as many elements of the second list as the
    // first one has. Without the whole comparison each call with an unchanged map would cost a
    // repaint.
    const bool sameMap = map.points.size() == gridTempoMap.points.size()
                      && map.signatures.size() == gridTempoMap.signatures.size()
                      && std::equal (map.points.begin(), map.points.end(), gridTempoMap.points.begin(),
                                     [] (const TempoPoint& a, const TempoPoint& b)
                                     { return a.seconds == b.seconds && a.beats == b.beats; })
                      && std::equal (map.signatures.begin(), map.signatures.end(), gridTempoMap.signatures.begin(),
                                     [] (const TimeSignatureSegment& a, const TimeSignatureSegment& b)
                                     {
                                         return a.startBeat == b.startBeat && a.numerator == b.numerator
                                             && a.denominator == b.denominator;
                                     });
    if (sameMap && timeOffset == context.timeOffset && scaleMask == context.scaleMask && key == context.keyRoot)
        return;
    gridTempoMap = map;
    context.timeOffset = timeOffset;
    context.scaleMask = scaleMask;
    context.keyRoot = key;
    repaint();
}

void ManualRoll::setPreviewNotes (std::optional<std::vector<Note>> preview)
{
    if (! preview && ! previewNotes)
        return;
    previewNotes = std::move (preview);
    // The live curve's key holds this number instead of the notes, so new preview notes must raise
    // it or paint would keep the old curve.
    if (previewNotes)
        ++previewGeneration;
    repaint();
}

void ManualRoll::setNoteAppearance (bool shaded, bool scaleNotesOnly)
{
    if (context.shadedNotes == shaded && context.scaleNotesOnly == scaleNotesOnly)
        return;
    context.shadedNotes = shaded;
    context.scaleNotesOnly = scaleNotesOnly;
    repaint();
}

void ManualRoll::showNotice (const juce::String& text, juce::Point<float> anchor, double untilMs)
{
    noticeText = text;
    noticeAnchor = anchor;
    noticeUntilMs = untilMs;
    repaint();
}

//==============================================================================
void ManualRoll::refresh (double playheadSeconds, bool playing)
{
    auto& doc = session.document;
    if (session.getChangeCounter() != revisionSeen)
    {
        revisionSeen = session.getChangeCounter();
        if (auto analysis = doc.effectiveAnalysis())
        {
            auto unvoiced = session.effectiveUnvoicedAnalysis();
            committedCurve = quillo::manual::buildCorrectionCurve (*analysis, doc.getNotes(), doc.autoCorrection, unvoiced.get());
        }
        else
            committedCurve = {};

        const auto key = doc.source.id + doc.source.hash;
        // A take counts as new when its id or hash differs. takeKey waits until notes exist, so
        // the fit happens when there is something to fit, not on an empty take.
        if (key != takeKey && doc.notes.getNumChildren() > 0)
        {
            takeKey = key;
            selection.clear();
            model.fitNewTake (doc.getNotes(), takeDuration(), layout().notes.getHeight(), extent(), pitched());
            if (viewChanged)
                viewChanged();
        }
        model.dropUnavailableTool (doc.algorithmCapabilities());
        if (! pitched())
            model.view = clampView (model.view, extent(), false);
        // Ids whose notes are gone must leave the selection before the next edit uses them.
        pruneSelection (selection, doc);
        repaint();
    }

    bool interacting = dragMode != DragMode::none;
    // A drag on a neighbour also counts, such as on another child of the same parent: paging
    // during it would move the view under the user's hand.
    if (! interacting)
        for (auto& source : juce::Desktop::getInstance().getMouseSources())
            if (source.isDragging())
                if (auto* under = source.getComponentUnderMouse())
                    if (getParentComponent() != nullptr
                        && (under == getParentComponent() || getParentComponent()->isParentOf (under)))
                        interacting = true;
    if (interacting)
        holdOffFollowPlayhead();

    const double duration = takeDuration();
    // -1 stands for no playhead: strip gives it an empty rectangle, so the old line is erased and
    // no new one drawn.
    if (! isValidPlayheadTime (playheadSeconds, duration))
        playheadSeconds = -1.0;

    // A page turn repaints everything, so the strips below are skipped. lastPlayhead is still
    // updated, or paint would draw the old position.
    if (model.followPageIfDue (playheadSeconds, duration, playing, interacting, nowMs()))
    {
        lastPlayhead = playheadSeconds;
        if (viewChanged)
            viewChanged();
        repaint();
        return;
    }

    const auto geo = layout();
    auto strip = [&] (double t) -> juce::Rectangle<int>
    {
        if (t < 0.0 || t < model.view.t0 || t > model.view.t1)
            return {};
        return playheadBounds (geo.notes, (float) geo.timeToX (t));
    };
    // Both strips use the present geometry, and only they are repainted: the first to erase the
    // old line, the second to draw the new. If both cover the same pixels nothing is done.
    const auto before = strip (lastPlayhead), after = strip (playheadSeconds);
    lastPlayhead = playheadSeconds;
    if (before != after)
    {
        // The head of the playhead sits on the ruler: repaint it with the strip.
        auto withRuler = [&] (juce::Rectangle<int> r)
        { return r.isEmpty() ? r : r.withTop ((int) std::floor (geo.ruler.getY())); };
        if (! before.isEmpty())
            repaint (withRuler (before));
        if (! after.isEmpty())
            repaint (withRuler (after));
    }
}

//==============================================================================
std::optional<double> ManualRoll::gridTimeAt (double t) const
{
    const double o = context.timeOffset;
    if (gridKind == 2)
    {
        if (gridValue <= 0.0)
            return std::nullopt;
        // Lines lie on the timeline, so timeOffset is added before rounding and taken off after.
        // With a step of 0.25 s, an offset of 0.1 s and t = 1.0, 1.1 / 0.25 = 4.4 rounds to 4, and
        // 1.0 - 0.1 gives 0.9.
        return std::round ((t + o) / gridValue) * gridValue - o;
    }
    if (gridKind != 1 || gridTempoMap.points.size() < 2)
        return std::nullopt;
    const auto& map = gridTempoMap;
    const double b = map.beatsAtTime (t + o);
    const double e = map.barAt (b).startBeat;
    // e and B are the start and end of the bar around b, in quarter notes. A time signature that
    // begins inside the bar ends it early; the first match is taken, which counts on the
    // signatures being in order.
    double B = e + map.signatureAt (e).quarterNotesPerBar();
    for (const auto& seg : map.signatures)
        if (seg.startBeat > e + 1e-9 && seg.startBeat < B)
        {
            B = seg.startBeat;
            break;
        }
    double g = 0.0;
    // Lines are counted from the start of the bar, not from the song's start, and never go past
    // its end. A value of 0 asks for bars: the nearer bar line wins, and a tie goes to the later.
    if (gridValue > 1e-9)
        g = std::min (e + std::round ((b - e) / gridValue) * gridValue, B);
    else
        g = B - b > b - e ? e : B;
    // A bar need not be a whole number of steps. With a bar of 3.5 quarters from 0, a step of 1
    // and b = 3.4, g is 3 but the bar line is only 0.1 away, so 3.5 is chosen.
    const double chosen = std::abs (g - b) > std::abs (B - b) ? B : g;
    return map.timeAtBeats (chosen) - o;
}

juce::String ManualRoll::gridLabel() const
{
    for (const auto& option : gridOptions())
        if (option.kind == gridKind && std::abs (option.value - gridValue) <= 1e-9)
            return option.label;
    return {};
}

void ManualRoll::setGrid (int32_t kind, double value)
{
    gridKind = kind;
    gridValue = value;
    repaint();
}

void ManualRoll::quantizeSelection()
{
    // Probing one time is enough to see whether a grid is set, since without one the answer is
    // empty whatever the time.
    if (! gridTimeAt (0.0))
        return;
    auto snap = [this] (double t) { return gridTimeAt (t).value_or (t); };
    commitEdit (session.document.quantizeTiming (idsOf (selection), snap, quantizeStrength));
}

void ManualRoll::resetSelection()
{
    // No edits while the session is preparing; undo and redo keep the same rule.
    if (session.getStatus() == ManualSession::Status::preparing || selection.empty())
        return;
    commitEdit (session.document.resetEdits (idsOf (selection)));
}

void ManualRoll::undo()
{
    if (session.getStatus() == ManualSession::Status::preparing)
        return;
    commitEdit (session.document.undoManager.undo());
    if (radialMenu != nullptr)
        radialMenu->refreshModel();
}

void ManualRoll::redo()
{
    if (session.getStatus() == ManualSession::Status::preparing)
        return;
    commitEdit (session.document.undoManager.redo());
    if (radialMenu != nullptr)
        radialMenu->refreshModel();
}

void ManualRoll::commitEdit (bool changed)
{
    // markEdited is kept for real changes, while pruning always runs, since an undo can take away
    // selected notes.
    if (changed)
        session.markEdited();
    pruneSelection (selection, session.document);
    repaint();
}

std::optional<std::vector<ManualRoll::Note>> ManualRoll::timingDragPreview() const
{
    if (! dragNote || (dragMode != DragMode::moveTiming && dragMode != DragMode::stretchStart
                       && dragMode != DragMode::stretchEnd))
        return std::nullopt;
    // Moving carries the whole selection, stretching only the grabbed note.
    if (dragMode == DragMode::moveTiming)
        return session.document.previewMoveTiming (idsOf (selection), dragTimeDelta);
    ManualDocument::TimingTargets targets;
    const double s = dragNote->playbackStart(), e = dragNote->playbackEnd();
    // For a note from 2.0 to 3.0 and a delta of 0.25, stretching the start aims at 2.25 to 3.0 and
    // stretching the end at 2.0 to 3.25.
    targets[dragNote->id] = dragMode == DragMode::stretchStart ? std::make_pair (s + dragTimeDelta, e)
                                                               : std::make_pair (s, e + dragTimeDelta);
    return session.document.retimeToTargets (session.document.getNotes(), targets, true);
}

//==============================================================================
void ManualRoll::paintNotesAndRegions (juce::Graphics& g, juce::Rectangle<float> bounds, const std::vector<Note>& notes,
                                       const quillo::manual::Analysis* analysis, const ViewRange& view,
                                       const RollPaintContext& paintContext)
{
    paintRollContent (g, bounds, notes, analysis, view, paintContext);
}

void ManualRoll::paint (juce::Graphics& g)
{
    auto& doc = session.document;
    auto corrections = doc.regionCorrections();
    auto unvoiced = session.effectiveUnvoicedAnalysis();
    if (dragMode == DragMode::regionEdge && regionHit)
    {
        // The region being dragged takes the place of those it overlaps. With 1.0 to 1.5 being
        // edited, 0.8 to 1.2 goes, while 1.5 to 2.0 stays, since touching is no overlap.
        corrections.erase (std::remove_if (corrections.begin(), corrections.end(),
                                           [this] (const RegionCorrection& r)
                                           { return r.start < regionEdit.end && r.end > regionEdit.start; }),
                           corrections.end());
        const auto at = std::find_if (corrections.begin(), corrections.end(),
                                      [this] (const RegionCorrection& r) { return r.start > regionEdit.start; });
        corrections.insert (at, regionEdit);
        // Built from the session's unvoiced data and the edited list, not from the effective
        // result fetched above, which would still show the region as it was.
        unvoiced = quillo::manual::applyRegionCorrections (session.unvoiced.get(), corrections, doc.isVocal());
    }

    // A copy, so that the values of this one frame never reach the stored context.
    auto c = context;
    const auto& caps = doc.algorithmCapabilities();
    c.selection = &selection;
    c.pitchOffset = 0.0;
    c.playheadTime = lastPlayhead;
    c.marquee = dragMode == DragMode::marquee ? marquee : juce::Rectangle<float>();
    c.gainTool = model.tool == Tool::gain;
    c.unsegmented = ! caps.segmented;
    c.unitNoun = quillo::manual::editKindName (caps);
    c.bandLabel = nullptr;
    if (! caps.pitched)
    {
        const auto kind = quillo::manual::effectiveAlgorithm (doc.algorithm.algorithm == quillo::manual::AlgorithmKind::automatic
                                                                  ? doc.algorithm.choice
                                                                  : doc.algorithm.algorithm);
        c.bandLabel = kind == quillo::manual::AlgorithmKind::rhythmic ? "HITS" : "REGIONS";
    }
    if (pitchZoomBar != nullptr)
        pitchZoomBar->setVisible (caps.pitched);
    const auto take = session.source;
    c.overview = nullptr;
    c.monoSamples = nullptr;
    if (take != overviewTake)
    {
        overviewTake = take;
        takeOverview = {};
        if (take != nullptr)
            takeOverview = { take->overviewMin, take->overviewMax, take->overviewScale };
    }
    if (take != nullptr)
    {
        c.overview = &takeOverview;
        c.monoSamples = &take->mono;
    }
    c.sampleRate = doc.source.sampleRate;
    c.takeDuration = takeDuration();
    c.unvoiced = showSibilants ? unvoiced.get() : nullptr;
    c.regionCorrections = showSibilants ? &corrections : nullptr;

    const auto analysis = doc.effectiveAnalysis();
    // A working copy: the drag is applied to it below, and the document keeps its notes until the
    // edit is committed.
    auto notes = doc.getNotes();
    bool radialPreview = false;
    // A timing drag comes before preview notes, and any other drag hides them too, so two pending
    // edits are never mixed.
    if (auto retimed = timingDragPreview())
        notes = std::move (*retimed);
    else if (previewNotes && dragMode == DragMode::none)
    {
        notes = *previewNotes;
        radialPreview = true;
    }

    for (auto& n : notes)
    {
        // Pitch and value drags change each selected note; fades and time handles change only the
        // grabbed one, and only while it is selected.
        if (selection.count (n.id) == 0)
            continue;
        if (dragMode == DragMode::pitch)
        {
            // The effective transpose plus the drag becomes the plain transpose; the two macro
            // fields go to zero so that they are not counted a second time. The clamp comes last
            // and keeps the sum in range.
            n.transpose = quillo::manual::clampTranspose (n.effectiveTranspose() + pitchDragDelta);
            n.macroCentre = 0.0;
            n.macroTarget = 0.0;
        }
        else if ((dragMode == DragMode::fadeIn || dragMode == DragMode::fadeOut) && dragNote && dragNote->id == n.id)
            (dragMode == DragMode::fadeIn ? n.fadeInSeconds : n.fadeOutSeconds) = dragValue;
        else if (dragMode == DragMode::timeHandle && dragNote && dragNote->id == n.id
                 && dragHandleIndex < n.timeHandles.size())
            n.timeHandles[dragHandleIndex].playback = dragValue;
        else if (dragMode == DragMode::value)
            n.setShape (valueKindForTool(), dragValue);
    }

    // Timing and handle drags are left out: they keep the committed curve until the edit is done.
    const bool live = analysis != nullptr
                   && (dragMode == DragMode::value || dragMode == DragMode::pitch || dragMode == DragMode::fadeIn
                       || dragMode == DragMode::fadeOut || radialPreview);
    if (live)
    {
        // The key lists what the curve depends on, so a repaint for the playhead alone reuses the
        // last one.
        LiveCurveKeys keys { analysis.get(), session.getChangeCounter(), selection, model.tool, dragMode,
                             pitchDragDelta, dragValue, radialPreview ? previewGeneration : 0 };
        if (! liveCurveKeys || ! (*liveCurveKeys == keys))
        {
            liveCurve = quillo::manual::buildCorrectionCurve (*analysis, notes, doc.autoCorrection, unvoiced.get());
            liveCurveKeys = std::move (keys);
        }
        c.correctionCurve = &liveCurve;
    }
    else
        c.correctionCurve = committedCurve.pitchShift.empty() ? nullptr : &committedCurve;

    paintNotesAndRegions (g, { 0.0f, 0.0f, (float) std::max (0, getWidth() - 14), (float) getHeight() }, notes,
                          analysis.get(), model.view, c);
    paintOverlays (g, layout(), notes);
}

juce::String ManualRoll::dragReadoutText (const std::vector<Note>& notes) const
{
    const auto& sep = readoutSeparator();
    juce::String text;
    auto ms = [] (double seconds) { return juce::String (juce::roundToInt (seconds * 1000.0)); };
    if (dragMode == DragMode::pitch && dragNote)
        text = formatPitchLabel (dragNote->effectivePitch() + pitchDragDelta) + sep
             + juce::String (juce::roundToInt (pitchDragDelta * 100.0)) + " c";
    else if (dragMode == DragMode::regionEdge)
        text = juce::String (quillo::manual::unvoicedKindName (regionEdit.kind)) + sep + ms (regionEdit.start)
             + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93")) + ms (regionEdit.end) + " ms" + sep
             + ms (regionEdit.end - regionEdit.start) + " ms long";
    else if ((dragMode == DragMode::fadeIn || dragMode == DragMode::fadeOut) && dragNote)
        text = juce::String (dragMode == DragMode::fadeIn ? "Fade in" : "Fade out") + sep + ms (dragValue) + " ms"
             + sep + "curve " + juce::String (dragNote->fadeCurve, 2);
    else if (dragMode == DragMode::value)
    {
        // The value's unit depends on the tool: 0.5 reads 50 % for drift and modulation, and 0.05
        // reads 50.00 ms for a transition, which is held in seconds.
        if (model.tool == Tool::drift || model.tool == Tool::modulation)
            text = juce::String (juce::roundToInt (dragValue * 100.0)) + " %";
        else
            text = juce::String (dragValue * (model.tool == Tool::transition ? 1000.0 : 1.0), 2)
                 + (model.tool == Tool::transition ? " ms" : (model.tool == Tool::gain ? " dB" : " st"));
    }
    else if (dragMode == DragMode::timeHandle && dragNote && dragHandleIndex < dragNote->timeHandles.size())
    {
        const auto& hs = dragNote->timeHandles;
        const double D = (dragNote->end - dragNote->start) * dragNote->durationScale * 1000.0;
        // The note's ends act as fixed handles at 0 and 1, so the first and last real handles also
        // have a neighbour on each side.
        const TimeHandle prev = dragHandleIndex == 0 ? TimeHandle { 0.0, 0.0 } : hs[dragHandleIndex - 1];
        const TimeHandle next = dragHandleIndex + 1 >= hs.size() ? TimeHandle { 1.0, 1.0 } : hs[dragHandleIndex + 1];
        const double source = hs[dragHandleIndex].source;
        // Stretch on each side: played length over source length. One handle at source 0.5 dragged
        // to 0.6 with durationScale 1 gives 0.6 / 0.5 = 1.20 on the left and 0.4 / 0.5 = 0.80 on
        // the right.
        const double left = (dragValue - prev.playback) * dragNote->durationScale / (source - prev.source);
        const double right = (next.playback - dragValue) * dragNote->durationScale / (next.source - source);
        text = "Handle " + juce::String ((int) dragHandleIndex + 1) + sep + juce::String (juce::roundToInt (D * source))
             + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + juce::String (juce::roundToInt (D * dragValue))
             + " ms" + sep + juce::String (left, 2) + juce::String (juce::CharPointer_UTF8 ("\xc3\x97 | "))
             + juce::String (right, 2) + juce::String (juce::CharPointer_UTF8 ("\xc3\x97"));
        if (dragHandleIndex == 0 && std::abs (dragNote->attackSpeed - 1.0) > 1e-9)
            text += sep + "attack " + juce::String (juce::roundToInt (dragNote->attackSpeed * 100.0)) + " %";
    }
    else
    {
        double G = 0.0, T = 0.0;
        if (dragNote)
        {
            // The shift is taken from the retimed note and not from the mouse, because the
            // retiming may allow less than was dragged. Without a timing preview it stays 0.
            const bool end = dragMode == DragMode::stretchEnd;
            const double own = end ? dragNote->playbackEnd() : dragNote->playbackStart();
            for (const auto& n : notes)
                if (n.id == dragNote->id && timingDragPreview())
                    G = (end ? n.playbackEnd() : n.playbackStart()) - own;
            T = own + G;
            text = juce::String (T, 3) + " s" + sep + ms (G) + " ms";
        }
        else
            text = ms (G) + " ms";
    }
    return text;
}

void ManualRoll::paintOverlays (juce::Graphics& g, const RollGeometry& geo, const std::vector<Note>& notes)
{
    const float width = (float) getWidth(), height = (float) getHeight();
    if (nowMs() < noticeUntilMs && noticeText.isNotEmpty())
    {
        const auto font = skinFont (12.0f);
        const float W = font.getStringWidthFloat (noticeText) + 14.0f;
        float x = noticeAnchor.x - W / 2.0f, y = noticeAnchor.y - 34.0f;
        const float maxW = std::max (0.0f, width - 4.0f), maxH = std::max (0.0f, height - 4.0f);
        // Keeps the pill 2 pixels inside each edge. In a width of 300, a pill of 100 anchored at
        // 290 would start at 240 and is moved to 198, ending at 298.
        x = x < 2.0f ? 2.0f : std::min (x, std::max (0.0f, maxW - W) + 2.0f);
        y = y < 2.0f ? 2.0f : std::min (y, std::max (0.0f, maxH - 20.0f) + 2.0f);
        const juce::Rectangle<float> pill (x, y, std::min (maxW, W), std::min (maxH, 20.0f));
        g.setColour (theme::panelBackground.withAlpha ((juce::uint8) 235));
        g.fillRoundedRectangle (pill, 4.0f);
        g.setColour (theme::accent.withAlpha ((juce::uint8) 178));
        g.drawRoundedRectangle (pill, 4.0f, 1.0f);
        g.setColour (theme::text);
        g.setFont (font);
        g.drawText (noticeText, pill, juce::Justification::centred, true);
    }

    // The note is looked up again, as it may have gone since the hover was recorded.
    if (model.tool == Tool::separate && splitHover && dragMode == DragMode::none)
        if (const auto note = session.document.findNote (splitHover->id))
        {
            // The hover time is in source time and needs the note's own mapping to find its place
            // on screen.
            const float x = (float) geo.timeToX (note->sourceToPlayback (splitHover->time));
            const auto r = noteBounds (geo, *note, note->effectivePitch());
            juce::Path line;
            line.startNewSubPath (x, r.getY() - r.getHeight());
            line.lineTo (x, r.getY() + 2.0f * r.getHeight());
            juce::Path dashed;
            const float dashes[] = { 3.0f, 2.0f };
            juce::PathStrokeType (1.5f).createDashedStroke (dashed, line, dashes, 2);
            g.setColour (session.document.previewSplit (note->id, splitHover->time).has_value() ? theme::text
                                                                                 : theme::textMuted.withAlpha (0.5f));
            g.fillPath (dashed);
        }

    if (dragMode != DragMode::none && dragMode != DragMode::pan && dragMode != DragMode::marquee)
    {
        const auto text = dragReadoutText (notes);
        const auto font = skinFont (12.0f);
        g.setFont (font);
        // The box grows leftwards from the right edge but never past x = 60. At width 500, a text
        // of 100 pixels starts its box at 388 and ends at 496, which leaves 8 pixels before and 4
        // after.
        const float R = width > 60.0f ? width : 60.0f;
        const float left = std::max (R - font.getStringWidthFloat (text) - 12.0f, 60.0f);
        g.setColour (theme::panelBackground);
        g.fillRoundedRectangle (juce::Rectangle<float> (left, 2.0f, R - left, std::max (0.0f, std::min (height, 22.0f) - 4.0f)), 3.0f);
        g.setColour (theme::text);
        g.drawText (text, juce::Rectangle<float> (60.0f, 0.0f, std::max (0.0f, R - 64.0f), std::min (height, 22.0f)),
                    juce::Justification::centredRight, true);
    }

    if (session.document.notes.getNumChildren() == 0)
    {
        g.setFont (makeSkinFont (skinTypefaces()[0], 14.0f));
        g.setColour (theme::textMuted);
        // The session's own sentence says what it is doing; an idle stand-alone page invites an import.
        const bool idle = session.getStatus() == ManualSession::Status::idle && ! session.isBoundToARA();
        const juce::String hint = idle ? juce::String ("Import the vocal you recorded (WAV, AIFF, FLAC or MP3) to see and edit its notes.")
                                       : session.statusText();
        g.drawText (hint, geo.notes, juce::Justification::centred, true);
    }

    if (hasKeyboardFocus (false))
    {
        g.setColour (theme::accent);
        g.drawRoundedRectangle (juce::Rectangle<float> (-1.0f, -1.0f, width + 2.0f, height + 2.0f), 8.0f, 2.0f);
    }
}

void ManualRoll::resized()
{
    // Made on the first resize, so code that can run earlier, such as paint, tests it for null.
    if (pitchZoomBar == nullptr)
    {
        pitchZoomBar = std::make_unique<PitchZoomBar> (*this);
        addAndMakeVisible (*pitchZoomBar);
    }
    const int W = getWidth();
    pitchZoomBar->setBounds (W - std::min (W, 14), 0, std::min (W, 14), getHeight());
}
} // namespace quillo::ui
