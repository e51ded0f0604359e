/*
 * Exercises the small controls of the editor (buttons, key and scale picker, mode selector,
 * overlay panel) one at a time, without an editor window. State is checked by reading members,
 * titles and callbacks; looks are checked by painting a control into an image and sampling pixels
 * against theme colours with a tolerance. Tests that sample pixels put a DarkAppearance in scope
 * before painting, because the expected colours come from the theme. Clicks and parameter changes
 * are followed by a message pump before their results are read.
 */
#include "UiTestSupport.h"

#include "core/QuilloAudioProcessor.h"
#include "ui/ButtonWidgets.h"
#include "ui/KeyScalePicker.h"
#include "ui/ModeSelector.h"
#include "ui/QuilloLookAndFeel.h"

#include <gtest/gtest.h>

using namespace quillo::ui;

// The tag is a separate field: a change to it alone costs one repaint, while the title stays
// "Preset: Lead Vocal" without the tag.
TEST(PresetButton, unchangedNameDoesNotRepaintAndATagChangeKeepsTheTitle)
{
    PresetButton b;
    b.setBounds (0, 0, 200, 28);
    b.setPresetName ("Lead Vocal", "");
    EXPECT_EQ (b.getTitle(), "Preset: Lead Vocal");
    // The counter is attached after the first name is set, so that the initial change is not
    // counted and the next identical call must leave it at 0.
    auto& repaints = uitest::countRepaints (b);
    b.setPresetName ("Lead Vocal", "");
    EXPECT_EQ (repaints.count, 0);
    b.setPresetName ("Lead Vocal", "*");
    EXPECT_EQ (repaints.count, 1);
    EXPECT_EQ (b.tag, "*");
    EXPECT_EQ (b.getTitle(), "Preset: Lead Vocal");
}

// The preset name is left empty, so the only text that could reach the pixels left of the tag box
// is the tag itself running over.
TEST(PresetButton, longTagIsClippedToItsBox)
{
    uitest::DarkAppearance dark;
    PresetButton b;
    b.setBounds (0, 0, 200, 28);
    b.setPresetName ("", "MODIFIED MODIFIED MODIFIED");
    const auto image = uitest::paint (b);
    // The tag box ends 28 px before the chevron and is 60 px wide: 110..170.
    const auto face = image.getPixelAt (100, 14);
    // Takes the largest green difference from the bare face along the middle row, staying 2 px
    // inside both box edges. One strongly different pixel is enough to prove that text was drawn.
    int contrast = 0;
    for (int x = 112; x < 168; ++x)
        contrast = juce::jmax (contrast, std::abs ((int) image.getPixelAt (x, 14).getGreen() - (int) face.getGreen()));
    EXPECT_GT (contrast, 40) << "tag drawn inside its box";
    // Nothing of the tag left of its box.
    for (int x = 14; x < 108; ++x)
        ASSERT_TRUE (uitest::near (image.getPixelAt (x, 14), image.getPixelAt (14, 14), 2)) << x;
}

TEST(KeyScaleButton, keyIsDimmedForTheChromaticScale)
{
    uitest::DarkAppearance dark;
    KeyScaleButton b;
    b.setBounds (0, 0, 160, 28);
    // The key glyphs are 12 px from the left; the pill face lies under them, so compare
    // the most contrasting pixel with the two candidate colours.
    auto keyColour = [&b] (const juce::String& scale) {
        // The scale is set before each paint, so one button serves both cases and keeps the scale
        // of the last call.
        b.setKeyScale ("C", scale);
        const auto image = uitest::paint (b);
        juce::Colour best;
        // Starting at -1 lets the first pixel win even when it equals the face, so best is set
        // even if no glyph is drawn.
        int bestDistance = -1;
        const auto face = image.getPixelAt (4, 14);
        for (int y = 6; y < 22; ++y)
            for (int x = 12; x < 22; ++x)
            {
                const auto px = image.getPixelAt (x, y);
                const int d = std::abs (px.getRed() - face.getRed()) + std::abs (px.getGreen() - face.getGreen());
                if (d > bestDistance) { bestDistance = d; best = px; }
            }
        return best;
    };
    EXPECT_TRUE (uitest::near (keyColour ("Major"), theme::text, 24)) << keyColour ("Major").toString();
    EXPECT_TRUE (uitest::near (keyColour ("Chromatic"), theme::textDim, 24)) << keyColour ("Chromatic").toString();
    // The last paint above used Chromatic, so the title must carry that scale, with the key still
    // named although it is dimmed.
    EXPECT_EQ (b.getTitle(), "Key and scale: C Chromatic");
}

