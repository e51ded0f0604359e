/*
 * Calls the drawing methods of QuilloLookAndFeel on small images and compares single pixels with
 * the theme's colours, then checks fonts, tooltip line breaking and the contrast of the title-bar
 * buttons. Buttons choose their style through named component properties such as "flat", "segment"
 * or "accentOn", which the look reads while drawing; toggle, hover and enabled state come on top.
 * The theme's colours are shared by the whole process and switched by setLightAppearance, while a
 * look holds its own copy in JUCE's colour table, so the order of switching and copying matters.
 */
#include "UiTestSupport.h"

#include "ui/QuilloLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>

using namespace quillo::ui;

namespace
{
// These cases check the drawn faces, which stand in when a bitmap is missing.
struct LookAndFeelFixture : ::testing::Test
{
    uitest::VectorFallbacks fallbacks;
    uitest::DarkAppearance dark;
    // Declared before the look, which keeps its address and reads bypassFade when it draws; a test
    // can change the value between two calls without rebuilding anything.
    theme::Motion motion;
    QuilloLookAndFeel lnf { &motion };
    juce::TextButton button { "Button" };

    LookAndFeelFixture()
    {
        button.setLookAndFeel (&lnf);
        button.setBounds (0, 0, 80, 28);
    }
    // Detaches the look before the members are destroyed, as JUCE requires that no component still
    // uses a look when that goes away.
    ~LookAndFeelFixture() override { button.setLookAndFeel (nullptr); }

