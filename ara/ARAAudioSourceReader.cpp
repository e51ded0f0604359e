/*
 * Serves sample reads by passing them on to the host's audio access for as long as the source
 * stays available. The reader listens to its source, and one mutex covers both the source pointer
 * and the whole host call. Withdrawn access or a destroyed source clears that pointer for good, so
 * later reads return false.
 */
#include "ara/ARAAudioSourceReader.h"

#include "ara/ARADocumentControllerSpecialisation.h"

namespace quillo::ara
{
ARAAudioSourceReader::ARAAudioSourceReader (ARAAudioSource* audioSource)
    : juce::AudioFormatReader (nullptr, "ARAAudioSourceReader"), source (audioSource)
{
    if (source != nullptr)
    {
        sampleRate = source->getSampleRate();
        numChannels = (unsigned int) std::max (0, source->getChannelCount());
        lengthInSamples = source->getSampleCount();
        source->addListener (this);
        // Comes after addListener because invalidate also takes the listener off again. A reader
        // made while access is off starts out invalid.
        if (! source->isSampleAccessEnabled())
            invalidate();
    }
    bitsPerSample = 32;
    usesFloatingPointData = true;
    channelPointers.resize (numChannels, nullptr);
}

ARAAudioSourceReader::~ARAAudioSourceReader()
{
    invalidate();
}

bool ARAAudioSourceReader::isValid() const
{
    const std::lock_guard<std::mutex> lock (readMutex);
    return source != nullptr;
}

void ARAAudioSourceReader::invalidate()
{
    const std::lock_guard<std::mutex> lock (readMutex);
    if (source != nullptr)
        source->removeListener (this);
    source = nullptr;
}

void ARAAudioSourceReader::willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool enable)
{
    // Only withdrawal matters: enabling access again does not revive a reader that has dropped its
    // source.
    if (! enable)
        invalidate();
}

void ARAAudioSourceReader::willDestroyAudioSource (ARAAudioSource*)
{
    invalidate();
}

bool ARAAudioSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    // Held until the host call returns, so invalidate waits for a running read before the
    // withdrawal can go on.
    const std::lock_guard<std::mutex> lock (readMutex);
    // With 1000 samples, 10 from position 990 are served, but 11 from there are refused outright,
    // not shortened.
    if (source == nullptr || numSamples < 0 || startSampleInFile < 0
        || startSampleInFile + numSamples > lengthInSamples)
        return false;
    if (numSamples == 0)
        return true;

    auto* access = source->getDocument()->getDocumentController().getHostInstance().audioAccessController;
    if (access == nullptr)
        return false;

    // The host fills every channel of the source: channels the caller did not ask for go to a
    // scratch buffer of the reader's own.
    bool needScratch = false;
    for (int c = 0; c < (int) numChannels; ++c)
    {
        float* dest = c < numDestChannels && destChannels[c] != nullptr
                          ? reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer
                          : nullptr;
        needScratch = needScratch || dest == nullptr;
        channelPointers[(size_t) c] = dest;
    }
    if (needScratch)
    {
        if ((int) unusedChannel.size() < numSamples)
            unusedChannel.resize ((size_t) numSamples);
        // Filled in after the resize, which may move the buffer. The unwanted channels all share
        // it and overwrite one another.
        for (auto& p : channelPointers)
            if (p == nullptr)
                p = unusedChannel.data();
    }
    const bool ok = access->readAudioSamples (source->getHostRef(), startSampleInFile, numSamples,
                                              channelPointers.data());
    return ok;
}
} // namespace quillo::ara
