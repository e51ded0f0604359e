/*
 * Runs generated voices and noise through the vocal enhancer and judges the result by bits, band
 * energies and stereo difference. Samples go through frame by frame: the stage is advanced, then
 * each channel is processed, and its state carries over from one run to the next. The tests cover
 * the untouched path at amount zero, the values derived from amount and sample rate, what is added
 * to dull and to bright input, and extreme samples on a path that must not allocate or lock.
 */
#include "core/dsp/VocalEnhancer.h"
#include "support/AudioThreadProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

// The stage advances once per frame, before both channels, so left and right share one step. r
// must be at least as long as l, whose length sets the loop.
Stereo run (VocalEnhancer& e, const std::vector<float>& l, const std::vector<float>& r)
{
    Stereo out { l, r };
    for (size_t i = 0; i < l.size(); ++i)
    {
        e.advance();
        out.left[i] = e.processSample (0, l[i]);
        out.right[i] = e.processSample (1, r[i]);
    }
    return out;
}

// Energy of a signal in a band: mean Hann-windowed power spectrum over a stretch.
double bandEnergy (const std::vector<float>& x, size_t from, size_t length, double rate, double lowHz, double highHz)
{
    // Frames of 8192 samples overlap by half; at 48 kHz a bin is about 5.9 Hz wide. A stretch
    // shorter than one frame yields 0.
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    double total = 0.0;
    int frames = 0;
    for (size_t start = from; start + size <= from + length && start + size <= x.size(); start += size / 2)
    {
        for (int n = 0; n < size; ++n)
            frame[(size_t) n] = x[start + (size_t) n] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * n / size));
        std::fill (frame.begin() + size, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        // Rounding inwards keeps the bins inside the band: 100 to 700 Hz at 48 kHz is 17.07 to
        // 119.47, so bins 18 to 119 are summed.
        const int lowBin = (int) std::ceil (lowHz * size / rate);
        const int highBin = (int) std::floor (highHz * size / rate);
        for (int k = lowBin; k <= highBin; ++k)
            total += (double) frame[(size_t) k] * frame[(size_t) k];
        ++frames;
    }
    return frames > 0 ? total / frames : 0.0;
}

// The ratio is one of energies, hence the factor 10: 1.5 dB is about 1.41 times the energy.
double db (double ratio) { return 10.0 * std::log10 (ratio); }

std::vector<float> dullVoice (double rate, double seconds)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.0, seconds, 57.0 } };
    spec.vowel = signals::Vowel::o;
    spec.vibratoCents = 20.0;
    return signals::makeVoice (spec).samples;
}
} // namespace

