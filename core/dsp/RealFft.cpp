#include "core/dsp/RealFft.h"

#include <algorithm>
#include <complex>
#include <fftw3.h>
#include <mutex>

namespace quillo::dsp
{
namespace
{
// FFTW's planner is not thread-safe and JUCE plans with it too (under a lock of its own):
// the library's own planner lock covers both.
void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}
} // namespace

RealFft::RealFft (int order) : size (1 << std::max (0, order))
{
    makePlannerThreadSafe();
    real = fftwf_alloc_real ((size_t) size);
    complex = reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) size / 2 + 1));
    auto* bins = reinterpret_cast<fftwf_complex*> (complex);
    forward = fftwf_plan_dft_r2c_1d (size, real, bins, FFTW_ESTIMATE);
    inverse = fftwf_plan_dft_c2r_1d (size, bins, real, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (static_cast<fftwf_plan> (forward));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inverse));
    fftwf_free (real);
    fftwf_free (complex);
}

void RealFft::transformForward() noexcept
{
    if (size > 1)
        fftwf_execute (static_cast<fftwf_plan> (forward));
}

void RealFft::transformInverse() noexcept
{
    if (size > 1)
        fftwf_execute (static_cast<fftwf_plan> (inverse));
}

void RealFft::performRealOnlyForwardTransform (float* data, bool ignoreNegativeFreqs) const noexcept
{
    if (size <= 1)
        return;
    std::copy (data, data + size, real);
    fftwf_execute (static_cast<fftwf_plan> (forward));
    const int bins = size / 2 + 1;
    std::copy (complex, complex + 2 * bins, data);
    if (! ignoreNegativeFreqs)
        for (int i = bins; i < size; ++i)
        {
            data[2 * i] = data[2 * (size - i)];
            data[2 * i + 1] = -data[2 * (size - i) + 1];
        }
}

void RealFft::performRealOnlyInverseTransform (float* data) const noexcept
{
    if (size <= 1)
        return;
    std::copy (data, data + 2 * (size / 2 + 1), complex);
    // The c2r plan overwrites its input, which is this object's copy, never the caller's.
    fftwf_execute (static_cast<fftwf_plan> (inverse));
    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        data[i] = real[i] * scale;
}
} // namespace quillo::dsp
