/*
 * Checks the pitch, shape and restore edits of ManualDocument together with their undo history.
 * The fixture loads three notes, and preset changes their properties without an undo step to set
 * up a starting state. An edit is then called, and its result is read back through the Note, the
 * raw tree, a snapshot of the document and the list of undo names, which runs from newest to
 * oldest. An accepted edit should undo to exactly the earlier snapshot, and a refused one should
 * leave neither a change nor an undo step.
 */
#include "EditFixture.h"
#include "core/dsp/ScaleQuantizer.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::manual::ManualDocument;
using Shape = ManualDocument::Shape;

namespace
{
// The same number that NoteModelTest expects of minimumTranspose, so both literals have to change
// together.
constexpr double lowestTranspose = -9.18641798825166;

// The notes have the ids 1 to 3 in the order loaded and lie half a second apart, so none touches
// its neighbour and timing edits can move one alone. Two of the centres lie exactly halfway
// between semitones, which makes the rounding direction visible.
struct PitchEdits : ::testing::Test
{
    ManualDocument doc;

    void SetUp() override
    {
        // Also called by hand at the start of each table row. The rows rely on it to bring back
        // the original notes and to leave no undo steps from the row before.
        editfixture::load (doc, 10.0, { { 1.0, 2.0, 60.5f }, { 2.5, 3.5, 59.5f }, { 4.0, 5.0, 64.0f } });
    }

    // Returns a fresh copy of the note's present state, so call it again after each edit. The id
    // must exist, because the result is dereferenced unchecked.
    ManualDocument::Note note (int64_t noteId) { return *doc.findNote (noteId); }
    juce::ValueTree tree (int64_t noteId) { return editfixture::noteTree (doc, noteId); }

    // Sets properties as a loaded archive would: without undo, leaving the history empty.
    void preset (int64_t noteId, const std::vector<std::pair<const char*, juce::var>>& values)
    {
        // Copies of a ValueTree share the same data, so writing to this one changes the document
        // itself.
        auto t = tree (noteId);
        for (const auto& [key, value] : values)
            t.setProperty (key, value, nullptr);
    }

    // The edit has already run when this is entered, as its result is an argument, so the snapshot
    // must be taken before the call. The canUndo check also requires an empty history: after an
    // accepted edit, compare the number of steps instead.
    void expectRefusedWithoutTrace (bool result, const juce::String& before, const char* what)
    {
        EXPECT_FALSE (result) << what;
        EXPECT_EQ (editfixture::snapshot (doc), before) << what;
        EXPECT_FALSE (doc.undoManager.canUndo()) << what;
    }
};
} // namespace

//==============================================================================
TEST_F (PitchEdits, movePitchBakesTheMacroPullAndClamps)
{
    struct Row
    {
        const char* what;
        double transpose, macroTarget, macroCentre, step, expected;
    };
    // The pull is turned into a real transposition before the step is added: (62 - 60.5) x 0.5 =
    // 0.75, plus 2 gives 2.75. In the last row the step is 0, but the pull of (61 - 60.5) x 1 =
    // 0.5 is still baked in, so the note sounds the same without its macro.
    const Row rows[] = {
        { "macro pull (62 - 60.5) x 0.5 is baked in", 0.0, 62.0, 0.5, 2.0, 2.75 },
        { "down past the lower limit", 0.0, 0.0, 0.0, -20.0, lowestTranspose },
        { "up past the upper limit", 0.0, 0.0, 0.0, 30.0, 24.0 },
        { "from an earlier transposition", 3.0, 0.0, 0.0, 1.0, 4.0 },
        { "a zero step still drops the macro", 0.0, 61.0, 1.0, 0.0, 0.5 },
    };
    for (const auto& row : rows)
    {
        SetUp();
        preset (1, { { "transpose", row.transpose }, { "macroDrift", 0.4 } });
        // Rows with a target of 0 leave both macro keys absent, so they also cover notes that were
        // never corrected.
        if (row.macroTarget > 0.0)
            preset (1, { { "macroTarget", row.macroTarget }, { "macroCentre", row.macroCentre } });
        doc.undoManager.clearUndoHistory();
        // Taken after the presets, so undoing the move has to bring back the macro keys as well as
        // the old transposition.
        const auto before = editfixture::snapshot (doc);

        ASSERT_TRUE (doc.movePitch ({ 1 }, row.step)) << row.what;
        EXPECT_NEAR (note (1).transpose, row.expected, 1.0e-12) << row.what;
        EXPECT_FALSE (tree (1).hasProperty ("macroCentre")) << row.what;
        EXPECT_FALSE (tree (1).hasProperty ("macroTarget")) << row.what;
        // Only the centre part of the macro is replaced by the transposition. The drift part does
        // not shift the pitch centre and has to survive the move.
        EXPECT_DOUBLE_EQ (note (1).macroDrift, 0.4) << row.what << ": the drift part stays";
        EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Move pitch" }) << row.what;

        ASSERT_TRUE (doc.undoManager.undo());
        EXPECT_EQ (editfixture::snapshot (doc), before) << row.what;
    }
}

