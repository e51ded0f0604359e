/*
 * Feeds test signals to CubicShifter through time-stamped control points and in-place process
 * calls, then judges the output against the input. Most tests go through shiftMono or runCubic,
 * which prepare or reuse a shifter and let the shared run helper step through the input in blocks,
 * asking a Decide function for voicing, period and ratio. Dry or ratio 1 stretches must equal the
 * input four samples earlier, bit for bit, while shifted stretches are checked by median pitch
 * error, step size or peak level. Tests that need exact control over block order, writing or point
 * times call pushControl and process themselves. In those, the points for a block go in before the
 * block is processed.
 */
#include "core/dsp/CubicShifter.h"

#include "ShifterTestSupport.h"
#include "support/AudioThreadProbe.h"
#include "support/Clicks.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace shiftertest;

namespace
{
// Spacing of the control points in samples, about 5 ms at 44.1 kHz. It stays 220 at the other
// rates too, so at 96 kHz the points come about every 2.3 ms.
constexpr int hopSamples = 220;
constexpr int latency = CubicShifter::latencySamples;

// Adapts a shifter to the shared run helper, with one callback for control and one for audio. The
// shifter comes in by reference and keeps its state afterwards, so the caller must have prepared
// it. The result is indexed by channel first, then by sample.
std::vector<std::vector<float>> runCubic (CubicShifter& shifter, const std::vector<std::vector<float>>& input,
                                          const Decide& decide, int block, bool writeOutput = true,
                                          const std::vector<float>* analysis = nullptr)
{
    return run (
        input, block, hopSamples, decide,
        [&] (int64_t t, const Decision& d) {
            // The control point is filled by position, so the order here must follow its fields:
            // stream time, period, ratio, glide, voiced, resync. Period and ratio are narrowed
            // from double to float on the way in.
            shifter.pushControl ({ t, (float) d.periodSamples, (float) d.ratio, d.glideMs, d.voiced, d.resync });
        },
        [&] (float* const* p, int ch, int n, const float* a) { shifter.process (p, ch, n, a, writeOutput); }, analysis);
}

// Runs one channel through a fresh shifter, so no state carries over between calls.
std::vector<float> shiftMono (const std::vector<float>& input, const Decide& decide, double sampleRate = 44100.0,
                              int block = 512)
{
    CubicShifter shifter;
    // The prepared maximum stays 512 whatever the block argument says. The block size test relies
    // on this to hand process a block longer than the shifter was prepared for.
    shifter.prepare (sampleRate, 512, 1400.0f);
    return runCubic (shifter, { input }, decide, block)[0];
}

Decide constantDecision (bool voiced, double periodSamples, double ratio, bool resync = false)
{
    // Captures by value because the returned function outlives the arguments. The glide time is
    // left at the default of Decision.
    return [=] (int64_t) {
        Decision d;
        d.voiced = voiced;
        d.periodSamples = periodSamples;
        d.ratio = ratio;
        d.resync = resync;
        return d;
    };
}

// Demands bit-exact equality, since a dry or ratio 1 path has to read whole samples without any
// interpolation or gain error. The argument from is an index into the output, not the input.
void expectDelayedCopy (const std::vector<float>& out, const std::vector<float>& in, size_t from, const std::string& label)
{
    // Starting no earlier than the latency keeps the unsigned index i - latency from wrapping
    // round. With from = 0 the first comparison is out[4] against in[0], so the first four outputs
    // need a check of their own where they matter.
    for (size_t i = std::max<size_t> (from, latency); i < out.size(); ++i)
        ASSERT_EQ (out[i], in[i - latency]) << label << ", sample " << i;
}
} // namespace

