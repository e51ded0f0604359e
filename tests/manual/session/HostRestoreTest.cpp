// Damaged and hostile projects restored into the processor as a host restores them (before and
// after prepare, then blocks with a playing play head), each case in a per-user folder of its
// own: nothing hangs the host's thread, no damaged copy of a take is left behind, and whatever
// is intact comes back while what could not be read is saved back unchanged.

#include "SessionTestSupport.h"
#include "core/StateBlock.h"
#include "manual/session/ExportThreads.h"
#include "support/ProcessorParameters.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#ifndef _WIN32
 #include <sys/stat.h>
#endif
#include <thread>

using quillo::manual::ManualSession;
using Status = ManualSession::Status;
using namespace sessiontest;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;
const std::vector<double> sung { 57.3, 60.65, 62.25 };

// What the processor waits by design: a restore or an import lets go of each running job of
// the session (the scan, the load, the render) after `jobRetireWaitMs`, and the last processor's
// destruction then gives the jobs it let go of `lastSessionRetiredJobWaitMs` more. The bounds
// allow twice that and a second for a busy machine: what they tell apart is a wait that ends
// from one that lasts as long as the disk does not answer.
constexpr int sessionJobs = 3;
constexpr int restoreWaitMs = sessionJobs * quillo::manual::jobRetireWaitMs;
constexpr int teardownWaitMs = restoreWaitMs + quillo::manual::ExportThreads::lastSessionRetiredJobWaitMs;
constexpr double boundSeconds (int designedWaitMs) { return 2.0 * designedWaitMs / 1000.0 + 1.0; }
constexpr double restoreBound = boundSeconds (restoreWaitMs), teardownBound = boundSeconds (teardownWaitMs);

double secondsFor (const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

juce::String notesOf (const ManualSession& s)
{
    return s.document.toArchive().getChildWithName ("NOTES").toXmlString();
}

// A project saved by a processor that imported a take, edited its first note and changed a
// parameter; the take's own file stays where it was written.
struct Project
{
    juce::File takeFile;
    juce::MemoryBlock block;
    juce::String notes;
    size_t xmlEnd = 0;      // where the take part of the block starts
    size_t takeAt = 0;      // where the take file's bytes start inside the block
    size_t takeLength = 0;
    juce::MemoryBlock takeBytes;
};

// A processor driven as a host drives it.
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
    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    // Plays `seconds` of silence from the start of the timeline; returns the first channel.
    std::vector<float> play (double seconds)
    {
        head.positionSamples = 0;
        head.playing = true;
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int done = 0; done < (int) (seconds * rate); done += blockSize)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            head.advance (blockSize);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }
};

Project makeProject (const juce::File& folder)
{
    Project p;
    p.takeFile = folder.getChildFile ("Lead.wav");
    writeWav (p.takeFile, { makeOffGridTake (rate, sung).samples }, rate);

    Host host;
    host.prepare();
    auto& s = host.session();
    s.active.store (true);
    testparams::setPlain (*host.processor, quillo::paramId::humanize, 33);
    EXPECT_EQ (s.importFile (p.takeFile), "");
    EXPECT_TRUE (waitForRender (s)) << s.statusText();
    EXPECT_TRUE (s.document.movePitch ({ s.document.getNote (0).id }, 1.0));
    s.markEdited();
    EXPECT_TRUE (waitForRender (s)) << s.statusText();
    EXPECT_TRUE (runUntil ([&] { return s.embeddedAudio().data != nullptr; }, 5.0));
    p.block = host.save();
    p.notes = notesOf (s);

    const auto record = s.embeddedAudio();
    p.takeBytes = *record.data;
    p.xmlEnd = 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (p.block.getData()) + 4);
    p.takeAt = p.xmlEnd + 4 + (size_t) record.extension.length() + 1 + (size_t) record.fingerprint.length() + 1 + 8;
    p.takeLength = record.data->getSize();
    EXPECT_EQ (p.takeAt + p.takeLength, p.block.getSize());
    return p;
}

// The same project with its take part replaced by nothing at all.
juce::MemoryBlock withoutTake (const Project& p) { return juce::MemoryBlock (p.block.getData(), p.xmlEnd); }

// One bit of the take's audio flipped, far inside its samples.
juce::MemoryBlock withFlippedBit (const Project& p)
{
    auto block = p.block;
    static_cast<uint8_t*> (block.getData())[p.takeAt + p.takeLength / 2] ^= 0x10;
    return block;
}

