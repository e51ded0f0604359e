#include "core/dsp/SincShifter.h"
#include "core/dsp/ShifterSupport.h"

#include "core/dsp/WindowCorrelation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int tableCutoffs = 33;
constexpr int tablePhases = 65;
constexpr int tableTaps = 32;
constexpr float minRatio = quillo::dsp::minShiftRatio;
constexpr float maxRatio = quillo::dsp::maxShiftRatio;

using quillo::dsp::ceilPowerOfTwo;
using quillo::dsp::finiteOrZero;

// The formant stage's split between the band below the voice and the voice: low enough to leave
// the lowest sung fundamental (65 Hz) alone, high enough that a wandering offset is removed.
constexpr double lowBandHz = 35.0;
// The level hold: the wet and the dry power are each averaged over whole periods of their own
// voice, at least levelWindowSeconds long (so that neither ripples with the pulses inside a
// period); the gain follows their ratio with this time constant, is first taken from the plain
// sums over whole periods of shifted voice at least levelFindSeconds long, and stays where it is
// below the dry power of -60 dBFS: there the two powers say nothing about the shifted formant's
// level. It stays where it is too while the output is not shifted voice (unvoiced, or the grains
// before the switch).
constexpr double levelWindowSeconds = 0.005, levelFindSeconds = 0.01, levelFollowMs = 2.5;
constexpr double levelSilencePower = 1.0e-6;
// A rise of the input's power by this factor (20 dB) within a stretch of voice is an onset.
constexpr double levelOnsetRise = 100.0;
// A period leap wider than this factor waits for a second decision within this share of it.
constexpr double periodLeap = 1.7, periodAgreement = 0.06;
// A change of the grains' period by more than this factor from one grain to the next within this
// long of the start of a stretch of voice is a jump: the grain is laid back on its pitch mark and
// the formant stage finds the level afresh.
constexpr double periodJump = 1.25, levelRefindSeconds = 0.05;

// One second-order Butterworth section (Q = 1/sqrt 2) by the bilinear transform.
template <typename Section>
Section butterworthSection (double cutoffHz, double rate, bool highPass)
{
    const double w = 2.0 * pi * cutoffHz / rate;
    const double cosW = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    Section s;
    const double edge = highPass ? (1.0 + cosW) / 2.0 : (1.0 - cosW) / 2.0;
    s.b0 = edge / a0;
    s.b1 = (highPass ? -2.0 * edge : 2.0 * edge) / a0;
    s.b2 = edge / a0;
    s.a1 = -2.0 * cosW / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// Two passes through the same section (transposed direct form II). A state that has decayed to
// nothing is cleared, so that silence never leaves the sections working on denormals (the Manual
// renderers' threads do not switch them off).
template <typename Section>
double runTwice (const Section& s, double x, double (&state)[2][2])
{
    for (auto& z : state)
    {
        const double y = s.b0 * x + z[0];
        z[0] = s.b1 * x - s.a1 * y + z[1];
        z[1] = s.b2 * x - s.a2 * y;
        for (double& v : z)
            v = std::abs (v) < 1.0e-30 ? 0.0 : v;
        x = y;
    }
    return x;
}

inline float catmullRom (float xm1, float x0, float x1, float x2, float f)
{
    return x0 + 0.5f * f * ((x1 - xm1) + f * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) + f * (3.0f * (x0 - x1) + x2 - xm1)));
}

// What a grain reads and writes, held in locals for the length of the grain's loop.
struct GrainRings
{
    const float* input[2] = { nullptr, nullptr };
    float* accumulator[2] = { nullptr, nullptr };
    float* windowSum = nullptr;
    float* shiftedSum = nullptr; // the windows of grains read at the formant ratio (null: the grain is not)
    const float* table = nullptr;
    int64_t mask = 0;
    int channels = 1;
    float blend = 0.0f; // share of the sinc read against the Catmull-Rom read
    int row = 32;       // cutoff row of the interpolation table
};

// The input at fractional position x, per channel: Catmull-Rom, blended towards the
// band-limited sinc read by `blend`.
inline void readInterpolated (const GrainRings& r, double x, float* out)
{
    const double floored = std::floor (x);
    const auto n = (int64_t) floored;
    const auto f = (float) (x - floored);
    const int64_t mask = r.mask;
    for (int c = 0; c < r.channels; ++c)
    {
        const float* ring = r.input[c];
        out[c] = catmullRom (ring[(n - 1) & mask], ring[n & mask], ring[(n + 1) & mask], ring[(n + 2) & mask], f);
    }
    if (r.blend <= 0.0f)
        return;

    const float q = f * 64.0f;
    const int m = std::min ((int) q, 63);
    const float t = q - (float) m;
    const float* row0 = r.table + ((size_t) r.row * tablePhases + (size_t) m) * tableTaps;
    const float* row1 = row0 + tableTaps;
    float taps[tableTaps];
    for (int k = 0; k < tableTaps; ++k)
        taps[k] = row0[k] + (row1[k] - row0[k]) * t;

    const int64_t start = n - 15;
    const auto startIndex = start & mask;
    const bool contiguous = startIndex + tableTaps <= mask + 1;
    for (int c = 0; c < r.channels; ++c)
    {
        const float* ring = r.input[c];
        float sum = 0.0f;
        if (contiguous)
        {
            const float* src = ring + startIndex;
            for (int k = 0; k < tableTaps; ++k)
                sum += taps[k] * src[k];
        }
        else
        {
            for (int k = 0; k < tableTaps; ++k)
                sum += taps[k] * ring[(start + k) & mask];
        }
        out[c] += (sum - out[c]) * r.blend;
    }
}

// One grain's placement: output offsets first .. last around grainSample, read from
// readFrom + (j - phi) * g, windowed by the raised cosine whose rotation starts at the
// first offset. A grain whose content is shorter than its window (contentHalf > 0) adds
// its full window to the window sum but its samples only under the shorter raised cosine.
struct GrainPlacement
{
    int64_t first = 0, last = 0, grainSample = 0, lowestOutput = 0;
    double phi = 0.0, readFrom = 0.0, g = 1.0, windowScale = 1.0;
    double angleCos = 1.0, angleSin = 0.0, stepCos = 1.0, stepSin = 0.0;
    double contentHalf = 0.0;
    double contentCos = 1.0, contentSin = 0.0, contentStepCos = 1.0, contentStepSin = 0.0;
};

// The Ultra hold of a grain: part of every sample is read from the held mark (while
// fading, from between the older and the held mark).
struct GrainHold
{
    bool holding = false, fading = false;
    double heldMark = 0.0, olderMark = 0.0;
    float ultraMix = 0.0f, fadeWeight = 1.0f;
};