TEST (CubicShifter, geometryFollowsTheSampleRate)
{
    struct Row
    {
        double rate;
        int maxBlock, minPeriod, maxPeriod, spliceFade, wetFade, ringLength, controlCapacity;
    };
    // The numbers can be checked by hand. With a top pitch of 1400 Hz, 44100 / 1400 = 31.5 gives a
    // minimum period of 31, and 5 ms is 220.5 samples, giving a fade of 221. Ring lengths are
    // powers of two. The control capacities fit 64 plus a sixteenth of the block: 512 gives 96 and
    // 4096 gives 320. The 1000 Hz row reaches the lower limits, as 1000 / 1400 would leave a
    // period of zero and 5 ms just five samples.
    const Row rows[] = {
        { 44100.0, 512, 31, 679, 221, 221, 8192, 96 },
        { 48000.0, 512, 34, 739, 240, 240, 8192, 96 },
        { 96000.0, 512, 68, 1477, 480, 480, 16384, 96 },
        { 192000.0, 512, 137, 2954, 960, 960, 32768, 96 },
        { 8000.0, 512, 5, 124, 40, 40, 2048, 96 },
        { 1000.0, 512, 2, 16, 8, 32, 1024, 96 },
        { 44100.0, 4096, 31, 679, 221, 221, 16384, 320 },
        { 44100.0, 0, 31, 679, 221, 221, 8192, 64 }, // no block size: one sample
        { -1.0, 512, 31, 679, 221, 221, 8192, 96 },  // no rate: 44.1 kHz
    };
    for (const auto& row : rows)
    {
        CubicShifter shifter;
        shifter.prepare (row.rate, row.maxBlock, 1400.0f);
        const auto label = "rate " + std::to_string (row.rate) + ", block " + std::to_string (row.maxBlock);
        EXPECT_EQ (shifter.getMinPeriod(), row.minPeriod) << label;
        EXPECT_EQ (shifter.getMaxPeriod(), row.maxPeriod) << label;
        EXPECT_EQ (shifter.getSpliceFadeLength(), row.spliceFade) << label;
        EXPECT_EQ (shifter.getWetFadeSamples(), row.wetFade) << label;
        EXPECT_EQ (shifter.getRingLength(), row.ringLength) << label;
        EXPECT_EQ (shifter.getControlCapacity(), row.controlCapacity) << label;
    }
}

TEST (CubicShifter, latencyMeasuredByCrossCorrelationIsFourSamples)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto label = "rate " + std::to_string (rate);
        const auto noise = signals::whiteNoise (0.4, rate, 0.3f);
        // Noise marked unvoiced measures the dry path; the sung notes below measure the voiced
        // path at ratio 1. Both must show the same delay, or a change of voicing would shift the
        // signal in time.
        EXPECT_EQ (crossCorrelationLag (noise, shiftMono (noise, constantDecision (false, 0.0, 1.0), rate), 50), latency)
            << label;

        signals::VoiceSpec spec;
        spec.sampleRate = rate;
        spec.notes = { { 0.05, 0.25, 57.0 }, { 0.32, 0.5, 60.0 } };
        spec.vibratoCents = 30.0;
        const auto voice = signals::makeVoice (spec);
        const auto out = shiftMono (voice.samples, followVoice (voice, rate, 1.0), rate);
        EXPECT_EQ (crossCorrelationLag (voice.samples, out, 50), latency) << label << " voiced";
    }
}

TEST (CubicShifter, ratioOneOutputsInputDelayedByFourSamples)
{
    const auto voice = sing (middleVoice, 0.8);
    expectDelayedCopy (shiftMono (voice.samples, followVoice (voice, 44100.0, 1.0)), voice.samples, 0, "ratio 1 throughout");

    // After a shift the head re-syncs to the limit with one splice fade, then copies exactly.
    // (A splice running at the switch ends first; then the re-sync fade runs.)
    const int64_t switchAt = 60 * hopSamples;
    const auto decide = [&] (int64_t t) { return followVoice (voice, 44100.0, t < switchAt ? 1.2 : 1.0) (t); };
    const auto out = shiftMono (voice.samples, decide);
    // Proves that the shift was really at work before the switch at sample 13200. Without this, a
    // shifter that ignored the ratio would pass the exact comparison below.
    EXPECT_GT (std::abs (out[10000] - voice.samples[10000 - latency]), 1.0e-4f);
    // Exact copying is expected from 13200 + 2 * 221 + 1 = 13643, which leaves room for a splice
    // fade just begun at the switch and the re-sync fade after it.
    expectDelayedCopy (out, voice.samples, (size_t) switchAt + 2 * 221 + 1, "after the re-sync");
}

