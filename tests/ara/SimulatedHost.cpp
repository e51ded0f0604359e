/*
 * Plays the host's side of ARA for the tests. Each model object is created through the plug-in's
 * document controller inside its own edit bracket, with the address of a host record or counter as
 * its handle. The plug-in calls back with those handles: sample reads are answered from the
 * matching HostSource, and notifications are appended to one list that the query methods filter.
 * Samples can be read only between enableAccess on and off, and time passes for the plug-in's
 * timer only when a test ticks or runs the message loop.
 */
#include "SimulatedHost.h"

#include <thread>

namespace arahost
{
// Refuses a range that leaves the archive and then does not touch the buffer: with 10 bytes held,
// 2 bytes at position 8 can be read, 3 cannot.
bool MemoryArchive::readBytesFromArchive (int64_t position, int64_t length, void* buffer)
{
    if (position < 0 || length < 0 || position + length > (int64_t) bytes.getSize())
        return false;
    std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (size_t) length);
    return true;
}

bool MemoryArchive::writeBytesToArchive (int64_t position, int64_t length, const void* buffer)
{
    // The whole write is refused if it would end beyond the limit, and nothing of it is stored.
    // With failFromByte at 100, a write that ends at 100 still passes and one from 50 to 110
    // fails. The default of -1 turns this off.
    if (failFromByte >= 0 && position + length > failFromByte)
        return false;
    // Grows but never shrinks; the new space is zeroed, so a gap left by a write past the end
    // reads as zeros.
    if ((int64_t) bytes.getSize() < position + length)
        bytes.setSize ((size_t) (position + length), true);
    std::memcpy (static_cast<char*> (bytes.getData()) + position, buffer, (size_t) length);
    return true;
}

SimulatedHost::SimulatedHost()
{
    // The controllers are filled in before the factory gets the instance. `instance` is declared
    // ahead of documentController and so outlives it.
    instance.audioAccessController = this;
    instance.modelUpdateController = this;
    instance.archivingController = this;
    const auto* factory = createARAFactory();
    documentController.reset (static_cast<DocumentController*> (factory->createDocumentController (factory, &instance)));

    beginEditing();
    ARAMusicalContextProperties context;
    context.name = "Song";
    context.tempoEntriesAvailable = true;
    context.tempoEntries = { { 0.0, 0.0 }, { 2.0, 4.0 } };
    context.barSignaturesAvailable = true;
    context.barSignatures = { { 4, 4, 0.0 } };
    musicalContext = documentController->createMusicalContext (newRef(), context);
    ARARegionSequenceProperties sequence;
    sequence.name = "Vocal";
    // The sequence refers to the musical context, which therefore has to be created first.
    sequence.musicalContext = musicalContext;
    regionSequence = documentController->createRegionSequence (newRef(), sequence);
    endEditing();
}

SimulatedHost::~SimulatedHost()
{
    // The controller goes first, while the records and lists that its callbacks use still exist.
    documentController.reset();
}

ARAHostRef SimulatedHost::newRef()
{
    // Only the address matters, not the number stored. A deque keeps its elements in place when it
    // grows at the end, so handles given out earlier stay valid; a vector would move them.
    hostRefs.push_back ((int) hostRefs.size());
    return &hostRefs.back();
}

ARAAudioSource* SimulatedHost::addSource (const juce::String& persistentID, double rate, int channels, int64_t length,
                                          std::vector<std::vector<float>> samples)
{
    // The record is built in place, since its mutex and atomics cannot be moved, and it stays at
    // this address because the address becomes the source's handle.
    auto& hs = hostSources.emplace_back();
    hs.name = persistentID;
    hs.sampleRate = rate;
    hs.channels = channels;
    hs.length = length;
    hs.samples = std::move (samples);

    ARAAudioSourceProperties p;
    p.name = persistentID;
    p.persistentID = persistentID;
    p.sampleRate = rate;
    p.channelCount = channels;
    p.sampleCount = length;
    beginEditing();
    auto* source = documentController->createAudioSource (&hs, p);
    endEditing();
    return source;
}

