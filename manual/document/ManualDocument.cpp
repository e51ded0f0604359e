/*
 * Runs the life of a document from an empty take to edited notes: reset empties it, setAnalysis
 * installs the measurement and turns its detected notes into NOTE trees once, and later edits go
 * through the undo manager. The notes tree is the one source of truth; Note values are copies read
 * from it, and effectiveAnalysis derives an octave-repaired analysis from the installed one plus
 * the notes' octaveFix values. For new audio, matchesAnalysis judges whether the existing notes
 * still fit, and adoptSourceIfSame swaps the source record alone. An edit calls beginEdit before
 * it writes, so that its changes form one named undo step.
 */
#include "manual/document/ManualDocument.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr int largeUndoUnits = 1000000;
// JUCE keeps at least this many transactions even when their actions add up to more than the unit
// limit.
constexpr int largeUndoTransactions = 10000;

// Two rates 1e-6 Hz apart are the same rate; the slack keeps a difference of exactly 1e-6,
// which doubles near 44,100 cannot hold exactly, on the accepted side.
constexpr double rateTolerance = 1e-6 + 1e-9;

// Share of voiced frames over a span; 0 for a span without frames.
double voicedShare (const Analysis& a, double from, double to)
{
    // The indices are half open: first belongs to the span, last does not.
    const auto [first, last] = a.frameRange (from, to);
    if (last <= first)
        return 0.0;
    size_t voiced = 0;
    for (size_t i = first; i < last; ++i)
        if (a.frames[i].state == AnalysisFrame::voiced)
            ++voiced;
    return (double) voiced / (double) (last - first);
}
} // namespace

ManualDocument::ManualDocument() = default;
ManualDocument::~ManualDocument() = default;

//==============================================================================
void ManualDocument::reset (const SourceRecord& newSource)
{
    source = newSource;
    analysis = nullptr;

    // The trees are emptied in place, not replaced, so other ValueTree handles to them keep seeing
    // this document. autoCorrection is not touched by a reset.
    notes.removeAllChildren (nullptr);
    regionEdits.removeAllChildren (nullptr);
    regionEdits.removeProperty (ids::vocal, nullptr);

    // The recorded actions describe notes that have just gone, so undoing one of them would act on
    // the wrong tree contents.
    undoManager.clearUndoHistory();

    nextNoteId = 1;
    analysisVersion = 0;
    notesInitialized = false;
    algorithm = AlgorithmDetection();

    undoManager.setMaxNumberOfStoredUnits (largeUndoUnits, largeUndoTransactions);
}

bool ManualDocument::matchesAnalysis (const SourceRecord& newSource, const Analysis& newAnalysis) const
{
    if (! SourceRecord::isValid (source) || ! SourceRecord::isValid (newSource))
        return false;
    if (std::abs (source.sampleRate - newSource.sampleRate) > rateTolerance
        || std::abs (source.durationSeconds() - newSource.durationSeconds()) > 0.001)
        return false;
    if (newAnalysis.frames.empty() || notes.getNumChildren() == 0)
        return false;

    int onsets = 0, confirmedOnsets = 0, tested = 0, matches = 0;
    // Starts a full second before the take, so that a first note at 0 still counts as an onset.
    double previousEnd = -1.0;

    for (const auto& note : notes)
    {
        const double start = note.getProperty (ids::start, 0.0);
        const double end = note.getProperty (ids::end, 0.0);

        // A gap of 0.06 s leaves room for the silent window. With the previous end at 1.00 and a
        // start at 1.06, that window is 1.015 to 1.045, clear of both notes.
        if (start - previousEnd >= 0.06)
        {
            ++onsets;
            // A separated onset is still one when the new audio is voiced just after it and
            // not voiced just before.
            if (voicedShare (newAnalysis, start + 0.015, start + 0.045) >= 0.5
                && voicedShare (newAnalysis, start - 0.045, start - 0.015) <= 0.5)
                ++confirmedOnsets;
        }
        previousEnd = end;

        // newAnalysis carries no octave repairs, while refreshNoteFromAnalysis can measure a
        // centre on repaired frames, so the two pitches need not be comparable. The note has still
        // counted in the onset test above.
        if ((int) note.getProperty (ids::octaveFix, 0) != 0)
            continue;

        const auto [first, last] = newAnalysis.frameRange (start, end);
        const float p = Analysis::voicedWeightedPitch (newAnalysis.frames, first, last);
        const float c = (float) (double) note.getProperty (ids::centre, 0.0);
        if (c <= 0.0f)
            continue;

        // A note whose span has no pitch in the new audio counts as tested but not matched. A
        // match is closer than 0.15 semitone.
        ++tested;
        if (p > 0.0f && std::abs (p - c) < 0.15f)
            ++matches;
    }

    // Nine tenths in whole numbers: 9 of 10 passes (90 >= 90), 8 of 9 fails (80 < 81), so with
    // fewer than ten notes a single miss is enough to refuse.
    return tested > 0 && matches * 10 >= tested * 9 && confirmedOnsets * 10 >= onsets * 9;
}

