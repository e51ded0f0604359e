#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillo::manual
{
struct PolyAnalysis;

// The parameter set of whole-take analysis and note segmentation.
struct AnalysisParams
{
    int32_t rangeType = 1;         // voice range given to the detector
    float gateDb = -85.0f;         // absolute level gate
    float relativeGateDb = 45.0f;  // gated when this far below the loudest frame of the take
    float maxHz = 1400.0f;         // highest frequency searched; ceiling of the octave-up repair
    double maxGapSeconds = 0.012;  // longest unvoiced gap bridged inside one voiced run
    double smoothingSeconds = 0.16;
    float stepSemitones = 0.75f;   // pitch change that starts a new note
    double confirmSeconds = 0.06;  // how long a change must last before it splits
    double minNoteSeconds = 0.06;  // shortest note kept
};

// One detector hop of a take.
struct AnalysisFrame
{
    enum State : uint8_t
    {
        gated = 0,     // too quiet
        unpitched = 1, // sound but no pitch
        voiced = 2
    };

    double time = 0.0;       // seconds from the start of the take to the frame's analysis point
    float frequency = 0.0f;  // Hz; 0 unless voiced
    float pitch = 0.0f;      // MIDI; 0 unless voiced
    float confidence = 0.0f; // detector clarity, kept for every state
    float levelDb = -120.0f;
    uint8_t state = gated;
};

struct DetectedNote
{
    double start = 0.0; // seconds
    double end = 0.0;
    float centre = 0.0f; // MIDI
    float confidence = 0.0f;
};

// The frame-by-frame pitch analysis of a take; immutable once built, shared as
// std::shared_ptr<const Analysis> and read from any thread.
struct Analysis
{
    double sampleRate = 0.0;
    double hopSeconds = 0.0;      // detector hop / sampleRate; 0 when the detector never ran
    double durationSeconds = 0.0;
    std::vector<AnalysisFrame> frames; // increasing time
    std::vector<DetectedNote> notes;   // increasing start; overlapping only for the polyphonic kinds
    std::shared_ptr<const PolyAnalysis> poly;

    // (first frame at or after start, first frame at or after end from there). Any thread.
    std::pair<size_t, size_t> frameRange (double start, double end) const;

    // Confidence-weighted median pitch of the voiced frames of [first, last); 0 when none.
    static float voicedWeightedPitch (const std::vector<AnalysisFrame>& frames, size_t first, size_t last);

    // Summed confidence of the voiced frames over the count of all frames of [first, last).
    static float meanConfidence (const std::vector<AnalysisFrame>& frames, size_t first, size_t last);
};

// How well the signal around `position` repeats after `lag` samples (1 = perfectly).
double normalisedLagScore (const float* x, int64_t n, int64_t position, int lag, int length);

// Runs the pitch detector over a take's mono mix and cuts the frames into notes. Worker
// thread; null when `progress` returned false, otherwise an analysis (maybe without frames).
std::shared_ptr<Analysis> analyseTake (const float* mono, int64_t count, double sampleRate,
                                       const AnalysisParams& params, const std::function<bool (float)>& progress);
} // namespace quillo::manual
