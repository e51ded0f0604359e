/*
 * Checks the structural edits of ManualDocument: splitting, joining, moving edges, adding and
 * removing notes, and choosing an algorithm. A test builds a small document from the edittake
 * helpers, adjusts notes directly in their value trees, runs the edit and then compares the return
 * value, the notes and the undo descriptions. Preparation passes a null undo manager where the
 * history must start empty, so the descriptions list just the edits under test. A refused edit
 * must leave the snapshot without differences, while an accepted note edit adds one named undo
 * step. The shared take lasts 3.0 s; note 1 is [0.25, 0.5), note 2 is [0.5, 0.75), note 3 starts
 * at 1.0 and note 4 ends at 1.5.
 */
#include "EditTakeFixture.h"

#include "manual/analysis/ExperimentalFlag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quillo::manual::AlgorithmKind;
using quillo::manual::ManualDocument;
using Note = ManualDocument::Note;
namespace ids = quillo::manual::ids;
using edittake::Span;

namespace
{
// NaN compares false with every number, so a range check written as "reject if too small or too
// large" would let it through. The edits have to turn it down explicitly or by the way their
// conditions are phrased.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

using edittake::fourNoteDocument;
using edittake::idsOf;
using edittake::noteTree;

// Turns the experimental algorithms on for one test.
struct ExperimentalOn
{
    // The flag is global and outlives the test, so it is tied to a scope: the destructor runs even
    // when a failed ASSERT returns early. It is set back to 0 rather than to its earlier value, so
    // one object must not be nested inside another.
    ExperimentalOn() { quillo::manual::experimentalAlgorithmsEnabled = 1; }
    ~ExperimentalOn() { quillo::manual::experimentalAlgorithmsEnabled = 0; }
};
} // namespace

//==============================================================================
// Split

