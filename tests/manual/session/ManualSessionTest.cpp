/*
 * Drives session objects directly, with no processor around them, and checks their status flags,
 * tempo and retiming rules, saved state and the take audio a project carries. Small helpers build
 * a source record, a saved tree, a tempo map and an embedded record; the tests hand these to a
 * session and read back its public fields, messages and saved tree. Steps posted from another
 * thread take effect only while the message loop runs, so the tests pump it before judging their
 * outcome. The folder for written-out takes is one setting for the whole process, so tests that
 * could write there redirect it first.
 */
#include "manual/session/ManualSession.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using quillo::manual::ManualSession;
using quillo::manual::TempoChoice;

namespace
{
// Root type for the trees built by hand below; the save test also checks that a session writes
// this same type.
const juce::Identifier sessionType { "QUILLO_MANUAL_SESSION" };

// Blocks the calling thread while queued messages run, so it belongs on the message thread. Longer
// waits are written as loops of short pumps, which end as soon as the awaited state is reached.
void pumpMessages (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// 96000 samples at 48000 Hz make a take of 2.0 seconds, the duration a restore test expects later.
// The id and the default hash together give the key "take-1/a1b2c3d4", which the tempo trees must
// name as their source.
SourceRecord makeRecord (const juce::String& path, const juce::String& hash = "a1b2c3d4")
{
    SourceRecord r;
    r.id = "take-1";
    r.name = "Take";
    r.path = path;
    r.sampleRate = 48000.0;
    r.channels = 1;
    r.length = 96000;
    r.hash = hash;
    return r;
}

// A session state tree holding a readable archive of a take at `path`.
juce::ValueTree stateWithTake (const juce::String& path, const juce::String& hash = "a1b2c3d4")
{
    // A separate session writes the tree, so it has the form a real save has. The active flag is
    // set because a new session has it off: a restore that skipped it would show.
    ManualSession writer;
    writer.document.reset (makeRecord (path, hash));
    writer.active.store (true);
    return writer.saveState();
}

// A steady tempo over ten seconds: 120 bpm puts the second point at 10 * 120 / 60 = beat 20. Two
// points are the fewest a session accepts as a tempo.
TempoMap twoPointMap (double bpm)
{
    TempoMap map;
    map.points = { { 0.0, 0.0 }, { 10.0, 10.0 * bpm / 60.0 } };
    map.signatures = { { 0.0, 3, 4 } };
    return map;
}

// Points the embedded folder into a random scratch folder for as long as it lives. Declare it
// before the session in a test, so that the session is destroyed first, while the folder still
// exists.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tessivo-session-test-" + juce::String::toHexString (juce::Random().nextInt64()));
    // Read as a member initialiser, thus before the constructor body redirects the setting. Read
    // any later, it would hold the scratch path and the destructor would restore the wrong folder.
    juce::File previous = ManualSession::embeddedFolder();
    TempFolder()
    {
        dir.createDirectory();
        // The subfolder is only named here, not created: tests that expect no write check that it
        // does not exist.
        ManualSession::setEmbeddedFolderForTesting (dir.getChildFile ("Embedded"));
    }
    ~TempFolder()
    {
        // The setting outlives this object; left as it is, it would send later tests to a deleted
        // folder.
        ManualSession::setEmbeddedFolderForTesting (previous);
        dir.deleteRecursively();
    }
};

// The bytes are a repeating pattern, not audio (byte 37 holds 259 cut to 3), so this record suits
// tests that look at names and ownership. Tests that load the take use sessiontest::embeddedTake
// instead.
EmbeddedAudio makeEmbedded (const juce::String& fingerprint, const juce::String& extension, size_t bytes = 1000)
{
    auto block = std::make_shared<juce::MemoryBlock> (bytes);
    for (size_t i = 0; i < bytes; ++i)
        static_cast<char*> (block->getData())[i] = (char) (i * 7);
    // The extension comes before the fingerprint here, the reverse of the parameters. Both are
    // strings, so swapping them would still compile.
    return { block, extension, fingerprint };
}
} // namespace

//==============================================================================
TEST (ManualSession, newSessionIsIdleNotBusyNotReadyAndBindingToAraMakesItReady)
{
    ManualSession session;
    EXPECT_EQ (session.getStatus(), ManualSession::Status::idle);
    EXPECT_FALSE (session.isBusy());
    EXPECT_FALSE (session.isReady());
    EXPECT_FALSE (session.active.load());
    EXPECT_TRUE (session.liveAutoCorrection.load());
    EXPECT_DOUBLE_EQ (session.retimedStart.load(), -1.0);
    EXPECT_DOUBLE_EQ (session.snapshotRate(), 0.0);

    // Binding is enough by itself: this session has no take, yet it counts as ready from here on.
    session.markBoundToARA();
    EXPECT_TRUE (session.isReady());
    EXPECT_FALSE (session.isBusy());
}

