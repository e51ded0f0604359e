#pragma once

#include "core/TempoMap.h"
#include "core/dsp/CorrectionParams.h"
#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/ImportedAudio.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/ManualPlayback.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/session/BackgroundJob.h"
#include "manual/session/EmbeddedAudio.h"
#include "manual/render/SourceAudio.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillo::manual
{
// How a Manual-mode take follows the host's tempo, as the tempo choice panel left it.
struct TempoChoice
{
    TempoMap map;
    bool variable = true;
    bool stretch = false;
    juce::String sourceKey; // the take it belongs to
};

// Where a re-timed take lies: `points` are (seconds after `firstTime` on the new timeline,
// seconds after the take's timeline start in the recording), ascending.
struct RetimeMap
{
    double firstTime = 0.0;
    std::vector<std::pair<double, double>> points;
};

// The controller of one Manual-mode take. It lives on the message thread; the audio thread
// reads only its atomics and calls its playback.
class ManualSession : private juce::Timer
{
public:
    enum class Status : int
    {
        idle = 0,
        preparing = 1,
        rendering = 2,
        ready = 3,
        sourceMissing = 4,
        loadFailed = 5
    };

    // The result of a load or prepare job.
    struct Loaded
    {
        std::shared_ptr<const ImportedAudio> imported;
        SourceAudio playable;
        std::shared_ptr<const Analysis> analysis;
        std::shared_ptr<const Analysis> baseAnalysis;
        std::shared_ptr<const UnvoicedAnalysis> unvoiced;
        juce::String importError;
    };

    using RenderJob = BackgroundJob<RenderSnapshot>;

    ManualSession();
    ~ManualSession() override;

    // any thread: stores the rate at once; the rest of the change runs on the message thread.
    void setProcessingRate (double rate);

    // message thread, every 50 ms; the processor's offline wait also calls it directly.
    void poll();

    // audio thread: feeds an armed scan recording; the block is not changed.
    void captureBlock (const float* const* channels, int numChannels, int numSamples, int64_t hostPosition,
                       double sampleRate, bool rolling, bool positionKnown, bool offline);

    // Runs the step now on the message thread (or without a message loop), else posts it;
    // a posted step is dropped when the session has gone.
    void onMessageThreadLater (std::function<void()> step); // any thread

    void setTimelineStart (double seconds); // message thread
    void setTakeTempo (const TempoMap& map); // message thread
    std::optional<RetimeMap> retimeMap() const;
    std::shared_ptr<const UnvoicedAnalysis> effectiveUnvoicedAnalysis();
    std::shared_ptr<const RenderSnapshot> readySnapshot() const;
    std::optional<AlgorithmKind> forcedAlgorithm() const;
    AlgorithmKind currentAlgorithm() const;
    void updateBusyFlags();

    bool isBusy() const { return busy.load(); }   // any thread
    bool isReady() const { return ready.load(); } // any thread

    // Host state ---------------------------------------------------------------------------
    juce::ValueTree saveState() const;                                  // message thread
    void applyState (const juce::ValueTree& tree, bool reloadTake);      // message thread
    juce::ValueTree stateForHost();                                     // any thread
    void restoreFromHost (const juce::ValueTree& tree);                 // any thread
    void refreshCachedState();                                          // message thread
    const TempoMap* takeTempo() const;
    const TempoChoice* tempoChoice() const;
    void setTempoChoice (TempoChoice choice); // message thread (tempo choice panel)
    juce::String tempoSourceKey() const;
    static void writeTempoPoints (juce::ValueTree& tree, const TempoMap& map);
    static TempoMap readTempoPoints (const juce::ValueTree& tree);

    // Embedded take -------------------------------------------------------------------------
    EmbeddedAudio embeddedAudio() const;          // any thread
    void setEmbeddedAudio (EmbeddedAudio record); // any thread
    void captureEmbeddedAudio();                  // message thread
    juce::File resolveSourceFile (bool forceEmbedded); // message thread

    // The folder written-out takes go to; tests point it elsewhere, an empty file restores
    // the user's own folder. message thread
    static juce::File embeddedFolder();
    static void setEmbeddedFolderForTesting (const juce::File& folder);

    // Small accessors the processor uses --------------------------------------------------
    bool isBoundToARA() const { return isARA.load(); }
    void markBoundToARA(); // message thread
    // the rate of the snapshot the playback holds, 0 when there is none. any thread
    double snapshotRate() const { return playback.currentRate.load(); }
    bool hasSource() const { return source != nullptr; }
    Status getStatus() const { return status; }
    const juce::String& getMessage() const { return message; }
    int getChangeCounter() const { return changeCounter; }

    //==============================================================================
    // Members, in the order they are built.

    std::function<void()> contentChanged;

private:
    mutable std::mutex stateMutex;
    EmbeddedAudio embedded;
    juce::ValueTree cachedState;
    std::atomic<int> pendingRestores { 0 };
    int cachedAtCounter = 0;
    double cachedAtMs = 0.0;
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);
    double appliedRate = 0.0;

public:
    std::atomic<bool> busy { false };
    std::atomic<bool> ready { false };
    std::atomic<bool> offlineExportWarning { false };

    ManualDocument document;
    std::shared_ptr<const ImportedAudio> source;
    std::shared_ptr<const Analysis> analysis;
    std::shared_ptr<const Analysis> baseAnalysis;

private:
    juce::ValueTree asideEdits, pendingEdits, asideBackup;
    std::vector<juce::ValueTree> replacedEdits, replacedBackup;
    bool algorithmChangePending = false;
    AlgorithmKind lastRenderKind = AlgorithmKind::soloMelody;

public:
    std::shared_ptr<const UnvoicedAnalysis> unvoiced;

private:
    std::shared_ptr<const UnvoicedAnalysis> effectiveUnvoiced, effectiveUnvoicedFrom;
    std::vector<RegionCorrection> effectiveUnvoicedRegions;
    bool effectiveUnvoicedVocal = true;
    bool effectiveUnvoicedValid = false;

public:
    SourceAudio playable;
    std::shared_ptr<const RenderSnapshot> snapshot;
    ManualPlayback playback;

    // Written by the processor on the audio thread before each block; only that thread reads them.
    quillo::dsp::CorrectionParams liveRefinementParams;
    bool liveRefinementActive = false;

    std::atomic<bool> liveAutoTune { true };
    std::atomic<bool> graphExpanded { true };

private:
    std::unique_ptr<BackgroundJob<Loaded>> loadJob;
    bool verifySourceOnLoad = false, loadFromScan = false, importedByUser = false;
    std::unique_ptr<RenderJob> renderJob;
    bool renderNeeded = false;
    Status status = Status::idle;
    juce::String message;
    juce::ValueTree unreadArchive;
    std::vector<juce::ValueTree> unreadChildren;

public:
    AlgorithmKind defaultAlgorithm = AlgorithmKind::automatic;
    bool notesMayBeUnreliable = false;

private:
    std::atomic<bool> isARA { false };
    int changeCounter = 0;

public:
    std::atomic<double> processingRate { 0.0 };
    std::atomic<double> timelineStart { 0.0 };
    std::atomic<double> duration { 0.0 };

private:
    TempoMap takeTempoMap;
    juce::String takeTempoKey;
    TempoChoice storedTempoChoice;
    std::optional<RetimeMap> renderRetime;

public:
    // Where the installed re-timed render starts on the host timeline; -1 when not re-timed.
    std::atomic<double> retimedStart { -1.0 };
    std::atomic<double> retimedDuration { 0.0 };

private:
    std::optional<RetimeMap> installedRetime;
    double preparedRate = 0.0;

public:
    std::atomic<bool> active { false };
    std::atomic<bool> playOriginal { false };

private:
    void timerCallback() override { poll(); }
    bool onMessageThread() const;
    bool sourceUsable() const;
    void applyPendingRestore (const juce::ValueTree& copy);

    // Steps owned by the load, render and scan machinery; here they do the least.
    void startPrepare();
    void reloadSource (const juce::File& file, bool verify);
    void cancelScan();

public:
    // An edit changed the document: the views see a new revision and the take renders again.
    // message thread
    void markEdited();
};
// Stores the kind as the session's default when it is allowed (true), else automatic (false).
// Message thread.
bool selectAlgorithmIfAllowed (ManualSession& session, AlgorithmKind kind);
} // namespace quillo::manual
