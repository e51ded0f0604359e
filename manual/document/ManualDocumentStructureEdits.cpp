// The edits that change which notes exist: split, separate rapid movements, join, move
// both edges, add and remove; and the two setters of the algorithm choice.
//
// Every structural edit is decided on plain copies first (a preview list of Notes that must
// pass the playback-layout test); only then does it open its undo transaction and touch the
// NOTES tree, so a refused edit leaves neither a change nor an empty undo step behind.

#include "manual/analysis/ExperimentalFlag.h"
#include "manual/analysis/NoteSegmentation.h"
#include "manual/document/ManualDocument.h"
#include "manual/document/NoteIdList.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
// Least source length, in seconds, of either part of a split and of an added note, and the least
// spacing between offered cuts. Played length is limited separately, by isPlaybackTimingValid.
constexpr double shortestPartSeconds = 0.03;
// Anchors closer than this to a cut are dropped from both parts, since the seam takes their place;
// keeping them would leave a segment of almost no length.
constexpr double anchorTolerance = 1e-12;

// The ids must be in ascending order, because the lookup is a binary search.
bool isSelected (const std::vector<int64_t>& sortedIds, int64_t noteId)
{
    return std::binary_search (sortedIds.begin(), sortedIds.end(), noteId);
}

// Callers read a result of zero or below as "no voiced pitch in this span" and refuse the edit.
float pitchOver (const Analysis& a, double from, double to)
{
    const auto [first, last] = a.frameRange (from, to);
    return Analysis::voicedWeightedPitch (a.frames, first, last);
}

float confidenceOver (const Analysis& a, double from, double to)
{
    const auto [first, last] = a.frameRange (from, to);
    return Analysis::meanConfidence (a.frames, first, last);
}

// A note's time map cut at source time t: both parts share the anchor (t, map(t)).
struct AnchorCut
{
    std::vector<TimeAnchor> left, right;
};

// With anchors (0, 0) and (1, 2) and a map that gives 0.9 at t = 0.5, the left part gets (0, 0),
// (0.5, 0.9) and the right part gets (0.5, 0.9), (1, 2). The order of the anchors is kept, so the
// seam goes last on the left and first on the right.
AnchorCut cutAnchors (const std::vector<TimeAnchor>& anchors, double t)
{
    const TimeAnchor seam { t, interpolateAnchors (anchors, t) };
    AnchorCut cut;
    for (const auto& a : anchors)
        if (a.source < t - anchorTolerance)
            cut.left.push_back (a);
    cut.left.push_back (seam);
    cut.right.push_back (seam);
    for (const auto& a : anchors)
        if (a.source > t + anchorTolerance)
            cut.right.push_back (a);
    return cut;
}

// Clears a flag on every way out of the scope that set it.
struct FlagReset
{
    // A reference, so the flag must outlive this object. The destructor writes false rather than
    // an earlier value, so nested uses on one flag would clear it too soon.
    bool& flag;
    ~FlagReset() { flag = false; }
};
} // namespace

//==============================================================================
std::optional<std::pair<ManualDocument::Note, ManualDocument::Note>> ManualDocument::previewSplit (int64_t noteId,
                                                                                                  double time)
{
    const int index = indexOfNote (noteId);
    // The finiteness test has to be explicit: with a NaN time both length comparisons below are
    // false and the cut would pass them.
    if (index < 0 || ! std::isfinite (time))
        return std::nullopt;

    const Note note = getNote (index);
    // A note shorter than twice the limit has no cut at all: one from 1.00 to 1.05 fails on one
    // side or the other wherever the time falls.
    if (time - note.start < shortestPartSeconds || note.end - time < shortestPartSeconds)
        return std::nullopt;

    // Each part must hold voiced pitch of its own, or it would be a note of nothing.
    if (auto measured = effectiveAnalysis())
        if (pitchOver (*measured, note.start, time) <= 0.0f || pitchOver (*measured, time, note.end) <= 0.0f)
            return std::nullopt;

    // The same cut is made in two maps, without and with the attack. The left part needs both,
    // because it goes on carrying an attack speed of its own.
    const auto plain = cutAnchors (note.timeAnchors (false), time);
    const auto effective = cutAnchors (note.timeAnchors (true), time);

    // The left part keeps the attack; the right part takes the effective map, with the
    // attack already applied, so that it starts where the left part ends in playback.
    Note left = noteFromAnchors (note, plain.left, effective.left, note.attackSpeed);
    // Starting from a copy keeps the settings of the whole note, its id included; splitNote gives
    // the right part its real id when the split is carried out.
    Note right = note;
    right.setTimingFromAnchors (effective.right, 1.0);

    // The trial list holds both parts in place of the old note, so the layout test sees them next
    // to their real neighbours.
    auto list = getNotes();
    list[(size_t) index] = left;
    list.insert (list.begin() + index + 1, right);
    if (! isPlaybackTimingValid (list))
        return std::nullopt;

    return std::make_pair (std::move (left), std::move (right));
}

