// The session's poll, edits and status line on real takes: what is installed when, which render
// follows which edit, what happens to edits when another recording arrives, and what a missing,
// damaged or changed file does to the user's notes.

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace quillo::manual;
using namespace sessiontest;
using Status = ManualSession::Status;

namespace
{
// Pitches in semitones, each off the whole-number grid. The four values are the four notes that
// the status line counts in the tests below.
const std::vector<double> takeA { 57.3, 60.65, 62.25, 64.7 };
const std::vector<double> takeB { 55.1, 58.4, 66.2, 61.7 }; // another melody, the same length

// A session with take A imported, rendered and ready, at 44.1 kHz.
struct TakeSession
{
    TakeSession()
    {
        const auto voice = makeOffGridTake (44100.0, takeA);
        samples = voice.samples;
        writeWav (fileA, { samples }, 44100.0);
        // The rate is set before the import so that the take is prepared for 44.1 kHz from the
        // start, without a second prepare job.
        session.setProcessingRate (44100.0);
        // Hooked up before the import, so the first installed take counts as install 1. The lambda
        // holds this, so the object must stay where it was built.
        session.contentChanged = [this] { ++installs; };
        // Kept as a flag because a fatal gtest assertion can't be used in a constructor; the tests
        // assert it first.
        ready = importAndWait (session, fileA);
    }

    void edit()
    {
        // Changes the first note and marks the session edited but does not poll. The render starts
        // with a later poll, which lets a test choose that moment.
        session.document.movePitch ({ firstNoteId() }, 1.0);
        session.markEdited();
    }

    int64_t firstNoteId() const { return session.document.getNote (0).id; }
    // Text rather than a tree, so a stored result stays fixed while the document goes on changing.
    juce::String notesXml() const { return session.document.toArchive().getChildWithName ("NOTES").toXmlString(); }

    // The order of the members matters: fileA is built from folder, and session, declared later,
    // is destroyed before the directory is deleted.
    ScratchFolder folder;
    juce::File fileA = folder.dir.getChildFile ("Lead.wav");
    std::vector<float> samples;
    ManualSession session;
    int installs = 0;
    bool ready = false;
};

// A middle dot, U+00B7, with a space on each side. The bytes are given explicitly as UTF-8 because
// a plain char pointer is meant for ASCII text. The status line adds a further space on both
// sides.
juce::String dot() { return juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")); }

// A job that finishes with a null result, as a stopped analysis does. It is returned unstarted, so
// a test can set its progress by hand or start it to let it end.
std::unique_ptr<BackgroundJob<ManualSession::Loaded>> jobEndingWithout()
{
    return std::make_unique<BackgroundJob<ManualSession::Loaded>> (
        "Quillo load", [] (const std::function<bool (float)>&) { return std::shared_ptr<const ManualSession::Loaded>(); });
}
} // namespace

TEST (SessionStatusLine, eachStatusHasItsTextAndTheReadyLineItsSeparator)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    auto& s = t.session;
    EXPECT_EQ (s.statusText(), "Lead  4 notes");

    SessionTestAccess::setMessage (s, "Something to say");
    EXPECT_EQ (s.statusText(), "Lead  4 notes " + dot() + " Something to say");

    // The rhythmic algorithm changes the word from notes to hits, while the count stays the same.
    s.document.setAlgorithm (AlgorithmKind::rhythmic);
    SessionTestAccess::setMessage (s, {});
    EXPECT_EQ (s.statusText(), "Lead  4 hits");
    s.document.setAlgorithm (AlgorithmKind::soloMelody);
    // The braced list is complete before removeNotes runs, so indices 1 to 3 refer to the
    // untouched order.
    s.document.removeNotes ({ s.document.getNote (1).id, s.document.getNote (2).id, s.document.getNote (3).id });
    EXPECT_EQ (s.statusText(), "Lead  1 note") << "one note is singular";

    // The status is forced from here on, so these texts are checked without any job behind them.
    SessionTestAccess::setStatus (s, Status::rendering);
    EXPECT_EQ (s.statusText(), "Rendering edits");
    SessionTestAccess::setStatus (s, Status::sourceMissing);
    SessionTestAccess::setMessage (s, "Gone.");
    EXPECT_EQ (s.statusText(), "Gone.");
    SessionTestAccess::setStatus (s, Status::loadFailed);
    EXPECT_EQ (s.statusText(), "Gone.");

