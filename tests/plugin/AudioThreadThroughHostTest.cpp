// The built Tessivo.vst3, hosted as a DAW hosts it, never allocates, frees, locks, waits,
// writes or touches files on the audio thread: normal correction, Live mode, bypass and
// Manual mode playing a rendered, edited take with its live refinement.
#include "HostedTake.h"
#include "PluginHost.h"
#include "Vst3Direct.h"

#include "manual/session/SessionTestSupport.h"
#include "support/AudioThreadProbe.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
struct Phase
{
    const char* name;
    std::map<juce::String, float> settings; // parameter ID, value in the parameter's own units
    bool manual;                             // the Manual-mode project takes over
};

// Settings change through the state, as a project reload makes them: automation points would
// reach JUCE's parameter listeners (and their lock) inside the block instead.
const Phase phases[] = {
    { "normal", { { "scale", 1.0f }, { "godMode", 40.0f } }, false },
    { "Live", { { "liveMode", 1.0f } }, false },
    { "bypass", { { "liveMode", 0.0f }, { "bypass", 1.0f } }, false },
    // The edited take rendered inside the plug-in, played with its live refinement on top.
    { "Manual audio", { { "bypass", 0.0f } }, true },
};

// Puts the phase's settings (and for the Manual phase the project) into the hosted instance;
// a restored project's render is waited for by one offline call, as an offline bounce waits.
void enter (juce::AudioPluginInstance& plugin, const Phase& phase, std::map<juce::String, float>& settings,
            const hostedtake::Project& project, int block)
{
    for (const auto& s : phase.settings)
        settings[s.first] = s.second;
    const auto base = phase.manual ? project.state : hostedtake::processorStateOf (plugin);
    hostedtake::restoreProcessorState (plugin, hostedtake::withParameters (base, settings));
    if (phase.manual)
    {
        vst3direct::Processor processor (plugin);
        ASSERT_TRUE (processor.valid());
        std::vector<std::vector<float>> scratch (2, std::vector<float> ((size_t) block));
        vst3direct::Transport stopped;
        stopped.rate = project.rate;
        stopped.rolling = false;
        processor.call (scratch, 0, block, stopped.context(), nullptr, vst3direct::Vst::kOffline);
    }
    pluginhost::pump (50);
}

// Plays the voice through the hosted plug-in block by block, every block armed, and returns
// what the probe saw inside processBlock.
probe::Counts play (juce::AudioPluginInstance& plugin, quillo::tools::RollingPlayHead& head,
                    const std::vector<float>& voice, int block, bool& finite)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    probe::Counts seen;
    for (size_t start = 0; start + (size_t) block <= voice.size(); start += (size_t) block)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, voice.data() + start, block);
        probe::arm();
        plugin.processBlock (buffer, midi);
        seen += probe::disarm();
        head.advance (block);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                finite = finite && std::isfinite (buffer.getSample (c, i));
    }
    return seen;
}

std::unique_ptr<juce::AudioPluginInstance> prepared (const juce::File& bundle, double rate, int block,
                                                    quillo::tools::RollingPlayHead& head)
{
    juce::String error;
    auto plugin = pluginhost::load (rate, block, &error, bundle);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return nullptr;
    head.sampleRate = rate;
    head.playing = true;
    plugin->setPlayHead (&head);
    plugin->prepareToPlay (rate, block);
    pluginhost::pump (50);
    // JUCE's hosting makes buffers of its own in the first block an instance ever plays.
    juce::AudioBuffer<float> buffer (2, block);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    return plugin;
}
} // namespace

TEST (AudioThreadThroughHost, processBlockAllocatesLocksWaitsAndWritesNothingBeyondJucesHostingInAnyMode)
{
    const double rate = 48000.0;
    const int block = 512;
    const auto project = hostedtake::makeEditedProject (rate, 2.0, true);
    ASSERT_FALSE (project.state.isEmpty());
    const auto& voice = project.take;

    // What JUCE's VST3 hosting and wrapper do by themselves over the same blocks.
    quillo::tools::RollingPlayHead referenceHead;
    auto reference = prepared (juce::File (TESSIVO_REFERENCE_VST3_PATH), rate, block, referenceHead);
    ASSERT_NE (reference, nullptr);
    bool finite = true;
    const auto hostingOwn = play (*reference, referenceHead, voice, block, finite);
    reference->releaseResources();
    RecordProperty ("hostingAndWrapperOwnCalls", hostingOwn.describe());

    quillo::tools::RollingPlayHead head;
    auto plugin = prepared (pluginhost::bundle(), rate, block, head);
    ASSERT_NE (plugin, nullptr);
    std::map<juce::String, float> settings;
    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.name);
        enter (*plugin, phase, settings, project, block);
        head.positionSamples = 0;
        finite = true;
        const auto seen = play (*plugin, head, voice, block, finite);
        RecordProperty (phase.name, seen.describe());
        EXPECT_EQ (seen.byKind, hostingOwn.byKind) << "Tessivo: " << seen.describe()
                                                   << "; JUCE's hosting and wrapper alone: " << hostingOwn.describe();
        EXPECT_EQ (seen.yields, 0);
        EXPECT_TRUE (finite);
    }
    plugin->releaseResources();
}

// The shipped plug-in on its own: its VST3 processor called as a host's audio thread calls
// it, in announced-size calls and in calls longer than announced, does nothing at all that an
// audio thread must not do, in every mode.
TEST (AudioThreadThroughHost, theVst3ProcessorAloneAllocatesLocksWaitsAndWritesNothingInAnyMode)
{
    const double rate = 48000.0;
    const int block = 512;
    const auto project = hostedtake::makeEditedProject (rate, 2.0, true);
    ASSERT_FALSE (project.state.isEmpty());

    quillo::tools::RollingPlayHead head;
    auto plugin = prepared (pluginhost::bundle(), rate, block, head);
    ASSERT_NE (plugin, nullptr);
    vst3direct::Processor processor (*plugin);
    ASSERT_TRUE (processor.valid());
    std::map<juce::String, float> settings;
    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.name);
        enter (*plugin, phase, settings, project, block);
        std::vector<std::vector<float>> audio (2, project.take);
        vst3direct::Transport transport;
        transport.rate = rate;
        probe::Counts seen;
        int calls = 0;
        const int total = (int) audio[0].size();
        for (int start = 0; start < total; ++calls)
        {
            const int length = std::min (calls % 2 == 0 ? block : 4 * block + 7, total - start);
            const auto context = transport.context();
            probe::arm();
            processor.call (audio, start, length, context, nullptr);
            seen += probe::disarm();
            transport.advance (length);
            start += length;
        }
        RecordProperty (phase.name, seen.describe());
        EXPECT_TRUE (seen.clean()) << seen.describe();
        EXPECT_EQ (seen.yields, 0);
        EXPECT_GT (calls, 10);
        for (const auto& c : audio)
            for (const float y : c)
                ASSERT_TRUE (std::isfinite (y));
        // What the Manual phase played is the render: the second note, sung at MIDI 60.65 and
        // moved up two semitones, sounds well above where it was sung.
        if (phase.manual)
        {
            EXPECT_GT (sessiontest::medianMidi (audio[0], rate, 1.0, 1.25), 62.2);
        }
    }
    plugin->releaseResources();
}
