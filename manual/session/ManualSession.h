#pragma once

#include "core/TempoMap.h"
#include "core/dsp/CorrectionParams.h"
#include "manual/analysis/AlgorithmJudge.h"
#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/ImportedAudio.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/ManualPlayback.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/session/BackgroundJob.h"
#include "core/EmbeddedAudio.h"
#include "manual/session/ExportThreads.h"
#include "manual/session/RenderJob.h"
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

// A scan request: the host-timeline span to capture, or whatever is played when not enabled.
struct ScanRegion
{
    double start = 0.0; // host-timeline seconds
    double end = 0.0;
    bool enabled = false;
};

// Where a scan stands: state 0 none, 1 armed, 2 capturing, 3 analysing, 4 analysed (partial),
// 5 analysed (the confirmed region whole), 6 failed, 7 cancelled; and why capture ended
// (stop reasons 1..11, 0 while none).
struct ScanState
{
    int32_t state = 0;
    int32_t stopReason = 0;
    double capturedStart = 0.0; // host-timeline seconds of the first captured frame
    double capturedEnd = 0.0;
    double capturedLength = 0.0; // seconds
    double regionStart = 0.0, regionEnd = 0.0;
    bool hasRegion = false;
    bool fullRegion = false;
    bool usable = false;
};

// The peak overview of the captured audio for the scan preview; all zero when there is none.
struct CapturePreview
{
    double startSeconds = 0.0;
    double secondsPerPeak = 0.0;
    const float* peaks = nullptr;
    int32_t count = 0;
};

// The controller of one Manual-mode take. It lives on the message thread; the audio thread
// reads only its atomics and calls its playback.
class ManualSession : private juce::Timer
{
    friend struct SessionTestAccess; // the session tests reach the private steps through it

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

    // The result of a load or prepare job. With an import error every field but the two
    // requested kinds is empty.
    struct Loaded
    {
        std::shared_ptr<const ImportedAudio> source;
        SourceAudio playable;                       // the take at the processing rate
        std::shared_ptr<const Analysis> analysis;     // for resolvedKind
        std::shared_ptr<const Analysis> baseAnalysis; // the general analysis it came from
        std::shared_ptr<const UnvoicedAnalysis> unvoiced;
        AlgorithmVerdict verdict;
        AlgorithmKind requestedKind = AlgorithmKind::automatic;
        std::optional<AlgorithmKind> forcedKind;
        AlgorithmKind resolvedKind = AlgorithmKind::soloMelody;
        juce::String error;
        bool fromEmbeddedCopy = false; // the error is the project's own copy's, not a missing file's
    };

    // The embedded bytes a load writes out to its file, once they have been checked.
    struct EmbeddedCopy
    {
        std::shared_ptr<const juce::MemoryBlock> data;
        juce::String fingerprint;
    };

    ManualSession();
    ~ManualSession() override;

    // any thread: stores the rate at once; the rest of the change runs on the message thread.
    void setProcessingRate (double rate);

    // message thread, every 50 ms; the processor's offline wait also calls it directly.
    void poll();

    // audio thread: feeds an armed scan recording; the block is not changed. Never locks,
    // allocates or waits.
    void captureBlock (const float* const* channels, int numChannels, int numFrames, int64_t hostSample,
                       double hostRate, bool playing, bool positionValid, bool offline);

    // Runs the step now on the message thread (or without a message loop), else posts it;
    // a posted step is dropped when the session has gone.
    void onMessageThreadLater (std::function<void()> step); // any thread

    void setTimelineStart (double seconds); // message thread
    void setTakeTempo (const TempoMap& map); // message thread
    std::optional<RetimeMap> retimeMap() const;
    // The re-timing of the render that plays now: `retimeMap` once its render is installed.
    const std::optional<RetimeMap>& installedRetimeMap() const { return installedRetime; }
    std::shared_ptr<const UnvoicedAnalysis> effectiveUnvoicedAnalysis();
    std::shared_ptr<const RenderSnapshot> readySnapshot() const;
    std::optional<AlgorithmKind> forcedAlgorithm() const;
    AlgorithmKind currentAlgorithm() const;
    void updateBusyFlags();

