/*
 * Turns a document into a self-contained ValueTree archive and back. toArchive picks the lowest
 * schema number that covers the features in use and writes settings, source, notes and, if needed,
 * region corrections. restoreArchive works in two phases: it reads notes and regions into separate
 * trees, with readNote checking one note at a time, then checks the playback layout over the whole
 * list, and only after that overwrites the document. A failure therefore returns its message with
 * the document unchanged. The schema tests in readNote mirror schemaFor, so a new stored feature
 * has to be added to both.
 */
#include "manual/document/ManualDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace quillo::manual
{
namespace
{
// The upper limit for reading; it has to rise together with the highest number schemaFor can
// return.
constexpr int newestSchema = 13;
constexpr double largestNoteId = 9007199254740990.0; // 2^53 - 2: every id stays exact in a double

const juce::String notArchive ("Not a Manual Mode archive");
const juce::String badSchema ("Unsupported Manual archive schema");
const juce::String badSource ("Manual Mode archive has no valid source");
const juce::String noNotes ("Manual Mode archive has no notes");
const juce::String damagedNote ("Manual Mode archive has a damaged note");
const juce::String badIdentity ("Invalid note identity");
const juce::String badNotes ("Manual Mode archive has overlapping or invalid notes");
const juce::String badTiming ("Invalid timing data");
const juce::String badMacro ("Invalid pitch macro");
const juce::String badSeparation ("Invalid timing separation");
const juce::String badLeveling ("Invalid leveling macro");
const juce::String badOctave ("Invalid octave repair");
const juce::String badAttack ("Invalid attack speed");
const juce::String badHandle ("Invalid time handle");
const juce::String badHandleOrder ("Invalid time-handle ordering or stretch");
const juce::String newerRegions ("Manual Mode archive has region corrections from a newer version");
const juce::String badRegion ("Invalid region correction");
const juce::String badPlayback ("Overlapping or invalid playback timing");

std::optional<double> number (const juce::ValueTree& tree, const juce::Identifier& key)
{
    // A missing property and an unreadable one both come back empty. Callers that treat the two
    // differently look for the property first.
    return readNumber (tree.getProperty (key));
}

// The number as an int, clamped first so that no out-of-range double is converted.
int32_t truncatedClamped (std::optional<double> value, double lo, double hi, int32_t fallback)
{
    if (! value)
        return fallback;
    // With limits 0 and 11, a stored 3.9 becomes 3 and 15 becomes 11; the fallback is for values
    // that could not be read, not for those out of range.
    return (int32_t) std::trunc (juce::jlimit (lo, hi, *value));
}

double clamped (std::optional<double> value, double lo, double hi, double fallback)
{
    return value ? juce::jlimit (lo, hi, *value) : fallback;
}

bool readsAsBool (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    // The pointer separates an absent property, which takes the fallback, from one that is present
    // and converts to false.
    const auto* v = tree.getPropertyPointer (key);
    return v != nullptr ? (bool) *v : fallback;
}

// Vocal handling is on unless REGION_EDITS says "vocal" = false.
bool vocalHandlingOn (const juce::ValueTree& regionEdits)
{
    return readsAsBool (regionEdits, ids::vocal, true);
}

bool regionsNeedArchiving (const juce::ValueTree& regionEdits)
{
    // No corrections with vocal handling on is the default state, which restoreArchive recreates
    // when the child is absent.
    return regionEdits.getNumChildren() > 0 || ! vocalHandlingOn (regionEdits);
}

int schemaFor (const juce::ValueTree& notes, const juce::ValueTree& regionEdits)
{
    bool hardStart = false, levelDelta = false, levelTransition = false, attackSpeed = false, vocalLevels = false;
    for (const auto& note : notes)
    {
        // hardStart, levelDelta, attackSpeed and octaveFix count by presence, because readNote
        // refuses them in older schemas whatever their value. levelTransition and the vocal levels
        // are compared with their defaults, which readNote accepts in every schema.
        hardStart = hardStart || note.hasProperty (ids::hardStart);
        levelDelta = levelDelta || note.hasProperty (ids::levelDelta);
        levelTransition = levelTransition || std::abs ((double) note.getProperty (ids::levelTransition, 0.02) - 0.02) > 1e-9;
        attackSpeed = attackSpeed || note.hasProperty (ids::attackSpeed);
        vocalLevels = vocalLevels || (double) note.getProperty (ids::sibilantDb, 0.0) != 0.0
                      || (double) note.getProperty (ids::breathDb, 0.0) != 0.0;
    }
    const bool regions = regionsNeedArchiving (regionEdits);
    bool octaveFix = false, pitchMacro = false;
    for (const auto& note : notes)
    {
        octaveFix = octaveFix || note.hasProperty (ids::octaveFix);
        pitchMacro = pitchMacro || note.hasProperty (ids::macroCentre) || note.hasProperty (ids::macroDrift);
    }

    // Tested from the highest down, since a higher schema also admits the lower features: a note
    // with both hardStart and octaveFix needs 13, not 9.
    if (hardStart) return 13;
    if (levelDelta) return 12;
    if (levelTransition) return 11;
    if (pitchMacro) return 10;
    if (octaveFix) return 9;
    if (regions) return 8;
    if (vocalLevels) return 7;
    if (attackSpeed) return 6;
    // The lowest number written; reading accepts 1 to 4 as well.
    return 5;
}

// Every property removed and set again in ascending order of its name, so that the stored
// order never depends on the order in which the edits added them.
void sortProperties (juce::ValueTree& tree)
{
    std::vector<std::pair<juce::Identifier, juce::var>> properties;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        properties.emplace_back (key, tree.getProperty (key));
    }
    std::sort (properties.begin(), properties.end(),
               [] (const auto& a, const auto& b) { return a.first.toString().compare (b.first.toString()) < 0; });
    // Setting a property that exists keeps its old position, so all of them have to go before the
    // sorted ones are added.
    tree.removeAllProperties (nullptr);
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
}

// The detection fields as the document's setter stores them: the choice resolved to the
// kind that will really be used.
void storeDetection (AlgorithmDetection& d, AlgorithmKind detected, AlgorithmKind choice, bool review, float confidence,
                     const juce::StringArray& reasons)
{
    // The kind being edited with, d.algorithm, is left alone; these fields only describe the
    // detection.
    d.detected = detected;
    d.choice = effectiveAlgorithm (choice);
    d.review = review;
    d.confidence = confidence;
    d.reasons = reasons;
    // toArchive writes the detection fields only while this is set.
    d.hasDetection = true;
}

// A note being read: either the checks pass and the note is built, or the first failure.
struct NoteReading
{
    // An empty failure means success. The tree goes into the document, while the record holds just
    // the id and timing fields that restoreArchive needs for its order and layout checks; its
    // other fields stay at their defaults.
    juce::ValueTree tree;
    ManualDocument::Note record;
    juce::String failure;
};

NoteReading readNote (const juce::ValueTree& in, int schema, double duration, double previous,
                      std::unordered_set<int64_t>& usedIds)
{
    NoteReading out;
    auto fail = [&out] (const juce::String& message)
    {
        out.failure = message;
        return out;
    };

    if (! in.hasType (ids::NOTE))
        return fail (damagedNote);
    const auto id = number (in, ids::id), start = number (in, ids::start), end = number (in, ids::end),
               transpose = number (in, ids::transpose), centre = number (in, ids::centre),
               confidence = number (in, ids::confidence);
    // These six have no fallback, unlike the timing and shape values further down.
    if (! id || ! start || ! end || ! transpose || ! centre || ! confidence)
        return fail (damagedNote);

    // The range test has to precede the conversions to int64_t below, which are undefined for a
    // double that does not fit.
    if (*id < 1.0 || *id > largestNoteId)
        return fail (badIdentity);

    // previous comes from the caller: the end of the note before for monophonic kinds, its start
    // for polyphonic ones. The end may pass the take by 1e-6 s to absorb rounding.
    if (std::floor (*id) != *id || usedIds.count ((int64_t) *id) > 0 || *start < previous || *end - *start < 0.03
        || *end > duration + 1e-6 || std::abs (*transpose) > 24.0)
        return fail (badNotes);
    const auto noteId = (int64_t) *id;
    usedIds.insert (noteId);

    // The note is built anew from checked values instead of copied, so unknown properties of the
    // archived NOTE are dropped.
    auto note = makeNoteTree (noteId, *start, *end, *transpose);

    // A missing offset or scale means 0 or 1, but one that is present and unreadable makes the
    // note fail. The limits of the scale are tested later, with the playback layout.
    const auto* offsetValue = in.getPropertyPointer (ids::timeOffset);
    const auto* scaleValue = in.getPropertyPointer (ids::durationScale);
    const auto offset = offsetValue != nullptr ? readNumber (*offsetValue) : std::optional<double> (0.0);
    const auto scale = scaleValue != nullptr ? readNumber (*scaleValue) : std::optional<double> (1.0);
    if (! offset || ! scale)
        return fail (badTiming);
    note.setProperty (ids::timeOffset, *offset, nullptr);
    note.setProperty (ids::durationScale, *scale, nullptr);

    // Centre and confidence are pulled into range, not refused: a centre of 150 is stored as 140
    // and -1 as 0.
    note.setProperty (ids::centre, juce::jlimit (0.0, 140.0, *centre), nullptr);
    note.setProperty (ids::confidence, juce::jlimit (0.0, 1.0, *confidence), nullptr);

    // Counts through the Shape enum by number, so its values must run from 0 without gaps up to
    // numShapes - 1.
    for (int s = 0; s < ManualDocument::numShapes; ++s)
    {
        const auto shape = (ManualDocument::Shape) s;
        const auto& key = shapeIdentifier (shape);
        if (! in.hasProperty (key))
            continue;
        const auto value = number (in, key);
        const auto [lo, hi] = shapeRange (shape);
        if (! value || *value < lo || *value > hi)
            return fail (damagedNote);
        // Below schema 7 the vocal levels may be present only at 0, and below 11 the level
        // transition only at 0.02 within 1e-9. Those are the same limits by which schemaFor picks
        // the number.
        if (schema < 7 && (shape == ManualDocument::Shape::sibilantLevel || shape == ManualDocument::Shape::breathLevel)
            && *value != 0.0)
            return fail (damagedNote);
        if (schema < 11 && shape == ManualDocument::Shape::levelTransition && std::abs (*value - 0.02) > 1e-9)
            return fail (damagedNote);
        note.setProperty (key, *value, nullptr);
    }

    // The loop walks over addresses of the identifiers, so the comparison below recognises
    // macroTarget by pointer. That one reaches up to 140, the other two stop at 1.
    for (const auto* key : { &ids::macroCentre, &ids::macroTarget, &ids::macroDrift })
    {
        if (! in.hasProperty (*key))
            continue;
        const auto value = number (in, *key);
        const double hi = key == &ids::macroTarget ? 140.0 : 1.0;
        if (schema < 10 || ! value || *value < 0.0 || *value > hi)
            return fail (badMacro);
        note.setProperty (*key, *value, nullptr);
    }

    if (const auto* v = in.getPropertyPointer (ids::hardStart))
    {
        bool hard = false;
        // Accepts a real bool or whatever readNumber turns into exactly 0 or 1; a value such as
        // 0.5 fails.
        if (v->isBool())
            hard = (bool) *v;
        else if (const auto n = readNumber (*v); n && (*n == 0.0 || *n == 1.0))
            hard = *n == 1.0;
        else
            return fail (badSeparation);
        // Applies to a stored false too: below 13 the property may not be there at all.
        if (schema < 13)
            return fail (badSeparation);
        // False is dropped because schemaFor looks at presence: keeping it would push the next
        // archive to schema 13 for no reason.
        if (hard)
            note.setProperty (ids::hardStart, true, nullptr);
    }

    for (const auto* key : { &ids::levelDelta, &ids::levelLift, &ids::levelReduce })
    {
        if (! in.hasProperty (*key))
            continue;
        // levelDelta may lie between -12 and 6, levelLift and levelReduce between 0 and 1; the
        // ends are included.
        const auto value = number (in, *key);
        const double lo = key == &ids::levelDelta ? -12.0 : 0.0;
        const double hi = key == &ids::levelDelta ? 6.0 : 1.0;
        if (schema < 12 || ! value || *value < lo || *value > hi)
            return fail (badLeveling);
        note.setProperty (*key, *value, nullptr);
    }

    if (in.hasProperty (ids::octaveFix))
    {
        const auto value = number (in, ids::octaveFix);
        // Zero is refused because "no repair" is expressed by leaving the property out.
        if (schema < 9 || ! value || *value < -2.0 || *value > 2.0 || std::floor (*value) != *value || *value == 0.0)
            return fail (badOctave);
        note.setProperty (ids::octaveFix, (int) *value, nullptr);
    }

    // Gathers what the timing check needs. The offset is filled in after isTimingValid, since it
    // only moves the whole note and is judged with the playback layout.
    ManualDocument::Note record;
    record.start = *start;
    record.end = *end;
    record.durationScale = *scale;
    if (in.hasProperty (ids::attackSpeed))
    {
        const auto value = number (in, ids::attackSpeed);
        if (schema < 6 || ! value || *value < 0.5 || *value > 2.0)
            return fail (badAttack);
        note.setProperty (ids::attackSpeed, *value, nullptr);
        record.attackSpeed = *value;
    }

    // The first pass only collects, because order and stretch can be judged only on the complete
    // list of handles. A child of another type fails the note.
    for (const auto& child : in)
    {
        const auto source = number (child, ids::source), playback = number (child, ids::playback);
        if (! child.hasType (ids::TIME_HANDLE) || ! source || ! playback)
            return fail (badHandle);
        record.timeHandles.push_back ({ *source, *playback });
    }
    if (! record.isTimingValid())
        return fail (badHandleOrder);
    for (const auto& child : in)
    {
        // Copied whole, with the fractions stored as the numbers that were checked.
        auto handle = child.createCopy();
        // The optionals hold values here, since the first pass returned on any child without them.
        handle.setProperty (ids::source, *number (child, ids::source), nullptr);
        handle.setProperty (ids::playback, *number (child, ids::playback), nullptr);
        note.appendChild (handle, nullptr);
    }

    record.id = noteId;
    record.timeOffset = *offset;
    out.tree = note;
    out.record = std::move (record);
    return out;
}
} // namespace

