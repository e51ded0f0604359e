/*
 * Drives the plug-in's main view as a user and a host would, then checks both sides of each link:
 * the controls on screen and the parameters, session, presets or settings behind them. Most tests
 * share a fixture that opens an editor and runs some frames. Button clicks arrive as messages, so
 * a test pumps the message loop before it reads their result. Text, alpha, enabled state and
 * meters are refreshed by the frame tick, so those checks run frames first. Where timing matters,
 * the editor's motion clock is set by hand.
 */
#include "EditorTestSupport.h"
#include "support/TestNeeds.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::ui;

namespace
{
// GoogleTest builds a new fixture for each test, so each test starts with its own rig, already
// opened and past its first frames. Changes to parameters, session or clock made through the rig
// need no undoing at the end of a test.
struct MainViewFixture : ::testing::Test
{
    uitest::EditorRig rig;
    MainViewFixture() { rig.open(); rig.frames(); }
    MainView& view() { return rig.view(); }

    // Turns the view's current scale mask into note names, listed from the key upwards. Bit 0 of
    // the mask is C whatever the key is, so the mask is absolute, unlike the key-relative custom
    // scale parameter.
    juce::String absoluteNotes()
    {
        static const char* names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        juce::StringArray out;
        const auto key = (int) rig.value (paramId::key);
        const auto mask = view().currentScaleMask();
        // Starting at the key puts the tonic first in the text. With key 2, i = 0 tests bit 2 and
        // gives "D", while i = 11 tests bit (2 + 11) % 12 = 1 and gives "C#" last.
        for (int i = 0; i < 12; ++i)
            if ((mask >> ((key + i) % 12)) & 1)
                out.add (names[(key + i) % 12]);
        return out.joinIntoString (" ");
    }
};
} // namespace

