#pragma once

#include "manual/analysis/Analysis.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillo::manual
{
// One note of a chord recording, with its pitch in every analysis frame it lasts.
struct PolyNote
{
    float pitch = 0.0f;         // MIDI, median over its frames
    float inharmonicity = 0.0f; // median stiffness coefficient B; 0 when none was measured
    int64_t startFrame = 0;     // first analysis frame
    std::vector<float> frequencies; // Hz, one per frame from startFrame; gaps hold the last value
    std::vector<float> strengths;   // relative to the strongest note of the frame; 0 in gaps
};

// The polyphonic notes of a take; frame k covers samples [k * hop, k * hop + fftSize) of the mono mix.
struct PolyAnalysis
{
    double sampleRate = 0.0;
    int32_t fftSize = 0;
    int32_t hop = 0; // fftSize / 8
    std::vector<PolyNote> notes; // by startFrame, then pitch
};

struct SpectralPeak
{
    float frequency = 0.0f; // Hz
    float amplitude = 0.0f; // linear
    bool used = false;      // taken by a note already extracted from the frame
};

struct HarmonicFit
{
    double fundamental = 0.0; // Hz
    double salience = 0.0;
    double total = 0.0;          // sum of the harmonic amplitudes used
    double inharmonicity = 0.0;  // B
    std::vector<int> peakIndices; // per harmonic, -1 for none
};

// Finds up to six simultaneous pitches per frame and tracks them into overlapping notes. A copy
// of `base` is returned whose notes are these notes and whose `poly` holds them frame by frame;
// `attack` (struck strings) keeps decaying notes under new attacks, splits re-struck notes and
// refines onsets. `keepGoing` is asked before anything and once per frame: false gives null.
// Null base, samples or rate give `base` itself. Worker thread.
std::shared_ptr<const Analysis> analysePolyphonic (const float* mono, int64_t count, double sampleRate,
                                                   std::shared_ptr<const Analysis> base, bool attack,
                                                   const std::function<bool()>& keepGoing);

// The index of the peak nearest to `frequency` within ±tolerance (the later one on equal
// distance); used peaks count only when `includeUsed`. -1 when none. `peaks` ascend in frequency.
int nearestPeak (const std::vector<SpectralPeak>& peaks, double frequency, double tolerance, bool includeUsed);

// How well the peaks fit a harmonic series on f0, allowing for string stiffness.
HarmonicFit harmonicFit (const std::vector<SpectralPeak>& peaks, double f0, double binHz, double maxHz);
} // namespace quillo::manual