//==============================================================================
AlgorithmCapabilities readArchiveAlgorithm (const juce::ValueTree& archive)
{
    // Resolved in steps: the stored kind; if that is automatic, the stored choice with the
    // detected kind as its fallback; and if that is still automatic, solo melody. The result
    // decides whether notes may overlap, so it must be known before the first note is read.
    auto kind = algorithmForKey (archive.getProperty (ids::algorithm).toString(), AlgorithmKind::soloMelody);
    if (kind == AlgorithmKind::automatic)
    {
        const auto detected = algorithmForKey (archive.getProperty (ids::algorithmDetected).toString(), AlgorithmKind::soloMelody);
        kind = algorithmForKey (archive.getProperty (ids::algorithmChoice).toString(), detected);
        if (kind == AlgorithmKind::automatic)
            kind = AlgorithmKind::soloMelody;
    }
    return algorithmDescriptorFor (kind).capabilities;
}

juce::ValueTree ManualDocument::toArchive() const
{
    juce::ValueTree archive (ids::QUILLO_MANUAL);
    const bool regions = regionsNeedArchiving (regionEdits);

    archive.setProperty (ids::schema, schemaFor (notes, regionEdits), nullptr);
    archive.setProperty (ids::notesInitialized, notesInitialized, nullptr);
    archive.setProperty (ids::nextNoteId, (juce::int64) nextNoteId, nullptr);
    // While an analysis is installed this writes the number setAnalysis uses; without one, the
    // number remembered from an earlier analysis or archive is passed on.
    archive.setProperty (ids::analysisVersion, analysis != nullptr ? 5 : (int) analysisVersion, nullptr);
    archive.setProperty (ids::autoAmount, autoCorrection.amount, nullptr);
    archive.setProperty (ids::autoRetuneMs, autoCorrection.retuneMs, nullptr);
    archive.setProperty (ids::autoHumanize, autoCorrection.humanize, nullptr);
    archive.setProperty (ids::autoKey, (int) autoCorrection.key, nullptr);
    archive.setProperty (ids::autoScale, (int) autoCorrection.scale, nullptr);
    archive.setProperty (ids::autoMask, (int) autoCorrection.mask, nullptr);
    // Kinds are stored by their text key, so reordering the enum does not change what an archive
    // means.
    archive.setProperty (ids::algorithm, juce::String (algorithmDescriptorFor (algorithm.algorithm).key), nullptr);
    // Without a detection none of these fields is written, and restoreArchive takes the absence of
    // algorithmDetected as "no detection".
    if (algorithm.hasDetection)
    {
        archive.setProperty (ids::algorithmDetected, juce::String (algorithmDescriptorFor (algorithm.detected).key), nullptr);
        archive.setProperty (ids::algorithmChoice, juce::String (algorithmDescriptorFor (algorithm.choice).key), nullptr);
        if (algorithm.review)
            archive.setProperty (ids::algorithmReview, true, nullptr);
        archive.setProperty (ids::algorithmConfidence, (double) algorithm.confidence, nullptr);
        // Split into lines again on reading, so a reason has to be a single line to come back as
        // one entry.
        archive.setProperty (ids::algorithmReasons, algorithm.reasons.joinIntoString ("\n"), nullptr);
    }

    archive.appendChild (source.toValueTree(), nullptr);

    // Sorting works on a deep copy, so the live notes and their listeners see no change and the
    // undo history stays valid. Each loop variable is a handle to a child of that copy, so the
    // sorting reaches the tree that is stored.
    auto notesCopy = notes.createCopy();
    for (auto note : notesCopy)
        sortProperties (note);
    archive.appendChild (notesCopy, nullptr);

    if (regions)
        archive.appendChild (regionEdits.createCopy(), nullptr);
    return archive;
}

