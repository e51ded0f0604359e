/*
 * Pins down how a ManualDocument starts, resets, accepts a new analysis or source, and groups
 * edits into undo steps. Most tests load a generated take, change the note trees directly and
 * compare the document's public state with fixed values. Writes that pass the undo manager become
 * history, while writes that pass nullptr only arrange the starting state and must not count as
 * steps. Table rows stream a label or value into the failure message, so a failing row can be told
 * apart.
 */
#include "DocumentFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using fixtures::Sung;

namespace
{
// Ten sung notes of 0.3 s, 0.2 s apart, at MIDI 60.
std::vector<Sung> tenNotes (float pitch = 60.0f)
{
    // The last note runs from 5.0 to 5.3 s, so a take must be longer than that to hold all ten;
    // the tests use 6 s.
    std::vector<Sung> s;
    for (int i = 0; i < 10; ++i)
        s.push_back ({ 0.5 + i * 0.5, 0.8 + i * 0.5, pitch });
    return s;
}

void nudge (ManualDocument& doc, int index, const juce::Identifier& key, double delta)
{
    // A ValueTree is a handle to shared data, so writing through this local copy changes the
    // document itself. The write joins whatever transaction is current; callers open one first
    // when they want a step of their own.
    auto tree = doc.notes.getChild (index);
    tree.setProperty (key, (double) tree.getProperty (key) + delta, &doc.undoManager);
}
} // namespace

TEST (DocumentLifecycle, constructionGivesAnEmptyDocument)
{
    ManualDocument doc;
    EXPECT_FALSE (doc.compoundEdit);
    EXPECT_FALSE (doc.mergeEdits);
    EXPECT_EQ (doc.analysis, nullptr);
    EXPECT_TRUE (doc.notes.hasType (ids::NOTES));
    EXPECT_EQ (doc.notes.getNumChildren(), 0);
    EXPECT_TRUE (doc.regionEdits.hasType (ids::REGION_EDITS));
    EXPECT_EQ (doc.regionEdits.getNumProperties(), 0);
    EXPECT_EQ (doc.nextNoteId, 1);
    EXPECT_EQ (doc.analysisVersion, 0);
    EXPECT_FALSE (doc.notesInitialized);
    EXPECT_EQ (doc.autoCorrection.retuneMs, 50.0);
    EXPECT_EQ (doc.autoCorrection.mask, 4095);
    EXPECT_EQ (doc.algorithm.algorithm, AlgorithmKind::automatic);
    EXPECT_EQ (doc.algorithm.detected, AlgorithmKind::soloMelody);
    EXPECT_EQ (doc.algorithm.choice, AlgorithmKind::soloMelody);
    EXPECT_FALSE (doc.algorithm.hasDetection);
    EXPECT_TRUE (doc.source.id.isEmpty());
    EXPECT_EQ (doc.sourceDuration(), 0.0);
    EXPECT_EQ (doc.effectiveAnalysis(), nullptr);
}

TEST (DocumentLifecycle, setAnalysisBuildsNumberedNotesOnceWithoutHistory)
{
    ManualDocument doc;
    fixtures::load (doc, 5.0, { { 0.5, 1.0, 60.0f }, { 1.2, 1.6, 62.0f }, { 2.0, 2.5, 64.5f } });

    ASSERT_EQ (doc.notes.getNumChildren(), 3);
    const auto notes = doc.getNotes();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (notes[(size_t) i].id, i + 1);
    EXPECT_EQ (notes[2].centre, 64.5f);
    EXPECT_EQ (notes[2].confidence, 0.9f);
    EXPECT_EQ (notes[1].start, 1.2);
    // The counter stands one past the highest id handed out: three notes take 1, 2 and 3, so the
    // next one would be 4.
    EXPECT_EQ (doc.nextNoteId, 4);
    EXPECT_EQ (doc.analysisVersion, 5);
    EXPECT_TRUE (doc.notesInitialized);
    EXPECT_FALSE (doc.undoManager.canUndo());

    // An edit, then a new analysis: the notes stay, the history goes.
    doc.undoManager.beginNewTransaction ("Move pitch");
    nudge (doc, 0, ids::transpose, 1.0);
    ASSERT_TRUE (doc.undoManager.canUndo());
    // This analysis holds a single note at MIDI 50. If the notes were built again, the count would
    // fall to 1 and the transpose of 1.0 would be lost.
    auto other = fixtures::makeAnalysis (5.0, { { 3.0, 4.0, 50.0f } });
    doc.setAnalysis (other);
    EXPECT_EQ (doc.analysis, other);
    EXPECT_EQ (doc.notes.getNumChildren(), 3);
    EXPECT_EQ (doc.getNote (0).transpose, 1.0);
    EXPECT_EQ (doc.nextNoteId, 4);
    EXPECT_FALSE (doc.undoManager.canUndo());

    // A null analysis leaves the notes and still clears the history.
    doc.undoManager.beginNewTransaction ("Move pitch");
    // The edit gives the next call some history to clear; without it canUndo would already be
    // false and the last check would prove nothing.
    nudge (doc, 0, ids::transpose, 1.0);
    doc.setAnalysis (nullptr);
    EXPECT_EQ (doc.analysis, nullptr);
    EXPECT_EQ (doc.notes.getNumChildren(), 3);
    EXPECT_FALSE (doc.undoManager.canUndo());
}

