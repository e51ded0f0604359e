// A take on a disk that stops answering, made with the disk gate (every file-system call under
// the take's folder waits): the read of a take whose look-up answered is bounded too, restores
// on a stalled share leave one stuck look-up whatever their number, and the written-out copy
// leaves only names the clean-up knows.

#include "SessionTestSupport.h"
#include "core/QuilloAudioProcessor.h"
#include "support/DiskGate.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using quillo::manual::ManualSession;
using namespace sessiontest;

namespace
{
constexpr double rate = 44100.0;

struct Host
{
    std::unique_ptr<QuilloAudioProcessor> processor = std::make_unique<QuilloAudioProcessor>();
    quillo::tools::RollingPlayHead head;

    Host() { EXPECT_TRUE (quillo::tools::prepareProcessor (*processor, head, 2, rate, 512, false)); }
    ManualSession& session() { return processor->session; }
    void restore (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }
};

// A project whose edited take lies in `folder`, saved with its embedded copy. The take's
// folder is a share of its own, apart from the scratch folder's written-out takes.
juce::MemoryBlock projectIn (const juce::File& scratch, juce::File& take)
{
    const auto folder = scratch.getChildFile ("Share");
    EXPECT_TRUE (folder.createDirectory());
    take = folder.getChildFile ("Lead.wav");
    writeWav (take, { makeOffGridTake (rate, { 57.3, 60.65 }).samples }, rate);
    Host host;
    auto& s = host.session();
    s.active.store (true);
    EXPECT_TRUE (importAndWait (s, take)) << s.statusText();
    EXPECT_TRUE (runUntil ([&] { return s.embeddedAudio().data != nullptr; }, 10.0));
    juce::MemoryBlock block;
    host.processor->getStateInformation (block);
    return block;
}

// A scratch folder with a project whose take lies on a share of its own inside it.
struct SharedProject
{
    ScratchFolder scratch;
    juce::File take;
    juce::MemoryBlock block = projectIn (scratch.dir, take);
    std::string share() const { return take.getParentDirectory().getFullPathName().toStdString(); }
};

int threadsOfThisProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

juce::File embeddedCopyOf (const ManualSession& s)
{
    return ManualSession::embeddedFolder().getChildFile (s.document.source.hash + ".wav");
}
} // namespace

TEST (UserDisk, aTakeWhoseReadsStopAfterItsLookUpAnsweredPlaysTheEmbeddedCopy)
{
    if (! diskgate::works)
        GTEST_SKIP() << "the disk gate interposes the C library's calls on Linux only";
    const SharedProject p;
    const auto& project = p.block;
    const auto& take = p.take;
    diskgate::Scope gate (p.share());
    diskgate::holdReads(); // look-ups and opens answer; every read waits
    Host host;
    host.restore (project);
    auto& s = host.session();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (runUntil ([&] { return s.readySnapshot() != nullptr; }, 30.0))
        << "a read that makes no progress counts the file as missing: " << s.statusText();
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    ASSERT_NE (s.source, nullptr);
    EXPECT_EQ (s.source->file, embeddedCopyOf (s)) << "the embedded copy plays";
    EXPECT_EQ (s.document.source.path, take.getFullPathName()) << "the project still names the user's file";
    EXPECT_GT (diskgate::waitingNow(), 0) << "the read is still stuck on the disk";
    EXPECT_EQ (diskgate::describe (diskgate::takeMessageThreadWaits()), "none");
    RecordProperty ("secondsToPlay", juce::String (seconds, 2).toStdString());

    host.processor.reset();
    diskgate::release();
    EXPECT_TRUE (quillo::manual::waitForRetiredJobs (10000)) << "the read ends once the disk answers";
}

