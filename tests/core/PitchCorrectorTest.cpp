#include "core/dsp/PitchCorrector.h"
#include "core/dsp/PitchDetector.h"
#include "support/AudioThreadProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using quillo::dsp::CorrectionParams;

namespace
{
constexpr int natural = 0, balanced = 1, hard = 2;

PitchDetector::Result frameAt (double midi, float clarity = 0.9f, bool voiced = true)
{
    PitchDetector::Result r;
    r.hz = (float) signals::midiToHz (midi);
    r.midi = (float) midi;
    r.cents = (float) ((midi - std::round (midi)) * 100.0);
    r.clarity = clarity;
    r.voiced = voiced;
    r.analysed = true;
    return r;
}

PitchDetector::Result unvoicedFrame()
{
    PitchDetector::Result r;
    r.analysed = true;
    return r;
}

// A corrector at 44.1 kHz with the detector's 221-sample hop.
PitchCorrector makeCorrector (const CorrectionParams& p)
{
    PitchCorrector c;
    c.prepare (44100.0, 221);
    c.setParams (p);
    return c;
}

CorrectionParams hardInstant()
{
    CorrectionParams p;
    p.mode = hard;
    p.retuneMs = 0.0f;
    p.smoothingMs = 0.0f;
    p.humanize = 0.0f;
    return p;
}

double ratioToCents (double ratio)
{
    return 1200.0 * std::log2 (ratio);
}
} // namespace

TEST (PitchCorrector, prepareDerivesTheHopAndHoldLimit)
{
    struct Row
    {
        double rate;
        int hop;
        double hopSeconds;
        int holdLimit;
    };
    const Row rows[] = {
        { 44100.0, 221, 221.0 / 44100.0, 4 },
        { 48000.0, 240, 0.005, 4 },
        { 96000.0, 480, 0.005, 4 },
        { 44100.0, 100, 100.0 / 44100.0, 9 },
        { 44100.0, 2000, 2000.0 / 44100.0, 2 }, // never fewer than 2
        { 44100.0, 0, 0.01, 2 },                // no hop: 10 ms
        { 0.0, 441, 0.01, 2 },                  // no rate: 44.1 kHz
    };
    for (const auto& row : rows)
    {
        PitchCorrector c;
        c.prepare (row.rate, row.hop);
        EXPECT_DOUBLE_EQ (c.hopSeconds(), row.hopSeconds) << row.rate << " / " << row.hop;
        EXPECT_EQ (c.holdLimit(), row.holdLimit) << row.rate << " / " << row.hop;
    }
    EXPECT_DOUBLE_EQ (PitchCorrector::smoothingCoefficient (0.0, 0.005), 1.0);
    EXPECT_DOUBLE_EQ (PitchCorrector::smoothingCoefficient (-3.0, 0.005), 1.0);
    EXPECT_NEAR (PitchCorrector::smoothingCoefficient (5.0, 0.005), 1.0 - std::exp (-1.0), 1e-12);
}

TEST (PitchCorrector, amountZeroPassesThroughAndATenthOfAPercentStillCorrects)
{
    auto p = hardInstant();
    p.amount = 0.0f;
    auto c = makeCorrector (p);
    const auto in = frameAt (60.3);
    const auto r = c.process (in);
    EXPECT_EQ (r.ratio, 1.0f);
    EXPECT_EQ (r.cents, 0.0f);
    EXPECT_EQ (r.targetHz, in.hz);
    EXPECT_EQ (r.targetMidi, in.midi);
    EXPECT_EQ (r.outputHz, in.hz);
    EXPECT_FALSE (r.active);
    EXPECT_FALSE (r.holding);
    EXPECT_EQ (r.note, -1);

    p.amount = 0.1f;
    c.setParams (p);
    const auto small = c.process (in);
    EXPECT_LT (small.ratio, 1.0f); // 60.3 is pulled, very slightly, towards 60
    EXPECT_GT (small.ratio, 0.9999f);
    EXPECT_EQ (small.note, 60);
}

TEST (PitchCorrector, clarityDecidesTheStrengthExceptInHardMode)
{
    struct Row
    {
        int mode;
        float amount;
        float clarity;
        double strength; // share of the way from the sung pitch to the note
    };
    const Row rows[] = {
        { natural, 100.0f, 0.7f, 1.0 },
        { natural, 100.0f, 0.55f, 1.0 },   // at 100 % full strength comes at 0.55
        { natural, 50.0f, 0.55f, 0.3125 }, // (0.55 - 0.3) / 0.4 * 0.5
        { natural, 100.0f, 0.4f, 0.4 },    // (0.4 - 0.3) / 0.25
        { balanced, 80.0f, 0.7f, 0.8 },
        { balanced, 80.0f, 0.9f, 0.8 },
        { balanced, 95.0f, 0.55f, 0.95 * 0.25 / 0.325 }, // full clarity 0.625 halfway from 90 to 100 %
        { balanced, 100.0f, 0.31f, 0.01 / 0.25 },
        { hard, 100.0f, 0.31f, 1.0 },
        { hard, 50.0f, 0.35f, 0.5 },
    };
    for (const auto& row : rows)
    {
        CorrectionParams p;
        p.mode = row.mode;
        p.amount = row.amount;
        p.humanize = 0.0f;
        p.retuneMs = 80.0f;
        auto c = makeCorrector (p);
        const double sung = 60.4;
        const auto r = c.process (frameAt (sung, row.clarity));
        EXPECT_EQ (r.note, 60);
        EXPECT_NEAR ((r.targetMidi - sung) / (60.0 - sung), row.strength, 1e-4)
            << "mode " << row.mode << " amount " << row.amount << " clarity " << row.clarity;
        EXPECT_TRUE (r.active);
    }

    // At the clarity floor the frame is not corrected, even when the detector calls it voiced.
    CorrectionParams p;
    auto c = makeCorrector (p);
    const auto r = c.process (frameAt (60.4, 0.3f));
    EXPECT_EQ (r.ratio, 1.0f);
    EXPECT_FALSE (r.active);
    EXPECT_EQ (r.note, -1);
}