TEST_F (PitchEdits, movePitchRefusesBadInputWithoutAnUndoStep)
{
    const auto before = editfixture::snapshot (doc);
    expectRefusedWithoutTrace (doc.movePitch ({}, 1.0), before, "empty list");
    expectRefusedWithoutTrace (doc.movePitch ({ 1 }, std::nan ("")), before, "NaN step");
    expectRefusedWithoutTrace (doc.movePitch ({ 1 }, INFINITY), before, "infinite step");
    // One unknown id refuses the whole call, so notes 1 and 2 stay put although both exist. The
    // restore edits differ here and skip ids they do not find.
    expectRefusedWithoutTrace (doc.movePitch ({ 1, 2, 9 }, 1.0), before, "one id not in the document");
}

TEST_F (PitchEdits, movePitchHandlesEachNoteOnceAndJoinsOnlyWhileMerging)
{
    // The list is unsorted and names each note twice. Moving once per entry would give 2.0.
    ASSERT_TRUE (doc.movePitch ({ 2, 1, 2, 1 }, 1.0));
    EXPECT_DOUBLE_EQ (note (1).transpose, 1.0) << "repeated ids move once";
    EXPECT_DOUBLE_EQ (note (2).transpose, 1.0);
    EXPECT_DOUBLE_EQ (note (3).transpose, 0.0);

    // While merging, further moves join the last "Move pitch" step.
    doc.mergeEdits = true;
    // The merge reaches back to the step made before the flag was set. That step now holds the
    // first move of both notes and these two, which puts note 1 at 3.0.
    ASSERT_TRUE (doc.movePitch ({ 1 }, 1.0));
    ASSERT_TRUE (doc.movePitch ({ 1 }, 1.0));
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Move pitch" });
    doc.mergeEdits = false;
    ASSERT_TRUE (doc.movePitch ({ 1 }, 1.0));
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Move pitch", "Move pitch" }));
    EXPECT_DOUBLE_EQ (note (1).transpose, 4.0);

    // Takes back only the move made after merging ended, from 4.0 to 3.0. The next undo takes note
    // 1 from 3.0 and note 2 from 1.0 back to 0 at once.
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_DOUBLE_EQ (note (1).transpose, 3.0);
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_DOUBLE_EQ (note (1).transpose, 0.0) << "the merged step undoes all three moves";
    EXPECT_DOUBLE_EQ (note (2).transpose, 0.0);
}

