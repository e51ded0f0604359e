// Edits reported by the note editor, the algorithm change, the stack of replaced edits and the
// status line.
#include "manual/session/ScanTransfer.h"

#include <cmath>

namespace quillo::manual
{
namespace
{
// Holds replaced edits as archives and moves them between the document, one visible slot
// (asideEdits) and a newest-first stack beneath it, so a full set is the slot plus sixteen. An
// algorithm change or a restore first backs up both, then pushes the current edits if they differ
// from what the analysis alone gives. When another algorithm is needed, the work goes to a
// background preparation, and the backups stay until revertReplacedEdits puts them back or drops
// them. The status line is built from the same session state, with scan and transfer taking
// precedence over the take.
constexpr size_t maxReplacedEdits = 16;

// Ids are not compared, so a re-imported take can still fit. Lengths may differ by 1 ms, which is
// 48 frames at 48000 Hz, while the sample rates must practically be equal.
bool fitsSource (const SourceRecord& current, const SourceRecord& earlier)
{
    return current.id.isNotEmpty() && SourceRecord::isValid (current)
           && std::abs (current.sampleRate - earlier.sampleRate) <= 1.0e-6
           && std::abs (current.durationSeconds() - earlier.durationSeconds()) <= 0.001;
}

// Follows the same rule as documentKind(), but for a document other than the session's: automatic
// stands for the choice stored with it.
AlgorithmKind workingKind (const ManualDocument& document)
{
    const auto& a = document.algorithm;
    return effectiveAlgorithm (a.algorithm == AlgorithmKind::automatic ? a.choice : a.algorithm);
}

// Puts an archive on top of the stack under the slot; the oldest drops off a full stack.
void stackUnderSlot (std::vector<juce::ValueTree>& stack, juce::ValueTree archive)
{
    stack.insert (stack.begin(), std::move (archive));
    if (stack.size() > maxReplacedEdits)
        stack.pop_back();
}
} // namespace

void ManualSession::markEdited()
{
    ++changeCounter;
    renderNeeded = true;
    busy.store (true);
    ready.store ((isARA || sourceUsable()) && status != Status::sourceMissing && status != Status::loadFailed);
    if (onMessageThread())
        refreshCachedState();
}

//==============================================================================
void ManualSession::pushReplacedEdits (juce::ValueTree archive)
{
    // An invalid archive leaves slot, stack and revision untouched, so a failed archive cannot
    // push good edits down.
    if (! archive.isValid())
        return;
    ++replacedEditsRevision;
    // The old slot must go onto the stack before it is overwritten, or its edits would be lost.
    if (asideEdits.isValid())
        stackUnderSlot (replacedEdits, asideEdits);
    asideEdits = std::move (archive);
}

// Goes beneath an occupied slot because restoreEarlierEdits only tries the slot: an unreadable
// archive on top would block the readable one.
void ManualSession::keepUnreadableAside (juce::ValueTree archive)
{
    if (! archive.isValid())
        return;
    if (! asideEdits.isValid())
    {
        pushReplacedEdits (std::move (archive));
        return;
    }
    ++replacedEditsRevision;
    stackUnderSlot (replacedEdits, std::move (archive));
}

juce::ValueTree ManualSession::popReplacedEdits()
{
    // With A in the slot and B, C on the stack, this returns A and leaves B in the slot and C on
    // the stack. An empty slot gives an invalid tree.
    auto top = asideEdits;
    ++replacedEditsRevision;
    if (replacedEdits.empty())
        asideEdits = {};
    else
    {
        asideEdits = replacedEdits.front();
        replacedEdits.erase (replacedEdits.begin());
    }
    return top;
}

void ManualSession::revertReplacedEdits()
{
    // Without a pending change the backups are stale and are only cleared, never copied back.
    if (algorithmChangePending)
    {
        ++replacedEditsRevision;
        asideEdits = asideBackup;
        replacedEdits = replacedBackup;
    }
    asideBackup = {};
    replacedBackup.clear();
    pendingEdits = {};
    algorithmChangePending = false;
}

//==============================================================================
bool ManualSession::setAlgorithm (AlgorithmKind kind)
{
    if (! isAlgorithmAllowed (kind) || kind == document.algorithm.algorithm)
        return false;

    // Switching to automatic is judged by the choice already stored, so it costs no new analysis
    // when that choice is the engine in use.
    const auto newKind = effectiveAlgorithm (kind == AlgorithmKind::automatic ? document.algorithm.choice : kind);
    if (newKind == documentKind())
    {
        // The same engine under another name: nothing to analyse or render again.
        document.setAlgorithm (kind);
        message = {};
        ++changeCounter;
        updateBusyFlags();
        return true;
    }

    if (source == nullptr || baseAnalysis == nullptr || loadJob != nullptr || recorderExists())
        return false;

    // Both copies are taken before the push, so that a cancelled preparation can undo it.
    asideBackup = asideEdits;
    replacedBackup = replacedEdits;
    if (hasUserEdits())
        pushReplacedEdits (document.toArchive());
    algorithmChangePending = true;
    // No kind is forced, so a request for automatic follows the new verdict on the take.
    startPrepare (source, baseAnalysis, unvoiced, kind, std::nullopt);
    return true;
}

bool ManualSession::restoreEarlierEdits()
{
    if (! asideEdits.isValid() || status != Status::ready || analysis == nullptr)
        return false;

    // The archive is tried on a scratch document first; if it cannot be read, the session and the
    // stack stay as they were.
    ManualDocument scratch;
    if (scratch.restoreArchive (asideEdits).failed())
        return false;

    const bool fits = fitsSource (document.source, scratch.source);
    if (fits && workingKind (scratch) != documentKind())
    {
        // Made with another algorithm: the take is analysed again that way first.
        if (source == nullptr || baseAnalysis == nullptr || loadJob != nullptr)
            return false;
        asideBackup = asideEdits;
        replacedBackup = replacedEdits;
        // Popping must come before pushing: the other way round, the current edits would be on top
        // and would be popped again.
        pendingEdits = popReplacedEdits(); // put onto the new analysis when it is installed
        if (hasUserEdits())
            pushReplacedEdits (document.toArchive());
        algorithmChangePending = true;
        const auto& a = scratch.algorithm;
        // The kind is forced to the one the edits were made with; otherwise automatic could
        // resolve to a different engine and the notes would not match it.
        startPrepare (source, baseAnalysis, unvoiced, a.algorithm,
                      effectiveAlgorithm (a.algorithm == AlgorithmKind::automatic ? a.choice : a.algorithm));
        return true;
    }

    if (fits)
    {
        // Copied first because restoring the archive replaces the document's source record.
        const auto current = document.source;
        auto tree = popReplacedEdits();
        if (hasUserEdits())
            pushReplacedEdits (document.toArchive()); // the two sets swap
        if (document.restoreArchive (tree).failed())
            return false;
        document.adoptSourceIfSame (current);
        document.setAnalysis (analysis);
        // An archive kept only because it could not be read never swaps back: no promise of it.
        ManualDocument next;
        const bool swapsBack = asideEdits.isValid() && next.restoreArchive (asideEdits).wasOk();
        message = swapsBack ? "The earlier edits are back; the ones you had are kept aside (restore again to swap)."
                            : "The earlier edits are back.";
        markEdited();
        return true;
    }

    // Nothing has been popped here, so the archive keeps its place in the slot.
    message = "The earlier edits were made on audio of a different length; they cannot be placed on this audio.";
    ++changeCounter;
    updateBusyFlags();
    return false;
}

bool ManualSession::hasUserEdits() const
{
    if (! sourceUsable())
        return false;
    if (! document.regionCorrections().empty() || ! document.isVocal())
        return true;
    // With no analysis there is nothing to compare against, so the document counts as edited
    // rather than risk dropping work.
    if (document.analysis == nullptr)
        return true;

    // A fresh document with the same source and analysis shows what detection alone gives; only
    // the notes subtrees are compared, so other differences in the archives do not count.
    ManualDocument fresh;
    fresh.reset (document.source);
    fresh.setAnalysis (document.analysis);
    const auto ours = document.toArchive().getChildWithName (ids::NOTES);
    const auto detected = fresh.toArchive().getChildWithName (ids::NOTES);
    if (ours.isValid() != detected.isValid())
        return true;
    return ours.isValid() && ! ours.isEquivalentTo (detected);
}

//==============================================================================
juce::String ManualSession::statusText() const
{
    const auto scan = scanState();
    if (scan.state != 0 && scan.state != 7)
        return scanStatusText();
    if (transfer != nullptr)
    {
        // Read once, so the test and the division see the same count while capture goes on; 66150
        // frames at 44100 Hz show as 1.5 s.
        const auto captured = transfer->captured.load();
        return captured > 0 ? "Transferring " + juce::String ((double) captured / transfer->sampleRate, 1) + " s"
                            : juce::String ("Transfer armed: waiting for DAW playback");
    }

    switch (status)
    {
        case Status::idle:
            return isARA ? "Select a region in your DAW to edit its notes" : "Import a vocal recording to edit its notes";
        case Status::preparing:
        {
            // A load takes precedence over a render; with neither job the line shows the full
            // value.
            const float progress = loadJob != nullptr     ? loadJob->progress.load()
                                   : renderJob != nullptr ? renderJob->progress.load()
                                                          : 1.0f;
            return "Analysing " + formatPercent (progress);
        }
        case Status::rendering:
            return "Rendering edits";
        case Status::ready:
        {
            const int count = document.notes.getNumChildren();
            auto line = document.source.name + "  " + juce::String (count) + " "
                        + editKindName (document.algorithmCapabilities()) + (count == 1 ? "" : "s");
            // The separator is given as UTF-8 bytes, which need CharPointer_UTF8 because a plain
            // char literal is read as ASCII.
            if (message.isNotEmpty())
                line << "  " << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) << "  " << message;
            return line;
        }
        case Status::sourceMissing:
        case Status::loadFailed:
            return message;
    }
    return {};
}
} // namespace quillo::manual