TEST (UserDisk, restoresOnAStalledShareLeaveOneLookUpWhateverTheirNumber)
{
    if (! diskgate::works)
        GTEST_SKIP() << "the disk gate interposes the C library's calls on Linux only";
    const SharedProject p;
    const auto& project = p.block;
    ASSERT_TRUE (quillo::manual::waitForRetiredJobs (10000));

    Host host;
    const int before = threadsOfThisProcess();
    {
        diskgate::Scope gate (p.share());
        diskgate::hold();
        constexpr int restores = 8;
        for (int i = 0; i < restores; ++i)
        {
            host.restore (project);
            runUntil ([] { return false; }, 0.05);
        }
        auto& s = host.session();
        ASSERT_TRUE (runUntil ([&] { return s.readySnapshot() != nullptr; }, 30.0)) << s.statusText();
        EXPECT_EQ (s.source->file, embeddedCopyOf (s));
        // The jobs the later restores replaced have ended; what is left is the one look-up.
        runUntil ([] { return quillo::manual::retiredJobsRunning.load() <= 1; }, 5.0);
        const int left = threadsOfThisProcess() - before;
        EXPECT_LE (left, 2) << restores << " restores";
        EXPECT_EQ (quillo::manual::retiredJobsRunning.load(), 1) << "the stuck look-up counts";
        RecordProperty ("threadsLeft", left);
        diskgate::release();
    }
    EXPECT_TRUE (quillo::manual::waitForRetiredJobs (10000)) << "the look-up ends once the disk answers";
}

TEST (UserDisk, aWrittenOutCopyLeavesOnlyItsOwnNameAndTheCleanUpKnowsEveryShape)
{
    const SharedProject p;
    const auto& project = p.block;
    ASSERT_TRUE (p.take.deleteFile());

    const auto folder = ManualSession::embeddedFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    struct Row
    {
        const char* name;
        bool old, removed;
    };
    const Row rows[] = { { ".0123abcd-Earlier.wav", true, true },
                         { "..0123abcd-Earlier_temp1a2b3c.wav", true, true }, // an earlier version's temporary
                         { ".89ab-Recent.wav", false, false },                // a write under way elsewhere
                         { ".hidden", true, false } };
    for (const auto& row : rows)
    {
        const auto file = folder.getChildFile (row.name);
        ASSERT_TRUE (file.replaceWithText ("part"));
        if (row.old)
        {
            ASSERT_TRUE (file.setLastModificationTime (old));
        }
    }

    Host host;
    host.restore (project);
    auto& s = host.session();
    ASSERT_TRUE (runUntil ([&] { return s.readySnapshot() != nullptr; }, 30.0)) << s.statusText();
    EXPECT_EQ (s.source->file, embeddedCopyOf (s));
    for (const auto& row : rows)
        EXPECT_EQ (folder.getChildFile (row.name).exists(), ! row.removed) << row.name;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        EXPECT_FALSE (entry.getFile().getFileName().contains ("_temp")) << entry.getFile().getFileName();
}

// The one choice between the take's own file and the embedded copy, as the load job and
// resolveSourceFile make it: the look-up is asked only when both are there, and a look-up that
// did not answer counts as no file.
TEST (UserDisk, theTakesOwnFileIsChosenOnlyWhileItAnswersAsARegularFile)
{
    const juce::File own ("/music/Lead.wav"), copy ("/data/Embedded/0123.wav");
    struct Row
    {
        const char* what;
        juce::File own, copy;
        std::optional<bool> lookUp;
        bool asked;
        juce::File chosen;
    };
    const Row rows[] = {
        { "a regular file that answered", own, copy, true, true, own },
        { "no regular file there", own, copy, false, true, copy },
        { "a disk that did not answer", own, copy, std::nullopt, true, copy },
        { "no embedded copy", own, {}, std::nullopt, false, own },
        { "no path of its own", {}, copy, true, false, copy },
    };
    for (const auto& row : rows)
    {
        bool asked = false;
        const auto chosen = ManualSession::chooseSource (row.own, row.copy, [&] {
            asked = true;
            return row.lookUp;
        });
        EXPECT_EQ (chosen, row.chosen) << row.what;
        EXPECT_EQ (asked, row.asked) << row.what;
    }
}