//==============================================================================
TEST_F (PitchEdits, correctPitchAmountsSetRemoveOrKeepEachHalf)
{
    // Each amount controls its own half of the macro: a negative one keeps what is stored, 0
    // removes it, and a value up to 1 sets it. Two negative amounts leave nothing to do and are
    // refused. An amount above 1 or NaN refuses both halves, so in the row with 1.2 and 0.0 the
    // drift part is not removed either.
    struct Row
    {
        const char* what;
        double centreAmount, driftAmount;
        bool accepted;
        double macroCentre; // expected, -1 for absent
        double macroTarget;
        double macroDrift;
    };
    // Every row starts from macro centre 0.3 to 61 and macro drift 0.2.
    const Row rows[] = {
        { "both negative", -1.0, -1.0, false, 0.3, 61.0, 0.2 },
        { "only the drift part", -1.0, 0.5, true, 0.3, 61.0, 0.5 },
        { "centre part removed, drift kept", 0.0, -1.0, true, -1.0, -1.0, 0.2 },
        { "drift part removed", -1.0, 0.0, true, 0.3, 61.0, -1.0 },
        { "both set", 1.0, 1.0, true, 1.0, 61.0, 1.0 },
        { "centre amount above 1", 1.2, 0.0, false, 0.3, 61.0, 0.2 },
        { "drift amount above 1", 0.5, 1.01, false, 0.3, 61.0, 0.2 },
        { "NaN amount", std::nan (""), 0.5, false, 0.3, 61.0, 0.2 },
    };
    for (const auto& row : rows)
    {
        SetUp();
        preset (1, { { "macroCentre", 0.3 }, { "macroTarget", 61.0 }, { "macroDrift", 0.2 } });
        const auto before = editfixture::snapshot (doc);

        // No quantizer is passed, so the target is the nearest semitone. For the centre 60.5 that
        // is 61, the same as the preset target, which is why the target column reads 61 whether it
        // was kept or set again.
        EXPECT_EQ (doc.correctPitch ({ 1 }, row.centreAmount, row.driftAmount, nullptr, false), row.accepted) << row.what;
        const auto t = tree (1);
        auto expectKey = [&] (const char* key, double expected)
        {
            // A removed half must lose its key. A key left behind with the value 0 would fail
            // here.
            if (expected < 0.0)
                EXPECT_FALSE (t.hasProperty (key)) << row.what << ": " << key;
            else
                EXPECT_DOUBLE_EQ ((double) t.getProperty (key, -1.0), expected) << row.what << ": " << key;
        };
        expectKey ("macroCentre", row.macroCentre);
        expectKey ("macroTarget", row.macroTarget);
        expectKey ("macroDrift", row.macroDrift);

        // Accepted rows are undone first, so the two checks after this block hold for accepted and
        // refused rows alike: the starting state is back and no further step remains.
        if (row.accepted)
        {
            EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Correct pitch" }) << row.what;
            ASSERT_TRUE (doc.undoManager.undo());
        }
        EXPECT_EQ (editfixture::snapshot (doc), before) << row.what;
        EXPECT_FALSE (doc.undoManager.canUndo()) << row.what;
    }
}

