/*
 * Measures level, spectrum and periodicity around each pitch frame, then groups the frames that
 * are loud enough, not periodic and not confidently voiced into regions and names their kind. The
 * measuring runs in parallel chunks, each writing its own slots of one shared array. Everything
 * after it is sequential, because the gate needs levels from the whole take and the regions are
 * built in time order. A last pass joins neighbouring breaths.
 */
#include "manual/analysis/UnvoicedAnalysis.h"

#include "manual/analysis/ParallelChunks.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr double twoPi = 6.283185307179586;

struct FrameMeasures
{
    float levelDb = -120.0f;
    float highBandShare = 0.0f;
    float centroidHz = 0.0f;
    float flatness = 0.0f;
    float periodicity = 0.0f;
};

// A frame marked voiced with a confidence below 0.35 does not count here, so it can still belong
// to an unvoiced region.
bool confidentVoiced (const AnalysisFrame& f) { return f.state == AnalysisFrame::voiced && f.confidence >= 0.35f; }

// Reorders the caller's list and needs at least one value. With four values it takes index 2, the
// third smallest.
float upperMedian (std::vector<float>& values)
{
    const auto middle = values.begin() + (long) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

float clamp01 (double x) { return (float) std::min (1.0, std::max (0.0, x)); }
} // namespace

const char* unvoicedKindName (UnvoicedKind kind)
{
    static const char* const names[] = { "sibilant", "fricative", "breath", "plosive", "ambiguous" };
    const auto code = (unsigned) kind;
    return names[code <= 4 ? code : 4];
}

// The list is taken by value because nth_element reorders it. Four values at 0.5 give floor(1.5) =
// index 1, the lower middle one, unlike upperMedian.
float percentile (std::vector<float> values, double fraction)
{
    if (values.empty())
        return -120.0f;
    const double n = (double) values.size();
    const auto k = (size_t) std::floor (std::min (n - 1.0, std::max (0.0, (n - 1.0) * fraction)));
    std::nth_element (values.begin(), values.begin() + (long) k, values.end());
    return values[k];
}

