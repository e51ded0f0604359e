#pragma once

#include <cmath>
#include <cstdint>

// What the pitch shifters, the corrector and the Manual renderers share.
namespace quillo::dsp
{
// The range of every pitch shift, as a ratio: up two octaves, down to 1/1.7 (the period
// grains cannot be spread wider than 1.7 periods apart).
constexpr float minShiftRatio = 1.0f / 1.7f;
constexpr float maxShiftRatio = 4.0f;

// The same range in semitones, as the Manual edits and renders keep to it.
inline double minShiftSemitones() { return 12.0 * std::log2 ((double) minShiftRatio); }
inline double maxShiftSemitones() { return 12.0 * std::log2 ((double) maxShiftRatio); }

// The smallest power of two not below n (ring-buffer lengths).
inline int ceilPowerOfTwo (int64_t n)
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return (int) p;
}

inline float finiteOrZero (float x) { return std::isfinite (x) ? x : 0.0f; }
} // namespace quillo::dsp
