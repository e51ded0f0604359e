/*
 * Builds the settings card: the constructor wires the controls, visibilityChanged reloads several
 * of them when the panel is shown, and resized lays out the rows. Most choices go through
 * writeSetting into the properties file and on to onSettingsChanged, while period domain, note
 * jumps and A4 are attached to the processor's parameters. The rows sit in a column that scrolls
 * inside the card. resized also stores heading rectangles that paintColumn draws, so layout has to
 * come before painting. When a note editor is set as roll, it decides which editor commands are
 * enabled and carries them out.
 */
#include "ui/SettingsPanel.h"

#include "core/QuilloAudioProcessor.h"
#include "ui/SkinPainter.h"
#include "ui/Theme.h"
#include "ui/UpdateChecker.h"

namespace quillo::ui
{
namespace
{
// Column and insets fill the card: 24 + 412 + 24 = 460. The 468 px shadow in paint and the offsets
// 404 and 266 in resized assume this width, so they change with it.
constexpr int cardWidth = 460;
constexpr int columnInset = 24;
constexpr int columnWidth = 412;
// The right-hand column's left edge, in the rows' column (256 px into the card).
constexpr int rightX = 256 - columnInset;

// Hands out rows from the top of the column, each at its full height: a column taller than the
// card scrolls.
struct RowCursor
{
    // Top of the next free row. After the last take it is the height of the whole content, which
    // resized gives to the column.
    int y = 0;
    int take (int wanted)
    {
        const int top = y;
        y += wanted;
        last = wanted;
        return top;
    }
    // Height of the latest take, so that bounds need not repeat the number. A gap overwrites it
    // too, so a row's bounds are set before the next take.
    int last = 0;
};

// The keyboard can reach the control, but clicking it does not take the focus.
void makeFocusable (juce::Component& c)
{
    c.setWantsKeyboardFocus (true);
    c.setMouseClickGrabsKeyboardFocus (false);
}
} // namespace

SettingsPanel::SettingsPanel (QuilloAudioProcessor& p, juce::PropertiesFile& s) : processor (p), settings (s)
{
    setTitle ("Settings");
    setWantsKeyboardFocus (true);

    closeButton.setTooltip ("Close settings");
    closeButton.onClick = [this] { setVisible (false); };

    for (size_t i = 0; i < sizeButtons.size(); ++i)
    {
        auto& b = sizeButtons[i];
        b.setButtonText (juce::String (juce::roundToInt (sizes[i] * 100.0f)) + " %");
        // A shared group id makes the sizes exclusive: turning one on turns the others off.
        b.setRadioGroupId (20782);
        b.setClickingTogglesState (true);
        b.getProperties().set ("accentOn", true);
        b.onClick = [this, i]
        {
            // The group can call this for the button being turned off as well; the test lets the
            // size that is now on be the one written.
            if (sizeButtons[i].getToggleState())
                writeSetting ("uiScale", (double) sizes[i]);
        };
    }

    reduceMotion.onClick = [this] { writeSetting ("reduceMotion", reduceMotion.getToggleState()); };
    checkForUpdates.setTooltip ("Once a day, asks the Orvanta Audio website whether a newer version is out. "
                                "It sends no details about your computer.");
    checkForUpdates.onClick = [this] { writeSetting ("checkForUpdates", checkForUpdates.getToggleState()); };

    visualiserBox.addItem ("Classic", 1);
    visualiserBox.addItem ("Blue Aura", 2);
    visualiserBox.addItem ("3D", 3);
    visualiserBox.setTitle ("Auto visualizer style");
    visualiserBox.setTooltip ("Auto Mode display only. Does not change tuning, latency or automation.");
    visualiserBox.onChange = [this]
    {
        // Style 1 and an empty selection (id 0) both store "classic". visibilityChanged maps the
        // same strings back to ids, so a new style needs an entry in both places.
        const int id = visualiserBox.getSelectedId();
        writeSetting ("autoVisualizerStyle", id == 2 ? "blueAura" : id == 3 ? "dial3d" : "classic");
    };

    appearanceBox.addItem ("Dark", 1);
    appearanceBox.addItem ("Light", 2);
    appearanceBox.setTitle ("Appearance");
    appearanceBox.setTooltip ("Light (off-white, the default) or dark. Display only: does not change the sound.");
    appearanceBox.onChange = [this] { writeSetting ("appearance", appearanceBox.getSelectedId() == 2 ? "light" : "dark"); };

    showPresetsFolder.onClick = [this]
    {
        const auto folder = processor.presetStore.getPresetsFolder();
        if (! folder.isDirectory())
            folder.createDirectory(); // a failure is not reported: the reveal is tried anyway
        folder.revealToUser();
    };

    auto& tree = processor.parameters;
    periodDomain.setTooltip ("Use period-domain Flex mapping and time-based correction-ratio smoothing. "
                             "Turn off to use the legacy correction engine.");
    // The attachment keeps the toggle and the parameter in step both ways, so this control has no
    // writeSetting handler. Without the parameter no attachment is made.
    if (tree.getParameter ("reconstructedCorrection") != nullptr)
        periodDomainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, "reconstructedCorrection", periodDomain);
    sharpNoteJumps.setTooltip ("Tighter resynthesis overlap for sharper, more robotic note jumps in Hard mode. "
                               "Retune, Flex and Amount still apply.");
    if (tree.getParameter ("sharpNoteJumps") != nullptr)
        sharpNoteJumpsAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, "sharpNoteJumps", sharpNoteJumps);

    a4Slider.setSliderStyle (juce::Slider::LinearHorizontal);
    a4Slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 76, 24);
    a4Slider.setTextValueSuffix (" Hz");
    a4Slider.setTitle ("A4 reference");
    a4Slider.setTooltip ("Frequency of A4 used by the tuning grid.");
    // The attachment also gives the slider the parameter's range, which is why no range is set
    // here.
    if (tree.getParameter ("tuningA4") != nullptr)
        a4Attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, "tuningA4", a4Slider);

    showSibilants.setTooltip ("Draws the detected s / sh / breath regions at the foot of the note editor. "
                              "Display only: the audio is unchanged.");
    // Loaded without a notification, so that showing the stored value does not count as a change
    // by the user.
    showSibilants.setToggleState (settings.getBoolValue ("showSibilants", false), juce::dontSendNotification);
    showSibilants.onClick = [this] { writeSetting ("showSibilants", showSibilants.getToggleState()); };

    scaleNotesOnly.setTooltip ("Rows and keys outside the selected key and scale are left out of the grid and keyboard (display only).");
    scaleNotesOnly.setToggleState (settings.getBoolValue ("scaleNotesOnly", true), juce::dontSendNotification);
    scaleNotesOnly.onClick = [this] { writeSetting ("scaleNotesOnly", scaleNotesOnly.getToggleState()); };

    noteAppearance.setTooltip ("How notes are drawn in the note editor: shaded (each note lit like a tube, following its loudness) "
                               "or Classic flat. Display only: notes, edits and sound are unchanged.");
    // An absent setting counts as "ultra2d" and turns the toggle on; any other stored text turns
    // it off.
    noteAppearance.setToggleState (settings.getValue ("noteAppearance", "ultra2d") == "ultra2d", juce::dontSendNotification);
    noteAppearance.onClick = [this] { writeSetting ("noteAppearance", noteAppearance.getToggleState() ? "ultra2d" : "classic"); };

    experimentalAlgorithms.setTooltip ("Offers Poly Sustain (held chords: organ, pads, strings) and Poly Attack (struck chords: piano, guitar) "
                                       "in the Algorithm menu: edit one note of a chord. A prototype: the other notes are kept as steady "
                                       "as the separation allows; listen before relying on it. Automatic never picks it.");
    experimentalAlgorithms.setToggleState (settings.getBoolValue ("experimentalAlgorithms", false), juce::dontSendNotification);
    experimentalAlgorithms.onClick = [this] { writeSetting ("experimentalAlgorithms", experimentalAlgorithms.getToggleState()); };

    radialOpacity.setSliderStyle (juce::Slider::LinearHorizontal);
    radialOpacity.setTextBoxStyle (juce::Slider::TextBoxRight, false, 76, 24);
    radialOpacity.setRange (50.0, 100.0, 1.0);
    radialOpacity.setTextValueSuffix (" %");
    radialOpacity.setTitle ("Radial menu opacity");
    radialOpacity.setTooltip ("How solid the right-click radial menu is: lower shows more of the notes underneath.");
    // Stored as a fraction and shown as a percentage: 0.9 becomes 90. The range is set first, so a
    // stored 0.3 shows as 50; as there is no notification, the stored value stays 0.3 until the
    // slider is moved.
    radialOpacity.setValue (settings.getDoubleValue ("radialOpacity", 0.9) * 100.0, juce::dontSendNotification);
    radialOpacity.onValueChange = [this] { writeSetting ("radialOpacity", radialOpacity.getValue() / 100.0); };

    vocalHandling.setTooltip ("Level and timing handling for sibilants and breaths in the current take");
    vocalHandling.onClick = [this]
    {
        // After the command the toggle is set from the editor by refreshEditorCommands, so it
        // shows what the editor holds even when no command was run.
        if (roll != nullptr && roll->hasUsableSource())
            roll->runEditorCommand (5);
        refreshEditorCommands();
    };

    // Text i belongs to commandNumbers[i], so both arrays keep the same order. resized puts the
    // first three in the upper row and the rest in the lower one.
    static const char* commandTexts[6] = { "Select all", "Clear selection", "Fit selection (F)", "Previous view (B)",
                                           "Fit pitch range", "Restore all notes" };
    for (size_t i = 0; i < commandButtons.size(); ++i)
    {
        commandButtons[i].setButtonText (commandTexts[i]);
        commandButtons[i].onClick = [this, i] { runCommand ((int) i); };
    }
    commandButtons[5].setTooltip ("Restore all detected notes and discard corrections");

    // The rows lie in a column that scrolls inside the card when the card is too short for them;
    // the close button, "Check for updates" and the footer stay where they are.
    rowsView.setViewedComponent (&column, false);
    rowsView.setScrollBarsShown (true, false, false, false);
    rowsView.setScrollBarThickness (8);
    rowsView.setTitle ("Settings rows");
    addAndMakeVisible (rowsView);
    for (auto* c : std::initializer_list<juce::Component*> { &closeButton, &checkForUpdates })
    {
        makeFocusable (*c);
        addAndMakeVisible (*c);
    }
    // These are children of the column, not of the panel: they scroll with it, and resized gives
    // their bounds in the column's coordinates.
    juce::Component* rows[] = { &reduceMotion, &visualiserBox, &appearanceBox, &showPresetsFolder, &periodDomain,
                                &sharpNoteJumps, &a4Slider, &showSibilants, &scaleNotesOnly, &noteAppearance,
                                &experimentalAlgorithms, &radialOpacity, &vocalHandling };
    for (auto* c : rows)
    {
        makeFocusable (*c);
        column.addAndMakeVisible (*c);
    }
    for (auto& b : sizeButtons)
    {
        makeFocusable (b);
        column.addAndMakeVisible (b);
    }
    for (auto& b : commandButtons)
    {
        makeFocusable (b);
        column.addAndMakeVisible (b);
    }
    applySliderColours();
    refreshEditorCommands();
}

