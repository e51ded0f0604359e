/*
 * Edits that adjust what the analysis detected: the octave of a note, the kind of a stretch of
 * sound, and the vocal switch, plus a query for where a note could be added. Region corrections
 * are children of regionEdits, kept free of overlaps and ordered by start as correctRegion adds
 * them, and the vocal switch is a property of that same tree. Every edit finds out whether it
 * would change something before it opens its transaction, so a false return writes nothing. Spans
 * are in seconds of source time.
 */
#include "manual/document/ManualDocument.h"
#include "manual/document/NoteIdList.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
// The shortest region correction kept: shorter spans are slips of the mouse, not sounds.
constexpr double shortestRegionSeconds = 0.005;
// Gaps or voiced runs shorter than this are not offered as a new note.
constexpr double shortestAddableNoteSeconds = 0.03;

bool isVoicedWithPitch (const AnalysisFrame& frame)
{
    // Both tests are needed: a frame can be marked voiced and still carry no usable frequency.
    return frame.state == AnalysisFrame::voiced && frame.frequency > 0.0f;
}
} // namespace

//==============================================================================
bool ManualDocument::repairOctave (const std::vector<int64_t>& noteIds, int octaves)
{
    // The octave count is absolute, measured from the detected pitch and not from the last repair,
    // so asking twice for the same octave changes nothing the second time.
    if (noteIds.empty() || analysis == nullptr || ! algorithmCapabilities().pitched)
        return false;
    const int wanted = juce::jlimit (-2, 2, octaves);

    std::vector<int> taking;
    for (const auto noteId : distinctAscending (noteIds))
    {
        const int index = indexOfNote (noteId);
        // One unknown id refuses the whole repair, unlike the restore edits, which skip it.
        if (index < 0)
            return false;
        const auto note = getNote (index);
        if (note.octaveFix != wanted && note.centre > 0.0f)
            taking.push_back (index);
    }
    if (taking.empty())
        return false;

    undoManager.beginNewTransaction ("Repair octave");
    for (const int index : taking)
    {
        auto tree = notes.getChild (index);
        const int recorded = (int) tree.getProperty (ids::octaveFix, 0);
        const float centre = (float) (double) tree.getProperty (ids::centre, 0.0);
        // The detected centre follows the repair from the octave recorded so far, so that
        // repairing back to 0 puts it where it was.
        const float moved = (float) (wanted - recorded) * 12.0f + centre;
        // With a recorded octave of 1 and a centre of 72, repairing to 0 adds (0 - 1) * 12 and
        // gives 60; repairing to -1 adds -24 and gives 48.
        tree.setProperty (ids::centre, (double) moved, &undoManager);
        if (wanted != 0)
            tree.setProperty (ids::octaveFix, wanted, &undoManager);
        else
            tree.removeProperty (ids::octaveFix, &undoManager);
    }
    return true;
}

// Finds the span a new note could take around the given time, or nothing when the time lies in a
// note, has no pitched frame, or has too little room. It writes no note itself.
std::optional<std::pair<double, double>> ManualDocument::addableNoteSpanAt (double seconds)
{
    const auto effective = effectiveAnalysis();
    if (effective == nullptr || ! std::isfinite (seconds))
        return std::nullopt;

    const auto& frames = effective->frames;
    const size_t first = effective->frameRange (seconds, 1.0e30).first;
    if (first >= frames.size() || ! isVoicedWithPitch (frames[first]))
        return std::nullopt;

    double lower = 0.0;
    double upper = sourceDuration();
    for (const auto& child : notes)
    {
        const double s = child.getProperty (ids::start, 0.0);
        const double e = child.getProperty (ids::end, 0.0);
        // The end is exclusive, so a time exactly on a note's end counts as free and that end
        // becomes the lower limit.
        if (s <= seconds && seconds < e)
            return std::nullopt;
        if (seconds >= e)
            lower = std::max (lower, e);
        if (s > seconds)
            upper = std::min (upper, s);
    }

    // The voiced run around the time, each frame standing for half a hop on either side,
    // cut where the neighbouring notes begin and end.
    const double halfHop = 0.5 * effective->hopSeconds;
    size_t j = first;
    // A frame joins only if its whole hop fits: with a hop of 0.01 and a lower limit of 0.0975,
    // the frame at 0.10 would begin at 0.095, so the run starts with the frame at 0.11, at 0.105.
    while (j > 0 && isVoicedWithPitch (frames[j - 1]) && frames[j - 1].time - halfHop >= lower)
        --j;
    size_t m = first + 1;
    while (m < frames.size() && isVoicedWithPitch (frames[m]) && frames[m].time + halfHop <= upper)
        ++m;

    // The frame found for the time itself was never tested against the limits, so its half hop may
    // reach into a neighbour and is cut here.
    const double start = std::max (frames[j].time - halfHop, lower);
    const double end = std::min (frames[m - 1].time + halfHop, upper);
    // Written as a negated comparison so that a NaN length is refused as well.
    if (! (end - start >= shortestAddableNoteSeconds))
        return std::nullopt;
    return std::make_pair (start, end);
}

