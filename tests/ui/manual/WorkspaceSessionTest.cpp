/*
 * Drives a workspace built on a real session and reads the outcome from its buttons, status label
 * and roll view. The tests alternate between letting the session's work advance and calling
 * refresh by hand, and check the widgets after that refresh. One path runs from import through
 * render, a gain edit and undo; the other arms a scan and cancels it. In both, the session is
 * declared before the workspace that uses it, so it is destroyed after it.
 */
#include "RollFixtures.h"
#include "manual/session/SessionTestSupport.h"
#include "ui/UiTestSupport.h"

#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

// The workspace over a live session: a sung take imported from a file, analysed and rendered
// by the session's own jobs, then edited through the page.
using namespace quillo::ui;
using quillo::manual::ManualSession;

TEST (WorkspaceSession, importedTakeShowsItsNotesAndAClipWarningAfterALoudEdit)
{
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    sessiontest::ScratchFolder folder;
    constexpr double rate = 44100.0;
    const auto samples = rollfixtures::sungVoice();
    const auto file = folder.dir.getChildFile ("Lead.wav");
    sessiontest::writeWav (file, { samples }, rate);

    ManualSession session;
    session.setProcessingRate (rate);
    ManualWorkspace ws (session);
    ws.setSize (1400, 760);
    ws.confirmImport (file); // the chooser's answer; no edits, so no question
    // Waits only for the load job to exist, so the next refresh can catch the "Analysing" text.
    // Waiting for the render here would run past that stage.
    ASSERT_TRUE (sessiontest::runUntil ([&] { return session.hasLoadJob(); }, 30.0));
    ws.refresh (-1.0, false);
    EXPECT_TRUE (ws.statusLabel.getText().startsWith ("Analysing ")) << ws.statusLabel.getText();
    ASSERT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    ws.refresh (-1.0, false);
    EXPECT_EQ (ws.statusLabel.getText(), "Lead  3 notes");
    EXPECT_TRUE (uitest::near (ws.statusLabel.findColour (juce::Label::textColourId), theme::text));
    EXPECT_TRUE (ws.exportButton.isEnabled());
    EXPECT_EQ (ws.statusLabel.getTooltip(), file.getFullPathName());
    // The opening view shows the whole short take.
    EXPECT_NEAR (ws.roll.getView().t0, 0.0, 1e-9);
    EXPECT_GE (ws.roll.getView().t1, 2.5);

    // Every note 24 dB louder: the render clips, and the status line says where.
    std::vector<int64_t> all;
    // All ids go into one shapeNotes call, and the single undo further down has to reverse the
    // whole change.
    for (const auto& n : session.document.getNotes())
        all.push_back (n.id);
    // A gain of 24 dB multiplies amplitude by about 15.8, so any rendered peak above roughly 0.063
    // passes 1.0.
    ws.roll.commitEdit (session.document.shapeNotes (all, quillo::manual::ManualDocument::Shape::gain, 24.0));
    ASSERT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    ws.refresh (-1.0, false);
    ASSERT_NE (session.snapshot, nullptr);
    ASSERT_GT (session.snapshot->peak, 1.0f);
    // The two escaped bytes are the UTF-8 form of a middle dot, hence fromUTF8 instead of a plain
    // literal.
    EXPECT_TRUE (ws.statusLabel.getText().contains (juce::String::fromUTF8 ("  \xc2\xb7  Edits clip: peak +"))) << ws.statusLabel.getText();
    EXPECT_TRUE (ws.statusLabel.getText().endsWith (" s; lower the gain there"));
    EXPECT_TRUE (uitest::near (ws.statusLabel.findColour (juce::Label::textColourId), theme::amber));
    EXPECT_TRUE (ws.undoButton.isEnabled());

    // Undo through the page brings the level back; the next render no longer clips.
    EXPECT_TRUE (ws.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z')));
    ASSERT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    ws.refresh (-1.0, false);
    // The exact match also proves the clip warning is gone, since that text would make the label
    // longer.
    EXPECT_EQ (ws.statusLabel.getText(), "Lead  3 notes");
}

TEST (WorkspaceSession, scanButtonArmsAndCancelsAScan)
{
    juce::ScopedJuceInitialiser_GUI gui;
    sessiontest::ScratchFolder folder;
    ManualSession session;
    session.setProcessingRate (44100.0);
    ManualWorkspace ws (session);
    ws.setSize (1400, 760);
    ws.scanFolder = [&] { return folder.dir.getChildFile ("Scans"); };
    juce::StringArray failures;
    // Collects failure messages so that the assertion after the first click can print them.
    ws.showFailure = [&] (const juce::String& t, const juce::String& m) { failures.add (t + ": " + m); };
    ws.refresh (-1.0, false);
    EXPECT_EQ (ws.scanButton.getButtonText(), "Scan Track");
    EXPECT_EQ ((int) ws.scanButton.getProperties()["captureIndicator"], 1);
    EXPECT_FALSE (ws.cancelButton.isVisible());

    // Calling onClick directly runs the handler at once and does not flip the toggle state, so the
    // toggle checked below must be set by the workspace.
    ws.scanButton.onClick();
    ASSERT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
    ws.refresh (-1.0, false);
    EXPECT_EQ (session.scanState().state, 1);
    EXPECT_EQ (ws.scanButton.getButtonText(), "Armed");
    EXPECT_TRUE (ws.scanButton.getToggleState());
    EXPECT_TRUE (ws.scanButton.getTooltip().startsWith ("Ready to scan"));
    EXPECT_TRUE (ws.cancelButton.isVisible());
    EXPECT_FALSE (ws.importButton.isEnabled());
    // The test never creates this directory itself, so its presence shows that arming did.
    EXPECT_TRUE (folder.dir.getChildFile ("Scans").isDirectory());

    ws.scanButton.onClick(); // armed: a second click cancels
    ASSERT_TRUE (sessiontest::runUntil ([&] { return ! session.recorderExists(); }, 10.0)); // the poll closes the recorder
    ws.refresh (-1.0, false);
    EXPECT_EQ (session.scanState().state, 7);
    EXPECT_EQ (ws.scanButton.getButtonText(), "Scan Track");
    EXPECT_TRUE (ws.importButton.isEnabled());
}
