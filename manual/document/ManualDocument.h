#pragma once

#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/Analysis.h"
#include "manual/document/DocumentIds.h"
#include "manual/document/RegionCorrection.h"
#include "manual/document/SourceRecord.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillo::dsp
{
struct ScaleQuantizer;
}

// One point of a note's time warp, as fractions: `source` of the note's source span,
// `playback` of its playback span. (0, 0) and (1, 1) are implicit.
struct TimeHandle
{
    double source = 0.0;
    double playback = 0.0;
};

// The same pair in absolute seconds.
struct TimeAnchor
{
    double source = 0.0;
    double playback = 0.0;
};

// The algorithm kind a document is edited with, and what the judge detected for its take.
struct AlgorithmDetection
{
    quillo::manual::AlgorithmKind algorithm = quillo::manual::AlgorithmKind::automatic;
    quillo::manual::AlgorithmKind detected = quillo::manual::AlgorithmKind::soloMelody;
    quillo::manual::AlgorithmKind choice = quillo::manual::AlgorithmKind::soloMelody;
    bool hasDetection = false;
    bool review = false;
    float confidence = 0.0f;
    juce::StringArray reasons;
};

namespace quillo::manual
{
// The Manual-mode edit state of one take: its source record, its analysis, the notes in an
// undoable "NOTES" tree, the region corrections, the auto-correction settings and the algorithm
// choice. Message thread only and without a lock: work on other threads receives plain
// copies of the notes and a shared pointer to the constant analysis.
class ManualDocument
{
public:
    // The eleven per-note values that the shape edits address by number.
    enum class Shape : int32_t
    {
        vibrato = 0,
        drift = 1,
        formant = 2,
        glide = 3,
        gain = 4,
        fadeIn = 5,
        fadeOut = 6,
        fadeCurve = 7,
        sibilantLevel = 8,
        breathLevel = 9,
        levelTransition = 10
    };
    static constexpr int numShapes = 11;

    // The document's automatic-correction settings.
    struct AutoCorrection
    {
        double amount = 0.0;
        double retuneMs = 50.0;
        double humanize = 0.0;
        int32_t key = 0;
        int32_t scale = 0;
        int32_t mask = 4095; // all twelve pitch classes
    };

    // A plain copy of one NOTE tree, read by renderers, views and the edit operations.
    struct Note
    {
        int64_t id = 0;
        double start = 0.0; // source seconds
        double end = 0.0;
        float centre = 0.0f; // MIDI; 0 or less is unpitched
        float confidence = 0.0f;
        double transpose = 0.0; // semitones
        double vibrato = 1.0;
        double drift = 1.0;
        double formant = 0.0;
        double glide = 0.04;
        double gainDb = 0.0;
        double levelTransition = 0.02;
        double fadeInSeconds = 0.0;
        double fadeOutSeconds = 0.0;
        double fadeCurve = 1.0;
        double sibilantDb = 0.0;
        double breathDb = 0.0;
        double timeOffset = 0.0;    // seconds from the source start to the playback start
        double durationScale = 1.0; // playback length / source length
        std::vector<TimeHandle> timeHandles;
        double attackSpeed = 1.0;
        int32_t octaveFix = 0;
        double macroCentre = 0.0;
        double macroTarget = 0.0;
        double macroDrift = 0.0;
        double levelDelta = 0.0;
        double levelLift = 0.0;
        double levelReduce = 0.0;
        bool hardStart = false;

        // The transposition with the pitch macro's pull towards macroTarget applied.
        double effectiveTranspose() const;
        // The MIDI pitch the renderers and the views use for the note.
        double effectivePitch() const;

        // At least one time handle, or an attack speed other than 1.
        bool hasTimeWarp() const;
        // At most 16 handles, attack speed 0.5..2 with room for its handle, steps of at least
        // 0.001 and local stretches of 0.25 to 4.
        bool isTimingValid() const;
        // The stored handles plus the implicit attack handle.
        std::vector<TimeHandle> effectiveTimeHandles() const;
        // Source fraction to playback fraction (or back with `inverse`), extrapolating
        // outside 0..1 along the first and last segment.
        double mapThroughHandles (double fraction, bool inverse) const;
        double sourceToPlayback (double sourceSeconds) const;
        double playbackToSource (double playbackSeconds) const;
        // (start, playback start), one anchor per handle, (end, playback end).
        std::vector<TimeAnchor> timeAnchors (bool effective) const;
        // Rewrites start, end, timeOffset, durationScale, timeHandles and attackSpeed.
        void setTimingFromAnchors (std::vector<TimeAnchor> anchors, double newAttackSpeed);
        bool matchesAnchors (const std::vector<TimeAnchor>& anchors) const;