TEST (StructureEdits, splitRefusalsLeaveDocumentAndHistoryUntouched)
{
    // Note 2 is [0.5, 0.75).
    struct Case
    {
        const char* what;
        int64_t id;
        double time;
        bool splits;
    };
    // The shortest part is 0.03 s, and the limit itself is allowed. Cutting [0.5, 0.75) at 0.53
    // leaves 0.03 s on the left and at 0.72 leaves 0.03 s on the right; one millisecond nearer to
    // either edge is refused.
    const Case cases[] = {
        { "cut 0.03 s after the start", 2, 0.53, true },
        { "cut 0.029 s after the start", 2, 0.529, false },
        { "cut 0.03 s before the end", 2, 0.72, true },
        { "cut 0.029 s before the end", 2, 0.721, false },
        { "cut at the start", 2, 0.5, false },
        { "cut outside the note", 2, 0.9, false },
        { "NaN time", 2, notANumber, false },
        { "infinite time", 2, infinite, false },
        { "no such note", 99, 0.6, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own document, because an accepted split would change the spans, ids
        // and history that the next case relies on.
        auto doc = fourNoteDocument();
        const auto before = edittake::snapshot (*doc);
        // The preview runs first and must give the same verdict as the edit. It must not change
        // anything either, since the refused cases compare with a snapshot taken before it.
        EXPECT_EQ (doc->previewSplit (c.id, c.time).has_value(), c.splits);
        const auto made = doc->splitNote (c.id, c.time);
        EXPECT_EQ (made.has_value(), c.splits);
        if (c.splits)
        {
            EXPECT_EQ (*made, 5);
            // The whole list is compared, so this also proves that the split made exactly one undo
            // step.
            EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Split note"));
            EXPECT_EQ (doc->notes.getNumChildren(), 5);
        }
        else
        {
            // The helper returns a text of differences; an empty text means the state matches the
            // snapshot.
            EXPECT_EQ (edittake::differences (*doc, before), "");
        }
    }
}

// With an analysis, both parts must contain voiced frames so that each can be given a pitch. A cut
// at 0.6 would leave [0.6, 0.75) silent and is refused, although both parts are long enough.
TEST (StructureEdits, splitNeedsVoicedPitchOnBothSidesOnlyWithAnAnalysis)
{
    // One note [0.25, 0.75) that is sung only up to 0.5.
    const std::vector<Span> sung { { 0.25, 0.5, 60.0f } };
    auto a = edittake::analysis (1.0, edittake::frames (1.0, edittake::sung (sung)),
                                 edittake::notesFor ({ { 0.25, 0.75, 60.0f } }));
    auto doc = edittake::documentFor (a);
    const auto before = edittake::snapshot (*doc);

    EXPECT_FALSE (doc->splitNote (1, 0.6).has_value());
    EXPECT_EQ (edittake::differences (*doc, before), "");
    EXPECT_TRUE (doc->previewSplit (1, 0.4).has_value()) << "both sides of 0.4 hold voiced frames";

    doc->setAnalysis (nullptr);
    // The new id is 2, the next one after the only note, so neither the refused split nor the
    // preview used up an id.
    EXPECT_EQ (doc->splitNote (1, 0.6), std::optional<int64_t> (2)) << "without an analysis only length and layout count";
}

// The values fall into three groups: those bound to the note's start stay with the left part, the
// fade-out goes to the right part, and those that describe the whole note are copied to both.
TEST (StructureEdits, splitHandsFadesAttackAndMacrosToTheRightParts)
{
    auto doc = fourNoteDocument();
    auto tree = noteTree (*doc, 2);
    // Earlier edits of note 2, made without undo so the history starts empty.
    tree.setProperty (ids::fadeInSeconds, 0.02, nullptr);
    tree.setProperty (ids::fadeOutSeconds, 0.05, nullptr);
    tree.setProperty (ids::gainDb, -3.0, nullptr);
    tree.setProperty (ids::vibrato, 1.5, nullptr);
    tree.setProperty (ids::transpose, 2.0, nullptr);
    // Only the repair is set here; the stored centre stays at its old value. A centre of 74 after
    // the split can therefore only come from measuring again and adding the octave, 62 + 12.
    tree.setProperty (ids::octaveFix, 1, nullptr);
    tree.setProperty (ids::macroCentre, 0.5, nullptr);
    tree.setProperty (ids::macroTarget, 75.0, nullptr);
    tree.setProperty (ids::macroDrift, 0.25, nullptr);
    tree.setProperty (ids::levelDelta, 2.0, nullptr);
    tree.setProperty (ids::levelLift, 0.5, nullptr);
    tree.setProperty (ids::levelReduce, 0.25, nullptr);
    tree.setProperty (ids::hardStart, true, nullptr);
    tree.setProperty (ids::attackSpeed, 1.5, nullptr);

    // The cut is the exact middle of the note, 0.125 s from each edge, so both parts are well
    // above the minimum and both fades fit.
    const auto newId = doc->splitNote (2, 0.625);
    ASSERT_TRUE (newId.has_value());
    EXPECT_EQ (*newId, 5);
    EXPECT_EQ (doc->nextNoteId, 6);
    // The right part is inserted directly behind the left one, not appended, so the children stay
    // in time order even though the ids do not.
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 1, 2, 5, 3, 4 }));

    const auto left = *doc->findNote (2);
    const auto right = *doc->findNote (5);
    EXPECT_DOUBLE_EQ (left.start, 0.5);
    EXPECT_DOUBLE_EQ (left.end, 0.625);
    EXPECT_DOUBLE_EQ (right.start, 0.625);
    EXPECT_DOUBLE_EQ (right.end, 0.75);

    EXPECT_DOUBLE_EQ (left.fadeInSeconds, 0.02);
    // The seam gets no fades: a leftover fade-out on the left or fade-in on the right would dip
    // the level in the middle of what was one note.
    EXPECT_DOUBLE_EQ (left.fadeOutSeconds, 0.0);
    EXPECT_DOUBLE_EQ (right.fadeInSeconds, 0.0);
    EXPECT_DOUBLE_EQ (right.fadeOutSeconds, 0.05);
    EXPECT_TRUE (left.hardStart);
    // A hard start and an attack speed belong to the onset. The right part begins in the middle of
    // the old note, so it goes back to the neutral values, false and 1.0.
    EXPECT_FALSE (right.hardStart);
    EXPECT_DOUBLE_EQ (right.attackSpeed, 1.0);

    for (const auto* n : { &left, &right })
    {
        EXPECT_DOUBLE_EQ (n->gainDb, -3.0);
        EXPECT_DOUBLE_EQ (n->vibrato, 1.5);
        EXPECT_DOUBLE_EQ (n->transpose, 2.0);
        EXPECT_EQ (n->octaveFix, 1);
        EXPECT_DOUBLE_EQ (n->macroCentre, 0.5);
        EXPECT_DOUBLE_EQ (n->macroTarget, 75.0);
        EXPECT_DOUBLE_EQ (n->macroDrift, 0.25);
        EXPECT_DOUBLE_EQ (n->levelDelta, 2.0);
        EXPECT_DOUBLE_EQ (n->levelLift, 0.5);
        EXPECT_DOUBLE_EQ (n->levelReduce, 0.25);
        // Both parts are measured again on the analysis with the note's octave repair.
        EXPECT_NEAR (n->centre, 62.0f + 12.0f, 1e-4);
        EXPECT_TRUE (n->isTimingValid());
    }
}

