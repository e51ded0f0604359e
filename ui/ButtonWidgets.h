#pragma once

#include "ui/SkinPainter.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The small custom buttons of the Auto view. They draw with the palette, the skin and
// the look-and-feel's pill face and focus ring. Message thread only.
namespace quillo::ui
{
// An icon on a raised pill; the search icon on a wide button becomes a labelled
// button with a colourful outline.
class IconButton : public juce::Button
{
public:
    IconButton(const juce::String& name, int icon);
    ~IconButton() override;

    int icon;

protected:
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The preset name with its tag (for example a modified mark) and a dropdown chevron.
class PresetButton : public juce::Button
{
public:
    PresetButton();
    ~PresetButton() override;

    // Called every frame; repaints only when name or tag changed.
    void setPresetName(const juce::String& name, const juce::String& tag);

    juce::String presetName;
    juce::String tag;

protected:
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class BypassButton : public juce::Button
{
public:
    explicit BypassButton(const theme::Motion& motion);
    ~BypassButton() override;

    // The label the button shows: "Bypassed" while toggled on.
    juce::String label() const { return getToggleState() ? "Bypassed" : "Bypass"; }

    const theme::Motion& motion;

protected:
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// An on/off switch without text.
class SwitchButton : public juce::ToggleButton
{
public:
    SwitchButton();
    ~SwitchButton() override;

protected:
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The current key and scale; the key is dimmed when the scale is chromatic.
class KeyScaleButton : public juce::Button
{
public:
    KeyScaleButton();
    ~KeyScaleButton() override;

    void setKeyScale(const juce::String& key, const juce::String& scale);

    juce::String keyName;
    juce::String scaleName;

protected:
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The settings panel and the scale finder panel: Escape alone hides them.
class OverlayPanel : public juce::Component
{
public:
    bool keyPressed(const juce::KeyPress&) override;
};
} // namespace quillo::ui
