// CPU cost of Manual-mode playback per second of stereo audio: the snapshot read alone,
// with a cross-fade running, and with the live refinement re-correcting a sung take.
// Counters: "realTimeFactor" is audio seconds per CPU second (higher is better).

#include "manual/render/ManualPlayback.h"

#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::shared_ptr<const quillo::manual::RenderSnapshot> makeTake (double rate, float gain)
{
    auto voice = signals::makeSteadyVowel (signals::midiToHz (61.4), 4.0, rate).samples;
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, (int) voice.size());
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < voice.size(); ++i)
            audio->setSample (c, (int) i, gain * voice[i]);
    auto s = std::make_shared<quillo::manual::RenderSnapshot>();
    s->sampleRate = rate;
    s->baseAudio = audio;
    for (double t = 0.0; t < 4.0; t += 0.01)
    {
        quillo::manual::PitchSpan span;
        span.start = t;
        span.end = t + 0.01;
        span.pitch = 61.4f;
        span.confidence = 0.9f;
        s->pitchSpans.push_back (span);
    }
    return s;
}

// Arguments: sample rate, block size, mode (0 plain, 1 cross-fade every block, 2 live refinement).
void manualPlayback (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const int mode = (int) state.range (2);
    quillo::manual::ManualPlayback playback;
    playback.prepare (rate);
    const auto a = makeTake (rate, 1.0f);
    const auto b = makeTake (rate, 0.5f);
    playback.setSnapshot (a);

    quillo::dsp::CorrectionParams live;
    live.scale = 1;
    quillo::manual::PlaybackPlacement placement;
    placement.duration = 4.0;
    juce::AudioBuffer<float> out (2, block);
    const int64_t wrap = (int64_t) (3.5 * rate);
    int64_t pos = 0, processed = 0;
    bool flip = false;
    for (auto _ : state)
    {
        if (mode == 1)
        {
            state.PauseTiming();
            playback.setSnapshot (flip ? a : b); // a fade starts on the next block
            flip = ! flip;
            state.ResumeTiming();
        }
        playback.renderBlock (out.getArrayOfWritePointers(), 2, block, pos, rate, placement, true,
                              mode == 2 ? &live : nullptr, nullptr);
        benchmark::DoNotOptimize (out.getReadPointer (0)[0]);
        pos = (pos + block) % wrap;
        processed += block;
    }
    state.counters["realTimeFactor"] = benchmark::Counter ((double) processed / rate, benchmark::Counter::kIsRate);
}
BENCHMARK (manualPlayback)
    ->ArgNames ({ "rate", "block", "mode" })
    ->ArgsProduct ({ { 44100, 96000 }, { 64, 512 }, { 0, 1, 2 } });
} // namespace
