#pragma once

#include "core/TempoMap.h"
#include "core/dsp/ScaleQuantizer.h"
#include "manual/render/TimeWarp.h"
#include "manual/session/ManualSession.h"
#include "ui/EditorCommandTarget.h"
#include "ui/manual/NoteMenuCommands.h"
#include "ui/manual/RadialNoteMenu.h"
#include "ui/manual/RollPainter.h"
#include "ui/manual/RollViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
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

// The flat toggle style of the editor's panels and toolbar: the look-and-feel reads "flat",
// "accentOn" and "bold"; the button wants keyboard focus but a click does not take it.
void styleToggleButton (juce::Button& button);

// The piano-roll note editor of Manual mode. Lives inside the workspace and never outlives
// its session. Message thread only.
class ManualRoll : public juce::Component, public juce::SettableTooltipClient, public EditorCommandTarget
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

    // Pointer editing -----------------------------------------------------------------------
    struct HandleHit
    {
        int64_t id = 0;
        size_t index = 0;
    };
    struct FadeHit
    {
        int64_t id = 0;
        bool fadeOut = false;
    };
    std::optional<int64_t> hitNote (juce::Point<float> p) const;
    std::optional<int64_t> hitNoteOrSelection (juce::Point<float> p) const;
    std::optional<HandleHit> hitTimeHandle (juce::Point<float> p) const;
    std::optional<FadeHit> hitFadeHandle (juce::Point<float> p) const;
    std::optional<RegionHit> hitRegion (juce::Point<float> p) const;
    double splitTimeAt (int64_t id, float x, bool free) const;
    quillo::manual::TimeWarpMap displayWarpMap() const;
    void snapAt (int64_t id, juce::Point<float> p);
    juce::PopupMenu regionMenu (const RegionHit& hit);
    // Shows the region's menu at the roll; its answer is checked against the take of now.
    void openRegionMenu (const RegionHit& hit);
    void applyRegionMenuChoice (int result, const RegionHit& hit, const juce::String& takeKeyAtOpen);
    juce::String noteSummary (const Note& note) const;
    const juce::String& getNoticeText() const { return noticeText; }

    // What the pointer at p points at: its cursor and its tooltip.
    struct Hover
    {
        juce::MouseCursor cursor { juce::MouseCursor::NormalCursor };
        juce::String tooltip;
    };
    Hover hoverAt (juce::Point<float> p) const;
    // The tooltip of what lies under the pointer now.
    juce::String getTooltip() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scaleFactor) override;

    // Keys and commands --------------------------------------------------------------------
    bool keyPressed (const juce::KeyPress& key) override;
    bool canRunEditorCommand (int id) const override;
    void runEditorCommand (int id) override;
    bool hasUsableSource() const override;
    bool isVocal() const override;
    void copyCorrections();
    void pasteCorrections();
    void nudgePitch (double semitones);
    double clampPitchDelta (double semitones) const;
    void removeSelected();
    void joinSelection();
    void correctSelectionPitch (const quillo::dsp::ScaleQuantizer* scale, double amount);
    void setSelectionValue (quillo::manual::ManualDocument::Shape shape, double value);
    std::vector<int64_t> selectedIds() const { return { selection.begin(), selection.end() }; }
    const std::optional<Note>& getClipboardNote() const { return clipboardNote; }

    // Asks an OK/Cancel question; the default shows the asynchronous alert window with the
    // question icon, and runs onConfirm for the first button.
    std::function<void (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                        std::function<void()> onConfirm)>
        askToConfirm;
    // Shows a popup menu at the pointer and hands its result back (tests answer it directly).
    std::function<void (juce::PopupMenu menu, std::function<void (int)> onResult)> showPopupMenu;

    // The note context menu ----------------------------------------------------------------
    // What a context menu was built for; its answer is checked against it.
    struct ContextState
    {
        juce::Point<float> point;
        std::set<int64_t> selectionAtOpen;
        juce::String takeKeyAtOpen;
        double addStart = 0.0, addEnd = 0.0;
        bool addOffered = false;
    };
    struct ContextMenu
    {
        juce::PopupMenu menu;
        ContextState state;
    };
    // Builds the menu for a point (selecting the note there first when it is not selected).
    ContextMenu buildContextMenu (juce::Point<float> p);
    // Builds and shows it at the pointer; the answer comes back later.
    void contextMenu (juce::Point<float> p);
    void handleContextCommand (int id, const ContextState& state);

    // The value panels ---------------------------------------------------------------------
    // Each opens in a call-out box at p (roll coordinates) and applies one named edit to the
    // notes it was opened for, unless the take changed meanwhile.
    void showInspector (int commandId, juce::Point<float> p);
    void showTimeHandle (size_t handleIndex, juce::Point<float> p);
    void showLeveling (juce::Point<float> p);
    void showPitchMacro (juce::Point<float> p);
    // Where a panel goes; the default launches a call-out box on the top-level component.
    std::function<void (std::unique_ptr<juce::Component> panel, juce::Point<int> at)> showPanel;

    // The radial note menu ----------------------------------------------------------------
    // Whether a radial note menu is open and not closing (the workspace hides its read-out).
    bool hasOpenRadialMenu() const;
    RadialNoteMenu* getRadialMenu() const { return radialMenu.get(); }
    // Opens the menu at p (roll coordinates) for the note there (made the selection when it
    // was not selected), or off any note.
    void showRadialMenu (std::optional<int64_t> id, juce::Point<float> p);
    // The menu's model for the selection (hasTarget) or for the point off any note.
    RadialModel radialModel (juce::Point<float> p, bool hasTarget);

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

    // The text of the running drag's read-out, from the notes as they are drawn.
    juce::String dragReadoutText (const std::vector<Note>& notes) const;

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
    // Where the pointer was last seen over the roll; none once it has left.
    std::optional<juce::Point<float>> pointer;
    juce::Rectangle<float> marquee;
    juce::Point<float> pressPoint;
    double regionLowerLimit = 0.0, regionUpperLimit = 0.0;
    quillo::manual::ViewRange panStartView;
    float pitchDragRefY = 0.0f;
    juce::Point<float> marqueeAnchor;
    std::set<int64_t> marqueeBase;

