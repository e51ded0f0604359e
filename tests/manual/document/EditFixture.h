#pragma once

#include "manual/document/ManualDocument.h"

#include <cstdint>
#include <ostream>
#include <memory>
#include <vector>

// Documents built from generated analyses with known notes, for the edit tests: every frame
// inside a sung note is voiced at its pitch and level, every frame outside is unpitched.
namespace editfixture
{
struct SungNote
{
    double start = 0.0; // seconds
    double end = 0.0;
    float pitch = 60.0f; // MIDI
    float levelDb = -20.0f;
    float confidence = 0.9f;
};

constexpr double hopSeconds = 0.01;
constexpr double takeRate = 44100.0;

// Frames every hop from 0 to `seconds`, and one detected note per sung note.
std::shared_ptr<quillo::manual::Analysis> makeAnalysis (double seconds, const std::vector<SungNote>& sung);

// A usable mono source record of the given length.
SourceRecord makeSource (double seconds);

// Starts the document over for a take of `seconds` and installs the analysis: the notes get
// ids 1, 2, ... in time order and the undo history is empty.
void load (quillo::manual::ManualDocument& document, double seconds, const std::vector<SungNote>& sung);
void load (quillo::manual::ManualDocument& document, double seconds,
           std::shared_ptr<const quillo::manual::Analysis> analysis);

// The names of the transactions that undo would step back through, newest first.
juce::StringArray undoNames (quillo::manual::ManualDocument& document);

// A snapshot of the NOTES and REGION_EDITS trees, compared whole to show that a refused
// edit or an undo left no trace.
juce::String snapshot (const quillo::manual::ManualDocument& document);

// Property of note `noteId`, for reading keys that a Note record does not show (presence).
juce::ValueTree noteTree (quillo::manual::ManualDocument& document, int64_t noteId);
} // namespace editfixture

namespace juce
{
// Lets GoogleTest show transaction names in its messages.
inline void PrintTo (const StringArray& names, std::ostream* os) { *os << '[' << names.joinIntoString (" | ") << ']'; }
inline void PrintTo (const String& text, std::ostream* os) { *os << text; }
} // namespace juce
