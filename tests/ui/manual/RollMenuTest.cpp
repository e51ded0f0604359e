/*
 * Checks the roll's context menu from both ends: which items it offers for a click, and what each
 * command does to the document. A test builds the roll, asks for a menu at a time and pitch,
 * flattens it into plain entries to inspect, then passes a command id back with the state captured
 * when the menu was built. That state ties the command to the selection and take the menu was made
 * for. Edits are confirmed through the document, the session's change counter and the undo
 * description.
 */
#include "RollFixtures.h"
#include "ui/UiTestSupport.h"

#include "ui/manual/ManualRoll.h"

#include <gtest/gtest.h>

using namespace quillo::ui;
using quillo::manual::ManualSession;
using Shape = quillo::manual::ManualDocument::Shape;

namespace
{
// One menu item copied into plain values. The submenu pointer is borrowed from the menu, so the
// menu must outlive the entry.
struct Entry
{
    int id;
    juce::String text;
    bool enabled, ticked, separator, header;
    const juce::PopupMenu* sub;
};

// Flattens one level only; submenus need their own call through sub. Separators and headers are
// kept, so they count in the indices used by the tests.
std::vector<Entry> entries (const juce::PopupMenu& menu)
{
    std::vector<Entry> list;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        list.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked, i.isSeparator, i.isSectionHeader, i.subMenu.get() });
    }
    return list;
}

// Matches the whole text exactly and returns a pointer into the list, or null when absent. When
// the list is a temporary, the result may be used only within the same expression.
const Entry* find (const std::vector<Entry>& list, const juce::String& text)
{
    for (const auto& e : list)
        if (e.text == text)
            return &e;
    return nullptr;
}

// Member order matters: JUCE is initialised first, and the roll is declared after the session it
// is built on, so it is destroyed before it.
struct Menu : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    ManualSession session;
    std::unique_ptr<ManualRoll> roll;

    // Must run first in each test, since roll is null until then. Notes 1 and 2 touch at 1.5 s,
    // and 2.0 to 3.0 s is empty for clicks off the notes. The fixed size and views keep all three
    // notes on screen.
    void build()
    {
        rollfixtures::load (session.document, 4.0, { { 1.0, 1.5, 60.0f }, { 1.5, 2.0, 62.0f }, { 3.0, 3.5, 64.0f } });
        roll = std::make_unique<ManualRoll> (session);
        roll->setBounds (0, 0, 1014, 600);
        roll->refresh (-1.0, false);
        roll->setTimeView (0.0, 4.0);
        roll->setPitchView (48.0f, 72.0f);
    }
    // Converts through the roll's current layout, so clicks follow the view instead of relying on
    // fixed pixels.
    juce::Point<float> at (double t, double pitch) const
    {
        const auto g = roll->layout();
        return { (float) g.timeToX (t), (float) g.pitchToY (pitch) };
    }
};
} // namespace

// Clicks at 2.5 s, in the gap between notes 2 and 3, with note 1 already selected to show that the
// selection survives.
TEST_F (Menu, offANoteTheShortMenu)
{
    build();
    roll->selection = { 1 };
    auto built = roll->buildContextMenu (at (2.5, 50.0));
    const auto list = entries (built.menu);
    juce::StringArray texts;
    for (const auto& e : list)
        texts.add (e.separator ? "-" : e.text);
    // Separators become dashes, so one comparison checks the items, their order and their
    // grouping. It also fixes the indices below: 2 is Select All and 5 is Undo.
    EXPECT_EQ (texts.joinIntoString ("|"), "Add a note here (missed detection)|-|Select All Notes (including hidden)|"
                                           "Delete All Notes (keep audio)|-|Undo|Redo");
    EXPECT_FALSE (list[0].enabled); // no voiced analysis frame there
    EXPECT_TRUE (list[2].enabled);
    EXPECT_FALSE (list[5].enabled);
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 1 })); // a click off the notes keeps the selection

    // Delete All removes every note as one step.
    roll->handleContextCommand (noteCommand::deleteAllNotes, built.state);
    EXPECT_EQ (session.document.notes.getNumChildren(), 0);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Remove notes");
}