// Makes the cut that previewSplit approves and returns the id of the new right part; the left part
// stays in the old tree under the old id. With no valid cut the document is untouched and no id is
// used up.
std::optional<int64_t> ManualDocument::splitNote (int64_t noteId, double time)
{
    const int index = indexOfNote (noteId);
    if (index < 0 || ! std::isfinite (time))
        return std::nullopt;

    const auto parts = previewSplit (noteId, time);
    if (! parts)
        return std::nullopt;

    // These are references into parts, which must stay alive until both timings are written. The
    // note below is likewise a snapshot, so its end still means the old end after the tree has
    // been shortened.
    const auto& [left, right] = *parts;
    auto noteTree = notes.getChild (index);
    const Note note = getNote (index);

    // separateRapidMovements has already opened a transaction when the flag is set. Opening
    // another here would turn its single undo step into one for each cut.
    if (! compoundEdit)
        undoManager.beginNewTransaction ("Split note");

    // The counter is advanced outside the undo manager, so undoing a split does not hand the
    // number back for a different note.
    const int64_t newId = nextNoteId++;

    // The right part is built while unattached, so none of this is an undo step of its own:
    // inserting it is.
    auto rightTree = makeNoteTree (newId, time, note.end, note.transpose);
    writeTiming (rightTree, right, nullptr);
    // Copied only where present, so a property the old note never stored stays absent on the right
    // part too, instead of being written as an empty value.
    for (const auto* key : { &ids::octaveFix, &ids::macroCentre, &ids::macroTarget, &ids::macroDrift,
                             &ids::levelDelta, &ids::levelLift, &ids::levelReduce })
        if (noteTree.hasProperty (*key))
            rightTree.setProperty (*key, noteTree.getProperty (*key), nullptr);
    for (int s = 0; s < numShapes; ++s)
    {
        const auto shape = (Shape) s;
        rightTree.setProperty (shapeIdentifier (shape), note.shape (shape), nullptr);
    }
    // The seam lies inside what was one sound, so the right part must not fade in there.
    rightTree.setProperty (ids::fadeInSeconds, 0.0, nullptr);
    // The old note's values serve as a fallback; they are replaced just below when there is an
    // analysis to measure the right part on.
    rightTree.setProperty (ids::centre, noteTree.getProperty (ids::centre, 0.0), nullptr);
    rightTree.setProperty (ids::confidence, noteTree.getProperty (ids::confidence, 0.0), nullptr);
    if (auto measured = effectiveAnalysis())
    {
        // Measured over the right part alone, since the average of the whole note fits neither
        // half of a slide. previewSplit has already refused a cut where this pitch would be zero
        // or below.
        rightTree.setProperty (ids::centre, (double) pitchOver (*measured, time, note.end), nullptr);
        rightTree.setProperty (ids::confidence, (double) confidenceOver (*measured, time, note.end), nullptr);
    }

    // The fade-out now belongs to the right part.
    if (noteTree.hasProperty (ids::fadeOutSeconds))
        noteTree.setProperty (ids::fadeOutSeconds, 0.0, &undoManager);
    // The left part is shortened before its values are refreshed, and the refresh is given the new
    // span explicitly. All writes to this attached tree go through the undo manager.
    noteTree.setProperty (ids::end, time, &undoManager);
    writeTiming (noteTree, left, &undoManager);
    refreshNoteFromAnalysis (noteTree, note.start, time);

    // Inserting directly behind the left part keeps the children in time order, which the walks
    // over neighbouring notes depend on.
    notes.addChild (rightTree, index + 1, &undoManager);
    return newId;
}

