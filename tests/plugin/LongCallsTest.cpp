// Calls made straight to the plug-in's VST3 processor, as a host's audio thread makes them:
// calls longer than the host announced, with the transport rolling through a loop and
// automation inside the call, come out as the same material in announced-size calls; calls
// with missing or short bus arrays return cleanly.
#include "HostedTake.h"
#include "PluginHost.h"
#include "Vst3Direct.h"
#include "manual/session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace vst3direct;

namespace
{
Vst::ParamID hostIdOf (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                return (Vst::ParamID) hosted->getParameterID().getLargeIntValue();
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// Automation on the timeline: absolute sample positions of the host's continuous time.
struct Automation
{
    Vst::ParamID id;
    std::vector<std::pair<int64_t, double>> points; // (continuous sample, normalised value)
};

// The points of each lane inside [from, from + length) of the host's continuous time, at
// offsets within that span.
Changes changesWithin (const std::vector<Automation>& lanes, int64_t from, int length)
{
    Changes changes;
    for (const auto& lane : lanes)
    {
        std::vector<Point> inside;
        for (const auto& [at, value] : lane.points)
            if (at >= from && at < from + length)
                inside.push_back ({ (int32) (at - from), value });
        if (! inside.empty())
            changes.queues.emplace_back (lane.id, std::move (inside));
    }
    return changes;
}

struct Run
{
    int announced;
    int handedOver;     // length of the host's calls
    bool inPieces;      // false: the host itself calls with the pieces a long call is cut into
    bool pointsAtStart; // every point of a call moved to its first sample (what must not happen)
};

// The hosted plug-in with the project loaded and rendered, playing `seconds` of the take from
// 0.6 s through a loop over [0.9 s, 2.6 s) with the key and correction amount automated.
std::vector<std::vector<float>> play (const hostedtake::Project& project, const juce::MemoryBlock& state, const Run& run,
                                      double seconds)
{
    const double rate = project.rate;
    juce::String error;
    auto plugin = pluginhost::load (rate, run.announced, &error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return {};
    plugin->prepareToPlay (rate, run.announced);
    pluginhost::pump (20);
    hostedtake::restoreProcessorState (*plugin, state);
    Processor processor (*plugin);
    EXPECT_TRUE (processor.valid());
    if (! processor.valid())
        return {};

    // An offline call waits for the restored take's render; then playback starts afresh.
    {
        std::vector<std::vector<float>> scratch (2, std::vector<float> ((size_t) run.announced));
        Transport stopped;
        stopped.rate = rate;
        stopped.rolling = false;
        processor.call (scratch, 0, run.announced, stopped.context(), nullptr, Vst::kOffline);
    }
    plugin->releaseResources();
    plugin->prepareToPlay (rate, run.announced);
    pluginhost::pump (20);

    const auto total = (int) (seconds * rate);
    Transport transport;
    transport.rate = rate;
    transport.position = (int64_t) (0.6 * rate);
    transport.loopStart = (int64_t) (0.9 * rate);
    transport.loopEnd = (int64_t) (2.6 * rate) - 7; // off every piece boundary
    std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) total));

    const std::vector<Automation> lanes {
        { hostIdOf (*plugin, "Key"), { { 0, 0.0 }, { 15000, 5.0 / 11.0 }, { 40013, 2.0 / 11.0 }, { 61111, 9.0 / 11.0 }, { 97001, 0.0 } } },
        { hostIdOf (*plugin, "Correction Amount"), { { 0, 1.0 }, { 27000, 0.35 }, { 70007, 1.0 }, { 110000, 0.6 } } },
    };

    for (int start = 0; start < total; start += run.handedOver)
    {
        const int length = std::min (run.handedOver, total - start);
        // What plays at the timeline position the host reports: the take, or silence past its end.
        const auto fill = [&] (int from, int n, int64_t position) {
            for (int i = 0; i < n; ++i)
            {
                const auto at = (size_t) (position + i);
                const float x = at < project.take.size() ? project.take[at] : 0.0f;
                audio[0][(size_t) (from + i)] = audio[1][(size_t) (from + i)] = x;
            }
        };
        if (run.inPieces)
        {
            auto changes = changesWithin (lanes, transport.continuous, length);
            if (run.pointsAtStart)
                for (auto& q : changes.queues)
                    for (auto& p : q.points)
                        p.offset = 0;
            // The input of each stretch comes from where the host's own timeline is there.
            Transport t = transport;
            for (int done = 0; done < length; done += run.announced)
            {
                const int n = std::min (run.announced, length - done);
                fill (start + done, n, t.position);
                t.advance (n);
            }
            processor.call (audio, start, length, transport.context(), &changes);
            transport.advance (length);
        }
        else
        {
            for (int done = 0; done < length; done += run.announced)
            {
                const int n = std::min (run.announced, length - done);
                fill (start + done, n, transport.position);
                auto changes = changesWithin (lanes, transport.continuous, n);
                processor.call (audio, start + done, n, transport.context(), &changes);
                transport.advance (n);
            }
        }
    }
    plugin->releaseResources();
    return audio;
}

