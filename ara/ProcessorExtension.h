#pragma once

#include "ara/ARADocumentControllerSpecialisation.h"
#include "ara/ARAPlaybackRenderer.h"

#include <memory>

namespace quillo::ara
{
// The processor's side of an ARA binding. The host binds a plug-in instance to an ARA document
// once; the binding lasts for the instance's lifetime. Bound to a document controller, the
// instance owns the playback renderer the controller made for it; the instance must be
// destroyed before that controller.
class ProcessorExtension
{
public:
    virtual ~ProcessorExtension() = default;

    // message thread: the host bound this instance to its ARA document. Without a controller
    // the instance is bound but renders nothing of the document.
    void bindToARA (ARADocumentControllerSpecialisation* documentController = nullptr)
    {
        if (bound)
            return;
        bound = true;
        if (documentController != nullptr)
            playbackRenderer = documentController->createPlaybackRenderer();
        didBindToARA();
    }

    bool isBoundToARA() const noexcept { return bound; }

    // The renderer of this instance, or null when there is none. Any thread.
    template <typename RendererType = ARAPlaybackRenderer>
    RendererType* getPlaybackRenderer() const noexcept
    {
        return static_cast<RendererType*> (playbackRenderer.get());
    }

protected:
    virtual void didBindToARA() {}

    // From the processor's own preparation and release.
    void prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision)
    {
        if (playbackRenderer != nullptr)
            playbackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);
    }

    void releaseResourcesForARA()
    {
        if (playbackRenderer != nullptr)
            playbackRenderer->releaseResources();
    }

private:
    bool bound = false;
    std::unique_ptr<ARAPlaybackRenderer> playbackRenderer;
};
} // namespace quillo::ara
