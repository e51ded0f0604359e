/*
 * Checks hard separation of joined notes, resetting edits, pasting edits from one note to others,
 * and rebuilding the detected notes. The tests start from a four-note document in which notes 1
 * and 2 touch, a gap follows, and notes 3 and 4 touch. Setup writes properties directly without
 * undo, then one document call is made and the stored properties, the notes read back and the undo
 * descriptions are compared. Refused calls must leave no difference from a snapshot taken just
 * before them. Timing expectations rest on 0.25 s notes starting at 0.25, 0.5, 1.0 and 1.25 s.
 */
#include "EditTakeFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quillo::manual::ManualDocument;
using Note = ManualDocument::Note;
using Shape = ManualDocument::Shape;
namespace ids = quillo::manual::ids;
using edittake::fourNoteDocument;
using edittake::idsOf;
using edittake::noteTree;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// A juce::ValueTree passed by value still refers to the same shared node, so the handle lands in
// the document's own note. The null undo manager keeps it out of the history.
void addHandle (juce::ValueTree note, double source, double playback)
{
    juce::ValueTree h (ids::TIME_HANDLE);
    h.setProperty (ids::source, source, nullptr);
    h.setProperty (ids::playback, playback, nullptr);
    note.appendChild (h, nullptr);
}
} // namespace

//==============================================================================
// Hard separation and connect notes

TEST (ResetPasteEdits, hardStartOnlyCutsOrClosesARealJoint)
{
    auto doc = fourNoteDocument();
    // The steps run in order on one document, so hardAfter describes the state built up so far,
    // and moving a row changes what the later ones start from.
    struct Step
    {
        const char* what;
        std::vector<int64_t> ids;
        bool on;
        bool changes;
        std::vector<int64_t> hardAfter; // notes with the key afterwards
    };
    // A joint exists only where the previous note ends at this note's start, so notes 2 and 4
    // qualify and notes 1 and 3 do not. In the mixed list, notes without a joint, the already
    // separated note 2 and the repeated 4 are passed over, and the call still succeeds through
    // note 4.
    const Step steps[] = {
        { "the first note has no note before it", { 1 }, true, false, {} },
        { "note 3 has a gap before it", { 3 }, true, false, {} },
        { "an empty list", {}, true, false, {} },
        { "an id of no note", { 99 }, true, false, {} },
        { "note 2 touches note 1", { 2 }, true, true, { 2 } },
        { "the same call again", { 2 }, true, false, { 2 } },
        { "a mixed list: only note 4 takes part", { 4, 1, 3, 2, 4 }, true, true, { 2, 4 } },
        { "connecting a note that is not separated", { 3 }, false, false, { 2, 4 } },
        { "connect note 2 again", { 2 }, false, true, { 4 } },
    };
    juce::StringArray expectedHistory;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        const auto before = edittake::snapshot (*doc);
        EXPECT_EQ (doc->setHardStart (s.ids, s.on), s.changes);
        // A call that changes something adds exactly one entry, however many ids it lists.
        if (s.changes)
            expectedHistory.insert (0, s.on ? "Hard separation" : "Connect notes"); // newest first
        else
        {
            EXPECT_EQ (edittake::differences (*doc, before), "");
        }
        EXPECT_EQ (doc->undoManager.getUndoDescriptions(), expectedHistory);
        for (int64_t id = 1; id <= 4; ++id)
        {
            const bool expected = std::find (s.hardAfter.begin(), s.hardAfter.end(), id) != s.hardAfter.end();
            // Checks the stored key as well as the note read from it: connecting must remove the
            // key, not store false.
            EXPECT_EQ (noteTree (*doc, id).hasProperty (ids::hardStart), expected) << "note " << id;
            EXPECT_EQ (doc->findNote (id)->hardStart, expected) << "note " << id;
        }
    }

    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->findNote (2)->hardStart) << "undoing the connect separates note 2 again";
}

