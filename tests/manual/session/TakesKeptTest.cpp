// Takes that must neither be lost from the project nor fail to play: a copy stuck on an old
// take's disk, a restore from a host thread racing a finished copy, an embedded take whose
// written-out copy cannot be made or used, and WAV files whose chunks lack their pad byte.
#include "SessionTestSupport.h"
#include "core/ProcessorRig.h"

#include <gtest/gtest.h>

#include <thread>

using quillo::manual::ManualSession;
using namespace sessiontest;

namespace
{
constexpr double rate = 44100.0;

juce::File writeTake (const juce::File& folder, const char* name, std::vector<double> midis)
{
    const auto file = folder.getChildFile (name);
    writeWav (file, { makeOffGridTake (rate, midis).samples }, rate);
    return file;
}

bool holdsCopyOf (const ManualSession& s, const juce::String& hash)
{
    const auto record = s.embeddedAudio();
    return record.data != nullptr && record.fingerprint == hash;
}

// A project saved with its take (whose fingerprint goes to `hash`), the take's file then gone.
juce::MemoryBlock projectWithoutItsFile (const juce::File& folder, std::vector<double> midis, juce::String& hash)
{
    const auto take = writeTake (folder, "Gone.wav", std::move (midis));
    ProcessorRig maker (rate, 512);
    auto& m = maker.processor.session;
    juce::MemoryBlock project;
    EXPECT_TRUE (importAndWait (m, take)) << m.statusText();
    hash = m.document.source.hash;
    EXPECT_TRUE (runUntil ([&] { return holdsCopyOf (m, hash); }, 10.0));
    maker.processor.getStateInformation (project);
    EXPECT_TRUE (take.deleteFile());
    return project;
}
} // namespace

// A copy of the old take that never finishes (its disk stopped answering) does not keep a new
// take, imported from a disk that answers, out of the project.
TEST (TakesKept, aCopyStuckOnTheOldTakesDiskDoesNotKeepTheNewTakeOut)
{
    ScratchFolder folder;
    const auto first = writeTake (folder.dir, "First.wav", { 57.3, 60.65 });
    const auto second = writeTake (folder.dir, "Second.wav", { 62.2, 64.4 });
    ProcessorRig rig (rate, 512);
    auto& s = rig.processor.session;
    ASSERT_TRUE (importAndWait (s, first)) << s.statusText();
    ASSERT_TRUE (runUntil ([&] { return holdsCopyOf (s, s.document.source.hash); }, 10.0));
    s.setEmbeddedAudio ({}); // the first take is to be copied again

    StalledDisk disk (first);
    ASSERT_TRUE (runUntil ([] { return StalledDisk::waiting.load() > 0; }, 5.0)) << "the copy of the first take waits";

    ASSERT_TRUE (importAndWait (s, second)) << s.statusText();
    const auto hash = s.document.source.hash;
    EXPECT_TRUE (runUntil ([&] { return holdsCopyOf (s, hash); }, 10.0)) << "the second take is copied";

    // What the host saves now carries the second take.
    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    quillo::stateblock::Contents contents;
    ASSERT_TRUE (quillo::stateblock::read (state.getData(), state.getSize(), contents).wasOk());
    ASSERT_NE (contents.take.data, nullptr);
    EXPECT_EQ (contents.take.fingerprint, hash);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (second.loadFileAsData (bytes));
    EXPECT_EQ (*contents.take.data, bytes);
    disk.release();
}

