#pragma once

#include "manual/analysis/Analysis.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"

#include <optional>
#include <vector>

namespace quillo::manual
{
// How far to move the pitch and the formant and how much to change the level, one value per
// analysis frame of a take edited as a solo melody.
struct CorrectionCurve
{
    std::vector<float> pitchShift;   // semitones added to the detected pitch, within the shift range
    std::vector<float> formantShift; // semitones; the note's formant inside a note
    std::vector<float> gainChange;   // dB
};

// The curve of every pitch and level edit of the notes, the document's automatic correction
// and the levels of the unvoiced regions that belong to a note (none when `unvoiced` is null).
// A pure function: renders and the note editor's drawing call it on their own threads.
CorrectionCurve buildCorrectionCurve (const Analysis& analysis, const std::vector<ManualDocument::Note>& notes,
                                      const ManualDocument::AutoCorrection& autoCorrection, const UnvoicedAnalysis* unvoiced);

// The vibrato period in seconds over frames [first, last) (rates of 3.5 to 9 Hz), or nothing.
std::optional<double> measureVibrato (const std::vector<AnalysisFrame>& frames, size_t first, size_t last,
                                      double hop);

// The correlation of a sequence with itself shifted by `lag`; 0 when it cannot be measured.
double normalisedCrossCorrelation (const std::vector<double>& x, int lag);
} // namespace quillo::manual
