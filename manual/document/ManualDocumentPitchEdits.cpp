/*
 * Pitch, shape and timing edits on chosen notes, written to the note trees through the undo
 * manager. The usual order is to check the arguments, turn ids into child indexes, pick the notes
 * that will change, open the undo step and only then write, so a false return leaves the notes as
 * they were. Moves, corrections and shapes stop when indexesOfAll gives no result, while the
 * restores pass over ids they do not find. Pitch, drift and fades are restored through
 * restoreNotes; timing is first worked out on a copy, because moving one note can shift its
 * neighbours.
 */
#include "core/dsp/ScaleQuantizer.h"
#include "manual/document/ManualDocument.h"
#include "manual/document/NoteIdList.h"

#include <cmath>
#include <set>

namespace quillo::manual
{
bool ManualDocument::movePitch (const std::vector<int64_t>& noteIds, double semitones)
{
    if (noteIds.empty() || ! std::isfinite (semitones))
        return false;
    const auto indexes = indexesOfAll (*this, noteIds);
    if (! indexes)
        return false;

    beginEdit ("Move pitch");
    for (const int index : *indexes)
    {
        // The pitch macro's pull is baked into the transposition; its drift part stays.
        const double moved = clampTranspose (getNote (index).effectiveTranspose() + semitones);
        // The macro centre and target have to go in the same step: their pull is already inside
        // the moved value and would otherwise count a second time.
        auto tree = notes.getChild (index);
        tree.setProperty (ids::transpose, moved, &undoManager);
        tree.removeProperty (ids::macroCentre, &undoManager);
        tree.removeProperty (ids::macroTarget, &undoManager);
    }
    return true;
}

// Each amount has three meanings: above 0 it is stored, exactly 0 removes that part of the macro,
// and below 0 leaves that part as it is. So 0.5 with -1.0 sets the centre pull and keeps the
// stored drift, and two negative amounts are refused because nothing would be done.
bool ManualDocument::correctPitch (const std::vector<int64_t>& noteIds, double centreAmount, double driftAmount,
                                   const quillo::dsp::ScaleQuantizer* quantizer, bool includeTransposed)
{
    if (noteIds.empty() || ! std::isfinite (centreAmount) || ! std::isfinite (driftAmount)
        || centreAmount > 1.0 || driftAmount > 1.0 || (centreAmount < 0.0 && driftAmount < 0.0))
        return false;
    const auto indexes = indexesOfAll (*this, noteIds);
    if (! indexes)
        return false;

    // Targets are gathered before the transaction opens, so a selection in which no note qualifies
    // adds no undo step.
    std::vector<std::pair<int, double>> selected; // (index, target MIDI note)
    for (const int index : *indexes)
    {
        const auto note = getNote (index);
        // A note without a positive centre has no pitch to measure a target from.
        if (note.centre <= 0.0f)
            continue;
        if (! includeTransposed && std::abs (note.transpose) > 1.0e-6)
            continue;
        // The stored transposition counts, the macro's own pull does not: correcting again
        // aims at the same note.
        const double pitch = (double) note.centre + note.transpose;
        // With no quantizer the target is the nearest semitone: a centre of 60.3 with a stored
        // transposition of 1.0 gives 61.3, so the target is 61.
        const double target = quantizer != nullptr ? (double) quantizer->nearestNote ((float) pitch) : std::round (pitch);
        selected.emplace_back (index, target);
    }
    if (selected.empty())
        return false;

    undoManager.beginNewTransaction ("Correct pitch");
    for (const auto& [index, target] : selected)
    {
        auto tree = notes.getChild (index);
        // Centre and target are written and removed as a pair, since an amount means nothing
        // without the note it pulls towards.
        if (centreAmount > 0.0)
        {
            tree.setProperty (ids::macroCentre, centreAmount, &undoManager);
            tree.setProperty (ids::macroTarget, target, &undoManager);
        }
        else if (centreAmount == 0.0)
        {
            tree.removeProperty (ids::macroCentre, &undoManager);
            tree.removeProperty (ids::macroTarget, &undoManager);
        }

        if (driftAmount > 0.0)
            tree.setProperty (ids::macroDrift, driftAmount, &undoManager);
        else if (driftAmount == 0.0)
            tree.removeProperty (ids::macroDrift, &undoManager);
    }
    return true;
}

// Goes through correctPitch with a drift amount of -1.0, which leaves the drift macro untouched,
// and takes in notes that are already transposed. An amount of 0 is valid and takes the centre
// pull off again.
bool ManualDocument::correctPitchToScale (const std::vector<int64_t>& noteIds, const quillo::dsp::ScaleQuantizer& quantizer,
                                          double amount)
{
    if (noteIds.empty() || ! std::isfinite (amount) || amount < 0.0 || amount > 1.0)
        return false;
    if (! indexesOfAll (*this, noteIds))
        return false;
    return correctPitch (noteIds, amount, -1.0, &quantizer, true);
}

bool ManualDocument::shapeNotes (const std::vector<int64_t>& noteIds, Shape shape, double value)
{
    // A number that names no Shape would fall back to the vibrato key with the range (0, 0)
    // and silently switch vibrato off; it is refused instead.
    const auto number = (int) shape;
    if (noteIds.empty() || ! std::isfinite (value) || number < 0 || number >= numShapes)
        return false;
    const auto indexes = indexesOfAll (*this, noteIds);
    if (! indexes)
        return false;

    // Inside a compound edit no new transaction is opened, so these writes stay in the undo step
    // that is already running.
    if (! compoundEdit)
        undoManager.beginNewTransaction ("Shape notes");

    const auto [lo, hi] = shapeRange (shape);
    // Values outside the shape's range are pulled to its nearer end rather than refused; with a
    // range of 0 to 2, 3.5 would be stored as 2.
    const double clamped = value < lo ? lo : std::min (value, hi);
    const auto& key = shapeIdentifier (shape);
    for (const int index : *indexes)
        notes.getChild (index).setProperty (key, clamped, &undoManager);
    return true;
}

// Shared frame of the simple restores: needsRestore picks the notes, restore writes them. Both run
// on the live tree, so restore must pass the undo manager to its own writes or they cannot be
// undone.
bool ManualDocument::restoreNotes (const std::vector<int64_t>& noteIds, const char* transactionName,
                                   const std::function<bool (const Note&, const juce::ValueTree&)>& needsRestore,
                                   const std::function<void (juce::ValueTree&)>& restore)
{
    std::vector<int> selected;
    // Duplicate ids are dropped first so that a note is restored once, and an unknown id is
    // skipped instead of stopping the rest.
    for (const auto noteId : distinctAscending (noteIds))
        if (const int index = indexOfNote (noteId); index >= 0 && needsRestore (getNote (index), notes.getChild (index)))
            selected.push_back (index);
    if (selected.empty())
        return false;

    undoManager.beginNewTransaction (transactionName);
    for (const int index : selected)
    {
        auto tree = notes.getChild (index);
        restore (tree);
    }
    return true;
}

// Takes away the transposition and the centre pull but leaves the drift macro, which restoreDrift
// handles.
bool ManualDocument::restorePitch (const std::vector<int64_t>& noteIds)
{
    return restoreNotes (
        noteIds, "Restore pitch",
        [] (const Note& note, const juce::ValueTree&) { return std::abs (note.transpose) > 0.0 || note.macroCentre > 0.0; },
        [this] (juce::ValueTree& tree) {
            tree.setProperty (ids::transpose, 0.0, &undoManager);
            tree.removeProperty (ids::macroCentre, &undoManager);
            tree.removeProperty (ids::macroTarget, &undoManager);
        });
}

bool ManualDocument::restoreDrift (const std::vector<int64_t>& noteIds)
{
    return restoreNotes (
        noteIds, "Restore drift",
        [] (const Note& note, const juce::ValueTree&) {
            // Drift and its macro are judged by their product: a macro of 0.25 on a drift of 1.0
            // gives 0.75, so the note is restored, while 0.5 on 2.0 gives 1.0 and counts as
            // unchanged.
            return std::abs ((1.0 - note.macroDrift) * note.drift - 1.0) > 1.0e-9;
        },
        [this] (juce::ValueTree& tree) {
            tree.setProperty (ids::drift, 1.0, &undoManager);
            tree.removeProperty (ids::macroDrift, &undoManager);
        });
}

bool ManualDocument::restoreFades (const std::vector<int64_t>& noteIds)
{
    return restoreNotes (
        noteIds, "Restore fades",
        [] (const Note& note, const juce::ValueTree&) {
            return note.fadeInSeconds > 0.0 || note.fadeOutSeconds > 0.0 || note.fadeCurve != 1.0;
        },
        [this] (juce::ValueTree& tree) {
            tree.setProperty (ids::fadeInSeconds, 0.0, &undoManager);
            tree.setProperty (ids::fadeOutSeconds, 0.0, &undoManager);
            tree.setProperty (ids::fadeCurve, 1.0, &undoManager);
        });
}

// Sends the listed notes back to their source start and end. Time handles and attack speed are
// cleared on the working copy, and retimeToTargets then finds the offsets and scales for the whole
// list.
bool ManualDocument::restoreTiming (const std::vector<int64_t>& noteIds)
{
    const auto listedIds = distinctAscending (noteIds);
    const std::set<int64_t> listed (listedIds.begin(), listedIds.end());

    auto working = getNotes();
    bool anyRetimed = false;
    TimingTargets targets;
    for (auto& note : working)
    {
        if (listed.count (note.id) == 0)
            continue;
        const bool retimed = ! note.timeHandles.empty() || std::abs (note.attackSpeed - 1.0) > 1.0e-9
                          || note.timeOffset != 0.0 || note.durationScale != 1.0;
        if (retimed)
        {
            note.timeHandles.clear();
            note.attackSpeed = 1.0;
            anyRetimed = true;
        }
        // Listed notes that were never retimed get a target too, so they are asked to stay at
        // their source span while the others move.
        targets[note.id] = { note.start, note.end };
    }
    if (! anyRetimed)
        return false;

    // The whole move back to source time, or nothing: a half-restored note would be a new
    // timing the user never asked for.
    const auto result = retimeToTargets (working, targets, false);
    // Nothing has been written yet, so a failed retiming leaves both the notes and the undo
    // history alone.
    if (! result)
        return false;

    undoManager.beginNewTransaction ("Restore timing");
    for (size_t k = 0; k < result->size(); ++k)
    {
        // The result keeps the document's note order, so the child at the same place is
        // normally the note itself.
        const auto& note = (*result)[k];
        auto tree = notes.getChild ((int) k);
        // The id is checked because writing by position alone would put one note's timing on
        // another if the orders ever differed.
        if ((juce::int64) tree.getProperty (ids::id, 0) != note.id)
            tree = notes.getChild (indexOfNote (note.id));
        // A lookup that finds no child yields an invalid tree, and there is nothing to write to.
        if (! tree.isValid())
            continue;
        if (listed.count (note.id) != 0)
        {
            writeTiming (tree, note, &undoManager);
            continue;
        }
        // A neighbour that the move shifted (a joined follower) is written in the same step.
        const double storedOffset = tree.getProperty (ids::timeOffset, 0.0);
        const double storedScale = tree.getProperty (ids::durationScale, 1.0);
        // Neighbours whose timing did not change beyond rounding are left out of the undo step.
        if (std::abs (storedOffset - note.timeOffset) > 1.0e-12 || std::abs (storedScale - note.durationScale) > 1.0e-12)
        {
            tree.setProperty (ids::timeOffset, note.timeOffset, &undoManager);
            tree.setProperty (ids::durationScale, note.durationScale, &undoManager);
        }
    }
    return true;
}
} // namespace quillo::manual
