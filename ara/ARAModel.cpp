/*
 * Passes notifications from the model objects up to the host's model update controller. The sender
 * reaches it through its parents: a playback region goes by way of its modification and audio
 * source to the document. The host gets the sender's own host ref, which tells it the object
 * meant. Where a parent or the update controller is null, the notification is dropped silently.
 */
#include "ara/ARAModel.h"

#include "ara/ARADocumentControllerSpecialisation.h"

namespace quillo::ara
{
namespace
{
ARAModelUpdateController* hostUpdates (const ARADocument* document)
{
    return document != nullptr ? document->getDocumentController().getHostInstance().modelUpdateController : nullptr;
}
} // namespace

ARAMusicalContext::ARAMusicalContext (ARADocument* d, ARAHostRef ref) : document (d), hostRef (ref) {}

ARARegionSequence::ARARegionSequence (ARADocument* d, ARAHostRef ref) : document (d), hostRef (ref) {}

ARAAudioSource::ARAAudioSource (ARADocument* d, ARAHostRef ref) : document (d), hostRef (ref) {}

void ARAAudioSource::notifyAnalysisProgressStarted()
{
    if (auto* host = hostUpdates (document))
        host->notifyAudioSourceAnalysisProgress (hostRef, ARAAnalysisProgressState::started, 0.0f);
}

// Progress outside 0 to 1 is clamped, so 1.2 reaches the host as 1.0 and -0.1 as 0.0.
void ARAAudioSource::notifyAnalysisProgressUpdated (float progress)
{
    if (auto* host = hostUpdates (document))
        host->notifyAudioSourceAnalysisProgress (hostRef, ARAAnalysisProgressState::updated,
                                                 juce::jlimit (0.0f, 1.0f, progress));
}

void ARAAudioSource::notifyAnalysisProgressCompleted()
{
    if (auto* host = hostUpdates (document))
        host->notifyAudioSourceAnalysisProgress (hostRef, ARAAnalysisProgressState::completed, 1.0f);
}

// The modification to clone is not read at this level;
// DocumentController::doCreateAudioModification copies the edits.
ARAAudioModification::ARAAudioModification (ARAAudioSource* source, ARAHostRef ref, const ARAAudioModification*)
    : audioSource (source), hostRef (ref)
{
}

void ARAAudioModification::notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyARAHost)
{
    if (! notifyARAHost || audioSource == nullptr)
        return;
    if (auto* host = hostUpdates (audioSource->getDocument()))
        host->notifyAudioModificationContentChanged (hostRef, scopes);
}

ARAPlaybackRegion::ARAPlaybackRegion (ARAAudioModification* modification, ARAHostRef ref)
    : audioModification (modification), hostRef (ref)
{
}

void ARAPlaybackRegion::notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyARAHost)
{
    // The tests run from the nearest parent outwards, so each pointer is checked before it is
    // followed.
    if (! notifyARAHost || audioModification == nullptr || audioModification->getAudioSource() == nullptr)
        return;
    if (auto* host = hostUpdates (audioModification->getAudioSource()->getDocument()))
        host->notifyPlaybackRegionContentChanged (hostRef, scopes);
}
} // namespace quillo::ara
