/*
 * Paints a tuning dial with animated rings, a pointer and a note read-out on a 764 x 260 canvas
 * fitted into the given bounds. paintBlueAura drives a frame: it sets up the clip and transform,
 * refreshes the cached gauge image, then layers the moving parts over it from AuraState and the
 * bypass fade. The renderer carries only caches from frame to frame: the face image, the unit
 * circle and path storage that is cleared and refilled. The animation state is read here and not
 * stepped, so the caller must advance it before painting. Dial angles start at the top and grow
 * clockwise.
 */
#include "ui/AuraRenderer.h"

#include "ui/SkinPainter.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
// The dial's centre in canvas units. It lies 6 units above the middle of the canvas, and the
// status pill takes y 238 to 258 below the dial.
constexpr float cx = 382.0f, cy = 124.0f;

juce::Colour withAlpha (juce::Colour c, float alpha) { return c.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)); }

// Sine on x and negated cosine on y make 0 point up and positive angles run clockwise: a quarter
// turn at radius 100 gives (482, 124).
juce::Point<float> atAngle (float angle, float radius)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Font font, juce::Colour colour,
               juce::Rectangle<float> box, juce::Justification just = juce::Justification::centred)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, just, true);
}
} // namespace

AnalyserCanvas::AnalyserCanvas (juce::Rectangle<int> area) : bounds (area)
{
    // Empty bounds leave scale at 0, which drawable() reports so that painting can stop early.
    if (bounds.isEmpty())
        return;
    // The smaller ratio wins so that the whole canvas fits: bounds of 1528 x 600 give min(2.31, 2)
    // = 2, and the spare 80 pixels of height are split into 40 above and 40 below.
    scale = juce::jmin ((float) bounds.getHeight() / height, (float) bounds.getWidth() / width);
    if (scale <= 0.0f)
        return;
    const float dx = (float) bounds.getX() + ((float) bounds.getWidth() - width * scale) * 0.5f;
    const float dy = (float) bounds.getY() + ((float) bounds.getHeight() - height * scale) * 0.5f;
    transform = juce::AffineTransform::scale (scale).translated (dx, dy);
}

float AnalyserCanvas::apply (juce::Graphics& g) const
{
    // The clip comes first because bounds are in the caller's coordinates; after addTransform the
    // same numbers would be read as canvas units. The pixel scale is read last so that it includes
    // the canvas transform.
    g.reduceClipRegion (bounds);
    g.addTransform (transform);
    return g.getInternalContext().getPhysicalPixelScaleFactor();
}

float AnalyserCanvas::quantisedScale (float pixelScale)
{
    // The clamp limits how large a cache can get: at 8 the gauge face is 2560 x 1904 pixels. A
    // scale of 1.503 becomes 96 / 64 = 1.5.
    return std::round (64.0f * juce::jlimit (0.25f, 8.0f, pixelScale)) / 64.0f;
}

AuraRenderer::AuraRenderer()
{
    // Same direction as atAngle: point 0 is at the top and point 32 at the right, so ring points
    // need no trigonometry while painting.
    for (int i = 0; i < 128; ++i)
    {
        const float t = juce::MathConstants<float>::twoPi * (float) i / 128.0f;
        unitCircle[(size_t) i] = { std::sin (t), -std::cos (t) };
    }
    // A ring stores 128 points of three values (a marker, x and y) and a close marker, 385 in all,
    // so filling one does not grow the storage.
    for (auto& p : ringPaths)
        p.preallocateSpace (392);
    confidencePath.preallocateSpace (1024);
    arrowPath.preallocateSpace (32);
}

void AuraRenderer::updateGaugeFace (float pixelScale)
{
    const float k = AnalyserCanvas::quantisedScale (pixelScale);
    const int w = (int) std::ceil (320.0f * k), h = (int) std::ceil (238.0f * k);
    // Size alone identifies the cached face. One quantising step of 1/64 changes the width by 320
    // / 64 = 5 pixels, so two different scales cannot share a size.
    if (gaugeFace.isValid() && gaugeFace.getWidth() == w && gaugeFace.getHeight() == h)
        return;
    juce::Image face (juce::Image::ARGB, w, h, true);
    if (! face.isValid())
    {
        // Dropping the old face makes paintBlueAura draw the gauge directly, and the next frame
        // tries the allocation again.
        gaugeFace = {};
        return;
    }
    juce::Graphics g (face);
    // Shifts canvas x 222..542 to 0..w. The ratios come from the rounded-up w and h, not from k,
    // so the face fills the image to its last column and row.
    g.addTransform (juce::AffineTransform ((float) w / 320.0f, 0.0f, -222.0f * (float) w / 320.0f, 0.0f,
                                           (float) h / 238.0f, 0.0f));
    paintTuningGauge (g);
    gaugeFace = face;
}

