#include "core/dsp/PitchDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double butterworthQ = 0.70710678;

void setPitchFields (PitchDetector::Result& r) noexcept
{
    if (r.hz > 0.0f && std::isfinite (r.hz))
    {
        r.midi = 12.0f * std::log2 (r.hz / 440.0f) + 69.0f;
        r.cents = (r.midi - std::round (r.midi)) * 100.0f;
    }
    else
    {
        r.midi = 0.0f;
        r.cents = 0.0f;
    }
}

float semitonesBetween (float a, float b) noexcept
{
    return std::abs (12.0f * std::log2 (a / b));
}
} // namespace

std::pair<float, float> vocalRangeBounds (int type) noexcept
{
    if (type == 0)
        return { 65.0f, 500.0f };
    if (type == 2)
        return { 130.0f, 1000.0f };
    return { 65.0f, 1000.0f };
}

PitchDetector::PitchDetector()
{
    computeGeometry (44100.0);
    setVoiceRange();
}

PitchDetector::~PitchDetector() = default;
PitchDetector::PitchDetector (PitchDetector&&) noexcept = default;
PitchDetector& PitchDetector::operator= (PitchDetector&&) noexcept = default;

void PitchDetector::designHighPass (Biquad& f, double cutoffHz, double sampleRate, double q) noexcept
{
    if (cutoffHz <= 0.0 || sampleRate <= 0.0 || q <= 0.0)
    {
        f = Biquad {};
        return;
    }
    const double w0 = 2.0 * pi * cutoffHz / sampleRate;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    f.b0 = (float) ((1.0 + cw) / 2.0 / a0);
    f.b1 = (float) (-(1.0 + cw) / a0);
    f.b2 = f.b0;
    f.a1 = (float) (-2.0 * cw / a0);
    f.a2 = (float) ((1.0 - alpha) / a0);
}

void PitchDetector::computeGeometry (double sampleRate)
{
    geo.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    geo.decimation = 1;
    if (geo.sampleRate > 96000.0)
        geo.decimation = std::max (1, (int) std::trunc (geo.sampleRate / 44100.0));
    geo.analysisRate = geo.sampleRate / geo.decimation;

    geo.maxLagFull = (int) std::ceil (geo.sampleRate / 65.0);
    geo.windowLength = 2 * geo.maxLagFull;
    geo.maxLagAnalysis = (int) std::ceil (geo.analysisRate / 65.0);
    geo.analysisWindow = geo.windowLength / geo.decimation;
    geo.maxLag = geo.maxLagAnalysis;
    geo.minLag = std::max (1, (int) std::floor (geo.analysisRate / std::max (config.maxHz, 1000.0f)));
    geo.hop = std::min (geo.windowLength, std::max (64, (int) std::round (0.005 * geo.sampleRate)));

    int order = 0;
    while ((1 << order) < geo.analysisWindow + geo.maxLagAnalysis + 2)
        ++order;
    geo.fftSize = 1 << order;
}

void PitchDetector::setConfig (const Config& newConfig)
{
    config = newConfig;
    if (prepared)
    {
        designHighPass (highPass, config.highPassHz, geo.sampleRate, butterworthQ);
        setVoiceRange();
    }
}

void PitchDetector::setVoiceRange() noexcept
{
    const auto [lo, hi] = vocalRangeBounds (rangeType);
    geo.lowHz = lo;
    geo.highHz = hi >= 1000.0f ? std::max (config.maxHz, hi) : hi;
    geo.minLag = std::max (1, (int) std::floor (geo.analysisRate / std::max (config.maxHz, 1000.0f)));
    geo.maxLag = geo.maxLagAnalysis;
    if (config.limitLagToRange && lo > 0.0f)
        geo.maxLag = std::min (geo.maxLagAnalysis, (int) std::ceil (geo.analysisRate / (0.98 * lo)));
}

