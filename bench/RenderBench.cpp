#include "manual/analysis/Analysis.h"
#include "manual/render/NoteSnapshotBuilder.h"
#include "manual/render/TimeWarp.h"
#include "support/Signals.h"
#include "support/SnapshotFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double renderRate = 44100.0;

// A 60-second sung take (110 notes with vibrato and gaps), its analysis and its notes.
snapshotfixture::AnalysedTake makeMaterial()
{
    signals::VoiceSpec spec;
    spec.sampleRate = renderRate;
    for (double t = 0.2; t + 0.45 < 60.0; t += 0.55)
        spec.notes.push_back ({ t, t + 0.4, 55.0 + ((int) (t * 7.0) % 12) + 0.2 });
    spec.vibratoCents = 30.0;
    return snapshotfixture::analyse (signals::makeVoice (spec).samples, (int) (60.0 * renderRate), renderRate, "bench");
}

const snapshotfixture::AnalysedTake& material()
{
    static const auto m = makeMaterial();
    return m;
}

// Every other note transposed (arg 0: none moved; 1: every tenth note also moved by 50 ms);
// arg 1 renders again with the previous snapshot after one more note was edited.
void NoteByNoteRender60s (benchmark::State& state)
{
    const auto& m = material();
    auto notes = m.notes;
    for (size_t i = 0; i < notes.size(); i += 2)
        notes[i].transpose = 2.0;
    if (state.range (0) == 1)
        for (size_t i = 0; i < notes.size(); i += 10)
            notes[i].timeOffset = 0.05;
    const bool cached = state.range (1) == 1;
    const auto previous = cached ? quillo::manual::buildSnapshot (m.source, m.analysis.get(), notes, nullptr, {}, {}, nullptr)
                                 : nullptr;
    if (cached)
        notes[1].transpose = -1.0;
    for (auto _ : state)
    {
        auto s = quillo::manual::buildSnapshot (m.source, m.analysis.get(), notes, previous.get(), {}, {}, nullptr);
        benchmark::DoNotOptimize (s);
        state.counters["rendered"] = s->rangesRendered;
        state.counters["reused"] = s->rangesReused;
    }
    state.counters["realTimeFactor"] = benchmark::Counter (60.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (NoteByNoteRender60s)->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 1, 0 })->Args ({ 1, 1 })->Unit (benchmark::kMillisecond);

// The timing pass of a 60 s take slowed to 0.9 times its tempo.
void TimingPass60s (benchmark::State& state)
{
    const auto& m = material();
    auto snapshot = std::make_shared<quillo::manual::RenderSnapshot>();
    snapshot->baseAudio = m.source.audio;
    snapshot->sampleRate = renderRate;
    const quillo::manual::TimeWarpMap retime = { { 0.0, 0.0 }, { 60.0 / 0.9, 60.0 } };
    for (auto _ : state)
    {
        auto s = quillo::manual::applyTimingPass (snapshot, retime, nullptr, {});
        benchmark::DoNotOptimize (s);
    }
    state.counters["realTimeFactor"] = benchmark::Counter (60.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (TimingPass60s)->Unit (benchmark::kMillisecond);
} // namespace
