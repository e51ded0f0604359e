/*
 * Checks how the edits of ManualDocument land in its undo history. The first test runs a table of
 * edits, each twice on a fresh document, with merging off and on, and compares the names left in
 * the undo list. The second runs one session of different edits, keeps a snapshot after each, and
 * walks the undo manager back and forward along those snapshots. Setup writes to the trees pass a
 * null undo manager, so the history holds edits only.
 */
#include "EditFixture.h"

#include <gtest/gtest.h>

#include <functional>

using quillo::manual::ManualDocument;
using quillo::manual::UnvoicedKind;
using Shape = ManualDocument::Shape;

// Every edit that changes something is one undo step under its own name, and only the
// drag-like edits join the previous step of the same name while merging is on.
TEST (EditTransactions, eachEditIsOneNamedStepAndOnlyDragEditsMerge)
{
    using Step = std::function<bool (ManualDocument&, int call)>;
    using Prepare = std::function<void (ManualDocument&, int call)>;
    // Passing no undo manager keeps this setup out of the history, where an extra entry would
    // upset the comparison of names.
    auto set = [] (ManualDocument& d, const char* key, juce::var value)
    {
        editfixture::noteTree (d, 1).setProperty (key, value, nullptr);
    };

    struct Row
    {
        const char* name;
        // True when a second call under the same name joins the first while mergeEdits is on.
        bool merges;
        // Must change something in both calls, since the test requires true each time. Steps that
        // set an absolute value therefore use the call number, 0 or 1, to ask for something new:
        // correctPitch gets 0.5, then 0.75.
        Step step;
        // Runs before each call, not once per row, because a restore uses up the change it takes
        // back and the second call needs another.
        Prepare prepare = {};
    };
    const Row rows[] = {
        { "Move pitch", true, [] (ManualDocument& d, int) { return d.movePitch ({ 1 }, 1.0); } },
        { "Correct pitch", false, [] (ManualDocument& d, int k) { return d.correctPitch ({ 1 }, 0.5 + 0.25 * k, -1.0, nullptr, true); } },
        { "Shape notes", false, [] (ManualDocument& d, int k) { return d.shapeNotes ({ 1 }, Shape::formant, 1.0 + k); } },
        { "Restore pitch", false, [] (ManualDocument& d, int) { return d.restorePitch ({ 1 }); },
          [set] (ManualDocument& d, int) { set (d, "transpose", 2.0); } },
        { "Restore drift", false, [] (ManualDocument& d, int) { return d.restoreDrift ({ 1 }); },
          [set] (ManualDocument& d, int) { set (d, "drift", 0.5); } },
        { "Restore timing", false, [] (ManualDocument& d, int) { return d.restoreTiming ({ 1 }); },
          [set] (ManualDocument& d, int) { set (d, "durationScale", 1.2); } },
        { "Restore fades", false, [] (ManualDocument& d, int) { return d.restoreFades ({ 1 }); },
          [set] (ManualDocument& d, int) { set (d, "fadeInSeconds", 0.1); } },
        { "Adjust notes", true, [] (ManualDocument& d, int) { return d.adjustNotes ({ 1 }, Shape::formant, 1.0); } },
        { "Adjust relative gain", true, [] (ManualDocument& d, int) { return d.adjustRelativeGain ({ 1 }, -1.0); } },
        { "Level notes", false, [] (ManualDocument& d, int k) { return d.levelNotesMacro ({ 1, 2 }, 0.5 + 0.25 * k, 1.0); } },
        { "Restore gain", false, [] (ManualDocument& d, int) { return d.restoreGain ({ 1 }); },
          [set] (ManualDocument& d, int) { set (d, "gainDb", -6.0); } },
        { "Repair octave", false, [] (ManualDocument& d, int k) { return d.repairOctave ({ 1 }, k == 0 ? 1 : -1); } },
        { "Correct region", false, [] (ManualDocument& d, int k) {
              return d.correctRegion ({ 1.0 + k, 1.5 + k, UnvoicedKind::breath, true }); } },
        { "Restore detected region", false, [] (ManualDocument& d, int) { return d.restoreDetectedRegion (0.0, 10.0); },
          [] (ManualDocument& d, int) {
              // Lies inside the 0 to 10 s that the step restores, and is added before each call so
              // that the second one also finds something to take back.
              juce::ValueTree r ("REGION");
              r.setProperty ("start", 1.0, nullptr);
              r.setProperty ("end", 2.0, nullptr);
              d.regionEdits.appendChild (r, nullptr);
          } },
        { "Attack speed", false, [] (ManualDocument& d, int k) { return d.setAttackSpeed ({ 1 }, 1.5 + 0.25 * k); } },
        { "Edit time handles", false, [] (ManualDocument& d, int k) { return d.setTimeHandles (1, { { 0.5, 0.4 + 0.1 * k } }); } },
        { "Change timing", true, [] (ManualDocument& d, int k) { return d.changeTiming (1, 1.1 + 0.1 * k, 2.1 + 0.1 * k); } },
        { "Move timing", true, [] (ManualDocument& d, int) { return d.moveTiming ({ 1 }, 0.1); } },
        { "Quantize timing", true, [] (ManualDocument& d, int k) {
              // The grid gives one target whatever time it is asked about: 1.2 on the first call
              // and 1.3 on the second.
              return d.quantizeTiming ({ 1 }, [k] (double) { return 1.2 + 0.1 * k; }, 1.0); } },
    };

    for (const bool merging : { false, true })
    {
        for (const auto& row : rows)
        {
            ManualDocument doc;
            // The 10 dB between the two notes gives levelNotesMacro a difference to even out.
            editfixture::load (doc, 10.0, { { 1.0, 2.0, 60.0f, -20.0f }, { 3.0, 4.0, 60.0f, -30.0f } });
            doc.mergeEdits = merging;
            for (int call = 0; call < 2; ++call)
            {
                if (row.prepare)
                    row.prepare (doc, call);
                ASSERT_TRUE (row.step (doc, call)) << row.name << ", call " << call;
            }
            const bool joined = merging && row.merges;
            // Two calls leave one name when they joined and the same name twice when they did not.
            const auto expected = joined ? juce::StringArray { row.name } : juce::StringArray { row.name, row.name };
            EXPECT_EQ (editfixture::undoNames (doc), expected) << row.name << (merging ? " while merging" : "");
        }
    }
}

