// Every stage of a prepare job sees a stop request, its unvoiced side pass too: letting go of
// the job never leaves it running past the owner's short wait, so nothing of it is left to
// end on its own.

#include "SessionTestSupport.h"
#include "manual/session/BackgroundJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace quillo::manual;

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool slowBuild = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool slowBuild = true;
 #else
constexpr bool slowBuild = false;
 #endif
#else
constexpr bool slowBuild = false;
#endif
constexpr int slowBuildWaits = 4;
} // namespace

TEST (JobStop, aPrepareOfALongTakeStopsWithinTheOwnersWaitInEachOfItsStages)
{
    const double rate = 44100.0;
    const double seconds = 600.0;
    auto take = std::make_shared<ImportedAudio>();
    take->sampleRate = rate;
    take->numChannels = 1;
    take->numSamples = (int64_t) (seconds * rate);
    take->mono.resize ((size_t) take->numSamples);
    for (size_t i = 0; i < take->mono.size(); ++i)
        take->mono[i] = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / rate)
                        + 0.05f * (float) std::sin ((double) i * 1.7);
    take->audio.setSize (1, (int) take->numSamples);
    take->audio.copyFrom (0, 0, take->mono.data(), (int) take->numSamples);
    take->fingerprint = audioFingerprint (take->audio);
    take->takeId = "long";
    take->name = "long";

    // A general analysis of the whole take, sung throughout, as the ARA reader hands one over.
    auto base = std::make_shared<Analysis>();
    base->sampleRate = rate;
    base->hopSeconds = 221.0 / rate;
    base->durationSeconds = seconds;
    for (double t = 0.0; t < seconds; t += base->hopSeconds)
    {
        AnalysisFrame f;
        f.time = t;
        f.frequency = 220.0f;
        f.pitch = 57.0f;
        f.confidence = 0.9f;
        f.levelDb = -20.0f;
        f.state = AnalysisFrame::voiced;
        base->frames.push_back (f);
    }
    base->notes.push_back ({ 0.0, seconds, 57.0f, 0.9f });

    // Let go of at moments that fall into the judgement, the side pass and the resampling.
    for (const int afterMs : { 5, 50, 200, 800 })
    {
        ManualSession session;
        session.setProcessingRate (48000.0);
        session.setHostTake (take, base);
        ASSERT_TRUE (session.hasLoadJob());
        std::this_thread::sleep_for (std::chrono::milliseconds (afterMs));
        session.cancelJobs();
        // A sanitizer slows every step between two looks at the stop request several times
        // over, and a busy machine more: there the job is given a few waits more to end.
        if (slowBuild && retiredJobsRunning.load() > 0)
            waitForRetiredJobs (slowBuildWaits * jobRetireWaitMs);
        EXPECT_EQ (retiredJobsRunning.load(), 0) << "let go of after " << afterMs << " ms: the job ended within the wait";
        EXPECT_FALSE (session.hasLoadJob());
        waitForRetiredJobs (30000);
    }
}