// Runs the note segmentation again on the frames of one note and offers the start of each segment
// after the first as a cut. It only reads the document, and an unknown note, missing analysis or
// non-finite setting gives an empty list.
std::vector<double> ManualDocument::segmentationSplitTimes (int64_t noteId, double semitones, double minPartSeconds)
{
    std::vector<double> times;
    const int index = indexOfNote (noteId);
    if (index < 0 || analysis == nullptr || ! std::isfinite (semitones) || ! std::isfinite (minPartSeconds))
        return times;

    const Note note = getNote (index);
    const auto measured = effectiveAnalysis();
    const auto [first, last] = measured->frameRange (note.start, note.end);
    // Fewer than three frames are not worth segmenting, and the test also rules out an empty or
    // reversed range before the frames are copied.
    if (last < first + 3)
        return times;

    const std::vector<AnalysisFrame> frames (measured->frames.begin() + (std::ptrdiff_t) first,
                                             measured->frames.begin() + (std::ptrdiff_t) last);
    // The settings follow the requested shortest part, with floors. A minPartSeconds of 0.06 gives
    // 0.03 for smoothing and confirming and 0.06 for the shortest note; 0.03 gives 0.02, 0.02 and
    // 0.03. The pitch step is held between 0.2 and 3 semitones.
    AnalysisParams params;
    params.rangeType = 1;
    params.gateDb = -85.0f;
    params.relativeGateDb = 45.0f;
    params.maxHz = 1400.0f;
    params.maxGapSeconds = 10.0;
    params.smoothingSeconds = std::max (minPartSeconds * 0.5, 0.02);
    params.stepSemitones = (float) std::clamp (semitones, 0.2, 3.0);
    params.confirmSeconds = std::max (minPartSeconds * 0.5, 0.02);
    params.minNoteSeconds = std::max (minPartSeconds, 0.03);

    const auto segments = segmentNotes (frames, measured->hopSeconds, params);
    // The caller can raise the fixed minimum but not go below it, as previewSplit would refuse
    // such cuts anyway.
    const double shortest = std::max (minPartSeconds, shortestPartSeconds);
    double previous = note.start;
    // Counting starts at 1 because the first segment begins with the note itself and is not a cut.
    for (size_t k = 1; k < segments.size(); ++k)
    {
        const double t = segments[k].start;
        // Spacing is measured from the last accepted cut, not from the last segment. In a note
        // from 0 to 1 with a minimum of 0.06, a start at 0.05 is dropped, 0.08 is taken if the
        // preview allows it, and 0.12 is then too close. The preview tests each cut alone against
        // the whole note, not all the cuts together.
        if (t - previous >= shortest && note.end - t >= shortest && previewSplit (noteId, t))
        {
            times.push_back (t);
            previous = t;
        }
    }
    return times;
}

bool ManualDocument::separateRapidMovements (const std::vector<int64_t>& noteIds, double semitones,
                                             double minPartSeconds)
{
    // Every cut is found on the unchanged document before the first one is made.
    std::vector<std::pair<int64_t, std::vector<double>>> planned;
    // Going through distinct ids means a note listed twice is planned once and not cut twice at
    // the same times.
    for (const auto noteId : distinctAscending (noteIds))
        if (auto times = segmentationSplitTimes (noteId, semitones, minPartSeconds); ! times.empty())
            planned.emplace_back (noteId, std::move (times));

    // Returning before the transaction opens keeps a request without any cuts out of the undo
    // history.
    if (planned.empty())
        return false;

    // One transaction covers all the cuts, and the flag makes splitNote join it. For a note from 0
    // to 4 with cuts at 1, 2 and 3, the cut at 3 leaves 0 to 3 under the old id, so the cuts at 2
    // and then 1 still find their time inside that note.
    undoManager.beginNewTransaction ("Separate rapid movements");
    compoundEdit = true;
    const FlagReset clearCompound { compoundEdit };

    // In the loop, splitNote must stay on the left of the "or": on the right it would no longer
    // run after the first success, and the remaining cuts would be lost.
    bool splitAny = false;
    for (const auto& [noteId, times] : planned)
        // From the latest cut back: the note that keeps the id is always the left part,
        // which still holds the earlier cut times.
        for (auto t = times.rbegin(); t != times.rend(); ++t)
            splitAny = splitNote (noteId, *t).has_value() || splitAny;

    return splitAny;
}

