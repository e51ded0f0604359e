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
} // namespace quillo::dsp