float rms (const std::vector<float>& x, double from, double to)
{
    double sum = 0.0;
    const auto a = (size_t) (from * rate), b = std::min (x.size(), (size_t) (to * rate));
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * x[i];
    return b > a ? (float) std::sqrt (sum / (double) (b - a)) : 0.0f;
}

bool waitUntilSettled (ManualSession& s) { return runUntil ([&] { return ! s.hasLoadJob() && ! s.isBusy(); }, 60.0); }

const juce::String askForTheRecording = "Audio not found or unreadable. Import the same recording to keep your edits.";
} // namespace

// A take path that names a pipe nobody writes: every call the host makes returns at once.
TEST (HostRestore, aTakePathThatIsAPipeNeverHangsTheHost)
{
   #ifdef _WIN32
    GTEST_SKIP() << "Windows file systems hold no pipes";
   #else
    struct Row { const char* what; bool restoreBeforePrepare; bool embedded; };
    const Row rows[] = {
        { "no embedded take, restored before prepare", true, false },
        { "no embedded take, restored after prepare", false, false },
        { "with the embedded take, restored after prepare", false, true },
    };
    for (const auto& row : rows)
    {
        ScratchFolder maker;
        const auto project = makeProject (maker.dir);
        ScratchFolder user;
        ASSERT_TRUE (project.takeFile.deleteFile());
        ASSERT_EQ (mkfifo (project.takeFile.getFullPathName().toRawUTF8(), 0600), 0);
        const auto block = row.embedded ? project.block : withoutTake (project);

        Host host;
        if (! row.restoreBeforePrepare)
            host.prepare();
        EXPECT_LT (host.restore (block), restoreBound) << row.what;
        if (row.restoreBeforePrepare)
            host.prepare();
        const auto played = host.play (0.5);
        EXPECT_LT (host.restore (block), restoreBound) << row.what << ": the second restore";
        ASSERT_TRUE (waitUntilSettled (host.session())) << row.what << ": " << host.session().statusText();
        EXPECT_EQ (notesOf (host.session()), project.notes) << row.what;
        if (row.embedded)
        {
            ASSERT_TRUE (waitForRender (host.session())) << row.what;
            EXPECT_GT (rms (host.play (0.8), 0.35, 0.7), 0.01f) << row.what << ": the embedded take plays";
        }
        else
        {
            EXPECT_EQ (host.session().getStatus(), Status::sourceMissing) << row.what;
            EXPECT_EQ (host.session().statusText(), askForTheRecording) << row.what;
        }
        EXPECT_LT (secondsFor ([&] { host.processor.reset(); }), teardownBound) << row.what << ": destroying the processor";
        project.takeFile.deleteFile();
        juce::ignoreUnused (played);
    }
   #endif
}

// A load stuck inside the system (a network share that stopped answering) is left behind: the
// next restore and the processor's destruction return at once, and the stuck job frees itself
// when the system lets it go.
TEST (HostRestore, aLoadStuckInsideTheSystemIsLeftBehind)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir);
    auto release = std::make_shared<std::atomic<bool>> (false);
    std::weak_ptr<std::atomic<bool>> watch = release;
    Host host;
    host.prepare();
    quillo::manual::SessionTestAccess::setLoadJob (
        host.session(),
        std::make_unique<quillo::manual::BackgroundJob<ManualSession::Loaded>> (
            "Quillo load", [release] (const auto&) -> std::shared_ptr<const ManualSession::Loaded> {
                while (! release->load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                return {};
            }));
    quillo::manual::SessionTestAccess::loadJob (host.session())->start();

    EXPECT_LT (host.restore (project.block), restoreBound);
    ASSERT_TRUE (waitForRender (host.session())) << host.session().statusText();
    EXPECT_EQ (notesOf (host.session()), project.notes);

    auto flag = release; // the stuck job's own share, and the test's
    release.reset();
    EXPECT_LT (secondsFor ([&] { host.processor.reset(); }), teardownBound);
    flag->store (true);
    flag.reset();
    EXPECT_TRUE (runUntil ([&] { return watch.expired(); }, 10.0)) << "the stuck job ended and freed itself";
}