bool ManualDocument::adoptSourceIfSame (const SourceRecord& newSource)
{
    // The negated comparisons also refuse a NaN difference, which a plain "greater than" test
    // would let through.
    if (! SourceRecord::isValid (newSource)
        || ! (std::abs (newSource.sampleRate - source.sampleRate) <= rateTolerance)
        || ! (std::abs (newSource.durationSeconds() - source.durationSeconds()) <= 0.001))
        return false;
    source = newSource;
    return true;
}

void ManualDocument::setAnalysis (std::shared_ptr<const Analysis> newAnalysis)
{
    analysis = std::move (newAnalysis);

    // A restored document normally arrives with notesInitialized set, so its edited notes survive
    // and the analysis is merely attached to them.
    if (analysis != nullptr && ! notesInitialized)
    {
        for (const auto& detected : analysis->notes)
        {
            auto note = makeNoteTree (nextNoteId++, detected.start, detected.end, 0.0);
            note.setProperty (ids::centre, (double) detected.centre, nullptr);
            note.setProperty (ids::confidence, (double) detected.confidence, nullptr);
            notes.appendChild (note, nullptr);
        }
        analysisVersion = 5;
        // Set even when nothing was detected, so a later analysis does not fill a document that
        // was already initialized.
        notesInitialized = true;
    }

    undoManager.clearUndoHistory();
}

//==============================================================================
std::shared_ptr<const Analysis> ManualDocument::effectiveAnalysis()
{
    if (analysis == nullptr)
        return analysis;

    std::vector<OctaveFixRecord> fixes;
    for (const auto& note : notes)
    {
        const int octaves = note.getProperty (ids::octaveFix, 0);
        // OctaveFixRecord declares end before start, and the braces below follow that order.
        if (octaves != 0)
            fixes.push_back ({ octaves, (double) note.getProperty (ids::end, 0.0), (double) note.getProperty (ids::start, 0.0) });
    }

    if (fixes.empty())
        return analysis;

    // The cache holds its source analysis by shared pointer, so a new analysis cannot turn up at
    // the same address and pass for the old one. Moving an edge of a repaired note changes its
    // record and forces a rebuild.
    if (effectiveCache != nullptr && effectiveCacheSource == analysis && effectiveCacheFixes == fixes)
        return effectiveCache;

    // The installed analysis is constant and may be in use on other threads, so the repairs go
    // into a fresh copy. Results handed out earlier stay unchanged too.
    auto derived = std::make_shared<Analysis> (*analysis);
    auto& frames = derived->frames;
    const auto byTime = [] (const AnalysisFrame& f, double t) { return f.time < t; };

    for (const auto& fix : fixes)
    {
        // Both searches need frames in ascending time. A frame exactly at the note's end is left
        // out, so touching notes do not both shift it.
        const auto first = std::lower_bound (frames.begin(), frames.end(), fix.start, byTime);
        const auto last = std::lower_bound (first, frames.end(), fix.end, byTime);
        // For octaves = -1 the factor is 0.5 and the pitch step -12: a frame at 220 Hz and pitch
        // 57 becomes 110 Hz and 45.
        const float factor = std::ldexp (1.0f, fix.octaves);
        const float semitones = 12.0f * (float) fix.octaves;
        for (auto f = first; f != last; ++f)
        {
            if (f->frequency > 0.0f)
            {
                f->frequency *= factor;
                f->pitch += semitones;
            }
        }
    }

    effectiveCache = derived;
    effectiveCacheSource = analysis;
    effectiveCacheFixes = std::move (fixes);
    return effectiveCache;
}