TEST (ManualSession, processingRateIsStoredAtOnceFromAnyThreadIncludingZero)
{
    ManualSession session;
    session.setProcessingRate (48000.0);
    EXPECT_DOUBLE_EQ (session.processingRate.load(), 48000.0);

    // The check follows the join with no messages pumped in between, so the calling thread itself
    // must have stored the rate; a posted step would come too late.
    std::thread host ([&] { session.setProcessingRate (96000.0); });
    host.join();
    EXPECT_DOUBLE_EQ (session.processingRate.load(), 96000.0);
    pumpMessages();

    // Zero is kept as given, not ignored or replaced by the last good rate.
    session.setProcessingRate (0.0);
    EXPECT_DOUBLE_EQ (session.processingRate.load(), 0.0);
}

TEST (ManualSession, postedStepIsDroppedWhenTheSessionHasGone)
{
    int ran = 0;
    {
        auto session = std::make_unique<ManualSession>();
        // Off the message thread the step is queued, not run. The session is destroyed at the end
        // of this block before any message is pumped, so the step comes up with its session gone.
        std::thread host ([&] { session->onMessageThreadLater ([&] { ++ran; }); });
        host.join();
    }
    // Gives the queued step its turn; without the pump the count would stay 0 whether or not the
    // step is dropped.
    pumpMessages();
    EXPECT_EQ (ran, 0);

    ManualSession session;
    session.onMessageThreadLater ([&] { ++ran; }); // on the message thread: runs at once
    EXPECT_EQ (ran, 1);
}

TEST (ManualSession, timelineStartClampsNegativeAndIgnoresNonFinite)
{
    ManualSession session;
    session.setTimelineStart (12.5);
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 12.5);
    session.setTimelineStart (-3.0);
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 0.0);
    // A value other than 0 is set first, so that ignoring NaN and infinity can be told apart from
    // clamping them to 0.
    session.setTimelineStart (4.0);
    session.setTimelineStart (std::numeric_limits<double>::quiet_NaN());
    session.setTimelineStart (std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 4.0);
}

TEST (ManualSession, takeTempoNeedsTwoPointsAndAUsableSourceAndBelongsToThatTake)
{
    ManualSession session;
    // The map itself is good, with two points; it is refused because the document names no take
    // yet.
    session.setTakeTempo (twoPointMap (120.0));
    EXPECT_EQ (session.takeTempo(), nullptr) << "no usable source";

    session.document.reset (makeRecord ("/nowhere/take.wav"));
    // Now the source is usable and the map is too short, so the point count alone decides.
    TempoMap one;
    one.points = { { 0.0, 0.0 } };
    session.setTakeTempo (one);
    EXPECT_EQ (session.takeTempo(), nullptr);

    session.setTakeTempo (twoPointMap (120.0));
    ASSERT_NE (session.takeTempo(), nullptr);
    EXPECT_EQ (session.tempoSourceKey(), "take-1/a1b2c3d4");

    // Same id and path, only the hash differs: the key is no longer the one the tempo was stored
    // under, so the tempo stops applying.
    session.document.reset (makeRecord ("/nowhere/take.wav", "ffff"));
    EXPECT_EQ (session.takeTempo(), nullptr) << "a tempo stored for one take never applies to another";
}

TEST (ManualSession, retimeMapIsEmptyForIdentityAraAndZeroLengthAndSetOtherwise)
{
    ManualSession session;
    session.document.reset (makeRecord ("/nowhere/take.wav"));
    session.setTakeTempo (twoPointMap (120.0));
    // Set by hand because no audio is loaded; the end of the retime map follows from this length.
    session.duration.store (2.0);

    // The third field switches stretching and the last is the key of the take the choice belongs
    // to. The tempo equals the take's own, so there is nothing to retime.
    TempoChoice same { twoPointMap (120.0), true, true, session.tempoSourceKey() };
    session.setTempoChoice (same);
    EXPECT_FALSE (session.retimeMap().has_value()) << "identity";

    // Two seconds at 120 bpm hold 4 beats, which last 4 seconds at 60 bpm. The last point is
    // therefore { 4.0, 2.0 }: retimed seconds first, seconds in the take second.
    session.setTempoChoice ({ twoPointMap (60.0), true, true, session.tempoSourceKey() });
    const auto map = session.retimeMap();
    ASSERT_TRUE (map.has_value());
    ASSERT_GE (map->points.size(), 2u);
    EXPECT_NEAR (map->points.front().first, 0.0, 1e-9);
    EXPECT_NEAR (map->points.back().second, 2.0, 1e-6);
    EXPECT_NEAR (map->points.back().first, 4.0, 1e-6) << "half the tempo, twice as long";

    session.setTempoChoice ({ twoPointMap (60.0), true, false, session.tempoSourceKey() });
    EXPECT_FALSE (session.retimeMap().has_value()) << "stretch off";

    // Stretch goes back on, so the empty map that follows can only come from the zero length.
    session.setTempoChoice ({ twoPointMap (60.0), true, true, session.tempoSourceKey() });
    session.duration.store (0.0);
    EXPECT_FALSE (session.retimeMap().has_value()) << "zero length";

    // The length is restored for the same reason: only the ARA binding is left to explain the
    // empty map.
    session.duration.store (2.0);
    session.markBoundToARA();
    EXPECT_FALSE (session.retimeMap().has_value()) << "ARA";
}

