/*
 * Estimates the resonances of a voice, and how far they have moved between two recordings, from a
 * smooth all-pole model of the spectrum. Both public functions go through fitLpc(), which
 * decimates the signal, sums frame autocorrelations and solves for the coefficients. One then
 * walks up the fitted envelope looking for peaks; the other slides two log envelopes over each
 * other and takes the shift that correlates best. A signal too short or silent gives a fit without
 * coefficients, which callers must check before evaluating the envelope.
 */
#include "support/Formants.h"

#include <algorithm>
#include <cmath>

namespace signals
{
namespace
{
constexpr double pi = 3.141592653589793;

// Windowed-sinc low-pass and decimation by `factor`.
std::vector<double> decimate (const float* x, int n, int factor)
{
    if (factor <= 1)
        return std::vector<double> (x, x + n);
    const int half = 16 * factor;
    // Slightly below the new Nyquist limit of 0.5 / factor, to leave room for the filter's slope.
    // For a factor of 4 that is 0.1125 against 0.125, with 129 taps.
    const double cutoff = 0.45 / factor; // cycles per input sample
    std::vector<double> taps ((size_t) (2 * half + 1));
    double sum = 0.0;
    for (int k = -half; k <= half; ++k)
    {
        const double t = 2.0 * pi * cutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin (t) / t;
        // A Blackman window, which falls to zero at both ends (0.42 - 0.5 + 0.08).
        const double window = 0.42 + 0.5 * std::cos (pi * k / half) + 0.08 * std::cos (2.0 * pi * k / half);
        taps[(size_t) (k + half)] = sinc * window;
        sum += sinc * window;
    }
    // Makes the taps sum to 1, so a constant signal keeps its level.
    for (auto& t : taps)
        t /= sum;
    std::vector<double> out;
    // Only positions where the whole filter fits are kept, so the input must be longer than 2 *
    // half samples to give any output.
    for (int i = half; i + half < n; i += factor)
    {
        double y = 0.0;
        for (int k = -half; k <= half; ++k)
            y += taps[(size_t) (k + half)] * x[i + k];
        out.push_back (y);
    }
    return out;
}

struct LpcFit
{
    // Prediction polynomial with a[0] = 1; empty when there was nothing to fit.
    std::vector<double> a;
    double rate = 0.0;

