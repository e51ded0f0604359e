#include "RollFixtures.h"
#include "ui/EditorTestSupport.h"

#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

// The editor's shortcuts wherever the keyboard focus is inside it: after a click on a toolbar
// button, on any control that can hold the focus, on the main view and on the editor itself.
using namespace quillo;

namespace
{
struct ShortcutPage
{
    uitest::EditorRig rig;

    ShortcutPage()
    {
        rig.home.write ("reduceMotion", true);
        auto& editor = rig.open();
        // On a display the editor is a window of its own, so clicks and keys come through it
        // as the user's do.
        if (uitest::haveDisplay())
            editor.addToDesktop (0);
        editor.setVisible (true);
        editor.roomOnScreen = [] { return std::optional<juce::Point<int>> (juce::Point<int> (1912, 1136)); };
        editor.fitToDisplay();
        uitest::userClick (rig.view().manualTab);
        rig.frames (3);
        rollfixtures::load (session().document, 4.0, { { 0.5, 1.5, 60.0f }, { 2.0, 3.0, 64.0f } });
        rig.frames (2);
    }
    manual::ManualSession& session() { return rig.processor->session; }
    ui::ManualWorkspace& page() { return *rig.view().workspace; }
    double transpose() { return session().document.findNote (1)->transpose; }

    // Every control of the editor that can hold the keyboard focus and is shown, with the main
    // view and the editor.
    std::vector<juce::Component*> focusHolders()
    {
        std::vector<juce::Component*> found { rig.editor.get(), &rig.view() };
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
                if (child->isVisible())
                {
                    if (child->getWantsKeyboardFocus() && child->isEnabled())
                        found.push_back (child);
                    walk (*child);
                }
        };
        walk (rig.view());
        return found;
    }
};

juce::String nameOf (juce::Component& c)
{
    auto name = c.getName() + " " + c.getTitle();
    if (auto* b = dynamic_cast<juce::Button*> (&c))
        name << " " << b->getButtonText();
    return name + " (" + typeid (c).name() + ")";
}

const auto ctrl = juce::ModifierKeys::commandModifier;
const auto ctrlShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
} // namespace

TEST (EditorShortcuts, redoWorksRightAfterAClickOnUndo)
{
    ShortcutPage p;
    auto& roll = p.page().roll;
    roll.selection = { 1 };
    ASSERT_TRUE (uitest::userKey (roll, juce::KeyPress (juce::KeyPress::upKey)));
    ASSERT_DOUBLE_EQ (p.transpose(), 1.0);
    p.rig.frames();

    // The user's sequence: Undo clicked (it stays the last thing clicked), then a redo key,
    // from wherever the window has put the focus.
    for (const auto& [key, name] : { std::pair { juce::KeyPress ('y', ctrl, 'y'), "Ctrl+Y" },
                                     std::pair { juce::KeyPress ('z', ctrlShift, 'Z'), "Ctrl+Shift+Z" } })
    {
        uitest::userClick (p.page().undoButton);
        p.rig.frames();
        ASSERT_DOUBLE_EQ (p.transpose(), 0.0) << name;
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto& from = focused != nullptr ? *focused : (juce::Component&) p.page().undoButton;
        EXPECT_TRUE (uitest::userKey (from, key)) << name << " from " << nameOf (from);
        EXPECT_DOUBLE_EQ (p.transpose(), 1.0) << name << " after a click on Undo";
        p.rig.frames();
    }
}

TEST (EditorShortcuts, everyShortcutWorksWhereverTheFocusIsInsideTheEditor)
{
    ShortcutPage p;
    auto& roll = p.page().roll;
    const auto holders = p.focusHolders();
    ASSERT_GE (holders.size(), 12u);
    for (auto* c : holders)
    {
        const auto name = nameOf (*c);
        if (uitest::haveDisplay())
        {
            c->grabKeyboardFocus();
            ASSERT_TRUE (c->hasKeyboardFocus (false) || c == p.rig.editor.get()) << name;
        }
        // A roll key, the undo and both redo keys, and a tool key, each from this control; a
        // box or a slider keeps the arrow keys for itself, so its note is moved from the roll.
        roll.selection = { 1 };
        const auto before = p.transpose();
        const bool usesArrows = dynamic_cast<juce::ComboBox*> (c) != nullptr || dynamic_cast<juce::Slider*> (c) != nullptr;
        const juce::KeyPress up (juce::KeyPress::upKey);
        EXPECT_TRUE (usesArrows ? roll.keyPressed (up) : uitest::userKey (*c, up)) << name;
        EXPECT_DOUBLE_EQ (p.transpose(), before + 1.0) << name << ": Up";
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('z', ctrl, 'z'))) << name;
        EXPECT_DOUBLE_EQ (p.transpose(), before) << name << ": Ctrl+Z";
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('y', ctrl, 'y'))) << name;
        EXPECT_DOUBLE_EQ (p.transpose(), before + 1.0) << name << ": Ctrl+Y";
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('z', ctrl, 'z'))) << name;
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('z', ctrlShift, 'Z'))) << name;
        EXPECT_DOUBLE_EQ (p.transpose(), before + 1.0) << name << ": Ctrl+Shift+Z";
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('z', ctrl, 'z'))) << name;
        EXPECT_DOUBLE_EQ (p.transpose(), 0.0) << name;
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('2', {}, '2'))) << name;
        EXPECT_EQ (roll.getTool(), ui::ManualRoll::Tool::pitch) << name << ": 2";
        EXPECT_TRUE (uitest::userKey (*c, juce::KeyPress ('1', {}, '1'))) << name;
        EXPECT_EQ (roll.getTool(), ui::ManualRoll::Tool::main) << name << ": 1";
    }
}
