#include "core/dsp/SincShifter.h"

#include "ShifterTestSupport.h"
#include "support/AudioThreadProbe.h"
#include "support/Formants.h"
#include "support/GlottalSynth.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace shiftertest;

namespace
{
constexpr int hopSamples = 220; // about the detector's 5 ms hop at 44.1 kHz

struct SincSetup
{
    double sampleRate = 44100.0;
    int maxBlock = 512;
    int channels = 1;
    float formantSemitones = 0.0f;
};

std::vector<std::vector<float>> runSinc (SincShifter& shifter, const std::vector<std::vector<float>>& input,
                                         const Decide& decide, int block, float formantSemitones = 0.0f,
                                         const std::vector<float>* analysis = nullptr, int hop = hopSamples)
{
    return run (
        input, block, hop, decide,
        [&] (int64_t t, const Decision& d) {
            shifter.pushControl (t, (float) d.periodSamples, (float) d.ratio, d.voiced, d.glideMs, d.sharp, d.ultra, -1);
        },
        [&] (float* const* p, int ch, int n, const float* a) {
            shifter.setFormantSemitones (formantSemitones);
            shifter.process (p, ch, n, a);
        },
        analysis);
}

std::vector<float> shiftMono (const std::vector<float>& input, const Decide& decide, const SincSetup& setup = {},
                              int block = 512)
{
    SincShifter shifter;
    shifter.prepare (setup.sampleRate, setup.maxBlock, 1, 1000.0f);
    return runSinc (shifter, { input }, decide, block, setup.formantSemitones)[0];
}

Decide unvoicedAt (double ratio)
{
    return [ratio] (int64_t) {
        Decision d;
        d.ratio = ratio;
        return d;
    };
}

} // namespace

TEST (SincShifter, geometryFollowsTheSampleRate)
{
    struct Row
    {
        double rate;
        int latency, ringLength, fade, minPeriod, controlCapacity;
    };
    // maxBlock 512, highest pitch 1000 Hz.
    const Row rows[] = {
        { 44100.0, 1358, 8192, 221, 44, 180 },
        { 48000.0, 1478, 8192, 240, 48, 188 },
        { 96000.0, 2954, 16384, 480, 96, 280 },
        { 192000.0, 5908, 32768, 960, 192, 465 },
        { 8000.0, 248, 4096, 40, 8, 111 },
        { 4000.0, 124, 2048, 32, 4, 103 },
        { 0.0, 1358, 8192, 221, 44, 180 }, // no rate: 44.1 kHz
    };
    for (const auto& row : rows)
    {
        SincShifter shifter;
        shifter.prepare (row.rate, 512, 2, 1000.0f);
        const auto label = "rate " + std::to_string (row.rate);
        EXPECT_EQ (shifter.latency(), row.latency) << label;
        EXPECT_EQ (shifter.getRingLength(), row.ringLength) << label;
        EXPECT_EQ (shifter.getFadeSamples(), row.fade) << label;
        EXPECT_EQ (shifter.getMinPeriod(), row.minPeriod) << label;
        EXPECT_EQ (shifter.getControlCapacity(), row.controlCapacity) << label;
        EXPECT_EQ (shifter.getNumChannels(), 2) << label;
    }

    SincShifter fresh;
    EXPECT_EQ (fresh.latency(), 1358);
    SincShifter clamped;
    clamped.prepare (44100.0, 0, 5, 50.0f); // block 512, stereo, lowest pitch ceiling 100 Hz
    EXPECT_EQ (clamped.getNumChannels(), 2);
    EXPECT_EQ (clamped.getRingLength(), 8192);
    EXPECT_EQ (clamped.getMinPeriod(), 441);
}

