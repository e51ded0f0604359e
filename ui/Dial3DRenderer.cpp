#include "ui/Dial3DRenderer.h"

#include "ui/AnalyserArtwork.h"
#include "ui/AuraRenderer.h"
#include "ui/SkinPainter.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
constexpr float degree = juce::MathConstants<float>::pi / 180.0f;
constexpr float centsToRadians = 2.4f * degree;
constexpr float canvasW = 764.0f, canvasH = 260.0f;

const juce::String dash() { return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")); }

juce::Colour alphaOf (juce::Colour c, float a) { return c.withAlpha (juce::jlimit (0.0f, 1.0f, a)); }

juce::Colour lightened (juce::Colour c)
{
    const auto up = [] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (v + (255 - v) * 0.375f); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

// The closed front half of a cylinder (-90..+90 degrees) between two heights, filled
// with a gradient running from its left end to its right end.
void fillCylinderBand (const Dial3DRenderer& r, juce::Graphics& g, float radius, float h1, float h2,
                       std::initializer_list<std::pair<double, juce::Colour>> stops)
{
    juce::Path band;
    band.preallocateSpace (3 * 84);
    constexpr int segments = 40;
    for (int i = 0; i <= segments; ++i)
    {
        const auto p = r.projectPolar (radius, (-90.0f + 180.0f * (float) i / segments) * degree, h1);
        if (i == 0)
            band.startNewSubPath (p);
        else
            band.lineTo (p);
    }
    for (int i = segments; i >= 0; --i)
        band.lineTo (r.projectPolar (radius, (-90.0f + 180.0f * (float) i / segments) * degree, h2));
    band.closeSubPath();

    const auto from = r.projectPolar (radius, -90.0f * degree, h1), to = r.projectPolar (radius, 90.0f * degree, h1);
    juce::ColourGradient gradient (juce::Colour (stops.begin()->second), from, juce::Colour ((stops.end() - 1)->second), to, false);
    for (const auto& s : stops)
        if (s.first > 0.0 && s.first < 1.0)
            gradient.addColour (s.first, juce::Colour (s.second));
    g.setGradientFill (gradient);
    g.fillPath (band);
}

// Text lying flat on the platter around a world point, in a local 80 x 20 box.
void drawFlatText (const Dial3DRenderer& r, juce::Graphics& g, const juce::String& text, juce::Font font, float x, float z)
{
    const auto o = r.project (x, 0.3f, z);
    const auto ax = r.project (x + 1.0f, 0.3f, z) - o;
    const auto az = r.project (x, 0.3f, z + 1.0f) - o;
    const juce::Graphics::ScopedSaveState save (g);
    g.addTransform (juce::AffineTransform (ax.x, az.x, o.x, ax.y, az.y, o.y));
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (-40.0f, -10.0f, 80.0f, 20.0f), juce::Justification::centred, true);
}

juce::Rectangle<float> boxRect (const Dial3DRenderer& r)
{
    const auto top = r.project (0.0f, 17.0f, 0.0f);
    return { top.x - 66.0f * r.scale, top.y - 100.0f * r.scale, 132.0f * r.scale, 100.0f * r.scale };
}

struct NeedlePoint
{
    float along, across;
};
constexpr NeedlePoint needleOutline[5] = { { 58.0f, 5.0f }, { 214.0f, 1.2f }, { 219.0f, 0.0f }, { 214.0f, -1.2f }, { 58.0f, -5.0f } };

juce::Point<float> needleWorld (float angle, float along, float across)
{
    return { along * std::sin (angle) + across * std::cos (angle), along * std::cos (angle) - across * std::sin (angle) };
}

void drawNeedle (const Dial3DRenderer& r, juce::Graphics& g, float angle, float intensity, juce::Colour I, juce::Colour O)
{
    const auto at = [&] (float along, float across, float h, float dx = 0.0f, float dz = 0.0f)
    {
        const auto w = needleWorld (angle, along, across);
        return r.project (w.x + dx, h, w.y + dz);
    };
    const auto outline = [&] (float h, float dx, float dz)
    {
        juce::Path p;
        for (int i = 0; i < 5; ++i)
        {
            const auto pt = at (needleOutline[i].along, needleOutline[i].across, h, dx, dz);
            if (i == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        p.closeSubPath();
        return p;
    };

    g.setColour (juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, 0.5f * intensity)));
    g.fillPath (outline (-2.9f, 9.0f, -7.0f));

    const auto side = I.withBrightness (juce::jmin (1.0f, I.getBrightness() * 0.42f)).withMultipliedAlpha (intensity);
    g.setColour (side);
    for (int i = 0; i < 5; ++i)
    {
        const auto& a = needleOutline[i];
        const auto& b = needleOutline[(i + 1) % 5];
        juce::Path quad;
        quad.startNewSubPath (at (a.along, a.across, 5.0f));
        quad.lineTo (at (b.along, b.across, 5.0f));
        quad.lineTo (at (b.along, b.across, -2.0f));
        quad.lineTo (at (a.along, a.across, -2.0f));
        quad.closeSubPath();
        g.fillPath (quad);
    }

    g.setGradientFill (juce::ColourGradient (I.withMultipliedAlpha (intensity), at (58.0f, 0.0f, 5.0f),
                                             O.withMultipliedAlpha (intensity), at (219.0f, 0.0f, 5.0f), false));
    g.fillPath (outline (5.0f, 0.0f, 0.0f));

    const auto ridge = lightened (O);
    g.setColour (alphaOf (ridge, 0.55f * intensity));
    g.drawLine ({ at (214.0f, 0.0f, 5.0f), at (64.0f, 0.0f, 5.0f) }, 0.8f * r.scale);

    const auto tipWorld = needleWorld (angle, 216.0f, 0.0f);
    const auto tip = r.project (tipWorld.x, 4.0f, tipWorld.y);
    const float f = r.perspectiveFactor (tipWorld.x, 4.0f, tipWorld.y);
    g.setColour (alphaOf (I, 0.22f * intensity));
    g.fillEllipse (juce::Rectangle<float> (16.0f * f, 16.0f * f).withCentre (tip));
    g.setColour (alphaOf (ridge, intensity));
    g.fillEllipse (juce::Rectangle<float> (4.8f * f, 4.8f * f).withCentre (tip));
}

void paintReadout (const Dial3DRenderer& r, juce::Graphics& g, const AnalyserSnapshot& shown, juce::Colour accent)
{
    const auto box = boxRect (r);
    const float s = r.scale;
    const bool voiced = shown.voiced;
    const bool offTarget = voiced && shown.targetNote >= 0 && shown.targetNote != shown.nearestNote;
    const bool inTune = voiced && ! offTarget && std::abs (shown.centsError) <= 5.0f;

    const auto noteColour = voiced ? theme::readoutNote : theme::dialReadoutIdle;
    g.setColour (noteColour);
    g.setFont (makeSkinFont (skinTypefaces()[1], 32.0f * s));
    g.drawText (voiced ? analyserNoteLabel (shown.nearestNote) : dash(),
                juce::Rectangle<float> (box.getX(), box.getY() + 25.0f * s, box.getWidth(), 40.0f * s),
                juce::Justification::centred, true);

    g.setColour (inTune ? accent : noteColour);
    g.setFont (skinFont (12.5f * s));
    g.drawText (voiced ? dialCentsText (shown.centsError) : dash(),
                juce::Rectangle<float> (box.getX(), box.getY() + 63.0f * s, box.getWidth(), 16.0f * s),
                juce::Justification::centred, true);

    if (offTarget)
    {
        g.setColour (accent);
        g.setFont (skinFont (11.5f * s));
        g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92 ")) + analyserNoteLabel (shown.targetNote),
                    juce::Rectangle<float> (box.getX(), box.getY() + 80.5f * s, box.getWidth(), 13.0f * s),
                    juce::Justification::centred, true);
    }
    else
    {
        g.setColour (theme::gaugeCaption);
        g.setFont (skinHeadingFont (9.5f * s));
        g.drawText ("VS NEAREST NOTE", juce::Rectangle<float> (box.getX(), box.getY() + 81.0f * s, box.getWidth(), 12.0f * s),
                    juce::Justification::centred, true);
    }
}
} // namespace

