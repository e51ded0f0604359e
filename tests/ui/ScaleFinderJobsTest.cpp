/*
 * Checks how the scale finder turns pressed notes or a detected key into a list of matches, writes
 * the chosen match to the plugin parameters, and runs key detection on background jobs. Frames of
 * singing go into a live or final job, and a result set on the state takes over from the note mask
 * as the source of matches. The state is driven directly, without a panel, so the tests fill in
 * frames and results by hand.
 */
#include "ui/ScaleFinderJobs.h"

#include "core/QuilloAudioProcessor.h"
#include "core/dsp/PopCount.h"
#include "support/ProcessorParameters.h"
#include "support/SungFrames.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::ui::ScaleFinderState;

namespace
{
using signals::sungFrames;

// MIDI notes from D4 up to F sharp 5, with pitch classes 2, 4, 6, 7, 9, 11 and 1: the seven notes
// of D major, which is key number 2.
const std::vector<double> dMajor { 62, 64, 66, 67, 69, 71, 73, 74, 76, 78 };

// Waits (bounded) for a job to leave the running state.
bool finishes (quillo::ui::KeyDetectionJob& job)
{
    // At most 3000 sleeps of 5 ms, about 15 s, so a job that hangs fails the test instead of
    // blocking it.
    for (int i = 0; i < 3000 && ! job.isFinished(); ++i)
        juce::Thread::sleep (5);
    return job.isFinished();
}
} // namespace

TEST (ScaleFinderJobs, popCountTable)
{
    struct Row { uint32_t mask; int bits; };
    const Row rows[] = { { 0xAB5, 7 }, { 0xFFF, 12 }, { 0, 0 }, { 0xFFFFFFFFu, 32 }, { 0x80000001u, 2 } };
    for (const auto& r : rows)
        EXPECT_EQ (popCount32 (r.mask), r.bits) << r.mask;
}

TEST (ScaleFinderJobs, setToPluginWritesKeyAndScale)
{
    QuilloAudioProcessor processor;
    auto& tree = processor.parameters;
    // 1234 is a marker: it shows below whether setToPlugin wrote the mask or left it alone.
    testparams::setPlain (processor, "customScaleMask", 1234.0f);

    ScaleFinderState dorian;
    // Root 2 with scale row 7. The mask expected, 1709, is 0x6AD: bits 0, 2, 3, 5, 7, 9 and 10,
    // counted from the root, so the root itself travels in "key" alone.
    dorian.matches[0] = { 2, 7, 1.0f };
    dorian.matchCount = 1;
    dorian.selectedMatch = 0;
    EXPECT_TRUE (dorian.setToPlugin (tree));
    EXPECT_EQ (testparams::valueOf (processor, "key"), 2.0f);
    EXPECT_EQ (testparams::valueOf (processor, "customScaleMask"), 1709.0f);
    EXPECT_EQ (testparams::valueOf (processor, "scale"), 7.0f);

    testparams::setPlain (processor, "customScaleMask", 1234.0f);
    ScaleFinderState minor;
    minor.matches[0] = { 9, 2, 1.0f };
    minor.matchCount = 1;
    minor.selectedMatch = 0;
    EXPECT_TRUE (minor.setToPlugin (tree));
    EXPECT_EQ (testparams::valueOf (processor, "key"), 9.0f);
    EXPECT_EQ (testparams::valueOf (processor, "scale"), 2.0f);
    EXPECT_EQ (testparams::valueOf (processor, "customScaleMask"), 1234.0f);

    ScaleFinderState none;
    EXPECT_FALSE (none.setToPlugin (tree));
    // An index past the end of the list must be refused like an empty list, with "key" still 9
    // from the write before.
    none.matchCount = 1;
    none.selectedMatch = 3;
    EXPECT_FALSE (none.setToPlugin (tree));
    EXPECT_EQ (testparams::valueOf (processor, "key"), 9.0f);
}

TEST (ScaleFinderJobs, notesAndResultsFeedTheMatchList)
{
    ScaleFinderState s;
    for (int pc : { 0, 4, 7 })
        s.setNote (pc, true);
    EXPECT_EQ (s.matchCount, 8);
    EXPECT_EQ (s.selectedMatch, 0);
    EXPECT_EQ (s.matches[0].root, 0);
    EXPECT_EQ (s.matches[0].scaleRow, 5); // C Major Pentatonic holds the most of its notes

    auto decided = std::make_shared<quillo::manual::key::Result>();
    decided->key = 21; // A natural minor
    s.result = decided;
    // Assigning a result does not rebuild the list; this call does. Keys from 12 up are minor, so
    // 21 gives root 21 - 12 = 9 and scale row 2.
    s.refreshMatches();
    ASSERT_EQ (s.matchCount, 1);
    EXPECT_EQ (s.matches[0].root, 9);
    EXPECT_EQ (s.matches[0].scaleRow, 2);

    // A note key turned on drops the result: the mask decides again.
    s.setNote (2, true);
    EXPECT_EQ (s.result, nullptr);
    EXPECT_GT (s.matchCount, 1);
    s.selectMatch (3);
    EXPECT_EQ (s.selectedMatch, 3);

    // A result without a decision empties the list and the selection; it does not fall back to the
    // notes set above.
    auto undecided = std::make_shared<quillo::manual::key::Result>();
    undecided->noDecision = 2;
    s.result = undecided;
    s.refreshMatches();
    EXPECT_EQ (s.matchCount, 0);
    EXPECT_EQ (s.selectedMatch, -1);
}