TEST (SincShifter, latencyMeasuredByCrossCorrelationEqualsReported)
{
    struct Row
    {
        double rate;
        int expected;
    };
    for (const Row row : { Row { 44100.0, 1358 }, Row { 48000.0, 1478 }, Row { 96000.0, 2954 } })
    {
        const auto label = "rate " + std::to_string (row.rate);
        SincSetup setup;
        setup.sampleRate = row.rate;

        const auto noise = signals::whiteNoise (0.5, row.rate, 0.3f);
        const auto noiseOut = shiftMono (noise, unvoicedAt (1.0), setup);
        EXPECT_EQ (crossCorrelationLag (noise, noiseOut, row.expected + 200), row.expected) << label << " unvoiced";

        // A phrase of short sung notes with vibrato at ratio 1: the voiced output may sit at
        // most one sample (the pitch marks' sub-sample offset) away from the reported latency.
        signals::VoiceSpec spec;
        spec.sampleRate = row.rate;
        spec.notes = { { 0.05, 0.25, 57.0 }, { 0.32, 0.5, 60.0 }, { 0.56, 0.8, 55.0 } };
        spec.vowel = signals::Vowel::o;
        spec.vibratoCents = 30.0;
        const auto voice = signals::makeVoice (spec);
        const auto voiceOut = shiftMono (voice.samples, followVoice (voice, row.rate, 1.0), setup);
        EXPECT_NEAR (crossCorrelationLag (voice.samples, voiceOut, row.expected + 200), row.expected, 1) << label << " voiced";
    }
}

TEST (SincShifter, unvoicedInputLeavesDelayedByLatency)
{
    SincShifter shifter;
    shifter.prepare (44100.0, 512, 2, 1000.0f);
    const int latency = shifter.latency();
    const std::vector<std::vector<float>> input = { signals::bandNoise (0.6, 44100.0, 3000.0, 9000.0, 0.4f),
                                                    signals::whiteNoise (0.6, 44100.0, 0.3f, 3) };
    // Unvoiced decisions carry a ratio that must not act.
    const auto out = runSinc (shifter, input, unvoicedAt (2.0), 333, 7.0f);
    for (size_t c = 0; c < 2; ++c)
    {
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out[c][(size_t) i], 0.0f) << "channel " << c << " sample " << i;
        for (size_t i = (size_t) latency; i < out[c].size(); ++i)
            ASSERT_EQ (out[c][i], input[c][i - (size_t) latency]) << "channel " << c << " sample " << i;
    }
}

TEST (SincShifter, shiftsSungVowelsByTheRequestedSemitones)
{
    for (const auto& v : { lowVoice, middleVoice, highVoice })
    {
        const auto voice = sing (v, 1.0);
        for (int k = -7; k <= 12; ++k)
        {
            const double ratio = std::pow (2.0, k / 12.0);
            const auto out = shiftMono (voice.samples, followVoice (voice, 44100.0, ratio));
            const double error = medianCentsError (out, voice, ratio, 1358, 44100.0, 0.15, 1.0);
            EXPECT_LE (error, 3.0) << v.name << " voice, " << k << " semitones";
        }
    }
}

TEST (SincShifter, ratioOneOnSteadyVoiceIsNearTransparent)
{
    // The summed windows are divided out: the wet signal is the delayed input, read at a
    // sub-sample offset that the pitch marks' refinement leaves (it drifts slowly).
    for (const auto& v : { lowVoice, middleVoice, highVoice })
    {
        const auto voice = sing (v, 0.8);
        const auto out = shiftMono (voice.samples, followVoice (voice, 44100.0, 1.0));
        EXPECT_LT (alignedResidualDb (voice.samples, out, 1358, 1358 + 8820, 1358 + 35000, 3.0, 44100.0), -45.0)
            << v.name << " voice";
    }
}

TEST (SincShifter, formantShiftMovesEnvelopeAndKeepsPitch)
{
    for (const auto& v : { lowVoice, middleVoice })
    {
        const auto voice = sing (v, 1.0);
        for (const float semitones : { 4.0f, -4.0f, 12.0f })
        {
            SincSetup setup;
            setup.formantSemitones = semitones;
            const auto out = shiftMono (voice.samples, followVoice (voice, 44100.0, 1.0), setup);
            const double moved = signals::estimateEnvelopeShiftSemitones (voice.samples.data() + 8820,
                                                                          out.data() + 1358 + 8820, 30000, 44100.0);
            EXPECT_NEAR (moved, semitones, 0.6) << v.name << " voice, formant " << semitones;
            EXPECT_LE (medianCentsError (out, voice, 1.0, 1358, 44100.0, 0.15, 1.0), 3.0)
                << v.name << " voice, formant " << semitones;
        }
    }
}