Dial3DRenderer::Dial3DRenderer (float tiltDegrees)
{
    setTilt (tiltDegrees);
    scaleArcPath = projectedArcPath (226.0f, -2.8f, -0.20943952f, 0.20943952f, 24, false);
    hubRimPath = projectedArcPath (44.0f, 9.0f, 0.0f, juce::MathConstants<float>::twoPi, 48, true);
}

void Dial3DRenderer::setTilt (float degrees)
{
    sinTilt = std::sin (degrees * degree);
    cosTilt = std::cos (degrees * degree);
    distance = 1192.8f;
    scale = 1.0f;
    offsetX = offsetY = 0.0f;

    float xMin = 1.0e9f, xMax = -1.0e9f, yMin = 1.0e9f, yMax = -1.0e9f;
    const auto include = [&] (juce::Point<float> p)
    {
        xMin = juce::jmin (xMin, p.x), xMax = juce::jmax (xMax, p.x);
        yMin = juce::jmin (yMin, p.y), yMax = juce::jmax (yMax, p.y);
    };
    for (int i = 0; i < 96; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / 96.0f;
        include (projectPolar (284.0f, a, 0.0f));
        include (projectPolar (284.0f, a, -16.0f));
    }
    include ({ 0.0f, project (0.0f, 17.0f, 0.0f).y - 100.0f });

    const float newScale = juce::jmin (240.0f / (yMax - yMin), 528.0f / (xMax - xMin));
    offsetX = 382.0f - newScale * (xMax + xMin) * 0.5f;
    offsetY = 130.0f - newScale * (yMax + yMin) * 0.5f;
    scale = newScale;
}