// Lays one grain into the accumulators and the window sum. `plain` grains (Catmull-Rom
// reads only, no hold: the common case) read inline; `tapered` grains weigh their samples by
// the content window; the channel count is fixed per instance, so the loops hold no
// per-sample tests that cannot change within a grain.
template <int channels, bool plain, bool tapered = false>
void layGrain (const GrainRings& r, const GrainPlacement& p, const GrainHold& hold)
{
    double angleCos = p.angleCos, angleSin = p.angleSin;
    double contentCos = p.contentCos, contentSin = p.contentSin;
    const int64_t mask = r.mask;
    float value[2], held[2], older[2];
    for (int64_t j = p.first; j <= p.last; ++j)
    {
        const double cosine = angleCos;
        const double nextCos = angleCos * p.stepCos - angleSin * p.stepSin;
        angleSin = angleSin * p.stepCos + angleCos * p.stepSin;
        angleCos = nextCos;
        [[maybe_unused]] double contentCosine = 1.0;
        if constexpr (tapered)
        {
            contentCosine = contentCos;
            const double nextContent = contentCos * p.contentStepCos - contentSin * p.contentStepSin;
            contentSin = contentSin * p.contentStepCos + contentCos * p.contentStepSin;
            contentCos = nextContent;
        }

        const int64_t outputPosition = p.grainSample + j;
        if (outputPosition < p.lowestOutput)
            continue;
        const double delta = (double) j - p.phi;
        const double readPosition = p.readFrom + delta * p.g;
        if (readPosition < 0.0)
            continue;
        const auto window = (float) ((0.5 + 0.5 * cosine) * p.windowScale);
        const auto index = outputPosition & mask;
        r.windowSum[index] += window;
        if (r.shiftedSum != nullptr)
            r.shiftedSum[index] += window;
        float weight = window;

        if constexpr (plain)
        {
            const double floored = std::floor (readPosition);
            const auto n = (int64_t) floored;
            const auto f = (float) (readPosition - floored);
            const int64_t i0 = (n - 1) & mask, i1 = n & mask, i2 = (n + 1) & mask, i3 = (n + 2) & mask;
            for (int c = 0; c < channels; ++c)
                value[c] = catmullRom (r.input[c][i0], r.input[c][i1], r.input[c][i2], r.input[c][i3], f);
        }
        else
        {
            if constexpr (tapered)
            {
                if (std::abs (delta) >= p.contentHalf)
                    continue;
                weight = (float) ((0.5 + 0.5 * contentCosine) * p.windowScale);
            }
            readInterpolated (r, readPosition, value);
            if (hold.holding)
            {
                readInterpolated (r, hold.heldMark + delta * p.g, held);
                if (hold.fading)
                {
                    readInterpolated (r, hold.olderMark + delta * p.g, older);
                    for (int c = 0; c < channels; ++c)
                        held[c] = older[c] + (held[c] - older[c]) * hold.fadeWeight;
                }
                for (int c = 0; c < channels; ++c)
                    value[c] += (held[c] - value[c]) * hold.ultraMix;
            }
        }
        for (int c = 0; c < channels; ++c)
            r.accumulator[c][index] += value[c] * weight;
    }
}

// Moves `current` towards `target` by the share 1 - exp(-t / tau).
inline double glideTowards (double current, double target, double elapsedMs, double tauMs)
{
    return current + (target - current) * (1.0 - std::exp (-elapsedMs / tauMs));
}
} // namespace

SincShifter::SincShifter() = default;
SincShifter::~SincShifter() = default;

void SincShifter::prepare (double newSampleRate, int newMaxBlock, int newNumChannels, float maxPitchHz)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    maxBlock = newMaxBlock > 0 ? newMaxBlock : 512;
    numChannels = std::clamp (newNumChannels, 1, 2);
    const double pitchCeiling = std::isfinite (maxPitchHz) ? std::max ((double) maxPitchHz, 100.0) : 100.0;

    maxPeriod = (int) std::ceil (sampleRate / 65.0);
    minPeriod = std::max (2, (int) std::floor (sampleRate / pitchCeiling));
    latencySamples = 2 * maxPeriod;
    fadeSamples = std::max (32, (int) std::lround (0.005 * sampleRate));
    fadeStep = 1.0f / (float) fadeSamples;
    wetHighPass = butterworthSection<Section> (lowBandHz, sampleRate, true);
    dryLowPass = butterworthSection<Section> (lowBandHz, sampleRate, false);
    levelCoefficient = 1.0 - std::exp (-1.0 / (levelFollowMs * 0.001 * sampleRate));
    ringLength = ceilPowerOfTwo (2 * ((int64_t) maxBlock + 32 + 4 * (int64_t) maxPeriod));
    ringMask = ringLength - 1;
    controlCapacity = (latencySamples + maxBlock) / 16 + 64;

    for (int c = 0; c < 2; ++c)
    {
        inputRing[c].assign (c < numChannels ? (size_t) ringLength : 0, 0.0f);
        accumulator[c].assign (c < numChannels ? (size_t) ringLength : 0, 0.0f);
    }
    analysisRing.assign ((size_t) ringLength, 0.0f);
    windowSum.assign ((size_t) ringLength, 0.0f);
    dryEnergyRun.assign ((size_t) ringLength, 0.0);
    inputEnergyRun.assign ((size_t) ringLength, 0.0);
    wetEnergyRun.assign ((size_t) ringLength, 0.0);
    crossEnergyRun.assign ((size_t) ringLength, 0.0);
    // A grain per quarter of the shortest period at the most, over the length of the rings.
    levelWindows.assign ((size_t) ceilPowerOfTwo (ringLength / std::max (1, minPeriod / 4) + 8), LevelWindows {});
    shiftedSum.assign ((size_t) ringLength, 0.0f);
    control.assign ((size_t) controlCapacity, ControlPoint {});
    // A pitch-mark window spans at most one longest period, the candidates a fifth more.
    referenceScratch.assign ((size_t) maxPeriod + 16, 0.0);
    spanScratch.assign (2 * (size_t) maxPeriod + 16, 0.0);
    buildTable();

    prepared = true;
    reset();
}

void SincShifter::buildTable()
{
    table.assign ((size_t) tableCutoffs * tablePhases * tableTaps, 0.0f);
    double taps[tableTaps];
    for (int i = 0; i < tableCutoffs; ++i)
    {
        const double cutoff = 0.23 * (1.0 + i / 32.0);
        for (int j = 0; j < tablePhases; ++j)
        {
            const double phase = j / 64.0;
            double sum = 0.0;
            for (int k = 0; k < tableTaps; ++k)
            {
                const double d = (k - 15) - phase;
                const double x = 2.0 * pi * cutoff * d;
                const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (x) / x;
                const double window = 0.42 + 0.5 * std::cos (pi * d / 16.0) + 0.08 * std::cos (2.0 * pi * d / 16.0);
                taps[k] = 2.0 * cutoff * sinc * window;
                sum += taps[k];
            }
            float* row = table.data() + ((size_t) i * tablePhases + (size_t) j) * tableTaps;
            for (int k = 0; k < tableTaps; ++k)
                row[k] = (float) (taps[k] / sum);
        }
    }
}