// One knob covers two parameters. Up to 200 its value is the retune speed with ultra at 0; above
// 200 the speed stays at 200 and the excess becomes ultra, so 205 means speed 200 and ultra 5. The
// text counts the other way, as 200 minus the value: 180 reads "20 ms" and 205 reads "-5 Ultra".
TEST_F(MainViewFixture, retuneKnobJoinsSpeedAndUltra)
{
    auto& knob = view().retuneKnob;
    struct Row { double value; const char* text; float speed, ultra; };
    // The order of the rows matters. 220 comes first and leaves ultra at 20, so the 180 row also
    // proves that going back below 200 clears ultra. The last row climbs from 0 to show the speed
    // returning to 200.
    for (const auto& row : { Row { 220, "-20 Ultra", 200, 20 }, Row { 180, "20 ms", 180, 0 }, Row { 0, "200 ms", 0, 0 },
                             Row { 205, "-5 Ultra", 200, 5 } })
    {
        knob.setValue (row.value, juce::sendNotificationSync);
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), row.text);
        EXPECT_FLOAT_EQ (rig.value (paramId::retuneSpeed), row.speed) << row.text;
        EXPECT_FLOAT_EQ (rig.value (paramId::ultraRetune), row.ultra) << row.text;
    }
    // Typed values: 20 gives 180; -25 gives 225, clamped to 220.
    knob.setValue (knob.getValueFromText ("20"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.value (paramId::retuneSpeed), 180.0f);
    knob.setValue (knob.getValueFromText ("-25"), juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (knob.getValue(), 220.0);
    EXPECT_FLOAT_EQ (rig.value (paramId::ultraRetune), 20.0f);

    // Automation: ultra only counts at the fastest speed.
    rig.set (paramId::retuneSpeed, 150.0f);
    // Ultra is still 20 here from the typed value above. The knob must show 150 and not 170,
    // because ultra is added only when the speed is at 200.
    EXPECT_DOUBLE_EQ (knob.getValue(), 150.0);
    rig.set (paramId::retuneSpeed, 200.0f);
    rig.set (paramId::ultraRetune, 7.0f);
    EXPECT_DOUBLE_EQ (knob.getValue(), 207.0);
    // A double click returns to 180, which the knob shows as "20 ms".
    EXPECT_EQ (knob.getDoubleClickReturnValue(), 180.0);
}

// Checks each link in both directions: moving the knob must write the parameter, and setting the
// parameter must move the knob. The title and unit are compared with the parameter's own name and
// label, so the two cannot drift apart.
TEST_F(MainViewFixture, everyKnobMovesItsParameterAndFollowsAutomation)
{
    struct Row { Knob* knob; const char* id; const char* title; };
    for (const auto& row : { Row { &view().amountKnob, paramId::correctionAmount, nullptr },
                             Row { &view().humanizeKnob, paramId::humanize, nullptr },
                             Row { &view().smoothingKnob, paramId::smoothing, nullptr },
                             Row { &view().flexKnob, paramId::flexAmount, nullptr },
                             Row { &view().enhanceKnob, paramId::godMode, nullptr },
                             Row { &view().formantKnob, paramId::formantShift, nullptr },
                             Row { &view().inputKnob, paramId::inputGain, nullptr },
                             Row { &view().mixKnob, paramId::dryWet, nullptr },
                             Row { &view().outputKnob, paramId::outputGain, nullptr } })
    {
        auto* parameter = rig.processor->parameters.getParameter (row.id);
        const auto& range = parameter->getNormalisableRange();
        // A quarter of the way up the range, snapped to a value the parameter can hold. Without
        // the snap, a stepped parameter would round the target itself and the comparison within
        // 0.001 could fail.
        const auto target = range.snapToLegalValue (range.start + 0.25f * (range.end - range.start));
        row.knob->setValue (target, juce::sendNotificationSync);
        EXPECT_NEAR (rig.value (row.id), target, 1e-3f) << row.id;
        // Three quarters of the way up, well away from the first target. On a range of 0 to 100
        // the two values would be 25 and 75, so a knob that ignored the parameter would still show
        // 25 and fail.
        const auto automated = range.snapToLegalValue (range.start + 0.75f * (range.end - range.start));
        rig.set (row.id, automated);
        uitest::pump();
        EXPECT_NEAR (row.knob->getValue(), automated, 1e-3f) << row.id;
        EXPECT_EQ (row.knob->getTitle(), parameter->getName (64)) << row.id;
        EXPECT_EQ (row.knob->unit, parameter->getLabel()) << row.id;
    }
    // Nine matches the rows in the table above. An attachment added to the view fails here until
    // the count is raised, which is the moment to give its knob a row too.
    EXPECT_EQ (view().knobAttachments.size(), 9u);
}

TEST_F(MainViewFixture, switchesAndTabsMoveTheirParametersAndFlags)
{
    view().bypassButton.triggerClick();
    // triggerClick only posts the click as a message. Without the pump the parameter would be read
    // before the button had acted.
    uitest::pump();
    EXPECT_FLOAT_EQ (rig.value (paramId::bypass), 1.0f);
    view().liveButton.triggerClick();
    uitest::pump();
    EXPECT_FLOAT_EQ (rig.value (paramId::liveMode), 1.0f);
    rig.frames();
    EXPECT_FALSE (view().formantSwitch.isEnabled()); // Live turns formant shift off
    EXPECT_FALSE (view().formantKnob.isEnabled());

    // Live mode is still on and the switch is disabled, yet its toggle state must keep following
    // the parameter.
    rig.set (paramId::formantPreserve, 0.0f);
    uitest::pump();
    EXPECT_FALSE (view().formantSwitch.getToggleState());

    // The counter is read before the click so that the test can require it to grow. Entering
    // Manual mode has to count as a session change as well as setting the active flag.
    const auto before = rig.processor->session.getChangeCounter();
    view().manualTab.triggerClick();
    uitest::pump();
    EXPECT_TRUE (rig.processor->session.active.load());
    EXPECT_GT (rig.processor->session.getChangeCounter(), before);
    EXPECT_TRUE (view().manualTab.getToggleState());
    EXPECT_FALSE (view().analyser.isVisible());
    view().autoTab.triggerClick();
    uitest::pump();
    EXPECT_FALSE (rig.processor->session.active.load());
}

TEST_F(MainViewFixture, ultraDisablesModeHumanizeAndSmoothing)
{
    // 205 means ultra 5, which takes over from the mode, humanize and smoothing controls. 190
    // further down is an ordinary speed of 190 with ultra 0, so the controls come back. The
    // enabled states change on a frame, hence the frames after each move.
    view().retuneKnob.setValue (205.0, juce::sendNotificationSync);
    rig.frames();
    EXPECT_FALSE (view().modeSelector->isEnabled());
    EXPECT_FALSE (view().humanizeKnob.isEnabled());
    EXPECT_FALSE (view().smoothingKnob.isEnabled());
    view().retuneKnob.setValue (190.0, juce::sendNotificationSync);
    rig.frames();
    EXPECT_TRUE (view().humanizeKnob.isEnabled());
}

// The box shows two parameters as one list. Ids 1 to 3 are the fixed ranges, stored as id minus 1,
// so a stored 1 selects id 2. Id 4 is Auto, which sets its own flag and leaves the stored range
// alone, so that turning the flag off brings the former choice back.
TEST_F(MainViewFixture, rangeBoxAutoKeepsTheFixedRange)
{
    auto& box = view().rangeBox;
    rig.set (paramId::vocalRange, 1.0f);
    rig.set (paramId::autoVocalRange, 0.0f);
    EXPECT_EQ (box.getSelectedId(), 2);
    box.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.value (paramId::vocalRange), 1.0f);
    EXPECT_FLOAT_EQ (rig.value (paramId::autoVocalRange), 1.0f);
    rig.set (paramId::autoVocalRange, 0.0f);
    EXPECT_EQ (box.getSelectedId(), 2); // "Alto/Tenor" again
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.value (paramId::vocalRange), 2.0f);
    EXPECT_FLOAT_EQ (rig.value (paramId::autoVocalRange), 0.0f);
    EXPECT_EQ (box.getItemText (0), "Soprano");
    EXPECT_EQ (box.getItemText (3), "Auto");
}