// A host restoring another project from its own thread hands over that project's take at once
// and its document later: a copy of the old take that finishes in between is not put over it.
TEST (TakesKept, aRestoreFromAHostThreadIsNotOverwrittenByTheOldTakesFinishedCopy)
{
    ScratchFolder folder;
    // The project to restore, saved with its take, whose file is then gone.
    juce::String projectHash;
    const auto project = projectWithoutItsFile (folder.dir, { 62.2, 64.4 }, projectHash);

    const auto first = writeTake (folder.dir, "First.wav", { 57.3, 60.65 });
    ProcessorRig rig (rate, 512);
    auto& s = rig.processor.session;
    ASSERT_TRUE (importAndWait (s, first)) << s.statusText();
    ASSERT_TRUE (runUntil ([&] { return holdsCopyOf (s, s.document.source.hash); }, 10.0));
    s.setEmbeddedAudio ({});
    {
        StalledDisk disk (first);
        ASSERT_TRUE (runUntil ([] { return StalledDisk::waiting.load() > 0; }, 5.0)) << "the copy of the first take runs";

        // The host's thread restores; its applying waits for the message loop.
        std::thread host ([&] { rig.processor.setStateInformation (project.getData(), (int) project.getSize()); });
        host.join();
        ASSERT_TRUE (holdsCopyOf (s, projectHash));

        // The copy of the first take finishes, and polls come before the restore is applied.
        disk.release();
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        for (int i = 0; i < 5; ++i)
        {
            s.poll();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        EXPECT_TRUE (holdsCopyOf (s, projectHash)) << "the project's take is still the one held";
    }

    ASSERT_TRUE (runUntil ([&] { return ! s.isBusy() && s.getStatus() != ManualSession::Status::preparing; }, 60.0))
        << s.statusText();
    EXPECT_EQ (s.getStatus(), ManualSession::Status::ready) << s.statusText() << ": the restored project plays its take";
    EXPECT_EQ (s.document.source.hash, projectHash);
    EXPECT_TRUE (holdsCopyOf (s, projectHash));
}

// A project whose take file is gone and whose copy cannot be written out (the folder for it
// cannot be made) plays from the project's bytes; a copy that is damaged is reported as such.
TEST (TakesKept, anEmbeddedTakePlaysWithoutAWrittenCopyAndADamagedOneIsReportedAsSuch)
{
    ScratchFolder folder;
    juce::String hash;
    const auto project = projectWithoutItsFile (folder.dir, { 57.3, 60.65 }, hash);
    quillo::stateblock::Contents contents;
    ASSERT_TRUE (quillo::stateblock::read (project.getData(), project.getSize(), contents).wasOk());
    const auto xmlEnd = project.getSize() - contents.take.data->getSize();

    const auto blocker = folder.dir.getChildFile ("in-the-way");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder should be"));
    const auto usable = ManualSession::embeddedFolder();

    struct Row
    {
        const char* what;
        bool damaged;
        juce::File copies;
        ManualSession::Status status;
        const char* message;
    };
    const Row rows[] = {
        { "the folder cannot be made", false, blocker.getChildFile ("Embedded"), ManualSession::Status::ready, "" },
        { "the copy is damaged", true, usable, ManualSession::Status::sourceMissing,
          "The recording stored in this project is damaged, so it could not be used. Import the same recording to keep "
          "your edits." },
    };
    for (const auto& row : rows)
    {
        auto block = project;
        if (row.damaged)
            for (size_t i = xmlEnd + 200; i < xmlEnd + 400; ++i)
                static_cast<char*> (block.getData())[i] ^= 0x5a;
        ManualSession::setEmbeddedFolderForTesting (row.copies);
        ProcessorRig rig (rate, 512);
        auto& s = rig.processor.session;
        rig.processor.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (runUntil ([&] { return ! s.isBusy() && s.getStatus() != ManualSession::Status::preparing; }, 60.0))
            << row.what;
        EXPECT_EQ (s.getStatus(), row.status) << row.what << ": " << s.statusText();
        EXPECT_EQ (s.getMessage(), juce::String (row.message)) << row.what;
        juce::MemoryBlock saved;
        rig.processor.getStateInformation (saved);
        quillo::stateblock::Contents again;
        ASSERT_TRUE (quillo::stateblock::read (saved.getData(), saved.getSize(), again).wasOk()) << row.what;
        ASSERT_NE (again.take.data, nullptr) << row.what << ": the next save keeps the take";
        EXPECT_EQ (again.take.data->getSize(), contents.take.data->getSize()) << row.what;
        EXPECT_FALSE (row.copies.getChildFile (hash + ".wav").exists()) << row.what << ": no copy was left";
    }
    ManualSession::setEmbeddedFolderForTesting (usable);
}