TEST (PitchCorrector, ratioIsHeldThroughFourUnvoicedFramesThenReleased)
{
    auto c = makeCorrector (hardInstant());
    const auto voiced = c.process (frameAt (60.3));
    ASSERT_NEAR (ratioToCents (voiced.ratio), -30.0, 0.05);
    for (int i = 1; i <= 4; ++i)
    {
        const auto r = c.process (unvoicedFrame());
        EXPECT_TRUE (r.holding) << "frame " << i;
        EXPECT_TRUE (r.active);
        EXPECT_EQ (r.ratio, voiced.ratio);
        EXPECT_EQ (r.note, -1);
        EXPECT_EQ (r.outputHz, 0.0f);
    }
    const auto released = c.process (unvoicedFrame());
    EXPECT_FALSE (released.holding);
    EXPECT_EQ (released.ratio, 1.0f);

    // A voiced frame in between starts a new hold; low clarity counts as unvoiced.
    c.process (frameAt (60.3));
    for (int i = 0; i < 3; ++i)
        c.process (frameAt (60.3, 0.2f));
    c.process (frameAt (60.3));
    int held = 0;
    for (int i = 0; i < 6; ++i)
        held += c.process (frameAt (60.3, 0.45f, false)).holding ? 1 : 0;
    EXPECT_EQ (held, 4);
}

TEST (PitchCorrector, hysteresisKeepsTheNoteUntilTheMarginIsPassed)
{
    // The current note (60) stays while it is no more than the margin farther away than
    // the nearest note (61): Balanced at 80 ms has a margin of 0.15, Hard of 0.03.
    struct Row
    {
        int mode;
        float retuneMs;
        double pitch;
        int note;
    };
    const Row rows[] = {
        { balanced, 80.0f, 60.5, 60 },  { balanced, 80.0f, 60.57, 60 }, { balanced, 80.0f, 60.58, 61 },
        { balanced, 15.0f, 60.54, 60 }, { balanced, 15.0f, 60.56, 61 }, // margin 0.03 + 0.06
        { balanced, 0.0f, 60.51, 60 },  { balanced, 0.0f, 60.52, 61 },  // margin 0.03
        { hard, 80.0f, 60.51, 60 },     { hard, 80.0f, 60.52, 61 },
    };
    for (const auto& row : rows)
    {
        CorrectionParams p;
        p.mode = row.mode;
        p.retuneMs = row.retuneMs;
        p.humanize = 0.0f;
        auto c = makeCorrector (p);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ (c.process (frameAt (60.0)).note, 60);
        EXPECT_EQ (c.process (frameAt (row.pitch)).note, row.note)
            << "mode " << row.mode << " retune " << row.retuneMs << " pitch " << row.pitch;
    }

    // Without a current note the nearest note wins at once.
    CorrectionParams p;
    p.humanize = 0.0f;
    auto c = makeCorrector (p);
    EXPECT_EQ (c.process (frameAt (60.52)).note, 61);
}

TEST (PitchCorrector, flexLeavesPitchesNearTheNoteAlone)
{
    struct Row
    {
        float flex;
        double pitch;
        bool untouched;
    };
    const Row rows[] = {
        { 50.0f, 60.24, true }, { 50.0f, 59.76, true }, { 50.0f, 60.26, false },
        { 100.0f, 60.49, true }, { 0.0f, 60.05, false },
    };
    for (const auto& row : rows)
    {
        auto p = hardInstant();
        p.flexAmount = row.flex;
        auto c = makeCorrector (p);
        const auto r = c.process (frameAt (row.pitch));
        EXPECT_EQ (r.note, 60);
        if (row.untouched)
        {
            EXPECT_EQ (r.ratio, 1.0f) << row.flex << " / " << row.pitch;
            EXPECT_FALSE (r.active);
            EXPECT_FLOAT_EQ (r.targetMidi, (float) row.pitch);
        }
        else
        {
            EXPECT_NE (r.ratio, 1.0f) << row.flex << " / " << row.pitch;
            EXPECT_TRUE (r.active);
            EXPECT_NEAR (r.targetMidi, 60.0f, 1e-4f);
        }
    }
}

