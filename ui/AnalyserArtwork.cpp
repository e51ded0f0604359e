/*
 * Draws the circular analyser's images on first request and hands out the kept copies afterwards.
 * get() chooses a slot by kind and appearance and calls draw() when it is empty, which passes the
 * work to one of the functions below. The palette is read from the theme during drawing, so the
 * theme must already be set for the wanted appearance. The on/off switch is shared by the whole
 * process and affects get() but not draw().
 */
#include "ui/AnalyserArtwork.h"

#include "ui/CircularAnalyser.h"
#include "ui/Dial3DRenderer.h"
#include "ui/Theme.h"

namespace quillo::ui
{
namespace
{
bool bitmapsOn = true;

// Each bitmap is the vector art drawn at three times the canvas, so that it stays sharp
// up to a display scale of 3.
constexpr float artScale = 3.0f;

juce::Image drawKeyCaps()
{
    juce::Image image (juce::Image::ARGB, 783, 87, true);
    juce::Graphics g (image);
    for (int index = 0; index < 9; ++index)
    {
        // Index 5, for example, is frame 2 of group 1: the pressed cap of an on black key.
        const int frame = index % 3, group = index / 3;
        const juce::Graphics::ScopedSaveState save (g);
        // The clip is set in pixels, before the scale is added. Frame 4 starts at x = 348, and its
        // cap corner at 6 units lands on 18 + 348 = 366.
        g.reduceClipRegion (index * 87, 0, 87, 87);
        g.addTransform (juce::AffineTransform::scale (artScale).translated ((float) index * 87.0f, 0.0f));
        // The cap fills the frame less the 6-unit outset that holds its shadow.
        CircularAnalyser::paintKeyCapFallback (g, { 6.0f, 6.0f, 17.0f, 17.0f }, group != 2, group == 1, frame == 1, frame == 2);
    }
    return image;
}

juce::Image drawRootMark()
{
    juce::Image image (juce::Image::ARGB, 42, 42, true);
    juce::Graphics g (image);
    const auto mark = theme::rootMark;
    // The radius is 21 - 3 = 18 pixels, so the glow has faded out 3 pixels inside the image edge.
    g.setGradientFill (juce::ColourGradient (mark.withAlpha (0.45f), 21.0f, 21.0f, mark.withAlpha (0.0f), 21.0f, 3.0f, true));
    g.fillEllipse (0.0f, 0.0f, 42.0f, 42.0f);
    g.setColour (mark);
    g.fillEllipse (12.0f, 12.0f, 18.0f, 18.0f);
    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.fillEllipse (16.0f, 14.5f, 7.0f, 5.0f);
    return image;
}

juce::Image drawDialLayer (bool platter)
{
    juce::Image image (juce::Image::ARGB, 2292, 780, true);
    // A failed allocation leaves the slot in get() invalid, so the next request tries again.
    if (! image.isValid())
        return {};
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (artScale));
    const Dial3DRenderer camera (20.0f);
    if (platter)
        camera.paintVectorPlatter (g, false);
    else
        camera.paintVectorHubAndBox (g);
    return image;
}
} // namespace

void AnalyserArtwork::setBitmapsEnabled (bool enabled) { bitmapsOn = enabled; }
bool AnalyserArtwork::bitmapsEnabled() { return bitmapsOn; }

juce::Image AnalyserArtwork::get (Kind kind)
{
    if (! bitmapsOn || kind < 0 || kind >= numKinds)
        return {};
    // The root mark has one variant.
    const int variant = (kind != rootMark && theme::lightAppearance) ? 1 : 0;
    // A reference, so that the drawn image stays in the cache; the returned copy shares its
    // pixels.
    auto& slot = images[kind][variant];
    if (! slot.isValid())
        slot = draw (kind);
    return slot;
}

juce::Image AnalyserArtwork::draw (Kind kind)
{
    switch (kind)
    {
        case keyCaps: return drawKeyCaps();
        case rootMark: return drawRootMark();
        case platter: return drawDialLayer (true);
        case hubOverlay: return drawDialLayer (false);
        case numKinds: break;
    }
    return {};
}
} // namespace quillo::ui