//==============================================================================
TEST (ManualSessionState, tempoTextReadsTheDocumentedCases)
{
    // The numerator and denominator are those of the first signature kept; they are not compared
    // when the row expects none.
    struct Case
    {
        const char* points;
        const char* signatures;
        size_t pointCount;
        size_t signatureCount;
        int numerator, denominator;
    };
    // A signature reads as start beat, numerator, denominator. Values out of range are clamped,
    // not dropped: 0/64 becomes 1/32 and -3/5 becomes 1/5, so a denominator need not be a power of
    // two. With a single point the valid 4/4 goes too, as the whole map is empty. In the fifth row
    // "0,4" lacks a field, which makes "1,3,4" the first signature.
    const Case cases[] = {
        { "0,0 2,4", "0,4,4", 2, 1, 4, 4 },
        { "0,0 2,4", "0,0,64", 2, 1, 1, 32 },
        { "0,0 2,4", "0,-3,5", 2, 1, 1, 5 },
        { "0,0", "0,4,4", 0, 0, 0, 0 },                 // a single point gives an empty map
        { "0,0 1 2,4,5 x,y 3,6", "0,4 1,3,4", 3, 1, 3, 4 }, // malformed tokens are skipped
        { "", "", 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree tree ("TAKE_TEMPO");
        tree.setProperty ("points", c.points, nullptr);
        tree.setProperty ("signatures", c.signatures, nullptr);
        const auto map = ManualSession::readTempoPoints (tree);
        SCOPED_TRACE (juce::String (c.points) + " | " + c.signatures);
        // The counts are asserted, not just expected, so that a wrong one ends the test before
        // index 0 is read from an empty list.
        ASSERT_EQ (map.points.size(), c.pointCount);
        ASSERT_EQ (map.signatures.size(), c.signatureCount);
        if (c.signatureCount > 0)
        {
            EXPECT_EQ (map.signatures[0].numerator, c.numerator);
            EXPECT_EQ (map.signatures[0].denominator, c.denominator);
        }
    }
}

TEST (ManualSessionState, tempoTextRoundTripsExactly)
{
    TempoMap map;
    // Thirds and sevenths have no finite decimal form, and the last pair has many digits: text
    // written with too few digits would come back as different doubles.
    map.points = { { 0.1, 0.0 }, { 1.0 / 3.0, 2.0 / 7.0 }, { 12345.678901234567, 9876.54321 } };
    map.signatures = { { 0.0, 4, 4 }, { 17.25, 7, 8 } };
    juce::ValueTree tree ("TAKE_TEMPO");
    ManualSession::writeTempoPoints (tree, map);
    // Spaces separate the points, so one at either end would be a separator with nothing beside
    // it.
    EXPECT_FALSE (tree["points"].toString().startsWithChar (' '));
    EXPECT_FALSE (tree["points"].toString().endsWithChar (' '));

    const auto back = ManualSession::readTempoPoints (tree);
    ASSERT_EQ (back.points.size(), map.points.size());
    for (size_t i = 0; i < map.points.size(); ++i)
    {
        // Compared with no tolerance: a rounding loss, however small, would add up over repeated
        // saves and loads.
        EXPECT_EQ (back.points[i].seconds, map.points[i].seconds);
        EXPECT_EQ (back.points[i].beats, map.points[i].beats);
    }
    ASSERT_EQ (back.signatures.size(), 2u);
    EXPECT_EQ (back.signatures[1].startBeat, 17.25);
    EXPECT_EQ (back.signatures[1].numerator, 7);
    EXPECT_EQ (back.signatures[1].denominator, 8);
}

TEST (ManualSessionState, sessionWithoutTakeSavesOnlyItsFourPropertiesAndRestoresIdle)
{
    ManualSession session;
    session.active.store (true);
    session.timelineStart.store (3.5);
    // Called on the message thread, the save is built from the live values, so the plain stores
    // above show up without a cache refresh.
    const auto tree = session.stateForHost();
    ASSERT_TRUE (tree.hasType (sessionType));
    EXPECT_EQ (tree.getNumChildren(), 0);
    // The count and the names at both ends are fixed here, so a property added, removed or moved
    // past an end fails this test and has to be a deliberate change.
    ASSERT_EQ (tree.getNumProperties(), 4);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "active");
    EXPECT_EQ (tree.getPropertyName (3).toString(), "timelineStart");

    ManualSession other;
    other.restoreFromHost (tree);
    EXPECT_EQ (other.getStatus(), ManualSession::Status::idle);
    EXPECT_TRUE (other.active.load());
    EXPECT_DOUBLE_EQ (other.timelineStart.load(), 3.5);
    EXPECT_FALSE (other.isBusy());
    EXPECT_FALSE (other.isReady());
}

