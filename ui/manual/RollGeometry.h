#pragma once

#include "manual/document/ManualDocument.h"
#include "ui/manual/ViewRange.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace quillo::ui
{
// The areas of the roll and the visible span; rebuilt on every use, never cached.
struct RollGeometry
{
    juce::Rectangle<float> ruler;
    juce::Rectangle<float> keyboard;
    juce::Rectangle<float> notes;
    double t0 = 0.0;
    double t1 = 1.0;
    float p0 = 48.0f;
    float p1 = 72.0f;
    bool unpitchedBand = false; // every unit is drawn in the fixed band around MIDI 60

    double timeToX (double t) const;
    double xToTime (double x) const;
    double pitchToY (double p) const;
    double yToPitch (double y) const;
    double rowHeight() const;
};

// The ruler across the top (24 px), the keyboard down the left (48 px), the notes area in
// the rest. Message thread and any other: pure.
RollGeometry makeRollGeometry (juce::Rectangle<float> bounds, const quillo::manual::ViewRange& view);

// The rectangle a note is drawn with and hit-tested against, at the given pitch.
juce::Rectangle<float> noteBounds (const RollGeometry& geometry, const quillo::manual::ManualDocument::Note& note,
                                   double pitch);

// Both finite, a positive length and 0 <= t <= length.
bool isValidPlayheadTime (double t, double length);

// The 12 px strip to repaint for a playhead at x, clipped to the area; empty outside it.
juce::Rectangle<int> playheadBounds (juce::Rectangle<float> area, float x);

struct PitchSpanStats
{
    float low = 1000.0f;
    float high = -1000.0f;
    float median = 60.0f;
};

// Time 0..duration and a pitch span around every note's detected and effective pitch.
quillo::manual::ViewRange noteViewRange (const std::vector<quillo::manual::ManualDocument::Note>& notes,
                                         double duration);
// As noteViewRange, but the pitch span covers the 5..95 % of confident sung time.
quillo::manual::ViewRange robustNoteViewRange (const std::vector<quillo::manual::ManualDocument::Note>& notes,
                                               double duration);
// Weighted 5 %, 50 % and 95 % pitches of the notes that play within (t0, t1).
PitchSpanStats pitchSpanStats (const std::vector<quillo::manual::ManualDocument::Note>& notes, double t0, double t1);
// The view's pitch span fitted to the notes it shows, with a least span and rows of about
// 24 px for a notes area heightPx tall (0: no row limit).
quillo::manual::ViewRange fitPitchRange (quillo::manual::ViewRange& view,
                                         const std::vector<quillo::manual::ManualDocument::Note>& notes,
                                         float minSpan, float heightPx);

// "A4", "C4 +12 c", "D4 \u221250 c": the pitch label wherever a note's pitch is shown.
juce::String formatPitchLabel (double midiPitch);

// Rounds halves away from zero, as the pitch labels do.
double roundHalfAway (double x);
} // namespace quillo::ui