// A job let go of that ends soon after (a slow file that does answer) has ended by the time the
// last session is gone, so none of its code runs once the module may be unloaded.
TEST (HostRestore, theLastSessionLetsASlowJobItLetGoOfEndBeforeItGoes)
{
    Host host;
    host.prepare();
    quillo::manual::SessionTestAccess::setLoadJob (
        host.session(),
        std::make_unique<quillo::manual::BackgroundJob<ManualSession::Loaded>> (
            "Quillo load", [] (const auto&) -> std::shared_ptr<const ManualSession::Loaded> {
                // Deaf to the stop request, past the owner's wait (so it is let go of) and well
                // inside the last session's (so it ends before the session has gone).
                std::this_thread::sleep_for (std::chrono::milliseconds (
                    quillo::manual::jobRetireWaitMs + quillo::manual::ExportThreads::lastSessionRetiredJobWaitMs / 2));
                return {};
            }));
    quillo::manual::SessionTestAccess::loadJob (host.session())->start();
    EXPECT_LT (secondsFor ([&] { host.processor.reset(); }), teardownBound);
    EXPECT_EQ (quillo::manual::retiredJobsRunning.load(), 0);
}

// A project whose embedded take has one flipped bit leaves nothing behind that could spoil the
// same take for the next project of that user; a stale damaged copy is replaced.
TEST (HostRestore, aDamagedEmbeddedTakeNeverPoisonsTheFolderOfWrittenOutTakes)
{
    struct Row { const char* what; bool staleCopyFirst; };
    const Row rows[] = { { "damaged project first", false }, { "a damaged copy already in the folder", true } };
    for (const auto& row : rows)
    {
        ScratchFolder maker;
        const auto project = makeProject (maker.dir);
        ScratchFolder user;
        ASSERT_TRUE (project.takeFile.deleteFile());
        const auto fingerprint = juce::String (static_cast<const char*> (project.block.getData()) + project.xmlEnd + 4 + 5);
        const auto copy = ManualSession::embeddedFolder().getChildFile (fingerprint + ".wav");

        if (row.staleCopyFirst)
        {
            auto damaged = project.takeBytes;
            static_cast<uint8_t*> (damaged.getData())[damaged.getSize() / 2] ^= 0x10;
            ASSERT_TRUE (ManualSession::embeddedFolder().createDirectory());
            ASSERT_TRUE (copy.replaceWithData (damaged.getData(), damaged.getSize()));
        }
        else
        {
            Host first;
            first.prepare();
            first.restore (withFlippedBit (project));
            ASSERT_TRUE (waitUntilSettled (first.session())) << row.what;
            EXPECT_EQ (first.session().getStatus(), Status::sourceMissing) << row.what;
            // The project holds the recording, so what is wrong with it is said.
            EXPECT_EQ (first.session().statusText(), "The recording stored in this project is damaged, so it could not be "
                                                     "used. Import the same recording to keep your edits.")
                << row.what;
            EXPECT_EQ (notesOf (first.session()), project.notes) << row.what;
            juce::Array<juce::File> left;
            ManualSession::embeddedFolder().findChildFiles (left, juce::File::findFiles, false, "*");
            EXPECT_TRUE (left.isEmpty()) << row.what << ": no damaged bytes were written out";
        }

        Host second; // the intact project of the same take, for the same user
        second.prepare();
        second.restore (project.block);
        ASSERT_TRUE (waitForRender (second.session())) << row.what << ": " << second.session().statusText();
        EXPECT_EQ (second.session().getStatus(), Status::ready) << row.what;
        EXPECT_EQ (notesOf (second.session()), project.notes) << row.what;
        EXPECT_GT (rms (second.play (0.8), 0.35, 0.7), 0.01f) << row.what << ": the take plays";
        juce::MemoryBlock written;
        ASSERT_TRUE (copy.loadFileAsData (written)) << row.what;
        EXPECT_EQ (written, project.takeBytes) << row.what << ": the copy in the folder is the take";
    }
}

// A take file that was damaged since the project was saved gives way to the project's own copy.
TEST (HostRestore, aTakeFileDamagedSinceTheSaveGivesWayToTheEmbeddedCopy)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir);
    ScratchFolder user;
    ASSERT_TRUE (project.takeFile.replaceWithText ("no longer audio"));
    Host host;
    host.prepare();
    host.restore (project.block);
    ASSERT_TRUE (waitForRender (host.session())) << host.session().statusText();
    EXPECT_EQ (notesOf (host.session()), project.notes);
    EXPECT_EQ (host.session().document.source.path, project.takeFile.getFullPathName())
        << "the project still names the user's own file";
    EXPECT_EQ (host.session().document.source.name, "Lead");
    EXPECT_GT (rms (host.play (0.8), 0.35, 0.7), 0.01f) << "the take plays";
}

