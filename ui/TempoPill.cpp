/*
 * Paints a button as a stretchable pill with centred text. Each paint asks for the sprite of the
 * current appearance and takes one of two paths, sprite or drawn shape; both only set the ink
 * colour, and the shared last line draws the text. Hover and press look alike except that a press
 * moves the text down one pixel.
 */
#include "ui/TempoPill.h"

#include "SkinImageData.h"
#include "ui/SkinPainter.h"
#include "ui/Theme.h"

using namespace quillo::ui;

TempoPill::TempoPill() : juce::Button ("Tempo")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("The DAW's current tempo and time signature. Click to choose how the Manual vocal follows the tempo.");
}

TempoPill::~TempoPill() = default;

void TempoPill::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& sprite = getSkinImage (SkinImageData::tempo_pill_dark_png, SkinImageData::tempo_pill_dark_pngSize,
                                       SkinImageData::tempo_pill_light_png, SkinImageData::tempo_pill_light_pngSize);
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool lit = highlighted || down;
    const auto font = skinFont (11.5f).boldened();
    const auto textArea = juce::Rectangle<float> (0.0f, down ? 1.0f : 0.0f, w, h);
    g.setFont (font);

    if (sprite.isValid())
    {
        // The sheet holds two 75-pixel states side by side, the lit one second; each is a 36-pixel
        // cap, a 3-pixel middle and a 36-pixel cap.
        const int x0 = lit ? 75 : 0, ih = sprite.getHeight();
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        drawImageRegionCached (g, sprite, { x0, 0, 36, ih }, { 0.0f, 0.0f, 12.0f, h });
        // The middle overlaps each cap by half a pixel to hide seams; below 23 wide it shrinks to
        // nothing.
        drawImageRegionCached (g, sprite, { x0 + 36, 0, 3, ih }, { 11.5f, 0.0f, juce::jmax (0.0f, w - 23.0f), h });
        drawImageRegionCached (g, sprite, { x0 + 39, 0, 36, ih }, { w - 12.0f, 0.0f, 12.0f, h });

        g.setColour (theme::accent.withAlpha ((juce::uint8) 41));
        // Four faint offset copies form a glow, so they must come before the main text.
        for (const auto offset : { juce::Point<float> (-0.7f, 0.0f), { 0.7f, 0.0f }, { 0.0f, -0.7f }, { 0.0f, 0.7f } })
            g.drawText (getButtonText(), textArea + offset, juce::Justification::centred, true);
        auto ink = theme::pillAccentText;
        if (lit)
        {
            // Divides the distance to white by 1.15: 138 becomes 153, and 255 stays 255.
            auto brighten = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0 - (255.0 - c) / 1.15); };
            ink = juce::Colour (brighten (ink.getRed()), brighten (ink.getGreen()), brighten (ink.getBlue()), ink.getAlpha());
        }
        g.setColour (ink);
    }
    else
    {
        // The half-pixel inset keeps the one-pixel outline inside the bounds.
        const juce::Rectangle<float> pill (0.5f, 0.5f, w - 1.0f, h - 1.0f);
        g.setColour (lit ? theme::accentTint.brighter (0.25f) : theme::accentTint);
        g.fillRoundedRectangle (pill, (h - 1.0f) / 2.0f);
        g.setColour (lit ? theme::accent : theme::accentBorder);
        g.drawRoundedRectangle (pill, (h - 1.0f) / 2.0f, 1.0f);
        g.setColour (theme::accentText);
    }
    g.drawText (getButtonText(), textArea, juce::Justification::centred, true);
}
