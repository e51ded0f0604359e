/*
 * Turns a finished analysis of a take into one whose notes are the units a chosen editing kind
 * works on. The entry point either hands back the base, passes the work to the polyphonic
 * analysis, or copies the base and replaces its notes with regions or hits. Regions come from a
 * loudness gate over 10 ms blocks. Hits come from peaks in spectral change, which are then placed
 * precisely on a 1 ms level envelope. Tuned hits go through an autocorrelation pitch estimate as
 * well, which needs the start and end times found by the segmentation before it. The functions
 * share no state and return their results by value or as a new object.
 */
#include "manual/analysis/AlgorithmAnalysis.h"

#include "manual/analysis/PolyAnalysis.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/analysis/WindowedSpectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{

// The smallest power-of-two exponent whose size is not below `target`, kept within lo..hi.
int orderFor (long target, int lo, int hi)
{
    int order = lo;
    // At 44100 Hz the 43 ms target is 1896 samples, which gives order 11 (2048). When even the
    // size for `hi` is too small, `hi` is returned.
    while (order < hi && (1L << order) < target)
        ++order;
    return order;
}
} // namespace

std::shared_ptr<Analysis> copyAnalysis (const Analysis& analysis)
{
    // Fields are copied one by one, so a field added to Analysis must be added here too or the
    // copy keeps its default.
    auto copy = std::make_shared<Analysis>();
    copy->sampleRate = analysis.sampleRate;
    copy->hopSeconds = analysis.hopSeconds;
    copy->durationSeconds = analysis.durationSeconds;
    copy->frames = analysis.frames;
    copy->notes = analysis.notes;
    copy->poly = analysis.poly;
    return copy;
}

std::vector<float> blockLevelsDb (const float* mono, int64_t numSamples, int block)
{
    std::vector<float> levels;
    if (mono == nullptr || block < 1 || numSamples < block)
        return levels;
    // Samples after the last whole block are left out.
    const int64_t nb = numSamples / block;
    levels.resize ((size_t) nb);
    for (int64_t i = 0; i < nb; ++i)
    {
        double sum = 0.0;
        const float* x = mono + i * block;
        for (int j = 0; j < block; ++j)
            sum += (double) x[j] * (double) x[j];
        // The small term keeps the logarithm finite: a block of digital silence reads -120 dB.
        levels[(size_t) i] = (float) (10.0 * std::log10 (sum / block + 1.0e-12));
    }
    return levels;
}

float levelGate (const std::vector<float>& levels)
{
    const float lo = percentile (levels, 0.1);
    const float hi = percentile (levels, 0.98);
    // The 12 dB margin above the quiet end counts only when the levels spread over more than 20
    // dB. With lo -60 and hi -10 the gate is -48. With lo -15 and hi -10 there is no clear
    // background, so hi - 45 decides and the gate is -55.
    return std::max ({ lo < hi - 20.0f ? lo + 12.0f : -120.0f, hi - 45.0f, -65.0f });
}

std::vector<DetectedNote> segmentGeneral (const float* mono, int64_t numSamples, double sampleRate)
{
    std::vector<DetectedNote> units;
    if (mono == nullptr || numSamples < 1 || ! (sampleRate > 0.0))
        return units;
    const int block = (int) std::max (1L, std::lround (0.01 * sampleRate));
    const auto levels = blockLevelsDb (mono, numSamples, block);
    const auto nb = (int64_t) levels.size();
    if (nb == 0)
        return units;
    const float gate = levelGate (levels);
    const double bs = block / sampleRate;
    const double duration = (double) numSamples / sampleRate;

    int64_t i = 0;
    while (i < nb)
    {
        if (levels[(size_t) i] < gate)
        {
            ++i;
            continue;
        }
        // A region lasts until 300 ms in a row have stayed below the gate.
        int64_t regionEnd = i + 1, quiet = 0;
        for (int64_t j = i; j < nb; ++j)
        {
            if (levels[(size_t) j] >= gate)
            {
                // One past the last loud block, so the quiet tail that ends the region is not part
                // of it.
                regionEnd = j + 1;
                quiet = 0;
            }
            else if (++quiet >= 30)
                break;
        }
        const double start = std::max (0.0, (double) i * bs - 0.02);
        const double end = std::min ((double) regionEnd * bs + 0.02, duration);
        // The 20 ms margins on both sides count towards this minimum: away from the ends of the
        // take, five loud blocks give 90 ms and are dropped.
        if (end - start >= 0.1)
        {
            if (! units.empty() && units.back().end > start)
                units.back().end = end;
            else
                units.push_back ({ start, end, 60.0f, 1.0f });
        }
        // Block regionEnd is already known to be quiet, or lies past the end, so the scan resumes
        // after it.
        i = regionEnd + 1;
    }
    return units;
}