TEST (ManualSessionState, propertiesOutsideTheirRangeOrOfTheWrongKindReadAsDefaults)
{
    const juce::var bad[] = { -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              juce::var ("nonsense"), juce::var (juce::Array<juce::var> { 1, 2 }) };
    for (const auto& value : bad)
    {
        juce::ValueTree tree (sessionType);
        tree.setProperty ("timelineStart", value, nullptr);
        // An array is the wrong kind for a flag and reads as false, even with a 1 inside.
        tree.setProperty ("active", juce::var (juce::Array<juce::var> { 1 }), nullptr);
        ManualSession session;
        // Starts away from the default, so reading 0 afterwards proves the bad value was replaced
        // and not merely skipped.
        session.timelineStart.store (9.0);
        session.applyState (tree, true);
        EXPECT_DOUBLE_EQ (session.timelineStart.load(), 0.0) << value.toString();
        EXPECT_FALSE (session.active.load());
    }

    ManualSession session;
    session.active.store (true);
    session.graphExpanded.store (false);
    // An invalid tree still resets the session. The defaults for absent properties are not those
    // of a new session: live correction reads as off here, though a new session starts with it on,
    // while the graph reads as expanded.
    session.applyState (juce::ValueTree(), true);
    EXPECT_FALSE (session.active.load());
    EXPECT_FALSE (session.liveAutoCorrection.load());
    EXPECT_TRUE (session.graphExpanded.load());
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 0.0);
}

TEST (ManualSessionState, takeWithTempoAndChoiceRoundTripsAndAMissingFileIsReportedNotLost)
{
    TempFolder folder;
    // The file is never created. Only its path goes into the project, which makes the load fail in
    // a known way.
    const auto missing = folder.dir.getChildFile ("gone.wav").getFullPathName();
    auto tree = stateWithTake (missing);
    ASSERT_TRUE (tree.getChildWithName ("QUILLO_MANUAL").isValid());

    juce::ValueTree tempo ("TAKE_TEMPO");
    // Must equal the take's id and hash joined by a slash, or the restored tempo would belong to
    // another take and not be returned.
    tempo.setProperty ("source", "take-1/a1b2c3d4", nullptr);
    ManualSession::writeTempoPoints (tempo, twoPointMap (100.0));
    tree.appendChild (tempo, nullptr);
    // The mode is left out on purpose, to show which one a restore fills in.
    juce::ValueTree choice ("TEMPO_CHOICE");
    choice.setProperty ("source", "take-1/a1b2c3d4", nullptr);
    choice.setProperty ("stretch", true, nullptr);
    ManualSession::writeTempoPoints (choice, twoPointMap (90.0));
    tree.appendChild (choice, nullptr);

    ManualSession session;
    session.restoreFromHost (tree);
    EXPECT_EQ (session.getStatus(), ManualSession::Status::preparing) << "the project's own file is being loaded";
    // Waits at most 400 pumps of 10 ms, about four seconds, for the load job to end. If it never
    // does, the status check after the loop fails instead of the test hanging.
    for (int i = 0; i < 400 && session.getStatus() == ManualSession::Status::preparing; ++i)
        pumpMessages (10);
    // The project's take has no notes yet: the import's own text says what is wrong.
    EXPECT_EQ (session.getStatus(), ManualSession::Status::loadFailed);
    EXPECT_EQ (session.getMessage(), "The file was not found: " + missing + ".");
    EXPECT_EQ (session.statusText(), session.getMessage());
    EXPECT_EQ (session.document.source.path, missing);
    // Comes from the record, 96000 / 48000, since no audio could be read.
    EXPECT_DOUBLE_EQ (session.duration.load(), 2.0);
    EXPECT_FALSE (session.isReady());
    ASSERT_NE (session.takeTempo(), nullptr);
    ASSERT_NE (session.tempoChoice(), nullptr);
    EXPECT_TRUE (session.tempoChoice()->variable) << "a choice without a mode reads as variable";
    EXPECT_TRUE (session.tempoChoice()->stretch);

    // Saving after the failed load must still write everything, or a project opened without its
    // audio would lose its edits on the next save. The mode missing from the input is now written
    // out.
    const auto saved = session.stateForHost();
    EXPECT_TRUE (saved.getChildWithName ("QUILLO_MANUAL").isValid());
    ASSERT_TRUE (saved.getChildWithName ("TEMPO_CHOICE").isValid());
    EXPECT_EQ (saved.getChildWithName ("TEMPO_CHOICE")["mode"].toString(), "variable");
    EXPECT_EQ (saved.getChildWithName ("TAKE_TEMPO")["points"], tempo["points"]);
}