// Starts with nothing selected, so the click itself has to select note 1 before the menu is
// filled.
TEST_F (Menu, onANoteTheFullMenuWithItsRules)
{
    build();
    auto built = roll->buildContextMenu (at (1.25, 60.0));
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 1 }));
    const auto top = entries (built.menu);
    ASSERT_TRUE (top[0].header);
    // Note 1 is sung at MIDI 60, which is shown as C4; a single note is named by pitch.
    EXPECT_EQ (top[0].text, "C4");
    for (const char* name : { "Drag tool", "Pitch tools", "Drift / vibrato", "Formant / gain", "Timing / segmentation",
                              "Copy / paste corrections", "Restore / remove" })
        ASSERT_NE (find (top, name), nullptr) << name;

    const auto tools = entries (*find (top, "Drag tool")->sub);
    ASSERT_EQ (tools.size(), 10u);
    EXPECT_EQ (tools[0].id, 100);
    EXPECT_TRUE (tools[0].ticked);
    EXPECT_EQ (tools[9].text, "Transition");

    const auto pitch = entries (*find (top, "Pitch tools")->sub);
    EXPECT_TRUE (find (pitch, "Pitch centre (MIDI semitones)...")->enabled);
    EXPECT_FALSE (find (pitch, "Snap each note to current scale")->enabled); // no scale hook

    const auto timing = entries (*find (top, "Timing / segmentation")->sub);
    // The submenu title includes the current grid, so this lookup also checks that the grid starts
    // at 1/16.
    const auto grid = entries (*find (timing, "Grid (snap and quantize): 1/16")->sub);
    ASSERT_EQ (grid.size(), 13u);
    EXPECT_EQ (grid[1].text, "Bars (no host tempo)");
    // Bars need a tempo and none is set here, while entries 0 and 9 stay available without one.
    EXPECT_FALSE (grid[1].enabled);
    EXPECT_TRUE (grid[0].enabled);
    EXPECT_TRUE (grid[9].enabled);
    EXPECT_TRUE (grid[5].ticked);
    EXPECT_NE (find (timing, "Quantize strength: 100 %"), nullptr);
    EXPECT_FALSE (find (timing, "Quantize onsets to 1/16 at 100 %")->enabled);
    // The click at 1.25 s lies inside note 1, which runs from 1.0 to 1.5 s, so there is a place to
    // split.
    EXPECT_TRUE (find (timing, "Split at cursor")->enabled);
    EXPECT_TRUE (find (timing, "Add time handle at cursor")->enabled);

    // Two selected notes: the one-note items are disabled and the header counts them.
    roll->selection = { 1, 2 };
    // Clicking a note that is already selected keeps the whole selection instead of reducing it to
    // that note.
    auto two = roll->buildContextMenu (at (1.25, 60.0));
    const auto top2 = entries (two.menu);
    EXPECT_EQ (top2[0].text, "2 selected notes");
    EXPECT_FALSE (find (entries (*find (top2, "Pitch tools")->sub), "Pitch centre (MIDI semitones)...")->enabled);
    EXPECT_FALSE (find (entries (*find (top2, "Copy / paste corrections")->sub), "Copy pitch / shape correction")->enabled);
    const auto timing2 = entries (*find (top2, "Timing / segmentation")->sub);
    EXPECT_FALSE (find (timing2, "Playback start (seconds)...")->enabled);
    // With two notes this item is left out entirely, not just disabled, so the lookup must return
    // null.
    EXPECT_EQ (find (timing2, "Add time handle at cursor"), nullptr);
    EXPECT_TRUE (find (entries (*find (top2, "Formant / gain")->sub), "Level selected notes...")->enabled);
}

// Reuses one menu state for several commands: moving the pitch or changing the grid, strength or
// tool does not make it stale, but a different selection or take does.
TEST_F (Menu, commandsRunAndStaleAnswersAreDropped)
{
    build();
    auto built = roll->buildContextMenu (at (1.25, 60.0));
    roll->handleContextCommand (noteCommand::upOneSemitone, built.state);
    EXPECT_NEAR (session.document.findNote (1)->transpose, 1.0, 1e-9);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Move pitch");
    roll->handleContextCommand (noteCommand::firstGridOption + 9, built.state); // grid option 9: 10 ms
    EXPECT_EQ (roll->gridLabel(), "10 ms");
    // Strength options are counted from zero, and offset 1 selects 75 %.
    roll->handleContextCommand (noteCommand::firstQuantizeStrength + 1, built.state);
    EXPECT_DOUBLE_EQ (roll->getQuantizeStrength(), 0.75);
    roll->handleContextCommand (noteCommand::firstTool + 8, built.state);
    EXPECT_EQ (roll->getTool(), ManualRoll::Tool::gain);

    // The selection changed while the menu was open: nothing happens.
    roll->selection = { 2 };
    // The state was captured with note 1 selected. Both notes are checked: note 1 must keep its
    // earlier semitone, and note 2 must not receive the command in its place.
    roll->handleContextCommand (noteCommand::downOneSemitone, built.state);
    EXPECT_NEAR (session.document.findNote (1)->transpose, 1.0, 1e-9);
    EXPECT_NEAR (session.document.findNote (2)->transpose, 0.0, 1e-9);

    // A new take while it was open: nothing happens either.
    roll->selection = { 1 };
    auto again = roll->buildContextMenu (at (1.25, 60.0));
    rollfixtures::load (session.document, 4.0, { { 1.0, 1.5, 60.0f } });
    // The fixture writes the same id and hash each time, so the hash is changed to make this a
    // different take. Note 1 exists in it too, so a command that was wrongly accepted would show
    // as a transpose of 1.
    session.document.source.hash = "other";
    roll->handleContextCommand (noteCommand::upOneSemitone, again.state);
    EXPECT_NEAR (session.document.findNote (1)->transpose, 0.0, 1e-9);
}