// Gathers cut times from pitch changes, level dips and unvoiced runs, then keeps in ascending
// order those that previewSplit accepts and that are not too close together. Nothing in the
// document changes.
std::vector<double> ManualDocument::splitCandidates (int64_t noteId)
{
    std::vector<double> accepted;
    const int index = indexOfNote (noteId);
    if (index < 0 || analysis == nullptr)
        return accepted;

    const Note note = getNote (index);
    const auto measured = effectiveAnalysis();
    const auto& frames = measured->frames;
    const auto [first, last] = measured->frameRange (note.start, note.end);

    // These times have passed the preview already, but they are filtered again below, because
    // candidates from the other two sources may fall close to them.
    auto candidates = segmentationSplitTimes (noteId, 0.6, 0.06);

    // Level dips: a frame at least 6 dB below the loudest frames within 50 ms on both sides,
    // and no louder than its direct neighbours.
    const int within = std::max (1, (int) std::round (0.05 / std::max (measured->hopSeconds, 1e-4)));
    // A hop of 0.01 s gives five frames on each side. The bounds of the loop keep both windows
    // inside the note, so the sound of a neighbouring note cannot count as the loud side of a dip.
    const auto d = (size_t) within;
    for (size_t k = first + d; k + d < last; ++k)
    {
        float before = -200.0f, after = -200.0f;
        for (size_t j = k - d; j < k; ++j)
            before = std::max (before, frames[j].levelDb);
        for (size_t j = k + 1; j <= k + d; ++j)
            after = std::max (after, frames[j].levelDb);
        // The quieter of the two sides decides. With peaks of -20 dB before and -22 dB after, a
        // frame has to be at -28 dB or lower. Equal neighbours are allowed, so a flat dip gives
        // several candidates, which the spacing test thins out later.
        const float level = frames[k].levelDb;
        if (level <= std::min (before, after) - 6.0f && level <= frames[k - 1].levelDb
            && level <= frames[k + 1].levelDb)
            candidates.push_back (frames[k].time);
    }

    // Unvoiced runs: their middle.
    for (size_t k = first; k < last;)
    {
        if (frames[k].state == AnalysisFrame::voiced)
        {
            ++k;
            continue;
        }
        // The end index is inclusive. Frames at 0.50 to 0.58 give a cut at 0.54, and a run of one
        // frame gives the time of that frame. Runs at the edge of the note are offered too and
        // left to the preview to refuse.
        size_t runEnd = k;
        while (runEnd + 1 < last && frames[runEnd + 1].state != AnalysisFrame::voiced)
            ++runEnd;
        candidates.push_back ((frames[k].time + frames[runEnd].time) * 0.5);
        k = runEnd + 1;
    }

    // The spacing test needs ascending times, and among close candidates the earliest acceptable
    // one wins: of 0.50, 0.52 and 0.54, the first and the last remain if the preview accepts them.
    std::sort (candidates.begin(), candidates.end());
    for (const double t : candidates)
        if ((accepted.empty() || t - accepted.back() >= shortestPartSeconds) && previewSplit (noteId, t))
            accepted.push_back (t);
    return accepted;
}

