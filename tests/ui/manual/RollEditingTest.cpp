/*
 * Drives a ManualRoll with synthetic mouse, wheel and key events and checks what they change in
 * the session's document, selection, view and undo history. All tests but one share a fixture that
 * loads hand-written notes into the document and fixes the size and views of the roll, so that
 * expected results can be worked out from pixels. A gesture starts as seconds and pitch, becomes a
 * point through the roll's current layout, and reaches the roll as press, drag and release. The
 * remaining test imports a sound file, makes the same kind of drag and measures the pitch of the
 * rendered audio.
 */
#include "RollFixtures.h"
#include "manual/session/SessionTestSupport.h"
#include "ui/UiTestSupport.h"

#include "ui/QuilloLookAndFeel.h"
#include "ui/manual/ManualRoll.h"

#include <gtest/gtest.h>

using namespace quillo::ui;
using quillo::manual::ManualSession;
using Shape = quillo::manual::ManualDocument::Shape;
using Tool = ManualRoll::Tool;

namespace
{
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto leftAlt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

// Notes get ids 1, 2, 3 in the order they are listed, which is how the tests address them. The
// roll is null until build() has run, so a test must call that before any of the helpers that use
// the roll.
struct Editing : ::testing::Test
{
    // Members are destroyed in reverse order: the roll goes first, while the session it refers to
    // and the JUCE runtime are still there. Keep gui at the top and roll at the bottom.
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    ManualSession session;
    std::unique_ptr<ManualRoll> roll;

    // A 1014 x 600 roll over 0..4 s (238 px per second) and MIDI 48..72 (24 px rows).
    void build (const std::vector<rollfixtures::Sung>& sung, double seconds = 4.0)
    {
        rollfixtures::load (session.document, seconds, sung);
        roll = std::make_unique<ManualRoll> (session);
        roll->setBounds (0, 0, 1014, 600);
        roll->refresh (-1.0, false);
        // Both views are set last, so the pixel arithmetic in the tests does not depend on the
        // view the roll opens with. Four seconds at 238 px make 952 px, and 24 semitones at 24 px
        // make 576 px.
        roll->setTimeView (0.0, 4.0);
        roll->setPitchView (48.0f, 72.0f);
    }
    // Reads the layout anew on each call, so a point computed before a zoom, scroll or
    // setPitchView no longer marks the same time and pitch afterwards.
    juce::Point<float> at (double t, double pitch) const
    {
        const auto g = roll->layout();
        return { (float) g.timeToX (t), (float) g.pitchToY (pitch) };
    }
    void press (juce::Point<float> p, juce::ModifierKeys mods = left) { roll->mouseDown (uitest::mouseAt (*roll, p, p, mods)); }
    // Takes the press point first, while mouseAt wants the current position first and the press
    // point second. Repeated drags in one gesture pass the same press point: each states the whole
    // distance from there, and distances do not add up.
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = left)
    {
        roll->mouseDrag (uitest::mouseAt (*roll, to, from, mods));
    }
    void release (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = left)
    {
        roll->mouseUp (uitest::mouseAt (*roll, to, from, mods));
    }
    void gesture (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = left)
    {
        press (from, mods);
        drag (from, to, mods);
        release (from, to, mods);
    }
    // Without ch the key code doubles as the typed character, which suits digits and the backtick.
    // Letter shortcuts pass the lower-case character themselves, since their code is the capital.
    bool key (int code, juce::ModifierKeys mods = {}, juce::juce_wchar ch = 0)
    {
        return roll->keyPressed (juce::KeyPress (code, mods, ch == 0 ? (juce::juce_wchar) code : ch));
    }
    juce::String lastUndoName() { return session.document.undoManager.getUndoDescription(); }
    // Dereferences the lookup without a check, so the id must belong to a note that is still in
    // the document.
    double transposeOf (int64_t id) { return session.document.findNote (id)->transpose; }
};
} // namespace

// A note drawn very narrow still gets a usable target. 5.5 px from the centre of the 3 px note is
// a hit and 6.5 px is not, so the target reaches about 6 px to either side.
TEST_F (Editing, narrowNotesAreHitWithinTheirBox)
{
    build ({ { 1.0, 1.0126, 60.0f }, { 2.0, 2.5, 64.0f } }); // the first is 3 px wide
    const auto c = at (1.0063, 60.0);
    EXPECT_EQ (roll->hitNote (c), 1);
    EXPECT_EQ (roll->hitNote (c.translated (5.5f, 0.0f)), 1);
    EXPECT_FALSE (roll->hitNote (c.translated (6.5f, 0.0f)).has_value());
    // Half of 38.4 px is 19.2 px, so 19 px above or below the centre is inside and 20 px is
    // outside.
    EXPECT_EQ (roll->hitNote (c.translated (0.0f, 19.0f)), 1);        // row 24 px: a box of 38.4 px
    EXPECT_FALSE (roll->hitNote (c.translated (0.0f, 20.0f)).has_value());
    EXPECT_FALSE (roll->hitNote ({ 20.0f, c.y }).has_value());         // the keyboard is not the notes area
    roll->selection = { 2 };
    // The point is 1.4 rows above the note, 33.6 px, which is beyond the 19.2 px that hitNote
    // allows. It counts here because note 2 is selected.
    EXPECT_EQ (roll->hitNoteOrSelection (at (2.2, 65.4)), 2);          // a row above the selection
}

