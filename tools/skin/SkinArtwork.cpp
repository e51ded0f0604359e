// Draws the skin's bitmaps into PNG files: every bitmap of the skin painter in a dark and a
// light variant of the same size. The build runs it and embeds what it writes, so the
// artwork is reproducible from this file alone.
//
//   tessivo-skin OUTPUT_FOLDER
//
// All bitmaps share one light: a soft key light from above and slightly to the left, so
// top edges catch a crisp highlight and shadows fall downwards. Source pixels are three or
// four per logical pixel; the hairlines are one logical pixel wide so that they stay crisp
// after the painter's device-resolution copy.
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::Path;
using juce::Rectangle;

constexpr float pi = juce::MathConstants<float>::pi;

struct Variant
{
    bool light;
    Colour face, faceHover, facePressed, edge, highlight, shadow, track, card, cardEdge, cardHighlight, glyph, glyphOff,
        accent, accentDeep;
    float shadowAlpha;
};

Variant darkVariant()
{
    return { false,
             Colour (0xFF1F2125), Colour (0xFF25282D), Colour (0xFF191A1E), Colour (0xFF2E3137), Colour (0x1CFFFFFF),
             Colour (0xFF000000), Colour (0xFF101114), Colour (0xFF15171A), Colour (0xFF24262B), Colour (0x14FFFFFF),
             Colour (0xFFE8E9EB), Colour (0xFF7E838C), Colour (0xFFE5484D), Colour (0xFFB8363B), 0.55f };
}

Variant lightVariant()
{
    return { true,
             Colour (0xFFFFFFFF), Colour (0xFFF7F6F3), Colour (0xFFEDEBE6), Colour (0xFFD2CFC8), Colour (0xFFFFFFFF),
             Colour (0xFF3A3020), Colour (0xFFE2DFD8), Colour (0xFFFAF9F6), Colour (0xFFD9D6CF), Colour (0xFFFFFFFF),
             Colour (0xFF1C1D20), Colour (0xFF8A8E96), Colour (0xFFE5484D), Colour (0xFFC2333A), 0.16f };
}

//==============================================================================
// Soft shadows: the shape's coverage blurred by three box passes (close to a Gaussian).

void boxBlur(std::vector<float>& v, int w, int h, int radius)
{
    if (radius < 1)
        return;
    std::vector<float> tmp (v.size());
    const float norm = 1.0f / (float) (2 * radius + 1);
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int y = 0; y < h; ++y)
        {
            float sum = 0.0f;
            for (int x = -radius; x <= radius; ++x)
                sum += v[(size_t) (y * w + juce::jlimit (0, w - 1, x))];
            for (int x = 0; x < w; ++x)
            {
                tmp[(size_t) (y * w + x)] = sum * norm;
                sum += v[(size_t) (y * w + juce::jmin (w - 1, x + radius + 1))] - v[(size_t) (y * w + juce::jmax (0, x - radius))];
            }
        }
        for (int x = 0; x < w; ++x)
        {
            float sum = 0.0f;
            for (int y = -radius; y <= radius; ++y)
                sum += tmp[(size_t) (juce::jlimit (0, h - 1, y) * w + x)];
            for (int y = 0; y < h; ++y)
            {
                v[(size_t) (y * w + x)] = sum * norm;
                sum += tmp[(size_t) (juce::jmin (h - 1, y + radius + 1) * w + x)] - tmp[(size_t) (juce::jmax (0, y - radius) * w + x)];
            }
        }
    }
}

// Draws the blurred silhouette of `shape` in `colour` (its alpha scaled by `alpha`).
void drawShadow(Graphics& g, int w, int h, const Path& shape, float blurRadius, float dy, Colour colour, float alpha)
{
    Image mask (Image::SingleChannel, w, h, true);
    {
        Graphics mg (mask);
        mg.setColour (juce::Colours::white);
        mg.fillPath (shape, juce::AffineTransform::translation (0.0f, dy));
    }
    std::vector<float> v ((size_t) (w * h));
    {
        const Image::BitmapData data (mask, Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v[(size_t) (y * w + x)] = data.getPixelColour (x, y).getFloatAlpha();
    }
    boxBlur (v, w, h, juce::roundToInt (blurRadius / 1.7f));
    Image shadow (Image::ARGB, w, h, true);
    {
        Image::BitmapData data (shadow, Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data.setPixelColour (x, y, colour.withAlpha (juce::jlimit (0.0f, 1.0f, v[(size_t) (y * w + x)] * alpha)));
    }
    g.drawImageAt (shadow, 0, 0);
}

Path roundedRect(Rectangle<float> r, float corner)
{
    Path p;
    p.addRoundedRectangle (r, corner);
    return p;
}

// A vertical gradient fill of a shape.
void fillVertical(Graphics& g, const Path& p, Colour top, Colour bottom, float y0, float y1)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, y0, bottom, 0.0f, y1, false));
    g.fillPath (p);
}