TEST (PitchCorrector, ratioIsLimitedToFourAndOneOverOnePointSeven)
{
    struct Row
    {
        double shift; // semitones from the sung pitch to the fixed note
        double ratio;
    };
    const Row rows[] = {
        { 23.0, std::pow (2.0, 23.0 / 12.0) }, { 24.0, 4.0 }, { 30.0, 4.0 },
        { -9.0, std::pow (2.0, -9.0 / 12.0) }, { -9.3, 1.0 / 1.7 }, { -12.0, 1.0 / 1.7 },
    };
    for (const bool periodDomain : { false, true })
        for (const auto& row : rows)
        {
            auto p = hardInstant();
            p.periodDomain = periodDomain;
            p.fixedNote = (float) (57.0 + row.shift);
            auto c = makeCorrector (p);
            const auto r = c.process (frameAt (57.0));
            EXPECT_NEAR (r.ratio, row.ratio, 1e-4 * row.ratio) << "shift " << row.shift << " period " << periodDomain;
            EXPECT_NEAR (r.outputHz, row.ratio * signals::midiToHz (57.0), 0.05);
        }
}

TEST (PitchCorrector, instantRetuneGlidesBetweenNotesOverTheSmoothingTime)
{
    for (const float smoothingMs : { 0.0f, 20.0f, 40.0f })
    {
        auto p = hardInstant();
        p.smoothingMs = smoothingMs;
        auto c = makeCorrector (p);
        for (int i = 0; i < 5; ++i)
            ASSERT_NEAR (ratioToCents (c.process (frameAt (60.3)).ratio), -30.0, 0.05);

        // A note change: 60.3 -> 61.8 aims at 62, 20 cents up.
        const int frames = smoothingMs >= 1.0f ? (int) std::lround (2.0 * smoothingMs / 1000.0 / c.hopSeconds()) : 0;
        double previous = -30.0;
        for (int i = 1; i <= frames; ++i)
        {
            const auto r = c.process (frameAt (61.8));
            const double cents = ratioToCents (r.ratio);
            EXPECT_GT (cents, previous) << "smoothing " << smoothingMs << " frame " << i;
            EXPECT_LT (cents, 20.0) << "smoothing " << smoothingMs << " frame " << i;
            EXPECT_NEAR (r.targetMidi, 61.8 + cents / 100.0, 1e-3);
            EXPECT_EQ (r.note, 62);
            previous = cents;
        }
        // Two cascaded one-poles of smoothing / 4.74 ms: after 2 x smoothing they are close.
        if (frames > 0)
        {
            EXPECT_GT (previous, 19.0) << smoothingMs;
        }
        EXPECT_NEAR (ratioToCents (c.process (frameAt (61.8)).ratio), 20.0, 0.05) << smoothingMs;
    }
    // 20 ms at a 5 ms hop is round(40 / 5.011) = 8 frames.
    EXPECT_EQ (std::lround (2.0 * 20.0 / 1000.0 / (221.0 / 44100.0)), 8);
}

TEST (PitchCorrector, retuneTimeSetsTheGlideOfTheNormalPath)
{
    struct Row
    {
        int mode;
        float retuneMs, smoothingMs, humanize;
        double tauMs;
    };
    const Row rows[] = {
        { hard, 80.0f, 0.0f, 0.0f, 80.0 * 0.12 },
        { balanced, 80.0f, 0.0f, 0.0f, 80.0 },
        { balanced, 80.0f, 0.0f, 100.0f, 80.0 * 1.35 },       // keep 0.7
        { natural, 50.0f, 20.0f, 50.0f, 70.0 * 1.6 * 1.25 }, // keep 0.5
        { balanced, 5.0f, 20.0f, 0.0f, 15.0 },               // smoothing counts by retune / 10
    };
    for (const auto& row : rows)
    {
        CorrectionParams p;
        p.mode = row.mode;
        p.retuneMs = row.retuneMs;
        p.smoothingMs = row.smoothingMs;
        p.humanize = row.humanize;
        auto c = makeCorrector (p);
        // A held, steady pitch: the smoothed pitch equals it, so humanize keeps nothing.
        const auto first = c.process (frameAt (60.3, 1.0f));
        const double a = PitchCorrector::smoothingCoefficient (row.tauMs, c.hopSeconds());
        const double desired = std::pow (2.0, -0.3 / 12.0);
        EXPECT_NEAR (first.ratio, 1.0 + a * (desired - 1.0), 1e-5) << "mode " << row.mode;
        const auto second = c.process (frameAt (60.3, 1.0f));
        EXPECT_NEAR (second.ratio, first.ratio + a * (desired - first.ratio), 1e-5) << "mode " << row.mode;
    }
}

TEST (PitchCorrector, referencePitchMovesTheNoteGrid)
{
    auto p = hardInstant();
    p.referenceHz = 432.0f;
    auto c = makeCorrector (p);
    const double offset = 12.0 * std::log2 (432.0 / 440.0);
    // A singer on C of an A = 432 Hz grid needs no correction.
    const auto r = c.process (frameAt (60.0 + offset));
    EXPECT_EQ (r.note, 60);
    EXPECT_NEAR (r.ratio, 1.0f, 1e-5f);
    // The reference is clamped to 400..480 Hz.
    p.referenceHz = 300.0f;
    auto clamped = makeCorrector (p);
    const double low = 12.0 * std::log2 (400.0 / 440.0);
    EXPECT_NEAR (clamped.process (frameAt (60.0 + low)).ratio, 1.0f, 1e-5f);
}

