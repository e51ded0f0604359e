#pragma once

#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// Small bar meter of a peak level with a held peak marker and, when horizontal, a
// clip dot that stays lit until the user clicks the meter. Message thread only.
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    LevelMeter();
    ~LevelMeter() override;

    // One animation step towards the amplitude's display value; frameSeconds is the
    // real time since the previous step. Returns whether the meter must be repainted.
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