// A press on a note with the main tool begins as a pitch drag. 4 px sideways leaves it so, 6 px
// turns it into a timing move, and a later large vertical movement does not turn it back.
TEST_F (Editing, mainToolTurnsASidewaysPitchDragIntoATimingMove)
{
    build ({ { 1.0, 2.0, 60.0f } });
    const auto p = at (1.5, 60.0);
    press (p);
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::pitch);
    drag (p, p.translated (4.0f, -2.0f));
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::pitch);
    drag (p, p.translated (6.0f, -2.0f));
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::moveTiming);
    drag (p, p.translated (6.0f, -40.0f));
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::moveTiming); // for good
    // With the grid off the move is not snapped, so 23.8 px at 238 px per second must come out as
    // exactly 0.1 s.
    roll->setGrid (0, 0.0);
    drag (p, p.translated (23.8f, 0.0f)); // 0.1 s
    release (p, p.translated (23.8f, 0.0f));
    EXPECT_NEAR (session.document.findNote (1)->playbackStart(), 1.1, 1e-6);
    EXPECT_EQ (lastUndoName(), "Move timing");
}

TEST_F (Editing, pitchDragStepsAndItsUpperStop)
{
    build ({ { 1.0, 2.0, 60.0f }, { 2.5, 3.0, 62.0f } });
    const auto p = at (1.5, 60.0);
    gesture (p, p.translated (0.0f, -12.5f)); // 0.52 rows: one semitone
    EXPECT_NEAR (transposeOf (1), 1.0, 1e-9);
    EXPECT_EQ (lastUndoName(), "Move pitch");
    // The note now sounds at 61, so the second gesture has to start one row higher to hit it. Its
    // 0.52 adds to the semitone already there, giving 1.52.
    const auto q = at (1.5, 61.0);
    gesture (q, q.translated (0.0f, -12.5f), leftAlt); // 0.52 semitones in 0.01 steps
    EXPECT_NEAR (transposeOf (1), 1.52, 1e-9);

    // Puts the note half a semitone below the upper limit of 24. It then sounds at 62 + 23.5 =
    // 85.5, outside the 48..72 view, which is why the pitch view moves before the press.
    rollfixtures::setNoteProperty (session.document, 2, quillo::manual::ids::transpose, 23.5);
    roll->setPitchView (72.0f, 96.0f);
    const auto r = at (2.75, 85.5);
    press (r);
    drag (r, r.translated (0.0f, -48.0f)); // two semitones asked, half a semitone left
    // The delta is cut while the drag is still running, not just on release, so what is shown
    // during the drag agrees with what gets written.
    EXPECT_NEAR (roll->pitchDragDelta, 0.5, 1e-9);
    release (r, r.translated (0.0f, -48.0f));
    EXPECT_NEAR (transposeOf (2), 24.0, 1e-9);
}

TEST_F (Editing, timingDragSnapsToTheGridUnlessAltIsHeld)
{
    build ({ { 0.5, 1.0, 60.0f } });
    roll->setMusicalContext (rollfixtures::tempoMap (120.0), 0.0, 4095, 0);
    // A beat lasts 0.5 s at 120 BPM, and a quarter of it is the 0.125 s step.
    roll->setGrid (1, 0.25); // 1/16: 0.125 s at 120 BPM
    roll->setTool (Tool::timing);
    const auto p = at (0.75, 60.0);
    // Unsnapped, the start would be 0.5 + 0.3 = 0.8. The neighbouring grid lines are 0.75 and
    // 0.875, and 0.75 is nearer. It is the note's start that snaps, not the pointer.
    gesture (p, at (1.05, 60.0)); // 0.3 s asked: the start lands on 0.75
    EXPECT_NEAR (session.document.findNote (1)->playbackStart(), 0.75, 1e-6);
    // The note now covers 0.75 to 1.25, so 1.0 is its middle, away from the edges. With Alt the
    // 0.03 s is added as it is, although 0.78 lies on no grid line.
    const auto q = at (1.0, 60.0);
    gesture (q, at (1.03, 60.0), leftAlt);
    EXPECT_NEAR (session.document.findNote (1)->playbackStart(), 0.78, 2e-3);
}

// A click that does not move must leave both the undo history and the change counter alone;
// otherwise selecting a note with a value tool would count as an edit.
TEST_F (Editing, valueDragWritesOnlyWhenMovedAndDoubleClickResets)
{
    build ({ { 1.0, 2.0, 60.0f }, { 2.5, 3.0, 62.0f } });
    roll->setTool (Tool::gain);
    const auto p = at (1.5, 60.0);
    const int before = session.getChangeCounter();
    gesture (p, p);
    EXPECT_FALSE (session.document.undoManager.canUndo());
    EXPECT_EQ (session.getChangeCounter(), before);

    // Up is negative in y, so 60 px upwards raises the gain by 60 x 0.1 = 6 dB.
    gesture (p, p.translated (0.0f, -60.0f)); // 0.1 dB per pixel
    EXPECT_NEAR (session.document.findNote (1)->gainDb, 6.0, 1e-6);
    EXPECT_EQ (lastUndoName(), "Shape notes");
    EXPECT_GT (session.getChangeCounter(), before);

    // The same double click resets whichever value the current tool edits: gain goes to 0 dB, and
    // with the transition tool the glide goes to 0.04 s rather than zero.
    roll->mouseDoubleClick (uitest::mouseAt (*roll, p, p, left, 2));
    EXPECT_NEAR (session.document.findNote (1)->gainDb, 0.0, 1e-9);
    roll->setTool (Tool::transition);
    roll->mouseDoubleClick (uitest::mouseAt (*roll, p, p, left, 2));
    EXPECT_NEAR (session.document.findNote (1)->glide, 0.04, 1e-9);
}

