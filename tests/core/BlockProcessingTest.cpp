/*
 * Drives the processor through a rig that feeds it blocks of synthetic voice, noise or constant
 * signal, and compares what comes out with what went in. Several tests first read the latency,
 * because output sample i has to match input sample i minus that latency once the delay line has
 * filled. Switching live mode changes the latency, which a fade-out, a stretch of silence and a
 * fade-in cover; the arithmetic of that fade is also tested on its own. Transport jumps, meters,
 * scale finder frames, manual playback, offline waiting and real-time limits run on the same rig.
 */
#include "core/LiveModeFade.h"
#include "support/Signals.h"
#include "tests/core/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace
{
std::vector<float> voiceAt (double rate, double seconds, double midi = 57.0, float level = 0.3f)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.0, seconds, midi } };
    spec.vibratoCents = 15.0;
    spec.level = level;
    auto v = signals::makeVoice (spec).samples;
    // Pins the length to seconds times rate, because callers split the voice by index and compare
    // it with output of equal length.
    v.resize ((size_t) (seconds * rate));
    return v;
}

// The right channel is quieter and carries faint noise, so comparing the channels one by one also
// notices a swap or a mono mix.
std::vector<std::vector<float>> stereoVoice (double rate, double seconds)
{
    auto left = voiceAt (rate, seconds, 57.0);
    auto right = voiceAt (rate, seconds, 57.0, 0.2f);
    const auto noise = signals::whiteNoise (seconds, rate, 0.01f, 3);
    for (size_t i = 0; i < right.size(); ++i)
        right[i] += noise[i];
    return { left, right };
}

// Amplitude decibels, a twentieth of a decade each: -24 dB gives 10 to the power -1.2, about
// 0.063.
float dbToGain (float db) { return std::pow (10.0f, db * 0.05f); }

} // namespace

TEST (BlockProcessing, bypassGivesTheRawInputDelayedByTheLatencyBitExactAfterTheFade)
{
    for (const char* live : { "0", "1" })
    {
        const double rate = 48000.0;
        // Gains, mix and godMode are all off neutral, so if one of them leaks into the bypassed
        // path the bit-exact match breaks.
        ProcessorRig rig (rate, 256, 2,
                          { { "inputGain", "6" }, { "outputGain", "-9" }, { "dryWet", "40" }, { "godMode", "100" },
                            { "liveMode", live } });
        const int latency = rig.processor.getLatencySamples();
        ASSERT_GT (latency, 0);
        const auto input = stereoVoice (rate, 1.0);

        // Play half a second, then turn bypass on while playing.
        const size_t half = (size_t) (0.5 * rate);
        // Cutting one signal in two keeps it continuous across the switch. Output i of the second
        // run is then sample half + i - latency of the whole input.
        std::vector<std::vector<float>> first { { input[0].begin(), input[0].begin() + (long) half },
                                                { input[1].begin(), input[1].begin() + (long) half } };
        std::vector<std::vector<float>> second { { input[0].begin() + (long) half, input[0].end() },
                                                 { input[1].begin() + (long) half, input[1].end() } };
        rig.run (first);
        rig.set ("bypass", "1");
        const auto out = rig.run (second);

        // At 48000 Hz this is 480 samples. The comparison starts at index 480 of the second run,
        // where no trace of the processed path may remain.
        const size_t fade = (size_t) std::floor (0.01 * rate);
        for (int c = 0; c < 2; ++c)
        {
            // Counting the mismatches gives one failure per channel instead of one per sample.
            size_t mismatches = 0;
            for (size_t i = fade; i < out[0].size(); ++i)
                mismatches += out[(size_t) c][i] != input[(size_t) c][half + i - (size_t) latency] ? 1u : 0u;
            EXPECT_EQ (mismatches, 0u) << "liveMode " << live << " channel " << c;
        }
    }
}

