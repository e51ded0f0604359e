/*
 * Checks octave repair, voiced-span lookup, region corrections and the vocal switch of a
 * ManualDocument. A test loads a synthetic 10 s analysis, takes a text snapshot, makes an edit,
 * and then compares notes, frames, snapshots and undo names with expected values. A refused edit
 * must return false and leave both the snapshot and the undo history as they were. A successful
 * edit must be one named undo step whose undo brings the earlier snapshot back. Setup that must
 * stay out of the history is written straight into the value trees with a null undo manager.
 */
#include "EditFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::manual::AlgorithmKind;
using quillo::manual::ManualDocument;
using quillo::manual::UnvoicedKind;

namespace
{
// gtest builds a new fixture object for each test, so doc starts with no notes and no history, and
// no state carries over between tests.
struct RegionEdits : ::testing::Test
{
    ManualDocument doc;

    // Returns a copy made at the time of the call, so call it again after an edit to see new
    // values. The lookup is dereferenced unchecked, so the id must belong to a note in the
    // document.
    ManualDocument::Note note (int64_t noteId) { return *doc.findNote (noteId); }

    // The edit runs while the arguments are evaluated, so the snapshot taken in here already shows
    // its effect. It also demands an empty undo history, so it fits only before the first
    // successful edit or after the history has been cleared.
    void expectRefusedWithoutTrace (bool result, const juce::String& before, const juce::String& what)
    {
        EXPECT_FALSE (result) << what;
        EXPECT_EQ (editfixture::snapshot (doc), before) << what;
        EXPECT_FALSE (doc.undoManager.canUndo()) << what;
    }
};

RegionCorrection region (double start, double end, UnvoicedKind kind = UnvoicedKind::sibilant, bool enabled = true)
{
    return { start, end, kind, enabled };
}

// Keeps just the bounds, so comparisons through it say nothing about kind or enabled.
std::vector<std::pair<double, double>> spans (const std::vector<RegionCorrection>& corrections)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& c : corrections)
        out.emplace_back (c.start, c.end);
    return out;
}
} // namespace

//==============================================================================
TEST_F (RegionEdits, repairOctaveMovesTheCentreAndTheEffectiveFramesInsideTheNote)
{
    // A 0 Hz frame inside the note, and a second note that begins exactly where it ends.
    auto analysis = editfixture::makeAnalysis (10.0, { { 1.0, 2.0, 52.3f }, { 2.0, 2.5, 55.0f } });
    // This frame tests that doubling leaves 0 Hz alone. The loop below skips it through its
    // frequency check, and a separate expectation covers it.
    auto& hole = analysis->frames[150];
    hole.state = quillo::manual::AnalysisFrame::unpitched;
    hole.frequency = 0.0f;
    hole.pitch = 0.0f;
    editfixture::load (doc, 10.0, analysis);
    const auto before = editfixture::snapshot (doc);

    ASSERT_TRUE (doc.repairOctave ({ 1 }, 1));
    // The sum is formed in float and then widened, because 52.3 has no exact binary form and a
    // double 64.3 would miss the stored centre by more than this comparison allows.
    EXPECT_DOUBLE_EQ ((double) note (1).centre, (double) (12.0f + 52.3f));
    EXPECT_EQ (note (1).octaveFix, 1);
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Repair octave" });

    const auto effective = doc.effectiveAnalysis();
    // A repair yields a second analysis object and leaves the loaded one unchanged, which is why
    // analysis can serve as the "was" side of the comparison.
    ASSERT_NE (effective.get(), analysis.get());
    // The range is half open: last is the index of the first frame past the note. That frame, at
    // 2.0 s, belongs to the second note and must keep its pitch of 55.
    const auto [first, last] = analysis->frameRange (1.0, 2.0);
    for (size_t i = first; i < last; ++i)
    {
        const auto& was = analysis->frames[i];
        const auto& now = effective->frames[i];
        if (was.frequency > 0.0f)
        {
            EXPECT_FLOAT_EQ (now.frequency, was.frequency * 2.0f) << "frame " << i;
            EXPECT_FLOAT_EQ (now.pitch, was.pitch + 12.0f) << "frame " << i;
        }
    }
    EXPECT_EQ (effective->frames[150].frequency, 0.0f) << "unvoiced frames stay at 0 Hz";
    ASSERT_DOUBLE_EQ (effective->frames[last].time, 2.0);
    EXPECT_FLOAT_EQ (effective->frames[last].pitch, 55.0f) << "the frame at exactly the end is untouched";

    // +1, then -1: up 12, then down 24; back to 0 puts the centre where it was.
    ASSERT_TRUE (doc.repairOctave ({ 1 }, -1));
    // The fix is an absolute octave count, so the centre moves by 12 times the difference from the
    // old count: from +1 to -1 is -24, and 64.3 becomes 40.3. The tolerance absorbs float rounding
    // from the repeated shifts.
    EXPECT_NEAR (note (1).centre, 40.3f, 1.0e-4f);
    EXPECT_EQ (note (1).octaveFix, -1);
    ASSERT_TRUE (doc.repairOctave ({ 1 }, 0));
    EXPECT_NEAR (note (1).centre, 52.3f, 1.0e-4f);
    // A fix of 0 is stored as a missing property, and with no repair left the document hands out
    // the loaded analysis itself again, not an equal copy.
    EXPECT_FALSE (editfixture::noteTree (doc, 1).hasProperty ("octaveFix"));
    EXPECT_EQ (doc.effectiveAnalysis().get(), analysis.get());

    // Two undos take back the steps to 0 and to -1, which leaves the +1 repair in place. The third
    // one removes that as well.
    ASSERT_TRUE (doc.undoManager.undo());
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (note (1).octaveFix, 1);
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_EQ (doc.effectiveAnalysis().get(), analysis.get()) << "undo drops the derived analysis";
}