// A double click with the main tool moves a note to the nearest semitone. 68.7 goes up by 0.3 to
// 69, reported as +30 c, while a note already at 69 gets a notice saying so instead of a silent
// no-op.
TEST_F (Editing, snapNoticesSayHowFarTheNoteMoved)
{
    build ({ { 1.0, 2.0, 69.0f }, { 2.5, 3.0, 68.7f } });
    roll->setPitchView (60.0f, 84.0f);
    const auto a = at (1.5, 69.0);
    roll->mouseDoubleClick (uitest::mouseAt (*roll, a, a, left, 2));
    EXPECT_EQ (roll->getNoticeText(), "A4  0 c  (already there)");
    const auto b = at (2.75, 68.7);
    roll->mouseDoubleClick (uitest::mouseAt (*roll, b, b, left, 2));
    EXPECT_EQ (roll->getNoticeText(), "A4  +30 c");
    EXPECT_EQ (lastUndoName(), "Correct pitch");
    EXPECT_NEAR (session.document.findNote (2)->effectivePitch(), 69.0, 1e-4);
}

// Covers the path of a region correction: find the region under the pointer, build its menu, then
// apply the chosen item id. Hit testing reports edge 0 for the body and -1 next to the start.
TEST_F (Editing, regionMenuHeaderItemsAndTheirCommands)
{
    build ({ { 1.0, 2.0, 60.0f } });
    auto unvoiced = std::make_shared<quillo::manual::UnvoicedAnalysis>();
    quillo::manual::UnvoicedRegion r;
    r.start = 2.2;
    r.end = 2.35;
    r.kind = quillo::manual::UnvoicedKind::sibilant;
    r.confidence = 0.8f;
    unvoiced->regions.push_back (r);
    session.unvoiced = unvoiced;
    roll->setShowSibilants (true);
    // Regions are hit near the bottom of the notes area, so the test points sit 5 px above it, far
    // from the note at pitch 60.
    const float y = roll->layout().notes.getBottom() - 5.0f;
    const auto hit = roll->hitRegion ({ (float) roll->layout().timeToX (2.27), y });
    ASSERT_TRUE (hit.has_value());
    EXPECT_EQ (hit->edge, 0);
    EXPECT_EQ (roll->hitRegion ({ (float) roll->layout().timeToX (2.2) + 1.0f, y })->edge, -1);

    auto menu = roll->regionMenu (*hit);
    // Each tuple holds id, text, enabled and ticked, in that order; the std::get indexes below
    // rely on it.
    std::vector<std::tuple<int, juce::String, bool, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.emplace_back (it.getItem().itemID, it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked);
    ASSERT_EQ (items.size(), 8u);
    // The literal is split before 2350 because a hex escape in C++ takes in all hex digits that
    // follow, and the digits of the time would become part of it. The header shows 2.2 s and 2.35
    // s as milliseconds.
    EXPECT_EQ (std::get<1> (items[0]), juce::String::fromUTF8 ("SIBILANT  \xc2\xb7  2200\xe2\x80\x93" "2350 ms"));
    EXPECT_EQ (std::get<1> (items[1]), "Sibilant (s, sh)");
    EXPECT_TRUE (std::get<3> (items[1]));
    EXPECT_EQ (std::get<0> (items[3]), 3);
    EXPECT_EQ (std::get<1> (items[3]), "Plosive (t, k, p)");
    EXPECT_EQ (std::get<0> (items[6]), 10);
    EXPECT_TRUE (std::get<2> (items[6]));
    EXPECT_EQ (std::get<0> (items[7]), 11);
    EXPECT_FALSE (std::get<2> (items[7])); // nothing to restore yet

    // The key ties a menu answer to the take it was opened for, since the answer may arrive after
    // another take was loaded. Within this test the name hides the fixture's key().
    const auto key = session.document.source.id + session.document.source.hash;
    roll->applyRegionMenuChoice (4, *hit, key);
    EXPECT_EQ (lastUndoName(), "Correct region");
    ASSERT_EQ (session.document.regionCorrections().size(), 1u);
    EXPECT_EQ (session.document.regionCorrections()[0].kind, quillo::manual::UnvoicedKind::breath);
    roll->applyRegionMenuChoice (10, *hit, "another take");
    EXPECT_TRUE (session.document.regionCorrections()[0].enabled); // a stale answer is dropped
}

// Ctrl and wheel scale the view by exp(-1.5 x delta): 0.2 gives exp(-0.3), so 4 s shrink to about
// 2.96 s. The time under the pointer keeps its pixel.
TEST_F (Editing, ctrlWheelZoomsTimeAroundThePointer)
{
    build ({ { 1.0, 2.0, 60.0f } });
    const auto p = at (1.0, 60.0);
    const double before = roll->layout().xToTime (p.x);
    juce::MouseWheelDetails wheel { 0.0f, 0.2f, false, false, false };
    roll->mouseWheelMove (uitest::mouseAt (*roll, p, p, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier)), wheel);
    EXPECT_NEAR (roll->getView().t1 - roll->getView().t0, 4.0 * std::exp (-0.3), 1e-6);
    EXPECT_NEAR (roll->layout().xToTime (p.x), before, 1e-9);
    const auto t0 = roll->getView().t0;
    // The pointer was a quarter into the view at 1.0 s, so the zoomed view starts near 1 - 0.74 =
    // 0.26 s. That leaves room to scroll back, which Shift and a positive delta do.
    roll->mouseWheelMove (uitest::mouseAt (*roll, p, p, juce::ModifierKeys (juce::ModifierKeys::shiftModifier)), wheel);
    EXPECT_LT (roll->getView().t0, t0);
}