// The flag, not the number of notes, decides whether notes are built. An empty first analysis sets
// it, so the later analysis with one note adds nothing and the counter stays at 1 until a reset
// clears the flag.
TEST (DocumentLifecycle, anAnalysisWithoutNotesStillInitializesTheNotes)
{
    ManualDocument doc;
    fixtures::load (doc, 5.0, {});
    EXPECT_TRUE (doc.notesInitialized);
    EXPECT_EQ (doc.analysisVersion, 5);
    doc.setAnalysis (fixtures::makeAnalysis (5.0, { { 0.5, 1.0, 60.0f } }));
    EXPECT_EQ (doc.notes.getNumChildren(), 0);
    EXPECT_EQ (doc.nextNoteId, 1);
}

TEST (DocumentLifecycle, resetStartsOverButKeepsTheAutoCorrectionSettings)
{
    ManualDocument doc;
    fixtures::load (doc, 5.0, { { 0.5, 1.0, 60.0f } });
    // The state is moved off its defaults before the reset, so that a value which is kept can be
    // told from one which is set back. The auto-correction settings and mergeEdits are expected to
    // survive; the rest goes back to the state of a new document.
    doc.autoCorrection.amount = 70.0;
    doc.autoCorrection.key = 3;
    doc.regionEdits.setProperty (ids::vocal, false, nullptr);
    doc.regionEdits.appendChild (juce::ValueTree (ids::REGION), nullptr);
    doc.algorithm.algorithm = AlgorithmKind::rhythmic;
    doc.algorithm.hasDetection = true;
    doc.algorithm.reasons.add ("loud");
    doc.mergeEdits = true;
    doc.undoManager.beginNewTransaction ("Move pitch");
    nudge (doc, 0, ids::transpose, 1.0);

    const auto next = fixtures::makeSource (8.0, 48000.0, "other");
    doc.reset (next);
    EXPECT_EQ (doc.source.hash, "other");
    EXPECT_EQ (doc.source.length, next.length);
    EXPECT_EQ (doc.analysis, nullptr);
    EXPECT_EQ (doc.notes.getNumChildren(), 0);
    EXPECT_EQ (doc.regionEdits.getNumChildren(), 0);
    EXPECT_FALSE (doc.regionEdits.hasProperty (ids::vocal)); // vocal handling reads as on
    EXPECT_FALSE (doc.undoManager.canUndo());
    EXPECT_EQ (doc.nextNoteId, 1);
    EXPECT_EQ (doc.analysisVersion, 0);
    EXPECT_FALSE (doc.notesInitialized);
    EXPECT_EQ (doc.algorithm.algorithm, AlgorithmKind::automatic);
    EXPECT_FALSE (doc.algorithm.hasDetection);
    EXPECT_TRUE (doc.algorithm.reasons.isEmpty());
    EXPECT_EQ (doc.autoCorrection.amount, 70.0);
    EXPECT_EQ (doc.autoCorrection.key, 3);
    EXPECT_TRUE (doc.mergeEdits);
}

