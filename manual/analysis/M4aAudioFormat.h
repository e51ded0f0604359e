#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillo::manual
{
// Reads AAC in an MPEG-4 container (".m4a") through the system's FFmpeg libraries, since
// the framework has no decoder for it here. Reading only.
class M4aAudioFormat : public juce::AudioFormat
{
public:
    // A reader's metadata value: the frames that the packets wholly inside a cut-short file
    // hold. Absent when every packet the container lists is in the file.
    static constexpr const char* framesInFileKey = "framesInFile";
    // Samples that an AAC stream may fall short of its container's duration at the end
    // (encoder priming and padding); a larger shortfall means the file was cut off.
    static constexpr juce::int64 endToleranceFrames = 4096;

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