TEST (ManualSessionState, usableSourceWithoutTempoWritesNoTempoChildren)
{
    ManualSession session;
    // A record alone makes the source usable; with no tempo stored, the children are left out
    // altogether rather than written empty.
    session.document.reset (makeRecord ("/nowhere/take.wav"));
    const auto saved = session.saveState();
    EXPECT_TRUE (saved.getChildWithName ("QUILLO_MANUAL").isValid());
    EXPECT_FALSE (saved.getChildWithName ("TAKE_TEMPO").isValid());
    EXPECT_FALSE (saved.getChildWithName ("TEMPO_CHOICE").isValid());
}

TEST (ManualSessionState, replacedEditsKeepTheSlotAndSixteenOlderArchivesSkippingOtherTypes)
{
    juce::ValueTree tree (sessionType);
    juce::ValueTree stack ("REPLACED_EDITS");
    // Twenty archives and one foreign child go in. The first 17 archives are kept, the slot plus
    // sixteen older ones, so n = 17, 18 and 19 fall off the end.
    for (int i = 0; i < 20; ++i)
    {
        if (i == 3)
            stack.appendChild (juce::ValueTree ("SOMETHING_ELSE"), nullptr);
        juce::ValueTree archive ("QUILLO_MANUAL");
        archive.setProperty ("n", i, nullptr);
        stack.appendChild (archive, nullptr);
    }
    tree.appendChild (stack, nullptr);

    ManualSession session;
    session.applyState (tree, true);
    const auto saved = session.saveState().getChildWithName ("REPLACED_EDITS");
    ASSERT_EQ (saved.getNumChildren(), 17);
    for (int i = 0; i < 17; ++i)
    {
        EXPECT_TRUE (saved.getChild (i).hasType ("QUILLO_MANUAL"));
        // The index equals n even past position 3, so the foreign child was skipped without using
        // up one of the 17 places.
        EXPECT_EQ ((int) saved.getChild (i)["n"], i);
    }

    ManualSession again;
    // A full stack must survive another save and load at the same size and in the same order, or
    // each opening of the project would lose an entry.
    again.applyState (session.saveState(), true);
    EXPECT_TRUE (again.saveState().getChildWithName ("REPLACED_EDITS").isEquivalentTo (saved)) << "reads back whole";
}

TEST (ManualSessionState, unreadableArchiveIsReportedAndWrittenBackUnchanged)
{
    juce::ValueTree tree (sessionType);
    juce::ValueTree archive ("QUILLO_MANUAL");
    // A schema number the reader does not accept makes the archive unreadable; the marker shows
    // later that its content was kept as it was.
    archive.setProperty ("schema", 9999, nullptr);
    archive.setProperty ("marker", "keep me", nullptr);
    tree.appendChild (archive, nullptr);
    juce::ValueTree tempo ("TAKE_TEMPO");
    tempo.setProperty ("source", "x/y", nullptr);
    tempo.setProperty ("points", "0,0 2,4", nullptr);
    tree.appendChild (tempo, nullptr);

    ManualSession session;
    session.restoreFromHost (tree);
    EXPECT_EQ (session.getStatus(), ManualSession::Status::loadFailed);
    // Only the start and the end of the text are compared, because the reason in the parentheses
    // comes from the reader.
    EXPECT_TRUE (session.getMessage().startsWith ("This project's Manual edits could not be read ("));
    EXPECT_TRUE (session.getMessage().endsWith (
        "). They stay saved in the project unchanged. Import or scan a take to start new edits."));
    EXPECT_GT (session.getMessage().length(), 120);
    EXPECT_FALSE (session.isReady());

    const auto saved = session.stateForHost();
    // The tempo goes back along with the archive, in the original order, although no take was read
    // that it could belong to.
    ASSERT_EQ (saved.getNumChildren(), 2);
    EXPECT_TRUE (saved.getChild (0).isEquivalentTo (archive));
    EXPECT_TRUE (saved.getChild (1).isEquivalentTo (tempo));
}

