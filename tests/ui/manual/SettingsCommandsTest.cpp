#include "RollFixtures.h"
#include "ui/EditorTestSupport.h"

#include <gtest/gtest.h>

// The settings panel's note-editor commands, run through the real editor on the Manual
// workspace's roll.
using namespace quillo::ui;

TEST (SettingsCommands, aPanelCommandRunsOnTheManualRollAsOneNamedUndoStep)
{
    uitest::EditorRig rig;
    rig.open();
    rig.frames();
    auto& view = rig.view();
    view.manualTab.triggerClick();
    uitest::pump();
    ASSERT_NE (view.workspace, nullptr);
    auto& session = rig.processor->session;
    rollfixtures::load (session.document, 4.0, { { 1.0, 1.5, 60.0f }, { 2.0, 2.5, 62.0f } });
    auto& roll = view.workspace->roll;
    ASSERT_EQ (view.settingsPanel.roll, &roll);

    // An edit to restore, then the panel is shown: its commands follow the roll.
    ASSERT_TRUE (session.document.shapeNotes ({ 1 }, quillo::manual::ManualDocument::Shape::formant, 3.0));
    view.settingsPanel.setVisible (true);
    auto& selectAll = view.settingsPanel.commandButtons[0];
    auto& clearSelection = view.settingsPanel.commandButtons[1];
    auto& restore = view.settingsPanel.commandButtons[5];
    EXPECT_TRUE (selectAll.isEnabled());
    EXPECT_FALSE (clearSelection.isEnabled()) << "nothing is selected";
    EXPECT_TRUE (restore.isEnabled());
    EXPECT_TRUE (view.settingsPanel.vocalHandling.isEnabled());

    selectAll.triggerClick();
    uitest::pump();
    EXPECT_EQ (roll.selection.size(), 2u);
    EXPECT_TRUE (clearSelection.isEnabled());

    const auto steps = session.document.undoManager.getUndoDescriptions().size();
    restore.triggerClick();
    uitest::pump();
    EXPECT_EQ (session.document.undoManager.getUndoDescriptions().size(), steps + 1);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Restore detected notes");
    // The rebuilt notes take fresh ids (the edited note 1 is gone) and their default shapes.
    EXPECT_FALSE (session.document.findNote (1).has_value());
    ASSERT_EQ (session.document.notes.getNumChildren(), 2);
    const auto rebuilt = session.document.getNote (0);
    EXPECT_GT (rebuilt.id, 2);
    EXPECT_NEAR (rebuilt.start, 1.0, 1e-9);
    EXPECT_NEAR (rebuilt.formant, 0.0, 1e-9);
}
