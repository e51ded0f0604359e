/*
 * Drives a ManualWorkspace on its own, without an editor or a host, over a session held by the
 * fixture. The usual path is to load notes into the session's document, build the page, call
 * frame() and then read the widgets or the roll's view. The selection and the session's state
 * reach the buttons and labels through a frame, so a test that changes them calls frame() again
 * before looking. Dialogs, the export renderer and the settings writer are replaced through the
 * page's callbacks where a test needs to watch them. The texts of the scan button, the status line
 * and the detection come from free functions, tested without a page.
 */
#include "RollFixtures.h"
#include "ui/UiTestSupport.h"

#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quillo::ui;
using quillo::manual::ManualSession;

namespace
{
// Records what a component asks to repaint instead of passing it on.
struct RepaintRecorder : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // A square of 1048576 px a side stands for the whole component, so a full repaint also
        // fails a test that limits the width of the areas.
        areas.push_back ({ 0, 0, 1 << 20, 1 << 20 });
        // False tells JUCE to stop there: the request does not travel on to the parent, so a
        // child's repaint is not counted again by a recorder on its page.
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return false;
    }
    void releaseResources() override {}
};

// The component takes ownership of the recorder, so the returned pointer is valid only as long as
// the component lives and keeps it.
RepaintRecorder* record (juce::Component& c)
{
    auto* r = new RepaintRecorder();
    c.setCachedComponentImage (r);
    r->areas.clear(); // installing it asks for one repaint
    return r;
}

// The member order is needed: JUCE starts before anything else and shuts down last, and the page,
// which works on the session, is destroyed before it.
struct Page : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    ManualSession session;
    std::unique_ptr<ManualWorkspace> ws;

    // Runs no frame, so a test can still set up the page before its first refresh. Until this is
    // called ws is null.
    void build (int w = 1400, int h = 800)
    {
        ws = std::make_unique<ManualWorkspace> (session);
        ws->setSize (w, h);
    }
    void frame (double playhead = -1.0) { ws->refresh (playhead, false); }
};

// Start and end in seconds, then the pitch as a MIDI number: C4, E4 and G4. The tests address them
// by ids 1, 2 and 3 in this order.
std::vector<rollfixtures::Sung> threeNotes()
{
    return { { 0.5, 1.0, 60.0f }, { 1.5, 2.0, 64.0f }, { 2.5, 3.0, 67.0f } };
}
} // namespace

TEST_F (Page, layoutFollowsTheFixedTable)
{
    build (1400, 800);
    const int w = 1400, h = 800;
    // Each rectangle is x, y, width, height. Cancel's place, x 200 to 262, is the right end of the
    // status label's 108 to 262. The roll and the scan preview share one rectangle, from y 120
    // down to 776 at this height, and the scroll bar follows at 778.
    const std::pair<juce::Component*, juce::Rectangle<int>> rows[] = {
        { &ws->importButton, { 16, 8, 84, 32 } },         { &ws->statusLabel, { 108, 8, 154, 32 } },
        { &ws->algorithmButton, { 268, 8, 126, 32 } },    { &ws->cancelButton, { 200, 8, 62, 32 } },
        { &ws->takeStartLabel, { 652, 8, 90, 32 } },      { &ws->editedButton, { 756, 11, 70, 26 } },
        { &ws->originalButton, { 827, 11, 70, 26 } },     { &ws->undoButton, { 910, 8, 58, 32 } },
        { &ws->redoButton, { 972, 8, 58, 32 } },          { &ws->fitButton, { 1034, 8, 44, 32 } },
        { &ws->exportButton, { 1082, 8, 72, 32 } },       { &ws->toolBox, { 16, 56, 120, 28 } },
        { &ws->viewButton, { 144, 56, 60, 28 } },         { &ws->selectionLabel, { 210, 56, 192, 28 } },
        { &ws->quantizeButton, { 410, 56, 64, 28 } },     { &ws->resetButton, { 480, 56, 54, 28 } },
        { &ws->scanButton, { 540, 56, 90, 28 } },         { &ws->timeZoomOutButton, { 665, 56, 24, 28 } },
        { &ws->timeZoomInButton, { 695, 56, 24, 28 } },   { &ws->pitchZoomOutButton, { 761, 56, 24, 28 } },
        { &ws->pitchZoomInButton, { 791, 56, 24, 28 } },  { ws->trackOverview.get(), { 60, 92, w - 86, 24 } },
        { &ws->roll, { 12, 120, w - 24, h - 144 } },      { &ws->scanPreview, { 12, 120, w - 24, h - 144 } },
        { &ws->scrollBar, { 60, h - 22, w - 86, 10 } },
    };
    for (const auto& [c, r] : rows)
        EXPECT_EQ (c->getBounds(), r) << c->getName() << " " << c->getTitle();
    // These buttons are never shown in the layout; they hold the on or off state of the layers,
    // which the View menu offers instead.
    for (auto* b : { &ws->waveButton, &ws->originalPitchButton, &ws->gridButton, &ws->unsureButton })
        EXPECT_FALSE (b->isVisible());
    // The entries carry their number keys: the first has 1, and the tenth, at index 9, has 0.
    EXPECT_EQ (ws->toolBox.getItemText (0), "Tool: Main  (1)");
    EXPECT_EQ (ws->toolBox.getItemText (9), "Tool: Transition  (0)");
    EXPECT_EQ (ws->trackOverview->getTitle(), "Track overview");
    // Both start as true, so the check passes only if the preview reports false for each. It lies
    // exactly over the roll and would otherwise take its clicks.
    bool self = true, children = true;
    ws->scanPreview.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
}