TEST (CubicShifter, unvoicedInputOutputsDelayedDry)
{
    CubicShifter shifter;
    shifter.prepare (44100.0, 512, 1400.0f);
    const std::vector<std::vector<float>> input = { signals::bandNoise (0.5, 44100.0, 3000.0, 9000.0, 0.4f),
                                                    signals::whiteNoise (0.5, 44100.0, 0.3f, 5) };
    // The decision still carries a period and a ratio of 2, so the voiced flag alone has to keep
    // the output dry. The two channels hold different noise, which would expose a mix-up between
    // them, and blocks of 300 do not line up with the hops of 220.
    const auto out = runCubic (shifter, input, constantDecision (false, 200.0, 2.0), 300);
    for (size_t c = 0; c < 2; ++c)
    {
        for (int i = 0; i < latency; ++i)
            EXPECT_EQ (out[c][(size_t) i], 0.0f);
        expectDelayedCopy (out[c], input[c], 0, "channel " + std::to_string (c));
    }
}

TEST (CubicShifter, shiftsSungVowelsByTheRequestedSemitones)
{
    for (const auto& v : { lowVoice, middleVoice, highVoice })
    {
        const auto voice = sing (v, 1.0);
        for (int k = -7; k <= 12; ++k)
        {
            // The ratio runs from about 0.667 at -7 semitones to 2 at +12, so the head has to
            // splice both forwards and backwards. The median error tolerates a few badly measured
            // windows but not a steady detuning.
            const double ratio = std::pow (2.0, k / 12.0);
            const auto out = shiftMono (voice.samples, followVoice (voice, 44100.0, ratio));
            EXPECT_LE (medianCentsError (out, voice, ratio, latency, 44100.0, 0.15, 1.0), 3.0)
                << v.name << " voice, " << k << " semitones";
        }
    }
}

TEST (CubicShifter, resyncCorrectsARatioBuiltOnAWrongPeriod)
{
    // The detector read 202 Hz from a 200 Hz tone; the corrector aims at 224.5 Hz. With
    // resync the measured period refines the read rate so that the target is met.
    const double rate = 44100.0;
    const auto tone = signals::sine (200.0, 1.0, rate, 0.5f);
    const double ratio = 224.5 / 202.0;
    for (const bool resync : { false, true })
    {
        const auto out = shiftMono (tone, constantDecision (true, rate / 202.0, ratio, resync));
        // Without resync the tone lands at 200 * 224.5 / 202, about 222.3 Hz; with it, at 224.5
        // Hz. The two lie some 17 cents apart, so the 3 cent tolerance tells them apart.
        const double expected = resync ? 224.5 : 200.0 * ratio;
        std::vector<double> cents;
        // Skips the first 0.2 s so that the start is left out. Each window of 1764 samples holds
        // exactly eight periods of the 200 Hz input, and windows advance by 20 ms.
        for (size_t start = 8820; start + 1764 <= out.size(); start += 882)
            cents.push_back (std::abs (signals::centsBetween (
                signals::estimatePitch (out.data() + start, 1764, rate), expected)));
        EXPECT_LE (signals::median (cents), 3.0) << (resync ? "resync" : "no resync");
    }
}

TEST (CubicShifter, splicesAndVoicingChangesAreClickFree)
{
    const double rate = 44100.0;
    const auto tone = signals::sine (200.0, 1.2, rate, 0.5f);
    const float inputStep = largestStep (tone);
    for (const int k : { -7, -3, 2, 7, 12 })
    {
        const double ratio = std::pow (2.0, k / 12.0);
        const auto steadyOut = shiftMono (tone, constantDecision (true, rate / 200.0, ratio));
        // Reading a tone faster steepens it in proportion, so the allowed step grows with the
        // ratio: at an octave up it is 1.3 * 2 times the input's own. Below ratio 1 the limit
        // stays at the input's step, because dry stretches still pass at full slope.
        EXPECT_LE (largestStep (steadyOut), 1.3f * (float) std::max (1.0, ratio) * inputStep) << k << " semitones";
        // Splices by whole periods keep the level: no dips from misaligned cross-fades.
        for (size_t start = 4410; start + 441 <= steadyOut.size(); start += 441)
        {
            float peak = 0.0f;
            for (size_t i = start; i < start + 441; ++i)
                peak = std::max (peak, std::abs (steadyOut[i]));
            ASSERT_NEAR (peak, 0.5f, 0.05f) << k << " semitones, at " << start;
        }

        const auto switching = [&] (int64_t t) {
            auto d = constantDecision (true, rate / 200.0, ratio) (t);
            // Gives 6600 voiced samples, then 3300 unvoiced, in turn. As 3300 is 15 hops of 220,
            // each change falls exactly on a control point.
            d.voiced = (t / 3300) % 3 != 2;
            return d;
        };
        const auto out = shiftMono (tone, switching);
        EXPECT_LE (largestStep (out), 1.3f * (float) std::max (1.0, ratio) * inputStep) << k << " semitones, switching";
    }
}