// A split must not change what is heard, so the two parts together have to map each source time to
// the same playback time as the original note.
TEST (StructureEdits, splitKeepsTheWholeTimeMapAcrossTheCut)
{
    // Note 2 with a handle (0.8, 0.75), attack speed 2 and a playback start 10 ms early: its
    // attack covers 40 % of the first segment, [0.5, 0.58).
    struct Case
    {
        const char* what;
        double time;
        // The attack is a share of the first segment, so the left part can keep the speed only if
        // that segment stays whole. The handle lies at 0.5 + 0.8 * 0.25 = 0.7. A cut at 0.62 would
        // shorten the segment from 0.2 s to 0.12 s, and 40 % of it would cover 0.048 s instead of
        // 0.08 s.
        bool leftKeepsAttackSpeed;
    };
    const Case cases[] = {
        { "cut inside the attack", 0.56, false },
        { "cut in the first segment after the attack", 0.62, false },
        { "cut in the second segment", 0.72, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        auto tree = noteTree (*doc, 2);
        tree.setProperty (ids::attackSpeed, 2.0, nullptr);
        tree.setProperty (ids::timeOffset, -0.01, nullptr);
        // Played 1.2 times slower, so that a part cut inside the attack still plays 30 ms.
        tree.setProperty (ids::durationScale, 1.2, nullptr);
        juce::ValueTree handle (ids::TIME_HANDLE);
        handle.setProperty (ids::source, 0.8, nullptr);
        handle.setProperty (ids::playback, 0.75, nullptr);
        tree.appendChild (handle, nullptr);
        // Note 1 ends earlier in playback so the moved note 2 does not overlap it.
        noteTree (*doc, 1).setProperty (ids::durationScale, 0.9, nullptr);

        // A copy taken before the split, because afterwards note 2 is only the left part and the
        // full time map is gone from the document.
        const auto original = *doc->findNote (2);
        ASSERT_TRUE (original.isTimingValid());
        const auto newId = doc->splitNote (2, c.time);
        ASSERT_TRUE (newId.has_value());
        const auto left = *doc->findNote (2);
        const auto right = *doc->findNote (*newId);

        EXPECT_NEAR (left.playbackEnd(), right.playbackStart(), 1e-9) << "the parts meet in playback";
        EXPECT_NEAR (right.playbackStart(), original.sourceToPlayback (c.time), 1e-9);
        EXPECT_DOUBLE_EQ (right.attackSpeed, 1.0);
        EXPECT_EQ (left.attackSpeed == 2.0, c.leftKeepsAttackSpeed);
        EXPECT_TRUE (left.isTimingValid());
        EXPECT_TRUE (right.isTimingValid());
        // Walks the note in 20 steps of 12.5 ms. The small allowance keeps the last sample at the
        // note's end in the loop when the repeated additions round slightly upwards.
        for (double t = original.start; t <= original.end + 1e-12; t += 0.0125)
        {
            // The cut itself counts as the right part's, in line with half-open spans.
            const auto& part = t < c.time ? left : right;
            EXPECT_NEAR (part.sourceToPlayback (t), original.sourceToPlayback (t), 1e-9) << "source time " << t;
        }
    }
}

// Covers the case where the left part lands exactly on the lowest allowed scale. Rounding in the
// split could push the scale just below 0.5, and the layout check would then turn down a cut that
// should work.
TEST (StructureEdits, cutsInsideAFastAttackMeetTheRightPartInPlayback)
{
    // A plain note [0.5, 0.75) at scale 1 with attack speed 2: its attack is its first 0.1 s,
    // played in 0.05 s, so a left part cut inside it plays at exactly scale 0.5, the edge of
    // the layout's range, and the right part starts where it ends.
    for (const double cut : { 0.561, 0.567, 0.57, 0.573, 0.58, 0.583, 0.59, 0.597 })
    {
        SCOPED_TRACE (cut);
        auto doc = fourNoteDocument();
        noteTree (*doc, 2).setProperty (ids::attackSpeed, 2.0, nullptr);
        const auto original = *doc->findNote (2);
        const auto newId = doc->splitNote (2, cut);
        ASSERT_TRUE (newId.has_value());
        const auto left = *doc->findNote (2);
        const auto right = *doc->findNote (*newId);
        EXPECT_NEAR (left.durationScale, 0.5, 1e-9);
        EXPECT_DOUBLE_EQ (left.attackSpeed, 1.0) << "the attack is baked into the left part's map";
        EXPECT_DOUBLE_EQ (right.attackSpeed, 1.0);
        // For a cut at 0.561 the seam plays at 0.5 + 0.061 / 2 = 0.5305. The right part has to
        // start there and still end at 0.75, so the rest of the take does not shift.
        EXPECT_NEAR (right.playbackStart(), original.sourceToPlayback (cut), 1e-9);
        EXPECT_NEAR (left.playbackEnd(), right.playbackStart(), 1e-9);
        EXPECT_NEAR (right.playbackEnd(), original.playbackEnd(), 1e-9);
        EXPECT_TRUE (doc->isPlaybackTimingValid (doc->getNotes()));
    }
}

// Undo restores the notes but leaves the id counter where it is. If the counter went back too, an
// id could later name a different note from the one it named before.
TEST (StructureEdits, splitUndoRedoRoundTripAndIdsAreNeverReused)
{
    auto doc = fourNoteDocument();
    const auto before = doc->notes.createCopy();

    ASSERT_EQ (doc->splitNote (1, 0.375), std::optional<int64_t> (5));
    const auto after = doc->notes.createCopy();

    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (before));
    EXPECT_EQ (doc->nextNoteId, 6) << "undo does not hand the id out again";
    ASSERT_TRUE (doc->undoManager.redo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (after));

    ASSERT_TRUE (doc->undoManager.undo());
    // A new edit after an undo drops the redo step, yet id 5 stays used, so this split gets 6. The
    // next call cuts that new right part again, which gives 7.
    EXPECT_EQ (doc->splitNote (3, 1.1), std::optional<int64_t> (6));
    EXPECT_EQ (doc->splitNote (6, 1.2), std::optional<int64_t> (7));
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 1, 2, 3, 6, 7, 4 }));
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ({ "Split note", "Split note" }))
        << "two splits never merge";
}