SettingsPanel::~SettingsPanel() = default;

// Needs both an editor and an active session. The card's height and the command rows depend on it,
// so a change reaches the layout at the next resized.
bool SettingsPanel::manualMode() const { return roll != nullptr && processor.session.active.load(); }

juce::Rectangle<int> SettingsPanel::cardBounds() const
{
    // At full height the rows fit without scrolling. Outside Manual mode they end at 592 -
    // headerHeight, and a card of 652 leaves exactly 652 - 20 - 34 - 6 - headerHeight for them. An
    // added row needs a larger number here, or the column scrolls.
    const int h = juce::jmin (getHeight() - 16, manualMode() ? 806 : 652);
    return { (getWidth() - cardWidth) / 2, (getHeight() - h) / 2, cardWidth, h };
}

juce::String SettingsPanel::footerText() const
{
    juce::String text = processor.getName() + " " + update::builtInVersion();
    // The latency is left out while the rate is zero, which also avoids the division. 480 samples
    // at 48000 Hz read 10.0 ms.
    const double rate = processor.getSampleRate();
    if (rate > 0.0)
        text << "  " << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) << "  latency "
             << juce::String ((double) processor.getLatencySamples() * 1000.0 / rate, 1) << " ms";
    return text;
}

juce::Rectangle<int> SettingsPanel::footerBounds() const
{
    const auto card = cardBounds();
    const int x = card.getX() + columnInset;
    // Ends 8 px before "Check for updates", which starts 266 px into the card: 266 - 8 - 24 leaves
    // 234 px. Both end 16 px above the card's bottom.
    return { x, card.getBottom() - 16 - 18, juce::jmax (0, card.getX() + 266 - 8 - x), 18 };
}