//==============================================================================
std::vector<RegionCorrection> ManualDocument::regionCorrections() const
{
    std::vector<RegionCorrection> corrections;
    corrections.reserve ((size_t) regionEdits.getNumChildren());
    for (const auto& child : regionEdits)
    {
        RegionCorrection c;
        c.start = child.getProperty (ids::start, 0.0);
        c.end = child.getProperty (ids::end, 0.0);
        c.kind = (UnvoicedKind) (uint8_t) (int) child.getProperty (ids::kind, 0);
        c.enabled = child.getProperty (ids::enabled, false);
        corrections.push_back (c);
    }
    return corrections;
}

bool ManualDocument::correctRegion (const RegionCorrection& correction)
{
    // The end may pass the source duration by 1e-9 to allow for rounding. The last test relies on
    // ambiguous being the highest kind accepted.
    if (! std::isfinite (correction.start) || ! std::isfinite (correction.end) || correction.start < 0.0
        || correction.end > sourceDuration() + 1.0e-9 || correction.end - correction.start < shortestRegionSeconds
        || (int) correction.kind > (int) UnvoicedKind::ambiguous)
        return false;

    const auto existing = regionCorrections();
    // An identical correction is refused here; otherwise it would be removed and added again as an
    // undo step without effect.
    if (std::find (existing.begin(), existing.end(), correction) != existing.end())
        return false;

    undoManager.beginNewTransaction ("Correct region");

    // A correction replaces whatever it overlaps; corrections that only touch it stay.
    for (int i = regionEdits.getNumChildren(); --i >= 0;)
    {
        // Going from the last child down keeps the remaining indexes valid after a removal. An
        // overlapped correction goes entirely and is not trimmed: a new 1.5 to 2.0 over an old 1.0
        // to 3.0 leaves 1.0 to 1.5 uncorrected.
        const auto child = regionEdits.getChild (i);
        if ((double) child.getProperty (ids::start, 0.0) < correction.end
            && (double) child.getProperty (ids::end, 0.0) > correction.start)
            regionEdits.removeChild (i, &undoManager);
    }

    // Inserting before the first child that does not start earlier keeps the regions in order of
    // start.
    int insertAt = 0;
    while (insertAt < regionEdits.getNumChildren()
           && (double) regionEdits.getChild (insertAt).getProperty (ids::start, 0.0) < correction.start)
        ++insertAt;

    juce::ValueTree region (ids::REGION);
    // The properties bypass the undo manager because the region is not in the document yet;
    // undoing the addChild below takes it out whole.
    region.setProperty (ids::start, correction.start, nullptr);
    region.setProperty (ids::end, correction.end, nullptr);
    region.setProperty (ids::kind, (int) correction.kind, nullptr);
    region.setProperty (ids::enabled, correction.enabled, nullptr);
    regionEdits.addChild (region, insertAt, &undoManager);
    return true;
}

bool ManualDocument::restoreDetectedRegion (double start, double end)
{
    std::vector<int> overlapping;
    for (int i = 0; i < regionEdits.getNumChildren(); ++i)
    {
        const auto child = regionEdits.getChild (i);
        // Strict comparisons spare corrections that only touch the range, yet a zero-length range
        // inside a correction still selects it.
        if ((double) child.getProperty (ids::start, 0.0) < end && (double) child.getProperty (ids::end, 0.0) > start)
            overlapping.push_back (i);
    }
    if (overlapping.empty())
        return false;

    undoManager.beginNewTransaction ("Restore detected region");
    // Removed from the highest index down, since each removal shifts the children after it.
    for (auto i = overlapping.rbegin(); i != overlapping.rend(); ++i)
        regionEdits.removeChild (*i, &undoManager);
    return true;
}

//==============================================================================
bool ManualDocument::isVocal() const
{
    // A missing property means on, which is why setVocal removes it for on and stores only false.
    return regionEdits.getProperty (ids::vocal, true);
}

bool ManualDocument::setVocal (bool on)
{
    if (on == isVocal())
        return false;
    undoManager.beginNewTransaction (on ? "Vocal handling on" : "Vocal handling off");
    if (on)
        regionEdits.removeProperty (ids::vocal, &undoManager);
    else
        regionEdits.setProperty (ids::vocal, false, &undoManager);
    return true;
}
} // namespace quillo::manual