TEST (PitchCorrector, fixedNoteAimsEveryFrameAtIt)
{
    for (const bool periodDomain : { false, true })
    {
        auto p = hardInstant();
        p.fixedNote = 60.5f;
        p.periodDomain = periodDomain;
        auto c = makeCorrector (p);
        for (const double sung : { 58.0, 60.2, 63.7 })
        {
            const auto r = c.process (frameAt (sung));
            EXPECT_EQ (r.note, 61) << periodDomain;
            EXPECT_NEAR (r.targetMidi, 60.5f, 1e-3f) << periodDomain << " sung " << sung;
            EXPECT_NEAR (signals::centsBetween (r.outputHz, signals::midiToHz (60.5)), 0.0, 0.1);
        }
    }
}

TEST (PitchCorrector, scaleChangeForgetsTheNote)
{
    auto p = hardInstant();
    p.scale = 1; // C major
    auto c = makeCorrector (p);
    EXPECT_EQ (c.quantizer().mask, 2741);
    EXPECT_EQ (c.process (frameAt (61.4)).note, 62);
    p.key = 1; // C sharp major: 61 is allowed now
    c.setParams (p);
    EXPECT_EQ (c.quantizer().mask, (uint16_t) (((2741 << 1) | (2741 >> 11)) & 4095));
    EXPECT_EQ (c.process (frameAt (61.4)).note, 61);
    p.key = 13; // the same key again
    c.setParams (p);
    EXPECT_EQ (c.quantizer().key, 1);
    p.scale = 7;
    p.customMask = 0x1001; // bit 12 is dropped: only the key's own class
    c.setParams (p);
    EXPECT_EQ (c.quantizer().customMask, 1);
    EXPECT_EQ (c.process (frameAt (64.0)).note, 61);
}

// ---------------------------------------------------------------------------------------------
// Period-domain path

TEST (PitchCorrector, snapPeriodPicksTheNearerPeriod)
{
    PitchCorrector c;
    c.prepare (44100.0, 221);
    auto p = hardInstant();
    p.periodDomain = true;
    p.scale = 1;
    c.setParams (p);
    // Between C (60) and D (62) of C major the boundary is the mean period, above the
    // arithmetic mean in MIDI.
    const double c4 = signals::midiToHz (60.0), d4 = signals::midiToHz (62.0);
    const double boundaryHz = 2.0 * c4 * d4 / (c4 + d4);
    struct Row
    {
        double hz;
        int note;
    };
    const Row rows[] = { { boundaryHz * 0.999, 60 }, { boundaryHz * 1.001, 62 }, { c4, 60 }, { signals::midiToHz (61.0), 62 } };
    for (const auto& row : rows)
    {
        const auto snap = c.snapPeriod ((float) row.hz, 440.0f, 0.0f);
        EXPECT_EQ (snap.note, row.note) << row.hz;
        EXPECT_NEAR (snap.hz, signals::midiToHz (row.note), 0.01) << row.hz;
    }
    // Flex widens a band around the input that is kept.
    const auto flexed = c.snapPeriod ((float) signals::midiToHz (60.2), 440.0f, 100.0f);
    EXPECT_NEAR (flexed.hz, signals::midiToHz (60.2), 0.01);
    // No note for bad input.
    EXPECT_EQ (c.snapPeriod (0.0f, 440.0f, 0.0f).note, -1);
    EXPECT_EQ (c.snapPeriod (200.0f, 0.0f, 0.0f).note, -1);
    EXPECT_EQ (c.snapPeriod (std::numeric_limits<float>::quiet_NaN(), 440.0f, 0.0f).note, -1);
    EXPECT_EQ (c.snapPeriod (std::numeric_limits<float>::infinity(), 440.0f, 0.0f).note, -1);
}

TEST (PitchCorrector, ultraIgnoresAOneFrameExcursionAndTheSecondConfirms)
{
    auto p = hardInstant();
    p.periodDomain = true;
    p.ultra = 1.0f;
    auto c = makeCorrector (p);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ (c.process (frameAt (60.0)).note, 60);

    struct Step
    {
        double sung;
        int note;
    };
    const Step steps[] = {
        { 61.0, 60 }, { 60.0, 60 },               // one frame at 61: ignored
        { 61.0, 60 }, { 61.0, 61 }, { 61.0, 61 }, // two frames confirm
        { 64.0, 64 },                             // beyond 2 semitones: at once
        { 66.0, 64 },                             // 2 semitones: pending
        { 63.0, 64 }, { 63.0, 63 },               // a different neighbour restarts the count
    };
    int i = 0;
    for (const auto& step : steps)
    {
        const auto r = c.process (frameAt (step.sung));
        EXPECT_EQ (r.note, step.note) << "step " << i;
        // Instant retune: the output sits on the chosen note.
        EXPECT_NEAR (signals::centsBetween (r.outputHz, signals::midiToHz (step.note)), 0.0, 0.1) << "step " << i;
        ++i;
    }

    // Without Ultra the first frame moves.
    p.ultra = 0.0f;
    auto plain = makeCorrector (p);
    plain.process (frameAt (60.0));
    EXPECT_EQ (plain.process (frameAt (61.0)).note, 61);
}

