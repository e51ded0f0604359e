// The built Tessivo.vst3, hosted as a DAW hosts it, never allocates, frees, locks, waits or
// writes on the audio thread: normal correction, Live mode, bypass and Manual mode.
#include "PluginHost.h"

#include "core/StateBlock.h"
#include "manual/session/ManualSession.h"
#include "support/AudioThreadProbe.h"
#include "support/Signals.h"
#include "tools/OfflineRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

juce::MemoryBlock wavOf (const std::vector<float>& samples, double rate)
{
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 1, 24, {}, 0));
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }
    return bytes;
}

// The hosted instance's own state with the Manual session switched on over a take the state
// carries (the take is embedded, as a project moved to another machine holds it).
void switchOnManualMode (juce::AudioPluginInstance& plugin, const std::vector<float>& take, double rate)
{
    juce::MemoryBlock hostBlock;
    plugin.getStateInformation (hostBlock);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock wrapped;
    wrapped.fromBase64Encoding (component->getAllSubText());
    const auto own = pluginhost::withoutWrapperTrailer (wrapped);

    quillo::stateblock::Contents contents;
    ASSERT_TRUE (quillo::stateblock::read (own.getData(), own.getSize(), contents).wasOk());

    SourceRecord record;
    record.id = "take-1";
    record.name = "Take";
    record.path = "/nowhere/take.wav";
    record.sampleRate = rate;
    record.channels = 1;
    record.length = (int64_t) take.size();
    record.hash = "0123456789abcdef";
    quillo::manual::ManualSession writer;
    writer.document.reset (record);
    writer.active.store (true);
    writer.liveAutoTune.store (true);
    auto sessionXml = writer.saveState().createXml();
    ASSERT_NE (sessionXml, nullptr);
    contents.xml->addChildElement (sessionXml.release());

    EmbeddedAudio embedded { std::make_shared<juce::MemoryBlock> (wavOf (take, rate)), ".wav", record.hash };
    juce::MemoryBlock withSession;
    ASSERT_TRUE (quillo::stateblock::write (*contents.xml, embedded, withSession).wasOk());
    component->deleteAllTextElements();
    component->addTextElement (pluginhost::withWrapperTrailer (withSession).toBase64Encoding());
    juce::MemoryBlock toSend;
    juce::AudioProcessor::copyXmlToBinary (*xml, toSend);
    plugin.setStateInformation (toSend.getData(), (int) toSend.getSize());
    pluginhost::pump (50);
}

struct Phase
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings; // parameter name, value text
    bool manual;
};

// Plays `seconds` of the voice through the hosted plug-in block by block and returns what the
// probe saw inside processBlock. The first block after a change is played unarmed: it carries
// the host's parameter changes, which JUCE's parameter classes hand to their listeners under
// a lock of their own.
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
        const bool settling = start == 0;
        if (! settling)
            probe::arm();
        plugin.processBlock (buffer, midi);
        if (! settling)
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
    return plugin;
}
} // namespace

TEST (AudioThreadThroughHost, processBlockAllocatesLocksWaitsAndWritesNothingBeyondJucesWrapperInAnyMode)
{
    const double rate = 48000.0;
    const int block = 512;
    const auto voice = signals::makeSteadyVowel (233.0, 2.0, rate).samples; // between notes: corrected

    // What JUCE's VST3 wrapper and host do by themselves over the same blocks.
    quillo::tools::RollingPlayHead referenceHead;
    auto reference = prepared (juce::File (TESSIVO_REFERENCE_VST3_PATH), rate, block, referenceHead);
    ASSERT_NE (reference, nullptr);
    bool finite = true;
    const auto wrapperOwn = play (*reference, referenceHead, voice, block, finite);
    reference->releaseResources();
    RecordProperty ("wrapperAndHostOwnCalls", wrapperOwn.describe());

    quillo::tools::RollingPlayHead head;
    auto plugin = prepared (pluginhost::bundle(), rate, block, head);
    ASSERT_NE (plugin, nullptr);
    const Phase phases[] = {
        { "normal", { { "Scale", "Major" }, { "GodMode", "40" } }, false },
        { "Live", { { "Live Mode", "On" } }, false },
        { "bypass", { { "Live Mode", "Off" }, { "Bypass", "On" } }, false },
        // The session cannot yet load and render a take inside the plug-in: Manual mode runs
        // its overlay, live refinement and playback over a restored take with no render yet.
        { "Manual playback", { { "Bypass", "Off" } }, true },
    };
    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.name);
        for (const auto& s : phase.settings)
        {
            auto* p = parameterNamed (*plugin, s.first);
            ASSERT_NE (p, nullptr) << s.first;
            p->setValueNotifyingHost (p->getValueForText (s.second));
        }
        if (phase.manual)
            switchOnManualMode (*plugin, voice, rate);
        pluginhost::pump (50);

        finite = true;
        const auto seen = play (*plugin, head, voice, block, finite);
        EXPECT_EQ (seen.byKind, wrapperOwn.byKind) << "Tessivo: " << seen.describe()
                                                   << "; JUCE's wrapper and host alone: " << wrapperOwn.describe();
        EXPECT_EQ (seen.yields, 0);
        EXPECT_TRUE (finite);
    }
    plugin->releaseResources();
}
