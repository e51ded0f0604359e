#include "core/dsp/PitchCorrector.h"
#include "core/dsp/ShifterSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int modeNatural = 0;
constexpr int modeHard = 2;
constexpr float minRatio = quillo::dsp::minShiftRatio;
constexpr float maxRatio = quillo::dsp::maxShiftRatio;

float midiToHz (double midi) noexcept
{
    return (float) (440.0 * std::pow (2.0, (midi - 69.0) / 12.0));
}

float finiteOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}
} // namespace

PitchCorrector::PitchCorrector()
{
    scale.update();
    reset();
}

double PitchCorrector::smoothingCoefficient (double ms, double hopSeconds) noexcept
{
    if (! (ms > 0.0))
        return 1.0;
    return 1.0 - std::exp (-hopSeconds * 1000.0 / ms);
}

void PitchCorrector::prepare (double rate, int hopSamples) noexcept
{
    sampleRate = rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
    hop = hopSamples >= 1 ? hopSamples / sampleRate : 0.01;
    holdLimitFrames = std::max (2, (int) std::round (0.02 / hop));
    settleLimitFrames = std::max (2, (int) std::round (settleSeconds / hop));
    gapFrames = 0;
    reset();
}

void PitchCorrector::resetRetuneSmoother() noexcept
{
    retuneValue = 1.0;
    retuneCoefficient = 0.0;
    retuneCarry = 0.0;
    lastAttackMs = -1.0;
    lastReleaseMs = -1.0;
    retuneNote = -1;
    retuneStepsToGo = 0;
    retuneRestart = false;
}

void PitchCorrector::reset() noexcept
{
    resetRetuneSmoother();
    ratio = 1.0f;
    currentNote = -1;
    ultraPendingNote = -1;
    ultraPendingCount = 0;
    holdCount = 0;
    smoothedPitch = 0.0f;
    recentCount = 0;
    recentWrite = 0;
    reversalCount = 0;
    lastDirection = 0;
    sinceReversal = 1.0f;
    transitionNote = -1;
    transitionCountdown = 0;
    stage1Cents = 0.0f;
    stage2Cents = 0.0f;
    smoothedWeight = 0.0f;
    waitFrames = 0;
    noteFrames = 0;
    apartFrames = 0;
    resumeNote = -1;
}

void PitchCorrector::setParams (const quillo::dsp::CorrectionParams& p) noexcept
{
    if (p.periodDomain != params.periodDomain)
        reset();
    if (p.key != params.key || p.scale != params.scale || p.customMask != params.customMask)
    {
        scale.customMask = (uint16_t) (p.customMask & 4095);
        scale.scale = p.scale;
        scale.key = ((p.key % 12) + 12) % 12;
        scale.update();
        currentNote = -1; // the glides carry on towards the new scale
    }
    params = p;
}

float PitchCorrector::keepShare() const noexcept
{
    const float factor = params.mode == modeNatural ? 1.0f : (params.mode == modeHard ? 0.0f : 0.7f);
    return factor * std::clamp (finiteOr (params.humanize, 0.0f) / 100.0f, 0.0f, 1.0f);
}

float PitchCorrector::timeFactor() const noexcept
{
    return params.mode == modeNatural ? 1.6f : (params.mode == modeHard ? 0.12f : 1.0f);
}

float PitchCorrector::referenceOffset() const noexcept
{
    const float reference = std::clamp (finiteOr (params.referenceHz, 440.0f), 400.0f, 480.0f);
    return 12.0f * std::log2 (reference / 440.0f);
}

PitchCorrector::Result PitchCorrector::passThrough (float hz, float midi) noexcept
{
    Result r;
    r.targetHz = std::max (0.0f, hz);
    r.targetMidi = hz > 0.0f ? midi : 0.0f;
    r.ratio = 1.0f;
    r.cents = 0.0f;
    r.outputHz = std::max (0.0f, hz);
    r.note = -1;
    return r;
}

PitchCorrector::Result PitchCorrector::keepRatio (float hz, float midi, int note, bool held) const noexcept
{
    Result r;
    r.targetHz = std::max (0.0f, hz);
    r.targetMidi = hz > 0.0f ? midi : 0.0f;
    r.ratio = ratio;
    r.cents = 1200.0f * std::log2 (ratio);
    r.outputHz = hz > 0.0f ? ratio * hz : 0.0f;
    r.active = true;
    r.holding = held;
    r.note = note;
    return r;
}