TEST (ScaleFinderJobs, liveJobsFollowTheirSchedule)
{
    ScaleFinderState s;
    s.lastHopSeconds = 0.01;
    const auto frames = sungFrames (4.0, 0.01, dMajor);
    s.frames.assign (frames.begin(), frames.begin() + 199);
    EXPECT_FALSE (s.startLiveJobIfDue()) << "1.99 s";
    s.frames.push_back (frames[199]);
    EXPECT_TRUE (s.startLiveJobIfDue()) << "2 s";
    EXPECT_EQ (s.liveJob->getThreadName(), "Scale Finder live");
    EXPECT_NEAR (s.nextLiveJobSeconds, 3.0, 1.0e-9);
    // 3.2 s is past the next due time of 3 s, so it is the job still held that blocks a second
    // one.
    s.frames.assign (frames.begin(), frames.begin() + 320);
    EXPECT_FALSE (s.startLiveJobIfDue()) << "one in flight";
    ASSERT_TRUE (finishes (*s.liveJob));
    EXPECT_EQ (s.liveJob->state.load(), quillo::ui::KeyDetectionJob::done);
    EXPECT_NE (s.liveJob->takeResult(), nullptr);
    s.liveJob.reset();
    s.frames.assign (frames.begin(), frames.begin() + 299);
    EXPECT_FALSE (s.startLiveJobIfDue()) << "2.99 s";
    s.frames.push_back (frames[299]);
    EXPECT_TRUE (s.startLiveJobIfDue()) << "3 s";

    // Stopping with finish hands every frame to the final job.
    s.startFinalJob();
    EXPECT_EQ (s.liveJob, nullptr);
    EXPECT_TRUE (s.frames.empty());
    ASSERT_NE (s.finalJob, nullptr);
    EXPECT_EQ (s.finalJob->getThreadName(), "Scale Finder");
    ASSERT_TRUE (finishes (*s.finalJob));
}

TEST (ScaleFinderJobs, theDetectionFindsTheSungKey)
{
    const auto frames = std::make_shared<const std::vector<quillo::manual::AnalysisFrame>> (sungFrames (30.0, 0.0058, dMajor));
    auto job = quillo::ui::makeKeyDetectionJob ("Scale Finder", frames, 0.0058);
    job->start();
    ASSERT_TRUE (finishes (*job));
    const auto result = job->takeResult();
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->noDecision, 0);
    EXPECT_EQ (result->key, 2) << "D major";
    EXPECT_EQ (job->progress.load(), 1.0f);
}

TEST (ScaleFinderJobs, theDetectionStopsWhenAsked)
{
    // 900 s of frames, the longest listening run. The work asks its callback as it goes and
    // gives up at the first "stop".
    const double hop = 256.0 / 44100.0;
    const auto frames = std::make_shared<const std::vector<quillo::manual::AnalysisFrame>> (sungFrames (900.0, hop, dMajor));
    const auto work = quillo::ui::keyDetectionWork (frames, hop);

    // A full run counts its questions first. The stops below are placed from that count, up to the
    // last question but one, where nearly all the work is done.
    int polls = 0;
    const auto full = work ([&polls] (float) { ++polls; return true; });
    ASSERT_NE (full, nullptr);
    EXPECT_GT (polls, 1000) << "the detection asks often enough to stop promptly";

    for (int stopAt : { 1, 2, polls / 2, polls - 1 })
    {
        int asked = 0;
        // With stopAt 1 the first question is answered false; with 2 the first gets true and the
        // second false. Equal counts then prove that nothing was asked after the refusal.
        const auto stopped = work ([&] (float) { return ++asked < stopAt; });
        EXPECT_EQ (stopped, nullptr) << stopAt;
        EXPECT_EQ (asked, stopAt) << "no question after the stop";
    }

    // "Clear" while the final job runs: the job stops at its next question and goes.
    ScaleFinderState s;
    s.noteMask = 0x5;
    s.lastHopSeconds = hop;
    s.frames = *frames;
    s.startFinalJob();
    // Waits up to about 2 s for the first progress, so that clear() meets a job already at work
    // rather than one not yet begun.
    for (int i = 0; i < 2000 && s.finalJob->progress.load() <= 0.0f; ++i)
        juce::Thread::sleep (1);
    auto* job = s.finalJob.get();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    s.clear();
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    std::cout << "[ info ] clear during a 900 s detection took " << took << " ms\n";
    (void) job;
    EXPECT_EQ (s.finalJob, nullptr);
    EXPECT_EQ (s.noteMask, 0);
    EXPECT_EQ (s.matchCount, 0);
    EXPECT_EQ (s.selectedMatch, -1);
    EXPECT_EQ (s.nextLiveJobSeconds, 2.0);
    EXPECT_EQ (s.shownKey, -1);
}
