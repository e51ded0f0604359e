/*
 * Paints the ring menu as a stack of layers, back to front: a scrim over the host area, the drop
 * shadow, the disc, the option ring when one is open, the eight tool cells, the centre disc and
 * the tooltip bubble. Every radius is a design length times the menu's scale, measured from its
 * centre: centre disc 44, tool cells 47 to 133, disc edge 135, grown option cells 143 to 212, and
 * a bubble that tries to stay 214 away. Painting reads hover, focus, model and timing state, and
 * writes back the two shadow caches, the opacity last painted and the bubble's bounds. The free
 * helpers build sector outlines and stroke glyphs, so cells, bands and focus outlines share one
 * geometry.
 */
#include "ui/manual/RadialNoteMenu.h"

#include "ui/Theme.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

float degrees (float d) { return d * pi / 180.0f; }

// Screen y grows downwards, so a growing angle turns clockwise: 0 is right, 90 degrees is below
// the centre and -90 degrees is above it.
juce::Point<float> polar (juce::Point<float> c, float radius, float angle)
{
    return { c.x + radius * std::cos (angle), c.y + radius * std::sin (angle) };
}

// The framework's arcs count clockwise from 12 o'clock; the menu's angles from 3 o'clock.
float arcAngle (float screenAngle) { return screenAngle + juce::MathConstants<float>::halfPi; }

juce::Font menuFont (float height, bool bold = false)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

// The menu's palette roles.
juce::Colour backdropColour() { return theme::rollBackground; }
juce::Colour panelColour() { return theme::radialPanel; }
juce::Colour raisedPanelColour() { return theme::radialRaisedPanel; }
juce::Colour accentColour() { return theme::radialAccent; }
juce::Colour accentTintColour() { return theme::radialAccentTint; }
juce::Colour accentDeepColour() { return theme::radialAccentDeep; }
juce::Colour outlineColour() { return theme::radialOutline; }
juce::Colour strongTextColour() { return theme::radialStrongText; }
juce::Colour mutedTextColour() { return theme::radialMutedText; }
juce::Colour disabledTextColour() { return theme::radialDisabledText; }

// Glyph paths in units of half the glyph size, y downwards.
struct GlyphPen
{
    juce::Path path;
    juce::Point<float> c;
    float h;
    // Set by the calls that add visible geometry, but not by m(), so a path holding nothing but a
    // start point still counts as empty and drawRadialGlyph skips it.
    bool drew = false;

    juce::Point<float> at (float x, float y) const { return { c.x + x * h, c.y + y * h }; }
    void m (float x, float y) { path.startNewSubPath (at (x, y)); }
    void l (float x, float y)
    {
        path.lineTo (at (x, y));
        drew = true;
    }
    void line (float x0, float y0, float x1, float y1)
    {
        m (x0, y0);
        l (x1, y1);
    }
    void cubic (float x1, float y1, float x2, float y2, float x3, float y3)
    {
        path.cubicTo (at (x1, y1), at (x2, y2), at (x3, y3));
        drew = true;
    }
    // The head's barbs start 0.38 back from the tip and 0.3 to either side. For an arrow from (0,
    // 0.8) to (0, -0.8) the direction is (0, -1), so the barbs run from (0.3, -0.42) and (-0.3,
    // -0.42) to the tip.
    void arrow (float ax, float ay, float bx, float by)
    {
        line (ax, ay, bx, by);
        const juce::Point<float> dir (bx - ax, by - ay);
        // The lower limit keeps the division below finite when both ends of the arrow coincide.
        const float len = std::max (dir.getDistanceFromOrigin(), 1e-6f);
        const auto u = dir / len;
        const juce::Point<float> n (-u.y, u.x);
        const juce::Point<float> back (bx - u.x * 0.38f, by - u.y * 0.38f);
        m (back.x + n.x * 0.3f, back.y + n.y * 0.3f);
        l (bx, by);
        l (back.x - n.x * 0.3f, back.y - n.y * 0.3f);
    }
    // Approximates the wave with 40 straight segments across x = -0.95 to 0.95. The sine is
    // negated because y points down, so a positive amplitude makes the curve rise first. At 2.5
    // cycles there are 16 segments per cycle; many more cycles would look angular.
    void sine (float cycles, float amplitude)
    {
        for (int k = 0; k <= 40; ++k)
        {
            const float x = -0.95f + 1.9f * (float) k / 40.0f;
            const float y = -amplitude * std::sin (juce::MathConstants<float>::twoPi * cycles * (float) k / 40.0f);
            if (k == 0)
                m (x, y);
            else
                l (x, y);
        }
    }
    // These angles go straight to the framework, so they count clockwise from 12 o'clock, unlike
    // the angles given to polar(). The arc starts its own subpath and is not joined to what was
    // drawn before.
    void arc (float cx, float cy, float radius, float from, float to)
    {
        path.addCentredArc (c.x + cx * h, c.y + cy * h, radius * h, radius * h, 0.0f, from, to, true);
        drew = true;
    }
    void polyline (std::initializer_list<juce::Point<float>> points, bool closed = false)
    {
        bool first = true;
        for (const auto& p : points)
        {
            if (first)
                m (p.x, p.y);
            else
                l (p.x, p.y);
            first = false;
        }
        if (closed)
            path.closeSubPath();
    }
    void circle (float radius)
    {
        path.addEllipse (c.x - radius * h, c.y - radius * h, 2.0f * radius * h, 2.0f * radius * h);
        drew = true;
    }
    void roundedRect (float x, float y, float w, float ht, float corner)
    {
        path.addRoundedRectangle (c.x + x * h, c.y + y * h, w * h, ht * h, corner * h);
        drew = true;
    }
};

