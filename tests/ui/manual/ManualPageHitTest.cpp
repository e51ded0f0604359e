/*
 * Opens the plug-in editor off screen at a given interface size, switches it to the Manual page
 * and checks pointer hits by asking the editor which component lies at a point. ManualPage owns
 * the editor and a scratch folder for recordings, and each test builds a new one per size, so no
 * state passes from one size to the next. The first test walks a list of toolbar controls in both
 * layouts. The second imports a take, edits it, starts a longer import and stops that by a click
 * sent through the same lookup.
 */
#include "RollFixtures.h"
#include "manual/session/SessionTestSupport.h"
#include "ui/EditorTestSupport.h"

#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

#include <typeinfo>

// The Manual page of the real editor as the pointer meets it: what the editor finds under each
// toolbar control's centre, at every interface size, and a click on Cancel while a take is
// analysed.
using namespace quillo;
using quillo::manual::ManualSession;

namespace
{
// The window on a 1920 x 1200 display, less the standalone wrapper's frame.
const juce::Point<int> roomOn1920x1200 { 1912, 1136 };

struct ManualPage
{
    uitest::EditorRig rig;
    sessiontest::ScratchFolder folder;

    // The order matters: the settings are written before the editor opens, and the room is
    // replaced before fitToDisplay() asks for it, so the layout does not depend on the display of
    // the machine running the test.
    explicit ManualPage (double uiScale)
    {
        rig.home.write ("uiScale", uiScale);
        rig.home.write ("reduceMotion", true);
        auto& editor = rig.open();
        editor.setVisible (true); // as a host shows it, so that the pointer finds its parts
        editor.roomOnScreen = [] { return std::optional<juce::Point<int>> (roomOn1920x1200); };
        editor.fitToDisplay();
        // The same rate as the files writeTake() produces.
        rig.processor->session.setProcessingRate (44100.0);
        // triggerClick() only posts a message, so the page changes when the message loop is
        // pumped; the frames after that let the page settle before it is measured.
        view().manualTab.triggerClick();
        uitest::pump();
        rig.frames (3);
    }

    MainView& view() { return rig.view(); }
    ui::ManualWorkspace& page() { return *view().workspace; }
    QuilloAudioProcessorEditor& editor() { return *rig.editor; }

    // Shown within the editor (the editor has no window of its own here).
    bool shown (juce::Component& c)
    {
        // A component can be visible itself and still sit in a hidden parent, so each ancestor
        // below the editor is asked too. The walk also ends at a null parent, which is why the
        // return value still checks that the component belongs to the editor.
        for (auto* p = &c; p != nullptr && p != &editor(); p = p->getParentComponent())
            if (! p->isVisible())
                return false;
        return editor().isParentOf (&c);
    }

    juce::Point<int> centreInEditor (juce::Component& c)
    {
        // Converted through the parents, so positions and any scaling between the control and the
        // editor are taken into account.
        return editor().getLocalArea (&c, c.getLocalBounds()).getCentre();
    }

    // What a click at the control's centre reaches: the control itself or one of its parts.
    juce::String hitProblem (juce::Component& c, const juce::String& name)
    {
        const auto at = centreInEditor (c);
        auto* hit = editor().getComponentAt (at);
        // An empty string means the control is reached. A null hit falls through to the message,
        // since isParentOf() is false for null.
        if (hit == &c || c.isParentOf (hit))
            return {};
        return name + " at " + at.toString() + " reaches " + (hit == nullptr ? juce::String ("nothing")
                                                                               : hit->getName() + " " + hit->getTitle()
                                                                                     + " (" + typeid (*hit).name() + ")");
    }

    // A click as the pointer delivers it: to whatever the editor finds at the point.
    void clickAt (juce::Point<int> at)
    {
        auto* target = editor().getComponentAt (at);
        // A fatal failure leaves only this function; the calling test runs on.
        ASSERT_NE (target, nullptr);
        const auto local = target->getLocalPoint (&editor(), at).toFloat();
        // Position and press position are the same point, which makes this a click without a drag.
        // Both are in the target's own coordinates.
        target->mouseDown (uitest::mouseAt (*target, local, local));
        target->mouseUp (uitest::mouseAt (*target, local, local));
    }

