#pragma once

#include "ui/AnalyserState.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// The camera and drawing caches of the dial3d analyser style: a perspective platter with
// a 3-D needle, a fading pitch trail, an in-tune arc, a note read-out box and a status pill.
// World: x right, y up, z towards the viewer; the platter's top is at height 0 and angle 0
// points at the viewer. Message thread only.
class Dial3DRenderer
{
public:
    explicit Dial3DRenderer (float tiltDegrees);

    void setTilt (float degrees);
    juce::Point<float> project (float x, float y, float z) const;
    juce::Point<float> projectPolar (float radius, float angle, float height) const;
    // Screen size of one world unit at a world point.
    float perspectiveFactor (float x, float y, float z) const;
    juce::Path projectedArcPath (float radius, float height, float startAngle, float endAngle, int segments,
                                 bool closed) const;

    // Rebuilds the platter background (and the hub crop) when the resolution or the
    // appearance changed.
    void updateBackground (float pixelScale);

    // The static art in canvas units, drawn directly when no bitmap is at hand (and used to
    // draw the bitmaps themselves).
    void paintVectorPlatter (juce::Graphics& g, bool withLabels) const;
    void paintPlatterLabels (juce::Graphics& g) const;
    void paintVectorHubAndBox (juce::Graphics& g) const;

    // The needle's screen rectangle, the box and the arc, mapped into area; see the style.
    juce::RectangleList<int> dirtyRegions (juce::Rectangle<int> area, float smoothedCents, const DialTrail& trail) const;

    float sinTilt = 0.0f, cosTilt = 1.0f;
    float distance = 1192.8f;
    float scale = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
    juce::Path scaleArcPath;
    juce::Path hubRimPath;

    struct Background
    {
        juce::Image image;
        uint32_t themeRevision = 0;
        bool fromBitmap = false;
    } background;

    struct HubOverlay
    {
        juce::Image image;
        juce::Rectangle<float> canvasRect;
    } hubOverlay;

    struct TrailGlow
    {
        juce::Image image;
        juce::Rectangle<float> canvasRect;
        float pixelScale = 0.0f;
        juce::Colour inner, outer;
    } trailGlow;

    // Rebuilds of the background so far (tests read it to see the cache at work).
    int backgroundBuilds = 0;

private:
    void makeTrailGlow (float pixelScale, juce::Colour inner, juce::Colour outer);
    friend void paintDial3D (Dial3DRenderer&, juce::Graphics&, juce::Rectangle<int>, const AnalyserSnapshot&, float,
                             float, const DialTrail&, const theme::Motion&);
};

void paintDial3D (Dial3DRenderer& renderer, juce::Graphics& g, juce::Rectangle<int> bounds,
                  const AnalyserSnapshot& shown, float smoothedCents, float smoothedLevel, const DialTrail& trail,
                  const theme::Motion& motion);

// The status pill text of the dial.
juce::String dialStatusText (bool voiced, float smoothedLevel, float bypassFade);
} // namespace quillo::ui