void SincShifter::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (inputRing[c].begin(), inputRing[c].end(), 0.0f);
        std::fill (accumulator[c].begin(), accumulator[c].end(), 0.0f);
    }
    std::fill (analysisRing.begin(), analysisRing.end(), 0.0f);
    std::fill (windowSum.begin(), windowSum.end(), 0.0f);
    std::fill (shiftedSum.begin(), shiftedSum.end(), 0.0f);
    std::fill (dryEnergyRun.begin(), dryEnergyRun.end(), 0.0);
    std::fill (inputEnergyRun.begin(), inputEnergyRun.end(), 0.0);
    inputTotal = 0.0;
    std::fill (wetEnergyRun.begin(), wetEnergyRun.end(), 0.0);
    std::fill (crossEnergyRun.begin(), crossEnergyRun.end(), 0.0);
    levelWindowsWrite = levelWindowsRead = levelRefindRead = 0;
    levelCleanFrom = levelFadeFrom = 0;
    controlWrite = controlSynthesis = controlOutput = 0;

    writePosition = 0;
    synthesisPosition = 0.0;
    lastGrainPosition = -1.0;
    lastGrainHalf = 0.0;
    mark = 0.0;
    marksValid = false;
    firstUnemitted = 0;
    grainStartGuard = 0;

    periodTarget = periodCurrent = std::min (sampleRate / 200.0, (double) maxPeriod);
    ratioTarget = ratioCurrent = 1.0;
    formantCurrent = 1.0;
    sharpTarget = sharpCurrent = 0.0;
    ultraTarget = ultraCurrent = 0.0;
    voiced = false;
    glideMs = 0.0;
    leapPeriod = 0.0;
    stretchStart = 0.0;
    realignedAt = -1.0;
    lastGrainVoiced = false;
    lastGrainPeriod = 0.0;

    heldMark = olderMark = 0.0;
    holdSpacing = holdPosition = 0.0;
    holdFadeLength = 1.0;
    holdActive = holdFading = false;

    wetMix = wetTarget = 0.0f;
    perSample = false;
    levelTracking = false;
    restartLevelling();
}

void SincShifter::restartLevelling() noexcept
{
    dryTotal = wetTotal = crossTotal = 0.0;
    levelGain = levelWanted = 1.0;
    levelVoiced = false;
    findLevelAfresh();
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 2; ++k)
            for (auto* state : { &wetState, &dryState, &wetMeasureState, &dryHighState })
                (*state)[c][k][0] = (*state)[c][k][1] = 0.0;
}

void SincShifter::findLevelAfresh() noexcept
{
    levelFound = false;
    levelHeard = levelWaited = 0;
    foundDry = foundWet = 0.0;
}

int SincShifter::wholePeriods (double period, double seconds) const noexcept
{
    const double shortest = seconds * sampleRate;
    const double p = std::max (1.0, period);
    return (int) std::lround (std::ceil (shortest / p) * p);
}

void SincShifter::setFormantSemitones (float semitones)
{
    const float s = std::isfinite (semitones) ? std::clamp (semitones, -12.0f, 12.0f) : 0.0f;
    if (std::abs (s - formantSemitones) >= 1.0e-7f)
    {
        formantSemitones = s;
        formantTarget = std::pow (2.0, (double) s / 12.0);
    }
}

void SincShifter::pushControl (int64_t time, float period, float ratio, bool isVoiced, float glide, bool sharp,
                               float ultra, int64_t applyAt)
{
    if (! prepared)
        return;

    ControlPoint point;
    point.time = time;
    point.period = std::isfinite (period) ? period : 0.0f;
    point.ratio = std::isfinite (ratio) ? ratio : 1.0f;
    point.voiced = isVoiced;
    point.glideMs = std::isfinite (glide) ? std::max (0.0f, glide) : 0.0f;
    point.sharp = isVoiced && sharp;
    point.ultra = isVoiced && std::isfinite (ultra) ? std::clamp (ultra, 0.0f, 1.0f) : 0.0f;
    point.applyAt = std::min (time, applyAt < 0 ? time : applyAt);

    const auto capacity = (int64_t) controlCapacity;
    auto at = [this, capacity] (int64_t index) -> ControlPoint& { return control[(size_t) (index % capacity)]; };

    // A decision for an earlier time replaces the ones stored after it, but a voicing the
    // output has already acted on stays.
    while (controlWrite > controlOutput && at (controlWrite - 1).time >= time)
        --controlWrite;
    if (controlWrite - std::min (controlSynthesis, controlOutput) >= capacity)
        --controlWrite; // full: the newest stored point gives way
    controlSynthesis = std::min (controlSynthesis, controlWrite);
    controlOutput = std::min (controlOutput, controlWrite);

    // The dry/wet switch points never run backwards along the ring.
    for (int64_t i = controlOutput; i < controlWrite; ++i)
        if (at (i).applyAt > point.applyAt)
            at (i).applyAt = point.applyAt;

    at (controlWrite) = point;
    ++controlWrite;
    if (point.ultra > 0.0f)
        perSample = true;
}

void SincShifter::process (float* const* channels, int numChannelsGiven, int numSamples, const float* analysis)
{
    if (! prepared || channels == nullptr || numSamples <= 0 || numChannelsGiven <= 0)
        return;
    const int used = std::min (numChannelsGiven, numChannels);

    if (perSample && numSamples > 1)
    {
        // Ultra holds follow each sample's input, so the block is taken one sample at a time.
        float* pointers[2] = { nullptr, nullptr };
        for (int i = 0; i < numSamples; ++i)
        {
            for (int c = 0; c < used; ++c)
                pointers[c] = channels[c] + i;
            processSpan (pointers, used, 1, analysis != nullptr ? analysis + i : nullptr);
        }
        return;
    }
    // The rings hold maxBlock samples of look-ahead: a longer block is taken in chunks.
    float* pointers[2] = { nullptr, nullptr };
    for (int done = 0; done < numSamples; done += maxBlock)
    {
        for (int c = 0; c < used; ++c)
            pointers[c] = channels[c] + done;
        processSpan (pointers, used, std::min (maxBlock, numSamples - done), analysis != nullptr ? analysis + done : nullptr);
    }
}

