// The edits that act on whole notes rather than one value: hard separation, reset of a
// note's edits, pasting one note's edits onto others, and rebuilding the notes from the
// take's detection. Each is one new undo transaction that never joins the one before, and a
// refusal writes nothing and opens nothing.

#include "manual/document/ManualDocument.h"
#include "manual/document/NoteIdList.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
bool isSelected (const std::vector<int64_t>& sortedIds, int64_t noteId)
{
    return std::binary_search (sortedIds.begin(), sortedIds.end(), noteId);
}

// The note back at its source timing: no offset, no stretch, no warp.
void clearTiming (ManualDocument::Note& n)
{
    n.timeOffset = 0.0;
    n.durationScale = 1.0;
    n.timeHandles.clear();
    n.attackSpeed = 1.0;
}
} // namespace

//==============================================================================
bool ManualDocument::setHardStart (const std::vector<int64_t>& noteIds, bool on)
{
    std::vector<juce::ValueTree> taking;
    for (const auto noteId : distinctAscending (noteIds))
    {
        const int index = indexOfNote (noteId);
        if (index <= 0)
            continue;
        const auto note = notes.getChild (index);
        const bool isHard = note.getProperty (ids::hardStart, false);
        const double start = note.getProperty (ids::start, 0.0);
        const double previousEnd = notes.getChild (index - 1).getProperty (ids::end, 0.0);
        // Only a note that touches the one before has a joint to cut or to close.
        if (isHard != on && std::abs (start - previousEnd) <= 1e-6)
            taking.push_back (note);
    }
    if (taking.empty())
        return false;

    undoManager.beginNewTransaction (on ? "Hard separation" : "Connect notes");
    for (auto& note : taking)
    {
        if (on)
            note.setProperty (ids::hardStart, true, &undoManager);
        else
            note.removeProperty (ids::hardStart, &undoManager);
    }
    return true;
}

//==============================================================================
bool ManualDocument::resetEdits (const std::vector<int64_t>& noteIds)
{
    const auto held = distinctHeldIds (*this, noteIds);
    if (! held || held->empty())
        return false;
    const auto& selected = *held;

    // First try the reset notes alone at their source timing.
    auto alone = getNotes();
    for (auto& n : alone)
        if (isSelected (selected, n.id))
            clearTiming (n);

    std::optional<std::vector<Note>> retimed;
    if (! isPlaybackTimingValid (alone))
    {
        // Otherwise move them back through the retiming, which keeps joined neighbours
        // attached; no partial move, since a half-way reset is no reset.
        auto list = getNotes();
        TimingTargets targets;
        for (auto& n : list)
            if (isSelected (selected, n.id))
            {
                n.timeHandles.clear();
                n.attackSpeed = 1.0;
                targets[n.id] = { n.start, n.end };
            }
        retimed = retimeToTargets (list, targets, false);
        if (! retimed)
            return false;
    }

    undoManager.beginNewTransaction ("Reset edits");

    if (retimed)
    {
        for (const auto& n : *retimed)
        {
            if (isSelected (selected, n.id))
                continue;
            auto tree = notes.getChild (indexOfNote (n.id));
            const double offset = tree.getProperty (ids::timeOffset, 0.0);
            const double scale = tree.getProperty (ids::durationScale, 1.0);
            if (std::abs (offset - n.timeOffset) > 1e-12 || std::abs (scale - n.durationScale) > 1e-12)
            {
                tree.setProperty (ids::timeOffset, n.timeOffset, &undoManager);
                tree.setProperty (ids::durationScale, n.durationScale, &undoManager);
            }
        }
    }

    for (const auto noteId : selected)
    {
        auto tree = notes.getChild (indexOfNote (noteId));
        tree.setProperty (ids::transpose, 0.0, &undoManager);
        tree.setProperty (ids::timeOffset, 0.0, &undoManager);
        tree.setProperty (ids::durationScale, 1.0, &undoManager);
        for (const auto* key : { &ids::attackSpeed, &ids::macroCentre, &ids::macroTarget, &ids::macroDrift,
                                 &ids::levelDelta, &ids::levelLift, &ids::levelReduce, &ids::hardStart })
            tree.removeProperty (*key, &undoManager);
        tree.removeAllChildren (&undoManager);
        for (int s = 0; s < numShapes; ++s)
            tree.setProperty (shapeIdentifier ((Shape) s), shapeDefault ((Shape) s), &undoManager);
    }
    return true;
}

//==============================================================================
bool ManualDocument::pasteNoteEdits (const std::vector<int64_t>& noteIds, const Note& copied)
{
    const auto held = distinctHeldIds (*this, noteIds);
    if (! held || held->empty() || ! std::isfinite (copied.transpose))
        return false;
    const auto& selected = *held;
    for (int s = 0; s < numShapes; ++s)
        if (! std::isfinite (copied.shape ((Shape) s)))
            return false;

    const double speed = std::isfinite (copied.attackSpeed) ? std::clamp (copied.attackSpeed, 0.5, 2.0) : 1.0;

    undoManager.beginNewTransaction ("Paste note edits");
    for (const auto noteId : selected)
    {
        const int index = indexOfNote (noteId);
        auto tree = notes.getChild (index);

        tree.setProperty (ids::transpose, clampTranspose (copied.transpose), &undoManager);
        // The target's own pitch macro ends; the source's macro is not copied, only its
        // plain transposition.
        for (const auto* key : { &ids::macroCentre, &ids::macroTarget, &ids::macroDrift })
            tree.removeProperty (*key, &undoManager);

        for (int s = 0; s < numShapes; ++s)
        {
            const auto shape = (Shape) s;
            const auto [lo, hi] = shapeRange (shape);
            const double v = copied.shape (shape);
            tree.setProperty (shapeIdentifier (shape), v < lo ? lo : std::min (v, hi), &undoManager);
        }

        // A note with time handles keeps its attack speed. A note without them takes the
        // pasted speed only when its timing stays valid with it (a very long or squeezed note
        // has no room for the attack), since an invalid note could not be saved and read back.
        if (tree.getNumChildren() == 0)
        {
            Note withSpeed = getNote (index);
            withSpeed.attackSpeed = speed;
            if (withSpeed.isTimingValid())
            {
                if (speed != 1.0)
                    tree.setProperty (ids::attackSpeed, speed, &undoManager);
                else
                    tree.removeProperty (ids::attackSpeed, &undoManager);
            }
        }
    }
    return true;
}

//==============================================================================
bool ManualDocument::restoreDetectedNotes()
{
    if (analysis == nullptr)
        return false;

    undoManager.beginNewTransaction ("Restore detected notes");
    notes.removeAllChildren (&undoManager);

    // The stored analysis, not the effective one: the octave repairs went with the old notes.
    // The ids go on from the old ones, so an undo brings those back without a clash.
    for (const auto& detected : analysis->notes)
    {
        const int64_t newId = nextNoteId++;
        auto tree = makeNoteTree (newId, detected.start, detected.end, 0.0);
        tree.setProperty (ids::centre, (double) detected.centre, nullptr);
        tree.setProperty (ids::confidence, (double) detected.confidence, nullptr);
        notes.appendChild (tree, &undoManager);
    }
    return true;
}
} // namespace quillo::manual