TEST (DocumentLifecycle, resetRaisesTheUndoLimitsSoLongSessionsKeepTheirHistory)
{
    auto run = [] (ManualDocument& doc)
    {
        // Each pass asks for a new transaction directly, so the equal names do not join and 1500
        // passes make 1500 steps as long as none are dropped.
        for (int i = 0; i < 1500; ++i)
        {
            doc.undoManager.beginNewTransaction ("Move pitch");
            nudge (doc, 0, ids::transpose, 0.001);
        }
        return fixtures::undoSteps (doc);
    };

    // This document never goes through reset, so its undo manager still has the limits it was
    // constructed with. That is the one difference that matters between the two runs.
    ManualDocument fresh;
    fresh.notes.appendChild (makeNoteTree (1, 0.0, 1.0, 0.0), nullptr);
    EXPECT_LT (run (fresh), 1500); // JUCE's own limits drop old steps

    ManualDocument doc;
    doc.reset (fixtures::makeSource());
    // The note is added without the undo manager; as a recorded action it would form a step of its
    // own and spoil the exact count.
    doc.notes.appendChild (makeNoteTree (1, 0.0, 1.0, 0.0), nullptr);
    EXPECT_EQ (run (doc), 1500);
}

TEST (DocumentLifecycle, lookupsFindNotesByIdAndReadMissingChildrenAsDefaults)
{
    ManualDocument doc;
    fixtures::load (doc, 5.0, { { 0.5, 1.0, 60.0f }, { 1.2, 1.6, 62.0f } });
    EXPECT_EQ (doc.indexOfNote (2), 1);
    EXPECT_EQ (doc.indexOfNote (3), -1);
    EXPECT_EQ (doc.indexOfNote (0), -1);
    ASSERT_TRUE (doc.findNote (1).has_value());
    EXPECT_EQ (doc.findNote (1)->centre, 60.0f);
    EXPECT_FALSE (doc.findNote (9).has_value());
    // An index outside the list gives a record of defaults instead of an error. Its id is 0, which
    // no built note carries because numbering starts at 1, and its vibrato is 1.0, so a zeroed
    // record would not do.
    EXPECT_EQ (doc.getNote (5).id, 0);
    EXPECT_EQ (doc.getNote (-1).id, 0);
    EXPECT_EQ (doc.getNote (-1).vibrato, 1.0);
}

TEST (DocumentLifecycle, matchesAnalysisWantsNinetyPercentOfPitchedNotesInPlace)
{
    struct Case { int moved; bool matches; };
    // One moved note leaves 9 of 10 in place, which is exactly 90 percent and passes; two leave 80
    // percent and fail.
    const Case cases[] = { { 0, true }, { 1, true }, { 2, false }, { 10, false } };
    for (const auto& c : cases)
    {
        ManualDocument doc;
        fixtures::load (doc, 6.0, tenNotes());
        auto sung = tenNotes();
        for (int i = 0; i < c.moved; ++i)
            sung[(size_t) i].pitch += 0.2f; // beyond 0.15 semitone
        const auto reanalysed = fixtures::makeAnalysis (6.0, sung);
        // The source has the same length and rate but another hash, so the match has to come from
        // the audio's content and not from the file's identity.
        EXPECT_EQ (doc.matchesAnalysis (fixtures::makeSource (6.0, 44100.0, "new"), *reanalysed), c.matches) << c.moved;
    }

    // 0.1 semitone off still matches.
    ManualDocument doc;
    fixtures::load (doc, 6.0, tenNotes());
    EXPECT_TRUE (doc.matchesAnalysis (doc.source, *fixtures::makeAnalysis (6.0, tenNotes (60.1f))));
}

TEST (DocumentLifecycle, notesWithoutAPitchTestAreLeftOutAndANoteCountOfZeroFails)
{
    ManualDocument doc;
    fixtures::load (doc, 6.0, tenNotes());
    auto sung = tenNotes();
    // Were these two notes counted, only 8 of 10 would agree and the match would fail at 80
    // percent. With both left out, the remaining eight all agree.
    sung[0].pitch = 72.0f; // an octave off where the note carries an octave repair
    sung[1].pitch = 55.0f; // and where the note is unpitched
    doc.notes.getChild (0).setProperty (ids::octaveFix, 1, nullptr);
    doc.notes.getChild (1).setProperty (ids::centre, 0.0, nullptr);
    const auto reanalysed = fixtures::makeAnalysis (6.0, sung);
    EXPECT_TRUE (doc.matchesAnalysis (doc.source, *reanalysed));

    // With each centre at 0 no note is left to compare. That has to count as no match, not as a
    // match for want of any disagreement.
    for (int i = 0; i < 10; ++i)
        doc.notes.getChild (i).setProperty (ids::centre, 0.0, nullptr);
    EXPECT_FALSE (doc.matchesAnalysis (doc.source, *reanalysed));
}