// Grains read faster than the source hold more than one glottal pulse each; unless each grain
// keeps only its own pulse, the pulses of neighbouring grains line up into a train at a multiple
// of the pitch (an octave up for +12 semitones at ratio 1). Every formant shift must keep the
// pitch at the grain spacing, at ratios both ways, and still move the envelope as far as it
// moves on the same vowel sung at the shifted pitch with its formants scaled (the estimator
// reads an octave down as about 11 semitones on both). The envelope is read where the output's
// harmonics lie at most 250 Hz apart: sparser ones sample a lowered envelope too coarsely for
// the estimator, which then reads short of the shift or not at all.
TEST (SincShifter, formantShiftOfAnOctaveKeepsPitch)
{
    const double rate = 44100.0;
    for (const auto& v : { lowVoice, middleVoice })
    {
        const auto voice = sing (v, 1.0);
        for (const float semitones : { -12.0f, -6.0f, 6.0f, 12.0f })
            for (const double ratio : { 1.0 / 1.5, 1.0, 1.5, 2.0 })
            {
                SincSetup setup;
                setup.formantSemitones = semitones;
                const auto out = shiftMono (voice.samples, followVoice (voice, rate, ratio), setup);
                const auto label = std::string (v.name) + " voice, formant " + std::to_string (semitones) + ", ratio "
                                   + std::to_string (ratio);
                EXPECT_LE (medianCentsError (out, voice, ratio, 1358, rate, 0.15, 1.0), 3.0) << label;
                if (v.hz * ratio > 250.0)
                    continue;

                auto scaled = v;
                scaled.hz = v.hz * ratio;
                scaled.formantScale = v.formantScale * std::pow (2.0, semitones / 12.0);
                const auto sungScaled = sing (scaled, 1.0);
                const double expected = signals::estimateEnvelopeShiftSemitones (voice.samples.data() + 8820,
                                                                                 sungScaled.samples.data() + 8820,
                                                                                 30000, rate);
                const double moved = signals::estimateEnvelopeShiftSemitones (voice.samples.data() + 8820,
                                                                              out.data() + 1358 + 8820, 30000, rate);
                EXPECT_NEAR (moved, expected, 0.6) << label;
            }
    }
}

TEST (SincShifter, pitchShiftWithoutFormantShiftKeepsEnvelope)
{
    // F1 and F2 of a low voice shifted down 5 semitones stay within 5 %.
    const auto voice = sing (lowVoice, 1.0);
    const auto original = signals::estimateFormants (voice.samples.data() + 8820, 30000, 44100.0);
    ASSERT_EQ (original.size(), 2u);
    EXPECT_NEAR (original[0], 730.0, 0.05 * 730.0);
    EXPECT_NEAR (original[1], 1090.0, 0.05 * 1090.0);
    const auto down = shiftMono (voice.samples, followVoice (voice, 44100.0, std::pow (2.0, -5.0 / 12.0)));
    const auto shifted = signals::estimateFormants (down.data() + 1358 + 8820, 30000, 44100.0);
    ASSERT_EQ (shifted.size(), 2u);
    EXPECT_NEAR (shifted[0], original[0], 0.05 * original[0]) << "F1";
    EXPECT_NEAR (shifted[1], original[1], 0.05 * original[1]) << "F2";

    // The whole envelope stays put for shifts either way (low and middle voices, whose
    // harmonics are dense enough to show it).
    for (const auto& v : { lowVoice, middleVoice })
    {
        const auto sung = sing (v, 1.0);
        for (const int k : { -7, -5, 3, 7 })
        {
            const auto out = shiftMono (sung.samples, followVoice (sung, 44100.0, std::pow (2.0, k / 12.0)));
            const double moved = signals::estimateEnvelopeShiftSemitones (sung.samples.data() + 8820,
                                                                          out.data() + 1358 + 8820, 30000, 44100.0);
            EXPECT_NEAR (moved, 0.0, 0.6) << v.name << " voice, " << k << " semitones";
        }
    }
}