//==============================================================================
std::optional<std::vector<ManualDocument::Note>> ManualDocument::previewJoin (const std::vector<int64_t>& noteIds) const
{
    // Joins each run of neighbouring selected notes on a copy of the list. One pair that cannot be
    // joined refuses the whole request, so joinNotes never has to stop halfway.
    const auto held = distinctHeldIds (*this, noteIds);
    if (! held || held->size() < 2)
        return std::nullopt;
    const auto& selected = *held;

    auto list = getNotes();
    bool joinedAny = false;
    // The index stays put after a join, so the merged note is compared with its next neighbour and
    // A, B, C collapse into one. Adding 1 to k, rather than subtracting 1 from the size, keeps an
    // empty list from wrapping around.
    for (size_t k = 0; k + 1 < list.size();)
    {
        if (! isSelected (selected, list[k].id) || ! isSelected (selected, list[k + 1].id))
        {
            ++k;
            continue;
        }
        // Notes repaired by different octaves cannot share one analysis shift.
        if (list[k].octaveFix != list[k + 1].octaveFix)
            return std::nullopt;
        // The merged note has to keep the id of the first one: joinNotes finds its timing in the
        // preview by that id.
        auto joined = joinTiming (list[k], list[k + 1]);
        if (! joined)
            return std::nullopt;
        list[k] = std::move (*joined);
        list.erase (list.begin() + (std::ptrdiff_t) k + 1);
        joinedAny = true;
    }

    // Selected notes with an unselected note between them form no pair, and then there is nothing
    // to join.
    if (! joinedAny || ! isPlaybackTimingValid (list))
        return std::nullopt;
    return list;
}

bool ManualDocument::joinNotes (const std::vector<int64_t>& noteIds)
{
    const auto preview = previewJoin (noteIds);
    if (! preview)
        return false;

    const auto selected = distinctAscending (noteIds);
    // Reads the id from the live tree at every call, because the child indexes shift as notes are
    // removed.
    auto selectedChild = [this, &selected] (int k)
    { return isSelected (selected, (int64_t) (juce::int64) notes.getChild (k).getProperty (ids::id, (juce::int64) 0)); };

    undoManager.beginNewTransaction ("Join notes");

    // Walks the tree by the same pairing rule as previewJoin, so each finished run here has its
    // counterpart in the preview. The two loops must be changed together.
    for (int k = 0; k + 1 < notes.getNumChildren();)
    {
        if (! selectedChild (k) || ! selectedChild (k + 1))
        {
            ++k;
            continue;
        }

        auto joined = notes.getChild (k);
        // The end has to be read from the following child before that child is removed. For notes
        // 0 to 1, 1 to 2 and 2 to 3, the end grows to 2 and then 3, and only after that is the
        // time map written, once for the whole run.
        joined.setProperty (ids::end, notes.getChild (k + 1).getProperty (ids::end), &undoManager);
        notes.removeChild (k + 1, &undoManager);
        if (k + 1 < notes.getNumChildren() && selectedChild (k + 1))
            continue;

        // The run is complete: the first note takes the run's whole time map.
        const auto joinedId = (int64_t) (juce::int64) joined.getProperty (ids::id, (juce::int64) 0);
        for (const auto& n : *preview)
            if (n.id == joinedId)
                writeTiming (joined, n, &undoManager);
        // Comes after the last end has been written, so that the refresh covers the whole run.
        refreshNoteFromAnalysis (joined, joined.getProperty (ids::start, 0.0), joined.getProperty (ids::end, 0.0));
        ++k;
    }
    return true;
}

//==============================================================================
bool ManualDocument::moveNoteEdges (int64_t noteId, double start, double end)
{
    const int index = indexOfNote (noteId);
    if (index < 0)
        return false;

    const Note note = getNote (index);
    // A warped note's handles are fractions of its span: moving the edges would move them.
    if (! note.timeHandles.empty() || std::abs (note.attackSpeed - 1.0) > 1e-9)
        return false;
    if (! canMoveNoteEdges (index, start, end))
        return false;

    // Offset and scale stay as they are, so playback moves with the edge: with an offset of 0.5,
    // moving the start from 1.0 to 1.1 moves the played start from 1.5 to 1.6. The layout
    // therefore has to be tested again.
    auto list = getNotes();
    list[(size_t) index].start = start;
    list[(size_t) index].end = end;
    if (! isPlaybackTimingValid (list))
        return false;

    // The new span must still contain voiced pitch. Without an analysis there is nothing to
    // measure and this test is skipped.
    if (auto measured = effectiveAnalysis())
        if (pitchOver (*measured, start, end) <= 0.0f)
            return false;

    undoManager.beginNewTransaction ("Move note edges");
    auto noteTree = notes.getChild (index);
    noteTree.setProperty (ids::start, start, &undoManager);
    noteTree.setProperty (ids::end, end, &undoManager);
    refreshNoteFromAnalysis (noteTree, start, end);
    return true;
}

