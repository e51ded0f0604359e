/*
 * Keeps the object graph of one host document and reports its changes to the subclass hooks, the
 * listeners and the renderers. Creation gets an object from a virtual factory method, gives it its
 * properties and enters it in its owner's list. Destruction runs the other way: dependants and
 * links go first, then the object leaves its list and is deleted. Playback regions sit in two
 * lists, their modification's and their region sequence's, and may be held by renderers too, so
 * each of these must be cleared before a region is deleted. Storing and restoring wrap the host's
 * archive in a stream and leave the format to the subclass.
 */
#include "ara/ARADocumentControllerSpecialisation.h"

#include <algorithm>

namespace quillo::ara
{
namespace
{
// Takes out every entry equal to the pointer and keeps the order of the rest. An absent item
// changes nothing, and the object itself is not deleted.
template <typename T>
void eraseFrom (std::vector<T*>& list, const T* item)
{
    list.erase (std::remove (list.begin(), list.end(), item), list.end());
}
} // namespace

ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation (const ARAFactory* entry,
                                                                          const ARADocumentControllerHostInstance* instance)
    : factory (entry), document (std::make_unique<ARADocument> (*this))
{
    // Copies the struct, so the host's own record need not outlive this call. Without an instance
    // the interface pointers stay null, which is why their users check them.
    if (instance != nullptr)
        hostInstance = *instance;
}

ARADocumentControllerSpecialisation::~ARADocumentControllerSpecialisation()
{
    // What the host left behind goes without hooks: the subclass has already gone.
    for (auto* source : document->audioSources)
    {
        // Children are deleted before their parent because the loops read the parent's lists.
        // Entries are not erased on the way, as the lists themselves go with their owners and the
        // document.
        for (auto* modification : source->audioModifications)
        {
            for (auto* region : modification->playbackRegions)
                delete region;
            delete modification;
        }
        delete source;
    }
    for (auto* sequence : document->regionSequences)
        delete sequence;
    for (auto* context : document->musicalContexts)
        delete context;
}

// Does nothing when the host gave no archiving controller. The value is held to the range the host
// expects, so 1.2 is sent as 1.0.
void ARADocumentControllerSpecialisation::notifyDocumentArchivingProgress (float value)
{
    if (hostInstance.archivingController != nullptr)
        hostInstance.archivingController->notifyDocumentArchivingProgress (juce::jlimit (0.0f, 1.0f, value));
}

void ARADocumentControllerSpecialisation::notifyDocumentUnarchivingProgress (float value)
{
    if (hostInstance.archivingController != nullptr)
        hostInstance.archivingController->notifyDocumentUnarchivingProgress (juce::jlimit (0.0f, 1.0f, value));
}

//==============================================================================
void ARADocumentControllerSpecialisation::beginEditing() { willBeginEditing (document.get()); }

void ARADocumentControllerSpecialisation::endEditing() { didEndEditing (document.get()); }

//==============================================================================
ARAMusicalContext* ARADocumentControllerSpecialisation::createMusicalContext (ARAHostRef hostRef,
                                                                             const ARAMusicalContextProperties& properties)
{
    // The object enters the document's list only once it has its properties, so code that walks
    // the list finds it filled in.
    return adopt (doCreateMusicalContext (document.get(), hostRef), properties, document->musicalContexts);
}

void ARADocumentControllerSpecialisation::updateMusicalContextProperties (ARAMusicalContext* context,
                                                                         const ARAMusicalContextProperties& properties)
{
    assign (context, properties);
}

void ARADocumentControllerSpecialisation::updateMusicalContextContent (ARAMusicalContext* context,
                                                                      ARAContentUpdateScopes scopes)
{
    // Reaches the controller's own override first and then the context's listeners, with the same
    // scopes.
    if (context != nullptr)
        notify (context, &ARAMusicalContextListener::doUpdateMusicalContextContent, scopes);
}

// Sequences that used the context survive without one. They are unlinked before the listeners are
// told, so a listener sees no sequence still pointing at it, while the context itself is still
// alive and listed.
void ARADocumentControllerSpecialisation::destroyMusicalContext (ARAMusicalContext* context)
{
    if (context == nullptr)
        return;
    for (auto* sequence : document->regionSequences)
        if (sequence->properties.musicalContext == context)
            sequence->properties.musicalContext = nullptr;
    notify (context, &ARAMusicalContextListener::willDestroyMusicalContext);
    eraseFrom (document->musicalContexts, context);
    delete context;
}

//==============================================================================
ARARegionSequence* ARADocumentControllerSpecialisation::createRegionSequence (ARAHostRef hostRef,
                                                                             const ARARegionSequenceProperties& properties)
{
    return adopt (doCreateRegionSequence (document.get(), hostRef), properties, document->regionSequences);
}

void ARADocumentControllerSpecialisation::updateRegionSequenceProperties (ARARegionSequence* sequence,
                                                                         const ARARegionSequenceProperties& properties)
{
    // Replaces the whole property set, the musical context link included. The sequence's list of
    // regions is kept outside the properties and stays as it is.
    assign (sequence, properties);
}

void ARADocumentControllerSpecialisation::destroyRegionSequence (ARARegionSequence* sequence)
{
    if (sequence == nullptr)
        return;
    // Walks a copy, because setRegionSequence erases each region from the list being emptied. The
    // regions are only detached, not destroyed: they still belong to their modifications.
    for (auto* region : std::vector<ARAPlaybackRegion*> (sequence->playbackRegions))
        setRegionSequence (region, nullptr);
    eraseFrom (document->regionSequences, sequence);
    delete sequence;
}

//==============================================================================
ARAAudioSource* ARADocumentControllerSpecialisation::createAudioSource (ARAHostRef hostRef,
                                                                       const ARAAudioSourceProperties& properties)
{
    return adopt (doCreateAudioSource (document.get(), hostRef), properties, document->audioSources);
}

void ARADocumentControllerSpecialisation::updateAudioSourceProperties (ARAAudioSource* source,
                                                                      const ARAAudioSourceProperties& properties)
{
    assign (source, properties);
}

void ARADocumentControllerSpecialisation::updateAudioSourceContent (ARAAudioSource* source, ARAContentUpdateScopes scopes)
{
    if (source != nullptr)
        notify (source, &ARAAudioSourceListener::doUpdateAudioSourceContent, scopes);
}

// Brackets the change with two notifications. Listeners hear of it while the flag still has its
// old value, which lets a sample reader finish and let go before access ends, and hear again once
// the new value is set.
void ARADocumentControllerSpecialisation::enableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    if (source == nullptr)
        return;
    notify (source, &ARAAudioSourceListener::willEnableAudioSourceSamplesAccess, enable);
    source->sampleAccessEnabled = enable;
    notify (source, &ARAAudioSourceListener::didEnableAudioSourceSamplesAccess, enable);
}