// Undo of every step, then redo of every step, gives back each state exactly.
TEST (EditTransactions, undoAndRedoRoundTripAMixedSession)
{
    ManualDocument doc;
    editfixture::load (doc, 10.0, { { 1.0, 2.0, 52.0f, -20.0f }, { 2.0, 3.0, 60.0f, -30.0f }, { 4.0, 5.0, 64.0f, -24.0f } });

    // The order matters: restoreTiming and restoreGain come last because they need the timing and
    // gain changes made earlier in the list to have something to restore.
    const std::function<bool()> edits[] = {
        [&] { return doc.movePitch ({ 1, 2 }, 2.0); },
        [&] { return doc.correctPitch ({ 3 }, 1.0, 0.5, nullptr, false); },
        [&] { return doc.shapeNotes ({ 1 }, Shape::fadeIn, 0.2); },
        [&] { return doc.moveTiming ({ 1 }, 0.1); },
        [&] { return doc.setTimeHandles (3, { { 0.5, 0.45 } }); },
        [&] { return doc.setAttackSpeed ({ 3 }, 1.5); },
        [&] { return doc.adjustRelativeGain ({ 2, 3 }, -3.0); },
        [&] { return doc.levelNotesMacro ({ 1, 2, 3 }, 1.0, 1.0); },
        [&] { return doc.repairOctave ({ 1 }, 1); },
        [&] { return doc.correctRegion ({ 6.0, 6.5, UnvoicedKind::sibilant, true }); },
        [&] { return doc.setVocal (false); },
        [&] { return doc.restoreTiming ({ 1, 3 }); },
        [&] { return doc.restoreGain ({ 1, 2, 3 }); },
    };

    // Entry 0 is the loaded document and entry i the document after edit i, so thirteen edits give
    // fourteen states.
    std::vector<juce::String> states { editfixture::snapshot (doc) };
    for (const auto& edit : edits)
    {
        ASSERT_TRUE (edit()) << "edit " << states.size();
        states.push_back (editfixture::snapshot (doc));
    }
    // The walks below pair each undo or redo with one state, which works only if every edit made
    // exactly one step.
    ASSERT_EQ (editfixture::undoNames (doc).size(), (int) std::size (edits));

    // Ends at 1, because i - 1 is the state to arrive at and would wrap around at zero.
    for (size_t i = states.size() - 1; i > 0; --i)
    {
        ASSERT_TRUE (doc.undoManager.undo());
        EXPECT_EQ (editfixture::snapshot (doc), states[i - 1]) << "after undoing edit " << i;
    }
    // Loading the fixture must not count as a step, so the history is used up once the loaded
    // state is back.
    EXPECT_FALSE (doc.undoManager.canUndo());
    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE (doc.undoManager.redo());
        EXPECT_EQ (editfixture::snapshot (doc), states[i]) << "after redoing edit " << i;
    }
}
