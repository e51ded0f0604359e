/*
 * Applies a Hann window to one frame and transforms it in place, reusing a single buffer, so an
 * object serves one thread at a time.
 */
#include "manual/analysis/WindowedSpectrum.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
WindowedSpectrum::WindowedSpectrum (int order)
    : n (1 << order), fft (order), window ((size_t) n), buffer ((size_t) (2 * n))
{
    constexpr double twoPi = 6.283185307179586;
    for (int j = 0; j < n; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (twoPi * j / n));
}

double WindowedSpectrum::transform (const float* x)
{
    double sumSquares = 0.0;
    for (int j = 0; j < n; ++j)
    {
        sumSquares += (double) x[j] * (double) x[j];
        buffer[(size_t) j] = x[j] * window[(size_t) j];
    }
    // The buffer still holds the previous spectrum, so the half beyond the samples is cleared.
    std::fill (buffer.begin() + n, buffer.end(), 0.0f);
    fft.performRealOnlyForwardTransform (buffer.data(), true);
    return sumSquares;
}
} // namespace quillo::manual