        // The playback fractions to which time handle `index` may move: (0, 0) when it is not
        // a handle or has no room.
        std::pair<double, double> timeHandleRange (int index) const;
        // The attack speeds within 0.5..2 the note stays valid at, containing 1; (1, 1) when
        // it is not valid at speed 1.
        std::pair<double, double> attackSpeedRange() const;
        // The field of a Shape by number; outside 0..10 nothing is changed and 0 is read.
        void setShape (Shape shape, double value);
        double shape (Shape shape) const;

        double sourceLength() const { return end - start; }
        double playbackStart() const { return start + timeOffset; }
        double playbackEnd() const { return start + timeOffset + (end - start) * durationScale; }
    };

    ManualDocument();
    ~ManualDocument();

    ManualDocument (const ManualDocument&) = delete;
    ManualDocument& operator= (const ManualDocument&) = delete;
    ManualDocument (ManualDocument&&) = delete;
    ManualDocument& operator= (ManualDocument&&) = delete;

    //==============================================================================
    // Lifecycle (message thread)

    // Starts over for a take: no analysis, no notes, no region corrections, no history.
    void reset (const SourceRecord& newSource);
    // The current notes still fit the analysis of this (new) version of the take.
    bool matchesAnalysis (const SourceRecord& newSource, const Analysis& newAnalysis) const;
    // Takes over the record of a new version of the audio with the same rate and duration.
    bool adoptSourceIfSame (const SourceRecord& newSource);
    // Installs the analysis, builds the notes from it the first time, clears the history.
    void setAnalysis (std::shared_ptr<const Analysis> newAnalysis);

    // The take's analysis with the notes' octave repairs applied; null without an analysis.
    std::shared_ptr<const Analysis> effectiveAnalysis();

    // The capability block of the document's working algorithm kind.
    const AlgorithmCapabilities& algorithmCapabilities() const;

    // length / sampleRate of the source, 0 when the rate is not positive.
    double sourceDuration() const { return source.durationSeconds(); }

    //==============================================================================
    // Lookups (message thread)

    Note getNote (int index) const;
    std::vector<Note> getNotes() const;
    std::optional<Note> findNote (int64_t noteId) const;
    int indexOfNote (int64_t noteId) const;

    // Re-measures a note's centre and confidence over a source span, through the undo manager.
    void refreshNoteFromAnalysis (juce::ValueTree& note, double start, double end);
    // New edges for the note at `index` keep it at least 0.03 s long, inside the take and
    // off its neighbours (touching allowed).
    bool canMoveNoteEdges (int index, double start, double end) const;

    // Opens the named undo transaction, or joins the last one of the same name while
    // `mergeEdits` is set.
    void beginEdit (const juce::String& name);

    //==============================================================================
    // The Manual Mode archive (message thread)

    // The archive "QUILLO_MANUAL" of the current document, at the lowest schema that holds it.
    juce::ValueTree toArchive() const;
    // Validates the whole archive first and installs it only when every check passed.
    juce::Result restoreArchive (const juce::ValueTree& archive);

    //==============================================================================
    // Pitch, shape, gain, region and timing edits (message thread)
    //
    // Each takes the selection as note ids in any order, with repeats, and handles every note
    // once in increasing id order. A change is one named undo step; a refusal (false or an
    // empty optional) leaves the notes, the region edits and the undo history untouched.

    // Pitch and shape
    bool movePitch (const std::vector<int64_t>& noteIds, double semitones);
    bool correctPitch (const std::vector<int64_t>& noteIds, double centreAmount, double driftAmount,
                       const quillo::dsp::ScaleQuantizer* quantizer, bool includeTransposed);
    bool correctPitchToScale (const std::vector<int64_t>& noteIds, const quillo::dsp::ScaleQuantizer& quantizer,
                              double amount);
    bool shapeNotes (const std::vector<int64_t>& noteIds, Shape shape, double value);
    bool restorePitch (const std::vector<int64_t>& noteIds);
    bool restoreDrift (const std::vector<int64_t>& noteIds);
    bool restoreTiming (const std::vector<int64_t>& noteIds);
    bool restoreFades (const std::vector<int64_t>& noteIds);