// An edit normally opens its own undo transaction. While compoundEdit is set it must not, so that
// a caller can combine several changes into one step; the caller opens the transaction first and
// clears the flag afterwards.
TEST (StructureEdits, splitJoinsTheCallersTransactionWhileCompoundEditIsSet)
{
    auto doc = fourNoteDocument();
    doc->undoManager.beginNewTransaction ("Shape notes");
    noteTree (*doc, 1).setProperty (ids::gainDb, -6.0, &doc->undoManager);
    doc->compoundEdit = true;
    ASSERT_TRUE (doc->splitNote (1, 0.375).has_value());
    doc->compoundEdit = false;
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Shape notes"));

    // One undo has to take back both the gain change and the split, which shows that they share a
    // transaction.
    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 1, 2, 3, 4 }));
    EXPECT_DOUBLE_EQ (doc->findNote (1)->gainDb, 0.0);
}

//==============================================================================
// Separate rapid movements and split candidates

namespace
{
// Two notes that each step twice: 1 [0.2, 0.8) at 60, 63, 66 and 2 [1.0, 1.6) at 70, 67, 64.
std::unique_ptr<ManualDocument> steppingDocument()
{
    // Within a note the steps are 3 semitones and the plateaus last 0.2 s, well above the limits
    // of 0.6 semitones and 0.06 s used below. The gap from 0.8 to 1.0 keeps the two notes apart.
    const std::vector<Span> sung { { 0.2, 0.4, 60.0f }, { 0.4, 0.6, 63.0f }, { 0.6, 0.8, 66.0f },
                                   { 1.0, 1.2, 70.0f }, { 1.2, 1.4, 67.0f }, { 1.4, 1.6, 64.0f } };
    return edittake::documentFor (edittake::analysis (2.0, edittake::frames (2.0, edittake::sung (sung)),
                                                      edittake::notesFor ({ { 0.2, 0.8, 63.0f }, { 1.0, 1.6, 67.0f } })));
}
} // namespace

TEST (StructureEdits, separateRapidMovementsSplitsEveryStepInOneUndoStep)
{
    auto doc = steppingDocument();
    const auto times1 = doc->segmentationSplitTimes (1, 0.6, 0.06);
    ASSERT_EQ (times1.size(), 2u);
    EXPECT_NEAR (times1[0], 0.4, 0.02);
    EXPECT_NEAR (times1[1], 0.6, 0.02);
    const auto times2 = doc->segmentationSplitTimes (2, 0.6, 0.06);
    ASSERT_EQ (times2.size(), 2u);

    const auto before = doc->notes.createCopy();
    // Any order, with a repeat, and an id of no note.
    ASSERT_TRUE (doc->separateRapidMovements ({ 2, 1, 2, 42 }, 0.6, 0.06));
    // The single splits share one transaction through this flag, so it must be cleared again or
    // the next edit would join the same undo step.
    EXPECT_FALSE (doc->compoundEdit);
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Separate rapid movements"));

    const auto split = doc->getNotes();
    ASSERT_EQ (split.size(), 6u);
    const float expected[] = { 60, 63, 66, 70, 67, 64 };
    for (size_t k = 0; k < split.size(); ++k)
    {
        EXPECT_NEAR (split[k].centre, expected[k], 1e-4) << "part " << k;
        // Parts 0 to 2 come from note 1 and parts 3 to 5 from note 2. Part 3 is left out because a
        // gap separates it from part 2; the others must touch the part before them.
        if (k > 0 && k != 3)
        {
            EXPECT_DOUBLE_EQ (split[k].start, split[k - 1].end);
        }
    }
    // Note 1 is cut at about 0.6 first, which creates id 3, then at about 0.4, which creates id 4,
    // so its parts read 1, 4, 3. Note 2 follows with 5 and 6 although the caller named it first:
    // the notes are handled in document order.
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 1, 4, 3, 2, 6, 5 }))
        << "each note is cut from its latest time back, so the left part keeps the id";

    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (before));
}

