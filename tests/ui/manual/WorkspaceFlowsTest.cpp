/*
 * Acts as the user of the manual page: it starts a flow, keeps what the page would have asked or
 * reported, and checks the session before and after consent. Most tests build a Page, whose hooks
 * store a question together with the callback that confirms it, and an alert as one line of text.
 * Leaving the callback uncalled stands for Cancel. Disk answers, analysis and rendering arrive
 * through the message loop, so a test waits with settle, waitForRender or waitForExport before it
 * reads a result. The last two tests need no session and check the folder choice and the file
 * browser directly.
 */
#include "RollFixtures.h"
#include "manual/session/SessionTestSupport.h"
#include "ui/UiTestSupport.h"

#include "manual/analysis/ExperimentalFlag.h"
#include "manual/session/ScanTransfer.h"
#include "ui/manual/ManualWorkspace.h"
#include "ui/manual/RollGeometry.h"
#include "ui/manual/WorkspaceFlows.h"

#include <gtest/gtest.h>

// The workspace's import, scan, algorithm and export flows over a live session, with the
// questions and alerts answered by the test.
using namespace quillo::ui;
using quillo::manual::AlgorithmKind;
using quillo::manual::ManualSession;
using quillo::manual::SessionTestAccess;

namespace
{
// One call of the askToConfirm hook. The callback is kept and not run, so a test can look at the
// state while the question is still open, then confirm it or leave it unanswered.
struct Question
{
    // The three texts in the order the hook receives them; the last is the wording of the agreeing
    // choice, such as "Import".
    juce::String title, message, confirm;
    std::function<void()> onConfirm;
};

// A menu entry copied by value, so that its text can be read and its action run after the
// juce::PopupMenu itself is gone.
struct MenuItem
{
    juce::String text;
    bool enabled = false, ticked = false, header = false;
    std::function<void()> action;
    std::vector<MenuItem> sub;
};

// Copies a menu in display order and calls itself for submenus, which gives a tree that tests can
// index and search.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& i = it.getItem();
        // Separators are left out so that indexes count headings and entries alone; the Fit test
        // relies on this when it reads entries 0 to 3.
        if (i.isSeparator)
            continue;
        MenuItem m { i.text, i.isEnabled, i.isTicked, i.isSectionHeader, i.action, {} };
        // An entry without a submenu keeps an empty sub, which is also where the recursion ends.
        if (i.subMenu != nullptr)
            m.sub = itemsOf (*i.subMenu);
        items.push_back (std::move (m));
    }
    return items;
}

// Matches the beginning of the text, because endings vary: "Automatic" finds "Automatic (using
// Solo Melody)". The first hit wins and null means no match. One level is searched, so pass an
// entry's sub to look inside it. The result points into items, which must outlive its use.
const MenuItem* find (const std::vector<MenuItem>& items, const juce::String& start)
{
    for (const auto& i : items)
        if (i.text.startsWith (start))
            return &i;
    return nullptr;
}

// A page over a real session with its questions and failures recorded.
struct Page
{
    // The order of these members matters. JUCE has to be up before the session and the components
    // are made, and has to go down after them; ws is built over session, so it is declared later
    // and destroyed earlier.
    juce::ScopedJuceInitialiser_GUI gui;
    uitest::DarkAppearance dark;
    sessiontest::ScratchFolder folder;
    ManualSession session;
    std::unique_ptr<ManualWorkspace> ws;
    std::vector<Question> questions;
    juce::StringArray failures;

    // Puts the recording hooks in place before any flow can run, so that questions and failures
    // end up in the two lists.
    Page()
    {
        // The same rate as the files from writeTake and the blocks from playIntoScan.
        session.setProcessingRate (44100.0);
        ws = std::make_unique<ManualWorkspace> (session);
        // The roll's layout, and with it each pointer position the tests compute, follows from
        // this size.
        ws->setSize (1400, 760);
        ws->askToConfirm = [this] (const juce::String& t, const juce::String& m, const juce::String& c, std::function<void()> f) {
            questions.push_back ({ t, m, c, std::move (f) });
        };
        // Title and message are joined with ": ", which is why expected failures read like "Export
        // failed: Cannot write there".
        ws->showFailure = [this] (const juce::String& t, const juce::String& m) { failures.add (t + ": " + m); };
        // Keeps recordings inside the scratch folder. The folder is named here but not created.
        ws->scanFolder = [this] { return folder.dir.getChildFile ("Scans"); };
    }

    // Writes one channel at 44.1 kHz into the scratch folder. A name used twice in one test refers
    // to the same file.
    juce::File writeTake (const juce::String& name, const std::vector<float>& samples)
    {
        const auto file = folder.dir.getChildFile (name);
        sessiontest::writeWav (file, { samples }, 44100.0);
        return file;
    }

    // Runs the loop until the flows have their answers from the disk and the session its check.
    bool settle()
    {
        // Both conditions are needed: the page waits for the disk, and the session separately
        // checks the file to import. The result is false after 30 seconds, so callers assert it.
        // Analysis and rendering may still be going on when this returns true.
        return sessiontest::runUntil ([&] { return ! ws->isWaitingForUserDisk() && ! session.hasImportCheck(); }, 30.0);
    }

    // For a session without edits. Over edits the flow stops at a question, which nothing here
    // answers, and the old take would stay.
    bool importTake (const juce::File& file)
    {
        ws->confirmImport (file);
        return settle() && sessiontest::waitForRender (session);
    }

    // Raises the first note by one semitone and hands the outcome to the roll's commitEdit, so the
    // edit ends the way the roll ends its own. The take must have at least one note, since front()
    // of an empty list is undefined.
    void editOneNote()
    {
        const auto notes = session.document.getNotes();
        ws->roll.commitEdit (session.document.movePitch ({ notes.front().id }, 1.0));
    }

    // Feeds the host's playback into an armed scan, then stops it.
    void playIntoScan (const std::vector<float>& track)
    {
        constexpr int block = 512;
        // pos doubles as the host's timeline position in samples, so the scan sees playback that
        // starts at zero and runs without gaps.
        for (size_t pos = 0; pos < track.size(); pos += block)
        {
            // Starts as zeros, so a short last block is padded with silence. With 1000 samples the
            // second block holds samples 512 to 999 and then 24 zeros.
            std::vector<float> part (block, 0.0f);
            for (size_t i = 0; i < block && pos + i < track.size(); ++i)
                part[i] = track[pos + i];
            const float* channels[] = { part.data() };
            session.captureBlock (channels, 1, block, (int64_t) pos, 44100.0, true, true, false);
        }
        // One more block, with the first of the three flags now false, tells the session that the
        // host has stopped. Without it the scan would go on waiting for audio.
        std::vector<float> silence (block, 0.0f);
        const float* channels[] = { silence.data() };
        session.captureBlock (channels, 1, block, (int64_t) track.size(), 44100.0, false, true, false);
    }