    // Gain and leveling
    bool adjustNotes (const std::vector<int64_t>& noteIds, Shape shape, double delta);
    bool adjustRelativeGain (const std::vector<int64_t>& noteIds, double deltaDb);
    // Lift or reduce below 0 keeps each note's stored amount.
    bool levelNotesMacro (const std::vector<int64_t>& noteIds, double lift, double reduce);
    bool restoreGain (const std::vector<int64_t>& noteIds);

    // Octave repair, regions and vocal handling
    bool repairOctave (const std::vector<int64_t>& noteIds, int octaves);
    // The voiced run around a time between notes that "Add note" could cover (source seconds).
    std::optional<std::pair<double, double>> addableNoteSpanAt (double seconds);
    std::vector<RegionCorrection> regionCorrections() const;
    bool correctRegion (const RegionCorrection& correction);
    bool restoreDetectedRegion (double start, double end);
    bool isVocal() const;
    bool setVocal (bool on);

    // Attack speed, time handles and timing
    using TimingTargets = std::map<int64_t, std::pair<double, double>>; // id -> playback span
    using SnapFunction = std::function<double (double)>;               // playback seconds -> grid time
    bool setAttackSpeed (const std::vector<int64_t>& noteIds, double speed);
    bool setTimeHandles (int64_t noteId, const std::vector<TimeHandle>& handles);
    bool isPlaybackTimingValid (const std::vector<Note>& list) const;
    // Moves the listed notes to their targets, keeping butted notes joined; with
    // `allowPartial`, the largest part of the move that keeps the layout valid.
    std::optional<std::vector<Note>> retimeToTargets (const std::vector<Note>& list, const TimingTargets& targets,
                                                      bool allowPartial) const;
    // What moveTiming would write; read-only, cheap enough for every mouse move.
    std::optional<std::vector<Note>> previewMoveTiming (const std::vector<int64_t>& noteIds, double deltaSeconds) const;
    bool changeTiming (int64_t noteId, double playbackStart, double playbackEnd);
    bool moveTiming (const std::vector<int64_t>& noteIds, double deltaSeconds);
    bool quantizeTiming (const std::vector<int64_t>& noteIds, const SnapFunction& snap, double amount);
    bool commitTiming (const std::vector<Note>& list, const juce::String& transactionName);

    //==============================================================================
    // Split, join, add, remove, reset and paste edits (message thread)
    //
    // Each is decided on plain copies first: a refusal (false or an empty result) leaves the
    // notes and the undo history untouched. Selections are note ids in any order, with
    // repeats; every note is handled once, in increasing id order.

    // Splits a note at a source time; the left part keeps the id. Undo step "Split note",
    // or part of the caller's transaction while compoundEdit is set.
    std::optional<int64_t> splitNote (int64_t noteId, double time);
    // The two parts a split would give, checked against the playback layout.
    std::optional<std::pair<Note, Note>> previewSplit (int64_t noteId, double time);
    // Where the note segmentation with this step and shortest part would cut a note.
    std::vector<double> segmentationSplitTimes (int64_t noteId, double semitones, double minPartSeconds);
    // Splits every listed note at its segmentation cuts in one undo step
    // "Separate rapid movements"; true when at least one note was split.
    bool separateRapidMovements (const std::vector<int64_t>& noteIds, double semitones, double minPartSeconds);
    // Ascending times, at least 0.03 s apart, at which a split makes sense and is allowed.
    std::vector<double> splitCandidates (int64_t noteId);
    // Joins every run of selected neighbours into its first note ("Join notes").
    bool joinNotes (const std::vector<int64_t>& noteIds);
    // All notes after joining; none when any selected pair cannot be joined.
    std::optional<std::vector<Note>> previewJoin (const std::vector<int64_t>& noteIds) const;
    // New source edges for an unwarped note ("Move note edges").
    bool moveNoteEdges (int64_t noteId, double start, double end);
    // A new note over a voiced stretch where no note is ("Add note").
    std::optional<int64_t> addNote (double start, double end);
    // "Remove notes"; false, removing nothing, when any id belongs to no note.
    bool removeNotes (const std::vector<int64_t>& noteIds);

    // The algorithm kind to edit with, when the table allows it; no undo.
    bool setAlgorithm (AlgorithmKind kind);
    // What the judge found for the take; the choice is stored as the kind really used. No undo.
    void setAlgorithmDetection (AlgorithmKind detected, AlgorithmKind choice, bool review, float confidence,
                                const juce::StringArray& reasons);