    SessionTestAccess::setStatus (s, Status::preparing);
    EXPECT_EQ (s.statusText(), "Analysing 100 %") << "no job: the progress counts as whole";
    auto job = jobEndingWithout();
    // Taken before the job is moved away. Moving a unique_ptr leaves the job at the same address,
    // so the pointer stays good until the session lets go of the job.
    auto* progress = &job->progress;
    SessionTestAccess::setLoadJob (s, std::move (job));
    // Exact halves go to the even neighbour: 12.5 becomes 12, 37.5 becomes 38 and 62.5 becomes 62.
    // These fractions are exact in binary, so no rounding error hides the rule.
    for (const auto& [value, text] : std::vector<std::pair<float, const char*>> {
             { 0.0f, "Analysing 0 %" }, { 0.125f, "Analysing 12 %" }, { 0.375f, "Analysing 38 %" },
             { 0.625f, "Analysing 62 %" }, { 0.4449f, "Analysing 44 %" }, { 1.0f, "Analysing 100 %" } })
    {
        progress->store (value);
        EXPECT_EQ (s.statusText(), text) << value;
    }
    // Removes the job; the progress pointer must not be used after this.
    SessionTestAccess::setLoadJob (s, nullptr);

    SessionTestAccess::setStatus (s, Status::idle);
    EXPECT_EQ (s.statusText(), "Import a vocal recording to edit its notes");
    s.markBoundToARA();
    EXPECT_EQ (s.statusText(), "Select a region in your DAW to edit its notes");
}

TEST (SessionPoll, twoEditsDuringOneRenderGiveExactlyOneMoreRender)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    ASSERT_EQ (t.installs, 1);
    t.edit();
    // Polling by hand starts the render at a known point, so the next edits arrive while its job
    // is still held.
    t.session.poll();
    ASSERT_TRUE (t.session.hasRenderJob());
    EXPECT_EQ (t.session.getStatus(), Status::rendering);
    t.edit();
    t.edit();
    EXPECT_TRUE (t.session.hasRenderJob()) << "at most one render runs";
    ASSERT_TRUE (waitForRender (t.session));
    // The condition is never met, so polling goes on for the whole 0.3 seconds and a surplus
    // render would have time to show up in the count.
    runUntil ([] { return false; }, 0.3); // more polls change nothing
    // One install for the import, one for the first edit's render and one for the two later edits
    // together.
    EXPECT_EQ (t.installs, 3);
    EXPECT_EQ (t.session.getStatus(), Status::ready);
    EXPECT_FALSE (t.session.isBusy());
}

TEST (SessionPoll, aLoadStartedDuringARenderCancelsItAndItsInstallStartsAFreshRenderInTheSamePoll)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    t.edit();
    t.session.poll();
    ASSERT_TRUE (t.session.hasRenderJob());

    // Importing the file that is already loaded gives the same fingerprint, which is why the edit
    // survives at the end.
    importNow (t.session, t.fileA);
    EXPECT_FALSE (t.session.hasRenderJob());
    EXPECT_EQ (t.session.getStatus(), Status::preparing);
    ASSERT_TRUE (waitForLoadJobToEnd (t.session));
    // The job has ended but its result is installed by this poll. Calling it once by hand shows
    // that the install and the start of the render happen together.
    t.session.poll();
    EXPECT_FALSE (t.session.hasLoadJob());
    EXPECT_TRUE (t.session.hasRenderJob()) << "the render starts in the poll that installed the take";
    EXPECT_EQ (t.session.getStatus(), Status::rendering);
    ASSERT_TRUE (waitForRender (t.session));
    EXPECT_NEAR (t.session.document.getNote (0).transpose, 1.0, 1e-9) << "the same recording keeps its edits";
}