TEST (SincShifter, voicedOnsetCrossFadesOverFiveMilliseconds)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.8);
    const int64_t onset = 13230; // 0.3 s: the voice sings throughout, decisions turn voiced here
    const auto decide = [&] (int64_t t) {
        auto d = followVoice (voice, rate, std::pow (2.0, 5.0 / 12.0)) (t);
        d.voiced = d.voiced && t >= onset;
        return d;
    };
    const auto out = shiftMono (voice.samples, decide);
    const auto dryAt = [&] (int64_t p) { return voice.samples[(size_t) (p - 1358)]; };

    // Dry up to the onset (output positions count in input samples).
    for (int64_t p = 1358; p < onset; ++p)
        ASSERT_EQ (out[(size_t) (p + 1358)], dryAt (p + 1358)) << p;

    // The move away from dry grows no faster than a 221-sample ramp.
    float peak = 0.0f;
    for (const float x : voice.samples)
        peak = std::max (peak, std::abs (x));
    for (int64_t i = 0; i < 221; ++i)
    {
        const auto q = (size_t) (onset + 1358 + i);
        EXPECT_LE (std::abs (out[q] - dryAt ((int64_t) q)), 2.0f * peak * (float) (i + 1) / 221.0f + 1.0e-6f) << i;
    }
    // After the fade the output is the shifted voice.
    const double error = medianCentsError (out, voice, std::pow (2.0, 5.0 / 12.0), 1358, rate,
                                           (onset + 300) / rate, 0.85);
    EXPECT_LE (error, 3.0);
}

TEST (SincShifter, voicingChangesAndShiftsAreClickFree)
{
    const double rate = 44100.0;
    const auto tone = signals::sine (200.0, 1.5, rate, 0.5f);
    const float inputStep = largestStep (tone);
    for (const int k : { -7, -2, 3, 7, 12 })
    {
        const double ratio = std::pow (2.0, k / 12.0);
        // Voiced and unvoiced stretches of 100 to 230 ms.
        const auto decide = [&] (int64_t t) {
            Decision d;
            d.voiced = (t / 4410) % 3 != 1 && (t / 10000) % 2 == 0 ? true : (t / 7000) % 2 == 0;
            d.periodSamples = rate / 200.0;
            d.ratio = ratio;
            return d;
        };
        const auto out = shiftMono (tone, decide);
        EXPECT_LE (largestStep (out, 1400), 1.5f * (float) std::max (1.0, ratio) * inputStep) << k << " semitones";
    }
}

TEST (SincShifter, ratiosAndSpacingStayWithinLimits)
{
    const double rate = 44100.0;
    // Ratio 8 acts as 4 and ratio 0.1 as 1/1.7.
    const auto low = sing (lowVoice, 0.8);
    const auto up = shiftMono (low.samples, followVoice (low, rate, 8.0));
    EXPECT_LE (medianCentsError (up, low, 4.0, 1358, rate, 0.15, 0.8), 3.0);

    // At the bottom the grain spacing is limited to 1.7 times the rounded period as well.
    for (const auto& v : { lowVoice, highVoice })
    {
        const auto sung = sing (v, 0.8);
        const auto down = shiftMono (sung.samples, followVoice (sung, rate, 0.1));
        const double period = rate / v.hz;
        const double lowest = period / std::min (1.7 * period, 1.7 * std::round (period));
        EXPECT_LE (medianCentsError (down, sung, lowest, 1358, rate, 0.15, 0.8), 3.0) << v.name << " voice";
    }
}

TEST (SincShifter, upwardFormantShiftIsBandLimited)
{
    // A formant shift of +12 semitones reads every grain at twice the speed: without the
    // band limit an 18 kHz partial would fold back to about 8 kHz.
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.8);
    const auto partial = signals::sine (18000.0, 0.85, rate, 0.3f);
    SincShifter shifter;
    shifter.prepare (rate, 512, 1, 1000.0f);
    const auto out = runSinc (shifter, { partial }, followVoice (voice, rate, 1.0), 512, 12.0f, &voice.samples)[0];
    const double inLevel = signals::rms (partial.data() + 8820, 20000);
    const double outLevel = signals::rms (out.data() + 1358 + 8820, 20000);
    EXPECT_LT (20.0 * std::log10 (outLevel / inLevel), -30.0);
}