// Two numberings meet here. Notes are toggled by absolute pitch class, with C as 0, while the
// custom mask is stored as steps above the key: (note - key + 12) % 12. With D as the key, F# is
// note 6 and step 4, and C# is note 1 and step 11.
TEST_F(MainViewFixture, scaleNotesFollowKeyAndScaleAndEditsSwitchToCustom)
{
    rig.set (paramId::key, 2.0f);   // D
    rig.set (paramId::scale, 1.0f); // Major
    EXPECT_EQ (absoluteNotes(), "D E F# G A B C#");

    view().toggleScaleNote (6); // F#
    // Editing a note of a built-in scale moves the scale parameter to 7, the custom entry. The
    // other notes of D major must be carried over into the custom mask, which the next checks
    // confirm.
    EXPECT_FLOAT_EQ (rig.value (paramId::scale), 7.0f);
    EXPECT_EQ (absoluteNotes(), "D E G A B C#");
    // Key-relative: D E G A B C# are steps 0 2 5 7 9 11.
    EXPECT_EQ ((int) rig.value (paramId::customScaleMask), (1 << 0) | (1 << 2) | (1 << 5) | (1 << 7) | (1 << 9) | (1 << 11));

    // Down to one note; the last cannot be removed.
    for (int pc : { 4, 7, 9, 11, 1 })
        view().toggleScaleNote (pc);
    EXPECT_EQ (absoluteNotes(), "D");
    view().toggleScaleNote (2);
    EXPECT_EQ (absoluteNotes(), "D");

    // The key button and the analyser take their values on a frame. What they and the quantizer
    // hold is the absolute mask, so a lone D is bit 2; the key-relative form of the same scale
    // would be bit 0.
    rig.frames();
    EXPECT_EQ (view().keyScaleButton.keyName, "D");
    EXPECT_EQ (view().analyser.scaleMask, 1 << 2);
    const auto q = view().makeScaleQuantizer();
    EXPECT_EQ (q.mask, 1 << 2);
}

TEST_F(MainViewFixture, copyStoresIntoTheOtherSlotAndSaysCopiedForAWhile)
{
    auto& slots = rig.processor->compareSlots;
    view().slotBButton.triggerClick();
    uitest::pump();
    ASSERT_TRUE (slots.isSlotB());
    rig.set (paramId::correctionAmount, 37.0f);
    auto& motion = rig.editor->motion;
    // The clock is fixed before the click so that the label's life can be measured from 10.0. It
    // must still read "Copied" at about 11.17 and be back to normal on the frame after 11.2, which
    // puts the limit near 1.2 seconds.
    motion.now = 10.0;
    view().copySlotButton.triggerClick();
    uitest::pump();
    rig.frames();
    EXPECT_EQ (view().copySlotButton.getButtonText(), "Copied");
    // Copying must not switch slots. B stays selected, and the label that returns later still
    // points from B to A.
    EXPECT_TRUE (view().slotBButton.getToggleState());
    motion.now = 11.15;
    rig.frames(); // 11.17
    EXPECT_EQ (view().copySlotButton.getButtonText(), "Copied");
    motion.now = 11.2;
    rig.frames();
    EXPECT_EQ (view().copySlotButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("B\xe2\x86\x92" "A")));

    // Slot A now holds the copied settings.
    rig.set (paramId::correctionAmount, 80.0f);
    // B was changed to 80 after the copy. Reading 37 in slot A therefore shows that A received its
    // own copy of the settings, and that switching slots really loads them.
    view().slotAButton.triggerClick();
    uitest::pump();
    EXPECT_NEAR (rig.value (paramId::correctionAmount), 37.0f, 0.01f);
}

// From the opening state, Next lands on the first factory preset, index 0. Previous from there
// wraps round to index 9, the last of the ten.
TEST_F(MainViewFixture, presetButtonsStepThroughTheFactoryPresets)
{
    view().nextPresetButton.triggerClick();
    uitest::pump();
    rig.frames();
    EXPECT_EQ (rig.processor->presetStore.currentFactoryIndex(), 0);
    EXPECT_EQ (view().presetButton.tag, "Factory");
    view().previousPresetButton.triggerClick();
    uitest::pump();
    EXPECT_EQ (rig.processor->presetStore.currentFactoryIndex(), 9);
}

