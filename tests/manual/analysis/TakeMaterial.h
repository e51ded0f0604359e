#pragma once

#include "manual/analysis/Analysis.h"
#include "support/Signals.h"

#include <functional>
#include <vector>

// Generated material for the analysis tests: consonant noise with an exact spectrum, and
// frame lists for the segmentation and region analysis built without the pitch detector.
namespace material
{
// Noise made of random-phase partials at jittered frequencies between lowHz and highHz, so
// that nothing leaks outside the band and nothing repeats at a pitch period.
std::vector<float> bandPartials (double seconds, double rate, double lowHz, double highHz, float rmsLevel,
                                 uint32_t seed);

// Adds `part` into `take` starting at `startSeconds` (growing the take when needed).
void place (std::vector<float>& take, const std::vector<float>& part, double startSeconds, double rate);

// Frames at the times the whole-take analysis gives them at 44.1 kHz (hop 221, lead-in 900);
// `voicedAt(t)` returns the MIDI pitch sung at t, or 0.
std::vector<quillo::manual::AnalysisFrame> framesFor (double seconds, double rate,
                                                      const std::function<float (double)>& voicedAt,
                                                      float confidence = 0.9f);

// One frame per entry, hop h, pitch 0 meaning unvoiced.
std::vector<quillo::manual::AnalysisFrame> framesFromPitches (const std::vector<float>& pitches, double h,
                                                              float confidence = 0.9f);
} // namespace material
