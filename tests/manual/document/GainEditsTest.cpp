/*
 * Tests the edits that change the gain, leveling and other shape values of notes. Most tests load
 * a document with notes at known levels, preset some properties past the undo history, call one
 * edit and then compare the note fields, the undo names and a snapshot of the document. Leveling
 * is the most involved: it takes the common level of the measurable notes, stores a limited
 * correction with its two amounts on each note that needs one, and drops those keys from a note
 * that needs none. Refused edits must return false and leave both document and history as they
 * were.
 */
#include "EditFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using quillo::manual::AnalysisFrame;
using quillo::manual::ManualDocument;
using Shape = ManualDocument::Shape;

namespace
{
// Holds one document with three notes, ids 1 to 3 in time order. Tests that need particular levels
// load their own notes over it.
struct GainEdits : ::testing::Test
{
    ManualDocument doc;

    // Also called in the middle of a test to get back to default notes and an empty history.
    void SetUp() override { editfixture::load (doc, 10.0, { { 1.0, 2.0 }, { 3.0, 4.0 }, { 5.0, 6.0 } }); }

    // The id must exist, as the result of findNote is dereferenced unchecked. The note comes back
    // by value, so it has to be fetched again after an edit.
    ManualDocument::Note note (int64_t noteId) { return *doc.findNote (noteId); }
    juce::ValueTree tree (int64_t noteId) { return editfixture::noteTree (doc, noteId); }

    // The edit has already run by the time this body starts, as it is an argument, so the snapshot
    // in before must be taken ahead of the call. It also expects no undo step at all, so it suits
    // only documents without earlier edits.
    void expectRefusedWithoutTrace (bool result, const juce::String& before, const juce::String& what)
    {
        EXPECT_FALSE (result) << what;
        EXPECT_EQ (editfixture::snapshot (doc), before) << what;
        EXPECT_FALSE (doc.undoManager.canUndo()) << what;
    }

    // (levelDelta, levelLift, levelReduce), or nothing when the note carries none of them.
    std::optional<std::array<double, 3>> leveling (int64_t noteId)
    {
        // Reads the raw tree rather than a Note, because a missing key and a stored zero mean
        // different things here.
        const auto t = tree (noteId);
        const bool any = t.hasProperty ("levelDelta") || t.hasProperty ("levelLift") || t.hasProperty ("levelReduce");
        if (! any)
            return std::nullopt;
        // A note with only one or two of the keys is reported as a failure, though the values are
        // still returned.
        EXPECT_TRUE (t.hasProperty ("levelDelta") && t.hasProperty ("levelLift") && t.hasProperty ("levelReduce"))
            << "the three leveling keys go together";
        return std::array<double, 3> { (double) t.getProperty ("levelDelta"), (double) t.getProperty ("levelLift"),
                                       (double) t.getProperty ("levelReduce") };
    }

    // Writes without an undo manager, so the preset becomes part of the state that a later undo
    // returns to.
    void presetLeveling (int64_t noteId, double delta, double lift, double reduce)
    {
        auto t = tree (noteId);
        t.setProperty ("levelDelta", delta, nullptr);
        t.setProperty ("levelLift", lift, nullptr);
        t.setProperty ("levelReduce", reduce, nullptr);
    }
};

using Levels = std::optional<std::array<double, 3>>;
// Gives the expected keys the same optional type that leveling() returns, so one comparison covers
// both the values and their absence.
Levels keys (double delta, double lift, double reduce) { return std::array<double, 3> { delta, lift, reduce }; }
} // namespace