PitchCorrector::Result PitchCorrector::process (const PitchDetector::Result& frame) noexcept
{
    const float hz = std::isfinite (frame.hz) ? frame.hz : 0.0f;
    const float clarity = finiteOr (frame.clarity, 0.0f);
    float midi = frame.midi;
    if (! std::isfinite (midi))
        midi = hz > 0.0f ? 12.0f * std::log2 (hz / 440.0f) + 69.0f : 0.0f;

    if (! (params.amount > 0.001f))
    {
        reset();
        return passThrough (hz, midi);
    }

    bool doubted = false;
    if (! frame.voiced || hz <= 0.0f || clarity <= clarityFloor)
    {
        // The detector also reports as unvoiced a clear pitch it doubts (outside the voice range,
        // an unsure jump): a voice sung at the edge of the range, not a consonant or a breath.
        // Within an octave of the note held (or with none yet) it is corrected on the pitch it
        // carries rather than passed through for as long as the detector doubts it: at once
        // near the note held (the voice dipping out of the range keeps the hold for the frames
        // the detector then cannot read at all), after the hold when further (an unsure jump
        // may be a misreading). A note not yet taken waits at most the settling time, as any
        // other. Further than an octave it is more likely a harmonic read alone: a gap.
        const float fromNote = currentNote >= 0 ? std::abs (midi - ((float) currentNote + referenceOffset())) : 0.0f;
        doubted = hz > 0.0f && clarity >= doubtedPitchClarity && fromNote <= 12.5f;
        const bool nearNote = doubted && currentNote >= 0 && fromNote <= 2.0f;
        ultraPendingNote = -1;
        ultraPendingCount = 0;
        if (! nearNote && std::abs (ratio - 1.0f) > 0.0001f && holdCount < holdLimitFrames)
        {
            // Bridge a short gap (a consonant, a breath) with the ratio in use.
            ++gapFrames;
            ++holdCount;
            return keepRatio (hz, midi, -1, true);
        }
        if (! doubted)
        {
            // A gap no longer than a hold leaves the wait for a settling pitch where it was, so
            // that a frame that drops out of a note being entered does not start the wait over.
            ++gapFrames;
            const int waited = waitFrames;
            const int left = currentNote >= 0 ? currentNote : resumeNote;
            const int leftFrames = currentNote >= 0 ? noteFrames : resumeFrames;
            reset();
            if (gapFrames <= holdLimitFrames)
                waitFrames = waited;
            resumeNote = left;
            resumeFrames = leftFrames;
            return passThrough (hz, midi);
        }
        if (currentNote < 0 && waitsToSettle() && ! resumes (hz))
            return passThrough (hz, midi);
    }
    if (gapFrames > settleLimitFrames)
        resumeNote = -1; // a gap longer than the settling time ends the phrase: a new note is entered afresh
    gapFrames = 0;

    // Where two notes overlap (the previous one ringing on into a legato attack) the detector
    // can lock onto their common period, far below both. A leap of more than an octave down
    // straight out of the current note is not followed until it has lasted a while: following it
    // would make the shifter lay the voice out at that long period, a wrong pitch with a click.
    // The ratio in use is held meanwhile, as through a consonant, and the shifter keeps its
    // period. A note just taken is not held: it may itself be a misreading (an onset read an
    // octave low), and neither is a leap up, which no common period gives.
    const bool leap = currentNote >= 0 && midi < (float) currentNote + referenceOffset() - 12.5f;
    const bool established = noteFrames >= settleLimitFrames;
    if (leap && established && waitsToSettle())
        return keepRatio (hz, midi, currentNote, true);
    if (! leap && ! params.periodDomain)
        waitFrames = 0; // settled: the normal path waits for leaps only

    const int held = holdCount;
    const auto r = params.periodDomain ? periodPath (hz) : normalPath (frame, hz, midi);
    if (doubted)
        holdCount = held; // a doubted frame does not renew the hold: only a voiced frame does
    return r;
}

