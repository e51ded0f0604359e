// Scan capture on the audio thread and the exports of a long take.

#include "BenchTakes.h"
#include "manual/session/ManualSession.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace quillo::manual;

namespace
{
using Clock = std::chrono::steady_clock;

// One block handed to an armed scan, as the processor's audio callback does it (stereo, 512
// frames, 48 kHz). The recording is re-armed before its ring could fill.
void scanCaptureBlock (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessivo-bench-scan");
    folder.createDirectory();
    const auto& phrase = benchtakes::sungTake (20.0);
    const float* channels[] = { phrase.data(), phrase.data() + 1 };
    ManualSession session;
    session.setProcessingRate (48000.0);
    double seconds = 0.0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto file = folder.getChildFile ("scan.wav");
        file.deleteFile();
        session.armScan (file, {});
        state.ResumeTiming();

        const auto start = Clock::now();
        int64_t position = 0;
        for (int b = 0; b < 200; ++b, position += 512)
            session.captureBlock (channels, 2, 512, position, 48000.0, true, true, false);
        seconds += std::chrono::duration<double> (Clock::now() - start).count();
        blocks += 200;

        state.PauseTiming();
        session.cancelScan();
        session.poll();
        state.ResumeTiming();
    }
    state.counters["nsPerBlock"] = seconds * 1.0e9 / (double) blocks;
    folder.deleteRecursively();
}
BENCHMARK (scanCaptureBlock)->Iterations (50)->Unit (benchmark::kMillisecond);

// A whole take written as the edited WAV export: Arg 0 as rendered, Arg 1 through the live
// correction first.
void takeExport (benchmark::State& state)
{
    const double seconds = 600.0;
    const auto& take = benchtakes::sungTake (seconds);
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, (int) take.size());
    for (int c = 0; c < 2; ++c)
        audio->copyFrom (c, 0, take.data(), (int) take.size());
    auto snapshot = std::make_shared<RenderSnapshot>();
    snapshot->sampleRate = 44100.0;
    snapshot->baseAudio = audio;
    for (double t = 0.0; t < seconds; t += 0.01)
        snapshot->pitchSpans.push_back ({ t, t + 0.01, 60.3f, -1.0f, 0.9f });

    quillo::dsp::CorrectionParams live;
    live.amount = 100.0f;
    const auto target = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessivo-bench-export.wav");
    double elapsed = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const auto result = ManualSession::renderForExport (snapshot, target, state.range (0) != 0 ? &live : nullptr);
        elapsed += std::chrono::duration<double> (Clock::now() - start).count();
        if (result.isNotEmpty())
            state.SkipWithError (result.toRawUTF8());
    }
    target.deleteFile();
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
}
BENCHMARK (takeExport)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
} // namespace
