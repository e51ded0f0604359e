/*
 * Exercises a job that runs one work function on its own thread and hands back a shared, constant
 * result. The owner constructs it, calls start, polls its atomic state and progress, and takes the
 * result once it is done; the worker reports through a callback whose false answer means stop. An
 * empty result, or one that arrives after a stop request, ends as failed. Deleting a job waits for
 * its worker, while retireJob waits for a bounded time and then lets the job free itself. Flags
 * shared with a worker are declared before the job, so that they outlive it even when an assertion
 * leaves the test early.
 */
#include "core/ModulePin.h"
#include "manual/session/BackgroundJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using quillo::manual::BackgroundJob;

namespace
{
using Clock = std::chrono::steady_clock;

// Waits (bounded) until the job has finished; a job that never finishes fails the test instead of hanging it.
template <typename T>
bool waitUntilFinished (const BackgroundJob<T>& job, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = Clock::now() + limit;
    while (! job.isFinished())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// The same bounded wait for a flag that a worker sets. The flag is read before the clock, so one
// that is already set succeeds whatever the limit, and a false return lets ASSERT_TRUE end the
// test.
bool waitFor (const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    const auto end = Clock::now() + limit;
    while (! flag.load())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// A work result that may carry an error text instead of data, as a load does.
struct Outcome
{
    std::vector<float> data;
    juce::String error;
};
} // namespace

TEST (BackgroundJob, resultIsHandedOverWithProgressExactlyOne)
{
    BackgroundJob<std::vector<float>> job ("Quillo render", [] (const auto& progress) -> std::shared_ptr<const std::vector<float>>
    {
        // False from the callback asks the work to stop; returning an empty pointer is how the
        // work gives up.
        if (! progress (0.4f))
            return {};
        return std::make_shared<const std::vector<float>> (std::vector<float> { 1.0f, 2.0f, 3.0f });
    });

    EXPECT_EQ (job.state.load(), BackgroundJob<std::vector<float>>::created);
    EXPECT_EQ (job.takeResult(), nullptr);
    EXPECT_EQ (job.getThreadName(), "Quillo render");

    job.start();
    ASSERT_TRUE (waitUntilFinished (job));
    EXPECT_EQ (job.state.load(), BackgroundJob<std::vector<float>>::done);
    // The work last reported 0.4, so the 1.0 comes from the job itself on success.
    EXPECT_EQ (job.progress.load(), 1.0f);

    const auto result = job.takeResult();
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (*result, (std::vector<float> { 1.0f, 2.0f, 3.0f }));
    // The owner may take it again: the job shares, it does not give away.
    EXPECT_EQ (job.takeResult(), result);
}

TEST (BackgroundJob, emptyResultEndsFailedAndKeepsTheLastProgressUnclamped)
{
    // The progress is stored as reported: a stage may overshoot and a later one restart lower.
    for (const float last : { 0.3f, 1.25f, -0.5f })
    {
        BackgroundJob<int> job ("Quillo load", [last] (const auto& progress) -> std::shared_ptr<const int>
        {
            progress (0.9f);
            progress (last);
            return {};
        });
        job.start();
        ASSERT_TRUE (waitUntilFinished (job)) << last;
        EXPECT_EQ (job.state.load(), BackgroundJob<int>::failed) << last;
        // Exact comparison on purpose: 1.25 and -0.5 would come back as 1 and 0 if the job clamped
        // them.
        EXPECT_EQ (job.progress.load(), last);
        EXPECT_EQ (job.takeResult(), nullptr) << last;
    }
}

TEST (BackgroundJob, resultCarryingAnErrorTextIsDoneAndDeliversTheText)
{
    BackgroundJob<Outcome> job ("Quillo load", [] (const auto&)
    {
        auto outcome = std::make_shared<Outcome>();
        outcome->error = "The file could not be read as audio.";
        return std::shared_ptr<const Outcome> (std::move (outcome));
    });
    job.start();
    ASSERT_TRUE (waitUntilFinished (job));
    // Success is judged by the pointer alone. The job knows nothing of the error text, so an owner
    // must look into a done result before using its data.
    EXPECT_EQ (job.state.load(), BackgroundJob<Outcome>::done);
    const auto result = job.takeResult();
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->error, "The file could not be read as audio.");
    EXPECT_TRUE (result->data.empty());
}

TEST (BackgroundJob, progressIsVisibleFromTheOwnersThreadWhileItRuns)
{
    std::atomic<bool> reported { false }, release { false };
    BackgroundJob<int> job ("Quillo resample", [&] (const auto& progress) -> std::shared_ptr<const int>
    {
        progress (0.25f);
        reported = true;
        // The loop asks for progress on each turn and not just for `release`: if an assertion
        // above leaves the test early, `release` stays false, and the stop made by the job's
        // destructor is what ends the worker.
        while (! release.load())
        {
            if (! progress (0.5f))
                return {};
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return std::make_shared<const int> (7);
    });
    job.start();
    ASSERT_TRUE (waitFor (reported));
    EXPECT_EQ (job.state.load(), BackgroundJob<int>::running);
    EXPECT_FALSE (job.isFinished());

    // The worker keeps reporting 0.5 while it waits; the owner sees it without any lock.
    const auto end = Clock::now() + std::chrono::seconds (10);
    // `reported` is set after 0.25 but before the first 0.5, so the owner may still read 0.25 here
    // and has to poll.
    while (job.progress.load() != 0.5f && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (job.progress.load(), 0.5f);
    EXPECT_EQ (job.takeResult(), nullptr); // nothing until done

    release = true;
    ASSERT_TRUE (waitUntilFinished (job));
    EXPECT_EQ (job.state.load(), BackgroundJob<int>::done);
    EXPECT_EQ (*job.takeResult(), 7);
}

TEST (BackgroundJob, neverStartedJobIsDeletedAtOnceWithoutRunningItsWork)
{
    std::atomic<int> runs { 0 };
    const auto before = Clock::now();
    {
        BackgroundJob<int> job ("Quillo load", [&] (const auto&) { ++runs; return std::make_shared<const int> (1); });
        EXPECT_EQ (job.state.load(), BackgroundJob<int>::created);
        EXPECT_FALSE (job.isThreadRunning());
    }
    // Covers construction and destruction together: with no thread to join, the destructor has
    // nothing to wait for.
    EXPECT_LT (Clock::now() - before, std::chrono::milliseconds (500));
    EXPECT_EQ (runs.load(), 0);
}

TEST (BackgroundJob, startCalledTwiceRunsTheWorkOnce)
{
    std::atomic<int> runs { 0 };
    BackgroundJob<int> job ("Quillo render", [&] (const auto&)
    {
        ++runs;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        // Returns the count and not a constant, so a second run that replaced the result would
        // show up as 2.
        return std::make_shared<const int> (runs.load());
    });
    job.start();
    job.start();
    ASSERT_TRUE (waitUntilFinished (job));
    job.start(); // also after it finished
    // Gives a wrongly restarted worker time to begin; it would raise `runs` in its first
    // statement.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (runs.load(), 1);
    EXPECT_EQ (*job.takeResult(), 1);
    EXPECT_EQ (job.state.load(), BackgroundJob<int>::done);
}

TEST (BackgroundJob, deletingARunningJobStopsItPromptlyAndJoinsItsThread)
{
    std::atomic<bool> started { false }, sawStop { false }, returned { false };
    auto job = std::make_unique<BackgroundJob<int>> ("Quillo render", [&] (const auto& progress) -> std::shared_ptr<const int>
    {
        started = true;
        // Has no end of its own: a false answer from the callback is the sole way out, so a
        // destructor that failed to ask for the stop would hang here.
        for (int step = 0;; ++step)
        {
            if (! progress ((float) (step % 100) / 100.0f))
            {
                sawStop = true;
                // Separates asking from joining: a destructor that merely signalled would come
                // back during these 30 ms, with `sawStop` set and `returned` still false.
                std::this_thread::sleep_for (std::chrono::milliseconds (30)); // tidying up after the stop
                returned = true;
                return {};
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    job->start();
    ASSERT_TRUE (waitFor (started));

    const auto before = Clock::now();
    job.reset();
    const auto took = Clock::now() - before;

    // The destructor waited for the work function to return: nothing runs on after the job has gone.
    EXPECT_TRUE (sawStop.load());
    EXPECT_TRUE (returned.load());
    EXPECT_LT (took, std::chrono::seconds (2));
}

TEST (BackgroundJob, deletionBlocksUntilTheWorkReachesItsNextProgressCheck)
{
    std::atomic<bool> started { false }, returned { false };
    auto job = std::make_unique<BackgroundJob<int>> ("Quillo load", [&] (const auto& progress) -> std::shared_ptr<const int>
    {
        started = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (150)); // one long step between checks
        const bool goOn = progress (0.9f);
        // Set whatever the callback answered, because the test is about the destructor waiting for
        // the work and not about how the work reacts.
        returned = true;
        return goOn ? std::make_shared<const int> (1) : std::shared_ptr<const int>();
    });
    job->start();
    ASSERT_TRUE (waitFor (started));
    // Called while the work is most likely inside its 150 ms sleep. A stop request cannot
    // interrupt that, so a work function's longest step between checks is also how long its owner
    // can be held up.
    job.reset();
    EXPECT_TRUE (returned.load());
}

TEST (BackgroundJob, resultArrivingAfterTheExitRequestIsDropped)
{
    std::atomic<bool> started { false };
    std::weak_ptr<const int> produced;
    BackgroundJob<int> job ("Quillo render", [&] (const auto& progress) -> std::shared_ptr<const int>
    {
        started = true;
        while (progress (0.6f))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // A work function that ignores the answer and returns its partial result anyway.
        auto partial = std::make_shared<const int> (99);
        // A weak pointer watches the result without keeping it alive, so the last check can tell
        // whether the job kept a share.
        produced = partial;
        return partial;
    });
    job.start();
    ASSERT_TRUE (waitFor (started));
    job.signalThreadShouldExit();
    // Waits for the thread itself and not for isFinished, so the worker's own share of the partial
    // result is gone before the checks below.
    ASSERT_TRUE (job.waitForThreadToExit (10000));

    // The pointer was not empty, yet the job counts as failed: the exit request outweighs whatever
    // the work returns. Progress stays at 0.6 for the same reason, as 1.0 is kept for a delivered
    // result.
    EXPECT_EQ (job.state.load(), BackgroundJob<int>::failed);
    EXPECT_EQ (job.takeResult(), nullptr);
    EXPECT_FLOAT_EQ (job.progress.load(), 0.6f);
    EXPECT_TRUE (produced.expired()); // freed by the worker, not kept by the job
}

TEST (BackgroundJob, deletionReleasesTheWorkCapturesAndTheJobsShareOfTheResult)
{
    auto captured = std::make_shared<std::vector<float>> (1024, 0.5f);
    std::weak_ptr<std::vector<float>> capturedWatch = captured;
    std::weak_ptr<const int> resultWatch;
    std::shared_ptr<const int> ownersCopy;
    {
        // Moving the vector in leaves the test with nothing but a weak pointer, so the watch can
        // expire only when the job lets go of its work function.
        BackgroundJob<int> job ("Quillo load", [input = std::move (captured)] (const auto&)
        {
            return std::make_shared<const int> ((int) input->size());
        });
        job.start();
        ASSERT_TRUE (waitUntilFinished (job));
        // The result now has two owners, the job and `ownersCopy`. Leaving the block removes the
        // job's share, and the reset further down removes the last one.
        ownersCopy = job.takeResult();
        resultWatch = ownersCopy;
        EXPECT_FALSE (capturedWatch.expired()); // the work function lives as long as the job
    }
    EXPECT_TRUE (capturedWatch.expired());
    ASSERT_FALSE (resultWatch.expired()); // the owner's copy keeps the result alive
    EXPECT_EQ (*ownersCopy, 1024);
    ownersCopy.reset();
    EXPECT_TRUE (resultWatch.expired());
}

TEST (BackgroundJob, replacingTheOwnersJobStopsTheOldOneFirst)
{
    // Owners keep one job per purpose in a unique_ptr and replace it by assignment.
    std::atomic<int> live { 0 }, maxLive { 0 };
    auto makeJob = [&] (int value)
    {
        // `value` is copied because the parameter ends when makeJob returns, long before the
        // worker reads it; the counters live in the test body and are used by reference.
        return std::make_unique<BackgroundJob<int>> ("Quillo render", [&, value] (const auto& progress) -> std::shared_ptr<const int>
        {
            const int now = ++live;
            int seen = maxLive.load();
            // Raises the maximum without a lock. A failed exchange loads the current maximum into
            // `seen`, so the loop ends once this worker has stored its count or another has stored
            // one at least as high.
            while (now > seen && ! maxLive.compare_exchange_weak (seen, now)) {}
            for (int i = 0; i < 20; ++i)
            {
                if (! progress ((float) i / 20.0f))
                {
                    // Both ways out lower the count; missing one would make the next worker look
                    // like an overlap.
                    --live;
                    return {};
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            --live;
            return std::make_shared<const int> (value);
        });
    };

    std::unique_ptr<BackgroundJob<int>> job;
    for (int i = 0; i < 8; ++i)
    {
        // The new job is built first but has no running worker yet. The assignment then deletes
        // the old job, which joins its thread, and only the next line starts the new one. Starting
        // inside makeJob would let two workers overlap and push `maxLive` to 2.
        job = makeJob (i);
        job->start();
        // Shorter than the 20 or more milliseconds a full run takes, so replacement normally hits
        // a job that is still working.
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    ASSERT_TRUE (waitUntilFinished (*job));
    EXPECT_EQ (*job->takeResult(), 7);
    EXPECT_EQ (maxLive.load(), 1);
}

namespace
{
// A job whose work function reads the subclass's own member, as a render job reads its inputs.
// A last member notes, as the members go, whether the work function had returned by then.
class SummingJob : public BackgroundJob<double>
{
public:
    // The lambda captures `this` before `samples` and `watch` are constructed. That holds because
    // the work does not run until start is called, when the object is complete; starting from the
    // base constructor would read members that do not exist yet.
    SummingJob (std::atomic<bool>& startedFlag, std::atomic<bool>& returnedFlag, std::atomic<int>& verdict)
        : BackgroundJob<double> ("Quillo render", [this, &startedFlag, &returnedFlag] (const ProgressCallback& report) -> std::shared_ptr<const double>
          {
              startedFlag = true;
              double sum = 0.0;
              // Goes round the samples endlessly, so the worker is reading the member at nearly
              // any moment the owner might delete the job. The vector must not be empty, as its
              // size is the divisor.
              for (size_t i = 0;; i = (i + 1) % samples.size())
              {
                  sum += samples[i];
                  // Asks once per round of 4096 samples. The sum is then 0.25, 1024.25, 2048.25
                  // and so on, so the reported fraction stays at 0.25.
                  if (i == 0 && ! report ((float) (sum - std::floor (sum))))
                  {
                      returnedFlag = true;
                      return {};
                  }
              }
          }),
          samples (4096, 0.25f),
          watch { returnedFlag, verdict }
    {
    }

    // The base destructor would be too late to wait: it runs after this class's members are
    // destroyed, while the worker may still be reading them. A subclass whose work uses its own
    // members needs this call in its own destructor.
    ~SummingJob() override { stopAndWait(); } // the worker ends before `samples` goes

    enum Verdict { membersAlive, goneAfterTheWorkReturned, goneWhileTheWorkRan };

private:
    // Turns the moment of destruction into a verdict the test can read afterwards. It holds
    // references because the job is gone by then, so both atomics must outlive the job.
    struct MemberWatch
    {
        std::atomic<bool>& returned;
        std::atomic<int>& verdict;
        ~MemberWatch() { verdict = returned.load() ? goneAfterTheWorkReturned : goneWhileTheWorkRan; }
    };

    std::vector<float> samples;
    // Members are destroyed in reverse order, so being declared last makes this one go first and
    // take its verdict before `samples` is freed.
    MemberWatch watch;
};
} // namespace

TEST (BackgroundJob, subclassStopsItsWorkerBeforeItsOwnMembersGo)
{
    std::atomic<bool> started { false }, returned { false };
    std::atomic<int> verdict { SummingJob::membersAlive };
    auto job = std::make_unique<SummingJob> (started, returned, verdict);
    job->start();
    ASSERT_TRUE (waitFor (started));
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (job->state.load(), SummingJob::running);
    EXPECT_EQ (verdict.load(), SummingJob::membersAlive);
    job.reset();
    EXPECT_TRUE (returned.load()) << "the work function saw the stop and returned";
    // Without the wait in ~SummingJob the watch would find `returned` still false and leave
    // goneWhileTheWorkRan.
    EXPECT_EQ (verdict.load(), SummingJob::goneAfterTheWorkReturned);
}

TEST (BackgroundJob, aRetiredJobThatCannotStopIsLeftToEndAndFreeItselfLater)
{
    // Shared and captured by value, unlike the flags in the tests above: this job may outlive the
    // test body, and a reference to a local would then dangle.
    auto release = std::make_shared<std::atomic<bool>> (false);
    auto captured = std::make_shared<int> (5);
    std::weak_ptr<int> watch = captured;
    // A work function stuck inside the system (a read that never answers) checks nothing.
    auto* job = new BackgroundJob<int> ("Quillo load", [release, captured = std::move (captured)] (const auto&)
    {
        while (! release->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return std::make_shared<const int> (*captured);
    });
    job->start();

    const auto before = Clock::now();
    // Hands the raw pointer over for good. The job may be deleted during the call or at any later
    // time, so `job` must not be touched again. Here the 100 ms run out because the work ignores
    // the stop.
    quillo::manual::retireJob (job, 100);
    EXPECT_LT (Clock::now() - before, std::chrono::seconds (1)) << "the owner does not wait for it";
    EXPECT_FALSE (watch.expired()) << "nothing the work uses is freed while it runs";
    EXPECT_TRUE (quillo::isModulePinned()) << "the code it returns into stays, whatever unloads the module";

    release->store (true);
    const auto end = Clock::now() + std::chrono::seconds (10);
    // The job deletes itself on its own thread, so there is nothing to join; the expiry of the
    // captured value is the sign that it has gone.
    while (! watch.expired() && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (watch.expired()) << "the job freed itself once its work ended";
}

TEST (BackgroundJob, aRetiredJobThatStopsInTimeIsJoinedAtOnce)
{
    std::atomic<bool> returned { false };
    // Capturing by reference is acceptable here because the work answers a stop within about a
    // millisecond, so it is expected to end before `returned` goes out of scope.
    auto* job = new BackgroundJob<int> ("Quillo render", [&] (const auto& progress) -> std::shared_ptr<const int>
    {
        while (progress (0.5f))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        returned = true;
        return {};
    });
    job->start();
    // Uses the default bound. No delete follows, since retireJob has taken over the job even when
    // it could be joined in time.
    quillo::manual::retireJob (job);
    EXPECT_TRUE (returned.load()) << "a job that stops within the bound has ended when retireJob returns";
}