    // Refreshes the page on each turn of the loop while it waits. True means that the export has
    // ended, not that it succeeded: a failed one also returns true and leaves its text in
    // failures. After 60 seconds the result is false.
    bool waitForExport()
    {
        return sessiontest::runUntil ([&] {
            ws->refresh (-1.0, false);
            return ! ws->isExportPending();
        }, 60.0);
    }
};
} // namespace

// Takes confirmImport through its three outcomes in one session: nothing happens for a path that
// is not a file, the import starts at once without edits, and a question comes first when there
// are some.
TEST (WorkspaceFlows, importStartsAtOnceWithoutEditsAndAsksWithThem)
{
    Page p;
    const auto first = p.writeTake ("First.wav", rollfixtures::sungVoice());
    // Neither call has its answer yet when it returns, so the status is read after settle.
    p.ws->confirmImport (p.folder.dir.getChildFile ("missing.wav"));
    p.ws->confirmImport (p.folder.dir);
    ASSERT_TRUE (p.settle());
    EXPECT_EQ (p.session.getStatus(), ManualSession::Status::idle) << "a missing file or a folder does nothing";
    ASSERT_TRUE (p.importTake (first));
    EXPECT_TRUE (p.questions.empty());
    EXPECT_EQ (p.session.document.source.name, "First");

    // One edit is enough to turn the next import from immediate into one that asks.
    p.editOneNote();
    ASSERT_TRUE (p.session.hasUserEdits());
    const auto second = p.writeTake ("Second.wav", sessiontest::makeOffGridTake (44100.0, { 62.0, 64.0 }).samples);
    p.ws->confirmImport (second);
    ASSERT_TRUE (p.settle());
    ASSERT_EQ (p.questions.size(), 1u);
    EXPECT_EQ (p.questions[0].title, "Import a different recording?");
    EXPECT_EQ (p.questions[0].confirm, "Import");
    // The question is open at this point: the file has been checked, but no load may have begun.
    EXPECT_FALSE (p.session.hasLoadJob()) << "Cancel (no answer) leaves the take untouched";
    EXPECT_EQ (p.session.document.source.name, "First");
    // Confirming starts the load, and waitForRender sees it through to a playable take.
    p.questions[0].onConfirm();
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    EXPECT_EQ (p.session.document.source.name, "Second");
}

// Takes the notes, the undo state and the snapshot once and compares them after each refused file.
// The rows share one session, so a trace left by one of them would show up in the next row as
// well.
TEST (WorkspaceFlows, aFileThatCannotHoldATakeIsRefusedBeforeTheQuestionAndChangesNothing)
{
    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("First.wav", rollfixtures::sungVoice())));
    p.editOneNote();
    // The render of the edit has to finish before the snapshot is noted. Otherwise it would arrive
    // during the loop and replace the snapshot without any import being to blame.
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    ASSERT_TRUE (p.session.hasUserEdits());
    // The notes are compared as XML text, so a change to any stored property or to their order
    // counts as a difference.
    const auto notes = p.session.document.toArchive().getChildWithName ("NOTES").toXmlString();
    const auto undo = p.session.document.undoManager.getUndoDescription();
    const auto snapshot = p.session.readySnapshot();
    ASSERT_TRUE (p.session.document.undoManager.canUndo());

    const auto rows = sessiontest::filesThatCannotHoldATake (p.folder.dir);
    for (const auto& row : rows)
    {
        // Cleared for each row, so the count of one below belongs to this file alone.
        p.failures.clear();
        p.ws->confirmImport (row.file);
        ASSERT_TRUE (p.settle());
        EXPECT_TRUE (p.questions.empty()) << row.file.getFileName() << ": refused before any question";
        ASSERT_EQ (p.failures.size(), 1) << row.file.getFileName();
        EXPECT_EQ (p.failures[0], "Import refused: " + row.reason);
        EXPECT_FALSE (p.session.hasLoadJob()) << row.file.getFileName();
        EXPECT_EQ (p.session.document.source.name, "First");
        EXPECT_EQ (p.session.document.toArchive().getChildWithName ("NOTES").toXmlString(), notes);
        EXPECT_TRUE (p.session.document.undoManager.canUndo()) << row.file.getFileName() << ": the undo history stays";
        EXPECT_EQ (p.session.document.undoManager.getUndoDescription(), undo);
        // Compares the pointers: the very same render must still be in place, not an equal one
        // made again.
        EXPECT_EQ (p.session.readySnapshot(), snapshot) << "the take plays on";
    }
}

// Checks the path helpers first and then the same rules through scanTrack, once with a folder and
// once without.
TEST (WorkspaceFlows, scansAreNumberedAndRefusedWithoutADataFolder)
{
    EXPECT_EQ (scansFolderIn (juce::File()), juce::File()) << "no application-data folder: no folder at the root";
    EXPECT_EQ (scansFolderIn (juce::File ("/home/u/.config")).getFullPathName(), "/home/u/.config/Orvanta Audio/Tessivo/Scans");

    Page p;
    const auto scans = p.folder.dir.getChildFile ("Scans");
    ASSERT_TRUE (scans.createDirectory());
    // Occupies the plain name with a short marker text. The next scan must therefore be "Vocal
    // scan (2).wav", and the marker shows later that the first file was not written over.
    ASSERT_TRUE (scans.getChildFile ("Vocal scan.wav").replaceWithText ("taken"));
    EXPECT_EQ (nextScanFile (scans).getFileName(), "Vocal scan (2).wav");
    p.ws->scanTrack();
    ASSERT_TRUE (p.failures.isEmpty()) << p.failures.joinIntoString ("\n");
    // An armed scan has a transfer, and its file shows which name the page really chose.
    ASSERT_NE (SessionTestAccess::transfer (p.session), nullptr);
    EXPECT_EQ (SessionTestAccess::transfer (p.session)->file.getFileName(), "Vocal scan (2).wav");
    EXPECT_EQ (scans.getChildFile ("Vocal scan.wav").loadFileAsString(), "taken");
    p.ws->scanTrack(); // armed: cancels
    // The recorder goes away after the cancel and not within the call, so the loop has to run
    // before the next attempt.
    ASSERT_TRUE (sessiontest::runUntil ([&] { return ! p.session.recorderExists(); }, 10.0));

    // An empty file is the answer of a system without a data folder, the same value scansFolderIn
    // gives for one.
    p.ws->scanFolder = [] { return juce::File(); };
    p.ws->scanTrack();
    // Counts from the empty list asserted above, so the single entry comes from this second
    // attempt.
    ASSERT_EQ (p.failures.size(), 1);
    EXPECT_TRUE (p.failures[0].startsWith ("Scan unavailable: There is no folder for scan recordings")) << p.failures[0];
    EXPECT_FALSE (p.session.recorderExists());
}