    // Joins the sung phrase end to end as often as asked: twelve copies last twelve times as long
    // as one, which keeps the analysis busy while the test clicks Cancel.
    juce::File writeTake (const juce::String& name, int copies)
    {
        std::vector<float> all;
        const auto one = rollfixtures::sungVoice();
        for (int i = 0; i < copies; ++i)
            all.insert (all.end(), one.begin(), one.end());
        const auto file = folder.dir.getChildFile (name);
        sessiontest::writeWav (file, { all }, 44100.0);
        return file;
    }
};

// The pointer does not own the component, so an entry is valid only while its page lives. The name
// is used for failure messages.
struct Control
{
    const char* name;
    juce::Component* component;
};

std::vector<Control> toolbarControls (MainView& view, ui::ManualWorkspace& ws)
{
    // Lists 23 controls whether shown or not; the caller skips the hidden ones. The last three
    // belong to the main view, not to the workspace.
    return { { "Import", &ws.importButton },          { "status", &ws.statusLabel },
             { "Algorithm", &ws.algorithmButton },    { "Cancel", &ws.cancelButton },
             { "take start", &ws.takeStartLabel },    { "Edited", &ws.editedButton },
             { "Original", &ws.originalButton },      { "Undo", &ws.undoButton },
             { "Redo", &ws.redoButton },              { "Fit", &ws.fitButton },
             { "Export", &ws.exportButton },          { "tool", &ws.toolBox },
             { "View", &ws.viewButton },              { "Quantize", &ws.quantizeButton },
             { "Reset", &ws.resetButton },            { "Scan", &ws.scanButton },
             { "time -", &ws.timeZoomOutButton },     { "time +", &ws.timeZoomInButton },
             { "pitch -", &ws.pitchZoomOutButton },   { "pitch +", &ws.pitchZoomInButton },
             { "key and scale", &view.keyScaleButton }, { "Auto Refine", &view.autoRefineToggle },
             { "tune controls", &view.tuneControlsButton } };
}

// Every shown control of the two rows is reached at its centre; returns how many were checked.
int expectEveryControlReached (ManualPage& p, const juce::String& when)
{
    int checked = 0;
    for (const auto& c : toolbarControls (p.view(), p.page()))
        if (p.shown (*c.component))
        {
            ++checked;
            const auto problem = p.hitProblem (*c.component, c.name);
            // Does not stop at the first failure, so one run names every control that is covered.
            EXPECT_TRUE (problem.isEmpty()) << when << ": " << problem;
        }
    return checked;
}
} // namespace

TEST (ManualPageHits, everyToolbarControlIsReachedAtItsCentreAtEverySizeAndInBothLayouts)
{
    // An interface size is a start-up setting here, so each one gets a new editor.
    for (const double scale : { 1.0, 1.5, 2.0 })
    {
        ManualPage p (scale);
        ASSERT_TRUE (p.view().manualMode);
        const auto size = juce::String (juce::roundToInt (scale * 100)) + " %";
        // The Cancel place is taken by nothing else while Cancel is hidden, and by Cancel alone
        // while it shows.
        for (const bool expanded : { false, true })
        {
            // Clicked only if the layout differs from the wanted one, because the button toggles.
            // The click is posted, hence the pump before the state is checked.
            if (p.view().graphExpanded != expanded)
                p.view().tuneControlsButton.triggerClick();
            uitest::pump();
            p.rig.frames();
            ASSERT_EQ (p.view().graphExpanded, expanded);
            const auto when = size + (expanded ? ", tune controls hidden" : ", tune controls shown");
            // Guards against a test that passes because nothing was shown. With Cancel hidden at
            // most 22 of the 23 controls count, which leaves room for two more to be hidden.
            EXPECT_GE (expectEveryControlReached (p, when), 20) << when;
            // Cancel is forced on without a running analysis, and resized() then lays the row out
            // for it. No frame runs until it is hidden again, so the forced state is the one
            // tested.
            p.page().cancelButton.setVisible (true);
            p.page().resized();
            EXPECT_TRUE (p.hitProblem (p.page().cancelButton, "Cancel").isEmpty()) << when << ": "
                                                                                  << p.hitProblem (p.page().cancelButton, "Cancel");
            expectEveryControlReached (p, when + ", Cancel shown");
            p.page().cancelButton.setVisible (false);
            p.page().resized();
        }
    }
}

