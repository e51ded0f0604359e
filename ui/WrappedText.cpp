/*
 * Text is laid out by trial: fit builds a layout, measures it against the box and tries again
 * smaller or shorter until it passes. WrappingLabel keeps that result and lays out again only
 * after its text or size has changed, as each trial costs a full layout. Painting, the tooltip and
 * the click all ask the same cached result, so what is drawn and what is offered in full agree.
 */
#include "ui/WrappedText.h"

namespace quillo::ui
{
namespace
{
juce::TextLayout layoutAt (const juce::String& text, const juce::Font& font, float width, juce::Justification justification)
{
    juce::AttributedString s;
    s.setWordWrap (juce::AttributedString::WordWrap::byWord);
    s.setJustification (justification);
    s.append (text, font);
    juce::TextLayout layout;
    layout.createLayout (s, width);
    return layout;
}

bool fitsIn (const juce::TextLayout& layout, juce::Rectangle<float> box)
{
    // The small tolerances keep rounding from rejecting a text that fills the box exactly.
    if (layout.getHeight() > box.getHeight() + 0.01f)
        return false;
    // A word longer than the line (a file name without spaces) runs past the box: it does not
    // fit either.
    for (int i = 0; i < layout.getNumLines(); ++i)
        if (layout.getLine (i).getLineBoundsX().getLength() > box.getWidth() + 0.5f)
            return false;
    return true;
}
} // namespace

WrappedText WrappedText::fit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box,
                              float minimumHeight, juce::Justification justification)
{
    WrappedText result;
    const float width = juce::jmax (1.0f, box.getWidth());
    const float start = font.getHeight();
    // A font already smaller than the minimum is tried once, never enlarged.
    const float least = juce::jmin (start, minimumHeight);
    // From 12.3 down to 10 the sizes tried are 12.3, 11.8, 11.3, 10.8, 10.3 and 10; the first that
    // fits is returned with complete still true.
    for (float h = start;; h = juce::jmax (least, h - 0.5f))
    {
        result.layout = layoutAt (text, font.withHeight (h), width, justification);
        result.fontHeight = h;
        result.shown = text;
        if (fitsIn (result.layout, box))
            return result;
        if (h <= least)
            break;
    }

    // Nothing fits: the most whole words that fit, then "…".
    result.complete = false;
    const auto smallest = font.withHeight (least);
    juce::StringArray words;
    words.addTokens (text, " ", {});
    words.removeEmptyStrings();
    const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    int lo = 0, hi = words.size();
    while (lo < hi)
    {
        // Rounding mid up is what ends the search: with lo 3 and hi 4 it tests 4, where rounding
        // down would test 3 for ever.
        const int mid = (lo + hi + 1) / 2;
        if (fitsIn (layoutAt (words.joinIntoString (" ", 0, mid) + ellipsis, smallest, width, justification), box))
            lo = mid;
        else
            hi = mid - 1;
    }
    // A word too long for any line (a file name without spaces) is cut inside it rather than
    // left out: as much of it as fits, then "…".
    const auto kept = words.joinIntoString (" ", 0, lo);
    auto next = lo < words.size() ? words[lo] : juce::String();
    // After kept words, a next word that would fit a line of its own is left out whole; only one
    // wider than the line is cut.
    if (lo > 0 && smallest.getStringWidthFloat (next) <= width)
        next = {};
    const auto withPart = [&] (int n) { return kept + (kept.isEmpty() || n == 0 ? "" : " ") + next.substring (0, n) + ellipsis; };
    // The whole word is known not to fit, so at most all but its last character is tried. An empty
    // next gives -1 and skips the loop.
    int shortest = 0, longest = next.length() - 1;
    while (shortest < longest)
    {
        const int mid = (shortest + longest + 1) / 2;
        if (fitsIn (layoutAt (withPart (mid), smallest, width, justification), box))
            shortest = mid;
        else
            longest = mid - 1;
    }
    result.shown = withPart (juce::jmax (0, shortest));
    result.layout = layoutAt (result.shown, smallest, width, justification);
    return result;
}

