// The session's state and its embedded take carried through the processor's plug-in state.
#include "core/QuilloAudioProcessor.h"
#include "manual/session/ManualSession.h"

#include <gtest/gtest.h>

#include <thread>

using quillo::manual::ManualSession;

namespace
{
struct ScratchFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tessivo-hoststate-test-" + juce::String::toHexString (juce::Random().nextInt64()));
    juce::File previous = ManualSession::embeddedFolder();
    ScratchFolder() { ManualSession::setEmbeddedFolderForTesting (dir.getChildFile ("Embedded")); }
    ~ScratchFolder()
    {
        ManualSession::setEmbeddedFolderForTesting (previous);
        dir.deleteRecursively();
    }
};

std::shared_ptr<juce::MemoryBlock> takeBytes (size_t count)
{
    auto block = std::make_shared<juce::MemoryBlock> (count);
    for (size_t i = 0; i < count; ++i)
        static_cast<uint8_t*> (block->getData())[i] = (uint8_t) (i * 13u + 5u);
    return block;
}
} // namespace

TEST (SessionHostState, projectRestoredFromAHostThreadWritesTheMissingTakeOutOnceAndKeepsTheNotes)
{
    ScratchFolder folder;
    const auto gone = folder.dir.getChildFile ("vocal.wav");

    juce::MemoryBlock project;
    {
        QuilloAudioProcessor source;
        SourceRecord record;
        record.id = "take";
        record.path = gone.getFullPathName();
        record.sampleRate = 44100.0;
        record.channels = 2;
        record.length = 44100;
        record.hash = "00c0ffee";
        source.session.document.reset (record);
        source.session.active.store (true);
        source.session.setEmbeddedAudio ({ takeBytes (4096), ".wav", "00c0ffee" });
        source.getStateInformation (project);
    }

    QuilloAudioProcessor target;
    juce::MemoryBlock savedMeanwhile;
    std::thread host ([&] {
        target.setStateInformation (project.getData(), (int) project.getSize());
        target.getStateInformation (savedMeanwhile);
    });
    host.join();
    EXPECT_TRUE (target.session.isBusy()) << "the restore waits for the message thread";
    EXPECT_EQ (savedMeanwhile, project) << "a save in between hands back the project being restored";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    // The restore loads the written-out take; the session is busy until that ends.
    for (int i = 0; i < 400 && target.session.isBusy(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_FALSE (target.session.isBusy());
    EXPECT_TRUE (target.session.active.load());
    EXPECT_EQ (target.session.document.source.hash, "00c0ffee");
    EXPECT_DOUBLE_EQ (target.session.duration.load(), 1.0);

    const auto written = ManualSession::embeddedFolder().getChildFile ("00c0ffee.wav");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_EQ (written.getSize(), 4096);
    EXPECT_FALSE (gone.exists());

    // Restored again: the file of the same size is used as it is.
    const auto firstWrite = written.getLastModificationTime();
    written.setLastModificationTime (firstWrite - juce::RelativeTime::hours (1));
    const auto marked = written.getLastModificationTime();
    QuilloAudioProcessor again;
    again.setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_EQ (written.getLastModificationTime(), marked);

    juce::MemoryBlock resaved;
    again.getStateInformation (resaved);
    EXPECT_EQ (resaved, project);
}
