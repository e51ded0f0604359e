/*
 * Feeds a LevelMeter amplitudes frame by frame and checks how the bar and the peak marker move,
 * then paints it with fixed values and checks single pixels. setLevel turns amplitudes into
 * display positions from 0 to 1 with toDisplay, smooths them over the frame time passed in, and
 * returns whether a repaint is needed. The painting cases write level, peak and the colours
 * directly, so they don't depend on the smoothing.
 */
#include "UiTestSupport.h"

#include "ui/LevelMeter.h"

#include <gtest/gtest.h>

using namespace quillo::ui;

namespace
{
// Opaque colours, so that pixels read back from a painted meter can be compared exactly.
const juce::Colour fill (0xFF336699u), marker (0xFFFFFF00u);
constexpr double frame60 = 1.0 / 60.0;

} // namespace

TEST(LevelMeter, silenceAndNegativeAmplitudesShowAnEmptyBar)
{
    // Zero and negative amplitudes have no logarithm and must still give exactly 0; 1e-7 is -140
    // dB, below the scale.
    for (float a : { 0.0f, -1.0f, 1.0e-7f })
        EXPECT_EQ (LevelMeter::toDisplay (a), 0.0f) << a;
    // The scale runs linearly in dB from -60 to 0, so the position is (dB + 60) / 60: -30 dB gives
    // 0.5. Amplitudes above 1 stay at the top.
    EXPECT_FLOAT_EQ (LevelMeter::toDisplay (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (LevelMeter::toDisplay (2.0f), 1.0f);
    EXPECT_NEAR (LevelMeter::toDisplay (0.001f), 0.0f, 1e-5f);      // -60 dB
    EXPECT_NEAR (LevelMeter::toDisplay (0.031623f), 0.5f, 1e-4f);   // -30 dB
}

TEST(LevelMeter, peakRisesByHalfHoldsOneSecondThenFallsAtPointThreeSixPerSecond)
{
    LevelMeter m;
    // With a single amplitude the marker rides up on the bar, so both stand at 0.5 after the first
    // frame, half of the way to 1.0.
    m.setLevel (1.0f, fill, marker, frame60);
    EXPECT_NEAR (m.level, 0.5f, 1e-5f);
    EXPECT_NEAR (m.peak, 0.5f, 1e-5f);
    m.setLevel (1.0f, fill, marker, frame60);
    EXPECT_NEAR (m.level, 0.75f, 1e-5f);

    // Silence: the bar falls by 7 % of the distance per frame, the marker holds.
    const auto top = m.peak;
    m.setLevel (0.0f, fill, marker, frame60);
    EXPECT_NEAR (m.level, 0.75f * 0.93f, 1e-5f);
    // With the silent frame above, these make 59 frames, or 0.983 s, just short of the hold time.
    // The three frames after them cross the one-second mark even if the summed frame times round a
    // little.
    for (int i = 0; i < 58; ++i)
        m.setLevel (0.0f, fill, marker, frame60);
    EXPECT_FLOAT_EQ (m.peak, top) << "held for one second";
    for (int i = 0; i < 3; ++i)
        m.setLevel (0.0f, fill, marker, frame60);
    EXPECT_LT (m.peak, top);
    const auto p0 = m.peak;
    m.setLevel (0.0f, fill, marker, frame60);
    // 0.36 per second is 0.006 in a frame of 1/60 s. The bar is close to zero by now, so it
    // doesn't limit the step.
    EXPECT_NEAR (p0 - m.peak, 0.006f, 1e-5f);

    // The marker never falls below the bar.
    for (int i = 0; i < 600; ++i)
    {
        m.setLevel (0.0f, fill, marker, frame60);
        ASSERT_GE (m.peak, m.level);
    }
}

TEST(LevelMeter, barFollowsTheRmsAndTheMarkerThePeak)
{
    // -20 dB RMS with -6 dB peaks: the marker sits at the peak at once, the bar climbs to the RMS.
    const float rms = 0.1f, peakAmplitude = 0.5f;
    LevelMeter m;
    EXPECT_TRUE (m.setLevel (rms, peakAmplitude, fill, marker, frame60));
    EXPECT_FLOAT_EQ (m.peak, LevelMeter::toDisplay (peakAmplitude));
    // The bar halves its distance in each frame, so 40 frames bring it to the RMS position, -20 dB
    // or about 0.667. The marker stays at -6 dB, about 0.9.
    for (int i = 0; i < 40; ++i)
        m.setLevel (rms, peakAmplitude, fill, marker, frame60);
    EXPECT_NEAR (m.level, LevelMeter::toDisplay (rms), 1e-4f);
    EXPECT_FLOAT_EQ (m.peak, LevelMeter::toDisplay (peakAmplitude));

    // The peaks stop: the marker holds a second, then falls to the bar and no further.
    for (int i = 0; i < 59; ++i)
        m.setLevel (rms, rms, fill, marker, frame60);
    // The hold counts from the last frame that reached the peak. Counted from the first, 40 + 59
    // frames would be well past a second and the marker would have dropped.
    EXPECT_FLOAT_EQ (m.peak, LevelMeter::toDisplay (peakAmplitude));
    for (int i = 0; i < 600; ++i)
        m.setLevel (rms, rms, fill, marker, frame60);
    EXPECT_NEAR (m.peak, m.level, 1e-4f);

    // A peak given below the RMS (never from a real block) still keeps the marker on the bar.
    LevelMeter low;
    low.setLevel (0.5f, 0.01f, fill, marker, frame60);
    // After one frame the bar stands at about 0.45, while 0.01 is -40 dB and would put the marker
    // at 0.333. The marker is lifted to the bar.
    EXPECT_FLOAT_EQ (low.peak, low.level);
}

TEST(LevelMeter, riseAndFallTakeTheSameTimeAt120Hz)
{
    LevelMeter at60, at120;
    // Both meters get a sixth of a second of full level and then a third of a second of silence,
    // in 30 long or 60 short frames. The marker is still in its hold at the end.
    for (int i = 0; i < 30; ++i)
        at60.setLevel (i < 10 ? 1.0f : 0.0f, fill, marker, frame60);
    for (int i = 0; i < 60; ++i)
        at120.setLevel (i < 20 ? 1.0f : 0.0f, fill, marker, frame60 / 2.0);
    EXPECT_NEAR (at60.level, at120.level, 1e-4f);
    EXPECT_NEAR (at60.peak, at120.peak, 1e-4f);
}

TEST(LevelMeter, colourChangeAloneAsksForOneRepaint)
{
    LevelMeter m;
    // Long enough for bar and marker to come to rest, so that the repaint asked for below can only
    // come from the colour.
    for (int i = 0; i < 2000; ++i)
        m.setLevel (0.5f, fill, marker, frame60);
    EXPECT_FALSE (m.setLevel (0.5f, fill, marker, frame60));
    EXPECT_TRUE (m.setLevel (0.5f, fill, juce::Colours::red, frame60));
    EXPECT_FALSE (m.setLevel (0.5f, fill, juce::Colours::red, frame60));
}

TEST(LevelMeter, horizontalMeterShowsBarMarkerAndClipDot)
{
    uitest::DarkAppearance dark;
    LevelMeter m;
    m.setBounds (0, 0, 112, 6);
    m.level = 0.5f;
    m.peak = 0.75f;
    m.fillColour = fill;
    m.peakColour = marker;
    m.clipLit = true;
    auto image = uitest::paint (m);
    // Bar length is 100 (12 px hold the clip dot).
    EXPECT_EQ (image.getPixelAt (30, 3), fill);
    EXPECT_EQ (image.getPixelAt (60, 3), theme::neutralTint);
    EXPECT_EQ (image.getPixelAt (74, 3), marker);
    EXPECT_TRUE (uitest::near (image.getPixelAt (108, 3), juce::Colour (0xFFE5484Du), 4)) << image.getPixelAt (108, 3).toString();

    m.clipLit = false;
    image = uitest::paint (m);
    EXPECT_TRUE (uitest::near (image.getPixelAt (108, 3), theme::neutralTint, 4));
}

TEST(LevelMeter, verticalMeterHasNoClipDot)
{
    uitest::DarkAppearance dark;
    LevelMeter m;
    // Taller than wide, so the meter runs upwards: level 0.3 fills the lowest 30 px, from y 70
    // down. y 90 is inside, y 50 above it.
    m.setBounds (0, 0, 8, 100);
    m.level = 0.3f;
    m.fillColour = fill;
    m.peakColour = marker;
    m.clipLit = true;
    const auto image = uitest::paint (m);
    EXPECT_EQ (image.getPixelAt (4, 90), fill);
    EXPECT_EQ (image.getPixelAt (4, 50), theme::neutralTint);
    // Searches the whole image with a wide tolerance, so that a dot placed elsewhere or softened
    // at its edge would be found too.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_FALSE (uitest::near (image.getPixelAt (x, y), juce::Colour (0xFFE5484Du), 20)) << x << "," << y;
}

TEST(LevelMeter, clickPutsTheClipDotOut)
{
    LevelMeter m;
    m.setBounds (0, 0, 112, 6);
    m.clipLit = true;
    // A click at x 10, far from the dot at the right end: a press anywhere on the meter puts it
    // out. The second press shows that it doesn't toggle back on.
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 3.0f },
                              juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &m, &m,
                              juce::Time::getCurrentTime(), { 10.0f, 3.0f }, juce::Time::getCurrentTime(), 1, false);
    m.mouseDown (e);
    EXPECT_FALSE (m.clipLit);
    m.mouseDown (e);
    EXPECT_FALSE (m.clipLit);
}
