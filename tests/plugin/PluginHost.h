#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <memory>
#include <string>

// Loads the built Tessivo.vst3 through JUCE's VST3 hosting, as a DAW does.
namespace pluginhost
{
inline juce::File bundle() { return juce::File (TESSIVO_VST3_PATH); }

// What JUCE's VST3 hosting opens: the bundle itself, except on Windows, where JUCE 7 opens
// the module inside it (Contents/x86_64-win/NAME.vst3).
inline juce::String loadablePath (const juce::File& bundleFolder)
{
   #if JUCE_WINDOWS
    return bundleFolder.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundleFolder.getFileName()).getFullPathName();
   #else
    return bundleFolder.getFullPathName();
   #endif
}

inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512,
                                                        juce::String* error = nullptr,
                                                        const juce::File& file = bundle())
{
    static juce::AudioPluginFormatManager formats;
    if (formats.getNumFormats() == 0)
        formats.addDefaultFormats();

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat vst3;
    vst3.findAllTypesForFile (found, loadablePath (file));
    if (found.isEmpty())
    {
        if (error != nullptr)
            *error = "no plug-in found in " + file.getFullPathName();
        return nullptr;
    }
    juce::String message;
    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, message);
    if (error != nullptr)
        *error = message;
    return instance;
}

// JUCE's VST3 wrapper follows the plug-in's own block with a trailer of its own:
// an int64 0, its private data, the data's size as an int64, then "JUCEPrivateData".
inline const std::string wrapperMagic = "JUCEPrivateData";

inline juce::MemoryBlock withoutWrapperTrailer (const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const char*> (component.getData());
    const size_t size = component.getSize();
    if (size < wrapperMagic.size() + 16 || std::memcmp (bytes + size - wrapperMagic.size(), wrapperMagic.data(), wrapperMagic.size()) != 0)
        return component;
    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + size - wrapperMagic.size() - 8);
    return juce::MemoryBlock (bytes, size - wrapperMagic.size() - 8 - privateSize - 8);
}

inline juce::MemoryBlock withWrapperTrailer (const juce::MemoryBlock& block)
{
    juce::MemoryOutputStream out;
    out.write (block.getData(), block.getSize());
    out.writeInt64 (0);
    out.writeInt64 (0);
    out.write (wrapperMagic.data(), wrapperMagic.size());
    return out.getMemoryBlock();
}

// Hands the component exactly these bytes, as a host restoring its project does: JUCE's hosting
// passes them to IComponent::setState in a memory stream of their size. False when the host's
// own state has no component part to put them in.
inline bool restoreComponent (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentBytes)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return false;
    component->deleteAllTextElements();
    component->addTextElement (componentBytes.toBase64Encoding());
    juce::MemoryBlock toSend;
    juce::AudioProcessor::copyXmlToBinary (*xml, toSend);
    plugin.setStateInformation (toSend.getData(), (int) toSend.getSize());
    return true;
}

// The wrapper announces latency and parameter changes asynchronously.
inline void pump (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace pluginhost