// The head meets the newest input with a cross-fade running (a re-sync at ratio 1, a splice
// forward) and the ratio then turns above 1, or a splice back falls due with no room left before
// the limit: the cross-fade runs on with the head (or its source) held at the limit, and no splice
// is a jump. No output step goes beyond the input's own around it (over the period the head reads
// behind). A note sung within cents of the grid turns the ratio around 1 like this.
TEST (CubicShifter, theHeadMeetingTheLimitNeverCutsACrossFadeIntoAStep)
{
    struct Row
    {
        double rate, hz;
        int turnAfter; // samples after the ratio returns to 1 at which it turns above 1
    };
    for (const Row row : { Row { 44100.0, 131.0, 40 }, Row { 48000.0, 131.0, 90 }, Row { 44100.0, 262.0, 1 },
                           Row { 48000.0, 330.0, 150 }, Row { 44100.0, 110.0, 200 } })
    {
        signals::VoiceSpec spec;
        spec.sampleRate = row.rate;
        spec.pulseSource = true;
        spec.jitterCents = 4.0;
        spec.level = 0.25;
        spec.notes = { { 0.0, 3.0, signals::hzToMidi (row.hz) } };
        const auto voice = signals::makeVoice (spec);
        const float period = (float) (row.rate / row.hz);

        CubicShifter shifter;
        shifter.prepare (row.rate, 512, 1400.0f);
        // Cycles of 0.2 s 30 cents down (the head falls behind), ratio 1 (a re-sync), then 20 cents
        // up for 50 ms (the head runs into the limit).
        const auto cycle = (int64_t) (0.25 * row.rate), down = (int64_t) (0.2 * row.rate);
        const auto input = std::vector<float> (voice.samples.begin(), voice.samples.begin() + 11 * cycle);
        std::vector<float> out (input.size(), 0.0f);
        for (int64_t t = 0; t < (int64_t) input.size(); t += cycle)
        {
            // The three points must be pushed in rising time order, since a point drops those
            // already waiting at later times. All of them go in before the cycle's audio, so the
            // turn can fall in the middle of a block.
            shifter.pushControl ({ t, period, std::pow (2.0f, -30.0f / 1200.0f), 0.0f, true, false });
            shifter.pushControl ({ t + down, period, 1.0f, 0.0f, true, false });
            shifter.pushControl ({ t + down + row.turnAfter, period, std::pow (2.0f, 20.0f / 1200.0f), 0.0f, true, false });
            // Works on a copy because process overwrites its buffer, while the untouched input is
            // needed later to judge the steps.
            auto piece = std::vector<float> (input.begin() + t, input.begin() + t + cycle);
            for (int64_t done = 0; done < cycle; done += 256)
            {
                float* p = piece.data() + done;
                shifter.process (&p, 1, (int) std::min<int64_t> (256, cycle - done), nullptr, true);
            }
            std::copy (piece.begin(), piece.end(), out.begin() + t);
        }
        // Drops the latency so that output and input line up in time. The span passed to
        // countClicks is then the longest period plus the latency, about 15.5 ms at 44.1 kHz.
        out.erase (out.begin(), out.begin() + latency);
        const auto clicks = signals::countClicks (input, out, row.rate, (shifter.getMaxPeriod() + latency) / row.rate);
        EXPECT_EQ (clicks.clicks, 0) << row.rate << " Hz, " << row.hz << " Hz voice, turning " << row.turnAfter
                                     << " samples after the re-sync: first at " << clicks.firstAt << " s, step "
                                     << clicks.worstOutputStep << " where the input's is " << clicks.inputStepThere;
    }
}

