#pragma once

#include "ara/ARAModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace quillo::ara
{
// One plug-in instance's share of the host's playback: the playback regions the host assigned
// to it. The host adds and removes regions on the message thread; each change is bracketed by
// the will/did hooks so that a subclass can keep its audio thread out while the list changes.
class ARAPlaybackRenderer
{
public:
    enum class AlwaysNonRealtime
    {
        no,
        yes
    };

    explicit ARAPlaybackRenderer (ARADocumentControllerSpecialisation& controller);
    virtual ~ARAPlaybackRenderer();

    // Between preparation and release; the host never prepares while it renders.
    virtual void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                                juce::AudioProcessor::ProcessingPrecision precision,
                                AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no);
    virtual void releaseResources() {}

    // What the host calls. message thread
    void addPlaybackRegion (ARAPlaybackRegion* region);
    void removePlaybackRegion (ARAPlaybackRegion* region);

    // Read on the audio thread only while the subclass keeps the list from changing.
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

    template <typename ControllerType = ARADocumentControllerSpecialisation>
    ControllerType* getDocumentController() const noexcept
    {
        return static_cast<ControllerType*> (&documentController);
    }

protected:
    virtual void willAddPlaybackRegion (ARAPlaybackRegion*) {}
    virtual void didAddPlaybackRegion (ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegion (ARAPlaybackRegion*) {}
    virtual void didRemovePlaybackRegion (ARAPlaybackRegion*) {}

private:
    ARADocumentControllerSpecialisation& documentController;
    std::vector<ARAPlaybackRegion*> playbackRegions;
};
} // namespace quillo::ara