TEST (ScanButton, lookFollowsTheSituationTable)
{
    struct Row
    {
        ScanInputs in;
        const char* text;
        bool toggled;
        int indicator;
        const char* tooltipStart;
    };
    // The first number is the scan state. In state 0 the first flag chooses between Finish Scan
    // and Scan Track, while the indicator stays 1. Only states 1 and 2 show the button pressed.
    // The last two rows differ in the last flag alone, which changes the tooltip and nothing else.
    const Row rows[] = {
        { { 2, true, false, false }, "Finish Scan", true, 2, "Scanning the DAW" },
        { { 1, true, false, false }, "Armed", true, 1, "Ready to scan" },
        { { 0, true, false, false }, "Finish Scan", false, 1, "Scan the vocal" },
        { { 3, true, false, false }, "Finish Scan", false, 0, "Scan the vocal" },
        { { 5, false, true, false }, "Use Scan", false, 0, "Replace this take" },
        { { 3, false, false, false }, "Analysing", false, 0, "Scan the vocal" },
        { { 0, false, false, false }, "Scan Track", false, 1, "Scan the vocal" },
        { { 0, false, false, true }, "Scan Track", false, 1, "ARA supplies" },
    };
    for (const auto& r : rows)
    {
        const auto look = scanButtonLook (r.in);
        EXPECT_EQ (look.text, r.text) << r.in.state;
        EXPECT_EQ (look.toggled, r.toggled) << r.in.state;
        EXPECT_EQ (look.captureIndicator, r.indicator) << r.in.state;
        // Only the start is compared, so the rest of a tooltip can be reworded freely.
        EXPECT_TRUE (look.tooltip.startsWith (r.tooltipStart)) << look.tooltip;
    }
}

TEST (StatusLine, clipWarningAboveFullScaleOnly)
{
    // The pair is the linear peak and its time in seconds: 20 * log10 (1.5) is 3.52, shown as +3.5
    // dBFS, and 1.234 s is shown as 1.23 s.
    const auto clipped = composeStatusLine ("Verse  3 notes", 3, false, 0, false, std::make_pair (1.5f, 1.234));
    EXPECT_EQ (clipped.text, juce::String ("Verse  3 notes")
                                 + juce::String::fromUTF8 ("  \xc2\xb7  Edits clip: peak +3.5 dBFS at 1.23 s; lower the gain there"));
    EXPECT_TRUE (clipped.warning);

    // A peak of exactly 1.0 is full scale, not above it, so no notice is added.
    const auto full = composeStatusLine ("Verse  3 notes", 3, false, 0, false, std::make_pair (1.0f, 1.234));
    EXPECT_EQ (full.text, "Verse  3 notes");
    EXPECT_FALSE (full.warning);

    // Several notices are appended in a fixed order, each after its own middle dot.
    const auto noisy = composeStatusLine ("Verse", 3, true, 0, true, std::nullopt);
    EXPECT_EQ (noisy.text, juce::String ("Verse") + juce::String::fromUTF8 ("  \xc2\xb7  ")
                               + "Noisy, layered or reverberant: notes may be unreliable"
                               + juce::String::fromUTF8 ("  \xc2\xb7  ") + "playing the original");
    EXPECT_TRUE (noisy.warning);
    // A line can be a warning without any notice added to it: here through the second argument
    // being 5, and below through the fourth being 4.
    EXPECT_TRUE (composeStatusLine ("gone", 5, false, 0, false, std::nullopt).warning);
    EXPECT_TRUE (composeStatusLine ("partial", 0, false, 4, false, std::nullopt).warning);
}