void PitchDetector::prepare (double sampleRate, int)
{
    computeGeometry (sampleRate);

    const int L = geo.windowLength;
    const int D = geo.decimation;
    taps.clear();
    tapHalf = 0;
    if (D > 1)
    {
        // Anti-alias low-pass below the decimated Nyquist, Blackman-windowed sinc.
        tapHalf = 8 * D;
        const double c = 0.42 / D;
        std::vector<double> h ((size_t) (2 * tapHalf + 1));
        double sum = 0.0;
        for (int i = -tapHalf; i <= tapHalf; ++i)
        {
            double v = i == 0 ? 2.0 * c : std::sin (2.0 * pi * c * i) / (pi * i);
            v *= 0.42 + 0.5 * std::cos (pi * i / tapHalf) + 0.08 * std::cos (2.0 * pi * i / tapHalf);
            h[(size_t) (i + tapHalf)] = v;
            sum += v;
        }
        taps.resize (h.size());
        for (size_t i = 0; i < h.size(); ++i)
            taps[i] = (float) (h[i] / sum);
    }

    ring.assign ((size_t) (2 * L), 0.0f);
    frame.assign ((size_t) L, 0.0f);
    prefix.assign ((size_t) L + 1, 0.0);
    nsdf.assign ((size_t) geo.maxLagFull + 2, 0.0f);
    rho.assign ((size_t) geo.fftSize, 0.0f);
    peaks.assign ((size_t) geo.maxLagFull + 1, 0);
    peakValues.assign ((size_t) geo.maxLagFull + 1, 0.0f);
    peakSupports.assign ((size_t) geo.maxLagFull + 1, 0.0f);

    int order = 0;
    while ((1 << order) < geo.fftSize)
        ++order;
    fft = std::make_unique<quillo::dsp::RealFft> (order);
    spectrum.assign ((size_t) geo.fftSize / 2 + 1, 0.0f);

    designHighPass (highPass, config.highPassHz, geo.sampleRate, butterworthQ);
    prepared = true;
    setVoiceRange();
    reset();
}

void PitchDetector::clearTracking() noexcept
{
    current = {};
    outside = {};
    work = {};
    newResult = false;
    lastHz = 0.0f;
    candidateHz = 0.0f;
    candidateCount = 0;
    returnHz = 0.0f;
    hangOver = 0;
    unvoicedRun = 0;
    std::fill (std::begin (history), std::end (history), 0.0f);
    historyCount = 0;
    historyWrite = 0;
    octaveStableCount = 0;
    lastRejectedHz = 0.0f;
    holdOff = 0;
    std::fill (std::begin (median3), std::end (median3), 0.0f);
    median3Writes = 0;
    median3Fill = 0;
    frameOctaveCorrected = false;
    frameRejectedHz = 0.0f;
}

void PitchDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    s1 = s2 = 0.0f;
    ringOffset = 0;
    fillCount = 0;
    hopCount = 0;
    clearTracking();
}

void PitchDetector::pushInput (const float* samples, int n) noexcept
{
    const int L = geo.windowLength;
    const Biquad f = highPass;
    // The filter state lives in locals while the chunk runs, so that writing the ring cannot
    // make the compiler reload it after every sample.
    float z1 = s1, z2 = s2;
    auto filter = [&] (float x) noexcept
    {
        if (! std::isfinite (x))
            x = 0.0f;
        const float y = f.b0 * x + z1;
        float n1 = f.b1 * x - f.a1 * y + z2;
        float n2 = f.b2 * x - f.a2 * y;
        if (! std::isfinite (n1) || std::abs (n1) <= 1.0e-30f)
            n1 = 0.0f;
        if (! std::isfinite (n2) || std::abs (n2) <= 1.0e-30f)
            n2 = 0.0f;
        z1 = n1;
        z2 = n2;
        return std::isfinite (y) ? y : 0.0f;
    };

    if (n >= L)
    {
        for (int i = 0; i < n - L; ++i)
            filter (samples[i]);
        ringOffset = 0;
        for (int i = 0; i < L; ++i)
            ring[(size_t) i] = filter (samples[n - L + i]);
    }
    else
    {
        if (ringOffset + L + n > 2 * L)
        {
            std::memmove (ring.data(), ring.data() + ringOffset, sizeof (float) * (size_t) L);
            ringOffset = 0;
        }
        float* dest = ring.data() + ringOffset + L;
        for (int i = 0; i < n; ++i)
            dest[i] = filter (samples[i]);
        ringOffset += n;
    }
    s1 = z1;
    s2 = z2;
    fillCount = std::min (L, fillCount + n);
}

