#pragma once

#include "manual/document/ManualDocument.h"

#include <vector>

namespace rollfixtures
{
using Note = quillo::manual::ManualDocument::Note;

// A note record as the roll sees it, for the pure geometry and range functions.
Note note (int64_t id, double start, double end, float centre, float confidence = 0.9f, double transpose = 0.0);

// A sung stretch of a take: voiced frames at `pitch` (MIDI) over [start, end).
struct Sung
{
    double start;
    double end;
    float pitch;
};

// A document holding a take of `seconds` analysed into one note per sung stretch (ids 1, 2, ...).
void load (quillo::manual::ManualDocument& doc, double seconds, const std::vector<Sung>& sung);

// Sets one stored property of a note directly, outside the undo history.
void setNoteProperty (quillo::manual::ManualDocument& doc, int64_t id, const juce::Identifier& property,
                      const juce::var& value);
} // namespace rollfixtures