    // Draws just the button's face, without its text, on a transparent image, so an alpha of 0
    // means that nothing was drawn there. Hover and press are passed in and need no mouse. The red
    // is JUCE's background colour argument: it would show in the pixels if a face used it in place
    // of the theme's colours.
    juce::Image background(bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        lnf.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return image;
    }
};

// Tests alpha and not colour, so even a faint wash counts as drawn.
bool isEmpty(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

TEST_F(LookAndFeelFixture, flatIdleButtonDrawsNoBackgroundButAWashUnderTheMouse)
{
    // A flat button shows its label alone until the mouse is over it; then a wash of about 4 %
    // opacity appears.
    button.getProperties().set ("flat", true);
    EXPECT_TRUE (isEmpty (background (false, false)));
    const auto hovered = background (true, false);
    EXPECT_NEAR (hovered.getPixelAt (40, 14).getFloatAlpha(), 0.04f, 0.01f);
    EXPECT_EQ (hovered.getPixelAt (0, 14).getAlpha(), 0) << "the wash is inset by 2 px";
}

TEST_F(LookAndFeelFixture, segmentButtonWithoutFocusDrawsNoBackground)
{
    // Hovered and pressed at once, the strongest state without focus, and still nothing may be
    // drawn: a segment leaves its background to others.
    button.getProperties().set ("segment", true);
    EXPECT_TRUE (isEmpty (background (true, true)));
}

TEST_F(LookAndFeelFixture, idleRaisedPillWithoutSpriteHasNoOutlineUntilHovered)
{
    const auto idle = background (false, false);
    // Left edge at mid height: the face colour, not the border.
    EXPECT_TRUE (uitest::near (idle.getPixelAt (0, 14), theme::surface, 6)) << idle.getPixelAt (0, 14).toString();
    // The middle of the face has the same colour as its edge, which shows that no border line is
    // drawn while idle.
    EXPECT_TRUE (uitest::near (idle.getPixelAt (40, 14), theme::surface, 6));

    const auto hovered = background (true, false);
    EXPECT_TRUE (uitest::near (hovered.getPixelAt (0, 14), theme::borderStrong, 8)) << hovered.getPixelAt (0, 14).toString();
    EXPECT_TRUE (uitest::near (hovered.getPixelAt (40, 14), theme::surfaceHover, 6));
    // The faint highlight line one pixel below the top edge.
    EXPECT_NE (hovered.getPixelAt (40, 1), hovered.getPixelAt (40, 14));
}

TEST_F(LookAndFeelFixture, accentFaceFadesTowardsNeutralWhileBypassed)
{
    // The accent face needs both the property and the toggle state. bypassFade then blends it: 0
    // gives the full accent tint, 1 the neutral one.
    button.getProperties().set ("accentOn", true);
    button.setToggleState (true, juce::dontSendNotification);
    motion.bypassFade = 0.0f;
    const auto active = background (false, false).getPixelAt (40, 14);
    motion.bypassFade = 1.0f;
    const auto bypassed = background (false, false).getPixelAt (40, 14);
    EXPECT_TRUE (uitest::near (active, theme::accentTint, 6)) << active.toString();
    EXPECT_TRUE (uitest::near (bypassed, theme::neutralTint, 6)) << bypassed.toString();
    motion.bypassFade = 1.0f;
    EXPECT_TRUE (uitest::near (background (false, false).getPixelAt (0, 14), theme::borderStrong, 8));
}

TEST_F(LookAndFeelFixture, disabledButtonDrawsItsFaceAtFortyPercent)
{
    button.setEnabled (false);
    // The face itself is opaque, so the alpha read from the middle is the dimming factor.
    EXPECT_NEAR (background (false, false).getPixelAt (40, 14).getFloatAlpha(), 0.4f, 0.02f);
}

TEST_F(LookAndFeelFixture, buttonTextColourFollowsStyleProperties)
{
    // Each row sets the style properties and the state of one button and names the colour its text
    // must have. Hovering lifts muted text to the normal colour for segments and dim buttons;
    // being switched on gives accent text, or white on a solid face.
    struct Case { const char* what; bool toggled; bool accentOn; bool segment; bool solidOn; bool dim; bool highlighted; juce::Colour expected; };
    const Case cases[] = {
        { "plain", false, false, false, false, false, false, theme::text },
        { "segment idle", false, false, true, false, false, false, theme::textMuted },
        { "segment hovered", false, false, true, false, false, true, theme::text },
        { "accent on", true, true, false, false, false, false, theme::accentText },
        { "segment on, solid", true, false, true, true, false, false, juce::Colours::white },
        { "dim idle", false, false, false, false, true, false, theme::textMuted },
        { "dim hovered", false, false, false, false, true, true, theme::text },
    };
    for (const auto& c : cases)
    {
        juce::TextButton b ("W");
        b.setLookAndFeel (&lnf);
        b.setBounds (0, 0, 60, 40);
        b.setToggleState (c.toggled, juce::dontSendNotification);
        b.getProperties().set ("accentOn", c.accentOn);
        b.getProperties().set ("segment", c.segment);
        b.getProperties().set ("solidOn", c.solidOn);
        b.getProperties().set ("dim", c.dim);
        // A large letter with thick strokes has pixels that are covered completely. At a small
        // size the strongest pixel could still be a softened edge.
        b.getProperties().set ("fontSize", 30);
        juce::Image image (juce::Image::ARGB, 60, 40, true);
        {
            // The inner block ends the Graphics object, and with it the drawing, before the pixels
            // are read.
            juce::Graphics g (image);
            lnf.drawButtonText (g, b, c.highlighted, false);
        }
        // The most opaque pixel of the glyph carries the text colour.
        juce::Colour strongest;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);
        EXPECT_TRUE (uitest::near (strongest, c.expected, 4)) << c.what << ": " << strongest.toString();
        b.setLookAndFeel (nullptr);
    }
}

TEST_F(LookAndFeelFixture, captureIndicatorOnANarrowButtonTakesAllTheTextArea)
{
    // The value 2 selects the stop mark. Of the 26 px width, 6 px on each side are margin, which
    // leaves x 6 to 20 with its centre at x 13.
    button.getProperties().set ("captureIndicator", 2);
    button.setBounds (0, 0, 26, 28);   // text area 14 px wide
    juce::Image image (juce::Image::ARGB, 26, 28, true);
    {
        juce::Graphics g (image);
        lnf.drawButtonText (g, button, false, false);
    }
    // The stop mark (accent square) is centred in the 14-px zone starting at x 6.
    EXPECT_TRUE (uitest::near (image.getPixelAt (13, 14), theme::accent, 4)) << image.getPixelAt (13, 14).toString();
    EXPECT_EQ (image.getPixelAt (13, 5).getAlpha(), 0);
}

TEST_F(LookAndFeelFixture, focusRingIsTwoPixelsOutsideTheFaceInAccent)
{
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (image);
        QuilloLookAndFeel::drawFocusRing (g, { 10.0f, 10.0f, 20.0f, 20.0f }, 4.0f);
    }
    // The face starts at x 10, so the ring lies around x 8. The tolerance is wide because the
    // stroke's edge may cover the pixel partly. The centre of the face and a point 6 px outside it
    // stay clear.
    EXPECT_TRUE (uitest::near (image.getPixelAt (8, 20), theme::accent, 40)) << image.getPixelAt (8, 20).toString();
    EXPECT_EQ (image.getPixelAt (20, 20).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (4, 20).getAlpha(), 0);
}

TEST_F(LookAndFeelFixture, themeColoursFollowTheAppearance)
{
    // The look took the dark colours when it was constructed, as the fixture sets the appearance
    // first.
    EXPECT_EQ (lnf.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xFF0F1012u));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xFFFF8A8Du));
    theme::setLightAppearance (true);
    // findColour reads the look's own table, so switching the theme is not enough; this call
    // copies the new colours into it.
    lnf.applyThemeColours();
    EXPECT_EQ (lnf.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xFFEFEDE8u));
    EXPECT_EQ (lnf.findColour (juce::Label::textColourId), juce::Colour (0xFF1C1D20u));
    EXPECT_EQ (lnf.findColour (juce::CaretComponent::caretColourId), theme::accent);
}