TEST (StructureEdits, separationStrengthDecidesWhichStepsCount)
{
    // One note [0.2, 0.8) that steps by half a semitone at 0.5.
    const std::vector<Span> sung { { 0.2, 0.5, 60.0f }, { 0.5, 0.8, 60.5f } };
    const auto a = edittake::analysis (1.0, edittake::frames (1.0, edittake::sung (sung)),
                                       edittake::notesFor ({ { 0.2, 0.8, 60.0f } }));
    struct Case
    {
        const char* strength;
        double semitones, minPartSeconds;
        size_t cuts;
    };
    // Both halves last 0.3 s, longer than every minimum here, so only the pitch limit separates
    // the rows: a step of 0.5 semitones is below 1.0 and 0.6 but above 0.35.
    const Case cases[] = { { "Coarse", 1.0, 0.09, 0 }, { "Normal", 0.6, 0.06, 0 }, { "Fine", 0.35, 0.04, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.strength);
        auto doc = edittake::documentFor (a);
        const auto before = edittake::snapshot (*doc);
        EXPECT_EQ (doc->segmentationSplitTimes (1, c.semitones, c.minPartSeconds).size(), c.cuts);
        // The return value tells whether anything was cut. A call that finds no step is not an
        // edit and must leave no empty undo step behind.
        EXPECT_EQ (doc->separateRapidMovements ({ 1 }, c.semitones, c.minPartSeconds), c.cuts > 0);
        if (c.cuts == 0)
        {
            EXPECT_EQ (edittake::differences (*doc, before), "");
        }
        else
        {
            EXPECT_EQ (doc->notes.getNumChildren(), 2);
        }
    }
    auto doc = edittake::documentFor (a);
    // A NaN limit and an unknown note both give an empty list, so a caller can loop over the
    // result without checking first.
    EXPECT_TRUE (doc->segmentationSplitTimes (1, notANumber, 0.04).empty());
    EXPECT_TRUE (doc->segmentationSplitTimes (7, 0.35, 0.04).empty());
}

TEST (StructureEdits, splitCandidatesAreSpacedAndEverySplittable)
{
    // One note [0.25, 1.25) at 60: a 6 dB dip at 0.5, another at 0.69 followed by an unvoiced
    // run [0.7, 0.73) whose middle lies within 30 ms of it, and a step to 63 at 1.0.
    const auto pitch = [] (double t)
    {
        // A pitch of 0 marks an unvoiced frame. The limits sit 1 ms before the nominal times 0.7,
        // 0.73 and 1.0, so a frame time that is rounded slightly down still falls on the intended
        // side.
        if (t < 0.25 || t >= 1.25 || (t >= 0.699 && t < 0.729))
            return 0.0f;
        return t < 0.999 ? 60.0f : 63.0f;
    };
    const auto level = [] (double t)
    { return (std::abs (t - 0.5) < 1e-6 || std::abs (t - 0.69) < 1e-6) ? -30.0f : -20.0f; };
    auto doc = edittake::documentFor (edittake::analysis (1.5, edittake::frames (1.5, pitch, level),
                                                          edittake::notesFor ({ { 0.25, 1.25, 60.0f } })));
    const auto candidates = doc->splitCandidates (1);
    // The unvoiced run has its middle at 0.715, only 0.025 s after the dip at 0.69. Keeping both
    // would offer two cuts with less than the shortest part between them.
    ASSERT_EQ (candidates.size(), 3u) << "dip, dip (the unvoiced middle is too close to it), step";
    EXPECT_NEAR (candidates[0], 0.5, 1e-9);
    EXPECT_NEAR (candidates[1], 0.69, 1e-9);
    EXPECT_NEAR (candidates[2], 1.0, 0.02);
    for (size_t k = 0; k < candidates.size(); ++k)
    {
        if (k > 0)
        {
            EXPECT_GE (candidates[k] - candidates[k - 1], 0.03);
        }
        // A candidate is only useful if the split would accept it, so each one must pass the same
        // check as a cut chosen by hand.
        EXPECT_TRUE (doc->previewSplit (1, candidates[k]).has_value()) << candidates[k];
    }
    EXPECT_TRUE (doc->undoManager.getUndoDescriptions().isEmpty());
    EXPECT_TRUE (doc->splitCandidates (9).empty());
}

//==============================================================================
// Join