TEST (SincShifter, earlierControlPointDiscardsLaterOnes)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.6);
    SincShifter shifter;
    shifter.prepare (rate, 512, 1, 1000.0f);
    auto buffer = voice.samples;
    // A voiced shift planned from 0.1 s is replaced by an unvoiced decision from 0.05 s.
    shifter.pushControl (4410, (float) (rate / 220.0), 1.5f, true, 0.0f, false, 0.0f, -1);
    shifter.pushControl (2205, (float) (rate / 220.0), 1.0f, false, 0.0f, false, 0.0f, -1);
    float* channel = buffer.data();
    for (size_t start = 0; start < buffer.size(); start += 256)
    {
        float* p = channel + start;
        shifter.process (&p, 1, (int) std::min<size_t> (256, buffer.size() - start), nullptr);
    }
    for (size_t i = 1358; i < buffer.size(); ++i)
        ASSERT_EQ (buffer[i], voice.samples[i - 1358]) << i;
}

TEST (SincShifter, fullControlRingKeepsTheNewestPoint)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.6);
    SincShifter shifter;
    shifter.prepare (rate, 512, 1, 1000.0f);
    const auto period = (float) (rate / 220.0);
    // Far more points than the ring holds before any audio: the last one must survive.
    for (int i = 0; i < 3 * shifter.getControlCapacity(); ++i)
        shifter.pushControl (i, period, 1.0f, false, 0.0f, false, 0.0f, -1);
    shifter.pushControl (4410, period, 1.5f, true, 0.0f, false, 0.0f, -1);
    auto buffer = voice.samples;
    for (size_t start = 0; start < buffer.size(); start += 512)
    {
        float* p = buffer.data() + start;
        shifter.process (&p, 1, (int) std::min<size_t> (512, buffer.size() - start), nullptr);
    }
    EXPECT_LE (medianCentsError (buffer, voice, 1.5, 1358, rate, 0.2, 0.6), 3.0);
}

TEST (SincShifter, nonFiniteInputAndControlGiveFiniteOutput)
{
    const double rate = 44100.0;
    auto voice = sing (middleVoice, 0.8);
    auto input = voice.samples;
    for (size_t i = 5000; i < input.size(); i += 977)
        input[i] = (i / 977) % 2 == 0 ? std::nanf ("") : INFINITY;
    auto analysis = input;
    analysis[12345] = -INFINITY;

    SincShifter shifter;
    shifter.prepare (rate, 512, 2, 1000.0f);
    const auto decide = [&] (int64_t t) {
        auto d = followVoice (voice, rate, 1.3) (t);
        if ((t / hopSamples) % 7 == 3)
            d.ratio = std::nan ("");
        if ((t / hopSamples) % 11 == 5)
            d.periodSamples = INFINITY;
        return d;
    };
    shifter.setFormantSemitones (std::nanf (""));
    EXPECT_EQ (shifter.getFormantSemitones(), 0.0f);
    shifter.setFormantSemitones (30.0f);
    EXPECT_EQ (shifter.getFormantSemitones(), 12.0f);
    const auto out = runSinc (shifter, { input, input }, decide, 512, 30.0f, &analysis);
    for (const auto& channel : out)
        for (const float x : channel)
            ASSERT_TRUE (std::isfinite (x));
    EXPECT_GT (signals::rms (out[0].data() + 10000, 20000), 0.05);
}

TEST (SincShifter, nothingHappensBeforePrepareOrWithoutSamples)
{
    auto buffer = signals::sine (220.0, 0.05, 44100.0);
    const auto original = buffer;
    float* p = buffer.data();

    SincShifter unprepared;
    unprepared.pushControl (0, 200.0f, 2.0f, true, 0.0f, false, 0.0f, -1);
    unprepared.process (&p, 1, (int) buffer.size(), nullptr);
    EXPECT_EQ (buffer, original);

    SincShifter shifter;
    shifter.prepare (44100.0, 512, 1, 1000.0f);
    shifter.process (&p, 1, 0, nullptr);
    shifter.process (&p, 0, 256, nullptr);
    shifter.process (nullptr, 1, 256, nullptr);
    EXPECT_EQ (buffer, original);
}