// Two inputs are kept apart here: the label reads the toggle state, while the icon colour reads
// motion.bypassFade. The toggle stays on for both paints, so the colour change can come only from
// the fade.
TEST(BypassButton, iconDarkensAsTheBypassFadeRisesAndLabelFollowsTheToggle)
{
    uitest::DarkAppearance dark;
    theme::Motion motion;
    BypassButton b (motion);
    b.setBounds (0, 0, 100, 28);
    EXPECT_EQ (b.label(), "Bypass");
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (b.label(), "Bypassed");

    auto reddest = [&b] {
        const auto image = uitest::paint (b);
        // -255 is the lowest possible red minus green, so the first pixel replaces it. A grey
        // pixel scores about 0 and a strong red one well above 100.
        int best = -255;
        for (int y = 8; y < 20; ++y)
            for (int x = 12; x < 24; ++x)
            {
                const auto px = image.getPixelAt (x, y);
                best = juce::jmax (best, (int) px.getRed() - (int) px.getGreen());
            }
        return best;
    };
    motion.bypassFade = 0.0f;
    EXPECT_GT (reddest(), 100);
    motion.bypassFade = 1.0f;
    EXPECT_LT (reddest(), 20);
}

TEST(SwitchButton, trackAndThumbShowTheState)
{
    uitest::VectorFallbacks fallbacks;
    uitest::DarkAppearance dark;
    SwitchButton b;
    // The track covers x 8 to 32. When on, x 10 shows bare track and x 25 the thumb; when off, x
    // 28 shows track and x 14 the thumb, so the samples also prove that the thumb changes sides.
    b.setBounds (0, 0, 40, 21);   // track at (8, 4), 24 x 13
    b.setToggleState (true, juce::dontSendNotification);
    auto image = uitest::paint (b);
    EXPECT_TRUE (uitest::near (image.getPixelAt (10, 10), theme::accent, 4)) << image.getPixelAt (10, 10).toString();
    EXPECT_EQ (image.getPixelAt (25, 10), juce::Colours::white);
    b.setToggleState (false, juce::dontSendNotification);
    image = uitest::paint (b);
    EXPECT_TRUE (uitest::near (image.getPixelAt (28, 10), theme::border, 4)) << image.getPixelAt (28, 10).toString();
    EXPECT_TRUE (uitest::near (image.getPixelAt (14, 10), theme::textMuted, 4)) << image.getPixelAt (14, 10).toString();
}