// Appends one glyph's strokes to the pen in a box of about -1 to 1 on both axes. Nothing is filled
// here: closed shapes come out as outlines too, because the caller strokes the whole path at one
// width.
void buildGlyph (GlyphPen& p, int glyph)
{
    switch (glyph)
    {
        case 0:
            p.m (-0.95f, 0.35f);
            p.cubic (-0.55f, 0.35f, -0.55f, -0.55f, -0.15f, -0.55f);
            p.cubic (0.2f, -0.55f, 0.2f, 0.25f, 0.55f, 0.25f);
            p.cubic (0.75f, 0.25f, 0.8f, -0.1f, 0.95f, -0.15f);
            break;
        case 1:
            for (float x : { -0.95f, -0.53f, -0.11f, 0.31f, 0.73f })
                p.line (x, 0.0f, x + 0.16f, 0.0f);
            p.sine (0.8f, 0.62f);
            break;
        case 2: p.sine (2.5f, 0.5f); break;
        case 3:
        {
            // Half-heights of seven vertical bars, mirrored about the middle line and spaced 0.3
            // apart from x = -0.9 to 0.9.
            const float v[] = { 0.25f, 0.6f, 0.9f, 0.45f, 0.75f, 0.35f, 0.15f };
            for (int i = 0; i < 7; ++i)
                p.line (-0.9f + 0.3f * (float) i, -v[i], -0.9f + 0.3f * (float) i, v[i]);
            break;
        }
        case 4:
            p.polyline ({ { -0.85f, -0.3f }, { -0.45f, -0.3f }, { 0.0f, -0.75f }, { 0.0f, 0.75f }, { -0.45f, 0.3f }, { -0.85f, 0.3f } }, true);
            p.arc (0.05f, 0.0f, 0.45f, 0.75f, 2.4f);
            p.arc (0.05f, 0.0f, 0.8f, 0.7f, 2.45f);
            break;
        case 5:
        case 11:
        {
            // The arc sweeps 5 of the 6.28 radians in a circle and leaves its opening around 12
            // o'clock. The arrow head sits on the arc's start, at 0.6 radians or about (0.42,
            // -0.62), which is why that point is computed from the same radius and angle. Changing
            // one without the other detaches the head.
            p.arc (0.0f, 0.0f, 0.75f, 0.6f, 5.6f);
            const juce::Point<float> s (0.75f * std::sin (0.6f), -0.75f * std::cos (0.6f));
            p.polyline ({ { s.x + 0.05f, s.y - 0.4f }, s, { s.x + 0.42f, s.y + 0.05f } });
            break;
        }
        case 6:
            p.line (-0.15f, -0.85f, -0.15f, 0.85f);
            p.line (0.15f, -0.85f, 0.15f, 0.85f);
            p.arrow (-0.95f, 0.0f, -0.4f, 0.0f);
            p.arrow (0.95f, 0.0f, 0.4f, 0.0f);
            break;
        case 7:
            p.circle (0.85f);
            p.polyline ({ { 0.0f, -0.5f }, { 0.0f, 0.0f }, { 0.38f, 0.25f } });
            break;
        case 8: p.arrow (0.0f, 0.8f, 0.0f, -0.8f); break;
        case 9: p.arrow (0.0f, -0.8f, 0.0f, 0.8f); break;
        case 10:
            p.line (-0.85f, 0.0f, 0.85f, 0.0f);
            p.line (-0.55f, -0.55f, 0.55f, 0.55f);
            break;
        case 12:
            p.line (-0.3f, -0.8f, -0.45f, 0.8f);
            p.line (0.45f, -0.8f, 0.3f, 0.8f);
            p.line (-0.8f, -0.3f, 0.85f, -0.3f);
            p.line (-0.85f, 0.3f, 0.8f, 0.3f);
            break;
        case 13:
            p.arrow (0.0f, 0.0f, 0.0f, -0.9f);
            p.arrow (0.0f, 0.0f, 0.0f, 0.9f);
            p.arrow (0.0f, 0.0f, -0.9f, 0.0f);
            p.arrow (0.0f, 0.0f, 0.9f, 0.0f);
            break;
        case 14:
            p.circle (0.8f);
            p.circle (0.2f);
            break;
        case 15:
            for (float y : { -0.9f, -0.45f, 0.0f, 0.45f })
                p.line (0.0f, y, 0.0f, y + 0.25f);
            p.roundedRect (-0.95f, -0.3f, 0.75f, 0.6f, 0.15f);
            p.roundedRect (0.2f, -0.3f, 0.75f, 0.6f, 0.15f);
            break;
        case 16:
            p.line (-0.8f, -0.8f, -0.8f, 0.8f);
            p.arrow (0.85f, 0.0f, -0.5f, 0.0f);
            break;
        case 17:
            p.line (0.8f, -0.8f, 0.8f, 0.8f);
            p.arrow (-0.85f, 0.0f, 0.5f, 0.0f);
            break;
        case 18: p.arrow (0.85f, 0.0f, -0.85f, 0.0f); break;
        case 19: p.arrow (-0.85f, 0.0f, 0.85f, 0.0f); break;
        case 20:
            p.line (-0.8f, -0.8f, -0.8f, 0.8f);
            p.arrow (-0.45f, 0.0f, 0.85f, 0.0f);
            break;
        case 21:
            p.line (0.8f, -0.8f, 0.8f, 0.8f);
            p.arrow (-0.85f, 0.0f, 0.45f, 0.0f);
            break;
        case 22:
            for (float x : { -0.75f, -0.25f, 0.25f, 0.75f })
                p.line (x, 0.8f, x, -0.2f);
            p.line (-0.95f, -0.2f, 0.95f, -0.2f);
            break;
        case 23: p.polyline ({ { -0.9f, 0.7f }, { 0.3f, -0.7f }, { 0.9f, -0.7f } }); break;
        case 24: p.polyline ({ { -0.9f, -0.7f }, { -0.3f, -0.7f }, { 0.9f, 0.7f } }); break;
        case 25: p.polyline ({ { -0.95f, 0.7f }, { -0.4f, -0.7f }, { 0.4f, -0.7f }, { 0.95f, 0.7f } }); break;
        case 26:
            p.roundedRect (-0.95f, -0.25f, 1.1f, 0.5f, 0.22f);
            p.line (0.62f, -0.4f, 0.62f, 0.4f);
            p.line (0.22f, 0.0f, 1.0f, 0.0f);
            break;
        case 27:
            // The sign pairs mirror one bracket into all four corners. With both signs at -1 it
            // runs (-0.9, -0.4), (-0.9, -0.85), (-0.45, -0.85), the upper left corner.
            for (float sx : { -1.0f, 1.0f })
                for (float sy : { -1.0f, 1.0f })
                    p.polyline ({ { 0.9f * sx, 0.4f * sy }, { 0.9f * sx, 0.85f * sy }, { 0.45f * sx, 0.85f * sy } });
            p.line (-0.5f, -0.25f, 0.05f, -0.25f);
            p.line (-0.05f, 0.25f, 0.5f, 0.25f);
            break;
        default: break;
    }
}