TEST (ResetPasteEdits, hardStartTouchToleranceIsOneMicrosecond)
{
    struct Case
    {
        double startShift;
        bool takesPart;
    };
    // Note 1 ends at 0.5 s. A start 0.9 microseconds off in either direction still counts as
    // touching, while 2 microseconds leaves a gap and the call is refused.
    for (const auto& c : { Case { 0.0, true }, Case { 9e-7, true }, Case { -9e-7, true }, Case { 2e-6, false } })
    {
        SCOPED_TRACE (c.startShift);
        auto doc = fourNoteDocument();
        noteTree (*doc, 2).setProperty (ids::start, 0.5 + c.startShift, nullptr);
        EXPECT_EQ (doc->setHardStart ({ 2 }, true), c.takesPart);
    }
}

//==============================================================================
// Reset edits

TEST (ResetPasteEdits, resetReturnsEveryEditToItsDefaultAndKeepsTheOctaveRepair)
{
    auto doc = fourNoteDocument();
    auto tree = noteTree (*doc, 3);
    // Every kind of edit on note 3, which plays 50 ms early with a warp and a faster attack.
    tree.setProperty (ids::transpose, 3.0, nullptr);
    // Note 3 now starts at 0.95 s, still clear of note 2, which ends at 0.75 s.
    tree.setProperty (ids::timeOffset, -0.05, nullptr);
    tree.setProperty (ids::attackSpeed, 1.2, nullptr);
    addHandle (tree, 0.5, 0.4);
    tree.setProperty (ids::macroCentre, 0.5, nullptr);
    tree.setProperty (ids::macroTarget, 65.0, nullptr);
    tree.setProperty (ids::macroDrift, 0.5, nullptr);
    tree.setProperty (ids::levelDelta, 3.0, nullptr);
    tree.setProperty (ids::levelLift, 0.5, nullptr);
    tree.setProperty (ids::levelReduce, 0.5, nullptr);
    tree.setProperty (ids::hardStart, true, nullptr);
    tree.setProperty (ids::octaveFix, 1, nullptr);
    // Matches the octave fix of 1: the detected centre 64 plus 12. The two belong together, so the
    // reset must keep both.
    tree.setProperty (ids::centre, 76.0, nullptr);
    // Puts the shapes at the top of their ranges. The loop picks up a newly added shape by itself,
    // but the key table below has to be extended by hand.
    for (int s = 0; s < ManualDocument::numShapes; ++s)
        tree.setProperty (quillo::manual::shapeIdentifier ((Shape) s), quillo::manual::shapeRange ((Shape) s).second,
                          nullptr);
    // Makes sure the combined edits form a timing the document accepts, so that the reset starts
    // from a legal state.
    ASSERT_TRUE (doc->isPlaybackTimingValid (doc->getNotes()));
    // createCopy makes a deep copy. A plain ValueTree assignment would share the node and follow
    // the reset, and the comparison after undo would then prove nothing.
    const auto before = doc->notes.createCopy();

    ASSERT_TRUE (doc->resetEdits ({ 3 }));
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Reset edits"));

    struct Key
    {
        const juce::Identifier& key;
        juce::var expected; // void: the key is removed
    };
    // Three outcomes are mixed in this table: identity, source bounds, centre and octave fix keep
    // their values, optional keys disappear, and the remaining edits are written back as explicit
    // defaults such as a glide of 0.04.
    const Key keys[] = {
        { ids::id, (juce::int64) 3 },   { ids::start, 1.0 },          { ids::end, 1.25 },
        { ids::centre, 76.0 },          { ids::octaveFix, 1 },        { ids::transpose, 0.0 },
        { ids::timeOffset, 0.0 },       { ids::durationScale, 1.0 },  { ids::attackSpeed, {} },
        { ids::macroCentre, {} },       { ids::macroTarget, {} },     { ids::macroDrift, {} },
        { ids::levelDelta, {} },        { ids::levelLift, {} },       { ids::levelReduce, {} },
        { ids::hardStart, {} },         { ids::vibrato, 1.0 },        { ids::drift, 1.0 },
        { ids::formant, 0.0 },          { ids::glide, 0.04 },         { ids::gainDb, 0.0 },
        { ids::fadeInSeconds, 0.0 },    { ids::fadeOutSeconds, 0.0 }, { ids::fadeCurve, 1.0 },
        { ids::sibilantDb, 0.0 },       { ids::breathDb, 0.0 },       { ids::levelTransition, 0.02 },
    };
    // tree was fetched before the reset, so reading the new values through it also shows that the
    // reset changes the note's node in place and does not swap it for a new one.
    for (const auto& k : keys)
    {
        SCOPED_TRACE (k.key.toString());
        if (k.expected.isVoid())
            EXPECT_FALSE (tree.hasProperty (k.key));
        else
            EXPECT_EQ (tree.getProperty (k.key), k.expected);
    }
    EXPECT_EQ (tree.getNumChildren(), 0) << "the time handles are gone";

    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (before));
    ASSERT_TRUE (doc->undoManager.redo());
    EXPECT_DOUBLE_EQ (doc->findNote (3)->transpose, 0.0);
}