TEST_F (RegionEdits, repairOctaveClampsAndRefuses)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0, 52.0f }, { 3.0, 4.0, 57.0f } });
    // A centre of 0 marks note 2 as unpitched. The null undo manager keeps this setup out of the
    // history, which the refusal helper requires to be empty.
    editfixture::noteTree (doc, 2).setProperty ("centre", 0.0, nullptr);
    const auto before = editfixture::snapshot (doc);

    expectRefusedWithoutTrace (doc.repairOctave ({}, 1), before, "empty list");
    expectRefusedWithoutTrace (doc.repairOctave ({ 2 }, 1), before, "unpitched note");
    // One unknown id refuses the whole call, even though note 1 could have been repaired.
    expectRefusedWithoutTrace (doc.repairOctave ({ 1, 3 }, 1), before, "one id not in the document");
    expectRefusedWithoutTrace (doc.repairOctave ({ 1 }, 0), before, "already at 0");
    doc.algorithm.algorithm = AlgorithmKind::rhythmic;
    expectRefusedWithoutTrace (doc.repairOctave ({ 1 }, 1), before, "an unpitched algorithm");
    doc.algorithm.algorithm = AlgorithmKind::automatic;

    // The count is clamped to 2, so the centre rises by 24, from 52 to 76. An unpitched note is
    // skipped when a pitched one is listed with it, whereas on its own it makes the call fail.
    ASSERT_TRUE (doc.repairOctave ({ 1, 2 }, 3)) << "3 acts as 2";
    EXPECT_EQ (note (1).octaveFix, 2);
    EXPECT_FLOAT_EQ (note (1).centre, 76.0f);
    EXPECT_EQ (note (2).octaveFix, 0) << "the unpitched note takes no part";
    const auto repaired = editfixture::snapshot (doc);
    // Both requests end up at the stored 2, the second after clamping 7, so nothing changes and no
    // step is added. The helper cannot be used here because the history already holds the
    // successful repair.
    EXPECT_FALSE (doc.repairOctave ({ 1 }, 2));
    EXPECT_FALSE (doc.repairOctave ({ 1 }, 7));
    EXPECT_EQ (editfixture::snapshot (doc), repaired);
    EXPECT_EQ (editfixture::undoNames (doc).size(), 1);

    ManualDocument empty;
    empty.reset (editfixture::makeSource (10.0));
    EXPECT_FALSE (empty.repairOctave ({ 1 }, 1)) << "no analysis";
}

