#pragma once

#include "core/dsp/CorrectionParams.h"
#include "core/dsp/PitchDetector.h"
#include "core/dsp/ScaleQuantizer.h"

#include <cstdint>

// Turns one detector frame into one correction decision: the note to aim at, the pitch
// to produce and the pitch-shift ratio the shifter applies until the next frame. The
// normal path works on MIDI pitch with a one-pole ratio glide; the period-domain path
// snaps in the period domain and glides with a two-time-constant smoother stepped
// every 5 samples. Each instance belongs to one thread; nothing allocates or locks, all
// state is inline.
class PitchCorrector
{
public:
    struct Result
    {
        float targetHz = 0.0f;   // frequency of targetMidi (period-domain path: the output frequency)
        float targetMidi = 0.0f; // pitch the output should have, A4 = 69 at 440 Hz
        float ratio = 1.0f;      // pitch-shift ratio to apply
        float cents = 0.0f;      // 1200 * log2 (ratio)
        float outputHz = 0.0f;   // ratio * detected frequency
        bool active = false;     // correction strength above 0.001 in this frame
        bool holding = false;    // the previous ratio is held through an unvoiced gap
        int32_t note = -1;       // chosen note on the reference grid, -1 when none
    };

    PitchCorrector();

    // hopSamples: the detector's hop.
    void prepare (double sampleRate, int hopSamples) noexcept;
    void reset() noexcept;
    void setParams (const quillo::dsp::CorrectionParams& newParams) noexcept;
    Result process (const PitchDetector::Result& frame) noexcept;

    const quillo::dsp::CorrectionParams& getParams() const noexcept { return params; }
    const quillo::dsp::ScaleQuantizer& quantizer() const noexcept { return scale; }
    double hopSeconds() const noexcept { return hop; }
    int holdLimit() const noexcept { return holdLimitFrames; }

    // 1 when ms <= 0, else the one-pole coefficient for a time constant of ms per hop.
    static double smoothingCoefficient (double ms, double hopSeconds) noexcept;

    struct VibratoRange
    {
        bool vibrato = false;
        float centre = 0.0f;
    };
    struct Snap
    {
        float hz = 0.0f;
        int note = -1;
    };

    // Exposed for tests; each updates the state the way one frame would.
    bool detectVibrato (float midi) noexcept;
    VibratoRange vibratoRange (float midi) noexcept;
    Snap snapPeriod (float hz, float referenceHz, float flex) const noexcept;
    float smoothRetune (float target, int note, double rate, int samples, double attackMs, double releaseMs) noexcept;

    // Cents from the boundary between the two allowed notes around f (the harmonic mean of their
    // frequencies, as the period snap divides them); positive above it.
    float boundaryOffsetCents (float f, float referenceHz) const noexcept;

    // How far from a boundary between notes a pitch must lie for a note to be entered, or changed
    // during its attack, at once; and how long the corrector waits at most for a pitch to settle.
    // The waits for a leap and for a note to be entered (near a boundary, or at a pitch the
    // detector doubts) share one count, which starts over only once the pitch has settled (no
    // leap, away from every boundary) or after a gap longer than a hold; once the count has run
    // out, the note follows the pitch at once until it settles. A note just taken waits to change
    // only until its attack (the settling time after it was taken) is over, and past it follows
    // the pitch as the harmonic mean decides. No wait therefore lasts longer than settleSeconds,
    // however the pitch hovers; neither does an analysis pitch that lags on a note the voice has
    // left.
    static constexpr float boundaryMarginCents = 15.0f;
    static constexpr double settleSeconds = 0.06;
    int settleLimit() const noexcept { return settleLimitFrames; }

    // The clarity below which a frame is not corrected, and the clarity of full strength.
    static constexpr float clarityFloor = 0.3f;
    static constexpr float fullStrengthClarity = 0.7f;
    // The clarity from which a frame the detector reports as unvoiced but with a frequency still
    // carries the voice's pitch (one it doubts: outside the voice range, an unsure jump).
    static constexpr float doubtedPitchClarity = 0.5f;

private:
    Result passThrough (float hz, float midi) noexcept;
    // The ratio in use, kept for one more frame (held: the shifter keeps its period as well).
    Result keepRatio (float hz, float midi, int note, bool held) const noexcept;
    Result normalPath (const PitchDetector::Result& frame, float hz, float midi) noexcept;
    Result periodPath (float hz) noexcept;
    void allowedAround (double midi, int& lower, int& upper) const noexcept;
    // Counts one more frame of waiting for the pitch to settle; true while the settling time allows it.
    bool waitsToSettle() noexcept;
    // Whether a pitch f lies between the note left in a short gap and its neighbour.
    bool resumes (float f) const noexcept;
    // boundaryOffsetCents, with the two allowed notes around f.
    float boundaryOffsetCents (float f, float referenceHz, int& lower, int& upper) const noexcept;
    void resetRetuneSmoother() noexcept;
    float keepShare() const noexcept;
    float timeFactor() const noexcept;
    float referenceOffset() const noexcept;

    quillo::dsp::CorrectionParams params;
    quillo::dsp::ScaleQuantizer scale;
    double sampleRate = 44100.0;
    double hop = 0.01;
    int holdLimitFrames = 2;

    // Retune smoother of the period-domain path.
    double retuneValue = 1.0;
    double retuneCoefficient = 0.0;
    double retuneCarry = 0.0;
    double lastAttackMs = -1.0;
    double lastReleaseMs = -1.0;
    int retuneNote = -1;
    int retuneStepsToGo = 0;
    bool retuneRestart = false;

    float ratio = 1.0f;
    int currentNote = -1;
    int ultraPendingNote = -1;
    int ultraPendingCount = 0;
    int holdCount = 0;

    // Vibrato detection.
    float smoothedPitch = 0.0f;
    float recent[64] {};
    int recentCount = 0;
    int recentWrite = 0;
    int reversalCount = 0;
    int lastDirection = 0;
    float sinceReversal = 1.0f;

    // Note-transition smoother (instant retune) and the period path's transition countdown.
    int transitionNote = -1;
    int transitionCountdown = 0;
    float stage1Cents = 0.0f;
    float stage2Cents = 0.0f;

    float smoothedWeight = 0.0f;

    // Frames waited for the pitch to settle (a leap of more than an octave down out of the current
    // note, a note entered or changed at a pitch near a boundary between notes) since it last settled.
    int waitFrames = 0;
    int settleLimitFrames = 12;
    int noteFrames = 0; // frames the current note has been held
    int apartFrames = 0; // frames the pitch sung has lain clear on another note than the analysis pitch
    int resumeNote = -1; // the note left in a gap, while the gap is no longer than the settling time
    int resumeFrames = 0; // ... and the frames it had been held
    int gapFrames = 0;  // unvoiced frames in a row (not cleared by reset)
};