TEST (StructureEdits, joinPreviewRules)
{
    struct Case
    {
        const char* what;
        std::vector<int64_t> ids;
        // Changes the fresh document before the snapshot is taken, so the preparation itself never
        // shows up as a difference.
        std::function<void (ManualDocument&)> prepare;
        std::vector<int64_t> idsAfter; // empty: refused
    };
    const auto noPrep = [] (ManualDocument&) {};
    const Case cases[] = {
        { "two touching neighbours", { 2, 1 }, noPrep, { 1, 3, 4 } },
        { "a selected note without a selected neighbour stays", { 1, 2, 4 }, noPrep, { 1, 3, 4 } },
        { "every note: one run through the gap", { 1, 2, 3, 4 }, noPrep, { 1 } },
        { "repeated ids", { 1, 1, 2 }, noPrep, { 1, 3, 4 } },
        { "notes with a gap between them join", { 2, 3 }, noPrep, { 1, 2, 4 } },
        { "not neighbours", { 1, 3 }, noPrep, {} },
        { "one note", { 1 }, noPrep, {} },
        { "an id of no note", { 1, 2, 9 }, noPrep, {} },
        { "different octave repairs",
          { 1, 2 },
          [] (ManualDocument& d) { noteTree (d, 2).setProperty (ids::octaveFix, -1, nullptr); },
          {} },
        { "second note moved 10 ms later: the seam has two playback times",
          { 1, 2 },
          [] (ManualDocument& d) { noteTree (d, 2).setProperty (ids::timeOffset, 0.01, nullptr); },
          {} },
        { "playback spans overlap",
          { 1, 2 },
          [] (ManualDocument& d) { noteTree (d, 1).setProperty (ids::durationScale, 1.2, nullptr); },
          {} },
        { "the gap between the notes would play in no time",
          { 2, 3 },
          [] (ManualDocument& d) { noteTree (d, 3).setProperty (ids::timeOffset, -0.25, nullptr); },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        c.prepare (*doc);
        const auto before = edittake::snapshot (*doc);
        const auto preview = doc->previewJoin (c.ids);
        EXPECT_EQ (preview.has_value(), ! c.idsAfter.empty());
        EXPECT_EQ (doc->joinNotes (c.ids), ! c.idsAfter.empty());
        if (c.idsAfter.empty())
        {
            EXPECT_EQ (edittake::differences (*doc, before), "");
            continue;
        }
        EXPECT_EQ (idsOf (*doc), c.idsAfter);
        // The preview holds the complete list after the join, untouched notes included, and not
        // just the joined ones. That is why it is compared with the document index by index.
        ASSERT_EQ (preview->size(), c.idsAfter.size());
        for (size_t k = 0; k < preview->size(); ++k)
        {
            const auto stored = doc->getNote ((int) k);
            EXPECT_EQ ((*preview)[k].id, stored.id);
            EXPECT_DOUBLE_EQ ((*preview)[k].start, stored.start);
            EXPECT_DOUBLE_EQ ((*preview)[k].end, stored.end);
            EXPECT_NEAR ((*preview)[k].playbackEnd(), stored.playbackEnd(), 1e-12);
        }
        EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Join notes"));
    }
}

TEST (StructureEdits, joiningThreeNeighboursKeepsTheFirstNoteAndTheLastEnd)
{
    // Three touching notes at 60 for 0.3 s, 60.2 for 0.1 s and 60 for 0.2 s.
    const std::vector<Span> sung { { 0.2, 0.5, 60.0f }, { 0.5, 0.6, 60.2f }, { 0.6, 0.8, 60.0f } };
    auto doc = edittake::documentFor (
        edittake::analysis (1.0, edittake::frames (1.0, edittake::sung (sung)), edittake::notesFor (sung)));
    noteTree (*doc, 1).setProperty (ids::gainDb, -4.0, nullptr);
    noteTree (*doc, 1).setProperty (ids::transpose, 1.0, nullptr);
    noteTree (*doc, 3).setProperty (ids::gainDb, 5.0, nullptr);
    // The last note plays slower; the join keeps that in the joined note's time map.
    noteTree (*doc, 3).setProperty (ids::durationScale, 1.5, nullptr);
    const auto before = doc->notes.createCopy();
    const auto last = *doc->findNote (3);

    // The ids are given out of order on purpose: the earliest note supplies the id, gain and
    // transpose, not the first one in the list. The gain of 5 dB on note 3 is dropped.
    ASSERT_TRUE (doc->joinNotes ({ 3, 1, 2 }));
    ASSERT_EQ (doc->notes.getNumChildren(), 1);
    const auto joined = doc->getNote (0);
    EXPECT_EQ (joined.id, 1);
    EXPECT_DOUBLE_EQ (joined.start, 0.2);
    EXPECT_DOUBLE_EQ (joined.end, 0.8);
    EXPECT_DOUBLE_EQ (joined.gainDb, -4.0);
    EXPECT_DOUBLE_EQ (joined.transpose, 1.0);
    // Averaging by length would give about 60.03, because 0.1 s of the 0.6 s lies at 60.2. The
    // tight tolerance shows that the centre is not such an average.
    EXPECT_NEAR (joined.centre, 60.0f, 1e-4) << "measured again over the whole span";
    EXPECT_NEAR (joined.playbackEnd(), last.playbackEnd(), 1e-9);
    EXPECT_NEAR (joined.sourceToPlayback (0.7), last.sourceToPlayback (0.7), 1e-9);
    EXPECT_TRUE (joined.isTimingValid());

    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (before));
    ASSERT_TRUE (doc->undoManager.redo());
    EXPECT_EQ (doc->notes.getNumChildren(), 1);
}

//==============================================================================
// Move edges, add, remove