    bool isBusy() const { return busy.load(); }   // any thread
    bool isReady() const { return ready.load(); } // any thread

    // Loading, preparing and rendering (message thread) ------------------------------------
    // Loads a file into the session; with `verify` a take that is not the document's own is
    // not installed (the project's file, or its embedded copy, is tried instead).
    void reloadSource (const juce::File& file, bool verify);
    // The user's import; nothing in an ARA session or while a scan records. A file that cannot
    // become a take is refused before anything changes: the take, its edits and their undo
    // history stay as they were. The file is checked on a job of its own (its disk may not
    // answer, and the message thread never waits for it); the poll takes the answer: a refusal
    // goes to the status line and to `answered`, otherwise the load starts and `answered` gets
    // an empty text. Always empty: the check started (or nothing happens).
    juce::String importFile (const juce::File& file, std::function<void (const juce::String& refusal)> answered = {});
    // Whether an import's check is still running.
    bool hasImportCheck() const { return importCheckJob != nullptr; }
    // Whether the file could be imported as a take, read from its header and its first and
    // last chunks of audio: empty when it can, else the sentence to show. A file whose disk
    // makes no progress for the look-up bound counts as missing. Worker threads (it waits on
    // the file's disk).
    static juce::String checkImport (const juce::File& file);
    // A take read by the ARA document controller; both pointers or nothing.
    void setHostTake (std::shared_ptr<const ImportedAudio> take, std::shared_ptr<const Analysis> takeAnalysis);
    // ARA: drops the take before the host's audio is read again; the notes stay.
    void resetForHost();
    // The workspace's Cancel: stops the load job and the render job (each is let go of: asked
    // to stop and waited for a bounded time, never longer).
    // The take, its notes and edits stay as they were before the load began, and so do the
    // edits an algorithm change or a scan had set aside and the take's timeline start.
    void cancelJobs();

    // Edits (message thread) ----------------------------------------------------------------
    // After any document edit: the next poll renders it.
    void markEdited();
    // Switches the take's algorithm; false when refused.
    bool setAlgorithm (AlgorithmKind kind);
    void pushReplacedEdits (juce::ValueTree archive);
    juce::ValueTree popReplacedEdits();
    // Puts the stack back as it was before an algorithm change that did not complete.
    void revertReplacedEdits();
    // Brings back the most recently replaced edits; false when refused.
    bool restoreEarlierEdits();
    // Whether the document holds edits that replacing the take would lose.
    bool hasUserEdits() const;
    // The one-line status of the Manual workspace.
    juce::String statusText() const;
    // Scan capture (message thread unless said otherwise) ------------------------------------
    class Transfer;
    // Arms a scan recording into `file`; empty when armed, else the sentence to show.
    juce::String armScan (const juce::File& file, const ScanRegion& region);
    // Drops the scan in any state.
    void cancelScan();
    ScanState scanState() const;
    CapturePreview capturePreview() const;
    juce::String scanStatusText() const;
    // Makes the analysed scan the session's take; empty on success, else the sentence to show.
    juce::String useScan();
    // Ends a running scan as the host's stop does (the workspace's "finish").
    void finishScan();
    int32_t getScanUseCount() const { return scanUseCount; }
    bool recorderExists() const { return transfer != nullptr; }
    // The folder scan recordings go to.
    static juce::File scanFolder();

    // Exports ----------------------------------------------------------------------------
    // The edited take as a WAV file; with live correction above 0.001 % the take is first played
    // through a player of its own with that correction. Empty on success, else the sentence to
    // show. Any thread: it reads only its arguments.
    static juce::String renderForExport (std::shared_ptr<const RenderSnapshot> snapshot, const juce::File& target,
                                         const quillo::dsp::CorrectionParams* liveParams);
    // The notes as a MIDI file. Empty on success, else the sentence to show. Message thread.
    juce::String exportMidi (const juce::File& target);
    // Writes the bytes of a MIDI file over `target` whole (through a temporary file beside it).
    // Empty on success, else the sentence to show. Any thread: it waits on the target's disk.
    static juce::String writeMidiFile (const std::vector<uint8_t>& bytes, const juce::File& target);

