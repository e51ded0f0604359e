// Manual-mode playback through the processor with the live correction re-applied to the
// played take: the processor hands its correction settings to the session's player.

#include "ProcessorRig.h"

#include "support/AudioThreadProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
// The vowel and its pitch spans are made from the same midi value, so no detector has to run on
// the take and the correction gets an exact pitch. The spans follow each other without gaps, 10 ms
// each, about 200 for 2 s.
std::shared_ptr<const quillo::manual::RenderSnapshot> offKeyTake (double rate, double midi, double seconds)
{
    const auto voice = signals::makeSteadyVowel (signals::midiToHz (midi), seconds, rate).samples;
    auto audio = std::make_shared<juce::AudioBuffer<float>> (1, (int) voice.size());
    std::copy (voice.begin(), voice.end(), audio->getWritePointer (0));
    auto s = std::make_shared<quillo::manual::RenderSnapshot>();
    s->sampleRate = rate;
    s->baseAudio = audio;
    for (double t = 0.0; t < seconds; t += 0.01)
    {
        quillo::manual::PitchSpan span;
        span.start = t;
        span.end = t + 0.01;
        span.pitch = (float) midi;
        span.notePitch = -1.0f;
        span.confidence = 0.9f;
        s->pitchSpans.push_back (span);
    }
    return s;
}

// Takes the median over the pitched frames, so a few misread ones do not move it. The range
// from..to, in seconds, must lie inside y. With no pitched frame the result is 0, far from the
// notes expected here.
double medianMidi (const std::vector<float>& y, double rate, double from, double to)
{
    const std::vector<float> part (y.begin() + (long) (from * rate), y.begin() + (long) (to * rate));
    std::vector<double> midis;
    for (double hz : signals::trackPitch (part, rate))
        if (hz > 0.0)
            midis.push_back (signals::hzToMidi (hz));
    return midis.empty() ? 0.0 : signals::median (midis);
}
} // namespace

TEST (ManualLiveRefinement, processorsLiveCorrectionPullsThePlayedTakeOntoTheScaleWithoutAllocating)
{
    const double rate = 44100.0;
    // The run without correction is the control: the same take must stay at 61.4.
    for (const bool liveAutoCorrection : { true, false })
    {
        ProcessorRig rig (rate, 512, 1, { { "key", "0" }, { "scale", "1" }, { "humanize", "0" }, { "mode", "2" } });
        auto& session = rig.processor.session;
        session.playback.prepare (rate); // what the session does on the message thread for a new rate
        session.timelineStart.store (0.0);
        session.duration.store (2.0);
        session.playback.setSnapshot (offKeyTake (rate, 61.4, 2.0));
        session.liveAutoCorrection = liveAutoCorrection;
        session.active.store (true);
        rig.processor.prepareToPlay (rate, 512);

        probe::Counts counts;
        // The input is silent, so the pitch measured below can come only from the played take.
        const auto out = rig.run ({ std::vector<float> ((size_t) (2.0 * rate), 0.0f) }, 0, &counts)[0];
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.locks, 0);
        // C major has no 61, so 61.4 goes to 62 (0.6 away) and not to 60 (1.4 away); a chromatic
        // grid would give 61.
        EXPECT_NEAR (medianMidi (out, rate, 0.8, 1.8), liveAutoCorrection ? 62.0 : 61.4, 0.15)
            << (liveAutoCorrection ? "live correction on" : "live correction off");
    }
}