TEST_F (PitchEdits, correctPitchTargetsTheNearestNoteOrTheScale)
{
    // Without a quantizer halves round away from zero; the stored transposition counts.
    ASSERT_TRUE (doc.correctPitch ({ 1, 2, 3 }, 1.0, -1.0, nullptr, true));
    // The centres 60.5 and 59.5 go to 61 and 60, and 64.0 is already a semitone and stays.
    // Rounding halves to the nearest even number would send 60.5 to 60 instead.
    EXPECT_DOUBLE_EQ (note (1).macroTarget, 61.0);
    EXPECT_DOUBLE_EQ (note (2).macroTarget, 60.0);
    EXPECT_DOUBLE_EQ (note (3).macroTarget, 64.0);
    EXPECT_NEAR (note (1).effectivePitch(), 61.0, 1.0e-9);

    quillo::dsp::ScaleQuantizer cMajor;
    cMajor.key = 0;
    cMajor.scale = 1;
    cMajor.update();
    // The transposition decides the target. At 60.5 + 0.7 = 61.2 the note is 0.8 from 62 and 1.2
    // from 60, so it goes to 62; the bare centre 60.5 would go to 60.
    preset (1, { { "transpose", 0.7 } }); // 61.2: C major's nearest is D
    ASSERT_TRUE (doc.correctPitchToScale ({ 1 }, cMajor, 0.5));
    EXPECT_DOUBLE_EQ (note (1).macroTarget, 62.0);
    EXPECT_DOUBLE_EQ (note (1).macroCentre, 0.5);
    EXPECT_EQ (editfixture::undoNames (doc)[0], "Correct pitch");

    const auto before = editfixture::snapshot (doc);
    // The history already holds two accepted corrections, so a refusal is recognised by an
    // unchanged count and not by an empty history.
    const auto steps = editfixture::undoNames (doc).size();
    EXPECT_FALSE (doc.correctPitchToScale ({ 1 }, cMajor, 1.5));
    // A negative amount is refused here, whereas correctPitch reads it as an instruction to keep
    // that half.
    EXPECT_FALSE (doc.correctPitchToScale ({ 1 }, cMajor, -0.1));
    EXPECT_FALSE (doc.correctPitchToScale ({ 1, 8 }, cMajor, 0.5));
    EXPECT_FALSE (doc.correctPitchToScale ({}, cMajor, 0.5));
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_EQ (editfixture::undoNames (doc).size(), steps);
}

// The last argument of correctPitch decides whether transposed notes take part. A centre of 0
// means the note has no pitch, and such a note is left out even when the argument is true. If no
// note remains, the call is refused without an undo step.
TEST_F (PitchEdits, correctPitchSkipsTransposedAndUnpitchedNotes)
{
    preset (1, { { "transpose", 0.5 } });
    preset (2, { { "transpose", 0.5 } });
    preset (3, { { "centre", 0.0 } });
    const auto before = editfixture::snapshot (doc);

    expectRefusedWithoutTrace (doc.correctPitch ({ 1, 2 }, 1.0, 1.0, nullptr, false), before, "only transposed notes");
    expectRefusedWithoutTrace (doc.correctPitch ({ 3 }, 1.0, 1.0, nullptr, true), before, "an unpitched note");
    expectRefusedWithoutTrace (doc.correctPitch ({ 1, 99 }, 1.0, 1.0, nullptr, true), before, "an id not in the document");

    // Notes 1 and 2 are enough for the call to succeed. The unpitched note 3 is passed over
    // silently, unlike the unknown id 99 above, which refuses everything.
    ASSERT_TRUE (doc.correctPitch ({ 1, 2, 3 }, 1.0, -1.0, nullptr, true));
    EXPECT_TRUE (tree (1).hasProperty ("macroTarget"));
    EXPECT_FALSE (tree (3).hasProperty ("macroTarget"));
}

//==============================================================================
TEST_F (PitchEdits, shapeNotesClampsIntoTheShapeRange)
{
    struct Row
    {
        Shape shape;
        const char* key;
        double value, stored;
    };
    // A finite value outside the range is stored at the nearest limit and the call still succeeds:
    // glide 0.5 becomes 0.3 and a gain of -100 becomes -60. The limits are those of shapeRange.
    const Row rows[] = {
        { Shape::glide, "glide", 0.5, 0.3 },
        { Shape::fadeCurve, "fadeCurve", 0.1, 0.25 },
        { Shape::gain, "gainDb", -100.0, -60.0 },
        { Shape::gain, "gainDb", 30.0, 24.0 },
        { Shape::formant, "formant", 5.0, 5.0 },
        { Shape::vibrato, "vibrato", -1.0, 0.0 },
        { Shape::sibilantLevel, "sibilantDb", -50.0, -48.0 },
        { Shape::levelTransition, "levelTransition", 0.1, 0.1 },
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE (doc.shapeNotes ({ 3, 1 }, row.shape, row.value)) << row.key;
        EXPECT_DOUBLE_EQ ((double) tree (1).getProperty (row.key), row.stored) << row.key;
        EXPECT_DOUBLE_EQ ((double) tree (3).getProperty (row.key), row.stored) << row.key;
        EXPECT_EQ (editfixture::undoNames (doc)[0], "Shape notes");
    }
    // Neighbouring rows share the step name and two even share the shape, yet the steps do not
    // merge while mergeEdits is off.
    EXPECT_EQ (editfixture::undoNames (doc).size(), (int) std::size (rows)) << "each call is its own step";
}

