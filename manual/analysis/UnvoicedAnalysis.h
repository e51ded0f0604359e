#pragma once

#include "manual/analysis/Analysis.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillo::manual
{
// The kinds of stretch without pitch, as an 8-bit code.
enum class UnvoicedKind : uint8_t
{
    sibilant = 0,
    fricative = 1,
    breath = 2,
    plosive = 3,
    ambiguous = 4
};

struct UnvoicedRegion
{
    double start = 0.0; // seconds, never below 0
    double end = 0.0;
    UnvoicedKind kind = UnvoicedKind::ambiguous;
    float confidence = 0.0f;    // 0..1
    float levelDb = -120.0f;    // median frame level
    float highBandShare = 0.0f; // median share of the power at or above 2.5 kHz
    float centroidHz = 0.0f;    // median spectral centroid
    float flatness = 0.0f;      // median spectral flatness: 0 tonal, 1 white noise
};

// The stretches without pitch of a take; immutable, shared as std::shared_ptr<const UnvoicedAnalysis>.
struct UnvoicedAnalysis
{
    double sampleRate = 0.0;
    float voicedLevelDb = -120.0f; // reference level of the singing
    float noiseFloorDb = -120.0f;  // level of the quiet parts
    std::vector<UnvoicedRegion> regions; // ascending, not overlapping
};

// Finds and classifies the unvoiced stretches of a take's mono mix, one measurement per frame
// of its pitch analysis. Worker thread; empty only when `progress` returned false.
std::shared_ptr<const UnvoicedAnalysis> analyseUnvoiced (const float* mono, int64_t numSamples, double sampleRate,
                                                         const Analysis& analysis,
                                                         const std::function<bool (float)>& progress);

// "sibilant", "fricative", "breath", "plosive" or "ambiguous" (any code above 4). Any thread.
const char* unvoicedKindName (UnvoicedKind kind);

// The value at index floor(clamp((n - 1) * fraction)) in ascending order; -120 for an empty list.
float percentile (std::vector<float> values, double fraction);
} // namespace quillo::manual
