#pragma once

#include "ui/SkinPainter.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// The one look-and-feel of the plug-in window. Draws text and toggle buttons, combo
// boxes, popup menus and call-out boxes in the palette colours; views steer button
// styles through component properties ("segment", "flat", "transparent", "accentOn",
// "solidOn", "dim", "bold", "fontSize", "captureIndicator") read at paint time.
// Message thread only.
class QuilloLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit QuilloLookAndFeel(const theme::Motion* motion = nullptr);
    ~QuilloLookAndFeel() override;

    void setMotion(const theme::Motion* newMotion) { motion = newMotion; }
    // Whether the editor's clock asks animations to snap to their targets.
    bool reducesMotion() const { return motion != nullptr && motion->reduceMotion; }

    // Installs the stock scheme of the current appearance, then the palette colour ids.
    void applyThemeColours();

    static void drawPillBackground(juce::Graphics& g, juce::Rectangle<float> r, bool hover, bool down,
                                   bool accent, float bypassFade, bool transparent, bool outlined);
    static void drawFocusRing(juce::Graphics& g, juce::Rectangle<float> r, float radius);

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&,
                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&,
                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown,
                      int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    void drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    // Alert windows (questions, failures, the save-preset dialog): the panel colours, the
    // product's fonts and an icon badge inside the window's icon column.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override { return 30; }
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    // The badge of an alert's icon, centred in `area`.
    static void drawAlertIcon(juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area,
                              const juce::Font& glyphFont);
    // The box of an alert window's icon badge (inside its left 80-px icon column).
    static juce::Rectangle<float> alertIconArea() { return { 22.0f, 22.0f, 36.0f, 36.0f }; }

    // Tooltips: lines balanced within 400 px as JUCE lays them out, except that a number and
    // the unit after it ("94 %", "40 ms", "-2.0 dB") are never broken apart.
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
    // The lines a tooltip is shown in, and its layout in `colour`.
    static juce::StringArray tooltipLines(const juce::String& text);
    static juce::TextLayout layoutTooltip(const juce::String& text, juce::Colour colour);

    // The buttons of a window's own title bar (the standalone program's window): the cross,
    // the bar and the plus drawn in palette colours that stand out from the title bar in both
    // appearances, at the size and place JUCE gives them.
    juce::Button* createDocumentWindowButton(int buttonType) override;
    // The colour JUCE fills a window's title bar with, and the glyph colour of each of its
    // buttons (a DocumentWindow::TitleBarButtons value).
    juce::Colour titleBarColour();
    static juce::Colour titleBarGlyphColour(int buttonType);

    // Windows the product opens without a parent (menus, alerts, file choosers and, in the
    // standalone program, the audio settings) take JUCE's default look-and-feel: while an
    // editor is open that is the editor's, so they all look like the product.
    void becomeDefault();
    void stopBeingDefault();

private:
    float bypassFade() const { return motion != nullptr ? motion->bypassFade : 0.0f; }

    const theme::Motion* motion = nullptr;
    SkinTypefaceHolder typefaces;
};
} // namespace quillo::ui
