/*
 * Changes the loudness and other shape values of a set of notes as undoable edits of the
 * document's note tree. The adjusting and leveling methods share one course: refuse bad arguments,
 * resolve the ids to child indexes, work out new values from Note copies, and only then write
 * through the undo manager, once a real change is known. Manual gain and the leveling result live
 * in separate properties, so leveling leaves the user's gain alone, while restoring gain clears
 * both.
 */
#include "manual/document/ManualDocument.h"
#include "manual/document/NoteIdList.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
// Same limits as the gainDb row of the shape table; if they differed, adjustNotes and
// adjustRelativeGain would stop a gain at different values.
constexpr double lowestGainDb = -60.0;
constexpr double highestGainDb = 24.0;

// Leveling never lifts a note by more than 6 dB nor cuts it by more than 12: a quiet note
// is often quiet on purpose, and lifting it raises its noise with it.
constexpr double largestCutDb = -12.0;
constexpr double largestLiftDb = 6.0;

// A frame speaks for the note's loudness only when it is clearly sung.
constexpr float leveledConfidence = 0.7f;
constexpr float leveledFloorDb = -60.0f;

// Sorts its own copy, so the caller's order survives. The list must not be empty, or the even
// branch would index before its start. Levels of -20 and -16 give -18.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return (n % 2) != 0 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace

//==============================================================================
void ManualDocument::Note::setShape (Shape which, double value)
{
    // Stores the value without a range check, and only in this Note; the document changes when a
    // tree property is written.
    switch (which)
    {
        case Shape::vibrato:         vibrato = value; break;
        case Shape::drift:           drift = value; break;
        case Shape::formant:         formant = value; break;
        case Shape::glide:           glide = value; break;
        case Shape::gain:            gainDb = value; break;
        case Shape::fadeIn:          fadeInSeconds = value; break;
        case Shape::fadeOut:         fadeOutSeconds = value; break;
        case Shape::fadeCurve:       fadeCurve = value; break;
        case Shape::sibilantLevel:   sibilantDb = value; break;
        case Shape::breathLevel:     breathDb = value; break;
        case Shape::levelTransition: levelTransition = value; break;
        default: break;
    }
}

// Must know the same shapes as setShape: one missing here reads as 0, and adjustNotes would add
// its delta to 0 instead of the stored value.
double ManualDocument::Note::shape (Shape which) const
{
    switch (which)
    {
        case Shape::vibrato:         return vibrato;
        case Shape::drift:           return drift;
        case Shape::formant:         return formant;
        case Shape::glide:           return glide;
        case Shape::gain:            return gainDb;
        case Shape::fadeIn:          return fadeInSeconds;
        case Shape::fadeOut:         return fadeOutSeconds;
        case Shape::fadeCurve:       return fadeCurve;
        case Shape::sibilantLevel:   return sibilantDb;
        case Shape::breathLevel:     return breathDb;
        case Shape::levelTransition: return levelTransition;
        default: break;
    }
    return 0.0;
}

//==============================================================================
bool ManualDocument::adjustNotes (const std::vector<int64_t>& noteIds, Shape which, double delta)
{
    if (noteIds.empty() || ! std::isfinite (delta))
        return false;
    const auto indexes = indexesOfAll (*this, noteIds);
    if (! indexes)
        return false;

    // For a shape outside the table the range is 0 to 0 and the value reads 0, so the call ends
    // without writing.
    const auto [lo, hi] = shapeRange (which);
    std::vector<std::pair<int, double>> kept;
    for (const int index : *indexes)
    {
        const double current = getNote (index).shape (which);
        // A gain of 20 dB raised by 10 becomes 24; a note already at 24 drops out of the list.
        const double target = current + delta < lo ? lo : std::min (hi, current + delta);
        if (std::abs (target - current) > 1.0e-12)
            kept.emplace_back (index, target);
    }
    if (kept.empty())
        return false;

    beginEdit ("Adjust notes");
    const auto& key = shapeIdentifier (which);
    for (const auto& [index, target] : kept)
        notes.getChild (index).setProperty (key, target, &undoManager);
    return true;
}

bool ManualDocument::adjustRelativeGain (const std::vector<int64_t>& noteIds, double deltaDb)
{
    if (noteIds.empty() || ! std::isfinite (deltaDb))
        return false;
    const auto indexes = indexesOfAll (*this, noteIds);
    if (! indexes)
        return false;

    std::vector<std::pair<int, double>> gains; // (index, new gain)
    bool changes = false;
    for (const int index : *indexes)
    {
        const double current = getNote (index).gainDb;
        // Notes meet the limits one by one, so the gaps between them can shrink: 20 and 10 dB
        // raised by 6 become 24 and 16.
        const double moved = juce::jlimit (lowestGainDb, highestGainDb, current + deltaDb);
        changes = changes || std::abs (moved - current) > 1.0e-9;
        gains.emplace_back (index, moved);
    }
    if (! changes)
        return false;

    beginEdit ("Adjust relative gain");
    for (const auto& [index, gain] : gains)
        notes.getChild (index).setProperty (ids::gainDb, gain, &undoManager);
    return true;
}