juce::Point<float> Dial3DRenderer::project (float x, float y, float z) const
{
    const float q = distance - (y * sinTilt + z * cosTilt);
    return { offsetX + scale * distance * x / q, offsetY - scale * distance * (y * cosTilt - z * sinTilt) / q };
}

juce::Point<float> Dial3DRenderer::projectPolar (float radius, float angle, float height) const
{
    return project (radius * std::sin (angle), height, radius * std::cos (angle));
}

float Dial3DRenderer::perspectiveFactor (float, float y, float z) const
{
    return scale * distance / (distance - (y * sinTilt + z * cosTilt));
}

juce::Path Dial3DRenderer::projectedArcPath (float radius, float height, float startAngle, float endAngle, int segments,
                                             bool closed) const
{
    juce::Path p;
    p.preallocateSpace (3 * (segments + 2));
    for (int i = 0; i <= segments; ++i)
    {
        const auto pt = projectPolar (radius, startAngle + (endAngle - startAngle) * (float) i / (float) segments, height);
        if (i == 0)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
    if (closed)
        p.closeSubPath();
    return p;
}

void Dial3DRenderer::paintPlatterLabels (juce::Graphics& g) const
{
    g.setColour (theme::textMuted);
    drawFlatText (*this, g, "0", skinFont (13.0f), 0.0f, 273.0f);
    const float a = 2.2828908f;
    drawFlatText (*this, g, "-50", skinFont (15.0f), 252.0f * std::sin (-a), 252.0f * std::cos (-a));
    drawFlatText (*this, g, "+50", skinFont (15.0f), 252.0f * std::sin (a), 252.0f * std::cos (a));
    const auto L = project (-284.0f, 0.0f, 0.0f), R = project (284.0f, 0.0f, 0.0f);
    g.setFont (makeSkinFont (skinTypefaces()[0], 12.0f));
    g.drawText ("Flat", juce::Rectangle<float> (L.x - 76.0f, L.y - 8.0f, 60.0f, 16.0f), juce::Justification::centredRight, true);
    g.drawText ("Sharp", juce::Rectangle<float> (R.x + 16.0f, L.y - 8.0f, 60.0f, 16.0f), juce::Justification::centredLeft, true);
}

void Dial3DRenderer::paintVectorPlatter (juce::Graphics& g, bool withLabels) const
{
    // Soft shadow under the platter.
    {
        const auto c = project (0.0f, -16.0f, 0.0f);
        const auto left = project (-284.0f, -16.0f, 0.0f), right = project (284.0f, -16.0f, 0.0f);
        const float rx = (right.x - left.x) * 0.5f + 18.0f;
        const float ry = (projectPolar (284.0f, 0.0f, -16.0f).y - projectPolar (284.0f, juce::MathConstants<float>::pi, -16.0f).y) * 0.5f + 14.0f;
        const juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::scale (1.0f, ry / rx, c.x, c.y).translated (0.0f, 6.0f));
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.6f), c.x, c.y, juce::Colours::transparentBlack, c.x + rx, c.y, true);
        shadow.addColour (0.6, juce::Colours::black.withAlpha (0.6f));
        g.setGradientFill (shadow);
        g.fillEllipse (c.x - rx, c.y - rx, 2.0f * rx, 2.0f * rx);
    }

    fillCylinderBand (*this, g, 284.0f, 0.0f, -16.0f, { { 0.0, theme::dialPlatterBandEdge }, { 0.3, theme::dialPlatterBandLight }, { 0.62, theme::dialPlatterBandMid }, { 1.0, theme::dialPlatterBandEnd } });

    const auto top = projectedArcPath (284.0f, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, 120, true);
    g.setGradientFill (juce::ColourGradient (theme::dialPlatterTopLeft, project (-284.0f, 0.0f, 0.0f),
                                             theme::dialPlatterTopRight, project (284.0f, 0.0f, 0.0f), false));
    g.fillPath (top);
    g.setColour (theme::dialOutline);
    g.strokePath (top, juce::PathStrokeType (1.0f));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 18));
    g.strokePath (projectedArcPath (283.5f, 0.0f, -1.2f, 1.2f, 48, false), juce::PathStrokeType (1.2f));

    // The shallow recess: back wall, floor, edge and the inner ring.
    {
        juce::Path wall = projectedArcPath (236.0f, 0.0f, 90.0f * degree, 270.0f * degree, 40, false);
        for (int i = 40; i >= 0; --i)
            wall.lineTo (projectPolar (236.0f, (90.0f + 180.0f * (float) i / 40.0f) * degree, -3.0f));
        wall.closeSubPath();
        g.setColour (theme::dialRecessWall);
        g.fillPath (wall);

        const auto floor = projectedArcPath (236.0f, -3.0f, 0.0f, juce::MathConstants<float>::twoPi, 120, true);
        g.setGradientFill (juce::ColourGradient (theme::dialRecessFloorLeft, project (-236.0f, -3.0f, 0.0f),
                                                 theme::dialRecessFloorRight, project (236.0f, -3.0f, 0.0f), false));
        g.fillPath (floor);
        g.setColour (theme::neutralTint);
        g.strokePath (floor, juce::PathStrokeType (1.0f));
        g.setColour (theme::dialRecessEdge);
        g.strokePath (projectedArcPath (236.0f, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, 120, true), juce::PathStrokeType (1.0f));
        g.setColour (theme::dialInnerRing);
        g.strokePath (projectedArcPath (150.0f, -2.95f, 0.0f, juce::MathConstants<float>::twoPi, 96, true), juce::PathStrokeType (1.0f));
    }

    for (int c = -50; c <= 50; c += 2)
    {
        const float a = (float) c * centsToRadians;
        const bool centre = c == 0, major = c % 10 == 0;
        const float inner = centre ? 237.0f : major ? 242.0f : 249.0f;
        const auto p0 = projectPolar (inner, a, 0.3f), p1 = projectPolar (262.0f, a, 0.3f);
        const float f = perspectiveFactor (0.0f, 0.3f, 250.0f * std::cos (a));
        g.setColour (centre ? theme::text : major ? theme::dialMajorTick : theme::borderStrong);
        g.drawLine ({ p0, p1 }, (centre ? 2.2f : major ? 1.4f : 1.1f) * f);
    }

    if (withLabels)
        paintPlatterLabels (g);
}

