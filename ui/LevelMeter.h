#pragma once

#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// Small bar meter: the bar follows a block's RMS level, a held marker its peak, and, when
// horizontal, a clip dot stays lit until the user clicks the meter. Message thread only.
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    LevelMeter();
    ~LevelMeter() override;

    // One animation step: the bar moves towards the RMS amplitude's display value, the
    // marker jumps up to the peak amplitude's (never below the bar) and holds there before
    // it falls. frameSeconds is the real time since the previous step. Returns whether the
    // meter must be repainted.
    bool setLevel(float rmsAmplitude, float peakAmplitude, juce::Colour fill, juce::Colour peakMarker,
                  double frameSeconds);
    // The same step where only one level is known: the marker follows the bar.
    bool setLevel(float amplitude, juce::Colour fill, juce::Colour peakMarker, double frameSeconds);

    // 0 at -60 dBFS and below, 1 at 0 dBFS and above.
    static float toDisplay(float amplitude);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    float level = 0.0f;
    float peak = 0.0f;
    float peakHold = 0.0f;
    bool clipLit = false;   // set by the main view on a clip latch, cleared by a click
    juce::Colour fillColour;
    juce::Colour peakColour;
};
} // namespace quillo::ui