// The top edge highlight of a rounded shape: a crisp line of `width` just inside the top
// edge that fades out down the sides.
void topHighlight(Graphics& g, Rectangle<float> r, float corner, float width, Colour colour)
{
    Graphics::ScopedSaveState state (g);
    Path outer = roundedRect (r, corner);
    Path inner = roundedRect (r.withTrimmedTop (width).reduced (width * 0.35f, 0.0f), juce::jmax (0.0f, corner - width * 0.5f));
    outer.setUsingNonZeroWinding (false);
    outer.addPath (inner);
    g.reduceClipRegion (outer);
    g.setGradientFill (juce::ColourGradient (colour, 0.0f, r.getY(), colour.withAlpha (0.0f), 0.0f, r.getY() + corner * 1.6f, false));
    g.fillRect (r);
}

void outline(Graphics& g, Rectangle<float> r, float corner, float width, Colour colour)
{
    g.setColour (colour);
    g.drawRoundedRectangle (r.reduced (width * 0.5f), juce::jmax (0.0f, corner - width * 0.5f), width);
}

//==============================================================================
// Knob face: 1024 x 1024, a machined cap with a brushed top seen under the key light.

float smoothstep(float a, float b, float x)
{
    const auto t = juce::jlimit (0.0f, 1.0f, (x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}

Image knobFace(const Variant& v)
{
    const int n = 1024;
    Image image (Image::ARGB, n, n, true);
    const float cx = 512.0f, cy = 462.0f, skirt = 333.0f, top = 298.0f;
    {
        Graphics g (image);
        Path disc;
        disc.addEllipse (cx - skirt, cy - skirt, 2 * skirt, 2 * skirt);
        drawShadow (g, n, n, disc, 46.0f, 34.0f, v.shadow, v.light ? 0.30f : 0.85f);
        drawShadow (g, n, n, disc, 10.0f, 8.0f, v.shadow, v.light ? 0.22f : 0.6f);
    }

    // Brushing: a ring-by-ring lightness jitter, fixed seed so the artwork is reproducible.
    juce::Random random (20261226);
    std::vector<float> brush ((size_t) top + 2);
    for (auto& b : brush)
        b = random.nextFloat() * 2.0f - 1.0f;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 1; i + 1 < brush.size(); ++i)
            brush[i] = 0.25f * brush[i - 1] + 0.5f * brush[i] + 0.25f * brush[i + 1];

    const auto skirtTop = v.light ? Colour (0xFFF4F3F0) : Colour (0xFF4A4E56);
    const auto skirtBottom = v.light ? Colour (0xFFB9B6AF) : Colour (0xFF17181B);
    const auto faceBase = v.light ? Colour (0xFFE6E4DF) : Colour (0xFF2C2F35);
    const auto sheen = v.light ? Colour (0xFFFFFFFF) : Colour (0xFF5A5F68);
    const auto shade = v.light ? Colour (0xFFC9C6BF) : Colour (0xFF202227);

    Image::BitmapData data (image, Image::BitmapData::readWrite);
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            const float dx = (float) x + 0.5f - cx, dy = (float) y + 0.5f - cy;
            const float d = std::sqrt (dx * dx + dy * dy);
            const float coverage = juce::jlimit (0.0f, 1.0f, skirt - d + 0.5f);
            if (coverage <= 0.0f)
                continue;
            const float ny = dy / skirt; // -1 top .. 1 bottom
            Colour c;
            if (d > top + 6.0f)
            {
                // The skirt: a vertical bevel, bright at the top, dark at the bottom.
                c = skirtTop.interpolatedWith (skirtBottom, juce::jlimit (0.0f, 1.0f, 0.5f + 0.62f * ny));
                // Its crisp outer rim catches the light on the upper half.
                const float rim = smoothstep (skirt - 5.0f, skirt - 2.0f, d) * juce::jmax (0.0f, -ny);
                c = c.interpolatedWith (juce::Colours::white, rim * (v.light ? 0.8f : 0.35f));
            }
            else if (d > top)
            {
                // The chamfer between skirt and top: lit at the bottom edge (it faces up), dark on top.
                const float t = (d - top) / 6.0f;
                c = shade.interpolatedWith (sheen, juce::jlimit (0.0f, 1.0f, 0.5f + 0.5f * ny)).interpolatedWith (faceBase, 0.3f * t);
            }
            else
            {
                // The brushed top: concentric brushing and an anisotropic sheen across it.
                const float angle = std::atan2 (dy, dx);
                const float aniso = std::pow (std::abs (std::cos (angle + pi * 0.25f)), 6.0f);
                const float radial = 1.0f - 0.18f * (d / top);
                c = faceBase.interpolatedWith (sheen, juce::jlimit (0.0f, 1.0f, 0.55f * aniso * radial));
                c = c.interpolatedWith (shade, juce::jlimit (0.0f, 1.0f, 0.22f * (0.5f + 0.5f * ny)));
                const float jitter = brush[(size_t) juce::jlimit (0, (int) brush.size() - 1, (int) d)] * (v.light ? 0.018f : 0.03f);
                c = jitter > 0 ? c.brighter (jitter) : c.darker (-jitter);
                // A 1-px highlight on the top's upper edge, a shadow line on its lower edge.
                const float edge = smoothstep (top - 4.0f, top - 1.0f, d);
                c = c.interpolatedWith (ny < 0 ? juce::Colours::white : shade.darker (0.4f), edge * std::abs (ny) * (v.light ? 0.9f : 0.4f));
            }
            const auto under = data.getPixelColour (x, y);
            data.setPixelColour (x, y, under.interpolatedWith (c, coverage).withAlpha (juce::jmax (under.getFloatAlpha(), coverage)));
        }
    }
    return image;
}