const AlgorithmCapabilities& ManualDocument::algorithmCapabilities() const
{
    return workingAlgorithmCapabilities (algorithm.algorithm, algorithm.choice);
}

//==============================================================================
ManualDocument::Note ManualDocument::getNote (int index) const
{
    // JUCE gives an invalid tree for an index out of range, which reads as a Note of defaults with
    // id 0.
    return noteFromTree (notes.getChild (index));
}

std::vector<ManualDocument::Note> ManualDocument::getNotes() const
{
    std::vector<Note> result;
    result.reserve ((size_t) notes.getNumChildren());
    for (const auto& note : notes)
        result.push_back (noteFromTree (note));
    return result;
}

std::optional<ManualDocument::Note> ManualDocument::findNote (int64_t noteId) const
{
    const int index = indexOfNote (noteId);
    if (index < 0)
        return std::nullopt;
    return getNote (index);
}

int ManualDocument::indexOfNote (int64_t noteId) const
{
    const int count = notes.getNumChildren();
    for (int i = 0; i < count; ++i)
        if ((juce::int64) notes.getChild (i).getProperty (ids::id, 0) == noteId)
            return i;
    return -1;
}

void ManualDocument::refreshNoteFromAnalysis (juce::ValueTree& note, double start, double end)
{
    if (analysis == nullptr)
        return;

    // Unsegmented kinds are measured again, unpitched segmented ones get fixed values, and pitched
    // segmented notes keep the centre and confidence they have.
    const auto& capabilities = algorithmCapabilities();
    if (! capabilities.segmented)
    {
        // Repairs are collected from the notes tree, so a changed octaveFix must already be
        // written to an attached note before this measures it.
        const auto measured = effectiveAnalysis();
        const auto [first, last] = measured->frameRange (start, end);
        note.setProperty (ids::centre, (double) Analysis::voicedWeightedPitch (measured->frames, first, last), &undoManager);
        note.setProperty (ids::confidence, (double) Analysis::meanConfidence (measured->frames, first, last), &undoManager);
    }
    else if (! capabilities.pitched)
    {
        // Unpitched hits sit on one row of the roll.
        note.setProperty (ids::centre, 60.0, &undoManager);
        note.setProperty (ids::confidence, 1.0, &undoManager);
    }
}

bool ManualDocument::canMoveNoteEdges (int index, double start, double end) const
{
    // The finite test comes first because comparisons with NaN are false and would let it pass the
    // limits.
    if (! std::isfinite (start) || ! std::isfinite (end) || end - start < 0.03 || start < 0.0 || end > sourceDuration())
        return false;

    if (index >= 1)
    {
        const auto previous = notes.getChild (index - 1);
        if (previous.isValid() && start < (double) previous.getProperty (ids::end, 0.0))
            return false;
    }

    // For index -1 this fetches the first note, which the index test below then ignores; a span
    // not yet in the list is checked against length and take alone.
    const auto next = notes.getChild (index + 1);
    if (index >= 0 && next.isValid() && end > (double) next.getProperty (ids::start, 0.0))
        return false;

    return true;
}

void ManualDocument::beginEdit (const juce::String& name)
{
    // JUCE counts the actions of the transaction before the redo position only while no new
    // transaction is pending, so a positive count also says that none was requested; after an
    // undo or a redo JUCE always has one requested, and nothing joins across it.
    if (mergeEdits && undoManager.getNumActionsInCurrentTransaction() > 0 && undoManager.getUndoDescription() == name)
        return;
    // JUCE only notes the request here and opens the transaction with the first action, so an edit
    // that ends up writing nothing leaves no empty undo step.
    undoManager.beginNewTransaction (name);
}
} // namespace quillo::manual
