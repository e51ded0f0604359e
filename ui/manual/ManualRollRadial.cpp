/*
 * Opens, replaces and dismisses the roll's radial note menu and feeds a press-drag-release gesture
 * into it. The adapter class gives the menu model a narrow view of the roll, so what the model
 * reads or runs ends in the roll's own members. Showing a menu settles the selection, retires any
 * earlier menu, builds a model for the pressed point and opens the new component on the roll's
 * parent. The two gesture functions then act on that menu while markingActive is set, and the
 * release clears the flag.
 */
#include "ui/manual/ManualRoll.h"

#include "manual/render/TimeWarp.h"

namespace quillo::ui
{
// The radial menu's view of the roll: what its model reads and what its actions run. The roll
// owns it; the model's closures hold it weakly and do nothing once the roll has gone.
class RollRadialHost : public RadialHost
{
public:
    explicit RollRadialHost (ManualRoll& r) : roll (r) {}

    quillo::manual::ManualDocument& radialDocument() override { return roll.session.document; }
    std::set<int64_t> selectedIds() const override { return roll.selection; }
    std::optional<quillo::dsp::ScaleQuantizer> radialScale() override
    {
        return roll.scaleProvider ? roll.scaleProvider() : std::nullopt;
    }
    bool hasScaleProvider() const override { return (bool) roll.scaleProvider; }
    bool isNoteVisible (int64_t id) const override { return roll.isNoteVisible (id); }
    double splitTimeAt (int64_t id, float x) override { return roll.splitTimeAt (id, x, false); }
    RollGeometry layout() const override { return roll.layout(); }
    double playbackToSourceTime (double t) const override { return quillo::manual::warpTime (roll.displayWarpMap(), t); }
    // A roll without a parent needs only its own visibility; otherwise the direct parent must be
    // visible too. The session's active flag is required in both cases.
    bool isShowingInManualMode() const override
    {
        const auto* parent = roll.getParentComponent();
        return roll.isVisible() && (parent == nullptr || parent->isVisible()) && roll.session.active.load();
    }
    juce::String rememberedRadialOption (int s) const override { return roll.rememberedRadialOptions[(size_t) s]; }
    int32_t lastRadialSector() const override { return roll.lastRadialSector; }
    // The sector number is also the index into the remembered texts, so it must lie within that
    // array.
    void rememberRadialChoice (int s, const juce::String& text) override
    {
        roll.rememberedRadialOptions[(size_t) s] = text;
        roll.lastRadialSector = s;
    }
    bool setTool (RollTool tool) override { return roll.setTool (tool); }
    void nudgePitch (double semitones) override { roll.nudgePitch (semitones); }
    void joinSelection() override { roll.joinSelection(); }
    void resetSelection() override { roll.resetSelection(); }
    void setSelectionValue (quillo::manual::ManualDocument::Shape shape, double value) override
    {
        roll.setSelectionValue (shape, value);
    }
    void correctSelectionPitch (const quillo::dsp::ScaleQuantizer& scale, double amount) override
    {
        roll.correctSelectionPitch (&scale, amount);
    }
    void commitEdit (bool changed) override { roll.commitEdit (changed); }
    void setSelection (std::set<int64_t> ids) override { roll.selection = std::move (ids); }
    void markEdited() override { roll.session.markEdited(); }
    void repaintRoll() override { roll.repaint(); }
    void showInspector (int commandId, juce::Point<float> p) override { roll.showInspector (commandId, p); }
    void contextMenu (juce::Point<float> p) override { roll.contextMenu (p); }
    void setPreviewNotes (std::optional<std::vector<quillo::manual::ManualDocument::Note>> notes) override
    {
        roll.setPreviewNotes (std::move (notes));
    }
    juce::Point<int> rollSize() const override { return { roll.getWidth(), roll.getHeight() }; }
    juce::Point<float> fromParent (juce::Point<float> p) const override
    {
        auto* parent = roll.getParentComponent();
        return parent != nullptr ? roll.getLocalPoint (parent, p) : p;
    }
    // The point is in the roll's own coordinates. Regions are tested first, so one lying inside
    // the notes area opens its region menu and not the radial one.
    void dispatchRightClick (juce::Point<float> p) override
    {
        if (const auto region = roll.hitRegion (p))
            roll.openRegionMenu (*region);
        else if (roll.layout().notes.contains (p))
            roll.showRadialMenu (roll.hitNoteOrSelection (p), p);
        else
            roll.contextMenu (p);
    }
    double radialPitchDelta (double semitones) override { return roll.clampPitchDelta (semitones); }

private:
    ManualRoll& roll;
};

bool ManualRoll::hasOpenRadialMenu() const { return radialMenu != nullptr && ! radialMenu->isClosing(); }

RadialModel ManualRoll::radialModel (juce::Point<float> p, bool hasTarget)
{
    if (radialHost == nullptr)
        radialHost = std::make_unique<RollRadialHost> (*this);
    return buildRadialModel (*radialHost, p, hasTarget);
}

void ManualRoll::showRadialMenu (std::optional<int64_t> id, juce::Point<float> p)
{
    // Pressing a note outside the selection selects it alone, while pressing a selected one keeps
    // the group. With {3, 5} selected, id 5 leaves both and id 8 gives {8}.
    if (id && selection.count (*id) == 0)
        selection = { *id };
    dragMode = DragMode::none;
    if (radialMenu != nullptr)
    {
        // Never deleted from inside its own callbacks: the loop deletes it a moment later.
        radialMenu->close (false);
        juce::Component::SafePointer<RadialNoteMenu> old (radialMenu.release());
        juce::MessageManager::callAsync ([old] { delete old.getComponent(); });
    }
    auto* host = getParentComponent() != nullptr ? getParentComponent() : this;
    // The menu is a child of the host component, so its anchor is in the host's coordinates, while
    // the model still gets p in the roll's.
    const auto anchor = host == this ? p : host->getLocalPoint (this, p);
    radialMenu = std::make_unique<RadialNoteMenu> (radialModel (p, id.has_value()), anchor);
    juce::WeakReference<ManualRoll> weak (this);
    auto* opened = radialMenu.get();
    // Comparing the pointer keeps a late dismissal from a replaced menu from closing the one that
    // followed it.
    radialMenu->onDismissed = [weak, opened] {
        if (auto* roll = weak.get(); roll != nullptr && roll->radialMenu.get() == opened)
        {
            roll->radialMenu.reset();
            roll->repaint();
        }
    };
    radialMenu->open (*host);
    repaint();
}

bool ManualRoll::markingGestureDrag (const juce::MouseEvent& e)
{
    if (! markingActive)
        return false;
    if (radialMenu == nullptr || radialMenu->isClosing())
        return true;
    auto& menu = *radialMenu;
    const auto q = menu.getLocalPoint (this, e.position);
    // Within 10 pixels of the press nothing is tracked, so a slightly shaky click does not count
    // as a stroke. Both points are in the menu's coordinates.
    if (q.getDistanceFrom (markingPress) < 10.0f)
        return true;
    menu.trackPointer (q);
    const auto hit = menu.hitRing (q);
    menu.setHover (hit);
    // A stroke opens a sector by itself only when it began in the centre, no sector is open yet
    // and this one has options.
    if (hit.kind == RingHit::sector && ! menu.getModel().sectors[(size_t) hit.index].options.empty()
        && menu.getOpenSector() < 0 && menu.hitRing (markingPress).kind == RingHit::centre)
    {
        menu.clearDwell();
        menu.openSector (hit.index, true);
    }
    return true;
}

bool ManualRoll::markingGestureUp (const juce::MouseEvent& e)
{
    if (! markingActive)
        return false;
    // Cleared before the early exits, so the gesture ends even when the menu has closed meanwhile.
    markingActive = false;
    if (radialMenu == nullptr || radialMenu->isClosing())
        return true;
    const auto q = radialMenu->getLocalPoint (this, e.position);
    if (q.getDistanceFrom (markingPress) < 10.0f)
        return true; // stays open for clicking
    const auto hit = radialMenu->hitRing (q);
    if (hit.kind == RingHit::sector || hit.kind == RingHit::option)
        radialMenu->activate (hit);
    return true;
}
} // namespace quillo::ui
