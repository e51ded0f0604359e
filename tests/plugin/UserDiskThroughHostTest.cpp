// The built Tessivo.vst3 in a host, reopening a project whose take lies on a disk that answers
// the take's look-up but then stops in the middle of its reads (the disk gate holds every read
// there, also the loaded module's): the project's embedded copy plays within the look-up bound,
// and the host's message thread never waits on that disk.

#include "PluginHost.h"
#include "core/ProcessorRig.h"
#include "manual/session/SessionTestSupport.h"
#include "support/DiskGate.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// A project whose edited take lies in `folder`, saved with its embedded copy, as the plug-in's
// own state.
juce::MemoryBlock projectWithTakeIn (const juce::File& folder)
{
    const auto take = folder.getChildFile ("Lead.wav");
    sessiontest::writeWav (take, { sessiontest::makeOffGridTake (rate, { 57.3, 60.65 }).samples }, rate);
    ProcessorRig rig (rate, blockSize);
    auto& session = rig.processor.session;
    session.active.store (true);
    session.importFile (take);
    EXPECT_TRUE (sessiontest::waitForRender (session)) << session.statusText();
    EXPECT_TRUE (sessiontest::runUntil ([&] { return session.embeddedAudio().data != nullptr; }, 10.0));
    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    return state;
}

// The level the hosted plug-in puts out over the take's first notes, from silence in.
float levelOfTheTake (juce::AudioPluginInstance& plugin, quillo::tools::RollingPlayHead& head)
{
    head.positionSamples = (int64_t) (0.35 * rate);
    head.playing = true;
    juce::AudioBuffer<float> block (2, blockSize);
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < (int) (0.5 * rate) / blockSize; ++i)
    {
        block.clear();
        quillo::tools::processBlock (plugin, head, block);
        for (int s = 0; s < blockSize; ++s)
            sum += (double) block.getSample (0, s) * block.getSample (0, s);
        count += blockSize;
    }
    return (float) std::sqrt (sum / std::max (1, count));
}
} // namespace

TEST (UserDiskThroughHost, aTakeWhoseReadsStopPlaysTheProjectsCopyAndTheHostNeverWaits)
{
    if (! diskgate::works)
        GTEST_SKIP() << "the disk gate interposes the C library's calls on Linux only";
    sessiontest::ScratchFolder scratch;
    const auto share = scratch.dir.getChildFile ("Share");
    ASSERT_TRUE (share.createDirectory());
    const auto project = projectWithTakeIn (share);

    juce::String error;
    auto plugin = pluginhost::load (rate, blockSize, &error);
    ASSERT_NE (plugin, nullptr) << error;
    quillo::tools::RollingPlayHead head;
    ASSERT_TRUE (quillo::tools::prepareProcessor (*plugin, head, 2, rate, blockSize, false));

    diskgate::Scope gate (share.getFullPathName().toStdString());
    diskgate::holdReads();
    // The host hands the project over as it reopens it: the wrapper's state with the
    // processor's own block inside.
    ASSERT_TRUE (pluginhost::restoreComponent (*plugin, pluginhost::withWrapperTrailer (project)));

    const auto start = std::chrono::steady_clock::now();
    bool plays = false;
    while (! plays && std::chrono::steady_clock::now() - start < std::chrono::seconds (30))
    {
        pluginhost::pump (100);
        plays = levelOfTheTake (*plugin, head) > 0.01f;
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE (plays) << "the project's copy of the take plays";
    EXPECT_EQ (diskgate::describe (diskgate::takeMessageThreadWaits()), "none");
    RecordProperty ("secondsToPlay", juce::String (seconds, 2).toStdString());

    plugin->releaseResources();
    plugin = nullptr;
    diskgate::release();
    pluginhost::pump (100);
}
