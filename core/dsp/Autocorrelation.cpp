/*
 * Computes autocorrelation by transforming a zero-padded frame, replacing each bin by its squared
 * magnitude and transforming back. prepare must run first: it tries to build the FFTW plans and,
 * if either is missing or FFTW is not linked, sets up the juce::dsp::FFT path instead. compute
 * takes whichever path prepare left, and both paths store the squared magnitudes in powerSpectrum
 * for power().
 */
#include "core/dsp/Autocorrelation.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

#if JUCE_DSP_USE_STATIC_FFTW
#include <fftw3.h>

namespace
{
// FFTW's planner is shared by every transform of the process (juce::dsp::FFT's too) and
// is not thread-safe by itself; made safe once, before any plan exists.
const bool plannerThreadSafe = [] {
    fftwf_make_planner_thread_safe();
    return true;
}();
} // namespace

// The plans are tied to the addresses of these two arrays. Autocorrelation holds the struct by
// pointer, so moving an Autocorrelation leaves the arrays where the plans expect them.
struct Autocorrelation::Transforms
{
    explicit Transforms (int n)
    {
        juce::ignoreUnused (plannerThreadSafe);
        time = fftwf_alloc_real ((size_t) n);
        spectrum = fftwf_alloc_complex ((size_t) n / 2 + 1);
        // FFTW_ESTIMATE: the same plan, and so the same figures, on every run of a machine.
        forward = fftwf_plan_dft_r2c_1d (n, time, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d (n, spectrum, time, FFTW_ESTIMATE);
    }

    ~Transforms()
    {
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
        fftwf_free (time);
        fftwf_free (spectrum);
    }

    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr, inverse = nullptr;
};
#else
struct Autocorrelation::Transforms
{
};
#endif

// Defaulted here rather than in the header because the unique_ptr members need Transforms and
// juce::dsp::FFT to be complete types when they delete them.
Autocorrelation::Autocorrelation() = default;
Autocorrelation::~Autocorrelation() = default;
Autocorrelation::Autocorrelation (Autocorrelation&&) noexcept = default;
Autocorrelation& Autocorrelation::operator= (Autocorrelation&&) noexcept = default;

void Autocorrelation::prepare (int order)
{
    points = 1 << order;
    powerSpectrum.assign ((size_t) points / 2 + 1, 0.0f);
#if JUCE_DSP_USE_STATIC_FFTW
    transforms = std::make_unique<Transforms> (points);
    if (transforms->forward != nullptr && transforms->inverse != nullptr)
        return;
    transforms.reset();
#endif
    fft = std::make_unique<juce::dsp::FFT> (order);
    buffer.assign (2 * (size_t) points, 0.0f);
}

void Autocorrelation::compute (const float* d, int n, float* rho, int lags) noexcept
{
    const int size = points;
    const int half = size / 2;
    n = std::clamp (n, 0, size);
    lags = std::clamp (lags, 0, size);
    // The inverse transform leaves size * rho; scaled as juce::dsp::FFT scales it.
    const float scale = 1.0f / (float) size;
#if JUCE_DSP_USE_STATIC_FFTW
    if (transforms != nullptr)
    {
        float* time = transforms->time;
        std::copy (d, d + n, time);
        // The zeros keep the circular correlation from folding back. With size 8 and n = 5, lags 0
        // to 3 are exact, but lag 4 would count d[0] * d[4] twice.
        std::fill (time + n, time + size, 0.0f);
        fftwf_execute (transforms->forward);
        fftwf_complex* spectrum = transforms->spectrum;
        for (int i = 0; i <= half; ++i)
        {
            const float re = spectrum[i][0], im = spectrum[i][1];
            const float p = re * re + im * im;
            // The inverse transform may overwrite its spectrum, so the powers are kept in an array
            // of their own.
            powerSpectrum[(size_t) i] = p;
            spectrum[i][0] = p;
            spectrum[i][1] = 0.0f;
        }
        fftwf_execute (transforms->inverse);
        for (int k = 0; k < lags; ++k)
            rho[k] = time[k] * scale;
        return;
    }
#endif
    // Before prepare neither path exists, and rho is left untouched.
    if (fft == nullptr)
        return;
    float* buf = buffer.data();
    std::copy (d, d + n, buf);
    std::fill (buf + n, buf + size, 0.0f);
    fft->performRealOnlyForwardTransform (buf, true);
    for (int i = 0; i <= half; ++i)
    {
        const float re = buf[2 * i], im = buf[2 * i + 1];
        const float p = re * re + im * im;
        powerSpectrum[(size_t) i] = p;
        buf[2 * i] = p;
        buf[2 * i + 1] = 0.0f;
    }
    fft->performRealOnlyInverseTransform (buf);
    std::copy (buf, buf + lags, rho);
}