HostSource& SimulatedHost::hostSource (ARAAudioSource* source)
{
    // Holds only for sources made by addSource: their handle is a HostSource, while those from
    // newRef point to plain ints.
    return *const_cast<HostSource*> (static_cast<const HostSource*> (source->getHostRef()));
}

void SimulatedHost::enableAccess (ARAAudioSource* source, bool enable)
{
    auto& hs = hostSource (source);
    // Access is lent before the plug-in hears of it and withdrawn only after it was told.
    if (enable)
        hs.accessAllowed = true;
    // Runs with accessAllowed still true in both directions, so a read that is finishing during
    // the withdrawal is served. One that comes later is refused and counted.
    documentController->enableAudioSourceSamplesAccess (source, enable);
    if (! enable)
        hs.accessAllowed = false;
}

AudioModification* SimulatedHost::addModification (ARAAudioSource* source, const juce::String& persistentID)
{
    return makeModification (persistentID, [&] (const ARAAudioModificationProperties& p) {
        return documentController->createAudioModification (source, newRef(), p);
    });
}

AudioModification* SimulatedHost::cloneModification (AudioModification* original, const juce::String& persistentID)
{
    return makeModification (persistentID, [&] (const ARAAudioModificationProperties& p) {
        return documentController->cloneAudioModification (original, newRef(), p);
    });
}

// Shared by addModification and cloneModification, which differ only in the call they pass as
// `make`; it runs inside the edit bracket. The cast is unchecked and relies on the controller
// creating AudioModification objects.
AudioModification* SimulatedHost::makeModification (
    const juce::String& persistentID, const std::function<ARAAudioModification* (const ARAAudioModificationProperties&)>& make)
{
    ARAAudioModificationProperties p;
    p.name = persistentID;
    p.persistentID = persistentID;
    beginEditing();
    auto* m = make (p);
    endEditing();
    return static_cast<AudioModification*> (m);
}

ARAPlaybackRegion* SimulatedHost::addRegion (AudioModification* modification, double startInPlayback,
                                             double startInModification, double duration)
{
    ARAPlaybackRegionProperties p;
    p.startInPlaybackTime = startInPlayback;
    p.startInModificationTime = startInModification;
    p.durationInPlaybackTime = duration;
    // Equal durations on both sides, so the region is not stretched: one placed at 0.5 with a
    // duration of 5 plays the modification's first 5 seconds from 0.5 to 5.5.
    p.durationInModificationTime = duration;
    p.regionSequence = regionSequence;
    beginEditing();
    auto* r = documentController->createPlaybackRegion (modification, newRef(), p);
    endEditing();
    return r;
}

void SimulatedHost::moveRegion (ARAPlaybackRegion* region, double startInPlayback)
{
    ARAPlaybackRegionProperties p;
    p.startInPlaybackTime = startInPlayback;
    // The update passes a complete set of properties, so the values that stay the same are copied
    // from the region; otherwise defaults would be sent in their place.
    p.startInModificationTime = region->getStartInAudioModificationTime();
    p.durationInPlaybackTime = region->getDurationInPlaybackTime();
    p.durationInModificationTime = region->getDurationInAudioModificationTime();
    p.regionSequence = region->getRegionSequence();
    beginEditing();
    documentController->updatePlaybackRegionProperties (region, p);
    endEditing();
}

bool SimulatedHost::tickUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // The condition is tested before the deadline, so one that already holds returns true without
    // a tick, and one met by the last tick still counts.
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        tick();
        // Lets messages posted by other threads arrive and gives the reading threads 5 ms between
        // ticks. Needs the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

