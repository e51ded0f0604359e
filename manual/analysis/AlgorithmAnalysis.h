#pragma once

#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/Analysis.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillo::manual
{
// The pitch of one tuned hit.
struct SegmentPitch
{
    float pitch = 0.0f;      // MIDI, fractional
    float confidence = 0.0f; // 0..1
    bool valid = false;
};

// Turns the base analysis of a take into the analysis the chosen kind edits: the frames stay,
// the notes become the kind's own units (hits, tuned hits, regions or chord notes). `kind` is
// already resolved (never automatic). Solo Melody gives the base itself. Empty only when
// `keepGoing` answers false. Worker thread.
std::shared_ptr<const Analysis> buildAnalysisForAlgorithm (AlgorithmKind kind, const float* mono, int64_t numSamples,
                                                           double sampleRate, std::shared_ptr<const Analysis> base,
                                                           const std::function<bool()>& keepGoing);

// A new analysis holding a copy of the frames and notes; the polyphonic part is shared.
std::shared_ptr<Analysis> copyAnalysis (const Analysis& analysis);

// Broad regions of sound separated by at least 300 ms below the level gate; centre 60, confidence 1.
std::vector<DetectedNote> segmentGeneral (const float* mono, int64_t numSamples, double sampleRate);

// Hits that start at spectral-flux onsets and end at the next onset or where the hit has died
// away; centre 60, confidence 1.
std::vector<DetectedNote> segmentByOnsets (const float* mono, int64_t numSamples, double sampleRate);

// The pitch of the hit [start, end) seconds from its first 250 ms after the attack (NSDF).
SegmentPitch estimateSegmentPitch (const float* mono, int64_t numSamples, double sampleRate, double start, double end);

// Level in dB of every whole block of `block` samples.
std::vector<float> blockLevelsDb (const float* mono, int64_t numSamples, int block);

// The level below which a block counts as quiet, from the spread of the levels.
float levelGate (const std::vector<float>& levels);
} // namespace quillo::manual