void WrappedText::draw (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour) const
{
    // The layout carries the font; the colour is applied by drawing a recoloured copy.
    juce::TextLayout copy = layout;
    for (int i = 0; i < copy.getNumLines(); ++i)
        for (auto& run : copy.getLine (i).runs)
            run->colour = colour;
    // Centres the lines in the box: 28 high in a box of 40 starts 6 down. The area drawn into is
    // then exactly as high as the layout, which leaves a vertical justification nothing to move.
    const auto top = box.getY() + (box.getHeight() - layout.getHeight()) * 0.5f;
    copy.draw (g, box.withY (top).withHeight (layout.getHeight()));
}

//==============================================================================
WrappingLabel::WrappingLabel()
{
    setJustificationType (juce::Justification::centredLeft);
}

const WrappedText& WrappingLabel::currentLayout()
{
    if (! cacheValid)
    {
        const auto area = getBorderSize().subtractedFrom (getLocalBounds()).toFloat();
        cached = WrappedText::fit (getText(), getFont(), area, minimumFontHeight, getJustificationType());
        cacheValid = true;
        updateTooltip();
    }
    return cached;
}

void WrappingLabel::setTooltipWhenComplete (const juce::String& tooltip)
{
    if (tooltip == tooltipWhenComplete)
        return;
    tooltipWhenComplete = tooltip;
    updateTooltip();
}

void WrappingLabel::updateTooltip()
{
    // Before the first layout nothing is known to be cut, so the plain tooltip is used.
    const auto tip = cached.complete || ! cacheValid
                         ? tooltipWhenComplete
                         : getText() + (tooltipWhenComplete.isNotEmpty() ? "\n" + tooltipWhenComplete : juce::String());
    if (tip != getTooltip())
        setTooltip (tip);
}

void WrappingLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));
    // While editing, the text editor draws the text itself.
    if (isBeingEdited())
        return;
    const auto& text = currentLayout();
    const auto area = getBorderSize().subtractedFrom (getLocalBounds()).toFloat();
    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    text.draw (g, area, findColour (textColourId).withMultipliedAlpha (alpha));
}

void WrappingLabel::resized()
{
    juce::Label::resized();
    cacheValid = false;
}

void WrappingLabel::textWasChanged()
{
    cacheValid = false;
    currentLayout(); // the tooltip follows the text at once
}

void WrappingLabel::mouseUp (const juce::MouseEvent& e)
{
    juce::Label::mouseUp (e);
    if (! currentLayout().complete && e.mouseWasClicked() && ! e.mods.isPopupMenu())
        showWholeText();
}

juce::CallOutBox* WrappingLabel::showWholeText()
{
    const float width = 320.0f;
    // A box this tall leaves only the width as a limit, and the minimum equal to the font's height
    // rules out shrinking.
    const auto whole = WrappedText::fit (getText(), getFont(), { width, 1.0e6f }, getFont().getHeight());
    auto content = std::make_unique<WrappingLabel>();
    content->setText (getText(), juce::dontSendNotification);
    content->setFont (getFont());
    content->setColour (textColourId, findColour (textColourId));
    // Adds room for the label's border around the measured text: 50.4 high becomes 51 + 4.
    content->setSize ((int) width + 10, (int) std::ceil (whole.layout.getHeight()) + 4);
    // On screen the box floats on the desktop beside the label; a window that is not on screen
    // (as in tests) holds it as a child.
    auto* top = getTopLevelComponent();
    if (top != nullptr && top->isOnDesktop())
        return &juce::CallOutBox::launchAsynchronously (std::move (content), getScreenBounds(), nullptr);
    return &juce::CallOutBox::launchAsynchronously (std::move (content), top->getLocalArea (this, getLocalBounds()), top);
}
} // namespace quillo::ui