TEST (StructureEdits, moveNoteEdgesRules)
{
    struct Case
    {
        const char* what;
        int64_t id;
        double start, end;
        std::function<void (ManualDocument&)> prepare;
        bool moves;
    };
    const auto noPrep = [] (ManualDocument&) {};
    const Case cases[] = {
        { "shrink inside the note", 2, 0.55, 0.7, noPrep, true },
        { "grow up to the next note's start", 2, 0.5, 1.0, noPrep, true },
        { "exactly 0.03 s", 2, 0.5, 0.53, noPrep, true },
        { "shorter than 0.03 s", 2, 0.5, 0.529, noPrep, false },
        { "over the previous note", 2, 0.45, 0.75, noPrep, false },
        { "over the next note", 2, 0.5, 1.05, noPrep, false },
        { "negative start", 1, -0.01, 0.5, noPrep, false },
        { "past the take's end", 4, 1.25, 3.01, noPrep, false },
        { "a span without voiced pitch", 4, 2.55, 2.9, noPrep, false },
        { "NaN edge", 2, notANumber, 0.7, noPrep, false },
        { "no such note", 7, 0.55, 0.7, noPrep, false },
        { "a note with a time handle",
          2,
          0.55,
          0.7,
          [] (ManualDocument& d)
          {
              juce::ValueTree h (ids::TIME_HANDLE);
              h.setProperty (ids::source, 0.5, nullptr);
              h.setProperty (ids::playback, 0.5, nullptr);
              noteTree (d, 2).appendChild (h, nullptr);
          },
          false },
        { "a note with attack speed 1.5",
          2,
          0.55,
          0.7,
          [] (ManualDocument& d) { noteTree (d, 2).setProperty (ids::attackSpeed, 1.5, nullptr); },
          false },
        { "the moved note would play past the take's end",
          4,
          1.25,
          2.95,
          [] (ManualDocument& d) { noteTree (d, 4).setProperty (ids::timeOffset, 0.1, nullptr); },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        c.prepare (*doc);
        const auto before = edittake::snapshot (*doc);
        EXPECT_EQ (doc->moveNoteEdges (c.id, c.start, c.end), c.moves);
        if (! c.moves)
        {
            EXPECT_EQ (edittake::differences (*doc, before), "");
            continue;
        }
        const auto moved = *doc->findNote (c.id);
        EXPECT_DOUBLE_EQ (moved.start, c.start);
        EXPECT_DOUBLE_EQ (moved.end, c.end);
        EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Move note edges"));
    }
}

TEST (StructureEdits, moveNoteEdgesMeasuresThePitchAgainAndUndoes)
{
    auto doc = fourNoteDocument();
    noteTree (*doc, 2).setProperty (ids::timeOffset, 0.02, nullptr);
    // Note 4 grows over the sung span at 67, so its weighted pitch moves.
    ASSERT_TRUE (doc->moveNoteEdges (4, 1.25, 2.5));
    const auto moved = *doc->findNote (4);
    EXPECT_GT (moved.centre, 65.5f);
    EXPECT_DOUBLE_EQ (moved.timeOffset, 0.0);

    ASSERT_TRUE (doc->moveNoteEdges (2, 0.6, 0.75));
    // The offset is relative to the note's own start: with the start at 0.6 the note now plays
    // from 0.62, where before it played from 0.52.
    EXPECT_DOUBLE_EQ (doc->findNote (2)->timeOffset, 0.02) << "the playback span moves with the source span";
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ({ "Move note edges", "Move note edges" }));

    // The first undo takes back the move of note 2 and the second that of note 4, which also has
    // to bring back its measured centre.
    ASSERT_TRUE (doc->undoManager.undo());
    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_DOUBLE_EQ (doc->findNote (4)->end, 1.5);
    EXPECT_NEAR (doc->findNote (4)->centre, 65.0f, 1e-4);
}

TEST (StructureEdits, addNoteRules)
{
    struct Case
    {
        const char* what;
        double start, end;
        // The position among the children, which must follow time order. A note from 0.75 to 1.0
        // fits between notes 2 and 3 and gets index 2, although its id is the highest.
        int index; // -1: refused
    };
    const Case cases[] = {
        { "into the sung gap", 2.0, 2.4, 4 },
        { "touching the previous end and the next start", 0.75, 1.0, 2 },
        { "before the first note, touching it", 0.2, 0.25, 0 },
        { "over an existing note", 0.7, 0.9, -1 },
        { "ending past the take", 2.2, 3.0001, -1 },
        { "shorter than 0.03 s", 2.0, 2.029, -1 },
        { "negative start", -0.02, 0.2, -1 },
        { "over silence only", 2.6, 2.9, -1 },
        { "NaN", notANumber, 2.4, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        const auto before = edittake::snapshot (*doc);
        const auto added = doc->addNote (c.start, c.end);
        EXPECT_EQ (added.has_value(), c.index >= 0);
        if (c.index < 0)
        {
            EXPECT_EQ (edittake::differences (*doc, before), "");
            continue;
        }
        EXPECT_EQ (*added, 5);
        EXPECT_EQ (doc->nextNoteId, 6);
        EXPECT_EQ (doc->indexOfNote (5), c.index);
        EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Add note"));
    }
}

TEST (StructureEdits, addedNoteIsMeasuredAndRemovedIdsAreNotReused)
{
    auto doc = fourNoteDocument();
    const auto added = doc->addNote (2.0, 2.5);
    ASSERT_EQ (added, std::optional<int64_t> (5));
    const auto note = *doc->findNote (5);
    EXPECT_NEAR (note.centre, 67.0f, 1e-4);
    EXPECT_NEAR (note.confidence, 0.9f, 1e-4);
    EXPECT_DOUBLE_EQ (note.vibrato, 1.0);
    EXPECT_DOUBLE_EQ (note.glide, 0.04);

    ASSERT_TRUE (doc->removeNotes ({ 5 }));
    // The first undo brings note 5 back and the second takes back its creation, so the next note
    // must still get id 6.
    ASSERT_TRUE (doc->undoManager.undo());
    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_EQ (doc->notes.getNumChildren(), 4);
    EXPECT_EQ (doc->addNote (2.0, 2.5), std::optional<int64_t> (6)) << "an id is handed out once";

    // Unlike a split, which works without an analysis, a new note has no older pitch to fall back
    // on, so it is refused even with a valid span.
    auto bare = std::make_unique<ManualDocument>();
    bare->reset (edittake::sourceFor (3.0));
    EXPECT_FALSE (bare->addNote (0.5, 1.0).has_value()) << "no analysis, no note";
    EXPECT_TRUE (bare->undoManager.getUndoDescriptions().isEmpty());
}

TEST (StructureEdits, removeNotesAllOrNothing)
{
    auto doc = fourNoteDocument();
    const auto before = edittake::snapshot (*doc);
    // One unknown id refuses the whole call, so note 1 must still be there. An empty list is
    // refused too and adds no undo step.
    EXPECT_FALSE (doc->removeNotes ({ 1, 9 }));
    EXPECT_FALSE (doc->removeNotes ({}));
    EXPECT_EQ (edittake::differences (*doc, before), "");

    // Order and repeats do not matter; the second 3 must not be mistaken for an unknown note once
    // the first has been removed.
    ASSERT_TRUE (doc->removeNotes ({ 3, 1, 3 }));
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 2, 4 }));
    ASSERT_TRUE (doc->removeNotes ({ 4 }));
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ({ "Remove notes", "Remove notes" }));
    ASSERT_TRUE (doc->undoManager.undo());
    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (before.notes));
    // After two undos a single redo repeats only the first removal, so note 4 is still present.
    ASSERT_TRUE (doc->undoManager.redo());
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 2, 4 }));
}