TEST_F(MainViewFixture, textsTitlesAndTooltips)
{
    auto& v = view();
    // A null title means that the row leaves the title unchecked; the tooltip is compared in every
    // row. The tooltip is read through a cast, so a row may hold only components that are also a
    // SettableTooltipClient.
    struct Row { juce::Component* c; const char* title; juce::String tooltip; };
    const auto tip = [] (juce::Component* c) { return dynamic_cast<juce::SettableTooltipClient*> (c)->getTooltip(); };
    for (const auto& row : {
             Row { &v.previousPresetButton, "Previous preset", "Previous preset" },
             Row { &v.settingsButton, "Settings", "Settings" },
             Row { &v.copySlotButton, "Copy to the other slot", "Copy these settings to the other slot" },
             Row { &v.liveButton, "Live mode", juce::String (juce::CharPointer_UTF8 (
                 "Live: near-zero latency (about 0.1 ms) for singing through Tessivo. Uses a simpler pitch engine: switch Live off "
                 "for final mixes and bounces (an offline bounce with Live on uses the Live engine). Formant shift is off in Live, "
                 "and Ultra retune works as hard tune 0 ms.")) },
             Row { &v.scaleFinderButton, "Scale Finder", juce::String (juce::CharPointer_UTF8 (
                 "Scale Finder \xe2\x80\x94 Automatically detect the musical key and scale of your audio.")) },
             Row { &v.formantSwitch, "Formant shift", "Formant shift on / off" },
             Row { &v.retuneKnob, "Retune Speed", "200 to 0 ms sets retune time. Below zero, -1 to -20 Ultra adds hard-note, "
                                                  "repeated-cycle character, not negative time. Positive values restore the selected "
                                                  "mode; Amount and Flex still apply. In Live mode Ultra is hard tune 0 ms." },
             Row { &v.outputKnob, nullptr, "Level out of the plug-in." },
             Row { &v.inputMeter, "Input level", "Click to clear the clip light" },
             Row { &v.outputMeter, "Output level", "Click to clear the clip light" },
             Row { &v.autoTab, nullptr, "Real-time correction of the incoming vocal" },
             Row { &v.rangeBox, "Vocal Range", "Auto follows the singer live from the DAW audio: it starts broad and narrows once the "
                                               "register is clear. No scan needed. Soprano 130-1000 Hz, Alto/Tenor 65-1000 Hz and Low "
                                               "Male 65-500 Hz stay fixed until Auto is chosen again." } })
    {
        if (row.title != nullptr)
        {
            EXPECT_EQ (row.c->getTitle(), row.title);
        }
        EXPECT_EQ (tip (row.c), row.tooltip) << row.c->getTitle();
    }
    EXPECT_EQ (v.analyser.getTooltip(), "Pitch error relative to the nearest note. Right-click to edit scale notes.");
    EXPECT_EQ (v.retuneKnob.startLabel, "SLOW");
    EXPECT_TRUE (v.enhanceKnob.glow);
    EXPECT_EQ (v.formantKnob.titleInset, 28);
    // These properties are looked up by name. A missing one reads as false or 0, so a misspelt or
    // dropped property fails here instead of passing unnoticed.
    EXPECT_TRUE ((bool) v.autoTab.getProperties()["accentOn"]);
    EXPECT_EQ ((int) v.copySlotButton.getProperties()["fontSize"], 11);
}

TEST_F(MainViewFixture, manualPageHoldsTheWorkspaceWithTheSettingsApplied)
{
    // Both settings are written before applySettings runs, because that call is what carries them
    // to the workspace. One is set to true and the other to false, so a workspace that gave both
    // the same state would fail.
    rig.editor->settings->setValue ("manualFollowPlayhead", true);
    rig.editor->settings->setValue ("manualGrid", false);
    view().manualTab.triggerClick();
    uitest::pump();
    view().applySettings();
    rig.frames();
    ASSERT_NE (view().workspace, nullptr);
    EXPECT_TRUE (view().workspace->isVisible());
    EXPECT_EQ (view().workspace->getBounds(), view().topCard);
    EXPECT_TRUE (view().workspace->roll.getFollowPlayhead());
    EXPECT_FALSE (view().workspace->gridButton.getToggleState());
    // autoScale and liveCorrection are callables supplied to the workspace. The casts check that
    // they are set; the next line calls the second one and checks that it returns a value.
    EXPECT_TRUE ((bool) view().workspace->autoScale);
    EXPECT_TRUE ((bool) view().workspace->liveCorrection);
    EXPECT_TRUE (view().workspace->liveCorrection().has_value()); // Auto Refine is on
    EXPECT_EQ (view().workspace->roll.rulerHint, "Enable FL Studio Playhead Bridge in View to seek the DAW");
    EXPECT_FALSE (view().seekHostToSessionTime (1.0, true)); // not FL Studio

    // The roll's own writes reach the settings file; the bridge switch too.
    view().workspace->roll.writeSetting ("showSibilants", true);
    EXPECT_TRUE (rig.editor->settings->getBoolValue ("showSibilants"));
    view().workspace->setSeekBridgeEnabled (true);
    EXPECT_TRUE (view().workspace->seekBridgeEnabled);
    EXPECT_TRUE (view().tuneControlsButton.isVisible());
    view().tuneControlsButton.triggerClick();
    uitest::pump();
    // Only agreement is required here, whichever state the click led to: the view's own flag and
    // the one kept in the session must match.
    EXPECT_EQ (view().graphExpanded, rig.processor->session.graphExpanded.load());
}

namespace
{
// The menu's items in order: "#" for a separator, "[Header]" for a section header, and
// "id name" with a "*" for a ticked item.
juce::StringArray menuLines(const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    // The iterator starts before the first item, so next() has to run once before getItem(). It
    // stays on the top level and does not enter submenus.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add ("#");
        else if (item.isSectionHeader)
            lines.add ("[" + item.text + "]");
        else
            lines.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " *" : ""));
    }
    return lines;
}
} // namespace

