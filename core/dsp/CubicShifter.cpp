/*
 * Shifts pitch by reading a ring of recent input at a varying rate and hiding the drift of the
 * read head with cross-faded jumps. process stores a chunk in the rings, then step runs once per
 * sample: it takes due control points, glides the ratio, measures the period at intervals, mixes
 * dry and shifted sound and moves the head. When the head nears its bounds, startSplice asks
 * search for a jump that matches the waveform; measurePeriod tracks the period with the same
 * search. Positions are absolute sample counts, masked only on access. process and pushControl do
 * nothing until prepare has run.
 */
#include "core/dsp/CubicShifter.h"
#include "core/dsp/ShifterSupport.h"

#include "core/dsp/WindowCorrelation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double minRatio = quillo::dsp::minShiftRatio;
constexpr double maxRatio = quillo::dsp::maxShiftRatio;
constexpr double noLimit = std::numeric_limits<double>::max();

using quillo::dsp::ceilPowerOfTwo;
using quillo::dsp::finiteOrZero;

// Whether two periods lie within 0.7 semitone of each other.
inline bool withinSemitones (double a, double b, double semitones)
{
    // A period of 0 stands for no measurement and matches nothing.
    return a > 0.0 && b > 0.0 && std::abs (12.0 * std::log2 (a / b)) <= semitones;
}
} // namespace

CubicShifter::CubicShifter() = default;
CubicShifter::~CubicShifter() = default;

void CubicShifter::prepare (double newSampleRate, int newMaxBlock, float maxPitchHz)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    maxBlock = std::max (1, newMaxBlock);
    const double pitchCeiling = std::isfinite (maxPitchHz) ? std::max ((double) maxPitchHz, 100.0) : 100.0;
    minPeriod = std::max (2, (int) std::floor (sampleRate / pitchCeiling));
    maxPeriod = (int) std::ceil (sampleRate / 65.0);
    spliceFadeLength = std::max (8, (int) std::lround (0.005 * sampleRate));
    wetFadeSamples = std::max (32, (int) std::lround (0.005 * sampleRate));
    wetFadeStep = 1.0f / (float) wetFadeSamples;
    // The mask below needs a power of two. At 44100 Hz with blocks of 512 the sum is 221 + 5432 +
    // 512 + 64 = 6229; maxBlock counts because process writes a whole chunk before the first step
    // reads.
    ringLength = ceilPowerOfTwo ((int64_t) spliceFadeLength + 8 * (int64_t) maxPeriod + maxBlock + 64);
    ringMask = ringLength - 1;
    controlCapacity = maxBlock / 16 + 64;

    for (auto& ring : inputRing)
        ring.assign ((size_t) ringLength, 0.0f);
    analysisRing.assign ((size_t) ringLength, 0.0f);
    control.assign ((size_t) controlCapacity, ControlPoint {});
    // Search windows span at most two longest periods, their candidates three more.
    referenceScratch.assign (2 * (size_t) maxPeriod + 16, 0.0);
    spanScratch.assign (5 * (size_t) maxPeriod + 16, 0.0);

    prepared = true;
    reset();
}

