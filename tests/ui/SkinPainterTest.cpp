/*
 * Checks skin drawing by painting into small transparent in-memory images and reading pixels back,
 * or by comparing cache counts before and after a draw. The easing curve is checked by its numbers
 * alone. The appearance is global state, so tests that depend on it hold a DarkAppearance, which
 * sets dark on entry and again on exit, even when an assertion returns early. The cache counts
 * outlive a single draw, so they are compared with earlier readings and not with fixed numbers.
 */
#include "UiTestSupport.h"

#include "SkinImageData.h"
#include "ui/QuilloLookAndFeel.h"
#include "ui/SkinPainter.h"

#include <gtest/gtest.h>

using namespace quillo::ui;

namespace
{
// The last argument clears the image, so every pixel starts at alpha 0 and whatever is found later
// was drawn by the test.
juce::Image blank(int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

// The threshold is 0, so faint antialiased edge pixels count too, not just fully opaque ones.
int opaquePixels(const juce::Image& image) { return uitest::pixelsAbove (image, 0); }

// A 4 x 4 image of one colour.
juce::Image solid(juce::Colour c)
{
    auto image = blank (4, 4);
    image.clear (image.getBounds(), c);
    return image;
}
} // namespace

TEST(SkinPainter, everyBitmapExistsInBothVariantsAtItsSize)
{
    uitest::DarkAppearance dark;
    struct Row { const char* darkData; int darkSize; const char* lightData; int lightSize; int w, h; };
// Pastes the name into the four embedded symbols of a bitmap, so one entry covers data and size
// for both variants. It is undefined again after the loop.
#define ROW(name, w, h) Row { SkinImageData::name##_dark_png, SkinImageData::name##_dark_pngSize, \
                              SkinImageData::name##_light_png, SkinImageData::name##_light_pngSize, w, h }
    for (const auto& row : { ROW (knob_face, 1024, 1024), ROW (button_sprite, 324, 81), ROW (logo_mark, 180, 98),
                             ROW (panel_card, 243, 243), ROW (switch_indicator, 224, 64), ROW (tick_indicator, 128, 64),
                             ROW (led_indicator, 112, 56), ROW (power_indicator, 144, 72), ROW (button_cap, 192, 96),
                             ROW (keybed_frame, 303, 810), ROW (gauge, 1560, 540), ROW (piano_key, 864, 528),
                             ROW (note_dot, 180, 60), ROW (listen_button, 1080, 360) })
    {
        for (bool light : { false, true })
        {
            // Must come before the lookup: getSkinImage receives both variants but no flag saying
            // which one is wanted.
            theme::setLightAppearance (light);
            const auto& image = getSkinImage (row.darkData, row.darkSize, row.lightData, row.lightSize);
            // A bitmap that fails to load ends the test here, since its size would mean nothing; a
            // wrong size only records a failure and the loop goes on.
            ASSERT_TRUE (image.isValid()) << row.w << "x" << row.h << (light ? " light" : " dark");
            EXPECT_EQ (image.getWidth(), row.w);
            EXPECT_EQ (image.getHeight(), row.h);
        }
    }
#undef ROW
    theme::setLightAppearance (false);
    EXPECT_EQ (knobImages().getWidth(), 512);
    theme::setLightAppearance (true);
    EXPECT_EQ (knobImages().getHeight(), 512);
}

TEST(SkinPainter, destinationUnderHalfADevicePixelDrawsNothing)
{
    const auto source = solid (juce::Colours::white);
    for (const auto& [scale, width, drawn] : { std::tuple { 1.0f, 0.49f, false }, std::tuple { 1.0f, 0.51f, true },
                                               std::tuple { 2.0f, 0.24f, false }, std::tuple { 2.0f, 0.26f, true } })
    {
        auto image = blank (8, 8);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The thin side is tried once as the width and once as the height; in the rows that expect
        // nothing, both draws must leave the image empty.
        drawImageRegionCached (g, source, source.getBounds(), { 1.0f, 1.0f, width, 2.0f });
        drawImageRegionCached (g, source, source.getBounds(), { 1.0f, 1.0f, 2.0f, width });
        EXPECT_EQ (opaquePixels (image) > 0, drawn) << scale << " " << width;
    }
}

// Follows the count through four draws of one card: dark adds copies, light adds its own, dark
// again adds none, and a new scale adds more.
TEST(SkinPainter, cachedCopiesAreReusedAcrossAppearancesAndRemadeForANewPixelSize)
{
    uitest::DarkAppearance dark;
    auto image = blank (200, 100);
    auto draw = [&] (float scale) {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        drawCardBackground (g, { 20.0f, 20.0f, 60.0f, 40.0f });
    };
    draw (1.0f);
    const auto afterDark = rescaledImageCount();
    theme::setLightAppearance (true);
    draw (1.0f);
    const auto afterLight = rescaledImageCount();
    EXPECT_GT (afterLight, afterDark);
    theme::setLightAppearance (false);
    // The dark copies must have survived the light draw, so the same 60 x 40 card finds them
    // again.
    draw (1.0f);
    EXPECT_EQ (rescaledImageCount(), afterLight);
    // At 1.5 the card covers 90 x 60 device pixels, so the copies made for 60 x 40 do not fit.
    draw (1.5f);
    EXPECT_GT (rescaledImageCount(), afterLight);
}

// drawSpriteFrame reports through its result whether it drew, which lets a caller paint a vector
// shape when there is no bitmap.
TEST(SkinPainter, missingSpriteLeavesTheLookAndFeelItsVectorPill)
{
    uitest::DarkAppearance dark;
    auto withSprite = blank (80, 28), without = blank (80, 28);
    {
        juce::Graphics g (withSprite);
        EXPECT_TRUE (drawSpriteFrame (g, { 0, 0, 80, 28 }, 1));
    }
    {
        // Hides the bitmaps until the end of this block only; the sprite image above had to be
        // drawn before it.
        uitest::VectorFallbacks fallbacks;
        juce::Graphics g (without);
        EXPECT_FALSE (drawSpriteFrame (g, { 0, 0, 80, 28 }, 1));
        // Checked before the pill is painted, because a failed sprite draw must leave nothing
        // beneath the fallback.
        EXPECT_EQ (opaquePixels (without), 0);
        QuilloLookAndFeel::drawPillBackground (g, { 0, 0, 80, 28 }, true, false, false, 0.0f, false, true);
    }
    EXPECT_GT (opaquePixels (without), 0);
    // The drawn pill is not the bitmap's face.
    EXPECT_FALSE (uitest::near (without.getPixelAt (40, 14), withSprite.getPixelAt (40, 14), 0));
}

TEST(SkinPainter, indicatorCrossFadesItsFrames)
{
    uitest::DarkAppearance dark;
    // Each call paints a fresh image, so no frame is blended over an earlier one. EXPECT is used
    // because ASSERT cannot appear in a lambda that returns a value.
    auto draw = [] (float amount) {
        auto image = blank (34, 22);
        juce::Graphics g (image);
        EXPECT_TRUE (drawIndicatorSprite (g, IndicatorKind::toggleSwitch, amount, { 0, 0, 34, 22 }, 1.0f));
        return image;
    };
    const auto off = draw (0.0f), on = draw (1.0f), half = draw (0.5f);
    // A point inside the track, where the off frame is grey and the on frame red.
    const juce::Point<int> p (10, 11);
    // The fade is the on frame at half alpha over the off frame. With opaque pixels, an off value
    // of 60 and an on value of 200 would give about 130; the tolerance of 3 absorbs rounding.
    auto expected = off.getPixelAt (p.x, p.y).overlaidWith (on.getPixelAt (p.x, p.y).withMultipliedAlpha (0.5f));
    EXPECT_TRUE (uitest::near (half.getPixelAt (p.x, p.y), expected, 3));
    // Red well above blue proves the on frame is really coloured; two equal grey frames would pass
    // the blend check alone. The channel values are promoted to int, so the difference cannot
    // wrap.
    EXPECT_GT (on.getPixelAt (p.x, p.y).getRed() - on.getPixelAt (p.x, p.y).getBlue(), 80);
    // Amount 1 draws only the on frame; amount 0 only the off frame.
    EXPECT_TRUE (uitest::near (draw (1.0f).getPixelAt (p.x, p.y), on.getPixelAt (p.x, p.y), 0));
    // An amount below the range is held at 0 and gives exactly the off frame.
    EXPECT_TRUE (uitest::near (draw (-3.0f).getPixelAt (p.x, p.y), off.getPixelAt (p.x, p.y), 0));
}

// Pins the ends, the clamping of input outside 0 to 1, and the shape in between.
TEST(SkinPainter, easeOutBezierEndsAndShape)
{
    EXPECT_FLOAT_EQ (easeOutBezier (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (easeOutBezier (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (easeOutBezier (-2.0f), 0.0f);
    EXPECT_FLOAT_EQ (easeOutBezier (5.0f), 1.0f);
    float previous = 0.0f;
    for (int i = 1; i <= 100; ++i)
    {
        const auto y = easeOutBezier ((float) i / 100.0f);
        // The curve may never fall from one step to the next; the small slack only allows for
        // float rounding.
        EXPECT_GE (y, previous - 1e-5f);
        previous = y;
    }
    // An ease-out: most of the way there by the middle.
    EXPECT_GT (easeOutBezier (0.5f), 0.85f);
    EXPECT_LT (easeOutBezier (0.5f), 0.95f);
}

TEST(SkinPainter, iconSecondColourFallsBackToTheMainColour)
{
    const auto main = juce::Colour (0xFF20C040u), second = juce::Colour (0xFF2040E0u);
    // Only the second colour varies between calls, so a difference between two results comes from
    // it.
    auto draw = [&] (juce::Colour secondColour) {
        auto image = blank (44, 44);
        juce::Graphics g (image);
        drawSkinIcon (g, pulse, { 0, 0, 44, 44 }, main, secondColour);
        return image;
    };
    // The pulse icon's circle (radius 9.5 of 22) takes the second colour; its line the main one.
    const auto ring = uitest::strongestPixel (draw (second), { 20, 2, 4, 2 });
    EXPECT_TRUE (uitest::near (ring, second, 8));
    // A fully transparent second colour stands for none given, so the circle takes the main
    // colour.
    const auto fallback = uitest::strongestPixel (draw (juce::Colours::transparentBlack), { 20, 2, 4, 2 });
    EXPECT_TRUE (uitest::near (fallback, main, 8));
    // This area lies 7 to 11 pixels left of the centre, well inside the circle, so only the line
    // can colour it.
    const auto line = uitest::strongestPixel (draw (second), { 11, 23, 4, 2 });
    EXPECT_TRUE (uitest::near (line, main, 8));
    // Search is drawn, not parsed; an unknown id draws nothing.
    auto unknown = blank (20, 20);
    juce::Graphics g (unknown);
    drawSkinIcon (g, 42, { 0, 0, 20, 20 }, main);
    EXPECT_EQ (opaquePixels (unknown), 0);
}

TEST(SkinPainter, nineSliceCentreIsTheBitmapsMiddleColour)
{
    uitest::DarkAppearance dark;
    for (bool light : { false, true })
    {
        theme::setLightAppearance (light);
        auto image = blank (300, 200);
        juce::Graphics g (image);
        drawCardBackground (g, { 30.0f, 30.0f, 240.0f, 140.0f });
        const auto& card = getSkinImage (SkinImageData::panel_card_dark_png, SkinImageData::panel_card_dark_pngSize,
                                         SkinImageData::panel_card_light_png, SkinImageData::panel_card_light_pngSize);
        // 121 is the middle index of the 243 pixel bitmap, and (150, 100) is the middle of the
        // card drawn from (30, 30) at 240 x 140.
        EXPECT_TRUE (uitest::near (image.getPixelAt (150, 100), card.getPixelAt (121, 121), 1));
        // No seam where the edge slices meet the centre fill.
        EXPECT_TRUE (uitest::near (image.getPixelAt (150, 100), image.getPixelAt (150, 60), 3));
        // Both probes, (150, 60) above and (60, 100) here, sit 30 pixels inside an edge of the
        // card.
        EXPECT_TRUE (uitest::near (image.getPixelAt (150, 100), image.getPixelAt (60, 100), 3));
    }
}

// An icon is recoloured once per colour pair and then drawn from that copy.
TEST(SkinPainter, iconsAreTintedOncePerColourAndDrawnFromThatCopy)
{
    SkinCacheHold hold;
    auto image = blank (40, 20);
    juce::Graphics g (image);
    // The qualified name avoids a clash with a global close function that system headers may
    // declare.
    drawSkinIcon (g, quillo::ui::close, { 2.0f, 2.0f, 14.0f, 14.0f }, juce::Colours::white);
    const auto afterFirst = skinCachedObjectCount();
    const auto drawnFirst = opaquePixels (image);
    EXPECT_GT (drawnFirst, 0);
    for (int i = 0; i < 5; ++i)
        drawSkinIcon (g, quillo::ui::close, { 2.0f, 2.0f, 14.0f, 14.0f }, juce::Colours::white);
    EXPECT_EQ (skinCachedObjectCount(), afterFirst);
    // Redrawing at the same place touches the same pixels, so the number of covered pixels stays
    // put even where edges grow more opaque.
    EXPECT_EQ (opaquePixels (image), drawnFirst);
    // The size stays 14 x 14, so the colour alone accounts for the one new cached object. The icon
    // starts at x 22, clear of the first one ending at 16, so the pixel count must rise.
    drawSkinIcon (g, quillo::ui::close, { 22.0f, 2.0f, 14.0f, 14.0f }, juce::Colours::red);
    EXPECT_EQ (skinCachedObjectCount(), afterFirst + 1);
    EXPECT_GT (opaquePixels (image), drawnFirst);
}