void PitchDetector::process (const float* samples, int count) noexcept
{
    if (! prepared || samples == nullptr || count <= 0)
        return;
    while (count > 0)
    {
        const int chunk = std::min (count, geo.hop - hopCount);
        pushInput (samples, chunk);
        samples += chunk;
        count -= chunk;
        hopCount += chunk;
        if (hopCount >= geo.hop)
        {
            hopCount = 0;
            if (fillCount >= geo.windowLength)
                runHop();
        }
    }
}

bool PitchDetector::qualifiesForHold (const Result& r) const noexcept
{
    return r.hz > 0.0f && r.clarity >= config.holdClarity && r.hz >= 0.98f * geo.lowHz
           && r.hz <= 1.02f * geo.highHz;
}

void PitchDetector::runHop() noexcept
{
    // The median of recent voiced pitches anchors the octave, unless the history is
    // being distrusted or the voice has been silent for a while.
    float reference = 0.0f;
    if (holdOff > 0)
        --holdOff;
    else if (unvoicedRun < 4 && historyCount >= 3)
    {
        float sorted[9];
        std::copy (history, history + historyCount, sorted);
        std::nth_element (sorted, sorted + historyCount / 2, sorted + historyCount);
        reference = sorted[historyCount / 2];
    }

    estimate (ring.data() + ringOffset, reference);

    if (config.medianOfThree)
    {
        if (qualifiesForHold (work))
        {
            median3[median3Writes % 3] = work.hz;
            ++median3Writes;
            median3Fill = std::min (3, median3Fill + 1);
            if (median3Fill == 3)
            {
                const float a = median3[0], b = median3[1], c = median3[2];
                work.hz = std::max (std::min (a, b), std::min (std::max (a, b), c));
                setPitchFields (work);
            }
        }
        else
            median3Fill = 0;
    }

    // Hang-over: a briefly weaker frame inside a sung phrase stays voiced, when it goes on at
    // the phrase's pitch (within a semitone of the last voiced frame): a weak frame elsewhere,
    // often an octave away under noise, cannot be trusted and stays unvoiced.
    if (work.voiced)
        hangOver = 3;
    else if (hangOver > 0)
    {
        if (qualifiesForHold (work) && (lastHz <= 0.0f || semitonesBetween (work.hz, lastHz) <= 1.0f))
        {
            work.voiced = true;
            hangOver = 3;
        }
        else
            --hangOver;
    }

    postProcess();

    // A reference that keeps overruling a stable pitch is itself wrong: forget it.
    if (frameOctaveCorrected && frameRejectedHz > 0.0f)
    {
        if (lastRejectedHz > 0.0f && semitonesBetween (frameRejectedHz, lastRejectedHz) <= 0.75f)
            ++octaveStableCount;
        else
            octaveStableCount = 1;
        lastRejectedHz = frameRejectedHz;
    }
    else
    {
        octaveStableCount = 0;
        lastRejectedHz = 0.0f;
    }
    if (octaveStableCount >= 3)
    {
        historyCount = 0;
        historyWrite = 0;
        octaveStableCount = 0;
        holdOff = 10;
    }

    if (work.voiced && work.hz > 0.0f)
    {
        history[historyWrite] = work.hz;
        historyWrite = (historyWrite + 1) % 9;
        historyCount = std::min (9, historyCount + 1);
    }
    else if (! work.voiced && unvoicedRun >= 4)
    {
        historyCount = 0;
        historyWrite = 0;
        octaveStableCount = 0;
        lastRejectedHz = 0.0f;
    }

    current = work;
    newResult = true;
}

