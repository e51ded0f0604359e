#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

// The ARA model as the plug-in sees it: the host owns the document and tells the plug-in's
// document controller to create, update and destroy these objects; the plug-in keeps one of
// each and reads their properties. The names follow the usual C++ binding of ARA 2, so that a
// build against the real binding can map each of them with an alias.
namespace quillo::ara
{
class ARADocumentControllerSpecialisation;
class ARADocument;
class ARAMusicalContext;
class ARARegionSequence;
class ARAAudioSource;
class ARAAudioModification;
class ARAPlaybackRegion;

// The host's opaque handle of a model object; handed back in every notification to the host.
using ARAHostRef = const void*;

// Content-update flags: a set bit says that the scope did not change.
enum ARAContentUpdateFlags : uint32_t
{
    kARAContentUpdateEverythingChanged = 0,
    kARAContentUpdateSignalScopeRemainsUnchanged = 1u << 0,
    kARAContentUpdateNoteScopeRemainsUnchanged = 1u << 1,
    kARAContentUpdateTimingScopeRemainsUnchanged = 1u << 2,
    kARAContentUpdateTuningScopeRemainsUnchanged = 1u << 3,
    kARAContentUpdateHarmonicScopeRemainsUnchanged = 1u << 4
};

class ARAContentUpdateScopes
{
public:
    constexpr explicit ARAContentUpdateScopes (uint32_t unchangedFlags = 0) noexcept : flags (unchangedFlags) {}

    static constexpr ARAContentUpdateScopes everythingIsAffected() noexcept { return ARAContentUpdateScopes (0); }
    static constexpr ARAContentUpdateScopes nothingIsAffected() noexcept { return ARAContentUpdateScopes (0x1F); }
    // Only the signal changed: notes, timing, tuning and harmonics stay as they were.
    static constexpr ARAContentUpdateScopes samplesAreAffected() noexcept { return ARAContentUpdateScopes (0x1E); }

    constexpr bool affectSamples() const noexcept { return (flags & kARAContentUpdateSignalScopeRemainsUnchanged) == 0; }
    constexpr uint32_t toFlags() const noexcept { return flags; }

private:
    uint32_t flags;
};

enum class ARAAnalysisProgressState : int
{
    started = 0,
    updated = 1,
    completed = 2
};

// Content events of a musical context, as the host's content readers give them.
struct ARAContentTempoEntry
{
    double timePosition = 0.0;    // seconds
    double quarterPosition = 0.0; // quarter notes
};

struct ARAContentBarSignature
{
    int32_t numerator = 4;
    int32_t denominator = 4;
    double position = 0.0; // quarter notes
};

//==============================================================================
// Properties the host sets at creation and on every update (message thread).

struct ARAMusicalContextProperties
{
    juce::String name;
    int32_t orderIndex = 0;
    bool tempoEntriesAvailable = false;
    std::vector<ARAContentTempoEntry> tempoEntries;
    bool barSignaturesAvailable = false;
    std::vector<ARAContentBarSignature> barSignatures;
};

struct ARARegionSequenceProperties
{
    juce::String name;
    int32_t orderIndex = 0;
    ARAMusicalContext* musicalContext = nullptr;
};

struct ARAAudioSourceProperties
{
    juce::String name;
    juce::String persistentID;
    int64_t sampleCount = 0;
    double sampleRate = 0.0;
    int32_t channelCount = 0;
};

struct ARAAudioModificationProperties
{
    juce::String name;
    juce::String persistentID;
};

struct ARAPlaybackRegionProperties
{
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    ARARegionSequence* regionSequence = nullptr;
    juce::String name;
};

//==============================================================================
// Listener interfaces. The document controller hears every event first, then the object's
// own listeners, in the order they were added. Message thread.

class ARAMusicalContextListener
{
public:
    virtual ~ARAMusicalContextListener() = default;
    virtual void doUpdateMusicalContextContent (ARAMusicalContext*, ARAContentUpdateScopes) {}
    virtual void willDestroyMusicalContext (ARAMusicalContext*) {}
};

class ARAAudioSourceListener
{
public:
    virtual ~ARAAudioSourceListener() = default;
    virtual void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) {}
    virtual void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didAddAudioModificationToAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willDestroyAudioSource (ARAAudioSource*) {}
};

class ARAAudioModificationListener
{
public:
    virtual ~ARAAudioModificationListener() = default;
    virtual void willDestroyAudioModification (ARAAudioModification*) {}
};

// A model object that others may listen to. Message thread.
template <typename ListenerType>
class ARAListenableModelClass
{
public:
    using Listener = ListenerType;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    juce::ListenerList<Listener>& getListeners() noexcept { return listeners; }

private:
    juce::ListenerList<Listener> listeners;
};

//==============================================================================
class ARADocument
{
public:
    explicit ARADocument (ARADocumentControllerSpecialisation& controller) : documentController (controller) {}

    ARADocumentControllerSpecialisation& getDocumentController() const noexcept { return documentController; }
    const std::vector<ARAMusicalContext*>& getMusicalContexts() const noexcept { return musicalContexts; }
    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }
    const std::vector<ARAAudioSource*>& getAudioSources() const noexcept { return audioSources; }

private:
    friend class ARADocumentControllerSpecialisation;
    ARADocumentControllerSpecialisation& documentController;
    std::vector<ARAMusicalContext*> musicalContexts;
    std::vector<ARARegionSequence*> regionSequences;
    std::vector<ARAAudioSource*> audioSources;
};

