#pragma once

#include "manual/analysis/Analysis.h"

#include <functional>
#include <optional>
#include <vector>

namespace quillo::manual
{
// Cuts voiced runs into notes where the sung pitch steps to a new level. Any thread.
std::vector<DetectedNote> segmentNotes (const std::vector<AnalysisFrame>& frames, double hopSeconds,
                                        const AnalysisParams& params);

// The same, asking `progress` (0..1) before each voiced run; empty once it answers false.
std::optional<std::vector<DetectedNote>> segmentNotes (const std::vector<AnalysisFrame>& frames, double hopSeconds,
                                                       const AnalysisParams& params,
                                                       const std::function<bool (float)>& progress);

// Split points of the run [first, last) as absolute indices, beginning with first and ending with last.
std::vector<int> analyseSegment (const std::vector<AnalysisFrame>& frames, int first, int last, double hopSeconds,
                                 const AnalysisParams& params);

// The upper median of the voiced pitches of [first, last); 0 when none.
float medianVoicedPitch (const std::vector<AnalysisFrame>& frames, int first, int last);

// While a choir's voices change note, the blend can hold an in-between pitch for a moment: a note
// of at most 80 ms touching both neighbours, between their pitches (1.5 semitones or more apart)
// and moving on towards the next by half a semitone or more, is that transition, not a note. It
// is shared between its neighbours where it crosses their middle pitch, and they are measured
// again.
void shareInBetweenTransitions (const std::vector<AnalysisFrame>& frames, std::vector<DetectedNote>& notes,
                                double hopSeconds);

// Folds places where the detector jumped an octave for a moment, inside notes and as short
// extra notes that touch a longer one.
void repairOctaveErrors (std::vector<AnalysisFrame>& frames, std::vector<DetectedNote>& notes);
} // namespace quillo::manual