TEST_F (Page, selectionReadoutsForOneAndManyNotes)
{
    rollfixtures::load (session.document, 4.0, threeNotes());
    rollfixtures::setNoteProperty (session.document, 1, quillo::manual::ids::transpose, 0.5);
    // A confidence of 0.4 counts as unsure, which lets the unsure layer hide this note further
    // down.
    rollfixtures::setNoteProperty (session.document, 2, quillo::manual::ids::confidence, 0.4);
    build();
    frame();

    ws->roll.selection = { 1 };
    frame();
    EXPECT_TRUE (ws->selectionLabel.isVisible());
    // 60 plus 0.5 semitones is 60.5, named as the semitone above less 50 cents; the second figure
    // is the edit itself, +50 cents. The literal is split because the digits of 50 would otherwise
    // be read as part of the hex escape before them.
    EXPECT_EQ (ws->selectionLabel.getText(), juce::String::fromUTF8 ("C#4 \xe2\x88\x92" "50 c   +50 c   0.0 dB"));
    EXPECT_EQ (ws->selectionLabel.getTooltip(), "Original: C4; confidence 90 %");

    // Set without a notification, so no click handler runs and the layers have to be applied by
    // hand.
    ws->unsureButton.setToggleState (false, juce::dontSendNotification);
    ws->applyLayerToggles();
    ws->roll.selection = { 1, 2 };
    frame();
    // A hidden note stays in the selection and is counted: two selected, of which note 2 is not
    // shown.
    EXPECT_EQ (ws->selectionLabel.getText(), "2 selected notes (1 hidden)");
    EXPECT_EQ (ws->selectionLabel.getTooltip(), "Original: C4; confidence 90 %"); // written only for one note

    ws->roll.selection.clear();
    frame();
    EXPECT_FALSE (ws->selectionLabel.isVisible());
    EXPECT_EQ (ws->selectionLabel.getText(), "");

    // A snap leaves a transpose with a fraction of a cent: the read-out shows whole cents, as
    // the snap's own notice does, and the confidence in whole percent.
    rollfixtures::setNoteProperty (session.document, 1, quillo::manual::ids::transpose, -0.42099);
    rollfixtures::setNoteProperty (session.document, 1, quillo::manual::ids::confidence, 0.959618);
    ws->roll.selection = { 2 };
    frame();
    ws->roll.selection = { 1 };
    frame();
    // The three spaces on both sides pick out the edit's own figure; the distance from the note
    // name follows a single space. A transpose of -0.42099 is -42.099 cents, shown as 42 after the
    // minus sign.
    EXPECT_TRUE (ws->selectionLabel.getText().contains (juce::String::fromUTF8 ("   \xe2\x88\x92" "42 c   "))) << ws->selectionLabel.getText();
    // Would find a figure written with decimals, such as 42.099.
    EXPECT_FALSE (ws->selectionLabel.getText().contains ("42.0")) << ws->selectionLabel.getText();
    EXPECT_EQ (ws->selectionLabel.getTooltip(), "Original: C4; confidence 96 %");
}

TEST_F (Page, unpitchedSourceHidesPitchControlsAndUsesTheTimeReadout)
{
    rollfixtures::load (session.document, 4.0, threeNotes());
    // Rhythmic material has no pitch to edit, which takes the pitch zoom and the note names away.
    ASSERT_TRUE (session.document.setAlgorithm (quillo::manual::AlgorithmKind::rhythmic));
    build();
    frame();
    EXPECT_FALSE (ws->pitchZoomInButton.isVisible());
    EXPECT_FALSE (ws->pitchZoomOutButton.isVisible());
    ws->roll.selection = { 2 };
    frame();
    // Without a pitch the read-out starts with the note's start time, 1.5 s for note 2.
    EXPECT_EQ (ws->selectionLabel.getText(), "1.500 s   0.0 dB");
    ws->roll.selection = { 1, 2 };
    frame();
    EXPECT_EQ (ws->selectionLabel.getText(), "2 selected hits");
    // The pitch axis no longer follows the notes at 60, 64 and 67: it is fixed at three semitones
    // either side of 60.
    EXPECT_EQ (ws->roll.getView().p0, 57.0f);
    EXPECT_EQ (ws->roll.getView().p1, 63.0f);
}