TEST (SessionPoll, aRateChangeDuringALoadInstallsAtTheOldRateAndPreparesTheNewOneInTheSamePoll)
{
    ScratchFolder folder;
    const auto file = folder.dir.getChildFile ("take.wav");
    writeWav (file, { makeOffGridTake (44100.0, takeA).samples }, 44100.0);
    ManualSession session;
    session.setProcessingRate (44100.0);
    importNow (session, file);
    session.setProcessingRate (48000.0); // the load runs on: it is picked up when the load ends

    ASSERT_TRUE (waitForLoadJobToEnd (session));
    session.poll();
    // The load was started for 44.1 kHz, and its result is used at that rate although the session
    // has since been told 48 kHz.
    EXPECT_EQ (session.playable.sampleRate, 44100.0);
    EXPECT_TRUE (session.hasLoadJob()) << "a prepare job for the new rate";
    EXPECT_FALSE (session.hasRenderJob()) << "the render waits for it";
    EXPECT_EQ (session.getStatus(), Status::preparing);
    EXPECT_EQ (SessionTestAccess::loadJob (session)->getThreadName(), "Quillo resample");

    // Covers both remaining stages, first the resample job and then the render that had to wait
    // for it.
    ASSERT_TRUE (waitForRender (session));
    EXPECT_EQ (session.playable.sampleRate, 48000.0);
    EXPECT_EQ (session.snapshotRate(), 48000.0);
    EXPECT_EQ (session.snapshot->sampleRate, 48000.0);
}

TEST (SessionPoll, anotherRecordingOverEditsIsPushedAsideOrKeptAsTheSamePerformance)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    t.edit();
    ASSERT_TRUE (waitForRender (t.session));
    const auto editedXml = t.notesXml();

    // The same performance, 6 dB quieter and in 16 bits: the edits stay on it.
    auto quieter = t.samples;
    // Halving the samples lowers the level by 20 * log10(2), about 6.02 dB. Writing 16 bits then
    // rounds them, so the file is not an exact scaled copy and a match can't rest on identical
    // samples.
    for (auto& x : quieter)
        x *= 0.5f;
    const auto same = t.folder.dir.getChildFile ("Lead quieter.wav");
    writeWav (same, { quieter }, 44100.0, 16);
    ASSERT_TRUE (importAndWait (t.session, same));
    EXPECT_EQ (t.session.getMessage(), "Same performance as before (level or format changed); your edits were kept.");
    EXPECT_NEAR (t.session.document.getNote (0).transpose, 1.0, 1e-9);
    // The kept notes now belong to the new file: the document's hash has moved on to the
    // fingerprint of the quieter recording.
    EXPECT_EQ (t.session.document.source.hash, t.session.source->fingerprint);
    EXPECT_FALSE (t.session.replacedEditsSlot().isValid());

    // Another melody: the edits go onto the replaced-edits stack.
    const auto other = t.folder.dir.getChildFile ("Other.wav");
    writeWav (other, { makeOffGridTake (44100.0, takeB).samples }, 44100.0);
    ASSERT_TRUE (importAndWait (t.session, other));
    EXPECT_EQ (t.session.getMessage(), "A different recording was imported; the earlier edits are kept aside "
                                       "(Algorithm menu: Restore earlier edits).");
    EXPECT_TRUE (t.session.statusText().startsWith ("Other  4 notes " + dot() + " A different recording"));
    // A valid slot means there are earlier edits that can be restored. After the previous import
    // it was invalid because the edits had stayed in the document.
    ASSERT_TRUE (t.session.replacedEditsSlot().isValid());
    EXPECT_NEAR (t.session.document.getNote (0).transpose, 0.0, 1e-9) << "fresh notes for the new recording";
    EXPECT_FALSE (t.session.hasUserEdits());

    // Without edits a new recording simply replaces the notes.
    ASSERT_TRUE (importAndWait (t.session, t.fileA));
    EXPECT_TRUE (t.session.getMessage().isEmpty()) << t.session.getMessage();
    // The previous import had put edits on this list. Importing over unedited notes leaves it
    // empty.
    EXPECT_TRUE (t.session.replacedEditsList().empty()) << "nothing was replaced this time";
    (void) editedXml;
}

