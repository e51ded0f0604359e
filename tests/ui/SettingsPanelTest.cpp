/*
 * Tests the settings panel through a rig that builds it on a real processor, a temporary settings
 * file and a fake note roll. Layout tests compare control bounds with pixel values worked out from
 * the centred card; others click controls and look at the stored keys, the parameters or the
 * commands the roll received. The panel reads its settings when it is built and when it is shown,
 * so a test that stores a value calls show() or builds a new panel before it checks the controls.
 * Settings written through the controls also call a hook that the rig counts, which tells a write
 * from a mere read.
 */
#include "ui/SettingsPanel.h"

#include "core/QuilloAudioProcessor.h"
#include "support/ProcessorParameters.h"
#include "ui/QuilloLookAndFeel.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using quillo::ui::SettingsPanel;

namespace
{
// The roll as the panel sees it: which commands it allows, and what ran.
struct FakeRoll : quillo::ui::EditorCommandTarget
{
    // Command 1 needs a selection, which command 0 creates below. That lets a test see whether the
    // panel asks again after running a command.
    bool canRunEditorCommand (int command) const override { return command != 1 || selected; }
    void runEditorCommand (int command) override
    {
        ran.push_back (command);
        if (command == 0)
            selected = true;
        if (command == 5)
            vocal = ! vocal;
    }
    bool hasUsableSource() const override { return usable; }
    bool isVocal() const override { return vocal; }

    std::vector<int> ran;
    bool selected = false, usable = true, vocal = false;
};

// Members are built in the order declared, and the panel takes the processor and the settings, so
// it has to come after them and is destroyed before them. The roll is not attached at the start:
// manual (true) does that, so a fresh rig has its editor commands disabled.
struct PanelRig
{
    PanelRig (int w = 1000, int h = 900)
    {
        panel.setBounds (0, 0, w, h);
        panel.onSettingsChanged = [this] { ++hooks; };
    }
    ~PanelRig() { file.deleteFile(); }

    // Hides the panel first because JUCE reports a visibility change just when the state really
    // changes; showing a panel that is already visible would not make it read the settings again.
    void show()
    {
        panel.setVisible (false);
        panel.setVisible (true);
    }

    // Switches both halves of the mode: the roll that commands go to and the session's active
    // flag. Neither assignment notifies the panel, so it is told to check its commands again and
    // to lay itself out, since the card height and the visible rows depend on the mode.
    void manual (bool on)
    {
        panel.roll = on ? &roll : nullptr;
        processor.session.active = on;
        panel.refreshEditorCommands();
        panel.resized();
    }

    juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tessivo-settings-" + juce::String::toHexString (juce::Random().nextInt64()) + ".settings");
    juce::PropertiesFile settings { file, juce::PropertiesFile::Options() };
    QuilloAudioProcessor processor;
    FakeRoll roll;
    SettingsPanel panel { processor, settings };
    int hooks = 0;
};

// triggerClick() only posts the click to the message queue; pump() lets it be handled before the
// caller checks the result.
void click (juce::Button& b)
{
    b.triggerClick();
    uitest::pump();
}
} // namespace

// The card wants 652 px, or 806 px in Manual mode, but gets at most the window height less 16. At
// 822 px the Manual card just fits, 822 - 16 = 806; at 760 it is cut to 744, and at 40 to 24. It
// is 460 px wide and centred, so its left edge is at (1000 - 460) / 2 = 270.
TEST (SettingsPanel, cardHeightsFollowModeAndWindow)
{
    struct Row { int h; bool manual; int card; };
    const Row rows[] = { { 900, false, 652 }, { 900, true, 806 }, { 822, true, 806 }, { 822, false, 652 },
                         { 760, true, 744 }, { 600, false, 584 }, { 40, true, 24 } };
    for (const auto& r : rows)
    {
        PanelRig rig (1000, r.h);
        rig.manual (r.manual);
        const auto card = rig.panel.cardBounds();
        EXPECT_EQ (card, juce::Rectangle<int> (270, (r.h - r.card) / 2, 460, r.card)) << r.h << " " << r.manual;
        EXPECT_EQ (rig.panel.closeButton.getBounds(), juce::Rectangle<int> (card.getX() + 404, card.getY() + 20, 32, 32));
        EXPECT_EQ (rig.panel.commandButtons[0].isVisible(), r.manual);
        EXPECT_EQ (rig.panel.vocalHandling.isVisible(), r.manual);
    }

    // 760 px in Manual mode: the card is too short for the rows, which keep their heights and
    // scroll above the footer.
    PanelRig shortRig (1000, 760);
    shortRig.manual (true);
    EXPECT_EQ (shortRig.panel.commandButtons[0].getHeight(), 28);
    EXPECT_EQ (shortRig.panel.commandButtons[3].getHeight(), 28);
    EXPECT_TRUE (shortRig.panel.rowsView.canScrollVertically());
    EXPECT_LE (shortRig.panel.rowsArea().getBottom(), shortRig.panel.footerBounds().getY());

    // Below 56 px the rows' view is empty.
    PanelRig tiny (1000, 50);
    EXPECT_EQ (tiny.panel.rowsView.getHeight(), 0);
}