TEST (ManualPageHits, aClickOnCancelWhileATakeIsAnalysedStopsItAndKeepsThePreviousTakeAndItsEdits)
{
    for (const double scale : { 1.0, 2.0 })
    {
        ManualPage p (scale);
        auto& session = p.rig.processor->session;
        auto& ws = p.page();
        ASSERT_TRUE (sessiontest::importAndWait (session, p.writeTake ("First.wav", 1))) << session.statusText();
        const auto notes = session.document.getNotes();
        ASSERT_FALSE (notes.empty());
        // Moves the first note up by one semitone, so that there is an edit and an undo step to
        // lose.
        ws.roll.commitEdit (session.document.movePitch ({ notes.front().id }, 1.0));
        ASSERT_TRUE (sessiontest::waitForRender (session));
        // A ValueTree is a handle to shared data; the deep copy keeps the edited state fixed for
        // the comparison at the end.
        const auto edited = session.document.toArchive().createCopy();
        const auto undo = session.document.undoManager.getUndoDescription();
        p.rig.frames();
        EXPECT_FALSE (ws.cancelButton.isVisible());

        // Another, long recording over the edits: asked, then analysed.
        std::function<void()> confirm;
        // Catches the question instead of showing it, and keeps the callback that stands for the
        // user's consent.
        ws.askToConfirm = [&confirm] (const juce::String&, const juce::String&, const juce::String&, std::function<void()> f)
        { confirm = std::move (f); };
        ws.confirmImport (p.writeTake ("Second.wav", 12));
        // The question need not come at once, so the message loop runs until it has been asked.
        ASSERT_TRUE (sessiontest::runUntil ([&] { return confirm != nullptr; }, 30.0));
        confirm();
        ASSERT_TRUE (sessiontest::runUntil ([&] { return session.hasLoadJob(); }, 30.0));
        // The click below means something only while the second take is still being analysed.
        ASSERT_EQ (session.getStatus(), ManualSession::Status::preparing);
        p.rig.frames();
        ASSERT_TRUE (p.shown (ws.cancelButton));

        const auto at = p.centreInEditor (ws.cancelButton);
        // Stricter than hitProblem(): the button itself must be hit, not one of its parts.
        EXPECT_EQ (p.editor().getComponentAt (at), &ws.cancelButton)
            << scale << ": " << p.hitProblem (ws.cancelButton, "Cancel");
        p.clickAt (at);
        // Checked without pumping first: the job is dropped by the click itself.
        EXPECT_FALSE (session.hasLoadJob()) << scale;
        // The condition is never true, so this just runs the message loop for half a second. A
        // late result of the stopped analysis would arrive in that time and replace the first
        // take.
        sessiontest::runUntil ([] { return false; }, 0.5);
        p.rig.frames();
        EXPECT_EQ (session.getStatus(), ManualSession::Status::ready) << scale;
        EXPECT_EQ (session.document.source.name, "First") << scale;
        EXPECT_TRUE (session.document.toArchive().isEquivalentTo (edited)) << scale << ": the edits are kept";
        EXPECT_EQ (session.document.undoManager.getUndoDescription(), undo) << scale;
        EXPECT_FALSE (ws.cancelButton.isVisible());
    }
}