// Menu ids carry the meaning of a choice. Factory presets use index + 1, user presets use 100 +
// their index in the list, and 1000 and 1001 are the two commands. With no user presets the menu
// has 14 lines: a header, ten presets, a separator and the two commands.
TEST_F(MainViewFixture, presetMenuListsFactoryAndUserPresetsWithTheirTicks)
{
    auto& store = rig.processor->presetStore;
    auto lines = menuLines (view().buildPresetMenu ({}));
    ASSERT_EQ (lines.size(), 14);
    EXPECT_EQ (lines[0], "[Factory]");
    EXPECT_EQ (lines[1], "1 " + PresetStore::factoryName (0));
    EXPECT_EQ (lines[11], "#");
    EXPECT_EQ (lines[12], juce::String (juce::CharPointer_UTF8 ("1000 Save current settings\xe2\x80\xa6")));
    EXPECT_EQ (lines[13], "1001 Show presets folder");

    view().handlePresetMenuResult (3, {});
    EXPECT_EQ (store.currentFactoryIndex(), 2);
    EXPECT_TRUE (menuLines (view().buildPresetMenu ({}))[3].endsWith (" *"));

    // A user preset saved from the current settings, then loaded: ticked under "Yours".
    rig.set (paramId::correctionAmount, 42.0f);
    ASSERT_TRUE (store.saveUserPreset ("Lead vocal"));
    // The same list has to go to the menu builder and to the result handler, since a user id is
    // only a position in it. Here 100 means files[0], and with one file there is nothing at 101.
    const auto files = store.listUserPresets();
    ASSERT_EQ (files.size(), 1);
    view().handlePresetMenuResult (100, files);
    lines = menuLines (view().buildPresetMenu (files));
    EXPECT_TRUE (lines.contains ("[Yours]"));
    EXPECT_TRUE (lines.contains ("100 Lead vocal *"));
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE (lines[i].endsWith (" *")) << lines[i];

    // Dismissing changes nothing; an id beyond the captured list does nothing.
    view().handlePresetMenuResult (0, files);
    view().handlePresetMenuResult (101, files);
    EXPECT_EQ (store.displayName(), "Lead vocal");
}

TEST_F(MainViewFixture, saveDialogProposesANameSavesOnReturnAndGoesAway)
{
    // JUCE's alert window measures the display it would open on: run under a display
    // (xvfb-run) to take this case.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        TESSIVO_SKIP_UNLESS_REQUIRED (testneeds::display, "no display");
    auto& store = rig.processor->presetStore;
    rig.set (paramId::correctionAmount, 12.0f);
    // The proposed name depends on what is loaded. "My preset" is expected only because no named
    // preset is loaded yet; after the save the dialog proposes "Warm".
    ASSERT_EQ (store.displayName(), "Custom");
    view().savePresetButton.triggerClick();
    uitest::pump();
    ASSERT_NE (view().saveDialog, nullptr);
    // A borrowed pointer: the view owns the dialog and drops it once it closes. After the pump
    // that follows exitModalState, only view().saveDialog may be read.
    auto* dialog = view().saveDialog.get();
    EXPECT_EQ (dialog->getParentComponent(), &view());
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "My preset");
    EXPECT_EQ (dialog->getBounds().getCentre(), view().getLocalBounds().getCentre());

    dialog->getTextEditor ("name")->setText ("Warm", false);
    // The result of a modal component is delivered later through the message loop, so the save and
    // the removal of the dialog happen during the pump, not in this call.
    dialog->exitModalState (1); // Return
    uitest::pump (50);
    EXPECT_EQ (view().saveDialog, nullptr);
    EXPECT_EQ (store.listUserPresets().size(), 1);
    EXPECT_EQ (store.displayName(), "Warm");

    // Cancel saves nothing; the dialog proposes the loaded preset's own name.
    view().showSaveDialog();
    EXPECT_EQ (view().saveDialog->getTextEditorContents ("name"), "Warm");
    view().saveDialog->exitModalState (0);
    uitest::pump (50);
    EXPECT_EQ (view().saveDialog, nullptr);
    EXPECT_EQ (store.listUserPresets().size(), 1);
}

// The tuning controls are dimmed to an alpha of 0.4 in Manual mode unless two things hold: Auto
// Refine is on and the source's algorithm has pitch to refine. The test changes one condition at a
// time, and runs frames after each change because the alphas are set there.
TEST_F(MainViewFixture, manualModeDimsTheTuningControlsUnlessAutoRefineIsOnAndPitched)
{
    auto& own = rig.processor->session;
    rig.frames (90); // past the intro, which owns the alphas while it runs
    view().manualTab.triggerClick();
    uitest::pump();
    own.liveAutoCorrection.store (false);
    rig.frames();
    for (juce::Component* c : { (juce::Component*) &view().retuneKnob, (juce::Component*) &view().amountKnob,
                                (juce::Component*) &view().humanizeKnob, (juce::Component*) &view().smoothingKnob,
                                (juce::Component*) &view().flexKnob, (juce::Component*) view().modeSelector.get() })
        EXPECT_FLOAT_EQ (c->getAlpha(), 0.4f) << c->getTitle();
    EXPECT_FALSE (view().autoRefineToggle.getToggleState());
    view().autoRefineToggle.triggerClick();
    uitest::pump();
    EXPECT_TRUE (own.liveAutoCorrection.load());
    rig.frames();
    EXPECT_FLOAT_EQ (view().retuneKnob.getAlpha(), 1.0f);
    EXPECT_TRUE (view().autoRefineToggle.isEnabled());

    // A segmented source has no pitch to refine: the toggle goes off and the controls stay dim.
    ASSERT_TRUE (own.document.setAlgorithm (quillo::manual::AlgorithmKind::rhythmic));
    ASSERT_TRUE (own.document.algorithmCapabilities().segmented);
    rig.frames();
    EXPECT_FALSE (view().autoRefineToggle.isEnabled());
    EXPECT_EQ (view().autoRefineToggle.getTooltip(), "This source's algorithm edits hits or regions, which have no pitch to refine");
    // Auto Refine was switched on above and has not been switched off since, so this dimming comes
    // from the algorithm alone.
    EXPECT_FLOAT_EQ (view().amountKnob.getAlpha(), 0.4f);
}

