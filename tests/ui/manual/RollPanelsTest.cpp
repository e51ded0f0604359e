/*
 * Tests the small value panels that the roll opens for its selected notes. The roll hands a
 * finished panel to its showPanel hook; the fixture keeps that panel, finds its sliders, labels
 * and buttons by type and child order, and presses the button by calling its handler. A test
 * therefore runs from selection to panel to document and undo history without a window or mouse
 * events. Opening another panel replaces the one held, so references to its children must be
 * fetched again.
 */
#include "RollFixtures.h"
#include "ui/UiTestSupport.h"

#include "ui/manual/ManualRoll.h"

#include <gtest/gtest.h>

using namespace quillo::ui;
using quillo::manual::ManualSession;

namespace
{
// Looks at direct children only and keeps their order, so the indices used by the tests follow the
// order in which a panel holds its controls. Derived classes match too.
template <typename T>
std::vector<T*> childrenOf (juce::Component& c)
{
    std::vector<T*> found;
    for (auto* child : c.getChildren())
        if (auto* t = dynamic_cast<T*> (child))
            found.push_back (t);
    return found;
}

struct Panels : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    ManualSession session;
    std::unique_ptr<ManualRoll> roll;
    std::unique_ptr<juce::Component> panel;

    void build()
    {
        rollfixtures::load (session.document, 4.0, { { 1.0, 1.5, 60.0f }, { 2.0, 2.5, 62.0f } });
        roll = std::make_unique<ManualRoll> (session);
        roll->setBounds (0, 0, 1014, 600);
        // Takes ownership of the panel in place of a popup. When the roll declines to open one,
        // the pointer keeps its former value, which is why the null checks come before the first
        // successful opening.
        roll->showPanel = [this] (std::unique_ptr<juce::Component> p, juce::Point<int>) { panel = std::move (p); };
    }
    juce::Slider& slider (int i = 0) { return *childrenOf<juce::Slider> (*panel).at ((size_t) i); }
    juce::Label& label (int i) { return *childrenOf<juce::Label> (*panel).at ((size_t) i); }
    // Runs the first text button's handler synchronously, so the document can be checked on the
    // next line.
    void apply() { childrenOf<juce::TextButton> (*panel).front()->onClick(); }
};
} // namespace

TEST_F (Panels, pitchCentreInspectorRangeValueAndApply)
{
    build();
    roll->selection = { 1, 2 };
    roll->showInspector (noteCommand::pitchCentre, { 10.0f, 10.0f });
    EXPECT_EQ (panel, nullptr); // one note only
    roll->selection = { 1 };
    roll->showInspector (noteCommand::pitchCentre, { 10.0f, 10.0f });
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds().getWidth(), 320);
    // The exact limit is 60 - 9.186 = 50.814, and rounding it up keeps the lowest slider position
    // inside the allowed range. The upper limit is 24 semitones above the sung pitch.
    EXPECT_NEAR (slider().getMinimum(), 50.82, 1e-9); // 60 + 12 log2 (1 / 1.7), on the 0.01 grid
    EXPECT_DOUBLE_EQ (slider().getMaximum(), 84.0);
    EXPECT_DOUBLE_EQ (slider().getInterval(), 0.01);
    EXPECT_DOUBLE_EQ (slider().getValue(), 60.0);
    EXPECT_EQ (slider().getTextValueSuffix(), " MIDI");
    EXPECT_EQ (label (0).getText(), "Pitch centre");
    EXPECT_EQ (label (1).getText(), "Selected note: C4");
    // No listener is told about the change; the value reaches the document only through the
    // button. The slider holds an absolute pitch, stored as 61.5 - 60 = 1.5 semitones of
    // transposition.
    slider().setValue (61.5, juce::dontSendNotification);
    apply();
    EXPECT_NEAR (session.document.findNote (1)->transpose, 1.5, 1e-9);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Move pitch");
}