std::unique_ptr<PlaybackRenderer> SimulatedHost::makeRenderer()
{
    auto renderer = documentController->createPlaybackRenderer();
    // Ownership moves from the base pointer to one of the derived type, hence the release.
    return std::unique_ptr<PlaybackRenderer> (static_cast<PlaybackRenderer*> (renderer.release()));
}

bool SimulatedHost::store (MemoryArchive& archive, std::vector<ARAAudioModification*> modifications)
{
    return documentController->storeObjectsToArchive (archive, ARAStoreObjectsFilter (std::move (modifications)));
}

bool SimulatedHost::storeAll (MemoryArchive& archive)
{
    std::vector<ARAAudioModification*> all;
    for (auto* source : documentController->getDocument()->getAudioSources())
        for (auto* m : source->getAudioModifications())
            all.push_back (m);
    return store (archive, all);
}

bool SimulatedHost::restore (MemoryArchive& archive)
{
    beginEditing();
    const bool ok = documentController->restoreObjectsFromArchive (
        archive, ARARestoreObjectsFilter (*documentController->getDocument()));
    // The bracket is closed after a failed restore too; the result is returned only then.
    endEditing();
    return ok;
}

std::vector<Notification> SimulatedHost::notificationsFor (ARAHostRef ref) const
{
    std::vector<Notification> result;
    for (const auto& n : notifications)
        if (n.ref == ref)
            result.push_back (n);
    return result;
}

std::vector<ARAAnalysisProgressState> SimulatedHost::progressStates (ARAAudioSource* source) const
{
    std::vector<ARAAnalysisProgressState> result;
    // The kind is not checked: a source's handle is used for no other object, so only its analysis
    // progress carries it.
    for (const auto& n : notificationsFor (source->getHostRef()))
        result.push_back (n.state);
    return result;
}

std::vector<float> SimulatedHost::progressValues (ARAAudioSource* source) const
{
    std::vector<float> result;
    for (const auto& n : notificationsFor (source->getHostRef()))
        result.push_back (n.value);
    return result;
}

bool SimulatedHost::readAudioSamples (ARAHostRef ref, int64_t position, int64_t count, float* const* buffers)
{
    auto& hs = *const_cast<HostSource*> (static_cast<const HostSource*> (ref));
    if (! hs.accessAllowed.load())
    {
        ++hs.readsWhileWithdrawn;
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock (hs.readMutex);
        // Logged before the delay and the failure checks, so the log also holds reads that are
        // under way or fail. The lock ends before the sleep, which lets a test call readLog during
        // a slow read.
        hs.reads.emplace_back (position, count);
    }
    if (const int delay = hs.readDelayMs.load(); delay > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
    // The range may end exactly at the source's length. A failed read leaves the buffers as they
    // were.
    if (hs.failReads.load() || position < 0 || position + count > hs.length)
        return false;
    for (int c = 0; c < hs.channels; ++c)
    {
        if (hs.samples.empty())
            std::fill (buffers[c], buffers[c] + count, 0.0f);
        else
            std::copy (hs.samples[(size_t) c].begin() + position, hs.samples[(size_t) c].begin() + position + count,
                       buffers[c]);
    }
    return true;
}

void SimulatedHost::notifyAudioSourceAnalysisProgress (ARAHostRef ref, ARAAnalysisProgressState state, float value)
{
    notifications.push_back ({ Notification::analysisProgress, ref, state, value, 0 });
}

void SimulatedHost::notifyAudioModificationContentChanged (ARAHostRef ref, ARAContentUpdateScopes scopes)
{
    // State and value are fillers here, as they belong to analysis progress; `kind` tells which
    // fields count.
    notifications.push_back ({ Notification::modificationContent, ref, {}, 0.0f, scopes.toFlags() });
}

void SimulatedHost::notifyPlaybackRegionContentChanged (ARAHostRef ref, ARAContentUpdateScopes scopes)
{
    notifications.push_back ({ Notification::regionContent, ref, {}, 0.0f, scopes.toFlags() });
}
} // namespace arahost
