/*
 * Exercises the timing edits of ManualDocument, from the limits computed on a single note up to
 * undoable edits on a loaded document. The range tests build bare notes with plainNote, while the
 * TimingEdits tests load notes whose ids count up from 1 in list order and change them through the
 * document. A refused edit must leave both the notes and the undo history as they were, so many
 * tests take a snapshot first and compare it again after refusals and undos. Times are in seconds,
 * and a note's playback span comes from its written start and end together with timeOffset and
 * durationScale.
 */
#include "EditFixture.h"
#include "manual/analysis/ExperimentalFlag.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::manual::AlgorithmKind;
using quillo::manual::ManualDocument;
using Note = ManualDocument::Note;

namespace
{
// Builds a note outside any document. The id is fixed at 1, so a list of two such notes needs
// another id for the second, as the pair helper further down sets.
Note plainNote (double start, double end, double scale = 1.0, double attack = 1.0, std::vector<TimeHandle> handles = {})
{
    Note n;
    n.id = 1;
    n.start = start;
    n.end = end;
    n.durationScale = scale;
    n.attackSpeed = attack;
    n.timeHandles = std::move (handles);
    return n;
}

// Turns the experimental kinds on for one test and puts the setting back afterwards.
struct ExperimentalKinds
{
    // The member initialiser runs before the constructor body, so the old setting is read before 1
    // is stored.
    uint8_t before = quillo::manual::experimentalAlgorithmsEnabled.load();
    ExperimentalKinds() { quillo::manual::experimentalAlgorithmsEnabled = 1; }
    // Runs also when an ASSERT leaves the test early, so the global setting does not leak into
    // later tests.
    ~ExperimentalKinds() { quillo::manual::experimentalAlgorithmsEnabled = before; }
};

// GoogleTest builds a new fixture object for each test, so the document and its undo history do
// not carry over from one test to the next.
struct TimingEdits : ::testing::Test
{
    ManualDocument doc;

    // Sets the take length and the notes together. The take must reach past the last note, which
    // is why the test with a note ending at 60 s passes 61 instead of the default.
    void loadNotes (const std::vector<editfixture::SungNote>& sung, double seconds = 10.0)
    {
        editfixture::load (doc, seconds, sung);
    }
    // Returns a copy, so a value kept from it goes stale after an edit or undo and must be fetched
    // again. The id must exist, since the lookup result is dereferenced directly.
    Note note (int64_t noteId) { return *doc.findNote (noteId); }
};
} // namespace

//==============================================================================
TEST (TimeHandleRange, boundsKeepStepsAndStretchWithinLimits)
{
    struct Row
    {
        const char* what;
        Note note;
        int index;
        double lo, hi;
    };
    // A handle at source 0.5 leaves half the source on each side. At scale 1 the first half must
    // stretch by at least 0.25, so playback is at least 0.5 x 0.25 = 0.125, and the second half
    // mirrors this at 0.875. Scale 2 doubles both stretches and halves the margin to 0.0625.
    // Attack speed 2 divides the first stretch, and 0.25 / 0.5 / 2 = 0.25 gives the lower limit
    // 0.25. An index without a handle, or a handle without room, yields 0..0.
    const Row rows[] = {
        { "one handle at the middle, scale 1", plainNote (1, 2, 1.0, 1.0, { { 0.5, 0.5 } }), 0, 0.125, 0.875 },
        { "one handle at the middle, scale 2", plainNote (1, 2, 2.0, 1.0, { { 0.5, 0.5 } }), 0, 0.0625, 0.9375 },
        // The attack handle sits at source 0.2 with playback 0.2 x handle: its first segment
        // stretches by the handle's playback fraction, which must stay at least 0.25.
        { "attack speed 2 tightens the lower bound", plainNote (1, 1.2, 1.0, 2.0, { { 0.5, 0.5 } }), 0, 0.25, 0.875 },
        { "not a handle index", plainNote (1, 2, 1.0, 1.0, { { 0.5, 0.5 } }), 1, 0.0, 0.0 },
        { "negative index", plainNote (1, 2, 1.0, 1.0, { { 0.5, 0.5 } }), -1, 0.0, 0.0 },
        { "no room between neighbours", plainNote (1, 2, 1.0, 1.0, { { 0.5, 0.5 }, { 0.6, 0.5005 }, { 0.7, 0.501 } }), 1, 0.0, 0.0 },
    };
    for (const auto& row : rows)
    {
        const auto [lo, hi] = row.note.timeHandleRange (row.index);
        EXPECT_NEAR (lo, row.lo, 1.0e-7) << row.what;
        EXPECT_NEAR (hi, row.hi, 1.0e-7) << row.what;
    }
}

