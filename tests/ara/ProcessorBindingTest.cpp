/*
 * Checks a processor bound to an ARA document: it plays the document's regions in place of its
 * input, except while the host has an edit open. BoundProcessor builds the host's model, gives the
 * session a finished snapshot, then binds and prepares the processor; run pushes blocks through it
 * and collects the left channel. The offline tests look at how a block waits for a region that is
 * not ready.
 */
#include "AraFixtures.h"
#include "SimulatedHost.h"
#include "core/QuilloAudioProcessor.h"
#include "support/AudioThreadProbe.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <thread>

using namespace arahost;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct BoundProcessor
{
    explicit BoundProcessor (bool offline = false)
    {
        auto* source = host.addSource ("src", rate, 2, (int64_t) rate * 10);
        modification = host.addModification (source, "mod");
        // The session gets its take from here, since sample access stays off and nothing is read
        // from the host. The unedited take has the level 0.1, the edited one 0.4.
        arafixtures::install (modification->session,
                              arafixtures::constantSnapshot (0.1f, 0.4f, (int) rate * 10, rate));
        region = host.addRegion (modification, 0.5, 0.0, 5.0);

        processor.bindToARA (&host.controller());
        processor.getPlaybackRenderer()->addPlaybackRegion (region);
        EXPECT_TRUE (quillo::tools::setParameter (processor, "dryWet", "0").wasOk());
        EXPECT_TRUE (quillo::tools::prepareProcessor (processor, head, 2, rate, block, offline));
    }

    // Runs `seconds` of a quiet input through; returns the left output channel. With `counts`
    // every block callback is watched for allocations and locks.
    std::vector<float> run (double seconds, float input = 0.0f, probe::Counts* counts = nullptr)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);
        // Only whole blocks are run, so the length is rounded up: 1.2 s is 57600 samples, which
        // takes 113 blocks and returns 57856.
        for (int done = 0; done < (int) (seconds * rate); done += block)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, block);
            // Armed around processBlock alone, so that the growth of `out` below is not counted.
            if (counts != nullptr)
                probe::arm();
            quillo::tools::processBlock (processor, head, buffer);
            if (counts != nullptr)
            {
                const auto seen = probe::disarm();
                counts->allocations += seen.allocations;
                counts->locks += seen.locks;
            }
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return out;
    }

    SimulatedHost host;
    AudioModification* modification = nullptr;
    ARAPlaybackRegion* region = nullptr;
    quillo::tools::RollingPlayHead head;
    QuilloAudioProcessor processor; // goes before the host's document controller
};
} // namespace

TEST (AraProcessorBinding, boundProcessorPreparesItsRendererAndPlaysTheRegionsInPlaceOfTheInput)
{
    struct Row
    {
        bool manualOn;
        float expected;
    };
    for (const Row row : { Row { true, 0.4f }, Row { false, 0.1f } })
    {
        BoundProcessor rig;
        auto* renderer = rig.processor.getPlaybackRenderer<quillo::ara::PlaybackRenderer>();
        ASSERT_NE (renderer, nullptr);
        EXPECT_EQ (renderer->getSampleRate(), rate);
        EXPECT_EQ (rig.modification->session.processingRate.load(), rate) << "sessions follow the host's rate";
        rig.processor.session.active = row.manualOn;

        rig.run (0.05, 0.05f); // the first blocks of a fresh processor
        // Back to the start of the timeline, so that an index into `out` is a song position plus
        // the latency.
        rig.head.positionSamples = 0;
        probe::Counts counts;
        const auto out = rig.run (1.2, 0.05f, &counts);
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.locks, 0);
        // The region starts at sample 24000. The checks look at 14400 and 48000 plus the latency,
        // which must stay under 9856 for the second index to lie within the 57856 samples.
        const int latency = rig.processor.getLatencySamples();
        // Before the region: the regions' render replaces the input with silence.
        EXPECT_NEAR (out[(size_t) (0.3 * rate) + (size_t) latency], 0.0f, 1.0e-4f);
        // Inside it: the take, edited when the instance is in Manual mode, else unedited.
        EXPECT_NEAR (out[(size_t) (1.0 * rate) + (size_t) latency], row.expected, 1.0e-3f) << row.manualOn;
    }
}

TEST (AraProcessorBinding, whileTheHostEditsTheDocumentTheInputPasses)
{
    BoundProcessor rig;
    rig.run (0.2, 0.05f); // warm-up

    rig.host.beginEditing();
    std::vector<float> out ((size_t) block);
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.05f, block);
            rig.processor.processBlock (buffer, midi);
            rig.head.advance (block);
        }
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, out.begin());
    });
    // Joined before the edit closes, so all 20 blocks fall inside it and `out` is complete when it
    // is read.
    audio.join();
    rig.host.endEditing();
    // The regions' render would give silence, 0.1 or 0.4, so 0.05 shows that the input came
    // through.
    EXPECT_NEAR (out[100], 0.05f, 1.0e-3f) << "the processor keeps its own signal";
}

TEST (AraProcessorBinding, offlineBlockWaitsForTheRegionsAndRendersThem)
{
    BoundProcessor rig (true);
    rig.processor.session.active = true;
    const auto out = rig.run (1.2);
    EXPECT_NEAR (out[(size_t) (1.0 * rate) + (size_t) rig.processor.getLatencySamples()], 0.4f, 1.0e-3f);
    EXPECT_FALSE (rig.modification->session.offlineExportWarning.load());
}

TEST (AraProcessorBinding, offlineWaitGivesUpOnceRaisingTheRegionSessionsWarning)
{
    BoundProcessor rig (true);
    // This modification gets no snapshot and its source is never lent, so its region has nothing
    // to render however long a block waits.
    auto* waiting = rig.host.addModification (rig.modification->getAudioSource(), "never-rendered");
    auto* region = rig.host.addRegion (waiting, 0.0, 0.0, 2.0);
    rig.processor.getPlaybackRenderer()->addPlaybackRegion (region);
    rig.processor.setOfflineWaitLimitMs (40.0);

    const double started = juce::Time::getMillisecondCounterHiRes();
    rig.run (0.2);
    const double waited = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_GE (waited, 40.0);
    EXPECT_TRUE (waiting->session.offlineExportWarning.load());
    EXPECT_FALSE (rig.modification->session.offlineExportWarning.load());

    // The wait gave up for this offline run: later blocks do not wait again.
    waiting->session.offlineExportWarning = false;
    // The processor is not prepared again in between and the region lasts until 2.0 s, so it is
    // still due here; a second wait that gave up would raise the flag just cleared.
    rig.run (0.2);
    EXPECT_FALSE (waiting->session.offlineExportWarning.load());
}
