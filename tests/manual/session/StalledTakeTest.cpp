// A take on a disk that stops answering (a network share gone, a sleeping disk): the host's
// restore, the session's poll and the processor's deletion never wait on that disk, the
// project's embedded copy is loaded instead, and whatever is stuck on the disk ends on its
// own once the disk answers.

#include "SessionTestSupport.h"
#include "core/ModulePin.h"
#include "manual/analysis/TakeFile.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using quillo::manual::ManualSession;
using namespace sessiontest;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

double secondsFor (const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The longest a restore or a poll may hold the host's thread: half the take's look-up bound, so
// that a step that waited for the look-up (or for a read of the stalled disk) cannot pass.
double restoreOrPollBoundSeconds() { return ManualSession::takeLookUpWaitMs / 2000.0; }

// The longest a deletion may hold the host's thread, from the code's own waits: a job let go of
// (the load's and the capture's), the last session's waits for its exports and for the jobs it
// let go of, and a wide margin for a busy machine. A stalled disk holds far longer.
double stepBoundSeconds()
{
    const int waitsMs = quillo::manual::jobRetireWaitMs * 2 + quillo::manual::ExportThreads::lastSessionExportWaitMs
                        + quillo::manual::ExportThreads::lastSessionRetiredJobWaitMs + 2000;
    return waitsMs / 1000.0;
}

struct Host
{
    std::unique_ptr<QuilloAudioProcessor> processor = std::make_unique<QuilloAudioProcessor>();
    quillo::tools::RollingPlayHead head;

    ManualSession& session() { return processor->session; }
    void prepare() { EXPECT_TRUE (quillo::tools::prepareProcessor (*processor, head, 2, rate, blockSize, false)); }
    double restore (const juce::MemoryBlock& block)
    {
        return secondsFor ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); });
    }
};

struct Project
{
    juce::File takeFile;
    juce::MemoryBlock block;       // with the take embedded
    juce::MemoryBlock withoutTake; // the same project saved before its take was captured
    juce::String notes;
};

juce::String notesOf (const ManualSession& s) { return s.document.toArchive().getChildWithName ("NOTES").toXmlString(); }

Project makeProject (const juce::File& folder)
{
    Project p;
    p.takeFile = folder.getChildFile ("Lead.wav");
    writeWav (p.takeFile, { makeOffGridTake (rate, { 57.3, 60.65 }).samples }, rate);

    Host host;
    host.prepare();
    auto& s = host.session();
    s.active.store (true);
    EXPECT_EQ (s.importFile (p.takeFile), "");
    EXPECT_TRUE (waitForRender (s)) << s.statusText();
    EXPECT_TRUE (runUntil ([&] { return s.embeddedAudio().data != nullptr; }, 5.0));
    p.notes = notesOf (s);
    host.processor->getStateInformation (p.block);
    const auto record = s.embeddedAudio();
    s.setEmbeddedAudio ({});
    host.processor->getStateInformation (p.withoutTake);
    s.setEmbeddedAudio (record);
    return p;
}

// Runs the session's poll as its timer does, for about `seconds` or until `done` holds, and
// gives the longest single poll.
double longestPoll (ManualSession& s, double seconds, const std::function<bool()>& done)
{
    double longest = 0.0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < until && ! done())
    {
        longest = std::max (longest, secondsFor ([&] { s.poll(); }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return longest;
}
} // namespace

TEST (StalledTake, aRestoreWhoseTakeDoesNotAnswerLoadsTheEmbeddedCopyWithoutHoldingTheHost)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir);
    ScratchFolder user;
    StalledDisk disk (project.takeFile);

    Host host;
    host.prepare();
    EXPECT_LT (host.restore (project.block), restoreOrPollBoundSeconds());
    auto& s = host.session();
    const double longest = longestPoll (s, 120.0, [&] { return s.readySnapshot() != nullptr; });
    EXPECT_LT (longest, restoreOrPollBoundSeconds()) << "one poll";
    ASSERT_NE (s.readySnapshot(), nullptr) << s.statusText();
    EXPECT_EQ (notesOf (s), project.notes);
    ASSERT_NE (s.source, nullptr);
    EXPECT_EQ (s.source->file.getFullPathName(),
               ManualSession::embeddedFolder().getChildFile (s.document.source.hash + ".wav").getFullPathName())
        << "the embedded copy was loaded";
    EXPECT_EQ (s.document.source.path, project.takeFile.getFullPathName())
        << "the project still names the user's own file";
    EXPECT_GT (StalledDisk::waiting.load(), 0) << "the look-up of the take's own file is still stuck";

    EXPECT_LT (secondsFor ([&] { host.processor.reset(); }), stepBoundSeconds());
    EXPECT_TRUE (quillo::isModulePinned())
        << "a look-up left behind keeps the code it returns into";
}

TEST (StalledTake, aPollWhoseCaptureDoesNotAnswerNeverWaitsAndTheCaptureFollowsTheDisk)
{
    struct Row
    {
        const char* what;
        bool answersBeforeDeletion;
    };
    for (const auto row : { Row { "the disk answers again", true }, Row { "the disk never answers", false } })
    {
        ScratchFolder folder;
        const auto take = folder.dir.getChildFile ("Lead.wav");
        writeWav (take, { makeOffGridTake (rate, { 60.2 }).samples }, rate);
        auto session = std::make_unique<ManualSession>();
        ASSERT_TRUE (importAndWait (*session, take)) << row.what;
        ASSERT_TRUE (runUntil ([&] { return session->embeddedAudio().data != nullptr; }, 5.0)) << row.what;
        const auto captured = session->embeddedAudio();
        session->setEmbeddedAudio ({}); // the take is to be copied again

        StalledDisk disk (take);
        const double longest = longestPoll (*session, 1.0, [] { return false; });
        EXPECT_LT (longest, restoreOrPollBoundSeconds()) << row.what << ": one poll";
        EXPECT_EQ (session->embeddedAudio().data, nullptr) << row.what << ": nothing was read yet";
        EXPECT_GT (StalledDisk::waiting.load(), 0) << row.what << ": the copy waits on the disk";

        if (row.answersBeforeDeletion)
        {
            disk.release();
            ASSERT_TRUE (runUntil ([&] { return session->embeddedAudio().data != nullptr; }, 10.0)) << row.what;
            const auto copy = session->embeddedAudio();
            EXPECT_EQ (copy.fingerprint, session->document.source.hash) << row.what;
            EXPECT_EQ (*copy.data, *captured.data) << row.what << ": the whole file";
        }
        EXPECT_LT (secondsFor ([&] { session.reset(); }), stepBoundSeconds()) << row.what << ": deleting the session";
    }
}

// A load stuck on a take whose disk does not answer, in a project without an embedded copy:
// the deletion returns within the bound, the stuck job is left to end, the code it runs stays,
// and once the disk answers it ends and nothing is left running.
TEST (StalledTake, aLoadStuckOnTheDiskIsLeftToEndInCodeThatStays)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir);
    ScratchFolder user;
    StalledDisk disk (project.takeFile);

    Host host;
    host.prepare();
    EXPECT_LT (host.restore (project.withoutTake), restoreOrPollBoundSeconds());
    EXPECT_LT (longestPoll (host.session(), 0.5, [] { return false; }), restoreOrPollBoundSeconds());
    EXPECT_TRUE (host.session().hasLoadJob()) << "the load waits on the disk";
    EXPECT_LT (secondsFor ([&] { host.processor.reset(); }), stepBoundSeconds());

    disk.release();
    EXPECT_TRUE (quillo::manual::waitForRetiredJobs (10000)) << "the job ended once the disk answered";
}
