/*
 * Times the building of render snapshots from edited notes, for single-voice takes and for chords.
 * Each benchmark synthesises its audio and fills in the notes by hand before the loop, so neither
 * synthesis nor note detection is timed. The loop then builds the same snapshot from unchanged
 * input in every iteration. Both report how many seconds of take are built per second of elapsed
 * time.
 */
#include "manual/render/PolySnapshotBuilder.h"
#include "manual/render/SegmentSnapshotBuilder.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace quillo::manual;

namespace
{
constexpr double rate = 48000.0;

struct Take
{
    SourceAudio source;
    std::vector<ManualDocument::Note> notes;
};

// Sung notes of 0.4 s every 0.6 s over `seconds`, stereo, one document note per sung note.
Take sungTake (double seconds)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    Take take;
    // The bound keeps more than 0.1 s free after the last note's end.
    for (double t = 0.1; t + 0.5 < seconds; t += 0.6)
    {
        // Whole semitones from 55 to 61; the first note, at 0.1 s, gets 56.
        const double midi = 55.0 + (double) ((int) (t * 10) % 7);
        spec.notes.push_back ({ t, t + 0.4, midi });
        ManualDocument::Note n;
        n.start = t;
        n.end = t + 0.4;
        n.centre = (float) midi;
        take.notes.push_back (n);
    }
    auto samples = signals::makeVoice (spec).samples;
    // Pads with silence or trims to the exact length, so 30 s is 1,440,000 samples whatever
    // makeVoice returned.
    samples.resize ((size_t) (seconds * rate), 0.0f);
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, (int) samples.size());
    for (int c = 0; c < 2; ++c)
        audio->copyFrom (c, 0, samples.data(), (int) samples.size());
    take.source.audio = audio;
    // Both channels hold the same signal, so the mono version is simply a copy of it, with no
    // mixing down.
    take.source.mono = std::make_shared<const std::vector<float>> (samples);
    take.source.sampleRate = rate;
    take.source.fingerprint = "bench-take";
    return take;
}

void reportRealTime (benchmark::State& state, double seconds)
{
    state.counters["takeSeconds"] = seconds;
    // A 30 s take built in 0.5 s reads as 60.
    state.counters["realTimeFactor"] = benchmark::Counter (seconds * (double) state.iterations(),
                                                           benchmark::Counter::kIsRate);
}

// Every note of a 30 s take edited: kind 0 rhythmic (gain only), 1 general (transpose, no
// previous render), 2 general re-render after a gain change (every piece reused).
void SegmentSnapshot (benchmark::State& state)
{
    const double seconds = 30.0;
    auto take = sungTake (seconds);
    const int mode = (int) state.range (0);
    for (size_t i = 0; i < take.notes.size(); ++i)
    {
        take.notes[i].gainDb = -3.0;
        // Alternates up and down, so neighbouring notes never share a transposition.
        if (mode > 0)
            take.notes[i].transpose = i % 2 == 0 ? 2.0 : -3.0;
    }
    const auto kind = mode == 0 ? AlgorithmKind::rhythmic : AlgorithmKind::general;
    std::shared_ptr<const RenderSnapshot> previous;
    if (mode == 2)
    {
        // Built once, outside the timed loop, with the gain at -3 dB. The notes then go to -6 dB
        // with their transpositions untouched, so the two builds differ in gain alone.
        previous = buildSegmentSnapshot (take.source, kind, take.notes, nullptr, {});
        for (auto& n : take.notes)
            n.gainDb = -6.0;
    }
    for (auto _ : state)
    {
        // `previous` is null in modes 0 and 1. In mode 2 it stays the first render and isn't
        // replaced by the new snapshot, so each iteration has the same pieces to reuse.
        auto snapshot = buildSegmentSnapshot (take.source, kind, take.notes, previous.get(), {});
        benchmark::DoNotOptimize (snapshot);
    }
    reportRealTime (state, seconds);
}
BENCHMARK (SegmentSnapshot)->ArgName ("mode")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// A 10 s three-note chord of eight partials each, with `edited` of its notes transposed.
void PolySnapshot (benchmark::State& state)
{
    const double seconds = 10.0;
    const bool attack = state.range (0) != 0;
    const int edited = (int) state.range (1);
    const double hz[] = { 196.0, 246.94, 293.66 };
    std::vector<float> mix ((size_t) (seconds * rate), 0.0f);
    // Filled in by hand with the known frequencies, so the builder doesn't depend on how well a
    // chord is detected.
    auto poly = std::make_shared<PolyAnalysis>();
    poly->sampleRate = rate;
    poly->fftSize = 4096;
    poly->hop = 512;
    std::vector<ManualDocument::Note> notes;
    for (int v = 0; v < 3; ++v)
    {
        for (size_t i = 0; i < mix.size(); ++i)
            for (int h = 1; h <= 8; ++h)
                mix[i] += (float) (0.05 / h * std::sin (2.0 * juce::MathConstants<double>::pi * h * hz[v] * i / rate));
        PolyNote pn;
        pn.pitch = (float) signals::hzToMidi (hz[v]);
        // One entry per hop: 480,000 samples give 937. The 512 here must match poly->hop.
        pn.frequencies.assign (mix.size() / 512, (float) hz[v]);
        pn.strengths.assign (mix.size() / 512, 1.0f);
        poly->notes.push_back (pn);
        ManualDocument::Note n;
        n.start = 0.1;
        n.end = seconds - 0.1;
        n.centre = pn.pitch;
        // Transposes the first `edited` voices: 1 moves just the 196 Hz note, 3 moves the whole
        // chord.
        n.transpose = v < edited ? 2.0 : 0.0;
        notes.push_back (n);
    }
    SourceAudio source;
    auto audio = std::make_shared<juce::AudioBuffer<float>> (1, (int) mix.size());
    audio->copyFrom (0, 0, mix.data(), (int) mix.size());
    source.audio = audio;
    source.sampleRate = rate;
    source.fingerprint = "bench-chord";
    Analysis analysis;
    analysis.poly = poly;
    for (auto _ : state)
    {
        auto snapshot = buildPolySnapshot (source, analysis, notes, {}, attack);
        benchmark::DoNotOptimize (snapshot);
    }
    reportRealTime (state, seconds);
}
BENCHMARK (PolySnapshot)->ArgNames ({ "attack", "edited" })->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 0, 3 })
    ->Unit (benchmark::kMillisecond);
} // namespace