juce::Result ManualDocument::restoreArchive (const juce::ValueTree& archive)
{
    if (! archive.hasType (ids::QUILLO_MANUAL))
        return juce::Result::fail (notArchive);

    // A missing or unreadable schema becomes 0 and fails the lower limit.
    const double schemaValue = number (archive, ids::schema).value_or (0.0);
    if (schemaValue < 1.0 || schemaValue > (double) newestSchema || std::floor (schemaValue) != schemaValue)
        return juce::Result::fail (badSchema);
    const int schema = (int) schemaValue;

    const auto newSource = SourceRecord::fromValueTree (archive.getChildWithName (ids::SOURCE));
    if (! newSource)
        return juce::Result::fail (badSource);
    const double duration = newSource->durationSeconds();

    const auto archivedNotes = archive.getChildWithName (ids::NOTES);
    // The NOTES child must exist but may be empty: a take without notes is a valid archive.
    if (! archivedNotes.isValid())
        return juce::Result::fail (noNotes);

    const auto capabilities = readArchiveAlgorithm (archive);
    juce::ValueTree newNotes (ids::NOTES);
    std::vector<Note> records;
    records.reserve ((size_t) archivedNotes.getNumChildren());
    std::unordered_set<int64_t> usedIds;
    double previous = 0.0;
    int64_t highestId = 0;

    for (const auto& in : archivedNotes)
    {
        auto reading = readNote (in, schema, duration, previous, usedIds);
        if (reading.failure.isNotEmpty())
            return juce::Result::fail (reading.failure);
        // For a polyphonic kind two notes may both start at 1.0, as in a chord. Otherwise, after a
        // note from 1.0 to 1.5 the next may not start before 1.5.
        previous = capabilities.polyphonic ? reading.record.start : reading.record.end;
        // Kept so that nextNoteId can be placed above the ids in use, whatever number the archive
        // claims.
        highestId = std::max (highestId, reading.record.id);
        newNotes.appendChild (reading.tree, nullptr);
        records.push_back (std::move (reading.record));
    }

    juce::ValueTree newRegions (ids::REGION_EDITS);
    const auto archivedRegions = archive.getChildWithName (ids::REGION_EDITS);
    if (archivedRegions.isValid())
    {
        // Below 8 the child is refused even when empty. If it is absent, newRegions stays empty
        // and the restore clears the document's corrections.
        if (schema < 8)
            return juce::Result::fail (newerRegions);
        double previousEnd = 0.0;
        for (const auto& in : archivedRegions)
        {
            // Regions must come in ascending order without overlap, though they may touch, and
            // last at least 0.005 s. The kind is a whole number from 0 to 4.
            const auto start = number (in, ids::start), end = number (in, ids::end), kind = number (in, ids::kind);
            if (! in.hasType (ids::REGION) || ! start || ! end || ! kind || *start < previousEnd || *end - *start < 0.005
                || *end > duration + 1e-6 || std::floor (*kind) != *kind || *kind < 0.0 || *kind > 4.0)
                return juce::Result::fail (badRegion);
            juce::ValueTree region (ids::REGION);
            region.setProperty (ids::start, *start, nullptr);
            region.setProperty (ids::end, *end, nullptr);
            region.setProperty (ids::kind, (int) *kind, nullptr);
            region.setProperty (ids::enabled, readsAsBool (in, ids::enabled, true), nullptr);
            newRegions.appendChild (region, nullptr);
            previousEnd = *end;
        }
        // Written only when off, since a missing value already reads as on.
        if (! vocalHandlingOn (archivedRegions))
            newRegions.setProperty (ids::vocal, false, nullptr);
    }

    // The playback layout: stretch limits, inside the take, in order for monophonic kinds.
    double previousEnd = 0.0;
    for (const auto& r : records)
    {
        // A note from 2.0 to 3.0 with offset 0.5 and scale 0.5 plays from 2.5 to 3.0. The 1e-8
        // slack keeps rounding in these sums from failing notes that just touch.
        const double d = r.durationScale;
        const double s = r.start + r.timeOffset;
        const double e = s + (r.end - r.start) * d;
        if (d < 0.5 || d > 2.0 || s < -1e-8 || (! capabilities.polyphonic && s < previousEnd - 1e-8)
            || e > duration + 1e-8 || e - s < 0.03)
            return juce::Result::fail (badPlayback);
        // Segmented kinds may sound over one another in playback; the next start only has to come
        // 0.03 s after this one. Polyphonic kinds skip the order test altogether.
        previousEnd = capabilities.segmented ? s + 0.03 : e;
    }

    //==============================================================================
    // Every check passed: only now does the document change.
    source = *newSource;
    // The archive holds no analysis, so one has to be supplied through setAnalysis afterwards.
    analysis = nullptr;

    // Copies into the existing trees instead of assigning new ones, so handles and listeners
    // attached to them stay connected.
    notes.copyPropertiesAndChildrenFrom (newNotes, nullptr);
    regionEdits.copyPropertiesAndChildrenFrom (newRegions, nullptr);
    undoManager.clearUndoHistory();

    const double archivedNext = clamped (number (archive, ids::nextNoteId), 1.0, largestNoteId, 1.0);
    // The larger of the stored counter and one past the highest id: a stored 4 with a note 9 gives
    // 10. largestNoteId stops at 2^53 - 2 so that even this successor is exact in a double.
    nextNoteId = std::max ((int64_t) std::trunc (archivedNext), highestId + 1);

    analysisVersion = truncatedClamped (number (archive, ids::analysisVersion), (double) std::numeric_limits<int32_t>::min(),
                                        (double) std::numeric_limits<int32_t>::max(), 0);
    // Missing counts as initialized; otherwise the next setAnalysis would append the detected
    // notes to the restored ones.
    notesInitialized = readsAsBool (archive, ids::notesInitialized, true);
    // Settings out of range are clamped and do not fail the restore: an amount of 130 becomes 100.
    autoCorrection.amount = clamped (number (archive, ids::autoAmount), 0.0, 100.0, 0.0);
    autoCorrection.retuneMs = clamped (number (archive, ids::autoRetuneMs), 0.0, 200.0, 50.0);
    autoCorrection.humanize = clamped (number (archive, ids::autoHumanize), 0.0, 100.0, 0.0);
    autoCorrection.key = truncatedClamped (number (archive, ids::autoKey), 0.0, 11.0, 0);
    autoCorrection.scale = truncatedClamped (number (archive, ids::autoScale), 0.0, 7.0, 0);
    autoCorrection.mask = truncatedClamped (number (archive, ids::autoMask), 0.0, 4095.0, 4095);

    // Begins from the defaults, so an archive without detection fields does not inherit those of
    // the previous take.
    algorithm = AlgorithmDetection();
    const auto kind = algorithmForKey (archive.getProperty (ids::algorithm).toString(), AlgorithmKind::soloMelody);
    // A kind that may not be used here is replaced, not refused: experimental ones by general,
    // others by solo melody. The notes were already checked under the archived kind, not the
    // replacement.
    if (isAlgorithmAllowed (kind))
        algorithm.algorithm = kind;
    else
        algorithm.algorithm = algorithmDescriptorFor (kind).experimental ? AlgorithmKind::general : AlgorithmKind::soloMelody;

    if (archive.hasProperty (ids::algorithmDetected))
    {
        const auto detected = algorithmForKey (archive.getProperty (ids::algorithmDetected).toString(), AlgorithmKind::soloMelody);
        // Used when the archive names no usable choice: the detected kind if it is available, else
        // solo melody.
        const auto defaultChoice = algorithmDescriptorFor (detected).available ? detected : AlgorithmKind::soloMelody;
        juce::StringArray reasons;
        reasons.addLines (archive.getProperty (ids::algorithmReasons).toString());
        const auto confidence = (float) clamped (number (archive, ids::algorithmConfidence), 0.0, 1.0, 0.0);
        const bool review = readsAsBool (archive, ids::algorithmReview, false);
        const auto choice = algorithmForKey (archive.getProperty (ids::algorithmChoice).toString(), defaultChoice);
        storeDetection (algorithm, detected, choice, review, confidence, reasons);
    }

    // The same undo limits that reset sets, so a restored document keeps as much history as a
    // fresh one.
    undoManager.setMaxNumberOfStoredUnits (1000000, 10000);
    return juce::Result::ok();
}
} // namespace quillo::manual