class ARAMusicalContext : public ARAListenableModelClass<ARAMusicalContextListener>
{
public:
    ARAMusicalContext (ARADocument* document, ARAHostRef hostRef);
    virtual ~ARAMusicalContext() = default;

    ARADocument* getDocument() const noexcept { return document; }
    ARAHostRef getHostRef() const noexcept { return hostRef; }
    const juce::String& getName() const noexcept { return properties.name; }
    int32_t getOrderIndex() const noexcept { return properties.orderIndex; }

    // The host's tempo map and bar signatures, when it offers them.
    bool isTempoEntriesAvailable() const noexcept { return properties.tempoEntriesAvailable; }
    const std::vector<ARAContentTempoEntry>& getTempoEntries() const noexcept { return properties.tempoEntries; }
    bool isBarSignaturesAvailable() const noexcept { return properties.barSignaturesAvailable; }
    const std::vector<ARAContentBarSignature>& getBarSignatures() const noexcept { return properties.barSignatures; }

private:
    friend class ARADocumentControllerSpecialisation;
    ARADocument* document;
    ARAHostRef hostRef;
    ARAMusicalContextProperties properties;
};

class ARARegionSequence
{
public:
    ARARegionSequence (ARADocument* document, ARAHostRef hostRef);
    virtual ~ARARegionSequence() = default;

    ARADocument* getDocument() const noexcept { return document; }
    ARAHostRef getHostRef() const noexcept { return hostRef; }
    const juce::String& getName() const noexcept { return properties.name; }
    int32_t getOrderIndex() const noexcept { return properties.orderIndex; }
    ARAMusicalContext* getMusicalContext() const noexcept { return properties.musicalContext; }
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class ARADocumentControllerSpecialisation;
    ARADocument* document;
    ARAHostRef hostRef;
    ARARegionSequenceProperties properties;
    std::vector<ARAPlaybackRegion*> playbackRegions;
};

class ARAAudioSource : public ARAListenableModelClass<ARAAudioSourceListener>
{
public:
    ARAAudioSource (ARADocument* document, ARAHostRef hostRef);
    virtual ~ARAAudioSource() = default;

    ARADocument* getDocument() const noexcept { return document; }
    ARAHostRef getHostRef() const noexcept { return hostRef; }
    const juce::String& getName() const noexcept { return properties.name; }
    const juce::String& getPersistentID() const noexcept { return properties.persistentID; }
    int64_t getSampleCount() const noexcept { return properties.sampleCount; }
    double getSampleRate() const noexcept { return properties.sampleRate; }
    int32_t getChannelCount() const noexcept { return properties.channelCount; }
    const ARAAudioSourceProperties& getProperties() const noexcept { return properties; }
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled; }
    const std::vector<ARAAudioModification*>& getAudioModifications() const noexcept { return audioModifications; }

    // message thread: tell the host how far the source's analysis has come.
    void notifyAnalysisProgressStarted();
    void notifyAnalysisProgressUpdated (float progress);
    void notifyAnalysisProgressCompleted();

private:
    friend class ARADocumentControllerSpecialisation;
    ARADocument* document;
    ARAHostRef hostRef;
    ARAAudioSourceProperties properties;
    bool sampleAccessEnabled = false;
    std::vector<ARAAudioModification*> audioModifications;
};

class ARAAudioModification : public ARAListenableModelClass<ARAAudioModificationListener>
{
public:
    // The clone is the modification the host copies this one from, or null.
    ARAAudioModification (ARAAudioSource* audioSource, ARAHostRef hostRef,
                          const ARAAudioModification* optionalModificationToClone);
    virtual ~ARAAudioModification() = default;

    ARAAudioSource* getAudioSource() const noexcept { return audioSource; }
    ARAHostRef getHostRef() const noexcept { return hostRef; }
    const juce::String& getName() const noexcept { return properties.name; }
    const juce::String& getPersistentID() const noexcept { return properties.persistentID; }
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

    // message thread: the modification's audible content changed; with notifyARAHost the
    // host hears of it at once.
    void notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyARAHost);

private:
    friend class ARADocumentControllerSpecialisation;
    ARAAudioSource* audioSource;
    ARAHostRef hostRef;
    ARAAudioModificationProperties properties;
    std::vector<ARAPlaybackRegion*> playbackRegions;
};

class ARAPlaybackRegion
{
public:
    ARAPlaybackRegion (ARAAudioModification* audioModification, ARAHostRef hostRef);
    virtual ~ARAPlaybackRegion() = default;

    ARAAudioModification* getAudioModification() const noexcept { return audioModification; }
    ARAHostRef getHostRef() const noexcept { return hostRef; }
    ARARegionSequence* getRegionSequence() const noexcept { return properties.regionSequence; }
    const juce::String& getName() const noexcept { return properties.name; }

    // Seconds. Read by the audio thread only under the document's read lock: the host
    // changes them inside its edit brackets.
    double getStartInPlaybackTime() const noexcept { return properties.startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept { return properties.durationInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept { return properties.startInPlaybackTime + properties.durationInPlaybackTime; }
    double getStartInAudioModificationTime() const noexcept { return properties.startInModificationTime; }
    double getDurationInAudioModificationTime() const noexcept { return properties.durationInModificationTime; }

    // message thread
    void notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyARAHost);

private:
    friend class ARADocumentControllerSpecialisation;
    ARAAudioModification* audioModification;
    ARAHostRef hostRef;
    ARAPlaybackRegionProperties properties;
};
} // namespace quillo::ara