bool PitchCorrector::detectVibrato (float x) noexcept
{
    if (currentNote < 0 || std::abs (x - smoothedPitch) > 0.75f)
    {
        smoothedPitch = x;
        reversalCount = 0;
        lastDirection = 0;
    }
    else
        smoothedPitch += (float) (1.0 - std::exp (-hop * 1000.0 / 120.0)) * (x - smoothedPitch);

    sinceReversal += (float) hop;

    int direction = 0;
    if (x > smoothedPitch + 0.02f)
        direction = 1;
    else if (x < smoothedPitch - 0.02f)
        direction = -1;
    if (direction != 0)
    {
        if (lastDirection != 0 && direction != lastDirection)
        {
            reversalCount = sinceReversal < 0.2f ? std::min (4, reversalCount + 1) : 1;
            sinceReversal = 0.0f;
        }
        lastDirection = direction;
    }

    if (sinceReversal > 0.25f)
        reversalCount = 0;
    return reversalCount >= 2;
}

PitchCorrector::VibratoRange PitchCorrector::vibratoRange (float x) noexcept
{
    VibratoRange out;
    const int perSecond = std::max (1, (int) std::round (1.0 / hop));
    const int window = std::min (63, (int) (0.3 * perSecond));
    const int skip = perSecond / 25; // the newest 40 ms lag behind the vibrato's turn
    bool restart = false;
    if (recentCount > window / 2)
    {
        const int oldest = std::min (window, recentCount - 1);
        float hi = -1.0e30f, lo = 1.0e30f;
        for (int age = skip; age <= oldest; ++age)
        {
            const float v = recent[(recentWrite - 1 - age + 128) % 64];
            hi = std::max (hi, v);
            lo = std::min (lo, v);
        }
        if (hi >= lo)
        {
            const float centre = 0.5f * (hi + lo);
            int alternations = 0, side = 0;
            for (int age = oldest; age >= skip; --age)
            {
                const float v = recent[(recentWrite - 1 - age + 128) % 64];
                const int s = v > centre + 0.1f ? 1 : (v < centre - 0.1f ? -1 : 0);
                if (s != 0)
                {
                    if (side != 0 && s != side)
                        ++alternations;
                    side = s;
                }
            }
            if (x > hi + 0.4f || x < lo - 0.4f)
                restart = true;
            else
            {
                out.vibrato = alternations >= 2 && hi - lo >= 0.25f && hi - lo <= 1.4f && x >= lo - 0.1f
                              && x <= hi + 0.1f;
                out.centre = centre;
            }
        }
    }
    if (restart)
    {
        recentCount = 0;
        recentWrite = 0;
    }
    recent[recentWrite] = x;
    recentWrite = (recentWrite + 1) % 64;
    recentCount = std::min (64, recentCount + 1);
    return out;
}

bool PitchCorrector::resumes (float f) const noexcept
{
    if (resumeNote < 0 || ! params.periodDomain)
        return false;
    int below = -1, above = -1;
    boundaryOffsetCents (f, std::clamp (finiteOr (params.referenceHz, 440.0f), 400.0f, 480.0f), below, above);
    return resumeNote == below || resumeNote == above;
}

bool PitchCorrector::waitsToSettle() noexcept
{
    if (waitFrames >= settleLimitFrames)
        return false;
    ++waitFrames;
    // A neighbour the ultra confirmation had begun to count is not confirmed across the wait.
    ultraPendingNote = -1;
    ultraPendingCount = 0;
    return true;
}

void PitchCorrector::allowedAround (double p, int& lower, int& upper) const noexcept
{
    // The nearest allowed note at or below floor(p) and at or above floor(p) + 1, each searched
    // over at most 12 semitones.
    lower = (int) std::floor (p);
    upper = lower + 1;
    for (int i = 0; i < 12 && ! scale.isAllowed (lower); ++i)
        --lower;
    for (int i = 0; i < 12 && ! scale.isAllowed (upper); ++i)
        ++upper;
}

float PitchCorrector::boundaryOffsetCents (float f, float r) const noexcept
{
    int lower = 0, upper = 0;
    return boundaryOffsetCents (f, r, lower, upper);
}

float PitchCorrector::boundaryOffsetCents (float f, float r, int& lower, int& upper) const noexcept
{
    lower = upper = -1;
    if (! std::isfinite (f) || ! std::isfinite (r) || f <= 0.0f || r <= 0.0f)
        return 1200.0f;
    const double p = 12.0 * std::log2 ((double) f / r) + 69.0;
    if (! std::isfinite (p) || std::abs (p) > 10000.0)
        return 1200.0f;
    allowedAround (p, lower, upper);
    const double low = r * std::pow (2.0, (lower - 69) / 12.0), high = r * std::pow (2.0, (upper - 69) / 12.0);
    return (float) (1200.0 * std::log2 (f / (2.0 * low * high / (low + high))));
}

