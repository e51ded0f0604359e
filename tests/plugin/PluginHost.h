#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the built Tessivo.vst3 through JUCE's VST3 hosting, as a DAW does.
namespace pluginhost
{
inline juce::File bundle() { return juce::File (TESSIVO_VST3_PATH); }

inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 44100.0, int blockSize = 512,
                                                        juce::String* error = nullptr,
                                                        const juce::File& file = bundle())
{
    static juce::AudioPluginFormatManager formats;
    if (formats.getNumFormats() == 0)
        formats.addDefaultFormats();

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat vst3;
    vst3.findAllTypesForFile (found, file.getFullPathName());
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

// The wrapper announces latency and parameter changes asynchronously.
inline void pump (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace pluginhost