TEST_F (Page, araSessionHidesImportAndTakeStartAndDisablesScan)
{
    // "STARTS AT" is painted in (574, 17, 70, 14) unless the session belongs to ARA.
    auto inkInCaption = [] (const juce::Image& image)
    {
        int ink = 0;
        for (int x = 574; x < 644; ++x)
            for (int y = 17; y < 31; ++y)
                ink += uitest::near (image.getPixelAt (x, y), quillo::ui::theme::workspaceHeader, 12) ? 0 : 1;
        return ink;
    };
    build();
    frame();
    EXPECT_GT (inkInCaption (ws->createComponentSnapshot (ws->getLocalBounds(), true)), 20);
    // Bound after the page was built: a page that is already open has to adapt with its next
    // frame.
    session.markBoundToARA();
    frame();
    EXPECT_EQ (inkInCaption (ws->createComponentSnapshot (ws->getLocalBounds(), true)), 0);
    EXPECT_FALSE (ws->importButton.isVisible());
    EXPECT_FALSE (ws->takeStartLabel.isVisible());
    EXPECT_FALSE (ws->scanButton.isEnabled());
    EXPECT_EQ (ws->scanButton.getTooltip(), "ARA supplies source audio directly; select a host region to edit");
    EXPECT_EQ (ws->statusLabel.getText(), "Select a region in your DAW to edit its notes");
}

TEST_F (Page, zoomButtonsScaleTheViewByTheirFactors)
{
    rollfixtures::load (session.document, 20.0, threeNotes());
    build();
    frame();
    ws->roll.setTimeView (2.0, 10.0);
    ws->roll.setPitchView (48.0f, 72.0f);
    // The handlers are called directly, so the view has changed when the call returns and no
    // message loop is needed.
    ws->timeZoomInButton.onClick();
    EXPECT_NEAR (ws->roll.getView().t1 - ws->roll.getView().t0, 8.0 * 0.75, 1e-9);
    ws->timeZoomOutButton.onClick();
    // The factors are not exact inverses: 8 s becomes 6 s and then 7.998 s, not 8 s again.
    EXPECT_NEAR (ws->roll.getView().t1 - ws->roll.getView().t0, 8.0 * 0.75 * 1.333, 1e-9);
    ws->pitchZoomInButton.onClick();
    // Pitch limits are floats, hence the wider tolerance: 24 semitones become 18, and zooming out
    // again gives 23.994.
    EXPECT_NEAR (ws->roll.getView().p1 - ws->roll.getView().p0, 24.0 * 0.75, 1e-4);
    ws->pitchZoomOutButton.onClick();
    EXPECT_NEAR (ws->roll.getView().p1 - ws->roll.getView().p0, 24.0 * 0.75 * 1.333, 1e-4);
}

TEST_F (Page, newTakeOpensAtItsFirstNoteAndKeepsThatSpan)
{
    rollfixtures::load (session.document, 60.0, { { 30.0, 31.0, 60.0f }, { 32.0, 33.0, 64.0f } });
    build();
    frame();
    // The view starts half a second before the first note at 30 s and is 12 s wide, not the whole
    // 60 s.
    EXPECT_NEAR (ws->roll.getView().t0, 29.5, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 41.5, 1e-9);
    // A second frame must not fit the view again, or it would undo the user's scrolling.
    frame();
    EXPECT_NEAR (ws->roll.getView().t0, 29.5, 1e-9);
    EXPECT_LT (ws->roll.getView().p0, 60.0f);
    EXPECT_GT (ws->roll.getView().p1, 64.0f);
}

TEST_F (Page, takeWithoutNotesIsNotFittedUntilNotesArrive)
{
    rollfixtures::load (session.document, 60.0, {});
    build();
    frame();
    // Still the view of an empty roll: a fit without notes would use up the one made for a new
    // take.
    EXPECT_EQ (ws->roll.getView(), (quillo::manual::ViewRange { 0.0, 1.0, 48.0f, 72.0f }));
    rollfixtures::load (session.document, 60.0, { { 20.0, 21.0, 60.0f } });
    // Announces the notes to the page; the next frame then makes the fit that was held back, from
    // 20 s less half a second.
    session.markEdited();
    frame();
    EXPECT_NEAR (ws->roll.getView().t0, 19.5, 1e-9);
}

TEST_F (Page, takeStartFieldIgnoresTextWithoutANumber)
{
    build();
    // The synchronous notification runs the field's handler before setText() returns, as if the
    // text had been typed. The unit after the number is ignored.
    ws->takeStartLabel.setText ("2.5 s", juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 2.5);
    ws->takeStartLabel.setText ("later", juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 2.5);
    // The rejected text is replaced by the stored value, so the field never shows something the
    // session does not hold.
    EXPECT_EQ (ws->takeStartLabel.getText(), "2.500 s");
    // Zero is a valid start and has to be told apart from text without a number, which a plain
    // conversion would also turn into 0.
    ws->takeStartLabel.setText ("0", juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 0.0);
    frame();
    EXPECT_EQ (ws->takeStartLabel.getText(), "0.000 s");
}