void insetShadow(Graphics& g, int w, int h, const Path& shape, Rectangle<float> bounds, float corner, float blur, float alpha)
{
    Graphics::ScopedSaveState inner (g);
    g.reduceClipRegion (shape);
    Path ring = roundedRect (bounds.expanded (blur * 2.0f), corner + blur * 2.0f);
    ring.setUsingNonZeroWinding (false);
    ring.addPath (shape);
    drawShadow (g, w, h, ring, blur, blur * 0.6f, juce::Colours::black, alpha);
}

// A strip of `count` frames side by side, each drawn with its own origin and clip.
template <typename DrawFrame>
Image framesOf(int frameW, int h, int count, DrawFrame&& draw)
{
    Image image (Image::ARGB, frameW * count, h, true);
    Graphics g (image);
    for (int frame = 0; frame < count; ++frame)
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (frame * frameW, 0, frameW, h);
        g.setOrigin (frame * frameW, 0);
        draw (g, frame);
    }
    return image;
}

//==============================================================================
// Button sprite: 324 x 81, four 81-px frames (normal, hover, pressed, segment track). Three
// source pixels per logical pixel; the face is inset 15 px (the 5-px shadow outset) with
// a corner of 18 px (6 logical).

Image buttonSprite(const Variant& v)
{
    return framesOf (81, 81, 4, [&] (Graphics& g, int frame) {
        const Rectangle<float> faceRect (15.0f, 15.0f, 51.0f, 51.0f);
        const auto face = roundedRect (faceRect, 18.0f);
        if (frame == 3)
        {
            // A recessed track: no drop shadow, an inner shadow under its top edge.
            const auto trackColour = v.track;
            g.setColour (trackColour);
            g.fillPath (face);
            insetShadow (g, 81, 81, face, faceRect, 18.0f, 6.0f, v.light ? 0.18f : 0.6f);
            outline (g, faceRect, 18.0f, 3.0f, v.light ? Colour (0x33000000) : Colour (0x66000000));
            return;
        }
        drawShadow (g, 81, 81, face, 7.0f, frame == 2 ? 1.5f : 4.0f, v.shadow, v.shadowAlpha * (frame == 2 ? 0.5f : 1.0f));
        const auto base = frame == 0 ? v.face : frame == 1 ? v.faceHover : v.facePressed;
        // Flat across the middle rows (the painter fills the centre with the middle pixel),
        // a touch lighter towards the top edge and darker towards the bottom.
        juce::ColourGradient grad (base.brighter (frame == 2 ? 0.0f : 0.05f), 0.0f, 15.0f, base.darker (0.06f), 0.0f, 66.0f, false);
        grad.addColour (24.0 / 51.0, base);
        grad.addColour (30.0 / 51.0, base);
        g.setGradientFill (grad);
        g.fillPath (face);
        if (frame == 2)
        {
            insetShadow (g, 81, 81, face, faceRect, 18.0f, 5.0f, v.light ? 0.15f : 0.45f);
        }
        else
        {
            topHighlight (g, faceRect.reduced (3.0f, 3.0f).withY (18.0f), 15.0f, 3.0f, v.highlight);
        }
        outline (g, faceRect, 18.0f, 3.0f, v.edge.withAlpha (frame == 1 ? 1.0f : 0.85f));
    });
}

//==============================================================================
// Panel card: 243 x 243 nine-slice, face inset 72 px (24 logical of shadow), corner 36 px.