TEST (SessionPoll, aStoppedAnalysisKeepsThePreviousTakeAndPutsTheStackBack)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    t.edit();
    ASSERT_TRUE (waitForRender (t.session));
    // Holds on to the installed render, so the end of the test can check that it is the very same
    // object and not an equal one made again.
    const auto snapshot = t.session.snapshot;

    // Changing the algorithm puts the current edits aside at once, before any analysis has ended.
    // That is why a stopped analysis has something to undo.
    ASSERT_TRUE (t.session.setAlgorithm (AlgorithmKind::general));
    ASSERT_TRUE (t.session.replacedEditsSlot().isValid()) << "the edits were put aside for the change";
    auto failing = jobEndingWithout();
    failing->start();
    // Swaps the real analysis for the job without a result. It was started before the hand-over,
    // because setLoadJob takes a job as it is.
    SessionTestAccess::setLoadJob (t.session, std::move (failing));
    ASSERT_TRUE (waitForLoadJobToEnd (t.session));
    // This poll finds the ended job with no result and takes the change back: algorithm, notes and
    // the replaced-edits stack.
    t.session.poll();

    EXPECT_EQ (t.session.getStatus(), Status::ready);
    EXPECT_EQ (t.session.getMessage(), "The analysis stopped; the previous one is kept.");
    EXPECT_FALSE (t.session.replacedEditsSlot().isValid()) << "the stack is as before the change";
    EXPECT_EQ (t.session.document.algorithm.algorithm, AlgorithmKind::automatic);
    EXPECT_NEAR (t.session.document.getNote (0).transpose, 1.0, 1e-9);
    EXPECT_EQ (t.session.snapshot, snapshot);
}

TEST (SessionBadInput, aMissingOrDamagedFileAtImportKeepsThePlayingTakeAndSaysWhy)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    t.edit();
    ASSERT_TRUE (waitForRender (t.session));
    const auto notes = t.notesXml();
    const auto snapshot = t.session.snapshot;

    const auto junk = t.folder.dir.getChildFile ("Damaged.wav");
    // The text begins with the letters of a RIFF header, so a check of the first four bytes would
    // accept it and the failure has to come from reading further.
    junk.replaceWithText ("RIFF but nothing a decoder could read");
    juce::MemoryBlock truncated;
    t.fileA.loadFileAsData (truncated);
    // The RIFF size field lies within the first eight bytes, so the cut file still states the
    // length of the whole one.
    truncated.setSize (40); // a header promising audio that is not there
    const auto liar = t.folder.dir.getChildFile ("Cut.wav");
    liar.replaceWithData (truncated.getData(), truncated.getSize());

    // All three files go through the same session, so each failure must also leave it fit for the
    // next import.
    for (const auto& file : { t.folder.dir.getChildFile ("Missing.wav"), junk, liar })
    {
        t.session.importFile (file);
        // Both conditions are needed: a missing file is refused without a job, while the other two
        // have a load to finish first.
        ASSERT_TRUE (runUntil ([&] { return ! t.session.hasLoadJob() && ! t.session.isBusy(); }));
        EXPECT_EQ (t.session.getStatus(), Status::ready) << file.getFileName();
        EXPECT_TRUE (t.session.getMessage().isNotEmpty()) << file.getFileName();
        EXPECT_TRUE (t.session.statusText().startsWith ("Lead  4 notes " + dot())) << t.session.statusText();
        EXPECT_EQ (t.notesXml(), notes) << file.getFileName();
        // The same snapshot object must still be offered for playback, so a failed import does not
        // even cause a new render.
        EXPECT_EQ (t.session.readySnapshot(), snapshot) << "the take plays on";
    }
}

TEST (SessionBadInput, importIntoAnEmptySessionEndsAsLoadFailedWithTheImportsText)
{
    ScratchFolder folder;
    ManualSession session;
    const auto missing = folder.dir.getChildFile ("Nothing here.wav");
    // A missing file is reported through the return value straight away, and the same text becomes
    // the status line because there is no earlier take to fall back on.
    EXPECT_EQ (importNow (session, missing), "The file was not found: " + missing.getFullPathName() + ".");
    EXPECT_FALSE (session.hasLoadJob()) << "refused before any load";
    EXPECT_EQ (session.getStatus(), Status::loadFailed);
    EXPECT_EQ (session.statusText(), "The file was not found: " + missing.getFullPathName() + ".");
    EXPECT_FALSE (session.isReady());
    EXPECT_FALSE (session.isBusy());
}

