#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// A message laid out to fit a box: lines break between words, the font shrinks step by step
// from its height to `minimumHeight` until every line fits, and only a message that fits at no
// size is shortened, after its last whole word that fits, with "…"; a word too long for any line
// (a file name without spaces) is cut inside it, with "…".
struct WrappedText
{
    juce::String shown;     // the text drawn: the whole message unless `complete` is false
    float fontHeight = 0.0f;
    bool complete = true;
    juce::TextLayout layout;

    static WrappedText fit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box,
                            float minimumHeight, juce::Justification justification = juce::Justification::centredLeft);
    void draw (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour) const;
};

// A label that shows its whole text wrapped between words (WrappedText). When the text cannot
// fit, the label's tooltip carries all of it and a click opens it in full in a call-out box.
class WrappingLabel : public juce::Label
{
public:
    WrappingLabel();

    float minimumFontHeight = 10.0f;
    const WrappedText& currentLayout(); // message thread
    // The tooltip to show when the text fits; the whole text goes first when it does not.
    void setTooltipWhenComplete (const juce::String& tooltip);
    // Opens the whole text in a call-out box beside the label; returns it (owned by the desktop).
    juce::CallOutBox* showWholeText();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void textWasChanged() override;
    void updateTooltip();

    WrappedText cached;
    bool cacheValid = false;
    juce::String tooltipWhenComplete;
};
} // namespace quillo::ui