void Dial3DRenderer::paintVectorHubAndBox (juce::Graphics& g) const
{
    fillCylinderBand (*this, g, 44.0f, 9.0f, -3.0f, { { 0.0, theme::dialHubBandEdge }, { 0.3, theme::dialHubBandLight }, { 0.65, theme::dialHubBandMid }, { 1.0, theme::dialHubBandEdge } });
    g.setGradientFill (juce::ColourGradient (theme::dialHubRimLeft, project (-44.0f, 9.0f, 0.0f),
                                             theme::dialHubRimRight, project (44.0f, 9.0f, 0.0f), false));
    g.fillPath (hubRimPath);
    g.setColour (theme::dialOutline);
    g.strokePath (hubRimPath, juce::PathStrokeType (1.0f));

    const auto top = project (0.0f, 17.0f, 0.0f);
    g.setColour (theme::dialHubStem);
    g.drawLine ({ project (0.0f, 9.0f, 0.0f), top }, 7.0f * scale);

    const float sw = 0.84f * 132.0f * scale;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 115));
    g.fillEllipse (juce::Rectangle<float> (sw, 0.22f * sw).withCentre ({ top.x, top.y + 2.0f * scale }));

    const auto box = boxRect (*this);
    g.setGradientFill (juce::ColourGradient::vertical (theme::dialBoxTop, box.getY(), theme::dialBoxBottom, box.getBottom()));
    g.fillRoundedRectangle (box, 10.0f * scale);
    g.setColour (theme::dialOutline);
    g.drawRoundedRectangle (box.reduced (0.5f), 10.0f * scale, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 20));
    g.fillRect (juce::Rectangle<float> (box.getX() + 10.0f * scale, box.getY() + 1.0f, box.getWidth() - 20.0f * scale, 1.0f));
}