// Follows one button through its three jobs: it arms a scan, it is ignored while no audio has come
// in, and it uses the finished scan after a question.
TEST (WorkspaceFlows, finishBeforeAudioIsIgnoredAndUseScanAlwaysAsks)
{
    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("Lead.wav", rollfixtures::sungVoice())));
    p.editOneNote(); // a scan over edits waits to be used
    p.ws->scanTrack();
    ASSERT_TRUE (p.session.recorderExists()) << p.failures.joinIntoString ("\n");
    auto* transfer = SessionTestAccess::transfer (p.session);
    // The state is forced from outside, since the short moment between the start of playback and
    // the first counted audio is hard to hit by feeding blocks.
    transfer->state.store (2); // playback has started, no audio counted yet
    p.ws->scanTrack();
    // Zero means that no stop was requested by the click above.
    EXPECT_EQ (transfer->stopReason.load(), 0) << "the scan keeps waiting";
    EXPECT_TRUE (p.session.recorderExists());
    // Undoes the forced value, so that playIntoScan meets a scan that is still waiting for
    // playback.
    transfer->state.store (1);

    p.playIntoScan (sessiontest::makeOffGridTake (44100.0, { 62.0, 64.0 }).samples);
    ASSERT_TRUE (sessiontest::runUntil ([&] { return p.session.scanState().usable; }, 60.0)) << p.session.scanStatusText();
    // The button's text is brought up to date by refresh, so it is read after one.
    p.ws->refresh (-1.0, false);
    EXPECT_EQ (p.ws->scanButton.getButtonText(), "Use Scan");

    // The edit is undone: nothing would be lost, and the question is asked all the same.
    p.ws->roll.undo();
    ASSERT_FALSE (p.session.hasUserEdits());
    p.ws->scanTrack();
    ASSERT_EQ (p.questions.size(), 1u) << "asked even without edits";
    EXPECT_EQ (p.questions[0].title, "Use the scan?");
    EXPECT_EQ (p.questions[0].confirm, "Use Scan and keep edits aside");
    // Nothing is used while the question is open; the count goes to one after the confirmation.
    EXPECT_EQ (p.session.getScanUseCount(), 0);
    p.questions[0].onConfirm();
    EXPECT_TRUE (p.failures.isEmpty()) << p.failures.joinIntoString ("\n");
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    EXPECT_EQ (p.session.getScanUseCount(), 1);
    // Two notes were played into the scan, at 62 and 64, so this count shows that the scan has
    // become the take.
    EXPECT_EQ (p.session.document.notes.getNumChildren(), 2);
}

// Builds the menu with the experimental setting off and on, then follows its actions into the
// stored setting, the session and the question, and ends with the sentences of describeDetection.
TEST (WorkspaceFlows, algorithmMenuTextsFollowTheExperimentalSetting)
{
    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("Lead.wav", rollfixtures::sungVoice())));
    // Spelled as UTF-8 bytes, so the comparison does not depend on how the compiler reads this
    // source.
    const auto emDash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    for (const bool experimental : { false, true })
    {
        // The setting is shared by the whole process and the menu reads it when built, so a new
        // menu is made on each pass.
        quillo::manual::experimentalAlgorithmsEnabled.store (experimental ? 1 : 0);
        const auto items = itemsOf (p.ws->buildAlgorithmMenu());
        ASSERT_FALSE (items.empty());
        EXPECT_TRUE (items[0].header);
        EXPECT_EQ (items[0].text, "Algorithm for this source");
        const auto* automatic = find (items, "Automatic");
        ASSERT_NE (automatic, nullptr);
        EXPECT_TRUE (automatic->ticked);
        EXPECT_EQ (automatic->text, "Automatic (using Solo Melody)");
        const auto* general = find (items, "General");
        ASSERT_NE (general, nullptr);
        EXPECT_EQ (general->text, "General" + emDash + "Mixes, loops, complex audio");
        const auto* poly = find (items, "Poly Sustain");
        ASSERT_NE (poly, nullptr);
        // The entry is listed on both passes. The setting decides whether it can be chosen and how
        // its text ends.
        EXPECT_EQ (poly->enabled, experimental);
        EXPECT_TRUE (poly->text.endsWith (experimental ? "Organ, legato strings, pads (experimental)"
                                                       : " (experimental: turn on in Settings)"))
            << poly->text;
        EXPECT_NE (find (items, "Detected "), nullptr);
        EXPECT_EQ (find (items, "Restore earlier edits"), nullptr) << "nothing set aside yet";
        const auto* defaults = find (items, "Default for new sources");
        ASSERT_NE (defaults, nullptr);
        // Automatic and four kinds make five. The number is the same on both passes, so turning
        // the setting on adds no default.
        ASSERT_EQ (defaults->sub.size(), 5u) << "experimental kinds are never defaults";
        EXPECT_EQ (defaults->sub[0].text, "Automatic");
        EXPECT_TRUE (defaults->sub[0].ticked);
        EXPECT_EQ (find (defaults->sub, "Poly"), nullptr);
    }
    // Puts the process-wide setting back to off for the tests that run after this one.
    quillo::manual::experimentalAlgorithmsEnabled.store (0);

    // The default for new sources is written through the setting hook.
    juce::String written;
    // Records the write as "key=value" in place of storing it.
    p.ws->roll.writeSetting = [&] (const juce::String& key, const juce::var& value) { written = key + "=" + value.toString(); };
    // Kept as one expression on purpose: find returns pointers into the temporary list, which
    // lives until the end of the statement, after the action has run.
    find (find (itemsOf (p.ws->buildAlgorithmMenu()), "Default for new sources")->sub, "Rhythmic")->action();
    EXPECT_EQ (written, "defaultAlgorithm=rhythmic");
    // The action changes the running session as well as the stored setting, so the new default
    // applies without a restart.
    EXPECT_EQ (p.session.defaultAlgorithm, AlgorithmKind::rhythmic);

    // The kind already in effect is set without a question; another one asks over edits.
    p.editOneNote();
    // Automatic was already using Solo Melody for this take. Naming that kind outright changes the
    // stored choice but not the analysis, so the edits are not at stake.
    p.ws->confirmAlgorithmChange (AlgorithmKind::soloMelody);
    EXPECT_TRUE (p.questions.empty());
    EXPECT_EQ (p.session.document.algorithm.algorithm, AlgorithmKind::soloMelody);
    p.ws->confirmAlgorithmChange (AlgorithmKind::general);
    ASSERT_EQ (p.questions.size(), 1u);
    EXPECT_EQ (p.questions[0].title, "Change algorithm?");
    EXPECT_TRUE (p.questions[0].message.startsWith ("Changing to General analyses this source again"));
    p.questions[0].onConfirm();
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    // The entry was absent in the loop above. Changing to General set the edited notes aside,
    // which makes it appear.
    EXPECT_NE (find (itemsOf (p.ws->buildAlgorithmMenu()), "Restore earlier edits"), nullptr);

    // The detection sentence of an experimental kind that is not built.
    AlgorithmDetection d;
    // describeDetection works from the struct alone, so these cases need no audio that would lead
    // to them.
    d.algorithm = AlgorithmKind::general;
    d.detected = AlgorithmKind::polySustain;
    d.hasDetection = true;
    EXPECT_EQ (describeDetection (d),
               "Detected Poly Sustain, whose per-note editing is not built: edited as General regions");
    d.detected = AlgorithmKind::rhythmic;
    d.algorithm = AlgorithmKind::automatic;
    d.choice = AlgorithmKind::general;
    // Prints as "42 %". The detected kind and the one chosen for editing differ here, and the
    // sentence names both.
    d.confidence = 0.42f;
    EXPECT_EQ (describeDetection (d), "Not sure (42 %): likely Rhythmic, edited as General to be safe");
}

