/*
 * Tests the processor from the host's side: program and bus queries, reported latency, tiny
 * blocks, the bridge shared between instances, and the passing of tempo from the audio callback to
 * the learner. The tempo record is guarded by a counter that is odd while the fields are being
 * written and even once they are complete, and pollTempoSnapshot() relies on it to take whole
 * records only. One tempo test polls against a real audio thread run by ProcessorRig; the other
 * writes records by hand, so the state at each poll is known.
 */
#include "ProcessorRig.h"
#include "core/QuilloAudioProcessor.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using testparams::setPlain;

// Plays the audio callback's part for one record. The two increments take the counter from even to
// odd and back to even; with only one, the record would look unfinished and the poll would skip
// it.
void writeTempo (QuilloAudioProcessor& p, double seconds, double ppq, double bpm)
{
    auto& s = p.tempoSnapshot;
    s.sequence.fetch_add (1);
    s.positionSeconds = seconds;
    s.ppq = ppq;
    s.bpm = bpm;
    s.barStartPpq = 0.0;
    s.numerator = 4;
    s.denominator = 4;
    s.sequence.fetch_add (1);
}

// The latency the shifter of normal mode needs at this rate.
int sincLatencyAt (double rate)
{
    // Asks a separate shifter instead of naming a number, so the expectation follows when the
    // shifter's own latency changes.
    SincShifter shifter;
    shifter.prepare (rate, 512, 2, 1000.0f);
    return shifter.latency();
}
} // namespace

TEST (Processor, hasOneProgramCalledCurrentState)
{
    QuilloAudioProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Current State");
    EXPECT_EQ (p.getProgramName (1), "");
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getName(), "Tessivo");
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
}

TEST (Processor, acceptsEqualEnabledMonoOrStereoBusesOnly)
{
    QuilloAudioProcessor p;
    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // Being equal is not enough: the disabled pair and the three-channel pair match and are still
    // refused.
    struct Row { Set in, out; bool ok; };
    const Row rows[] = {
        { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false }, { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false }, { Set::disabled(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };
    for (const auto& r : rows)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (r.in, r.out)), r.ok)
            << r.in.getDescription() << " -> " << r.out.getDescription();
}

TEST (Processor, reportsTheShifterLatencyOrFourSamplesInLiveMode)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        QuilloAudioProcessor normal;
        normal.prepareToPlay (rate, 512);
        EXPECT_EQ (normal.getLatencySamples(), sincLatencyAt (rate)) << rate;

        QuilloAudioProcessor live;
        // Set before prepareToPlay(), since the latency is read right after it. The expected 4 is
        // a count of samples, the same at each rate, not a length of time.
        setPlain (live, "liveMode", 1.0f);
        live.prepareToPlay (rate, 512);
        EXPECT_EQ (live.getLatencySamples(), 4) << rate;
    }
}

TEST (Processor, liveModeIsNeverUsedUnderARA)
{
    QuilloAudioProcessor p;
    // Bound first, then liveMode is switched on and the processor prepared: the latency must be
    // the shifter's and not the 4 samples of live mode.
    p.bindToARA();
    EXPECT_TRUE (p.isBoundToARA());
    EXPECT_TRUE (p.session.isBoundToARA());
    EXPECT_TRUE (p.session.ready.load());
    setPlain (p, "liveMode", 1.0f);
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.getLatencySamples(), sincLatencyAt (44100.0));
    EXPECT_EQ (QuilloAudioProcessor::getARAExtension (&p), static_cast<quillo::ara::ProcessorExtension*> (&p));
    EXPECT_EQ (QuilloAudioProcessor::getARAExtension (nullptr), nullptr);
}

TEST (Processor, zeroSamplesPerBlockStillGivesAWorkingCallback)
{
    QuilloAudioProcessor p;
    p.prepareToPlay (44100.0, 0);
    juce::AudioBuffer<float> buffer (2, 1);
    juce::MidiBuffer midi;
    // 4000 blocks of one sample are about 91 ms at 44.1 kHz, which has to outlast the latency. The
    // input is constant, so the last output can be compared without knowing the delay.
    for (int i = 0; i < 4000; ++i)
    {
        buffer.setSample (0, 0, 0.25f);
        buffer.setSample (1, 0, -0.25f);
        p.processBlock (buffer, midi);
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, 0)));
    }
    // After the latency the input comes through.
    EXPECT_NEAR (buffer.getSample (0, 0), 0.25f, 1e-3);
}