TEST_F (PitchEdits, shapeNotesRefusesBadInputAndUnknownShapes)
{
    const auto before = editfixture::snapshot (doc);
    expectRefusedWithoutTrace (doc.shapeNotes ({}, Shape::glide, 0.1), before, "empty list");
    expectRefusedWithoutTrace (doc.shapeNotes ({ 1 }, Shape::glide, std::nan ("")), before, "NaN value");
    expectRefusedWithoutTrace (doc.shapeNotes ({ 1, 5 }, Shape::glide, 0.1), before, "one id not in the document");
    // A number that names no Shape must not fall through to the vibrato key.
    expectRefusedWithoutTrace (doc.shapeNotes ({ 1 }, (Shape) 11, 0.5), before, "Shape 11");
    // For such numbers shapeIdentifier still answers "vibrato" and shapeRange gives 0 to 0. An
    // unguarded edit would clamp 0.5 to 0 and so silence the vibrato of the note.
    expectRefusedWithoutTrace (doc.shapeNotes ({ 1 }, (Shape) -1, 0.5), before, "Shape -1");
}

TEST_F (PitchEdits, compoundShapeEditsFormOneStep)
{
    const auto before = editfixture::snapshot (doc);
    // The caller opens the transaction before setting the flag. While compoundEdit is set, the
    // edits write into that open step instead of beginning their own, and the flag has to be
    // cleared again afterwards.
    doc.undoManager.beginNewTransaction ("Shape notes");
    doc.compoundEdit = true;
    ASSERT_TRUE (doc.shapeNotes ({ 1 }, Shape::fadeIn, 0.2));
    ASSERT_TRUE (doc.shapeNotes ({ 1 }, Shape::fadeOut, 0.3));
    doc.compoundEdit = false;
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Shape notes" });

    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);
    ASSERT_TRUE (doc.undoManager.redo());
    EXPECT_DOUBLE_EQ (note (1).fadeInSeconds, 0.2);
    EXPECT_DOUBLE_EQ (note (1).fadeOutSeconds, 0.3);

    // The redone compound step plus these two separate calls make three.
    ASSERT_TRUE (doc.shapeNotes ({ 1 }, Shape::fadeIn, 0.1));
    ASSERT_TRUE (doc.shapeNotes ({ 1 }, Shape::fadeOut, 0.1));
    EXPECT_EQ (editfixture::undoNames (doc).size(), 3) << "without the flag each call is a step";
}

