// ARA costs: the playback renderer's audio-thread block with 1, 10 and 50 assigned regions
// (stereo, 512-frame blocks at 48 kHz, every region playing at once), and the document
// controller's 50 ms timer with 100 audio modifications, idle and with all of them to announce.
// Counters: "realTimeFactor" is audio seconds per CPU second; "perModificationNs" the timer's
// cost per modification.

#include "ara/AudioModification.h"
#include "ara/PlaybackRenderer.h"
#include "ara/SimulatedHost.h"
#include "ara/AraFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Arguments: region count, live refinement (0 off, 1 on).
void araRenderBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce; // the ARA side runs with a message loop, as inside a host
    const int regions = (int) state.range (0);
    const bool live = state.range (1) != 0;
    arahost::SimulatedHost host;
    auto* source = host.addSource ("src", rate, 2, (int64_t) rate * 20);
    auto renderer = host.makeRenderer();
    renderer->prepareToPlay (rate, block, 2, juce::AudioProcessor::singlePrecision);
    const auto snapshot = arafixtures::constantSnapshot (0.01f, 0.02f, (int) rate * 20, rate);
    for (int r = 0; r < regions; ++r)
    {
        auto* m = host.addModification (source, "m" + juce::String (r));
        arafixtures::install (m->session, snapshot);
        auto* region = host.addRegion (m, 0.01 * r, 0.0, 15.0);
        renderer->addPlaybackRegion (region);
    }

    quillo::dsp::CorrectionParams params;
    juce::AudioBuffer<float> out (2, block);
    int64_t pos = (int64_t) rate;
    for (auto _ : state)
    {
        renderer->renderBlock (out.getArrayOfWritePointers(), 2, block, pos, true, live ? &params : nullptr, true);
        benchmark::DoNotOptimize (out.getReadPointer (0)[7]);
        pos += block;
        if (pos > (int64_t) (rate * 14))
            pos = (int64_t) rate;
    }
    state.counters["realTimeFactor"] = benchmark::Counter ((double) block / rate * (double) state.iterations(),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK (araRenderBlock)->ArgNames ({ "regions", "live" })->ArgsProduct ({ { 1, 10, 50 }, { 0, 1 } });

// Arguments: pending (0 nothing to announce, 1 every modification rendered since the last tick).
void araTimer100Modifications (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce; // the ARA side runs with a message loop, as inside a host
    const bool pending = state.range (0) != 0;
    arahost::SimulatedHost host;
    std::vector<quillo::ara::AudioModification*> mods;
    for (int s = 0; s < 10; ++s)
    {
        auto* source = host.addSource ("src" + juce::String (s), rate, 1, (int64_t) rate);
        for (int m = 0; m < 10; ++m)
        {
            auto* mod = host.addModification (source, "m" + juce::String (s * 10 + m));
            host.addRegion (mod, m * 1.0, 0.0, 1.0);
            mods.push_back (mod);
        }
    }
    for (auto _ : state)
    {
        if (pending)
            for (auto* m : mods)
                m->session.contentChanged();
        host.tick();
        host.notifications.clear();
    }
    state.counters["perModificationNs"] = benchmark::Counter (
        (double) state.iterations() * 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
}
BENCHMARK (araTimer100Modifications)->ArgNames ({ "pending" })->Arg (0)->Arg (1);
} // namespace
