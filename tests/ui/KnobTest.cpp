/*
 * Drives a Knob through hand-made mouse events, animation frames and snapshots, and checks its
 * value, its drawn arc, its text editor and its link to a processor parameter. The knob keeps two
 * numbers apart: the slider value, which changes at once, and shownValue, which advanceAnimation
 * moves towards it and the painted arc follows. Time and the reduce-motion and bypass states come
 * from a theme::Motion that the test owns and changes between frames, so no real clock is
 * involved. The first advanceAnimation call snaps, so a test that wants to see smoothing has to
 * spend one frame before it changes the value.
 */
#include "UiTestSupport.h"

#include "core/QuilloAudioProcessor.h"
#include "ui/Knob.h"

#include <gtest/gtest.h>

using namespace quillo::ui;

namespace
{
// A compact knob of 84 by 100 px at the middle of a 0 to 1 range, so that a drag distance reads
// directly as a fraction of the range. No frame has run yet when a test body starts, so shownValue
// has not caught up with 0.5.
struct KnobFixture : ::testing::Test
{
    uitest::DarkAppearance dark;
    // Declared before the knob because the knob is constructed with it; members are built in this
    // order and destroyed in reverse.
    theme::Motion motion;
    Knob knob { "Retune", Knob::Size::compact, motion };

    KnobFixture()
    {
        knob.setBounds (0, 0, 84, 100);
        knob.setRange (0.0, 1.0);
        knob.setValue (0.5, juce::dontSendNotification);
    }

    // Presses at fromY and moves to toY without letting go, so the knob is still in its drag when
    // this returns. Both events carry the same press position, from which the drag distance is
    // measured; moving up, to a smaller y, raises the value.
    void drag(float fromY, float toY)
    {
        const juce::Point<float> down (42.0f, fromY);
        knob.mouseDown (uitest::mouseAt (knob, down, down));
        knob.mouseDrag (uitest::mouseAt (knob, { 42.0f, toY }, down));
    }
    // Ends a drag begun by drag(); fromY has to be the same press position that was passed there.
    void release(float y, float fromY)
    {
        knob.mouseUp (uitest::mouseAt (knob, { 42.0f, y }, { 42.0f, fromY }));
    }
};
} // namespace

TEST_F(KnobFixture, firstFrameSnapsTheArcThenItSmooths)
{
    EXPECT_TRUE (knob.advanceAnimation());
    EXPECT_FLOAT_EQ (knob.shownValue, 0.5f);
    knob.setValue (1.0, juce::dontSendNotification);
    knob.advanceAnimation();
    // One frame covers 18 % of the remaining distance: from 0.5 towards 1.0 that is 0.5 + 0.09 =
    // 0.59.
    EXPECT_NEAR (knob.shownValue, 0.5f + 0.5f * 0.18f, 1e-5f);
}

TEST_F(KnobFixture, smoothingIsTheSameAt120HzAsAt60Hz)
{
    knob.advanceAnimation();
    knob.setValue (1.0, juce::dontSendNotification);
    // Two half-length frames must leave as much distance as one full frame. A full frame leaves
    // 0.82 of it, so each half frame has to leave the square root, about 0.9055, and 0.9055
    // squared is 0.82 again. Applying a flat 9 % twice would leave 0.8281 and miss the tolerance.
    motion.frameDelta = 1.0 / 120.0;
    knob.advanceAnimation();
    knob.advanceAnimation();
    EXPECT_NEAR (knob.shownValue, 0.5f + 0.5f * 0.18f, 1e-5f);
}