//==============================================================================
TEST_F (PitchEdits, restoresActOnlyOnNotesThatDifferAndSkipUnknownIds)
{
    // One table drives three edits through a member function pointer, which works because they
    // share a signature: a list of ids in, and true only if something was restored.
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, juce::var>> values;
        bool (ManualDocument::*restore) (const std::vector<int64_t>&);
        const char* name;
        bool restores;
    };
    // What counts is whether the outcome differs from the default, not whether a key is present.
    // Drift 2.0 with half of it flattened leaves 2.0 x (1 - 0.5) = 1.0, so there is nothing to
    // restore. For fades even a curve that is off by 1e-7 counts as a difference.
    const Row rows[] = {
        { "pitch: neither transposed nor corrected", { { "macroDrift", 0.5 } }, &ManualDocument::restorePitch, "Restore pitch", false },
        { "pitch: transposed", { { "transpose", -2.0 } }, &ManualDocument::restorePitch, "Restore pitch", true },
        { "pitch: macro-corrected", { { "macroCentre", 0.4 }, { "macroTarget", 61.0 } }, &ManualDocument::restorePitch, "Restore pitch", true },
        { "drift: drift 1, no macro drift", { { "drift", 1.0 } }, &ManualDocument::restoreDrift, "Restore drift", false },
        { "drift: macro drift 0.5", { { "macroDrift", 0.5 } }, &ManualDocument::restoreDrift, "Restore drift", true },
        { "drift: drift 0.5", { { "drift", 0.5 } }, &ManualDocument::restoreDrift, "Restore drift", true },
        { "drift: flattening and drift cancel", { { "drift", 2.0 }, { "macroDrift", 0.5 } }, &ManualDocument::restoreDrift, "Restore drift", false },
        { "fades: none", {}, &ManualDocument::restoreFades, "Restore fades", false },
        { "fades: curve 1.0000001", { { "fadeCurve", 1.0000001 } }, &ManualDocument::restoreFades, "Restore fades", true },
        { "fades: fade out", { { "fadeOutSeconds", 0.2 } }, &ManualDocument::restoreFades, "Restore fades", true },
    };
    for (const auto& row : rows)
    {
        SetUp();
        preset (2, row.values);
        const auto before = editfixture::snapshot (doc);

        // Id 77 does not exist and is passed over, so note 2 alone decides the result.
        EXPECT_EQ ((doc.*row.restore) ({ 2, 77 }), row.restores) << row.what;
        if (! row.restores)
        {
            EXPECT_EQ (editfixture::snapshot (doc), before) << row.what;
            EXPECT_FALSE (doc.undoManager.canUndo()) << row.what;
            continue;
        }
        EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { row.name }) << row.what;
        ASSERT_TRUE (doc.undoManager.undo());
        EXPECT_EQ (editfixture::snapshot (doc), before) << row.what;
    }
}

TEST_F (PitchEdits, restoredValuesAreTheDefaults)
{
    // Sets all three groups at once, so each restore below can be seen to reset its own values and
    // leave the others for the next call.
    preset (1, { { "transpose", 3.0 }, { "macroCentre", 0.5 }, { "macroTarget", 62.0 }, { "macroDrift", 0.5 },
                 { "drift", 0.3 }, { "fadeInSeconds", 0.1 }, { "fadeOutSeconds", 0.2 }, { "fadeCurve", 2.0 } });
    ASSERT_TRUE (doc.restorePitch ({ 1 }));
    EXPECT_DOUBLE_EQ (note (1).transpose, 0.0);
    EXPECT_FALSE (tree (1).hasProperty ("macroCentre"));
    EXPECT_FALSE (tree (1).hasProperty ("macroTarget"));
    EXPECT_TRUE (tree (1).hasProperty ("macroDrift")) << "restoring the pitch keeps the drift part";

    ASSERT_TRUE (doc.restoreDrift ({ 1 }));
    EXPECT_DOUBLE_EQ (note (1).drift, 1.0);
    EXPECT_FALSE (tree (1).hasProperty ("macroDrift"));

    ASSERT_TRUE (doc.restoreFades ({ 1 }));
    EXPECT_DOUBLE_EQ (note (1).fadeInSeconds, 0.0);
    EXPECT_DOUBLE_EQ (note (1).fadeOutSeconds, 0.0);
    EXPECT_DOUBLE_EQ (note (1).fadeCurve, 1.0);

    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Restore fades", "Restore drift", "Restore pitch" }));
}