void SincShifter::processSpan (float* const* channels, int used, int numSamples, const float* analysis)
{
    activeChannels = used;
    const int64_t outputStart = writePosition - latencySamples;
    firstUnemitted = std::max (firstUnemitted, outputStart);

    for (int c = 0; c < numChannels; ++c)
    {
        float* ring = inputRing[c].data();
        for (int i = 0; i < numSamples; ++i)
            ring[(writePosition + i) & ringMask] = c < used ? finiteOrZero (channels[c][i]) : 0.0f;
    }
    float* analysed = analysisRing.data();
    const float* first = inputRing[0].data();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto index = (writePosition + i) & ringMask;
        analysed[index] = analysis != nullptr ? finiteOrZero (analysis[i]) : first[index];
        double energy = 0.0;
        for (int c = 0; c < used; ++c)
            energy += (double) inputRing[c][(size_t) index] * inputRing[c][(size_t) index];
        inputTotal += energy;
        inputEnergyRun[(size_t) index] = inputTotal;
    }
    writePosition += numSamples;

    synthesize (outputStart + numSamples);

    const auto capacity = (int64_t) controlCapacity;
    // No point arrives while the span is emitted: the next switch position is read once per switch.
    auto nextSwitch = [this, capacity] {
        return controlOutput < controlWrite ? control[(size_t) (controlOutput % capacity)].applyAt
                                            : std::numeric_limits<int64_t>::max();
    };
    int64_t switchAt = nextSwitch();
    // Locals: the stores into the host's buffers could otherwise alias every member.
    float mix = wetMix, target = wetTarget;
    const float step = fadeStep;
    const int64_t mask = ringMask;
    float* const sums = windowSum.data();
    float* const shifted = shiftedSum.data();
    const auto windowsMask = (int64_t) levelWindows.size() - 1;
    const float* input[2] = { inputRing[0].data(), numChannels > 1 ? inputRing[1].data() : nullptr };
    float* acc[2] = { accumulator[0].data(), numChannels > 1 ? accumulator[1].data() : nullptr };
    // Grains read at a formant ratio other than 1 span two input periods each but overlap by
    // the output spacing, so their normalised sum no longer weighs every part of a period alike:
    // the pulse around each pitch mark counts more than the rest, which leaves an offset, and
    // neighbouring grains carry different stretches of the input, which sum to less than the
    // input's level. While the formant is shifted the band below the voice, where that offset
    // wanders with the pitch and the level, is taken from the dry input instead, and the wet
    // signal is brought back to the level of the dry input it replaces: found afresh at the start
    // of every stretch of voice before the output turns to it, then followed over whole periods,
    // and never from the powers of near silence or of unshifted grains; both fade in with the
    // shift.
    const double formantShare = std::clamp (std::abs (formantCurrent - 1.0) / 0.05, 0.0, 1.0);
    if (formantShare <= 0.0)
        levelTracking = false;
    else if (! levelTracking)
    {
        levelTracking = true;
        restartLevelling();
    }
    const auto share = (float) formantShare;
    for (int i = 0; i < numSamples; ++i)
    {
        const int64_t p = outputStart + i;
        if (p < 0)
        {
            for (int c = 0; c < used; ++c)
                channels[c][i] = 0.0f;
            continue;
        }
        while (switchAt <= p)
        {
            target = control[(size_t) (controlOutput % capacity)].voiced ? 1.0f : 0.0f;
            ++controlOutput;
            switchAt = nextSwitch();
        }
        const auto index = p & mask;
        const float w = sums[index];
        if (levelTracking)
        {
            // What is heard of the shifted voice is its band above the split (the band below is
            // the dry input's): the level compares that band of the two (measured before the
            // gain), and leaves out the offset that wanders below the voice in the shifted grains.
            double raw[2] = { 0.0, 0.0 }, high[2] = { 0.0, 0.0 }, low[2] = { 0.0, 0.0 };
            double dryEnergy = 0.0, wetEnergy = 0.0, crossEnergy = 0.0;
            for (int c = 0; c < used; ++c)
            {
                const float dry = input[c][index];
                const float value = w > 1.0e-6f ? acc[c][index] / w : dry;
                raw[c] = std::isfinite (value) ? value : 0.0;
                high[c] = runTwice (wetHighPass, raw[c], wetMeasureState[c]);
                low[c] = runTwice (dryLowPass, (double) dry, dryState[c]);
                const double dryHigh = runTwice (wetHighPass, (double) dry, dryHighState[c]);
                dryEnergy += dryHigh * dryHigh;
                wetEnergy += high[c] * high[c];
                crossEnergy += dryHigh * high[c];
            }
            // The level is found afresh at the start of every stretch of voice, from the shifted
            // grains alone: the wet/dry ratio of a shifted formant moves with the pitch and the
            // vowel, so the level of the note before says little about this one's, and grains not
            // read at the formant ratio (unvoiced ones, the last ones before the switch) have a
            // level of their own. The output stays dry until whole periods of shifted voice have
            // been heard, so that it is never the shifted voice at a level not yet known.
            const float shiftedShare = w > 1.0e-6f ? std::min (1.0f, shifted[index] / w) : 0.0f;
            if (target < 1.0f)
                levelVoiced = false;
            else if (! levelVoiced)
            {
                levelVoiced = true;
                findLevelAfresh();
            }
            dryTotal += dryEnergy;
            wetTotal += wetEnergy;
            crossTotal += crossEnergy;
            dryEnergyRun[(size_t) index] = dryTotal;
            wetEnergyRun[(size_t) index] = wetTotal;
            crossEnergyRun[(size_t) index] = crossTotal;
            while (levelWindowsRead + 1 < levelWindowsWrite && levelWindows[(size_t) ((levelWindowsRead + 1) & windowsMask)].from <= p)
                ++levelWindowsRead;
            int dryWindow = latencySamples, wetWindow = latencySamples, findWindow = latencySamples; // before the first grain
            if (levelWindowsRead < levelWindowsWrite)
            {
                const LevelWindows& windows = levelWindows[(size_t) (levelWindowsRead & windowsMask)];
                dryWindow = windows.dry;
                wetWindow = windows.wet;
                findWindow = windows.find;
            }
            // A jump of the grains' period early in the stretch (a pitch tracker's period that
            // was a whole multiple or a fifth off) has the level found afresh from the first
            // output the jumped grain reaches: the level found on the grains before is not the
            // voice's. The output returns to the dry input meanwhile.
            while (levelRefindRead < levelWindowsWrite && levelWindows[(size_t) (levelRefindRead & windowsMask)].touches <= p)
            {
                const LevelWindows& windows = levelWindows[(size_t) (levelRefindRead & windowsMask)];
                if (windows.clean >= 0)
                    levelCleanFrom = windows.clean;
                if (windows.refind && levelVoiced)
                    findLevelAfresh();
                ++levelRefindRead;
            }
            if (target >= 1.0f && shiftedShare >= 0.99f && p >= levelCleanFrom)
            {
                levelHeard = std::min (levelHeard + 1, ringLength);
                if (levelFound)
                {
                    // The means move over whole periods: the wanted gain is taken every 8 samples.
                    if ((p & 7) == 0 && levelHeard > std::max (dryWindow, wetWindow))
                    {
                        const double dryMean = (dryTotal - dryEnergyRun[(size_t) ((p - dryWindow) & mask)]) / dryWindow;
                        const double wetMean = (wetTotal - wetEnergyRun[(size_t) ((p - wetWindow) & mask)]) / wetWindow;
                        levelWanted = dryMean > levelSilencePower * used
                                          ? std::clamp (std::sqrt (dryMean / (wetMean + 1.0e-12)), 1.0 / 32.0, 32.0)
                                          : levelGain;
                        // A note that starts out of a quiet stretch of voice (a choir's tail, a
                        // breathy lead-in) is an onset as much as one out of silence, and the
                        // grains, two periods long, would spread its attack ahead of it: where the
                        // input ahead rises by the onset factor over what was just heard, the output
                        // turns to the dry input for the attack and the level is found afresh.
                        const int64_t aheadFrom = p + fadeSamples; // the fade to the dry input ends before the attack
                        if (risesAhead (p, aheadFrom, dryWindow))
                        {
                            findLevelAfresh();
                            levelCleanFrom = aheadFrom + dryWindow / 2;
                        }
                    }
                    levelGain += levelCoefficient * (levelWanted - levelGain);
                }
                else
                {
                    foundDry += dryEnergy;
                    foundWet += wetEnergy;
                }
            }
            if (levelVoiced && ! levelFound)
                ++levelWaited;
            // Found once whole periods have been heard, or after the latency at the latest (the
            // grains never all took the formant ratio); a stretch too quiet to say anything keeps
            // the level found before.
            if (levelVoiced && ! levelFound && (levelHeard >= findWindow || levelWaited >= latencySamples))
            {
                levelFound = true;
                if (foundDry > levelSilencePower * used * std::max (1, levelHeard))
                    levelGain = std::clamp (std::sqrt (foundDry / (foundWet + 1.0e-12)), 1.0 / 32.0, 32.0);
                levelWanted = levelGain;
                // The fade to the shifted voice ends on a pulse of it: the fade then spans the
                // quiet end of a period, where the dry input and the shifted voice differ least.
                levelFadeFrom = p;
                if (mix <= 0.0f && levelWindowsRead < levelWindowsWrite)
                {
                    const LevelWindows& windows = levelWindows[(size_t) (levelWindowsRead & windowsMask)];
                    if (windows.spacing > 0.0 && windows.from <= p)
                    {
                        const double next = (double) windows.from
                                            + std::ceil ((double) (p + fadeSamples - windows.from) / windows.spacing) * windows.spacing;
                        levelFadeFrom = std::max (p, (int64_t) std::llround (next) - fadeSamples);
                    }
                }
            }
            const float wanted = levelVoiced && (! levelFound || p < levelFadeFrom) ? 0.0f : target;
            mix = mix < wanted ? std::min (wanted, mix + step) : std::max (wanted, mix - step);
            const double gain = 1.0 + (double) shiftedShare * (levelGain - 1.0);
            // In a fade between the dry input and the shifted voice the two add as far as they are
            // alike: a shifted formant moves the pulses within the period, and where they meet out
            // of step the fade would dip. The fade is held at the dry input's power, from the
            // powers and the product of the two over the last whole periods.
            double fadeGain = 1.0;
            if (mix > 0.0f && mix < 1.0f && levelFound)
            {
                const int window = std::max (dryWindow, wetWindow);
                const auto from = (size_t) ((p - window) & mask);
                const double dryMean = (dryTotal - dryEnergyRun[from]) / window;
                const double wetMean = gain * gain * (wetTotal - wetEnergyRun[from]) / window;
                const double crossMean = gain * (crossTotal - crossEnergyRun[from]) / window;
                const double m = mix;
                const double faded = (1.0 - m) * (1.0 - m) * dryMean + m * m * wetMean + 2.0 * m * (1.0 - m) * crossMean;
                if (dryMean > levelSilencePower * used && faded > 0.0)
                    fadeGain = std::clamp (std::sqrt (dryMean / faded), 0.5, 2.0);
            }
            for (int c = 0; c < used; ++c)
            {
                const float dry = input[c][index];
                const double split = runTwice (wetHighPass, raw[c] * gain, wetState[c]) + low[c];
                const float plain = (float) raw[c];
                const float shaped = plain + ((float) split - plain) * share;
                const float y = (dry + (shaped - dry) * mix) * (float) fadeGain;
                channels[c][i] = std::isfinite (y) ? y : 0.0f;
            }
        }
        else
        {
            mix = mix < target ? std::min (target, mix + step) : std::max (target, mix - step);
            for (int c = 0; c < used; ++c)
            {
                const float dry = input[c][index];
                const float wet = w > 1.0e-6f ? acc[c][index] / w : dry;
                const float y = dry + (wet - dry) * mix;
                channels[c][i] = std::isfinite (y) ? y : 0.0f;
            }
        }
        for (int c = 0; c < numChannels; ++c)
            acc[c][index] = 0.0f;
        sums[index] = 0.0f;
        shifted[index] = 0.0f;
    }
    wetMix = mix;
    wetTarget = target;
}

