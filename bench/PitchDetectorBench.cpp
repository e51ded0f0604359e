/*
 * Times the pitch detector and the pitch corrector on a two-second synthetic sung phrase. Each
 * benchmark builds its audio and a prepared detector before its loop, so the timed part is the
 * streaming work. The detector carries its state from one iteration to the next, as it would in a
 * running stream. The corrector benchmark first runs the detector over the whole phrase, stores
 * the estimates, then replays them in a circle, so detection stays out of its figure.
 */
#include "core/dsp/PitchCorrector.h"
#include "core/dsp/PitchDetector.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
std::vector<float> sungMaterial (double rate)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.vibratoCents = 30.0;
    spec.jitterCents = 5.0;
    spec.breathLevel = 0.05;
    spec.glideSeconds = 0.15;
    // Start, end and pitch of four adjoining notes. The fractional pitches lie between semitones,
    // so the corrector has something to correct. Keep the phrase longer than one second, because
    // detectorPerSecond reads a full second without a bounds check.
    spec.notes = { { 0.0, 0.5, 57.3 }, { 0.5, 1.0, 62.6 }, { 1.0, 1.5, 66.2 }, { 1.5, 2.0, 52.9 } };
    return signals::makeVoice (spec).samples;
}

PitchDetector preparedDetector (double rate)
{
    PitchDetector d;
    // Read, change and write back, so every setting but maxHz keeps its default.
    auto c = d.getConfig();
    c.maxHz = 1400.0f;
    d.setConfig (c);
    d.prepare (rate, 512);
    return d;
}

// One detector hop (one estimate) of sung material.
void detectorPerHop (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto audio = sungMaterial (rate);
    auto detector = preparedDetector (rate);
    const size_t hop = (size_t) detector.hop();
    size_t pos = 0;
    for (auto _ : state)
    {
        // Wraps before a hop that would run past the end; the detector isn't reset at the jump.
        if (pos + hop > audio.size())
            pos = 0;
        detector.process (audio.data() + pos, (int) hop);
        benchmark::DoNotOptimize (detector.result());
        pos += hop;
    }
    state.SetItemsProcessed ((int64_t) state.iterations());
    state.counters["hop"] = (double) hop;
    // Audio seconds processed, which kIsRate divides by the elapsed time.
    state.counters["realTimeFactor"] = benchmark::Counter ((double) state.iterations() * (double) hop / rate,
                                                           benchmark::Counter::kIsRate);
}

// One second of audio in 512-sample blocks.
void detectorPerSecond (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto audio = sungMaterial (rate);
    auto detector = preparedDetector (rate);
    const size_t second = (size_t) rate;
    for (auto _ : state)
    {
        // The last block may be short: 44100 samples make 86 blocks of 512 and one of 68.
        for (size_t pos = 0; pos < second; pos += 512)
            detector.process (audio.data() + pos, (int) std::min<size_t> (512, second - pos));
        benchmark::DoNotOptimize (detector.result());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * (int64_t) second);
}

void correctorPerFrame (benchmark::State& state)
{
    const bool periodDomain = state.range (0) != 0;
    const double rate = 44100.0;
    const auto audio = sungMaterial (rate);
    auto detector = preparedDetector (rate);
    std::vector<PitchDetector::Result> frames;
    for (size_t pos = 0; pos + 221 <= audio.size(); pos += 221)
    {
        // 221 samples are about 5 ms at 44.1 kHz. The flag is read once per chunk, so a chunk adds
        // at most one frame.
        detector.process (audio.data() + pos, 221);
        if (detector.newResult)
            frames.push_back (detector.result());
        // Cleared by the reader, so an old estimate isn't stored again as a new one.
        detector.newResult = false;
    }
    PitchCorrector corrector;
    corrector.prepare (rate, detector.hop());
    quillo::dsp::CorrectionParams p;
    p.scale = 1;
    p.periodDomain = periodDomain;
    p.smoothingMs = 10.0f;
    corrector.setParams (p);
    size_t i = 0;
    for (auto _ : state)
    {
        // Set again for each frame, so the measured time includes this call.
        corrector.setParams (p);
        benchmark::DoNotOptimize (corrector.process (frames[i]));
        if (++i == frames.size())
            i = 0;
    }
    state.SetItemsProcessed ((int64_t) state.iterations());
    state.SetLabel (periodDomain ? "period-domain path" : "normal path");
}
} // namespace

BENCHMARK (detectorPerHop)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (detectorPerSecond)->Arg (44100)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (correctorPerFrame)->Arg (0)->Arg (1)->Unit (benchmark::kNanosecond);