TEST_F(MainViewFixture, statusLineShowsLatencyRateAndLoad)
{
    EXPECT_EQ (view().statusLineText(), "Not processing");
    rig.processor->setRateAndBufferSizeDetails (48000.0, 512);
    rig.processor->setLatencySamples (0);
    rig.processor->cpuLoad.store (0.032f);
    // Raising the version makes the view see a fresh analysis, as if audio were running. The clock
    // then moves on by a second, well past the quarter second between status updates. The load is
    // stored as a fraction, so 0.032 reads as 3.2%.
    rig.processor->analysisVersion.fetch_add (1);
    rig.editor->motion.now += 1.0;
    rig.frames();
    EXPECT_EQ (view().statusLineText(),
               juce::String (juce::CharPointer_UTF8 ("Latency 0.0 ms  \xc2\xb7  48.0 kHz  \xc2\xb7  CPU 3.2%")));
}

TEST_F(MainViewFixture, manualBoundsFollowTheGraphHeightAndTheSplitterStopsAtItsLimits)
{
    rig.processor->session.graphExpanded.store (false);
    view().manualTab.triggerClick();
    uitest::pump();
    rig.frames();
    auto& editor = *rig.editor;
    // A height of 760 fixes the numbers below. The card is 1200 - 2 * 16 = 1168 wide, and its
    // height may run from 260 up to 760 - 354 = 406.
    editor.setSize (1200, 760);
    ASSERT_EQ (view().getHeight(), 760);
    ASSERT_FALSE (view().graphExpanded);
    EXPECT_EQ (view().topCard, juce::Rectangle<int> (16, 62, 1168, 406)); // G = min(506, max(406, 260))
    EXPECT_EQ (view().correctionCard.getY(), 480);                         // T = 62 + G + 12
    EXPECT_EQ (view().modeSelector->getBounds(), juce::Rectangle<int> (330, 488, 210, 26));
    EXPECT_TRUE (view().splitter.isVisible());
    EXPECT_EQ (view().tuneControlsButton.getButtonText(), "Hide Tune Controls");

    // Plays a whole press, drag and release on the splitter by calling the view's mouse handlers
    // directly. Positions are relative to the splitter, and both the drag and the release carry
    // the original press point, from which the distance is measured.
    auto drag = [&] (float dy) {
        auto& s = view().splitter;
        const juce::Point<float> down (100.0f, 5.0f);
        view().mouseDown (uitest::mouseAt (s, down, down));
        view().mouseDrag (uitest::mouseAt (s, down + juce::Point<float> (0.0f, dy), down));
        view().mouseUp (uitest::mouseAt (s, down + juce::Point<float> (0.0f, dy), down));
    };
    // Both drags go far beyond the limits, so the heights that remain are the limits themselves:
    // 260 at the top and 406 at the bottom. The last height must also reach the settings.
    drag (-1000.0f);
    EXPECT_EQ (view().topCard.getHeight(), 260);
    drag (5000.0f);
    EXPECT_EQ (view().topCard.getHeight(), 760 - 354);
    EXPECT_EQ (rig.editor->settings->getIntValue ("manualGraphHeight"), 760 - 354);

    // Expanded: the page fills to 42 px above the bottom and the tune area goes.
    view().tuneControlsButton.triggerClick();
    uitest::pump();
    EXPECT_EQ (view().topCard.getBottom(), 760 - 42);
    EXPECT_FALSE (view().retuneKnob.isVisible());
    EXPECT_FALSE (view().splitter.isVisible());
}

TEST_F(MainViewFixture, anIdleFrameRepaintsNothing)
{
    rig.frames (90); // past the intro
    ASSERT_TRUE (view().introDone);
    auto& counter = uitest::countRepaints (view());
    // This frame lets repaints still pending settle after the counter is in place. Only then are
    // the status time brought up to now and the count cleared, so that earlier work is not charged
    // to the idle frames.
    rig.frames (1);
    view().lastStatusTime = rig.editor->motion.now;
    counter.count = 0;
    // Less than the status line's quarter second: nothing moved.
    for (int i = 0; i < 10; ++i)
    {
        // The clock is stepped by hand to keep the total known: ten steps of 0.01 make 0.1
        // seconds, so the status line never falls due within the loop.
        rig.editor->motion.now += 0.01;
        view().frameTick();
        view().updateMeters();
    }
    EXPECT_EQ (counter.count, 0);
}