Image panelCard(const Variant& v)
{
    Image image (Image::ARGB, 243, 243, true);
    Graphics g (image);
    const Rectangle<float> faceRect (72.0f, 72.0f, 99.0f, 99.0f);
    const auto face = roundedRect (faceRect, 36.0f);
    drawShadow (g, 243, 243, face, 36.0f, 12.0f, v.shadow, v.light ? 0.13f : 0.7f);
    drawShadow (g, 243, 243, face, 6.0f, 3.0f, v.shadow, v.light ? 0.10f : 0.5f);
    juce::ColourGradient grad (v.card.brighter (v.light ? 0.0f : 0.06f), 0.0f, 72.0f, v.card, 0.0f, 112.0f, false);
    grad.addColour (1.0, v.card);
    g.setGradientFill (grad);
    g.fillPath (face);
    // A slightly darker bottom edge, starting below the middle row.
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (face);
        g.setGradientFill (juce::ColourGradient (v.card.withAlpha (0.0f), 0.0f, 130.0f, v.card.darker (0.08f), 0.0f, 171.0f, false));
        g.fillRect (faceRect.withTop (130.0f));
    }
    topHighlight (g, faceRect.reduced (3.0f, 0.0f).withTrimmedTop (3.0f), 33.0f, 3.0f, v.cardHighlight);
    outline (g, faceRect, 36.0f, 3.0f, v.cardEdge);
    return image;
}

//==============================================================================
// Two-frame indicators (off, on), four source pixels per logical pixel.

void glowDisc(Graphics& g, juce::Point<float> c, float radius, Colour colour, float alpha)
{
    juce::ColourGradient grad (colour.withAlpha (alpha), c.x, c.y, colour.withAlpha (0.0f), c.x + radius, c.y, true);
    g.setGradientFill (grad);
    g.fillEllipse (Rectangle<float> (2 * radius, 2 * radius).withCentre (c));
}