PitchCorrector::Snap PitchCorrector::snapPeriod (float f, float r, float flex) const noexcept
{
    Snap out;
    if (! std::isfinite (f) || ! std::isfinite (r) || f <= 0.0f || r <= 0.0f)
        return out;
    const double p = 12.0 * std::log2 ((double) f / r) + 69.0;
    if (! std::isfinite (p) || std::abs (p) > 10000.0)
    {
        out.hz = f;
        return out;
    }
    int lower = 0, upper = 0;
    allowedAround (p, lower, upper);
    const double periodLow = 1.0 / (r * std::pow (2.0, (lower - 69) / 12.0));
    const double periodHigh = 1.0 / (r * std::pow (2.0, (upper - 69) / 12.0));
    const double mid = 0.5 * (periodLow + periodHigh);
    const double input = 1.0 / f;
    double target;
    if (! std::isfinite (flex) || flex <= 0.0f)
        target = mid >= input ? periodHigh : periodLow;
    else
    {
        // Flex widens the region around each note that is left alone.
        const double e = std::clamp (flex / 100.0, 0.0, 1.0);
        target = std::clamp (mid + (input - mid) / e, periodHigh, periodLow);
    }
    out.hz = (float) (1.0 / target);
    out.note = mid >= input ? upper : lower;
    return out;
}

float PitchCorrector::smoothRetune (float x, int note, double rate, int samples, double attack, double release) noexcept
{
    if (! std::isfinite (x) || x <= 0.0f || ! std::isfinite (rate) || rate < 1000.0)
    {
        resetRetuneSmoother();
        return 1.0f;
    }
    attack = std::isfinite (attack) ? std::clamp (attack, 0.0, 10000.0) : 0.0;
    release = std::isfinite (release) ? std::clamp (release, 0.0, 10000.0) : 0.0;
    if (attack <= 0.0)
    {
        // No glide: the smoother starts over, but at the asked ratio rather than at 1, so
        // that a glide switched on later leaves from where the ratio is.
        resetRetuneSmoother();
        retuneValue = x;
        return x;
    }

    const double stepRate = rate / 5.0;
    const double a0 = std::exp (-1.0 / (attack * 0.001 * stepRate));
    const double total = attack + release;
    const double a1 = total > 0.0 ? std::exp (-1.0 / (total * 0.001 * stepRate)) : 0.0;
    const int glideSteps = std::max (1, (int) std::trunc (0.4 * stepRate));

    if (note != retuneNote || std::abs (attack - lastAttackMs) > 1.0e-9 || std::abs (release - lastReleaseMs) > 1.0e-9)
    {
        // After a note change the value follows with the attack time constant, which
        // lengthens to attack + release over the next 0.4 s.
        retuneCoefficient = a0;
        retuneStepsToGo = glideSteps;
        retuneRestart = true;
        retuneNote = note;
        lastAttackMs = attack;
        lastReleaseMs = release;
    }

    const double exact = std::max (samples, 0) / 5.0 + retuneCarry;
    const int steps = (int) std::trunc (exact);
    retuneCarry = exact - steps;

    double product = 1.0;
    for (int i = 0; i < steps; ++i)
    {
        if (retuneRestart)
            retuneRestart = false;
        else if (retuneStepsToGo > 0)
        {
            retuneCoefficient += (a1 - a0) / glideSteps;
            --retuneStepsToGo;
        }
        product *= std::clamp (retuneCoefficient, 0.0, 1.0);
    }
    retuneValue = x + (retuneValue - x) * product;
    if (! std::isfinite (retuneValue))
        retuneValue = 1.0;
    return (float) retuneValue;
}