TEST_F (Editing, marqueeSelectsWhatItTouchesAndEscapePutsTheSelectionBack)
{
    build ({ { 1.0, 1.5, 60.0f }, { 2.0, 2.5, 62.0f }, { 3.0, 3.5, 70.0f } });
    roll->selection = { 3 };
    const auto from = at (0.8, 63.0), to = at (2.2, 59.0);
    // Shift is held at the press but not passed to the drag, so the choice to add to the selection
    // is made when the marquee begins. Note 3 stays selected although the rectangle never reaches
    // it.
    press (from, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    drag (from, to);
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 1, 2, 3 }));
    // Escape in mid-drag restores the selection as it was before the press, not an empty one, and
    // ends the drag mode without waiting for a release.
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 3 }));
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::none);
    // A plain press on an empty spot clears the selection, in contrast to the Shift press above.
    press (at (0.5, 50.0));
    EXPECT_TRUE (roll->selection.empty());
}

// The first press of a family's key selects a tool of that family, and further presses step
// through it and wrap round. The backtick swaps between the main tool and the last other one.
TEST_F (Editing, toolKeysStepThroughTheirFamilies)
{
    build ({ { 1.0, 2.0, 60.0f } });
    EXPECT_TRUE (key ('2'));
    EXPECT_EQ (roll->getTool(), Tool::pitch);
    for (auto expected : { Tool::drift, Tool::modulation, Tool::transition, Tool::pitch })
    {
        key ('2');
        EXPECT_EQ (roll->getTool(), expected);
    }
    for (auto expected : { Tool::timing, Tool::separate, Tool::join })
    {
        key ('6');
        EXPECT_EQ (roll->getTool(), expected);
    }
    key ('1');
    key ('2');
    key ('`');
    EXPECT_EQ (roll->getTool(), Tool::main);
    key ('`');
    EXPECT_EQ (roll->getTool(), Tool::pitch);

    // A source without pitch refuses the Pitch tool.
    ASSERT_TRUE (session.document.setAlgorithm (quillo::manual::AlgorithmKind::rhythmic));
    key ('1');
    // The key is still reported as handled although the tool does not change, so it is not passed
    // on to another component.
    EXPECT_TRUE (key ('2'));
    EXPECT_EQ (roll->getTool(), Tool::main);
}

// With a grid, an arrow goes to the next grid line instead of adding a step: 1.03 becomes 1.125,
// not 1.155. Alt moves by 1 ms whatever the grid, and with the grid off a plain arrow moves by 10
// ms.
TEST_F (Editing, arrowsStepTimingByTheGridOrFixedSteps)
{
    build ({ { 1.03, 1.5, 60.0f } });
    roll->selection = { 1 };
    roll->setMusicalContext (rollfixtures::tempoMap (120.0), 0.0, 4095, 0);
    roll->setGrid (1, 0.25);
    EXPECT_TRUE (key (juce::KeyPress::rightKey));
    EXPECT_NEAR (session.document.findNote (1)->playbackStart(), 1.125, 1e-9);
    EXPECT_TRUE (key (juce::KeyPress::rightKey, juce::ModifierKeys::altModifier));
    EXPECT_NEAR (session.document.findNote (1)->playbackStart(), 1.126, 1e-9);
    roll->setGrid (0, 0.0);
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    EXPECT_NEAR (session.document.findNote (1)->playbackStart(), 1.116, 1e-9);
    EXPECT_EQ (lastUndoName(), "Move timing");

    // Pitch steps add to the transposition already there: Alt+Up gives 0.1, and a plain Down takes
    // off a whole semitone, leaving -0.9.
    EXPECT_TRUE (key (juce::KeyPress::upKey, juce::ModifierKeys::altModifier));
    EXPECT_NEAR (transposeOf (1), 0.1, 1e-9);
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_NEAR (transposeOf (1), -0.9, 1e-9);
}

TEST_F (Editing, gridTableLabelsInOrder)
{
    juce::StringArray labels;
    for (const auto& o : gridOptions())
        labels.add (o.label);
    EXPECT_EQ (labels.joinIntoString ("|"),
               "Off (free timing)|Bars|1/2|1/4|1/8|1/16|1/32|1/8 triplet|1/16 triplet|10 ms|50 ms|100 ms|250 ms");
}

