#pragma once

#include "manual/analysis/AlgorithmKind.h"
#include "manual/document/ManualDocument.h"
#include "ui/manual/RollGeometry.h"
#include "ui/manual/ViewRange.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quillo::ui
{
// The roll's tools; the number is also the tool's key (0 for Transition).
enum class RollTool : int32_t
{
    main = 0,
    pitch = 1,
    drift = 2,
    modulation = 3,
    formant = 4,
    timing = 5,
    separate = 6,
    join = 7,
    gain = 8,
    transition = 9
};

// Whether the working algorithm offers the tool; values outside the ten count as offered.
bool isToolAvailable (RollTool tool, const quillo::manual::AlgorithmCapabilities& capabilities);

// The note value a value tool edits; the transition glide for every tool without its own.
quillo::manual::ManualDocument::Shape valueKindForTool (RollTool tool);

// The time extent the view may cover: at least 1 s, the take, and a running scan preview.
double viewExtent (double takeDuration, std::optional<double> previewEndSeconds);

// The view limited to 0.25 s .. extent + 1 s across, -0.5 .. extent + 0.5 s in time, and
// 6..96 semitones within MIDI 12..108 (the fixed 57..63 band when the units have no pitch).
quillo::manual::ViewRange clampView (quillo::manual::ViewRange view, double extent, bool pitched);

// The pitch span around the effective pitches (2 semitones of room each side, 6..96), or none
// when no pitch is positive and finite.
std::optional<std::pair<float, float>> vocalPitchSpan (const std::vector<double>& pitches);

// A note can be shown: it exists, and is confident or unsure notes are shown.
bool isNoteVisible (const quillo::manual::ManualDocument& document, int64_t noteId, bool showUnsure);
// Drops every id the document no longer holds.
void pruneSelection (std::set<int64_t>& selection, const quillo::manual::ManualDocument& document);

// The view, history, tools and follow paging of the roll, without a component: every
// operation is the decision, the roll repaints and notifies after it. Message thread.
class RollViewModel
{
public:
    static constexpr size_t maxHistory = 32;

    quillo::manual::ViewRange view;
    std::vector<quillo::manual::ViewRange> viewHistory; // oldest first
    double lastHistoryPushSeconds = 0.0;
    RollTool tool = RollTool::main;
    RollTool previousTool = RollTool::main;
    bool followPlayhead = false;
    double followHoldUntilMs = 0.0;

    // Every touch of the view suspends follow paging for 2 s.
    void holdOffFollowPlayhead (double nowMs) { followHoldUntilMs = nowMs + 2000.0; }
    // The per-frame paging step: only while following and playing, with nobody touching the
    // view, after the hold-off and with a playhead inside the take.
    bool followPageIfDue (double playhead, double duration, bool playing, bool interacting, double nowMs);

    // Where a zoom key anchors the time axis: the first selected note's start (kept inside the
    // notes area), else the playhead while it is in view, else the middle.
    float zoomAnchorX (const RollGeometry& geometry, std::optional<double> firstSelectedStart,
                       double lastPlayhead) const;

    // Stores a time span after saving the view in the history, then clamps.
    void setTimeView (double t0, double t1, double extent, bool pitched);
    // Stores a pitch span and clamps; false, changing nothing, for a non-finite or empty span.
    bool setPitchView (float p0, float p1, double extent, bool pitched);

    // Zooms the time axis around the time at x; the factor is limited so that the span stays
    // at least 0.25 s and is never widened past the take (at least 1 s) plus 1 s. Returns t0.
    double zoomTimeAround (const RollGeometry& geometry, float x, double factor, double duration);
    // Zooms the pitch axis around the pitch at y within 6..96 semitones.
    void zoomPitchAround (const RollGeometry& geometry, float y, double factor);

    // Appends the view unless it equals the last entry; keeps the newest 32.
    void pushViewHistory();
    // One entry per continuous gesture: pushes only after more than 0.5 s of quiet.
    void pushViewHistoryThrottled (double nowSeconds);
    // The last entry becomes the view (clamped); false on an empty history.
    bool backToPreviousView (double extent, bool pitched);

    // False and no change for a tool the algorithm does not offer.
    bool setTool (RollTool newTool, const quillo::manual::AlgorithmCapabilities& capabilities);
    // A new algorithm that no longer offers the tool falls back to Main.
    void dropUnavailableTool (const quillo::manual::AlgorithmCapabilities& capabilities);

    // Pages the view so that the playhead stays between 15 % and 75 % of it (landing at 25 %
    // or 75 %); true when the view moved.
    bool followPage (double playhead, double duration);

    // Fits: the whole take with every note; the selected notes (or the confident sung range
    // without a selection); the sung pitch range only, without a history entry.
    void fitAll (const std::vector<quillo::manual::ManualDocument::Note>& notes, double duration, double extent,
                 bool pitched);
    void fitSelection (const std::vector<quillo::manual::ManualDocument::Note>& notes,
                       const std::set<int64_t>& selection, bool showUnsure, double duration, double extent,
                       bool pitched);
    bool fitVocalRange (const std::vector<quillo::manual::ManualDocument::Note>& notes,
                        const std::set<int64_t>& selection, bool showUnsure, double extent, bool pitched);

    // The opening view of a new take: 12 s from half a second before its first note, the
    // pitch span fitted to what plays there.
    void fitNewTake (const std::vector<quillo::manual::ManualDocument::Note>& notes, double duration,
                     float notesHeightPx, double extent, bool pitched);
};

// The pitch zoom strip at the roll's right edge: its whole height shows MIDI 12..108 over the
// roll's notes area.
namespace pitchzoom
{
float pitchAtY (juce::Rectangle<float> notesArea, float y);
juce::Rectangle<float> thumbBounds (juce::Rectangle<float> notesArea, float barWidth,
                                    const quillo::manual::ViewRange& view);
// 2 the top grip (p1), 3 the bottom grip (p0), 1 the thumb, 0 beside it.
int32_t hitZone (juce::Rectangle<float> thumb, float y);
// The pitch view a drag in a zone asks for, from the view at the press and the pitch moved.
std::optional<std::pair<float, float>> dragTo (int32_t zone, const quillo::manual::ViewRange& pressView,
                                               float deltaPitch);
// A press beside the thumb first centres the pitch view on the pressed pitch (keeping its
// span) and then drags it like the thumb; elsewhere the zone and view stay as they are.
struct Press
{
    int32_t zone = 0;
    std::optional<std::pair<float, float>> centredView;
};
Press press (int32_t zone, const quillo::manual::ViewRange& view, float pressedPitch);
} // namespace pitchzoom
} // namespace quillo::ui