// Ties timeHandleRange to isTimingValid: a value the range offers, limits included, must pass the
// validity test, or a handle set to its limit would make the note invalid. Scale 1.3 and attack
// speed 1.7 bring the other stretch factors into play at the same time.
TEST (TimeHandleRange, everyValueInsideTheRangeKeepsTheNoteValid)
{
    auto n = plainNote (1, 1.2, 1.3, 1.7, { { 0.3, 0.25 }, { 0.7, 0.8 } });
    // The starting note must itself be valid, or failures below would say nothing about the
    // ranges.
    ASSERT_TRUE (n.isTimingValid());
    for (int index = 0; index < 2; ++index)
    {
        const auto [lo, hi] = n.timeHandleRange (index);
        ASSERT_LT (lo, hi);
        for (const double p : { lo, 0.5 * (lo + hi), hi })
        {
            // A fresh copy for each value keeps the other handle at its original place while this
            // one moves.
            auto moved = n;
            moved.timeHandles[(size_t) index].playback = p;
            EXPECT_TRUE (moved.isTimingValid()) << "handle " << index << " at " << p;
        }
    }
}

TEST (AttackSpeedRange, limitsFollowRoomForTheAttackHandle)
{
    struct Row
    {
        const char* what;
        Note note;
        double lo, hi;
    };
    // Without a tighter limit the range is 0.5..2. In the third row 0.2 / 0.5 = 0.4 is the first
    // stretch, and 0.4 / 1.6 = 0.25 is the lowest one allowed. In the last row the stretch is 0.05
    // / 0.5 = 0.1, too low even at speed 1, so the range collapses to 1..1 just as it does for a
    // note without room.
    const Row rows[] = {
        { "1 s note without handles", plainNote (1, 2), 0.5, 2.0 },
        { "60 s note has no room for an attack handle", plainNote (0, 60), 1.0, 1.0 },
        // First segment stretches by 0.4: the attack may speed it up by at most 1.6.
        { "a slow first segment limits the speed-up", plainNote (1, 2, 1.0, 1.0, { { 0.5, 0.2 } }), 0.5, 1.6 },
        { "a note invalid at speed 1", plainNote (1, 2, 1.0, 1.0, { { 0.5, 0.05 } }), 1.0, 1.0 },
    };
    for (const auto& row : rows)
    {
        const auto [lo, hi] = row.note.attackSpeedRange();
        // The validity test allows stretches down to 0.24999999, so a limit may lie that far out.
        EXPECT_NEAR (lo, row.lo, 1.0e-6) << row.what;
        EXPECT_NEAR (hi, row.hi, 1.0e-6) << row.what;
    }
}

//==============================================================================
TEST_F (TimingEdits, attackSpeedClampsRefusesAndUndoes)
{
    loadNotes ({ { 1.0, 2.0 }, { 3.0, 4.0 } });
    const auto before = editfixture::snapshot (doc);

    // An empty list, a non-finite speed, an unknown id and an unchanged value are all refused. The
    // unknown id 99 takes the known note 1 down with it.
    EXPECT_FALSE (doc.setAttackSpeed ({}, 1.5));
    EXPECT_FALSE (doc.setAttackSpeed ({ 1 }, std::nan ("")));
    EXPECT_FALSE (doc.setAttackSpeed ({ 1, 99 }, 1.5));
    EXPECT_FALSE (doc.setAttackSpeed ({ 1 }, 1.0)) << "nothing to change";
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_FALSE (doc.undoManager.canUndo());

    // Speed 3 is clamped to 2 rather than refused. The ids are neither sorted nor unique, yet both
    // notes end up in one undo step.
    EXPECT_TRUE (doc.setAttackSpeed ({ 2, 1, 2 }, 3.0));
    EXPECT_DOUBLE_EQ (note (1).attackSpeed, 2.0);
    EXPECT_DOUBLE_EQ (note (2).attackSpeed, 2.0);
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Attack speed" });

    // Back to 1 the key stays, written as 1.
    EXPECT_TRUE (doc.setAttackSpeed ({ 1 }, 1.0));
    EXPECT_TRUE (editfixture::noteTree (doc, 1).hasProperty ("attackSpeed"));
    EXPECT_DOUBLE_EQ ((double) editfixture::noteTree (doc, 1).getProperty ("attackSpeed"), 1.0);

    // Two edits were recorded, so two undos reach the loaded state. The single redo then brings
    // back the first edit alone, which had put note 1 at speed 2.
    EXPECT_TRUE (doc.undoManager.undo());
    EXPECT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_TRUE (doc.undoManager.redo());
    EXPECT_DOUBLE_EQ (note (1).attackSpeed, 2.0);
}