TEST (ManualSessionState, unreadableArchiveIsKeptAlsoWhenTheInstanceHeldATake)
{
    ManualSession session;
    // Gives the instance a take of its own, so the restore has two sets of edits to keep apart:
    // the project's and the one held here.
    session.document.reset (makeRecord ("/nowhere/take.wav"));

    juce::ValueTree tree (sessionType);
    juce::ValueTree archive ("QUILLO_MANUAL");
    archive.setProperty ("schema", 9999, nullptr);
    archive.setProperty ("marker", "the project's edits", nullptr);
    tree.appendChild (archive, nullptr);
    session.restoreFromHost (tree);

    EXPECT_EQ (session.getStatus(), ManualSession::Status::loadFailed);
    EXPECT_TRUE (session.getMessage().contains ("could not be read")) << session.getMessage();
    const auto saved = session.saveState();
    // The project's archive and the stack of replaced edits are both there: neither set overwrites
    // the other.
    ASSERT_EQ (saved.getNumChildren(), 2);
    EXPECT_TRUE (saved.getChild (0).isEquivalentTo (archive)) << "the next save writes the project's archive back";
    // and the take the instance held, with its notes, is kept aside rather than thrown away.
    ASSERT_TRUE (session.replacedEditsSlot().isValid());
    EXPECT_EQ (session.replacedEditsSlot().getChildWithName ("SOURCE").getProperty ("path").toString(), "/nowhere/take.wav");
    EXPECT_TRUE (saved.getChild (1).hasType ("REPLACED_EDITS"));
    // The slot is written as the first entry of the stack, ahead of any older archives.
    EXPECT_TRUE (saved.getChild (1).getChild (0).isEquivalentTo (session.replacedEditsSlot()));
}

TEST (ManualSessionState, restoreFromAHostThreadIsDeferredAndTheSaveReturnsTheRestoredTree)
{
    ManualSession session;
    auto first = stateWithTake ("/nowhere/a.wav");
    first.setProperty ("timelineStart", 1.0, nullptr);
    // The trees share a take and differ in start and active flag, so either value tells which
    // restore was applied last.
    auto second = first.createCopy();
    second.setProperty ("timelineStart", 2.0, nullptr);
    second.setProperty ("active", false, nullptr);

    juce::ValueTree savedMeanwhile;
    std::thread host ([&] {
        session.restoreFromHost (first);
        session.restoreFromHost (second);
        // Saved on the host's thread before anything was applied: it must return the newest
        // pending tree, or a host that saves right after loading would store stale state.
        savedMeanwhile = session.stateForHost();
    });
    host.join();

    EXPECT_TRUE (session.isBusy()) << "an offline render must wait for the pending restores";
    EXPECT_TRUE (session.isReady()) << "the tree brings a take";
    EXPECT_TRUE (savedMeanwhile.isEquivalentTo (second));
    EXPECT_TRUE (session.stateForHost().isEquivalentTo (second)) << "message thread too, while pending";
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 0.0) << "not applied yet";

    // Runs both queued restores; the loop after it then waits for the load job that they start.
    pumpMessages (100);
    for (int i = 0; i < 400 && session.getStatus() == ManualSession::Status::preparing; ++i)
        pumpMessages (10);
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 2.0) << "applied in order, the second last";
    EXPECT_FALSE (session.active.load());
    EXPECT_FALSE (session.isBusy());
    EXPECT_EQ (session.getStatus(), ManualSession::Status::loadFailed) << "no file and no notes";
    // With no restore pending, the save again comes from the session itself and shows the applied
    // value.
    EXPECT_DOUBLE_EQ ((double) session.stateForHost()["timelineStart"], 2.0);
}