TEST_F(MainViewFixture, metersShowTheBlocksRmsAsTheBarAndItsPeakAsTheMarker)
{
    // A 0.25 square wave with one 0.8 spike per block, played through the processor.
    constexpr int blockLength = 1024;
    auto& processor = *rig.processor;
    processor.setPlayConfigDetails (1, 1, 48000.0, blockLength);
    processor.prepareToPlay (48000.0, blockLength);
    juce::AudioBuffer<float> block (1, blockLength);
    juce::MidiBuffer midi;
    double sumSquares = 0.0;
    for (int i = 0; i < blockLength; ++i)
    {
        // Each half of the square wave lasts 24 samples. The spike replaces one sample, so the sum
        // of squares is 1023 * 0.0625 + 0.64 = 64.5775 and the RMS is about 0.251. That is far
        // below the peak of 0.8, so bar and marker cannot be confused.
        const float x = i == 300 ? 0.8f : ((i / 24) % 2 == 0 ? 0.25f : -0.25f);
        sumSquares += (double) x * x;
    }
    const auto rms = (float) std::sqrt (sumSquares / blockLength);
    for (int b = 0; b < 8; ++b)
    {
        // The block is filled again on each pass because processBlock writes its output into the
        // same buffer. Otherwise the second pass would measure processed audio and not the known
        // signal.
        for (int i = 0; i < blockLength; ++i)
            block.setSample (0, i, i == 300 ? 0.8f : ((i / 24) % 2 == 0 ? 0.25f : -0.25f));
        processor.processBlock (block, midi);
    }
    ASSERT_NEAR (processor.inputRms.load(), rms, 1e-5f);
    ASSERT_FLOAT_EQ (processor.inputPeak.load(), 0.8f);

    rig.frames (1);
    // The marker jumps to the peak on the first frame, while the bar is still on its way up to the
    // RMS.
    EXPECT_FLOAT_EQ (view().inputMeter.peak, LevelMeter::toDisplay (0.8f));
    EXPECT_LT (view().inputMeter.level, LevelMeter::toDisplay (rms));
    rig.frames (4); // still fresh: the analysis changed less than 0.1 s ago
    // The bar covers half of the remaining distance on each frame. After 1 + 4 = 5 frames 1/32 is
    // left, so it stands at 31/32 of its target. The halving works on the display scale, which is
    // why the factor is applied after toDisplay.
    EXPECT_NEAR (view().inputMeter.level, LevelMeter::toDisplay (rms) * (1.0f - 1.0f / 32.0f), 1e-4f) << "halfway per frame";
    EXPECT_FLOAT_EQ (view().inputMeter.peak, LevelMeter::toDisplay (0.8f));
    EXPECT_GT (view().outputMeter.peak, view().outputMeter.level) << "the output's peak stands above its RMS too";
    processor.releaseResources();
}

// formatBpm drops the decimals of a whole tempo and treats 119.995 as 120, but otherwise shows
// two. The pill keeps two decimals even for 120, and takes a tempo of 0 to mean that the host
// gives none.
TEST(TempoTexts, bpmAndPillTexts)
{
    EXPECT_EQ (MainView::formatBpm (119.995), "120");
    EXPECT_EQ (MainView::formatBpm (119.5), "119.50");
    EXPECT_EQ (MainView::formatBpm (128.0), "128");
    EXPECT_EQ (MainView::tempoPillText (0.0, 4, 4), "TEMPO  no tempo from the DAW");
    EXPECT_EQ (MainView::tempoPillText (120.0, 4, 4),
               juce::String (juce::CharPointer_UTF8 ("TEMPO 120.00 BPM  \xc2\xb7  4/4")));
}

TEST_F(MainViewFixture, tempoNoticeShowsAChangeUntilItIsDismissedAndAChoiceReRenders)
{
    auto& own = rig.processor->session;
    // The source is described by hand, with no audio behind it: one channel of 20 seconds at 48
    // kHz. That gives Manual mode a vocal whose tempo can be recorded and compared with the
    // host's.
    own.document.source.id = "take-1";
    own.document.source.name = "Vocal";
    own.document.source.sampleRate = 48000.0;
    own.document.source.channels = 1;
    own.document.source.length = 48000 * 20;
    own.document.source.hash = "h1";
    view().manualTab.triggerClick();
    uitest::pump();

    // The first frame with a host tempo records it as the vocal's own.
    rig.processor->hostBpm.store (120.0);
    rig.frames();
    ASSERT_NE (own.takeTempo(), nullptr);
    EXPECT_FALSE (view().tempoNotice.isVisible());

    rig.processor->hostBpm.store (128.0);
    rig.frames();
    EXPECT_TRUE (view().tempoNotice.isVisible());
    EXPECT_EQ (view().tempoNotice.getButtonText(), juce::String (juce::CharPointer_UTF8 ("Tempo changed: 120 \xe2\x86\x92 128 BPM")));

    // Cancelled at 120 -> 128: hidden; a later change to 130 shows again.
    view().dismissedTempoChange[0] = std::round (view().tempoDifference.bpmA * 100.0);
    // A dismissed change is remembered as both tempos in whole hundredths, here 12000 and 12800.
    // It hides only that pair, so when the host moves to 130 the pair no longer matches and the
    // notice returns.
    view().dismissedTempoChange[1] = std::round (view().tempoDifference.bpmB * 100.0);
    rig.frames();
    EXPECT_FALSE (view().tempoNotice.isVisible());
    rig.processor->hostBpm.store (130.0);
    rig.frames();
    EXPECT_TRUE (view().tempoNotice.isVisible());

    // Constant with stretch: a two-point constant map through the vocal's start.
    view().applyTempoChoice (true, true, view().noticeHostTempo, view().noticeSpanStart);
    const auto* choice = own.tempoChoice();
    ASSERT_NE (choice, nullptr);
    EXPECT_EQ (choice->map.points.size(), 2u);
    EXPECT_TRUE (choice->stretch);
    EXPECT_FALSE (choice->variable);
    // The tempo is the slope of the map: beats gained over seconds passed, times 60. Points one
    // second apart would differ by about 2.1667 beats at 130 BPM.
    EXPECT_NEAR ((choice->map.points[1].beats - choice->map.points[0].beats)
                     / (choice->map.points[1].seconds - choice->map.points[0].seconds) * 60.0, 130.0, 1e-6);
    rig.frames();
    EXPECT_FALSE (view().tempoNotice.isVisible()); // the vocal now follows the host's tempo

    // Leaving Manual mode hides it.
    view().autoTab.triggerClick();
    uitest::pump();
    rig.frames();
    EXPECT_FALSE (view().tempoNotice.isVisible());
    EXPECT_TRUE (view().tempoPill.isVisible());
    EXPECT_EQ (view().tempoPill.getButtonText(), MainView::tempoPillText (130.0, 4, 4));
}

