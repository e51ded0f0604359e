// The replaced-edits stack, "Restore earlier edits" and the algorithm change on a real take.

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quillo::manual;
using namespace sessiontest;
using Status = ManualSession::Status;

namespace
{
// A minimal tree whose number identifies it. The stack tests need only a valid tree and never
// restore these into a document.
juce::ValueTree archiveNumbered (int n)
{
    juce::ValueTree tree ("QUILLO_MANUAL");
    tree.setProperty ("n", n, nullptr);
    return tree;
}

struct EditedTake
{
    // An imported take with four notes, file and processing both at 44.1 kHz. ASSERT macros cannot
    // be used in a constructor, so the outcome goes into `ready` and each test asserts it first.
    EditedTake()
    {
        writeWav (file, { makeOffGridTake (44100.0, { 57.3, 60.65, 62.25, 64.7 }).samples }, 44100.0);
        session.setProcessingRate (44100.0);
        ready = importAndWait (session, file);
    }
    double transposeOfFirst() const { return session.document.getNote (0).transpose; }
    // The move is relative, so two calls of 1.0 leave the note at 2 semitones. markEdited() tells
    // the session that the document has changed and a render is due.
    void moveFirst (double semitones)
    {
        session.document.movePitch ({ session.document.getNote (0).id }, semitones);
        session.markEdited();
    }

    // The folder precedes the session so that it is destroyed after it, while `file` is built from
    // the folder and must follow it.
    ScratchFolder folder;
    juce::File file = folder.dir.getChildFile ("Lead.wav");
    ManualSession session;
    bool ready = false;
};
} // namespace

TEST (ReplacedEdits, eighteenPushesKeepTheNewestInTheSlotAndSixteenBeforeIt)
{
    ManualSession session;
    session.pushReplacedEdits ({});
    EXPECT_FALSE (session.replacedEditsSlot().isValid()) << "an invalid tree changes nothing";
    // The newest tree sits in the slot and the earlier ones in the list, newest first. After 18
    // pushes the slot holds 18 and the list 17 down to 2; number 1 has been dropped.
    for (int n = 1; n <= 18; ++n)
        session.pushReplacedEdits (archiveNumbered (n));
    session.pushReplacedEdits ({});
    EXPECT_EQ ((int) session.replacedEditsSlot()["n"], 18);
    ASSERT_EQ (session.replacedEditsList().size(), 16u);
    EXPECT_EQ ((int) session.replacedEditsList().front()["n"], 17);
    EXPECT_EQ ((int) session.replacedEditsList().back()["n"], 2) << "the very first is gone";

    // Popping hands out the slot's tree and moves the front of the list up into it, so the list
    // shrinks from 16 to 15.
    EXPECT_EQ ((int) session.popReplacedEdits()["n"], 18);
    EXPECT_EQ ((int) session.replacedEditsSlot()["n"], 17);
    EXPECT_EQ (session.replacedEditsList().size(), 15u);
}

TEST (ReplacedEdits, restoringTwiceSwapsTheTwoSetsOfEdits)
{
    EditedTake t;
    ASSERT_TRUE (t.ready);
    EXPECT_FALSE (t.session.restoreEarlierEdits()) << "nothing to restore";

    t.moveFirst (1.0);
    // Archives the take at 1 semitone before the second move, so the stack and the document hold
    // different edits to swap.
    t.session.pushReplacedEdits (t.session.document.toArchive());
    t.moveFirst (1.0); // now 2 semitones
    ASSERT_TRUE (waitForRender (t.session));

    // Each restore exchanges document and slot: the first brings back 1 and puts 2 aside, the
    // second the reverse, the third 1 again. As it is an exchange, the list stays empty however
    // often it is repeated.
    for (const double expected : { 1.0, 2.0, 1.0 })
    {
        ASSERT_TRUE (t.session.restoreEarlierEdits());
        EXPECT_NEAR (t.transposeOfFirst(), expected, 1e-9);
        EXPECT_EQ (t.session.getMessage(),
                   "The earlier edits are back; the ones you had are kept aside (restore again to swap).");
        EXPECT_TRUE (t.session.isRenderNeeded()) << "restored edits are rendered";
        ASSERT_TRUE (waitForRender (t.session));
    }
    EXPECT_TRUE (t.session.replacedEditsList().empty());
}

TEST (ReplacedEdits, editsMadeOnAudioOfAnotherLengthAreRefusedWithTheirMessageAndStayOnTheStack)
{
    EditedTake t;
    ASSERT_TRUE (t.ready);
    auto earlier = t.session.document.toArchive();
    // A ValueTree is a handle to shared data, so changing `source` changes `earlier` too. 88
    // samples at 44.1 kHz are just under 2 ms, already enough to be refused.
    auto source = earlier.getChildWithName ("SOURCE");
    source.setProperty ("length", (juce::int64) source["length"] + 88, nullptr); // 2 ms more at 44.1 kHz
    t.session.pushReplacedEdits (earlier);

    EXPECT_FALSE (t.session.restoreEarlierEdits());
    EXPECT_EQ (t.session.getMessage(),
               "The earlier edits were made on audio of a different length; they cannot be placed on this audio.");
    // A refused restore must not use up the entry: it stays in the slot and nothing is pushed
    // behind it.
    EXPECT_TRUE (t.session.replacedEditsSlot().isEquivalentTo (earlier));
    EXPECT_TRUE (t.session.replacedEditsList().empty());
}