TEST_F (TimingEdits, attackSpeedRefusesTheWholeListForOneNoteWithoutRoom)
{
    // The second note is too long for an attack handle: any speed but 1 makes it invalid.
    loadNotes ({ { 1.0, 2.0 }, { 2.5, 60.0 } }, 61.0);
    const auto before = editfixture::snapshot (doc);
    EXPECT_FALSE (doc.setAttackSpeed ({ 1, 2 }, 1.5));
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_FALSE (doc.undoManager.canUndo());
    // Note 1 is accepted on its own, which shows that the refusal above came from note 2.
    EXPECT_TRUE (doc.setAttackSpeed ({ 1 }, 1.5));
}

TEST_F (TimingEdits, timeHandlesAreValidatedWrittenInOrderAndUndone)
{
    loadNotes ({ { 1.0, 2.0 } });
    const auto before = editfixture::snapshot (doc);

    // An unknown id and an invalid stretch are both refused before anything is written.
    EXPECT_FALSE (doc.setTimeHandles (7, { { 0.5, 0.5 } }));
    EXPECT_FALSE (doc.setTimeHandles (1, { { 0.5, 0.05 } })) << "stretch 0.1 on the first segment";
    // Handles at i / 18 have equal source and playback, so each segment has stretch 1 and the
    // steps are even. The refusal therefore comes from the count of 17 and not from the timing.
    std::vector<TimeHandle> seventeen;
    for (int i = 1; i <= 17; ++i)
        seventeen.push_back ({ i / 18.0, i / 18.0 });
    EXPECT_FALSE (doc.setTimeHandles (1, seventeen));
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_FALSE (doc.undoManager.canUndo());

    // The three segments stretch by 0.4 / 0.25 = 1.6, 0.4 / 0.5 = 0.8 and 0.2 / 0.25 = 0.8, which
    // is inside the limits.
    const std::vector<TimeHandle> handles { { 0.25, 0.4 }, { 0.75, 0.8 } };
    EXPECT_TRUE (doc.setTimeHandles (1, handles));
    const auto tree = editfixture::noteTree (doc, 1);
    // Each handle is stored as one child of the note's tree, in list order. The ASSERT protects
    // the two getChild reads that follow.
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_DOUBLE_EQ ((double) tree.getChild (0).getProperty ("source"), 0.25);
    EXPECT_DOUBLE_EQ ((double) tree.getChild (1).getProperty ("playback"), 0.8);
    // Time 1.25 is source fraction 0.25 of the note 1..2. The first handle places it at playback
    // 0.4, so the result is 1 + 0.4 = 1.4.
    EXPECT_NEAR (note (1).sourceToPlayback (1.25), 1.4, 1.0e-12);

    // The same list again is still a recorded edit.
    EXPECT_TRUE (doc.setTimeHandles (1, handles));
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Edit time handles", "Edit time handles" }));

    // An empty list is a valid edit: it removes the handle children and is recorded like the
    // others.
    EXPECT_TRUE (doc.setTimeHandles (1, {}));
    EXPECT_EQ (editfixture::noteTree (doc, 1).getNumChildren(), 0);
    // undo returns false once no step is left, which ends the loop after the three recorded edits.
    while (doc.undoManager.undo()) {}
    EXPECT_EQ (editfixture::snapshot (doc), before);
}