PitchCorrector::Result PitchCorrector::normalPath (const PitchDetector::Result& frame, float hz, float m) noexcept
{
    const float R = referenceOffset();
    const float keep = keepShare();
    const bool hard = params.mode == modeHard;
    const int previousNote = currentNote;

    const bool vibrato = detectVibrato (m);
    float H = vibrato ? smoothedPitch : m + keep * (smoothedPitch - m);
    H -= R;

    int note;
    float g;
    if (std::isfinite (params.fixedNote) && params.fixedNote >= 0.0f)
    {
        note = (int) std::round (params.fixedNote);
        g = params.fixedNote;
    }
    else
    {
        note = scale.nearestNote (H);
        if (currentNote >= 0 && note != currentNote)
        {
            // Hysteresis: the current note stays until the pitch is clearly nearer the next.
            const float margin = hard ? 0.03f
                                      : 0.03f + 0.12f * std::clamp (finiteOr (params.retuneMs, 0.0f) / 30.0f, 0.0f, 1.0f);
            if (std::abs ((float) currentNote - H) <= std::abs ((float) note - H) + margin)
                note = currentNote;
        }
        g = (float) note + R;
    }
    noteFrames = note == currentNote ? noteFrames + 1 : 0;
    currentNote = note;
    holdCount = 0;

    const float f = std::clamp (finiteOr (params.flexAmount, 0.0f) / 100.0f, 0.0f, 1.0f) * 0.5f;
    if (f > 0.0f && std::abs (g - m) <= f)
    {
        // Close enough to the note: left alone.
        ratio = 1.0f;
        transitionCountdown = 0;
        stage1Cents = stage2Cents = 0.0f;
        transitionNote = note;
        Result r;
        r.targetHz = hz;
        r.targetMidi = m;
        r.ratio = 1.0f;
        r.cents = 0.0f;
        r.outputHz = hz;
        r.note = note;
        return r;
    }

    const float amount = finiteOr (params.amount, 0.0f);
    const float fullClarity = fullStrengthClarity + (0.55f - fullStrengthClarity) * std::clamp ((amount - 90.0f) / 10.0f, 0.0f, 1.0f);
    const float w = std::clamp ((finiteOr (frame.clarity, 0.0f) - clarityFloor) / std::max (fullClarity - clarityFloor, 1.0e-6f),
                                0.0f, 1.0f);
    if (previousNote < 0)
        smoothedWeight = w;
    else
        smoothedWeight += (float) smoothingCoefficient (20.0, hop) * (w - smoothedWeight);
    const float s = std::clamp ((hard ? 1.0f : smoothedWeight) * amount / 100.0f, 0.0f, 1.0f);

    float U = m + s * ((g - m) - keep * (smoothedPitch - m));

    float desired = hz > 1.0f ? midiToHz (U) / hz : 1.0f;
    desired = std::isfinite (desired) ? std::clamp (desired, minRatio, maxRatio) : 1.0f;

    const float retuneMs = finiteOr (params.retuneMs, 0.0f);
    const float smoothingMs = finiteOr (params.smoothingMs, 0.0f);
    if (retuneMs <= 0.5f)
    {
        // Instant retune; a note change may still glide through two cascaded stages.
        const float Z = 1200.0f * std::log2 (desired);
        const bool glides = previousNote >= 0 && smoothingMs >= 1.0f;
        if (glides && note != transitionNote && transitionNote >= 0)
            transitionCountdown = std::max (1, (int) std::round (2.0 * smoothingMs / 1000.0 / hop));
        transitionNote = note;
        if (transitionCountdown > 0 && glides)
        {
            const float a = (float) smoothingCoefficient (smoothingMs / 4.74, hop);
            stage1Cents += a * (Z - stage1Cents);
            stage2Cents += a * (stage1Cents - stage2Cents);
            --transitionCountdown;
        }
        else
        {
            stage1Cents = stage2Cents = Z;
            transitionCountdown = 0;
        }
        ratio = std::pow (2.0f, stage2Cents / 1200.0f);
        U = m + stage2Cents / 100.0f;
    }
    else
    {
        const float tau = (retuneMs + std::max (smoothingMs, 0.0f) * std::min (1.0f, retuneMs / 10.0f)) * timeFactor()
                          * (1.0f + 0.5f * keep);
        ratio += (float) smoothingCoefficient (tau, hop) * (desired - ratio);
    }
    if (! std::isfinite (ratio))
        ratio = 1.0f;

    Result r;
    r.targetHz = midiToHz (U);
    r.targetMidi = U;
    r.ratio = ratio;
    r.cents = 1200.0f * std::log2 (std::max (1.0e-6f, ratio));
    r.outputHz = ratio * hz;
    r.active = s > 0.001f;
    r.holding = false;
    r.note = note;
    return r;
}