    // Cuts ("Hard separation") or closes ("Connect notes") the joint with the note before.
    bool setHardStart (const std::vector<int64_t>& noteIds, bool on);
    // Pitch offset, timing, Shape values, leveling and separation back to their defaults
    // ("Reset edits"); the edges, the detected pitch and the octave repair stay.
    bool resetEdits (const std::vector<int64_t>& noteIds);
    // The transposition, the eleven Shape values and the attack speed of a copied note onto
    // the listed ones ("Paste note edits").
    bool pasteNoteEdits (const std::vector<int64_t>& noteIds, const Note& copied);
    // Throws the notes away and builds them again from the detection, with new ids
    // ("Restore detected notes"); false without an analysis.
    bool restoreDetectedNotes();

    //==============================================================================
    // Members, in the order they are built.

    bool compoundEdit = false; // a caller opened "Shape notes" itself
    bool mergeEdits = false;   // beginEdit may join the last transaction of the same name

private:
    struct OctaveFixRecord
    {
        int32_t octaves = 0;
        double end = 0.0;
        double start = 0.0;

        bool operator== (const OctaveFixRecord& o) const
        {
            return octaves == o.octaves && end == o.end && start == o.start;
        }
    };

    std::shared_ptr<const Analysis> effectiveCache;
    std::shared_ptr<const Analysis> effectiveCacheSource;
    std::vector<OctaveFixRecord> effectiveCacheFixes;

    // The restores: one transaction over the listed notes that need it (unknown ids are
    // skipped); false, and nothing recorded, when none does.
    bool restoreNotes (const std::vector<int64_t>& noteIds, const char* transactionName,
                       const std::function<bool (const Note&, const juce::ValueTree&)>& needsRestore,
                       const std::function<void (juce::ValueTree&)>& restore);

public:
    SourceRecord source;
    std::shared_ptr<const Analysis> analysis;
    juce::ValueTree notes { ids::NOTES };
    juce::ValueTree regionEdits { ids::REGION_EDITS };
    juce::UndoManager undoManager;
    int64_t nextNoteId = 1;
    int32_t analysisVersion = 0;
    bool notesInitialized = false;
    AutoCorrection autoCorrection;
    AlgorithmDetection algorithm;
};

//==============================================================================
// Free functions of the document

// A new, unattached NOTE with the nineteen properties every note carries, at their defaults.
juce::ValueTree makeNoteTree (int64_t id, double start, double end, double transpose);

// The NOTE tree converted to a Note; absent properties read as the Note's defaults.
ManualDocument::Note noteFromTree (const juce::ValueTree& note);

// Playback seconds of a source time on the polyline of anchors, extrapolating at either end.
double interpolateAnchors (const std::vector<TimeAnchor>& anchors, double sourceSeconds);

// The note's timing set from the plain anchors with the attack speed, or, when that does not
// reproduce the effective anchors, from the effective ones with the attack baked in.
ManualDocument::Note noteFromAnchors (ManualDocument::Note note, const std::vector<TimeAnchor>& plain,
                                      const std::vector<TimeAnchor>& effective, double attackSpeed);

// One note from the left start to the right end when the two meet without a seam.
std::optional<ManualDocument::Note> joinTiming (const ManualDocument::Note& left, const ManualDocument::Note& right);

// The left anchors followed by the right note's; empty when the seam has two playback times.
std::vector<TimeAnchor> concatAnchors (const ManualDocument::Note& right, std::vector<TimeAnchor> leftAnchors);

// Writes a Note's timing (offset, scale, attack speed, handles) into its NOTE tree.
void writeTiming (juce::ValueTree& note, const ManualDocument::Note& timing, juce::UndoManager* undo);

const juce::Identifier& shapeIdentifier (ManualDocument::Shape shape);
std::pair<double, double> shapeRange (ManualDocument::Shape shape);
double shapeDefault (ManualDocument::Shape shape);

// The lenient number reader of the archive: ints, doubles and numeric strings; finite only.
std::optional<double> readNumber (const juce::var& value);

// The capability flags of the kind an archive's notes were made for (validation only).
AlgorithmCapabilities readArchiveAlgorithm (const juce::ValueTree& archive);

// The transposition limits: the pitch shifts' own range (12 log2(1 / 1.7) with the quotient in
// single precision, and 24).
double minimumTranspose();
constexpr double maximumTranspose = 24.0;
double clampTranspose (double semitones);
} // namespace quillo::manual
