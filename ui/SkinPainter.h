#pragma once

#include "ui/FallbackTypeface.h"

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
    SystemFallbacks::Ptr fallbacks;
    std::array<juce::Typeface::Ptr, 4> faces;
};
using SkinTypefaceHolder = juce::SharedResourcePointer<SkinTypefaces>;

// The skin's parsed icons and decoded bitmaps are kept while any editor holds a
// SkinCacheHold and released with the last one, before JUCE shuts down.
struct SkinCacheLifetime
{
    ~SkinCacheLifetime();
};
using SkinCacheHold = juce::SharedResourcePointer<SkinCacheLifetime>;

// How many icons, tinted icons, decoded bitmaps and scaled copies the skin holds.
int skinCachedObjectCount();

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

// Bitmap entry points. Each picks the dark or light variant by the appearance and
// returns false (drawing nothing) when its bitmap is missing, so that the caller draws
// its vector fallback with the same geometry.
bool drawSpriteFrame(juce::Graphics& g, juce::Rectangle<float> rect, int frame);
bool drawIndicatorSprite(juce::Graphics& g, IndicatorKind kind, float amount,
                         juce::Rectangle<float> rect, float opacity);
bool drawButtonCap(juce::Graphics& g, juce::Rectangle<float> rect, bool lit);
// The knob face of the selected appearance, 512 x 512 (a null image when missing).
juce::Image& knobImages();
// The panel card (nine-slice bitmap, or a drawn card when it is missing).
void drawCardBackground(juce::Graphics& g, juce::Rectangle<float> rect);
// A plain themed frame, drawn.
void drawPanelFrame(juce::Graphics& g, juce::Rectangle<float> rect);
// The logo mark centred in rect, scaled down to fit but never up.
void drawLogoMark(juce::Graphics& g, juce::Rectangle<float> rect);
// Scale finder pieces.
bool drawKeybedFrame(juce::Graphics& g, juce::Rectangle<float> rect);
bool drawGaugeLayer(juce::Graphics& g, juce::Rectangle<float> rect, int layer);
bool drawPianoKey(juce::Graphics& g, juce::Rectangle<float> rect, bool black, bool lit);
void drawNoteDot(juce::Graphics& g, juce::Point<float> centre, float size, int state);
bool drawListenButton(juce::Graphics& g, juce::Rectangle<float> rect, bool pressed, float amount);

// The decoded image of the selected variant of an embedded pair (null when missing).
juce::Image& getSkinImage(const char* darkData, int darkSize, const char* lightData, int lightSize);

// Draws a source region of an image into dest through a cache of copies rescaled once,
// with high quality, to dest's size in device pixels; a dest under half a device pixel in
// either direction draws nothing. The cache is emptied when it reaches 768 copies.
void drawImageRegionCached(juce::Graphics& g, const juce::Image& image,
                           juce::Rectangle<int> src, juce::Rectangle<float> dest);
// Nine-slice stretch: the border slices drawn into dest expanded by `outset`, each slice
// `slice` logical pixels (slice * sourceScale source pixels); the centre is filled with the
// image's middle colour as a rounded rectangle of `fillCorner`.
void drawNineSliceImage(juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> src, juce::Rectangle<float> dest,
                        float outset, float slice, float sourceScale, float fillCorner);
// How many rescaled copies the cache holds.
int rescaledImageCount();

// The cubic-bezier(0.2, 0.8, 0.2, 1.0) easing curve; x is clamped to 0..1.
float easeOutBezier(float x);

// Hides every bitmap, so that the vector fallbacks draw (tests and comparisons).
void setSkinBitmapsHidden(bool hidden);

// The card of an overlay panel: filled and outlined in the palette's card colours.
void drawPanelCard (juce::Graphics& g, juce::Rectangle<float> card);
} // namespace quillo::ui