TEST (PitchCorrector, periodRetuneFollowsTheAttackTimeConstant)
{
    auto p = hardInstant();
    p.periodDomain = true;
    p.retuneMs = 50.0f;
    auto c = makeCorrector (p);
    // From ratio 1 towards the 30-cent correction; in Hard mode nothing lengthens it.
    const double desired = std::pow (2.0, -0.3 / 12.0);
    const double a0 = std::exp (-1.0 / (50.0 * 0.001 * 44100.0 / 5.0));
    int steps = 0;
    for (int hop = 1; hop <= 20; ++hop)
    {
        const auto r = c.process (frameAt (60.3));
        steps = (int) std::floor (hop * 221.0 / 5.0 + 1e-9);
        const double expected = desired + (1.0 - desired) * std::pow (a0, steps);
        EXPECT_NEAR (r.ratio, expected, 2e-6) << "hop " << hop << " steps " << steps;
        EXPECT_EQ (r.note, 60);
    }

    // With humanize the release lengthens the time constant over the glide.
    p.mode = natural;
    p.humanize = 100.0f;
    auto humanized = makeCorrector (p);
    float last = 1.0f;
    for (int hop = 1; hop <= 20; ++hop)
        last = humanized.process (frameAt (60.3)).ratio;
    const double hardAfter20 = desired + (1.0 - desired) * std::pow (a0, steps);
    EXPECT_GT (last, hardAfter20); // slower to arrive
    EXPECT_LT (last, 1.0f);
}

// A note held past its attack stays until the pitch is past the harmonic mean of the two notes'
// frequencies by 1.5 cents, and then follows it at once, however near the boundary: a voice that
// has crossed it is not kept on the semitone it left. During a note's attack (the settling time
// after it is taken) a change within 15 cents of the boundary waits for the pitch to settle, and
// the note stays corrected meanwhile: a scoop that grazes the boundary does not move it.
TEST (PitchCorrector, periodPathHoldsTheNoteUntilTheHarmonicMeanIsPassed)
{
    auto p = hardInstant();
    p.periodDomain = true;
    auto c = makeCorrector (p);
    const int settle = c.settleLimit();
    const double c4 = signals::midiToHz (60.0), cs4 = signals::midiToHz (61.0);
    const double mean = 2.0 * c4 * cs4 / (c4 + cs4);
    const auto at = [mean] (double cents) { return frameAt (signals::hzToMidi (mean * std::pow (2.0, cents / 1200.0))); };
    const auto expectOn = [&c] (const PitchDetector::Result& frame, int note, const char* what) {
        const auto r = c.process (frame);
        EXPECT_EQ (r.note, note) << what;
        EXPECT_TRUE (r.active) << what;
        EXPECT_NEAR (r.outputHz, signals::midiToHz (note), 0.01) << what;
    };
    // A C4 held close to the boundary, past its attack.
    for (int i = 0; i <= settle; ++i)
        ASSERT_EQ (c.process (at (-20.0)).note, 60);
    for (int i = 0; i <= settle; ++i)
        ASSERT_EQ (c.process (at (-8.0)).note, 60);
    expectOn (at (1.0), 60, "1.0 cents past");
    expectOn (at (1.4), 60, "1.4 cents past");
    expectOn (at (1.6), 61, "1.6 cents past: an established note follows at once");

    // C#4 just taken: a return towards the boundary waits, corrected onto C#4, for at most the
    // settling time since it was taken; a pitch clear of the boundary is followed at once.
    int waited = 0;
    while (waited < 100 && c.process (at (-6.0)).note == 61)
        ++waited;
    EXPECT_GT (waited, 0);
    EXPECT_LE (waited, settle);
    for (int i = 0; i <= settle; ++i)
        ASSERT_EQ (c.process (at (-8.0)).note, 60);
    expectOn (at (1.6), 61, "past the boundary");
    expectOn (at (-15.5), 60, "clear of the boundary during the attack");

    for (int i = 0; i <= settle; ++i)
        ASSERT_EQ (c.process (at (-20.0)).note, 60);
    for (int i = 0; i <= settle; ++i)
        ASSERT_EQ (c.process (at (20.0)).note, 61);
    for (int i = 0; i <= settle; ++i)
        ASSERT_EQ (c.process (at (8.0)).note, 61) << "C#4 held";
    expectOn (at (-1.4), 61, "1.4 cents below");
    expectOn (at (-1.6), 60, "1.6 cents below");
}

