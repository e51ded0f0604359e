/*
 * Makes a saved project in a processor of its own and moves processor states in and out of a
 * hosted plug-in. The host's block is an XML whose IComponent element holds the wrapped state as
 * base64: reading takes off the XML, the base64 and the trailer in that order, and restoring puts
 * them back in reverse. withParameters works on the innermost block, so its result can go straight
 * to restoreProcessorState.
 */
#include "HostedTake.h"

#include "PluginHost.h"
#include "core/ProcessorRig.h"
#include "core/StateBlock.h"
#include "manual/session/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace hostedtake
{
Project makeEditedProject (double rate, double semitones, bool liveRefinement)
{
    Project project;
    project.rate = rate;
    project.semitonesMoved = semitones;
    sessiontest::ScratchFolder folder;
    const std::vector<double> sung { 57.3, 60.65, 62.25, 64.7, 59.35 };
    const auto take = sessiontest::makeOffGridTake (rate, sung);
    project.take = take.samples;
    project.notes = take.notes;
    const auto file = folder.dir.getChildFile ("Lead vocal.wav");
    sessiontest::writeWav (file, { take.samples }, rate);

    ProcessorRig rig (rate, 512);
    auto& session = rig.processor.session;
    session.active.store (true);
    session.liveAutoCorrection = liveRefinement;
    session.importFile (file);
    EXPECT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    std::vector<int64_t> ids;
    // The edit needs the ids of the notes in the session's document; the notes kept in the project
    // describe what was sung and are not used here.
    for (const auto& note : session.document.getNotes())
        ids.push_back (note.id);
    EXPECT_FALSE (ids.empty());
    EXPECT_TRUE (session.document.movePitch (ids, semitones));
    // The notes were moved directly in the document, so the session is told before the second
    // wait.
    session.markEdited();
    EXPECT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    // The state is to carry the take, so saving waits until the embedded copy exists.
    EXPECT_TRUE (sessiontest::runUntil ([&] { return session.embeddedAudio().data != nullptr; }, 10.0));
    rig.processor.getStateInformation (project.state);
    return project;
}

namespace
{
std::unique_ptr<juce::XmlElement> hostXmlOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostBlock;
    plugin.getStateInformation (hostBlock);
    return juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());
}
} // namespace

juce::MemoryBlock processorStateOf (juce::AudioPluginInstance& plugin)
{
    auto xml = hostXmlOf (plugin);
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    // This function returns a value, so a fatal assertion cannot be used; the check below returns
    // an empty block instead.
    EXPECT_NE (component, nullptr);
    if (component == nullptr)
        return {};
    juce::MemoryBlock wrapped;
    wrapped.fromBase64Encoding (component->getAllSubText());
    return pluginhost::withoutWrapperTrailer (wrapped);
}

void restoreProcessorState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& processorState)
{
    // Starts from the instance's current XML, so everything outside IComponent goes back as it
    // was.
    auto xml = hostXmlOf (plugin);
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    ASSERT_NE (component, nullptr);
    // addTextElement appends, so leftover text would run together with the new base64 when read.
    component->deleteAllTextElements();
    component->addTextElement (pluginhost::withWrapperTrailer (processorState).toBase64Encoding());
    juce::MemoryBlock toSend;
    juce::AudioProcessor::copyXmlToBinary (*xml, toSend);
    plugin.setStateInformation (toSend.getData(), (int) toSend.getSize());
    pluginhost::pump (50);
}

juce::MemoryBlock withParameters (const juce::MemoryBlock& processorState, const std::map<juce::String, float>& values)
{
    quillo::stateblock::Contents contents;
    const auto read = quillo::stateblock::read (processorState.getData(), processorState.getSize(), contents);
    EXPECT_TRUE (read.wasOk()) << read.getErrorMessage();
    // A block that cannot be read, or has no XML, comes back unchanged.
    if (! read.wasOk() || contents.xml == nullptr)
        return processorState;
    for (const auto& [id, value] : values)
    {
        // An unknown id fails the test, but the remaining values are still set.
        auto* param = contents.xml->getChildByAttribute ("id", id);
        EXPECT_NE (param, nullptr) << id;
        if (param != nullptr)
            param->setAttribute ("value", value);
    }
    juce::MemoryBlock out;
    // The take is written back as it was read; only the XML has changed.
    EXPECT_TRUE (quillo::stateblock::write (*contents.xml, contents.take, out).wasOk());
    return out;
}
} // namespace hostedtake