TEST_F(KnobFixture, dragFollowsTheMouseWithoutSmoothingAndSmoothsAfterRelease)
{
    knob.advanceAnimation();
    // 180 px is the full range of a compact knob: 45 px up is a quarter.
    drag (50.0f, 5.0f);
    EXPECT_NEAR (knob.getValue(), 0.75, 1e-6);
    EXPECT_TRUE (knob.isDragging());
    knob.advanceAnimation();
    // One frame is enough to reach 0.75 here; with smoothing it would have stopped at 0.5 + 0.25 *
    // 0.18 = 0.545.
    EXPECT_FLOAT_EQ (knob.shownValue, 0.75f);
    release (5.0f, 50.0f);
    EXPECT_FALSE (knob.isDragging());
    knob.setValue (0.25, juce::dontSendNotification);
    knob.advanceAnimation();
    // Smoothing is back after the release: one frame from 0.75 towards 0.25 reaches about 0.66,
    // well above the 0.35 tested, while a snap would give 0.25.
    EXPECT_GT (knob.shownValue, 0.25f + 0.1f);
}

TEST_F(KnobFixture, regularKnobNeedsTwoHundredPixelsForTheFullRange)
{
    Knob big ("Speed", Knob::Size::regular, motion);
    big.setBounds (0, 0, 120, 150);
    big.setRange (0.0, 1.0);
    big.setValue (0.0, juce::dontSendNotification);
    const juce::Point<float> down (60.0f, 120.0f);
    big.mouseDown (uitest::mouseAt (big, down, down));
    // 50 px up out of 200 is a quarter of the range. At the compact knob's 180 px it would be
    // 0.278, so the two sizes can't be mixed up unnoticed.
    big.mouseDrag (uitest::mouseAt (big, { 60.0f, 70.0f }, down));
    EXPECT_NEAR (big.getValue(), 0.25, 1e-6);
    big.mouseUp (uitest::mouseAt (big, { 60.0f, 70.0f }, down));
}

TEST_F(KnobFixture, reduceMotionSnapsTheArcButDimmingStillEases)
{
    motion.reduceMotion = true;
    knob.advanceAnimation();
    knob.setValue (0.9, juce::dontSendNotification);
    knob.setEnabled (false);
    knob.advanceAnimation();
    EXPECT_FLOAT_EQ (knob.shownValue, 0.9f);
    // The dimming moves from 1.0 towards 0.38, a distance of 0.62, by 30 % in a frame: 1 - 0.186 =
    // 0.814. It has its own rate and ignores reduceMotion, unlike the arc.
    EXPECT_NEAR (knob.enabledAmount, 1.0f - 0.62f * 0.3f, 1e-5f);
}

// A regular knob has an arc wide enough to read its colour between the core line and
// the edge: centre (60, 72), arc radius 40, thickness 5, so x 101 lies on the arc alone.
struct RegularKnobFixture : ::testing::Test
{
    uitest::DarkAppearance dark;
    theme::Motion motion;
    Knob knob { "Pitch", Knob::Size::regular, motion };
    RegularKnobFixture()
    {
        knob.setBounds (0, 0, 120, 150);
        knob.setRange (0.0, 1.0);
        knob.setValue (1.0, juce::dontSendNotification);
        // Uses up the snapping first frame, so the arc is full when a test starts and covers the
        // three o'clock point that arcPixel reads.
        knob.advanceAnimation();
    }
    // Reads the point 41 px right of the centre, inside the stroke, which runs from 37.5 to 42.5
    // px. The value arc gets there only above half the range, so below that this pixel shows the
    // track.
    juce::Colour arcPixel(const juce::Image& image) const { return image.getPixelAt (101, 72); }
};

TEST_F(RegularKnobFixture, disabledKnobFadesToThirtyEightPercentWithAGreyArcAndNoGlow)
{
    knob.glow = true;
    knob.setEnabled (false);
    // Each frame leaves 70 % of the distance to 0.38, so after 60 frames the rest is far below the
    // tolerance and the knob can report that it has settled.
    for (int i = 0; i < 60; ++i)
        knob.advanceAnimation();
    EXPECT_NEAR (knob.enabledAmount, 0.38f, 0.001f);
    // The return value tells the caller whether another repaint is needed. A knob that kept
    // returning true would repaint for ever while nothing moves.
    EXPECT_FALSE (knob.advanceAnimation()) << "settled: no more repaints";

    const auto image = uitest::paint (knob);
    const auto px = arcPixel (image);
    EXPECT_NEAR (px.getFloatAlpha(), 0.38f, 0.03f) << px.toString();
    // The fade scales opacity and leaves the hue alone, so the colour is compared with its alpha
    // put back to 255. The tolerance is wider than in the opaque cases because colour read back at
    // 38 % alpha is coarser.
    EXPECT_TRUE (uitest::near (px.withAlpha ((juce::uint8) 255), theme::borderStrong, 6)) << px.toString();
    // This point is 52 px from the centre, beyond the stroke's outer edge at 42.5 px, so only a
    // glow could colour it. The glow flag is still set here; being disabled is what suppresses it.
    EXPECT_EQ (image.getPixelAt (60 + 52, 72).getAlpha(), 0) << "no glow outside the arc";
}

