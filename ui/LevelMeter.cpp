/*
 * Shows amplitudes as a smoothed bar with a held peak marker. setLevel converts to display range,
 * moves the stored level and peak one step and tells the caller whether to repaint; paint() draws
 * that state and changes none of it. The peak step uses the level just computed, so the bar must
 * be moved first. The clip light is separate from the levels and stays until mouseDown clears it.
 */
#include "ui/LevelMeter.h"

namespace quillo::ui
{
LevelMeter::LevelMeter()
{
    setTooltip ("Click to clear the clip light");
}

LevelMeter::~LevelMeter() = default;

float LevelMeter::toDisplay(float amplitude)
{
    // The floor keeps log10 away from zero. An amplitude of 0.1 is -20 dB and shows as 40 / 60,
    // about 0.67.
    const auto db = 20.0f * std::log10 (juce::jmax (amplitude, 0.00001f));
    return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
}

bool LevelMeter::setLevel(float amplitude, juce::Colour fill, juce::Colour peakMarker, double frameSeconds)
{
    // A peak of zero displays as 0, so the other overload lifts the marker's target to the bar.
    return setLevel (amplitude, 0.0f, fill, peakMarker, frameSeconds);
}

bool LevelMeter::setLevel(float rmsAmplitude, float peakAmplitude, juce::Colour fill, juce::Colour peakMarker,
                          double frameSeconds)
{
    const auto before = peak + level;
    const auto target = toDisplay (rmsAmplitude);
    // Fast rise, slow fall; the rates are per 1/60 s so any frame rate looks the same.
    const auto keep = target > level ? 0.5f : 0.93f;
    level += (target - level) * theme::approachFactor (keep, frameSeconds);

    // A peak is shown the moment it happens; the marker never sits below the bar.
    const auto peakTarget = juce::jmax (toDisplay (peakAmplitude), level);
    if (peakTarget >= peak)
    {
        peak = peakTarget;
        // The hold lasts one second and starts afresh with each peak that reaches the marker.
        peakHold = 1.0f;
    }
    else if (peakHold > 0.0f)
    {
        peakHold -= (float) frameSeconds;
    }
    else
    {
        // After the hold the marker falls by 0.36 of the scale per second until it meets the bar.
        peak = juce::jmax (peak - 0.006f * 60.0f * (float) frameSeconds, level);
    }

    // New colours need a repaint even when both levels rest.
    if (fill != fillColour || peakMarker != peakColour)
    {
        fillColour = fill;
        peakColour = peakMarker;
        return true;
    }
    return std::abs ((peak + level) - before) > 0.0001f;
}

void LevelMeter::mouseDown(const juce::MouseEvent&)
{
    if (clipLit)
    {
        clipLit = false;
        repaint();
    }
}

void LevelMeter::paint(juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool horizontal = w > h;
    float length = w;
    if (horizontal)
    {
        // Twelve pixels at the right are kept for the clip dot: a meter of 312 by 8 has a 300
        // pixel bar and the dot centred at x = 308.
        const auto e = juce::jmin (w, 12.0f);
        const auto stripX = w - e + 4.0f;
        // The lit clip dot is a fixed red, not a palette entry.
        g.setColour (clipLit ? theme::meterClipLit : theme::neutralTint);
        g.fillRoundedRectangle (juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ (stripX + w) / 2.0f, h / 2.0f }), 2.0f);
        length = w - e;
    }

    const auto track = juce::Rectangle<float> (0.0f, 0.0f, length, h);
    const auto corner = juce::jmin (length, h) / 2.0f;
    g.setColour (theme::neutralTint);
    g.fillRoundedRectangle (track, corner);

    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (track, corner);
    // The bar and marker are plain rectangles; the clip gives them the track's round ends.
    g.reduceClipRegion (clip);

    g.setColour (fillColour);
    if (horizontal)
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, juce::jmax (length * level, 0.0f), h));
    else
        g.fillRect (juce::Rectangle<float> (0.0f, h - h * level, length, h * level));

    if (peak > 0.01f)
    {
        g.setColour (peakColour);
        if (horizontal)
            g.fillRect (juce::Rectangle<float> (length * peak - 2.0f, 0.0f, 2.0f, h));
        else
            g.fillRect (juce::Rectangle<float> (0.0f, h - h * peak, length, 2.0f));
    }
}
} // namespace quillo::ui