std::vector<DetectedNote> segmentByOnsets (const float* mono, int64_t numSamples, double sampleRate)
{
    std::vector<DetectedNote> units;
    if (mono == nullptr || numSamples < 1 || ! (sampleRate > 0.0))
        return units;
    const int order = orderFor (std::lround (0.043 * sampleRate), 8, 14);
    const int N = 1 << order;
    const int64_t hop = std::max (1L, std::lround (0.01 * sampleRate));

    WindowedSpectrum spectrum (order);
    const auto& buffer = spectrum.bins();
    std::vector<float> previous ((size_t) (N / 2 + 1), 0.0f);

    std::vector<float> flux, level;
    std::vector<double> time;
    const auto expected = (size_t) std::max<int64_t> (0, numSamples / hop + 1);
    flux.reserve (expected);
    level.reserve (expected);
    time.reserve (expected);
    // c is the centre of the window, and only windows lying wholly inside the take are used, so
    // the transform never reads outside `mono`.
    for (int64_t c = N / 2; c + N / 2 < numSamples; c += hop)
    {
        const double sumSquares = spectrum.transform (mono + (c - N / 2));
        double energy = 0.0, rise = 0.0;
        for (int k = 1; k <= N / 2; ++k)
        {
            const double re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
            const double m = std::sqrt (re * re + im * im);
            energy += m * m;
            // Only bins that grew count, so a decaying sound adds nothing.
            rise += std::max (0.0, m - (double) previous[(size_t) k]);
            previous[(size_t) k] = (float) m;
        }
        // Dividing by the frame's own magnitude makes the measure independent of loudness, so a
        // soft hit can stand out as much as a loud one.
        flux.push_back ((float) (rise / std::sqrt (energy + 1.0e-20)));
        level.push_back ((float) (10.0 * std::log10 (sumSquares / N + 1.0e-12)));
        time.push_back ((double) c / sampleRate);
    }
    const size_t frames = flux.size();
    if (frames < 3)
        return units;

    const float gate = levelGate (level);
    std::vector<float> activeFlux;
    for (size_t k = 0; k < frames; ++k)
        if (level[k] >= gate)
            activeFlux.push_back (flux[k]);
    const float med = percentile (activeFlux, 0.5);
    std::vector<float> deviations;
    deviations.reserve (activeFlux.size());
    for (float f : activeFlux)
        deviations.push_back (std::abs (f - med));
    // Median plus four times the median deviation: a few strong hits barely move either figure.
    // The 0.001 floor keeps the threshold above the median when the flux hardly varies.
    const float threshold = med + 4.0f * std::max (percentile (deviations, 0.5), 0.001f);

    const int block = (int) std::max (1L, std::lround (0.001 * sampleRate));
    const auto env = blockLevelsDb (mono, numSamples, block);
    const auto nb = (int64_t) env.size();
    if (nb == 0)
        return units;
    // Uses the real block length, since 44 samples at 44100 Hz are not exactly 1 ms and counting
    // milliseconds would drift. Times outside the take land on the first or last block.
    auto idx = [&] (double t) {
        return std::clamp<int64_t> ((int64_t) std::floor (t * sampleRate / block), 0, nb - 1);
    };
    auto riseAt = [&] (int64_t b) { return b > 0 ? env[(size_t) b] - env[(size_t) (b - 1)] : 0.0f; };

    std::vector<double> onsets;
    for (size_t k = 1; k + 1 < frames; ++k)
    {
        // The left comparison allows equality and the right one does not, so a plateau of equal
        // values gives a single peak, at its last frame.
        if (level[k] < gate - 6.0f || ! (flux[k] > threshold) || flux[k] < flux[k - 1] || ! (flux[k] > flux[k + 1]))
            continue;
        // A flux peak only says that the rise lies somewhere within the window, so the steepest 1
        // ms step in that span is looked for.
        const double half = 0.5 * N / sampleRate;
        const int64_t lo = idx (time[k] - half), hi = idx (time[k] + half);
        int64_t s = lo;
        for (int64_t c = lo + 1; c <= hi; ++c)
            if (riseAt (c) > riseAt (s))
                s = c;
        float peak = env[(size_t) s];
        for (int64_t c = s; c <= std::min (s + 10, nb - 1); ++c)
            peak = std::max (peak, env[(size_t) c]);
        int64_t b = s;
        // Walks back from the steepest step to the foot of the rise. With a peak of -10 dB, a
        // block at -28 still belongs to the hit and one at -60 stops the walk.
        while (b > lo && env[(size_t) (b - 1)] > peak - 20.0f)
            --b;
        // The mean amplitude of the 20 ms before the rise, silent blocks left out.
        double amplitude = 0.0;
        for (int64_t c = std::max<int64_t> (0, b - 20); c < b; ++c)
            if (env[(size_t) c] > -100.0f)
                amplitude += std::pow (10.0, env[(size_t) c] / 20.0);
        // Always divides by 20, so blocks left out count as zero amplitude.
        amplitude /= 20.0;
        const double before = amplitude > 0.0 ? std::max (20.0 * std::log10 (amplitude), -120.0) : -120.0;
        // A hit must rise at least 9 dB above what came before: over a background of -40 dB, a
        // peak of -32 is refused.
        if (peak - before < 9.0)
            continue;
        const double onset = std::max (0.0, (double) b * block / sampleRate - 0.002);
        // Of two onsets closer than 50 ms the earlier one stays.
        if (onsets.empty() || onset - onsets.back() >= 0.05)
            onsets.push_back (onset);
    }

    const double duration = (double) numSamples / sampleRate;
    for (size_t o = 0; o < onsets.size(); ++o)
    {
        const double t = onsets[o];
        const double next = o + 1 < onsets.size() ? onsets[o + 1] : duration;
        const int64_t sb = idx (t);
        int64_t eb = idx (next);
        float peak = -120.0f;
        for (int64_t c = sb; c <= std::min (sb + 30, eb); ++c)
            peak = std::max (peak, env[(size_t) c]);
        if (sb + 10 < eb)
        {
            // The hit ends once it has stayed 30 ms below the quiet level.
            const float quiet = std::max (gate - 6.0f, peak - 50.0f);
            int run = 0;
            for (int64_t c = sb + 10; c < eb; ++c)
            {
                run = env[(size_t) c] < quiet ? run + 1 : 0;
                if (run == 30)
                {
                    // Moves back to the first block of the quiet run: a run over blocks 200 to 229
                    // ends the hit at 200.
                    eb = c - 29;
                    break;
                }
            }
        }
        const double end = std::min ((double) eb * block / sampleRate, next);
        if (end - t >= 0.03)
            units.push_back ({ t, end, 60.0f, 1.0f });
    }
    return units;
}