// The value is stored before the callback runs, so a listener that reads the settings finds the
// new one.
void SettingsPanel::writeSetting (const juce::String& key, const juce::var& value)
{
    settings.setValue (key, value);
    if (onSettingsChanged)
        onSettingsChanged();
}

// setColour stores a copy of the theme's colour in the slider, so a change of theme needs this to
// run again; lookAndFeelChanged does that.
void SettingsPanel::applySliderColours()
{
    for (auto* s : { &radialOpacity, &a4Slider })
    {
        s->setColour (juce::Slider::trackColourId, theme::accent);
        s->setColour (juce::Slider::backgroundColourId, theme::border);
        s->setColour (juce::Slider::textBoxOutlineColourId, theme::border);
        s->setColour (juce::Slider::thumbColourId, theme::text);
        s->setColour (juce::Slider::textBoxTextColourId, theme::text);
        s->setColour (juce::Slider::textBoxBackgroundColourId, theme::surface);
    }
}

void SettingsPanel::lookAndFeelChanged() { applySliderColours(); }

// Takes the editor's state at the moment of the call; with no editor everything is disabled. It
// therefore runs when the panel is shown and after commands that leave it open.
void SettingsPanel::refreshEditorCommands()
{
    for (size_t i = 0; i < commandButtons.size(); ++i)
        commandButtons[i].setEnabled (roll != nullptr && roll->canRunEditorCommand (commandNumbers[i]));
    vocalHandling.setEnabled (roll != nullptr && roll->hasUsableSource());
    // Without a notification, so that following the editor does not run the vocal command again.
    vocalHandling.setToggleState (roll != nullptr && roll->isVocal(), juce::dontSendNotification);
}

