#include "manual/render/Stretcher.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using quillo::manual::Stretcher;

namespace
{
// Drives the stretcher the way the renders do: 256-frame output blocks, input fed up to the
// map's source position of the block end plus the input latency, output placed
// outputLatency() frames back. `map` gives the source frame of an output frame.
std::vector<float> stream (Stretcher& s, const std::vector<float>& input, const std::function<double (double)>& map,
                           int outLength)
{
    const int lat = s.inputLatency();
    const int outLat = s.outputLatency();
    auto at = [&] (int64_t i) { return i >= 0 && i < (int64_t) input.size() ? input[(size_t) i] : 0.0f; };
    std::vector<float> pre ((size_t) lat);
    const int64_t m0 = std::llround (map (0.0));
    for (int i = 0; i < lat; ++i)
        pre[(size_t) i] = at (m0 + i);
    const float* prePtr = pre.data();
    s.seek (&prePtr, lat, 1.0);
    int64_t inPos = m0 + lat;
    std::vector<float> out ((size_t) outLength, 0.0f), feed, block (256);
    for (int off = 0; off < outLength + outLat; off += 256)
    {
        const int k = std::min (256, outLength + outLat - off);
        const int64_t target = std::max<int64_t> (inPos, std::llround (map (off + k)) + lat);
        feed.assign ((size_t) (target - inPos), 0.0f);
        for (int64_t i = inPos; i < target; ++i)
            feed[(size_t) (i - inPos)] = at (i);
        const float* f = feed.data();
        float* b = block.data();
        s.process (&f, (int) feed.size(), &b, k);
        for (int x = 0; x < k; ++x)
            if (off + x - outLat >= 0 && off + x - outLat < outLength)
                out[(size_t) (off + x - outLat)] = block[(size_t) x];
        inPos = target;
    }
    return out;
}

void configureForTiming (Stretcher& s, double rate)
{
    s.configure (1, (int) std::lround (0.06 * rate), (int) std::lround (0.01 * rate), rate);
}

double pitchAt (const std::vector<float>& x, double seconds, double rate)
{
    const int length = (int) (0.04 * rate);
    const int start = (int) (seconds * rate) - length / 2;
    return signals::estimatePitch (x.data() + start, length, rate);
}

// A 5 ms burst at `seconds`.
std::vector<float> burstAt (double seconds, double totalSeconds, double rate)
{
    std::vector<float> x ((size_t) (totalSeconds * rate), 0.0f);
    const int n = (int) (0.005 * rate);
    for (int i = 0; i < n; ++i)
        x[(size_t) (seconds * rate) + (size_t) i] = (float) (std::sin (i * 0.3) * std::sin (M_PI * i / n));
    return x;
}

// The energy centre of a signal, in seconds.
double energyCentre (const std::vector<float>& x, double rate)
{
    double e = 0.0, et = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        e += (double) x[i] * x[i];
        et += (double) x[i] * x[i] * (double) i;
    }
    return e > 0.0 ? et / e / rate : -1.0;
}
} // namespace

TEST (Stretcher, atUnitRateTheOutputIsTheInputDelayedByTheOutputLatencyExactly)
{
    const double rate = 44100.0;
    for (int mode = 0; mode < 2; ++mode)
    {
        Stretcher s;
        if (mode == 0)
            s.presetDefault (1, rate);
        else
            configureForTiming (s, rate);
        const auto input = burstAt (1.0, 2.0, rate);
        const auto out = stream (s, input, [] (double o) { return o; }, (int) input.size());
        EXPECT_NEAR (energyCentre (out, rate), energyCentre (input, rate), 0.0005) << "mode " << mode;
    }
}

TEST (Stretcher, burstsLandWhereTheMapPutsThemAtEveryStretch)
{
    const double rate = 44100.0;
    // Unit rate for 0.1 s, then `inputPerOutput` source frames per output frame.
    for (double inputPerOutput : { 0.5, 0.7, 1.5, 2.0 })
        for (double burst : { 0.3, 0.6 })
        {
            Stretcher s;
            configureForTiming (s, rate);
            const auto input = burstAt (burst, 3.0, rate);
            const double knee = 0.1 * rate;
            const auto out = stream (
                s, input, [&] (double o) { return o < knee ? o : knee + (o - knee) * inputPerOutput; },
                (int) (1.5 * rate));
            const double source = energyCentre (input, rate);
            const double expected = 0.1 + (source - 0.1) / inputPerOutput;
            EXPECT_NEAR (energyCentre (out, rate), expected, 0.008) << inputPerOutput << " burst " << burst;
        }
}

TEST (Stretcher, aSlowedVoiceKeepsItsPitch)
{
    const double rate = 44100.0;
    const auto voice = signals::makeSteadyVowel (220.0, 2.0, rate);
    Stretcher s;
    configureForTiming (s, rate);
    const auto slow = stream (s, voice.samples, [] (double o) { return 0.5 * o; }, (int) (2.0 * rate));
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
        s.setTransposeSemitones (semitones);
        const auto out = stream (s, voice.samples, [] (double o) { return o; }, (int) voice.samples.size());
        const double expected = 200.0 * std::pow (2.0, semitones / 12.0);
        EXPECT_NEAR (signals::centsBetween (pitchAt (out, 0.8, rate), expected), 0.0, 10.0) << semitones;
    }
}

TEST (Stretcher, aHoldGivesSilenceAndTheStreamResumesWhereItStood)
{
    const double rate = 44100.0;
    // 0.5 s at unit rate, a 0.3 s hold where the source stands still, then unit rate again:
    // the burst at 0.9 s of source comes out at 1.2 s.
    const auto input = burstAt (0.9, 2.0, rate);
    Stretcher s;
    configureForTiming (s, rate);
    const auto out = stream (
        s, input,
        [&] (double o)
        {
            const double t = o / rate;
            return rate * (t < 0.5 ? t : (t < 0.8 ? 0.5 : t - 0.3));
        },
        (int) (1.6 * rate));
    // The engine smears the stops of a hold; what follows stays within 15 ms of its place.
    EXPECT_NEAR (energyCentre (out, rate), energyCentre (input, rate) + 0.3, 0.015);
    // The hold itself is silent once the audio before it has played out.
    EXPECT_LT (signals::rms (out.data() + (int) (0.6 * rate), (int) (0.15 * rate)), 1e-4);
}