TEST (SincShifter, outputDoesNotDependOnBlockSize)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.7, rate, 40.0);
    for (const float ultra : { 0.0f, 1.0f })
    {
        std::vector<float> reference;
        for (const int block : { 512, 1, 37, 480, 20000 }) // longer than maxBlock and the rings
        {
            SincShifter shifter;
            shifter.prepare (rate, 512, 1, 1000.0f);
            const auto out = runSinc (shifter, { voice.samples }, followVoice (voice, rate, 1.26, ultra), block, 3.0f)[0];
            if (reference.empty())
                reference = out;
            else
                EXPECT_EQ (out, reference) << "block " << block << ", Ultra " << ultra;
        }
    }
}

TEST (SincShifter, ultraKeepsPitchAndStaysClickFree)
{
    const double rate = 44100.0;
    for (const auto& v : { lowVoice, middleVoice, highVoice })
    {
        const auto voice = sing (v, 1.0);
        const float inputStep = largestStep (voice.samples);
        for (const int k : { -5, 2, 7 })
        {
            const double ratio = std::pow (2.0, k / 12.0);
            const auto out = shiftMono (voice.samples, followVoice (voice, rate, ratio, 1.0f));
            EXPECT_LE (medianCentsError (out, voice, ratio, 1358, rate, 0.15, 1.0), 3.0) << v.name << ", " << k;
            EXPECT_LE (largestStep (out), 2.0f * (float) std::max (1.0, ratio) * inputStep) << v.name << ", " << k;
        }
    }
}

TEST (SincShifter, processAndPushControlDoNotAllocateOrLock)
{
    for (const double rate : { 44100.0, 96000.0 })
        for (const int block : { 64, 512 })
            for (const float ultra : { 0.0f, 0.7f })
            {
                SincShifter shifter;
                shifter.prepare (rate, 512, 2, 1000.0f);
                const auto voice = sing (middleVoice, 0.3, rate);
                auto left = voice.samples, right = voice.samples;
                const auto period = (float) (rate / 220.0);
                const auto hop = (int64_t) (rate / 200.0);
                int64_t nextHop = 0;

                probe::Scope scope;
                for (size_t start = 0; start + (size_t) block <= left.size(); start += (size_t) block)
                {
                    while (nextHop < (int64_t) (start + (size_t) block))
                    {
                        shifter.pushControl (nextHop, period, 1.5f, true, 8.0f, true, ultra, nextHop - 100);
                        nextHop += hop;
                    }
                    float* pointers[2] = { left.data() + start, right.data() + start };
                    shifter.setFormantSemitones (5.0f);
                    shifter.process (pointers, 2, block, voice.samples.data() + start);
                }
                shifter.reset();
                const auto counts = scope.finish();
                EXPECT_EQ (counts.allocations, 0) << rate << " Hz, block " << block << ", Ultra " << ultra;
                EXPECT_EQ (counts.locks, 0) << rate << " Hz, block " << block << ", Ultra " << ultra;
            }
}

TEST (SincShifter, ultraHoldMakesABreathyVoiceMorePeriodic)
{
    // The Ultra hold repeats a held stretch of the voice, so breath noise stops changing
    // from period to period.
    const double rate = 44100.0;
    signals::VoiceSpec spec;
    spec.notes = { { 0.05, 1.05, signals::hzToMidi (210.0) } }; // a period of exactly 210 samples
    spec.breathLevel = 0.5;
    const auto voice = signals::makeVoice (spec);
    const auto periodicity = [&] (const std::vector<float>& x) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = 1358 + 8820; i + 210 < 1358 + 44000; ++i)
        {
            xy += (double) x[i] * x[i + 210];
            xx += (double) x[i] * x[i];
            yy += (double) x[i + 210] * x[i + 210];
        }
        return xy / std::sqrt (xx * yy);
    };
    const double plain = periodicity (shiftMono (voice.samples, followVoice (voice, rate, 1.0, 0.0f)));
    const double held = periodicity (shiftMono (voice.samples, followVoice (voice, rate, 1.0, 1.0f)));
    // The part that does not repeat shrinks to less than a quarter.
    EXPECT_LT (1.0 - held, 0.25 * (1.0 - plain)) << "plain " << plain << ", held " << held;
}

