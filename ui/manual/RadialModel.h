#pragma once

#include "core/dsp/ScaleQuantizer.h"
#include "manual/document/ManualDocument.h"
#include "ui/manual/RollGeometry.h"
#include "ui/manual/RollViewModel.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace quillo::ui
{
// Everything the radial note menu shows and runs, built for one selection. The menu holds no
// editing knowledge of its own. A snapshot: nothing in it follows later changes.
struct RadialModel
{
    struct Option
    {
        juce::String text;
        juce::String tooltip;
        int32_t glyph = 0;
        bool enabled = false;
        std::function<void()> action;
        juce::String result;
        bool staysOpen = false; // run, stay open and rebuild instead of closing
        std::function<void()> preview;
    };

    struct Sector
    {
        juce::String label;
        juce::String tooltip;
        int32_t glyph = 0;
        std::function<void()> activate; // empty: the sector only opens its options
        std::vector<Option> options;
        int32_t defaultOption = -1;
        juce::String value;
        juce::String key;
        bool edited = false;
        std::function<bool (int steps, bool merge)> step;
    };

    enum SectorIndex
    {
        pitchSector = 0,
        driftSector,
        vibratoSector,
        formantSector,
        gainSector,
        resetSector,
        splitJoinSector,
        timingSector,
        numSectors
    };

    juce::String title;
    juce::String subtitle;
    std::array<Sector, numSectors> sectors;
    std::function<bool()> isStillValid;
    std::function<void()> showAllOptions;
    std::function<bool (juce::Point<float>)> redirectRightClick;
    juce::String unavailableText { "not available for this selection" };
    int32_t initialSector = -1;
    std::function<void (int sector, const juce::String& text)> rememberChoice;
    std::function<RadialModel()> rebuild;
    std::function<void()> clearPreview;

    RadialModel() = default;
    RadialModel (RadialModel&&) = default;
    RadialModel& operator= (RadialModel&&) = default;
    RadialModel (const RadialModel&) = delete;
    RadialModel& operator= (const RadialModel&) = delete;
};

// What the radial model reads of the roll and what its actions run on it. The roll
// implements it; the model's closures hold only a weak reference and do nothing once the
// roll is gone. Message thread.
class RadialHost
{
public:
    virtual ~RadialHost() = default;

    // Reads
    virtual quillo::manual::ManualDocument& radialDocument() = 0;
    virtual std::set<int64_t> selectedIds() const = 0;
    virtual std::optional<quillo::dsp::ScaleQuantizer> radialScale() = 0; // the scaleProvider hook
    virtual bool hasScaleProvider() const = 0;
    virtual bool isNoteVisible (int64_t noteId) const = 0;
    virtual double splitTimeAt (int64_t noteId, float x) = 0; // without Alt
    virtual RollGeometry layout() const = 0;
    virtual double playbackToSourceTime (double playbackSeconds) const = 0; // through the time-warp map
    virtual bool isShowingInManualMode() const = 0; // visible (and its parent), session active
    virtual juce::String rememberedRadialOption (int sector) const = 0;
    virtual int32_t lastRadialSector() const = 0;
    virtual void rememberRadialChoice (int sector, const juce::String& text) = 0;

    // Roll operations
    virtual bool setTool (RollTool tool) = 0;
    virtual void nudgePitch (double semitones) = 0;
    virtual void joinSelection() = 0;
    virtual void resetSelection() = 0;
    virtual void setSelectionValue (quillo::manual::ManualDocument::Shape shape, double value) = 0;
    virtual void correctSelectionPitch (const quillo::dsp::ScaleQuantizer& scale, double amount) = 0;
    virtual void commitEdit (bool changed) = 0; // marks the session edited when changed, prunes, repaints
    virtual void setSelection (std::set<int64_t> ids) = 0;
    virtual void markEdited() = 0;
    virtual void repaintRoll() = 0;
    virtual void showInspector (int commandId, juce::Point<float> point) = 0;
    virtual void contextMenu (juce::Point<float> point) = 0;
    virtual void setPreviewNotes (std::optional<std::vector<quillo::manual::ManualDocument::Note>> preview) = 0;
    // The roll's own size and the point of its parent in roll coordinates.
    virtual juce::Point<int> rollSize() const = 0;
    virtual juce::Point<float> fromParent (juce::Point<float> parentPoint) const = 0;
    // A region menu, the radial menu or the context menu, as a right-click there would open.
    virtual void dispatchRightClick (juce::Point<float> rollPoint) = 0;
    // A pitch move for the selection, shortened so that no selected note leaves its transpose
    // range.
    virtual double radialPitchDelta (double semitones);

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (RadialHost)
};

// Runs a closure on the roll only while it still exists.
template <typename Fn>
std::function<void()> onRadialHost (juce::WeakReference<RadialHost> ref, Fn fn)
{
    return [ref, fn]() mutable {
        if (auto* host = ref.get())
            fn (*host);
    };
}

// `semitones` limited so that every selected note's effective transpose stays in range.
double clampPitchDeltaFor (const quillo::manual::ManualDocument& document, const std::set<int64_t>& selection,
                           double semitones);

// The model for the roll's selection (hasTarget) or for a right-click off any note.
// Changes nothing.
RadialModel buildRadialModel (RadialHost& host, juce::Point<float> point, bool hasTarget);

// The length of the short fades: a quarter of the shortest note, at most 0.15 s.
double shortFadeLength (const std::vector<quillo::manual::ManualDocument::Note>& target);

// "+13 c", "\u22127 c", "0 c": the cents of a pitch from its nearest semitone.
juce::String formatCents (double pitch);
} // namespace quillo::ui