TEST (DocumentLifecycle, matchesAnalysisSourceRateDurationAndContentGates)
{
    ManualDocument doc;
    fixtures::load (doc, 6.0, tenNotes());
    const auto a = fixtures::makeAnalysis (6.0, tenNotes());

    struct Case { const char* label; SourceRecord source; bool matches; };
    // Only the rate changes and the frame count stays. The duration then shifts by about a
    // nanosecond, so the rate comparison alone decides these two rows.
    auto withRate = [] (double rate)
    {
        auto s = fixtures::makeSource (6.0);
        s.sampleRate = rate;
        return s;
    };
    // At 44.1 kHz, 44 extra frames are 0.998 ms and 89 are 2.018 ms, so the accepted difference in
    // duration ends somewhere between the two.
    auto withExtraFrames = [] (int64_t frames)
    {
        auto s = fixtures::makeSource (6.0);
        s.length += frames;
        return s;
    };
    auto invalid = fixtures::makeSource (6.0);
    invalid.channels = 3;
    const Case cases[] = {
        { "same", fixtures::makeSource (6.0), true },
        { "rate 1e-6 off", withRate (44100.000001), true },
        { "rate 1e-5 off", withRate (44100.00001), false },
        { "1 ms longer", withExtraFrames (44), true },
        { "2 ms longer", withExtraFrames (89), false },
        { "invalid record", invalid, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (doc.matchesAnalysis (c.source, *a), c.matches) << c.label;

    quillo::manual::Analysis noFrames;
    EXPECT_FALSE (doc.matchesAnalysis (doc.source, noFrames));

    // The document has a note but was never reset to a source, so there is no record to compare
    // the new one with.
    ManualDocument noSource;
    noSource.notes.appendChild (makeNoteTree (1, 0.5, 0.8, 0.0), nullptr);
    EXPECT_FALSE (noSource.matchesAnalysis (fixtures::makeSource (6.0), *a));

    ManualDocument noNotes;
    fixtures::load (noNotes, 6.0, {});
    EXPECT_FALSE (noNotes.matchesAnalysis (noNotes.source, *a));
}

// Both notes lie inside the continuous stretch at the same pitch, so pitch agrees in both rows and
// only the onset test can tell them apart. The start at 0.5 s is still a true onset in the new
// audio; the second start, at 1.06 s, now has voice before it.
TEST (DocumentLifecycle, separatedOnsetsMustStayVoicedAfterAndUnvoicedBefore)
{
    // The new audio sings through [0.5, 1.5] without a break.
    const auto continuous = fixtures::makeAnalysis (3.0, { { 0.5, 1.5, 60.0f } });
    struct Case { double gap; bool matches; };
    // A gap of 0.06 s counts the second start as an onset, which the new audio no longer has.
    const Case cases[] = { { 0.05, true }, { 0.06, false } };
    for (const auto& c : cases)
    {
        ManualDocument doc;
        fixtures::load (doc, 3.0, { { 0.5, 1.0, 60.0f }, { 1.0 + c.gap, 1.5, 60.0f } });
        EXPECT_EQ (doc.matchesAnalysis (doc.source, *continuous), c.matches) << c.gap;
    }
}

TEST (DocumentLifecycle, adoptSourceIfSameTakesOverOnlyARecordOfTheSameRateAndDuration)
{
    ManualDocument doc;
    doc.reset (fixtures::makeSource (6.0, 44100.0, "old"));
    auto same = fixtures::makeSource (6.0, 44100.0, "new");
    same.path = "/elsewhere.wav";
    auto longer = fixtures::makeSource (6.01, 44100.0, "longer");
    // The 48 kHz record also lasts 6 s, with 288000 frames, so it differs in rate but not in
    // duration. The longer record is 10 ms over at the same rate.
    auto other = fixtures::makeSource (6.0, 48000.0, "rate");
    SourceRecord invalid = same;
    invalid.id = {};

    // The refusals come before the accepted record so that the old hash can show they left the
    // source untouched. The accepted record has a different hash and path, which do not stand in
    // the way.
    EXPECT_FALSE (doc.adoptSourceIfSame (longer));
    EXPECT_FALSE (doc.adoptSourceIfSame (other));
    EXPECT_FALSE (doc.adoptSourceIfSame (invalid));
    EXPECT_EQ (doc.source.hash, "old");
    EXPECT_TRUE (doc.adoptSourceIfSame (same));
    EXPECT_EQ (doc.source.hash, "new");
    EXPECT_EQ (doc.source.path, "/elsewhere.wav");
}

TEST (DocumentLifecycle, refreshNoteFromAnalysisFollowsTheWorkingAlgorithm)
{
    ManualDocument doc;
    // The refresh below is given the span of the second note, so a centre measured there comes out
    // at 67 and cannot be mistaken for the first note's own 60.
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 60.0f }, { 1.5, 2.0, 67.0f } });
    auto tree = doc.notes.getChild (0);

    struct Case { AlgorithmKind kind; double centre; double confidence; };
    const Case cases[] = {
        { AlgorithmKind::soloMelody, 67.0, 0.9 },  // measured over the new span
        { AlgorithmKind::general, 60.0, 1.0 },     // segmented, unpitched: one row
        { AlgorithmKind::tunedRhythm, 60.0, 0.9 }, // segmented, pitched: kept
    };
    for (const auto& c : cases)
    {
        doc.algorithm.algorithm = c.kind;
        // The starting values are written outside the history, so each row begins at 60 and 0.9
        // and the undo below can take back only what the refresh did.
        tree.setProperty (ids::centre, 60.0, nullptr);
        tree.setProperty (ids::confidence, 0.9, nullptr);
        doc.undoManager.beginNewTransaction ("Split note");
        doc.refreshNoteFromAnalysis (tree, 1.5, 2.0);
        EXPECT_NEAR ((double) tree.getProperty (ids::centre), c.centre, 1e-6) << (int) c.kind;
        EXPECT_NEAR ((double) tree.getProperty (ids::confidence), c.confidence, 1e-6) << (int) c.kind;
        // Where the refresh changes nothing, the transaction request leaves no step. Undo then
        // finds nothing to take back, since the earlier rows have already undone theirs, and the
        // centre is still 60.
        doc.undoManager.undo(); // the changes went through the undo manager
        EXPECT_NEAR ((double) tree.getProperty (ids::centre), 60.0, 1e-6) << (int) c.kind;
    }

    // With no analysis to measure, the refresh has to leave the note as it is.
    ManualDocument empty;
    auto lone = makeNoteTree (1, 0.0, 1.0, 0.0);
    empty.refreshNoteFromAnalysis (lone, 0.0, 1.0);
    EXPECT_EQ ((double) lone.getProperty (ids::centre), 0.0);
}

