#pragma once

#include "manual/document/ManualDocument.h"

#include <memory>
#include <vector>

namespace fixtures
{
// A sung stretch of a take: voiced frames at `pitch` (MIDI) over [start, end).
struct Sung
{
    double start;
    double end;
    float pitch;
};

constexpr double hopSeconds = 0.005;

// A valid source record of the given length at 44.1 kHz, mono.
SourceRecord makeSource (double seconds = 10.0, double sampleRate = 44100.0, const juce::String& hash = "abc");

// An analysis with one frame per hop: voiced at the stretch's pitch inside each stretch,
// unpitched elsewhere; one detected note per stretch.
std::shared_ptr<quillo::manual::Analysis> makeAnalysis (double seconds, const std::vector<Sung>& sung,
                                                        double sampleRate = 44100.0);

// A document reset to a take of `seconds` with the notes built from `sung`.
void load (quillo::manual::ManualDocument& doc, double seconds, const std::vector<Sung>& sung);

// The undo steps the document's history holds.
int undoSteps (quillo::manual::ManualDocument& doc);
} // namespace fixtures