void SincShifter::synthesize (int64_t endPosition)
{
    const auto capacity = (int64_t) controlCapacity;
    const double rateMs = sampleRate / 1000.0;

    for (;;)
    {
        const auto grainSample = (int64_t) std::llround (synthesisPosition);

        // Decisions that hold by now.
        while (controlSynthesis < controlWrite)
        {
            const ControlPoint& point = control[(size_t) (controlSynthesis % capacity)];
            if (point.time > grainSample)
                break;
            const bool voicedBefore = voiced;
            voiced = point.voiced;
            ratioTarget = voiced ? std::clamp (point.ratio, minRatio, maxRatio) : 1.0;
            if (voiced && point.period > 0.0f)
            {
                // Within one stretch of voice a period that leaps to more than a major sixth
                // longer is taken only once the next decision confirms it: a single period an
                // octave low (a pitch tracker's slip) would otherwise build grains of the wrong
                // length. A leap to a shorter period (the tracker finding the voice again) is
                // taken at once. A leap, and the first period of a stretch of voice, are not
                // glided to: the grains would be built on periods between the wrong one (or the
                // last note's) and the voice's for tens of ms.
                const double wanted = std::clamp ((double) point.period, (double) minPeriod, (double) maxPeriod);
                const bool longer = voicedBefore && wanted > periodLeap * periodTarget;
                const bool confirmed = leapPeriod > 0.0 && std::abs (wanted - leapPeriod) < periodAgreement * leapPeriod;
                if (! longer || confirmed)
                {
                    if (! voicedBefore || wanted > periodLeap * periodTarget || wanted * periodLeap < periodTarget)
                        periodCurrent = wanted;
                    periodTarget = wanted;
                }
                leapPeriod = longer && ! confirmed ? wanted : 0.0;
            }
            else if (! voiced)
                leapPeriod = 0.0;
            glideMs = point.glideMs;
            sharpTarget = point.sharp || point.ultra > 0.0f ? 1.0 : 0.0;
            ultraTarget = point.ultra;
            ++controlSynthesis;
        }

        // Glides over the time since the last grain.
        const double elapsedMs = lastGrainPosition >= 0.0 ? (synthesisPosition - lastGrainPosition) / rateMs : 0.0;
        double period = periodTarget, ratio = ratioTarget;
        if (glideMs > 0.05)
        {
            period = glideTowards (periodCurrent, periodTarget, elapsedMs, glideMs);
            ratio = glideTowards (ratioCurrent, ratioTarget, elapsedMs, glideMs);
        }
        const double formant = glideTowards (formantCurrent, formantTarget, elapsedMs, 20.0);
        const double sharpness = glideTowards (sharpCurrent, sharpTarget, elapsedMs, 10.0);
        const double ultra = glideTowards (ultraCurrent, ultraTarget, elapsedMs, 10.0);

        // Grain geometry.
        const double roundedPeriod = std::clamp ((double) std::llround (period), (double) minPeriod, (double) maxPeriod);
        const double g = voiced ? formant : 1.0;
        const double spacing = std::clamp (period / std::max (0.01, ratio), 0.25 * minPeriod, 1.7 * roundedPeriod);

        // Half-length: about one input period, so that each grain spans two periods of input.
        const double q = (0.6 - 0.02 * ultra) * spacing;
        const double base = std::max (q, std::min ((double) maxPeriod, roundedPeriod / g));
        double half = base + sharpness * (q - base);
        const bool hasPrevious = lastGrainPosition >= 0.0;
        if (ultra > 0.0 && hasPrevious)
        {
            const double sinceLast = synthesisPosition - lastGrainPosition;
            half = std::max (half, (sinceLast - lastGrainHalf) + 0.04 * std::min (spacing, sinceLast));
        }

        // Nothing more is due yet.
        if ((double) grainSample - std::min ((double) maxPeriod, half) >= (double) endPosition)
            break;

        // A pitch tracker may hand over a period a whole multiple or a fifth off at the start of
        // a stretch of voice before it finds the voice's: a jump of the grains' period while the
        // stretch is young.
        const bool jumped = voiced && lastGrainVoiced && hasPrevious
                            && synthesisPosition - stretchStart < levelRefindSeconds * sampleRate
                            && (period > periodJump * lastGrainPeriod || period * periodJump < lastGrainPeriod);

        // Pitch mark (input samples; the analysis time equals the synthesis time).
        const double savedMark = mark;
        const bool savedValid = marksValid;
        const double markPeriod = std::max (period, (double) minPeriod);
        const double readLimit = (double) grainSample - half + latencySamples;
        if (! std::isfinite (mark))
            mark = synthesisPosition;
        if (voiced)
        {
            // After unvoiced grains the mark is only the synthesis position of the last
            // grain, not a point on the waveform: start again from this grain's position, so
            // that the voiced signal stays aligned with the delayed dry input (otherwise the
            // dry/wet fades and any dry/wet mix comb-filter).
            if (! marksValid)
            {
                mark = stretchStart = synthesisPosition;
                if (g != 1.0)
                {
                    // A grain read at a formant ratio moves what lies off its mark in time by
                    // the ratio: a pulse half a period off the mark would come out a quarter
                    // (or a whole half) period away from where the dry input has it, and the
                    // fade to the shifted voice would lose that pulse or hear it twice. The
                    // first grain of a stretch of voice is laid on the pulse nearest to it.
                    const double peak = nearestPulse (synthesisPosition, markPeriod);
                    if (std::isfinite (peak) && std::abs (peak - synthesisPosition) > 0.5)
                    {
                        moveGrain (std::max (peak, lastGrainPosition + 1.0), grainSample, half);
                        mark = stretchStart = synthesisPosition;
                        marksValid = true;
                        continue;
                    }
                }
            }
            const double steps = std::round ((synthesisPosition - mark) / markPeriod);
            const double count = std::abs (steps);
            if (marksValid && count >= 1.0 && count <= 3.0)
            {
                const int direction = steps > 0.0 ? 1 : -1;
                for (int s = 0; s < (int) count; ++s)
                    mark = findPitchMark (mark, direction, markPeriod, readLimit);
            }
            else
            {
                mark += steps * markPeriod;
            }
            if (g != 1.0)
            {
                const double peak = alignToEnergyPeak (mark, 0.1 * period, period);
                mark += 0.15 * std::min (1.0, std::abs (g - 1.0) / 0.05) * (peak - mark);
                // The grains laid on a period that was off leave the marks a part of a period
                // away from the grains, as the correction does over a long quiet stretch: at a
                // jump, and where a note starts within the stretch, the grain is laid back on its
                // mark (the output is the dry input meanwhile, as the level is found again).
                const bool attack = risesAhead (grainSample, grainSample, wholePeriods (roundedPeriod, levelWindowSeconds));
                if ((jumped || attack) && synthesisPosition != realignedAt && std::abs (synthesisPosition - mark) > 1.0
                    && mark > lastGrainPosition + 1.0)
                {
                    moveGrain (mark, grainSample, half);
                    realignedAt = synthesisPosition;
                    continue;
                }
            }
            marksValid = true;
        }
        else
        {
            mark = synthesisPosition;
            marksValid = false;
        }

        // Readability: the grain must not read input that has not arrived.
        const double guard = g > 1.0 ? 17.0 : 2.0;
        const double markLimit = readLimit - half * g - guard - (ultra > 0.0 ? 1.0 : 0.0);
        if (mark > markLimit)
            mark -= std::ceil ((mark - markLimit) / markPeriod) * markPeriod;
        if (std::ceil (mark + half * g) + guard >= (double) writePosition)
        {
            mark = savedMark;
            marksValid = savedValid;
            break;
        }

        // Ultra hold: the grains keep reading one held pitch mark until the spacing moves, the
        // hold time runs out or the mark becomes unreadable; a new mark fades in over the old one.
        if (voiced && ultra > 1.0e-5)
        {
            const double low = std::max (readLimit - 8.0 * maxPeriod, 0.0) + half * g + guard;
            auto readable = [low, markLimit] (double m) { return m >= low && m <= markLimit; };
            const bool refresh = ! holdActive || std::abs (spacing - holdSpacing) > 0.001 * holdSpacing
                                 || synthesisPosition - holdPosition >= ultra * 0.03 * sampleRate
                                 || ! readable (heldMark);
            if (refresh)
            {
                holdFading = holdActive && readable (heldMark);
                if (holdFading)
                    olderMark = heldMark;
                heldMark = mark;
                holdSpacing = spacing;
                holdPosition = synthesisPosition;
                holdFadeLength = std::max (1.0, std::min ({ ultra * 0.015 * sampleRate, 2.0 * spacing, 0.006 * sampleRate }));
                holdActive = mark >= low;
            }
        }
        else
        {
            holdActive = false;
            holdFading = false;
        }
        double fadeWeight = 1.0;
        if (holdActive && holdFading)
        {
            const double u = std::clamp ((synthesisPosition - holdPosition) / holdFadeLength, 0.0, 1.0);
            fadeWeight = (3.0 - 2.0 * u) * u * u;
            if (u >= 1.0 || ! (olderMark >= std::max (readLimit - 8.0 * maxPeriod, 0.0) + half * g + guard
                               && olderMark <= markLimit))
                holdFading = false;
        }

        // Commit: this grain's settings become the current ones.
        periodCurrent = period;
        ratioCurrent = ratio;
        formantCurrent = formant;
        sharpCurrent = sharpness;
        ultraCurrent = ultra;
        const double previousGrainEnd = hasPrevious ? lastGrainPosition + lastGrainHalf : 0.0;
        lastGrainHalf = half;
        lastGrainPosition = synthesisPosition;
        {
            // The level windows of this grain's voice, from its position on (the output reads them
            // there, however far synthesis has run ahead of it).
            LevelWindows& windows = levelWindows[(size_t) (levelWindowsWrite & ((int64_t) levelWindows.size() - 1))];
            windows.from = grainSample;
            // The output reaches it only once it is laid (see "nothing more is due"), whatever
            // the block size.
            windows.touches = std::max ((int64_t) std::ceil (synthesisPosition - half),
                                        (int64_t) std::ceil ((double) grainSample - std::min ((double) maxPeriod, half)));
            windows.dry = wholePeriods (roundedPeriod, levelWindowSeconds);
            windows.wet = wholePeriods (spacing, levelWindowSeconds);
            windows.find = std::max (wholePeriods (roundedPeriod, levelFindSeconds), wholePeriods (spacing, levelFindSeconds));
            windows.spacing = voiced ? spacing : 0.0;
            // The level is heard where the output is grains of this stretch's own, laid as they
            // go on: a jumped grain's level from where the grains before it end, a stretch's
            // first from its first grain's middle (before it, that grain alone makes the output,
            // louder than the overlapping grains that follow it).
            windows.refind = jumped && g != 1.0;
            windows.clean = windows.refind ? std::max (windows.touches, (int64_t) std::ceil (previousGrainEnd))
                            : voiced && ! lastGrainVoiced ? grainSample : -1;
            ++levelWindowsWrite;
            for (int64_t* read : { &levelWindowsRead, &levelRefindRead })
                if (levelWindowsWrite - *read >= (int64_t) levelWindows.size())
                    ++*read;
        }
        lastGrainVoiced = voiced;
        lastGrainPeriod = period;
        grainStartGuard = std::max (grainStartGuard, (int64_t) std::floor ((double) grainSample - std::min ((double) maxPeriod, half)));

        // Read settings: a grain compressed in reading is band-limited first.
        GrainRings rings;
        rings.blend = (float) std::clamp ((g - 1.0) / 0.05, 0.0, 1.0);
        rings.row = std::clamp ((int) std::floor ((0.46 / g - 0.23) * 32.0 / 0.23), 0, 32);
        rings.channels = activeChannels;
        rings.mask = ringMask;
        rings.table = table.data();
        rings.windowSum = windowSum.data();
        rings.shiftedSum = voiced ? shiftedSum.data() : nullptr;
        for (int c = 0; c < activeChannels; ++c)
        {
            rings.input[c] = inputRing[c].data();
            rings.accumulator[c] = accumulator[c].data();
        }

        // Lay the grain down.
        const double phi = synthesisPosition - (double) grainSample;
        const auto firstOffset = (int64_t) std::ceil (phi - half);
        const auto lastOffset = (int64_t) std::floor (phi + half);
        const double windowScale = spacing / half;
        const int64_t lowestOutput = std::max (firstUnemitted, grainStartGuard);
        // The raised cosine advances by a fixed angle per output sample: one rotation per
        // sample in double precision, started afresh at each grain's first offset, stays
        // within 1e-12 of the cosine itself.
        const double firstAngle = pi * ((double) firstOffset - phi) / half;
        GrainPlacement placement;
        placement.first = firstOffset;
        placement.last = lastOffset;
        placement.grainSample = grainSample;
        placement.lowestOutput = lowestOutput;
        placement.phi = phi;
        placement.readFrom = mark;
        placement.g = g;
        placement.windowScale = windowScale;
        placement.angleCos = std::cos (firstAngle);
        placement.angleSin = std::sin (firstAngle);
        placement.stepCos = std::cos (pi / half);
        placement.stepSin = std::sin (pi / half);
        // A grain read faster than the source spans more than two source periods once its
        // half-length is held at the share of the spacing that keeps the windows overlapping.
        // Its content then keeps only the two periods around its mark: with the neighbouring
        // pulses in it, the grains would join into the source read at the formant ratio (an
        // octave up at +12 semitones) instead of a pulse per grain spacing.
        const double contentHalf = roundedPeriod / g;
        if (g > 1.0 && half > contentHalf)
        {
            const double firstContentAngle = pi * ((double) firstOffset - phi) / contentHalf;
            placement.contentHalf = contentHalf;
            placement.contentCos = std::cos (firstContentAngle);
            placement.contentSin = std::sin (firstContentAngle);
            placement.contentStepCos = std::cos (pi / contentHalf);
            placement.contentStepSin = std::sin (pi / contentHalf);
        }
        GrainHold hold;
        hold.holding = holdActive;
        hold.fading = holdFading;
        hold.heldMark = heldMark;
        hold.olderMark = olderMark;
        hold.ultraMix = (float) ultra;
        hold.fadeWeight = (float) fadeWeight;
        const bool tapered = placement.contentHalf > 0.0;
        const bool plain = ! hold.holding && rings.blend <= 0.0f && ! tapered;
        if (rings.channels == 2)
            tapered ? layGrain<2, false, true> (rings, placement, hold)
                    : (plain ? layGrain<2, true> (rings, placement, hold) : layGrain<2, false> (rings, placement, hold));
        else
            tapered ? layGrain<1, false, true> (rings, placement, hold)
                    : (plain ? layGrain<1, true> (rings, placement, hold) : layGrain<1, false> (rings, placement, hold));

        // Next grain.
        synthesisPosition += spacing;
    }
}