//==============================================================================
TEST_F (RegionEdits, addableSpanIsTheVoicedRunBetweenNotes)
{
    // Notes at [1, 2] and [2.6, 3.5]; voiced singing that no note covers over [2, 2.6) and
    // [5, 5.5), a 20 ms voiced blip at [6, 6.02).
    auto analysis = editfixture::makeAnalysis (10.0, { { 1.0, 2.0 }, { 2.0, 2.6, 62.0f }, { 2.6, 3.5 }, { 5.0, 5.5 },
                                                       { 6.0, 6.02 } });
    // Drops three of the five notes but leaves their voiced frames, which creates singing without
    // a note. The initializer list copies the two kept notes before the assignment replaces the
    // vector they come from.
    analysis->notes = { analysis->notes[0], analysis->notes[2] };
    editfixture::load (doc, 10.0, analysis);
    ASSERT_EQ (doc.getNotes().size(), 2u);
    const auto before = editfixture::snapshot (doc);

    struct Row
    {
        const char* what;
        double time;
        bool found;
        double start, end;
    };
    // With a 10 ms hop, the free run covers frames 5.00 to 5.49, and 5 ms on either side gives
    // 4.995 to 5.495. The run between the notes gives 2.005 to 2.595, which matches frames 2.01 to
    // 2.59: the frame at 2.00 counts as part of the first note, whose end is inclusive.
    const Row rows[] = {
        { "free run, widened by half a hop", 5.2, true, 4.995, 5.495 },
        { "run against both notes, cut at their edges", 2.3, true, 2.005, 2.595 },
        { "inside a note", 1.5, false, 0, 0 },
        { "at a note's start", 2.6, false, 0, 0 },
        { "unvoiced frame", 4.0, false, 0, 0 },
        { "a run shorter than 30 ms", 6.005, false, 0, 0 },
        { "after the last frame", 11.0, false, 0, 0 },
        { "NaN", std::nan (""), false, 0, 0 },
    };
    for (const auto& row : rows)
    {
        const auto span = doc.addableNoteSpanAt (row.time);
        // Stops the test on a mismatch, so the bounds below are compared only for rows that expect
        // a span.
        ASSERT_EQ (span.has_value(), row.found) << row.what;
        if (span)
        {
            EXPECT_NEAR (span->first, row.start, 1.0e-9) << row.what;
            EXPECT_NEAR (span->second, row.end, 1.0e-9) << row.what;
        }
    }
    // The lookup is a pure query: asking for a span must not create a note.
    EXPECT_EQ (editfixture::snapshot (doc), before);

    ManualDocument empty;
    empty.reset (editfixture::makeSource (10.0));
    EXPECT_FALSE (empty.addableNoteSpanAt (5.2).has_value()) << "no analysis";
}

//==============================================================================
TEST_F (RegionEdits, correctRegionRefusesBadSpansKindsAndRepeats)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0 } });
    const auto before = editfixture::snapshot (doc);

    struct Row
    {
        const char* what;
        RegionCorrection correction;
    };
    // A correction needs finite bounds inside the 0 to 10 s take, a length of at least 5 ms and a
    // known kind. The first row misses the length by 1 ms, and the fourth passes the end by 10 ms.
    const Row rows[] = {
        { "4 ms long", region (1.0, 1.004) },
        { "kind 5", region (1.0, 2.0, (UnvoicedKind) 5) },
        { "starts before the take", region (-0.1, 1.0) },
        { "ends past the take", region (9.5, 10.01) },
        { "NaN start", region (std::nan (""), 1.0) },
        { "infinite end", region (1.0, INFINITY) },
        { "end before start", region (2.0, 1.0) },
    };
    for (const auto& row : rows)
        expectRefusedWithoutTrace (doc.correctRegion (row.correction), before, row.what);

    EXPECT_TRUE (doc.correctRegion (region (9.0, 10.0, UnvoicedKind::breath, false))) << "up to the take's end";
    EXPECT_TRUE (doc.correctRegion (region (0.0, 0.005))) << "5 ms is enough";
    // A record equal to a stored one counts as no change, so it returns false and the history
    // stays at two steps.
    EXPECT_FALSE (doc.correctRegion (region (0.0, 0.005))) << "the same record twice";
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Correct region", "Correct region" }));

    const auto corrections = doc.regionCorrections();
    ASSERT_EQ (corrections.size(), 2u);
    // The later region was added first, yet the list comes back sorted by start time.
    EXPECT_EQ (corrections[0], region (0.0, 0.005));
    EXPECT_EQ (corrections[1], region (9.0, 10.0, UnvoicedKind::breath, false));
}