std::shared_ptr<const UnvoicedAnalysis> analyseUnvoiced (const float* mono, int64_t numSamples, double sampleRate,
                                                         const Analysis& analysis,
                                                         const std::function<bool (float)>& progress)
{
    auto result = std::make_shared<UnvoicedAnalysis>();
    result->sampleRate = sampleRate;
    const auto& frames = analysis.frames;
    // Unusable input gives an empty result rather than null, since null means stopped. The negated
    // comparison also catches a sample rate that is NaN.
    if (mono == nullptr || numSamples < 1 || ! (sampleRate > 0.0) || frames.empty())
        return result;

    // A 20 ms transform, as a power of two from 64 to 16384 points.
    const long target = std::lround (0.02 * sampleRate);
    // At 48 kHz the target is 960 samples; 512 is too short, so the order ends at 10 and N is
    // 1024.
    int order = 6;
    while (order < 14 && (1L << order) < target)
        ++order;
    const int N = 1 << order;
    const double binHz = sampleRate / N;

    // At 48 kHz a bin is 46.875 Hz wide: the sums run over bins 2 to 341, the high band starts at
    // bin 53 and flatness uses bins 21 to 256. The lower bound of 1 keeps the constant offset out.
    const int k0 = std::max (1, (int) std::ceil (80.0 / binHz));
    const int kMax = std::min ((int) std::floor (std::min (sampleRate / 2.0, 16000.0) / binHz), N / 2);
    const int kHigh = (int) std::lround (2500.0 / binHz);
    const int kFlatLo = (int) std::lround (1000.0 / binHz);
    const int kFlatHi = std::min ((int) std::lround (12000.0 / binHz), kMax);
    // Lags cover pitches from 1000 Hz down to 60 Hz, but stop at half the transform. At 48 kHz
    // that is 48 to 512 samples, so the lowest pitch reached is about 94 Hz.
    const int lagLo = std::max (1, (int) std::floor (sampleRate / 1000.0));
    const int lagHi = std::min ((int) std::floor (sampleRate / 60.0), N / 2);

    std::vector<float> window ((size_t) N);
    for (int j = 0; j < N; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (twoPi * j / N));
    const size_t frameCount = frames.size();
    // Sized before the chunks start, so each can write its own elements without a lock.
    std::vector<FrameMeasures> measures (frameCount);

    // Every frame is measured on its own, so the frames are measured in chunks side by side.
    std::atomic<bool> stopped { false };
    forEachChunk (frameCount, 4000, [&] (size_t chunk, size_t begin, size_t end) {
        // The transform and the work buffers belong to one chunk, as they are overwritten for
        // every frame.
        juce::dsp::FFT fft (order);
        std::vector<float> buffer ((size_t) N * 2);
        std::vector<double> power ((size_t) N / 2 + 1);
        for (size_t i = begin; i < end; ++i)
        {
            if (stopped.load())
                return;
            // Only the first chunk reports, every 512 frames, so the callback is not entered from
            // several chunks at once. Its own fraction stands for the progress of the whole take.
            if (chunk == 0 && progress && (i - begin) % 512 == 0
                && ! progress ((float) ((double) (i - begin) / (double) std::max<size_t> (1, end - begin))))
            {
                stopped.store (true);
                return;
            }

            const int64_t centre = std::llround (sampleRate * frames[i].time);
            const int64_t firstSample = centre - N / 2;
            double squares = 0.0;
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            for (int j = 0; j < N; ++j)
            {
                const int64_t s = firstSample + j;
                // Samples outside the take count as silence, so a frame centred at time 0 is half
                // zeros.
                const float x = s >= 0 && s < numSamples ? mono[s] : 0.0f;
                // The level is taken before the window, which would otherwise lower it.
                squares += (double) x * x;
                buffer[(size_t) j] = x * window[(size_t) j];
            }

            fft.performRealOnlyForwardTransform (buffer.data(), true);
            for (int k = 0; k <= N / 2; ++k)
            {
                const double re = buffer[(size_t) (2 * k)];
                const double im = buffer[(size_t) (2 * k + 1)];
                power[(size_t) k] = re * re + im * im;
            }

            // The inverse of the power spectrum is the frame's circular autocorrelation.
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            for (int k = 0; k <= N / 2; ++k)
                buffer[(size_t) (2 * k)] = (float) power[(size_t) k];
            fft.performRealOnlyInverseTransform (buffer.data());
            auto& m = measures[i];
            const double r0 = buffer[0];
            if (r0 > 0.0)
            {
                double best = 0.0;
                // Overlap shrinks as the lag grows, so each value is divided by the remaining
                // share: at lag N/2 it is doubled. The lag limit keeps that divisor at 0.5 or
                // more. The correction can exceed 1, hence the cap below.
                for (int lag = lagLo; lag <= lagHi; ++lag)
                    best = std::max (best, (double) buffer[(size_t) lag] / ((1.0 - (double) lag / N) * r0));
                m.periodicity = (float) std::min (best, 1.0);
            }

            // The small constant keeps the logarithm finite and puts digital silence at -120 dB.
            m.levelDb = (float) (10.0 * std::log10 (squares / N + 1.0e-12));

            double total = 0.0, high = 0.0, centroidSum = 0.0, logSum = 0.0, flatSum = 0.0;
            for (int k = k0; k <= kMax; ++k)
            {
                const double p = power[(size_t) k];
                total += p;
                if (k >= kHigh)
                    high += p;
                centroidSum += k * binHz * p;
                if (k >= kFlatLo && k <= kFlatHi)
                {
                    logSum += std::log (p + 1.0e-20);
                    flatSum += p;
                }
            }
            if (total > 0.0)
            {
                m.highBandShare = (float) (high / total);
                m.centroidHz = (float) (centroidSum / total);
            }
            // Flatness is the geometric mean of the bin powers divided by their arithmetic mean.
            // At low sample rates the band can hold no bins, and flatness then stays 0.
            const int bins = kFlatHi - kFlatLo + 1;
            if (flatSum > 0.0 && bins >= 1)
                m.flatness = (float) (std::exp (logSum / bins) / (flatSum / bins));
        }
    });
    if (stopped.load())
        return nullptr;

    std::vector<float> levels, voicedLevels;
    levels.reserve (frameCount);
    for (size_t i = 0; i < frameCount; ++i)
    {
        levels.push_back (measures[i].levelDb);
        if (frames[i].state == AnalysisFrame::voiced)
            voicedLevels.push_back (measures[i].levelDb);
    }
    result->noiseFloorDb = percentile (levels, 0.1);
    // Every voiced frame counts here, whatever its confidence. Without one, the 90th percentile of
    // all levels stands in.
    result->voicedLevelDb = voicedLevels.empty() ? percentile (levels, 0.9) : percentile (voicedLevels, 0.5);
    const float noiseFloor = result->noiseFloorDb;
    const float voicedLevel = result->voicedLevelDb;

    // The highest of the three limits wins. With a floor of -60 and singing at -20 the gate is -50
    // dB; with a floor of -90 it is -65 dB.
    const float gate = std::max ({ noiseFloor + 10.0f, voicedLevel - 45.0f, -70.0f });
    const double h = analysis.hopSeconds > 0.0 ? analysis.hopSeconds : 0.005;
    // At a 5 ms hop this is 6 frames, the longest run of non-candidates a region may span.
    const int bridge = (int) std::lround (0.03 / h);

    auto candidate = [&] (size_t i) {
        return ! confidentVoiced (frames[i]) && measures[i].levelDb > gate && measures[i].periodicity < 0.45f;
    };

    auto& regions = result->regions;
    std::vector<float> shares, centroids, flats, lvls;
    for (size_t j = 0; j < frameCount;)
    {
        if (! candidate (j))
        {
            ++j;
            continue;
        }
        // k is the last candidate found, and the search limit moves along with it. A confidently
        // voiced frame ends the region at once, and trailing non-candidates are left out.
        size_t k = j;
        for (size_t l = j + 1; l < frameCount && l <= k + 1 + (size_t) bridge; ++l)
        {
            if (confidentVoiced (frames[l]))
                break;
            if (candidate (l))
                k = l;
        }

        UnvoicedRegion region;
        // Each frame stands for one hop centred on its time, so a region of one frame lasts one
        // hop.
        region.start = std::max (0.0, frames[j].time - h * 0.5);
        region.end = frames[k].time + h * 0.5;
        const double duration = region.end - region.start;

        shares.clear();
        centroids.clear();
        flats.clear();
        lvls.clear();
        // Bridged frames inside the region count towards the medians too.
        for (size_t q = j; q <= k; ++q)
        {
            shares.push_back (measures[q].highBandShare);
            centroids.push_back (measures[q].centroidHz);
            flats.push_back (measures[q].flatness);
            lvls.push_back (measures[q].levelDb);
        }
        region.highBandShare = upperMedian (shares);
        region.centroidHz = upperMedian (centroids);
        region.flatness = upperMedian (flats);
        region.levelDb = upperMedian (lvls);

        // The quieter of the two frames before is used, so an attack that already leaks into the
        // last one still shows its full jump. Near the start of the take the noise floor replaces
        // them.
        const float before = j < 2 ? noiseFloor : std::min (measures[j - 1].levelDb, measures[j - 2].levelDb);
        float peak = measures[j].levelDb;
        for (size_t q = j; q <= std::min (k, j + 2); ++q)
            peak = std::max (peak, measures[q].levelDb);
        const double jump = (double) peak - before;
        const double below = (double) voicedLevel - region.levelDb;

        // The order of the tests decides where they overlap: a short burst is a plosive even if
        // its spectrum is flat. A jump of 20 dB gives a confidence of 0.75, and 25 dB or more
        // gives 1.
        if (duration <= 0.05 && jump >= 15.0)
        {
            region.kind = UnvoicedKind::plosive;
            region.confidence = clamp01 ((jump - 15.0) / 20.0 + 0.5);
        }
        else if (region.flatness >= 0.35f && region.highBandShare >= 0.3f)
        {
            region.kind = UnvoicedKind::fricative;
            region.confidence = clamp01 (region.flatness - 0.35 + 0.5);
        }
        else if (region.highBandShare >= 0.55f && region.centroidHz >= 3000.0f && below <= 35.0)
        {
            // Reached only when flatness is below 0.35, since a share this high would otherwise
            // have made it a fricative.
            region.kind = UnvoicedKind::sibilant;
            region.confidence = clamp01 ((region.highBandShare - 0.55) * 2.0 + 0.5);
        }
        else if (below >= 15.0 && duration >= 0.1 && region.highBandShare < 0.6f)
        {
            region.kind = UnvoicedKind::breath;
            region.confidence = clamp01 ((below - 15.0) / 20.0 + 0.5);
        }
        else
        {
            region.kind = UnvoicedKind::ambiguous;
            // Below the 0.5 at which the other kinds start.
            region.confidence = 0.3f;
        }

        // At a 5 ms hop, regions of one or two frames are dropped here.
        if (duration >= 0.015)
            regions.push_back (region);
        j = k + 1;
    }

    // Breaths split by a short quiet gap are one breath.
    auto isBreath = [] (const UnvoicedRegion& r) { return r.kind == UnvoicedKind::breath; };
    for (size_t j = 1; j < regions.size();)
    {
        const auto& a = regions[j - 1];
        const auto& b = regions[j];
        // At least one side must be a breath; two ambiguous regions stay apart.
        const bool kinds = (isBreath (a) && (isBreath (b) || b.kind == UnvoicedKind::ambiguous))
                           || (a.kind == UnvoicedKind::ambiguous && isBreath (b));
        bool qualifies = kinds && b.start - a.end <= 0.06;
        if (qualifies)
        {
            const auto [first, last] = analysis.frameRange (a.end, b.start);
            // Only confident voicing less than 15 dB below the singing level keeps the two apart;
            // a fainter voiced frame in the gap does not.
            for (size_t q = first; q < last && qualifies; ++q)
                if (confidentVoiced (frames[q]) && measures[q].levelDb > voicedLevel - 15.0f)
                    qualifies = false;
        }
        if (! qualifies)
        {
            ++j;
            continue;
        }
        // Copied before the list changes, because a and b refer into it. Kind, confidence and
        // medians come from the breath, the first if both are, and are not measured again.
        UnvoicedRegion merged = isBreath (a) ? a : b;
        merged.start = a.start;
        merged.end = b.end;
        regions[j - 1] = merged;
        // j stays where it is, so the merged breath is compared with the next region and can grow
        // along a chain.
        regions.erase (regions.begin() + (long) j);
    }
    return result;
}
} // namespace quillo::manual