// Starts with the name helpers on plain paths, then exports through the page: onto an existing
// file, beside a slow export, and before a render is ready.
TEST (WorkspaceFlows, exportsNameFilesSafelyAndNeverOverwriteSilently)
{
    // Used as text to build names from; nothing has to exist at these paths.
    const auto docs = juce::File ("/home/u/Documents");
    // The folder comes from the source's path and the file name from the take's name plus the
    // ending. Without a source path the documents folder is used, as the next case shows.
    EXPECT_EQ (suggestedExportFile ("lead", "/music/F/lead.wav", " (edited).wav", docs).getFullPathName(),
               "/music/F/lead (edited).wav");
    EXPECT_EQ (suggestedExportFile ("lead", "", " (notes).mid", docs).getFullPathName(), "/home/u/Documents/lead (notes).mid");
    EXPECT_EQ (suggestedExportFile ("../x", "/music/F/take.wav", " (edited).wav", docs).getFullPathName(),
               "/music/F/x (edited).wav") << "a take name cannot climb out of the folder";
    // Checks the folder alone: however the slashes in the name are replaced, the file must stay
    // beside the source.
    EXPECT_EQ (suggestedExportFile ("a/../../b", "/music/F/t.wav", " (notes).mid", docs).getParentDirectory().getFullPathName(),
               "/music/F");
    // A name of dots would mean a folder, so a fixed word takes its place.
    EXPECT_EQ (legalTakeName (".."), "Take");

    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("Lead.wav", rollfixtures::sungVoice())));

    // A name typed with another extension is saved as .wav: an existing .wav is not replaced
    // without asking.
    const auto existing = p.folder.dir.getChildFile ("mix.wav");
    // The marker text makes any write to the file visible.
    ASSERT_TRUE (existing.replaceWithText ("keep me"));
    // "mix.mp3" becomes "mix.wav", and the check for an existing file must use that final name.
    // Checking the typed name would find nothing and replace the file without a question.
    p.ws->runAudioExport (p.folder.dir.getChildFile ("mix.mp3"));
    ASSERT_TRUE (p.settle());
    ASSERT_EQ (p.questions.size(), 1u);
    EXPECT_EQ (p.questions[0].title, "Replace \"mix.wav\"?");
    EXPECT_FALSE (p.ws->isExportPending());
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    p.questions[0].onConfirm();
    ASSERT_TRUE (p.waitForExport());
    EXPECT_TRUE (p.failures.isEmpty()) << p.failures.joinIntoString ("\n");
    // Different content shows that the confirmed export really wrote the file.
    EXPECT_NE (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (p.folder.dir.getChildFile ("mix.mp3").exists());

    // A MIDI export while a WAV export runs works on its own.
    std::atomic<bool> release { false };
    // Stands in for the renderer and holds the export open for as long as the test likes. It has
    // to run off the message thread, or its loop would block the test before release could be set.
    // It ends in a failure so that its end can be seen in failures.
    p.ws->exportRenderer = [&] (std::shared_ptr<const quillo::manual::RenderSnapshot>, juce::File,
                                std::optional<quillo::dsp::CorrectionParams>) {
        while (! release.load())
            juce::Thread::sleep (2);
        return juce::Result::fail ("Cannot write there");
    };
    p.ws->runAudioExport (p.folder.dir.getChildFile ("slow.wav"));
    ASSERT_TRUE (p.ws->isExportPending());
    p.ws->writeMidiExport (p.folder.dir.getChildFile ("notes.txt"));
    // settle waits for the MIDI file but not for the WAV export, which is still held in its
    // renderer.
    ASSERT_TRUE (p.settle());
    // "notes.txt" was asked for and "notes.mid" is written, the same rule as for the WAV name.
    EXPECT_TRUE (p.folder.dir.getChildFile ("notes.mid").existsAsFile());
    EXPECT_TRUE (p.failures.isEmpty());
    release.store (true);
    ASSERT_TRUE (p.waitForExport());
    ASSERT_EQ (p.failures.size(), 1);
    EXPECT_EQ (p.failures[0], "Export failed: Cannot write there");

    // Chosen while the session renders: the session's own sentence.
    p.failures.clear();
    // Goes back to the session's own rendering. An absent correction is passed on as a null
    // pointer, and an empty error text means success.
    p.ws->exportRenderer = [] (std::shared_ptr<const quillo::manual::RenderSnapshot> s, juce::File f,
                               std::optional<quillo::dsp::CorrectionParams> c) {
        const auto error = ManualSession::renderForExport (s, f, c ? &*c : nullptr);
        return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
    };
    p.editOneNote(); // a render is due
    p.ws->runAudioExport (p.folder.dir.getChildFile ("early.wav"));
    ASSERT_TRUE (p.waitForExport());
    ASSERT_EQ (p.failures.size(), 1);
    // The file must be refused with this text, since the last finished render does not contain the
    // new edit.
    EXPECT_EQ (p.failures[0], "Export failed: Wait for the latest edits to finish rendering before exporting");
}

