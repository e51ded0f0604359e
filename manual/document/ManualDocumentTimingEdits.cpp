/*
 * Changes when and how fast notes play while their source spans stay as they are. Moving, changing
 * and quantizing are all expressed as target playback spans, which retimeToTargets applies to a
 * copy of the note list while keeping closed joints closed. isPlaybackTimingValid judges that
 * copy, and commitTiming then writes the notes that differ into the tree as one undo step. Attack
 * speed and time handles take a shorter path: they are checked note by note with isTimingValid and
 * written directly. The range queries search for their limits with that same test.
 */
#include "manual/document/ManualDocument.h"
#include "manual/document/NoteIdList.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quillo::manual
{
namespace
{
// The limits a timing edit keeps: each warp segment advances by at least this much of its
// note, and a timing edit never asks for a move of less than this fraction.
constexpr double handleStepFraction = 0.001;
// Least and greatest local stretch of a single warp segment, with the note's duration scale
// included. The scale of the whole note has its own, narrower limits in isPlaybackTimingValid.
constexpr double minimumStretch = 0.25;
constexpr double maximumStretch = 4.0;
// Shortest played length of a note, and also the least distance between the starts of successive
// hits or regions.
constexpr double shortestPlaybackSeconds = 0.03;
// Sixty halvings shrink an interval of width 1 below 1e-17, so the search ends at the resolution
// of a double.
constexpr int rangeBisectionSteps = 60;
// Thirty halvings settle the move to about a billionth of its length. Fewer are used here because
// each step rebuilds and checks the whole note list.
constexpr int moveBisectionSteps = 30;

bool isUnitSpeed (double speed) { return std::abs (speed - 1.0) <= 1.0e-9; }

// Two neighbours play as one sound when they meet in source time and in playback time and
// the later one has not been hard-separated; a retiming keeps such a joint closed.
bool areJoined (const ManualDocument::Note& a, const ManualDocument::Note& b)
{
    // The order of the arguments matters: a is the earlier note, and only the hard start of the
    // later one separates them.
    return ! b.hardStart
        && std::abs (b.start - a.end) < 1.0e-6
        && std::abs (b.playbackStart() - a.playbackEnd()) < 1.0e-6;
}

// Moves `bound` back towards `validValue` until `isValid` holds for it, keeping the valid
// side of each of the fixed number of halvings.
template <typename IsValid>
double tightenTowardsValid (double validValue, double bound, IsValid&& isValid)
{
    // validValue is taken to be valid without a test, so callers must make sure of it first. With
    // 0 valid, a bound of 1 and a true limit of 0.7, the search keeps 0.5, rejects 0.75, keeps
    // 0.625 and closes in on 0.7 from the valid side.
    if (isValid (bound))
        return bound;
    double good = validValue, bad = bound;
    for (int step = 0; step < rangeBisectionSteps; ++step)
    {
        const double mid = 0.5 * (good + bad);
        if (isValid (mid))
            good = mid;
        else
            bad = mid;
    }
    // Returns the last value that passed, or validValue itself when no midpoint did, and never an
    // untested point.
    return good;
}
} // namespace

//==============================================================================
std::pair<double, double> ManualDocument::Note::timeHandleRange (int index) const
{
    // Gives the playback positions that one handle may take while the others stay fixed. A result
    // of { 0, 0 } means a bad index or no room to move.
    const int count = (int) timeHandles.size();
    if (index < 0 || index >= count)
        return { 0.0, 0.0 };

    const auto& here = timeHandles[(size_t) index];
    // Handles are fractions of the note, so the first and last ones use the corners (0, 0) and (1,
    // 1) as their missing neighbours.
    const TimeHandle before = index > 0 ? timeHandles[(size_t) index - 1] : TimeHandle { 0.0, 0.0 };
    const TimeHandle after = index + 1 < count ? timeHandles[(size_t) index + 1] : TimeHandle { 1.0, 1.0 };
    // For a single handle at source 0.5 and scale 1, the lower limits are 0.001, 0.125 and -1, and
    // the upper ones are 0.999, 2 and 0.875, so the handle may move between 0.125 and 0.875. At
    // scale 2 the same handle gets 0.0625 to 0.9375.
    const double ds = durationScale;

    // Both neighbouring steps keep at least a step of playback and a local stretch
    // (playback x scale / source) within 0.25..4.
    const double lo = std::max ({ before.playback + handleStepFraction,
                                  before.playback + (here.source - before.source) * minimumStretch / ds,
                                  after.playback - (after.source - here.source) * maximumStretch / ds })
                    + 1.0e-9;
    // Mirrors the lower limit with the two stretch bounds exchanged. The small inset on both ends
    // keeps a value taken right at the limit from failing through rounding.
    const double hi = std::min ({ after.playback - handleStepFraction,
                                  before.playback + (here.source - before.source) * maximumStretch / ds,
                                  after.playback - (after.source - here.source) * minimumStretch / ds })
                    - 1.0e-9;

    // Written as a negation so that a NaN limit counts as no room as well.
    if (! (lo < hi))
        return { 0.0, 0.0 };

    if (isUnitSpeed (attackSpeed))
        return { lo, std::max (lo, hi) };

    // The implicit attack handle sits on the first segment and moves with it, so the plain
    // limits may still leave an attack that no longer fits.
    if (! isTimingValid())
        return { 0.0, 0.0 };

    // Tries each position on a copy of the note. The present position is a sound starting point
    // for both searches because the note as a whole has just passed the same test.
    auto validAt = [this, index] (double playback)
    {
        Note moved (*this);
        moved.timeHandles[(size_t) index].playback = playback;
        return moved.isTimingValid();
    };
    const double tightLo = tightenTowardsValid (here.playback, lo, validAt);
    const double tightHi = tightenTowardsValid (here.playback, hi, validAt);
    return { tightLo, std::max (tightLo, tightHi) };
}

std::pair<double, double> ManualDocument::Note::attackSpeedRange() const
{
    // The searches start from speed 1, so the note has to be valid there. If it is not, the range
    // collapses to 1 and offers no change.
    Note probe (*this);
    probe.attackSpeed = 1.0;
    if (! probe.isTimingValid())
        return { 1.0, 1.0 };

    auto validAt = [&probe] (double speed)
    {
        probe.attackSpeed = speed;
        return probe.isTimingValid();
    };
    // A limit this close to 1 is only a remainder of the search, so it is reported as exactly 1:
    // no room on that side.
    auto limit = [&validAt] (double bound)
    {
        const double found = tightenTowardsValid (1.0, bound, validAt);
        return std::abs (found - 1.0) <= 1.0e-6 ? 1.0 : found;
    };
    const double lo = limit (0.5);
    const double hi = limit (2.0);
    return { lo, std::max (hi, lo) };
}

//==============================================================================
bool ManualDocument::setAttackSpeed (const std::vector<int64_t>& noteIds, double speed)
{
    if (noteIds.empty() || ! std::isfinite (speed))
        return false;
    // The speed is clamped first, so the validity test, the comparison and the stored value all
    // use the same number.
    speed = juce::jlimit (0.5, 2.0, speed);

    // All notes are checked before any is written, so one unknown id or one note that cannot take
    // the speed refuses the whole edit. The collected indexes stay right because the writes below
    // set a property and neither add nor remove notes.
    std::vector<int> indexes;
    bool changes = false;
    for (const auto noteId : distinctAscending (noteIds))
    {
        const int index = indexOfNote (noteId);
        if (index < 0)
            return false;
        auto note = getNote (index);
        const double stored = note.attackSpeed;
        note.attackSpeed = speed;
        if (! note.isTimingValid())
            return false;
        changes = changes || std::abs (stored - speed) > 1.0e-12;
        indexes.push_back (index);
    }
    // If each note already has this speed, no transaction is opened.
    if (! changes)
        return false;

    undoManager.beginNewTransaction ("Attack speed");
    for (const int index : indexes)
        notes.getChild (index).setProperty (ids::attackSpeed, speed, &undoManager);
    return true;
}

bool ManualDocument::setTimeHandles (int64_t noteId, const std::vector<TimeHandle>& handles)
{
    const int index = indexOfNote (noteId);
    if (index < 0)
        return false;
    auto note = getNote (index);
    note.timeHandles = handles;
    if (! note.isTimingValid())
        return false;

    undoManager.beginNewTransaction ("Edit time handles");
    auto tree = notes.getChild (index);
    // The old handles are replaced as a whole and the new ones appended in the order given, so an
    // empty list clears the warp. Removing and appending go through the undo manager; the
    // properties are set on children not yet attached and need no steps of their own.
    tree.removeAllChildren (&undoManager);
    for (const auto& handle : handles)
    {
        juce::ValueTree child (ids::TIME_HANDLE);
        child.setProperty (ids::source, handle.source, nullptr);
        child.setProperty (ids::playback, handle.playback, nullptr);
        tree.appendChild (child, &undoManager);
    }
    return true;
}

//==============================================================================
bool ManualDocument::isPlaybackTimingValid (const std::vector<Note>& list) const
{
    const auto& caps = algorithmCapabilities();
    const double duration = sourceDuration();
    // The list is judged in the order given and is not sorted here. Starting from 0 keeps the
    // first note of a melody from playing before the beginning.
    double previous = 0.0;

    for (const auto& note : list)
    {
        if (! note.isTimingValid())
            return false;
        if (! std::isfinite (note.timeOffset) || ! std::isfinite (note.durationScale)
            || note.durationScale < 0.5 || note.durationScale > 2.0)
            return false;
        // Without time stretching a note can only be shifted: its scale and attack speed must be 1
        // and it may not have handles.
        if (! caps.timeStretch
            && (std::abs (note.durationScale - 1.0) > 1.0e-9 || ! note.timeHandles.empty() || ! isUnitSpeed (note.attackSpeed)))
            return false;

        const double playStart = note.playbackStart();
        const double playEnd = note.playbackEnd();
        // After a melody note played from 1.0 to 2.0, the next one may not start at 1.9. In a
        // segmented layout the limit is 1.03, so the same start is accepted. Polyphonic material
        // skips the order test altogether.
        if (! caps.polyphonic && playStart < previous - 1.0e-8)
            return false;
        if (playEnd > duration + 1.0e-8 || playEnd - playStart < shortestPlaybackSeconds)
            return false;

        // Melodies keep their notes in order without overlap; hits and regions may overlap
        // as long as each starts a little after the previous one.
        previous = caps.segmented ? playStart + shortestPlaybackSeconds : playEnd;
    }
    return true;
}

std::optional<std::vector<ManualDocument::Note>> ManualDocument::retimeToTargets (const std::vector<Note>& list,
                                                                                   const TimingTargets& targets,
                                                                                   bool allowPartial) const
{
    // Each target has to be finite and name a note in the list. Otherwise the request is refused,
    // and no target is silently ignored.
    for (const auto& [noteId, span] : targets)
    {
        if (! std::isfinite (span.first) || ! std::isfinite (span.second))
            return std::nullopt;
        if (std::none_of (list.begin(), list.end(), [id = noteId] (const Note& n) { return n.id == id; }))
            return std::nullopt;
    }

    // Segmented material may overlap or leave gaps, so there are no joints to keep closed.
    const bool keepJoints = ! algorithmCapabilities().segmented;

    // Builds the list with the given fraction of the move carried out. For a note at 1.0 to 2.0,
    // played in place, and a target of 1.5 to 3.0, half the move gives 1.25 to 2.5, that is an
    // offset of 0.25 and a scale of 1.25.
    auto build = [&] (double fraction)
    {
        std::vector<Note> moved (list);
        for (auto& note : moved)
        {
            const auto target = targets.find (note.id);
            if (target == targets.end())
                continue;
            const double playStart = note.playbackStart();
            const double playEnd = note.playbackEnd();
            const double newStart = playStart + (target->second.first - playStart) * fraction;
            const double newEnd = playEnd + (target->second.second - playEnd) * fraction;
            note.timeOffset = newStart - note.start;
            note.durationScale = (newEnd - newStart) / (note.end - note.start);
        }

        if (keepJoints)
        {
            for (size_t j = 1; j < moved.size(); ++j)
            {
                // Joints are looked up in the original list, because in the copy a moved note no
                // longer meets its neighbour.
                if (! areJoined (list[j - 1], list[j]))
                    continue;
                auto& left = moved[j - 1];
                auto& right = moved[j];
                const bool leftMoves = targets.count (left.id) != 0;
                const bool rightMoves = targets.count (right.id) != 0;
                if (leftMoves && ! rightMoves)
                {
                    // The follower's start goes with the moved note's end; its own end stays.
                    const double keptEnd = right.playbackEnd();
                    // The old end had to be read before this write, since a new offset shifts the
                    // end too. If a note at 0 to 1 moves by 0.2, its follower at 1 to 2 then plays
                    // from 1.2 to 2 at a scale of 0.8.
                    right.timeOffset = left.playbackEnd() - right.start;
                    right.durationScale = (keptEnd - right.playbackStart()) / (right.end - right.start);
                }
                else
                {
                    // Here the earlier note keeps its start and stretches or shrinks up to the
                    // start of the later one. If only the later note moves, from 1 to 1.2, a note
                    // at 0 to 1 gets a scale of 1.2.
                    left.durationScale = (right.playbackStart() - left.playbackStart()) / (left.end - left.start);
                }
            }
        }
        return moved;
    };

    auto full = build (1.0);
    if (isPlaybackTimingValid (full))
        return full;
    if (! allowPartial)
        return std::nullopt;

    // Looks for the part of the move that still fits, taking the unmoved layout as the valid end.
    // If a move of 0.5 s meets a limit after 0.2 s, the fraction settles just below 0.4. All
    // targets share one fraction, so notes moved together keep their distances.
    double lo = 0.0, hi = 1.0;
    for (int step = 0; step < moveBisectionSteps; ++step)
    {
        const double mid = 0.5 * (lo + hi);
        if (isPlaybackTimingValid (build (mid)))
            lo = mid;
        else
            hi = mid;
    }
    // Too small a fraction counts as no move. This also covers a layout that fails at every step,
    // where lo is still 0 and has never been tested.
    if (lo < 1.0e-6)
        return std::nullopt;
    return build (lo);
}

std::optional<std::vector<ManualDocument::Note>> ManualDocument::previewMoveTiming (const std::vector<int64_t>& noteIds,
                                                                                     double deltaSeconds) const
{
    if (noteIds.empty() || ! std::isfinite (deltaSeconds))
        return std::nullopt;

    const auto all = getNotes();
    TimingTargets targets;
    for (const auto noteId : noteIds)
    {
        const auto found = std::find_if (all.begin(), all.end(), [noteId] (const Note& n) { return n.id == noteId; });
        if (found == all.end())
            return std::nullopt;
        // Targets are keyed by id and computed from the unmoved list, so an id given twice is
        // still shifted only once.
        targets[noteId] = { found->playbackStart() + deltaSeconds, found->playbackEnd() + deltaSeconds };
    }
    return retimeToTargets (all, targets, true);
}

bool ManualDocument::commitTiming (const std::vector<Note>& list, const juce::String& transactionName)
{
    // A ValueTree is a shared handle, so writing through the copies in this map changes the
    // document's own notes.
    std::unordered_map<int64_t, juce::ValueTree> treesById;
    for (auto child : notes)
        treesById.emplace ((juce::int64) child.getProperty (ids::id), child);

    bool opened = false;
    for (const auto& note : list)
    {
        const auto found = treesById.find (note.id);
        if (found == treesById.end())
            continue;
        auto& tree = found->second;
        const double storedOffset = tree.getProperty (ids::timeOffset, 0.0);
        const double storedScale = tree.getProperty (ids::durationScale, 1.0);
        // Notes whose timing is unchanged are left alone, and the transaction opens only at the
        // first real difference. A retiming that changes nothing returns false and leaves no empty
        // undo step.
        if (std::abs (storedOffset - note.timeOffset) <= 1.0e-12 && std::abs (storedScale - note.durationScale) <= 1.0e-12)
            continue;
        if (! opened)
        {
            beginEdit (transactionName);
            opened = true;
        }
        tree.setProperty (ids::timeOffset, note.timeOffset, &undoManager);
        tree.setProperty (ids::durationScale, note.durationScale, &undoManager);
    }
    return opened;
}

bool ManualDocument::changeTiming (int64_t noteId, double playbackStart, double playbackEnd)
{
    if (indexOfNote (noteId) < 0)
        return false;
    // No partial result is accepted here: the note gets exactly the requested span or the edit is
    // refused.
    const auto retimed = retimeToTargets (getNotes(), { { noteId, { playbackStart, playbackEnd } } }, false);
    return retimed.has_value() && commitTiming (*retimed, "Change timing");
}

bool ManualDocument::moveTiming (const std::vector<int64_t>& noteIds, double deltaSeconds)
{
    // Unlike changeTiming, this may move the notes only part of the way, as far as the layout
    // allows.
    const auto moved = previewMoveTiming (noteIds, deltaSeconds);
    return moved.has_value() && commitTiming (*moved, "Move timing");
}

bool ManualDocument::quantizeTiming (const std::vector<int64_t>& noteIds, const SnapFunction& snap, double amount)
{
    // An empty snap function is refused here, as calling one would throw. Amount is the share of
    // the way to the snapped time, from 0 to 1.
    if (noteIds.empty() || ! snap || ! std::isfinite (amount) || amount < 0.0 || amount > 1.0)
        return false;
    const auto held = distinctHeldIds (*this, noteIds);
    if (! held)
        return false;
    const auto& listed = *held;

    auto working = getNotes();
    // The index remains correct while working is replaced, because retiming keeps the number and
    // order of the notes. The reference taken inside the loop does not survive that replacement
    // and must not be used after it.
    for (size_t k = 0; k < working.size(); ++k)
    {
        const auto& note = working[k];
        if (! std::binary_search (listed.begin(), listed.end(), note.id))
            continue;
        const double playStart = note.playbackStart();
        const double snapped = snap (playStart);
        // Refusing this late is harmless: so far only the local copy has changed.
        if (! std::isfinite (snapped))
            return false;
        // With a played start of 1.1, a snapped time of 1.0 and an amount of 0.5, the shift is
        // -0.05 and the note starts at 1.05.
        const double shift = (snapped - playStart) * amount;
        if (std::abs (shift) < 1.0e-12)
            continue;
        // The note moves as a whole; later notes see the layout this move produced.
        auto retimed = retimeToTargets (working, { { note.id, { playStart + shift, note.playbackEnd() + shift } } }, true);
        // A note without room to move stays where it is, and the others are still quantized.
        if (retimed)
            working = std::move (*retimed);
    }
    // The whole result is written at once, so a single undo takes back the quantizing of all the
    // notes.
    return commitTiming (working, "Quantize timing");
}
} // namespace quillo::manual
