#pragma once

#include "ara/ARADocumentControllerSpecialisation.h"
#include "ara/DocumentLock.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/ImportedAudio.h"
#include "manual/session/BackgroundJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <set>

namespace quillo::manual
{
class ManualSession;
}

namespace quillo::ara
{
class AudioModification;

// Ties the host's ARA document to Manual mode: every audio modification embeds a session, every
// audio source is read once in the background into a take its sessions share, and the content
// changes of the sessions reach the host in one batch per 50 ms tick. Message thread, except
// where a method says otherwise.
class DocumentController : public ARADocumentControllerSpecialisation,
                           public juce::Timer
{
public:
    // An audio source read into memory with its pitch analysis; immutable once published.
    struct Take
    {
        std::shared_ptr<const manual::ImportedAudio> audio;
        std::shared_ptr<const manual::Analysis> analysis;
        juce::String error; // why a read gave no audio, when it is a matter for the user
    };

    // Told before the session of an audio modification is destroyed, so that a view bound to
    // it can let go.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sessionWillBeDestroyed (manual::ManualSession* session) = 0;
    };

    static constexpr int readBlockSamples = 65536;
    static constexpr double longestTakeSeconds = 1800.0;
    // The scopes of every content notification: the signal changed, notes, timing, tuning and
    // harmonics did not.
    static constexpr uint32_t contentChangedFlags = 0x1E;

    DocumentController (const ARAFactory* entry, const ARADocumentControllerHostInstance* instance);
    ~DocumentController() override;

    // any thread (the host prepares its renderers on whatever thread it likes): every session's
    // processing rate follows at once; the rest of the change is posted to the message thread.
    void setPlaybackRate (double rate);
    double getPlaybackRate() const { return playbackRate.load(); } // any thread

    // Every 50 ms; the offline wait runs it itself when it holds the message thread.
    void timerCallback() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    // The audio thread only tries it for reading (the renderer); host edits and region
    // changes hold it for writing.
    DocumentLock& getDocumentLock() noexcept { return documentLock; }
    bool isEditing() const noexcept { return editing != 0; }

    // The last finished take of the source, or null; and whether a read job exists.
    std::shared_ptr<const Take> getTake (ARAAudioSource* source) const;
    bool isReading (ARAAudioSource* source) const;
    // Why the last read of the source gave no take, as a sentence for the user; empty when
    // there is nothing to say.
    juce::String getReadError (ARAAudioSource* source) const;

    // worker thread: reads the whole source (its properties copied as the header) through the reader in blocks of readBlockSamples and
    // analyses it. Progress rises to 0.3 while reading and from 0.3 to 1 during the analysis; a
    // false answer stops it with no result. A source the system cannot hold gives a take
    // without audio.
    static std::shared_ptr<const Take> buildTake (juce::AudioFormatReader& reader, const ARAAudioSourceProperties& header,
                                                  const std::function<bool (float)>& progress);

protected:
    void willBeginEditing (ARADocument*) override;
    void didEndEditing (ARADocument*) override;
    bool doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter& filter) override;
    bool doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter& filter) override;
    ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    ARAAudioModification* doCreateAudioModification (ARAAudioSource* source, ARAHostRef hostRef,
                                                     const ARAAudioModification* modificationToClone) override;

    void doUpdateAudioSourceContent (ARAAudioSource* source, ARAContentUpdateScopes scopes) override;
    void willEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable) override;
    void didEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable) override;
    void didAddAudioModificationToAudioSource (ARAAudioSource* source, ARAAudioModification* modification) override;
    void willDestroyAudioSource (ARAAudioSource* source) override;

    void willDestroyAudioModification (ARAAudioModification* modification) override;

private:
    struct SourceEntry
    {
        std::unique_ptr<manual::BackgroundJob<Take>> job;
        std::shared_ptr<const Take> take;
        bool analysisReported = false;
        bool readRequested = false;
        juce::String readError;
    };

    void setProcessingRateForAll();
    void prepare (AudioModification& modification);
    void startReading (ARAAudioSource* source);
    void cancelRead (ARAAudioSource* source);
    void readingStep (ARAAudioSource* source, SourceEntry& entry);
    void announceSessionEnd (AudioModification& modification);

    std::map<ARAAudioSource*, SourceEntry> sources;
    std::set<AudioModification*> contentChanges;
    DocumentLock documentLock;
    int editing = 0;
    std::atomic<double> playbackRate { 0.0 };
    juce::ListenerList<Listener> listeners;
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);

    // The sessions a rate change from another thread reaches at once; the model itself is
    // walked on the message thread only.
    std::mutex rateMutex;
    std::vector<manual::ManualSession*> rateSessions;
};
} // namespace quillo::ara
