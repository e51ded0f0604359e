#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillo::manual
{
// Reads AAC in an MPEG-4 container (".m4a") through the system's FFmpeg libraries, since
// the framework has no decoder for it here. Reading only.
class M4aAudioFormat : public juce::AudioFormat
{
public:
    M4aAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
} // namespace quillo::manual