double SincShifter::findPitchMark (double a, int direction, double period, double limit)
{
    using namespace quillo::dsp;
    const auto centre = (int64_t) std::llround (a);
    const int64_t halfWidth = std::max<int64_t> (2, (int64_t) (0.5 * period));
    const int64_t step = std::max<int64_t> (1, halfWidth / 128);
    const auto expected = (int64_t) std::llround (period);
    const int64_t reach = std::max<int64_t> (1, (int64_t) (0.1 * period));
    const auto points = (int) (2 * halfWidth / step + 1);
    const int64_t windowLength = 2 * halfWidth + 1;

    // The candidates end before the first whose window would reach the limit.
    constexpr int maxCandidates = 2 * 1024 + 1;
    const int64_t firstLag = expected - reach;
    int count = 0;
    for (int64_t lag = firstLag; lag <= expected + reach && count < maxCandidates; ++lag, ++count)
        if ((double) (centre + direction * lag + halfWidth + 1) >= limit)
            break;
    const int64_t spanLength = windowLength + count - 1;
    if (count == 0 || windowLength > (int64_t) referenceScratch.size() || spanLength > (int64_t) spanScratch.size())
        return a + direction * period;

    double* reference = referenceScratch.data();
    gatherToDouble (analysisRing.data(), ringMask, centre - halfWidth, step, points, reference);

    // Every candidate window lies in one span of the ring, in order of lag when searching
    // forwards, in reverse order otherwise.
    const int64_t spanStart = direction > 0 ? centre + firstLag - halfWidth : centre - (firstLag + count - 1) - halfWidth;
    unwrapToDouble (analysisRing.data(), ringMask, spanStart, spanLength, spanScratch.data());
    double scores[maxCandidates];
    const auto peak = findCorrelationPeak (reference, points, spanScratch.data(), step, count, direction < 0, scores);
    return a + direction * ((double) (firstLag + peak.index) + peak.offset);
}

