/*
 * Measures a mono take and boils it down to the figures from which its kind of source is decided.
 * judgeAlgorithm works in passes: an FFT pass fills one JudgeFrame per hop, a level gate picks the
 * active frames, flux peaks become onsets, and the onsets steer the later passes over tails, a 1
 * ms level curve and the analysis pitches. Later passes read what earlier ones left in `frames`,
 * `gate` and `onsets`, so their order matters. Only the FFT pass is split into chunks.
 */
#include "manual/analysis/AlgorithmJudge.h"

#include "manual/analysis/ParallelChunks.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/analysis/WindowedSpectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillo::manual
{
namespace
{

double midiToHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

// The largest magnitude of the band around `hz`, clipped to the judge's bins; at least 0.
float bandPeak (const JudgeSpectrum& s, double hz)
{
    // The band reaches 3 % to each side, about half a semitone, and at least one bin. With 21.5 Hz
    // bins, 440 Hz centres on bin 20 and reads bins 19 to 21. A band wholly outside kLo..kHi
    // leaves the loop empty and gives 0.
    const long centre = std::lround (hz / s.binHz);
    const long half = std::max (1L, std::lround (0.03 * hz / s.binHz));
    const long lo = std::max ((long) s.kLo, centre - half);
    const long hi = std::min ((long) s.kHi, centre + half);
    float peak = 0.0f;
    for (long k = lo; k <= hi; ++k)
        peak = std::max (peak, s.magnitudes[(size_t) k]);
    return peak;
}
} // namespace

float median (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + (long) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

PitchSalience pitchSalience (const JudgeSpectrum& s)
{
    // The loudest bin is the yardstick for the fundamental test below. In silence it is 0, so that
    // test skips nothing, but no salience exceeds 0 and the pitch stays -1.
    float g = 0.0f;
    for (int k = s.kLo; k <= s.kHi; ++k)
        g = std::max (g, s.magnitudes[(size_t) k]);

    PitchSalience best;
    const double top = s.kHi * s.binHz;
    for (int q = 28; q <= 96; ++q)
    {
        const double f0 = midiToHz (q);
        if (s.kLo * s.binHz > f0)
            continue;
        // A candidate whose fundamental is missing is a subharmonic of the real pitch.
        if (0.1f * g > bandPeak (s, f0))
            continue;
        // Harmonic h counts with weight 1/sqrt(h), so the fourth adds half its peak. The
        // comparison below is strict: on a tie the lower note, tried first, stays.
        double salience = 0.0;
        for (int h = 1; h <= 10 && top > h * f0; ++h)
            salience += bandPeak (s, h * f0) / std::sqrt ((double) h);
        if ((float) salience > best.salience)
        {
            best.salience = (float) salience;
            best.pitch = (float) q;
        }
    }
    return best;
}

AlgorithmVerdict judgeAlgorithm (const float* mono, int64_t numSamples, double sampleRate, const Analysis& analysis,
                                 const std::function<bool()>& keepGoing)
{
    AlgorithmVerdict verdict;
    if (mono == nullptr || numSamples < 1 || ! (sampleRate > 0.0))
    {
        verdict.reasons.add ("No audio to judge");
        return verdict;
    }

    // 43 ms frames every 10 ms.
    const long target = std::lround (0.043 * sampleRate);
    // Finds the smallest power of two that reaches the target, held within 256 to 16384 samples:
    // at 44.1 kHz the target is 1896 and N becomes 2048, with a hop of 441.
    int order = 8;
    while (order < 14 && (1L << order) < target)
        ++order;
    const int N = 1 << order;
    const int64_t hop = std::max (1L, std::lround (0.01 * sampleRate));
    const double b = sampleRate / N;
    const double upperHz = std::min (0.45 * sampleRate, 8000.0);

    // At 44.1 kHz a bin is about 21.5 Hz wide, which gives kLo 2, k80 4, kHi 372 and k5k 232. The
    // pitch search starts at kLo, the flatness and flux sums at k80.
    const int kLo = std::max (1, (int) std::lround (35.0 / b));
    const int k80 = std::max (1, (int) std::lround (80.0 / b));
    const int kHi = std::min ((int) std::lround (upperHz / b), N / 2);
    const int k5k = (int) std::lround (5000.0 / b);
    const double harmonicTopHz = std::min (0.45 * sampleRate, 5000.0);

    // Each frame depends on the one before it only through its magnitudes (the flux), so the
    // frames are measured in chunks side by side, each starting from the frame before it.
    const int64_t frameCount = numSamples > N ? (numSamples - N - 1) / hop + 1 : 0;
    // Sized before the chunks start, so each chunk writes its own elements without a lock. The
    // last frame starts at numSamples - N - 1 at the latest, which keeps its N samples inside the
    // take.
    std::vector<JudgeFrame> frames ((size_t) frameCount);
    std::atomic<bool> stopped { false };

    forEachChunk ((size_t) frameCount, 2000, [&] (size_t chunk, size_t begin, size_t end) {
        WindowedSpectrum windowed (order);
        const auto& buffer = windowed.bins();
        std::vector<float> previous ((size_t) (N / 2 + 1), 0.0f), power ((size_t) (N / 2 + 1), 0.0f),
            magnitude ((size_t) (N / 2 + 1), 0.0f);
        // Holds references, so it follows each change to `magnitude`, which is refilled per frame
        // and then partly cleared for the second pitch search.
        const JudgeSpectrum spectrum { magnitude, kLo, kHi, b };

        // The windowed spectrum of the frame at `start`; returns its sum of squares.
        auto transform = [&] (int64_t start) { return windowed.transform (mono + start); };

        // Without this, the first frame of a later chunk would be compared with zeros and could
        // show a false flux peak. Frame 0 is compared with zeros, but the onset search starts at
        // frame 1.
        if (begin > 0)
        {
            transform ((int64_t) (begin - 1) * hop);
            for (int k = k80; k <= kHi; ++k)
            {
                const double re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
                previous[(size_t) k] = (float) std::sqrt (re * re + im * im);
            }
        }

        for (size_t index = begin; index < end; ++index)
        {
            if (stopped.load())
                return;
            // Only chunk 0 asks, on its first frame and then every 512th, so keepGoing is not
            // called from two chunks at once. The other chunks learn the answer from `stopped`,
            // which they read before each frame.
            if (chunk == 0 && (index - begin) % 512 == 0 && keepGoing != nullptr && ! keepGoing())
            {
                stopped.store (true);
                return;
            }

            const int64_t start = (int64_t) index * hop;
            JudgeFrame frame;
            const double sumSquares = transform (start);
            double total = 0.0, logSum = 0.0, high = 0.0, fluxSum = 0.0;
            for (int k = k80; k <= kHi; ++k)
            {
                const double re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
                const double P = re * re + im * im;
                power[(size_t) k] = (float) P;
                total += P;
                // The small constant keeps the logarithm finite in empty bins; a single log of 0
                // would pull the geometric mean to 0.
                logSum += std::log (P + 1.0e-20);
                if (k >= k5k)
                    high += P;
                const float m = (float) std::sqrt (P);
                if (m > previous[(size_t) k])
                    fluxSum += m - previous[(size_t) k];
                previous[(size_t) k] = m;
            }
            for (int k = kLo; k <= kHi; ++k)
            {
                // Bins below 80 Hz stay out of the sums above, but the pitch search needs them, so
                // their power is filled in here.
                if (k < k80)
                {
                    const double re = buffer[(size_t) (2 * k)], im = buffer[(size_t) (2 * k + 1)];
                    power[(size_t) k] = (float) (re * re + im * im);
                }
                magnitude[(size_t) k] = std::sqrt (power[(size_t) k]);
            }
            frame.time = (double) (start + N / 2) / sampleRate;

            const auto first = pitchSalience (spectrum);
            if (first.pitch > 0.0f)
            {
                // Clear the first pitch's harmonics and look again for another pitch.
                const double f0 = midiToHz (first.pitch);
                for (int h = 1; h <= 10 && h * f0 < kHi * b; ++h)
                {
                    const long c = std::lround (h * f0 / b);
                    const long w = std::max (2L, std::lround (0.03 * h * f0 / b));
                    for (long k = std::max ((long) kLo, c - w); k <= std::min (c + w, (long) kHi); ++k)
                        magnitude[(size_t) k] = 0.0f;
                }
                const auto second = pitchSalience (spectrum);
                if (second.pitch >= 43.0f && second.salience >= 0.33f * first.salience
                    && std::abs (second.pitch - first.pitch) >= 2.0f)
                    frame.secondPitch = second.pitch;
            }

            frame.levelDb = (float) (10.0 * std::log10 (sumSquares / N + 1.0e-12));
            const double nb = kHi - k80 + 1;
            // Geometric over arithmetic mean of the bin powers: near 1 when the power is spread
            // evenly, near 0 when a few bins hold it.
            frame.flatness = total > 0.0 ? (float) (std::exp (logSum / nb) / (total / nb)) : 1.0f;
            // Dividing by the root of the power cancels the gain: a take twice as loud has the
            // same flux.
            frame.flux = (float) (fluxSum / std::sqrt (total + 1.0e-20));
            frame.highShare = total > 0.0 ? (float) (high / total) : 0.0f;
            frame.tonal = first.pitch > 0.0f && frame.flatness < 0.3f;

            // The first confident voiced analysis frame in this window settles the noise share,
            // and the break below leaves the others unread. Without one, the frame keeps
            // noiseShare 1 and voiced false.
            const auto range = analysis.frameRange (frame.time - 0.006, frame.time + 0.006);
            for (size_t i = range.first; i < range.second; ++i)
            {
                const auto& a = analysis.frames[i];
                if (a.state != AnalysisFrame::voiced || ! (a.frequency > 0.0f) || a.confidence < 0.5f)
                    continue;
                const double f = a.frequency;
                double harmonic = 0.0;
                for (int h = 1; h * f <= harmonicTopHz; ++h)
                {
                    const double w = std::max (1.5, 0.03 * h * f / b);
                    const double c = (double) std::lround (h * f / b);
                    const long lo = std::max ((long) k80, (long) (c - w));
                    const long hi = std::min ((long) (c + w), (long) kHi);
                    for (long k = lo; k <= hi; ++k)
                        harmonic += power[(size_t) k];
                }
                double all = 0.0;
                for (int k = k80; k <= std::min (k5k, kHi); ++k)
                    all += power[(size_t) k];
                // For a low pitch the bands of neighbouring high harmonics overlap and count
                // shared bins twice, so the harmonic sum can exceed the whole; the clamp then
                // gives 0.
                if (all > 0.0)
                    frame.noiseShare = (float) std::clamp (1.0 - harmonic / all, 0.0, 1.0);
                frame.voiced = true;
                break;
            }
            frames[index] = frame;
        }
    });
    if (stopped.load())
    {
        verdict.reasons.add ("Stopped");
        return verdict;
    }

    if (frames.empty())
    {
        verdict.reasons.add ("Too short to judge");
        return verdict;
    }

    const size_t count = frames.size();
    // Two steady pitches at once: the second pitch holds from one frame to the next.
    for (size_t i = 1; i < count; ++i)
        frames[i].poly = frames[i].tonal && frames[i].secondPitch > 0.0f && frames[i - 1].secondPitch > 0.0f
                         && std::abs (frames[i].secondPitch - frames[i - 1].secondPitch) <= 0.5f;

    std::vector<float> levels;
    levels.reserve (count);
    for (const auto& f : frames)
        levels.push_back (f.levelDb);
    const float lo = percentile (levels, 0.1);
    const float hi = percentile (levels, 0.98);
    // With a 10th percentile of -50 dB and a 98th of -15 dB the spread exceeds 20 dB, so the gate
    // sits 12 dB above the quiet level, at -38 dB. With -20 and -15 dB that term drops out and hi
    // - 45 gives -60 dB, so an evenly loud take is not gated by its own quiet end.
    const float gate = std::max ({ hi - 20.0f > lo ? lo + 12.0f : -120.0f, hi - 45.0f, -65.0f });

    size_t active = 0, tonal = 0, poly = 0, voiced = 0;
    std::vector<float> flatnessValues, fluxValues, noiseShares, confidences;
    flatnessValues.reserve (count);
    fluxValues.reserve (count);
    for (const auto& f : frames)
    {
        if (f.levelDb < gate)
            continue;
        ++active;
        flatnessValues.push_back (f.flatness);
        fluxValues.push_back (f.flux);
        tonal += f.tonal ? 1u : 0u;
        poly += f.poly ? 1u : 0u;
        if (f.voiced)
        {
            ++voiced;
            noiseShares.push_back (f.noiseShare);
        }
    }
    for (const auto& a : analysis.frames)
        if (a.state == AnalysisFrame::voiced && a.confidence > 0.0f)
            confidences.push_back (a.confidence);

    verdict.activeShare = (float) active / (float) count;
    verdict.activeSeconds = (double) active * (double) hop / sampleRate;
    if (active < 10)
    {
        // finish() looks for this exact text, so change both together. The return skips
        // decideAlgorithm: `detected` keeps its default, and 0.2 stays below the 0.6 that finish()
        // asks for.
        verdict.reasons.add ("Mostly silence: nothing to judge");
        verdict.confidence = 0.2f;
        return verdict;
    }
    verdict.voicedShare = (float) voiced / (float) active;
    verdict.voicedConfidence = median (confidences);
    verdict.flatness = median (flatnessValues);
    verdict.noiseShare = noiseShares.empty() ? 1.0f : median (noiseShares);
    verdict.tonalShare = (float) tonal / (float) active;
    verdict.polyShare = tonal > 0 ? (float) poly / (float) tonal : 0.0f;

    // Attacks: flux peaks well above the typical flux of the active frames.
    const float med = median (fluxValues);
    std::vector<float> deviations;
    deviations.reserve (fluxValues.size());
    for (float v : fluxValues)
        deviations.push_back (std::abs (v - med));
    // A few attacks hardly move the median or the median deviation. With 0.2 and 0.05 the
    // threshold is 0.4; the floor of 0.001 keeps it above the median when the flux barely varies.
    const float threshold = med + 4.0f * std::max (median (deviations), 0.001f);

    std::vector<size_t> onsets;
    for (size_t k = 1; k + 1 < count; ++k)
    {
        // On a flat top the last frame wins, since its flux must exceed the next one's. Of two
        // peaks less than 60 ms apart the earlier accepted one stays, even if the later is
        // stronger.
        const auto& f = frames[k];
        if (f.levelDb >= gate - 6.0f && f.flux > threshold && f.flux >= frames[k - 1].flux
            && f.flux > frames[k + 1].flux && (onsets.empty() || f.time - frames[onsets.back()].time >= 0.06))
            onsets.push_back (k);
    }
    // The floor of half a second keeps short sounds from inflating the rate: two onsets in 0.1 s
    // give 4 per second, not 20.
    verdict.attacksPerSecond = (float) ((double) onsets.size() / std::max (verdict.activeSeconds, 0.5));

    const auto tailSpan = (size_t) std::lround (0.35 * sampleRate / (double) hop);
    const auto decaySpan = (size_t) std::lround (0.25 * sampleRate / (double) hop);
    size_t tailFrames = 0, tailTonal = 0;
    std::vector<float> decayRates;
    for (size_t k : onsets)
    {
        size_t p = k;
        for (size_t i = k; i < std::min (k + 10, count); ++i)
            if (frames[i].levelDb > frames[p].levelDb)
                p = i;
        for (size_t i = k + 2; i < std::min (k + tailSpan, count); ++i)
        {
            ++tailFrames;
            tailTonal += frames[i].tonal ? 1u : 0u;
        }
        // The drop is taken over a quarter second, hence the factor 4: from -12 to -20 dB gives 32
        // dB/s.
        decayRates.push_back ((frames[p].levelDb - frames[std::min (p + decaySpan, count - 1)].levelDb) * 4.0f);
    }
    verdict.tailTonalShare = tailFrames > 0 ? (float) tailTonal / (float) tailFrames : 0.0f;
    verdict.tailDecayDbPerSecond = median (decayRates);

    // Attack shape on a 1 ms level curve.
    const int64_t block = std::max (1L, std::lround (0.001 * sampleRate));
    const int64_t nb = numSamples / block;
    std::vector<float> env ((size_t) nb);
    for (int64_t i = 0; i < nb; ++i)
    {
        double sum = 0.0;
        for (int64_t j = i * block; j < (i + 1) * block; ++j)
            sum += (double) mono[j] * (double) mono[j];
        env[(size_t) i] = (float) (10.0 * std::log10 (sum / (double) block + 1.0e-12));
    }
    const double half = 0.5 * N / sampleRate;
    auto idx = [&] (double t) {
        const auto i = (int64_t) std::floor (t * sampleRate / (double) block);
        return std::clamp<int64_t> (i, 0, nb - 1);
    };
    const auto D = (int64_t) std::floor (0.35 * sampleRate / (double) block);

    std::vector<float> riseTimes, depths;
    size_t fast = 0, broadband = 0, drums = 0;
    for (size_t o = 0; o < onsets.size(); ++o)
    {
        const size_t k = onsets[o];
        const double t = frames[k].time;
        if (nb > 0)
        {
            const int64_t first = idx (t - half), last = idx (t + half);
            int64_t K = first;
            for (int64_t i = first; i <= last; ++i)
                if (env[(size_t) i] > env[(size_t) K])
                    K = i;
            int64_t s = K;
            // Walks back while the level stays within 20 dB of the peak. For blocks of -45, -25,
            // -15 and -10 dB it goes from the fourth to the second, a rise of two blocks or about
            // 2 ms.
            while (s > first && env[(size_t) (s - 1)] > env[(size_t) K] - 20.0f)
                --s;
            const float rise = (float) ((double) (K - s) * (double) block * 1000.0 / sampleRate);
            riseTimes.push_back (rise);
            fast += rise <= 10.0f ? 1u : 0u;

            // The decay ends where the next onset's frame begins, so the next hit is not read as
            // part of this one; K + 1 leaves at least one block to read.
            const int64_t bound = o + 1 < onsets.size()
                                      ? std::max (K + 1, idx (frames[onsets[o + 1]].time - half))
                                      : nb;
            const int64_t stop = std::min ({ nb, K + D, bound });
            float lowest = env[(size_t) K];
            bool any = false;
            for (int64_t i = K; i < stop; ++i)
            {
                lowest = any ? std::min (lowest, env[(size_t) i]) : env[(size_t) i];
                any = true;
            }
            depths.push_back (any ? env[(size_t) K] - lowest : 0.0f);
        }

        float flattest = 0.0f, brightest = 0.0f;
        for (size_t i = k; i < std::min (k + 3, count); ++i)
        {
            flattest = i == k ? frames[i].flatness : std::max (flattest, frames[i].flatness);
            brightest = i == k ? frames[i].highShare : std::max (brightest, frames[i].highShare);
        }
        broadband += flattest >= 0.15f ? 1u : 0u;
        // A bright hit landing on a held pitch: a drum over a sustained instrument.
        if (k > 0 && frames[k - 1].tonal && frames[k].tonal && brightest >= 0.01f
            && brightest >= 4.0f * frames[k - 1].highShare)
            ++drums;
    }
    const float onsetCount = (float) onsets.size();
    verdict.attackMs = median (riseTimes);
    verdict.fastAttackShare = onsets.empty() ? 0.0f : (float) fast / onsetCount;
    verdict.decayDepthDb = median (depths);
    verdict.broadbandHitShare = onsets.empty() ? 0.0f : (float) broadband / onsetCount;
    verdict.drumOverPitchShare = onsets.empty() ? 0.0f : (float) drums / onsetCount;

    // How far the pitch moves in the tail of each attack.
    std::vector<float> spreads;
    for (size_t k : onsets)
    {
        const double t = frames[k].time;
        const auto range = analysis.frameRange (t + 0.04, t + 0.25);
        int n = 0;
        float lowest = 0.0f, highest = 0.0f;
        for (size_t i = range.first; i < range.second; ++i)
        {
            const auto& a = analysis.frames[i];
            if (a.state != AnalysisFrame::voiced || a.confidence < 0.5f)
                continue;
            lowest = n == 0 ? a.pitch : std::min (lowest, a.pitch);
            highest = n == 0 ? a.pitch : std::max (highest, a.pitch);
            ++n;
        }
        // Fewer than five voiced frames give no spread for this attack. If no attack gives one,
        // the result is -1, which differs from a measured 0.
        if (n >= 5)
            spreads.push_back (highest - lowest);
    }
    verdict.tailPitchSpread = spreads.empty() ? -1.0f : median (spreads);

    // Reads the fields filled above, so it must stay last. editAs, review and summary keep their
    // defaults until finish() is called.
    decideAlgorithm (verdict);
    return verdict;
}
} // namespace quillo::manual