TEST (SessionBadInput, aProjectWhoseTakeIsMissingDamagedOrAnotherRecordingKeepsItsNotesAndSaysWhy)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    t.edit();
    ASSERT_TRUE (waitForRender (t.session));
    // Saved while the file is still intact. Each row reopens this same project against a file
    // spoiled in a different way.
    const auto project = t.session.stateForHost();
    const auto notes = t.notesXml();
    const auto bytesA = t.fileA.loadFileAsString();

    // The rows share one path and run in order: the file is deleted, then created again as text,
    // then overwritten with a real recording. Each spoil step must work on what the step before
    // left behind.
    struct Row { const char* what; std::function<void()> spoil; Status status; const char* message; };
    const std::vector<Row> rows {
        { "missing", [&] { t.fileA.deleteFile(); }, Status::sourceMissing,
          "Audio not found or unreadable. Import the same recording to keep your edits." },
        { "damaged", [&] { t.fileA.replaceWithText ("no longer audio"); }, Status::sourceMissing,
          "Audio not found or unreadable. Import the same recording to keep your edits." },
        { "another recording", [&] { writeWav (t.fileA, { makeOffGridTake (44100.0, takeB).samples }, 44100.0); },
          Status::sourceMissing,
          "The recording has changed since these edits were made. Import the original recording to keep them." },
    };
    for (const auto& row : rows)
    {
        row.spoil();
        ManualSession reopened; // no embedded copy of the take
        reopened.restoreFromHost (project);
        ASSERT_TRUE (runUntil ([&] { return ! reopened.hasLoadJob(); })) << row.what;
        EXPECT_EQ (reopened.getStatus(), row.status) << row.what;
        EXPECT_EQ (reopened.statusText(), row.message) << row.what;
        EXPECT_EQ (reopened.document.toArchive().getChildWithName ("NOTES").toXmlString(), notes) << row.what;
        // Compares the part of the saved state that holds the edits, so saving a project while its
        // audio is missing does not lose or alter them.
        EXPECT_EQ (reopened.stateForHost().getChildWithName ("QUILLO_MANUAL").toXmlString(),
                   project.getChildWithName ("QUILLO_MANUAL").toXmlString())
            << row.what << ": the project saves its edits unchanged";
        EXPECT_FALSE (reopened.isReady()) << row.what;
    }
    (void) bytesA;
}

TEST (SessionPoll, aChangedTakeFileIsReplacedByTheEmbeddedCopyOnce)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    t.edit();
    ASSERT_TRUE (waitForRender (t.session));
    // The embedded copy may not exist yet when the render is ready, so it is waited for before the
    // state is taken.
    ASSERT_TRUE (runUntil ([&] { return t.session.embeddedAudio().data != nullptr; }, 5.0));
    const auto project = t.session.stateForHost();
    const auto embedded = t.session.embeddedAudio();
    // The path stays the same but the audio is now another melody, so its fingerprint no longer
    // fits the one stored in the project.
    writeWav (t.fileA, { makeOffGridTake (44100.0, takeB).samples }, 44100.0);

    ManualSession reopened;
    // Handed over before the restore, which needs the copy at hand when it finds that the file
    // doesn't match.
    reopened.setEmbeddedAudio (embedded);
    reopened.restoreFromHost (project);
    ASSERT_TRUE (waitForRender (reopened)) << reopened.statusText();
    EXPECT_EQ (reopened.document.source.hash, embedded.fingerprint);
    EXPECT_EQ (reopened.document.source.path, t.fileA.getFullPathName()) << "the project still names the user's own file";
    // No message follows the note count, so falling back on the embedded copy is not reported as a
    // problem.
    EXPECT_EQ (reopened.statusText(), "Lead  4 notes");
    EXPECT_NEAR (reopened.document.getNote (0).transpose, 1.0, 1e-9);
    EXPECT_TRUE (reopened.hasUserEdits());
}

TEST (SessionPoll, anUneditedProjectReopensWithoutUserEdits)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    EXPECT_FALSE (t.session.hasUserEdits());
    ManualSession reopened;
    // No embedded audio is given here, so the take is loaded from the original file, which is
    // still there.
    reopened.restoreFromHost (t.session.stateForHost());
    ASSERT_TRUE (waitForRender (reopened));
    EXPECT_FALSE (reopened.hasUserEdits()) << "notes read back from the project are the detected ones";
    RegionCorrection cleared;
    // Gives the region an end and leaves the other fields at their defaults, which is enough to
    // count as a correction.
    cleared.end = 0.1;
    reopened.document.correctRegion (cleared);
    EXPECT_TRUE (reopened.hasUserEdits()) << "a region correction is an edit";
}

