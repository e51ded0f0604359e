#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// Drawing helpers shared by the views: the embedded typefaces, the vector icons and
// the bitmap entry points. The bitmap functions report whether they drew, so callers
// draw their vector fallback when a bitmap is not available.
// Message thread only.
namespace quillo::ui
{
enum SkinIcon
{
    pulse = 0,
    save,
    settings,
    power,
    previous,
    next,
    dropdown,
    close,
    search
};

enum class IndicatorKind
{
    toggleSwitch,
    tick,
    led,
    power
};

// The four embedded typefaces: 0 Geist Regular, 1 Geist Medium, 2 Geist SemiBold,
// 3 Geist Mono Regular. Held by a shared resource so that they are freed with the
// last view that uses them, not at static destruction (where JUCE reports leaks).
struct SkinTypefaces
{
    SkinTypefaces();
    std::array<juce::Typeface::Ptr, 4> faces;
};
using SkinTypefaceHolder = juce::SharedResourcePointer<SkinTypefaces>;

std::array<juce::Typeface::Ptr, 4> skinTypefaces();
juce::Font makeSkinFont(juce::Typeface::Ptr typeface, float height);
juce::Font skinFont(float height);          // Geist Mono Regular
juce::Font skinHeadingFont(float height);   // Geist Regular, spaced for capitals

// Strokes a circular arc (angles from twelve o'clock, clockwise) with curved joints
// and rounded caps.
void strokeArc(juce::Graphics& g, float cx, float cy, float radius,
               float fromRadians, float toRadians, float thickness);

void drawSkinIcon(juce::Graphics& g, int icon, juce::Rectangle<float> rect,
                  juce::Colour colour, juce::Colour secondColour = juce::Colours::transparentBlack);

// Bitmap entry points. No bitmap skin is embedded in this build, so they draw nothing
// and return false (the image functions return a null image).
bool drawSpriteFrame(juce::Graphics& g, juce::Rectangle<float> rect, int frame);
bool drawIndicatorSprite(juce::Graphics& g, IndicatorKind kind, float amount,
                         juce::Rectangle<float> rect, float opacity);
bool drawButtonCap(juce::Graphics& g, juce::Rectangle<float> rect, bool lit);
juce::Image& knobImages();
// The panel card (nine-slice bitmap, or a drawn card when it is missing).
void drawCardBackground(juce::Graphics& g, juce::Rectangle<float> rect);
// A plain themed frame, drawn.
void drawPanelFrame(juce::Graphics& g, juce::Rectangle<float> rect);
// The logo mark centred in rect, scaled down to fit but never up.
void drawLogoMark(juce::Graphics& g, juce::Rectangle<float> rect);
// The cubic-bezier(0.2, 0.8, 0.2, 1.0) easing curve; x is clamped to 0..1.
float easeOutBezier(float x);
void drawImageRegionCached(juce::Graphics& g, const juce::Image& image,
                           juce::Rectangle<int> src, juce::Rectangle<float> dest);

// The card of an overlay panel: filled and outlined in the palette's card colours.
void drawPanelCard (juce::Graphics& g, juce::Rectangle<float> card);
} // namespace quillo::ui