SegmentPitch estimateSegmentPitch (const float* mono, int64_t numSamples, double sampleRate, double start, double end)
{
    SegmentPitch result;
    if (mono == nullptr || numSamples < 1 || ! (sampleRate > 0.0))
        return result;
    // The first 30 ms of the hit are its attack; at most 250 ms after it are used.
    const int64_t a = std::max<int64_t> (0, std::llround ((start + 0.03) * sampleRate));
    const int64_t b = std::min ({ numSamples, (int64_t) std::llround (end * sampleRate),
                                  a + (int64_t) std::llround (0.25 * sampleRate) });
    const int64_t L = b - a;
    const int minLag = std::max (2, (int) std::floor (sampleRate / 1500.0));
    const int lagCap = (int) std::ceil (sampleRate / 28.0);
    // Also catches hits shorter than the skipped attack, where L is zero or negative.
    if (L < 2 * minLag + 16)
        return result;
    // Lags stop at half the segment so that each comparison overlaps at least half of it. A short
    // hit therefore cannot show the lowest pitches.
    const int maxLag = (int) std::min<int64_t> (L / 2, lagCap);

    int order = 1;
    // Padding to at least twice the length keeps the circular autocorrelation from wrapping round:
    // 11025 samples use a transform of 32768.
    while ((1LL << order) < 2 * L)
        ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer ((size_t) (2 * size), 0.0f);
    std::copy (mono + a, mono + b, buffer.begin());
    fft.performRealOnlyForwardTransform (buffer.data(), false);
    for (int k = 0; k < size; ++k)
    {
        const float re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
        // The inverse transform of the power spectrum is the autocorrelation, which is much faster
        // than summing every lag directly.
        buffer[(size_t) (2 * k)] = re * re + im * im;
        buffer[(size_t) (2 * k + 1)] = 0.0f;
    }
    fft.performRealOnlyInverseTransform (buffer.data());

    std::vector<double> nsdf ((size_t) maxLag + 1, 0.0);
    const float* x = mono;
    double m = 0.0;
    for (int64_t i = a; i < b; ++i)
        m += 2.0 * (double) x[i] * (double) x[i];
    for (int tau = 0; tau <= maxLag; ++tau)
    {
        // m holds the energy of both overlapping parts. Each further lag drops one sample from
        // each part, so it is updated rather than summed again.
        if (tau > 0)
            m -= (double) x[a + tau - 1] * x[a + tau - 1] + (double) x[b - tau] * x[b - tau];
        nsdf[(size_t) tau] = m > 1.0e-12 ? 2.0 * (double) buffer[(size_t) tau] / m : 0.0;
    }

    // Past the lobe around lag 0, each positive lobe offers the lag of its maximum.
    int tau = minLag;
    while (tau <= maxLag && nsdf[(size_t) tau] > 0.0)
        ++tau;
    std::vector<int> lobeMaxima;
    double largest = 0.0;
    while (tau <= maxLag)
    {
        if (nsdf[(size_t) tau] <= 0.0)
        {
            ++tau;
            continue;
        }
        int best = tau;
        while (tau <= maxLag && nsdf[(size_t) tau] > 0.0)
        {
            if (nsdf[(size_t) tau] > nsdf[(size_t) best])
                best = tau;
            ++tau;
        }
        lobeMaxima.push_back (best);
        largest = std::max (largest, nsdf[(size_t) best]);
    }
    int M = -1;
    // Takes the first lobe close to the largest, not the largest itself, because multiples of the
    // period score almost as high. With 0.97 at lag 200 and 0.98 at lag 401, it picks 200 and
    // avoids an octave error. The lag limits keep both neighbours readable below.
    for (int lag : lobeMaxima)
        if (nsdf[(size_t) lag] >= 0.9 * largest && lag >= 1 && lag < maxLag)
        {
            M = lag;
            break;
        }
    if (M < 0)
        return result;

    const double l = nsdf[(size_t) (M - 1)], c = nsdf[(size_t) M], r = nsdf[(size_t) (M + 1)];
    const double d = l - 2.0 * c + r;
    // Fits a parabola through the three points for a lag between samples. Values 0.90, 0.98 and
    // 0.94 give a delta of about 0.17, so lag 200 becomes 200.17.
    const double delta = std::abs (d) > 1.0e-12 ? std::clamp (0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
    const double f0 = sampleRate / (M + delta);
    result.pitch = (float) (69.0 + 12.0 * std::log2 (f0 / 440.0));
    result.confidence = (float) std::clamp (c, 0.0, 1.0);
    result.valid = true;
    return result;
}

std::shared_ptr<const Analysis> buildAnalysisForAlgorithm (AlgorithmKind kind, const float* mono, int64_t numSamples,
                                                           double sampleRate, std::shared_ptr<const Analysis> base,
                                                           const std::function<bool()>& keepGoing)
{
    if (keepGoing && ! keepGoing())
        return nullptr;
    // The result may be the caller's own object, not a copy.
    if (kind == AlgorithmKind::soloMelody || base == nullptr || mono == nullptr || numSamples < 1)
        return base;
    if (kind == AlgorithmKind::polySustain || kind == AlgorithmKind::polyAttack)
        return analysePolyphonic (mono, numSamples, sampleRate, base, kind == AlgorithmKind::polyAttack, keepGoing);

    // The base is shared and const, so the notes are replaced in a copy. From here on `keepGoing`
    // is not asked again.
    auto copy = copyAnalysis (*base);
    copy->notes = kind == AlgorithmKind::general ? segmentGeneral (mono, numSamples, sampleRate)
                                                 : segmentByOnsets (mono, numSamples, sampleRate);
    if (kind == AlgorithmKind::tunedRhythm)
        for (auto& unit : copy->notes)
        {
            const auto p = estimateSegmentPitch (mono, numSamples, sampleRate, unit.start, unit.end);
            // A hit without a usable pitch gets the neutral centre 60, and its zero confidence
            // tells it from a measured 60.
            unit.centre = p.valid ? std::clamp (p.pitch, 12.0f, 108.0f) : 60.0f;
            unit.confidence = p.valid ? p.confidence : 0.0f;
        }
    return copy;
}
} // namespace quillo::manual