// Joining unedited notes happens at once. When a note other than the first carries edits that the
// join would lose, the roll asks first, through a callback that is replaced here so that no dialog
// opens.
TEST_F (Editing, joinAsksOnlyWhenEditsWouldBeDropped)
{
    build ({ { 1.0, 1.5, 60.0f }, { 1.5, 2.0, 60.0f }, { 2.0, 2.5, 60.0f } });
    juce::StringArray asked;
    std::function<void()> confirm;
    roll->askToConfirm = [&] (const juce::String& title, const juce::String& message, const juce::String& button,
                              std::function<void()> onConfirm)
    {
        asked.add (title + "|" + message + "|" + button);
        // Keeps the answer for later, so the test can look at the document between the question
        // and the consent.
        confirm = onConfirm;
    };
    roll->selection = { 1, 2 };
    EXPECT_TRUE (key ('J', juce::ModifierKeys::commandModifier, 'j'));
    EXPECT_TRUE (asked.isEmpty());
    EXPECT_EQ (lastUndoName(), "Join notes");
    EXPECT_EQ (session.document.notes.getNumChildren(), 2);

    ASSERT_TRUE (session.document.shapeNotes ({ 3 }, Shape::formant, 2.0));
    // The joined note kept id 1, so it can be selected together with 3, which now has a formant
    // edit of its own.
    roll->selection = { 1, 3 };
    EXPECT_TRUE (key ('J', juce::ModifierKeys::commandModifier, 'j'));
    ASSERT_EQ (asked.size(), 1);
    EXPECT_EQ (asked[0], "Join these notes?|The joined note keeps the first note's edits. The others' own pitch, gain "
                         "or shape changes are dropped (Undo brings them back).|Join");
    // Still two notes: asking alone changes nothing, and the join is done inside confirm().
    EXPECT_EQ (session.document.notes.getNumChildren(), 2);
    confirm();
    EXPECT_EQ (session.document.notes.getNumChildren(), 1);

    // One note cannot be joined, so the shortcut is reported as not handled and no question is
    // asked.
    roll->selection = { 1 };
    EXPECT_FALSE (key ('J', juce::ModifierKeys::commandModifier, 'j'));
}

// Tab moves to the next note in time and goes from the last one back to the first; Shift+Tab runs
// the other way. The two final presses go from 3 to 1 and then to 2.
TEST_F (Editing, tabWrapsAroundTheVisibleNotes)
{
    build ({ { 1.0, 1.5, 60.0f }, { 2.0, 2.5, 62.0f }, { 3.0, 3.5, 64.0f } });
    roll->selection = { 3 };
    EXPECT_TRUE (key (juce::KeyPress::tabKey));
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 1 }));
    EXPECT_TRUE (key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 3 }));
    key (juce::KeyPress::tabKey);
    key (juce::KeyPress::tabKey);
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 2 }));
}

TEST_F (Editing, copyPasteRemoveAndEditorCommands)
{
    build ({ { 1.0, 1.5, 60.0f }, { 2.0, 2.5, 62.0f } });
    ASSERT_TRUE (session.document.shapeNotes ({ 1 }, Shape::formant, 3.0));
    roll->selection = { 1 };
    EXPECT_TRUE (key ('C', juce::ModifierKeys::commandModifier, 'c'));
    // Paste acts on the selection at that moment, so changing it between the two shortcuts is what
    // carries the formant of note 1 over to note 2.
    roll->selection = { 2 };
    EXPECT_TRUE (key ('V', juce::ModifierKeys::commandModifier, 'v'));
    EXPECT_NEAR (session.document.findNote (2)->formant, 3.0, 1e-9);
    EXPECT_EQ (lastUndoName(), "Paste note edits");
    EXPECT_TRUE (key ('A', juce::ModifierKeys::commandModifier, 'a'));
    EXPECT_EQ (roll->selection.size(), 2u);
    // Reads as an implication: command 3 may be available, but not while the view history is
    // empty.
    EXPECT_FALSE (roll->canRunEditorCommand (3) && roll->getViewHistory().empty());
    EXPECT_FALSE (roll->canRunEditorCommand (7));
    EXPECT_TRUE (key (juce::KeyPress::deleteKey));
    EXPECT_EQ (session.document.notes.getNumChildren(), 0);
    EXPECT_EQ (lastUndoName(), "Remove notes");
    // Removing the notes must also empty the selection, or it would keep ids that no longer exist
    // in the document.
    EXPECT_TRUE (roll->selection.empty());
    EXPECT_TRUE (key ('Z', juce::ModifierKeys::commandModifier, 'z'));
    EXPECT_EQ (session.document.notes.getNumChildren(), 2);
    roll->runEditorCommand (6);
    EXPECT_EQ (lastUndoName(), "Restore detected notes");
}

// While the status is preparing, keys report false and a press starts no drag. Once it is ready
// the same Up key works, so the selection and the roll need no rebuilding.
TEST_F (Editing, keysAndPressesAreIgnoredWhileATakeIsAnalysed)
{
    build ({ { 1.0, 1.5, 60.0f } });
    roll->selection = { 1 };
    quillo::manual::SessionTestAccess::setStatus (session, ManualSession::Status::preparing);
    EXPECT_FALSE (key ('2'));
    EXPECT_FALSE (key (juce::KeyPress::upKey));
    EXPECT_EQ (roll->getTool(), Tool::main);
    press (at (1.2, 60.0));
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::none);
    quillo::manual::SessionTestAccess::setStatus (session, ManualSession::Status::ready);
    EXPECT_TRUE (key (juce::KeyPress::upKey));
}