private:
    friend class RollRadialHost;
    // The right-button marking gesture over an open menu; true when it took the event.
    bool markingGestureDrag (const juce::MouseEvent& e);
    bool markingGestureUp (const juce::MouseEvent& e);
    bool analysing() const;
    void cancelDrag();
    void openPanel (std::unique_ptr<juce::Component> panel, juce::Point<float> p);
    void stepSelectionTiming (int direction, bool fine);
    void selectNextVisible (bool backwards);
    void chooseToolKey (int keyDigit);
    double pointerTime (float x) const;
    double valueOfTool (const Note& n) const;
    juce::String takeKeyNow() const;
    std::optional<Note> clipboardNote;
    struct WarpCache
    {
        int revision = 0;
        std::shared_ptr<const quillo::manual::UnvoicedAnalysis> unvoiced;
        double duration = 0.0;
        quillo::manual::TimeWarpMap map;
    };
    mutable std::optional<WarpCache> warpCache;
    std::shared_ptr<juce::LookAndFeel> noteMenuLookAndFeel; // shared by the open editors
    int32_t lastToolKey = -1;
    double lastToolKeySeconds = 0.0;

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
    // Repaints once when a snap notice has run out; it goes with the roll, so nothing is left
    // pending after the roll is closed.
    struct NoticeExpiry : juce::Timer
    {
        std::function<void()> onExpire;
        void timerCallback() override
        {
            stopTimer();
            if (onExpire)
                onExpire();
        }
    } noticeExpiry;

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

    // The take's overview in the form the drawing reads, copied once per take.
    std::shared_ptr<const quillo::manual::ImportedAudio> overviewTake;
    quillo::manual::WaveformOverview takeOverview;

    std::optional<std::vector<Note>> previewNotes;
    int32_t previewGeneration = 0;

    std::array<juce::String, 8> rememberedRadialOptions;
    int32_t lastRadialSector = -1;
    std::unique_ptr<RadialHost> radialHost; // what the menu's model reads and runs on this roll
    std::unique_ptr<RadialNoteMenu> radialMenu;
    bool markingActive = false;
    juce::Point<float> markingPress;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ManualRoll)
    JUCE_DECLARE_NON_COPYABLE (ManualRoll)
};
} // namespace quillo::ui