TEST (BlockProcessing, dryWetZeroGivesTheDelayedInputThroughTheInputAndOutputGains)
{
    for (const char* live : { "0", "1" })
    {
        const double rate = 44100.0;
        ProcessorRig rig (rate, 300, 2, { { "inputGain", "4.5" }, { "outputGain", "-7" }, { "dryWet", "0" },
                                          { "liveMode", live } });
        const int latency = rig.processor.getLatencySamples();
        const auto input = stereoVoice (rate, 0.8);
        const auto out = rig.run (input);
        // The two gains add up to 4.5 - 7 = -2.5 dB, a factor of about 0.75. The products are
        // rounded in single precision, hence a bound of 1e-6 and not equality.
        const float gain = dbToGain (4.5f) * dbToGain (-7.0f);
        double worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = (size_t) latency; i < out[0].size(); ++i)
                worst = std::max (worst, (double) std::abs (out[(size_t) c][i] - gain * input[(size_t) c][i - (size_t) latency]));
        EXPECT_LT (worst, 1.0e-6) << "liveMode " << live;
        // The delay line starts out with zeros, so the first latency samples are exactly silent.
        for (int i = 0; i < latency; ++i)
            EXPECT_EQ (out[0][(size_t) i], 0.0f);
    }
}

TEST (BlockProcessing, godModeZeroIsBitExactAndFullGodModeStaysFinite)
{
    const double rate = 44100.0;
    const auto input = stereoVoice (rate, 1.0);
    {
        // The gains stay at their defaults, so equality to the last bit also needs those defaults
        // to leave the samples untouched.
        ProcessorRig rig (rate, 512, 2, { { "dryWet", "0" }, { "godMode", "0" } });
        const int latency = rig.processor.getLatencySamples();
        const auto out = rig.run (input);
        size_t mismatches = 0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = (size_t) latency; i < out[0].size(); ++i)
                mismatches += out[(size_t) c][i] != input[(size_t) c][i - (size_t) latency] ? 1u : 0u;
        EXPECT_EQ (mismatches, 0u);
    }
    {
        auto loud = input;
        for (auto& ch : loud)
            for (auto& x : ch)
                x *= 3.0f;
        // 24 dB is a factor of about 16, so together with the tripled voice the effect gets
        // samples some 48 times their normal level. The check is on finite output, not on its
        // size.
        ProcessorRig rig (rate, 512, 2, { { "godMode", "100" }, { "inputGain", "24" } });
        const auto out = rig.run (loud);
        for (const auto& ch : out)
            for (float y : ch)
                ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (BlockProcessing, engineLatencyIsTheMeasuredLatencyInNormalAndLiveMode)
{
    struct Row { double rate; const char* live; };
    const Row rows[] = { { 44100.0, "0" }, { 48000.0, "0" }, { 96000.0, "0" }, { 44100.0, "1" }, { 96000.0, "1" } };
    for (const auto& row : rows)
    {
        // Unvoiced material passes through the engine delayed by its latency.
        ProcessorRig rig (row.rate, 512, 1, { { "liveMode", row.live } });
        const auto noise = signals::whiteNoise (0.3, row.rate, 0.3f, 11);
        const auto out = rig.runMono (noise);
        const int reported = rig.processor.getLatencySamples();
        EXPECT_EQ (reported, rig.processor.engineLatency());
        // The lag that best aligns output with input is the real delay, so the reported latency,
        // the engine's own figure and the measured one all have to agree.
        EXPECT_EQ (signals::crossCorrelationLag (noise, out, reported + 50), reported) << "rate " << row.rate << " live " << row.live;
        // Live mode keeps 4 samples at 44100 Hz and at 96000 Hz alike; for normal mode no fixed
        // number is expected.
        if (std::string (row.live) == "1")
        {
            EXPECT_EQ (reported, 4);
        }
    }
}

TEST (BlockProcessing, liveFadeSubBlocksAlwaysAdvanceAndAFinishedFadeOutMovesOn)
{
    using namespace quillo::livefade;
    // The fade position already at its length: the old rule gave a sub-block of 0 samples.
    int32_t state = fadingOut, position = 220;
    // Settling turns a finished fade-out into waitingForSwitch and rewinds the position, so the
    // next state counts from 0.
    settleFinishedFadeOut (state, position, 220);
    EXPECT_EQ (state, waitingForSwitch);
    EXPECT_EQ (position, 0);

    // The expected length is the smallest of the remaining samples, the maximum block and, in a
    // fade-out, the samples left of the fade, but at least 1: 220 - 200 gives 20, while 220 - 300
    // = -80 becomes 1. A fade-in does not cut the block, as the row at position 10 shows. A loop
    // that advances by this length would never end on a 0.
    struct Row { int32_t state, position, length; int remaining, maxBlock, expected; };
    const Row rows[] = {
        { fadingOut, 220, 220, 512, 512, 1 },  // never 0, even if the state were not settled
        { fadingOut, 300, 220, 512, 512, 1 },  // past the end
        { fadingOut, 0, 220, 512, 512, 220 },  // ends where the fade-out ends
        { fadingOut, 200, 220, 512, 512, 20 },
        { fadingOut, 0, 220, 100, 512, 100 },
        { idle, 0, 220, 700, 512, 512 },
        { fadingIn, 10, 220, 700, 512, 512 },
        { idle, 0, 1, 5, 0, 1 },               // an unprepared maximum still advances
    };
    for (const auto& r : rows)
        EXPECT_EQ (subBlockLength (r.state, r.position, r.length, r.remaining, r.maxBlock), r.expected)
            << "state " << r.state << " position " << r.position;

    // Gains: the fade-out reaches 0 on its last sample and changes state at once.
    state = fadingOut;
    position = 0;
    float last = 1.0f;
    // The gain is lowered before it is returned, so four calls give 0.75, 0.5, 0.25 and 0. After
    // that the state waits for its caller to move it on, which the test does by hand below.
    for (int i = 0; i < 4; ++i)
        last = nextGain (state, position, 4, 4);
    EXPECT_EQ (last, 0.0f);
    EXPECT_EQ (state, waitingForSwitch);
    state = fillingLatency;
    position = 0;
    // The last argument is the latency to fill: three silent samples, then the state becomes
    // fadingIn and the position starts over.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (nextGain (state, position, 4, 3), 0.0f);
    EXPECT_EQ (state, fadingIn);
    // Counting from 1 mirrors the fade-out: the first sample is already at 0.25, and the fourth
    // reaches 1 and makes the state idle.
    for (int i = 1; i <= 4; ++i)
        EXPECT_FLOAT_EQ (nextGain (state, position, 4, 3), i / 4.0f);
    EXPECT_EQ (state, idle);
}

TEST (BlockProcessing, switchingLiveModeWhilePlayingFadesOutAndInWithoutAClickAndTellsTheHost)
{
    const double rate = 44100.0;
    const int fadeLength = (int) std::lround (rate * 0.005); // 220
    // Blocks that end exactly where the fade-out ends, smaller and larger ones.
    for (int block : { 220, 1, 64, 441, 2048 })
    {
        // With dryWet at 0 and a constant 0.5 going in, each output sample is 0.5 times the fade
        // gain, so the whole envelope can be read off the output.
        ProcessorRig rig (rate, block, 1, { { "dryWet", "0" } });
        // Read before the switch, because the reported figure becomes 4 afterwards and the way
        // back needs this one.
        const int sincLatency = rig.processor.getLatencySamples();
        const std::vector<float> dc ((size_t) (0.3 * rate), 0.5f);
        // This run has to outlast the latency, or the fade would start on the delay line's initial
        // zeros.
        rig.runMono (dc);

        rig.set ("liveMode", "1");
        const auto out = rig.runMono (std::vector<float> ((size_t) (0.2 * rate), 0.5f));
        // The engine has already switched here, but the new figure waits as a pending value until
        // the message thread hands it to the host.
        EXPECT_EQ (rig.processor.pendingHostLatency(), 4) << "block " << block;
        EXPECT_TRUE (rig.processor.isLiveModeActive());

        // 5 ms fade-out, silence for the new latency, 5 ms fade-in, then the signal.
        for (int i = 0; i < fadeLength; ++i)
            ASSERT_NEAR (out[(size_t) i], 0.5f * (1.0f - (i + 1) / (float) fadeLength), 1e-6) << "block " << block << " i " << i;
        for (int i = fadeLength; i < fadeLength + 4; ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f) << "block " << block << " i " << i;
        for (int i = 0; i < fadeLength; ++i)
            ASSERT_NEAR (out[(size_t) (fadeLength + 4 + i)], 0.5f * (i + 1) / (float) fadeLength, 1e-6) << "block " << block;
        float worstStep = 0.0f;
        // Neighbouring samples may differ by one fade step at most, 0.5 / fadeLength. That
        // includes the joins between signal, fade and silence.
        for (size_t i = 1; i < out.size(); ++i)
            worstStep = std::max (worstStep, std::abs (out[i] - out[i - 1]));
        EXPECT_LE (worstStep, 0.5f / fadeLength + 1e-6f) << "no click, block " << block;
        EXPECT_EQ (out.back(), 0.5f);

        // The host is told within one tick of the 33 ms timer.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
        EXPECT_EQ (rig.processor.getLatencySamples(), 4) << "block " << block;

        // And back: silence for the sinc shifter's latency.
        rig.set ("liveMode", "0");
        const auto back = rig.runMono (std::vector<float> ((size_t) (0.2 * rate), 0.5f));
        for (int i = fadeLength; i < fadeLength + sincLatency; ++i)
            ASSERT_EQ (back[(size_t) i], 0.0f) << "block " << block << " i " << i;
        // Halfway into the fade-in the gain is near 0.5, so the constant 0.5 comes out near 0.25.
        EXPECT_NEAR (back[(size_t) (fadeLength + sincLatency + fadeLength / 2)], 0.25f, 0.01f);
        EXPECT_EQ (back.back(), 0.5f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
        EXPECT_EQ (rig.processor.getLatencySamples(), sincLatency);
    }
}

TEST (BlockProcessing, aWishThatFlipsBackDuringTheFadeOutLeavesTheEngineAlone)
{
    const double rate = 44100.0;
    ProcessorRig rig (rate, 64, 1, { { "dryWet", "0" } });
    rig.runMono (std::vector<float> (8192, 0.5f));
    rig.set ("liveMode", "1");
    // One block of 64 samples is shorter than the 5 ms fade, so the wish flips back while the gain
    // is still falling.
    rig.runMono (std::vector<float> (64, 0.5f)); // fade-out under way
    rig.set ("liveMode", "0");
    const auto out = rig.runMono (std::vector<float> (4096, 0.5f));
    EXPECT_FALSE (rig.processor.isLiveModeActive());
    // No silence for a latency: the fade-in follows the fade-out at once (only the
    // fade-out's last sample is 0), and the delay line was not cleared.
    int zeros = 0;
    // With a constant input, a zero needs either gain 0 or an emptied delay line, so one count
    // catches both a latency fill and a reset.
    for (float y : out)
        zeros += y == 0.0f ? 1 : 0;
    EXPECT_LE (zeros, 1);
    EXPECT_EQ (out.back(), 0.5f);
}

TEST (BlockProcessing, discontinuitiesResetTheEngineAndAStoppedOrSteadyTransportDoesNot)
{
    // With bypass on, a reset shows as the cleared dry delay: one latency of zeros.
    struct Row { const char* what; bool playingBefore; bool playingAfter; int64_t jump; bool resets; };
    const Row rows[] = {
        { "backwards while playing", true, true, -20000, true },
        { "forwards while playing", true, true, 30000, true },
        { "continuous playing", true, true, 0, false },
        { "transport starts at the same position", false, true, 0, true },
        { "transport stops", true, false, 0, false },
        { "stopped host repeats its position", false, false, 0, false },
    };
    for (const auto& row : rows)
    {
        const double rate = 44100.0;
        const int block = 512;
        ProcessorRig rig (rate, block, 1, { { "bypass", "1" } });
        const int latency = rig.processor.getLatencySamples();
        rig.head.positionSamples = 100000;
        rig.head.playing = row.playingBefore;
        // Eight blocks, 4096 samples, fill the dry delay with 0.5, so that a zero in the next run
        // can only come from a reset.
        rig.runMono (std::vector<float> ((size_t) block * 8, 0.5f));
        rig.head.playing = row.playingAfter;
        // The jump is added to wherever the first run left the head, so 0 means no break in the
        // position.
        rig.head.positionSamples += row.jump;
        const auto out = rig.runMono (std::vector<float> ((size_t) block * 8, 0.5f));
        EXPECT_EQ (out[0] == 0.0f, row.resets) << row.what;
        if (row.resets)
        {
            // The silence has to last exactly one latency: index latency - 1 is its last zero and
            // index latency the first new input sample.
            EXPECT_EQ (out[(size_t) latency - 1], 0.0f) << row.what;
            EXPECT_EQ (out[(size_t) latency], 0.5f) << row.what;
        }
        else
        {
            for (float y : out)
                ASSERT_EQ (y, 0.5f) << row.what;
        }
    }
}

TEST (BlockProcessing, analysisVersionCountsDetectorHopsAndTheScaleFinderGetsOneFramePerHop)
{
    const double rate = 48000.0;
    ProcessorRig rig (rate, 333, 2);
    rig.processor.scaleFinderCapture.store (true);
    // Only the difference counts, so the test does not depend on where the counter starts.
    const int before = rig.processor.analysisVersion.load();
    const auto input = stereoVoice (rate, 1.0);
    rig.run (input);
    const int frames = rig.processor.analysisVersion.load() - before;

    std::vector<ScaleFinderRawFrame> popped;
    rig.processor.popScaleFinderFrames (popped);
    ASSERT_FALSE (popped.empty());
    EXPECT_EQ ((int) popped.size(), frames);
    // The hop in samples comes from the frame itself, so the bounds follow the detector: 48000
    // samples give at most 48000 / hop frames, and at least 12 fewer than that.
    const int hop = (int) std::lround (popped[0].hopSeconds * rate);
    ASSERT_GT (hop, 0);
    // One frame per hop; the detector may stay silent until its first window is full.
    EXPECT_LE (frames, (int) input[0].size() / hop);
    EXPECT_GE (frames, (int) input[0].size() / hop - 12);
    // Emptied first, so that the second pop alone decides the check.
    popped.clear();
    rig.processor.popScaleFinderFrames (popped);
    EXPECT_TRUE (popped.empty()) << "the panel drained every frame";
}

TEST (BlockProcessing, aFullScaleFinderFifoDropsFurtherFrames)
{
    const double rate = 44100.0;
    ProcessorRig rig (rate, 2048, 1);
    rig.processor.scaleFinderCapture.store (true);
    // More hops than the FIFO holds: 4095 frames wait, the rest are lost.
    rig.runMono (std::vector<float> ((size_t) (25.0 * rate), 0.0f));
    std::vector<ScaleFinderRawFrame> popped;
    rig.processor.popScaleFinderFrames (popped);
    EXPECT_EQ (popped.size(), 4095u);
    // Once drained, the queue has to take frames again. Fewer than 40 of them shows that the lost
    // frames do not turn up later.
    rig.runMono (std::vector<float> (4096, 0.0f));
    popped.clear();
    rig.processor.popScaleFinderFrames (popped);
    EXPECT_GT (popped.size(), 0u);
    EXPECT_LT (popped.size(), 40u);
}

TEST (BlockProcessing, metersMeasureTheRawInputAndTheOutputAndClipsLatchUntilRead)
{
    const double rate = 44100.0;
    // With dryWet at 0 the output is the input times both gains, -24 dB together, so its peak
    // should be 0.5 * 0.063, about 0.032. The input meters still have to show 0.5.
    ProcessorRig rig (rate, 441, 1, { { "inputGain", "-12" }, { "dryWet", "0" }, { "outputGain", "-12" } });
    const auto tone = signals::sine (220.0, 0.5, rate, 0.5f);
    rig.runMono (tone);
    EXPECT_NEAR (rig.processor.inputRms.load(), 0.5 / std::sqrt (2.0), 0.01) << "before the input gain";
    EXPECT_NEAR (rig.processor.outputRms.load(), 0.5 / std::sqrt (2.0) * dbToGain (-24.0f), 0.002);
    EXPECT_NEAR (rig.processor.inputPeak.load(), 0.5, 0.001);
    EXPECT_NEAR (rig.processor.outputPeak.load(), 0.5 * dbToGain (-24.0f), 0.001);
    EXPECT_FALSE (rig.processor.inputClip.load());

    auto hot = tone;
    // A single full-scale sample near the start, followed by a whole run without one, tells a
    // latched flag from one that is renewed with each block.
    hot[1000] = 1.0f;
    rig.runMono (hot);
    rig.runMono (tone);
    // exchange reads and clears in one step, so a clip raised by the audio thread between the two
    // cannot be lost.
    EXPECT_TRUE (rig.processor.inputClip.exchange (false)) << "latched";
    EXPECT_FALSE (rig.processor.outputClip.exchange (false)) << "the output stayed low";
    rig.runMono (tone);
    EXPECT_FALSE (rig.processor.inputClip.load());

    // The gains now add up to -12 + 24 = 12 dB, about a factor of 4, which lifts the 0.5 peak to
    // about 2, past full scale.
    rig.set ("outputGain", "24");
    rig.runMono (tone);
    EXPECT_TRUE (rig.processor.outputClip.exchange (false));
}

TEST (BlockProcessing, nonFiniteInputCountsAsSilence)
{
    const double rate = 44100.0;
    ProcessorRig rig (rate, 256, 2);
    auto input = stereoVoice (rate, 0.5);
    // 400 bad samples cover the whole 256-sample block from 1024 to 1279 as well as parts of its
    // neighbours.
    for (size_t i = 1000; i < 1400; ++i)
    {
        input[0][i] = std::numeric_limits<float>::quiet_NaN();
        input[1][i] = std::numeric_limits<float>::infinity();
    }
    const auto out = rig.run (input);
    for (const auto& ch : out)
        for (float y : ch)
            ASSERT_TRUE (std::isfinite (y));
    // Read after the run, because a level that carries over from block to block would still be NaN
    // if it had once taken one in.
    EXPECT_TRUE (std::isfinite (rig.processor.inputRms.load()));
}

TEST (BlockProcessing, manualModePlaysTheSnapshotInPlaceOfTheInputAlignedToTheTimeline)
{
    const double rate = 44100.0;
    auto snapshot = std::make_shared<quillo::manual::RenderSnapshot>();
    snapshot->sampleRate = rate;
    auto take = std::make_shared<juce::AudioBuffer<float>> (1, (int) rate);
    // The take is a sine and the input is noise, so an exact match shows which of the two was
    // played.
    for (int i = 0; i < take->getNumSamples(); ++i)
        take->setSample (0, i, 0.4f * std::sin (0.05f * i));
    snapshot->baseAudio = take;

    ProcessorRig rig (rate, 512, 1);
    auto& session = rig.processor.session;
    // The take covers seconds 1 to 2 of the timeline, and the head is later set to sample 44100,
    // where it begins.
    session.timelineStart.store (1.0);
    session.duration.store (1.0);
    session.playback.setSnapshot (snapshot);
    session.active.store (true);
    // This has to follow the store to active: the mix takes its starting value here, and the exact
    // comparison below leaves no room for a ramp.
    rig.processor.prepareToPlay (rate, 512); // the Manual mix starts at 1 when the tab is on
    const int latency = rig.processor.getLatencySamples();

    rig.head.positionSamples = (int64_t) rate; // the take's start
    const auto noise = signals::whiteNoise (0.5, rate, 0.2f);
    const auto out = rig.runMono (noise);
    // Playback is delayed by the latency like the input, so output i is take sample i - latency.
    // The 22050 samples of noise end well inside the 44100-sample take.
    for (size_t i = (size_t) latency; i < out.size(); ++i)
        ASSERT_EQ (out[i], snapshot->baseAudio->getSample (0, (int) i - latency)) << i;
    // Before the take (within the latency) the delayed input is played, which is silence here.
    EXPECT_EQ (out[0], 0.0f);

    // Stopped: no playback, the overlay carries the delayed input.
    rig.head.playing = false;
    const auto stopped = rig.runMono (noise);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ (stopped[i + (size_t) latency], noise[i]);
}

TEST (BlockProcessing, offlineRenderWaitsForManualAudioOnceThenRunsThrough)
{
    const double rate = 44100.0;
    ProcessorRig rig (rate, 512, 1, {}, true);
    auto& session = rig.processor.session;
    session.active.store (true);

    // A snapshot at the host's rate: no wait at all.
    auto snapshot = std::make_shared<quillo::manual::RenderSnapshot>();
    snapshot->sampleRate = rate;
    auto silence = std::make_shared<juce::AudioBuffer<float>> (1, 100);
    silence->clear();
    snapshot->baseAudio = silence;
    session.playback.setSnapshot (snapshot);
    session.ready.store (true);
    session.busy.store (false);
    auto started = juce::Time::getMillisecondCounterHiRes();
    rig.runMono (std::vector<float> (4096, 0.1f));
    // A wait would last up to the default limit of 30 s and break this bound by far.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);

    // A snapshot at another rate: the first offline block waits its limit (30 s, here
    // shortened), raises the warning; the following blocks of the same run do not wait
    // again. The block runs off the message thread, as a host's render thread does.
    EXPECT_EQ (rig.processor.getOfflineWaitLimitMs(), 30000.0);
    rig.processor.setOfflineWaitLimitMs (400.0);
    auto other = std::make_shared<quillo::manual::RenderSnapshot>();
    other->sampleRate = 48000.0;
    session.playback.setSnapshot (other);
    // Lowered first, so that a raised flag after the run belongs to this wait.
    session.offlineExportWarning.store (false);
    double firstMs = 0.0, restMs = 0.0;
    std::thread renderThread ([&] {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        rig.runMono (std::vector<float> (512, 0.1f));
        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        rig.runMono (std::vector<float> (512 * 20, 0.1f));
        firstMs = t1 - t0;
        restMs = juce::Time::getMillisecondCounterHiRes() - t1;
    });
    // The two durations are plain doubles written by the render thread; join puts those writes
    // before the reads below.
    renderThread.join();
    // 1 ms under the limit allows for timer rounding. The 20 later blocks would take 20 * 400 =
    // 8000 ms if each of them waited, far over the 1000 ms allowed.
    EXPECT_GE (firstMs, 399.0);
    EXPECT_LT (firstMs, 20000.0) << "the limit set, not the default";
    EXPECT_LT (restMs, 1000.0);
    EXPECT_TRUE (session.offlineExportWarning.load());

    // Not ready (no take): nothing to wait for.
    session.ready.store (false);
    started = juce::Time::getMillisecondCounterHiRes();
    rig.runMono (std::vector<float> (4096, 0.1f));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
}

TEST (BlockProcessing, noAllocationOrLockInsideProcessBlockAtAnyRateOrBlockSize)
{
    struct Row { double rate; int block; const char* live; };
    std::vector<Row> rows;
    // Three rates, four block sizes and both modes make 24 rigs.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 100, 512, 2048 })
            for (const char* live : { "0", "1" })
                rows.push_back ({ rate, block, live });
    std::map<double, std::vector<std::vector<float>>> inputs;
    for (const auto& row : rows)
    {
        ProcessorRig rig (row.rate, row.block, 2, { { "liveMode", row.live }, { "godMode", "60" } });
        rig.processor.scaleFinderCapture.store (true);
        // Ten seconds of voice are built once per rate and shared by the eight rigs that use it.
        if (inputs.count (row.rate) == 0)
            inputs[row.rate] = stereoVoice (row.rate, 10.0);
        const auto& input = inputs[row.rate];
        probe::Counts counts;
        // A quarter in, switch the other path on and bypass off and on, all while playing.
        const size_t quarter = input[0].size() / 4;
        // The slices follow on from each other, first quarter, second quarter, then the second
        // half, so the voice runs on unbroken while the settings change.
        auto part = [&] (size_t from, size_t to) {
            return std::vector<std::vector<float>> { { input[0].begin() + (long) from, input[0].begin() + (long) to },
                                                     { input[1].begin() + (long) from, input[1].begin() + (long) to } };
        };
        rig.run (part (0, quarter), 0, &counts);
        rig.set ("liveMode", std::string (row.live) == "1" ? "0" : "1");
        rig.set ("bypass", "1");
        rig.run (part (quarter, 2 * quarter), 0, &counts);
        rig.set ("bypass", "0");
        rig.set ("godMode", "0");
        // A jump back while playing resets the engine, so the reset runs under the counters too.
        rig.head.positionSamples = 0; // a jump back
        rig.run (part (2 * quarter, input[0].size()), 0, &counts);
        EXPECT_EQ (counts.allocations, 0) << "rate " << row.rate << " block " << row.block << " live " << row.live;
        EXPECT_EQ (counts.locks, 0) << "rate " << row.rate << " block " << row.block << " live " << row.live;
        std::vector<ScaleFinderRawFrame> drained;
        rig.processor.popScaleFinderFrames (drained);
    }
}

TEST (BlockProcessing, channelsThatCancelAreAnalysedFromTheLouderChannel)
{
    const double rate = 44100.0;
    const auto voice = voiceAt (rate, 1.5, 57.0, 0.4f); // 220 Hz
    struct Row { float rightGain; bool voicedExpected; };
    // Opposite polarity: the mean is (nearly) silent, so only the louder channel can be heard.
    const Row rows[] = { { -1.0f, true }, { -0.9f, true }, { 1.0f, true } };
    for (const auto& row : rows)
    {
        ProcessorRig rig (rate, 512, 2);
        std::vector<float> right (voice.size());
        for (size_t i = 0; i < voice.size(); ++i)
            right[i] = row.rightGain * voice[i];
        rig.run ({ voice, right });
        EXPECT_EQ (rig.processor.liveVoiced.load(), 1) << "right gain " << row.rightGain;
        // The 3 Hz leave room for the voice's vibrato: 15 cents at 220 Hz are about 1.9 Hz.
        EXPECT_NEAR (rig.processor.liveHz.load(), 220.0f, 3.0f) << "right gain " << row.rightGain;
    }
}