TEST (AlgorithmChange, anotherEngineAnalysesAgainAndTheEarlierEditsComeBackOnTheirOwn)
{
    EditedTake t;
    ASSERT_TRUE (t.ready);
    t.moveFirst (1.0);
    ASSERT_TRUE (waitForRender (t.session));

    EXPECT_FALSE (t.session.setAlgorithm (AlgorithmKind::automatic)) << "the current kind";
    EXPECT_FALSE (t.session.setAlgorithm (AlgorithmKind::polySustain)) << "experimental while the setting is off";

    // Another engine means a new analysis. The notes with their transposition are put aside first,
    // which is why the slot is valid afterwards.
    ASSERT_TRUE (t.session.setAlgorithm (AlgorithmKind::general));
    EXPECT_EQ (t.session.getStatus(), Status::preparing);
    ASSERT_TRUE (waitForRender (t.session));
    EXPECT_EQ (t.session.document.algorithm.algorithm, AlgorithmKind::general);
    EXPECT_EQ (t.session.getMessage(), "Analysed again as General (Algorithm menu: restore earlier edits).");
    EXPECT_TRUE (t.session.statusText().contains (" region")) << t.session.statusText();
    ASSERT_TRUE (t.session.replacedEditsSlot().isValid());

    // These edits belong to a different engine than the current one, so the restore starts another
    // analysis, and the edits are checked only after waiting for it.
    ASSERT_TRUE (t.session.restoreEarlierEdits());
    ASSERT_TRUE (waitForRender (t.session));
    EXPECT_NE (t.session.document.algorithm.algorithm, AlgorithmKind::general);
    EXPECT_EQ (t.session.getMessage(), "The earlier edits are back, analysed as Solo Melody.");
    EXPECT_NEAR (t.transposeOfFirst(), 1.0, 1e-9);
}

TEST (AlgorithmChange, aKindThatResolvesToTheSameEngineOnlyRelabelsTheDocument)
{
    EditedTake t;
    ASSERT_TRUE (t.ready);
    // `choice` is the engine in use and `algorithm` the kind that was asked for. The take starts
    // as automatic, resolved to soloMelody, so asking for soloMelody changes the label alone.
    ASSERT_EQ (t.session.document.algorithm.choice, AlgorithmKind::soloMelody);
    const auto snapshot = t.session.snapshot;
    ASSERT_TRUE (t.session.setAlgorithm (AlgorithmKind::soloMelody));
    EXPECT_EQ (t.session.document.algorithm.algorithm, AlgorithmKind::soloMelody);
    EXPECT_FALSE (t.session.hasLoadJob());
    EXPECT_FALSE (t.session.isRenderNeeded());
    ASSERT_TRUE (t.session.setAlgorithm (AlgorithmKind::automatic));
    EXPECT_FALSE (t.session.hasLoadJob());
    // The snapshot from before both changes is still the ready one, so the finished render is
    // kept.
    EXPECT_EQ (t.session.readySnapshot(), snapshot) << "nothing new to render";
}

TEST (SessionHostCache, theStackIsCopiedIntoTheCacheOnlyWhenItChangedAndTheFlagsAreSeenWithoutACount)
{
    ManualSession session;
    for (int n = 1; n <= 3; ++n)
        session.pushReplacedEdits (archiveNumbered (n));
    session.refreshCachedState();
    // Reads the state from another thread, as a host may, and joins before returning so that the
    // tree is complete.
    const auto saved = [&session] {
        juce::ValueTree tree;
        std::thread host ([&] { tree = session.stateForHost(); });
        host.join();
        return tree;
    };
    EXPECT_TRUE (saved().isEquivalentTo (session.saveState()));

    session.refreshCachedState(); // the same stack moves into the new cached tree
    EXPECT_TRUE (saved().isEquivalentTo (session.saveState()));
    // Three children: the slot's tree and the two in the list. Refreshing twice with an unchanged
    // stack must neither lose nor double them.
    EXPECT_EQ (saved().getChildWithName ("REPLACED_EDITS").getNumChildren(), 3);

    session.popReplacedEdits();
    session.refreshCachedState();
    EXPECT_EQ (saved().getChildWithName ("REPLACED_EDITS").getNumChildren(), 2);

    // A flag set without counting a change reaches the cache within about a second of polls.
    session.active.store (true);
    session.poll();
    EXPECT_FALSE ((bool) saved()["active"]) << "less than a second since the last refresh";
    // Slightly more than the one second that has to pass before poll() refreshes the cache without
    // a counted change.
    juce::Thread::sleep (1100);
    session.poll();
    EXPECT_TRUE ((bool) saved()["active"]);
}