bool SincShifter::risesAhead (int64_t heardTo, int64_t aheadFrom, int window) const noexcept
{
    // The input's energy over a window from aheadFrom on against the window heard up to heardTo.
    const auto sumTo = [this] (int64_t position) { return inputEnergyRun[(size_t) (position & ringMask)]; };
    const double ahead = sumTo (aheadFrom + window) - sumTo (aheadFrom);
    const double behind = sumTo (heardTo) - sumTo (heardTo - window);
    return ahead > levelOnsetRise * behind && ahead > levelSilencePower * activeChannels * window;
}

void SincShifter::moveGrain (double position, int64_t grainSample, double half) noexcept
{
    // The grain was due where it stood: moved earlier, it lays nothing before that, so that what
    // it lays never depends on how far the output had gone when it became due.
    if (position < synthesisPosition)
        grainStartGuard = std::max (grainStartGuard, (int64_t) std::floor ((double) grainSample - std::min ((double) maxPeriod, half)));
    synthesisPosition = position;
}

double SincShifter::nearestPulse (double a, double period)
{
    // The energy of the waveform around each sample (over a quarter of a period) peaks once per
    // pulse, loudest where the pulse is (a formant's ringing may leave smaller peaks between).
    // The strongest peak within three quarters of a period either side is a pulse; a voice
    // rising from silence makes the later pulses the louder ones, so the pulse a period before it
    // (or after it) is taken instead where that is nearer and at least half as strong.
    const auto centre = (int64_t) std::llround (a);
    const auto o = std::max<int64_t> (1, (int64_t) (period / 8.0));
    const auto reach = std::max<int64_t> (2, (int64_t) (0.75 * period));
    const int64_t first = std::max (o + 1, centre - reach);
    // A grain is laid once the input reaches a longest period past it: so far the search reads.
    const int64_t last = std::min (centre + reach, centre + maxPeriod - 2 - o);
    const int64_t count = last - first + 1;
    if (count < 5 || count > (int64_t) spanScratch.size())
        return a;
    double* energy = spanScratch.data();
    double sum = 0.0;
    for (int64_t i = first - o; i <= first + o; ++i)
        sum += std::abs (analysisAt (i));
    energy[0] = sum;
    for (int64_t k = 1; k < count; ++k)
    {
        const int64_t i = first + k;
        sum += std::abs (analysisAt (i + o)) - std::abs (analysisAt (i - o - 1));
        energy[k] = sum;
    }
    auto isPeak = [energy, count] (int64_t k) { return k > 0 && k + 1 < count && energy[k] > energy[k - 1] && energy[k] >= energy[k + 1]; };
    auto refined = [energy, first] (int64_t k) {
        const double denominator = energy[k - 1] - 2.0 * energy[k] + energy[k + 1];
        const double offset = std::abs (denominator) > 1.0e-12 ? std::clamp (0.5 * (energy[k - 1] - energy[k + 1]) / denominator, -0.5, 0.5) : 0.0;
        return (double) (first + k) + offset;
    };
    int64_t strongest = -1;
    for (int64_t k = 1; k + 1 < count; ++k)
        if (isPeak (k) && (strongest < 0 || energy[k] > energy[strongest]))
            strongest = k;
    if (strongest < 0)
        return a;
    double best = refined (strongest);
    for (const int direction : { -1, 1 })
    {
        const auto from = std::max<int64_t> (1, strongest + direction * (int64_t) (0.85 * period) - (direction > 0 ? 0 : (int64_t) (0.3 * period)));
        const auto to = std::min<int64_t> (count - 2, from + (int64_t) (0.3 * period));
        int64_t neighbour = -1;
        for (int64_t k = from; k <= to; ++k)
            if (isPeak (k) && (neighbour < 0 || energy[k] > energy[neighbour]))
                neighbour = k;
        if (neighbour >= 0 && energy[neighbour] >= 0.5 * energy[strongest])
        {
            const double position = refined (neighbour);
            if (std::abs (position - a) < std::abs (best - a))
                best = position;
        }
    }
    return best;
}