TEST (ResetPasteEdits, resetMovesANoteBackAndLetsAJoinedNeighbourKeepItsTiming)
{
    auto doc = fourNoteDocument();
    // Note 4 alone moved 0.2 s later; nothing lies at its source position.
    noteTree (*doc, 4).setProperty (ids::timeOffset, 0.2, nullptr);
    // Note 1 moved 50 ms later: note 2, joined to it, starts later too and keeps its end.
    ASSERT_TRUE (doc->moveTiming ({ 1 }, 0.05));
    ASSERT_NEAR (doc->findNote (2)->playbackStart(), 0.55, 1e-9);

    // Note 1 returns to 0.25 to 0.5 s. Note 2 is not listed and nothing overlaps, so it keeps its
    // shortened timing and a 50 ms gap appears between them.
    ASSERT_TRUE (doc->resetEdits ({ 1, 4 }));
    EXPECT_DOUBLE_EQ (doc->findNote (4)->timeOffset, 0.0);
    EXPECT_DOUBLE_EQ (doc->findNote (1)->timeOffset, 0.0);
    EXPECT_NEAR (doc->findNote (2)->playbackStart(), 0.55, 1e-9) << "the joint opens";
    EXPECT_NEAR (doc->findNote (2)->playbackEnd(), 0.75, 1e-9);
    // Note 4's offset was written without the undo manager, so just the move and the reset show
    // up, newest first.
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ({ "Reset edits", "Move timing" }));
}

TEST (ResetPasteEdits, resetThroughTheRetimingWhenItsSourcePositionIsTaken)
{
    // Note 1 moved 0.1 s later with note 2 following: note 1 now plays over note 2's source
    // start, so resetting note 2 alone would overlap it. The retiming pulls note 1's end back
    // to note 2's start instead.
    auto doc = fourNoteDocument();
    // Note 1 plays from 0.35 to 0.6 s, and note 2 is squeezed into 0.6 to 0.75 s.
    ASSERT_TRUE (doc->moveTiming ({ 1 }, 0.1));
    ASSERT_NEAR (doc->findNote (2)->playbackStart(), 0.6, 1e-9);

    ASSERT_TRUE (doc->resetEdits ({ 2 }));
    const auto first = *doc->findNote (1);
    const auto second = *doc->findNote (2);
    EXPECT_DOUBLE_EQ (second.timeOffset, 0.0);
    EXPECT_DOUBLE_EQ (second.durationScale, 1.0);
    EXPECT_NEAR (first.timeOffset, 0.1, 1e-12) << "the neighbour keeps its start";
    EXPECT_NEAR (first.playbackEnd(), 0.5, 1e-9) << "and ends where the reset note starts";
    // Note 1 keeps its start at 0.35 s and must end at 0.5 s, so 0.15 s of playback for 0.25 s of
    // source gives a scale of 0.6.
    EXPECT_NEAR (first.durationScale, 0.6, 1e-9);

    // The neighbour's new length belongs to the same step as the reset, so one undo restores both
    // notes.
    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_NEAR (doc->findNote (1)->durationScale, 1.0, 1e-12);
    EXPECT_NEAR (doc->findNote (2)->playbackStart(), 0.6, 1e-9);
}