// Follows an edit all the way to sound: import, drag, render, then measure the pitch in the audio.
// It sets up its own session because the notes must come from analysing a real file, not from a
// list.
TEST (EditedTake, aPitchDragThroughTheRollRendersTheNoteASemitoneHigher)
{
    juce::ScopedJuceInitialiser_GUI gui;
    sessiontest::ScratchFolder folder;
    constexpr double rate = 44100.0;
    const auto samples = rollfixtures::sungVoice();
    const auto file = folder.dir.getChildFile ("Take.wav");
    sessiontest::writeWav (file, { samples }, rate);

    ManualSession session;
    session.setProcessingRate (rate);
    ASSERT_TRUE (sessiontest::importAndWait (session, file)) << session.statusText();
    ManualRoll roll (session);
    roll.setBounds (0, 0, 1014, 600);
    roll.refresh (-1.0, false);
    roll.setTimeView (0.0, 3.0);
    roll.setPitchView (48.0f, 72.0f);

    const auto geo = roll.layout();
    const juce::Point<float> p ((float) geo.timeToX (1.4), (float) geo.pitchToY (60.0));
    ASSERT_TRUE (roll.hitNote (p).has_value());
    // One row is one semitone, so the drag distance is taken from the layout rather than written
    // as a pixel count.
    const auto up = p.translated (0.0f, -(float) geo.rowHeight());
    roll.mouseDown (uitest::mouseAt (roll, p, p, left));
    roll.mouseDrag (uitest::mouseAt (roll, up, p, left));
    roll.mouseUp (uitest::mouseAt (roll, up, p, left));
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Move pitch");
    // The render finishes some time after the mouse is released, so the audio may be read only
    // once this wait has succeeded; the same holds after the undo.
    ASSERT_TRUE (sessiontest::waitForRender (session)) << session.statusText();

    // Fetches the session's snapshot on each call, so calls after a later render see the new
    // audio. The flattened buffer is held in a local while its first channel is copied out.
    auto played = [&]
    {
        const auto audio = session.snapshot->flatten();
        return std::vector<float> (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    };
    const double raised = sessiontest::medianMidi (played(), rate, 1.25, 1.55);
    // The difference from 60 is turned into cents: one semitone is 100, and the measured median
    // may be off by 15.
    EXPECT_NEAR ((raised - 60.0) * 100.0, 100.0, 15.0);
    EXPECT_NEAR (sessiontest::medianMidi (played(), rate, 0.45, 0.75), 57.0, 0.15); // its neighbour untouched

    roll.undo();
    ASSERT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    EXPECT_NEAR (sessiontest::medianMidi (played(), rate, 1.25, 1.55), 60.0, 0.15);
}

// The target at 30 s is far outside the 4 s view. The view keeps its length and is placed at 30 -
// 4 / 4 = 29 s, which leaves one second of lead before the note.
TEST_F (Editing, tabScrollsToANoteOutsideTheViewAndThePitchStripZooms)
{
    build ({ { 1.0, 1.5, 60.0f }, { 30.0, 30.5, 62.0f } }, 40.0);
    roll->selection = { 1 };
    EXPECT_TRUE (key (juce::KeyPress::tabKey));
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 2 }));
    EXPECT_NEAR (roll->getView().t0, 29.0, 1e-9); // the note starts a quarter into the 4 s view
    EXPECT_NEAR (roll->getView().t1, 33.0, 1e-9);

    // Events for the strip use its own coordinates, so its centre is (7, 300) although it starts
    // at x = 1000 in the roll.
    auto& strip = *roll->getChildComponent (0);
    ASSERT_EQ (strip.getBounds(), juce::Rectangle<int> (1000, 0, 14, 600));
    const juce::Point<float> mid (7.0f, 300.0f);
    strip.mouseWheelMove (uitest::mouseAt (strip, mid, mid), { 0.0f, 0.5f, false, false, false });
    // The same factor as for time: exp(-1.5 x 0.5) turns 24 semitones into about 11.3.
    EXPECT_NEAR (roll->getView().p1 - roll->getView().p0, 24.0 * std::exp (-0.75), 1e-3);
    strip.mouseDoubleClick (uitest::mouseAt (strip, mid, mid, left, 2));
    // The vocal range of all notes, 60 and 62, with two semitones of room: 58..64.
    EXPECT_NEAR (roll->getView().p0, 58.0, 1e-4);
    EXPECT_NEAR (roll->getView().p1, 64.0, 1e-4);
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 2 }));
}

TEST_F (Editing, fadeKnobDragsStopAtTheNoteAndCommitOneShapeStep)
{
    build ({ { 1.0, 2.0, 60.0f } });
    roll->setTool (Tool::gain);
    roll->selection = { 1 };
    const auto r = noteBounds (roll->layout(), *session.document.findNote (1), 60.0);
    // The fade-in knob sits at the left edge of the note, half a box height above its top, and so
    // outside the note itself.
    const juce::Point<float> knob (r.getX(), r.getY() - r.getHeight() / 2.0f);
    ASSERT_TRUE (roll->hitFadeHandle (knob).has_value());
    press (knob);
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::fadeIn);
    drag (knob, at (2.5, 60.0));
    EXPECT_NEAR (roll->dragValue, 1.0, 1e-9); // the playback length
    // A pointer before the note's start gives zero, not a negative fade. Both stops act during the
    // drag, so the value returns to the pointer as soon as it is in range again.
    drag (knob, at (0.5, 60.0));
    EXPECT_NEAR (roll->dragValue, 0.0, 1e-9);
    drag (knob, at (1.25, 60.0));
    release (knob, at (1.25, 60.0));
    // The tolerance of 5 ms is a little more than one pixel, 1 / 238 = 4.2 ms.
    EXPECT_NEAR (session.document.findNote (1)->fadeInSeconds, 0.25, 0.005);
    EXPECT_EQ (lastUndoName(), "Shape notes");
}