void SettingsPanel::runCommand (int index)
{
    if (roll == nullptr)
        return;
    // index is the button's position, 0 to 5, and differs in meaning from the command number the
    // editor takes.
    const int command = commandNumbers[index];
    roll->runEditorCommand (command);
    // Closing skips the refresh, because visibilityChanged makes one when the panel is next shown.
    if (command >= 2 && command <= 4)
        setVisible (false); // so that the changed view is seen
    else
        refreshEditorCommands();
}

void SettingsPanel::visibilityChanged()
{
    if (! isVisible())
        return;
    // Manual mode may have changed while the panel was hidden, so the card's height and the
    // command rows are worked out again first.
    resized();
    refreshEditorCommands();

    const float scale = (float) settings.getDoubleValue ("uiScale", 1.0);
    // The tolerance absorbs the rounding between the stored number and the float sizes. A stored
    // scale that is near none of them leaves all the buttons off.
    for (size_t i = 0; i < sizeButtons.size(); ++i)
        sizeButtons[i].setToggleState (std::abs (scale - sizes[i]) < 0.01f, juce::dontSendNotification);
    reduceMotion.setToggleState (settings.getBoolValue ("reduceMotion", false), juce::dontSendNotification);
    checkForUpdates.setToggleState (settings.getBoolValue ("checkForUpdates", true), juce::dontSendNotification);
    const auto style = settings.getValue ("autoVisualizerStyle", "dial3d");
    // A missing setting selects 3D, while an unknown string falls through to Classic.
    visualiserBox.setSelectedId (style == "blueAura" ? 2 : style == "dial3d" ? 3 : 1, juce::dontSendNotification);
    // Follows the appearance the theme is using now, not the text in the settings file.
    appearanceBox.setSelectedId (theme::lightAppearance ? 2 : 1, juce::dontSendNotification);

    // Being visible is not enough to take the focus: the parents have to be visible too.
    if (isShowing())
        grabKeyboardFocus();
    repaint();
}