TEST (CubicShifter, measuresThePeriodEveryHalfPeriod)
{
    const double rate = 44100.0;
    CubicShifter shifter;
    shifter.prepare (rate, 512, 1400.0f);
    auto tone = signals::sine (200.0, 0.3, rate, 0.5f);
    // The nominal period is 3 % off; the measurement finds the real one.
    shifter.pushControl ({ 0, (float) (rate / 206.0), 1.0f, 0.0f, true, false });
    for (size_t start = 0; start < tone.size(); start += 64)
    {
        float* p = tone.data() + start;
        shifter.process (&p, 1, (int) std::min<size_t> (64, tone.size() - start), nullptr, true);
        // Leaves the first 2000 samples, about nine periods, for the measurement to settle before
        // it is judged.
        if (start > 2000)
        {
            ASSERT_NEAR (shifter.getMeasuredPeriod(), 220.5, 0.25) << start;
            // The nominal period is 44100 / 206, about 214 samples, so half of it is 107. The age
            // is read after each block of 64, so a measurement that came late would show here.
            ASSERT_LT (shifter.getSamplesSinceMeasurement(), 107) << start;
        }
    }
    // The tone is 0.3 s or 13230 samples long, so this unvoiced point takes effect on the first
    // sample of the next buffer. Losing the voice must clear the measured period to zero instead
    // of leaving a stale one.
    shifter.pushControl ({ 13230, 0.0f, 1.0f, 0.0f, false, false });
    auto more = signals::sine (200.0, 0.01, rate, 0.5f);
    float* p = more.data();
    shifter.process (&p, 1, (int) more.size(), nullptr, true);
    EXPECT_EQ (shifter.getMeasuredPeriod(), 0.0);
}

TEST (CubicShifter, fourWeakMeasurementsFadeToDryAndAStrongOneRestoresTheShift)
{
    const double rate = 44100.0;
    // 0.3 s of noise, then a 200 Hz tone; a 7-semitone shift is asked for throughout.
    auto input = signals::whiteNoise (0.3, rate, 0.3f, 11);
    const auto tone = signals::sine (200.0, 0.5, rate, 0.5f);
    const size_t toneStart = input.size();
    input.insert (input.end(), tone.begin(), tone.end());
    const double ratio = std::pow (2.0, 7.0 / 12.0);
    // The decision claims a voiced 200 Hz throughout, noise included. The fade to dry therefore
    // has to come from the shifter's own measurements, not from the control points.
    const auto out = shiftMono (input, constantDecision (true, rate / 200.0, ratio));

    // Four measurements, every 110 samples, then a 221-sample fade: dry from then on.
    for (size_t i = 4 * 110 + 221 + 8; i < toneStart; ++i)
        ASSERT_EQ (out[i], input[i - latency]) << i;

    // The tone measures strongly and the shift returns.
    std::vector<double> cents;
    // Allows 4410 samples, 0.1 s, after the tone begins for the measurement to recover and the
    // shift to fade back in. The target is 200 * 1.498, about 299.7 Hz.
    for (size_t start = toneStart + 4410; start + 1764 <= out.size(); start += 882)
    {
        const double expected = 200.0 * ratio;
        cents.push_back (std::abs (signals::centsBetween (
            signals::estimatePitch (out.data() + start, 1764, rate), expected)));
    }
    EXPECT_LE (signals::median (cents), 3.0);
}

TEST (CubicShifter, writeOutputFalseLeavesBufferUntouchedAndKeepsState)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.6);
    const auto decide = followVoice (voice, rate, std::pow (2.0, 3.0 / 12.0));
    const size_t half = 13000;

    CubicShifter reference;
    reference.prepare (rate, 512, 1400.0f);
    const auto expected = runCubic (reference, { voice.samples, voice.samples }, decide, 512)[0];

    // The same stream, with the first part processed without writing.
    CubicShifter shifter;
    shifter.prepare (rate, 512, 1400.0f);
    std::vector<float> first (voice.samples.begin(), voice.samples.begin() + (long) half);
    std::vector<float> firstRight = first;
    int64_t nextHop = 0;
    for (size_t start = 0; start < voice.samples.size(); start += 512)
    {
        const auto n = (int) std::min<size_t> (512, voice.samples.size() - start);
        // Pushes the points that fall inside the coming block before processing it, because a
        // point handed over afterwards would arrive too late for its own time.
        while (nextHop < (int64_t) start + n)
        {
            const auto d = decide (nextHop);
            shifter.pushControl ({ nextHop, (float) d.periodSamples, (float) d.ratio, 0.0f, d.voiced, false });
            nextHop += hopSamples;
        }
        // Only blocks that end by sample 13000 run without output, which makes 25 blocks or 12800
        // samples. From there on the written samples must match the reference exactly, so the
        // ring, head and fades have to advance in the silent part just as they would when writing.
        if (start + (size_t) n <= half)
        {
            float* p[2] = { first.data() + start, firstRight.data() + start };
            shifter.process (p, 2, n, nullptr, false);
        }
        else
        {
            std::vector<float> left (voice.samples.begin() + (long) start, voice.samples.begin() + (long) start + n);
            std::vector<float> right = left;
            float* p[2] = { left.data(), right.data() };
            shifter.process (p, 2, n, nullptr, true);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (left[(size_t) i], expected[start + (size_t) i]) << start + (size_t) i;
        }
    }
    EXPECT_TRUE (std::equal (first.begin(), first.end(), voice.samples.begin()));
    EXPECT_EQ (first, firstRight);
}