TEST_F (Menu, resettingSibilantAndBreathLevelsIsOneUndoStep)
{
    build();
    ASSERT_TRUE (session.document.shapeNotes ({ 1 }, Shape::sibilantLevel, 0.0));
    ASSERT_TRUE (session.document.shapeNotes ({ 1 }, Shape::breathLevel, -6.0));
    auto built = roll->buildContextMenu (at (1.25, 60.0));
    // Read after the setup edits, so only the reset command can account for a higher count.
    const int before = session.getChangeCounter();
    roll->handleContextCommand (noteCommand::resetUnvoicedLevels, built.state);
    EXPECT_NEAR (session.document.findNote (1)->breathDb, 0.0, 1e-9);
    EXPECT_GT (session.getChangeCounter(), before);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Shape notes");
    // Breath returns to -6 and not to 0, which shows that the undo reverses the reset and leaves
    // the setup edit in place.
    ASSERT_TRUE (session.document.undoManager.undo());
    EXPECT_NEAR (session.document.findNote (1)->breathDb, -6.0, 1e-9); // one undo brings both back
    EXPECT_NEAR (session.document.findNote (1)->sibilantDb, 0.0, 1e-9);
}

TEST_F (Menu, timeHandlesAddResetAndDelete)
{
    build();
    auto built = roll->buildContextMenu (at (1.25, 60.0));
    roll->handleContextCommand (noteCommand::addTimeHandle, built.state);
    ASSERT_EQ (session.document.findNote (1)->timeHandles.size(), 1u);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Edit time handles");
    // The menu is built again because the first one was made before the handle existed.
    auto withHandle = roll->buildContextMenu (at (1.25, 60.0));
    const auto timing = entries (*find (entries (withHandle.menu), "Timing / segmentation")->sub);
    const auto handles = entries (*find (timing, "Edit time handle")->sub);
    EXPECT_EQ (handles[0].text, "Handle 1 position...");
    EXPECT_EQ (handles[1].text, "Handle 1: reset to where it was sung");
    EXPECT_FALSE (handles[1].enabled); // sung and played at the same place
    EXPECT_EQ (handles[2].id, 440);
    // The first delete id refers to handle 1, the only handle on the note.
    roll->handleContextCommand (noteCommand::firstTimeHandleDelete, withHandle.state);
    EXPECT_TRUE (session.document.findNote (1)->timeHandles.empty());
}

// Runs each command on note 2 after giving it pitch, shape, timing and attack edits, then compares
// the undo description with the table. Commands that share an edit path share a name, such as
// raising and lowering gain.
TEST_F (Menu, eachRestoreAndLevelCommandRunsItsNamedEdit)
{
    build();
    struct Row
    {
        int id;
        const char* undoName;
    };
    using namespace noteCommand;
    const Row rows[] = { { restorePitch, "Restore pitch" },      { restoreDrift, "Restore drift" },
                         { restoreModulation, "Shape notes" },   { resetFormant, "Shape notes" },
                         { resetGain, "Restore gain" },          { resetTransition, "Shape notes" },
                         { raiseGain, "Adjust relative gain" },  { lowerGain, "Adjust relative gain" },
                         { resetAttackSpeed, "Attack speed" },   { restoreTiming, "Restore timing" },
                         { removeFades, "Restore fades" },       { resetSelection, "Reset edits" },
                         { hardSeparation, "Hard separation" },  { octaveUp, "Repair octave" },
                         { removeDetection, "Remove notes" } };
    for (const auto& r : rows)
    {
        // Give the note something for the command to undo, then run it from a fresh menu.
        roll->selection = { 2 };
        ASSERT_TRUE (session.document.movePitch ({ 2 }, 1.0));
        ASSERT_TRUE (session.document.shapeNotes ({ 2 }, Shape::fadeIn, 0.05));
        ASSERT_TRUE (session.document.shapeNotes ({ 2 }, Shape::gain, 3.0));
        for (auto [shape, value] : { std::pair { Shape::drift, 0.5 }, { Shape::vibrato, 0.5 }, { Shape::formant, 2.0 },
                                     { Shape::glide, 0.1 } })
            ASSERT_TRUE (session.document.shapeNotes ({ 2 }, shape, value));
        session.document.moveTiming ({ 2 }, 0.0001);
        session.document.setAttackSpeed ({ 2 }, 1.2);
        // In the first row the semitone move lifts note 2 from 62 to 63, and 1.75 s is inside its
        // 1.5 to 2.0 s span, so the click lands on it.
        auto built = roll->buildContextMenu (at (1.75, 63.0));
        ASSERT_EQ (roll->selection, (std::set<int64_t> { 2 }));
        const int before = session.getChangeCounter();
        roll->handleContextCommand (r.id, built.state);
        EXPECT_EQ (session.document.undoManager.getUndoDescription(), r.undoName) << r.id;
        EXPECT_GT (session.getChangeCounter(), before) << r.id;
        // Removing the detection deletes the note the other rows work on, so this row stays last
        // and the loop ends without undoing it.
        if (r.id == removeDetection)
            break;
        session.document.undoManager.undo();
    }
}