TEST_F (Panels, sharedValuesAndTheirRanges)
{
    build();
    roll->selection = { 1, 2 };
    roll->showInspector (noteCommand::pitchDrift, { 10.0f, 10.0f });
    ASSERT_NE (panel, nullptr);
    EXPECT_DOUBLE_EQ (slider().getValue(), 100.0);
    EXPECT_DOUBLE_EQ (slider().getMaximum(), 100.0);
    EXPECT_DOUBLE_EQ (slider().getInterval(), 1.0);
    EXPECT_EQ (label (1).getText(), "Sets the same value on all selected notes");
    // The slider works in percent while the note stores a fraction, so 40 becomes 0.4.
    slider().setValue (40.0, juce::dontSendNotification);
    apply();
    EXPECT_NEAR (session.document.findNote (2)->drift, 0.4, 1e-9);
    EXPECT_EQ (session.document.undoManager.getUndoDescription(), "Shape notes");

    roll->showInspector (noteCommand::formant, { 10.0f, 10.0f });
    EXPECT_DOUBLE_EQ (slider().getMinimum(), -12.0);
    EXPECT_DOUBLE_EQ (slider().getInterval(), 0.01);

    // Both notes are already 20 semitones up, which leaves 4 of the 24, or 400 cents, for a
    // further move.
    rollfixtures::setNoteProperty (session.document, 1, quillo::manual::ids::transpose, 20.0);
    rollfixtures::setNoteProperty (session.document, 2, quillo::manual::ids::transpose, 20.0);
    roll->showInspector (noteCommand::pitchShift, { 10.0f, 10.0f });
    EXPECT_NEAR (slider().getMaximum(), 400.0, 1e-9);
    EXPECT_EQ (label (1).getText(), "Relative move; preserves pitch intervals");
}

TEST_F (Panels, levelingShowsMixedAndKeepsOwnAmountsWhenUntouched)
{
    build();
    rollfixtures::setNoteProperty (session.document, 1, quillo::manual::ids::levelLift, 0.5);
    // A difference of 0.003 still counts as one shared value, so 50 % is shown. The later 0.51 is
    // too far from 0.5, and the panel then shows 0 and says so.
    rollfixtures::setNoteProperty (session.document, 2, quillo::manual::ids::levelLift, 0.503);
    roll->selection = { 1 };
    roll->showLeveling ({ 10.0f, 10.0f });
    EXPECT_EQ (panel, nullptr);
    roll->selection = { 1, 2 };
    roll->showLeveling ({ 10.0f, 10.0f });
    ASSERT_NE (panel, nullptr);
    EXPECT_DOUBLE_EQ (slider (0).getValue(), 50.0);
    EXPECT_EQ (label (3).getText(), "");
    rollfixtures::setNoteProperty (session.document, 2, quillo::manual::ids::levelLift, 0.51);
    roll->showLeveling ({ 10.0f, 10.0f });
    EXPECT_DOUBLE_EQ (slider (0).getValue(), 0.0);
    EXPECT_EQ (label (3).getText(), "mixed");
}

TEST_F (Panels, pitchMacroKeyToggleFollowsTheScaleHook)
{
    build();
    roll->selection = { 1 };
    roll->showPitchMacro ({ 10.0f, 10.0f });
    ASSERT_NE (panel, nullptr);
    auto toggles = childrenOf<juce::ToggleButton> (*panel);
    ASSERT_EQ (toggles.size(), 2u);
    EXPECT_FALSE (toggles[0]->getToggleState());
    EXPECT_FALSE (toggles[0]->isEnabled());
    // The panel asks for the scale while it is being built, so it has to be opened again to notice
    // the hook.
    roll->scaleProvider = [] { return std::optional<quillo::dsp::ScaleQuantizer> (quillo::dsp::ScaleQuantizer {}); };
    roll->showPitchMacro ({ 10.0f, 10.0f });
    toggles = childrenOf<juce::ToggleButton> (*panel);
    EXPECT_TRUE (toggles[0]->getToggleState());
    EXPECT_TRUE (toggles[0]->isEnabled());
}

TEST_F (Panels, anApplyAfterTheTakeChangedDoesNothing)
{
    build();
    roll->selection = { 1 };
    roll->showInspector (noteCommand::gain, { 10.0f, 10.0f });
    ASSERT_NE (panel, nullptr);
    // A new hash stands for a different take under the open panel. Note 1 still exists, so only
    // the changed source can stop the edit; no undo step may appear either.
    session.document.source.hash = "another";
    slider().setValue (-6.0, juce::dontSendNotification);
    apply();
    EXPECT_NEAR (session.document.findNote (1)->gainDb, 0.0, 1e-9);
    EXPECT_FALSE (session.document.undoManager.canUndo());
}