PitchCorrector::Result PitchCorrector::periodPath (float hz) noexcept
{
    const float R = referenceOffset();
    const float keep = keepShare();
    const bool hard = params.mode == modeHard;
    const float flex = finiteOr (params.flexAmount, 0.0f);
    const float reference = std::clamp (finiteOr (params.referenceHz, 440.0f), 400.0f, 480.0f);
    const bool fixed = std::isfinite (params.fixedNote) && params.fixedNote >= 0.0f;

    const float m = hz > 0.0f ? 12.0f * std::log2 (hz / 440.0f) + 69.0f : 0.0f;
    const bool vibrato = detectVibrato (m);
    if (currentNote < 0)
    {
        recentCount = 0;
        recentWrite = 0;
    }
    const auto range = vibratoRange (m);

    float l;
    if (range.vibrato && ! hard && keep <= 0.0f)
        l = range.centre;
    else if (vibrato && keep > 0.0f)
        l = smoothedPitch;
    else
        l = m + keep * (smoothedPitch - m);

    // The analysis pitch lags the voice: a vibrato's centre spans the last 0.3 s and the smoothed
    // pitch 120 ms, so after a legato change, or an attack's overshoot taken for a vibrato, it can
    // keep the note the voice has left. Once the pitch sung has lain clear of a boundary on
    // another note for the settling time, the voice has settled there: the analysis starts over
    // from it. A vibrato swings back across its centre within that time.
    if (! fixed && flex <= 0.0f)
    {
        int sungBelow = -1, sungAbove = -1;
        const float sungOffset = boundaryOffsetCents (hz, reference, sungBelow, sungAbove);
        const int sungNote = sungOffset >= 0.0f ? sungAbove : sungBelow;
        const bool apart = std::abs (sungOffset) >= boundaryMarginCents
                           && snapPeriod (midiToHz (l), reference, 0.0f).note != sungNote;
        apartFrames = apart ? apartFrames + 1 : 0;
        if (apartFrames > settleLimitFrames)
        {
            l = m;
            smoothedPitch = m;
            reversalCount = 0;
            lastDirection = 0;
            recent[0] = m;
            recentWrite = 1;
            recentCount = 1;
            apartFrames = 0;
        }
    }
    const float c = flex <= 0.0f ? midiToHz (l) : hz;

    auto snap = snapPeriod (c, reference, flex);
    float t = snap.hz;
    int a = snap.note;
    if (fixed)
    {
        a = (int) std::round (params.fixedNote);
        t = midiToHz (params.fixedNote);
    }
    if (a < 0)
    {
        reset();
        Result r;
        return r;
    }

    if (! fixed && currentNote >= 0 && currentNote != a && flex <= 0.0f)
    {
        // Stay on the current note until the pitch is past the harmonic mean of the two
        // notes' frequencies by 1.5 cents.
        const float M = midiToHz ((double) currentNote + R);
        const float mean = 2.0f * M * t / (M + t);
        const float offset = 1200.0f * std::log2 (c / mean);
        bool stay = a > currentNote ? offset <= 1.5f : offset >= -1.5f;
        if (! stay && c != hz)
        {
            // The analysis pitch (a vibrato's centre, the smoothed pitch) does not move a note
            // the voice still sings clearly on its side of the boundary (half the margin away): a
            // centre that an attack's overshoot or a wobble pulls across would put it on the
            // wrong semitone.
            const auto sung = snapPeriod (hz, reference, 0.0f);
            stay = sung.note == currentNote && std::abs (boundaryOffsetCents (hz, reference)) >= 0.5f * boundaryMarginCents;
        }
        if (stay)
        {
            a = currentNote;
            t = M;
        }
    }

    // A note is to be entered (from silence, or from a note that is neither of the two around
    // the pitch: a legato change), or changed during its attack (the settling time after it was
    // taken), while the pitch lies near the boundary between two notes: an attack's scoop or
    // overshoot. Deciding now could snap a note that then sits off its centre to its neighbour,
    // so the decision waits until the pitch settles on one side. A note held stays corrected
    // meanwhile, onto itself when it lies near its own boundary (its smoothed pitch off its
    // centre), else with the ratio in use; a note just taken has its attack run on through the
    // wait, so that the wait ends with it, and any other wait counts towards the settling time.
    // Only a note's very start, before any note is taken, passes uncorrected. Past its attack a
    // note held next to the boundary follows the pitch sung at once, as the harmonic mean above
    // decides: holding it there would keep a voice that has crossed on the wrong semitone.
    int below = -1, above = -1;
    const bool nearBoundary = ! fixed && flex <= 0.0f
                              && std::abs (boundaryOffsetCents (c, reference, below, above)) < boundaryMarginCents;
    const bool attack = currentNote >= 0 && noteFrames < settleLimitFrames;
    const bool entering = currentNote < 0 || (currentNote != below && currentNote != above);
    if (! nearBoundary)
        waitFrames = 0; // settled
    else if (currentNote < 0 && resumeNote >= 0 && (resumeNote == below || resumeNote == above))
    {
        // Back from a short gap (a frame the detector could not read, a consonant) at a pitch
        // near the boundary of the note left: that note goes on at once, without a new wait.
        a = resumeNote;
        t = midiToHz ((double) resumeNote + R);
    }
    else if (a != currentNote && (attack || (entering && waitsToSettle())))
    {
        if (currentNote < 0)
            return passThrough (hz, m);
        // A neighbour the ultra confirmation had begun to count is not confirmed across the wait.
        ultraPendingNote = -1;
        ultraPendingCount = 0;
        const bool heldNearBoundary = (currentNote == below || currentNote == above)
                                      && std::abs (smoothedPitch - ((float) currentNote + R)) > 0.3f;
        if (! heldNearBoundary)
        {
            ++noteFrames; // the attack runs on: the wait ends with it
            return keepRatio (hz, m, currentNote, false);
        }
        a = currentNote;
        t = midiToHz ((double) currentNote + R);
    }

    if (params.ultra >= 0.5f && flex <= 0.0f && currentNote >= 0 && a != currentNote && std::abs (a - currentNote) <= 2)
    {
        // A one-frame excursion to a neighbouring note is ignored; a second confirms it.
        if (ultraPendingNote == a)
            ++ultraPendingCount;
        else
        {
            ultraPendingNote = a;
            ultraPendingCount = 1;
        }
        if (ultraPendingCount < 2)
        {
            a = currentNote;
            t = midiToHz ((double) currentNote + R);
        }
    }
    else
    {
        ultraPendingNote = -1;
        ultraPendingCount = 0;
    }

    const float smoothingMs = finiteOr (params.smoothingMs, 0.0f);
    const float retuneMs = finiteOr (params.retuneMs, 0.0f);
    if (currentNote >= 0 && a != currentNote)
        transitionCountdown = retuneMs > 0.0f ? std::max (0, (int) std::ceil (smoothingMs / 1000.0 / hop)) : 0;
    float extraAttack = 0.0f;
    if (transitionCountdown > 0)
    {
        extraAttack = std::max (smoothingMs, 0.0f);
        --transitionCountdown;
    }
    noteFrames = a == currentNote ? noteFrames + 1 : (a == resumeNote ? resumeFrames + 1 : 0);
    currentNote = a;
    resumeNote = -1;
    holdCount = 0;

    const float T = 12.0f * std::log2 (t / 440.0f) + 69.0f;
    const float d = flex >= 100.0f ? 0.0f : (T - m) + keep * (m - smoothedPitch);
    float desired = std::pow (2.0f, d * std::clamp (finiteOr (params.amount, 0.0f) / 100.0f, 0.0f, 1.0f) / 12.0f);
    desired = std::isfinite (desired) ? std::clamp (desired, minRatio, maxRatio) : 1.0f;

    ratio = smoothRetune (desired, a, sampleRate, (int) std::round (hop * sampleRate),
                          std::max (retuneMs, 0.0f) + extraAttack, keep * 100.0f);
    if (! std::isfinite (ratio) || ratio <= 0.0f)
        ratio = 1.0f;

    Result r;
    r.outputHz = ratio * hz;
    r.targetHz = r.outputHz;
    r.targetMidi = r.outputHz > 0.0f ? 12.0f * std::log2 (r.outputHz / 440.0f) + 69.0f : 0.0f;
    r.ratio = ratio;
    r.cents = 1200.0f * std::log2 (ratio);
    r.active = finiteOr (params.amount, 0.0f) / 100.0f > 0.001f && flex < 100.0f;
    r.holding = false;
    r.note = a;
    return r;
}