//==============================================================================
TEST (NoteShapeAccess, everyShapeNumberAddressesItsField)
{
    struct Row
    {
        Shape shape;
        // A pointer to the member lets the test read the field directly, without going through
        // shape().
        double ManualDocument::Note::*field;
    };
    const Row rows[] = {
        { Shape::vibrato, &ManualDocument::Note::vibrato },
        { Shape::drift, &ManualDocument::Note::drift },
        { Shape::formant, &ManualDocument::Note::formant },
        { Shape::glide, &ManualDocument::Note::glide },
        { Shape::gain, &ManualDocument::Note::gainDb },
        { Shape::fadeIn, &ManualDocument::Note::fadeInSeconds },
        { Shape::fadeOut, &ManualDocument::Note::fadeOutSeconds },
        { Shape::fadeCurve, &ManualDocument::Note::fadeCurve },
        { Shape::sibilantLevel, &ManualDocument::Note::sibilantDb },
        { Shape::breathLevel, &ManualDocument::Note::breathDb },
        { Shape::levelTransition, &ManualDocument::Note::levelTransition },
    };
    for (const auto& row : rows)
    {
        ManualDocument::Note n;
        // 123.5 is far beyond limits such as the 0.3 for glide, so it would not survive if the
        // setter clamped.
        n.setShape (row.shape, 123.5); // no clamping here
        // Checking the field itself first catches a setter and getter that agree with each other
        // on the wrong field.
        EXPECT_DOUBLE_EQ (n.*(row.field), 123.5) << (int) row.shape;
        EXPECT_DOUBLE_EQ (n.shape (row.shape), 123.5) << (int) row.shape;
    }

    ManualDocument::Note n;
    const auto vibratoBefore = n.vibrato;
    // Numbers just outside the table on both sides must be ignored when set and read as 0.
    n.setShape ((Shape) 11, 5.0);
    n.setShape ((Shape) -1, 5.0);
    EXPECT_EQ (n.vibrato, vibratoBefore);
    EXPECT_EQ (n.shape ((Shape) 11), 0.0);
}

//==============================================================================
TEST_F (GainEdits, adjustNotesClampsAndReportsNothingToDo)
{
    tree (1).setProperty ("glide", 0.28, nullptr);
    const auto before = editfixture::snapshot (doc);

    // 0.28 + 0.05 would be 0.33, which is cut to 0.3. The second call then finds nothing left to
    // change and must not add a step.
    ASSERT_TRUE (doc.adjustNotes ({ 1 }, Shape::glide, 0.05));
    EXPECT_DOUBLE_EQ (note (1).glide, 0.3);
    EXPECT_FALSE (doc.adjustNotes ({ 1 }, Shape::glide, 0.05)) << "already at the limit";
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Adjust notes" });
    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), before);

    struct Row
    {
        Shape shape;
        double delta;
        double note1, note2; // from the defaults
    };
    // Apart from formant, each delta overshoots a limit, so the expected value is the limit: gain
    // 0 + 30 stops at 24, and the fade curve stops at 0.25 rather than 0.
    const Row rows[] = {
        { Shape::vibrato, -5.0, 0.0, 0.0 },
        { Shape::formant, 3.5, 3.5, 3.5 },
        { Shape::gain, 30.0, 24.0, 24.0 },
        { Shape::fadeCurve, -2.0, 0.25, 0.25 },
        { Shape::breathLevel, -50.0, -48.0, -48.0 },
    };
    for (const auto& row : rows)
    {
        SetUp();
        // Id 2 is listed twice but must be changed once: formant ends at 3.5, not 7.
        ASSERT_TRUE (doc.adjustNotes ({ 2, 1, 2 }, row.shape, row.delta)) << (int) row.shape;
        EXPECT_DOUBLE_EQ (note (1).shape (row.shape), row.note1) << (int) row.shape;
        EXPECT_DOUBLE_EQ (note (2).shape (row.shape), row.note2) << (int) row.shape;
        // The note left out of the list keeps its default.
        EXPECT_DOUBLE_EQ (note (3).shape (row.shape), ManualDocument::Note().shape (row.shape)) << (int) row.shape;
    }
}

TEST_F (GainEdits, adjustNotesAndRelativeGainRefuseBadInput)
{
    // One snapshot serves all the calls, since none of them may change anything.
    const auto before = editfixture::snapshot (doc);
    expectRefusedWithoutTrace (doc.adjustNotes ({ 1 }, Shape::gain, std::nan ("")), before, "NaN delta");
    expectRefusedWithoutTrace (doc.adjustNotes ({}, Shape::gain, 1.0), before, "empty list");
    // A single unknown id refuses the whole edit, so notes 1 and 2 must stay unchanged too.
    expectRefusedWithoutTrace (doc.adjustNotes ({ 1, 2, 40 }, Shape::gain, 1.0), before, "one id not in the document");
    expectRefusedWithoutTrace (doc.adjustNotes ({ 1 }, (Shape) 11, 1.0), before, "a number that names no Shape");
    expectRefusedWithoutTrace (doc.adjustRelativeGain ({ 1 }, INFINITY), before, "infinite gain step");
    expectRefusedWithoutTrace (doc.adjustRelativeGain ({}, 1.0), before, "empty list");
    expectRefusedWithoutTrace (doc.adjustRelativeGain ({ 1, 40 }, 1.0), before, "one id not in the document");
}

