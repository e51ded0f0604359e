/*
 * Scores overlapping windows of a span against one reference and picks the best. correlateWindows
 * passes the windows down a chain: sixteen at a time where the processor has AVX, then eight at a
 * time, then singly, each step starting where the previous one stopped and filling its own part of
 * scores. findCorrelationPeak computes the reference energy, runs that chain, puts the scores in
 * order of lag and refines the maximum between its neighbours.
 */
#include "core/dsp/WindowCorrelation.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLO_WINDOW_CORRELATION_X86 1
#endif

namespace quillo::dsp
{
namespace
{
inline double score (double referenceEnergy, double cross, double energy)
{
    // The small constant keeps the root above zero: a silent window has cross 0 and energy 0, and
    // scores 0 / 1e-10 = 0 instead of NaN.
    return cross / std::sqrt (referenceEnergy * energy + 1.0e-20);
}

// Windows first .. count - 1 one at a time.
void correlateRemaining (const double* x, int n, double referenceEnergy, const double* span, int64_t stride,
                         int first, int count, double* scores) noexcept
{
    for (int m = first; m < count; ++m)
    {
        const double* y = span + m;
        double cross = 0.0, energy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double b = y[i * stride];
            cross += x[i] * b;
            energy += b * b;
        }
        scores[m] = score (referenceEnergy, cross, energy);
    }
}

#if QUILLO_WINDOW_CORRELATION_X86
// Eight windows at a time in SSE2's two lanes (every x86-64 processor has them).
int correlateTwoLanes (const double* x, int n, double referenceEnergy, const double* span, int64_t stride, int count,
                       double* scores) noexcept
{
    int m = 0;
    for (; m + 8 <= count; m += 8)
    {
        const double* y = span + m;
        __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0, e0 = c0, e1 = c0, e2 = c0, e3 = c0;
        for (int i = 0; i < n; ++i)
        {
            const __m128d a = _mm_set1_pd (x[i]);
            // Window m + 1 begins one sample after window m, so sample i of neighbouring windows
            // lies side by side whatever the stride, and one load fills both lanes. Windows start
            // on any sample, hence the unaligned loads.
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
            scores[m + k] = score (referenceEnergy, cross[k], energy[k]);
    }
    return m;
}

// Sixteen windows at a time in AVX's four lanes. Separate multiplies and adds (no fused
// multiply-add), so the sums round exactly as the two-lane and plain loops round them.
__attribute__ ((target ("avx"))) int correlateFourLanes (const double* x, int n, double referenceEnergy,
                                                         const double* span, int64_t stride, int count,
                                                         double* scores) noexcept
{
    int m = 0;
    // Stops at the last full group, so no load reaches past the windows asked for; the result is a
    // multiple of 16.
    for (; m + 16 <= count; m += 16)
    {
        const double* y = span + m;
        __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0, e0 = c0, e1 = c0, e2 = c0, e3 = c0;
        for (int i = 0; i < n; ++i)
        {
            const __m256d a = _mm256_set1_pd (x[i]);
            const double* at = y + i * stride;
            const __m256d b0 = _mm256_loadu_pd (at), b1 = _mm256_loadu_pd (at + 4), b2 = _mm256_loadu_pd (at + 8),
                          b3 = _mm256_loadu_pd (at + 12);
            c0 = _mm256_add_pd (c0, _mm256_mul_pd (a, b0));
            e0 = _mm256_add_pd (e0, _mm256_mul_pd (b0, b0));
            c1 = _mm256_add_pd (c1, _mm256_mul_pd (a, b1));
            e1 = _mm256_add_pd (e1, _mm256_mul_pd (b1, b1));
            c2 = _mm256_add_pd (c2, _mm256_mul_pd (a, b2));
            e2 = _mm256_add_pd (e2, _mm256_mul_pd (b2, b2));
            c3 = _mm256_add_pd (c3, _mm256_mul_pd (a, b3));
            e3 = _mm256_add_pd (e3, _mm256_mul_pd (b3, b3));
        }
        double cross[16], energy[16];
        _mm256_storeu_pd (cross, c0);
        _mm256_storeu_pd (cross + 4, c1);
        _mm256_storeu_pd (cross + 8, c2);
        _mm256_storeu_pd (cross + 12, c3);
        _mm256_storeu_pd (energy, e0);
        _mm256_storeu_pd (energy + 4, e1);
        _mm256_storeu_pd (energy + 8, e2);
        _mm256_storeu_pd (energy + 12, e3);
        for (int k = 0; k < 16; ++k)
            scores[m + k] = score (referenceEnergy, cross[k], energy[k]);
    }
    return m;
}

// Read once when the library loads, before any audio runs.
const bool hasFourLanes = [] {
    // This may run before the runtime's own constructors, so the processor data is filled in
    // before it is queried.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif
} // namespace

void correlateWindows (const double* x, int n, double referenceEnergy, const double* span, int64_t stride,
                       int count, double* scores) noexcept
{
    int done = 0;
#if QUILLO_WINDOW_CORRELATION_X86
    // The four-lane code contains AVX instructions, which fault on a processor without them, so
    // this test must guard the call.
    if (hasFourLanes)
        done = correlateFourLanes (x, n, referenceEnergy, span, stride, count, scores);
    // With 45 windows and AVX, the first step does 32, this one 8 of the 13 left, and the plain
    // loop the last 5. The pointers are shifted by done, so the result is a further count to add,
    // not an index.
    done += correlateTwoLanes (x, n, referenceEnergy, span + done, stride, count - done, scores + done);
#endif
    correlateRemaining (x, n, referenceEnergy, span, stride, done, count, scores);
}

CorrelationPeak findCorrelationPeak (const double* x, int n, const double* span, int64_t stride, int count,
                                     bool reversed, double* scores) noexcept
{
    correlateWindows (x, n, energyOf (x, n), span, stride, count, scores);
    // Must come before the search, since index and the sign of offset both refer to order of lag.
    // The caller finds scores in this order too.
    if (reversed)
        std::reverse (scores, scores + count);

    // Needs a count of at least 1. The strict comparison keeps the earliest of equal scores.
    CorrelationPeak peak;
    for (int i = 1; i < count; ++i)
        if (scores[i] > scores[peak.index])
            peak.index = i;
    const int best = peak.index;
    peak.atEdge = best == 0 || best + 1 >= count;
    if (! peak.atEdge)
    {
        const double l = scores[best - 1], c = scores[best], r = scores[best + 1];
        // Negative at a true peak. With l = 0.8, c = 0.9 and r = 0.7 it is -0.3, and the offset is
        // 0.5 * 0.1 / -0.3, about -0.17, towards the larger neighbour. Three equal scores bring it
        // to about zero, and the offset then stays 0.
        const double denominator = l - 2.0 * c + r;
        if (std::abs (denominator) > 1.0e-12)
            peak.offset = std::clamp (0.5 * (l - r) / denominator, -0.5, 0.5);
    }
    peak.score = scores[best];
    return peak;
}
} // namespace quillo::dsp