TEST (ResetPasteEdits, resetRefusals)
{
    struct Case
    {
        const char* what;
        std::vector<int64_t> ids;
        std::function<void (ManualDocument&)> prepare;
    };
    // In the last case note 2 plays from 0.8 to 1.05 s and covers note 3's source start at 1.0 s.
    // With note 3 back at 1.0 to 1.25 s, note 4 would have to fill 1.25 to 1.8 s, which is 0.55 s
    // for 0.25 s of source, or a scale of 2.2.
    const Case cases[] = {
        { "an empty list", {}, [] (ManualDocument&) {} },
        { "an id of no note", { 3, 12 }, [] (ManualDocument&) {} },
        { "the source position is taken in playback and the follower cannot stretch",
          { 3 },
          [] (ManualDocument& d)
          {
              // Notes 2, 3 and 4 all play 0.3 s late; note 2 then covers note 3's source start,
              // and note 4, joined to note 3, would have to play 2.2 times slower.
              for (int64_t id : { 2, 3, 4 })
                  noteTree (d, id).setProperty (ids::timeOffset, 0.3, nullptr);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        c.prepare (*doc);
        // Gives note 3 something to reset, so a refusal cannot be put down to there being nothing
        // to change. It must come before the snapshot.
        noteTree (*doc, 3).setProperty (ids::gainDb, -6.0, nullptr);
        const auto before = edittake::snapshot (*doc);
        EXPECT_FALSE (doc->resetEdits (c.ids));
        EXPECT_EQ (edittake::differences (*doc, before), "");
    }
}

//==============================================================================
// Paste note edits

TEST (ResetPasteEdits, pasteClampsIntoTheRangesAndRefusesNonFiniteValues)
{
    struct Case
    {
        const char* what;
        std::function<void (Note&)> source;
        bool pastes;
        const juce::Identifier* key;
        double written;
    };
    // Finite values are clamped: 30 becomes 24, and -20 becomes 12 * log2(1 / 1.7), about -9.19.
    // That ratio is divided in float before widening so that it equals the stored limit. A formant
    // of -3 is in range and passes unchanged. The refusal rows have no key to check, hence the
    // null pointers.
    const Case cases[] = {
        { "transpose 30", [] (Note& n) { n.transpose = 30.0; }, true, &ids::transpose, 24.0 },
        { "transpose -20", [] (Note& n) { n.transpose = -20.0; }, true, &ids::transpose,
          12.0 * std::log2 ((double) (1.0f / 1.7f)) },
        { "fade curve 10", [] (Note& n) { n.fadeCurve = 10.0; }, true, &ids::fadeCurve, 4.0 },
        { "vibrato -1", [] (Note& n) { n.vibrato = -1.0; }, true, &ids::vibrato, 0.0 },
        { "gain +30 dB", [] (Note& n) { n.gainDb = 30.0; }, true, &ids::gainDb, 24.0 },
        { "formant -3", [] (Note& n) { n.formant = -3.0; }, true, &ids::formant, -3.0 },
        { "NaN gain", [] (Note& n) { n.gainDb = notANumber; }, false, nullptr, 0.0 },
        { "infinite glide", [] (Note& n) { n.glide = std::numeric_limits<double>::infinity(); }, false, nullptr, 0.0 },
        { "NaN transpose", [] (Note& n) { n.transpose = notANumber; }, false, nullptr, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        // Only note 2 gets a pitch macro. The paste writes a transpose, and it must remove the
        // macro keys rather than leave them beside it.
        noteTree (*doc, 2).setProperty (ids::macroTarget, 64.0, nullptr);
        noteTree (*doc, 2).setProperty (ids::macroCentre, 1.0, nullptr);
        Note copied;
        c.source (copied);
        const auto before = edittake::snapshot (*doc);
        // A NaN or infinite field refuses the whole paste for both notes; it is not clamped or
        // skipped. The ids are given out of order on purpose to show that order does not matter.
        EXPECT_EQ (doc->pasteNoteEdits ({ 2, 1 }, copied), c.pastes);
        if (! c.pastes)
        {
            EXPECT_EQ (edittake::differences (*doc, before), "");
            // Must come before the checks below, because c.key is null in the refusal rows and
            // they dereference it.
            continue;
        }
        EXPECT_EQ (doc->undoManager.getUndoDescriptions(), juce::StringArray ("Paste note edits"));
        for (int64_t id : { 1, 2 })
        {
            EXPECT_DOUBLE_EQ ((double) noteTree (*doc, id).getProperty (*c.key), c.written) << "note " << id;
            EXPECT_FALSE (noteTree (*doc, id).hasProperty (ids::macroTarget)) << "the pitch macro ends";
        }
        EXPECT_DOUBLE_EQ (doc->findNote (3)->transpose, 0.0) << "unlisted notes stay";
    }

    auto doc = fourNoteDocument();
    const auto before = edittake::snapshot (*doc);
    EXPECT_FALSE (doc->pasteNoteEdits ({}, Note {}));
    // Note 1 exists, but the unknown id 9 stops the paste for the entire list.
    EXPECT_FALSE (doc->pasteNoteEdits ({ 1, 9 }, Note {}));
    EXPECT_EQ (edittake::differences (*doc, before), "");
}

TEST (ResetPasteEdits, pastedAttackSpeedOnlyWhereTheNoteHasNoHandlesAndStaysValid)
{
    struct Case
    {
        const char* what;
        double pastedSpeed;
        std::function<void (juce::ValueTree)> target;
        juce::var stored; // void: no key
    };
    // A speed of 1 is stored as no key. Unlike a NaN gain, a NaN speed does not refuse the paste
    // but counts as 1. In the last row the 0.25 s note plays in 0.125 s, which leaves no room for
    // an attack at half speed, so the speed is left out and the note stays without the key.
    const Case cases[] = {
        { "plain note takes 1.5", 1.5, [] (juce::ValueTree) {}, 1.5 },
        { "speed 3 is clamped to 2", 3.0, [] (juce::ValueTree) {}, 2.0 },
        { "speed 1 removes the key", 1.0, [] (juce::ValueTree t) { t.setProperty (ids::attackSpeed, 1.3, nullptr); },
          {} },
        { "a NaN speed counts as 1", notANumber,
          [] (juce::ValueTree t) { t.setProperty (ids::attackSpeed, 1.3, nullptr); }, {} },
        { "a note with time handles keeps its speed", 1.5,
          [] (juce::ValueTree t)
          {
              addHandle (t, 0.5, 0.5);
              t.setProperty (ids::attackSpeed, 0.8, nullptr);
          },
          0.8 },
        { "a squeezed note without room for the attack keeps its speed", 0.5,
          [] (juce::ValueTree t) { t.setProperty (ids::durationScale, 0.5, nullptr); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto doc = fourNoteDocument();
        auto tree = noteTree (*doc, 2);
        c.target (tree);
        Note copied;
        copied.attackSpeed = c.pastedSpeed;
        // Gives the paste a second, harmless edit, which shows that skipping or clamping the speed
        // does not hold back the other values.
        copied.transpose = 1.0;
        ASSERT_TRUE (doc->pasteNoteEdits ({ 2 }, copied));
        EXPECT_DOUBLE_EQ (doc->findNote (2)->transpose, 1.0) << "the rest of the paste goes through";
        if (c.stored.isVoid())
            EXPECT_FALSE (tree.hasProperty (ids::attackSpeed));
        else
            EXPECT_EQ (tree.getProperty (ids::attackSpeed), c.stored);
        // Whichever speed was chosen, the note must still meet its own timing rules afterwards.
        EXPECT_TRUE (doc->findNote (2)->isTimingValid());
    }
}

TEST (ResetPasteEdits, pasteUndoRedoRoundTrip)
{
    auto doc = fourNoteDocument();
    Note copied;
    copied.transpose = -2.0;
    copied.gainDb = -6.0;
    copied.fadeInSeconds = 0.05;
    copied.attackSpeed = 1.5;
    const auto before = doc->notes.createCopy();
    // The repeated id 3 must not produce a second step: a single undo has to bring back the copy
    // taken before the paste.
    ASSERT_TRUE (doc->pasteNoteEdits ({ 4, 3, 3 }, copied));
    const auto after = doc->notes.createCopy();
    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (before));
    ASSERT_TRUE (doc->undoManager.redo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (after));
    EXPECT_DOUBLE_EQ (doc->findNote (3)->gainDb, -6.0);
    EXPECT_DOUBLE_EQ (doc->findNote (4)->attackSpeed, 1.5);
}

//==============================================================================
// Restore detected notes

TEST (ResetPasteEdits, restoreDetectedNotesBuildsFreshNotesWithNewIds)
{
    auto doc = fourNoteDocument();
    // Notes 1 to 4 exist, so the second half of the split gets id 5 and the next free id becomes
    // 6.
    ASSERT_EQ (doc->splitNote (1, 0.375), std::optional<int64_t> (5));
    // Makes note 3 differ from its detected state, so the checks on octave fix and gain below show
    // that restored notes come from the analysis and not from the edited ones.
    noteTree (*doc, 3).setProperty (ids::octaveFix, 1, nullptr);
    noteTree (*doc, 3).setProperty (ids::gainDb, -9.0, nullptr);
    ASSERT_TRUE (doc->setVocal (false));
    const auto edited = doc->notes.createCopy();
    const auto editedIds = idsOf (*doc);

    ASSERT_TRUE (doc->restoreDetectedNotes());
    EXPECT_EQ (doc->undoManager.getUndoDescriptions(),
               juce::StringArray ({ "Restore detected notes", "Vocal handling off", "Split note" }));
    // Restored notes take new ids from the counter and do not reuse 1 to 4, which leaves the
    // counter at 10.
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 6, 7, 8, 9 }));
    EXPECT_EQ (doc->nextNoteId, 10);
    EXPECT_FALSE (doc->isVocal()) << "vocal handling is not touched";
    const float centres[] = { 60.0f, 62.0f, 64.0f, 65.0f };
    const auto restored = doc->getNotes();
    for (size_t k = 0; k < restored.size(); ++k)
    {
        EXPECT_FLOAT_EQ (restored[k].centre, centres[k]);
        EXPECT_FLOAT_EQ (restored[k].confidence, 0.9f);
        EXPECT_EQ (restored[k].octaveFix, 0);
        EXPECT_DOUBLE_EQ (restored[k].gainDb, 0.0);
        EXPECT_DOUBLE_EQ (restored[k].glide, 0.04);
    }

    ASSERT_TRUE (doc->undoManager.undo());
    EXPECT_TRUE (doc->notes.isEquivalentTo (edited));
    EXPECT_EQ (idsOf (*doc), editedIds);
    // The id counter lies outside the undo history. If undo set it back to 6, a later note could
    // share an id with one of the notes that redo brings back.
    EXPECT_EQ (doc->nextNoteId, 10) << "the old ids come back; the new ones are not handed out again";
    ASSERT_TRUE (doc->undoManager.redo());
    EXPECT_EQ (idsOf (*doc), (std::vector<int64_t> { 6, 7, 8, 9 }));
    // After the redo, the next split takes 10 and does not clash with the restored 6 to 9.
    EXPECT_EQ (doc->splitNote (6, 0.375), std::optional<int64_t> (10));

    // A document that has a source but no analysis has nothing to rebuild from, so the call fails
    // and records no step.
    auto bare = std::make_unique<ManualDocument>();
    bare->reset (edittake::sourceFor (3.0));
    EXPECT_FALSE (bare->restoreDetectedNotes());
    EXPECT_TRUE (bare->undoManager.getUndoDescriptions().isEmpty());
}
