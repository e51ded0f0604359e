/*
 * Measures how fast takes are analysed: pitch, notes and unvoiced regions, the data derived on
 * import, the algorithm judge and the polyphonic analyses. Each case makes its synthetic audio
 * before the benchmark loop, and the judge and polyphonic cases their base analysis too; a steady
 * clock read inside the loop then limits the speed counters to the analysis calls. The takes sit
 * in static vectors that keep the last one made, so a repeated request for the same take costs
 * nothing. Each case runs one iteration, so its figures come from a single pass.
 */
#include "manual/analysis/AlgorithmAnalysis.h"
#include "manual/analysis/AlgorithmJudge.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/ImportedAudio.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "BenchTakes.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
// Has to equal the default rate of sungTake: the judge case asks for a take at that default and
// passes this constant on as the take's rate.
constexpr double rate = 44100.0;

using benchtakes::peakRssMegabytes;
using benchtakes::sungTake;

// The whole analysis of a take: pitch frames and notes, then the unvoiced regions.
void WholeTakeAnalysis (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const double takeRate = (double) state.range (1);
    // Refers to a static vector that a call with another length or rate overwrites, so it must not
    // be kept beyond this case.
    const auto& take = sungTake (seconds, takeRate);
    // Read once the take exists, so the growth counter leaves the take's own memory out. The peak
    // is a high-water mark that never falls: if an earlier case reached 900 MB and this one needs
    // 700, the growth is 0.
    const double rssBefore = peakRssMegabytes();
    double elapsed = 0.0, pitchElapsed = 0.0;
    size_t frames = 0, notes = 0, regions = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto analysis = quillo::manual::analyseTake (take.data(), (int64_t) take.size(), takeRate,
                                                     quillo::manual::AnalysisParams {}, [] (float) { return true; });
        pitchElapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        auto unvoiced = quillo::manual::analyseUnvoiced (take.data(), (int64_t) take.size(), takeRate, *analysis,
                                                         [] (float) { return true; });
        // Counts from the same start as the pitch time, so it holds both stages, and the unvoiced
        // share is the difference of the two.
        elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        frames = analysis->frames.size();
        notes = analysis->notes.size();
        regions = unvoiced->regions.size();
        benchmark::DoNotOptimize (unvoiced);
    }
    // A 600 s take done in 12 s, 10 of them on pitch, gives 50 here, 60 for pitch and 600 / 2 =
    // 300 for the unvoiced stage.
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
    state.counters["pitchRealTimeFactor"] = seconds * (double) state.iterations() / pitchElapsed;
    state.counters["unvoicedRealTimeFactor"] = seconds * (double) state.iterations() / (elapsed - pitchElapsed);
    state.counters["frames"] = (double) frames;
    state.counters["notes"] = (double) notes;
    state.counters["regions"] = (double) regions;
    // Decimal megabytes: 60 s at 44100 Hz is 2,646,000 floats, about 10.6. The peak figures divide
    // kilobytes by 1024, so their unit is slightly larger.
    state.counters["takeMB"] = (double) take.size() * sizeof (float) / 1.0e6;
    state.counters["peakRssMB"] = peakRssMegabytes();
    state.counters["peakRssGrowthMB"] = peakRssMegabytes() - rssBefore;
}
BENCHMARK (WholeTakeAnalysis)
    ->Args ({ 60, 44100 })
    ->Args ({ 600, 44100 })
    ->Args ({ 600, 48000 })
    ->Args ({ 1800, 44100 })
    ->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

// The import derivations of a stereo take: mono mix, fingerprint and overview.
void ImportDerivations (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const auto& take = sungTake (seconds);
    juce::AudioBuffer<float> stereo (2, (int) take.size());
    // The second channel is quieter, so the mix and the fingerprint work on two channels that
    // differ.
    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, take.data(), (int) take.size(), ch == 0 ? 1.0f : 0.8f);
    double elapsed = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto mono = quillo::manual::mixToMono (stereo);
        auto overview = quillo::manual::makeOverview (mono);
        auto fingerprint = quillo::manual::audioFingerprint (stereo);
        elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (fingerprint);
        benchmark::DoNotOptimize (overview);
    }
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
}
BENCHMARK (ImportDerivations)->Arg (60)->Arg (1800)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