//==============================================================================
// Algorithm choice

TEST (StructureEdits, setAlgorithmFollowsTheTableAndTheExperimentalSetting)
{
    // setAlgorithm returns whether the choice changed. Choosing the current kind, an experimental
    // kind while the setting is off, or a value without a table row returns false and keeps the
    // old kind.
    auto doc = fourNoteDocument();
    EXPECT_FALSE (doc->setAlgorithm (AlgorithmKind::automatic)) << "already the document's kind";
    EXPECT_FALSE (doc->setAlgorithm (AlgorithmKind::polySustain)) << "experimental kinds are off";
    EXPECT_EQ (doc->algorithm.algorithm, AlgorithmKind::automatic);
    EXPECT_TRUE (doc->setAlgorithm (AlgorithmKind::rhythmic));
    EXPECT_FALSE (doc->setAlgorithm ((AlgorithmKind) 9)) << "no row describes kind 9";
    EXPECT_EQ (doc->algorithm.algorithm, AlgorithmKind::rhythmic);
    {
        const ExperimentalOn on;
        EXPECT_TRUE (doc->setAlgorithm (AlgorithmKind::polySustain));
        EXPECT_FALSE (doc->setAlgorithm (AlgorithmKind::polySustain));
    }
    // The setting is off again here, yet the document keeps the experimental kind: the setting
    // limits new choices and does not reset an earlier one.
    EXPECT_EQ (doc->algorithm.algorithm, AlgorithmKind::polySustain);
    // The algorithm is not part of the undo history, so even the accepted changes leave it empty.
    EXPECT_TRUE (doc->undoManager.getUndoDescriptions().isEmpty());
    EXPECT_EQ (doc->notes.getNumChildren(), 4);
}

TEST (StructureEdits, setAlgorithmDetectionStoresTheChoiceAsUsed)
{
    struct Case
    {
        AlgorithmKind choice, stored;
    };
    // The choice is stored as resolved, not as passed in. With the experimental setting off,
    // automatic is stored as soloMelody and polyAttack as general, while rhythmic stays as it is.
    const Case cases[] = { { AlgorithmKind::automatic, AlgorithmKind::soloMelody },
                           { AlgorithmKind::rhythmic, AlgorithmKind::rhythmic },
                           { AlgorithmKind::polyAttack, AlgorithmKind::general } };
    for (const auto& c : cases)
    {
        auto doc = fourNoteDocument();
        doc->setAlgorithmDetection (AlgorithmKind::polyAttack, c.choice, true, 0.75f, { "chords", "attacks" });
        EXPECT_EQ (doc->algorithm.detected, AlgorithmKind::polyAttack);
        EXPECT_EQ (doc->algorithm.choice, c.stored);
        EXPECT_TRUE (doc->algorithm.hasDetection);
        EXPECT_TRUE (doc->algorithm.review);
        EXPECT_FLOAT_EQ (doc->algorithm.confidence, 0.75f);
        EXPECT_EQ (doc->algorithm.reasons, juce::StringArray ({ "chords", "attacks" }));
        // Storing a detection only records what was found and chosen. The document's own algorithm
        // changes through setAlgorithm and must stay automatic here.
        EXPECT_EQ (doc->algorithm.algorithm, AlgorithmKind::automatic);
        EXPECT_TRUE (doc->undoManager.getUndoDescriptions().isEmpty());
    }
}