// A project cut short inside its embedded take, or with a damaged take header: the parameters
// and every note edit come back, the status asks for the recording, and the next save still
// carries the bytes that could not be read.
TEST (HostRestore, aDamagedTakePartKeepsTheSettingsTheEditsAndItsOwnBytes)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir);
    ASSERT_TRUE (project.takeFile.deleteFile());

    auto brokenExtension = project.block;
    static_cast<char*> (brokenExtension.getData())[project.xmlEnd + 4 + 2] = '-'; // ".w-v"
    struct Row { const char* what; juce::MemoryBlock block; bool restoreBeforePrepare; };
    const Row rows[] = {
        { "cut in the middle of the take", juce::MemoryBlock (project.block.getData(), project.takeAt + project.takeLength / 2), false },
        { "cut in the middle of the take, restored before prepare",
          juce::MemoryBlock (project.block.getData(), project.takeAt + project.takeLength / 2), true },
        { "cut inside the take header", juce::MemoryBlock (project.block.getData(), project.xmlEnd + 7), false },
        { "a broken extension", brokenExtension, false },
    };
    for (const auto& row : rows)
    {
        ScratchFolder user;
        Host host;
        if (! row.restoreBeforePrepare)
            host.prepare();
        testparams::setPlain (*host.processor, quillo::paramId::humanize, 90);
        host.restore (row.block);
        if (row.restoreBeforePrepare)
            host.prepare();
        host.play (0.3);
        ASSERT_TRUE (waitUntilSettled (host.session())) << row.what;

        EXPECT_FLOAT_EQ (testparams::valueOf (*host.processor, quillo::paramId::humanize), 33.0f) << row.what;
        EXPECT_TRUE (host.session().active.load()) << row.what;
        EXPECT_EQ (notesOf (host.session()), project.notes) << row.what << ": every note edit";
        EXPECT_EQ (host.session().getStatus(), Status::sourceMissing) << row.what;
        EXPECT_EQ (host.session().statusText(), askForTheRecording) << row.what;
        EXPECT_TRUE (host.processor->stateNotice.lastRestoreProblem().endsWith (".")) << row.what;

        const auto saved = host.save();
        const juce::MemoryBlock unread (static_cast<const char*> (row.block.getData()) + project.xmlEnd,
                                        row.block.getSize() - project.xmlEnd);
        ASSERT_GE (saved.getSize(), unread.getSize()) << row.what;
        EXPECT_EQ (juce::MemoryBlock (static_cast<const char*> (saved.getData()) + saved.getSize() - unread.getSize(),
                                      unread.getSize()),
                   unread)
            << row.what << ": the next saved state carries the unreadable bytes";
        quillo::stateblock::Contents contents;
        ASSERT_TRUE (quillo::stateblock::read (saved.getData(), saved.getSize(), contents).wasOk()) << row.what;
        const auto tree = juce::ValueTree::fromXml (*contents.xml).getChildWithName ("QUILLO_MANUAL_SESSION");
        EXPECT_EQ (tree.getChildWithName ("QUILLO_MANUAL").getChildWithName ("NOTES").toXmlString(), project.notes)
            << row.what << ": and the edits";
    }
}

// Files that cannot hold a take, imported over an edited take: refused before anything changes.
TEST (HostRestore, anImportThatCannotHoldATakeLeavesTheEditedTakeAsItWas)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir);
    Host host;
    host.prepare();
    host.restore (project.block);
    auto& s = host.session();
    ASSERT_TRUE (waitForRender (s)) << s.statusText();
    const auto snapshot = s.readySnapshot();

    const auto rows = filesThatCannotHoldATake (maker.dir);
    for (const auto& row : rows)
    {
        double took = 0.0;
        juce::String refusal;
        took = secondsFor ([&] { refusal = importNow (s, row.file); });
        EXPECT_EQ (refusal, row.reason);
        EXPECT_LT (took, restoreBound) << row.reason;
        EXPECT_FALSE (s.hasLoadJob()) << row.reason;
        EXPECT_EQ (s.getStatus(), Status::ready) << row.reason;
        EXPECT_EQ (notesOf (s), project.notes) << row.reason;
        EXPECT_EQ (s.readySnapshot(), snapshot) << row.reason;
        EXPECT_TRUE (s.statusText().endsWith (row.reason)) << s.statusText();
    }
    EXPECT_GT (rms (host.play (0.8), 0.35, 0.7), 0.01f) << "the take plays on";
}
