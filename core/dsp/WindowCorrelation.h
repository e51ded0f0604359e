#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The inner sums of the shifters' normalised-correlation searches (pitch marks, splice
// points, period measurements), over windows made contiguous first so that the loops
// need no ring masking. Real-time safe.
namespace quillo::dsp
{
// `count` samples of a power-of-two ring from `position` on, in order: a pointer into the
// ring itself when they do not wrap, else a copy in `scratch` (at least `count` floats).
inline const float* unwrappedSpan (const float* ring, int64_t mask, int64_t position, int64_t count,
                                   float* scratch) noexcept
{
    const auto first = position & mask;
    if (first + count <= mask + 1)
        return ring + first;
    const auto head = mask + 1 - first;
    std::memcpy (scratch, ring + first, (size_t) head * sizeof (float));
    std::memcpy (scratch + head, ring, (size_t) (count - head) * sizeof (float));
    return scratch;
}

// Sum of x(i * stride)^2 over i = 0 .. n - 1, in that order.
inline double energyOf (const float* x, int n, int64_t stride) noexcept
{
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
        energy += (double) x[i * stride] * x[i * stride];
    return energy;
}

// The normalised correlation of the reference window x (n contiguous samples) with
// `count` candidate windows, candidate k starting at first + k * candidateStep in the
// signal and taking every `stride`-th sample: score(k) = Σxy / √(referenceEnergy·Σy² + 1e-20).
// Four candidates run side by side; each one's sums still run over i in order, so every
// score is the one a plain loop gives, to the last bit.
inline void correlateWindows (const float* x, int n, double referenceEnergy, const float* first,
                              int64_t candidateStep, int64_t stride, int count, double* scores) noexcept
{
    auto score = [referenceEnergy] (double cross, double energy) {
        return cross / std::sqrt (referenceEnergy * energy + 1.0e-20);
    };
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const float* y0 = first + k * candidateStep;
        const float* y1 = y0 + candidateStep;
        const float* y2 = y1 + candidateStep;
        const float* y3 = y2 + candidateStep;
        double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0, e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double a = x[i];
            const int64_t at = i * stride;
            const double b0 = y0[at], b1 = y1[at], b2 = y2[at], b3 = y3[at];
            c0 += a * b0;
            e0 += b0 * b0;
            c1 += a * b1;
            e1 += b1 * b1;
            c2 += a * b2;
            e2 += b2 * b2;
            c3 += a * b3;
            e3 += b3 * b3;
        }
        scores[k] = score (c0, e0);
        scores[k + 1] = score (c1, e1);
        scores[k + 2] = score (c2, e2);
        scores[k + 3] = score (c3, e3);
    }
    for (; k < count; ++k)
    {
        const float* y = first + k * candidateStep;
        double cross = 0.0, energy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double a = x[i], b = y[i * stride];
            cross += a * b;
            energy += b * b;
        }
        scores[k] = score (cross, energy);
    }
}
} // namespace quillo::dsp
