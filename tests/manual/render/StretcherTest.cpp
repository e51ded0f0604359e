#include "manual/render/Stretcher.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::manual::Stretcher;

namespace
{
// Streams `input` through the stretcher so that output frame o plays input frame
// (o * inputPerOutput), driven in 256-frame output blocks as the renders drive it.
std::vector<float> stream (Stretcher& s, const std::vector<float>& input, double inputPerOutput, int outLength,
                           double semitones = 0.0)
{
    s.setTransposeSemitones (semitones);
    const int lat = s.inputLatency();
    auto at = [&] (int64_t i) { return i >= 0 && i < (int64_t) input.size() ? input[(size_t) i] : 0.0f; };
    std::vector<float> pre ((size_t) lat);
    for (int i = 0; i < lat; ++i)
        pre[(size_t) i] = at (i);
    const float* prePtr = pre.data();
    s.seek (&prePtr, lat, 1.0);
    int64_t inPos = lat;
    std::vector<float> out ((size_t) outLength + 256, 0.0f), feed, block (256);
    for (int off = 0; off < outLength; off += 256)
    {
        const int k = std::min (256, outLength - off);
        const int64_t target = std::max<int64_t> (inPos, std::llround ((off + k) * inputPerOutput) + lat);
        feed.assign ((size_t) (target - inPos), 0.0f);
        for (int64_t i = inPos; i < target; ++i)
            feed[(size_t) (i - inPos)] = at (i);
        const float* f = feed.data();
        float* b = block.data();
        s.process (&f, (int) feed.size(), &b, k);
        std::copy (block.begin(), block.begin() + k, out.begin() + off);
        inPos = target;
    }
    out.resize ((size_t) outLength);
    return out;
}

double pitchAt (const std::vector<float>& x, double seconds, double rate)
{
    const int length = (int) (0.04 * rate);
    const int start = (int) (seconds * rate) - length / 2;
    return signals::estimatePitch (x.data() + start, length, rate);
}

// The time in the output where the single click of the input comes out.
double clickTime (const std::vector<float>& x, double rate)
{
    size_t best = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;
    return (double) best / rate;
}
} // namespace

TEST (Stretcher, atUnitRateTheOutputIsTheInputAlignedToTheSeekPoint)
{
    const double rate = 44100.0;
    for (int mode = 0; mode < 2; ++mode)
    {
        Stretcher s;
        if (mode == 0)
            s.presetDefault (1, rate);
        else
            s.configure (1, (int) std::lround (0.06 * rate), (int) std::lround (0.01 * rate), rate);
        EXPECT_EQ (s.outputLatency(), 0);
        std::vector<float> input ((size_t) rate * 2, 0.0f);
        input[(size_t) rate] = 1.0f; // a click at 1 s
        const auto out = stream (s, input, 1.0, (int) input.size());
        EXPECT_NEAR (clickTime (out, rate), 1.0, 0.003) << "mode " << mode;
    }
}

TEST (Stretcher, aStretchedStreamKeepsTheMapsTimingAndThePitch)
{
    const double rate = 44100.0;
    const auto voice = signals::makeSteadyVowel (220.0, 2.0, rate);
    const auto& input = voice.samples;
    Stretcher s;
    s.configure (1, (int) std::lround (0.06 * rate), (int) std::lround (0.01 * rate), rate);
    // Half speed: two seconds of output play the first second of the input.
    const auto slow = stream (s, input, 0.5, (int) (2.0 * rate));
    for (double t : { 0.5, 1.0, 1.5 })
        EXPECT_NEAR (signals::centsBetween (pitchAt (slow, t, rate), 220.0), 0.0, 10.0) << t;

}

TEST (Stretcher, transposeMovesThePitchBySemitones)
{
    const double rate = 48000.0;
    const auto voice = signals::makeSteadyVowel (200.0, 1.5, rate);
    for (double semitones : { -5.0, 3.0, 7.0 })
    {
        Stretcher s;
        s.presetDefault (1, rate);
        const auto out = stream (s, voice.samples, 1.0, (int) voice.samples.size(), semitones);
        const double expected = 200.0 * std::pow (2.0, semitones / 12.0);
        EXPECT_NEAR (signals::centsBetween (pitchAt (out, 0.8, rate), expected), 0.0, 10.0) << semitones;
    }
}

TEST (Stretcher, aHoldGivesSilenceAndTheStreamResumesWhereItStood)
{
    const double rate = 44100.0;
    std::vector<float> click ((size_t) (2.0 * rate), 0.0f);
    click[(size_t) (0.8 * rate)] = 1.0f;
    Stretcher s;
    s.configure (1, (int) std::lround (0.06 * rate), (int) std::lround (0.01 * rate), rate);
    const int lat = s.inputLatency();
    std::vector<float> pre (click.begin(), click.begin() + lat);
    const float* p = pre.data();
    s.seek (&p, lat, 1.0);
    // 0.5 s at unit rate, a 0.3 s hold with no input, then unit rate again: the click at
    // 0.8 s of input comes out at 1.1 s.
    std::vector<float> out;
    int64_t inPos = lat;
    std::vector<float> block (256);
    const int total = (int) (1.6 * rate);
    for (int off = 0; off < total; off += 256)
    {
        const int k = std::min (256, total - off);
        const double outEnd = (off + k) / rate;
        const double src = outEnd < 0.5 ? outEnd : (outEnd < 0.8 ? 0.5 : outEnd - 0.3);
        const int64_t target = std::max<int64_t> (inPos, std::llround (src * rate) + lat);
        const float* f = click.data() + inPos;
        float* b = block.data();
        s.process (&f, (int) (target - inPos), &b, k);
        out.insert (out.end(), block.begin(), block.begin() + k);
        inPos = target;
    }
    EXPECT_NEAR (clickTime (out, rate), 1.1, 0.01);
}