void SettingsPanel::mouseDown (const juce::MouseEvent& e)
{
    const auto card = cardBounds();
    const auto pos = e.getPosition();
    // A click beside the card closes the panel. The card's last column counts as inside: with its
    // left edge at 100, x = 559 keeps the panel open and 560 closes it.
    if (pos.x < card.getX() || pos.x > card.getX() + cardWidth - 1 || pos.y < card.getY() || pos.y > card.getBottom() - 1)
        setVisible (false);
}

juce::Rectangle<int> SettingsPanel::rowsArea() const
{
    // From below the header (the title and the close button, which stay put) down to a gap
    // above the footer's line, so that no row can scroll under the close button.
    const auto card = cardBounds();
    const auto footer = footerBounds();
    const int top = card.getY() + 20 + headerHeight;
    // The gutter widens the view beyond the column, so the scroll bar has room beside the rows. A
    // very low card gives a height of zero, not a negative one.
    return { card.getX() + columnInset, top, columnWidth + scrollGutter, juce::jmax (0, footer.getY() - 6 - top) };
}

// A take whose result is dropped is a gap. Changing a height moves everything below it, but the
// first five headings in paintColumn have fixed offsets and must be moved by hand to match.
void SettingsPanel::resized()
{
    const auto card = cardBounds();
    // Column coordinates: x from the column's left edge, y from the content's top.
    const int x = 0;
    RowCursor row;

    // The sizes start 72 px below the header's top, and the column itself begins beneath the
    // header, so its height is taken off.
    row.take (72 - headerHeight);
    int y = row.take (32);
    for (size_t i = 0; i < sizeButtons.size(); ++i)
        sizeButtons[i].setBounds (x + (int) i * (77 + 6), y, 77, row.last);
    row.take (32);
    y = row.take (24);
    reduceMotion.setBounds (x, y, 200, row.last);
    visualiserBox.setBounds (rightX, y, 180, row.last);
    row.take (48);
    y = row.take (32);
    showPresetsFolder.setBounds (x, y, 170, row.last);
    // The row is 32 px high for the folder button; the box keeps a height of 24 and sits 4 px down
    // in it.
    appearanceBox.setBounds (juce::Rectangle<int> (rightX, y, 180, row.last).withSizeKeepingCentre (180, 24));
    row.take (8);
    y = row.take (24);
    periodDomain.setBounds (x, y, 360, row.last);
    row.take (8);
    y = row.take (24);
    sharpNoteJumps.setBounds (x, y, 360, row.last);
    row.take (16);
    y = row.take (16);
    a4Heading = { x, y, columnWidth, row.last };
    row.take (6);
    y = row.take (28);
    a4Slider.setBounds (x, y, columnWidth, row.last);
    row.take (18);
    y = row.take (16);
    noteEditorHeading = { x, y, columnWidth, row.last };
    row.take (8);
    juce::ToggleButton* editorToggles[4] = { &showSibilants, &scaleNotesOnly, &noteAppearance, &experimentalAlgorithms };
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            row.take (8);
        y = row.take (24);
        // The long experimental label wraps within the column instead of running off the card.
        editorToggles[i]->setBounds (x, y, i == 3 ? columnWidth : 400, row.last);
    }
    row.take (10);
    y = row.take (16);
    radialHeading = { x, y, columnWidth, row.last };
    row.take (6);
    y = row.take (28);
    radialOpacity.setBounds (x, y, columnWidth, row.last);

    const bool manual = manualMode();
    // Outside Manual mode these controls are hidden and take no rows, so the column ends after the
    // opacity slider.
    vocalHandling.setVisible (manual);
    for (auto& b : commandButtons)
        b.setVisible (manual);

    if (manual)
    {
        row.take (18);
        y = row.take (16);
        graphHeading = { x, y, columnWidth, row.last };
        row.take (8);
        y = row.take (24);
        vocalHandling.setBounds (x, y, 400, row.last);
        row.take (8);
        for (int r = 0; r < 2; ++r)
        {
            y = row.take (28);
            // Three buttons of 133 and two gaps of 6 make 411 of the column's 412 px. Index 4 is r
            // = 1, c = 1, the middle of the lower row.
            for (int c = 0; c < 3; ++c)
                commandButtons[(size_t) (r * 3 + c)].setBounds (x + c * (133 + 6), y, 133, row.last);
            row.take (6);
        }
    }
    else
    {
        graphHeading = {};
    }

    // The view keeps its place in the column when the card changes size.
    const auto area = rowsArea();
    // Read before the column and the view change size, since either can move the view. The old
    // place is then limited to what still exists: a column of 700 in a view of 500 allows 0 to
    // 200, and a column that fits gives 0.
    const auto scrolled = rowsView.getViewPositionY();
    column.setSize (columnWidth, row.y);
    rowsView.setBounds (area);
    rowsView.setViewPosition (0, juce::jlimit (0, juce::jmax (0, row.y - area.getHeight()), scrolled));

    // The right edge keeps the column's inset: 404 + 32 + 24 = 460. "Check for updates" ends on
    // the same line, at 266 + 170.
    closeButton.setBounds (card.getX() + 404, card.getY() + 20, 32, 32);
    const auto inner = card.reduced (0, 16);
    const int updateH = juce::jmin (24, juce::jmax (0, inner.getHeight()));
    checkForUpdates.setBounds (card.getX() + 266, inner.getBottom() - updateH, 170, updateH);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    // The veil covers the whole panel, so the window behind stays visible but dimmed.
    g.fillAll (theme::windowBackground.withAlpha ((juce::uint8) 0xB8));
    const auto card = cardBounds();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    // The shadow reaches 4 px past the card on both sides and 12 px past its bottom. It is drawn
    // first so that the card covers its middle.
    g.fillRoundedRectangle (juce::Rectangle<float> ((float) card.getX() - 4.0f, (float) card.getY() + 4.0f, 468.0f,
                                                    (float) juce::jmax (0, card.getHeight() + 8)), 14.0f);
    drawPanelCard (g, card.toFloat());

    // The footer shares the card's bottom line with "Check for updates" and stops short of it.
    g.setColour (theme::textDim);
    g.setFont (skinFont (11.0f));
    // The text may be squeezed to 80 % of its width before it is cut short.
    g.drawFittedText (footerText(), footerBounds(), juce::Justification::centredLeft, 1, 0.8f);

    // The title shares the header with the close button; the rows scroll below them.
    g.setColour (theme::text);
    g.setFont (makeSkinFont (skinTypefaces()[2], 15.0f));
    // Clipped to the card, so that a card lower than the header does not have its title area reach
    // outside.
    const auto title = juce::Rectangle<int> (card.getX() + columnInset, card.getY() + 20, columnWidth, headerHeight)
                           .getIntersection (card);
    g.drawText ("Settings", title, juce::Justification::centredLeft, true);
}