TEST (CubicShifter, outputDoesNotDependOnBlockSize)
{
    const auto voice = sing (middleVoice, 0.6);
    std::vector<float> reference;
    // The first size, 512, sets the reference, and the others must equal it bit for bit. A block
    // of 20000 spans about 91 hops, still below the control capacity of 96 expected for this
    // preparation, so its points can all wait at once.
    for (const int block : { 512, 1, 37, 480, 20000 }) // the last is longer than maxBlock
    {
        const auto out = shiftMono (voice.samples, followVoice (voice, 44100.0, 1.35), 44100.0, block);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ (out, reference) << "block " << block;
    }
}

TEST (CubicShifter, laterControlPointsGiveWayToAnEarlierOneAndAFullRingKeepsTheNewest)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.5);
    {
        CubicShifter shifter;
        shifter.prepare (rate, 512, 1400.0f);
        shifter.pushControl ({ 4410, (float) (rate / 220.0), 1.5f, 0.0f, true, false });
        // The point at 2205 is pushed second but lies earlier, so it must remove the shift waiting
        // at 4410. Were that shift kept, the output would stop being a plain delayed copy soon
        // after sample 4410.
        shifter.pushControl ({ 2205, (float) (rate / 220.0), 1.0f, 0.0f, false, false });
        auto buffer = voice.samples;
        float* p = buffer.data();
        shifter.process (&p, 1, (int) buffer.size(), nullptr, true);
        expectDelayedCopy (buffer, voice.samples, 0, "replaced shift");
    }
    {
        CubicShifter shifter;
        shifter.prepare (rate, 512, 1400.0f);
        // Pushes 288 points into a ring that holds 96, without processing in between. If the full
        // ring refused new points, the shift pushed next would be lost and the output would stay
        // dry, about 702 cents from the target.
        for (int i = 0; i < 3 * shifter.getControlCapacity(); ++i)
            shifter.pushControl ({ i, (float) (rate / 220.0), 1.0f, 0.0f, false, false });
        shifter.pushControl ({ 4410, (float) (rate / 220.0), 1.5f, 0.0f, true, false });
        auto buffer = voice.samples;
        float* p = buffer.data();
        shifter.process (&p, 1, (int) buffer.size(), nullptr, true);
        EXPECT_LE (medianCentsError (buffer, voice, 1.5, latency, rate, 0.2, 0.5), 3.0);
    }
}

TEST (CubicShifter, nonFiniteInputAndControlGiveFiniteOutput)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 0.6);
    auto input = voice.samples;
    // Places a bad sample every 1013 samples, alternating NaN and minus infinity: 3000 / 1013 is 2
    // and gives NaN, 4013 / 1013 is 3 and gives the infinity.
    for (size_t i = 3000; i < input.size(); i += 1013)
        input[i] = (i / 1013) % 2 == 0 ? std::nanf ("") : -INFINITY;
    CubicShifter shifter;
    shifter.prepare (rate, 512, 1400.0f);
    const auto decide = [&] (int64_t t) {
        auto d = followVoice (voice, rate, 1.4) (t);
        // The bad fields recur every 5, 7 and 3 hops, so they occur alone and together. At hop 52,
        // for example, ratio, period and glide are all non-finite at once.
        if ((t / hopSamples) % 5 == 2)
            d.ratio = std::nan ("");
        if ((t / hopSamples) % 7 == 3)
            d.periodSamples = INFINITY;
        if ((t / hopSamples) % 3 == 1)
            d.glideMs = -std::numeric_limits<float>::infinity();
        return d;
    };
    const auto out = runCubic (shifter, { input, input }, decide, 512);
    for (const auto& channel : out)
        for (const float x : channel)
            ASSERT_TRUE (std::isfinite (x));
    // Finite output alone could be had by falling silent for good, so the level must show that the
    // voice still comes through.
    EXPECT_GT (signals::rms (out[0].data() + 5000, 20000), 0.05);
}

