#pragma once

#include "ara/ARAArchive.h"
#include "ara/ARAFactory.h"
#include "ara/ARAHostInterfaces.h"
#include "ara/ARAModel.h"
#include "ara/ARAPlaybackRenderer.h"

#include <memory>
#include <vector>

namespace quillo::ara
{
// The plug-in's side of one host document. The host calls the public "host" operations below on
// the message thread; they keep the model objects and turn each call into the protected virtual
// hooks and the listener calls a subclass overrides. The controller owns every model object: the
// host destroys them through it (a playback region before its modification, a modification
// before its source; anything the host leaves is destroyed in that order with it).
class ARADocumentControllerSpecialisation : public ARAMusicalContextListener,
                                            public ARAAudioSourceListener,
                                            public ARAAudioModificationListener
{
public:
    ARADocumentControllerSpecialisation (const ARAFactory* entry, const ARADocumentControllerHostInstance* instance);
    ~ARADocumentControllerSpecialisation() override;

    ARADocument* getDocument() const noexcept { return document.get(); }
    const ARAFactory* getFactory() const noexcept { return factory; }
    const ARADocumentControllerHostInstance& getHostInstance() const noexcept { return hostInstance; }

    // message thread: progress of the store or restore that runs now.
    void notifyDocumentArchivingProgress (float value);
    void notifyDocumentUnarchivingProgress (float value);

    //==============================================================================
    // What the host calls (message thread).

    void beginEditing();
    void endEditing();

    ARAMusicalContext* createMusicalContext (ARAHostRef hostRef, const ARAMusicalContextProperties& properties);
    void updateMusicalContextProperties (ARAMusicalContext* context, const ARAMusicalContextProperties& properties);
    void updateMusicalContextContent (ARAMusicalContext* context, ARAContentUpdateScopes scopes);
    void destroyMusicalContext (ARAMusicalContext* context);

    ARARegionSequence* createRegionSequence (ARAHostRef hostRef, const ARARegionSequenceProperties& properties);
    void updateRegionSequenceProperties (ARARegionSequence* sequence, const ARARegionSequenceProperties& properties);
    void destroyRegionSequence (ARARegionSequence* sequence);

    ARAAudioSource* createAudioSource (ARAHostRef hostRef, const ARAAudioSourceProperties& properties);
    void updateAudioSourceProperties (ARAAudioSource* source, const ARAAudioSourceProperties& properties);
    void updateAudioSourceContent (ARAAudioSource* source, ARAContentUpdateScopes scopes);
    void enableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable);
    void destroyAudioSource (ARAAudioSource* source);

    ARAAudioModification* createAudioModification (ARAAudioSource* source, ARAHostRef hostRef,
                                                   const ARAAudioModificationProperties& properties);
    ARAAudioModification* cloneAudioModification (ARAAudioModification* original, ARAHostRef hostRef,
                                                  const ARAAudioModificationProperties& properties);
    void destroyAudioModification (ARAAudioModification* modification);

    ARAPlaybackRegion* createPlaybackRegion (ARAAudioModification* modification, ARAHostRef hostRef,
                                             const ARAPlaybackRegionProperties& properties);
    void updatePlaybackRegionProperties (ARAPlaybackRegion* region, const ARAPlaybackRegionProperties& properties);
    void destroyPlaybackRegion (ARAPlaybackRegion* region);

    // A renderer for one plug-in instance, which owns it; it must go before this controller.
    std::unique_ptr<ARAPlaybackRenderer> createPlaybackRenderer();

    bool storeObjectsToArchive (ARAArchiveWriter& writer, const ARAStoreObjectsFilter& filter);
    bool restoreObjectsFromArchive (ARAArchiveReader& reader, const ARARestoreObjectsFilter& filter);

protected:
    virtual void willBeginEditing (ARADocument*) {}
    virtual void didEndEditing (ARADocument*) {}
    virtual bool doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter& filter) = 0;
    virtual bool doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter& filter) = 0;

    virtual ARAMusicalContext* doCreateMusicalContext (ARADocument* document, ARAHostRef hostRef);
    virtual ARARegionSequence* doCreateRegionSequence (ARADocument* document, ARAHostRef hostRef);
    virtual ARAAudioSource* doCreateAudioSource (ARADocument* document, ARAHostRef hostRef);
    virtual ARAAudioModification* doCreateAudioModification (ARAAudioSource* source, ARAHostRef hostRef,
                                                             const ARAAudioModification* modificationToClone);
    virtual ARAPlaybackRegion* doCreatePlaybackRegion (ARAAudioModification* modification, ARAHostRef hostRef);
    virtual ARAPlaybackRenderer* doCreatePlaybackRenderer();

private:
    friend class ARAPlaybackRenderer;

    // The controller hears each event first, then the object's own listeners.
    template <typename Listener, typename Object, typename... HookArgs, typename... Args>
    void notify (Object* object, void (Listener::*hook) (Object*, HookArgs...), Args... args)
    {
        (static_cast<Listener*> (this)->*hook) (object, args...);
        object->getListeners().call ([&] (Listener& l) { (l.*hook) (object, args...); });
    }

    template <typename Object, typename Properties>
    static Object* adopt (Object* object, const Properties& properties, std::vector<Object*>& owners)
    {
        object->properties = properties;
        owners.push_back (object);
        return object;
    }

    template <typename Object, typename Properties>
    static void assign (Object* object, const Properties& properties)
    {
        if (object != nullptr)
            object->properties = properties;
    }

    ARAAudioModification* addModification (ARAAudioSource* source, ARAAudioModification* modification,
                                           const ARAAudioModificationProperties& properties);
    void setRegionSequence (ARAPlaybackRegion* region, ARARegionSequence* sequence);

    const ARAFactory* factory;
    ARADocumentControllerHostInstance hostInstance;
    std::unique_ptr<ARADocument> document;
    std::vector<ARAPlaybackRenderer*> renderers;
};
} // namespace quillo::ara