TEST (SettingsPanel, controlsSitInTheirRows)
{
    PanelRig rig (1000, 900);
    rig.manual (true);
    const auto card = rig.panel.cardBounds();
    // The rows' column starts 24 px inside the card and is 460 - 2 * 24 = 412 px wide; vertical
    // positions count from 20 px below the card's top.
    const int x = card.getX() + 24, top = card.getY() + 20;
    auto& p = rig.panel;
    EXPECT_FALSE (p.rowsView.canScrollVertically()) << "the rows fit the card";
    // The rows sit in a column inside the scrolling view, so their own bounds are relative to that
    // column; this converts them to panel coordinates.
    const auto at = [&p] (juce::Component& c) { return p.getLocalArea (&c, c.getLocalBounds()); };
    // Buttons 77 px wide with 6 px between them: the fifth starts at 4 * 83 = 332 and ends at 409,
    // inside the 412 px column.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (at (p.sizeButtons[(size_t) i]), juce::Rectangle<int> (x + i * 83, top + 72, 77, 32));
    EXPECT_EQ (p.sizeButtons[0].getButtonText(), "80 %");
    EXPECT_EQ (p.sizeButtons[2].getButtonText(), "125 %");
    EXPECT_EQ (p.sizeButtons[4].getButtonText(), "200 %");
    EXPECT_EQ (at (p.reduceMotion), juce::Rectangle<int> (x, top + 136, 200, 24));
    EXPECT_EQ (at (p.visualiserBox), juce::Rectangle<int> (card.getX() + 256, top + 136, 180, 24));
    EXPECT_EQ (at (p.showPresetsFolder), juce::Rectangle<int> (x, top + 208, 170, 32));
    EXPECT_EQ (at (p.appearanceBox), juce::Rectangle<int> (card.getX() + 256, top + 212, 180, 24));
    EXPECT_EQ (at (p.a4Slider), juce::Rectangle<int> (x, top + 342, 412, 28));
    EXPECT_EQ (at (p.radialOpacity), juce::Rectangle<int> (x, top + 564, 412, 28));
    EXPECT_EQ (at (p.commandButtons[5]), juce::Rectangle<int> (x + 278, top + 700, 133, 28));
    EXPECT_EQ (p.checkForUpdates.getBounds(), juce::Rectangle<int> (card.getX() + 266, card.getBottom() - 40, 170, 24));

    // The experimental toggle stays inside the card's column.
    const auto column = juce::Rectangle<int> (x, card.getY(), 412, card.getHeight());
    EXPECT_TRUE (column.contains (at (p.experimentalAlgorithms))) << at (p.experimentalAlgorithms).toString();
    EXPECT_TRUE (card.contains (at (p.experimentalAlgorithms)));
}

// An unknown style falls back to classic (1), while a missing key selects dial3d (3), so the two
// cases need separate rows. The hook count of 0 shows that filling in the controls does not pass
// for a change by the user.
TEST (SettingsPanel, showingReadsTheSettingsWithoutWriting)
{
    struct Row { const char* style; int id; };
    const Row rows[] = { { "classic", 1 }, { "blueAura", 2 }, { "dial3d", 3 }, { "bogus", 1 }, { nullptr, 3 } };
    for (const auto& r : rows)
    {
        PanelRig rig;
        if (r.style != nullptr)
            rig.settings.setValue ("autoVisualizerStyle", r.style);
        rig.settings.setValue ("uiScale", 1.25);
        rig.settings.setValue ("reduceMotion", true);
        rig.show();
        EXPECT_EQ (rig.panel.visualiserBox.getSelectedId(), r.id) << (r.style ? r.style : "missing");
        EXPECT_TRUE (rig.panel.sizeButtons[2].getToggleState());
        EXPECT_FALSE (rig.panel.sizeButtons[1].getToggleState());
        EXPECT_TRUE (rig.panel.reduceMotion.getToggleState());
        EXPECT_TRUE (rig.panel.checkForUpdates.getToggleState());
        EXPECT_EQ (rig.hooks, 0);
    }
    // 1.1 matches none of the five sizes, so no button is lit, not even the nearest.
    PanelRig off;
    off.settings.setValue ("uiScale", 1.1);
    off.show();
    for (auto& b : off.panel.sizeButtons)
        EXPECT_FALSE (b.getToggleState());
}

