#pragma once

#include "ui/ButtonWidgets.h"
#include "ui/EditorCommandTarget.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class QuilloAudioProcessor;

namespace quillo::ui
{
// The settings overlay: a dimmed backdrop and a centred card holding the per-user
// settings, three automatable parameters and, in Manual mode, the note editor's commands.
// Every settings write is followed by onSettingsChanged. Message thread only.
class SettingsPanel : public OverlayPanel
{
public:
    SettingsPanel (QuilloAudioProcessor& processor, juce::PropertiesFile& settings);
    ~SettingsPanel() override;

    std::function<void()> onSettingsChanged;

    // The roll of the current Manual workspace, or null; the owner calls
    // refreshEditorCommands after changing it.
    EditorCommandTarget* roll = nullptr;
    void refreshEditorCommands();

    // The card and the Manual-mode test, as layout, painting and presses use them.
    bool manualMode() const;
    juce::Rectangle<int> cardBounds() const;
    juce::String footerText() const;
    // The footer's line: the card's bottom line, stopping short of "Check for updates".
    juce::Rectangle<int> footerBounds() const;

    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr float sizes[5] = { 0.8f, 1.0f, 1.25f, 1.5f, 2.0f };

private:
    QuilloAudioProcessor& processor;
    juce::PropertiesFile& settings;

public:
    IconButton closeButton { "Close settings", SkinIcon::close };
    std::array<juce::TextButton, 5> sizeButtons;
    juce::ToggleButton reduceMotion { "Reduce motion" };
    juce::ToggleButton checkForUpdates { "Check for updates" };
    juce::ComboBox visualiserBox, appearanceBox;
    juce::TextButton showPresetsFolder { "Show presets folder" };
    juce::ToggleButton periodDomain { "Period-domain correction" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> periodDomainAttachment;
    juce::ToggleButton sharpNoteJumps { "Sharp Note Jumps (Hard)" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> sharpNoteJumpsAttachment;
    juce::Slider a4Slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> a4Attachment;
    juce::Rectangle<int> a4Heading;
    juce::ToggleButton showSibilants { "Show sibilants in the note editor (display only)" };
    juce::ToggleButton scaleNotesOnly { "Show only the scale's notes in the note editor" };
    juce::ToggleButton noteAppearance { "Note appearance: shaded (off: Classic flat)" };
    juce::ToggleButton experimentalAlgorithms { "Experimental algorithms: Poly Sustain and Poly Attack (single notes in chords)" };
    juce::Slider radialOpacity;
    juce::Rectangle<int> noteEditorHeading, radialHeading;
    juce::ToggleButton vocalHandling { "Vocal handling (sibilants, breaths)" };
    std::array<juce::TextButton, 6> commandButtons;
    juce::Rectangle<int> graphHeading;

    // The rows' column (in its own coordinates: x from the column's left edge, y from the
    // content's top) and the view that scrolls it inside the card when the card is too short.
    struct Column : juce::Component
    {
        explicit Column (SettingsPanel& p) : panel (p) {}
        void paint (juce::Graphics& g) override { panel.paintColumn (g); }
        SettingsPanel& panel;
    };
    Column column { *this };
    juce::Viewport rowsView;
    // Where the rows' view lies on the panel: the column and a gutter for its scroll bar.
    juce::Rectangle<int> rowsArea() const;
    static constexpr int scrollGutter = 16;
    // The header at the top of the content: the title and the close button, which never scroll.
    static constexpr int headerHeight = 32;

    static constexpr int commandNumbers[6] = { 0, 1, 2, 3, 4, 6 };

private:
    void writeSetting (const juce::String& key, const juce::var& value);
    void applySliderColours();
    void runCommand (int index);
    void paintColumn (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace quillo::ui