// However the pitch hovers about a boundary, the note changes at most once per settling time
// (a change waits only during the attack of the note just taken), and every frame is corrected
// onto a note: a pitch within a few cents of the boundary is neither passed through nor left on a
// note it has left for longer than that.
TEST (PitchCorrector, aPitchHoveringAboutABoundaryWaitsNoLongerThanTheSettlingTime)
{
    auto p = hardInstant();
    p.periodDomain = true;
    const double c4 = signals::midiToHz (60.0), cs4 = signals::midiToHz (61.0);
    const double mean = 2.0 * c4 * cs4 / (c4 + cs4);
    const auto at = [mean] (double cents) { return frameAt (signals::hzToMidi (mean * std::pow (2.0, cents / 1200.0))); };
    struct Row
    {
        const char* name;
        std::vector<double> pattern; // cents above the harmonic mean, repeated
    };
    const Row rows[] = {
        { "flipping every frame", { 4.0, -4.0 } },
        { "flipping every other frame", { 3.0, 6.0, -3.0, -2.0 } },
        { "mostly below", { -3.0, -6.0, -9.0, 2.0 } },
        { "mostly above", { 3.0, 6.0, 9.0, -2.0 } },
    };
    for (const auto& row : rows)
    {
        auto c = makeCorrector (p);
        const int settle = c.settleLimit();
        ASSERT_EQ (settle, (int) std::round (PitchCorrector::settleSeconds / c.hopSeconds()));
        for (int i = 0; i <= settle; ++i)
            ASSERT_EQ (c.process (at (-20.0)).note, 60);
        for (int i = 0; i <= settle; ++i)
            ASSERT_EQ (c.process (at (-8.0)).note, 60);
        int note = 60, since = 0, changes = 0, shortest = 1000, onOther = 0, longestOnOther = 0;
        for (int i = 0; i < 400; ++i)
        {
            const double cents = row.pattern[(size_t) i % row.pattern.size()];
            const auto r = c.process (at (cents));
            ASSERT_TRUE (r.active) << row.name << ", frame " << i;
            ASSERT_NE (r.ratio, 1.0f) << row.name << ", frame " << i;
            ++since;
            if (r.note != note)
            {
                if (changes++ > 0)
                    shortest = std::min (shortest, since);
                note = r.note;
                since = 0;
            }
            // Frames on the note the pitch lies clearly away from (beyond the 1.5 cent hysteresis).
            const bool away = (note == 60 && cents > 1.5) || (note == 61 && cents < -1.5);
            onOther = away ? onOther + 1 : 0;
            longestOnOther = std::max (longestOnOther, onOther);
        }
        EXPECT_GT (changes, 0) << row.name;
        if (changes > 1)
        {
            EXPECT_GE (shortest, settle) << row.name;
        }
        EXPECT_LE (longestOnOther, settle) << row.name;
    }
}

// A note entered from silence at a pitch within 15 cents of a boundary is not corrected until the
// pitch settles on one side, for at most the settling time; a scoop over the boundary then does
// not decide the note.
TEST (PitchCorrector, periodPathEntersANoteOnceTheScoopHasSettled)
{
    auto p = hardInstant();
    p.periodDomain = true;
    // A scoop up to 55 cents above C#4 that settles 18 cents sharp: never D4.
    auto fresh = makeCorrector (p);
    const double sung[] = { 61.46, 61.52, 61.55, 61.50, 61.40, 61.30, 61.20, 61.18, 61.18 };
    for (const double m : sung)
    {
        const auto r = fresh.process (frameAt (m));
        EXPECT_NE (r.note, 62) << m;
        if (std::abs (m - 61.5) < 0.15)
        {
            EXPECT_FALSE (r.active) << m;
            EXPECT_EQ (r.ratio, 1.0f) << m;
        }
    }
    EXPECT_EQ (fresh.process (frameAt (61.18)).note, 61);

    // A pitch that stays at the boundary is corrected after the settling time.
    auto waiting = makeCorrector (p);
    for (int i = 0; i < waiting.settleLimit(); ++i)
        ASSERT_FALSE (waiting.process (frameAt (61.48)).active) << i;
    EXPECT_TRUE (waiting.process (frameAt (61.48)).active);

    // A frame that drops out of the note meanwhile does not start the wait over.
    auto interrupted = makeCorrector (p);
    const int settle = interrupted.settleLimit();
    for (int i = 0; i < settle / 2; ++i)
        ASSERT_FALSE (interrupted.process (frameAt (61.48)).active) << i;
    interrupted.process (unvoicedFrame());
    for (int i = settle / 2; i < settle; ++i)
        ASSERT_FALSE (interrupted.process (frameAt (61.48)).active) << i;
    EXPECT_TRUE (interrupted.process (frameAt (61.48)).active);
}

// Two overlapping notes can make the detector report their common period, far below both: a leap
// of more than an octave down straight out of the current note holds the ratio in use (as through
// a consonant) for up to the settling time, and the note is kept for when the pitch returns; a
// leap that lasts is followed, and so are a leap up and a leap out of a note just taken (itself
// perhaps a misreading, as an onset read an octave low). A leap's wait and a boundary's wait
// after it share one count.
TEST (PitchCorrector, aLeapBeyondAnOctaveOutOfANoteHoldsTheRatioBeforeItIsFollowed)
{
    for (const bool periodDomain : { false, true })
    {
        auto p = hardInstant();
        p.periodDomain = periodDomain;
        auto c = makeCorrector (p);
        const int settle = c.settleLimit();
        float inUse = 1.0f;
        for (int i = 0; i <= settle; ++i)
        {
            const auto r = c.process (frameAt (60.2));
            ASSERT_EQ (r.note, 60);
            inUse = r.ratio;
        }
        ASSERT_LT (inUse, 0.995f);
        for (int i = 0; i < 6; ++i)
        {
            const auto r = c.process (frameAt (40.3));
            EXPECT_TRUE (r.active) << i;
            EXPECT_TRUE (r.holding) << i;
            EXPECT_EQ (r.ratio, inUse) << i;
        }
        EXPECT_EQ (c.process (frameAt (63.8)).note, 64) << "a leap within the octave is followed at once";
        for (int i = 0; i <= settle; ++i)
            c.process (frameAt (64.1));
        for (int i = 0; i < settle; ++i)
            ASSERT_TRUE (c.process (frameAt (50.2)).holding) << i;
        const auto followed = c.process (frameAt (50.2));
        EXPECT_FALSE (followed.holding) << periodDomain;
        EXPECT_EQ (followed.note, 50) << periodDomain;
        for (int i = 0; i <= settle; ++i)
            c.process (frameAt (50.2));
        const auto up = c.process (frameAt (64.8));
        EXPECT_FALSE (up.holding) << periodDomain;
        EXPECT_EQ (up.note, 65) << periodDomain;

        // An onset's first frame read an octave and a half low: the true pitch is followed at once.
        auto onset = makeCorrector (p);
        EXPECT_EQ (onset.process (frameAt (42.7)).note, 43);
        const auto read = onset.process (frameAt (61.1));
        EXPECT_FALSE (read.holding) << periodDomain;
        EXPECT_EQ (read.note, 61) << periodDomain;
    }

    // A leap's wait keeps the note established: a crossing of its boundary afterwards is
    // followed at once, as the harmonic mean decides.
    auto p = hardInstant();
    p.periodDomain = true;
    auto c = makeCorrector (p);
    const int settle = c.settleLimit();
    for (int i = 0; i <= settle; ++i)
        c.process (frameAt (60.0));
    for (int i = 0; i < settle / 2; ++i)
        ASSERT_TRUE (c.process (frameAt (45.0)).holding) << i;
    EXPECT_EQ (c.process (frameAt (60.52)).note, 61);
}

