#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

// The autocorrelation of a zero-padded frame through its power spectrum:
// rho(k) = sum over j of d(j) * d(j + k), free of wrap-around for every k up to
// size - n. With FFTW linked the transforms run out of place on aligned buffers of
// their own (in place, FFTW copies each transform through a buffer); otherwise
// through juce::dsp::FFT's real-only transforms. prepare() allocates; compute()
// neither allocates nor locks.
class Autocorrelation
{
public:
    Autocorrelation();
    ~Autocorrelation();
    Autocorrelation (Autocorrelation&&) noexcept;
    Autocorrelation& operator= (Autocorrelation&&) noexcept;

    // message thread (or the owning worker thread): transforms of 2^order points
    void prepare (int order);

    int size() const noexcept { return points; }

    // owning thread: rho[k] for k = 0 .. lags - 1 of the first n samples of d (n, lags
    // at most size()); the frame's power spectrum stays readable in power() until the next call
    void compute (const float* d, int n, float* rho, int lags) noexcept;

    // |D(i)|^2 for i = 0 .. size() / 2
    const float* power() const noexcept { return powerSpectrum.data(); }

private:
    struct Transforms;
    std::unique_ptr<Transforms> transforms;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> buffer;
    std::vector<float> powerSpectrum;
    int points = 0;
};
