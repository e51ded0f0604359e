// The session's heartbeat: every finished piece of background work moves into the session here,
// in a fixed order, on the message thread.
#include "manual/session/ManualSession.h"

#include <cmath>

namespace quillo::manual
{
namespace
{
// The identity of a decoded take as the document records it.
SourceRecord recordOf (const ImportedAudio& take)
{
    SourceRecord record;
    record.id = take.takeId;
    record.name = take.name;
    record.path = take.file.getFullPathName();
    record.sampleRate = take.sampleRate;
    record.channels = take.numChannels;
    record.length = take.numSamples;
    record.hash = take.fingerprint;
    return record;
}

// Whether the notes of a document look reliable enough to edit without a warning.
bool notesLookUnreliable (const ManualDocument& document, const Analysis* analysis)
{
    if (document.algorithmCapabilities().segmented || analysis == nullptr || analysis->frames.empty())
        return false;
    size_t unpitched = 0, gated = 0;
    for (const auto& f : analysis->frames)
    {
        if (f.state == AnalysisFrame::unpitched)
            ++unpitched;
        else if (f.state == AnalysisFrame::gated)
            ++gated;
    }
    double confidence = 0.0;
    const int count = document.notes.getNumChildren();
    for (const auto& note : document.notes)
        confidence += (double) note.getProperty (ids::confidence, 0.0);
    const double average = count > 0 ? confidence / count : 0.0;
    const double frames = (double) analysis->frames.size();
    const bool reliable = average >= 0.65 && ((double) unpitched <= 0.2 * frames || (double) gated >= 0.02 * frames);
    return ! reliable;
}
} // namespace

void ManualSession::poll()
{
    // An offline export that could not wait for the edits.
    if (offlineExportWarning.exchange (false))
    {
        message = "An offline export started before the Manual edits were ready, so part of it may be uncorrected. "
                  "Export again.";
        ++changeCounter;
        updateBusyFlags();
    }

    // Scan progress, recorder failure and finish, the scan's analysis and its adoption.
    pollScan();

    // An import's check: its refusal, or the load it starts.
    finishImportCheck();

    // Load or prepare result.
    juce::File reloadPath;
    if (loadJob != nullptr && loadJob->isFinished())
    {
        auto result = loadJob->takeResult();
        loadJob.reset();
        installLoadResult (std::move (result), reloadPath);
    }

    // The project's own file, when the loaded one was another recording.
    if (reloadPath != juce::File())
        reloadSource (reloadPath, true);

    // Render result; a failed render keeps the previous snapshot.
    if (renderJob != nullptr && renderJob->isFinished())
    {
        if (auto result = renderJob->takeResult())
        {
            snapshot = std::move (result);
            retimedDuration.store (renderRetime.has_value() && ! renderRetime->points.empty()
                                       ? renderRetime->points.back().first
                                       : 0.0);
            retimedStart.store (renderRetime.has_value() ? renderRetime->firstTime : -1.0);
            installedRetime = renderRetime;
            playback.setSnapshot (snapshot);
            if (contentChanged)
                contentChanged();
        }
        renderJob.reset();
        if (status == Status::rendering)
            status = Status::ready;
        ++changeCounter;
        updateBusyFlags();
    }

    // Next render: at most one runs, and edits made during it render once more after it.
    if (renderNeeded && renderJob == nullptr && loadJob == nullptr && analysis != nullptr && playable.audio != nullptr)
        startRender();

    // Flags and housekeeping.
    updateBusyFlags();
    captureEmbeddedAudio();
    playback.releaseRetired();
    if (cachedStateIsStale())
        refreshCachedState();
}

void ManualSession::installLoadResult (std::shared_ptr<const Loaded> result, juce::File& reloadPath)
{
    if (result == nullptr)
    {
        // Cancelled, failed or stopped.
        if (source == nullptr || analysis == nullptr || playable.audio == nullptr)
            status = document.notes.getNumChildren() > 0 ? Status::sourceMissing : Status::idle;
        else
        {
            revertReplacedEdits();
            status = Status::ready;
            message = "The analysis stopped; the previous one is kept.";
        }
    }
    else if (result->error.isNotEmpty())
    {
        // The file could not be imported: notes are never given up for it. A take that
        // is installed and playing stays so; only the failed file is reported.
        // The project's own file that cannot be read (damaged since) is no reason to leave
        // the take missing while the project carries an intact copy: that copy is tried next.
        if (verifySourceOnLoad && ! isARA)
            if (const auto own = resolveSourceFile (true); own != juce::File() && own != loadingFile)
                reloadPath = own;
        if (source != nullptr && analysis != nullptr && playable.audio != nullptr)
        {
            status = Status::ready;
            message = result->error;
        }
        else if (document.notes.getNumChildren() == 0)
        {
            status = Status::loadFailed;
            message = result->error;
        }
        else
        {
            // The project's own copy that could not be used says why; a file that is missing
            // or unreadable is what the general sentence says.
            status = Status::sourceMissing;
            message = result->fromEmbeddedCopy
                          ? result->error + " Import the same recording to keep your edits."
                          : juce::String ("Audio not found or unreadable. Import the same recording to keep your edits.");
        }
    }
    else
    {
        // A take.
        const auto& take = *result->source;
        const auto newRecord = recordOf (take);
        const bool sameSource = sourceUsable() && document.source.hash == take.fingerprint;
        const int schemaVersion = document.analysisVersion;
        const bool fromImport = importedByUser, fromScan = loadFromScan;
        importedByUser = false;
        loadFromScan = false;

        enum class EditFate { none, keepEdits, pushAside };
        auto fate = EditFate::none;
        const bool hasNotes = document.notes.getNumChildren() > 0;
        if (! ((! isARA && ! fromImport) || ! hasUserEdits()) && ! sameSource && hasNotes)
            fate = document.matchesAnalysis (newRecord, *result->analysis) ? EditFate::keepEdits : EditFate::pushAside;

        if (verifySourceOnLoad && ! sameSource && ! isARA)
        {
            // Not the recording these edits were made on; nothing of it is installed.
            const auto own = resolveSourceFile (true);
            if (own == juce::File() || own == take.file)
            {
                status = Status::sourceMissing;
                message = "The recording has changed since these edits were made. Import the original recording to "
                          "keep them.";
            }
            else
                reloadPath = own;
        }
        else
        {
            if (fate == EditFate::keepEdits)
            {
                // The same performance: the stored tempo follows the take.
                const auto oldKey = tempoSourceKey();
                document.adoptSourceIfSame (newRecord);
                document.setAnalysis (result->analysis);
                const auto newKey = tempoSourceKey();
                if (takeTempoKey == oldKey)
                    takeTempoKey = newKey;
                if (storedTempoChoice.sourceKey == oldKey)
                    storedTempoChoice.sourceKey = newKey;
            }
            else if (! sameSource || algorithmChangePending || fromScan)
            {
                // Another take, another algorithm or a scan: the document starts over on it, earlier edits kept aside when they do not fit.
                if (fate == EditFate::pushAside)
                    pushReplacedEdits (document.toArchive());
                document.reset (newRecord);
                document.setAlgorithm (result->requestedKind);
                document.setAnalysis (result->analysis);
            }
            else
            {
                // The same take loaded again. A written-out copy is named by its fingerprint
                // and lies in a per-user folder: the take keeps the name the user knows it by
                // and the path of the user's own file, which the project goes on to look for.
                if (take.file.getParentDirectory() != embeddedFolder())
                {
                    document.source.path = newRecord.path;
                    document.source.name = newRecord.name;
                }
                if (document.analysis != result->analysis)
                    document.setAnalysis (result->analysis);
            }

            // The algorithm verdict, unless a forced algorithm already has one.
            if (! (result->forcedKind.has_value() && document.algorithm.hasDetection))
            {
                const auto& v = result->verdict;
                const auto choice = result->forcedKind.has_value() ? result->resolvedKind : v.editAs;
                document.setAlgorithmDetection (v.detected, choice, v.review && ! result->forcedKind.has_value(),
                                                v.confidence, v.reasons);
            }

            // Edits brought back by "Restore earlier edits" go onto the new analysis.
            bool restoredPending = false;
            if (pendingEdits.isValid())
            {
                ManualDocument scratch;
                if (scratch.restoreArchive (pendingEdits).wasOk() && scratch.adoptSourceIfSame (newRecord)
                    && document.restoreArchive (pendingEdits).wasOk())
                {
                    document.adoptSourceIfSame (newRecord);
                    document.setAnalysis (result->analysis);
                    restoredPending = true;
                }
                pendingEdits = {};
            }

            // An archive a restore could not read took the document's place in every save so
            // far; the new take's archive takes that place now, and the unread one stays in the
            // project as a replaced-edits entry.
            if (unreadArchive.isValid() && sourceUsable())
            {
                keepUnreadableAside (unreadArchive);
                unreadArchive = {};
                unreadChildren.clear();
            }

            // Install the take.
            source = result->source;
            analysis = result->analysis;
            baseAnalysis = result->baseAnalysis;
            unvoiced = result->unvoiced;
            playable = result->playable;
            preparedRate = playable.sampleRate;
            duration.store (take.sampleRate > 0.0 ? (double) take.numSamples / take.sampleRate : 0.0);

            notesMayBeUnreliable = notesLookUnreliable (document, analysis.get());
            status = Status::ready;

            // What the status line says about it.
            if (fate == EditFate::pushAside)
                message = fromImport ? "A different recording was imported; the earlier edits are kept aside "
                                       "(Algorithm menu: Restore earlier edits)."
                                     : "The host's audio changed, so the notes were detected again (Repair menu: "
                                       "restore the earlier edits).";
            else if (fate == EditFate::keepEdits)
                message = fromImport ? "Same performance as before (level or format changed); your edits were kept."
                                     : "The host's audio changed level or format; your edits were kept.";
            else
                message = {};

            if (message.isEmpty() && sameSource && schemaVersion >= 1 && schemaVersion <= 4 && hasUserEdits())
                message = "This project's notes were made with an earlier pitch analysis; they and your edits are kept "
                          "as saved. Check edited notes.";
            if (message.isEmpty() && document.algorithm.algorithm == AlgorithmKind::automatic
                && document.algorithm.review && ! result->forcedKind.has_value() && result->verdict.summary.isNotEmpty())
                message = result->verdict.summary;
            if (message.isEmpty() && algorithmChangePending)
                message = juce::String (restoredPending ? "The earlier edits are back, analysed as " : "Analysed again as ")
                          + algorithmDescriptorFor (documentKind()).displayName
                          + (asideEdits.isValid() ? " (Algorithm menu: restore earlier edits)." : ".");

            renderNeeded = true;

            // The rate changed while the take loaded.
            const double rate = processingRate.load();
            if (rate > 0.0 && std::abs (rate - preparedRate) > 1.0e-6)
                startPrepare (source, baseAnalysis, unvoiced, document.algorithm.algorithm, forcedAlgorithm());
        }
    }

    // The load is over whatever its result: replaced edits are kept aside and its pending flags cleared.
    if (pendingEdits.isValid())
        pushReplacedEdits (pendingEdits);
    pendingEdits = {};
    asideBackup = {};
    algorithmChangePending = false;
    loadFromScan = false;
    ++changeCounter;
    updateBusyFlags();
}
} // namespace quillo::manual
