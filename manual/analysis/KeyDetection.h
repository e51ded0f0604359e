#pragma once

#include "manual/analysis/Analysis.h"

#include <array>
#include <functional>
#include <optional>
#include <cstdint>
#include <vector>

// Finding the key of a sung melody: the frames are cut into notes, the singer's tuning offset
// is removed, and all 24 major and natural-minor keys are scored by five methods (three key
// profiles, a scale fit and the emphasis of phrase-final and long notes). Key indices: 0-11
// major on C..B, 12-23 natural minor on (index - 12).
namespace quillo::manual::key
{
constexpr int numKeys = 24;
constexpr int numMethods = 5;

struct KeyDetectionParams
{
    float minConfidence = 0.5f;      // frames below this count as unpitched
    float supportSemitones = 0.75f;  // a frame supports a note when this close to its centre
    double minSupportSeconds = 0.08; // supporting voiced time a note needs
    double phraseGapSeconds = 0.3;   // silence after a note that ends a phrase
    float sigma = 0.25f;             // width of the soft assignment to the two nearest semitones
    float minCoherence = 0.25f;      // tuning coherence needed to take the circular mean
    bool searchTuning = true;        // search the tuning on a grid when coherence is lower
    double minSingingSeconds = 6.0;  // less singing gives no decision
    int32_t minNotes = 8;
    int32_t minPitchClasses = 5;
    float temperature = 0.5f;        // soft-max temperature
    float scaleTolerance = 0.02f;    // allowed shortfall of a key's in-scale share against the best
    std::array<float, numMethods> methodWeights { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
};

struct KeyNote
{
    double start = 0.0;          // seconds
    double duration = 0.0;       // seconds
    double supportSeconds = 0.0; // voiced time near the note's centre
    float tunedPitch = 0.0f;     // MIDI after removing the tuning offset
    int32_t semitone = 0;        // nearest semitone of tunedPitch
    float share = 0.0f;          // part given to `semitone`; the rest goes to the neighbour on tunedPitch's side
    bool phraseEnd = false;
};

struct KeyNotes
{
    std::vector<KeyNote> notes;
    std::array<double, 12> pitchClassWeights {}; // seconds
    float tuningCents = 0.0f;
    bool tuningSearched = false;
    float tuningCoherence = 0.0f;
    double singingSeconds = 0.0;
    int32_t distinctPitchClasses = 0;
    bool endsWithPhrase = false;
};

// The outcome of key detection; made once and shared read-only.
struct Result
{
    int32_t noDecision = 0; // 0 decided, 1 too little singing, 2 too few notes or pitch classes
    int32_t key = -1;
    int32_t secondKey = -1;
    float confidence = 0.0f; // combined probability of key minus that of secondKey
    int32_t methodsAgree = 0;
    int32_t candidateKeys = 0; // keys that passed the scale-fit gate
    float methodScores[numMethods][numKeys] {};
    float methodProbabilities[numMethods][numKeys] {};
    float combined[numKeys] {}; // 0 for gated keys

    std::vector<KeyNote> notes;
    std::array<double, 12> pitchClassWeights {};
    float tuningCents = 0.0f;
    bool tuningSearched = false;
    float tuningCoherence = 0.0f;
    double singingSeconds = 0.0;
    int32_t distinctPitchClasses = 0;
    bool endsWithPhrase = false;

    // 0 no decision or weak, 1 likely, 2 clear.
    int confidenceLevel() const;
};

// Sung notes of the frames with the tuning offset and the duration-weighted pitch classes. Pure.
KeyNotes extractKeyNotes (const std::vector<AnalysisFrame>& frames, double hopSeconds, const KeyDetectionParams& params);

// The same, reporting progress 0..0.9 to `progress` every few thousand frames and notes;
// empty as soon as it answers false (the caller wants to stop). Any thread.
std::optional<KeyNotes> extractKeyNotes (const std::vector<AnalysisFrame>& frames, double hopSeconds,
                                         const KeyDetectionParams& params, const std::function<bool (float)>& progress);

// Scores all 24 keys. Pure.
Result scoreKeys (KeyNotes&& notes, const KeyDetectionParams& params);

// Pearson correlation of distribution[i] with profile[(i - tonic) mod 12]; 0 without variance.
double keyProfileCorrelation (const double distribution[12], const double profile[12], int tonic);

// Bit p set for each pitch class p of the key's scale.
uint32_t keyScaleMask (int key);

// The 24 keys by `combined`, highest first; equal values keep ascending key order.
std::array<int, numKeys> rankKeys (const Result& result);

// 0 for infinity or NaN, else clamped to 0..1.
float clampUnit (float value);
} // namespace quillo::manual::key