// One take goes the whole way: import, selection, radial menu, snap, render, WAV and MIDI. The
// pitches are checked in the document, in the rendered audio and in the MIDI file.
TEST (WorkspaceFlows, aSungTakeFromImportToExportSitsOnTheScale)
{
    Page p;
    quillo::dsp::ScaleQuantizer cMajor;
    cMajor.key = 0;
    cMajor.scale = 1;
    cMajor.update();
    // Captured by value, so the hook has its own copy of the scale.
    p.ws->autoScale = [cMajor] { return cMajor; };

    // Sung nearest to semitones outside C major (C#, D#, F#, G#): a chromatic snap would leave
    // every note off the scale, the snap to the scale moves each to its nearest scale note.
    const std::vector<double> sung { 61.2, 63.3, 66.25, 68.3 };
    // For 61.2 the nearest semitone is 61, outside the scale. Its scale neighbours 60 and 62 are
    // 1.2 and 0.8 away, so the snap gives 62. In the same way 63.3 goes to 64, 66.25 to 67 and
    // 68.3 to 69.
    const auto take = sessiontest::makeOffGridTake (44100.0, sung);
    ASSERT_TRUE (p.importTake (p.writeTake ("Lead.wav", take.samples)));
    const auto notes = p.session.document.getNotes();
    // The later loops pair notes with sung pitches by index, so the counts must agree first.
    ASSERT_EQ (notes.size(), sung.size());

    // Select every note, right-click one: the radial menu opens over the page; its Pitch
    // sector (key 2) opens on "Snap to scale", and Return runs it.
    p.session.active.store (true);
    p.ws->setVisible (true); // as the main view shows it
    p.ws->refresh (-1.0, false);
    auto& roll = p.ws->roll;
    for (const auto& n : notes)
        roll.selection.insert (n.id);
    // Taken after refresh, so that the positions below match the view the roll is showing.
    const auto geo = roll.layout();
    const auto& second = notes[1];
    // A point 0.2 seconds into the second note, at its current pitch, and so on the body of the
    // note.
    const juce::Point<float> at ((float) geo.timeToX (second.start + 0.2), (float) geo.pitchToY (second.effectivePitch()));
    ASSERT_TRUE (geo.notes.contains (at));
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    // Press and release at the same point make a click, which leaves the menu open. The drag test
    // below moves in between and gets an option run on release.
    roll.mouseDown (uitest::mouseAt (roll, at, at, right));
    roll.mouseUp (uitest::mouseAt (roll, at, at, right));
    auto* menu = roll.getRadialMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (roll.hasOpenRadialMenu());
    EXPECT_EQ (menu->getParentComponent(), p.ws.get()) << "opened over the roll's parent";
    EXPECT_EQ (menu->getModel().title, "4 notes");
    EXPECT_EQ (roll.selection.size(), notes.size()) << "right-clicking a selected note keeps the selection";
    // The digit is not the index: key 2 opens the sector at index 0.
    EXPECT_TRUE (menu->keyPressed (juce::KeyPress ('2', {}, '2')));
    ASSERT_EQ (menu->getOpenSector(), 0);
    // Read before Return is pressed, since Return runs whichever option has the focus.
    const auto& focused = menu->getModel().sectors[0].options[(size_t) menu->getFocusedOption()];
    EXPECT_EQ (focused.text, "Snap to scale");
    EXPECT_TRUE (menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    // The menu is closing but still there while it fades, so hasOpenRadialMenu is already false
    // although getRadialMenu may still return it.
    EXPECT_TRUE (menu->isClosing());
    EXPECT_FALSE (roll.hasOpenRadialMenu());
    EXPECT_EQ (p.session.document.undoManager.getUndoDescription(), "Correct pitch");
    const auto snapped = p.session.document.getNotes();
    ASSERT_EQ (snapped.size(), sung.size());
    for (size_t i = 0; i < sung.size(); ++i)
    {
        // The expected value comes from the sung pitch, not the detected one. A small detection
        // error does not matter, because the snap ends exactly on a scale note.
        EXPECT_NEAR (snapped[i].effectivePitch(), cMajor.nearestNote ((float) sung[i]), 1e-4) << "note sung at " << sung[i];
        // For the first note this is 62 against 61, a distance of 1. A chromatic snap would give
        // 0.
        EXPECT_GT (std::abs (snapped[i].effectivePitch() - std::round (sung[i])), 0.5) << "not the chromatic neighbour";
    }
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    EXPECT_TRUE (sessiontest::runUntil ([&] { return roll.getRadialMenu() == nullptr; }, 5.0))
        << "the roll deletes its menu once it has faded out";

    // Export the WAV and the MIDI file through the page.
    const auto wav = p.folder.dir.getChildFile ("Lead (edited).wav");
    p.ws->runAudioExport (wav);
    ASSERT_TRUE (p.waitForExport());
    ASSERT_TRUE (p.failures.isEmpty()) << p.failures.joinIntoString ("\n");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    // Copies the first channel, which is enough to measure the pitch of a take that was written as
    // mono.
    const std::vector<float> rendered (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    for (const auto& n : take.notes)
    {
        // Leaves out 0.1 seconds at each end of the note, where the pitch may still be moving from
        // or to its neighbour.
        const double midi = sessiontest::medianMidi (rendered, reader->sampleRate, n.startSeconds + 0.1, n.endSeconds - 0.1);
        const double target = cMajor.nearestNote ((float) n.midi);
        // A twentieth of a semitone: the audio itself has to be on the scale note, not only the
        // number in the document.
        EXPECT_NEAR (midi, target, 0.05) << "note sung at " << n.midi;
    }

    const auto mid = p.folder.dir.getChildFile ("Lead (notes).mid");
    p.ws->writeMidiExport (mid);
    ASSERT_TRUE (p.settle());
    ASSERT_TRUE (p.failures.isEmpty()) << p.failures.joinIntoString ("\n");
    juce::FileInputStream in (mid);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in));
    // Must come before the time stamps are read: the file stores ticks, while the document's times
    // are in seconds.
    file.convertTimestampTicksToSeconds();
    std::vector<std::pair<int, double>> onsets;
    // Looks through each track, so the test does not depend on which one holds the notes.
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* e : *file.getTrack (t))
            if (e->message.isNoteOn())
                onsets.push_back ({ e->message.getNoteNumber(), e->message.getTimeStamp() });
    const auto edited = p.session.document.getNotes();
    ASSERT_EQ (onsets.size(), edited.size());
    // Pairs by index, which takes both lists to be in time order; the count above guards the
    // access.
    for (size_t i = 0; i < edited.size(); ++i)
    {
        EXPECT_EQ (onsets[i].first, (int) std::lround (edited[i].effectivePitch()));
        // An edited note sounds at its start plus its offset. The 2 ms allow for times being
        // rounded to whole ticks.
        EXPECT_NEAR (onsets[i].second, edited[i].start + edited[i].timeOffset, 0.002);
    }
}