TEST_F (Editing, timeHandleDragKeepsItsRangeAndWritesTheHandles)
{
    build ({ { 1.0, 2.0, 60.0f } });
    // One handle, given as source and playback position counted from the note's start: 0.5 in a
    // note that starts at 1.0 puts it at 1.5 s on the roll.
    ASSERT_TRUE (session.document.setTimeHandles (1, { { 0.5, 0.5 } }));
    roll->selection = { 1 };
    const auto handle = at (1.5, 60.0);
    ASSERT_TRUE (roll->hitTimeHandle (handle).has_value());
    press (handle);
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::timeHandle);
    drag (handle, at (1.6, 60.0));
    EXPECT_NEAR (roll->dragValue, 0.6, 0.005);
    drag (handle, at (1.999, 60.0)); // a stretch of at most 4 keeps it short of the end
    // The limits are asked from the note instead of being written down, with a tiny allowance for
    // rounding.
    const auto [lo, hi] = session.document.findNote (1)->timeHandleRange (0);
    EXPECT_LE (roll->dragValue, hi + 1e-12);
    EXPECT_GE (roll->dragValue, lo - 1e-12);
    // Back to a position inside the range before letting go, since the release writes the value at
    // the pointer's last position.
    drag (handle, at (1.6, 60.0));
    release (handle, at (1.6, 60.0));
    EXPECT_NEAR (session.document.findNote (1)->timeHandles[0].playback, 0.6, 0.005);
    EXPECT_EQ (lastUndoName(), "Edit time handles");
}

// The middle of three regions is edited, so its end has a real neighbour to stop at. Without that
// stop the corrected region could overlap the next one.
TEST_F (Editing, regionEdgeDragStaysBetweenItsNeighboursAndKeepsFiveMilliseconds)
{
    build ({ { 1.0, 2.0, 60.0f } });
    auto unvoiced = std::make_shared<quillo::manual::UnvoicedAnalysis>();
    // The first element names its type; the other two take it over, as the list needs one element
    // type.
    for (auto [s, e] : { std::pair { 2.1, 2.2 }, { 2.3, 2.4 }, { 2.5, 2.6 } })
    {
        quillo::manual::UnvoicedRegion r;
        r.start = s;
        r.end = e;
        r.kind = quillo::manual::UnvoicedKind::sibilant;
        r.confidence = 1.0f;
        unvoiced->regions.push_back (r);
    }
    session.unvoiced = unvoiced;
    roll->setShowSibilants (true);
    const float y = roll->layout().notes.getBottom() - 5.0f;
    // One pixel inside the region, so that the press takes the end edge of the middle region.
    const juce::Point<float> endEdge ((float) roll->layout().timeToX (2.4) - 1.0f, y);
    press (endEdge);
    ASSERT_EQ (roll->dragMode, ManualRoll::DragMode::regionEdge);
    drag (endEdge, { (float) roll->layout().timeToX (2.9), y });
    EXPECT_NEAR (roll->regionEdit.end, 2.5, 1e-9); // the next region's start
    drag (endEdge, { (float) roll->layout().timeToX (2.0), y });
    EXPECT_NEAR (roll->regionEdit.end, 2.305, 1e-9); // at least 5 ms long
    drag (endEdge, { (float) roll->layout().timeToX (2.45), y });
    release (endEdge, { (float) roll->layout().timeToX (2.45), y });
    EXPECT_EQ (lastUndoName(), "Correct region");
    ASSERT_EQ (session.document.regionCorrections().size(), 1u);
    EXPECT_NEAR (session.document.regionCorrections()[0].end, 2.45, 0.005);
    // Moving the end leaves the start at its detected value, yet the stored correction holds both.
    EXPECT_NEAR (session.document.regionCorrections()[0].start, 2.3, 1e-9);

    // A press and release without moving writes nothing.
    const int steps = session.document.undoManager.getNumActionsInCurrentTransaction();
    const juce::Point<float> startEdge ((float) roll->layout().timeToX (2.1) + 1.0f, y);
    press (startEdge);
    release (startEdge, startEdge);
    EXPECT_EQ (session.document.undoManager.getNumActionsInCurrentTransaction(), steps);
    EXPECT_EQ (session.document.regionCorrections().size(), 1u);
}

// With this algorithm a press near a note's end stretches it. The start stays at 1.0 while the end
// goes to 2.25, which is still clear of the next note at 3.0.
TEST_F (Editing, edgeDragsStretchWhereTheAlgorithmStretches)
{
    build ({ { 1.0, 2.0, 60.0f }, { 3.0, 3.5, 62.0f } });
    ASSERT_TRUE (session.document.setAlgorithm (quillo::manual::AlgorithmKind::general)); // hits with time stretch
    roll->setGrid (0, 0.0);
    const auto r = noteBounds (roll->layout(), *session.document.findNote (1), 60.0);
    const juce::Point<float> end (r.getRight() - 2.0f, r.getCentreY());
    press (end);
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::stretchEnd);
    // 0.25 s is 59.5 px. The change is counted from the press point, so grabbing 2 px inside the
    // edge does not shorten the result.
    const auto to = end.translated ((float) (0.25 * 238.0), 0.0f);
    drag (end, to);
    release (end, to);
    EXPECT_EQ (lastUndoName(), "Change timing");
    const auto n = *session.document.findNote (1);
    EXPECT_NEAR (n.playbackStart(), 1.0, 1e-6);
    EXPECT_NEAR (n.playbackEnd(), 2.25, 0.01);
    // The middle of the region starts a transposing drag (regions of this kind may be moved in pitch).
    const auto mid = juce::Point<float> (r.getCentreX(), r.getCentreY());
    press (mid);
    EXPECT_EQ (roll->dragMode, ManualRoll::DragMode::pitch);
    release (mid, mid);
}