//==============================================================================
TEST_F (TimingEdits, playbackLayoutTestFollowsTheAlgorithm)
{
    ExperimentalKinds experimental;
    // No notes are loaded. The document supplies the 10 s take length and the algorithm, and the
    // candidate notes are passed in separately.
    loadNotes ({}, 10.0);

    // The first note plays 1..2, and the second plays for one second from secondStart +
    // secondOffset. The second gets id 2 because plainNote gives both the same id.
    auto pair = [] (double secondStart, double secondOffset)
    {
        auto a = plainNote (1.0, 2.0);
        auto b = plainNote (secondStart, secondStart + 1.0);
        b.id = 2;
        b.timeOffset = secondOffset;
        return std::vector<Note> { a, b };
    };
    // The offset shifts playback and the scale multiplies its length, so a 1 s note at scale 2.1
    // would play for 2.1 s.
    auto one = [] (double start, double end, double offset = 0.0, double scale = 1.0)
    {
        auto n = plainNote (start, end, scale);
        n.timeOffset = offset;
        return std::vector<Note> { n };
    };

    struct Row
    {
        const char* what;
        AlgorithmKind kind;
        std::vector<Note> notes;
        bool valid;
    };
    // Playback starts follow from the offsets. With 2.0 - 1.5 the second polyphonic note starts at
    // 0.5, ahead of the first at 1.0, and is still accepted. For tunedRhythm the distance between
    // starts counts, not the overlap: 2.0 - 0.98 = 1.02 is 20 ms after the first start and
    // refused, while 1.04 is 40 ms after it and accepted.
    const Row rows[] = {
        { "melody: second starts 5 ms before the first ends", AlgorithmKind::soloMelody, pair (2.0, -0.005), false },
        { "melody: second starts where the first ends", AlgorithmKind::soloMelody, pair (2.0, 0.0), true },
        { "polyphonic: overlap allowed", AlgorithmKind::polySustain, pair (2.0, -0.005), true },
        { "polyphonic: even starting earlier", AlgorithmKind::polySustain, pair (2.0, -1.5), true },
        { "segmented: overlap, 1 s after the first start", AlgorithmKind::tunedRhythm, pair (2.0, -0.005), true },
        { "segmented: 20 ms after the first start", AlgorithmKind::tunedRhythm, pair (2.0, -0.98), false },
        { "segmented: 40 ms after the first start", AlgorithmKind::tunedRhythm, pair (2.0, -0.96), true },
        { "ends 1 ms after the take", AlgorithmKind::soloMelody, one (9.5, 10.0, 0.001), false },
        { "ends at the take's end", AlgorithmKind::soloMelody, one (9.5, 10.0), true },
        { "plays 29 ms", AlgorithmKind::soloMelody, one (5.0, 5.029), false },
        { "plays 30 ms", AlgorithmKind::soloMelody, one (5.0, 5.03), true },
        { "scale 2.1", AlgorithmKind::soloMelody, one (1.0, 2.0, 0.0, 2.1), false },
        { "scale 0.5", AlgorithmKind::soloMelody, one (1.0, 2.0, 0.0, 0.5), true },
        { "no time stretch: scale 1.2", AlgorithmKind::tunedRhythm, one (1.0, 2.0, 0.0, 1.2), false },
        { "no time stretch: moved only", AlgorithmKind::tunedRhythm, one (1.0, 2.0, 0.3), true },
        { "starts before the take", AlgorithmKind::soloMelody, one (1.0, 2.0, -1.5), false },
        { "infinite offset", AlgorithmKind::soloMelody, one (1.0, 2.0, INFINITY), false },
    };
    for (const auto& row : rows)
    {
        // The layout rules depend on the document's current kind, so it must be set before the
        // call.
        doc.algorithm.algorithm = row.kind;
        EXPECT_EQ (doc.isPlaybackTimingValid (row.notes), row.valid) << row.what;
    }
}

//==============================================================================
TEST_F (TimingEdits, joinedFollowerKeepsItsEndWhenTheFirstNoteMoves)
{
    loadNotes ({ { 1.0, 2.0, 60.0f }, { 2.0, 3.0, 62.0f } });
    const auto before = editfixture::snapshot (doc);

    // The notes touch at 2.0, so moving the first by 0.1 carries the shared boundary to 2.1 while
    // the follower's end stays at 3.0. That leaves 0.9 s of playback for 1 s of source, hence
    // scale 0.9.
    ASSERT_TRUE (doc.moveTiming ({ 1 }, 0.1));
    EXPECT_NEAR (note (1).playbackStart(), 1.1, 1.0e-12);
    EXPECT_NEAR (note (1).playbackEnd(), 2.1, 1.0e-12);
    EXPECT_NEAR (note (2).playbackStart(), 2.1, 1.0e-12);
    EXPECT_NEAR (note (2).playbackEnd(), 3.0, 1.0e-12);
    EXPECT_NEAR (note (2).durationScale, 0.9, 1.0e-12);
    // Both notes change within one undo step, which is why a single undo restores the snapshot.
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Move timing" });

    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);
    ASSERT_TRUE (doc.undoManager.redo());
    EXPECT_NEAR (note (2).durationScale, 0.9, 1.0e-12);
}