void SettingsPanel::paintColumn (juce::Graphics& g)
{
    // The headings scroll with the rows they name; the column starts below the header.
    const int x = 0, top = -headerHeight;
    g.setColour (theme::textMuted);
    g.setFont (skinHeadingFont (11.0f));
    const auto heading = [&g] (const char* text, juce::Rectangle<int> area)
    { g.drawText (text, area, juce::Justification::centredLeft, true); };
    // These fixed offsets fall into gaps left by resized, counted before the header is taken off.
    // The sizes end at 104 and the next row starts at 136, so MOTION at 112 to 128 lies between
    // them; PRESETS at 184 to 200 lies in the gap from 160 to 208.
    heading ("INTERFACE SIZE", { x, top + 48, columnWidth, 16 });
    heading ("MOTION", { x, top + 112, 232, 16 });
    heading ("AUTO VISUALIZER", { rightX, top + 112, 180, 16 });
    heading ("PRESETS", { x, top + 184, 232, 16 });
    heading ("APPEARANCE", { rightX, top + 184, 180, 16 });
    heading ("A4 REFERENCE", a4Heading);
    heading ("NOTE EDITOR", noteEditorHeading);
    heading ("RADIAL MENU OPACITY", radialHeading);
    if (manualMode())
        heading ("GRAPH", graphHeading);
}
} // namespace quillo::ui