TEST_F (GainEdits, relativeGainStopsAtTheLimits)
{
    // Note 1 would reach -65 and stops at -60, while note 2 is already there. One changed note is
    // enough for the edit to succeed.
    tree (1).setProperty ("gainDb", -55.0, nullptr);
    tree (2).setProperty ("gainDb", -60.0, nullptr);
    ASSERT_TRUE (doc.adjustRelativeGain ({ 1, 2 }, -10.0));
    EXPECT_DOUBLE_EQ (note (1).gainDb, -60.0);
    EXPECT_DOUBLE_EQ (note (2).gainDb, -60.0);
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Adjust relative gain" });

    EXPECT_FALSE (doc.adjustRelativeGain ({ 1, 2 }, -10.0)) << "all at -60 dB";
    // The refused call must not leave an empty step behind.
    EXPECT_EQ (editfixture::undoNames (doc).size(), 1);

    ASSERT_TRUE (doc.adjustRelativeGain ({ 3 }, 30.0));
    EXPECT_DOUBLE_EQ (note (3).gainDb, 24.0);
}

TEST_F (GainEdits, mergingJoinsRepeatedAdjustmentsOfTheSameNameOnly)
{
    const auto before = editfixture::snapshot (doc);
    doc.mergeEdits = true;
    ASSERT_TRUE (doc.adjustRelativeGain ({ 1 }, 1.0));
    ASSERT_TRUE (doc.adjustRelativeGain ({ 1 }, 1.0));
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Adjust relative gain" });

    ASSERT_TRUE (doc.adjustNotes ({ 1 }, Shape::formant, 1.0));
    // A step of another name in between ends the run, so the two formant adjustments around it
    // stay separate.
    ASSERT_TRUE (doc.movePitch ({ 1 }, 1.0));
    ASSERT_TRUE (doc.adjustNotes ({ 1 }, Shape::formant, 1.0));
    // The newest step comes first.
    EXPECT_EQ (editfixture::undoNames (doc),
               (juce::StringArray { "Adjust notes", "Move pitch", "Adjust notes", "Adjust relative gain" }));
    doc.mergeEdits = false;

    EXPECT_DOUBLE_EQ (note (1).gainDb, 2.0);
    // Undoes until nothing is left, so the number of steps does not matter here.
    while (doc.undoManager.undo()) {}
    EXPECT_EQ (editfixture::snapshot (doc), before);
    while (doc.undoManager.redo()) {}
    EXPECT_DOUBLE_EQ (note (1).gainDb, 2.0);
    EXPECT_DOUBLE_EQ (note (1).formant, 2.0);
}

//==============================================================================
TEST_F (GainEdits, levelingPullsTowardsTheMedianWithinItsLimits)
{
    struct Row
    {
        const char* what;
        double lift, reduce;
        Levels loud, middle, quiet; // notes at -20, -30 and -45 dB
    };
    // The median is -30 dB. The loud note needs -10 and gets it; the quiet one needs +15 and is
    // held at +6. The middle note needs nothing, so its keys go. An amount of 0 switches that
    // direction off, which is why the quiet note loses its keys when only reducing.
    const Row rows[] = {
        { "lift and reduce", 1.0, 1.0, keys (-10.0, 1.0, 1.0), std::nullopt, keys (6.0, 1.0, 1.0) },
        { "reduce only", 0.0, 0.5, keys (-10.0, 0.0, 0.5), std::nullopt, std::nullopt },
        { "lift only", 0.75, 0.0, std::nullopt, std::nullopt, keys (6.0, 0.75, 0.0) },
        // A negative amount keeps the stored one (the quiet note carries lift 0.3, the others none).
        { "stored lift kept", -1.0, 1.0, keys (-10.0, 0.0, 1.0), std::nullopt, keys (6.0, 0.3, 1.0) },
    };
    for (const auto& row : rows)
    {
        editfixture::load (doc, 10.0, { { 1.0, 2.0, 60.0f, -20.0f }, { 3.0, 4.0, 60.0f, -30.0f }, { 5.0, 6.0, 60.0f, -45.0f } });
        presetLeveling (2, 3.0, 1.0, 1.0); // leveled before: the median note loses its keys
        presetLeveling (3, 1.0, 0.3, 0.2);
        const auto before = editfixture::snapshot (doc);

        // The ids are passed in reverse to show that the result does not depend on their order.
        ASSERT_TRUE (doc.levelNotesMacro ({ 3, 2, 1 }, row.lift, row.reduce)) << row.what;
        EXPECT_EQ (leveling (1), row.loud) << row.what;
        EXPECT_EQ (leveling (2), row.middle) << row.what;
        EXPECT_EQ (leveling (3), row.quiet) << row.what;
        EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Level notes" }) << row.what;

        ASSERT_TRUE (doc.undoManager.undo());
        EXPECT_EQ (editfixture::snapshot (doc), before) << row.what;
    }
}