void ARADocumentControllerSpecialisation::destroyAudioSource (ARAAudioSource* source)
{
    if (source == nullptr)
        return;
    // Works on a copy because each call erases its modification from the source's list. By the
    // time willDestroyAudioSource is sent, the source has no modifications left but is itself
    // still intact.
    for (auto* modification : std::vector<ARAAudioModification*> (source->audioModifications))
        destroyAudioModification (modification);
    notify (source, &ARAAudioSourceListener::willDestroyAudioSource);
    eraseFrom (document->audioSources, source);
    delete source;
}

//==============================================================================
ARAAudioModification* ARADocumentControllerSpecialisation::createAudioModification (
    ARAAudioSource* source, ARAHostRef hostRef, const ARAAudioModificationProperties& properties)
{
    // A modification cannot exist without a source to own it, so the factory hook is not called at
    // all here.
    if (source == nullptr)
        return nullptr;
    return addModification (source, doCreateAudioModification (source, hostRef, nullptr), properties);
}

// The clone joins the same source as the original. Its properties come from the host's argument,
// while anything else to be carried over is up to the factory hook, which receives the original;
// plain creation passes null there.
ARAAudioModification* ARADocumentControllerSpecialisation::cloneAudioModification (
    ARAAudioModification* original, ARAHostRef hostRef, const ARAAudioModificationProperties& properties)
{
    if (original == nullptr)
        return nullptr;
    auto* source = original->getAudioSource();
    return addModification (source, doCreateAudioModification (source, hostRef, original), properties);
}