TEST (ManualSessionState, hostThreadSaveGetsTheCachedCopyNotALiveBuild)
{
    ManualSession session;
    session.timelineStart.store (7.0);
    session.refreshCachedState();
    // A plain store after the refresh leaves the cache at 7 while the live value is 8, so each
    // save reveals which of the two it read.
    session.timelineStart.store (8.0);

    juce::ValueTree fromHost;
    std::thread host ([&] { fromHost = session.stateForHost(); });
    host.join();
    EXPECT_DOUBLE_EQ ((double) fromHost["timelineStart"], 7.0);
    EXPECT_DOUBLE_EQ ((double) session.stateForHost()["timelineStart"], 8.0);

    session.poll(); // the counter did not move and less than a second passed: the cache stays
    // Unlike a plain store, the setter counts as a change, so the next poll refreshes the cache
    // although less than a second has passed.
    session.setTimelineStart (9.0);
    session.poll();
    std::thread again ([&] { fromHost = session.stateForHost(); });
    again.join();
    EXPECT_DOUBLE_EQ ((double) fromHost["timelineStart"], 9.0);
}

TEST (ManualSessionState, pendingRestoreOfADestroyedSessionIsDropped)
{
    // Applied, the restore writes the project's missing take out: the file shows whether
    // the step ran. A step that ran on the destroyed session would also be a use after free.
    TempFolder folder;
    const auto missing = folder.dir.getChildFile ("gone.wav").getFullPathName();
    const auto take = sessiontest::embeddedTake (0.5);
    const auto writtenOut = [&] { return ManualSession::embeddedFolder().getChildFile (take.fingerprint + ".wav"); };
    auto restoreFromHostThread = [&] (ManualSession& session) {
        // The record and the restored document carry the same fingerprint; otherwise the restore
        // would write nothing out and the file could not serve as a sign that it ran.
        session.setEmbeddedAudio (take);
        std::thread host ([&] { session.restoreFromHost (stateWithTake (missing, take.fingerprint)); });
        host.join();
    };

    {
        ManualSession session;
        restoreFromHostThread (session);
        EXPECT_TRUE (session.isBusy());
    }
    pumpMessages();
    EXPECT_FALSE (writtenOut().exists()) << "the destroyed session's restore ran";

    // The counterpart: the same steps on a session that stays alive must produce the file, or its
    // absence above would prove nothing.
    ManualSession alive;
    restoreFromHostThread (alive);
    pumpMessages();
    // Applied, the restore loads the written-out take; the session is busy until that ends.
    for (int i = 0; i < 400 && alive.isBusy(); ++i)
        pumpMessages (10);
    EXPECT_FALSE (alive.isBusy());
    EXPECT_TRUE (writtenOut().existsAsFile()) << "a live session's restore runs";
}

//==============================================================================
TEST (ManualSessionEmbedded, missingTakeIsWrittenOutOnlyOnceCheckedAndAWrongCopyIsReplaced)
{
    TempFolder folder;
    const auto take = sessiontest::embeddedTake (0.5);
    ManualSession session;
    // The document's hash is the take's fingerprint, which is how the embedded bytes are
    // recognised as this take. The path leads nowhere, so the session has to fall back on them.
    session.document.reset (makeRecord (folder.dir.getChildFile ("gone.wav").getFullPathName(), take.fingerprint));
    session.setEmbeddedAudio (take);

    // Resolving only names the place; the file appears during the load that follows.
    const auto target = session.resolveSourceFile (false);
    EXPECT_EQ (target, ManualSession::embeddedFolder().getChildFile (take.fingerprint + ".wav"));
    EXPECT_FALSE (target.exists()) << "nothing is written before the bytes are checked";
    auto loadAndCompare = [&] {
        session.reloadSource (session.resolveSourceFile (false), true);
        EXPECT_TRUE (sessiontest::runUntil ([&] { return ! session.hasLoadJob(); }, 60.0));
        EXPECT_EQ (session.document.source.path, folder.dir.getChildFile ("gone.wav").getFullPathName())
            << "the document still names the user's own file";
        juce::MemoryBlock written;
        target.loadFileAsData (written);
        // The whole content is compared. A file that is absent leaves the block empty, so the
        // comparison fails in that case as well.
        return written == *take.data;
    };
    EXPECT_TRUE (loadAndCompare());

    // Checked and in place: used as it is.
    target.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    // Read back from the file system, which may round times, and compared with itself later. An
    // unchanged time means that the second load did not rewrite the file.
    const auto marked = target.getLastModificationTime();
    EXPECT_TRUE (loadAndCompare());
    EXPECT_EQ (target.getLastModificationTime(), marked);

    // A copy of the same size that is not the take (a damaged one), or of another size: replaced.
    for (const size_t size : { (size_t) take.data->getSize(), (size_t) 5 })
    {
        // Zero bytes in the take's exact size can only be found out by checking the content; the
        // 5-byte copy differs in size too.
        juce::MemoryBlock other (size, true);
        target.replaceWithData (other.getData(), other.getSize());
        EXPECT_TRUE (loadAndCompare()) << size;
    }
}