TEST_F (GainEdits, levelingTwoNotesUsesTheMeanOfTheirLevels)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0, 60.0f, -20.0f }, { 3.0, 4.0, 60.0f, -30.0f } });
    // With an even count the median is the mean of the two, here -25 dB, so the notes get -5 and
    // +5, both within the limits.
    ASSERT_TRUE (doc.levelNotesMacro ({ 1, 2 }, 1.0, 1.0));
    EXPECT_EQ (leveling (1), keys (-5.0, 1.0, 1.0));
    EXPECT_EQ (leveling (2), keys (5.0, 1.0, 1.0));
    // The first pass does not shift the measured levels, so a second one arrives at the same keys.
    EXPECT_FALSE (doc.levelNotesMacro ({ 1, 2 }, 1.0, 1.0)) << "the same leveling again writes nothing";
    EXPECT_EQ (editfixture::undoNames (doc).size(), 1);
}

TEST_F (GainEdits, levelingMeasuresOnlyClearlySungMiddles)
{
    // Two reference notes at -20 and -30 dB and a third at -40 dB that is leveled only when it
    // is measurable: then the common level is -30 and it gets +6 dB (clamped from +10); else it
    // keeps its earlier keys and the common level is -25.
    struct Row
    {
        const char* what;
        double start, end;
        std::function<void (AnalysisFrame&, size_t)> change; // frames of the third note, with their index in it
        bool measured;
    };
    // The rows sit close to each limit: confidence counts from 0.7 upwards, -60 dB is already too
    // quiet, 60 % voiced frames are enough where 40 % are not, and three frames in the middle are
    // needed.
    const Row rows[] = {
        { "every frame clear", 5.0, 6.0, [] (AnalysisFrame&, size_t) {}, true },
        { "confidence 0.69", 5.0, 6.0, [] (AnalysisFrame& f, size_t) { f.confidence = 0.69f; }, false },
        { "confidence exactly 0.7", 5.0, 6.0, [] (AnalysisFrame& f, size_t) { f.confidence = 0.7f; }, true },
        { "level at -60 dB", 5.0, 6.0, [] (AnalysisFrame& f, size_t) { f.levelDb = -60.0f; }, false },
        { "level not finite", 5.0, 6.0, [] (AnalysisFrame& f, size_t) { f.levelDb = NAN; }, false },
        { "three in five frames unvoiced", 5.0, 6.0,
          [] (AnalysisFrame& f, size_t i) { if (i % 5 < 3) f.state = AnalysisFrame::unpitched; }, false },
        { "two in five frames unvoiced", 5.0, 6.0,
          [] (AnalysisFrame& f, size_t i) { if (i % 5 < 2) f.state = AnalysisFrame::unpitched; }, true },
        { "40 ms: three frames in the middle", 5.0, 5.04, [] (AnalysisFrame&, size_t) {}, true },
        { "30 ms: two frames in the middle", 5.0, 5.03, [] (AnalysisFrame&, size_t) {}, false },
    };
    for (const auto& row : rows)
    {
        // The analysis is built apart from the document so that its frames can be altered before
        // loading.
        auto analysis = editfixture::makeAnalysis (
            10.0, { { 1.0, 2.0, 60.0f, -20.0f }, { 3.0, 4.0, 60.0f, -30.0f }, { row.start, row.end, 60.0f, -40.0f } });
        const auto [first, last] = analysis->frameRange (row.start, row.end);
        // The range leaves out last, and the callback gets an index counted from the start of the
        // note, which keeps the pattern of five frames independent of where the note lies.
        for (size_t i = first; i < last; ++i)
            row.change (analysis->frames[i], i - first);
        editfixture::load (doc, 10.0, analysis);
        // These values differ from every result of leveling here, so kept keys can be told from
        // newly written ones.
        presetLeveling (3, 1.0, 0.25, 0.25);

        ASSERT_TRUE (doc.levelNotesMacro ({ 1, 2, 3 }, 1.0, 1.0)) << row.what;
        if (row.measured)
        {
            // Note 1 shows which common level was used: -10 means -30 dB with the third note
            // counted, -5 means -25 dB without it.
            EXPECT_EQ (leveling (3), keys (6.0, 1.0, 1.0)) << row.what;
            EXPECT_EQ (leveling (1), keys (-10.0, 1.0, 1.0)) << row.what;
        }
        else
        {
            EXPECT_EQ (leveling (3), keys (1.0, 0.25, 0.25)) << row.what;
            EXPECT_EQ (leveling (1), keys (-5.0, 1.0, 1.0)) << row.what;
        }
    }
}