TEST_F (TimingEdits, joinedNoteBeforeAMovedNoteStretchesToMeetIt)
{
    struct Row
    {
        double delta, firstScale;
    };
    // Moving the second note by 0.1 shifts the boundary to 2.1, so the first plays 1.1 s for 1 s
    // of source; a move by -0.1 leaves it 0.9 s. The moved note keeps its length, so its end
    // travels with it.
    for (const auto row : { Row { 0.1, 1.1 }, Row { -0.1, 0.9 } })
    {
        // Loading again inside the loop starts the second row from unmoved notes.
        loadNotes ({ { 1.0, 2.0 }, { 2.0, 3.0 } });
        ASSERT_TRUE (doc.moveTiming ({ 2 }, row.delta)) << row.delta;
        EXPECT_NEAR (note (1).durationScale, row.firstScale, 1.0e-12) << row.delta;
        EXPECT_NEAR (note (1).playbackEnd(), note (2).playbackStart(), 1.0e-12) << row.delta;
        EXPECT_NEAR (note (2).durationScale, 1.0, 1.0e-12) << row.delta;
    }
}

TEST_F (TimingEdits, hardStartCutsTheJointSoNoPartOfTheMoveFits)
{
    loadNotes ({ { 1.0, 2.0 }, { 2.0, 3.0 } });
    // Written without an undo manager, so the setup leaves no undo step and canUndo below speaks
    // for the move alone. The snapshot has to come after this line.
    editfixture::noteTree (doc, 2).setProperty ("hardStart", true, nullptr);
    const auto before = editfixture::snapshot (doc);

    // With the joint cut, note 1 ends exactly where note 2 starts, so any later position would
    // overlap. A move of zero length counts as refused: the preview is empty and moveTiming
    // returns false.
    EXPECT_FALSE (doc.previewMoveTiming ({ 1 }, 0.1).has_value());
    EXPECT_FALSE (doc.moveTiming ({ 1 }, 0.1));
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_FALSE (doc.undoManager.canUndo());
}

TEST_F (TimingEdits, blockedMoveGoesAsFarAsItFitsWhileChangeRefuses)
{
    loadNotes ({ { 1.0, 2.0 }, { 2.05, 3.0 } });
    const auto before = editfixture::snapshot (doc);

    // The wanted end 2.1 lies past the next start at 2.05. changeTiming takes the requested times
    // whole or not at all, and id 42 does not exist.
    EXPECT_FALSE (doc.changeTiming (1, 1.1, 2.1));
    EXPECT_FALSE (doc.changeTiming (42, 1.1, 2.1));
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_FALSE (doc.undoManager.canUndo());

    const auto preview = doc.previewMoveTiming ({ 1 }, 0.1);
    ASSERT_TRUE (preview.has_value());
    EXPECT_EQ (editfixture::snapshot (doc), before) << "a preview writes nothing";

    // Of the 0.1 asked for, the gap of 2.05 - 2.0 = 0.05 is free, so the note lands at 1.05..2.05
    // with its length kept. Because of that gap the notes are not joined, and the second stays
    // where it is.
    ASSERT_TRUE (doc.moveTiming ({ 1 }, 0.1));
    const auto moved = note (1);
    EXPECT_NEAR (moved.playbackStart(), 1.05, 1.0e-6);
    EXPECT_LE (moved.playbackEnd(), 2.05 + 1.0e-8);
    EXPECT_NEAR (moved.durationScale, 1.0, 1.0e-12);
    // The move must land where the preview put it. Index 0 is note 1, as the preview follows the
    // document's note order.
    EXPECT_NEAR ((*preview)[0].playbackStart(), moved.playbackStart(), 1.0e-15);
    EXPECT_NEAR (note (2).playbackStart(), 2.05, 1.0e-12);
}

