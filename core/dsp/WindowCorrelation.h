#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUILLO_WINDOW_CORRELATION_SSE2 1
#endif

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
// run side by side, two to a vector; each window's sums still run over i in order, so
// every score is the one a plain loop gives, to the last bit.
inline void correlateWindows (const double* x, int n, double referenceEnergy, const double* span, int64_t stride,
                              int count, double* scores) noexcept
{
    auto score = [referenceEnergy] (double cross, double energy) {
        return cross / std::sqrt (referenceEnergy * energy + 1.0e-20);
    };
    int m = 0;
#if QUILLO_WINDOW_CORRELATION_SSE2
    for (; m + 8 <= count; m += 8)
    {
        const double* y = span + m;
        __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0, e0 = c0, e1 = c0, e2 = c0, e3 = c0;
        for (int i = 0; i < n; ++i)
        {
            const __m128d a = _mm_set1_pd (x[i]);
            const double* at = y + i * stride;
            const __m128d b0 = _mm_loadu_pd (at), b1 = _mm_loadu_pd (at + 2), b2 = _mm_loadu_pd (at + 4),
                          b3 = _mm_loadu_pd (at + 6);
            c0 = _mm_add_pd (c0, _mm_mul_pd (a, b0));
            e0 = _mm_add_pd (e0, _mm_mul_pd (b0, b0));
            c1 = _mm_add_pd (c1, _mm_mul_pd (a, b1));
            e1 = _mm_add_pd (e1, _mm_mul_pd (b1, b1));
            c2 = _mm_add_pd (c2, _mm_mul_pd (a, b2));
            e2 = _mm_add_pd (e2, _mm_mul_pd (b2, b2));
            c3 = _mm_add_pd (c3, _mm_mul_pd (a, b3));
            e3 = _mm_add_pd (e3, _mm_mul_pd (b3, b3));
        }
        double cross[8], energy[8];
        _mm_storeu_pd (cross, c0);
        _mm_storeu_pd (cross + 2, c1);
        _mm_storeu_pd (cross + 4, c2);
        _mm_storeu_pd (cross + 6, c3);
        _mm_storeu_pd (energy, e0);
        _mm_storeu_pd (energy + 2, e1);
        _mm_storeu_pd (energy + 4, e2);
        _mm_storeu_pd (energy + 6, e3);
        for (int k = 0; k < 8; ++k)
            scores[m + k] = score (cross[k], energy[k]);
    }
#endif
    for (; m < count; ++m)
    {
        const double* y = span + m;
        double cross = 0.0, energy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double b = y[i * stride];
            cross += x[i] * b;
            energy += b * b;
        }
        scores[m] = score (cross, energy);
    }
}
} // namespace quillo::dsp