TEST_F (GainEdits, levelingRefusesAndNeedsTwoMeasurableNotes)
{
    // The 0.3 on the second note makes it unmeasurable, which leaves a single level and so nothing
    // to compare it with.
    editfixture::load (doc, 10.0, { { 1.0, 2.0, 60.0f, -20.0f }, { 3.0, 4.0, 60.0f, -30.0f, 0.3f } });
    const auto before = editfixture::snapshot (doc);

    expectRefusedWithoutTrace (doc.levelNotesMacro ({ 1, 2 }, 1.0, 1.0), before, "only one measurable note");
    expectRefusedWithoutTrace (doc.levelNotesMacro ({ 1, 2 }, 1.2, 1.0), before, "lift above 1");
    expectRefusedWithoutTrace (doc.levelNotesMacro ({ 1, 2 }, 1.0, 1.5), before, "reduce above 1");
    // A negative amount means keep the stored one, so with both negative the call asks for
    // nothing.
    expectRefusedWithoutTrace (doc.levelNotesMacro ({ 1, 2 }, -1.0, -1.0), before, "both amounts negative");
    expectRefusedWithoutTrace (doc.levelNotesMacro ({ 1, 2 }, std::nan (""), 1.0), before, "NaN lift");
    expectRefusedWithoutTrace (doc.levelNotesMacro ({}, 1.0, 1.0), before, "empty list");
    expectRefusedWithoutTrace (doc.levelNotesMacro ({ 1, 2, 3 }, 1.0, 1.0), before, "one id not in the document");

    // Reset with a source but never given an analysis, so there are no frames to measure.
    ManualDocument bare;
    bare.reset (editfixture::makeSource (10.0));
    EXPECT_FALSE (bare.levelNotesMacro ({ 1 }, 1.0, 1.0)) << "no analysis";
}

TEST_F (GainEdits, levelingIsAlwaysANewStep)
{
    editfixture::load (doc, 10.0, { { 1.0, 2.0, 60.0f, -20.0f }, { 3.0, 4.0, 60.0f, -30.0f } });
    // Merging is switched on to show that leveling does not join even a step of its own name.
    doc.mergeEdits = true;
    ASSERT_TRUE (doc.levelNotesMacro ({ 1, 2 }, 0.5, 0.5));
    ASSERT_TRUE (doc.levelNotesMacro ({ 1, 2 }, 0.8, 0.8));
    doc.mergeEdits = false;
    EXPECT_EQ (editfixture::undoNames (doc), (juce::StringArray { "Level notes", "Level notes" }));
    ASSERT_TRUE (doc.undoManager.undo());
    // Only the second step is undone, which brings back the amounts of 0.5. The delta is -5 in
    // both, as the amounts are stored beside it and do not scale it.
    EXPECT_EQ (leveling (1), keys (-5.0, 0.5, 0.5));
}

//==============================================================================
TEST_F (GainEdits, restoreGainClearsGainAndLeveling)
{
    const auto before = editfixture::snapshot (doc);
    // The three known notes are at their defaults, so there is no change to make and the call
    // reports false.
    expectRefusedWithoutTrace (doc.restoreGain ({ 1, 2, 3, 99 }), before, "nothing to restore");

    presetLeveling (1, 2.0, 1.0, 1.0);       // gain 0 but leveled
    tree (2).setProperty ("gainDb", -3.0, nullptr);
    // Taken after the untracked presets, because undo leads back to this state and not to the
    // freshly loaded one.
    const auto edited = editfixture::snapshot (doc);

    // Unlike adjustNotes, which refuses the whole list, restoring passes over id 99 and still
    // handles notes 1 and 2.
    ASSERT_TRUE (doc.restoreGain ({ 99, 2, 1 })) << "unknown ids are skipped";
    // The keys must be gone altogether, not set to zero.
    EXPECT_FALSE (leveling (1).has_value());
    EXPECT_DOUBLE_EQ (note (2).gainDb, 0.0);
    EXPECT_EQ (editfixture::undoNames (doc), juce::StringArray { "Restore gain" });

    ASSERT_TRUE (doc.undoManager.undo());
    EXPECT_EQ (editfixture::snapshot (doc), edited);
    ASSERT_TRUE (doc.undoManager.redo());
    EXPECT_FALSE (leveling (1).has_value());
}
