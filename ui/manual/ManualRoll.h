#pragma once

#include "core/TempoMap.h"
#include "core/dsp/ScaleQuantizer.h"
#include "manual/session/ManualSession.h"
#include "ui/manual/RollPainter.h"
#include "ui/manual/RollViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace quillo::ui
{
class PitchZoomBar;

// One entry of the snapping grid table: kind 0 off, 1 musical (beats), 2 seconds.
struct GridOption
{
    int32_t kind = 0;
    double value = 0.0;
    juce::String label;
};
const std::vector<GridOption>& gridOptions();

// The piano-roll note editor of Manual mode. Lives inside the workspace and never outlives
// its session. Message thread only.
class ManualRoll : public juce::Component, public juce::SettableTooltipClient
{
public:
    using Tool = RollTool;
    using Note = quillo::manual::ManualDocument::Note;

    enum class DragMode : int32_t
    {
        none = 0,
        rulerSeek,
        pitch,
        moveTiming,
        stretchStart,
        stretchEnd,
        value,
        pan,
        marquee,
        timeHandle,
        regionEdge,
        fadeIn,
        fadeOut
    };

    struct RegionHit
    {
        double start = 0.0, end = 0.0;
        quillo::manual::UnvoicedKind kind = quillo::manual::UnvoicedKind::sibilant;
        bool enabled = true, corrected = false;
        int32_t edge = 0;
    };

    struct SplitHover
    {
        int64_t id = 0;
        double time = 0.0;
    };

    explicit ManualRoll (quillo::manual::ManualSession& session);
    ~ManualRoll() override;

    // Hooks --------------------------------------------------------------------------------
    std::function<bool (double seconds, bool final)> seekHost;
    juce::String rulerHint { "Enable FL Studio Playhead Bridge in View to seek the DAW" };
    std::function<void (const juce::String& key, const juce::var& value)> writeSetting;
    std::set<int64_t> selection;
    std::function<void()> viewChanged;
    std::function<std::optional<quillo::dsp::ScaleQuantizer>()> scaleProvider;

    // View ---------------------------------------------------------------------------------
    RollGeometry layout() const;
    const quillo::manual::ViewRange& getView() const { return model.view; }
    void refresh (double playheadSeconds, bool playing);
    void setTimeView (double t0, double t1);
    void setPitchView (float p0, float p1);
    void zoomTimeBy (bool pitchAxis, double factor);
    bool backToPreviousView();
    void fitSelection();
    void fitAll();
    void fitVocalRange();
    void holdOffFollowPlayhead();
    const std::vector<quillo::manual::ViewRange>& getViewHistory() const { return model.viewHistory; }

    // Tools and layers ---------------------------------------------------------------------
    bool setTool (Tool newTool);
    Tool getTool() const { return model.tool; }
    bool isToolAvailable (Tool t) const;
    quillo::manual::ManualDocument::Shape valueKindForTool() const { return quillo::ui::valueKindForTool (model.tool); }
    void setLayers (bool waveform, bool originalCurve, bool grid, bool unsure);
    bool isNoteVisible (int64_t id) const;
    void setShowSibilants (bool show);
    bool getShowSibilants() const { return showSibilants; }
    void setFollowPlayhead (bool follow);
    bool getFollowPlayhead() const { return model.followPlayhead; }
    void setMusicalContext (const TempoMap& map, double timeOffset, uint16_t scaleMask, int key);
    void setPreviewNotes (std::optional<std::vector<Note>> preview);
    void setNoteAppearance (bool shaded, bool scaleNotesOnly);
    const RollPaintContext& paintContext() const { return context; }

    // Grid, quantize and edits -------------------------------------------------------------
    std::optional<double> gridTimeAt (double takeSeconds) const;
    juce::String gridLabel() const;
    void setGrid (int32_t kind, double value);
    int32_t getGridKind() const { return gridKind; }
    double getGridValue() const { return gridValue; }
    double getQuantizeStrength() const { return quantizeStrength; }
    void setQuantizeStrength (double strength) { quantizeStrength = juce::jlimit (0.0, 1.0, strength); }
    const TempoMap& getGridTempoMap() const { return gridTempoMap; }
    void quantizeSelection();
    void resetSelection();
    void undo();
    void redo();
    void commitEdit (bool changed);

    // Whether a radial note menu is open and not closing (the workspace hides its read-out).
    bool hasOpenRadialMenu() const { return false; }

    // Painting -----------------------------------------------------------------------------
    void paint (juce::Graphics& g) override;
    void resized() override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }

    // The roll's content into bounds, with the drawing's own inputs (benchmarks call it).
    static void paintNotesAndRegions (juce::Graphics& g, juce::Rectangle<float> bounds,
                                      const std::vector<Note>& notes, const quillo::manual::Analysis* analysis,
                                      const quillo::manual::ViewRange& view, const RollPaintContext& context);

    PitchZoomBar* getPitchZoomBar() const { return pitchZoomBar.get(); }

    // Transient notice over the roll, drawn until the millisecond counter passes untilMs.
    void showNotice (const juce::String& text, juce::Point<float> anchor, double untilMs);

    // Drag state read by painting; the pointer gestures set it.
    DragMode dragMode = DragMode::none;
    std::optional<Note> dragNote;
    double dragValue = 0.0;
    size_t dragHandleIndex = 0;
    double dragTimeDelta = 0.0;
    double pitchDragDelta = 0.0;
    std::optional<RegionHit> regionHit;
    RegionCorrection regionEdit;
    std::optional<SplitHover> splitHover;
    juce::Rectangle<float> marquee;

private:
    friend class PitchZoomBar;

    bool pitched() const;
    double takeDuration() const;
    double extent() const;
    void afterViewChange();
    std::optional<std::vector<Note>> timingDragPreview() const;
    void paintOverlays (juce::Graphics& g, const RollGeometry& geometry, const std::vector<Note>& notes);

    bool showSibilants = false;
    std::unique_ptr<PitchZoomBar> pitchZoomBar;
    juce::String noticeText;
    juce::Point<float> noticeAnchor;
    double noticeUntilMs = 0.0;

    quillo::manual::ManualSession& session;
    RollViewModel model;
    quillo::manual::CorrectionCurve committedCurve;
    RollPaintContext context;
    TempoMap gridTempoMap;
    int32_t gridKind = 1;
    double gridValue = 0.25;
    double quantizeStrength = 1.0;
    juce::String takeKey;
    int revisionSeen = -1; // nothing processed yet: the first frame shows a take already there
    double lastPlayhead = -1.0;

    // The curve of the last live edit and what it was built from.
    struct LiveCurveKeys
    {
        const quillo::manual::Analysis* analysis = nullptr;
        int revision = -1;
        std::set<int64_t> selection;
        Tool tool = Tool::main;
        DragMode dragMode = DragMode::none;
        double pitchDragDelta = 0.0, dragValue = 0.0;
        int32_t previewGeneration = 0;
        bool operator== (const LiveCurveKeys& o) const
        {
            return analysis == o.analysis && revision == o.revision && selection == o.selection && tool == o.tool
                && dragMode == o.dragMode && pitchDragDelta == o.pitchDragDelta && dragValue == o.dragValue
                && previewGeneration == o.previewGeneration;
        }
    };
    quillo::manual::CorrectionCurve liveCurve;
    std::optional<LiveCurveKeys> liveCurveKeys;

    std::optional<std::vector<Note>> previewNotes;
    int32_t previewGeneration = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ManualRoll)
    JUCE_DECLARE_NON_COPYABLE (ManualRoll)
};
} // namespace quillo::ui