void CubicShifter::reset()
{
    for (auto& ring : inputRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (analysisRing.begin(), analysisRing.end(), 0.0f);
    controlWrite = controlRead = 0;

    writePosition = 0;
    targetRatio = currentRatio = 1.0;
    glideCoefficient = 1.0;
    nominalPeriod = std::min (sampleRate / 200.0, (double) maxPeriod);
    voiced = resync = false;
    readPosition = -4.0;

    splicing = false;
    spliceSource = 0.0;
    spliceLength = 1;
    spliceCount = 0;

    wet = 0.0f;
    samplesSinceMeasurement = 0;
    measuredPeriod = 0.0;
    rateCorrection = 1.0;
    weakCount = 0;
    shiftAllowed = true;
    historyCount = 0;
    periodSlope = 0.0;
}

void CubicShifter::pushControl (ControlPoint point)
{
    if (! prepared)
        return;
    point.period = std::isfinite (point.period) ? point.period : 0.0f;
    point.ratio = std::isfinite (point.ratio) ? point.ratio : 1.0f;
    point.glideMs = std::isfinite (point.glideMs) ? std::max (0.0f, point.glideMs) : 0.0f;
    point.resync = point.voiced && point.resync;

    const auto capacity = (int64_t) controlCapacity;
    // A new point replaces those at or after its time: pushing 200 onto 100, 200, 300 leaves 100,
    // 200. Queued times thus strictly increase, and consumeControl can stop at the first one still
    // ahead.
    while (controlWrite > controlRead && control[(size_t) ((controlWrite - 1) % capacity)].time >= point.time)
        --controlWrite;
    if (controlWrite - controlRead >= capacity)
        --controlWrite; // full: the newest stored point gives way
    control[(size_t) (controlWrite % capacity)] = point;
    ++controlWrite;
}

void CubicShifter::process (float* const* channels, int numChannels, int numSamples, const float* analysis,
                            bool writeOutput)
{
    if (! prepared || channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    const int used = std::min (numChannels, 2);

    for (int done = 0; done < numSamples;)
    {
        const int chunk = std::min (maxBlock, numSamples - done);
        for (int i = 0; i < chunk; ++i)
        {
            const auto index = (size_t) ((writePosition + i) & ringMask);
            for (int c = 0; c < 2; ++c)
                inputRing[c][index] = c < used ? finiteOrZero (channels[c][done + i]) : 0.0f;
            analysisRing[index] = analysis != nullptr ? finiteOrZero (analysis[done + i]) : inputRing[0][index];
        }
        for (int i = 0; i < chunk; ++i)
            step (writePosition + i, channels, done + i, used, writeOutput);
        writePosition += chunk;
        done += chunk;
    }
}

// Takes every point due by a, and the last one sets the state. An unvoiced point, or one without a
// period, leaves nominalPeriod as it was.
void CubicShifter::consumeControl (int64_t a)
{
    const auto capacity = (int64_t) controlCapacity;
    bool consumed = false;
    while (controlRead < controlWrite)
    {
        const ControlPoint& point = control[(size_t) (controlRead % capacity)];
        if (point.time > a)
            break;
        voiced = point.voiced;
        targetRatio = voiced ? std::clamp ((double) point.ratio, minRatio, maxRatio) : 1.0;
        if (voiced && point.period > 0.0f)
            nominalPeriod = std::clamp ((double) point.period, (double) minPeriod, (double) maxPeriod);
        // A one-pole glide: 10 ms at 44100 Hz gives 1 - exp(-1/441), about 0.00227 per sample,
        // which covers some 63 percent of the way in 441 samples. Up to 0.05 ms the ratio jumps.
        glideCoefficient = point.glideMs <= 0.05f ? 1.0 : 1.0 - std::exp (-1000.0 / ((double) point.glideMs * sampleRate));
        resync = point.resync;
        ++controlRead;
        consumed = true;
    }
    if (consumed)
        deriveRateCorrection();
}

// Runs after new control and after each measurement, since both periods enter the quotient.
// Measured 222 against nominal 220 gives 1.0091, so the head reads that much faster.
void CubicShifter::deriveRateCorrection()
{
    rateCorrection = resync && withinSemitones (measuredPeriod, nominalPeriod, 0.7) ? measuredPeriod / nominalPeriod : 1.0;
}

void CubicShifter::step (int64_t a, float* const* channels, int offset, int used, bool writeOutput)
{
    const int64_t h = a - latencySamples;

    // 1-2. Control and the ratio glide.
    consumeControl (a);
    currentRatio += (targetRatio - currentRatio) * glideCoefficient;

    // Period tracking every half period while voiced.
    if (voiced)
    {
        ++samplesSinceMeasurement;
        if (samplesSinceMeasurement >= std::max (minPeriod, (int) (nominalPeriod / 2.0)))
        {
            samplesSinceMeasurement = 0;
            measurePeriod (a);
        }
    }
    else
    {
        shiftAllowed = true;
        samplesSinceMeasurement = 0;
        measuredPeriod = 0.0;
        rateCorrection = 1.0;
        historyCount = 0;
        periodSlope = 0.0;
    }
    const float direction = voiced && shiftAllowed ? wetFadeStep : -wetFadeStep;

    // Fully dry: the head waits at the limit.
    wet = std::clamp (wet + direction, 0.0f, 1.0f);
    if (wet <= 0.0f)
    {
        splicing = false;
        // This is h + 1, the limit of the next step, so a fade-in begins with the head exactly at
        // the limit. The dry output keeps the same 4 samples of delay as the shifted one.
        readPosition = (double) (a - 3);
        if (writeOutput)
            for (int c = 0; c < used; ++c)
                channels[c][offset] = inputAt (c, h);
        return;
    }

    // Read rate, refined by the measured period and its trend.
    double correction = rateCorrection;
    if (historyCount > 1 && correction != 1.0)
    {
        // Extends the fitted trend from the centre of the latest measurement to the head, at most
        // two periods on. With 222 measured, a slope of 0.002 and the head 300 samples on, the
        // period is taken as 222.6.
        const double latestCentre = history[historyCount - 1].centre;
        correction = (measuredPeriod + periodSlope * std::clamp (readPosition - latestCentre, 0.0, 2.0 * measuredPeriod))
                     / nominalPeriod;
    }
    const double r = std::clamp (correction * currentRatio, minRatio, maxRatio);
    // The glide only approaches its target, so a ratio this close is snapped to 1; the exact
    // comparisons with 1.0 below depend on it.
    const double u = std::abs (r - 1.0) <= 1.0e-7 ? 1.0 : r;

    // The head never passes the limit, and neither does the source of a running splice. The
    // splice runs on, with whichever of them reaches the limit held there (reading the newest
    // input it may): cutting a cross-fade off half-way is a step in the output.
    const auto limit = (double) h;
    readPosition = std::min (readPosition, limit);
    if (splicing)
        spliceSource = std::min (spliceSource, limit);

    // At ratio 1 a head left behind cross-fades back to the limit.
    if (u == 1.0 && ! splicing && readPosition < limit)
    {
        // At ratio 1 the head advances one sample per step, just as the limit does, so it stays
        // there and the output equals the delayed input once the fade ends.
        spliceSource = readPosition;
        spliceLength = spliceFadeLength;
        spliceCount = 0;
        splicing = true;
        readPosition = limit;
    }

    // Output: the head's sample, cross-faded from the splice source while a splice runs, mixed
    // with the dry input.
    if (writeOutput)
    {
        // A raised cosine sampled at midpoints: a length of 4 gives 0.04, 0.31, 0.69, 0.96. The
        // source takes the rest, so the two weights sum to 1.
        const float w = splicing ? (float) (0.5 - 0.5 * std::cos (pi * (spliceCount + 0.5) / spliceLength)) : 1.0f;
        for (int c = 0; c < used; ++c)
        {
            const float dry = inputAt (c, h);
            float s = readPosition == limit ? dry : readCubic (c, readPosition);
            if (splicing)
            {
                const float source = readCubic (c, spliceSource);
                s = source + (s - source) * w;
            }
            channels[c][offset] = dry + (s - dry) * wet;
        }
    }

    // Advance the read head, and the splice source while a splice runs.
    readPosition += u;
    if (splicing)
    {
        spliceSource += u;
        if (++spliceCount >= spliceLength)
            splicing = false;
    }

    // Splice before the distance to the limit becomes audible.
    if (! splicing && u != 1.0)
    {
        const double c = measuredPeriod > 0.0 ? measuredPeriod : nominalPeriod;
        const double distance = (double) (a + 1) - readPosition;
        bool due = false;
        // Shifting up, the head gains u - 1 samples per step on the input, so room for a whole
        // cross-fade must remain. With u = 1.5, c = 220 and a fade of 221, the splice is due at
        // 0.5 * 220 + 5 = 115 samples. Shifting down, it waits until a full period fits before the
        // limit, here at 224.
        if (u > 1.0)
            due = distance <= (u - 1.0) * std::min ({ c, 0.9 * c / (u - 1.0), (double) spliceFadeLength }) + 5.0;
        else
            due = distance >= c + 4.0;
        if (due)
            startSplice (a + 1, u, c);
    }
}

void CubicShifter::startSplice (int64_t a, double u, double c)
{
    const auto g = (int64_t) std::floor (readPosition);
    const double available = (double) a - readPosition - 4.0;

    SearchResult result;
    if (u > 1.0)
    {
        result = search (g, -1, c, 0.12 * c, noLimit);
        // A weak match near one period is compared with jumps of half and two periods, and the
        // best score wins.
        if (result.score < 0.6)
        {
            if (c / 2.0 >= minPeriod)
            {
                const auto half = search (g, -1, c / 2.0, 0.06 * c, noLimit);
                if (half.score > result.score)
                    result = half;
            }
            const auto twice = search (g, -1, 2.0 * c, 0.24 * c, noLimit);
            if (twice.score > result.score)
                result = twice;
        }
    }
    else
    {
        result = search (g, 1, c, 0.12 * c, available);
        if (result.score < 0.6 && c / 2.0 >= minPeriod)
        {
            const auto half = search (g, 1, c / 2.0, 0.06 * c, available);
            if (half.score > result.score)
                result = half;
        }
    }
    if (result.score <= -1.5)
        return; // no candidate: the head keeps moving and a later trigger retries

    const double lag = result.lag;
    // The cross-fade is not shortened to what is left before the limit: a splice due with the head
    // already there would be a jump of a whole period. The splice source is held at the limit
    // instead once it reaches it.
    const double length = std::min ({ lag, 0.9 * lag / std::abs (u - 1.0), (double) spliceFadeLength });
    // The bound with 0.9 matters only when u is more than 0.9 away from 1; it keeps the drift
    // during the fade below the jump itself. The length is at least 1 because step divides by it.
    spliceLength = std::max (1, (int) length);
    spliceCount = 0;
    spliceSource = readPosition;
    readPosition += u > 1.0 ? -lag : lag;
    splicing = true;
}

// Correlates the window ending at p with windows displaced by each whole lag from first to last,
// backwards in time for direction -1. An empty range returns the default score of -2, which
// startSplice reads as no candidate.
CubicShifter::SearchResult CubicShifter::search (int64_t p, int direction, double lag, double width, double limit)
{
    SearchResult result;
    const auto first = (int64_t) std::max ((double) minPeriod, std::floor (lag - width));
    const auto last = (int64_t) std::min ({ std::ceil (lag + width), std::floor (limit), 3.0 * maxPeriod });
    if (last < first)
        return result;

    // The window is about one lag long, thinned to at most 255 points: lag 220 uses all 220
    // samples, lag 600 every fourth, which makes 150.
    const auto window = (int64_t) std::clamp ((double) std::llround (lag), 16.0, 2.0 * maxPeriod);
    const int64_t stride = std::max<int64_t> (1, window / 128);
    const int64_t start = p - window + 1;
    const auto points = (int) ((window - 1) / stride + 1);

    constexpr int maxCandidates = 4096;
    const auto count = (int) std::min<int64_t> (last - first + 1, maxCandidates);
    const int64_t spanLength = window + count - 1;
    if (window > (int64_t) referenceScratch.size() || spanLength > (int64_t) spanScratch.size())
        return result; // beyond any lag the searches ask for

    using namespace quillo::dsp;
    double* reference = referenceScratch.data();
    gatherToDouble (analysisRing.data(), ringMask, start, stride, points, reference);

    // All candidate windows lie in one span of the ring, in order of lag when searching
    // forwards, in reverse order otherwise.
    const int64_t spanStart = direction > 0 ? start + first : start - (first + count - 1);
    // Searching backwards around 220 with a width of 26.4, lags 193 to 247 need the 274 samples
    // from p - 466 to p - 193.
    unwrapToDouble (analysisRing.data(), ringMask, spanStart, spanLength, spanScratch.data());
    double scores[maxCandidates];
    const auto peak = findCorrelationPeak (reference, points, spanScratch.data(), stride, count, direction < 0, scores);
    result.missingNeighbour = peak.atEdge;
    result.lag = std::min ((double) (first + peak.index) + peak.offset, limit);
    result.score = peak.score;
    return result;
}

void CubicShifter::measurePeriod (int64_t a)
{
    const auto found = search (a - latencySamples, -1, nominalPeriod, 0.1 * nominalPeriod, noLimit);

    // Four weak measurements in a row fade the output to dry rather than risk audible splices.
    if (found.score < 0.5)
        ++weakCount;
    else if (found.score >= 0.6)
        weakCount = 0;
    // Scores from 0.5 up to 0.6 leave the count alone, so 0.4, 0.55, 0.4, 0.4, 0.4 still reaches
    // four.
    shiftAllowed = weakCount < 4;

    // Stricter than the splice thresholds, as this value can alter the read rate. The search spans
    // 10 percent, over 1.6 semitones either way, so a strong peak can still be rejected here.
    measuredPeriod = found.score >= 0.8 && withinSemitones (found.lag, nominalPeriod, 0.7) ? found.lag : 0.0;

    if (measuredPeriod > 0.0)
    {
        const double window = std::clamp ((double) std::llround (nominalPeriod), 16.0, 2.0 * maxPeriod);
        // The centre is the midpoint of the two correlated windows together: with nominal 220,
        // measured 222 and a search ending at 10000, it is 10000 - 221 = 9779.
        const Measurement entry { (double) (a - latencySamples) - (window + measuredPeriod) / 2.0, measuredPeriod };
        if (historyCount == 4)
        {
            std::copy (history + 1, history + 4, history);
            historyCount = 3;
        }
        history[historyCount++] = entry;

        periodSlope = 0.0;
        if (historyCount >= 2)
        {
            double meanT = 0.0, meanP = 0.0;
            for (int i = 0; i < historyCount; ++i)
            {
                meanT += history[i].centre;
                meanP += history[i].period;
            }
            meanT /= historyCount;
            meanP /= historyCount;
            double sxy = 0.0, sxx = 0.0;
            for (int i = 0; i < historyCount; ++i)
            {
                sxy += (history[i].centre - meanT) * (history[i].period - meanP);
                sxx += (history[i].centre - meanT) * (history[i].centre - meanT);
            }
            // The slope is the change of the period per input sample. The bound allows five times
            // the period per second, about 0.025 for 222 samples at 44100 Hz.
            const double bound = 5.0 * measuredPeriod / sampleRate;
            periodSlope = sxx > 0.0 ? std::clamp (sxy / sxx, -bound, bound) : 0.0;
        }
    }
    else
    {
        // One failed measurement drops the history, so a trend is never fitted across a gap.
        historyCount = 0;
        periodSlope = 0.0;
    }
    deriveRateCorrection();
}

float CubicShifter::readCubic (int channel, double x) const
{
    // Positions start out negative, and a plain cast would round those towards zero: -0.5 must
    // give n = -1 and f = 0.5. With x at the limit, n + 2 is a - 2, which is already in the ring.
    const double floored = std::floor (x);
    const auto n = (int64_t) floored;
    const auto f = (float) (x - floored);
    const float xm1 = inputAt (channel, n - 1), x0 = inputAt (channel, n), x1 = inputAt (channel, n + 1),
                x2 = inputAt (channel, n + 2);
    return x0 + 0.5f * f * ((x1 - xm1) + f * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) + f * (3.0f * (x0 - x1) + x2 - xm1)));
}