    // Power of the fitted envelope at hz.
    double envelope (double hz) const
    {
        double re = 0.0, im = 0.0;
        for (size_t j = 0; j < a.size(); ++j)
        {
            re += a[j] * std::cos (2.0 * pi * hz * (double) j / rate);
            im -= a[j] * std::sin (2.0 * pi * hz * (double) j / rate);
        }
        // The envelope is the inverse of the polynomial's power at hz; the floor avoids a division
        // by zero.
        return 1.0 / std::max (1.0e-30, re * re + im * im);
    }
};

LpcFit fitLpc (const float* signal, int length, double sampleRate, int order)
{
    LpcFit fit;
    // 44100 Hz gives 4 and a rate of 11025 Hz; 48000 Hz also gives 4, but a rate of 12000 Hz.
    const int factor = std::max (1, (int) std::lround (sampleRate / 11025.0));
    const double rate = sampleRate / factor;
    auto x = decimate (signal, length, factor);
    // Runs backwards so that x[i - 1] is still the unfiltered sample. x[0] has no predecessor and
    // stays as it is, which is why the frames below start at 1.
    for (size_t i = x.size(); i-- > 1;)
        x[i] -= 0.97 * x[i - 1];

    const int frame = (int) std::lround (0.03 * rate);
    const int hop = frame / 2;
    std::vector<double> r ((size_t) order + 1, 0.0), windowed ((size_t) frame);
    for (size_t start = 1; start + (size_t) frame <= x.size(); start += (size_t) hop)
    {
        for (int i = 0; i < frame; ++i)
            windowed[(size_t) i] = x[start + (size_t) i] * (0.54 - 0.46 * std::cos (2.0 * pi * i / (frame - 1)));
        // Summed over all frames before fitting, so louder frames weigh more and one model
        // describes the whole signal.
        for (int lag = 0; lag <= order; ++lag)
            for (int i = lag; i < frame; ++i)
                r[(size_t) lag] += windowed[(size_t) i] * windowed[(size_t) (i - lag)];
    }
    fit.rate = rate;
    if (r[0] <= 0.0)
        return fit;

    // Levinson-Durbin.
    std::vector<double> a ((size_t) order + 1, 0.0), previous;
    a[0] = 1.0;
    // The tiny increase keeps the recursion stable when the signal is almost perfectly
    // predictable.
    double error = r[0] * (1.0 + 1.0e-9);
    for (int i = 1; i <= order; ++i)
    {
        double acc = r[(size_t) i];
        for (int j = 1; j < i; ++j)
            acc += a[(size_t) j] * r[(size_t) (i - j)];
        const double k = -acc / error;
        // The update reads coefficients from both ends of the old set, so it needs a copy that is
        // not being overwritten.
        previous = a;
        for (int j = 1; j < i; ++j)
            a[(size_t) j] = previous[(size_t) j] + k * previous[(size_t) (i - j)];
        a[(size_t) i] = k;
        error *= 1.0 - k * k;
        if (error <= 0.0)
            break;
    }
    fit.a = a;
    return fit;
}
} // namespace

std::vector<double> estimateFormants (const float* signal, int length, double sampleRate, int count, int order)
{
    const auto fit = fitLpc (signal, length, sampleRate, order);
    if (fit.a.empty())
        return {};
    const double rate = fit.rate;
    auto envelope = [&fit] (double hz) { return fit.envelope (hz); };
    std::vector<double> peaks;
    const double stepHz = 2.0;
    double before = envelope (150.0 - stepHz), here = envelope (150.0);
    for (double hz = 150.0; hz < std::min (5000.0, 0.5 * rate) && (int) peaks.size() < count; hz += stepHz)
    {
        const double after = envelope (hz + stepHz);
        // Strict on the left only, so a flat top of two equal points counts once.
        if (here > before && here >= after)
        {
            const double denominator = before - 2.0 * here + after;
            // Vertex of the parabola through the three points, in steps: 1, 3, 2 gives 0.5 * -1 /
            // -3 = 0.17, or 0.33 Hz above hz.
            const double offset = std::abs (denominator) > 0.0 ? 0.5 * (before - after) / denominator : 0.0;
            peaks.push_back (hz + std::clamp (offset, -0.5, 0.5) * stepHz);
        }
        before = here;
        here = after;
    }
    return peaks;
}

double estimateEnvelopeShiftSemitones (const float* reference, const float* other, int length, double sampleRate,
                                       int order)
{
    const auto a = fitLpc (reference, length, sampleRate, order);
    const auto b = fitLpc (other, length, sampleRate, order);
    if (a.a.empty() || b.a.empty())
        return 0.0;
    constexpr double step = 0.05; // semitones
    const int points = (int) std::lround (12.0 * std::log2 (4500.0 / 250.0) / step);
    std::vector<double> da ((size_t) points), db ((size_t) points);
    for (int i = 0; i < points; ++i)
    {
        const double hz = 250.0 * std::pow (2.0, i * step / 12.0);
        da[(size_t) i] = 10.0 * std::log10 (a.envelope (hz));
        db[(size_t) i] = 10.0 * std::log10 (b.envelope (hz));
    }
    const int maxShift = (int) std::lround (12.0 / step);
    // Below any possible correlation, so the first shift tried is accepted.
    double bestScore = -2.0;
    int best = 0;
    for (int shift = -maxShift; shift <= maxShift; ++shift)
    {
        // Correlation of the mean-removed envelopes where they overlap.
        double sa = 0.0, sb = 0.0;
        int n = 0;
        for (int i = 0; i < points; ++i)
            if (i + shift >= 0 && i + shift < points)
            {
                sa += da[(size_t) i];
                // Pairs a reference point with one `shift` steps higher in the other envelope, so
                // a positive result means that the other's formants lie higher.
                sb += db[(size_t) (i + shift)];
                ++n;
            }
        if (n < points / 2)
            continue;
        sa /= n;
        sb /= n;
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < points; ++i)
            if (i + shift >= 0 && i + shift < points)
            {
                const double x = da[(size_t) i] - sa, y = db[(size_t) (i + shift)] - sb;
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
        const double score = xy / std::sqrt (xx * yy + 1.0e-30);
        if (score > bestScore)
        {
            bestScore = score;
            best = shift;
        }
    }
    return best * step;
}
} // namespace signals