TEST_F (Editing, noteSummaryWritesWholePercentages)
{
    build ({ { 0.5, 1.5, 60.0f } });
    // A copy of the note, so the values set below go into the summary without touching the
    // document.
    auto note = session.document.getNotes().front();
    note.confidence = 0.959618f;
    note.drift = 0.3333;
    note.vibrato = 0.125;
    note.attackSpeed = 1.5;
    const auto text = roll->noteSummary (note);
    EXPECT_TRUE (text.contains ("Confidence 96 %")) << text;
    EXPECT_TRUE (text.contains ("Drift 33 %")) << text;
    EXPECT_TRUE (text.contains ("Vibrato 12 %")) << text; // halves to even, as the radial read-outs
    EXPECT_TRUE (text.contains ("Attack 150 %")) << text;
    // 0.959618 must be rounded to 96; cutting it off or printing decimals would show 95.9.
    EXPECT_FALSE (text.contains ("95.9")) << text;
}

// Checks the wrapped lines from two sides: each number and unit must be found together on a line,
// and no line may begin with a bare unit.
TEST_F (Editing, noteTooltipNeverBreaksANumberFromItsUnit)
{
    build ({ { 0.5, 1.5, 60.0f } });
    auto note = session.document.getNotes().front();
    note.confidence = 0.94f;
    note.glide = 0.04;
    note.attackSpeed = 1.5;
    // Gives the summary a level change, so that there is a value in dB to look for.
    note.levelDelta = 2.0;
    const auto text = roll->noteSummary (note);
    ASSERT_TRUE (text.contains ("Confidence 94 %") && text.contains ("Transition 40 ms")) << text;
    const auto lines = QuilloLookAndFeel::tooltipLines (text);
    // Every "number unit" pair of the summary is whole on one of the lines.
    for (const auto* pair : { "94 %", "40 ms", "150 %", " dB", " st", " s" })
    {
        bool whole = false;
        for (const auto& line : lines)
            whole = whole || line.contains (pair);
        EXPECT_TRUE (whole) << pair << " in\n" << lines.joinIntoString ("\n").toStdString();
    }
    for (const auto& line : lines)
    {
        // When a line holds no space this returns the whole line, so a unit standing alone on its
        // line is caught too.
        const auto first = line.upToFirstOccurrenceOf (" ", false, false);
        for (const auto* unit : { "%", "ms", "s", "dB", "st" })
            EXPECT_NE (first, unit) << "a line starts with its unit:\n" << lines.joinIntoString ("\n").toStdString();
    }
    // The drawn layout keeps those lines.
    EXPECT_EQ (QuilloLookAndFeel::layoutTooltip (text, juce::Colours::white).getNumLines(), lines.size());
}

// The note tooltip is the note as it is now: after a pitch drag, a key nudge or an undo, with
// the pointer still where it was, it names the new pitch, not the one the pointer first found.
TEST_F (Editing, noteTooltipFollowsTheNoteUnderAStillPointer)
{
    build ({ { 1.0, 2.0, 61.7f } }); // D4 -30 c
    // Reads the pitch from the document on each call, so comparing it with a stored label shows
    // whether an edit really took effect.
    const auto pitchNow = [this] { return formatPitchLabel (session.document.findNote (1)->effectivePitch()); };
    const auto start = at (1.5, 61.7);
    roll->mouseMove (uitest::mouseAt (*roll, start, start, {}));
    ASSERT_TRUE (roll->getTooltip().startsWith (pitchNow())) << roll->getTooltip();
    const auto before = pitchNow();

    // Drag the note a semitone up; the pointer stays where the drag ended, over the note.
    const auto end = at (1.5, 62.7);
    gesture (start, end);
    ASSERT_EQ (lastUndoName(), "Move pitch");
    ASSERT_NE (pitchNow(), before);
    EXPECT_TRUE (roll->getTooltip().startsWith (pitchNow() + juce::String::fromUTF8 ("  \xc2\xb7  "))) << roll->getTooltip();

    // A key nudge takes the note from under the still pointer, and an undo brings it back.
    const auto dragged = pitchNow();
    roll->selection = { 1 };
    // Up moves the note by a semitone, 24 px, more than the 19.2 px half height of its hit box, so
    // the pointer no longer meets it. Alt+Up below is just 2.4 px and stays within.
    EXPECT_TRUE (key (juce::KeyPress::upKey));
    EXPECT_NE (pitchNow(), dragged);
    EXPECT_TRUE (roll->getTooltip().isEmpty()) << roll->getTooltip();
    EXPECT_TRUE (key ('Z', juce::ModifierKeys::commandModifier, 'z'));
    EXPECT_EQ (pitchNow(), dragged);
    EXPECT_TRUE (roll->getTooltip().startsWith (dragged)) << roll->getTooltip();
    // Alt+Up moves it a tenth of a semitone: still under the pointer, with its new cents.
    EXPECT_TRUE (key (juce::KeyPress::upKey, juce::ModifierKeys::altModifier));
    EXPECT_NE (pitchNow(), dragged);
    EXPECT_TRUE (roll->getTooltip().startsWith (pitchNow())) << roll->getTooltip();

    // No tooltip while a drag runs, nor once the pointer has left.
    press (end);
    drag (end, end.translated (0.0f, -30.0f));
    EXPECT_TRUE (roll->getTooltip().isEmpty());
    release (end, end.translated (0.0f, -30.0f));
    // The point lies outside the roll, and the exit must forget the last pointer position;
    // otherwise the tooltip would go on describing a note nobody points at.
    roll->mouseExit (uitest::mouseAt (*roll, { -5.0f, -5.0f }, { -5.0f, -5.0f }, {}));
    EXPECT_TRUE (roll->getTooltip().isEmpty());
}