// Chords of three harmonic tones (an organ), a new chord every two seconds, tiled to the length.
const std::vector<float>& chordTake (double seconds)
{
    static std::vector<float> take;
    static double made = 0.0;
    // The length alone is the key because the rate is constant here. A new length rewrites the
    // same vector, which also changes what earlier callers' references show.
    if (made == seconds)
        return take;
    // MIDI note numbers. Four chords of two seconds each fill the eight-second cycle exactly, so a
    // change to either count must keep the three in step.
    const double chords[4][3] = { { 60, 64, 67 }, { 57, 60, 64 }, { 53, 57, 60 }, { 55, 59, 62 } };
    std::vector<float> cycle ((size_t) (8.0 * rate), 0.0f);
    for (size_t i = 0; i < cycle.size(); ++i)
    {
        const double t = (double) i / rate;
        // At t = 5.3 s this gives 2, the third chord, and the time within the chord is 1.3 s.
        const auto c = (size_t) (t / 2.0) % 4;
        const double local = std::fmod (t, 2.0);
        // Ramps each chord in and out over 20 ms: 0.01 s after its start the gain is 0.5. It is
        // near zero at each chord change and where the cycle repeats, so the joins do not click.
        const double g = std::min ({ 1.0, local / 0.02, (2.0 - local) / 0.02 });
        double v = 0.0;
        for (double m : chords[c])
            for (int h = 1; h <= 8; ++h)
                v += std::sin (6.283185307179586 * h * signals::midiToHz (m) * t) / h;
        // Harmonic h has amplitude 1/h, and the eight add up to about 2.72. Three tones then reach
        // at most 8.15, which the factor 0.05 brings down to about 0.41, well below full scale.
        cycle[i] = (float) (0.05 * g * v);
    }
    take.resize ((size_t) (seconds * rate));
    for (size_t i = 0; i < take.size(); ++i)
        take[i] = cycle[i % cycle.size()];
    made = seconds;
    return take;
}

// The algorithm judge over a sung take, its base analysis made beforehand.
void AlgorithmJudge (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const auto& take = sungTake (seconds);
    // Made outside the loop, so the timing holds the judge's own work and not the analysis it
    // starts from.
    const auto analysis = quillo::manual::analyseTake (take.data(), (int64_t) take.size(), rate,
                                                       quillo::manual::AnalysisParams {}, {});
    double elapsed = 0.0;
    quillo::manual::AlgorithmVerdict verdict;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        verdict = quillo::manual::judgeAlgorithm (take.data(), (int64_t) take.size(), rate, *analysis);
        elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (verdict);
    }
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
    // The inverse view of the real-time factor: a factor of 50 is 20 ms per second of audio.
    state.counters["msPerSecondOfAudio"] = 1000.0 * elapsed / (seconds * (double) state.iterations());
    state.counters["detected"] = (double) verdict.detected;
    state.counters["confidence"] = verdict.confidence;
    state.counters["peakRssMB"] = peakRssMegabytes();
}
BENCHMARK (AlgorithmJudge)->Arg (60)->Arg (600)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

// The polyphonic analysis (Poly Sustain and Poly Attack) over organ chords.
void PolyphonicAnalysis (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const bool attack = state.range (1) != 0;
    const auto& take = chordTake (seconds);
    // Built once and shared as const, so the timed call starts from a finished base analysis.
    std::shared_ptr<const quillo::manual::Analysis> base = quillo::manual::analyseTake (
        take.data(), (int64_t) take.size(), rate, quillo::manual::AnalysisParams {}, {});
    const auto kind = attack ? quillo::manual::AlgorithmKind::polyAttack : quillo::manual::AlgorithmKind::polySustain;
    double elapsed = 0.0;
    size_t notes = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto a = quillo::manual::buildAnalysisForAlgorithm (kind, take.data(), (int64_t) take.size(), rate, base,
                                                            [] { return true; });
        elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        notes = a->notes.size();
        benchmark::DoNotOptimize (a);
    }
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
    state.counters["msPerSecondOfAudio"] = 1000.0 * elapsed / (seconds * (double) state.iterations());
    state.counters["notes"] = (double) notes;
    state.counters["peakRssMB"] = peakRssMegabytes();
}
// The arguments are seconds and kind, 0 for sustain and 1 for attack; the 600 s take runs for
// sustain alone.
BENCHMARK (PolyphonicAnalysis)
    ->Args ({ 60, 0 })
    ->Args ({ 60, 1 })
    ->Args ({ 600, 0 })
    ->Unit (benchmark::kSecond)
    ->Iterations (1)
    ->UseRealTime();
} // namespace