void PitchDetector::postProcess() noexcept
{
    const int limit = std::max (1, (int) std::round (0.1 * geo.sampleRate / geo.hop));
    if (work.voiced)
        unvoicedRun = 0;
    else
        ++unvoicedRun;
    if (unvoicedRun >= limit)
    {
        lastHz = 0.0f;
        returnHz = 0.0f;
    }

    if (! work.voiced)
    {
        candidateHz = 0.0f;
        candidateCount = 0;
    }
    else if (config.jumpGuard && lastHz > 0.0f && work.hz > 0.0f)
    {
        if (semitonesBetween (work.hz, lastHz) > config.jumpSemitones && work.clarity < config.jumpMaxClarity)
        {
            if (returnHz > 0.0f && semitonesBetween (work.hz, returnHz) <= 0.75f)
            {
                // Back to the pitch that was left: accepted at once.
                candidateHz = 0.0f;
                candidateCount = 0;
            }
            else if (candidateHz > 0.0f && semitonesBetween (work.hz, candidateHz) <= 0.75f)
            {
                if (++candidateCount >= 3)
                    returnHz = lastHz;
                else
                    work.voiced = false;
            }
            else
            {
                candidateHz = work.hz;
                candidateCount = 1;
                work.voiced = false;
            }
        }
        else
        {
            candidateHz = 0.0f;
            candidateCount = 0;
        }
    }

    if (work.voiced)
    {
        lastHz = work.hz;
        candidateHz = 0.0f;
        candidateCount = 0;
    }
}

float PitchDetector::nsdfDirect (int k) const noexcept
{
    const int n = frameLength;
    if (k <= 0)
        return 1.0f;
    if (k >= n)
        return 0.0f;
    const double m = frameEnergy - prefix[(size_t) k] + prefix[(size_t) (n - k)];
    return m > 0.0 ? (float) (2.0 * rho[(size_t) k] / m) : 0.0f;
}

float PitchDetector::peakShift (int k) const noexcept
{
    const float a = nsdf[(size_t) k - 1], b = nsdf[(size_t) k], c = nsdf[(size_t) k + 1];
    const float den = a - 2.0f * b + c;
    if (std::abs (den) > 1.0e-12f)
        return std::clamp (0.5f * (a - c) / den, -1.0f, 1.0f);
    return 0.0f;
}

float PitchDetector::peakValue (int k) const noexcept
{
    if (k < 2 || k > geo.maxLag)
        return k >= 0 && k <= geo.maxLag + 1 ? nsdf[(size_t) k] : 0.0f;
    const float a = nsdf[(size_t) k - 1], b = nsdf[(size_t) k], c = nsdf[(size_t) k + 1];
    const float den = a - 2.0f * b + c;
    if (std::abs (den) > 1.0e-12f)
    {
        const float delta = std::clamp (0.5f * (a - c) / den, -1.0f, 1.0f);
        return b - 0.25f * (a - c) * delta;
    }
    return b;
}

// How well a lag's multiples carry its peak on: a true period repeats at every multiple, a
// formant ripple does not. Each multiple is judged against the one before it, so that a
// voice whose level or timbre moves within the window (an attack, a decay), which lowers
// the NSDF a little more at every further multiple, still supports its own period: the
// support is the lag's peak scaled by the largest fall from one multiple to the next.
float PitchDetector::harmonicSupport (int k) const noexcept
{
    const float own = peakValue (k);
    float support = own;
    float previous = own;
    const float refined = (float) k + ((k >= 2 && k <= geo.maxLag) ? peakShift (k) : 0.0f);
    const int t = std::max (2, k / 8);
    for (int j = 2; previous > 0.0f; ++j)
    {
        const int centre = (int) std::round ((float) j * refined);
        if (centre + t >= geo.maxLag)
            break;
        int best = std::max (0, centre - t);
        float bestValue = nsdf[(size_t) best];
        for (int i = best + 1; i <= centre + t; ++i)
            if (nsdf[(size_t) i] > bestValue)
            {
                best = i;
                bestValue = nsdf[(size_t) i];
            }
        const float value = peakValue (best);
        support = std::min (support, own * std::min (1.0f, value / previous));
        previous = value;
    }
    return support;
}