// Covers the single gesture: press opens the menu, the drag picks sector and option, and the
// release runs it.
TEST (WorkspaceFlows, aRightDragThroughTheRadialMenuRunsTheOptionUnderTheRelease)
{
    Page p;
    rollfixtures::loadSungTake (p.session);
    p.session.active.store (true);
    p.ws->setVisible (true);
    p.ws->refresh (-1.0, false);
    auto& roll = p.ws->roll;
    const auto notes = p.session.document.getNotes();
    ASSERT_GE (notes.size(), 2u);
    const auto geo = roll.layout();
    const auto& target = notes[1];
    // The note has not been moved, so its centre is the height at which it is drawn.
    const juce::Point<float> press ((float) geo.timeToX (target.start + 0.2), (float) geo.pitchToY (target.centre));
    ASSERT_TRUE (geo.notes.contains (press));

    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    // There is no release yet; the menu has to be there from the press alone.
    roll.mouseDown (uitest::mouseAt (roll, press, press, right));
    auto* menu = roll.getRadialMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (roll.selection, (std::set<int64_t> { target.id })) << "the note under the pointer is the selection";
    // Turns a radius and an angle around the menu's centre into a point in the roll, because the
    // roll keeps receiving the drag. Radii are multiplied by the menu's scale. The y axis points
    // down, so an angle of minus half pi is straight up.
    const auto toRoll = [&] (float radius, float angle) {
        const auto c = menu->getCentre();
        const float s = menu->getScale();
        return roll.getLocalPoint (menu, juce::Point<float> (c.x + radius * s * std::cos (angle), c.y + radius * s * std::sin (angle)));
    };
    // Through the Pitch sector its options open at once; on to "+1 semitone", release.
    const float up = -juce::MathConstants<float>::halfPi;
    // Only 4 pixels from the press, so a shaky click does not open a sector.
    roll.mouseDrag (uitest::mouseAt (roll, press + juce::Point<float> (0.0f, -4.0f), press, right));
    EXPECT_EQ (menu->getOpenSector(), -1) << "nothing within 10 px of the press";
    roll.mouseDrag (uitest::mouseAt (roll, toRoll (90.0f, up), press, right));
    ASSERT_EQ (menu->getOpenSector(), 0);
    const auto& options = menu->getModel().sectors[0].options;
    // Found by its text, so options can be added or moved without breaking the gesture.
    int plusOne = -1;
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].text == "+1 semitone")
            plusOne = (int) i;
    ASSERT_GE (plusOne, 0);
    // Adding 0.5 aims at the middle of the option's cell. The option at index 2, for example, is
    // met 2.5 steps after the start of the arc.
    const auto cell = toRoll (177.5f, menu->getArcStart() + ((float) plusOne + 0.5f) * menu->getArcStep());
    roll.mouseDrag (uitest::mouseAt (roll, cell, press, right));
    EXPECT_EQ (menu->getHoveredOption(), plusOne);
    EXPECT_EQ (menu->getModel().sectors[0].options[(size_t) plusOne].result, "C#4") << "60 + 1, read before it runs";
    uitest::pump (450); // the fade-in and the bubble's delay, on the menu's own timer
    // Painted before the release, while the option is hovered and its bubble shows; the picture is
    // written at the end of the test.
    auto shot = p.ws->createComponentSnapshot (p.ws->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (menu->isTooltipShown());
    roll.mouseUp (uitest::mouseAt (roll, cell, press, right));
    EXPECT_NEAR (p.session.document.findNote (target.id)->transpose, 1.0, 1e-9);
    EXPECT_EQ (p.session.document.undoManager.getUndoDescription(), "Move pitch");
    EXPECT_TRUE (roll.hasOpenRadialMenu()) << "a step option keeps the menu open, rebuilt";
    // Asks the roll for its menu again, since the one held in menu belongs to the time before the
    // rebuild.
    EXPECT_EQ (roll.getRadialMenu()->getModel().title, "C#4");

    // Undo through the page rebuilds the open menu.
    p.ws->undoButton.onClick();
    // The open menu must follow the document: with the note back at 60, its title returns from
    // "C#4" to "C4".
    EXPECT_NEAR (p.session.document.findNote (target.id)->transpose, 0.0, 1e-9);
    EXPECT_EQ (roll.getRadialMenu()->getModel().title, "C4");

    const auto dir = juce::File ("/work/wt/shots");
    // The picture is for looking at. Where this folder does not exist nothing is written, and no
    // check depends on it.
    if (dir.isDirectory())
    {
        auto file = dir.getChildFile ("radial-workspace.png");
        // juce::FileOutputStream adds to the end of an existing file, so the old picture has to go
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }
}

namespace
{
// A sung take `copies` times as long as rollfixtures::sungVoice, so that its analysis takes a while.
std::vector<float> longVoice (int copies)
{
    const auto one = rollfixtures::sungVoice();
    std::vector<float> all;
    for (int i = 0; i < copies; ++i)
        all.insert (all.end(), one.begin(), one.end());
    return all;
}

// What Cancel must leave exactly as it was: the notes and edits, their undo step, the kept-aside
// edits and the take's place on the timeline.
struct TakeAsItWas
{
    // The archive is a deep copy, because a juce::ValueTree is a handle to shared data and would
    // otherwise follow later changes.
    explicit TakeAsItWas (const ManualSession& s)
        : archive (s.document.toArchive().createCopy()),
          undo (s.document.undoManager.getUndoDescription()),
          aside (s.replacedEditsSlot()),
          asideCount (s.replacedEditsList().size()),
          start (s.timelineStart.load()),
          algorithm (s.document.algorithm.algorithm)
    {
    }
    // Uses EXPECT throughout, so one run reports each difference, marked with the step it came
    // after.
    void expectSame (const ManualSession& s, const char* when) const
    {
        EXPECT_TRUE (s.document.toArchive().isEquivalentTo (archive)) << when;
        EXPECT_EQ (s.document.undoManager.getUndoDescription(), undo) << when;
        // Compares whether a set of edits is kept aside and, below, how many there are; their
        // contents are not looked at.
        EXPECT_EQ (s.replacedEditsSlot().isValid(), aside.isValid()) << when;
        EXPECT_EQ (s.replacedEditsList().size(), asideCount) << when;
        EXPECT_DOUBLE_EQ (s.timelineStart.load(), start) << when;
        EXPECT_EQ (s.document.algorithm.algorithm, algorithm) << when;
    }
    juce::ValueTree archive;
    juce::String undo;
    juce::ValueTree aside;
    size_t asideCount;
    double start;
    AlgorithmKind algorithm;
};

// Clicks Cancel as the user does, then checks that no job is left and the status line moved on.
void clickCancel (Page& p)
{
    // Brings the status line and the Cancel button up to date with the running job. The job must
    // still be going here, which is why callers use long takes or call this right after
    // confirming.
    p.ws->refresh (-1.0, false);
    ASSERT_TRUE (p.ws->statusLabel.getText().startsWith ("Analysing ")) << p.ws->statusLabel.getText();
    ASSERT_TRUE (p.ws->cancelButton.isVisible());
    uitest::click (p.ws->cancelButton);
    // Checked straight after the click: the session must have let go of both jobs before the loop
    // runs again.
    EXPECT_FALSE (p.session.hasLoadJob());
    EXPECT_FALSE (p.session.hasRenderJob());
    // The message loop runs on, so the session polls: nothing of the stopped job arrives.
    sessiontest::runUntil ([] { return false; }, 1.0);
    p.ws->refresh (-1.0, false);
    EXPECT_EQ (p.session.getStatus(), ManualSession::Status::ready);
    EXPECT_FALSE (p.ws->cancelButton.isVisible());
    // Ties this helper to a take called "First" with three notes, as its callers import it.
    EXPECT_TRUE (p.ws->statusLabel.getText().startsWith ("First  3 notes")) << p.ws->statusLabel.getText();
    EXPECT_TRUE (p.ws->statusLabel.getText().endsWith ("The analysis stopped; the previous one is kept"))
        << p.ws->statusLabel.getText();
}
} // namespace