    // The replaced-edits slot and list (newest first).
    const juce::ValueTree& replacedEditsSlot() const { return asideEdits; }
    const std::vector<juce::ValueTree>& replacedEditsList() const { return replacedEdits; }
    bool hasLoadJob() const { return loadJob != nullptr; }
    // How long a load waits for the take's own file to answer its look-up (and a read of it
    // to make progress) before it uses the project's embedded copy instead (a network share
    // waking up answers within it).
    static constexpr int takeLookUpWaitMs = 3000;
    bool hasRenderJob() const { return renderJob != nullptr; }
    bool isRenderNeeded() const { return renderNeeded; }

    // Host state ---------------------------------------------------------------------------
    static const juce::Identifier stateType; // the type of the tree saveState writes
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
    // Copies the take's file into the embedded record once per take: the file is read on a job
    // of its own, whose copy a later call takes over. message thread
    void captureEmbeddedAudio();
    // The file a restore loads. With `forceEmbedded` off it looks the take's own file up, which
    // may wait on the take's disk (up to the look-up bound): the session itself leaves that
    // look-up to its load job, and calls this on the message thread with `forceEmbedded` only,
    // which touches no disk.
    juce::File resolveSourceFile (bool forceEmbedded);
    // The choice between the take's own file and the embedded copy's target, which the load
    // job and resolveSourceFile make alike: the own file while `isRegular` (its bounded look-up,
    // asked only when both files are there) says it is a regular file that answered; else the
    // copy's target when there is one; else the own file.
    static juce::File chooseSource (const juce::File& takeFile, const juce::File& copyTarget,
                                    const std::function<std::optional<bool>()>& isRegular);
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
    // Tells views and the host state that a flag they show changed. message thread
    void markChanged() { ++changeCounter; }

    //==============================================================================
    // Members, in the order they are built.

    std::function<void()> contentChanged;

private:
    std::unique_ptr<Transfer> transfer;
    std::atomic<Transfer*> publishedTransfer { nullptr };
    std::atomic<Transfer*> transferInUse { nullptr };
    ScanState lastScanState;
    juce::String scanFile;
    RetiringJob<BackgroundJob<Loaded>> scanJob;
    std::shared_ptr<const Loaded> scanResult;
    std::vector<float> scanPreviewPeaks;
    double scanPreviewStart = 0.0, scanPreviewSecondsPerPeak = 0.0;
    int32_t scanPreviewCount = 0;
    int32_t scanUseCount = 0;

    mutable std::mutex stateMutex;
    EmbeddedAudio embedded;
    // Counts the records handed in by `setEmbeddedAudio`: a copy read for the take is put in
    // only while no other record came in after it started (under `stateMutex`).
    uint64_t embeddedGeneration = 0;
    juce::ValueTree cachedState;
    std::atomic<int> pendingRestores { 0 };
    int cachedAtCounter = 0;
    double cachedAtMs = 0.0;

    // What the cached tree was built from, besides the change counter (message thread).
    struct SavedFlags
    {
        bool active = false, liveAutoCorrection = true, graphExpanded = true;
        double timelineStart = 0.0;
        bool operator== (const SavedFlags& o) const
        {
            return active == o.active && liveAutoCorrection == o.liveAutoCorrection && graphExpanded == o.graphExpanded
                   && timelineStart == o.timelineStart;
        }
    };
    SavedFlags cachedFlags;
    int replacedEditsRevision = 0, cachedStackRevision = -1;
    juce::ValueTree cachedStack;
    std::shared_ptr<int> aliveToken = std::make_shared<int> (0);
    double appliedRate = 0.0;
    // Exports still running when the last session goes get a bounded time to end then.
    ExportThreadsHold exportThreads;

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
    double timelineStartBeforeScan = 0.0; // put back when the scan's take is cancelled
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