// Runs either into the cached image or straight onto the canvas, so it may rely on nothing but the
// transform in g. New elements must stay within x 222..542 and y 0..238, since the image cuts off
// what lies outside.
void AuraRenderer::paintTuningGauge (juce::Graphics& g)
{
    g.setColour (theme::auraGaugeShadow);
    g.fillEllipse (279.0f, 23.0f, 206.0f, 206.0f);

    juce::ColourGradient rim (theme::auraRimLight, 340.0f, 24.0f, theme::auraRimDark, 414.0f, 225.0f, false);
    rim.addColour (0.36, theme::auraRimMid);
    rim.addColour (0.74, theme::auraRimDeep);
    g.setGradientFill (rim);
    g.fillEllipse (281.0f, 23.0f, 202.0f, 202.0f);

    g.setColour (theme::auraRimEdge);
    g.drawEllipse (281.5f, 23.5f, 201.0f, 201.0f, 0.8f);
    g.setColour (theme::auraFaceWell);
    g.fillEllipse (283.5f, 25.5f, 197.0f, 197.0f);
    g.setGradientFill (juce::ColourGradient::vertical (theme::auraFaceTop, 28.0f, theme::auraFaceBottom, 220.0f));
    g.fillEllipse (285.5f, 27.5f, 193.0f, 193.0f);
    g.setColour (theme::auraFaceEdge);
    g.drawEllipse (285.0f, 27.0f, 194.0f, 194.0f, 0.8f);
    g.setColour (theme::auraTickRing);
    g.drawEllipse (292.0f, 34.0f, 180.0f, 180.0f, 0.6f);

    // Gives 51 ticks from -150 to +150 degrees. The remainder test also works below zero: -48 % 10
    // is -8 and -50 % 10 is 0.
    for (int c = -50; c <= 50; c += 2)
    {
        const float a = centsToDialAngle ((float) c);
        const bool major = c % 10 == 0;
        const auto from = atAngle (a, major ? 104.0f : 109.0f), to = atAngle (a, 115.0f);
        g.setColour (c == 0 ? theme::auraTickCentre : major ? theme::auraTickMajor : theme::auraTickMinor);
        g.drawLine ({ from, to }, c == 0 ? 1.8f : 1.0f);
    }

    const auto label = theme::auraLabel;
    drawText (g, "0", skinFont (8.5f), label, { 369.0f, 0.0f, 26.0f, 9.0f });
    drawText (g, "-50", skinFont (8.5f), label, { 303.0f, 227.0f, 32.0f, 11.0f });
    drawText (g, "+50", skinFont (8.5f), label, { 429.0f, 227.0f, 32.0f, 11.0f });
    drawText (g, "FLAT", skinHeadingFont (8.5f), label, { 228.0f, 111.0f, 36.0f, 14.0f }, juce::Justification::centredRight);
    drawText (g, "SHARP", skinHeadingFont (8.5f), label, { 500.0f, 111.0f, 40.0f, 14.0f }, juce::Justification::centredLeft);

    g.setColour (theme::auraHubEdge);
    g.drawEllipse (322.0f, 64.0f, 120.0f, 120.0f, 1.0f);
    g.setColour (theme::auraHubWell);
    g.fillEllipse (324.0f, 66.0f, 116.0f, 116.0f);
    g.setGradientFill (juce::ColourGradient (theme::auraHubRimLight, 357.0f, 68.0f, theme::auraHubRimDark, 400.0f, 180.0f, false));
    g.fillEllipse (326.0f, 68.0f, 112.0f, 112.0f);
    juce::ColourGradient inner (theme::auraHubFaceLight, 367.0f, 70.0f, theme::auraHubFaceDark, 392.0f, 179.0f, false);
    inner.addColour (0.48, theme::auraHubFaceMid);
    g.setGradientFill (inner);
    g.fillEllipse (327.3f, 69.3f, 109.4f, 109.4f);
    // A radial gradient: the glint fades out about 69 units from its centre, the distance between
    // the two points.
    g.setGradientFill (juce::ColourGradient (theme::auraHubGlint, 364.0f, 89.0f, juce::Colours::transparentBlack, 407.0f, 143.0f, true));
    g.fillEllipse (327.5f, 69.5f, 109.0f, 109.0f);

    juce::Path sheen;
    sheen.addCentredArc (cx, cy, 55.2f, 55.2f, 0.0f, -1.0f, 0.8f, true);
    g.setColour (theme::auraHubSheen);
    g.strokePath (sheen, juce::PathStrokeType (0.7f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// rawCents must be finite, which paintBlueAura checks before it calls this. 12.5 reads "+13 c",
// while -0.4 reads "0 c".
juce::String auraCentsText (float rawCents)
{
    const auto v = (int) std::round (rawCents); // half away from zero; an int has no negative zero
    return (v > 0 ? "+" : "") + juce::String (v) + " c";
}

juce::String auraStatusText (int mode)
{
    // The order matches AuraState::mode. The clamp keeps the index inside the table, so 7 reads as
    // 3 and -1 as 0.
    static const char* modes[4] = { "No input", "Listening", "Tracking", "Bypassed" };
    return modes[juce::jlimit (0, 3, mode)];
}

void paintBlueAura (AuraRenderer& r, juce::Graphics& g, juce::Rectangle<int> bounds, const AuraState& st,
                    const theme::Motion& motion)
{
    const AnalyserCanvas canvas (bounds);
    if (! canvas.drawable())
        return;

    const juce::Graphics::ScopedSaveState save (g);
    r.updateGaugeFace (canvas.apply (g));

    if (r.gaugeFace.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        // Images are drawn with the current opacity, so a value left by the caller would otherwise
        // fade the face.
        g.setOpacity (1.0f);
        g.drawImage (r.gaugeFace, { 222.0f, 0.0f, 320.0f, 238.0f });
    }
    else
    {
        AuraRenderer::paintTuningGauge (g);
    }

    const float bypass = juce::jlimit (0.0f, 1.0f, motion.bypassFade);
    const float level = juce::jlimit (0.0f, 1.0f, std::isfinite (st.level) ? st.level : 0.0f);
    const auto grey = theme::auraBypassed;
    const auto A = theme::blueDialAccent.interpolatedWith (grey, bypass);
    const auto B = theme::blueDialDeep.interpolatedWith (grey, bypass);
    const float dim = 1.0f - 0.4f * bypass;

    for (int j = 0; j < 9; ++j)
    {
        const float t = (float) j / 8.0f;
        // w is 0 on the inner and outer rings and 1 on the middle one (j = 4), which makes that
        // ring the thickest and brightest; base spreads the rings from 74 to 84.
        const float w = 1.0f - std::abs (2.0f * t - 1.0f);
        const float base = 74.0f + 10.0f * t;
        auto& path = r.ringPaths[(size_t) j];
        path.clear();
        for (int i = 0; i < 128; ++i)
        {
            const auto clean = [] (float v) { return std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f; };
            const float a = clean (st.ringOffset[(size_t) i]);
            // A fifth of the shape comes from j points further on, so neighbouring rings differ
            // slightly; the remainder wraps past point 127.
            const float b = clean (st.ringOffset[(size_t) ((i + j) % 128)]);
            // Ring 0 with both offsets at -1 comes to 74 - 5 = 69 and is held at 72. The limits
            // keep the rings outside the hub of radius 60 and inside the pointer, which starts at
            // 90.
            const float radius = juce::jlimit (72.0f, 86.0f, 5.0f * (0.8f * a + 0.2f * b) + base);
            const auto u = r.unitCircle[(size_t) i];
            const juce::Point<float> p { cx + radius * u.x, cy + radius * u.y };
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        path.closeSubPath();

        // Before dimming, the middle ring goes from 0.2 at level 0 to 0.75 at level 1, the
        // outermost from 0.08 to 0.23.
        const float alpha = ((0.4f * w + 0.15f) * level + 0.12f * w + 0.08f) * dim;
        if (j == 4)
        {
            g.setColour (withAlpha (A, (1.0f - 0.5f * bypass) * (0.065f * level + 0.025f)));
            g.strokePath (path, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }
        g.setGradientFill (juce::ColourGradient (withAlpha (B, alpha), 317.0f, 64.0f, withAlpha (A, alpha), 447.0f, 184.0f, false));
        g.strokePath (path, juce::PathStrokeType (0.3f * w + 0.6f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    const float c = juce::jlimit (0.0f, 1.0f, std::isfinite (st.confidence) ? st.confidence : 0.0f);
    if (c > 0.0f)
    {
        r.confidencePath.clear();
        r.confidencePath.addCentredArc (cx, cy, 60.0f, 60.0f, 0.0f, 0.0f, juce::MathConstants<float>::twoPi * c, true);
        g.setColour (withAlpha (A, 0.75f - 0.3f * bypass));
        g.strokePath (r.confidencePath, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const bool noteKnown = st.lastNote >= 0 && st.lastNote <= 127;
    if (st.active && noteKnown && std::isfinite (st.cents) && std::isfinite (st.rawCents))
    {
        // Out of range, the pointer is pinned to the end of the scale on the side given by the
        // sign of rawCents.
        const float value = st.outOfRange ? (st.rawCents >= 0.0f ? 50.0f : -50.0f) : st.cents;
        const float angle = centsToDialAngle (value);
        g.setColour (withAlpha (A, 0.13f * dim));
        g.drawLine ({ atAngle (angle, 90.0f), atAngle (angle, 103.0f) }, 5.0f);
        g.setColour (A);
        g.drawLine ({ atAngle (angle, 91.0f), atAngle (angle, 103.0f) }, 1.8f);
        if (st.outOfRange)
        {
            // T is the clockwise tangent at the pointer and N points outwards. With sign applied,
            // the arrow tip lies 5 units along the dial in the direction away from zero.
            const juce::Point<float> T { std::cos (angle), std::sin (angle) };
            const juce::Point<float> N { std::sin (angle), -std::cos (angle) };
            const float sign = st.rawCents >= 0.0f ? 1.0f : -1.0f;
            const auto C = atAngle (angle, 98.0f);
            r.arrowPath.clear();
            r.arrowPath.addTriangle (C + T * (5.0f * sign), C - T * (1.5f * sign) + N * 3.0f, C - T * (1.5f * sign) - N * 3.0f);
            g.fillPath (r.arrowPath);
        }
    }

    const auto label = theme::auraLabel;
    drawText (g, "INPUT", skinHeadingFont (8.5f), label, { 326.0f, 81.0f, 112.0f, 12.0f });
    drawText (g, "VS NEAREST NOTE", skinHeadingFont (7.5f), label, { 329.0f, 155.0f, 106.0f, 12.0f });

    // The placeholders fade out as the note fades in. This follows presence and not active, so a
    // read-out can still be fading after the pointer has gone.
    const float p = (noteKnown && std::isfinite (st.rawCents)) ? juce::jlimit (0.0f, 1.0f, st.presence) : 0.0f;
    const auto medium = makeSkinFont (skinTypefaces()[1], 34.0f);
    drawText (g, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), medium, withAlpha (label, 1.0f - p), { 330.0f, 94.0f, 104.0f, 44.0f });
    drawText (g, juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), skinFont (11.0f), withAlpha (label, 1.0f - p), { 330.0f, 138.0f, 104.0f, 17.0f });
    if (p > 0.0f)
    {
        drawText (g, analyserNoteLabel (st.lastNote), medium,
                  theme::auraNoteText.interpolatedWith (label, 0.25f * bypass).withAlpha (p), { 330.0f, 94.0f, 104.0f, 44.0f });
        drawText (g, auraCentsText (st.rawCents), skinFont (11.0f),
                  A.interpolatedWith (theme::auraNoteText, 0.55f).withAlpha (p), { 330.0f, 138.0f, 104.0f, 17.0f });
    }

    for (int i = 0; i < 5; ++i)
    {
        // At full level the bars are 3.4, 4.2, 5, 4.2 and 3.4 high; at level 0 they are all 1.
        // They grow upwards from y = 174.
        const float hgt = 1.0f + 4.0f * level * (1.0f - 0.2f * (float) std::abs (i - 2));
        g.setColour (withAlpha (A, dim * (0.35f * level + 0.16f)));
        g.fillRect (375.0f + 3.0f * (float) i, 174.0f - hgt, 1.5f, hgt);
    }

    // The target label does not fade: it disappears once the bypass fade passes one half.
    if (st.active && st.targetNote >= 0 && st.targetNote <= 127 && bypass <= 0.5f)
        drawText (g, "TARGET " + analyserNoteLabel (st.targetNote), skinHeadingFont (8.0f), label, { 338.0f, 215.0f, 88.0f, 12.0f });

    g.setColour (theme::auraPillFace);
    g.fillRoundedRectangle (335.0f, 238.0f, 94.0f, 20.0f, 10.0f);
    g.setColour (theme::auraPillEdge);
    g.drawRoundedRectangle (335.5f, 238.5f, 93.0f, 19.0f, 10.0f, 1.0f);
    drawText (g, auraStatusText (st.mode), makeSkinFont (skinTypefaces()[0], 10.0f),
              st.mode == 2 ? A : label, { 335.0f, 238.0f, 94.0f, 20.0f });
}
} // namespace quillo::ui
