#include "manual/session/SessionTestSupport.h"
#include "ui/EditorTestSupport.h"

#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

// The folders the Manual page's choosers were last used in come back with the editor; a stored
// path that is not absolute is not taken.
TEST (EditorChooserFolders, theLastImportAndExportFoldersComeBackWithTheEditor)
{
    sessiontest::ScratchFolder scratch;
    const auto imports = scratch.dir.getChildFile ("Takes");
    const auto exports = scratch.dir.getChildFile ("Mixes");
    {
        uitest::EditorRig rig;
        rig.home.write ("lastImportFolder", imports.getFullPathName());
        rig.home.write ("lastExportFolder", exports.getFullPathName());
        rig.open();
        ASSERT_NE (rig.view().workspace, nullptr);
        EXPECT_EQ (rig.view().workspace->importFolder, imports);
        EXPECT_EQ (rig.view().workspace->exportFolder, exports);
    }
    {
        uitest::EditorRig rig;
        rig.home.write ("lastImportFolder", "relative/place");
        rig.open();
        EXPECT_EQ (rig.view().workspace->importFolder, juce::File());
        EXPECT_EQ (rig.view().workspace->exportFolder, juce::File());
    }
}