//==============================================================================
TEST_F (PitchEdits, restoreTimingCountsAnyRetimingAndClearsTheWarp)
{
    const auto before = editfixture::snapshot (doc);
    expectRefusedWithoutTrace (doc.restoreTiming ({ 1, 2, 3 }), before, "nothing retimed");

    // A duration scale is no warp in the sense of hasTimeWarp, so restoreTiming has to look at
    // more than that function does.
    preset (1, { { "durationScale", 1.2 } });
    doc.undoManager.clearUndoHistory();
    ASSERT_TRUE (doc.restoreTiming ({ 1 })) << "a duration scale alone counts";
    EXPECT_DOUBLE_EQ (note (1).durationScale, 1.0);

    // Gives note 2 handles, an attack speed, an offset and a new length, so the restore has four
    // kinds of change to clear. The new span 2.6 to 3.4 lies inside the old one and stays clear of
    // both neighbours.
    ASSERT_TRUE (doc.setTimeHandles (2, { { 0.5, 0.4 } }));
    ASSERT_TRUE (doc.setAttackSpeed ({ 2 }, 1.5));
    ASSERT_TRUE (doc.changeTiming (2, 2.6, 3.4));
    const auto warped = editfixture::snapshot (doc);

    ASSERT_TRUE (doc.restoreTiming ({ 2 }));
    const auto t = tree (2);
    EXPECT_EQ (t.getNumChildren(), 0);
    EXPECT_FALSE (t.hasProperty ("attackSpeed"));
    EXPECT_DOUBLE_EQ (note (2).timeOffset, 0.0);
    EXPECT_DOUBLE_EQ (note (2).durationScale, 1.0);
    EXPECT_EQ (editfixture::undoNames (doc)[0], "Restore timing");

    // One undo has to bring back the handle children and the attack speed along with the offset
    // and scale.
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), warped);
    ASSERT_TRUE (doc.undoManager.redo());
    EXPECT_EQ (tree (2).getNumChildren(), 0);
}

TEST_F (PitchEdits, restoreTimingMovesJoinedNeighboursInTheSameStep)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0 }, { 2.0, 3.0 } });
    // The notes touch at 2.0, so they move as joined neighbours. Note 2 now starts at 2.1 and note
    // 1 stretches to meet it: (2.1 - 1.0) / (2.0 - 1.0) = 1.1.
    ASSERT_TRUE (doc.moveTiming ({ 2 }, 0.1));
    ASSERT_NEAR (note (1).durationScale, 1.1, 1.0e-12);
    const auto moved = editfixture::snapshot (doc);

    // Only note 2 is named, but its start moves back to 2.0 and takes the end of note 1 along.
    // Otherwise the two would overlap by 0.1 s.
    ASSERT_TRUE (doc.restoreTiming ({ 2 }));
    EXPECT_NEAR (note (1).durationScale, 1.0, 1.0e-12) << "the joined note before follows back";
    EXPECT_NEAR (note (2).timeOffset, 0.0, 1.0e-12);
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Restore timing", "Move timing" }));

    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), moved);
}

TEST_F (PitchEdits, restoreTimingRefusesWhenTheWayBackIsBlocked)
{
    editfixture::load (doc, 10.0, { { 3.0, 4.0 }, { 4.05, 5.0 } });
    // The order matters: note 2 can only move to 3.5 once note 1 has left the stretch from 3 to 4.
    // The gap of 0.05 s keeps the two from counting as joined, so neither drags the other along.
    ASSERT_TRUE (doc.changeTiming (1, 2.0, 3.0));
    ASSERT_TRUE (doc.changeTiming (2, 3.5, 4.45));
    const auto before = editfixture::snapshot (doc);
    const auto steps = editfixture::undoNames (doc).size();

    // Back at [3, 4] the first note would run into the second, which now plays from 3.5.
    EXPECT_FALSE (doc.restoreTiming ({ 1 }));
    EXPECT_EQ (editfixture::snapshot (doc), before);
    EXPECT_EQ (editfixture::undoNames (doc).size(), steps);

    // Restored together they fit again, with note 1 ending at 4.0 and note 2 starting at 4.05.
    // Both returns form a single undo step.
    ASSERT_TRUE (doc.restoreTiming ({ 2, 1 }));
    EXPECT_NEAR (note (1).playbackStart(), 3.0, 1.0e-12);
    EXPECT_NEAR (note (2).playbackStart(), 4.05, 1.0e-12);
    EXPECT_EQ (editfixture::undoNames (doc).size(), steps + 1);
}