TEST (WorkspaceFlows, cancelStopsAnImportOrAnAlgorithmChangeAndKeepsTheTakeAsItWas)
{
    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("First.wav", rollfixtures::sungVoice())));
    p.editOneNote();
    // The edit's own render must be done, so that played is the render of the edited take.
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    const auto played = p.session.snapshot;
    const TakeAsItWas before (p.session);
    p.ws->refresh (-1.0, false);
    EXPECT_FALSE (p.ws->cancelButton.isVisible());

    // Another recording over the edits: asked, then analysed; Cancel stops it.
    p.ws->confirmImport (p.writeTake ("Second.wav", longVoice (12)));
    ASSERT_TRUE (p.settle());
    ASSERT_EQ (p.questions.size(), 1u);
    p.questions.back().onConfirm();
    // The load begins some time after the confirmation, so the test waits for it before clicking
    // Cancel.
    ASSERT_TRUE (sessiontest::runUntil ([&] { return p.session.hasLoadJob(); }, 30.0));
    clickCancel (p);
    before.expectSame (p.session, "after a cancelled import");
    EXPECT_EQ (p.session.document.source.name, "First");
    EXPECT_EQ (p.session.snapshot, played) << "the render of the edits plays on";

    // An algorithm change sets the edits aside while it analyses; Cancel puts them back.
    p.ws->confirmAlgorithmChange (AlgorithmKind::general);
    // The list is not cleared between the steps, so the second question makes two and back() is
    // the new one.
    ASSERT_EQ (p.questions.size(), 2u);
    p.questions.back().onConfirm();
    ASSERT_EQ (p.session.getStatus(), ManualSession::Status::preparing);
    ASSERT_TRUE (p.session.replacedEditsSlot().isValid()) << "the edits wait aside while the take is analysed again";
    clickCancel (p);
    before.expectSame (p.session, "after a cancelled algorithm change");
    EXPECT_EQ (p.session.snapshot, played);

    // The take is editable as before, and its next edit renders.
    p.editOneNote();
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    // A new snapshot shows that the cancelled jobs did not leave rendering blocked.
    EXPECT_NE (p.session.snapshot, played);
}

// The same promise as above for a third way to replace the take, one that also moves it on the
// timeline.
TEST (WorkspaceFlows, cancelWhileAScanBecomesTheTakeKeepsTheTakeWhereItWas)
{
    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("First.wav", rollfixtures::sungVoice())));
    p.editOneNote();
    // Different from zero, where the scan begins, so that a start which was not put back would be
    // noticed.
    p.session.setTimelineStart (1.5);
    ASSERT_TRUE (sessiontest::waitForRender (p.session));
    const TakeAsItWas before (p.session);

    p.ws->scanTrack();
    ASSERT_TRUE (p.session.recorderExists()) << p.failures.joinIntoString ("\n");
    p.playIntoScan (sessiontest::makeOffGridTake (44100.0, { 62.0, 64.0 }).samples);
    ASSERT_TRUE (sessiontest::runUntil ([&] { return p.session.scanState().usable; }, 60.0)) << p.session.scanStatusText();
    // The scan is finished, so this call asks to use it and does not arm another.
    p.ws->scanTrack();
    ASSERT_EQ (p.questions.size(), 1u);
    p.questions.back().onConfirm();
    ASSERT_EQ (p.session.getStatus(), ManualSession::Status::preparing);
    ASSERT_DOUBLE_EQ (p.session.timelineStart.load(), 0.0) << "the scan's take starts where the scan began";

    clickCancel (p);
    before.expectSame (p.session, "after a cancelled scan take");
}

// Feeds 12 and then 8 seconds into a running scan and checks after each that the view has moved
// along with the write head.
TEST (WorkspaceFlows, theViewFollowsAScanPastTheTakeAndWithoutOne)
{
    for (const bool withTake : { false, true })
    {
        SCOPED_TRACE (withTake ? "over a take" : "without a take");
        Page p;
        if (withTake)
        {
            ASSERT_TRUE (p.importTake (p.writeTake ("Lead.wav", rollfixtures::sungVoice())));
        }
        p.ws->refresh (-1.0, false);
        p.ws->scanTrack();
        ASSERT_TRUE (p.session.recorderExists()) << p.failures.joinIntoString ("\n");

        // The host plays on: capture goes well past the take's end. The blocks come faster
        // than real time, so each waits until the recorder's ring has room, as it would.
        const auto track = longVoice (10);
        auto* recorder = SessionTestAccess::transfer (p.session);
        // Lives outside play, so the second stretch continues where the first one ended.
        int64_t position = 0;
        auto play = [&] (double seconds)
        {
            constexpr int block = 512;
            // Whole blocks are fed, so the end is rounded up: 12 seconds are 529200 samples, which
            // takes 1034 blocks and stops at 529408.
            for (const auto end = position + (int64_t) (seconds * 44100.0); position < end; position += block)
            {
                // Waits up to about 5 seconds for the recorder to empty its ring. Blocks sent to a
                // full ring could not be stored, and the write head would fall short.
                for (int wait = 0; wait < 5000 && recorder->fifo.getFreeSpace() < block; ++wait)
                    juce::Thread::sleep (1);
                std::vector<float> part (block, 0.0f);
                // Starts the voice again when it runs out, since the track may be shorter than the
                // 20 seconds played.
                for (int i = 0; i < block; ++i)
                    part[(size_t) i] = track[(size_t) ((position + i) % (int64_t) track.size())];
                const float* channels[] = { part.data() };
                p.session.captureBlock (channels, 1, block, position, 44100.0, true, true, false);
            }
        };
        for (const double seconds : { 12.0, 8.0 })
        {
            play (seconds);
            p.ws->refresh (-1.0, false);
            ASSERT_EQ (p.session.scanState().state, 2);
            const auto preview = p.session.capturePreview();
            // The end of the captured peaks in seconds, made relative to the take's start because
            // the roll's view counts from there.
            const double head = preview.startSeconds + preview.count * preview.secondsPerPeak - p.session.timelineStart.load();
            ASSERT_GT (head, 11.0);

            // The write head sits at a tenth of an 8 s view.
            const auto view = p.ws->roll.getView();
            // With the head at 12 seconds the view runs from 11.2 to 19.2.
            EXPECT_NEAR (view.t0, head - 0.8, 1e-6);
            EXPECT_NEAR (view.t1, head + 7.2, 1e-6);

            // And it is drawn there, inside the roll.
            auto& overlay = p.ws->scanPreview;
            const auto geo = makeRollGeometry ({ 0.0f, 0.0f, (float) overlay.getWidth() - 14.0f, (float) overlay.getHeight() }, view);
            const int x = (int) std::round (geo.timeToX (head));
            ASSERT_LT (x, (int) geo.notes.getRight() - 10);
            const auto image = uitest::paint (overlay);
            // Searches a strip 4 pixels wide, since the line may fall between two pixel columns.
            const auto headPixel = uitest::strongestPixel (image, { x - 2, (int) geo.notes.getY() + 4, 4, 20 });
            EXPECT_GE (headPixel.getAlpha(), 0xa0) << "the write head's line";
            EXPECT_GT (headPixel.getRed(), headPixel.getGreen() + 80);
        }
        // Ends the recording before the page and its scratch folder go.
        p.session.cancelScan();
    }
}