// Distance from a point to the nearest point of a box, zero when the point lies inside. An axis on
// which the point is within the box's span adds nothing: a box spanning x 30 to 50 and y -10 to 10
// is 30 away from the origin, and one spanning y 40 to 60 instead is 50 away.
float clearanceOf (juce::Rectangle<float> box, juce::Point<float> c)
{
    const float dx = std::max ({ box.getX() - c.x, 0.0f, c.x - box.getRight() });
    const float dy = std::max ({ box.getY() - c.y, 0.0f, c.y - box.getBottom() });
    return std::sqrt (dx * dx + dy * dy);
}
} // namespace

juce::Path makeSectorPath (juce::Point<float> c, float inner, float outer, float from, float to, float gap)
{
    // A fixed width takes up a larger angle on a smaller circle, so the gap is converted for each
    // radius separately. A gap of 1.5 is about 0.0071 radians at radius 212 but 0.0105 at 143.
    // Each cell trims both of its own edges, so neighbours end up two gaps apart. The limit of 1
    // avoids dividing by a zero radius.
    const float go = gap / std::max (outer, 1.0f), gi = gap / std::max (inner, 1.0f);
    juce::Path p;
    // The outline goes clockwise along the outer arc, in along one edge and back along the inner
    // arc. The inner arc must run the other way and continue the same subpath; otherwise the edges
    // would cross or the cell would split into two shapes.
    p.addCentredArc (c.x, c.y, outer, outer, 0.0f, arcAngle (from + go), arcAngle (to - go), true);
    p.lineTo (polar (c, inner, to - gi));
    p.addCentredArc (c.x, c.y, inner, inner, 0.0f, arcAngle (to - gi), arcAngle (from + gi), false);
    p.closeSubPath();
    return p;
}