void Dial3DRenderer::updateBackground (float pixelScale)
{
    const float k = AnalyserCanvas::quantisedScale (pixelScale);
    const int w = (int) std::ceil (canvasW * k), h = (int) std::ceil (canvasH * k);
    if (background.image.isValid() && background.image.getWidth() == w && background.image.getHeight() == h
        && background.themeRevision == theme::themeRevision)
        return;

    ++backgroundBuilds;
    background.themeRevision = theme::themeRevision;
    AnalyserArtworkHolder artwork;
    const auto platter = artwork->get (AnalyserArtwork::platter);
    juce::Image image (juce::Image::ARGB, w, h, true);
    background.image = {};
    hubOverlay = {};
    if (! image.isValid())
        return;
    {
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.addTransform (juce::AffineTransform::scale ((float) w / canvasW, (float) h / canvasH));
        if (platter.isValid())
        {
            g.drawImage (platter, { 0.0f, 0.0f, canvasW, canvasH });
            paintPlatterLabels (g);
        }
        else
        {
            paintVectorPlatter (g, true);
        }
    }
    background.image = image;
    background.fromBitmap = platter.isValid();

    const auto overlay = artwork->get (AnalyserArtwork::hubOverlay);
    if (! overlay.isValid())
        return;
    const float cx = offsetX;
    const juce::Rectangle<float> crop = juce::Rectangle<float>::leftTopRightBottom (
        cx - 66.0f * scale - 56.0f, project (0.0f, 17.0f, 0.0f).y - 100.0f * scale - 12.0f,
        cx + 66.0f * scale + 56.0f, project (0.0f, -3.0f, 44.0f).y + 12.0f)
        .getIntersection ({ 0.0f, 0.0f, canvasW, canvasH });
    const auto device = (crop * k).getSmallestIntegerContainer();
    if (device.isEmpty())
        return;
    juce::Image part (juce::Image::ARGB, device.getWidth(), device.getHeight(), true);
    if (! part.isValid())
        return;
    {
        juce::Graphics g (part);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const float toDevice = k * canvasW / (float) overlay.getWidth();
        g.drawImageTransformed (overlay, juce::AffineTransform::scale (toDevice).translated ((float) -device.getX(), (float) -device.getY()));
    }
    hubOverlay.image = part;
    hubOverlay.canvasRect = device.toFloat() / k;
}

