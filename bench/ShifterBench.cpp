// CPU cost of the two pitch shifters per second of stereo audio, with a sung vowel and one
// control point per 5 ms hop. Counters: "realTimeFactor" is audio seconds per CPU second
// (higher is better); "cpuPerAudioSecond" the CPU seconds one audio second costs.

#include "core/dsp/CubicShifter.h"
#include "core/dsp/SincShifter.h"

#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// Used both to prepare the shifters and as the length of each process call, so the two agree.
constexpr int blockSize = 512;

struct Material
{
    // The shifters get writable pointers into left and right. The analysis signal is a separate
    // copy, so it keeps the original vowel whatever is written to the other two.
    std::vector<float> left, right, analysis;
    double periodSamples = 0.0;
};

Material makeMaterial (double sampleRate)
{
    Material m;
    const auto voice = signals::makeSteadyVowel (220.0, 1.0, sampleRate, signals::Vowel::a);
    m.left = voice.samples;
    m.right = voice.samples;
    m.analysis = voice.samples;
    // One cycle of the 220 Hz vowel, about 200.5 samples at 44.1 kHz. The pitch is steady, so this
    // one value serves every control point.
    m.periodSamples = sampleRate / 220.0;
    return m;
}

// Here `samples` counts frames, not frames times channels: a stereo block of 512 adds 512.
void reportRate (benchmark::State& state, double sampleRate, int64_t samples)
{
    const double audioSeconds = (double) samples / sampleRate;
    state.counters["realTimeFactor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // kInvert gives the reciprocal of the rate. Ten audio seconds in 0.1 CPU seconds read as 100
    // above and 0.01 here.
    state.counters["cpuPerAudioSecond"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: sample rate, ratio x 1000, formant semitones, Ultra x 100.
void sincShifter (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto ratio = (float) ((double) state.range (1) / 1000.0);
    const auto formant = (float) state.range (2);
    const auto ultra = (float) ((double) state.range (3) / 100.0);
    auto m = makeMaterial (rate);
    // Rounded to whole samples: 220.5 becomes 221 at 44.1 kHz, while 96 kHz gives exactly 480.
    const auto hop = (int64_t) std::lround (rate * 0.005);
    SincShifter shifter;
    shifter.prepare (rate, blockSize, 2, 1000.0f);

    int64_t position = 0, nextHop = 0, processed = 0;
    size_t offset = 0;
    for (auto _ : state)
    {
        // Only the read offset wraps. The stream position keeps growing, so control points stay in
        // ascending order across the jump.
        if (offset + blockSize > m.left.size())
            offset = 0;
        // Pushes each control point that falls inside this block before the block is processed.
        // With a hop of 221 the first block gets points 0, 221 and 442, the second 663 and 884.
        while (nextHop < position + blockSize)
        {
            shifter.pushControl (nextHop, (float) m.periodSamples, ratio, true, 8.0f, false, ultra, -1);
            nextHop += hop;
        }
        float* channels[2] = { m.left.data() + offset, m.right.data() + offset };
        // Called for each block, so its cost is part of the result.
        shifter.setFormantSemitones (formant);
        shifter.process (channels, 2, blockSize, m.analysis.data() + offset);
        benchmark::DoNotOptimize (channels[0][0]);
        position += blockSize;
        processed += blockSize;
        offset += blockSize;
    }
    reportRate (state, rate, processed);
}

// Arguments: sample rate, ratio x 1000.
void cubicShifter (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto ratio = (float) ((double) state.range (1) / 1000.0);
    auto m = makeMaterial (rate);
    const auto hop = (int64_t) std::lround (rate * 0.005);
    CubicShifter shifter;
    shifter.prepare (rate, blockSize, 1400.0f);

    int64_t position = 0, nextHop = 0, processed = 0;
    size_t offset = 0;
    for (auto _ : state)
    {
        if (offset + blockSize > m.left.size())
            offset = 0;
        // The same schedule as in sincShifter: points up to the block's end go in first, and
        // nextHop carries over to the next block.
        while (nextHop < position + blockSize)
        {
            shifter.pushControl ({ nextHop, (float) m.periodSamples, ratio, 0.0f, true, true });
            nextHop += hop;
        }
        float* channels[2] = { m.left.data() + offset, m.right.data() + offset };
        shifter.process (channels, 2, blockSize, m.analysis.data() + offset, true);
        benchmark::DoNotOptimize (channels[0][0]);
        position += blockSize;
        processed += blockSize;
        offset += blockSize;
    }
    reportRate (state, rate, processed);
}

// The full grid of 3 rates, 4 ratios, 2 formant shifts and 2 Ultra settings makes 48 runs. The
// order in Args must match the state.range indices in sincShifter.
void sincArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "rate", "ratioX1000", "formant", "ultraX100" });
    for (const int rate : { 44100, 96000, 192000 })
        for (const int ratio : { 588, 1000, 2000, 4000 }) // 1/1.7, 1, 2, 4
            for (const int formant : { 0, 12 })
                for (const int ultra : { 0, 100 })
                    b->Args ({ rate, ratio, formant, ultra });
}

// Uses the same rates and ratios as sincArguments, so the two shifters can be compared run by run;
// 12 runs in all.
void cubicArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "rate", "ratioX1000" });
    for (const int rate : { 44100, 96000, 192000 })
        for (const int ratio : { 588, 1000, 2000, 4000 })
            b->Args ({ rate, ratio });
}
} // namespace

BENCHMARK (sincShifter)->Apply (sincArguments)->Unit (benchmark::kMicrosecond);
BENCHMARK (cubicShifter)->Apply (cubicArguments)->Unit (benchmark::kMicrosecond);
