// Real-time factor of the built Tessivo.vst3's processor, called as a host's audio thread
// calls it: the plug-in with JUCE's VST3 wrapper around it, in announced-size calls and in
// calls longer than announced. Counter "rtf": seconds of audio processed per second of wall
// time. TESSIVO_BENCH_VST3 names another bundle to measure (an earlier build, say).

#include "plugin/PluginHost.h"
#include "plugin/Vst3Direct.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
void hostedBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = 48000.0;
    const int announced = (int) state.range (0);
    const int handedOver = (int) state.range (1);
    const auto* other = std::getenv ("TESSIVO_BENCH_VST3");
    const auto bundle = other != nullptr ? juce::File (other) : pluginhost::bundle();
    auto plugin = pluginhost::load (rate, announced, nullptr, bundle);
    if (plugin == nullptr)
    {
        state.SkipWithError ("no plug-in");
        return;
    }
    plugin->prepareToPlay (rate, announced);
    pluginhost::pump (20);
    vst3direct::Processor processor (*plugin);

    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.vibratoCents = 20.0;
    for (int i = 0; i < 4; ++i)
        spec.notes.push_back ({ i * 0.5, i * 0.5 + 0.45, 55.0 + 2.3 * i });
    const auto phrase = signals::makeVoice (spec).samples;
    std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) handedOver));
    vst3direct::Transport transport;
    transport.rate = rate;
    size_t position = 0;
    int64_t samples = 0;
    for (auto _ : state)
    {
        for (auto& c : audio)
            for (size_t i = 0; i < c.size(); ++i)
                c[i] = phrase[(position + i) % phrase.size()];
        processor.call (audio, 0, handedOver, transport.context(), nullptr);
        transport.advance (handedOver);
        position = (position + (size_t) handedOver) % phrase.size();
        samples += handedOver;
        benchmark::DoNotOptimize (audio[0].data());
    }
    state.counters["rtf"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
    state.SetLabel (std::to_string (announced) + " announced, " + std::to_string (handedOver) + " handed over");
    plugin->releaseResources();
}
} // namespace

BENCHMARK (hostedBlock)->ArgNames ({ "announced", "call" })->Args ({ 64, 64 })->Args ({ 512, 512 })->Args ({ 512, 4096 })->Unit (benchmark::kMicrosecond);