TEST (DocumentLifecycle, canMoveNoteEdgesTable)
{
    ManualDocument doc;
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 60.0f }, { 1.5, 2.0, 62.0f }, { 2.5, 2.9, 64.0f } });
    struct Case { const char* label; int index; double start, end; bool ok; };
    // The middle note may use the room from 1.0 to 2.5 s, between its neighbours, and the last one
    // up to the take's end at 3.0 s. Touching a limit is allowed and crossing it is not. The rows
    // share one document, so each is judged against the loaded positions.
    const Case cases[] = {
        { "exactly 0.03 s", 1, 1.25, 1.28, true },
        { "0.029 s", 1, 1.25, 1.279, false },
        { "start on the previous end", 1, 1.0, 1.9, true },
        { "end on the next start", 1, 1.6, 2.5, true },
        { "into the previous", 1, 0.99, 1.9, false },
        { "into the next", 1, 1.6, 2.51, false },
        { "negative start", 0, -0.01, 0.8, false },
        { "first note from 0", 0, 0.0, 0.8, true },
        { "end on the take's end", 2, 2.5, 3.0, true },
        { "end past the take", 2, 2.5, 3.0001, false },
        { "NaN start", 1, std::nan (""), 1.9, false },
        { "infinite end", 1, 1.2, std::numeric_limits<double>::infinity(), false },
        { "reversed", 1, 1.9, 1.6, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (doc.canMoveNoteEdges (c.index, c.start, c.end), c.ok) << c.label;
}

TEST (DocumentTransactions, mergeFlagJoinsOnlyRepeatsOfTheSameName)
{
    // An edit that opens its transaction through beginEdit, as the mergeable edits do.
    auto edit = [] (ManualDocument& doc, const char* name)
    {
        doc.beginEdit (name);
        nudge (doc, 0, ids::transpose, 0.5);
    };
    struct Case { const char* label; bool merge; std::vector<const char*> names; int steps; };
    // A name is compared with the latest step only. In the third row the second "Adjust notes"
    // does not reach back past "Move pitch" to the first, so three steps remain.
    const Case cases[] = {
        { "merge, two moves", true, { "Move pitch", "Move pitch" }, 1 },
        { "no merge, two moves", false, { "Move pitch", "Move pitch" }, 2 },
        { "merge, move between adjusts", true, { "Adjust notes", "Move pitch", "Adjust notes" }, 3 },
        { "merge, three gains", true, { "Adjust relative gain", "Adjust relative gain", "Adjust relative gain" }, 1 },
    };
    for (const auto& c : cases)
    {
        ManualDocument doc;
        fixtures::load (doc, 3.0, { { 0.5, 1.0, 60.0f } });
        doc.mergeEdits = c.merge;
        for (auto* name : c.names)
            edit (doc, name);
        EXPECT_EQ (fixtures::undoSteps (doc), c.steps) << c.label;
        EXPECT_EQ (doc.undoManager.getUndoDescription(), juce::String (c.names.back())) << c.label;

        // Undo takes every joined step back at once.
        while (doc.undoManager.undo()) {}
        EXPECT_EQ (doc.getNote (0).transpose, 0.0) << c.label;
    }
}

TEST (DocumentTransactions, nothingJoinsAcrossAnUndoOrARedoOrAnEmptyRequest)
{
    ManualDocument doc;
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 60.0f } });
    doc.mergeEdits = true;
    // Each call adds 1.0 semitone, so the transpose shows how many moves are in effect while the
    // step count shows how they were grouped.
    auto move = [&doc]
    {
        doc.beginEdit ("Move pitch");
        nudge (doc, 0, ids::transpose, 1.0);
    };

    move();
    move();
    move();
    EXPECT_EQ (fixtures::undoSteps (doc), 1);
    EXPECT_EQ (doc.getNote (0).transpose, 3.0);

    doc.undoManager.undo();
    EXPECT_EQ (doc.getNote (0).transpose, 0.0);
    doc.undoManager.redo();
    EXPECT_EQ (doc.getNote (0).transpose, 3.0);
    move(); // right after a redo: a new step
    EXPECT_EQ (fixtures::undoSteps (doc), 2);

    // Undo goes back to 3.0 with one step left. Had the next move joined that step, the count
    // would be 1; it opens its own instead, giving 4.0 and two steps.
    doc.undoManager.undo();
    move(); // right after an undo: a new step, the redo goes
    EXPECT_EQ (fixtures::undoSteps (doc), 2);
    EXPECT_FALSE (doc.undoManager.canRedo());
    EXPECT_EQ (doc.getNote (0).transpose, 4.0);

    // A request that changed nothing leaves no step, and the next move opens a new one
    // because the request is still pending.
    doc.undoManager.beginNewTransaction ("Correct pitch");
    move();
    EXPECT_EQ (fixtures::undoSteps (doc), 3);
    EXPECT_EQ (doc.undoManager.getUndoDescription(), "Move pitch");
}