TEST_F(RegularKnobFixture, idleArcIsGreyAndAGlowingKnobIsAccentWithAHalo)
{
    auto image = uitest::paint (knob);
    EXPECT_TRUE (uitest::near (arcPixel (image), theme::knobArcIdle, 4)) << arcPixel (image).toString();
    // The same point outside the stroke as for the disabled knob: transparent as long as the knob
    // doesn't glow.
    EXPECT_EQ (image.getPixelAt (60 + 52, 72).getAlpha(), 0);

    knob.glow = true;
    image = uitest::paint (knob);
    EXPECT_TRUE (uitest::near (arcPixel (image), theme::accent, 4)) << arcPixel (image).toString();
    EXPECT_GT (image.getPixelAt (60 + 52, 72).getAlpha(), 0) << "glow ring outside the arc";

    // Bypassed, the glow goes and the arc turns towards the strong border colour.
    motion.bypassFade = 1.0f;
    // No advanceAnimation call is needed in between: paint reads glow and bypassFade directly, and
    // bypassFade wins although glow is still true.
    image = uitest::paint (knob);
    EXPECT_TRUE (uitest::near (arcPixel (image), theme::borderStrong, 4)) << arcPixel (image).toString();
    EXPECT_EQ (image.getPixelAt (60 + 52, 72).getAlpha(), 0);
}

TEST_F(RegularKnobFixture, arcEndsAtTheValue)
{
    knob.setValue (0.5, juce::dontSendNotification);
    // The constructor has already used the frame that snaps. With smoothing, this frame would take
    // the arc from 1.0 only to 0.91, and three o'clock would still be covered.
    motion.reduceMotion = true;
    knob.advanceAnimation();
    const auto image = uitest::paint (knob);
    // Half way the arc reaches twelve o'clock: the left side (nine o'clock) is value
    // arc, the right side (three o'clock) only track.
    EXPECT_TRUE (uitest::near (image.getPixelAt (18, 72), theme::knobArcIdle, 4)) << image.getPixelAt (18, 72).toString();
    EXPECT_TRUE (uitest::near (image.getPixelAt (101, 72), theme::knobTrack, 4)) << image.getPixelAt (101, 72).toString();
}

// The unit is what trails the number, with or without a space between them. Text with no number to
// split off, such as a lone percent sign, and text ending in a digit, such as a note name, stay
// whole in the number part with an empty unit.
TEST(KnobText, valueTextSplitsIntoNumberAndUnit)
{
    struct Case { const char* text; const char* number; const char* unit; };
    const Case cases[] = {
        { "-12.0 dB", "-12.0", "dB" },
        { "50%", "50", "%" },
        { "440.0", "440.0", "" },
        { "+3 st", "+3", "st" },
        { "%", "%", "" },
        { "A4", "A4", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto [number, unit] = Knob::splitValueText (juce::CharPointer_UTF8 (c.text));
        EXPECT_EQ (number, juce::String (c.number)) << c.text;
        EXPECT_EQ (unit, juce::String (c.unit)) << c.text;
    }
}

TEST_F(KnobFixture, doubleClickOnTheValueOpensTheEditorAndReturnCommits)
{
    knob.unit = " dB";
    // The value box is the bottom 16 px of the knob, y 84 to 100. A double click at y 40 misses
    // it, one at y 92 hits it.
    knob.mouseDoubleClick (uitest::mouseAt (knob, { 42.0f, 40.0f }, { 42.0f, 40.0f }, {}, 2));
    EXPECT_FALSE (knob.editing) << "outside the value box";

    knob.mouseDoubleClick (uitest::mouseAt (knob, { 42.0f, 92.0f }, { 42.0f, 92.0f }, {}, 2));
    ASSERT_TRUE (knob.editing);
    EXPECT_TRUE (knob.editor.isVisible());
    EXPECT_EQ (knob.editor.getBounds(), juce::Rectangle<int> (0, 84, 84, 16));
    EXPECT_TRUE (knob.editor.getText().endsWith (" dB"));

    // Typed text may carry spaces and the unit; both are dropped before the number is read, so
    // this commits 0.25.
    knob.editor.setText ("  0.25 dB ");
    knob.endTextEdit (true);
    EXPECT_FALSE (knob.editor.isVisible());
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.25);
}