void shadedBall(Graphics& g, int w, int h, Rectangle<float> r, Colour top, Colour bottom, const Variant& v)
{
    Path p;
    p.addEllipse (r);
    drawShadow (g, w, h, p, r.getWidth() * 0.12f, r.getWidth() * 0.06f, v.shadow, v.light ? 0.35f : 0.7f);
    fillVertical (g, p, top, bottom, r.getY(), r.getBottom());
    g.setColour (juce::Colours::white.withAlpha (v.light ? 0.9f : 0.35f));
    Path rim;
    rim.addCentredArc (r.getCentreX(), r.getCentreY(), r.getWidth() / 2 - 1.5f, r.getHeight() / 2 - 1.5f, 0.0f, -1.1f, 1.1f, true);
    g.strokePath (rim, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

template <typename DrawFrame>
Image twoFrames(int frameW, int h, DrawFrame&& draw)
{
    return framesOf (frameW, h, 2, [&] (Graphics& g, int frame) { draw (g, frame == 1); });
    }


    Image switchIndicator(const Variant& v)
    {
        return twoFrames (112, 64, [&] (Graphics& g, bool on) {
            const Rectangle<float> track (8.0f, 6.0f, 96.0f, 52.0f);
            const auto p = roundedRect (track, 26.0f);
            if (on)
                fillVertical (g, p, v.accent.brighter (0.12f), v.accentDeep, track.getY(), track.getBottom());
            else
                fillVertical (g, p, v.track.darker (v.light ? 0.04f : 0.0f), v.track, track.getY(), track.getBottom());
            insetShadow (g, 112, 64, p, track, 26.0f, 5.0f, v.light ? 0.18f : 0.55f);
            outline (g, track, 26.0f, 2.0f, on ? v.accentDeep.darker (0.2f) : v.edge);
            const float x = on ? 60.0f : 16.0f;
            const auto knobTop = on || v.light ? Colour (0xFFFFFFFF) : Colour (0xFFB8BCC3);
            const auto knobBottom = on || v.light ? Colour (0xFFE4E2DD) : Colour (0xFF8C9199);
            shadedBall (g, 112, 64, { x, 14.0f, 36.0f, 36.0f }, knobTop, knobBottom, v);
    });
}

Image tickIndicator(const Variant& v)
{
    return twoFrames (64, 64, [&] (Graphics& g, bool on) {
        const Rectangle<float> box (2.0f, 2.0f, 60.0f, 60.0f);
        const auto p = roundedRect (box, 16.0f);
        if (on)
        {
            fillVertical (g, p, v.accent.brighter (0.1f), v.accentDeep, box.getY(), box.getBottom());
            topHighlight (g, box.reduced (2.0f), 14.0f, 3.0f, Colour (0x66FFFFFF));
            outline (g, box, 16.0f, 3.0f, v.accentDeep.darker (0.2f));
        }
        else
        {
            fillVertical (g, p, v.track, v.light ? Colour (0xFFF0EEE9) : v.track.brighter (0.05f), box.getY(), box.getBottom());
            insetShadow (g, 64, 64, p, box, 16.0f, 5.0f, v.light ? 0.16f : 0.5f);
            outline (g, box, 16.0f, 3.0f, v.edge);
        }
    });
}

Image ledIndicator(const Variant& v)
{
    return twoFrames (56, 56, [&] (Graphics& g, bool on) {
        const juce::Point<float> c (28.0f, 28.0f);
        if (on)
            glowDisc (g, c, 27.0f, v.accent, 0.55f);
        Path bezel;
        bezel.addEllipse (Rectangle<float> (32.0f, 32.0f).withCentre (c));
        fillVertical (g, bezel, v.light ? Colour (0xFFBDBAB3) : Colour (0xFF0B0C0E), v.light ? Colour (0xFFF4F3F0) : Colour (0xFF3A3D44), 12.0f, 44.0f);
        Path lens;
        lens.addEllipse (Rectangle<float> (24.0f, 24.0f).withCentre (c));
        if (on)
        {
            g.setGradientFill (juce::ColourGradient (Colour (0xFFFFB3B5), c.x - 3.0f, c.y - 4.0f, v.accentDeep, c.x, c.y + 12.0f, true));
            g.fillPath (lens);
        }
        else
        {
            g.setGradientFill (juce::ColourGradient (v.light ? Colour (0xFFB5A9A9) : Colour (0xFF4A2527), c.x - 3.0f, c.y - 4.0f,
                                                     v.light ? Colour (0xFF8C7C7D) : Colour (0xFF1E1112), c.x, c.y + 12.0f, true));
            g.fillPath (lens);
        }
        g.setColour (Colour (0x99FFFFFF));
        g.fillEllipse (c.x - 6.0f, c.y - 9.0f, 8.0f, 5.0f);
    });
}

// The power glyph of the vector icon, four pixels per unit of its 12-unit view box, in a
// 72-px frame (18 logical px: the 12-px box and 3 px around it).
Path powerGlyph(float scale, juce::Point<float> origin)
{
    Path p;
    p.startNewSubPath (6.0f, 1.0f);
    p.lineTo (6.0f, 5.5f);
    p.addCentredArc (6.0f, 6.5f, 4.0f, 4.0f, 0.0f, 0.785f, juce::MathConstants<float>::twoPi - 0.785f, true);
    p.applyTransform (juce::AffineTransform::scale (scale).translated (origin));
    return p;
}

Image powerIndicator(const Variant& v)
{
    return twoFrames (72, 72, [&] (Graphics& g, bool on) {
        const auto glyph = powerGlyph (4.0f, { 12.0f, 12.0f });
        const juce::PathStrokeType stroke (5.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        if (on)
        {
            glowDisc (g, { 36.0f, 37.0f }, 34.0f, v.accent, v.light ? 0.25f : 0.4f);
            g.setColour (v.accent);
        }
        else
        {
            g.setColour (v.glyphOff);
        }
        g.strokePath (glyph, stroke);
        // A faint crisp highlight along the upper side of the lit stroke.
        if (on)
        {
            g.setColour (Colour (0x55FFFFFF));
            g.strokePath (glyph, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                          juce::AffineTransform::translation (0.0f, -1.2f));
        }
    });
}

// The round cap of the scale finder's search button, with its magnifier.
Image buttonCap(const Variant& v)
{
    return twoFrames (96, 96, [&] (Graphics& g, bool lit) {
        const Rectangle<float> r (10.0f, 8.0f, 76.0f, 76.0f);
        Path cap;
        cap.addEllipse (r);
        drawShadow (g, 96, 96, cap, 7.0f, 4.0f, v.shadow, v.shadowAlpha);
        fillVertical (g, cap, v.face.brighter (0.08f), v.face.darker (0.08f), r.getY(), r.getBottom());
        topHighlight (g, r.reduced (3.0f), 35.0f, 3.0f, v.highlight);
        g.setColour (v.edge);
        g.drawEllipse (r.reduced (1.5f), 3.0f);
        const float m = 40.0f;
        const float x0 = 48.0f - m / 2, y0 = 46.0f - m / 2;
        Path glass;
        glass.addEllipse (x0 + 0.08f * m, y0 + 0.08f * m, 0.6f * m, 0.6f * m);
        glass.startNewSubPath (x0 + 0.62f * m, y0 + 0.62f * m);
        glass.lineTo (x0 + 0.94f * m, y0 + 0.94f * m);
        if (lit)
            glowDisc (g, { 48.0f, 46.0f }, 30.0f, v.accent, 0.25f);
        g.setColour (lit ? v.accent : v.glyph);
        g.strokePath (glass, juce::PathStrokeType (0.13f * m, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    });
}

//==============================================================================
// The logo mark, 180 x 98: a corrected pitch line, wavering on the left and settled on a
// note on the right, on a red tile.

Image logoMark(const Variant& v)
{
    Image image (Image::ARGB, 180, 98, true);
    Graphics g (image);
    const Rectangle<float> tile (6.0f, 4.0f, 168.0f, 86.0f);
    const auto p = roundedRect (tile, 24.0f);
    drawShadow (g, 180, 98, p, 5.0f, 3.0f, v.shadow, v.light ? 0.25f : 0.6f);
    juce::ColourGradient grad (Colour (0xFFF26A6E), tile.getX(), tile.getY(), Colour (0xFFC22F35), tile.getRight(), tile.getBottom(), false);
    g.setGradientFill (grad);
    g.fillPath (p);
    topHighlight (g, tile.reduced (2.0f, 0.0f).withTrimmedTop (2.0f), 22.0f, 3.0f, Colour (0x88FFFFFF));
    outline (g, tile, 24.0f, 2.0f, Colour (0x40000000));

    Path wave;
    const float y0 = 47.0f;
    for (int i = 0; i <= 120; ++i)
    {
        const float x = 24.0f + (float) i;
        const float settle = 1.0f - smoothstep (30.0f, 86.0f, (float) i);
        const float y = y0 + std::sin ((float) i * 0.21f) * 17.0f * settle;
        if (i == 0) wave.startNewSubPath (x, y);
        else wave.lineTo (x, y);
    }
    g.setColour (Colour (0x40000000));
    g.strokePath (wave, juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                  juce::AffineTransform::translation (0.0f, 2.0f));
    g.setColour (juce::Colours::white);
    g.strokePath (wave, juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillEllipse (136.0f, y0 - 9.0f, 18.0f, 18.0f);
    return image;
}

//==============================================================================
// Scale finder pieces.

// Keybed frame, 303 x 810: a horizontal three-slice (150-px caps) around the keyboard.
Image keybedFrame(const Variant& v)
{
    Image image (Image::ARGB, 303, 810, true);
    Graphics g (image);
    const Rectangle<float> outer (30.0f, 30.0f, 243.0f, 750.0f);
    const auto body = roundedRect (outer, 54.0f);
    drawShadow (g, 303, 810, body, 24.0f, 12.0f, v.shadow, v.light ? 0.18f : 0.7f);
    fillVertical (g, body, v.light ? Colour (0xFFF6F5F1) : Colour (0xFF2A2D33), v.light ? Colour (0xFFD8D5CE) : Colour (0xFF131417),
                  outer.getY(), outer.getBottom());
    topHighlight (g, outer.reduced (4.0f, 0.0f).withTrimmedTop (3.0f), 50.0f, 3.0f, v.highlight);
    outline (g, outer, 54.0f, 3.0f, v.edge);
    // The recess the keys sit in.
    const Rectangle<float> well (66.0f, 84.0f, 171.0f, 660.0f);
    const auto wellPath = roundedRect (well, 18.0f);
    g.setColour (v.light ? Colour (0xFFCFCCC5) : Colour (0xFF0A0B0D));
    g.fillPath (wellPath);
    insetShadow (g, 303, 810, wellPath, well, 18.0f, 10.0f, v.light ? 0.3f : 0.8f);
    return image;
}

// Gauge, two layers of 780 x 540: 0 the dial with its scale, 1 the glass over it.
Image gauge(const Variant& v)
{
    Image image (Image::ARGB, 1560, 540, true);
    Graphics g (image);
    const juce::Point<float> c (390.0f, 420.0f);
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, 0, 780, 540);
        // A cream meter face in a bezel; the bezel follows the appearance, the face does not.
        Path body = roundedRect ({ 30.0f, 30.0f, 720.0f, 480.0f }, 60.0f);
        drawShadow (g, 780, 540, body, 28.0f, 14.0f, v.shadow, v.light ? 0.16f : 0.7f);
        fillVertical (g, body, v.light ? Colour (0xFFFFFFFF) : Colour (0xFF3A3D44), v.light ? Colour (0xFFD8D5CE) : Colour (0xFF141518), 30.0f, 510.0f);
        outline (g, { 30.0f, 30.0f, 720.0f, 480.0f }, 60.0f, 3.0f, v.edge);
        Path face = roundedRect ({ 48.0f, 48.0f, 684.0f, 444.0f }, 44.0f);
        fillVertical (g, face, Colour (0xFFF6F0E2), Colour (0xFFE4D9C2), 48.0f, 492.0f);
        insetShadow (g, 780, 540, face, { 48.0f, 48.0f, 684.0f, 444.0f }, 44.0f, 10.0f, 0.35f);
        // The scale: an arc of ticks from -50 to +50 degrees around the pivot, majors every 10.
        const juce::Point<float> pivot (390.0f, 420.0f);
        for (int i = 0; i <= 20; ++i)
        {
            const float a = juce::degreesToRadians (-50.0f + 5.0f * (float) i);
            const bool major = i % 2 == 0;
            const float r0 = major ? 262.0f : 278.0f, r1 = 296.0f;
            const juce::Point<float> dir (std::sin (a), -std::cos (a));
            g.setColour (i == 10 ? v.accent : Colour (0xFF2B2724));
            g.drawLine ({ pivot + dir * r0, pivot + dir * r1 }, major ? 6.0f : 3.0f);
        }
        Path arc;
        arc.addCentredArc (c.x, c.y, 296.0f, 296.0f, 0.0f, juce::degreesToRadians (-50.0f), juce::degreesToRadians (50.0f), true);
        g.setColour (Colour (0xFF2B2724));
        g.strokePath (arc, juce::PathStrokeType (3.0f));
    }
    {
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (780, 0, 780, 540);
        g.setOrigin (780, 0);
        // Glass: a soft reflection over the upper half and the needle's hub.
        Path glass = roundedRect ({ 36.0f, 36.0f, 708.0f, 468.0f }, 56.0f);
        Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (glass);
        g.setGradientFill (juce::ColourGradient (Colour (v.light ? 0x60FFFFFFu : 0x26FFFFFFu), 0.0f, 36.0f,
                                                 Colour (0x00FFFFFFu), 0.0f, 260.0f, false));
        g.fillEllipse (-200.0f, -380.0f, 1180.0f, 640.0f);
        Path hub;
        hub.addEllipse (Rectangle<float> (56.0f, 56.0f).withCentre (c));
        drawShadow (g, 780, 540, hub, 8.0f, 5.0f, v.shadow, 0.6f);
        fillVertical (g, hub, v.light ? Colour (0xFFFFFFFF) : Colour (0xFF5A5F68), v.light ? Colour (0xFFCFCCC5) : Colour (0xFF202227), c.y - 28.0f, c.y + 28.0f);
    }
    return image;
}

// Piano keys, four frames of 216 x 528: white, white lit, black, black lit. The key sits
// inside an outset of 24 px (8 logical of 56 logical width).
Image pianoKeys(const Variant& v)
{
    return framesOf (216, 528, 4, [&] (Graphics& g, int frame) {
        const bool black = frame >= 2, lit = (frame % 2) == 1;
        const Rectangle<float> key (24.0f, 18.0f, 168.0f, 480.0f);
        Path p;
        p.addRoundedRectangle (key.getX(), key.getY(), key.getWidth(), key.getHeight(), 18.0f, 18.0f, false, false, true, true);
        drawShadow (g, 216, 528, p, 12.0f, 8.0f, v.shadow, black ? 0.7f : (v.light ? 0.25f : 0.6f));
        Colour top, bottom;
        if (black)
        {
            top = lit ? v.accent : Colour (0xFF2A2C31);
            bottom = lit ? v.accentDeep : Colour (0xFF0D0E10);
        }
        else
        {
            top = lit ? Colour (0xFFFFE3E4) : Colour (0xFFFDFDFC);
            bottom = lit ? Colour (0xFFF3A7AA) : Colour (0xFFE3E1DC);
        }
        fillVertical (g, p, top, bottom, key.getY(), key.getBottom());
        // The front lip catches the light: a bright band near the bottom edge.
        g.setColour (juce::Colours::white.withAlpha (black ? 0.18f : 0.6f));
        g.fillRoundedRectangle (key.getX() + 9.0f, key.getBottom() - 42.0f, key.getWidth() - 18.0f, 6.0f, 3.0f);
        g.setColour (black ? Colour (0xFF000000) : Colour (0x33000000));
        g.drawRoundedRectangle (key.reduced (1.5f), 16.0f, 3.0f);
    });
}

// Note dots, three frames of 60 x 60: 0 idle, 1 detected (teal), 2 in the key (accent).
Image noteDots(const Variant& v)
{
    return framesOf (60, 60, 3, [&] (Graphics& g, int frame) {
        const Rectangle<float> r (12.0f, 10.0f, 36.0f, 36.0f);
        const auto top = frame == 0 ? (v.light ? Colour (0xFFFFFFFF) : Colour (0xFF5A5F68))
                       : frame == 1 ? Colour (0xFF5CE6CE) : v.accent.brighter (0.2f);
        const auto bottom = frame == 0 ? (v.light ? Colour (0xFFCFCCC5) : Colour (0xFF2A2D33))
                          : frame == 1 ? Colour (0xFF1A9C86) : v.accentDeep;
        shadedBall (g, 60, 60, r, top, bottom, v);
    });
}

// The Listen button, three frames of 360 x 360: idle, pressed, glow.
Image listenButton(const Variant& v)
{
    return framesOf (360, 360, 3, [&] (Graphics& g, int frame) {
        const bool pressed = frame == 1, glow = frame == 2;
        const Rectangle<float> r (54.0f, 48.0f, 252.0f, 252.0f);
        Path disc;
        disc.addEllipse (r);
        if (glow)
            glowDisc (g, r.getCentre(), 176.0f, v.accent, 0.45f);
        drawShadow (g, 360, 360, disc, pressed ? 10.0f : 22.0f, pressed ? 4.0f : 12.0f, v.shadow, v.shadowAlpha);
        const auto face = glow ? v.accent : v.face;
        fillVertical (g, disc, face.brighter (pressed ? 0.0f : 0.1f), face.darker (pressed ? 0.02f : 0.12f), r.getY(), r.getBottom());
        if (pressed)
            insetShadow (g, 360, 360, disc, r, 126.0f, 12.0f, v.light ? 0.2f : 0.5f);
        else
            topHighlight (g, r.reduced (4.0f), 120.0f, 4.0f, glow ? Colour (0x88FFFFFF) : v.highlight);
        g.setColour (glow ? v.accentDeep : v.edge);
        g.drawEllipse (r.reduced (2.0f), 4.0f);
        // A microphone: capsule, cradle and stand.
        const auto ink = glow ? juce::Colours::white : (pressed ? v.accent : v.glyph);
        const juce::Point<float> c = r.getCentre();
        g.setColour (ink);
        g.fillRoundedRectangle (c.x - 24.0f, c.y - 62.0f, 48.0f, 82.0f, 24.0f);
        Path cradle;
        cradle.addCentredArc (c.x, c.y - 8.0f, 42.0f, 42.0f, 0.0f, pi * 0.5f, pi * 1.5f, true);
        cradle.startNewSubPath (c.x, c.y + 34.0f);
        cradle.lineTo (c.x, c.y + 56.0f);
        cradle.startNewSubPath (c.x - 24.0f, c.y + 58.0f);
        cradle.lineTo (c.x + 24.0f, c.y + 58.0f);
        g.strokePath (cradle, juce::PathStrokeType (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    });
}

//==============================================================================
// The tempo pill, 150 x 54: two 75-px frames (normal, lit) of a three-slice accent capsule,
// three source pixels per logical pixel (18 logical px high).
Image tempoPill(const Variant& v)
{
    return framesOf (75, 54, 2, [&] (Graphics& g, int frame) {
        const Rectangle<float> pill (1.5f, 1.5f, 72.0f, 51.0f);
        const auto p = roundedRect (pill, 25.5f);
        // A dark glass capsule in both appearances: the pill's text is a light accent.
        const auto tint = v.light ? Colour (0xFF3A1D20) : Colour (0xFF2A1517);
        const auto top = frame == 1 ? tint.brighter (0.25f) : tint;
        fillVertical (g, p, top.brighter (0.06f), top.darker (0.04f), pill.getY(), pill.getBottom());
        topHighlight (g, pill.reduced (2.0f, 0.0f).withTrimmedTop (1.5f), 24.0f, 3.0f, Colour (0x26FFFFFFu));
        outline (g, pill, 25.5f, 3.0f, frame == 1 ? v.accent : Colour (0xFF5A2427));
    });
}

//==============================================================================
bool writePng(const Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: tessivo-skin OUTPUT_FOLDER\n";
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    struct Asset
    {
        const char* name;
        std::function<Image (const Variant&)> draw;
        int width, height;
    };
    const Asset assets[] = {
        { "knob_face", [] (const Variant& v) { return knobFace (v); }, 1024, 1024 },
        { "button_sprite", [] (const Variant& v) { return buttonSprite (v); }, 324, 81 },
        { "logo_mark", [] (const Variant& v) { return logoMark (v); }, 180, 98 },
        { "panel_card", [] (const Variant& v) { return panelCard (v); }, 243, 243 },
        { "switch_indicator", [] (const Variant& v) { return switchIndicator (v); }, 224, 64 },
        { "tick_indicator", [] (const Variant& v) { return tickIndicator (v); }, 128, 64 },
        { "led_indicator", [] (const Variant& v) { return ledIndicator (v); }, 112, 56 },
        { "power_indicator", [] (const Variant& v) { return powerIndicator (v); }, 144, 72 },
        { "button_cap", [] (const Variant& v) { return buttonCap (v); }, 192, 96 },
        { "keybed_frame", [] (const Variant& v) { return keybedFrame (v); }, 303, 810 },
        { "gauge", [] (const Variant& v) { return gauge (v); }, 1560, 540 },
        { "piano_key", [] (const Variant& v) { return pianoKeys (v); }, 864, 528 },
        { "note_dot", [] (const Variant& v) { return noteDots (v); }, 180, 60 },
        { "listen_button", [] (const Variant& v) { return listenButton (v); }, 1080, 360 },
        { "tempo_pill", [] (const Variant& v) { return tempoPill (v); }, 150, 54 },
    };

    for (const auto& asset : assets)
    {
        for (const auto& [suffix, variant] : { std::pair { "dark", darkVariant() }, std::pair { "light", lightVariant() } })
        {
            const auto image = asset.draw (variant);
            if (image.getWidth() != asset.width || image.getHeight() != asset.height)
            {
                std::cerr << asset.name << ": drawn at the wrong size\n";
                return 1;
            }
            const auto file = folder.getChildFile (juce::String (asset.name) + "_" + suffix + ".png");
            if (! writePng (image, file))
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                return 1;
            }
        }
    }
    return 0;
}
