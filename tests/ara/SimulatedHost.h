#pragma once

// A DAW as the ARA plug-in meets it: it makes a document controller through the plug-in's
// factory, builds the model (musical context, region sequence, audio sources, audio
// modifications, playback regions), lends the sources' samples, brackets its edits, stores and
// restores archives and records everything the plug-in tells it. Message thread, except the
// sample reads, which come from the plug-in's reading threads.

#include "ara/ARAAudioSourceReader.h"
#include "ara/ARAHostInterfaces.h"
#include "ara/AudioModification.h"
#include "ara/DocumentController.h"
#include "ara/Factory.h"
#include "ara/PlaybackRenderer.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace arahost
{
using namespace quillo::ara;

// The host's own record of one audio source: its samples and who read what.
struct HostSource
{
    juce::String name;
    double sampleRate = 48000.0;
    int channels = 1;
    int64_t length = 0;
    std::vector<std::vector<float>> samples; // empty: every sample is 0

    std::atomic<bool> accessAllowed { false };
    std::atomic<int> readDelayMs { 0 };      // how long each read takes
    std::atomic<int> readsWhileWithdrawn { 0 };
    std::atomic<bool> failReads { false };
    std::mutex readMutex;
    std::vector<std::pair<int64_t, int64_t>> reads; // (position, count) in order

    std::vector<std::pair<int64_t, int64_t>> readLog()
    {
        const std::lock_guard<std::mutex> lock (readMutex);
        return reads;
    }
};

struct Notification
{
    enum Kind
    {
        analysisProgress,
        modificationContent,
        regionContent
    };
    Kind kind;
    ARAHostRef ref;
    ARAAnalysisProgressState state = ARAAnalysisProgressState::started;
    float value = 0.0f;
    uint32_t flags = 0;
};

// An archive held in memory; a writer can be told to refuse from a given byte on.
class MemoryArchive : public ARAArchiveReader,
                      public ARAArchiveWriter
{
public:
    juce::MemoryBlock bytes;
    int64_t failFromByte = -1;

    int64_t getArchiveSize() override { return (int64_t) bytes.getSize(); }
    bool readBytesFromArchive (int64_t position, int64_t length, void* buffer) override;
    bool writeBytesToArchive (int64_t position, int64_t length, const void* buffer) override;
};

class SimulatedHost : private ARAAudioAccessController,
                      private ARAModelUpdateController,
                      private ARAArchivingController
{
public:
    SimulatedHost();
    ~SimulatedHost() override;

    DocumentController& controller() { return *documentController; }

    // The model ------------------------------------------------------------------------
    // A source of the given shape; `samples` may be empty (silence). Access stays off.
    ARAAudioSource* addSource (const juce::String& persistentID, double rate, int channels, int64_t length,
                               std::vector<std::vector<float>> samples = {});
    HostSource& hostSource (ARAAudioSource* source);
    void enableAccess (ARAAudioSource* source, bool enable);
    AudioModification* addModification (ARAAudioSource* source, const juce::String& persistentID);
    AudioModification* cloneModification (AudioModification* original, const juce::String& persistentID);
    ARAPlaybackRegion* addRegion (AudioModification* modification, double startInPlayback, double startInModification,
                                  double duration);
    void moveRegion (ARAPlaybackRegion* region, double startInPlayback);

    // Edits are bracketed as a DAW brackets them.
    void beginEditing() { documentController->beginEditing(); }
    void endEditing() { documentController->endEditing(); }

    // One tick of the plug-in's timer, as the message loop would run it.
    void tick() { documentController->timerCallback(); }
    // Ticks until `done` holds or about `timeoutMs` have passed; true when it holds.
    bool tickUntil (const std::function<bool()>& done, int timeoutMs = 60000);

    // A renderer for one plug-in instance.
    std::unique_ptr<PlaybackRenderer> makeRenderer();

    // Archives ---------------------------------------------------------------------------
    bool store (MemoryArchive& archive, std::vector<ARAAudioModification*> modifications);
    bool storeAll (MemoryArchive& archive);
    bool restore (MemoryArchive& archive);

    // What the plug-in told the host, in order.
    std::vector<Notification> notifications;
    std::vector<float> archivingProgress, unarchivingProgress;
    std::vector<Notification> notificationsFor (ARAHostRef ref) const;
    std::vector<ARAAnalysisProgressState> progressStates (ARAAudioSource* source) const;
    std::vector<float> progressValues (ARAAudioSource* source) const;

    ARAMusicalContext* musicalContext = nullptr;
    ARARegionSequence* regionSequence = nullptr;

private:
    bool readAudioSamples (ARAHostRef ref, int64_t position, int64_t count, float* const* buffers) override;
    void notifyAudioSourceAnalysisProgress (ARAHostRef ref, ARAAnalysisProgressState state, float value) override;
    void notifyAudioModificationContentChanged (ARAHostRef ref, ARAContentUpdateScopes scopes) override;
    void notifyPlaybackRegionContentChanged (ARAHostRef ref, ARAContentUpdateScopes scopes) override;
    void notifyDocumentArchivingProgress (float value) override { archivingProgress.push_back (value); }
    void notifyDocumentUnarchivingProgress (float value) override { unarchivingProgress.push_back (value); }

    ARADocumentControllerHostInstance instance;
    std::deque<HostSource> hostSources;
    std::deque<int> hostRefs; // their addresses serve as the host's handles
    std::unique_ptr<DocumentController> documentController;

    ARAHostRef newRef();
    AudioModification* makeModification (
        const juce::String& persistentID,
        const std::function<ARAAudioModification* (const ARAAudioModificationProperties&)>& make);
};
} // namespace arahost