double SincShifter::alignToEnergyPeak (double a, double halfWidth, double period) const
{
    const auto h = (int64_t) std::llround (a);
    int64_t w = (int64_t) halfWidth;
    if (w < 2)
        w = 1;
    int64_t o = (int64_t) (period / 8.0);
    if (o < 2)
        o = 1;
    const int64_t first = std::max (o + 1, h - w - 1);
    const int64_t last = h + w + 1;
    if (first > last - 3)
        return a;

    double sum = 0.0;
    for (int64_t i = first - o; i <= first + o; ++i)
        sum += std::abs (analysisAt (i));
    double bestSum = sum, previousSum = sum, beforeBest = sum, afterBest = sum;
    int64_t best = first;
    bool wantAfter = false;
    for (int64_t centre = first + 1; centre <= last; ++centre)
    {
        sum += std::abs (analysisAt (centre + o)) - std::abs (analysisAt (centre - o - 1));
        if (wantAfter)
        {
            afterBest = sum;
            wantAfter = false;
        }
        if (sum > bestSum)
        {
            bestSum = sum;
            best = centre;
            beforeBest = previousSum;
            wantAfter = true;
        }
        previousSum = sum;
    }
    if (best > first && best < last)
    {
        const double denominator = beforeBest - 2.0 * bestSum + afterBest;
        double offset = 0.0;
        if (std::abs (denominator) > 1.0e-12)
            offset = std::clamp (0.5 * (beforeBest - afterBest) / denominator, -0.5, 0.5);
        return (double) best + offset;
    }
    return (double) std::clamp (best, h - w, h + w);
}