TEST_F(KnobFixture, blankTextAndEscapeLeaveTheValue)
{
    // Two ways to leave the value alone: committing blank text, which must not be read as zero,
    // and dropping a valid number by ending the edit with false. Both have to close the editor as
    // well.
    for (auto [text, commit] : { std::pair<const char*, bool> { "   ", true }, { "0.9", false } })
    {
        knob.mouseDoubleClick (uitest::mouseAt (knob, { 42.0f, 92.0f }, { 42.0f, 92.0f }, {}, 2));
        knob.editor.setText (text);
        knob.endTextEdit (commit);
        EXPECT_DOUBLE_EQ (knob.getValue(), 0.5) << text;
        EXPECT_FALSE (knob.editing);
    }
    // Text that is not a number gets whatever the conversion yields.
    knob.mouseDoubleClick (uitest::mouseAt (knob, { 42.0f, 92.0f }, { 42.0f, 92.0f }, {}, 2));
    knob.editor.setText ("loud");
    knob.endTextEdit (true);
    // Compared with the slider's own conversion and not with a fixed number, so the case pins down
    // only that such text is passed on and not treated like blank text.
    EXPECT_DOUBLE_EQ (knob.getValue(), knob.getValueFromText ("loud"));
}

TEST_F(KnobFixture, disabledKnobIgnoresDoubleClick)
{
    knob.setEnabled (false);
    knob.mouseDoubleClick (uitest::mouseAt (knob, { 42.0f, 92.0f }, { 42.0f, 92.0f }, {}, 2));
    EXPECT_FALSE (knob.editing);
}

// The attachment ties the knob to a real parameter, which supplies range and step. A host records
// automation between the begin and end of a gesture, so a drag has to open one and close it on
// release, and a double-click reset needs a complete one of its own.
TEST(KnobParameter, dragSnapsThroughTheParameterRangeInsideOneGesture)
{
    QuilloAudioProcessor processor;
    auto* param = processor.parameters.getParameter ("humanize");
    ASSERT_NE (param, nullptr);
    uitest::GestureCounter gestures;
    param->addListener (&gestures);

    theme::Motion motion;
    Knob knob ("Humanize", Knob::Size::compact, motion);
    knob.setBounds (0, 0, 84, 100);
    // Declared after the knob and the processor so that it is destroyed first, while both of the
    // objects it connects still exist.
    juce::SliderParameterAttachment attachment (*param, knob);
    knob.setDoubleClickReturnValue (true, 0.0);

    const juce::Point<float> down (42.0f, 60.0f);
    knob.mouseDown (uitest::mouseAt (knob, down, down));
    knob.mouseDrag (uitest::mouseAt (knob, { 42.0f, 60.0f - 40.3f }, down));   // 22.39 % of the range
    // The gesture is open while the button is down; the matching end is counted only after
    // mouseUp.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_DOUBLE_EQ (knob.getValue(), 22.0) << "snapped to the parameter's step of 1";
    knob.mouseUp (uitest::mouseAt (knob, { 42.0f, 60.0f - 40.3f }, down));
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_NEAR (param->convertFrom0to1 (param->getValue()), 22.0f, 1e-4f);

    // A double click above the value box returns to the default, as one more gesture.
    knob.mouseDoubleClick (uitest::mouseAt (knob, { 42.0f, 40.0f }, { 42.0f, 40.0f }, {}, 2));
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.0);
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    EXPECT_NEAR (param->getValue(), 0.0f, 1e-6f);

    // Parameter changes reach the knob asynchronously.
    param->setValueNotifyingHost (param->convertTo0to1 (40.0f));
    // Runs the message loop for a moment, so that an update the attachment has posted can arrive
    // before the knob is read.
    uitest::pump (50);
    EXPECT_DOUBLE_EQ (knob.getValue(), 40.0);
    EXPECT_TRUE (knob.getTextFromValue (knob.getValue()).startsWith ("40"));
    // The counter is declared after the processor and therefore destroyed before it, so the
    // parameter must let go of it here.
    param->removeListener (&gestures);
}