void Dial3DRenderer::makeTrailGlow (float pixelScale, juce::Colour inner, juce::Colour outer)
{
    pixelScale = juce::jmax (0.25f, pixelScale);
    if (trailGlow.image.isValid() && trailGlow.pixelScale == pixelScale && trailGlow.inner == inner && trailGlow.outer == outer)
        return;
    trailGlow.pixelScale = pixelScale;
    trailGlow.inner = inner;
    trailGlow.outer = outer;

    const auto hub = project (0.0f, -2.9f, 0.0f);
    const auto rimFront = projectPolar (214.0f, 0.0f, -2.9f);
    const float side = 2.0f * hub.getDistanceFrom (rimFront);
    // Whole device pixels, so that each frame's draw is a plain blit.
    const auto device = (juce::Rectangle<float> (side, side).withCentre (hub).getIntersection ({ 0.0f, 0.0f, canvasW, canvasH })
                         * pixelScale).getSmallestIntegerContainer();
    const int w = juce::jmax (1, device.getWidth());
    const int h = juce::jmax (1, device.getHeight());
    trailGlow.canvasRect = juce::Rectangle<float> ((float) device.getX(), (float) device.getY(), (float) w, (float) h) / pixelScale;
    trailGlow.image = juce::Image (juce::Image::ARGB, w, h, true);
    if (! trailGlow.image.isValid())
        return;
    juce::Graphics g (trailGlow.image);
    g.addTransform (juce::AffineTransform::translation (-trailGlow.canvasRect.getX(), -trailGlow.canvasRect.getY())
                        .scaled ((float) w / trailGlow.canvasRect.getWidth(), (float) h / trailGlow.canvasRect.getHeight()));
    g.setGradientFill (juce::ColourGradient (inner.withAlpha (0.6f), hub, outer, rimFront, true));
    g.fillRect (trailGlow.canvasRect);
}

juce::String dialStatusText (bool voiced, float smoothedLevel, float bypassFade)
{
    if (bypassFade > 0.5f)
        return "Bypassed";
    if (voiced)
        return "Voice detected";
    return smoothedLevel > 0.0001f ? "Unvoiced" : "Play audio to see pitch";
}