double sumOfSquares (const std::vector<std::vector<float>>& a)
{
    double s = 0.0;
    for (const auto& c : a)
        for (const float x : c)
            s += (double) x * x;
    return s;
}

double differenceOf (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1.0e30;
    double d = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
        {
            const double e = (double) a[c][i] - b[c][i];
            d += std::isfinite (e) ? e * e : 1.0e30;
        }
    return d;
}
} // namespace

TEST (LongCalls, rollingThroughALoopWithAutomationComeOutAsAnnouncedSizeCallsWould)
{
    const double rate = 48000.0;
    const auto project = hostedtake::makeEditedProject (rate, 2.0, true);
    ASSERT_FALSE (project.state.isEmpty());
    // In a major key the live refinement follows the automated key.
    const auto state = hostedtake::withParameters (project.state, { { "scale", 1.0f } });
    const double seconds = 3.0;

    for (int announced : { 64, 512 })
    {
        const auto reference = play (project, state, { announced, 20000, false, false }, seconds);
        ASSERT_FALSE (reference.empty());
        // What plays is the edited take's render: the second note, sung at MIDI 60.65 and
        // moved up two semitones, sounds well above where it was sung.
        EXPECT_GT (sessiontest::medianMidi (reference[0], rate, 0.40, 0.55), 62.2);

        for (int handedOver : { announced + 1, 20000 })
        {
            SCOPED_TRACE (juce::String (announced) + " announced, " + juce::String (handedOver) + " handed over");
            const auto expected = handedOver == 20000 ? reference : play (project, state, { announced, handedOver, false, false }, seconds);
            const auto actual = play (project, state, { announced, handedOver, true, false }, seconds);
            EXPECT_EQ (differenceOf (actual, expected), 0.0);
        }

        // The case is one that shows misplaced automation: applied from the start of each
        // call, the same points give other audio.
        const auto misplaced = play (project, state, { announced, 20000, true, true }, seconds);
        EXPECT_GT (differenceOf (misplaced, reference), 1.0e-3 * sumOfSquares (reference));
    }
}

namespace
{
struct BusCase
{
    const char* what;
    bool inputsArray, outputsArray;      // the bus arrays are there
    bool inputChannels, outputChannels;  // their channel arrays are there
    int32 inputBuses, outputBuses;
    int32 outputChannelCount;
};

const BusCase busCases[] = {
    { "no input bus array", false, true, true, true, 1, 1, 2 },
    { "no output bus array", true, false, true, true, 1, 1, 2 },
    { "neither bus array", false, false, true, true, 1, 1, 2 },
    { "no output channel array", true, true, true, false, 1, 1, 2 },
    { "no input channel array", true, true, false, true, 1, 1, 2 },
    { "one output channel of two", true, true, true, true, 1, 1, 1 },
    { "no output bus", true, true, true, true, 1, 0, 2 },
    { "no buses at all", true, true, true, true, 0, 0, 2 },
};
} // namespace

TEST (LongCalls, callsWithMissingOrShortBusArraysReturnCleanlyInAndOutOfLongCalls)
{
    const double rate = 48000.0;
    const int announced = 64;
    auto plugin = pluginhost::load (rate, announced);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, announced);
    pluginhost::pump (20);
    Processor processor (*plugin);
    ASSERT_TRUE (processor.valid());

    for (const int length : { announced, 1000 })
        for (const auto& c : busCases)
        {
            SCOPED_TRACE (juce::String (c.what) + ", " + juce::String (length) + " samples");
            std::vector<float> in0 ((size_t) length, 0.25f), in1 ((size_t) length, 0.25f);
            std::vector<float> out0 ((size_t) length, 9.0f), out1 ((size_t) length, 9.0f);
            float* inPointers[2] = { in0.data(), in1.data() };
            float* outPointers[2] = { out0.data(), out1.data() };
            Vst::AudioBusBuffers input {}, output {};
            input.numChannels = 2;
            input.channelBuffers32 = c.inputChannels ? inPointers : nullptr;
            output.numChannels = c.outputChannelCount;
            output.channelBuffers32 = c.outputChannels ? outPointers : nullptr;
            Vst::ProcessData data {};
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = length;
            data.numInputs = c.inputBuses;
            data.numOutputs = c.outputBuses;
            data.inputs = c.inputsArray ? &input : nullptr;
            data.outputs = c.outputsArray ? &output : nullptr;
            Transport transport;
            auto context = transport.context();
            data.processContext = &context;
            processor.call (data);

            // Whatever was written is audio, and where the host gave no input there is silence.
            for (const auto* out : { &out0, &out1 })
                for (const float y : *out)
                    ASSERT_TRUE (y == 9.0f || (std::isfinite (y) && std::abs (y) <= 1.0f)) << y;
            if (! c.inputsArray && c.outputsArray && c.outputChannels)
            {
                for (const float y : out0)
                    ASSERT_EQ (y, 0.0f);
            }
            // A channel the host did not hand over is never written.
            if (c.outputChannelCount == 1 || c.outputBuses == 0 || ! c.outputsArray || ! c.outputChannels)
            {
                for (const float y : out1)
                    ASSERT_EQ (y, 9.0f);
            }
            for (const float x : in0)
                ASSERT_EQ (x, 0.25f);
        }

    // And the plug-in still plays afterwards.
    std::vector<std::vector<float>> audio (2, std::vector<float> (4096));
    for (size_t i = 0; i < audio[0].size(); ++i)
        audio[0][i] = audio[1][i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 233.0 * (double) i / rate);
    Transport transport;
    processor.call (audio, 0, 4096, transport.context(), nullptr);
    EXPECT_GT (sumOfSquares (audio), 0.0);
    plugin->releaseResources();
}

