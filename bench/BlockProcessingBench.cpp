// Real-time factor of the processor's block callback, driven as a host drives it.
// Counter "rtf": seconds of audio processed per second of wall time.

#include "core/QuilloAudioProcessor.h"
#include "support/Signals.h"
#include "tools/OfflineRender.h"

#include <benchmark/benchmark.h>

#include <map>

namespace
{
// The benchmark's first argument is an index into this table, not a rate.
const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
// Indexed by the mode argument, so the order must match the tests below that treat 1 as live and 2
// as ultra.
const char* const modeNames[] = { "normal", "live", "ultra" };

// A sung phrase at the rate, made once per rate.
const std::vector<float>& phraseAt (double rate)
{
    // A map keeps its elements in place when others are added, so a returned reference stays valid
    // after another rate is made.
    static std::map<double, std::vector<float>> cache;
    auto& v = cache[rate];
    if (v.empty())
    {
        signals::VoiceSpec spec;
        spec.sampleRate = rate;
        spec.vibratoCents = 20.0;
        // Notes start every 0.5 s and last 0.45 s, at pitches 55, 57.3, 59.6 and 61.9, so three of
        // the four lie between semitones.
        for (int i = 0; i < 4; ++i)
            spec.notes.push_back ({ i * 0.5, i * 0.5 + 0.45, 55.0 + 2.3 * i });
        v = signals::makeVoice (spec).samples;
    }
    return v;
}

void blockCallback (benchmark::State& state)
{
    // Declared before the processor so that JUCE is still running when the processor is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = rates[state.range (0)];
    const int block = (int) state.range (1);
    const int channels = (int) state.range (2);
    const int mode = (int) state.range (3);
    const bool god = state.range (4) != 0;

    QuilloAudioProcessor processor;
    quillo::tools::setParameter (processor, "key", "4");
    quillo::tools::setParameter (processor, "scale", "1");
    // Ultra is the combination of two settings, this one at 200 and the next at 20; the other
    // modes share 180 and 0.
    quillo::tools::setParameter (processor, "retuneSpeed", mode == 2 ? "200" : "180");
    quillo::tools::setParameter (processor, "ultraRetune", mode == 2 ? "20" : "0");
    quillo::tools::setParameter (processor, "liveMode", mode == 1 ? "1" : "0");
    quillo::tools::setParameter (processor, "godMode", god ? "100" : "0");
    quillo::tools::RollingPlayHead head;
    quillo::tools::prepareProcessor (processor, head, channels, rate, block, false);

    const auto& phrase = phraseAt (rate);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    size_t position = 0;
    int64_t samples = 0;
    for (auto _ : state)
    {
        // Refilled on each pass because processBlock writes its output into the same buffer. The
        // copy is part of the timed loop, and both channels get the same samples.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, phrase[(position + (size_t) i) % phrase.size()]);
        processor.processBlock (buffer, midi);
        // Moved on by the block just processed, so the next callback sees the transport where its
        // audio begins.
        head.advance (block);
        position = (position + (size_t) block) % phrase.size();
        samples += block;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // The library divides this by the measured time: 1000 blocks of 512 at 48 kHz are 10.67 s of
    // audio, so 0.1 s of work gives about 107.
    state.counters["rtf"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
    state.SetLabel (juce::String (rate / 1000.0, 1).toStdString() + " kHz, " + std::to_string (block) + ", "
                    + (channels == 1 ? "mono" : "stereo") + ", " + modeNames[mode] + ", godMode "
                    + (god ? "100" : "0"));
}
} // namespace

// The product is 4 x 3 x 2 x 3 x 2 = 144 cases, so one more value in any list adds a whole set of
// them.
BENCHMARK (blockCallback)
    ->ArgNames ({ "rate", "block", "ch", "mode", "god" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 64, 512, 2048 }, { 1, 2 }, { 0, 1, 2 }, { 0, 1 } })
    ->MinTime (0.2)
    ->Unit (benchmark::kMicrosecond);