TEST (ManualSessionEmbedded, existingTakeFileWinsAndNothingIsWritten)
{
    TempFolder folder;
    const auto take = folder.dir.getChildFile ("take.wav");
    // Not real audio, but nothing is decoded here: for resolving, it is enough that the file
    // exists.
    take.replaceWithText ("audio");
    ManualSession session;
    session.document.reset (makeRecord (take.getFullPathName(), "a1b2c3d4"));
    session.setEmbeddedAudio (makeEmbedded ("a1b2c3d4", ".wav"));

    EXPECT_EQ (session.resolveSourceFile (false), take);
    EXPECT_FALSE (ManualSession::embeddedFolder().exists());

    // Forced: the reloaded file was not the recording the edits were made on.
    EXPECT_EQ (session.resolveSourceFile (true), ManualSession::embeddedFolder().getChildFile ("a1b2c3d4.wav"));
}

TEST (ManualSessionEmbedded, takeWithoutExtensionIsNamedByItsFingerprintAlone)
{
    TempFolder folder;
    ManualSession session;
    // With no path there is no file of the user's to prefer, and the empty extension must not
    // leave a trailing dot on the name.
    session.document.reset (makeRecord ("", "00ff"));
    session.setEmbeddedAudio (makeEmbedded ("00ff", ""));
    EXPECT_EQ (session.resolveSourceFile (false), ManualSession::embeddedFolder().getChildFile ("00ff"));
}

TEST (ManualSessionEmbedded, recordOfAnotherTakeOrWithAnUnsafeNameIsNeverWritten)
{
    TempFolder folder;
    const auto missing = folder.dir.getChildFile ("gone.wav");
    struct Case
    {
        const char* documentHash;
        const char* fingerprint;
        const char* extension;
    };
    const Case cases[] = {
        { "a1b2", "ffff", ".wav" },                 // another take's bytes
        { "../../escape", "../../escape", ".wav" }, // a path, not a fingerprint
        { "a1b2", "a1b2", "/../../x.wav" },          // an extension that climbs out
        { "a1b2", "a1b2", ".w\\av" },
        { "g00d", "g00d", ".wav" },                 // not hexadecimal
    };
    for (const auto& c : cases)
    {
        ManualSession session;
        session.document.reset (makeRecord (missing.getFullPathName(), c.documentHash));
        session.setEmbeddedAudio (makeEmbedded (c.fingerprint, c.extension));
        // A refused record leaves the document's own path as the answer, even though no file
        // exists there.
        EXPECT_EQ (session.resolveSourceFile (false), missing) << c.fingerprint << c.extension;
    }
    juce::Array<juce::File> found;
    // Searches for folders as well as files, so even an empty embedded folder would count as
    // something written.
    folder.dir.findChildFiles (found, juce::File::findFilesAndDirectories, true);
    EXPECT_TRUE (found.isEmpty());
}

TEST (ManualSessionEmbedded, recordIsSharedNotCopiedAndAnEmptyRecordClearsIt)
{
    ManualSession session;
    auto record = makeEmbedded ("abc", ".flac");
    // The address is kept to be compared later: an equal pointer means that the same block was
    // handed out, with no copy of what may be a long recording.
    const auto* bytes = record.data.get();
    session.setEmbeddedAudio (record);
    EmbeddedAudio fromHost;
    std::thread host ([&] { fromHost = session.embeddedAudio(); });
    host.join();
    EXPECT_EQ (fromHost.data.get(), bytes);
    EXPECT_EQ (fromHost.extension, ".flac");

    // A record without data clears the fingerprint as well, so no name is left behind without its
    // bytes.
    session.setEmbeddedAudio ({});
    EXPECT_EQ (session.embeddedAudio().data, nullptr);
    EXPECT_TRUE (session.embeddedAudio().fingerprint.isEmpty());
}

TEST (ManualSessionEmbedded, productFolderIsUnderTheMakerFolder)
{
    const auto previous = ManualSession::embeddedFolder();
    // An empty path removes the override, so the next call returns the default folder. No
    // TempFolder is used, because it would hide that default.
    ManualSession::setEmbeddedFolderForTesting ({});
    const auto folder = ManualSession::embeddedFolder();
    ManualSession::setEmbeddedFolderForTesting (previous);
    // Checked from the innermost folder outwards; what lies above the third name is left open.
    EXPECT_EQ (folder.getFileName(), "Embedded");
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "Tessivo");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory().getFileName(), "Orvanta Audio");
}