void drawRadialGlyph (juce::Graphics& g, int glyph, juce::Point<float> centre, float size, juce::Colour colour)
{
    if (glyph < 0 || glyph > 27)
        return;
    GlyphPen pen { {}, centre, size / 2.0f };
    buildGlyph (pen, glyph);
    if (! pen.drew || g.getClipBounds().isEmpty())
        return;
    g.setColour (colour);
    // The stroke is a tenth of the glyph size but at least 1 unit, so an 18 unit glyph gets 1.8
    // and those under 10 units do not fade into hairlines.
    g.strokePath (pen.path, juce::PathStrokeType (std::max (0.1f * size, 1.0f), juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
}

//==============================================================================
void RadialNoteMenu::paint (juce::Graphics& g)
{
    const float opacity = radialOpacity();
    paintedOpacity = opacity;
    // One time sample serves the whole frame, so the menu's zoom and the growth of the option ring
    // cannot drift apart within a single paint.
    const double t = now();
    const bool reduced = motionReduced();
    const float s = scale;

    // Opening scales from 0.92 to 1 over 150 ms and closing from 1 down to 0.96 over 100 ms.
    // Reduced motion skips the opening growth and leaves the scale at 1.
    float z = 1.0f;
    if (closing)
        z = 1.0f - 0.04f * easeOutCubic ((float) ((t - closingSince) / 100.0));
    else if (! reduced)
        z = 0.92f + 0.08f * easeOutCubic ((float) ((t - openedAt) / 150.0));

    // The scrim is filled before the zoom is applied, so it keeps covering the host area while the
    // menu grows or shrinks. It drops from 0.4 to 0.15 during a preview so that the content behind
    // shows through.
    g.setColour (backdropColour().withAlpha (previewSector >= 0 ? 0.15f : 0.4f));
    g.fillRect (hostArea);

    g.addTransform (juce::AffineTransform::scale (z, z, centre.x, centre.y));
    paintShadow (g, opacity);

    const float R = 135.0f * s;
    g.setGradientFill (juce::ColourGradient (raisedPanelColour().withAlpha (opacity), centre.x, centre.y - R,
                                             panelColour().withAlpha (opacity), centre.x, centre.y + R, false));
    g.fillEllipse (centre.x - R, centre.y - R, 2.0f * R, 2.0f * R);

    // The index check matters because paintOptionRing uses the open sector to index the model
    // without testing it again.
    if (optionsOpen && openSectorIndex >= 0)
        paintOptionRing (g, opacity, reduced, t);
    paintToolRing (g);

    g.setColour (outlineColour());
    // The spokes go over the cell fills. The first is at -112.5 degrees and the second at -67.5,
    // on either side of 12 o'clock at -90, and the others follow every 45 degrees.
    for (int i = 0; i < 8; ++i)
    {
        const float a = degrees ((float) i * 45.0f - 112.5f);
        g.drawLine (juce::Line<float> (polar (centre, 47.0f * s, a), polar (centre, 133.0f * s, a)), 1.0f * s);
    }
    g.drawEllipse (centre.x - R, centre.y - R, 2.0f * R, 2.0f * R, 1.0f * s);

    paintCentre (g, opacity);
    paintTooltip (g);
}

void RadialNoteMenu::paintShadow (juce::Graphics& g, float opacity)
{
    const float s = scale;
    const float p = std::max (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f);
    // The blur is costly, so it is kept as an image and rebuilt only when the scale, the opacity
    // or the display's pixel scale changes. The centre is not part of the test because the image
    // is placed around it when drawn, so moving the menu reuses it.
    if (shadowImage.isNull() || shadowScale != s || shadowOpacity != opacity || shadowPixelScale != p)
    {
        // The image spans 330 units: the 270 unit disc plus a margin of 30 on each side, which
        // holds the blur of 22 and the downward offset of 5. At scale 1 on a display with pixel
        // scale 2 that makes 660 pixels. A larger blur or offset needs a larger margin here and in
        // the draw call below.
        const int n = std::max (1, juce::roundToInt (330.0f * s * p));
        shadowImage = juce::Image (juce::Image::ARGB, n, n, true);
        juce::Graphics ig (shadowImage);
        ig.addTransform (juce::AffineTransform::scale (p));
        juce::Path circle;
        circle.addEllipse (30.0f * s, 30.0f * s, 270.0f * s, 270.0f * s);
        juce::DropShadow (juce::Colours::black.withAlpha (0.55f * opacity), (int) (22.0f * s), { 0, (int) (5.0f * s) })
            .drawForPath (ig, circle);
        shadowScale = s;
        shadowOpacity = opacity;
        shadowPixelScale = p;
    }
    // Images are drawn with the context's current opacity, and the scrim colour has left that well
    // below 1.
    g.setOpacity (1.0f);
    g.drawImage (shadowImage, juce::Rectangle<float> (centre.x - 165.0f * s, centre.y - 165.0f * s, 330.0f * s, 330.0f * s));
}

void RadialNoteMenu::paintOptionRing (juce::Graphics& g, float opacity, bool reduced, double now)
{
    const float s = scale;
    const float t = reduced ? 1.0f : easeOutCubic ((float) ((now - optionsOpenedAt) / 130.0));
    // The ring slides out and thickens at the same time. At t = 0 both radii are 135 and the cells
    // have no depth; at t = 0.5 they are 139 and 173.5; at t = 1 they reach 143 and 212.
    const float ri = 135.0f * s + (143.0f * s - 135.0f * s) * t;
    const float ro = ri + (212.0f * s - 143.0f * s) * t;
    const auto& sector = model.sectors[(size_t) openSectorIndex];

    // The band starts 1 unit inside the disc's edge so that no seam shows between the two, and it
    // also fills the space between the tool ring and the option cells. It spans exactly arcCount
    // steps from arcStart, the same angles the cells below are cut from.
    const auto band = makeSectorPath (centre, 135.0f * s - 1.0f * s, ro, arcStart, arcStart + (float) arcCount * arcStep, 0.0f);
    const auto shadowColour = juce::Colours::black.withAlpha (0.35f * opacity * t);
    if (t < 1.0f)
        juce::DropShadow (shadowColour, (int) (10.0f * s), {}).drawForPath (g, band);
    else
    {
        // The grown band does not change while it stays open: its blurred shadow is made once
        // at the device's resolution and then only copied.
        const float p = std::max (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f);
        // The key gathers the values that the band's shape, tint and resolution are derived from.
        // Anything new that changes the band or its shadow has to be added here, or a stale image
        // stays on screen.
        const std::array<float, 7> key { arcStart, (float) arcCount, arcStep, s, opacity, p, centre.x * 8192.0f + centre.y };
        if (bandShadowImage.isNull() || key != bandShadowKey)
        {
            const int radius = (int) (10.0f * s);
            // The margin leaves room for the blur to fade out, with 2 units to spare; without it
            // the shadow would be cut off at the image's border.
            bandShadowArea = band.getBounds().expanded ((float) radius + 2.0f);
            bandShadowImage = juce::Image (juce::Image::ARGB, std::max (1, (int) std::ceil (bandShadowArea.getWidth() * p)),
                                           std::max (1, (int) std::ceil (bandShadowArea.getHeight() * p)), true);
            juce::Graphics ig (bandShadowImage);
            auto devicePath = band;
            // Moving comes before scaling because the area's origin is in menu units. With the
            // area at (100, 50) and a pixel scale of 2, the point (110, 60) lands on pixel (20,
            // 20). The draw call below undoes this in reverse order, scaling down first and then
            // moving back.
            devicePath.applyTransform (juce::AffineTransform::translation (-bandShadowArea.getX(), -bandShadowArea.getY()).scaled (p));
            juce::DropShadow (shadowColour, std::max (1, (int) ((float) radius * p)), {}).drawForPath (ig, devicePath);
            bandShadowKey = key;
        }
        g.drawImageTransformed (bandShadowImage, juce::AffineTransform::scale (1.0f / p)
                                                     .translated (bandShadowArea.getX(), bandShadowArea.getY()));
    }
    g.setColour (panelColour().withAlpha (t * opacity));
    g.fillPath (band);

    const float d = sectorDirection (openSectorIndex);
    juce::Path link;
    const float lr = 135.0f * s - 1.0f;
    link.addCentredArc (centre.x, centre.y, lr, lr, 0.0f, arcAngle (d - degrees (22.5f)), arcAngle (d + degrees (22.5f)), true);
    // Three strokes on the same arc, from wide and faint to narrow and bright, build a glow along
    // the open sector's outer edge without a blur. The widest has to come first so that the bright
    // core ends up on top.
    for (const auto& [width, alpha] : { std::pair<float, float> { 6.0f, 0.10f }, { 3.0f, 0.28f }, { 1.4f, 0.9f } })
    {
        g.setColour (accentColour().withAlpha (alpha * t));
        g.strokePath (link, juce::PathStrokeType (width * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // Both limits are needed: the arc decides how many cells there is room for, and the option
    // list is what gets indexed.
    for (int j = 0; j < arcCount && j < (int) sector.options.size(); ++j)
    {
        const auto& option = sector.options[(size_t) j];
        const float a0 = arcStart + (float) j * arcStep;
        const auto cell = makeSectorPath (centre, ri, ro, a0, a0 + arcStep, 1.5f * s);
        // A disabled option never takes the hover look or the default look. Hover wins over
        // default, so a cell has at most one of them.
        const bool hovered = j == hoveredOption && option.enabled;
        const bool remembered = j == sector.defaultOption && option.enabled && ! hovered;
        // A hovered cell ignores the menu's opacity and becomes fully opaque once the ring has
        // grown, while the others stay as translucent as the menu.
        if (hovered)
            g.setColour (accentTintColour().withAlpha (t));
        else
            g.setColour (raisedPanelColour().withAlpha (t * opacity));
        g.fillPath (cell);
        if (remembered)
        {
            g.setColour (accentTintColour().withAlpha (0.55f * t));
            g.fillPath (cell);
        }
        if (hovered)
            g.setColour (accentColour().withAlpha (0.9f * t));
        else if (remembered)
            g.setColour (accentColour().withAlpha (0.5f * t));
        else
            g.setColour (outlineColour().withAlpha (t));
        g.strokePath (cell, juce::PathStrokeType (hovered ? 1.4f * s : 1.0f * s));
        if (keyboardNavigation && j == focusedOption)
        {
            g.setColour (accentColour().withAlpha (t));
            g.strokePath (makeSectorPath (centre, ri + 2.0f * s, ro - 2.0f * s, a0, a0 + arcStep, 4.0f * s),
                          juce::PathStrokeType (1.6f * s));
        }

        const auto P = polar (centre, (ri + ro) / 2.0f, a0 + arcStep / 2.0f);
        auto text = (hovered || remembered) ? strongTextColour() : mutedTextColour();
        auto glyph = hovered ? accentColour() : text;
        if (! option.enabled)
            text = glyph = disabledTextColour();
        drawRadialGlyph (g, option.glyph, P - juce::Point<float> (0.0f, 11.0f * s), 14.0f * s, glyph.withAlpha (t));
        g.setColour (text.withAlpha (t));
        g.setFont (menuFont (11.5f * s));
        // The label width follows the cell's angle: 80 units for a 30 degree step, 60 for 22.5.
        // Halfway out, at radius 177.5, a 30 degree cell is about 93 units long, so the text keeps
        // clear of the edges.
        const float w = 80.0f * s * arcStep / degrees (30.0f);
        g.drawFittedText (option.text,
                          juce::Rectangle<float> (P.x - w / 2.0f, P.y - 5.0f * s, w, 26.0f * s).toNearestInt(),
                          juce::Justification::centred, 2, 0.85f);
    }
}

void RadialNoteMenu::paintToolRing (juce::Graphics& g)
{
    const float s = scale;
    for (int i = 0; i < 8; ++i)
    {
        const auto& sector = model.sectors[(size_t) i];
        const float di = sectorDirection (i);
        const auto cell = makeSectorPath (centre, 47.0f * s, 133.0f * s, di - degrees (22.5f), di + degrees (22.5f), 1.0f * s);
        // The open state takes precedence, so a sector that is both open and under the pointer
        // keeps its gradient instead of the plain hover tint.
        const bool open = i == openSectorIndex, hovered = i == hoveredSector && ! open;
        if (open)
        {
            g.setGradientFill (juce::ColourGradient (accentDeepColour(), polar (centre, 135.0f * s, di), accentTintColour(),
                                                     polar (centre, 44.0f * s, di), false));
            g.fillPath (cell);
            g.setColour (accentColour().withAlpha (0.85f));
            g.strokePath (cell, juce::PathStrokeType (1.2f * s));
        }
        else if (hovered)
        {
            g.setColour (accentTintColour());
            g.fillPath (cell);
            g.setColour (accentColour().withAlpha (0.5f));
            g.strokePath (cell, juce::PathStrokeType (1.2f * s));
        }
        // The outline shows on a tool only while no option has the focus; otherwise the option
        // ring draws it, so the two rings do not both claim the keyboard.
        if (keyboardNavigation && i == focusedSector && focusedOption < 0)
        {
            g.setColour (accentColour());
            g.strokePath (makeSectorPath (centre, 50.0f * s, 131.0f * s, di - degrees (22.5f), di + degrees (22.5f), 3.5f * s),
                          juce::PathStrokeType (1.6f * s));
        }

        const auto Q = polar (centre, 92.5f * s, di);
        // A tool counts as usable if it acts directly or has options to open. With neither, it is
        // drawn in the disabled colours even under the pointer.
        const bool usable = sector.activate != nullptr || ! sector.options.empty();
        juce::Colour text, glyph;
        if (! usable)
            text = glyph = disabledTextColour();
        else if (open || i == hoveredSector)
            text = glyph = strongTextColour();
        else
        {
            text = mutedTextColour();
            // Moves each channel about a tenth of the way towards white, so an idle glyph looks
            // slightly brighter than its label. A channel of 155 becomes 255 - 90 = 165, and 255
            // stays as it is.
            const auto lift = [] (juce::uint8 c) { return (juce::uint8) (255 - (int) ((255 - c) * 0.9090909f)); };
            glyph = juce::Colour (lift (text.getRed()), lift (text.getGreen()), lift (text.getBlue()), text.getAlpha());
        }
        drawRadialGlyph (g, sector.glyph, Q - juce::Point<float> (0.0f, 9.0f * s), 18.0f * s, glyph);
        g.setColour (text);
        g.setFont (menuFont (12.0f * s));
        g.drawText (sector.label, juce::Rectangle<float> (Q.x - 37.0f * s, Q.y + 3.5f * s, 74.0f * s, 15.0f * s),
                    juce::Justification::centred, true);
        if (sector.edited)
        {
            const auto dot = polar (centre, 129.0f * s, di);
            g.setColour (accentColour().withAlpha (0.95f));
            g.fillEllipse (juce::Rectangle<float> (4.5f * s, 4.5f * s).withCentre (dot));
        }
    }
}

void RadialNoteMenu::paintCentre (juce::Graphics& g, float opacity)
{
    const float s = scale, cx = centre.x, cy = centre.y, r = 44.0f * s;
    g.setGradientFill (juce::ColourGradient (raisedPanelColour().withAlpha (opacity), cx, cy - r,
                                             panelColour().withAlpha (opacity), cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    g.setColour (accentColour().withAlpha (centreHovered ? 1.0f : 0.8f));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, centreHovered ? 2.0f * s : 1.5f * s);

    // The subject: the open sector and its option under the pointer, or the sector in focus.
    const RadialModel::Sector* subject = nullptr;
    const RadialModel::Option* option = nullptr;
    if (openSectorIndex >= 0)
    {
        subject = &model.sectors[(size_t) openSectorIndex];
        // The pointer outranks the keyboard, and the focused entry is used only during keyboard
        // navigation, so a leftover focus does not change the centre text.
        const int o = hoveredOption >= 0 ? hoveredOption : (keyboardNavigation ? focusedOption : -1);
        if (o >= 0 && o < (int) subject->options.size())
            option = &subject->options[(size_t) o];
    }
    else
    {
        const int sec = hoveredSector >= 0 ? hoveredSector : (keyboardNavigation ? focusedSector : -1);
        if (sec >= 0 && sec < 8)
            subject = &model.sectors[(size_t) sec];
    }
    const bool hasResult = option != nullptr && option->enabled && option->result.isNotEmpty();
    // The title and subtitle are the fallback. A subject with a value replaces both: with value 80
    // and an option that results in 100, the centre reads "100" over "from 80", and without a
    // result it reads "80" over the tool's label. A subject without a value keeps the title and
    // shows just the option's result below it.
    juce::String line1 = model.title, line2 = model.subtitle;
    bool line1Result = false, line2Result = false;
    if (subject != nullptr && subject->value.isNotEmpty())
    {
        if (hasResult)
        {
            line1 = option->result;
            line2 = "from " + subject->value;
            line1Result = true;
        }
        else
        {
            line1 = subject->value;
            line2 = subject->label;
        }
    }
    else if (subject != nullptr && hasResult)
    {
        line2 = option->result;
        line2Result = true;
    }
    g.setColour (line1Result ? accentColour() : strongTextColour());
    g.setFont (menuFont (16.0f * s, true));
    g.drawFittedText (line1, juce::Rectangle<float> (cx - 39.0f * s, cy - 18.0f * s, 78.0f * s, 20.0f * s).toNearestInt(),
                      juce::Justification::centred, 1, 0.6f);
    g.setColour (line2Result ? accentColour() : mutedTextColour());
    g.setFont (menuFont (10.5f * s));
    g.drawFittedText (line2, juce::Rectangle<float> (cx - 39.0f * s, cy, 78.0f * s, 14.0f * s).toNearestInt(),
                      juce::Justification::centred, 1, 0.7f);

    const float y0 = cy + 23.0f * s;
    if (openSectorIndex < 0)
    {
        // With no tool open the footer offers the repeatable option. The index refers to the
        // options of the model's initial sector, so it must be looked up there and not in the
        // hovered one; -1 leaves the footer empty.
        const int r0 = repeatOption();
        if (r0 >= 0)
        {
            const auto& text = model.sectors[(size_t) model.initialSector].options[(size_t) r0].text;
            const auto colour = accentColour().withAlpha ((juce::uint8) 230);
            const auto font = menuFont (9.5f * s);
            const float V = 7.0f * s;
            // The footer is 78 units wide. The arrow takes 7, the space after it 3 and a reserve
            // 4, which leaves at most 64 for the text.
            const float tw = std::min (font.getStringWidthFloat (text), 78.0f * s - V - 3.0f * s - 4.0f * s);
            // Arrow, space and text are centred as one group. At scale 1 a text 40 wide makes a
            // group of 50, so the arrow runs from 25 to 18 left of the centre and the text starts
            // at 15 left.
            const float xl = cx - (V + 3.0f * s + tw) / 2.0f, xr = xl + V;
            juce::Path glyph;
            glyph.startNewSubPath (xr, y0 - 0.45f * V);
            glyph.lineTo (xr, y0 + 0.15f * V);
            glyph.lineTo (xl, y0 + 0.15f * V);
            glyph.startNewSubPath (xl + 0.35f * V, y0 - 0.2f * V);
            glyph.lineTo (xl, y0 + 0.15f * V);
            glyph.lineTo (xl + 0.35f * V, y0 + 0.5f * V);
            g.setColour (colour);
            g.strokePath (glyph, juce::PathStrokeType (1.1f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setFont (font);
            g.drawFittedText (text, juce::Rectangle<float> (xr + 3.0f * s, y0 - 6.5f * s, tw + 2.0f * s, 13.0f * s).toNearestInt(),
                              juce::Justification::centredLeft, 1, 0.7f);
        }
    }
    else
    {
        g.setColour (mutedTextColour());
        // The literal holds bytes beyond ASCII, so it has to be passed explicitly as UTF-8;
        // juce::String expects plain ASCII from an ordinary char literal.
        g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9 back")),
                    juce::Rectangle<float> (cx - 26.0f * s, y0 - 6.5f * s, 52.0f * s, 13.0f * s), juce::Justification::centred, true);
    }
}

juce::Rectangle<float> RadialNoteMenu::tooltipBubbleBounds (int* lineCount) const
{
    const float s = scale;
    const auto font = menuFont (11.5f * s);
    const bool hasKey = tooltipKey.isNotEmpty();
    const float tw = font.getStringWidthFloat (tooltipText) + 2.0f * s;
    // The key's share is the 16 unit badge plus 6 units of space, the same amounts paintTooltip
    // later cuts from the text area.
    const float kw = hasKey ? 22.0f * s : 0.0f;
    // Wrapping at words leaves line ends unused, so text wider than one line is counted 12 percent
    // longer. At scale 1, a width of 450 gives 504 / 240 and thus three lines, where the bare
    // width would have allowed two.
    const float k = tw > 240.0f * s ? 1.12f : 1.0f;
    const int lines = juce::jlimit (1, 3, (int) std::ceil (k * tw / (240.0f * s)));
    if (lineCount != nullptr)
        *lineCount = lines;
    const float W = std::min (240.0f * s, tw) + kw + 18.0f * s;
    const float H = 12.0f * s + std::max (hasKey ? 16.0f * s : 0.0f, (float) lines * font.getHeight() * 1.1f);

    // This is just beyond the option ring's outer radius of 212, so a bubble at this distance
    // covers no cell, whether or not options are open.
    const float needed = 214.0f * s;
    const auto inset = getLocalBounds().toFloat().reduced (4.0f);
    juce::Rectangle<float> best;
    float bestClearance = -1.0f;
    // The wanted angle is tried first, then the directions 45, 90 and 135 degrees to either side,
    // and last the opposite one. The first that fits wins, which keeps the bubble as close to its
    // wanted side as the space allows.
    for (const int k45 : { 0, 1, -1, 2, -2, 3, -3, 4 })
    {
        const float a = tooltipAngle + degrees (45.0f * (float) k45);
        const juce::Point<float> u (std::cos (a), std::sin (a));
        juce::Rectangle<float> box;
        // Steps outwards until the box clears the ring. The box hangs on the ray by the side
        // facing the centre, so straight directions fit at once, while on diagonals a corner can
        // reach back inwards and needs more distance. The upper limit ends the search in any case.
        for (float r = 224.0f * s;; r += 4.0f * s)
        {
            const auto p = centre + u * r;
            if (std::abs (u.y) <= std::abs (u.x))
                box = { u.x > 0.0f ? p.x : p.x - W, p.y - H / 2.0f, W, H };
            else
                box = { p.x - W / 2.0f, u.y > 0.0f ? p.y : p.y - H, W, H };
            if (clearanceOf (box, centre) >= needed || r > 414.0f * s)
                break;
        }
        // The box is shrunk to the available area and pushed inside it. That can move it back over
        // the ring, so the clearance is measured again afterwards. The zero limits keep each
        // range's upper end from falling below its lower end when the component is tiny.
        const float bw = std::min (box.getWidth(), inset.getWidth()), bh = std::min (box.getHeight(), inset.getHeight());
        box = { juce::jlimit (4.0f, 4.0f + std::max (inset.getWidth() - bw, 0.0f), box.getX()),
                juce::jlimit (4.0f, 4.0f + std::max (inset.getHeight() - bh, 0.0f), box.getY()), bw, bh };
        const float clearance = clearanceOf (box, centre);
        if (clearance >= needed)
            return box;
        // If no direction clears the ring, the one that came closest is used. Starting from -1
        // means that even a box lying over the centre is accepted, so there is always a result.
        if (clearance > bestClearance)
        {
            bestClearance = clearance;
            best = box;
        }
    }
    return best;
}

void RadialNoteMenu::paintTooltip (juce::Graphics& g)
{
    // Cleared before the early return, so the bounds stay empty while no bubble is on screen. They
    // are in menu coordinates and leave out the zoom that paint applies.
    tooltipBounds = {};
    if (! tooltipShown || tooltipText.isEmpty())
        return;
    const float s = scale;
    int lines = 1;
    const auto box = tooltipBubbleBounds (&lines);
    g.setColour (raisedPanelColour().withAlpha ((juce::uint8) 247));
    g.fillRoundedRectangle (box, 6.0f * s);
    g.setColour (outlineColour());
    g.drawRoundedRectangle (box.getX() + 0.5f, box.getY() + 0.5f, std::max (box.getWidth() - 1.0f, 0.0f),
                            std::max (box.getHeight() - 1.0f, 0.0f), 6.0f * s, 1.0f);
    // These margins add up to the 18 and 12 units included in the bubble's size; changing them
    // here alone would squeeze the text or leave it off centre.
    auto content = box.withTrimmedLeft (9.0f * s).withTrimmedRight (9.0f * s).withTrimmedTop (6.0f * s).withTrimmedBottom (6.0f * s);
    auto textArea = content;
    if (tooltipKey.isNotEmpty())
    {
        const float side = 16.0f * s;
        // When the bubble was shrunk below the badge's width, the badge is centred on what is left
        // instead of sticking out on the right only.
        const float bx = content.getWidth() < side ? content.getCentreX() - side / 2.0f : content.getX();
        const juce::Rectangle<float> badge (bx, content.getCentreY() - side / 2.0f, side, side);
        const auto colour = accentColour().withAlpha ((juce::uint8) 230);
        g.setColour (colour);
        g.drawRoundedRectangle (badge, 3.0f * s, 1.2f * s);
        g.setFont (menuFont (10.5f * s, true));
        g.drawText (tooltipKey, badge, juce::Justification::centred, true);
        const float used = std::min (content.getWidth(), side);
        // Both cuts are limited to the width that is left, so in a very narrow bubble the text
        // area shrinks to zero and not below.
        textArea = content.withTrimmedLeft (used);
        textArea = textArea.withTrimmedLeft (std::min (textArea.getWidth(), 6.0f * s));
    }
    g.setColour (strongTextColour());
    g.setFont (menuFont (11.5f * s));
    // As many lines as the bubble was sized for (at most three), so the text keeps its height.
    g.drawFittedText (tooltipText, textArea.toNearestInt(), juce::Justification::centredLeft, lines, 0.85f);
    tooltipBounds = box;
}
} // namespace quillo::ui