TEST_F (Page, ctrlZAndCtrlYUndoAndRedoThroughTheRoll)
{
    rollfixtures::load (session.document, 4.0, threeNotes());
    build();
    frame();
    ASSERT_TRUE (session.document.movePitch ({ 1 }, 1.0));
    // Undo has to raise this counter, not only restore the note, so that whatever watches it
    // notices the change.
    const int before = session.getChangeCounter();
    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (ws->keyPressed (juce::KeyPress ('z', ctrl, 'z')));
    EXPECT_NEAR (session.document.findNote (1)->transpose, 0.0, 1e-9);
    EXPECT_GT (session.getChangeCounter(), before);
    EXPECT_TRUE (ws->keyPressed (juce::KeyPress ('y', ctrl, 'y')));
    EXPECT_NEAR (session.document.findNote (1)->transpose, 1.0, 1e-9);
    EXPECT_TRUE (ws->keyPressed (juce::KeyPress ('z', ctrl, 'z')));
    // Shift with the undo key is a second way to redo; here the key arrives as a capital letter.
    EXPECT_TRUE (ws->keyPressed (juce::KeyPress ('Z', ctrl | juce::ModifierKeys::shiftModifier, 'Z')));
    EXPECT_NEAR (session.document.findNote (1)->transpose, 1.0, 1e-9);
    // Keys the page does not use return false, which leaves them to other handlers.
    EXPECT_FALSE (ws->keyPressed (juce::KeyPress ('z', 0, 'z')));
    EXPECT_FALSE (ws->keyPressed (juce::KeyPress ('x', ctrl, 'x')));
    frame();
    // The last step was a redo, so there is something to undo and nothing left to redo.
    EXPECT_TRUE (ws->undoButton.isEnabled());
    EXPECT_FALSE (ws->redoButton.isEnabled());
}

TEST_F (Page, quantizeNeedsASelectionAndAGrid)
{
    rollfixtures::load (session.document, 4.0, threeNotes());
    build();
    // The default grid is a musical one and needs a tempo; with that given, only the selection is
    // missing in the first check.
    ws->roll.setMusicalContext (rollfixtures::tempoMap (120.0), 0.0, 4095, 0);
    frame();
    EXPECT_FALSE (ws->quantizeButton.isEnabled());
    ws->roll.selection = { 1 };
    frame();
    EXPECT_TRUE (ws->quantizeButton.isEnabled());
    EXPECT_TRUE (ws->resetButton.isEnabled());
    // Switches the grid off. The selection is still there, so the button is disabled for want of a
    // grid alone.
    ws->roll.setGrid (0, 0.0);
    frame();
    EXPECT_FALSE (ws->quantizeButton.isEnabled());
}

TEST_F (Page, scrollBarFollowsTheViewAndMovesIt)
{
    rollfixtures::load (session.document, 10.0, threeNotes());
    build();
    frame();
    ws->roll.setTimeView (2.0, 4.0);
    // Read without a frame in between: the roll passes a new view to the scroll bar at once.
    EXPECT_EQ (ws->scrollBar.getRangeLimit(), juce::Range<double> (0.0, 10.0));
    EXPECT_EQ (ws->scrollBar.getCurrentRange(), juce::Range<double> (2.0, 4.0));
    // Called as the bar itself would call it. Only the start is given, so the 2 s span is kept and
    // the view becomes 5 to 7 s.
    ws->scrollBarMoved (&ws->scrollBar, 5.0);
    EXPECT_NEAR (ws->roll.getView().t0, 5.0, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 7.0, 1e-9);
}