TEST (SettingsPanel, everyControlWritesItsKey)
{
    PanelRig rig;
    rig.show();
    auto& p = rig.panel;
    auto& s = rig.settings;

    click (p.sizeButtons[3]);
    EXPECT_DOUBLE_EQ (s.getDoubleValue ("uiScale"), 1.5);
    EXPECT_TRUE (p.sizeButtons[3].getToggleState());
    click (p.reduceMotion);
    EXPECT_TRUE (s.getBoolValue ("reduceMotion"));
    click (p.checkForUpdates);
    // The fallback of true makes a missing key fail here; only a stored false passes.
    EXPECT_FALSE (s.getBoolValue ("checkForUpdates", true));

    struct Choice { juce::ComboBox* box; int id; const char* key; const char* value; };
    // The order matters: JUCE sends no change when the selected id stays the same. With no style
    // stored the box starts at 3, so it goes to 1 and 2 before 3, and the appearance goes to light
    // before dark. That makes five real changes for the hook count below.
    const Choice choices[] = { { &p.visualiserBox, 1, "autoVisualizerStyle", "classic" },
                               { &p.visualiserBox, 2, "autoVisualizerStyle", "blueAura" },
                               { &p.visualiserBox, 3, "autoVisualizerStyle", "dial3d" },
                               { &p.appearanceBox, 2, "appearance", "light" },
                               { &p.appearanceBox, 1, "appearance", "dark" } };
    for (const auto& c : choices)
    {
        c.box->setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (s.getValue (c.key), juce::String (c.value));
    }

    click (p.showSibilants);
    EXPECT_TRUE (s.getBoolValue ("showSibilants"));
    click (p.scaleNotesOnly);
    EXPECT_FALSE (s.getBoolValue ("scaleNotesOnly", true));
    click (p.noteAppearance);
    EXPECT_EQ (s.getValue ("noteAppearance"), "classic");
    click (p.noteAppearance);
    EXPECT_EQ (s.getValue ("noteAppearance"), "ultra2d");
    click (p.experimentalAlgorithms);
    EXPECT_TRUE (s.getBoolValue ("experimentalAlgorithms"));
    EXPECT_EQ (rig.hooks, 3 + 5 + 5);

    // The parameters go through their attachments.
    const bool before = testparams::valueOf (rig.processor, "sharpNoteJumps") > 0.5f;
    click (p.sharpNoteJumps);
    EXPECT_NE (testparams::valueOf (rig.processor, "sharpNoteJumps") > 0.5f, before);
    p.a4Slider.setValue (442.0, juce::sendNotificationSync);
    EXPECT_NEAR (testparams::valueOf (rig.processor, "tuningA4"), 442.0f, 0.05f);
    EXPECT_EQ (rig.hooks, 13) << "parameters are not settings";
}