// The picker sizes itself from its lists; no bounds are set here. The numbers after each list are
// the indices selected at the start: 9 is A and 1 is Major.
TEST(KeyScalePicker, twelveKeysAndEightScalesMakeA450By172Grid)
{
    const juce::StringArray keys { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const juce::StringArray scales { "Chromatic", "Major", "Natural Minor", "Harmonic Minor",
                                     "Melodic Minor", "Major Pentatonic", "Minor Pentatonic", "Custom" };
    KeyScalePicker picker (keys, 9, scales, 1);
    EXPECT_EQ (picker.getWidth(), 450);
    EXPECT_EQ (picker.getHeight(), 172);
    ASSERT_EQ (picker.keyCells.size(), 12);
    ASSERT_EQ (picker.scaleCells.size(), 8);
    // Keys run four to a row, 32 px apart: index 5 is second in the second row, one row below
    // index 1 at y 34.
    EXPECT_EQ (picker.keyCells[5]->getBounds(), juce::Rectangle<int> (54, 66, 36, 28));
    // Scales run two to a row, so index 7 ends the fourth row: y = 34 + 3 x 32 = 130. Its right
    // and bottom edges, 436 and 158, leave a 14 px margin inside 450 by 172.
    EXPECT_EQ (picker.scaleCells[7]->getBounds(), juce::Rectangle<int> (314, 130, 122, 28));
    EXPECT_EQ (picker.keyCells[9]->getTitle(), "Key: A");
    EXPECT_TRUE (picker.keyCells[9]->getToggleState());
    EXPECT_TRUE (picker.scaleCells[1]->getToggleState());
}

// A handler may read the cells to learn the selection, so the old cell must be off and the new one
// on by the time onKey runs. The check is therefore made inside the callback.
TEST(KeyScalePicker, clickSelectsOneCellOfItsGroupBeforeTheCallback)
{
    KeyScalePicker picker ({ "C", "D", "E" }, 0, { "Major", "Minor" }, 1);
    std::vector<int> seen;
    bool selectedBeforeCallback = false;
    picker.onKey = [&] (int i) {
        seen.push_back (i);
        selectedBeforeCallback = picker.keyCells[i]->getToggleState() && ! picker.keyCells[0]->getToggleState();
    };
    picker.keyCells[2]->triggerClick();
    // triggerClick posts a message instead of clicking at once, so nothing has happened until the
    // queue is pumped.
    uitest::pump (30);
    ASSERT_EQ (seen, std::vector<int> { 2 });
    EXPECT_TRUE (selectedBeforeCallback);
    EXPECT_FALSE (picker.keyCells[1]->getToggleState());
    EXPECT_TRUE (picker.scaleCells[1]->getToggleState()) << "the other group is untouched";
    EXPECT_FALSE (picker.scaleCells[0]->getToggleState());
}

TEST(KeyScalePicker, selectedCellTextIsWhite)
{
    uitest::DarkAppearance dark;
    QuilloLookAndFeel lnf;
    // The empty scale list with index -1 gives a picker with keys only and no scale selected.
    KeyScalePicker picker ({ "C", "D" }, 1, {}, -1);
    picker.setLookAndFeel (&lnf);
    const auto image = uitest::paint (picker);
    // Cell D at (54, 34); the accent face with white text.
    EXPECT_TRUE (uitest::near (image.getPixelAt (56, 36), theme::accent, 4));
    // Scans the inside of the cell for its brightest green; the limit of 240 instead of 255 leaves
    // room for antialiased glyph edges.
    int brightest = 0;
    for (int y = 38; y < 58; ++y)
        for (int x = 60; x < 84; ++x)
            brightest = juce::jmax (brightest, (int) image.getPixelAt (x, y).getGreen());
    EXPECT_GT (brightest, 240);
    picker.setLookAndFeel (nullptr);
}

TEST(ModeSelector, parameterValueSelectsTheNearestSegmentClamped)
{
    // The range is wider than the three segments on purpose, so values below 0 and above 2 reach
    // the clamp. The last argument is the default, 1, which the selector must show without a pump.
    juce::AudioParameterFloat raw ("rawMode", "Raw mode", -5.0f, 10.0f, 1.0f);
    theme::Motion motion;
    ModeSelector selector (raw, motion);
    EXPECT_EQ (selector.selected, 1) << "follows the parameter at once";
    struct Case { float value; int expected; };
    for (auto c : { Case { 1.6f, 2 }, Case { -3.0f, 0 }, Case { 7.0f, 2 }, Case { 0.4f, 0 }, Case { 1.2f, 1 } })
    {
        // The host call takes a normalised value, so the plain one is converted first: 1.6 becomes
        // 6.6 / 15 = 0.44, and the selector must turn it back and round to segment 2.
        raw.setValueNotifyingHost (raw.convertTo0to1 (c.value));
        uitest::pump (30);
        EXPECT_EQ (selector.selected, c.expected) << c.value;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (selector.segments[i].getToggleState(), i == c.expected) << c.value;
    }
}

// A host records automation between a gesture's begin and end, so one click must produce exactly
// one pair around the new value.
TEST(ModeSelector, clickingASegmentSetsTheModeAsOneGesture)
{
    QuilloAudioProcessor processor;
    auto* mode = processor.parameters.getParameter ("mode");
    ASSERT_NE (mode, nullptr);
    uitest::GestureCounter gestures;
    mode->addListener (&gestures);
    theme::Motion motion;
    ModeSelector selector (*mode, motion);
    EXPECT_EQ (selector.segments[1].getTitle(), "Mode: Balanced");

    selector.segments[2].triggerClick();
    uitest::pump (50);
    EXPECT_NEAR (mode->convertFrom0to1 (mode->getValue()), 2.0f, 1e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (selector.selected, 2);
    // The counter is destroyed before the processor that owns the parameter, so it must be removed
    // or the parameter would keep a dangling listener.
    mode->removeListener (&gestures);
}

TEST(ModeSelector, segmentsAreEqualTwoPixelsApartAndTheIndicatorSlides)
{
    juce::AudioParameterFloat raw ("rawMode", "Raw mode", 0.0f, 2.0f, 0.0f);
    theme::Motion motion;
    ModeSelector selector (raw, motion);
    selector.setBounds (0, 0, 200, 30);
    // Three segments of 64 px, two gaps of 2 and two margins of 2 fill the 200 px, giving left
    // edges 2, 68 and 134.
    EXPECT_EQ (selector.segments[0].getBounds(), juce::Rectangle<int> (2, 2, 64, 26));
    EXPECT_EQ (selector.segments[1].getBounds(), juce::Rectangle<int> (68, 2, 64, 26));
    EXPECT_EQ (selector.segments[2].getBounds(), juce::Rectangle<int> (134, 2, 64, 26));

    EXPECT_TRUE (selector.advanceIndicator());
    EXPECT_FLOAT_EQ (selector.indicatorX, 2.0f) << "snaps on the first frame";
    raw.setValueNotifyingHost (1.0f);
    uitest::pump (30);
    selector.advanceIndicator();
    // Each frame covers 22 % of the remaining way: from 2 towards 134 is 132 px, so the first step
    // lands at 31.04.
    EXPECT_NEAR (selector.indicatorX, 2.0f + 132.0f * 0.22f, 1e-3f);
    motion.reduceMotion = true;
    selector.advanceIndicator();
    EXPECT_FLOAT_EQ (selector.indicatorX, 134.0f);
    // The return value tells whether the indicator moved, so a settled one reports false.
    EXPECT_FALSE (selector.advanceIndicator());

    uitest::DarkAppearance dark;
    QuilloLookAndFeel lnf;
    selector.setLookAndFeel (&lnf);
    const auto image = uitest::paint (selector);
    // lnf is declared after the selector and is destroyed first, so it has to be detached before
    // the scope ends.
    selector.setLookAndFeel (nullptr);
    EXPECT_TRUE (uitest::near (image.getPixelAt (150, 5), theme::accent, 4));
    EXPECT_TRUE (uitest::near (image.getPixelAt (20, 5), theme::windowBackground, 4));
}

// The return value says whether the key was consumed. Ctrl+Escape and other keys must return
// false, so that they can travel on to other handlers, and must leave the panel open.
TEST(OverlayPanel, escapeAloneHidesThePanel)
{
    OverlayPanel panel;
    panel.setVisible (true);
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (panel.isVisible());
    EXPECT_FALSE (panel.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (panel.isVisible());
    EXPECT_TRUE (panel.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panel.isVisible());
}

TEST(IconButton, labelledSearchButtonHasAColourfulOutline)
{
    uitest::DarkAppearance dark;
    IconButton b ("Find scale", search);
    b.setBounds (0, 0, 120, 28);
    EXPECT_EQ (b.getTooltip(), "Find scale");
    EXPECT_EQ (b.getTitle(), "Find scale");
    // Columns 0 and 119 are the first and last of the 120 px button, so the samples hit the
    // outline itself at mid-height.
    const auto image = uitest::paint (b);
    // Left edge red, right edge violet, at 80 % opacity over the pill.
    const auto left = image.getPixelAt (0, 14), right = image.getPixelAt (119, 14);
    EXPECT_GT ((int) left.getRed() - (int) left.getBlue(), 80) << left.toString();
    EXPECT_GT ((int) right.getBlue() - (int) right.getGreen(), 80) << right.toString();
}

TEST(IconButton, iconIsMutedUntilHighlighted)
{
    uitest::DarkAppearance dark;
    IconButton b ("Settings", settings);
    b.setBounds (0, 0, 28, 28);
    const auto image = uitest::paint (b);
    const auto face = image.getPixelAt (2, 14);
    // The pixel that differs most from the face is taken as the icon's full colour, since
    // antialiased edge pixels are blends of the two. The scan covers the middle 14 by 14 px of the
    // button.
    juce::Colour best;
    int bestDistance = -1;
    for (int y = 7; y < 21; ++y)
        for (int x = 7; x < 21; ++x)
        {
            const auto px = image.getPixelAt (x, y);
            const int d = std::abs ((int) px.getGreen() - (int) face.getGreen());
            if (d > bestDistance) { bestDistance = d; best = px; }
        }
    EXPECT_TRUE (uitest::near (best, theme::textMuted, 30)) << best.toString();
}