TEST (CubicShifter, nothingHappensBeforePrepareOrWithoutSamples)
{
    auto buffer = signals::sine (220.0, 0.05, 44100.0);
    const auto original = buffer;
    float* p = buffer.data();
    CubicShifter unprepared;
    // Asks for an octave up, so an unprepared shifter that processed anything would be expected to
    // change the buffer.
    unprepared.pushControl ({ 0, 200.0f, 2.0f, 0.0f, true, false });
    unprepared.process (&p, 1, (int) buffer.size(), nullptr, true);
    EXPECT_EQ (buffer, original);

    CubicShifter shifter;
    shifter.prepare (44100.0, 512, 1400.0f);
    shifter.process (&p, 1, 0, nullptr, true);
    shifter.process (&p, 0, 100, nullptr, true);
    // Here the buffer cannot show a fault, as its address is not passed; the call just has to
    // return without touching the null pointer.
    shifter.process (nullptr, 1, 100, nullptr, true);
    EXPECT_EQ (buffer, original);
}

TEST (CubicShifter, processAndPushControlDoNotAllocateOrLock)
{
    for (const double rate : { 44100.0, 192000.0 })
        for (const int block : { 32, 512 })
        {
            CubicShifter shifter;
            shifter.prepare (rate, 512, 1400.0f);
            const auto voice = sing (middleVoice, 0.3, rate);
            auto left = voice.samples, right = voice.samples;
            const auto hop = (int64_t) (rate / 200.0);
            int64_t nextHop = 0;
            // Opened after prepare and after the buffers are built, since those may allocate.
            // Inside the scope the loop uses stack arrays and existing buffers, so what is counted
            // comes from the shifter, with reset included.
            probe::Scope scope;
            for (size_t start = 0; start + (size_t) block <= left.size(); start += (size_t) block)
            {
                while (nextHop < (int64_t) (start + (size_t) block))
                {
                    shifter.pushControl ({ nextHop, (float) (rate / 220.0), 1.3f, 8.0f, true, true });
                    nextHop += hop;
                }
                float* pointers[2] = { left.data() + start, right.data() + start };
                // Writing alternates from block to block so that both paths are covered. The
                // analysis signal is the untouched voice, because left and right are overwritten
                // in place.
                shifter.process (pointers, 2, block, voice.samples.data() + start, (start / (size_t) block) % 2 == 0);
            }
            shifter.reset();
            const auto counts = scope.finish();
            EXPECT_EQ (counts.allocations, 0) << rate << " Hz, block " << block;
            EXPECT_EQ (counts.locks, 0) << rate << " Hz, block " << block;
        }
}

TEST (CubicShifter, ratioGlidesWithTheGivenTimeConstant)
{
    const double rate = 44100.0;
    const auto voice = sing (middleVoice, 1.0);
    const int64_t step = 44 * hopSamples;
    const double target = std::pow (2.0, 7.0 / 12.0);
    const auto decide = [&] (int64_t t) {
        auto d = followVoice (voice, rate, t < step ? 1.0 : target) (t);
        d.glideMs = 50.0f;
        return d;
    };
    const auto out = shiftMono (voice.samples, decide);
    const auto pitchAt = [&] (int64_t inputCentre) {
        // Centres a 20 ms window, 882 samples, on the output that belongs to the given input time,
        // hence the added latency and the 441 taken off.
        const auto start = (size_t) (inputCentre + latency - 441);
        return signals::estimatePitch (out.data() + start, 882, rate);
    };
    // This lies 25 ms after the step, half the 50 ms time constant. An exponential glide has then
    // covered 1 - exp(-0.5), about 39 % or 275 of the 700 cents. The bounds of 105 and 490 are
    // wide because the pitch moves within the window, yet they rule out both an instant jump and a
    // stuck ratio.
    const double early = signals::centsBetween (pitchAt (step + 1102), 220.0);
    EXPECT_GT (early, 0.15 * 700.0);
    EXPECT_LT (early, 0.7 * 700.0);
    // After 17640 samples, 0.4 s or eight time constants, less than a quarter of a cent of an
    // exponential glide remains, so the 3 cents are left for measurement error.
    EXPECT_NEAR (signals::centsBetween (pitchAt (step + 17640), 220.0), 700.0, 3.0);
}
