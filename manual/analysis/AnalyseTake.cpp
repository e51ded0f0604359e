#include "manual/analysis/Analysis.h"

#include "core/dsp/PitchDetector.h"
#include "manual/analysis/NoteSegmentation.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
float midiOf (float hz) { return hz > 0.0f ? 12.0f * std::log2 (hz / 440.0f) + 69.0f : 0.0f; }

// Power at `hz` of the Hann-windowed samples x[0..n), by the Goertzel recursion.
double tonePower (const float* x, int n, const std::vector<double>& window, double hz, double rate)
{
    const double coeff = 2.0 * std::cos (2.0 * 3.14159265358979323846 * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = window[(size_t) i] * x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Whether the frame's pitch f may really be a subharmonic of f * m: over four periods around the
// frame, the harmonics of f that are not multiples of m (which a voice sung at f * m cannot
// have) carry under 0.3 % (-25 dB) of the power of the multiples of m. A voice sung at f whose
// fundamental is weak (a high "i" or "u", the first formant below it) repeats at the shorter
// lag almost as well, but keeps those harmonics only some 20 dB down.
bool lacksOtherHarmonics (const float* mono, int64_t count, int64_t position, double f, int m, double rate)
{
    const int n = (int) std::lround (4.0 * rate / f);
    const int64_t start = position - n / 2;
    if (n < 8 || start < 0 || start + n > count)
        return false;
    std::vector<double> window ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979323846 * i / n);
    double kept = 0.0, others = 0.0;
    for (int h = 1; h <= 2 * m && h * f < 0.45 * rate; ++h)
        (h % m == 0 ? kept : others) += tonePower (mono + start, n, window, h * f, rate);
    return kept > 0.0 && others < 0.003 * kept;
}

// The detector can lock onto a subharmonic: when the signal repeats as well at a half or a
// third of the period, and has nothing at the harmonics that the higher pitch lacks, the frame
// is read at that higher pitch.
void refineOctaveUp (AnalysisFrame& frame, const float* mono, int64_t count, double rate, float maxHz)
{
    const double f = frame.frequency;
    const double period = rate / f;
    const int window = (int) std::lround (2.0 * period);
    const auto position = (int64_t) std::llround (rate * frame.time);
    // The period's own score is only needed once a shorter lag scores 0.9.
    double base = 0.0;
    bool baseKnown = false;
    double best = 0.0;
    int factor = 1;
    for (int m : { 3, 2 })
    {
        if (f * m > maxHz)
            continue;
        const double s = normalisedLagScore (mono, count, position, (int) std::lround (period / m), window);
        if (s < 0.9)
            continue;
        if (! baseKnown)
        {
            base = normalisedLagScore (mono, count, position, (int) std::lround (period), window);
            baseKnown = true;
        }
        if (s >= base - 0.02 && s > best && lacksOtherHarmonics (mono, count, position, f, m, rate))
        {
            factor = m;
            best = s;
        }
    }
    if (factor > 1)
    {
        frame.frequency = (float) (f * factor);
        frame.pitch = midiOf (frame.frequency);
    }
}

// Where one sung note hands over to the next while the first still sounds (a legato change, a
// release ringing into the next note), the two pitches together can repeat at a long lag that
// neither has: the frames then read a pitch far below both notes for a moment, often a few
// periods of one of them. A stretch at least 6.5 semitones below the stretches touching it on
// both sides, of up to 0.15 s, or up to 0.25 s at a whole sub-multiple (1/2 .. 1/6) of one of
// them, is that mixture, not a sung pitch, and becomes unpitched.
void unvoiceMixtureDips (std::vector<AnalysisFrame>& frames, double hopSeconds)
{
    struct Stretch
    {
        size_t first, last; // voiced frames, inclusive
        float pitch;        // median
    };
    constexpr int touching = 6;          // frames from one stretch to the next
    constexpr float sameStretch = 3.0f;  // semitones between consecutive voiced frames
    constexpr float below = 6.5f;
    const auto longest = (size_t) std::max (1L, std::lround (0.25 / hopSeconds));
    const auto shortest = (size_t) std::max (1L, std::lround (0.15 / hopSeconds));
    auto subMultiple = [] (float low, float high) {
        for (int m = 2; m <= 6; ++m)
            if (std::abs (high - low - 12.0f * std::log2 ((float) m)) <= 0.5f)
                return true;
        return false;
    };

    std::vector<Stretch> stretches;
    auto close = [&] (size_t first, size_t last) {
        stretches.push_back ({ first, last, medianVoicedPitch (frames, (int) first, (int) last + 1) });
    };
    size_t first = 0, last = 0;
    bool open = false;
    for (size_t k = 0; k < frames.size(); ++k)
    {
        if (frames[k].state != AnalysisFrame::voiced || ! (frames[k].pitch > 0.0f))
            continue;
        if (open && (k - last > (size_t) touching || std::abs (frames[k].pitch - frames[last].pitch) > sameStretch))
        {
            close (first, last);
            open = false;
        }
        if (! open)
        {
            first = k;
            open = true;
        }
        last = k;
    }
    if (open)
        close (first, last);

    for (size_t s = 1; s + 1 < stretches.size(); ++s)
    {
        const auto& before = stretches[s - 1];
        const auto& dip = stretches[s];
        const auto& after = stretches[s + 1];
        if (dip.last - dip.first + 1 > longest || dip.first - before.last > (size_t) touching
            || after.first - dip.last > (size_t) touching || dip.pitch > std::min (before.pitch, after.pitch) - below
            || (dip.last - dip.first + 1 > shortest && ! subMultiple (dip.pitch, before.pitch)
                && ! subMultiple (dip.pitch, after.pitch)))
            continue;
        for (size_t k = dip.first; k <= dip.last; ++k)
            if (frames[k].state == AnalysisFrame::voiced)
            {
                frames[k].state = AnalysisFrame::unpitched;
                frames[k].frequency = 0.0f;
                frames[k].pitch = 0.0f;
            }
    }
}

// A sung note can lose its pitch for a few frames at full level (the attack of a recorded voice,
// the voices of a choir drifting apart for a moment) while it goes on at one pitch. A dropout of
// up to 35 ms between voiced frames that agree within `stepSemitones`, with no frame of it more
// than 6 dB below the quieter side (a breath between two notes dips further), is read at the
// pitch joining the two sides, so that the note is not cut in two. A stray reading or two at the
// edge of the dropout, far (6.5 semitones or more) from the voice's pitch beside them, belong to
// the dropout: a choir's voices drifting apart often repeat for a frame at a long lag.
void bridgeDropouts (std::vector<AnalysisFrame>& frames, double hopSeconds, float stepSemitones)
{
    const auto longest = (size_t) std::max (1L, std::lround (0.035 / hopSeconds));
    constexpr float strayApart = 6.5f;
    const auto voiced = [&] (size_t k) { return frames[k].state == AnalysisFrame::voiced && frames[k].pitch > 0.0f; };
    size_t k = 1;
    while (k < frames.size())
    {
        if (voiced (k) || ! voiced (k - 1))
        {
            ++k;
            continue;
        }
        // A stray run of up to two voiced frames starting at `from` and going in `direction`,
        // far from the voiced frame `reference`: its length, else 0.
        const auto stray = [&] (size_t from, long direction, size_t reference) {
            for (size_t length = 0; length < 2; ++length)
            {
                const auto g = (size_t) ((long) from + direction * (long) length);
                if (g >= frames.size() || ! voiced (g) || std::abs (frames[g].pitch - frames[reference].pitch) < strayApart)
                    return length;
            }
            return (size_t) 2;
        };
        size_t start = k;
        for (size_t length = 1; length <= 2 && k >= length + 1; ++length)
            if (voiced (k - length - 1) && stray (k - 1, -1, k - length - 1) >= length)
            {
                start = k - length;
                break;
            }
        size_t end = k;
        while (end < frames.size() && end - start < longest)
        {
            if (frames[end].state == AnalysisFrame::unpitched)
                ++end;
            else if (const size_t length = voiced (end) ? stray (end, 1, start - 1) : 0;
                     length > 0 && end + length - start <= longest)
                end += length;
            else
                break;
        }
        if (end >= frames.size() || ! voiced (end))
        {
            k = end + 1;
            continue;
        }
        const auto& before = frames[start - 1];
        const auto& after = frames[end];
        const float quietest = std::min (before.levelDb, after.levelDb) - 6.0f;
        bool loud = true;
        for (size_t g = start; g < end && loud; ++g)
            loud = frames[g].levelDb >= quietest;
        if (loud && std::abs (after.pitch - before.pitch) <= stepSemitones)
            for (size_t g = start; g < end; ++g)
            {
                const float w = (float) (g - start + 1) / (float) (end - start + 1);
                auto& f = frames[g];
                f.pitch = before.pitch + w * (after.pitch - before.pitch);
                f.frequency = 440.0f * std::exp2 ((f.pitch - 69.0f) / 12.0f);
                f.state = AnalysisFrame::voiced;
            }
        k = end + 1;
    }
}
} // namespace