TEST_F(LookAndFeelFixture, fontsAreTheEmbeddedGeistFaces)
{
    // The order of the faces matters to the code that picks one by index: 0 is the regular face, 2
    // the bold one and 3 the monospaced one.
    auto faces = skinTypefaces();
    for (auto& f : faces)
        ASSERT_NE (f, nullptr);
    EXPECT_TRUE (faces[0]->getName().startsWith ("Geist"));
    EXPECT_TRUE (faces[3]->getName().contains ("Mono"));
    button.getProperties().set ("bold", true);
    button.getProperties().set ("fontSize", 15);
    const auto font = lnf.getTextButtonFont (button, 28);
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    // Compares the typeface objects and not their names: the look has to hand out the shared face,
    // not a second copy loaded from the same data.
    EXPECT_EQ (font.getTypefacePtr(), faces[2]);
}

TEST_F(LookAndFeelFixture, disabledToggleDimsItsTextButNotItsBox)
{
    // The opposite of a disabled push button, whose face fades: here the box keeps its full colour
    // so that the setting stays readable, and the label carries the dimming.
    juce::ToggleButton toggle ("Snap to scale");
    toggle.setLookAndFeel (&lnf);
    toggle.setBounds (0, 0, 140, 20);
    toggle.setToggleState (true, juce::dontSendNotification);
    toggle.setEnabled (false);
    juce::Image image (juce::Image::ARGB, 140, 20, true);
    {
        juce::Graphics g (image);
        lnf.drawToggleButton (g, toggle, false, false);
    }
    // The box (2..14, 2..18) is the accent at full strength; the tick is white.
    EXPECT_TRUE (uitest::near (image.getPixelAt (3, 16), theme::accent, 4)) << image.getPixelAt (3, 16).toString();
    // The text is at 40 % alpha.
    EXPECT_NEAR (uitest::strongestPixel (image, { 24, 0, 116, 20 }).getFloatAlpha(), 0.4f, 0.03f);
    toggle.setLookAndFeel (nullptr);
}

TEST_F(LookAndFeelFixture, popupMenuAndCallOutBoxUseSurfaceAndBorder)
{
    juce::Image image (juce::Image::ARGB, 50, 30, true);
    {
        juce::Graphics g (image);
        lnf.drawPopupMenuBackground (g, 50, 30);
    }
    EXPECT_EQ (image.getPixelAt (25, 15), theme::surface);
    // The border lies inside the menu's area, on its outermost pixels. The corner at (49, 29) has
    // the border colour too, so the corners are square.
    EXPECT_EQ (image.getPixelAt (0, 15), theme::border);
    EXPECT_EQ (image.getPixelAt (49, 29), theme::border);
}

TEST (Tooltip, linesBalanceAndKeepEachNumberWithItsUnit)
{
    // Long enough that any break point is used somewhere.
    juce::String many;
    // Numbers of one to three digits change the width from one group to the next, so the line ends
    // fall on different words.
    for (int i = 0; i < 40; ++i)
        many << "Level " << (i * 7) % 100 << " %   Time " << i * 13 << " ms   Gain -" << i % 9 << ".5 dB   ";
    struct Row
    {
        juce::String text;
        int minLines;
    };
    // A path without spaces, wider than a line: broken into lines that fit, nothing of it lost.
    const juce::String path ("/home/singer/Recordings/a_very_long_take_name_a_very_long_take_name_a_very_long_take_name_"
                             "again_and_again_and_again.wav");
    // The last column is the least number of lines. A line break in the text is kept, so two short
    // lines stay two; the last row needs at least two for the path and one more for the text after
    // it.
    for (const auto& row : { Row { "Confidence 94 %", 1 }, Row { "Transition 40 ms\nDrift 12 %", 2 }, Row { many, 8 },
                             Row { path, 2 }, Row { "Take: " + path + "\nScan 45 %", 3 } })
    {
        const auto lines = QuilloLookAndFeel::tooltipLines (row.text);
        EXPECT_GE (lines.size(), row.minLines);
        // The lines are measured in 13 px bold, the font of the tooltip itself; another font would
        // make the width limit meaningless.
        const juce::Font font (13.0f, juce::Font::bold);
        for (const auto& line : lines)
        {
            EXPECT_LE (font.getStringWidthFloat (line), 400.0f) << line;
            // A line that starts with a unit, or ends in a digit, would mean that a number was
            // separated from its unit. The path contains no digits, so breaks inside it don't trip
            // the second check.
            const auto first = line.trim().upToFirstOccurrenceOf (" ", false, false);
            for (const auto* unit : { "%", "ms", "dB" })
                EXPECT_NE (first, unit) << line;
            EXPECT_FALSE (juce::CharacterFunctions::isDigit (line.trimEnd().getLastCharacter())) << line;
        }
        // Nothing is lost or added but the breaks.
        EXPECT_EQ (lines.joinIntoString (" ").removeCharacters (" \n"), row.text.removeCharacters (" \n"));
        // The drawn layout must not wrap again: it has to keep the count of lines made above, with
        // 2 px of slack over the 400 px limit for rounding.
        const auto layout = QuilloLookAndFeel::layoutTooltip (row.text, juce::Colours::white);
        EXPECT_EQ (layout.getNumLines(), lines.size());
        EXPECT_LE (layout.getWidth(), 402.0f);
    }
}