// How much a voice at 1/m of the pitch of lag k would show between k's harmonics: the power
// at the points j/m of the way from k's first to its second and from its second to its third
// harmonic (that lower voice's own harmonics) over the geometric mean of the power of the
// harmonics on either side, from the frame's power spectrum. A voice really sung at the lower
// pitch has those harmonics near the level of its spectral envelope; periods that only vary
// by a sample in a repeating pattern (a high voice at a rate that is not a whole number of
// samples per period) leave almost nothing there. 1 when the spectrum is too coarse to tell.
float PitchDetector::betweenHarmonicsRatio (int k, int m) const noexcept
{
    const double binsPerHarmonic = (double) geo.fftSize / k;
    if (binsPerHarmonic < 4.0 * m)
        return 1.0f;
    const int w = std::max (1, (int) (binsPerHarmonic / (4.0 * m)));
    auto powerNear = [&] (double harmonic) { return (double) spectrumPeak (harmonic * binsPerHarmonic, w); };
    const double p1 = powerNear (1.0), p2 = powerNear (2.0), p3 = powerNear (3.0);
    double between = 0.0;
    for (int j = 1; j < m; ++j)
        between += powerNear (1.0 + (double) j / m) + powerNear (2.0 + (double) j / m);
    const double envelope = (m - 1) * (std::sqrt (p1 * p2) + std::sqrt (p2 * p3));
    return envelope > 0.0 ? (float) std::min (1.0, between / envelope) : 1.0f;
}

// The largest power of the frame's spectrum within w bins of `bin`.
float PitchDetector::spectrumPeak (double bin, int w) const noexcept
{
    const int c = (int) std::lround (bin);
    const int last = geo.fftSize / 2;
    float p = 0.0f;
    for (int i = std::max (0, c - w); i <= std::min (last, c + w); ++i)
        p = std::max (p, spectrum[(size_t) i]);
    return p;
}

// Whether the power near lag k's first or second harmonic reaches 3 % (-15 dB) of the
// strongest of its first eight harmonics; true when the spectrum is too coarse to tell.
bool PitchDetector::hasLowHarmonics (int k) const noexcept
{
    const double binsPerHarmonic = (double) geo.fftSize / k;
    if (binsPerHarmonic < 4.0)
        return true;
    const int w = std::max (1, (int) (binsPerHarmonic / 8.0));
    auto powerNear = [&] (int harmonic) { return spectrumPeak (harmonic * binsPerHarmonic, w); };
    const float low = std::max (powerNear (1), powerNear (2));
    float strongest = low;
    for (int h = 3; h <= 8 && h * binsPerHarmonic < geo.fftSize / 2; ++h)
        strongest = std::max (strongest, powerNear (h));
    return low >= 0.03f * strongest;
}

// The local maximum (not below either neighbour) with the largest NSDF in lo..hi; -1 when none.
int PitchDetector::largestLocalMax (int lo, int hi) const noexcept
{
    lo = std::max (1, lo);
    hi = std::min (hi, geo.maxLag);
    int best = -1;
    float bestValue = 0.0f;
    for (int k = lo; k <= hi; ++k)
    {
        const float v = nsdf[(size_t) k];
        if (v >= nsdf[(size_t) k - 1] && v >= nsdf[(size_t) k + 1] && (best < 0 || v > bestValue))
        {
            best = k;
            bestValue = v;
        }
    }
    return best;
}