TEST_F (Page, trackOverviewDragsAndCentresTheWindow)
{
    rollfixtures::load (session.document, 10.0, threeNotes());
    rollfixtures::attachTake (session, 10.0);
    build (586, 600); // a 500 px overview
    frame();
    auto& ov = *ws->trackOverview;
    // The positions below rest on this width: 500 px for 10 s are 50 px a second.
    ASSERT_EQ (ov.getWidth(), 500);
    ws->roll.setTimeView (2.0, 4.0);

    // x 150 is 3 s, inside the window of 2 to 4 s, so the press takes hold of the window and does
    // not move it to the pointer.
    ov.mouseDown (uitest::mouseAt (ov, { 150.0f, 12.0f }, { 150.0f, 12.0f }));
    // 150 px to the left are 3 s, which would start the view at -1 s; it stops at 0 and keeps its
    // 2 s.
    ov.mouseDrag (uitest::mouseAt (ov, { 0.0f, 12.0f }, { 150.0f, 12.0f }));
    EXPECT_NEAR (ws->roll.getView().t0, 0.0, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 2.0, 1e-9);
    // Measured from the press, not from the last drag: 350 px are 7 s, so 2 becomes 9, held back
    // to 8 so that the window ends with the take.
    ov.mouseDrag (uitest::mouseAt (ov, { 500.0f, 12.0f }, { 150.0f, 12.0f }));
    EXPECT_NEAR (ws->roll.getView().t0, 8.0, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 10.0, 1e-9);

    ws->roll.setTimeView (2.0, 4.0);
    // x 400 is 8 s, outside the window, so the press centres the window there: 7 to 9 s.
    ov.mouseDown (uitest::mouseAt (ov, { 400.0f, 12.0f }, { 400.0f, 12.0f }));
    EXPECT_NEAR (ws->roll.getView().t0, 7.0, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 9.0, 1e-9);

    // The window frame of a 2..4 s view spans x 100..200.
    ws->roll.setTimeView (2.0, 4.0);
    const auto image = uitest::paint (ov);
    EXPECT_TRUE (uitest::near (image.getPixelAt (100, 12), quillo::ui::theme::overviewA, 40));
    EXPECT_TRUE (uitest::near (image.getPixelAt (199, 12), quillo::ui::theme::overviewA, 40));
    EXPECT_TRUE (uitest::near (image.getPixelAt (300, 0), quillo::ui::theme::overviewC, 3));

    ov.mouseDoubleClick (uitest::mouseAt (ov, { 10.0f, 12.0f }, { 10.0f, 12.0f }));
    EXPECT_NEAR (ws->roll.getView().t0, 0.0, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 10.0, 1e-9);
}

TEST_F (Page, idleFramesRepaintNothingAndAMovingPlayheadOnlyItsStrips)
{
    rollfixtures::load (session.document, 10.0, threeNotes());
    build();
    frame();
    ws->roll.setTimeView (0.0, 10.0);
    // Brings the page to rest with the playhead at 1 s before the recorders go in, so that
    // repaints from loading and from the new view are not counted.
    frame (1.0);
    frame (1.0);

    auto* page = record (*ws);
    auto* roll = record (ws->roll);
    auto* overview = record (*ws->trackOverview);
    auto* preview = record (ws->scanPreview);
    for (int i = 0; i < 5; ++i)
        frame (1.0);
    // The children with a recorder keep their requests to themselves, so an entry here would come
    // from the page itself or from a child without one.
    EXPECT_TRUE (page->areas.empty());
    EXPECT_TRUE (roll->areas.empty());
    EXPECT_TRUE (overview->areas.empty());
    EXPECT_TRUE (preview->areas.empty());

    frame (2.0);
    EXPECT_TRUE (page->areas.empty());
    // One strip where the playhead was and one where it is now. At most 13 px each, so the notes
    // in between are not drawn again.
    EXPECT_EQ (roll->areas.size(), 2u);
    for (const auto& r : roll->areas)
        EXPECT_LE (r.getWidth(), 13) << r.toString();
    EXPECT_EQ (overview->areas.size(), 2u);
    for (const auto& r : overview->areas)
        EXPECT_LE (r.getWidth(), 13) << r.toString();
    EXPECT_TRUE (preview->areas.empty());
}

TEST_F (Page, closingDuringAWavExportDoesNotWaitForIt)
{
    build();
    juce::WaitableEvent release, finished;
    std::atomic<bool> pageGone { false }, sawPageGone { false };
    // Stands in for the real renderer and blocks until the test lets it go. If closing the page
    // waited for the export, the wait would run out after 10 s with pageGone still false, and the
    // test would fail instead of hanging.
    ws->exportRenderer = [&] (std::shared_ptr<const quillo::manual::RenderSnapshot>, juce::File file,
                              std::optional<quillo::dsp::CorrectionParams>)
    {
        release.wait (10000);
        sawPageGone = pageGone.load();
        const bool named = file.getFileName() == "mix.wav";
        finished.signal();
        return named ? juce::Result::ok() : juce::Result::fail ("wrong name");
    };
    ws->startAudioExport (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("mix.mp3"));
    EXPECT_TRUE (ws->isExportPending());
    ws.reset(); // must return while the export still runs
    // Set before the release, so the renderer cannot go on without seeing it.
    pageGone = true;
    release.signal();
    // The renderer refers to variables of this test, so the test waits for it before they go out
    // of scope.
    ASSERT_TRUE (finished.wait (10000));
    EXPECT_TRUE (sawPageGone.load());
}