ARAAudioModification* ARADocumentControllerSpecialisation::addModification (ARAAudioSource* source,
                                                                           ARAAudioModification* modification,
                                                                           const ARAAudioModificationProperties& properties)
{
    // Adoption comes before the notification, so listeners find the new modification with its
    // properties set and already in the source's list.
    adopt (modification, properties, source->audioModifications);
    notify (source, &ARAAudioSourceListener::didAddAudioModificationToAudioSource, modification);
    return modification;
}

// Regions go first, each through destroyPlaybackRegion so that renderers and sequences drop them
// too. The loop needs a copy since those calls shrink the original list.
void ARADocumentControllerSpecialisation::destroyAudioModification (ARAAudioModification* modification)
{
    if (modification == nullptr)
        return;
    for (auto* region : std::vector<ARAPlaybackRegion*> (modification->playbackRegions))
        destroyPlaybackRegion (region);
    notify (modification, &ARAAudioModificationListener::willDestroyAudioModification);
    eraseFrom (modification->audioSource->audioModifications, modification);
    delete modification;
}

//==============================================================================
ARAPlaybackRegion* ARADocumentControllerSpecialisation::createPlaybackRegion (
    ARAAudioModification* modification, ARAHostRef hostRef, const ARAPlaybackRegionProperties& properties)
{
    if (modification == nullptr)
        return nullptr;
    auto* region = doCreatePlaybackRegion (modification, hostRef);
    modification->playbackRegions.push_back (region);
    // Goes through the update path rather than a plain assignment, so that the region is also
    // entered in the list of the sequence its properties name.
    updatePlaybackRegionProperties (region, properties);
    return region;
}

// Keeps the region's sequence pointer and the sequences' region lists in step. Null detaches the
// region. Naming the sequence it already has returns early, which keeps its place in the list and
// avoids a second entry.
void ARADocumentControllerSpecialisation::setRegionSequence (ARAPlaybackRegion* region, ARARegionSequence* sequence)
{
    if (region->properties.regionSequence == sequence)
        return;
    if (region->properties.regionSequence != nullptr)
        eraseFrom (region->properties.regionSequence->playbackRegions, region);
    region->properties.regionSequence = sequence;
    if (sequence != nullptr)
        sequence->playbackRegions.push_back (region);
}

void ARADocumentControllerSpecialisation::updatePlaybackRegionProperties (ARAPlaybackRegion* region,
                                                                         const ARAPlaybackRegionProperties& properties)
{
    if (region == nullptr)
        return;
    auto* current = region->properties.regionSequence;
    region->properties = properties;
    // Puts the old sequence back so that setRegionSequence can see the change. For a region moving
    // from A to B, the copied properties already say B; without this line the call would return
    // early, leaving the region in A's list and missing from B's.
    region->properties.regionSequence = current;
    setRegionSequence (region, properties.regionSequence);
}

void ARADocumentControllerSpecialisation::destroyPlaybackRegion (ARAPlaybackRegion* region)
{
    if (region == nullptr)
        return;
    // A renderer never keeps a region that is gone.
    for (auto* renderer : renderers)
        renderer->removePlaybackRegion (region);
    // Must come before the delete, as it reads the region's properties to find the sequence whose
    // list holds it.
    setRegionSequence (region, nullptr);
    eraseFrom (region->audioModification->playbackRegions, region);
    delete region;
}

//==============================================================================
std::unique_ptr<ARAPlaybackRenderer> ARADocumentControllerSpecialisation::createPlaybackRenderer()
{
    // The hook returns a raw pointer whose ownership passes to the caller here. The controller
    // keeps only the unowned pointer that the renderer's constructor registered.
    return std::unique_ptr<ARAPlaybackRenderer> (doCreatePlaybackRenderer());
}