std::optional<int64_t> ManualDocument::addNote (double start, double end)
{
    if (analysis == nullptr)
        return std::nullopt;

    auto list = getNotes();
    // Finds the first note that starts at or after the new one, which is the place that keeps the
    // list in time order. A NaN start matches no note and gives the end of the list; the test
    // below refuses it before the index is used.
    const auto at = (size_t) (std::find_if (list.begin(), list.end(), [start] (const Note& n) { return n.start >= start; })
                              - list.begin());

    if (! std::isfinite (start) || ! std::isfinite (end) || end - start < shortestPartSeconds || start < 0.0
        || end > sourceDuration())
        return std::nullopt;
    // Notes may touch but not overlap in source time: behind a note from 1.0 to 2.0, a new one may
    // start exactly at 2.0.
    if (at > 0 && list[at - 1].end > start)
        return std::nullopt;
    if (at < list.size() && end > list[at].start)
        return std::nullopt;

    Note added;
    added.start = start;
    added.end = end;
    list.insert (list.begin() + (std::ptrdiff_t) at, added);
    if (! isPlaybackTimingValid (list))
        return std::nullopt;

    const auto measured = effectiveAnalysis();
    const float pitch = pitchOver (*measured, start, end);
    if (pitch <= 0.0f)
        return std::nullopt;

    // The last refusal lies above this line, so a rejected note neither opens a transaction nor
    // uses up an id.
    undoManager.beginNewTransaction ("Add note");
    const int64_t newId = nextNoteId++;
    auto tree = makeNoteTree (newId, start, end, 0.0);
    tree.setProperty (ids::centre, (double) pitch, nullptr);
    tree.setProperty (ids::confidence, (double) confidenceOver (*measured, start, end), nullptr);
    notes.addChild (tree, (int) at, &undoManager);
    return newId;
}

bool ManualDocument::removeNotes (const std::vector<int64_t>& noteIds)
{
    const auto held = distinctHeldIds (*this, noteIds);
    if (! held || held->empty())
        return false;
    const auto& selected = *held;

    undoManager.beginNewTransaction ("Remove notes");
    // The index is looked up again for each id, because every removal shifts the notes behind it.
    for (const auto noteId : selected)
        notes.removeChild (indexOfNote (noteId), &undoManager);
    return true;
}

//==============================================================================
bool ManualDocument::setAlgorithm (AlgorithmKind kind)
{
    // A value outside the table would be stored as a kind that no row describes.
    const auto value = (int32_t) kind;
    // The range is tested before the descriptor lookup below uses the value. Choosing the current
    // kind again also returns false, as nothing changes.
    if (value < 0 || value >= numAlgorithmKinds || kind == algorithm.algorithm)
        return false;

    // An experimental kind that is not generally available can be chosen only while the
    // experimental switch is on.
    const auto& row = algorithmDescriptorFor (kind);
    if (! (row.available || (row.experimental && experimentalAlgorithmsEnabled.load() != 0)))
        return false;

    // Written directly and not through the undo manager, so undo does not bring back the earlier
    // choice.
    algorithm.algorithm = kind;
    return true;
}

void ManualDocument::setAlgorithmDetection (AlgorithmKind detected, AlgorithmKind choice, bool review,
                                            float confidence, const juce::StringArray& reasons)
{
    // The detected kind is stored as reported, while the choice goes through effectiveAlgorithm
    // first. The algorithm in use is not changed here; that is left to setAlgorithm.
    algorithm.detected = detected;
    algorithm.choice = effectiveAlgorithm (choice);
    algorithm.review = review;
    algorithm.confidence = confidence;
    algorithm.reasons = reasons;
    algorithm.hasDetection = true;
}
} // namespace quillo::manual
