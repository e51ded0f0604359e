// The Manual take plays at its timeline place whichever place the host's play head names: the
// block's input (read ahead by the latency, most hosts) or the block's output (Ardour).

#include "core/PlayHeadConvention.h"
#include "support/Signals.h"
#include "tests/core/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::PlayHeadConvention;

namespace
{
constexpr double rate = 48000.0;

const char* nameOf (PlayHeadConvention c)
{
    return c == PlayHeadConvention::outputPlace ? "output place (Ardour)" : "input place";
}

// A host that plays the timeline through the processor and gives back what the listener hears
// at the places [from, from + length). A host of the input-place kind hands the place of the
// block's input and moves the output back by the latency; one of the output-place kind hands
// the place of the output and reads the input ahead by the latency, starting early enough
// (below 0 at the project start) for the output to begin at `from`.
std::vector<float> hearTimeline (ProcessorRig& rig, PlayHeadConvention convention, const std::vector<float>& track,
                                 int64_t from, int length, int block)
{
    const int latency = rig.processor.getLatencySamples();
    const int64_t inputAhead = convention == PlayHeadConvention::outputPlace ? latency : 0;
    std::vector<float> heard ((size_t) length, std::nanf (""));
    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;
    rig.head.playing = true;
    rig.head.positionSamples = convention == PlayHeadConvention::outputPlace ? from - latency : from;
    for (;;)
    {
        const int64_t position = rig.head.positionSamples;
        const int64_t firstHeard = position + inputAhead - latency;
        if (firstHeard >= from + length)
            break;
        for (int i = 0; i < block; ++i)
        {
            const int64_t place = position + inputAhead + i;
            buffer.setSample (0, i, place >= 0 && place < (int64_t) track.size() ? track[(size_t) place] : 0.0f);
        }
        rig.processor.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
        {
            const int64_t place = firstHeard + i;
            if (place >= from && place < from + length)
                heard[(size_t) (place - from)] = buffer.getSample (0, i);
        }
        rig.head.advance (block);
    }
    return heard;
}
} // namespace

TEST (PlayHeadConvention, ardourIsRecognisedByItsProgramsOnEveryPlatformAndOtherHostsAreNot)
{
    const struct
    {
        const char* path;
        bool recognised;
        PlayHeadConvention expected;
    } cases[] = {
        { "/usr/lib/ardour7/ardour-7.3.0~ds0", false, PlayHeadConvention::outputPlace },
        { "/usr/lib/ardour7/utils/ardour7-export", false, PlayHeadConvention::outputPlace },
        { "/usr/lib/ardour7/luasession", false, PlayHeadConvention::outputPlace },
        { "C:\\Program Files\\Ardour8\\bin\\Ardour.exe", false, PlayHeadConvention::outputPlace },
        { "/Applications/Ardour8.app/Contents/MacOS/Ardour8", false, PlayHeadConvention::outputPlace },
        { "/opt/host/anything", true, PlayHeadConvention::outputPlace },
        { "C:\\Program Files\\REAPER (x64)\\reaper.exe", false, PlayHeadConvention::inputPlace },
        { "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe", false, PlayHeadConvention::inputPlace },
        { "/home/ardour/bin/bitwig-studio", false, PlayHeadConvention::inputPlace }, // a folder's name is not the host's
        { "", false, PlayHeadConvention::inputPlace },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quillo::playHeadConventionOf (c.path, c.recognised), c.expected) << c.path;

    // The test program is no Ardour, and a new processor takes the convention of its host.
    EXPECT_EQ (quillo::hostPlayHeadConvention(), PlayHeadConvention::inputPlace);
    ProcessorRig rig (rate, 512, 1);
    EXPECT_EQ (rig.processor.getPlayHeadConvention(), PlayHeadConvention::inputPlace);
}

TEST (PlayHeadConvention, theManualTakesClickLandsAtItsTimelinePlaceInEitherKindOfHost)
{
    // The take: a quiet tone with one click; the track under it: noise, so that the dry signal
    // and the take tell apart.
    const int takeLength = (int) (0.5 * rate);
    auto take = std::make_shared<juce::AudioBuffer<float>> (1, takeLength);
    for (int i = 0; i < takeLength; ++i)
        take->setSample (0, i, 0.1f * std::sin (0.03f * (float) i));
    const auto track = signals::whiteNoise (3.0, rate, 0.2f, 7);

    const struct
    {
        const char* where;
        int64_t takeStart, clickAt, from;
        int length;
    } places[] = {
        // At the project start the click lies within the sinc shifter's latency of it, and the
        // output-place host hands positions below 0 first.
        { "project start", 0, 300, 0, (int) (0.7 * rate) },
        { "inside the song", (int64_t) (1.2 * rate), 9000, (int64_t) rate, (int) (0.9 * rate) },
    };

    for (const auto convention : { PlayHeadConvention::inputPlace, PlayHeadConvention::outputPlace })
        for (const bool live : { false, true })
            for (const int block : { 37, 480, 1000 })
                for (const auto& p : places)
                {
                    SCOPED_TRACE (juce::String (nameOf (convention)) + (live ? ", Live mode" : ", normal mode") + ", blocks of "
                                  + juce::String (block) + ", " + p.where);
                    auto clicked = std::make_shared<juce::AudioBuffer<float>> (*take);
                    clicked->setSample (0, (int) p.clickAt, 0.9f);
                    auto snapshot = std::make_shared<quillo::manual::RenderSnapshot>();
                    snapshot->sampleRate = rate;
                    snapshot->baseAudio = clicked;

                    ProcessorRig rig (rate, block, 1, { { "liveMode", live ? "1" : "0" } });
                    rig.processor.setPlayHeadConvention (convention);
                    auto& session = rig.processor.session;
                    session.timelineStart.store ((double) p.takeStart / rate);
                    session.duration.store ((double) takeLength / rate);
                    session.playback.setSnapshot (snapshot);
                    session.active.store (true);
                    rig.processor.prepareToPlay (rate, block); // the Manual mix starts at 1 when the tab is on
                    const int latency = rig.processor.getLatencySamples();
                    ASSERT_EQ (latency, live ? 4 : rig.processor.engineLatency());
                    ASSERT_NE (latency % block, 0) << "the block size divides the latency";

                    const auto heard = hearTimeline (rig, convention, track, p.from, p.length, block);

                    size_t loudest = 0;
                    for (size_t i = 0; i < heard.size(); ++i)
                        if (std::abs (heard[i]) > std::abs (heard[loudest]))
                            loudest = i;
                    EXPECT_EQ ((int64_t) loudest + p.from - (p.takeStart + p.clickAt), 0) << "the click's offset in samples";

                    // Inside the take the take itself, sample for sample; around it the dry track at its own place.
                    int wrong = 0;
                    int64_t firstWrong = -1;
                    for (size_t i = 0; i < heard.size(); ++i)
                    {
                        const int64_t place = p.from + (int64_t) i;
                        const bool inTake = place >= p.takeStart && place < p.takeStart + takeLength;
                        const float expected = inTake ? clicked->getSample (0, (int) (place - p.takeStart)) : track[(size_t) place];
                        if (heard[i] != expected && wrong++ == 0)
                            firstWrong = place;
                    }
                    EXPECT_EQ (wrong, 0) << "first wrong sample at timeline place " << firstWrong;
                }
}