TEST (SettingsPanel, radialSliderWritesOncePerValue)
{
    PanelRig rig;
    rig.settings.setValue ("radialOpacity", 0.4);
    EXPECT_EQ (rig.panel.radialOpacity.getValue(), 90.0) << "the rig read its settings before this value was stored";

    auto& slider = rig.panel.radialOpacity;
    slider.setValue (73.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (rig.settings.getDoubleValue ("radialOpacity"), 0.73);
    EXPECT_EQ (rig.hooks, 1);
    slider.setValue (73.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.hooks, 1);
    slider.setValue (73.4, juce::sendNotificationSync); // snaps to the same step
    EXPECT_EQ (rig.hooks, 1);
    slider.setValue (74.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.hooks, 2);

    // A stored value out of range is clamped when the panel is built.
    juce::PropertiesFile stored (rig.file, juce::PropertiesFile::Options());
    stored.setValue ("radialOpacity", 0.3);
    QuilloAudioProcessor processor;
    SettingsPanel built (processor, stored);
    EXPECT_EQ (built.radialOpacity.getValue(), 50.0);
}

TEST (SettingsPanel, editorCommandsRunOnTheRoll)
{
    PanelRig rig;
    auto& p = rig.panel;
    for (auto& b : p.commandButtons)
        EXPECT_FALSE (b.isEnabled()) << "no roll";
    EXPECT_FALSE (p.vocalHandling.isEnabled());

    rig.manual (true);
    rig.show();
    EXPECT_FALSE (p.commandButtons[1].isEnabled()) << "nothing selected yet";
    click (p.commandButtons[0]);
    EXPECT_TRUE (p.isVisible());
    EXPECT_TRUE (p.commandButtons[1].isEnabled()) << "re-evaluated after Select all";

    // Button index and command number part at the last row: button 5 sends 6, because 5 is the
    // vocal handling toggle. Commands 2, 3 and 4 hide the panel; 1 and 6 leave it open.
    struct Row { int button; int command; bool closes; };
    const Row rows[] = { { 1, 1, false }, { 2, 2, true }, { 3, 3, true }, { 4, 4, true }, { 5, 6, false } };
    for (const auto& r : rows)
    {
        rig.show();
        rig.roll.ran.clear();
        click (p.commandButtons[(size_t) r.button]);
        ASSERT_EQ (rig.roll.ran.size(), 1u);
        EXPECT_EQ (rig.roll.ran[0], r.command);
        EXPECT_EQ (p.isVisible(), ! r.closes) << p.commandButtons[(size_t) r.button].getButtonText();
    }
    EXPECT_EQ (p.commandButtons[5].getTooltip(), "Restore all detected notes and discard corrections");

    rig.show();
    rig.roll.ran.clear();
    click (p.vocalHandling);
    EXPECT_EQ (rig.roll.ran, std::vector<int> { 5 });
    EXPECT_TRUE (p.vocalHandling.getToggleState());

    rig.roll.usable = false;
    p.refreshEditorCommands();
    EXPECT_FALSE (p.vocalHandling.isEnabled());

    // Without a roll a click does nothing.
    rig.manual (false);
    rig.roll.ran.clear();
    // JUCE ignores a triggered click on a disabled button, so the handler is called directly to
    // reach its own check for a roll.
    p.commandButtons[0].onClick();
    EXPECT_TRUE (rig.roll.ran.empty());
}

TEST (SettingsPanel, escapeAndPressesOutsideTheCardHide)
{
    PanelRig rig;
    rig.show();
    auto& p = rig.panel;
    // Escape with Shift is not taken: the panel stays open and returns false, which lets the key
    // go on to other handlers.
    EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (p.isVisible());
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (p.isVisible());

    rig.show();
    const auto card = p.cardBounds();
    p.mouseDown (uitest::mouseAt (p, card.getCentre().toFloat(), card.getCentre().toFloat()));
    EXPECT_TRUE (p.isVisible());
    // The card's bounds exclude their right and bottom edges: x + 459 is the last column inside
    // and x + 460 the first outside. The outside point is 10 px below the top, so the horizontal
    // position alone decides.
    const juce::Point<float> corner ((float) card.getX() + 459, (float) card.getBottom() - 1);
    p.mouseDown (uitest::mouseAt (p, corner, corner));
    EXPECT_TRUE (p.isVisible());
    const juce::Point<float> outside ((float) card.getX() + 460, (float) card.getY() + 10);
    p.mouseDown (uitest::mouseAt (p, outside, outside));
    EXPECT_FALSE (p.isVisible());

    rig.show();
    click (p.closeButton);
    EXPECT_FALSE (p.isVisible());
}

TEST (SettingsPanel, footerNamesTheVersionAndLatency)
{
    PanelRig rig;
    EXPECT_EQ (rig.panel.footerText(), "Tessivo 1.0.4");
    // Before a sample rate is set the footer has the name and version alone; with 48000 Hz it adds
    // the latency in milliseconds.
    rig.processor.setRateAndBufferSizeDetails (48000.0, 512);
    EXPECT_TRUE (rig.panel.footerText().startsWith (juce::String ("Tessivo 1.0.4  ") + juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) + "  latency "));
    EXPECT_TRUE (rig.panel.footerText().endsWith (" ms"));

    // Footer and "Check for updates" share the bottom line without touching.
    rig.panel.resized();
    const auto footer = rig.panel.footerBounds();
    const auto update = rig.panel.checkForUpdates.getBounds();
    EXPECT_EQ (footer.getBottom(), rig.panel.cardBounds().getBottom() - 16);
    EXPECT_FALSE (footer.intersects (update));
    EXPECT_LT (footer.getRight(), update.getX());
}