void paintDial3D (Dial3DRenderer& r, juce::Graphics& g, juce::Rectangle<int> bounds, const AnalyserSnapshot& shown,
                  float smoothedCents, float smoothedLevel, const DialTrail& trail, const theme::Motion& motion)
{
    const AnalyserCanvas canvas (bounds);
    if (! canvas.drawable())
        return;

    const juce::Graphics::ScopedSaveState save (g);
    const float pixelScale = canvas.apply (g);
    r.updateBackground (pixelScale);

    if (r.background.image.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);
        g.drawImage (r.background.image, { 0.0f, 0.0f, canvasW, canvasH });
    }
    else
    {
        r.paintVectorPlatter (g, true);
    }

    const float bypass = juce::jlimit (0.0f, 1.0f, motion.bypassFade);
    const auto I = theme::blueDialDeep.interpolatedWith (theme::borderStrong, bypass);
    const auto O = theme::blueDialAccent.interpolatedWith (theme::text, bypass);
    const bool voiced = shown.voiced;

    // The trail: four age buckets, each clipped from the one glow image.
    {
        juce::Path buckets[4];
        for (int i = 1; i < trail.count; ++i)
        {
            const auto& earlier = trail.held (i - 1);
            const auto& later = trail.held (i);
            if (! later.joined)
                continue;
            const int bucket = juce::jlimit (0, 3, (int) std::floor (4.0 * (motion.now - later.time) / 0.6));
            float a0 = juce::jlimit (-50.0f, 50.0f, earlier.cents) * centsToRadians;
            float a1 = juce::jlimit (-50.0f, 50.0f, later.cents) * centsToRadians;
            if (a1 < a0)
                std::swap (a0, a1);
            auto& p = buckets[bucket];
            p.startNewSubPath (r.projectPolar (120.0f, a0, -2.9f));
            p.lineTo (r.projectPolar (214.0f, a0, -2.9f));
            p.lineTo (r.projectPolar (214.0f, a1, -2.9f));
            p.lineTo (r.projectPolar (120.0f, a1, -2.9f));
            p.closeSubPath();
        }
        const bool any = ! buckets[0].isEmpty() || ! buckets[1].isEmpty() || ! buckets[2].isEmpty() || ! buckets[3].isEmpty();
        if (any)
        {
            r.makeTrailGlow (pixelScale, I.withAlpha ((juce::uint8) 153), O);
            if (r.trailGlow.image.isValid())
                for (int j = 0; j < 4; ++j)
                {
                    if (buckets[j].isEmpty())
                        continue;
                    const juce::Graphics::ScopedSaveState bucketState (g);
                    g.reduceClipRegion (buckets[j]);
                    g.setOpacity (juce::jlimit (0.0f, 1.0f, (1.0f - 0.25f * (float) j) * 0.17f * trail.voiceGlow));
                    g.drawImage (r.trailGlow.image, r.trailGlow.canvasRect);
                }
        }
    }

    // The in-tune arc.
    {
        const float f = r.perspectiveFactor (0.0f, 0.0f, 226.0f);
        const auto from = r.projectPolar (226.0f, -0.20943952f, -2.8f), to = r.projectPolar (226.0f, 0.20943952f, -2.8f);
        const auto stroke = [&] (float width, float alpha)
        {
            const auto X = alphaOf (I, alpha);
            juce::ColourGradient gradient (X, from, X, to, false);
            gradient.addColour (0.5, O.withAlpha (X.getFloatAlpha()));
            g.setGradientFill (gradient);
            g.strokePath (r.scaleArcPath, juce::PathStrokeType (width * f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        if (trail.inTuneGlow > 0.01f)
        {
            stroke (14.0f, 0.1f * trail.inTuneGlow);
            stroke (8.0f, 0.18f * trail.inTuneGlow);
        }
        stroke (3.6f, voiced ? 0.75f + 0.25f * trail.inTuneGlow : 0.45f);
    }

    const float needleCents = juce::jlimit (-50.0f, 50.0f, std::isfinite (smoothedCents) ? smoothedCents : 0.0f);
    const float angle = needleCents * centsToRadians;
    const float confidence = std::isfinite (shown.confidence) ? shown.confidence : 0.0f;
    const float intensity = trail.voiceGlow * (voiced ? 0.35f + 0.65f * (juce::jlimit (0.4f, 0.8f, confidence) - 0.4f) / 0.4f : 1.0f);
    const bool needle = trail.voiceGlow > 0.01f;
    const bool behind = std::cos (angle) < 0.0f;
    if (needle && behind)
        drawNeedle (r, g, angle, intensity, I, O);

    const auto accent = theme::blueDialAccent.interpolatedWith (theme::readoutNote, bypass);
    if (r.hubOverlay.image.isValid())
        g.drawImage (r.hubOverlay.image, r.hubOverlay.canvasRect);
    else
        r.paintVectorHubAndBox (g);
    paintReadout (r, g, shown, accent);

    if (needle && ! behind)
        drawNeedle (r, g, angle, intensity, I, O);

    const auto text = dialStatusText (voiced, smoothedLevel, motion.bypassFade);
    const auto font = makeSkinFont (skinTypefaces()[0], 11.5f);
    const float wd = font.getStringWidthFloat (text) + 24.0f;
    const juce::Rectangle<float> pill (748.0f - wd, 223.0f, wd, 22.0f);
    g.setColour (theme::surface);
    g.fillRoundedRectangle (pill, 11.0f);
    g.setColour (theme::border);
    g.drawRoundedRectangle (748.0f - wd + 0.5f, 223.5f, wd - 1.0f, 21.0f, 11.0f, 1.0f);
    g.setColour (voiced ? O : theme::textMuted);
    g.setFont (font);
    g.drawText (text, pill, juce::Justification::centred, true);
}

juce::RectangleList<int> Dial3DRenderer::dirtyRegions (juce::Rectangle<int> area, float smoothedCents, const DialTrail& trail) const
{
    juce::RectangleList<int> list;
    const float k = juce::jmin ((float) area.getHeight() / canvasH, (float) area.getWidth() / canvasW);
    if (k <= 0.0f)
        return list;

    const float angle = juce::jlimit (-50.0f, 50.0f, std::isfinite (smoothedCents) ? smoothedCents : 0.0f) * centsToRadians;
    juce::Rectangle<float> needle;
    bool started = false;
    const auto add = [&] (juce::Rectangle<float> r)
    {
        needle = started ? needle.getUnion (r) : r;
        started = true;
    };
    const auto dot = [&] (juce::Point<float> p) { add (juce::Rectangle<float> (1.0f, 1.0f).withCentre (p)); };
    for (float along : { 58.0f, 220.0f })
        for (float across : { -6.0f, 6.0f })
        {
            const auto w = needleWorld (angle, along, across);
            dot (project (w.x, 5.0f, w.y));
            dot (project (w.x + 9.0f, -2.9f, w.y - 7.0f));
        }
    {
        const auto w = needleWorld (angle, 216.0f, 0.0f);
        const auto w214 = needleWorld (angle, 214.0f, 0.0f);
        const float f = perspectiveFactor (w214.x, 4.0f, w214.y);
        const float side = 2.0f * (8.0f * f + 1.0f);
        add (juce::Rectangle<float> (side, side).withCentre (project (w.x, 4.0f, w.y)));
    }
    for (int i = 0; i < trail.count; ++i)
    {
        const float a = juce::jlimit (-50.0f, 50.0f, trail.held (i).cents) * centsToRadians;
        dot (projectPolar (120.0f, a, -2.9f));
        dot (projectPolar (214.0f, a, -2.9f));
    }
    add (scaleArcPath.getBounds().expanded (7.0f * perspectiveFactor (0.0f, 0.0f, 226.0f) + 1.0f));

    const float dx = (float) area.getX() + ((float) area.getWidth() - canvasW * k) * 0.5f;
    const float dy = (float) area.getY() + ((float) area.getHeight() - canvasH * k) * 0.5f;
    for (const auto& r : { needle, boxRect (*this) })
    {
        const auto mapped = juce::Rectangle<float> (dx + r.getX() * k, dy + r.getY() * k, r.getWidth() * k, r.getHeight() * k);
        const auto whole = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (mapped.getX()), (int) std::floor (mapped.getY()),
                                                                     (int) std::ceil (mapped.getRight()), (int) std::ceil (mapped.getBottom()))
                               .expanded (2)
                               .getIntersection (area);
        if (! whole.isEmpty())
            list.addWithoutMerging (whole);
    }
    return list;
}
} // namespace quillo::ui