TEST_F (RegionEdits, correctRegionReplacesWhatItOverlapsAndKeepsOrder)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0 } });
    using Spans = std::vector<std::pair<double, double>>;

    struct Row
    {
        const char* what;
        Spans existing;
        Spans after;
    };
    // Each row adds [1, 2]. An overlapped correction is removed whole, not trimmed: [0.5, 2.5]
    // leaves no remainder at 0.5 to 1 or 2 to 2.5. Sharing just an end point, as [0, 1] and [2, 3]
    // do, is no overlap, so those stay.
    const Row rows[] = {
        { "overlapping both", { { 0.5, 1.2 }, { 1.8, 3.0 } }, { { 1.0, 2.0 } } },
        { "touching both", { { 0.0, 1.0 }, { 2.0, 3.0 } }, { { 0.0, 1.0 }, { 1.0, 2.0 }, { 2.0, 3.0 } } },
        { "inside one", { { 0.5, 2.5 }, { 4.0, 5.0 } }, { { 1.0, 2.0 }, { 4.0, 5.0 } } },
        { "before all", { { 3.0, 4.0 }, { 5.0, 6.0 } }, { { 1.0, 2.0 }, { 3.0, 4.0 }, { 5.0, 6.0 } } },
    };
    for (const auto& row : rows)
    {
        editfixture::load (doc, 10.0, { { 1.0, 2.0 } });
        for (const auto& [s, e] : row.existing)
            ASSERT_TRUE (doc.correctRegion (region (s, e))) << row.what;
        const auto before = editfixture::snapshot (doc);
        // Building the row's existing corrections has already added steps, so the count is taken
        // relative to this point.
        const auto steps = editfixture::undoNames (doc).size();

        ASSERT_TRUE (doc.correctRegion (region (1.0, 2.0, UnvoicedKind::plosive))) << row.what;
        EXPECT_EQ (spans (doc.regionCorrections()), row.after) << row.what;
        // Removing the overlapped corrections and adding the new one must share a single step, or
        // the one undo below would bring back only part of the old list.
        EXPECT_EQ (editfixture::undoNames (doc).size(), steps + 1) << row.what;

        ASSERT_TRUE (doc.undoManager.undo());
        EXPECT_EQ (editfixture::snapshot (doc), before) << row.what;
        ASSERT_TRUE (doc.undoManager.redo());
        EXPECT_EQ (spans (doc.regionCorrections()), row.after) << row.what;
    }
}

TEST_F (RegionEdits, restoreDetectedRegionRemovesOverlappingCorrections)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0 } });
    for (const auto& c : { region (0.5, 1.0), region (1.5, 2.5), region (3.0, 4.0), region (5.0, 6.0) })
        ASSERT_TRUE (doc.correctRegion (c));
    // The four corrections above left undo steps, and the refusal helper would fail on them.
    doc.undoManager.clearUndoHistory();
    const auto before = editfixture::snapshot (doc);

    // The span 1.0 to 1.5 meets one correction at its end and another at its start. Bounds are
    // exclusive here too, so neither is removed.
    expectRefusedWithoutTrace (doc.restoreDetectedRegion (1.0, 1.5), before, "touching only");
    expectRefusedWithoutTrace (doc.restoreDetectedRegion (std::nan (""), 10.0), before, "NaN bound");
    expectRefusedWithoutTrace (doc.restoreDetectedRegion (7.0, 8.0), before, "nothing there");

    // Overlaps [1.5, 2.5] and [3, 4] only in part, yet both go entirely, in one step.
    ASSERT_TRUE (doc.restoreDetectedRegion (2.0, 3.5));
    EXPECT_EQ (spans (doc.regionCorrections()), (std::vector<std::pair<double, double>> { { 0.5, 1.0 }, { 5.0, 6.0 } }));
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Restore detected region" });
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);
}

TEST_F (RegionEdits, regionCorrectionsReadEveryChildLeniently)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0 } });
    // Reading checks neither the child's type name nor its bounds. The missing end reads as 0 and
    // the missing enabled flag as false, giving a record that correctRegion would refuse because
    // its end lies before its start.
    juce::ValueTree odd ("SOMETHING");
    odd.setProperty ("start", 1.5, nullptr);
    odd.setProperty ("kind", 258, nullptr); // narrowed to 8 bits: 2
    doc.regionEdits.appendChild (odd, nullptr);

    const auto corrections = doc.regionCorrections();
    ASSERT_EQ (corrections.size(), 1u);
    EXPECT_EQ (corrections[0], region (1.5, 0.0, UnvoicedKind::breath, false));
}

//==============================================================================
TEST_F (RegionEdits, vocalHandlingSwitchesOnlyWhenItChanges)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0 } });
    // Vocal handling is on by default, and that default is stored as a missing property. Turning
    // it off writes the property and turning it on removes it.
    EXPECT_TRUE (doc.isVocal());
    EXPECT_FALSE (doc.setVocal (true));
    EXPECT_FALSE (doc.undoManager.canUndo());

    EXPECT_TRUE (doc.setVocal (false));
    EXPECT_FALSE (doc.setVocal (false));
    EXPECT_FALSE (doc.isVocal());
    EXPECT_TRUE (doc.regionEdits.hasProperty ("vocal"));

    EXPECT_TRUE (doc.setVocal (true));
    EXPECT_FALSE (doc.regionEdits.hasProperty ("vocal"));
    // Undo names are listed newest first, and the two calls that changed nothing added none.
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Vocal handling on", "Vocal handling off" }));

    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_FALSE (doc.isVocal());
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_TRUE (doc.isVocal());

    // Switches away from the default first, since otherwise the check after the reset would pass
    // even if reset left the setting alone.
    ASSERT_TRUE (doc.setVocal (false));
    doc.reset (editfixture::makeSource (10.0));
    EXPECT_TRUE (doc.isVocal()) << "starting over turns vocal handling back on";
}
