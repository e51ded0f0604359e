#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small button that shows the host's tempo and time signature; a click opens the tempo
// choice. Drawn from its own dark and light sprites, with a drawn pill when they are
// missing. Message thread only.
class TempoPill : public juce::Button
{
public:
    TempoPill();
    ~TempoPill() override;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