TEST_F (TimingEdits, changeTimingStretchesWithinTheLayoutLimits)
{
    loadNotes ({ { 1.0, 2.0 }, { 4.0, 5.0 } });
    const auto before = editfixture::snapshot (doc);

    struct Row
    {
        double start, end;
        bool accepted;
    };
    const Row rows[] = {
        { 1.0, 2.5, true },        // scale 1.5
        { 1.0, 3.1, false },       // scale 2.1
        { 0.5, 1.0, true },        // scale 0.5, earlier
        { 1.0, 1.4, false },       // scale 0.4
        { 3.5, 4.5, false },       // runs over the next note
        { NAN, 2.0, false },
        { 1.0, INFINITY, false },
    };
    // Each row starts from the loaded state: an accepted change is undone and a refused one must
    // have written nothing, so one snapshot comparison serves both cases.
    for (const auto& row : rows)
    {
        EXPECT_EQ (doc.changeTiming (1, row.start, row.end), row.accepted) << row.start << ".." << row.end;
        if (row.accepted)
        {
            EXPECT_NEAR (note (1).playbackStart(), row.start, 1.0e-12);
            EXPECT_NEAR (note (1).playbackEnd(), row.end, 1.0e-12);
            ASSERT_TRUE (doc.undoManager.undo());
        }
        EXPECT_EQ (editfixture::snapshot (doc), before) << row.start << ".." << row.end;
    }
}

TEST_F (TimingEdits, retimeToTargetsRefusesUnknownOrNonFiniteTargets)
{
    loadNotes ({ { 1.0, 2.0 } });
    const auto list = doc.getNotes();
    // A target pairs a note id with a playback start and end. An unknown id or a non-finite time
    // gives no list at all instead of a partial one.
    EXPECT_FALSE (doc.retimeToTargets (list, { { 9, { 1.0, 2.0 } } }, true).has_value());
    EXPECT_FALSE (doc.retimeToTargets (list, { { 1, { NAN, 2.0 } } }, true).has_value());
    // Having no targets is not an error: the notes come back unchanged in a new list.
    const auto same = doc.retimeToTargets (list, {}, false);
    ASSERT_TRUE (same.has_value());
    EXPECT_DOUBLE_EQ ((*same)[0].timeOffset, 0.0);
    EXPECT_DOUBLE_EQ (list[0].timeOffset, 0.0) << "the input list is not changed";

    // Going from 1..2 to 1.5..2.5 keeps the length, so the whole change shows up as an offset of
    // 0.5.
    const auto retimed = doc.retimeToTargets (list, { { 1, { 1.5, 2.5 } } }, false);
    ASSERT_TRUE (retimed.has_value());
    EXPECT_NEAR ((*retimed)[0].timeOffset, 0.5, 1.0e-12);
}

TEST_F (TimingEdits, quantizeSnapsByTheAmountAndRefusesWithoutEffect)
{
    loadNotes ({ { 1.1, 1.6 }, { 2.3, 2.8 }, { 4.0, 5.0 } });
    const auto before = editfixture::snapshot (doc);
    // Rounds to multiples of 0.25: 1.1 x 4 = 4.4 rounds to 4 and gives 1.0, and 2.3 x 4 = 9.2
    // rounds to 9 and gives 2.25.
    auto quarterGrid = [] (double t) { return std::round (t * 4.0) / 4.0; };

    EXPECT_FALSE (doc.quantizeTiming ({ 1 }, quarterGrid, 0.0)) << "amount 0";
    EXPECT_FALSE (doc.quantizeTiming ({ 1 }, [] (double t) { return t; }, 1.0)) << "snaps to its own start";
    EXPECT_FALSE (doc.quantizeTiming ({ 1 }, {}, 1.0)) << "no snap function";
    EXPECT_FALSE (doc.quantizeTiming ({ 1 }, quarterGrid, 1.5));
    EXPECT_FALSE (doc.quantizeTiming ({ 1, 77 }, quarterGrid, 1.0));
    EXPECT_FALSE (doc.quantizeTiming ({}, quarterGrid, 1.0));
    // Note 1 would snap to 1.0 on its own; the NAN returned for note 2 refuses both.
    EXPECT_FALSE (doc.quantizeTiming ({ 1, 2 }, [] (double t) { return t < 2.0 ? 1.0 : NAN; }, 1.0))
        << "one note without a grid time writes nothing";
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_FALSE (doc.undoManager.canUndo());

    // Amount 0.5 goes half of the way to the grid: 1.1 towards 1.0 gives 1.05, and 2.3 towards
    // 2.25 gives 2.275. Note 3 is not listed and keeps its place.
    ASSERT_TRUE (doc.quantizeTiming ({ 2, 1 }, quarterGrid, 0.5));
    EXPECT_NEAR (note (1).playbackStart(), 1.05, 1.0e-12);
    EXPECT_NEAR (note (1).playbackEnd(), 1.55, 1.0e-12) << "the note keeps its length";
    EXPECT_NEAR (note (2).playbackStart(), 2.275, 1.0e-12);
    EXPECT_DOUBLE_EQ (note (3).timeOffset, 0.0);
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Quantize timing" });

    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);
}

