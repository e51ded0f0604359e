// Every flow of the plug-in that touches a user's files, driven from the top while the disk that
// holds them (the take's folder, the remembered import and export folders) stops answering:
// the disk gate holds every file-system call there, and records each call the message thread
// makes there. None may be made: restore, poll, save, "Restore earlier edits", the Import
// chooser, the import's check and the import, both exports with their choosers, and deleting
// the plug-in.

#include "manual/session/SessionTestSupport.h"
#include "support/DiskGate.h"
#include "ui/EditorTestSupport.h"

#include "ui/MainView.h"
#include "ui/manual/ManualWorkspace.h"

#include <gtest/gtest.h>

#include <chrono>

using quillo::manual::ManualSession;

namespace
{
constexpr double rate = 44100.0;

double secondsFor (const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void pump (double seconds) { sessiontest::runUntil ([] { return false; }, seconds); }

const juce::PopupMenu::Item* itemOf (const juce::PopupMenu& menu, const juce::String& text)
{
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}
} // namespace

TEST (UserDiskFlows, noFlowWaitsOnTheDiskOfTheUsersFilesOnTheMessageThread)
{
    if (! diskgate::works)
        GTEST_SKIP() << "the disk gate interposes the C library's calls on Linux only";
    sessiontest::ScratchFolder scratch;
    const auto share = scratch.dir.getChildFile ("Share");
    const auto imports = share.getChildFile ("Imports"), exports = share.getChildFile ("Exports");
    ASSERT_TRUE (imports.createDirectory() && exports.createDirectory());
    const auto first = share.getChildFile ("First.wav"), lead = imports.getChildFile ("Lead.wav");
    const auto next = imports.getChildFile ("Next.wav");
    sessiontest::writeWav (first, { sessiontest::makeOffGridTake (rate, { 57.3, 60.65 }).samples }, rate);
    sessiontest::writeWav (lead, { sessiontest::makeOffGridTake (rate, { 62.2, 64.3, 65.1 }).samples }, rate);
    sessiontest::writeWav (next, { sessiontest::makeOffGridTake (rate, { 60.4 }).samples }, rate);

    uitest::EditorRig rig;
    rig.home.write ("lastImportFolder", imports.getFullPathName());
    rig.home.write ("lastExportFolder", exports.getFullPathName());
    rig.processor->prepareToPlay (rate, 512);
    rig.open();
    auto& session = rig.processor->session;
    session.active.store (true);
    ASSERT_NE (rig.view().workspace, nullptr);
    auto* ws = rig.view().workspace.get();
    std::vector<std::function<void()>> questions;
    juce::StringArray failures;
    ws->askToConfirm = [&] (const juce::String&, const juce::String&, const juce::String&, std::function<void()> f) {
        questions.push_back (std::move (f));
    };
    ws->showFailure = [&] (const juce::String& t, const juce::String& m) { failures.add (t + ": " + m); };
    // The choosers are made as the buttons make them; what the user picks is then handed to the
    // flows as the choosers' answers would hand it.
    int choosersOpened = 0;
    ws->openChooser = [&] (juce::FileChooser&, int, std::function<void (const juce::FileChooser&)>) { ++choosersOpened; };

    // The project: an edited take, another recording imported over it (the edits set aside),
    // its copy embedded.
    const auto importAndWait = [&] (const juce::File& file) {
        const auto before = session.document.source.path;
        ws->confirmImport (file);
        return sessiontest::runUntil ([&] {
            if (! questions.empty())
            {
                auto confirm = std::move (questions.back());
                questions.clear();
                confirm();
            }
            return session.document.source.path == file.getFullPathName() && session.readySnapshot() != nullptr;
        }, 60.0);
    };
    ASSERT_TRUE (importAndWait (first)) << session.statusText();
    ASSERT_TRUE (session.document.movePitch ({ session.document.getNote (0).id }, 1.0));
    session.markEdited();
    ASSERT_TRUE (sessiontest::waitForRender (session));
    ASSERT_TRUE (importAndWait (lead)) << session.statusText();
    ASSERT_TRUE (session.replacedEditsSlot().isValid()) << "the first take's edits are kept aside";
    ASSERT_TRUE (sessiontest::runUntil ([&] { return session.embeddedAudio().fingerprint == session.document.source.hash; }, 10.0));
    juce::MemoryBlock project;
    rig.processor->getStateInformation (project);
    ASSERT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");

    diskgate::Scope gate (share.getFullPathName().toStdString());
    diskgate::hold();
    const auto messageThreadWaits = [] { return diskgate::describe (diskgate::takeMessageThreadWaits()); };
    juce::StringArray figures;
    // Each step pumps the loop for a moment; only the deletion waits (a bounded time) for what
    // its jobs and exports still do.
    const auto step = [&] (const char* flow, const std::function<void()>& run, double boundSeconds = 1.0) {
        const double seconds = secondsFor (run);
        figures.add (juce::String (flow) + " " + juce::String (seconds * 1000.0, 1) + " ms");
        EXPECT_EQ (messageThreadWaits(), "none") << flow;
        EXPECT_LT (seconds, boundSeconds) << flow << " held the message thread";
    };

    step ("restore", [&] { rig.processor->setStateInformation (project.getData(), (int) project.getSize()); });
    step ("poll", [&] { pump (0.3); });
    EXPECT_TRUE (sessiontest::runUntil ([&] { return session.readySnapshot() != nullptr; }, 30.0))
        << "the embedded copy plays: " << session.statusText();
    EXPECT_EQ (messageThreadWaits(), "none") << "poll until the embedded copy plays";
    step ("save", [&] {
        juce::MemoryBlock saved;
        rig.processor->getStateInformation (saved);
    });
    step ("Restore earlier edits", [&] {
        const auto menu = ws->buildAlgorithmMenu();
        const auto* item = itemOf (menu, "Restore earlier edits");
        ASSERT_NE (item, nullptr);
        item->action();
        pump (0.2);
    });
    step ("the Import chooser", [&] {
        uitest::click (ws->importButton);
        pump (0.1);
        ws->fileChooser.reset();
    });
    step ("the import's check", [&] {
        ws->confirmImport (next);
        pump (0.3);
    });
    step ("the import", [&] {
        session.importFile (next);
        pump (0.3);
    });
    step ("the WAV export", [&] {
        ws->chooseExport();
        pump (0.1);
        ws->fileChooser.reset();
        ws->runAudioExport (exports.getChildFile ("Mix.mp3"));
        pump (0.2);
        ws->startAudioExport (exports.getChildFile ("Mix.wav"));
        pump (0.2);
    });
    step ("the MIDI export", [&] {
        ws->chooseMidiExport();
        pump (0.1);
        ws->fileChooser.reset();
        ws->writeMidiExport (exports.getChildFile ("Notes.txt"));
        pump (0.2);
        ws->writeMidiExport (exports.getChildFile ("Notes.mid"));
        pump (0.2);
    });
    step ("delete", [&] {
        rig.editor = nullptr;
        rig.processor = nullptr;
    }, 4.0);
    EXPECT_EQ (choosersOpened, 3);
    RecordProperty ("messageThreadSteps", figures.joinIntoString (", ").toStdString());

    diskgate::release();
    EXPECT_TRUE (quillo::manual::waitForRetiredJobs (20000)) << "what waited on the disk ends once it answers";
}