TEST (SettingsPanel, snapshotsInBothAppearances)
{
    uitest::DarkAppearance restore;
    for (bool light : { false, true })
    {
        quillo::ui::theme::setLightAppearance (light);
        quillo::ui::QuilloLookAndFeel lnf;
        PanelRig rig (900, 860);
        rig.panel.setLookAndFeel (&lnf);
        rig.manual (true);
        rig.show();
        const auto image = rig.panel.createComponentSnapshot (rig.panel.getLocalBounds(), true, 1.0f);
        rig.panel.setLookAndFeel (nullptr);

        const auto dir = juce::SystemStats::getEnvironmentVariable ("TESSIVO_SHOT_DIR", {});
        if (dir.isNotEmpty())
        {
            const auto file = juce::File (dir).getChildFile (juce::String ("settings-") + (light ? "light" : "dark") + ".png");
            // FileOutputStream writes at the end of an existing file, so an old picture is deleted
            // first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        const auto card = rig.panel.cardBounds();
        EXPECT_TRUE (uitest::near (image.getPixelAt (card.getX() + 200, card.getY() + 5), quillo::ui::theme::panelBackground, 4));
        // The backdrop dims what is under it: the corner is the background at alpha 0xB8.
        EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0xB8);
    }
}

// Scrolled anywhere, on a window too short for the rows, no control of the panel lies under
// another: the rows scroll below the header that holds the title and the close button, and
// above "Check for updates" and the footer.
TEST (SettingsPanel, noControlLiesUnderAnotherAtAnyScrollPosition)
{
    // The Manual card wants 806 px and the automatic one 652, so 760, 560, 420 and 300 all leave
    // too little room and scroll; 900 is the case where everything fits.
    for (const auto& [height, manual] : { std::pair { 760, true }, std::pair { 560, true }, std::pair { 420, false },
                                          std::pair { 300, true }, std::pair { 900, true } })
    {
        PanelRig rig (1000, height);
        rig.manual (manual);
        rig.panel.setVisible (true);
        auto& p = rig.panel;
        const auto where = std::to_string (height) + (manual ? " Manual" : " Auto");
        // The furthest scroll offset: the height by which the column exceeds the view, or 0 when
        // it fits. Each offset up to it is tried, pixel by pixel.
        const int most = juce::jmax (0, p.column.getHeight() - p.rowsView.getViewHeight());
        EXPECT_EQ (most > 0, height < 800) << where;
        for (int scrolled = 0; scrolled <= most; ++scrolled)
        {
            p.rowsView.setViewPosition (0, scrolled);
            // What the user sees of each control, on the panel.
            std::vector<std::pair<juce::String, juce::Rectangle<int>>> shown;
            const auto visibleArea = p.getLocalArea (&p.rowsView, p.rowsView.getLocalBounds());
            // Each control is cut to the visible part of the view: one scrolled out of sight is
            // left out, and one half hidden counts with the part still showing.
            for (auto* c : p.column.getChildren())
                if (c->isVisible())
                    if (const auto r = p.getLocalArea (c, c->getLocalBounds()).getIntersection (visibleArea); ! r.isEmpty())
                        shown.push_back ({ c->getName() + c->getTitle() + (dynamic_cast<juce::Button*> (c) != nullptr
                                                                                ? static_cast<juce::Button*> (c)->getButtonText()
                                                                                : juce::String()),
                                           r });
            // The scroll bar belongs to the view and the two buttons below to the panel, so none
            // of them is found among the column's children.
            auto& bar = p.rowsView.getVerticalScrollBar();
            if (bar.isVisible())
                shown.push_back ({ "scroll bar", p.getLocalArea (&bar, bar.getLocalBounds()) });
            for (auto* c : { (juce::Component*) &p.closeButton, (juce::Component*) &p.checkForUpdates })
                if (c->isVisible() && ! c->getBounds().isEmpty())
                    shown.push_back ({ c->getName() + c->getTitle(), c->getBounds() });
            for (size_t i = 0; i < shown.size(); ++i)
            {
                EXPECT_TRUE (p.cardBounds().contains (shown[i].second)) << where << " " << shown[i].first;
                for (size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE (shown[i].second.intersects (shown[j].second))
                        << where << ", scrolled " << scrolled << ": " << shown[i].first << " "
                        << shown[i].second.toString() << " and " << shown[j].first << " " << shown[j].second.toString();
            }
        }
    }
}