// Shows that the two mouse buttons on Fit do different things, and that Restore Previous View
// reverses a fit chosen from the menu.
TEST (WorkspaceFlows, aRightClickOnFitOpensTheFitMenuAndALeftClickFitsAtOnce)
{
    Page p;
    ASSERT_TRUE (p.importTake (p.writeTake ("Lead.wav", rollfixtures::sungVoice())));
    p.ws->refresh (-1.0, false);
    std::vector<MenuItem> shown;
    juce::Component* target = nullptr;
    // Takes the place of showing the menu. The entries are copied because the menu is gone when
    // the hook returns, while their actions are run further down.
    p.ws->showToolbarMenu = [&] (juce::PopupMenu menu, juce::Component& under)
    {
        shown = itemsOf (menu);
        target = &under;
    };
    auto& roll = p.ws->roll;

    // A left click fits the take at once.
    roll.setTimeView (1.0, 1.5);
    uitest::click (p.ws->fitButton);
    EXPECT_TRUE (shown.empty());
    EXPECT_GT (roll.getView().t1 - roll.getView().t0, 1.5) << "fitted";

    // A right click opens the menu under the button and leaves the view alone.
    roll.setTimeView (1.0, 1.5);
    uitest::click (p.ws->fitButton, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (target, &p.ws->fitButton);
    ASSERT_EQ (shown.size(), 4u);
    EXPECT_EQ (shown[0].text, "Smart Fit");
    EXPECT_EQ (shown[1].text, "Fit All");
    EXPECT_EQ (shown[2].text, "Fit Selection");
    EXPECT_FALSE (shown[2].enabled) << "nothing is selected";
    EXPECT_EQ (shown[3].text, "Restore Previous View");
    // Opening the menu must not fit anything by itself.
    EXPECT_NEAR (roll.getView().t0, 1.0, 1e-9);
    EXPECT_NEAR (roll.getView().t1, 1.5, 1e-9);
    shown[1].action();
    EXPECT_NEAR (roll.getView().t0, 0.0, 1e-9) << "Fit All shows the whole take";
    // Fit All kept the view it replaced, and this brings back 1.0 to 1.5.
    shown[3].action();
    EXPECT_NEAR (roll.getView().t0, 1.0, 1e-9) << "and the previous view comes back";
    EXPECT_NEAR (roll.getView().t1, 1.5, 1e-9);
}

// Checks the order of choice: the remembered folder if it exists, then the take's folder, then a
// folder of the user's.
TEST (WorkspaceFlows, choosersOpenInTheFolderLastUsedForThemAndElseBesideTheTake)
{
    sessiontest::ScratchFolder scratch;
    const auto last = scratch.dir.getChildFile ("Exports");
    const auto takes = scratch.dir.getChildFile ("Takes");
    ASSERT_TRUE (last.createDirectory() && takes.createDirectory());
    const auto take = takes.getChildFile ("lead.wav").getFullPathName();
    // Named but not created, like a remembered folder that has since been deleted.
    const auto gone = scratch.dir.getChildFile ("Gone");
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    EXPECT_EQ (chooserFolder (last, take), last);
    EXPECT_EQ (chooserFolder (gone, take), takes) << "a folder that went away is not opened";
    EXPECT_EQ (chooserFolder ({}, take), takes);
    const auto fallback = chooserFolder ({}, {});
    // Either is accepted, as a machine may have no documents folder.
    EXPECT_TRUE (fallback == documents || fallback == juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    EXPECT_NE (fallback, juce::File::getCurrentWorkingDirectory().getChildFile ("no such place"));

    // Uses the same choice of folder and adds the take's name and ending.
    EXPECT_EQ (suggestedFileIn (last, "lead", take, " (notes).mid"), last.getChildFile ("lead (notes).mid"));
    EXPECT_EQ (suggestedFileIn (gone, "lead", take, " (edited).wav"), takes.getChildFile ("lead (edited).wav"));
    EXPECT_EQ (suggestedFileIn ({}, "lead", {}, " (edited).wav"), documents.getChildFile ("lead (edited).wav"));
}

// Types a path into the browser's name box, presses Return once, and checks which file was
// confirmed and which folder is shown.
TEST (WorkspaceFlows, theProductsFileBrowserTakesATypedPathWithOneReturn)
{
    juce::ScopedJuceInitialiser_GUI gui;
    sessiontest::ScratchFolder scratch;
    const auto start = scratch.dir.getChildFile ("Start");
    const auto other = scratch.dir.getChildFile ("Other");
    ASSERT_TRUE (start.createDirectory() && other.createDirectory());
    const auto existing = other.getChildFile ("take.wav");
    ASSERT_TRUE (existing.replaceWithText ("x"));

    struct Confirmed : juce::FileBrowserListener
    {
        juce::Array<juce::File> files;
        void selectionChanged() override {}
        void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
        // The browser reports a confirmed file as a double click, so this is the one callback that
        // needs recording.
        void fileDoubleClicked (const juce::File& f) override { files.add (f); }
        void browserRootChanged (const juce::File&) override {}
    };
    struct Row
    {
        int mode;
        juce::String typed;
        juce::File confirmed; // none: the browser only went to the folder
        juce::File root;
    };
    const int open = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    const int save = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
    // In open mode a file that does not exist is not confirmed, and the browser goes to its
    // folder; in save mode a new name is fine. The last row is relative to the folder shown, so
    // "../Other/take.wav" typed in Start means take.wav in Other.
    for (const auto& row : { Row { open, existing.getFullPathName(), existing, other },
                             Row { save, other.getChildFile ("new name.mid").getFullPathName(), other.getChildFile ("new name.mid"), other },
                             Row { open, other.getFullPathName() + "/", {}, other },
                             Row { open, other.getChildFile ("mistyped.wav").getFullPathName(), {}, other },
                             Row { save, "../Other/take.wav", existing, other } })
    {
        juce::FileBrowserComponent browser (row.mode, start, nullptr, nullptr);
        Confirmed confirmed;
        browser.addListener (&confirmed);
        acceptTypedPathsWithOneReturn (browser);
        juce::TextEditor* box = nullptr;
        // The name box is not handed out by the browser, so it is looked for among its children.
        for (auto* child : browser.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                box = editor;
        ASSERT_NE (box, nullptr);
        box->setText (row.typed, false);
        // Runs the Return handler exactly once. A browser that only changed folder on the first
        // Return would leave the list empty here.
        box->onReturnKey();
        if (row.confirmed == juce::File())
            EXPECT_TRUE (confirmed.files.isEmpty()) << row.typed;
        else
            EXPECT_EQ (confirmed.files, juce::Array<juce::File> { row.confirmed }) << row.typed << ": one Return";
        EXPECT_EQ (browser.getRoot(), row.root) << row.typed;
        // The listener is declared after the browser and so destroyed before it; it must be taken
        // off first.
        browser.removeListener (&confirmed);
    }
}