TEST (SessionHostTake, aTakeFromTheHostIsPreparedAndAResetDropsItButKeepsTheNotes)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);

    ManualSession hosted;
    hosted.markBoundToARA();
    hosted.setProcessingRate (48000.0);
    // A take without its analysis is ignored entirely; it does not start an analysis of its own.
    hosted.setHostTake (t.session.source, nullptr);
    EXPECT_FALSE (hosted.hasLoadJob()) << "both pointers or nothing";
    hosted.setHostTake (t.session.source, t.session.baseAnalysis);
    // The host's take is at 44.1 kHz and this session runs at 48 kHz, so the job that starts is a
    // resample, not a file load.
    EXPECT_EQ (SessionTestAccess::loadJob (hosted)->getThreadName(), "Quillo resample");
    ASSERT_TRUE (waitForRender (hosted)) << hosted.statusText();
    EXPECT_EQ (hosted.document.notes.getNumChildren(), 4);
    EXPECT_EQ (hosted.playable.sampleRate, 48000.0);
    ASSERT_NE (hosted.unvoiced, nullptr) << "found by the prepare job itself";

    hosted.document.movePitch ({ hosted.document.getNote (0).id }, 2.0);
    hosted.markEdited();
    // Reset straight after the edit, with no poll between, so a render is still owed. The reset
    // has to cancel that too, since there is no take left to render from.
    hosted.resetForHost();
    EXPECT_EQ (hosted.getStatus(), Status::preparing);
    EXPECT_EQ (hosted.source, nullptr);
    EXPECT_EQ (hosted.snapshot, nullptr);
    EXPECT_EQ (hosted.snapshotRate(), 0.0);
    EXPECT_FALSE (hosted.isRenderNeeded());
    EXPECT_NE (hosted.baseAnalysis, nullptr) << "the analysis it came from stays";
    EXPECT_NEAR (hosted.document.getNote (0).transpose, 2.0, 1e-9) << "the notes stay";
    // No take is installed at this point; the session counts as busy while it waits for the host
    // to supply one again.
    EXPECT_TRUE (hosted.isBusy());

    t.session.resetForHost(); // only an ARA session drops its take for the host
    EXPECT_NE (t.session.source, nullptr);
    EXPECT_EQ (t.session.getStatus(), Status::ready);
}

TEST (SessionPoll, anOfflineExportThatCouldNotWaitAndNotesFromAnEarlierAnalysisAreReported)
{
    TakeSession t;
    ASSERT_TRUE (t.ready);
    EXPECT_FALSE (t.session.notesMayBeUnreliable) << "a clean sung take";
    t.session.offlineExportWarning.store (true);
    // The poll turns the flag into a message and clears it, so one export is reported once.
    t.session.poll();
    EXPECT_FALSE (t.session.offlineExportWarning.load());
    EXPECT_EQ (t.session.getMessage(), "An offline export started before the Manual edits were ready, so part of it "
                                       "may be uncorrected. Export again.");

    // A project saved by an earlier analysis, with edits: kept as saved, and said so.
    t.edit();
    ASSERT_TRUE (waitForRender (t.session));
    // The deep copy keeps the change below out of any data the running session may share with the
    // returned tree.
    auto project = t.session.stateForHost().createCopy();
    // getChildWithName returns a handle to the child inside project, so setting the property on
    // this temporary changes the project itself. The null argument means that no undo step is
    // recorded.
    project.getChildWithName ("QUILLO_MANUAL").setProperty ("analysisVersion", 3, nullptr);
    ManualSession reopened;
    reopened.restoreFromHost (project);
    // The saved notes are loaded and rendered in spite of the older version number, so the message
    // is a notice and does not block the project.
    ASSERT_TRUE (waitForRender (reopened));
    EXPECT_EQ (reopened.getMessage(), "This project's notes were made with an earlier pitch analysis; they and your "
                                      "edits are kept as saved. Check edited notes.");
    EXPECT_NEAR (reopened.document.getNote (0).transpose, 1.0, 1e-9);
}
