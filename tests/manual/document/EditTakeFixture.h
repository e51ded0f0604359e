#pragma once

#include "manual/analysis/Analysis.h"
#include "manual/document/ManualDocument.h"

#include <functional>
#include <memory>
#include <vector>

// Generated analyses with known notes for the structural document edits: frames every 5 ms
// whose pitch and level come from functions of time, so every voiced span, level dip and
// pitch step of a test is stated in the test itself.
namespace edittake
{
constexpr double hopSeconds = 0.005;
constexpr double sampleRate = 44100.0;

// Frames at times k × hop for k = 0 .. while below `seconds`; `pitchAt(t)` gives the MIDI
// pitch sung at t or 0 for an unvoiced frame, `levelAt(t)` the frame level in dB.
std::vector<quillo::manual::AnalysisFrame> frames (double seconds, const std::function<float (double)>& pitchAt,
                                                   const std::function<float (double)>& levelAt = {},
                                                   float confidence = 0.9f);

// An analysis of `seconds` with these frames and detected notes.
std::shared_ptr<const quillo::manual::Analysis> analysis (double seconds,
                                                          std::vector<quillo::manual::AnalysisFrame> frameList,
                                                          std::vector<quillo::manual::DetectedNote> notes);

// The pitch function of a take that sings `pitch` over each span [start, end) and nothing
// elsewhere.
struct Span
{
    double start;
    double end;
    float pitch;
};
std::function<float (double)> sung (std::vector<Span> spans);

// The detected notes for those spans.
std::vector<quillo::manual::DetectedNote> notesFor (const std::vector<Span>& spans, float confidence = 0.9f);

// A mono take record of `seconds` at the fixture rate.
SourceRecord sourceFor (double seconds);

// A document reset for the take and given the analysis, so its notes are the detected ones
// (ids 1, 2, ... in order) with an empty undo history.
std::unique_ptr<quillo::manual::ManualDocument> documentFor (std::shared_ptr<const quillo::manual::Analysis> analysis);

// Four notes on a 3 s take: 1 [0.25, 0.5) at 60 and 2 [0.5, 0.75) at 62 touch, 3 [1.0, 1.25)
// at 64 and 4 [1.25, 1.5) at 65 touch. The voice goes on from 0.2 to 1.5 (at 59 before note 1,
// at 63 between notes 2 and 3); [2.0, 2.5) is sung at 67 with no note on it; the rest is silent.
std::unique_ptr<quillo::manual::ManualDocument> fourNoteDocument();

// The NOTE tree of a note, to set up earlier edits directly.
juce::ValueTree noteTree (quillo::manual::ManualDocument& doc, int64_t id);
// The note ids in document order.
std::vector<int64_t> idsOf (const quillo::manual::ManualDocument& doc);

// Everything a refused edit must leave as it was: the notes, the id counter and the history.
struct Snapshot
{
    juce::ValueTree notes;
    int64_t nextNoteId = 0;
    juce::StringArray undo, redo;
    int actionsPending = 0;
};
Snapshot snapshot (const quillo::manual::ManualDocument& doc);
// Empty when nothing differs, else what differs.
juce::String differences (const quillo::manual::ManualDocument& doc, const Snapshot& before);
} // namespace edittake