TEST (Processor, secondInstanceSharesTheFLStudioBridge)
{
    auto a = std::make_unique<QuilloAudioProcessor>();
    auto b = std::make_unique<QuilloAudioProcessor>();
    auto bridgeA = a->getFLStudioBridge();
    auto bridgeB = b->getFLStudioBridge();
    EXPECT_NE (bridgeA, nullptr);
    EXPECT_EQ (bridgeA, bridgeB);
    EXPECT_EQ (a->getFLStudioBridge(), bridgeA);

    // Gone with the last holder; the next request makes a new one.
    std::weak_ptr<quillo::host::FLStudioBridge> watch = bridgeA;
    // The test's own pointers go first, so that only the two processors still hold the bridge. It
    // must then outlive the first processor and go with the second.
    bridgeA.reset();
    bridgeB.reset();
    a.reset();
    EXPECT_FALSE (watch.expired());
    b.reset();
    EXPECT_TRUE (watch.expired());
}

TEST (Processor, tempoRecordsPolledWhileTheAudioThreadWritesThemAreNeverTorn)
{
    // At 120 bpm from zero every whole record has twice as many beats as seconds; a record
    // read half-written would mix two blocks' fields.
    ProcessorRig rig (44100.0, 64, 1);
    // Set before the thread starts, because the audio thread uses the play head from then on.
    rig.head.playing = true;
    rig.head.bpm = 120.0;
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        // Two seconds in blocks of 64 samples, which makes 1379 callbacks to poll against.
        rig.runMono (std::vector<float> (44100 * 2, 0.0f));
        done.store (true);
    });
    size_t seen = 0;
    while (! done.load())
    {
        rig.processor.pollTempoSnapshot();
        for (const auto& s : rig.processor.tempoLearner.samples)
        {
            ASSERT_NEAR (s.beats, 2.0 * s.time, 1.0e-6) << "at " << s.time << " s";
            ASSERT_NEAR (s.bpm, 120.0, 1.0e-9);
        }
        // The samples are cleared each round so that none is checked twice; the largest number
        // seen is kept as proof that something arrived.
        seen = std::max (seen, rig.processor.tempoLearner.samples.size());
        rig.processor.tempoLearner.samples.clear();
    }
    audio.join();
    // Picks up the last record in case the loop never caught one. Without the count below, the
    // test could pass having checked nothing.
    rig.processor.pollTempoSnapshot();
    EXPECT_GT (seen + rig.processor.tempoLearner.samples.size(), 0u);
}

TEST (Processor, tempoPollHandsEachSnapshotToTheLearnerOnce)
{
    QuilloAudioProcessor p;
    p.pollTempoSnapshot(); // nothing written yet
    EXPECT_TRUE (p.tempoLearner.samples.empty());

    writeTempo (p, 1.0, 2.0, 120.0);
    p.pollTempoSnapshot();
    ASSERT_FALSE (p.tempoLearner.samples.empty());
    EXPECT_NEAR (p.tempoLearner.map.bpmAt (1.0), 120.0, 1e-9);

    // Forget what was learned: a second poll without a new block must not hand the
    // same snapshot over again.
    p.tempoLearner.samples.clear();
    p.pollTempoSnapshot();
    EXPECT_TRUE (p.tempoLearner.samples.empty());

    // A new block is handed over (the learner was emptied, so it learns afresh).
    writeTempo (p, 1.5, 3.0, 100.0);
    p.pollTempoSnapshot();
    EXPECT_FALSE (p.tempoLearner.samples.empty());

    // A write in progress (odd counter) is skipped.
    p.tempoLearner.samples.clear();
    // A single increment leaves the counter odd, as in the middle of a write. The position differs
    // from the last record's, so taking it would add a sample.
    p.tempoSnapshot.sequence.fetch_add (1);
    p.tempoSnapshot.positionSeconds = 2.0;
    p.pollTempoSnapshot();
    EXPECT_TRUE (p.tempoLearner.samples.empty());
}