TEST_F (TimingEdits, quantizeMovesJoinedFollowersWithTheNote)
{
    loadNotes ({ { 1.1, 1.6 }, { 1.6, 2.4 } });
    // The constant snap time moves note 1 by 0.1, so the shared boundary goes from 1.6 to 1.7. The
    // follower keeps its end at 2.4 and is squeezed from 0.8 s to 0.7 s.
    ASSERT_TRUE (doc.quantizeTiming ({ 1 }, [] (double) { return 1.2; }, 1.0));
    EXPECT_NEAR (note (1).playbackStart(), 1.2, 1.0e-12);
    EXPECT_NEAR (note (2).playbackStart(), 1.7, 1.0e-12);
    EXPECT_NEAR (note (2).playbackEnd(), 2.4, 1.0e-12);
}

TEST_F (TimingEdits, timingMovesJoinOneStepOnlyWhileMergingIsOn)
{
    loadNotes ({ { 1.0, 2.0 }, { 4.0, 5.0 } });
    const auto before = editfixture::snapshot (doc);

    // With merging on, the two moves of note 1 make one step and the two changes of note 2
    // another. The names are listed newest first.
    doc.mergeEdits = true;
    ASSERT_TRUE (doc.moveTiming ({ 1 }, 0.1));
    ASSERT_TRUE (doc.moveTiming ({ 1 }, 0.1));
    ASSERT_TRUE (doc.changeTiming (2, 4.2, 5.2));
    ASSERT_TRUE (doc.changeTiming (2, 4.3, 5.3));
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Change timing", "Move timing" }));
    EXPECT_NEAR (note (1).playbackStart(), 1.2, 1.0e-12);

    // With merging off, each of the next two moves adds a step of its own, which makes 2 + 2 = 4.
    doc.mergeEdits = false;
    ASSERT_TRUE (doc.moveTiming ({ 1 }, 0.1));
    ASSERT_TRUE (doc.moveTiming ({ 1 }, 0.1));
    EXPECT_EQ (editfixture::undoNames (doc).size(), 4);

    while (doc.undoManager.undo()) {}
    EXPECT_EQ (editfixture::snapshot (doc), before);
    // Redo replays the four steps to the end: four moves of 0.1 bring note 1 to 1.4, and note 2
    // returns to 4.3.
    while (doc.undoManager.redo()) {}
    EXPECT_NEAR (note (1).playbackStart(), 1.4, 1.0e-12);
    EXPECT_NEAR (note (2).playbackStart(), 4.3, 1.0e-12);
}

TEST_F (TimingEdits, commitWritesOnlyNotesThatDiffer)
{
    loadNotes ({ { 1.0, 2.0 }, { 4.0, 5.0 } });
    // This list is a copy of the document's notes. Committing it unaltered finds no difference,
    // returns false and records no step.
    auto list = doc.getNotes();
    EXPECT_FALSE (doc.commitTiming (list, "Move timing"));
    EXPECT_FALSE (doc.undoManager.canUndo());

    // Changing the copy does not touch the document; the new offset arrives there with
    // commitTiming.
    list[1].timeOffset = 0.25;
    ASSERT_TRUE (doc.commitTiming (list, "Move timing"));
    EXPECT_DOUBLE_EQ (note (2).timeOffset, 0.25);
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_DOUBLE_EQ (note (2).timeOffset, 0.0);
    EXPECT_TRUE (editfixture::noteTree (doc, 1).hasProperty ("timeOffset"));
}