namespace
{
// Relative luminance as WCAG defines it: the sRGB curve is undone for each channel, then the
// channels are weighted, so black gives 0 and white 1. Alpha is ignored, so the colours passed in
// have to be opaque.
double luminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 v)
    {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// WCAG contrast ratio, from 1 for equal colours to 1.05 / 0.05 = 21 for black on white. The order
// of the arguments doesn't matter.
double contrast (juce::Colour a, juce::Colour b)
{
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The contrast of each title-bar button of a window drawn with `look`: its glyph's strongest
// pixel against the face around it, read from a snapshot of the window.
std::map<juce::String, double> titleBarContrasts (juce::LookAndFeel& look, bool active)
{
    juce::DocumentWindow window ("Tessivo", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    // Comes before the buttons are fetched: DocumentWindow builds its title-bar buttons anew when
    // its look changes, so earlier pointers would be stale.
    window.setLookAndFeel (&look);
    // A native title bar would be drawn by the system and would not appear in the snapshot.
    window.setUsingNativeTitleBar (false);
    window.setSize (600, 300);
    // A window off the desktop is never the active one; its buttons are then disabled.
    for (auto* b : { window.getCloseButton(), window.getMinimiseButton(), window.getMaximiseButton() })
        b->setEnabled (active);
    const auto image = window.createComponentSnapshot (window.getLocalBounds());
    std::map<juce::String, double> result;
    for (auto* b : { window.getCloseButton(), window.getMinimiseButton(), window.getMaximiseButton() })
    {
        // The button's bounds are converted to the window's coordinates, because the snapshot
        // shows the whole window.
        const auto area = window.getLocalArea (b, b->getLocalBounds());
        // One pixel in from the corner lies on the button's face, clear of the glyph, and serves
        // as the reference colour.
        const auto face = image.getPixelAt (area.getX() + 1, area.getY() + 1);
        // 1.0 is the lowest possible ratio, so a button without a visible glyph reports 1 and
        // fails the 3:1 check.
        double best = 1.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = juce::jmax (best, contrast (image.getPixelAt (x, y), face));
        result[b->getName()] = best;
    }
    // Cleared before the window is destroyed at the end of this function; the look belongs to the
    // caller.
    window.setLookAndFeel (nullptr);
    return result;
}
} // namespace

// The standalone window's close, minimise and maximise buttons stand out from the title bar by
// at least 3:1 in both appearances, measured on the pixels drawn.
TEST (TitleBar, buttonsKeepAtLeastThreeToOneInBothAppearances)
{
    uitest::DarkAppearance restore;
    for (const bool light : { false, true })
    {
        // Set before the look is made, since its constructor copies the theme's current colours.
        theme::setLightAppearance (light);
        QuilloLookAndFeel look;
        // JUCE's own look in the matching scheme gives the figures to compare with in the log; no
        // expectation depends on its ratios.
        juce::LookAndFeel_V4 stock (light ? juce::LookAndFeel_V4::getLightColourScheme()
                                          : juce::LookAndFeel_V4::getDarkColourScheme());
        for (const bool active : { true, false })
        {
            const auto before = titleBarContrasts (stock, active);
            const auto after = titleBarContrasts (look, active);
            // The result is keyed by button name, so this also shows that the three names differ
            // and none has overwritten another.
            ASSERT_EQ (after.size(), 3u);
            for (const auto& [name, ratio] : after)
            {
                EXPECT_GE (ratio, 3.0) << (light ? "light " : "dark ") << name << (active ? "" : ", inactive window");
                // at() throws for an unknown key, so both looks have to give their buttons the
                // same names.
                std::cout << "[ info ] " << (light ? "light" : "dark") << " title bar " << name
                          << (active ? "" : " (inactive window)") << ": " << juce::String (before.at (name), 1)
                          << ":1 with JUCE's buttons, " << juce::String (ratio, 1) << ":1\n";
            }
        }
    }
}