TEST_F(MainViewFixture, aClickOnALitMeterPutsItsClipLightOut)
{
    for (auto* meter : { &view().inputMeter, &view().outputMeter })
    {
        // The light is set directly, so no clipping audio is needed. The click must clear it on
        // the input and the output meter alike.
        meter->clipLit = true;
        uitest::click (*meter);
        EXPECT_FALSE (meter->clipLit) << meter->getTitle();
        EXPECT_EQ (meter->getTooltip(), "Click to clear the clip light") << "the tooltip says so";
    }
}

TEST_F(MainViewFixture, theUpdateButtonOpensTheDownloadPageOnTheFeedsSite)
{
    std::vector<juce::URL> opened;
    // Replaces the call that opens the browser with one that records the page, so the test opens
    // nothing and can inspect the address.
    view().openInBrowser = [&] (const juce::URL& page) { opened.push_back (page); };
    view().updateButton.setVisible (true); // as when a newer version is known
    uitest::click (view().updateButton);
    // The feed address depends on the build, so both cases are covered: without one the click must
    // open nothing, and with one it must open exactly one page on the feed's own domain.
    if (update::defaultFeedAddress().isEmpty())
    {
        EXPECT_TRUE (opened.empty()) << "a build without a site has no page to open";
        return;
    }
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened[0].toString (true), update::downloadPageAddress());
    EXPECT_EQ (opened[0].getDomain(), juce::URL (update::defaultFeedAddress()).getDomain());
}

TEST_F(MainViewFixture, playheadIsExtrapolatedByAtMostOneBlockAndKeptThroughTornReads)
{
    auto& snapshot = rig.processor->transportSnapshot;
    // Publishes a snapshot as the audio side would: the sequence is raised before and after the
    // fields change, so a reader can tell when it caught a write halfway. The wall clock is set
    // back by ageMs to make the snapshot look that old.
    auto write = [&] (double position, double ageMs, double block, bool playing) {
        snapshot.sequence.fetch_add (1);
        snapshot.positionSeconds = position;
        snapshot.wallClockMs = juce::Time::getMillisecondCounterHiRes() - ageMs;
        snapshot.blockSeconds = block;
        snapshot.playing = playing;
        snapshot.offline = false;
        snapshot.sequence.fetch_add (1);
    };
    MainView::SessionView shown;
    shown.session = &rig.processor->session;
    shown.timeOffset = -2.0;
    shown.start = 0.0;
    shown.end = 100.0;
    bool playing = false;

    // The position moves ahead by the snapshot's age, limited by the block length and by 0.1
    // seconds. Here that is the smaller of 0.05 and 0.01, so the result is 10 + 0.01 - 2 = 8.01
    // once the offset is applied.
    write (10.0, 50.0, 0.01, true); // a block of 10 ms, 50 ms ago: at most 10 ms ahead
    EXPECT_NEAR (view().hostPlayheadSeconds (shown, playing), 10.0 + 0.01 - 2.0, 1e-6);
    EXPECT_TRUE (playing);
    write (10.0, 500.0, 1.0, true); // a stall: at most 0.1 s ahead, and no longer playing
    EXPECT_NEAR (view().hostPlayheadSeconds (shown, playing), 10.0 + 0.1 - 2.0, 1e-6);
    EXPECT_FALSE (playing);
    write (10.0, 50.0, 0.01, false); // stopped: not extrapolated
    EXPECT_NEAR (view().hostPlayheadSeconds (shown, playing), 8.0, 1e-6);

    // Raising the sequence once leaves the write unfinished. Position 50 would give 48, which lies
    // inside the region shown, so a result of 8 can only be the last complete copy.
    snapshot.sequence.fetch_add (1); // the writer is busy on every try: the last copy stays
    snapshot.positionSeconds = 50.0;
    EXPECT_NEAR (view().hostPlayheadSeconds (shown, playing), 8.0, 1e-6);
    // Finishes the write begun above. Without it the sequence would stay out of step and the next
    // snapshot would look unfinished as well.
    snapshot.sequence.fetch_add (1);

    shown.end = 5.0; // outside the region shown
    write (10.0, 0.0, 0.01, false);
    // 10 - 2 = 8 lies past the new end of 5. A playhead outside the region is reported as exactly
    // -1, not clamped to the edge.
    EXPECT_DOUBLE_EQ (view().hostPlayheadSeconds (shown, playing), -1.0);
}