TEST (DocumentTransactions, compoundShapeEditsFormOneStep)
{
    // The note editor opens "Shape notes" itself and sets compoundEdit; the shape changes
    // then add to that transaction instead of opening their own.
    ManualDocument doc;
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 60.0f } });
    // The transaction is requested before the flag goes up, because from then on the shape changes
    // open none and would land in whatever was current.
    doc.undoManager.beginNewTransaction ("Shape notes");
    doc.compoundEdit = true;
    auto shape = [&doc] (ManualDocument::Shape s, double value)
    {
        if (! doc.compoundEdit)
            doc.undoManager.beginNewTransaction ("Shape notes");
        doc.notes.getChild (0).setProperty (shapeIdentifier (s), value, &doc.undoManager);
    };
    shape (ManualDocument::Shape::fadeIn, 0.1);
    shape (ManualDocument::Shape::fadeOut, 0.2);
    // The flag has to come down when the group ends, or later shape changes would go on adding to
    // the same step.
    doc.compoundEdit = false;
    EXPECT_EQ (fixtures::undoSteps (doc), 1);
    doc.undoManager.undo();
    EXPECT_EQ (doc.getNote (0).fadeInSeconds, 0.0);
    EXPECT_EQ (doc.getNote (0).fadeOutSeconds, 0.0);
}
