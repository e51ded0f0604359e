#pragma once

#include "ara/ARAModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>

namespace quillo::ara
{
// Reads an audio source's samples from the host as a JUCE audio format reader, in 32-bit
// floats. Reads run on any one thread; once the host withdraws sample access (or destroys the
// source) the reader is invalid and every later read fails. The source must outlive the reader
// or destroy it first.
class ARAAudioSourceReader : public juce::AudioFormatReader,
                             private ARAAudioSourceListener
{
public:
    // message thread
    explicit ARAAudioSourceReader (ARAAudioSource* audioSource);
    ~ARAAudioSourceReader() override;

    // any thread
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    bool isValid() const; // any thread

private:
    void invalidate(); // message thread
    void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable) override;
    void willDestroyAudioSource (ARAAudioSource*) override;

    mutable std::mutex readMutex; // held by a read; invalidation waits for it
    ARAAudioSource* source;
    std::vector<float*> channelPointers;
    std::vector<float> unusedChannel;
};
} // namespace quillo::ara
