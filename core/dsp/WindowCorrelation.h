#pragma once

#include <cmath>
#include <cstdint>

// The inner sums of the shifters' normalised-correlation searches (pitch marks, splice
// points, period measurements). The windows are first copied out of the ring into
// contiguous double-precision scratch, so the loops need no ring masking and no
// conversions. Real-time safe.
namespace quillo::dsp
{
// `count` samples of a power-of-two ring from `position` on, in order, as doubles.
inline void unwrapToDouble (const float* ring, int64_t mask, int64_t position, int64_t count, double* target) noexcept
{
    for (int64_t i = 0; i < count; ++i)
        target[i] = ring[(position + i) & mask];
}

// The same, taking every `stride`-th of `count` samples.
inline void gatherToDouble (const float* ring, int64_t mask, int64_t position, int64_t stride, int count,
                            double* target) noexcept
{
    for (int i = 0; i < count; ++i)
        target[i] = ring[(position + i * stride) & mask];
}

// Sum of x * x over n samples, in order.
inline double energyOf (const double* x, int n) noexcept
{
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
        energy += x[i] * x[i];
    return energy;
}

// The normalised correlation of the reference window x (n samples) with the windows that
// start at span + m for m = 0 .. count - 1, each taking every `stride`-th sample:
// scores[m] = Σ x(i)·y(i) / √(referenceEnergy · Σ y(i)² + 1e-20). Neighbouring windows
// run side by side in vector lanes; each window's sums still run over i in order, so
// every score is the one a plain loop gives, to the last bit.
void correlateWindows (const double* x, int n, double referenceEnergy, const double* span, int64_t stride,
                       int count, double* scores) noexcept;

// The best of the windows scored as correlateWindows does, refined between lags.
struct CorrelationPeak
{
    int index = 0;           // the best window, counted in order of lag
    double offset = 0.0;     // parabolic refinement from its two neighbours, -0.5 .. 0.5
    double score = 0.0;      // the best window's score
    bool atEdge = false;     // the best window is the first or the last: no refinement
};

// Scores the windows into `scores` (count entries), reversing them first when the span
// holds them in the opposite order of lag, and finds the best one with the parabola
// through it and its neighbours.
CorrelationPeak findCorrelationPeak (const double* x, int n, const double* span, int64_t stride, int count,
                                     bool reversed, double* scores) noexcept;
} // namespace quillo::dsp
