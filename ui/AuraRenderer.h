#pragma once

#include "ui/AnalyserState.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace quillo::ui
{
// Drawing caches of the blue-aura analyser style: a cents gauge ringed by nine glowing
// rings that breathe with the input level. Every animated value comes in from AuraState.
// Message thread only.
class AuraRenderer
{
public:
    AuraRenderer();

    // The gauge face is cached at device resolution, quantised to 1/64.
    void updateGaugeFace (float pixelScale);
    // Draws the static gauge face in canvas units.
    static void paintTuningGauge (juce::Graphics& g);

    const juce::Image& cachedGaugeFace() const { return gaugeFace; }

    std::array<juce::Point<float>, 128> unitCircle;
    std::array<juce::Path, 9> ringPaths;
    juce::Path confidencePath;
    juce::Path arrowPath;
    juce::Image gaugeFace;
};

// Draws the blue-aura style into bounds on the 764 x 260 canvas, scaled and centred.
void paintBlueAura (AuraRenderer& renderer, juce::Graphics& g, juce::Rectangle<int> bounds, const AuraState& state,
                    const theme::Motion& motion);

// The read-out of the tracked cents: rounded half away from zero, "+" above zero.
juce::String auraCentsText (float rawCents);
// The status pill text of an aura mode.
juce::String auraStatusText (int mode);

// The canvas transform shared by the styles: 764 x 260 scaled uniformly and centred.
struct AnalyserCanvas
{
    static constexpr float width = 764.0f;
    static constexpr float height = 260.0f;

    explicit AnalyserCanvas (juce::Rectangle<int> bounds);
    juce::Rectangle<int> bounds;
    float scale = 0.0f;
    juce::AffineTransform transform;
    bool drawable() const { return scale > 0.0f; }

    // Clips to the bounds and draws in canvas units from here on (inside the caller's saved
    // state); gives the physical pixels per canvas unit.
    float apply (juce::Graphics& g) const;

    // A resolution scale for caches, quantised to 1/64 so that small changes keep them.
    static float quantisedScale (float pixelScale);
};
} // namespace quillo::ui