    std::atomic<bool> liveAutoCorrection { true };
    std::atomic<bool> graphExpanded { true };

private:
    RetiringJob<BackgroundJob<Loaded>> loadJob;
    // The check of a file the user imports, read off the message thread; the poll takes its answer.
    RetiringJob<BackgroundJob<juce::String>> importCheckJob;
    juce::File importCheckFile;
    std::function<void (const juce::String&)> importCheckAnswered;
    // The copy of the take's file for the embedded record, read off the message thread. Let go
    // of after a short wait only: it owns all it uses, and a read stuck on its disk must never
    // hold up the session's owner.
    struct CaptureRetirer
    {
        void operator() (BackgroundJob<EmbeddedAudio>* job) const { retireJob (job, captureRetireWaitMs); }
    };
    static constexpr int captureRetireWaitMs = 50;
    std::unique_ptr<BackgroundJob<EmbeddedAudio>, CaptureRetirer> captureJob;
    juce::String captureHash;           // the take the running copy is read for
    uint64_t captureGeneration = 0;     // `embeddedGeneration` when it started
    double nextCaptureMs = 0.0; // after a failed copy the next try waits until then
    static constexpr double captureRetryMs = 1000.0;
    bool verifySourceOnLoad = false, loadFromScan = false, importedByUser = false;
    juce::File loadingFile; // the file the running load reads
    RetiringJob<RenderJob> renderJob;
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
    // Keeps an archive that cannot be read on the replaced-edits stack, under the slot when the
    // slot holds edits, so that it never stands in the way of restoring them.
    void keepUnreadableAside (juce::ValueTree archive);
    juce::ValueTree stateWithoutReplacedEdits() const;
    juce::ValueTree replacedEditsTree() const;
    SavedFlags savedFlags() const;
    bool cachedStateIsStale() const;

    // With a `fallback`, `copy` belongs to it: the job loads `file` when it is a regular file
    // that answers its look-up in time, and otherwise writes out and loads the copy there.
    static std::unique_ptr<BackgroundJob<Loaded>> createLoadJob (const juce::File& file, double rate,
                                                                 AlgorithmKind requested,
                                                                 std::optional<AlgorithmKind> forced,
                                                                 EmbeddedCopy copy = {}, juce::File fallback = {});
    // A restore's load of the project's take: its own file, or the embedded copy when that
    // file is not there or does not answer; the choice is made on the load job.
    void reloadProjectTake();
    void startLoad (const juce::File& file, bool verify, const juce::File& fallback);
    // Where the record's take is written out; no file when its names are not safe.
    static juce::File embeddedTarget (const EmbeddedAudio& record);
    // Where the embedded record's take is written out when the record holds the document's
    // take; no file when it holds another, none, or its names are not safe.
    juce::File embeddedCopyTarget (const EmbeddedAudio& record) const;
    void startPrepare (std::shared_ptr<const ImportedAudio> take, std::shared_ptr<const Analysis> base,
                       std::shared_ptr<const UnvoicedAnalysis> takeUnvoiced, AlgorithmKind requested,
                       std::optional<AlgorithmKind> forced);
    static void resolveEngine (Loaded& loaded, const ImportedAudio& audio, const std::function<bool (float)>& progress);
    void startRender();
    void dropRunningRender();
    AlgorithmKind documentKind() const;
    void installLoadResult (std::shared_ptr<const Loaded> result, juce::File& reloadPath);
    // Takes the answer of a finished import check: the refusal, or the load.
    void finishImportCheck();

    juce::String beginTransferRecording (const juce::File& file, const ScanRegion& region);
    void pollScan();
    // Waits (bounded, yielding) until the audio thread is no longer inside the recorder.
    bool audioThreadHasLeft (const Transfer* recorder) const;
    void deleteRecorder();
};
// Stores the kind as the session's default when it is allowed (true), else automatic (false).
// Message thread.
bool selectAlgorithmIfAllowed (ManualSession& session, AlgorithmKind kind);
} // namespace quillo::manual