TEST (VocalEnhancer, amountZeroPassesBitExactlyAlsoAfterARampDown)
{
    VocalEnhancer e;
    e.prepare (48000.0, 0.0f);
    const auto voice = dullVoice (48000.0, 1.0);
    auto out = run (e, voice, voice);
    // Comparing the bytes leaves no room for rounding, which a tolerance would hide.
    EXPECT_EQ (0, std::memcmp (out.left.data(), voice.data(), voice.size() * sizeof (float)));
    EXPECT_FALSE (e.isActive());

    // Up to full, then back down: once the 100 ms ramp has ended the stage is off again.
    e.setTargetAmount (1.0f);
    out = run (e, voice, voice);
    EXPECT_TRUE (e.isActive());
    e.setTargetAmount (0.0f);
    std::vector<float> ramp (4800, 0.1f);
    run (e, ramp, ramp); // exactly the 100 ms ramp
    std::vector<float> one { 0.25f };
    run (e, one, one);   // the frame that finds the ramp ended switches it off
    EXPECT_FALSE (e.isActive());
    out = run (e, voice, voice);
    EXPECT_EQ (0, std::memcmp (out.left.data(), voice.data(), voice.size() * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (out.right.data(), voice.data(), voice.size() * sizeof (float)));
}

TEST (VocalEnhancer, fullAmountGivesTheStatedGainsWidthDepthAndDrive)
{
    const auto d = VocalEnhancer::derivedFor (1.0f);
    EXPECT_NEAR (d.presenceGain, 0.641, 0.001);
    EXPECT_NEAR (d.airGain, 0.905, 0.001);
    EXPECT_NEAR (d.width, 0.9, 1e-6);
    EXPECT_NEAR (d.depth, 1.15, 1e-6);
    EXPECT_NEAR (d.modulationHz, 0.35, 1e-6);
    EXPECT_NEAR (d.drive, 0.3, 1e-6);

    const auto zero = VocalEnhancer::derivedFor (0.0f);
    EXPECT_EQ (zero.presenceGain, 0.0f);
    EXPECT_EQ (zero.airGain, 0.0f);
    EXPECT_EQ (zero.width, 0.0f);
    // The amount is clamped.
    EXPECT_EQ (VocalEnhancer::derivedFor (3.0f).width, d.width);
}

TEST (VocalEnhancer, delayLengthAndBandCentresFollowTheRate)
{
    struct Row { double rate; int maxDelay; float airHz; float presenceHz; };
    // The delay is e^1.15 * 1.6 ms in samples, rounded up, plus 4: at 44100 Hz 222.84 becomes 223,
    // then 227. The air centre is 10 kHz held to 0.45 of the rate, so a rate of 8000 Hz gives 3600
    // Hz, while the 3200 Hz of presence still fits under that.
    const Row rows[] = {
        { 44100.0, 227, 10000.0f, 3200.0f },
        { 22050.0, (int) std::ceil (std::exp (1.15) * 0.0016 * 22050.0) + 4, 9922.5f, 3200.0f },
        { 96000.0, (int) std::ceil (std::exp (1.15) * 0.0016 * 96000.0) + 4, 10000.0f, 3200.0f },
        { 8000.0, (int) std::ceil (std::exp (1.15) * 0.0016 * 8000.0) + 4, 3600.0f, 3200.0f },
    };
    for (const auto& row : rows)
    {
        VocalEnhancer e;
        e.prepare (row.rate, 1.0f);
        EXPECT_EQ (e.maximumDelaySamples(), row.maxDelay) << "rate " << row.rate;
        EXPECT_FLOAT_EQ (e.airCentreHz(), row.airHz) << "rate " << row.rate;
        EXPECT_FLOAT_EQ (e.presenceCentreHz(), row.presenceHz) << "rate " << row.rate;
    }
}

TEST (VocalEnhancer, fullAmountOnADullVoiceRaisesOnlyPresenceAndAirAndWidens)
{
    const double rate = 48000.0;
    const auto voice = dullVoice (rate, 2.0);
    VocalEnhancer e;
    e.prepare (rate, 1.0f);
    const auto out = run (e, voice, voice);

    // Measures from 0.5 to 1.7 s, which leaves out the start and the end of the two-second note.
    const size_t from = (size_t) (0.5 * rate), length = (size_t) (1.2 * rate);
    const double lowIn = bandEnergy (voice, from, length, rate, 100.0, 700.0);
    const double lowOut = bandEnergy (out.left, from, length, rate, 100.0, 700.0);
    const double presenceIn = bandEnergy (voice, from, length, rate, 2800.0, 3600.0);
    const double presenceOut = bandEnergy (out.left, from, length, rate, 2800.0, 3600.0);
    const double airIn = bandEnergy (voice, from, length, rate, 8500.0, 11500.0);
    const double airOut = bandEnergy (out.left, from, length, rate, 8500.0, 11500.0);

    EXPECT_NEAR (db (lowOut / lowIn), 0.0, 1.0) << "the voice's body is untouched";
    std::cout << "low " << db (lowOut / lowIn) << " dB, presence " << db (presenceOut / presenceIn) << " dB, air "
              << db (airOut / airIn) << " dB" << std::endl;
    EXPECT_GT (db (presenceOut / presenceIn), 1.5) << "presence gains";
    EXPECT_GT (db (airOut / airIn), 1.5) << "air gains";
    EXPECT_LT (db (presenceOut / presenceIn), 6.0);

    // The two channels differ (quadrature modulation): the voice is widened.
    double side = 0.0, mid = 0.0;
    // Both channels got the same voice, so the input has no side signal and what is found here was
    // made by the stage. The limit of 1e-4 is 40 dB below the mid signal.
    for (size_t i = from; i < from + length; ++i)
    {
        side += std::pow (out.left[i] - out.right[i], 2.0);
        mid += std::pow (out.left[i] + out.right[i], 2.0);
    }
    EXPECT_GT (side / mid, 1e-4);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i]));
}

TEST (VocalEnhancer, brightInputGetsNothingAdded)
{
    const double rate = 48000.0;
    // Mostly air: the air band carries well over half the RMS.
    const auto bright = signals::bandNoise (1.5, rate, 8000.0, 14000.0, 0.2f);
    VocalEnhancer e;
    e.prepare (rate, 1.0f);
    const auto out = run (e, bright, bright);
    double err = 0.0, ref = 0.0;
    // The first 0.3 s are left out of the comparison; after that, -25 dB allows an error of about
    // 0.3 % of the input's energy.
    for (size_t i = (size_t) (0.3 * rate); i < bright.size(); ++i)
    {
        err += std::pow (out.left[i] - bright[i], 2.0);
        ref += std::pow (bright[i], 2.0);
    }
    EXPECT_LT (db (err / ref), -25.0) << "no presence, no air, no widening";
}

TEST (VocalEnhancer, loudAndExtremeInputStaysFiniteWithoutAllocating)
{
    const double rate = 44100.0;
    auto noise = signals::whiteNoise (1.0, rate, 8.0f);
    // 1e30 squared is past the largest float, about 3.4e38, so a level measured in float would
    // overflow to infinity, and state left at infinity or NaN would spoil later samples.
    noise[100] = 1.0e30f;
    noise[101] = -1.0e30f;
    VocalEnhancer e;
    e.prepare (rate, 1.0f);
    // Allocated before the probe opens. The loop is written out because run makes vectors of its
    // own, which would be counted.
    std::vector<float> left (noise.size()), right (noise.size());
    probe::Scope scope;
    for (size_t i = 0; i < noise.size(); ++i)
    {
        e.advance();
        left[i] = e.processSample (0, noise[i]);
        right[i] = e.processSample (1, noise[i]);
    }
    // Counts are taken before the checks, so what the test framework does is left out.
    const auto counts = scope.finish();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.locks, 0);
    for (size_t i = 0; i < noise.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
    // The stage goes on working after the spike.
    EXPECT_GT (signals::rms (left.data() + 20000, 10000), 1.0);
}