// The detector reports a clear pitch it doubts (below the voice range, an unsure jump) as
// unvoiced with that pitch. Near the note held it is corrected at once, however long the doubt
// lasts; with no note yet it waits at most the settling time; a reading further than an octave
// from the note (a harmonic alone) is a gap, held and then passed through. Back from a short gap
// at a pitch near the boundary of the note left, that note goes on without a new wait; after a
// gap longer than the settling time a note is entered afresh.
TEST (PitchCorrector, aPitchTheDetectorDoubtsIsCorrectedNotPassedThrough)
{
    auto p = hardInstant();
    p.periodDomain = true;
    const auto doubted = [] (double midi) { return frameAt (midi, 0.9f, false); };
    const auto junk = [] { return frameAt (50.6, 0.33f, false); }; // what the detector finds below its range
    for (const bool periodDomain : { true, false })
    {
        auto q = p;
        q.periodDomain = periodDomain;
        auto c = makeCorrector (q);
        for (int i = 0; i <= c.settleLimit(); ++i)
            ASSERT_EQ (c.process (frameAt (47.65)).note, 48);
        for (int i = 0; i < 50; ++i)
        {
            const auto r = c.process (doubted (47.65 + 0.05 * std::sin (0.3 * i)));
            ASSERT_TRUE (r.active) << periodDomain << ", frame " << i;
            ASSERT_NEAR (r.outputHz, signals::midiToHz (48.0), 0.01) << periodDomain << ", frame " << i;
        }
    }

    // No note yet: at most the settling time uncorrected.
    auto fresh = makeCorrector (p);
    int passed = 0;
    while (passed < 100 && ! fresh.process (doubted (47.55)).active)
        ++passed;
    EXPECT_LE (passed, fresh.settleLimit());
    EXPECT_NEAR (fresh.process (doubted (47.55)).outputHz, signals::midiToHz (48.0), 0.01);

    // A harmonic read alone, more than an octave above the note: a gap.
    auto harmonic = makeCorrector (p);
    for (int i = 0; i <= harmonic.settleLimit(); ++i)
        harmonic.process (frameAt (47.65));
    int held = 0;
    for (int i = 0; i < 10; ++i)
    {
        const auto r = harmonic.process (doubted (47.65 + 27.86));
        held += r.holding ? 1 : 0;
        if (i >= harmonic.holdLimit())
        {
            EXPECT_EQ (r.ratio, 1.0f) << i;
        }
    }
    EXPECT_EQ (held, harmonic.holdLimit());

    // Back from frames the detector could not read, longer than a hold but shorter than the
    // settling time, near the boundary: the note left goes on at once.
    auto back = makeCorrector (p);
    for (int i = 0; i <= back.settleLimit(); ++i)
        back.process (frameAt (47.65));
    for (int i = 0; i < back.holdLimit() + 4; ++i)
        back.process (junk());
    const auto resumed = back.process (doubted (47.56));
    EXPECT_TRUE (resumed.active);
    EXPECT_EQ (resumed.note, 48);
    const auto voiced = back.process (frameAt (47.58));
    EXPECT_NEAR (voiced.outputHz, signals::midiToHz (48.0), 0.01);

    // After a longer gap the note is entered afresh, with the wait near the boundary.
    auto later = makeCorrector (p);
    for (int i = 0; i <= later.settleLimit(); ++i)
        later.process (frameAt (47.65));
    for (int i = 0; i <= later.settleLimit() + 1; ++i)
        later.process (unvoicedFrame());
    EXPECT_FALSE (later.process (frameAt (47.58)).active);
}

// ---------------------------------------------------------------------------------------------
// On generated singing