void PitchDetector::estimate (const float* x, float referenceHz) noexcept
{
    outside = {};
    frameOctaveCorrected = false;
    frameRejectedHz = 0.0f;
    work = {};
    work.analysed = true;

    const int L = geo.windowLength;
    const int D = geo.decimation;
    // Without decimation or pre-emphasis the analysis frame is the window itself, and its
    // prefix energies end in the window's energy (the same sum in the same order).
    const bool frameIsWindow = D == 1 && ! (config.preEmphasis > 0.0f);
    double energy = 0.0;
    if (frameIsWindow)
    {
        prefix[0] = 0.0;
        for (int k = 0; k < L; ++k)
            prefix[(size_t) k + 1] = prefix[(size_t) k] + (double) x[k] * x[k];
        energy = prefix[(size_t) L];
    }
    else
    {
        for (int i = 0; i < L; ++i)
            energy += (double) x[i] * x[i];
    }
    const double rmsValue = std::sqrt (energy / L);
    if (! std::isfinite (rmsValue))
        return;
    work.rms = (float) rmsValue;
    if (20.0 * std::log10 (std::max (1.0e-9, rmsValue)) < config.silenceDb)
        return;

    // Analysis frame, decimated above 96 kHz.
    const float* d = x;
    int n = L;
    if (! frameIsWindow)
    {
        float* w = frame.data();
        if (D > 1)
        {
            n = geo.analysisWindow;
            const int N = tapHalf;
            const float* h = taps.data();
            for (int m = 0; m < n; ++m)
            {
                const int start = m * D - N;
                float acc = 0.0f;
                if (start >= 0 && start + 2 * N <= L - 1)
                {
                    const float* xs = x + start;
                    for (int t = 0; t <= 2 * N; ++t)
                        acc += h[t] * xs[t];
                }
                else
                {
                    for (int t = 0; t <= 2 * N; ++t)
                        acc += h[t] * x[std::clamp (start + t, 0, L - 1)];
                }
                w[m] = acc;
            }
        }
        else
            std::copy (x, x + L, w);

        if (config.preEmphasis > 0.0f)
            for (int i = n - 1; i >= 1; --i)
                w[i] -= config.preEmphasis * w[i - 1];

        prefix[0] = 0.0;
        for (int k = 0; k < n; ++k)
            prefix[(size_t) k + 1] = prefix[(size_t) k] + (double) w[k] * w[k];
        d = w;
    }
    frameLength = n;
    frameEnergy = prefix[(size_t) n];
    if (! (frameEnergy > 0.0) || ! std::isfinite (frameEnergy))
        return;

    // Autocorrelation through the power spectrum; the transform is long enough that
    // every lag searched is free of wrap-around. It runs in the transform's own buffers;
    // only the frame and its zero padding are written, only the bins up to size/2 and the
    // lags up to one past the longest searched are read.
    const int size = geo.fftSize;
    float* time = fft->realData();
    std::copy (d, d + n, time);
    std::fill (time + n, time + size, 0.0f);
    fft->transformForward();
    float* bins = fft->binData();
    for (int i = 0; i <= size / 2; ++i)
    {
        const float re = bins[2 * i], im = bins[2 * i + 1];
        const float power = re * re + im * im;
        bins[2 * i] = power;
        bins[2 * i + 1] = 0.0f;
        spectrum[(size_t) i] = power;
    }
    fft->transformInverse();
    const float scale = 1.0f / (float) size; // as the inverse transform scales
    const int lags = std::min (size, geo.maxLagAnalysis + 2);
    for (int k = 0; k < lags; ++k)
        rho[(size_t) k] = time[k] * scale;

    const int maxLag = geo.maxLag;
    nsdf[0] = 1.0f;
    for (int k = 1; k <= maxLag + 1; ++k)
    {
        const float v = nsdfDirect (k);
        nsdf[(size_t) k] = std::isfinite (v) ? v : 0.0f;
    }

    // Lobe-wise peak picking after the zero-lag lobe.
    int i = 1;
    while (i < maxLag && nsdf[(size_t) i] > nsdf[(size_t) i + 1])
        ++i;
    int peakCount = 0;
    float bestValue = 0.0f;
    while (i <= maxLag)
    {
        if (nsdf[(size_t) i] <= 0.0f)
        {
            ++i;
            continue;
        }
        int best = i;
        float bestLobeValue = nsdf[(size_t) i];
        while (i <= maxLag && nsdf[(size_t) i] > 0.0f)
        {
            if (nsdf[(size_t) i] > bestLobeValue)
            {
                best = i;
                bestLobeValue = nsdf[(size_t) i];
            }
            ++i;
        }
        if (best >= geo.minLag && best <= maxLag && nsdf[(size_t) best] >= nsdf[(size_t) best - 1]
            && nsdf[(size_t) best] >= nsdf[(size_t) best + 1])
        {
            const float v = peakValue (best);
            peaks[(size_t) peakCount] = best;
            peakValues[(size_t) peakCount] = v;
            bestValue = peakCount == 0 ? v : std::max (bestValue, v);
            ++peakCount;
        }
    }

    // A strong lobe beyond the range's longest lag tells the range classifier that
    // the voice lies lower than the range.
    if (maxLag < geo.maxLagAnalysis)
    {
        const int last = std::min (n - 2, geo.maxLagAnalysis);
        float best = 0.0f;
        int bestLag = -1;
        float prev = nsdfDirect (maxLag);
        float cur = nsdfDirect (maxLag + 1);
        for (int k = maxLag + 1; k <= last; ++k)
        {
            const float next = nsdfDirect (k + 1);
            if (cur >= prev && cur >= next && cur > best)
            {
                best = cur;
                bestLag = k;
            }
            prev = cur;
            cur = next;
        }
        if (bestLag > 0 && best >= std::max (config.voicedThreshold, bestValue + config.octaveMargin))
        {
            outside.hz = (float) (geo.analysisRate / bestLag);
            outside.clarity = best;
        }
    }

    if (peakCount == 0 || bestValue <= 0.0f)
        return;

    float supportedBest = 0.0f;
    for (int p = 0; p < peakCount; ++p)
    {
        peakSupports[(size_t) p] = harmonicSupport (peaks[(size_t) p]);
        if (peakSupports[(size_t) p] >= 0.5f * peakValues[(size_t) p])
            supportedBest = std::max (supportedBest, peakValues[(size_t) p]);
    }
    if (supportedBest > 0.0f)
        bestValue = supportedBest;
    const float threshold = config.peakRatio * bestValue;
    int lag = peaks[0];
    for (int p = 0; p < peakCount; ++p)
    {
        const bool supported = peakSupports[(size_t) p] >= 0.5f * peakValues[(size_t) p];
        if (peakValues[(size_t) p] >= threshold && (supportedBest <= 0.0f || supported))
        {
            lag = peaks[(size_t) p];
            break;
        }
    }

    // Sub-multiples: a shorter period as good as this one means a higher pitch.
    for (int round = 0; round < 3; ++round)
    {
        bool moved = false;
        for (int divisor = 2; divisor <= 3 && ! moved; ++divisor)
        {
            const int q = (int) std::round ((double) lag / divisor);
            const int t = std::max (2, q / 8);
            const int lo = std::max (q - t, std::max (2, geo.minLag));
            const int hi = std::min (q + t, maxLag - 1);
            const int candidate = largestLocalMax (lo, hi);
            if (candidate < 0)
                continue;
            const float v = peakValue (candidate);
            if (v >= config.peakRatio * peakValue (lag) && harmonicSupport (candidate) >= 0.5f * v)
            {
                lag = candidate;
                moved = true;
            }
        }
        if (! moved)
            break;
    }

    // Octave down: a listed peak near twice the lag that is clearly better wins.
    if (config.octaveDownCheck)
    {
        for (int moves = 0; moves < 3 && 2 * lag <= maxLag; ++moves)
        {
            const int t = std::max (2, lag / 8);
            int bestPeak = -1;
            float bestPeakValue = 0.0f;
            for (int p = 0; p < peakCount; ++p)
                if (std::abs (peaks[(size_t) p] - 2 * lag) <= t
                    && (bestPeak < 0 || peakValues[(size_t) p] > bestPeakValue))
                {
                    bestPeak = peaks[(size_t) p];
                    bestPeakValue = peakValues[(size_t) p];
                }
            if (bestPeak < 0 || bestPeakValue < peakValue (lag) + config.octaveMargin)
                break;
            lag = bestPeak;
        }
    }

    // Alternating periods (vocal fry, diplophonia): consecutive periods differ and the
    // difference itself repeats every two periods, so the true period is twice the lag.
    if (2 * lag <= maxLag && n - 3 * lag >= lag)
    {
        const int t = std::max (2, lag / 8);
        const int doubled = largestLocalMax (std::max (2, 2 * lag - t), std::min (2 * lag + t, maxLag - 1));
        if (doubled > 0)
        {
            double d1 = 0.0, p = 0.0, d2 = 0.0, c = 0.0;
            for (int j = 0; j < n - 3 * lag; ++j)
            {
                const double e1 = (double) d[j] - d[j + lag];
                const double s = (double) d[j] + d[j + lag];
                const double e2 = (double) d[j + 2 * lag] - d[j + 3 * lag];
                d1 += e1 * e1;
                p += s * s;
                d2 += e2 * e2;
                c += e1 * e2;
            }
            if (d1 >= 0.15 * p && c / std::sqrt (d2 * d1 + 1.0e-30) >= 0.15)
                lag = doubled;
        }
    }

    // A lag holding two, three or five periods of a higher voice means the lower pitch only
    // when the spectrum has that pitch's harmonics between the higher one's; a high voice
    // whose periods merely vary by a sample in a repeating pattern has none there, and is
    // read at the shorter lag.
    for (int moves = 0; moves < 3; ++moves)
    {
        bool moved = false;
        for (const int m : { 2, 3, 5 })
        {
            const int centre = (int) std::lround ((double) lag / m);
            const int t = std::max (2, centre / 8);
            const int shorter = largestLocalMax (std::max (centre - t, std::max (2, geo.minLag)),
                                                 std::min (centre + t, maxLag - 1));
            if (shorter < 0)
                continue;
            const float v = peakValue (shorter);
            if (v >= config.voicedThreshold && v >= 0.75f * peakValue (lag)
                && betweenHarmonicsRatio (shorter, m) < 0.05f)
            {
                lag = shorter;
                moved = true;
                break;
            }
        }
        if (! moved)
            break;
    }

    // Below the selected range: the period is really twice the lag, beyond the range.
    if (maxLag < geo.maxLagAnalysis && maxLag < 2 * lag && 2 * lag <= geo.maxLagAnalysis && 2 * lag < n
        && nsdfDirect (2 * lag) >= peakValue (lag) + config.octaveMargin)
        return;

    // The recent pitch decides between octave candidates when the frame is unsure.
    if (referenceHz > 0.0f)
    {
        const float v = peakValue (lag);
        if (v < 0.95f)
        {
            const double R = geo.analysisRate / referenceHz;
            if (std::abs (12.0 * std::log2 (R / lag)) > 4.0)
            {
                const int lo = std::max (2, (int) std::floor (R / 1.06));
                const int hi = std::min ((int) std::ceil (R * 1.06), maxLag - 1);
                const int candidate = largestLocalMax (lo, hi);
                if (candidate > 0)
                {
                    const float cv = peakValue (candidate);
                    if (cv >= 0.6f * v && harmonicSupport (candidate) >= 0.5f * cv)
                    {
                        frameOctaveCorrected = true;
                        frameRejectedHz = (float) (geo.analysisRate / lag);
                        lag = candidate;
                    }
                }
            }
        }
    }

    // A voice at this pitch puts energy at its first or second harmonic; when both lie far
    // below the strongest of its harmonics (a window over a fast glide, where only a common
    // multiple of the changing periods repeats), the reading cannot be trusted. A reading
    // that continues the voice's recent pitch is no glide: a low voice on an open vowel
    // ("aah") may carry its first two harmonics that far down.
    const bool continuesVoice
        = referenceHz > 0.0f && semitonesBetween ((float) (geo.analysisRate / lag), referenceHz) <= 1.0f;
    if (! continuesVoice && ! hasLowHarmonics (lag))
        return;

    float refinedLag = (float) lag;
    float value = nsdf[(size_t) lag];
    if (lag >= 1 && lag <= maxLag)
    {
        const float a = nsdf[(size_t) lag - 1], b = nsdf[(size_t) lag], c = nsdf[(size_t) lag + 1];
        const float den = a - 2.0f * b + c;
        if (std::abs (den) > 1.0e-12f)
        {
            const float delta = std::clamp (0.5f * (a - c) / den, -1.0f, 1.0f);
            refinedLag += delta;
            value = b - 0.25f * (a - c) * delta;
        }
    }
    if (! (refinedLag > 0.0f) || ! std::isfinite (value))
        return;
    work.clarity = std::clamp (value, 0.0f, 1.0f);
    work.hz = (float) (geo.analysisRate / refinedLag);
    setPitchFields (work);
    work.voiced = work.clarity >= config.voicedThreshold && work.hz >= 0.98f * geo.lowHz
                  && work.hz <= 1.02f * geo.highHz;
}
