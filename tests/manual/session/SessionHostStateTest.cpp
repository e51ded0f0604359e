// The session's state and its embedded take carried through the processor's plug-in state.
#include "core/QuilloAudioProcessor.h"
#include "manual/session/ManualSession.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using quillo::manual::ManualSession;

namespace
{
// Points the embedded-take folder at a unique temporary directory for as long as a test holds this
// object. That folder is a static setting shared by the whole process, so two of these must end in
// the reverse order of their creation.
struct ScratchFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tessivo-hoststate-test-" + juce::String::toHexString (juce::Random().nextInt64()));
    // Read by a member initialiser, so the old value is taken before the constructor body replaces
    // it.
    juce::File previous = ManualSession::embeddedFolder();
    ScratchFolder() { ManualSession::setEmbeddedFolderForTesting (dir.getChildFile ("Embedded")); }
    ~ScratchFolder()
    {
        ManualSession::setEmbeddedFolderForTesting (previous);
        dir.deleteRecursively();
    }
};
} // namespace

TEST (SessionHostState, projectRestoredFromAHostThreadWritesTheMissingTakeOutOnceAndKeepsTheNotes)
{
    // Declared before the processors and therefore destroyed after them, when they can no longer
    // use the directory.
    ScratchFolder folder;
    const auto gone = folder.dir.getChildFile ("vocal.wav");

    const auto take = sessiontest::embeddedTake (1.0);
    juce::MemoryBlock project;
    {
        QuilloAudioProcessor source;
        // One second at 44.1 kHz is 44100 frames, and the hash is the embedded take's fingerprint,
        // so record and audio describe the same recording.
        SourceRecord record;
        record.id = "take";
        record.path = gone.getFullPathName();
        record.sampleRate = 44100.0;
        record.channels = 1;
        record.length = 44100;
        record.hash = take.fingerprint;
        source.session.document.reset (record);
        source.session.active.store (true);
        source.session.setEmbeddedAudio (take);
        source.getStateInformation (project);
    }

    QuilloAudioProcessor target;
    juce::MemoryBlock savedMeanwhile;
    std::thread host ([&] {
        target.setStateInformation (project.getData(), (int) project.getSize());
        target.getStateInformation (savedMeanwhile);
    });
    // The test's own thread sits in join and dispatches no messages, so both host calls finish
    // before any work posted to the message thread can run.
    host.join();
    EXPECT_TRUE (target.session.isBusy()) << "the restore waits for the message thread";
    EXPECT_EQ (savedMeanwhile, project) << "a save in between hands back the project being restored";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    // The restore loads the written-out take; the session is busy until that ends.
    for (int i = 0; i < 400 && target.session.isBusy(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_FALSE (target.session.isBusy());
    EXPECT_TRUE (target.session.active.load());
    EXPECT_EQ (target.session.document.source.hash, take.fingerprint);
    EXPECT_DOUBLE_EQ (target.session.duration.load(), 1.0);

    const auto written = ManualSession::embeddedFolder().getChildFile (take.fingerprint + ".wav");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_EQ (written.getSize(), (juce::int64) take.data->getSize());
    EXPECT_FALSE (gone.exists());

    // Restored again: the file of the same size is used as it is.
    const auto firstWrite = written.getLastModificationTime();
    // A back-dated time makes a second write visible, since writing would bring it up to now. It
    // is read back because the file system may round it.
    written.setLastModificationTime (firstWrite - juce::RelativeTime::hours (1));
    const auto marked = written.getLastModificationTime();
    QuilloAudioProcessor again;
    again.setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_EQ (written.getLastModificationTime(), marked);

    juce::MemoryBlock resaved;
    again.getStateInformation (resaved);
    EXPECT_EQ (resaved, project);
}
