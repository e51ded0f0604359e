/*
 * Keeps one take's playback rate, timeline placement and tempo re-timing in step with the host,
 * and tears its jobs down. A rate may arrive on any thread: it lands in an atomic first, and the
 * work that touches jobs and the document is then passed to the message thread. Re-timing is
 * derived on demand from the stored timeline start, duration and tempo data. The busy and ready
 * atomics are computed from message-thread state, so they stay stale after such state changes
 * until updateBusyFlags runs again.
 */
#include "manual/session/ManualSession.h"

#include "manual/render/UnvoicedRendering.h"
#include "manual/session/ScanTransfer.h"

#include <cmath>

namespace quillo::manual
{
//==============================================================================
ManualSession::ManualSession()
{
    refreshCachedState();
    // Without a message manager no timer runs, and poll has to be called directly.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (50);
}

ManualSession::~ManualSession()
{
    stopTimer();
    // Unpublished before deleteRecorder, so that the audio thread cannot pick up a recorder about
    // to be deleted.
    publishedTransfer.store (nullptr);
    scanJob.reset();
    // The path is copied while the recorder still exists; the file is deleted only after the
    // recorder is gone.
    const auto recording = transfer != nullptr ? transfer->file.getFullPathName() : scanFile;
    deleteRecorder();
    if (recording.isNotEmpty())
        juce::File (recording).deleteFile();
    renderJob.reset();
    loadJob.reset();
    importCheckJob.reset();
    captureJob.reset();
    playback.setSnapshot ({});
    aliveToken.reset();
}

bool ManualSession::onMessageThread() const
{
    // With no message manager the calling thread counts as the message thread, so steps run at
    // once instead of waiting in a queue nobody empties.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

bool ManualSession::sourceUsable() const { return SourceRecord::isValid (document.source); }

void ManualSession::onMessageThreadLater (std::function<void()> step)
{
    if (step == nullptr)
        return;
    if (onMessageThread())
    {
        step();
        return;
    }
    std::weak_ptr<int> token = aliveToken;
    juce::MessageManager::callAsync ([token, step = std::move (step)] {
        if (auto alive = token.lock())
            step();
    });
}

//==============================================================================
void ManualSession::setProcessingRate (double rate)
{
    processingRate.exchange (rate);
    onMessageThreadLater ([this, rate] {
        // A scan recorded at another rate cannot go on.
        if (transfer != nullptr && (! std::isfinite (rate) || std::abs (rate - transfer->sampleRate) > 0.01))
        {
            transfer->stopWith (4);
            // Only the audio thread's pointer is cleared; the session still owns the stopped
            // recorder.
            publishedTransfer.store (nullptr);
        }
        if (rate > 0.0 && std::isfinite (rate) && std::abs (rate - appliedRate) > 1.0e-6)
        {
            playback.prepare (rate);
            appliedRate = rate;
        }
        // Compares the latest stored rate, not the captured one: if 44100 and 48000 are posted in
        // quick succession, the first step already checks against 48000. A running load is not
        // interrupted.
        if (source != nullptr && std::abs (processingRate.load() - preparedRate) > 1.0e-6 && loadJob == nullptr)
            startPrepare (source, baseAnalysis, unvoiced, document.algorithm.algorithm, forcedAlgorithm());
    });
}

void ManualSession::updateBusyFlags()
{
    const bool isBusyNow = pendingRestores.load() > 0 || renderNeeded || renderJob != nullptr || loadJob != nullptr
                           || importCheckJob != nullptr || status == Status::preparing || status == Status::rendering;
    // Ready does not mean finished: a usable take stays ready while it renders. An ARA session
    // needs no source record.
    const bool isReadyNow = (isARA || sourceUsable()) && status != Status::sourceMissing
                            && status != Status::loadFailed;
    busy.store (isBusyNow);
    ready.store (isReadyNow);
}

void ManualSession::markBoundToARA()
{
    isARA = true;
    updateBusyFlags();
}

//==============================================================================
void ManualSession::setTimelineStart (double seconds)
{
    if (! std::isfinite (seconds))
        return;
    // Stored before retimeMap is asked, because the map is computed from this value.
    timelineStart.store (std::max (0.0, seconds));
    if (retimeMap().has_value())
        markEdited();
    ++changeCounter;
    updateBusyFlags();
}

void ManualSession::setTakeTempo (const TempoMap& map)
{
    if (map.points.size() < 2 || ! sourceUsable())
        return;
    takeTempoMap = map;
    takeTempoKey = tempoSourceKey();
    ++changeCounter;
    updateBusyFlags();
}

void ManualSession::setTempoChoice (TempoChoice choice)
{
    storedTempoChoice = std::move (choice);
    ++changeCounter;
}

std::optional<RetimeMap> ManualSession::retimeMap() const
{
    const auto* choice = tempoChoice();
    const auto* tempo = takeTempo();
    const double start = timelineStart.load();
    const double length = duration.load();
    // Written as a negated comparison so that a NaN length is refused too.
    if (isARA || choice == nullptr || ! choice->stretch || tempo == nullptr || ! (length > 0.0))
        return std::nullopt;

    const auto pairs = buildRetimeMap (*tempo, choice->map, start, start + length);
    if (pairs.size() < 2)
        return std::nullopt;

    RetimeMap map;
    map.firstTime = pairs.front().first;
    map.points.reserve (pairs.size());
    // A pure shift is not an identity: the first time must also match the start. With start 10 and
    // pairs (12, 10), (15, 14), firstTime is 12 and the points become (0, 0), (3, 4).
    bool identity = std::abs (map.firstTime - start) <= 1.0e-9;
    for (const auto& [newTime, oldTime] : pairs)
    {
        map.points.emplace_back (newTime - map.firstTime, oldTime - start);
        if (std::abs (map.points.back().first - map.points.back().second) > 1.0e-9)
            identity = false;
    }
    if (identity)
        return std::nullopt;
    return map;
}

std::shared_ptr<const UnvoicedAnalysis> ManualSession::effectiveUnvoicedAnalysis()
{
    if (! document.algorithmCapabilities().vocalHandling)
        return {};
    const auto regions = document.regionCorrections();
    const bool vocal = document.isVocal();
    // The analysis is compared by pointer, which is reliable because the cache holds a reference
    // and the address cannot be reused. The valid flag is needed since a null analysis without
    // regions would match the initial members.
    if (effectiveUnvoicedValid && effectiveUnvoicedFrom == unvoiced && effectiveUnvoicedRegions == regions
        && effectiveUnvoicedVocal == vocal)
        return effectiveUnvoiced;

    effectiveUnvoiced = applyRegionCorrections (unvoiced.get(), regions, vocal);
    effectiveUnvoicedFrom = unvoiced;
    effectiveUnvoicedRegions = regions;
    effectiveUnvoicedVocal = vocal;
    effectiveUnvoicedValid = true;
    return effectiveUnvoiced;
}

std::shared_ptr<const RenderSnapshot> ManualSession::readySnapshot() const
{
    // While work is pending the member may still hold the render from before the latest edit, so
    // nothing is returned.
    if (! renderNeeded && renderJob == nullptr && loadJob == nullptr && importCheckJob == nullptr && status == Status::ready)
        return snapshot;
    return {};
}

std::optional<AlgorithmKind> ManualSession::forcedAlgorithm() const
{
    // Empty until a detection is stored; afterwards automatic resolves to the stored choice, so a
    // rate change hands the same kind to the new prepare.
    if (! sourceUsable() || ! document.algorithm.hasDetection)
        return std::nullopt;
    const auto kind = document.algorithm.algorithm == AlgorithmKind::automatic ? document.algorithm.choice
                                                                               : document.algorithm.algorithm;
    return effectiveAlgorithm (kind);
}

AlgorithmKind ManualSession::currentAlgorithm() const
{
    return sourceUsable() ? document.algorithm.algorithm : defaultAlgorithm;
}

bool selectAlgorithmIfAllowed (ManualSession& session, AlgorithmKind kind)
{
    if (isAlgorithmAllowed (kind))
    {
        session.defaultAlgorithm = kind;
        return true;
    }
    // A refused kind also replaces the earlier default.
    session.defaultAlgorithm = AlgorithmKind::automatic;
    return false;
}
} // namespace quillo::manual