bool ARADocumentControllerSpecialisation::storeObjectsToArchive (ARAArchiveWriter& writer,
                                                                 const ARAStoreObjectsFilter& filter)
{
    // The stream starts at position 0 and lives only for this call, so the hook must not hold on
    // to it.
    ARAOutputStream stream (writer);
    return doStoreObjectsToStream (stream, filter);
}

bool ARADocumentControllerSpecialisation::restoreObjectsFromArchive (ARAArchiveReader& reader,
                                                                     const ARARestoreObjectsFilter& filter)
{
    ARAInputStream stream (reader);
    // The result is the hook's alone: the stream's failed flag is not consulted here, so a hook
    // that wants short reads to count has to ask for it.
    return doRestoreObjectsFromStream (stream, filter);
}

//==============================================================================
ARAMusicalContext* ARADocumentControllerSpecialisation::doCreateMusicalContext (ARADocument* d, ARAHostRef hostRef)
{
    return new ARAMusicalContext (d, hostRef);
}

ARARegionSequence* ARADocumentControllerSpecialisation::doCreateRegionSequence (ARADocument* d, ARAHostRef hostRef)
{
    return new ARARegionSequence (d, hostRef);
}

ARAAudioSource* ARADocumentControllerSpecialisation::doCreateAudioSource (ARADocument* d, ARAHostRef hostRef)
{
    return new ARAAudioSource (d, hostRef);
}

ARAAudioModification* ARADocumentControllerSpecialisation::doCreateAudioModification (
    ARAAudioSource* source, ARAHostRef hostRef, const ARAAudioModification* modificationToClone)
{
    // The last argument is null for a new modification and the original for a clone.
    return new ARAAudioModification (source, hostRef, modificationToClone);
}

ARAPlaybackRegion* ARADocumentControllerSpecialisation::doCreatePlaybackRegion (ARAAudioModification* modification,
                                                                               ARAHostRef hostRef)
{
    return new ARAPlaybackRegion (modification, hostRef);
}

ARAPlaybackRenderer* ARADocumentControllerSpecialisation::doCreatePlaybackRenderer()
{
    return new ARAPlaybackRenderer (*this);
}

//==============================================================================
ARAPlaybackRenderer::ARAPlaybackRenderer (ARADocumentControllerSpecialisation& controller)
    : documentController (controller)
{
    // Registration is what lets destroyPlaybackRegion reach this renderer. The destructor undoes
    // it, which needs the controller to be still alive.
    documentController.renderers.push_back (this);
}

ARAPlaybackRenderer::~ARAPlaybackRenderer()
{
    eraseFrom (documentController.renderers, this);
}

void ARAPlaybackRenderer::prepareToPlay (double, int, int, juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime) {}

void ARAPlaybackRenderer::addPlaybackRegion (ARAPlaybackRegion* region)
{
    // Null and regions already held are ignored, so each region is listed once and the hooks run
    // once per real addition.
    if (region == nullptr || std::find (playbackRegions.begin(), playbackRegions.end(), region) != playbackRegions.end())
        return;
    // The first hook runs while the list still lacks the region, the second once it is in.
    willAddPlaybackRegion (region);
    playbackRegions.push_back (region);
    didAddPlaybackRegion (region);
}

void ARAPlaybackRenderer::removePlaybackRegion (ARAPlaybackRegion* region)
{
    // A region this renderer does not hold runs no hooks, so destroyPlaybackRegion can call every
    // renderer without asking first.
    if (std::find (playbackRegions.begin(), playbackRegions.end(), region) == playbackRegions.end())
        return;
    willRemovePlaybackRegion (region);
    eraseFrom (playbackRegions, region);
    // When the call comes from destroyPlaybackRegion the region is deleted only later, so both
    // hooks may still read it. After that, a pointer kept by a subclass would dangle.
    didRemovePlaybackRegion (region);
}
} // namespace quillo::ara