// Paints each knob with the track stroked afresh and with the track taken from a cached image,
// then compares the pixels. The same two knobs go through all rows, so an image left over from the
// previous appearance, size or scale would show up as a difference.
TEST(KnobStaticLayers, cachedTrackPaintsTheSamePixelsAsStrokingIt)
{
    uitest::DarkAppearance dark;
    theme::Motion motion;
    Knob compact { "Retune", Knob::Size::compact, motion }, regular { "Amount", Knob::Size::regular, motion };
    // Largest difference in one colour or alpha channel over all pixels. It walks the size of the
    // first image, so the callers compare the bounds before they rely on it.
    auto worstDifference = [] (const juce::Image& a, const juce::Image& b) {
        int worst = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                    std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
            }
        return worst;
    };

    // Each row repaints the same knobs, so the image made in one appearance, size or scale
    // must be replaced in the next.
    struct Row { bool light; int width, height; float scale; float value; bool glow, enabled; };
    for (const auto& row : { Row { false, 84, 100, 1.0f, 0.37f, false, true }, Row { false, 84, 100, 2.0f, 1.0f, true, true },
                             Row { true, 84, 100, 2.0f, 0.0f, false, true }, Row { true, 96, 120, 1.0f, 0.6f, true, false },
                             Row { false, 96, 120, 1.5f, 0.8f, false, true } })
    {
        theme::setLightAppearance (row.light);
        for (auto* knob : { &compact, &regular })
        {
            knob->setBounds (0, 0, knob == &regular ? row.width + 40 : row.width, knob == &regular ? row.height + 40 : row.height);
            knob->setEnabled (row.enabled);
            // Writes the animated fields directly, which puts the knob in its settled state
            // without running frames.
            knob->enabledAmount = row.enabled ? 1.0f : 0.38f;
            knob->shownValue = row.value;
            knob->glow = row.glow;
            knob->cacheStaticLayers = false;
            const auto stroked = knob->createComponentSnapshot (knob->getLocalBounds(), true, row.scale);
            knob->cacheStaticLayers = true;
            const auto cached = knob->createComponentSnapshot (knob->getLocalBounds(), true, row.scale);
            // Draws a frame with a shorter arc from the same cached image, then goes back. If the
            // value arc had found its way into the cached image, the next snapshot would differ
            // from the first cached one.
            knob->shownValue = 0.5f * row.value;
            knob->createComponentSnapshot (knob->getLocalBounds(), true, row.scale); // a frame from the same image
            knob->shownValue = row.value;
            const auto again = knob->createComponentSnapshot (knob->getLocalBounds(), true, row.scale);
            ASSERT_EQ (stroked.getBounds(), cached.getBounds());
            // Drawing through an intermediate image may round a channel slightly differently, so 2
            // steps of 255 are allowed. Two frames from the same cached image have no such excuse
            // and must match exactly.
            EXPECT_LE (worstDifference (stroked, cached), 2) << knob->getName() << " light " << row.light << " scale " << row.scale;
            EXPECT_EQ (worstDifference (cached, again), 0) << knob->getName();
        }
    }
}