TEST_F (Page, exportFailureIsShownOnceByTheNextFrame)
{
    build();
    juce::StringArray shown;
    ws->showFailure = [&] (const juce::String& title, const juce::String& message) { shown.add (title + ": " + message); };
    // Nothing has been rendered in this session, so the export has to fail.
    ws->startAudioExport (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("none.wav"));
    // The outcome is handed over by a frame, so frames run while the export is pending, for 500
    // rounds of 2 ms at most.
    for (int i = 0; i < 500 && ws->isExportPending(); ++i)
    {
        frame();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_FALSE (ws->isExportPending());
    ASSERT_EQ (shown.size(), 1);
    EXPECT_EQ (shown[0], "Export failed: Wait for the latest edits to finish rendering before exporting");
}

TEST_F (Page, viewMenuLayersGridAndStrength)
{
    rollfixtures::load (session.document, 4.0, threeNotes());
    build();
    juce::StringArray settings;
    ws->roll.writeSetting = [&] (const juce::String& key, const juce::var& v) { settings.add (key + "=" + v.toString()); };
    auto items = [] (const juce::PopupMenu& menu)
    {
        // The pointers lead into the menu, so the menu has to outlive the list. Submenus are not
        // entered; their rows are listed by a call of their own.
        std::vector<const juce::PopupMenu::Item*> list;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            list.push_back (&it.getItem());
        return list;
    };

    auto menu = ws->buildViewMenu();
    auto top = items (menu);
    ASSERT_GE (top.size(), 9u);
    EXPECT_EQ (top[0]->text, "Waveform texture");
    EXPECT_TRUE (top[0]->isTicked);
    EXPECT_EQ (top[3]->text, "Low-Confidence Notes");
    EXPECT_EQ (top[4]->text, "Grid (snap and quantize): 1/16");
    EXPECT_EQ (top[5]->text, "Quantize strength: 100 %");
    EXPECT_EQ (top[6]->text, "Sibilant / unvoiced regions");
    EXPECT_TRUE (top[7]->isSeparator);
    EXPECT_EQ (top[8]->text, "Follow Playhead");
    EXPECT_EQ (top.back()->text, "FL Studio Playhead Bridge");

    // Without a host tempo the musical rows are offered disabled, with the reason.
    auto grid = items (*top[4]->subMenu);
    ASSERT_EQ (grid.size(), 13u);
    EXPECT_EQ (grid[0]->text, "Off (free timing)");
    EXPECT_TRUE (grid[0]->isEnabled);
    EXPECT_EQ (grid[5]->text, "1/16 (no host tempo)");
    EXPECT_FALSE (grid[5]->isEnabled);
    // The chosen grid keeps its tick although it cannot be used without a tempo; it is not
    // replaced by another one.
    EXPECT_TRUE (grid[5]->isTicked);
    EXPECT_EQ (grid[12]->text, "250 ms");
    // Running an entry's action is the same as picking it, without opening the menu.
    grid[11]->action();
    EXPECT_EQ (ws->roll.gridLabel(), "100 ms");

    auto strength = items (*top[5]->subMenu);
    ASSERT_EQ (strength.size(), 4u);
    EXPECT_EQ (strength[3]->text, "25 %");
    // The steps run downwards: index 3 is 25 % and index 2 is 50 %.
    strength[2]->action();
    EXPECT_DOUBLE_EQ (ws->roll.getQuantizeStrength(), 0.5);

    top[0]->action(); // waveform off
    EXPECT_FALSE (ws->roll.paintContext().showWaveform);
    EXPECT_TRUE (settings.contains ("manualWaveform=0"));
    // Switching one layer writes the state of the others too: this one was not touched and is
    // stored as on.
    EXPECT_TRUE (settings.contains ("manualUnsure=1"));
    top[6]->action();
    EXPECT_TRUE (ws->roll.getShowSibilants());
    EXPECT_TRUE (settings.contains ("showSibilants=1"));

    ws->roll.setMusicalContext (rollfixtures::tempoMap (120.0), 0.0, 4095, 0);
    ws->seekBridgeEnabled = true;
    // A menu shows the state at the time it was built, so a second one is needed to see the tempo,
    // the new grid and the strength.
    auto withTempo = ws->buildViewMenu();
    auto again = items (withTempo);
    EXPECT_EQ (again[4]->text, "Grid (snap and quantize): 100 ms");
    EXPECT_EQ (again[5]->text, "Quantize strength: 50 %");
    auto gridAgain = items (*again[4]->subMenu);
    EXPECT_EQ (gridAgain[5]->text, "1/16");
    EXPECT_TRUE (gridAgain[5]->isEnabled);
    // With the bridge on, its entry gives way to the ruler's hint, which is there to be read and
    // cannot be picked.
    EXPECT_EQ (again.back()->text, ws->roll.rulerHint);
    EXPECT_FALSE (again.back()->isEnabled);
}

TEST_F (Page, fitButtonFitsTheSelectionOnALeftClick)
{
    rollfixtures::load (session.document, 10.0, threeNotes());
    build();
    frame();
    ws->roll.selection = { 2 };
    uitest::click (ws->fitButton);
    // Note 2 runs from 1.5 to 2.0 s, and the fit leaves 0.2 s before it.
    EXPECT_NEAR (ws->roll.getView().t0, 1.3, 1e-9);
    EXPECT_NEAR (ws->roll.getView().t1, 2.2, 0.05); // widened to the least span
    // With the same selection just fitted, another fit opens the view out: its start moves from
    // 1.3 s to before 0.6 s, and the selection stays as it was.
    ws->smartFit();
    EXPECT_EQ (ws->roll.selection, (std::set<int64_t> { 2 }));
    EXPECT_LT (ws->roll.getView().t0, 0.6);
}

TEST_F (Page, algorithmMenuRowsDetectionAndDefaults)
{
    rollfixtures::load (session.document, 4.0, threeNotes());
    // Detected as Rhythmic but edited as General, marked as unsure, with a confidence of 0.62 and
    // two reasons. The menu, the button and the tooltip below all draw on this.
    session.document.setAlgorithmDetection (quillo::manual::AlgorithmKind::rhythmic,
                                            quillo::manual::AlgorithmKind::general, true, 0.62f, { "steady hits", "no pitch" });
    build();
    juce::StringArray settings;
    ws->roll.writeSetting = [&] (const juce::String& key, const juce::var& v) { settings.add (key + "=" + v.toString()); };
    auto menu = ws->buildAlgorithmMenu();
    std::vector<const juce::PopupMenu::Item*> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back (&it.getItem());
    ASSERT_GE (items.size(), 12u);
    EXPECT_EQ (items[0]->text, "Algorithm for this source");
    EXPECT_EQ (items[1]->text, "Automatic (using General)");
    EXPECT_TRUE (items[1]->isTicked);
    EXPECT_EQ (items[2]->text, juce::String::fromUTF8 ("General \xe2\x80\x94 Mixes, loops, complex audio"));
    EXPECT_EQ (items[6]->text, juce::String::fromUTF8 ("Poly Sustain \xe2\x80\x94 Organ, legato strings, pads (experimental: turn on in Settings)"));
    // An experimental kind is listed so that it can be found, but it cannot be picked until it is
    // turned on.
    EXPECT_FALSE (items[6]->isEnabled);
    EXPECT_EQ (items[8]->text, "Detected Rhythmic (62 %)");
    EXPECT_EQ (items[9]->text, "steady hits");
    // The reasons are rows to read, not choices.
    EXPECT_FALSE (items[9]->isEnabled);
    EXPECT_EQ (items[11]->text, "Not sure (62 %): likely Rhythmic, edited as General to be safe - review suggested algorithm");

    const auto* defaults = items.back()->subMenu.get();
    ASSERT_NE (defaults, nullptr);
    EXPECT_EQ (items.back()->text, "Default for new sources");
    std::vector<const juce::PopupMenu::Item*> rows;
    for (juce::PopupMenu::MenuItemIterator it (*defaults); it.next();)
        rows.push_back (&it.getItem());
    ASSERT_EQ (rows.size(), 5u); // the experimental kinds are never offered here
    // One pick changes the session's default at once and also stores it as a setting.
    rows[4]->action();
    EXPECT_EQ (session.defaultAlgorithm, quillo::manual::AlgorithmKind::soloMelody);
    EXPECT_TRUE (settings.contains ("defaultAlgorithm=soloMelody"));

    frame();
    // The question mark comes from the unsure detection; the name is the algorithm in use, not the
    // detected one.
    EXPECT_EQ (ws->algorithmButton.getButtonText(), "Auto: General ?");
    EXPECT_TRUE (ws->algorithmButton.getTooltip().contains ("Detected Rhythmic (62 %): steady hits; no pitch"));

    // A detected kind that has no editing of its own is described with the kind used instead, and
    // without a percentage.
    AlgorithmDetection poly;
    poly.algorithm = quillo::manual::AlgorithmKind::general;
    poly.detected = quillo::manual::AlgorithmKind::polySustain;
    EXPECT_EQ (describeDetection (poly),
               "Detected Poly Sustain, whose per-note editing is not built: edited as General regions");
}