TEST (PitchCorrector, detectedSingingIsPulledOntoTheScale)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        signals::VoiceSpec spec;
        spec.sampleRate = rate;
        spec.vibratoCents = 20.0;
        spec.jitterCents = 4.0;
        spec.breathLevel = 0.04;
        spec.notes = { { 0.05, 0.65, 60.35 }, { 0.65, 1.25, 63.7 }, { 1.25, 1.85, 66.6 }, { 1.85, 2.45, 71.2 } };
        const auto voice = signals::makeVoice (spec);

        PitchDetector detector;
        auto config = detector.getConfig();
        config.maxHz = 1400.0f;
        detector.setConfig (config);
        detector.prepare (rate, 512);

        for (const bool periodDomain : { false, true })
        {
            detector.reset();
            PitchCorrector corrector;
            corrector.prepare (rate, detector.hop());
            auto p = hardInstant();
            p.scale = 1; // C major: 60, 64, 67, 71
            p.periodDomain = periodDomain;
            corrector.setParams (p);

            const int L = detector.geometry().windowLength;
            int measured = 0, onNote = 0;
            for (size_t pos = 0; pos + (size_t) detector.hop() <= voice.samples.size(); pos += (size_t) detector.hop())
            {
                detector.process (voice.samples.data() + pos, detector.hop());
                if (! detector.newResult)
                    continue;
                detector.newResult = false;
                const auto r = corrector.process (detector.result());
                const size_t end = pos + (size_t) detector.hop();
                // Windows inside a note, away from the glide-free note changes.
                bool inside = end >= (size_t) (L + 3 * detector.hop());
                for (size_t s = end - (size_t) L - 3 * (size_t) detector.hop(); inside && s < end; ++s)
                    inside = voice.trueHz[s] > 0.0 && std::abs (voice.trueHz[s] - voice.trueHz[end - 1]) < 0.05 * voice.trueHz[s];
                if (! inside)
                    continue;
                double sum = 0.0;
                for (size_t s = end - (size_t) L; s < end; ++s)
                    sum += signals::hzToMidi (voice.trueHz[s]);
                const double truth = sum / L;
                quillo::dsp::ScaleQuantizer q;
                q.scale = 1;
                q.update();
                const int note = q.nearestNote ((float) truth);
                // The shifter would produce the generator's pitch times the ratio.
                const double produced = signals::midiToHz (truth) * r.ratio;
                ++measured;
                if (std::abs (signals::centsBetween (produced, signals::midiToHz (note))) < 15.0)
                    ++onNote;
            }
            EXPECT_GT (measured, 250);
            EXPECT_GE (onNote, (int) (0.97 * measured)) << "rate " << rate << " period " << periodDomain;
        }
    }
}

TEST (PitchCorrector, processAllocatesAndLocksNothing)
{
    const double rate = 48000.0;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.vibratoCents = 40.0;
    spec.notes = { { 0.05, 0.5, 57.3 }, { 0.6, 1.0, 62.8 } };
    const auto voice = signals::makeVoice (spec);
    PitchDetector detector;
    detector.prepare (rate, 512);
    std::vector<PitchDetector::Result> frames;
    for (size_t pos = 0; pos + 240 <= voice.samples.size(); pos += 240)
    {
        detector.process (voice.samples.data() + pos, 240);
        frames.push_back (detector.result());
    }

    PitchCorrector corrector;
    corrector.prepare (rate, detector.hop());
    int active = 0;
    probe::Scope scope;
    for (int pass = 0; pass < 8; ++pass)
    {
        CorrectionParams p;
        p.periodDomain = (pass & 1) != 0;
        p.ultra = (pass & 2) != 0 ? 1.0f : 0.0f;
        p.retuneMs = (pass & 4) != 0 ? 0.0f : 60.0f;
        p.smoothingMs = 15.0f;
        p.scale = pass % 7;
        p.key = pass;
        p.flexAmount = pass == 5 ? 30.0f : 0.0f;
        for (const auto& f : frames)
        {
            corrector.setParams (p);
            active += corrector.process (f).active ? 1 : 0;
        }
    }
    corrector.reset();
    const auto counts = scope.finish();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_GT (active, 100);
}

TEST (PitchCorrector, nonFiniteInputsGiveANeutralRatio)
{
    for (const bool periodDomain : { false, true })
    {
        auto p = hardInstant();
        p.periodDomain = periodDomain;
        auto c = makeCorrector (p);
        auto bad = frameAt (60.3);
        bad.hz = std::numeric_limits<float>::quiet_NaN();
        bad.midi = std::numeric_limits<float>::quiet_NaN();
        const auto r = c.process (bad);
        EXPECT_TRUE (std::isfinite (r.ratio));
        EXPECT_EQ (r.ratio, 1.0f);

        auto weird = hardInstant();
        weird.periodDomain = periodDomain;
        weird.retuneMs = std::numeric_limits<float>::quiet_NaN();
        weird.humanize = std::numeric_limits<float>::infinity();
        weird.referenceHz = std::numeric_limits<float>::quiet_NaN();
        weird.smoothingMs = -5.0f;
        c.setParams (weird);
        for (int i = 0; i < 20; ++i)
        {
            const auto q = c.process (frameAt (60.3 + 0.1 * i));
            EXPECT_TRUE (std::isfinite (q.ratio));
            EXPECT_TRUE (std::isfinite (q.targetMidi));
            EXPECT_GT (q.ratio, 0.5f);
            EXPECT_LT (q.ratio, 4.01f);
        }
    }
}