TEST (SincShifter, ratioGlidesWithTheGivenTimeConstant)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 1.0);
    const int64_t step = 44 * hopSamples; // about 0.22 s
    const double target = std::pow (2.0, 7.0 / 12.0);
    const auto decide = [&] (int64_t t) {
        auto d = followVoice (voice, rate, t < step ? 1.0 : target) (t);
        d.glideMs = 50.0f;
        return d;
    };
    const auto out = shiftMono (voice.samples, decide);
    const auto pitchAt = [&] (int64_t inputCentre) {
        const auto start = (size_t) (inputCentre + 1358 - 441);
        return signals::estimatePitch (out.data() + start, 882, rate);
    };
    // 25 ms after the step the pitch is on its way; 400 ms after it has arrived.
    const double early = signals::centsBetween (pitchAt (step + 1102), 220.0);
    EXPECT_GT (early, 0.15 * 700.0);
    EXPECT_LT (early, 0.7 * 700.0);
    EXPECT_NEAR (signals::centsBetween (pitchAt (step + 17640), 220.0), 700.0, 3.0);
}

// A pitch tracker may hand over a period a whole multiple too long: for the first hops of an onset
// (four and three times the voice's) or for one hop a little later (an octave low). With the
// formant shifted the onset keeps the input's level all the same, in 10 ms windows over its first
// 150 ms, at the rates the shifter's periods are longest and shortest in samples.
TEST (SincShifter, aPeriodAWholeMultipleOffAtAnOnsetKeepsTheShiftedLevel)
{
    struct Slip
    {
        const char* name;
        int hop;         // hops after the onset's first voiced decision
        double multiple; // of the voice's period
    };
    const std::vector<std::vector<Slip>> slips = { { { "none", -1, 1.0 } },
                                                   { { "octave low at the fourth hop", 3, 2.0 } },
                                                   { { "four times", 0, 4.0 }, { "three times", 1, 3.0 } } };
    for (const double rate : { 44100.0, 88200.0 })
        for (const float semitones : { -6.0f, 6.0f, -12.0f })
            for (const auto& slip : slips)
            {
                signals::GlottalSpec spec;
                spec.sampleRate = rate;
                spec.vowel = 'i';
                spec.notes = { { 0.3, 0.8, 131.0, 0.005, 0.25 } };
                spec.seconds = 1.0;
                const auto voice = signals::glottalVoice (spec);
                const int hop = (int) std::lround (0.005 * rate);
                const auto onset = (int64_t) (0.3 * rate);
                const auto decide = [&] (int64_t t) {
                    Decision d;
                    d.voiced = t >= onset && t < (int64_t) (0.8 * rate);
                    d.periodSamples = rate / 131.0;
                    d.glideMs = 8.0f;
                    for (const auto& s : slip)
                        if (s.hop >= 0 && d.voiced && (t - onset) / hop == s.hop)
                            d.periodSamples *= s.multiple;
                    return d;
                };
                SincShifter shifter;
                shifter.prepare (rate, 512, 1, 1000.0f);
                const auto out = runSinc (shifter, { voice }, decide, 512, semitones, nullptr, hop)[0];
                const int latency = shifter.latency(), window = (int) std::lround (0.01 * rate);
                double worst = 0.0;
                for (int k = 0; k < 15; ++k)
                {
                    const auto at = (int) onset + k * window;
                    const double d = 20.0 * std::log10 ((signals::rms (out.data() + at + latency, window) + 1.0e-12)
                                                        / (signals::rms (voice.data() + at, window) + 1.0e-12));
                    worst = std::abs (d) > std::abs (worst) ? d : worst;
                }
                const auto label = std::to_string ((int) rate) + " Hz, formant " + std::to_string ((int) semitones)
                                   + " st, period " + slip.front().name;
                std::printf ("%s: worst onset window %+.2f dB\n", label.c_str(), worst);
                EXPECT_LT (std::abs (worst), 3.0) << label;
            }
}