// A negative amount means "keep what the note already stores", so at least one of the two must be
// 0 or more. An amount of 0 turns that direction off, and 1 is the upper bound.
bool ManualDocument::levelNotesMacro (const std::vector<int64_t>& noteIds, double lift, double reduce)
{
    if (analysis == nullptr || noteIds.empty() || ! std::isfinite (lift) || ! std::isfinite (reduce) || lift > 1.0
        || reduce > 1.0 || (lift < 0.0 && reduce < 0.0))
        return false;
    const auto indexes = indexesOfAll (*this, noteIds);
    if (! indexes)
        return false;

    const auto effective = effectiveAnalysis();
    const auto& frames = effective->frames;

    struct Measured
    {
        int index;
        Note note;
        double levelDb;
    };
    std::vector<Measured> measured;
    for (const int index : *indexes)
    {
        auto note = getNote (index);
        // The middle 70 % of the note: onsets and releases say little about how loud it is sung.
        const double trim = (note.end - note.start) * 0.15;
        const auto [first, last] = effective->frameRange (note.start + trim, note.end - trim);
        const size_t windowFrames = last > first ? last - first : 0;

        std::vector<double> levels;
        for (size_t i = first; i < last && i < frames.size(); ++i)
        {
            const auto& f = frames[i];
            if (f.state == AnalysisFrame::voiced && f.confidence >= leveledConfidence && std::isfinite (f.levelDb)
                && f.levelDb > leveledFloorDb)
                levels.push_back (f.levelDb);
        }
        // Needs three good frames and half of the window: 10 frames need 5, 4 need 3. A note that
        // fails has no say in the common level and keeps any earlier leveling.
        if (levels.size() >= 3 && 2 * levels.size() >= windowFrames)
            measured.push_back ({ index, std::move (note), median (levels) });
    }
    if (measured.size() < 2)
        return false;

    std::vector<double> levelsOfNotes;
    for (const auto& m : measured)
        levelsOfNotes.push_back (m.levelDb);
    const double common = median (levelsOfNotes);

    bool opened = false;
    // Opens the undo step at the first actual write, so a run that finds everything in place adds
    // no step and returns false.
    auto open = [this, &opened]
    {
        if (! opened)
            undoManager.beginNewTransaction ("Level notes");
        opened = true;
    };

    for (const auto& m : measured)
    {
        auto tree = notes.getChild (m.index);
        // With levels of -30, -20 and -18 dB the common level is -20: the first note is 10 dB
        // short but gets +6, the second 0, the third -2.
        const double delta = juce::jlimit (largestCutDb, largestLiftDb, common - m.levelDb);
        const double liftAmount = lift >= 0.0 ? lift : m.note.levelLift;
        const double reduceAmount = reduce >= 0.0 ? reduce : m.note.levelReduce;
        // Only the amount for this note's own direction decides: with lift 0 and reduce 1, a note
        // that needs lifting loses all three properties.
        const bool isVoid = (delta > 0.0 ? liftAmount : reduceAmount) <= 0.0 || std::abs (delta) < 1.0e-9;

        if (isVoid)
        {
            for (const auto* key : { &ids::levelDelta, &ids::levelLift, &ids::levelReduce })
            {
                if (tree.hasProperty (*key))
                {
                    open();
                    tree.removeProperty (*key, &undoManager);
                }
            }
            continue;
        }

        // The delta is stored whole, with the amounts beside it, so a later call can change one
        // amount and keep the other.
        const std::pair<const juce::Identifier*, double> writes[] = { { &ids::levelDelta, delta },
                                                                      { &ids::levelLift, liftAmount },
                                                                      { &ids::levelReduce, reduceAmount } };
        for (const auto& [key, value] : writes)
        {
            if (! tree.hasProperty (*key) || (double) tree.getProperty (*key) != value)
            {
                open();
                tree.setProperty (*key, value, &undoManager);
            }
        }
    }
    return opened;
}

bool ManualDocument::restoreGain (const std::vector<int64_t>& noteIds)
{
    return restoreNotes (
        noteIds, "Restore gain",
        [] (const Note& note, const juce::ValueTree& tree) {
            // levelDelta stands for all three leveling properties, because levelNotesMacro writes
            // and removes them together.
            return std::abs (note.gainDb) > 0.0 || tree.hasProperty (ids::levelDelta);
        },
        [this] (juce::ValueTree& tree) {
            tree.setProperty (ids::gainDb, 0.0, &undoManager);
            tree.removeProperty (ids::levelDelta, &undoManager);
            tree.removeProperty (ids::levelLift, &undoManager);
            tree.removeProperty (ids::levelReduce, &undoManager);
        });
}
} // namespace quillo::manual