// What each piece of a long call is handed, seen from inside a plug-in built with the same
// wrapper: the play position (through a loop, with the last bar start), the parameter value
// and the MIDI events are those that announced-size calls at the same places get.
TEST (LongCalls, eachPieceGetsThePositionParameterAndEventsOfAnAnnouncedSizeCall)
{
    const double rate = 48000.0;
    for (const int announced : { 64, 512 })
        for (const int handedOver : { announced + 1, 4 * announced, 20000 })
        {
            SCOPED_TRACE (juce::String (announced) + " announced, " + juce::String (handedOver) + " handed over");
            // The lane and the notes on the host's continuous time.
            std::vector<std::pair<int64_t, double>> lane { { 0, 0.1 }, { 3001, 0.7 }, { 15000, 0.25 }, { 15063, 0.9 }, { 40013, 0.5 } };
            const std::vector<std::pair<int64_t, Steinberg::int16>> notes { { 5, 60 }, { 700, 62 }, { 15000, 64 }, { 29999, 65 }, { 40100, 67 } };
            const int total = 48000;

            const auto run = [&] (bool inPieces) {
                auto plugin = pluginhost::load (rate, announced, nullptr, juce::File (TESSIVO_WRAPPER_PROBE_VST3_PATH));
                EXPECT_NE (plugin, nullptr);
                std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) total));
                if (plugin == nullptr)
                    return audio;
                plugin->prepareToPlay (rate, announced);
                pluginhost::pump (20);
                Processor processor (*plugin);
                const std::vector<Automation> lanes { { hostIdOf (*plugin, "Level"), lane } };
                Transport transport;
                transport.rate = rate;
                transport.position = 40000;
                transport.loopStart = 48000;
                transport.loopEnd = 60011; // the loop end falls inside calls
                const auto call = [&] (int start, int length) {
                    auto changes = changesWithin (lanes, transport.continuous, length);
                    Events events;
                    for (const auto& [at, pitch] : notes)
                        if (at >= transport.continuous && at < transport.continuous + length)
                            events.addNoteOn ((int32) (at - transport.continuous), pitch);
                    processor.call (audio, start, length, transport.context(), &changes, Vst::kRealtime, &events);
                    transport.advance (length);
                };
                for (int start = 0; start < total; start += handedOver)
                {
                    const int length = std::min (handedOver, total - start);
                    if (inPieces)
                        call (start, length);
                    else
                        for (int done = 0; done < length; done += announced)
                            call (start + done, std::min (announced, length - done));
                }
                plugin->releaseResources();
                return audio;
            };

            const auto expected = run (false);
            const auto actual = run (true);
            ASSERT_EQ (actual.size(), 2u);
            int positions = 0, events = 0;
            for (size_t i = 0; i < (size_t) total; ++i)
            {
                ASSERT_NEAR (actual[0][i], expected[0][i], 1.0e-5f * std::max (1.0f, std::abs (expected[0][i]))) << "sample " << i;
                ASSERT_EQ (actual[1][i], expected[1][i]) << "sample " << i;
                positions += expected[0][i] != 0.0f ? 1 : 0;
                events += expected[1][i] != 0.0f ? 1 : 0;
            }
            EXPECT_GT (positions, total / announced);
            EXPECT_EQ (events, (int) notes.size());
            // The loop came round inside the run: a piece after the wrap starts near the loop start.
            bool wrapped = false;
            for (size_t i = 20000; i < (size_t) total; ++i)
                wrapped = wrapped || (expected[0][i] >= 48000.0f && expected[0][i] < 49000.0f);
            EXPECT_TRUE (wrapped);
        }
}
