/*
 * Keeps the sessions embedded in the audio modifications in step with the host's document. Once a
 * new modification has joined its source, prepare() wires up its session; from then on a content
 * change only queues the modification, and the timer reports the queue to the host between edits.
 * Rate changes may come from another thread, so they reach the sessions through rateSessions under
 * rateMutex, while sources and contentChanges have no lock and belong to the message thread.
 */
#include "ara/DocumentController.h"

#include "ara/AudioModification.h"
#include "ara/PlaybackRenderer.h"

#include <algorithm>

namespace quillo::ara
{
DocumentController::DocumentController (const ARAFactory* entry, const ARADocumentControllerHostInstance* instance)
    : ARADocumentControllerSpecialisation (entry, instance)
{
    startTimer (50);
}

DocumentController::~DocumentController()
{
    stopTimer();
    {
        const std::lock_guard<std::mutex> lock (rateMutex);
        rateSessions.clear();
    }
    sources.clear(); // each job is deleted, which stops and joins its thread
    // The modifications outlive this part of the controller: their sessions must not call back.
    for (auto* source : getDocument()->getAudioSources())
        for (auto* modification : source->getAudioModifications())
            static_cast<AudioModification*> (modification)->session.contentChanged = nullptr;
    aliveToken.reset();
}

//==============================================================================
void DocumentController::willBeginEditing (ARADocument*)
{
    // The write lock stays held for the whole edit, until didEndEditing() releases it, so the two
    // calls must come in pairs.
    documentLock.enterWrite();
    editing = 1;
}

void DocumentController::didEndEditing (ARADocument*)
{
    editing = 0;
    documentLock.exitWrite();
}

void DocumentController::setPlaybackRate (double rate)
{
    playbackRate.exchange (rate);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        setProcessingRateForAll();
        return;
    }

    // Each session takes the rate at once (an atomic store); their playback and preparation
    // follow on the message thread, where the model may be walked.
    {
        const std::lock_guard<std::mutex> lock (rateMutex);
        for (auto* session : rateSessions)
            session->processingRate.exchange (rate);
    }
    // The posted call can run after the controller is gone; the weak token then fails to lock and
    // nothing is touched. The call reads the rate when it runs, so changes to 44100 and then 48000
    // in quick succession can both end up applying 48000.
    std::weak_ptr<int> token = aliveToken;
    juce::MessageManager::callAsync ([this, token] {
        if (token.lock() != nullptr)
            setProcessingRateForAll();
    });
}

void DocumentController::setProcessingRateForAll()
{
    const double rate = playbackRate.load();
    for (auto& [source, entry] : sources)
        for (auto* modification : source->getAudioModifications())
            static_cast<AudioModification*> (modification)->session.setProcessingRate (rate);
}

// Runs again when an archive restores the modification, so its steps must bear repeating: the
// session enters rateSessions only once and contentChanged is simply replaced. While the rate is
// still its initial 0.0, none is passed to the session.
void DocumentController::prepare (AudioModification& modification)
{
    auto& session = modification.session;
    if (const double rate = playbackRate.load(); rate > 0.0)
        session.setProcessingRate (rate);

    {
        const std::lock_guard<std::mutex> lock (rateMutex);
        if (std::find (rateSessions.begin(), rateSessions.end(), &session) == rateSessions.end())
            rateSessions.push_back (&session);
    }

    auto* changed = &modification;
    session.contentChanged = [this, changed] { contentChanges.insert (changed); };

    // A modification added after its source was read gets the finished take right away. A take
    // that holds only an error has null audio and is not passed on.
    if (const auto it = sources.find (modification.getAudioSource()); it != sources.end())
        if (const auto& take = it->second.take; take != nullptr && take->audio != nullptr)
            session.setHostTake (take->audio, take->analysis);
}

//==============================================================================
ARAAudioModification* DocumentController::doCreateAudioModification (ARAAudioSource* source, ARAHostRef hostRef,
                                                                     const ARAAudioModification* modificationToClone)
{
    auto* modification = new AudioModification (source, hostRef, modificationToClone);
    auto& session = modification->session;
    session.markBoundToARA();
    session.ready.exchange (true);
    session.active.exchange (true);
    session.markChanged();
    session.updateBusyFlags();

    // A clone starts as a copy of the other version's edits; its take comes from the source.
    if (const auto* original = dynamic_cast<const AudioModification*> (modificationToClone))
        session.applyState (original->session.saveState(), false);
    return modification;
}

ARAPlaybackRenderer* DocumentController::doCreatePlaybackRenderer() { return new PlaybackRenderer (*this); }

void DocumentController::didAddAudioModificationToAudioSource (ARAAudioSource* source, ARAAudioModification* modification)
{
    // Creates an entry if the source has none and leaves an existing one alone;
    // setProcessingRateForAll() and the timer reach only sources in this map.
    sources[source];
    prepare (*static_cast<AudioModification*> (modification));
}

void DocumentController::announceSessionEnd (AudioModification& modification)
{
    auto* session = &modification.session;
    {
        // Taking the lock waits out a setPlaybackRate() loop in progress, so no other thread
        // reaches the session through this list once it is erased.
        const std::lock_guard<std::mutex> lock (rateMutex);
        rateSessions.erase (std::remove (rateSessions.begin(), rateSessions.end(), session), rateSessions.end());
    }
    if (! listeners.isEmpty())
        listeners.call ([session] (Listener& l) { l.sessionWillBeDestroyed (session); });
    // Erased after the listeners have run, so a change they cause is dropped as well; a leftover
    // address would be followed on the next tick.
    contentChanges.erase (&modification);
}

void DocumentController::willDestroyAudioSource (ARAAudioSource* source)
{
    cancelRead (source);
    for (auto* modification : source->getAudioModifications())
        announceSessionEnd (*static_cast<AudioModification*> (modification));
    sources.erase (source);
}

void DocumentController::willDestroyAudioModification (ARAAudioModification* modification)
{
    auto& mod = *static_cast<AudioModification*> (modification);
    mod.session.contentChanged = nullptr;
    announceSessionEnd (mod);
}

//==============================================================================
void DocumentController::timerCallback()
{
    // Nothing is read, reported or announced while the host edits the model.
    if (editing == 1)
        return;

    for (auto& [source, entry] : sources)
        readingStep (source, entry);

    // An edit that began during the reading steps leaves the queue intact for a later tick.
    if (editing == 1 || contentChanges.empty())
        return;

    const ARAContentUpdateScopes scopes (contentChangedFlags);
    for (auto* modification : contentChanges)
    {
        modification->notifyContentChanged (scopes, true);
        for (auto* region : modification->getPlaybackRegions())
            region->notifyContentChanged (scopes, true);
    }
    contentChanges.clear();
}
} // namespace quillo::ara