std::shared_ptr<Analysis> analyseTake (const float* mono, int64_t count, double rate, const AnalysisParams& params,
                                       const std::function<bool (float)>& progress)
{
    auto analysis = std::make_shared<Analysis>();
    analysis->sampleRate = rate;
    analysis->durationSeconds = rate > 0.0 ? (double) count / rate : 0.0;
    if (mono == nullptr || count < 1 || ! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        return analysis;

    PitchDetector detector;
    detector.prepare (rate);
    auto config = detector.getConfig();
    config.silenceDb = params.gateDb;
    config.maxHz = params.maxHz;
    detector.setConfig (config);
    detector.rangeType = params.rangeType;
    detector.setVoiceRange();

    const int hop = detector.hop();
    analysis->hopSeconds = hop / rate;
    // A frame's analysis point lies this many samples before the end of what was fed when
    // its result appeared: one hop plus the longest lag (half the window).
    const int64_t leadIn = (int64_t) hop + detector.maxLagFull();
    const int64_t total = count + leadIn;
    auto& frames = analysis->frames;
    frames.reserve ((size_t) (count / hop + 2));
    const std::vector<float> zeros ((size_t) hop, 0.0f);

    int64_t fed = 0;
    while (fed < total)
    {
        const int chunk = (int) std::min<int64_t> (total - fed, hop - detector.hopCounter());
        const int real = (int) std::min<int64_t> (chunk, std::max<int64_t> (count - fed, 0));
        if (real > 0)
            detector.process (mono + fed, real);
        if (chunk > real)
            detector.process (zeros.data(), chunk - real);
        fed += chunk;

        if (detector.newResult)
        {
            detector.newResult = false;
            const double t = (double) (fed - leadIn) / rate;
            if (t >= 0.0 && t < analysis->durationSeconds)
            {
                const auto& r = detector.result();
                AnalysisFrame frame;
                frame.time = t;
                frame.confidence = r.clarity;
                frame.levelDb = r.rms > 0.0f ? std::max (20.0f * std::log10 (r.rms), -120.0f) : -120.0f;
                if (r.voiced && r.hz > 0.0f)
                {
                    frame.frequency = r.hz;
                    frame.pitch = midiOf (r.hz);
                    frame.state = AnalysisFrame::voiced;
                }
                else
                {
                    frame.state = AnalysisFrame::unpitched;
                }
                frames.push_back (frame);
            }
        }
        if (progress && ! progress ((float) ((double) fed / (double) total)))
            return nullptr;
    }

    // Gate relative to the loudest part of the take.
    float loudest = -120.0f;
    for (const auto& f : frames)
        loudest = std::max (loudest, f.levelDb);
    const float threshold = std::max (loudest - params.relativeGateDb, params.gateDb);
    for (auto& f : frames)
        if (f.levelDb < threshold)
        {
            f.state = AnalysisFrame::gated;
            f.frequency = 0.0f;
            f.pitch = 0.0f;
        }

    // The passes over the whole frame list stop with the analysis too, each of them between
    // its steps and the octave refinement every few hundred frames, so that a stop request
    // never waits for all of them on a long take.
    const auto stopped = [&progress] { return progress && ! progress (1.0f); };
    constexpr size_t refineFramesPerCheck = 256;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (i % refineFramesPerCheck == 0 && stopped())
            return nullptr;
        auto& f = frames[i];
        if (f.state == AnalysisFrame::voiced && f.frequency > 0.0f)
            refineOctaveUp (f, mono, count, rate, params.maxHz);
    }
    if (stopped())
        return nullptr;
    unvoiceMixtureDips (frames, analysis->hopSeconds);
    if (stopped())
        return nullptr;
    bridgeDropouts (frames, analysis->hopSeconds, params.stepSemitones);
    if (stopped())
        return nullptr;

    analysis->notes = segmentNotes (frames, analysis->hopSeconds, params);
    if (stopped())
        return nullptr;
    shareInBetweenTransitions (frames, analysis->notes, analysis->hopSeconds);
    if (stopped())
        return nullptr;
    repairOctaveErrors (frames, analysis->notes);
    for (auto& n : analysis->notes)
    {
        n.start = std::max (n.start, 0.0);
        n.end = std::min (n.end, analysis->durationSeconds);
    }

    if (progress && ! progress (1.0f))
        return nullptr;
    return analysis;
}
} // namespace quillo::manual
