#pragma once

#include "core/LetGoThread.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillo::manual
{
// One long computation on a worker thread of its own. The work function runs once and ends with an
// immutable result or nothing; the owner never blocks on the job: it reads `state` and `progress`,
// takes the result on its own thread and lets go of the job (`retireJob`), which stops it. Deleting
// the job stops it too and waits for its worker.
template <typename T>
class BackgroundJob : public juce::Thread
{
public:
    enum State : int
    {
        created = 0,
        running = 1,
        done = 2,
        failed = 3 // failed, cancelled, or finished without a result
    };

    // Answers false once the job has been asked to stop; the work function then returns an empty result.
    using ProgressCallback = std::function<bool (float)>;
    using WorkFunction = std::function<std::shared_ptr<const T> (const ProgressCallback&)>;

    // message thread; nothing starts yet.
    BackgroundJob (juce::String jobName, WorkFunction workFunction)
        : juce::Thread (std::move (jobName)), work (std::move (workFunction))
    {
    }

    // message thread, at any time, also while the job runs: asks the worker to stop and waits for it
    // with no time limit, so the work function must check its progress callback often.
    ~BackgroundJob() override
    {
        stopAndWait();
        {
            const std::lock_guard<std::mutex> lock (resultMutex);
            result.reset();
        }
        work = nullptr; // with everything it captured, before the thread base goes
    }

    // message thread: runs the job once; later calls do nothing.
    void start()
    {
        auto expected = static_cast<int> (created);
        if (! state.compare_exchange_strong (expected, static_cast<int> (running)))
            return;

        // A worker that could not be started would otherwise leave the job running for ever.
        if (! startThread (juce::Thread::Priority::low))
            state.store (static_cast<int> (failed));
    }

    // any thread: the result, empty unless the job is done.
    std::shared_ptr<const T> takeResult() const
    {
        const std::lock_guard<std::mutex> lock (resultMutex);
        return result;
    }

    // any thread
    bool isFinished() const
    {
        const auto s = state.load();
        return s == done || s == failed;
    }

protected:
    // Asks the worker to exit and waits for it with no time limit, sleeping 2 ms between checks; a job
    // stopped before it finished counts as failed. Every subclass calls this first in its destructor,
    // so that the worker has ended before the subclass's part goes: its members, and the object the
    // worker's call of run() goes through.
    void stopAndWait()
    {
        signalThreadShouldExit();
        waitForThreadToExit (-1);

        auto expected = static_cast<int> (running);
        state.compare_exchange_strong (expected, static_cast<int> (failed));
    }

private:
    WorkFunction work;

public:
    // Written by the worker, read by the owner without locks.
    std::atomic<int> state { static_cast<int> (created) };
    std::atomic<float> progress { 0.0f }; // last reported value, exactly 1 once a result is published

private:
    mutable std::mutex resultMutex;
    std::shared_ptr<const T> result;

    // worker thread
    void run() override
    {
        const ProgressCallback progressCallback = [this] (float value)
        {
            progress.store (value);
            return ! threadShouldExit();
        };

        auto produced = work != nullptr ? work (progressCallback) : std::shared_ptr<const T>();

        auto newState = static_cast<int> (failed);
        // A result that arrives after the exit request is dropped: its owner is going away.
        if (produced != nullptr && ! threadShouldExit())
        {
            {
                const std::lock_guard<std::mutex> lock (resultMutex);
                result = std::move (produced);
            }
            progress.store (1.0f);
            newState = done;
        }
        state.store (newState);
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundJob)
};

// How long an owner waits for a job it lets go of before it leaves the job to end on its own.
// Every stage of the session's jobs answers a stop request well within it; only a call that
// blocks inside the system (a read from a disk that stopped answering) outlasts it.
inline constexpr int jobRetireWaitMs = 300;

// The jobs, exports and look-ups let go of that are still running, in the whole process.
// Their code lives in this module, which the first of them pins (it then stays until the
// process ends); the count lets the last session and a test binary give them a bounded time to
// end. It drops as the very last step of each such thread.
inline std::atomic<int>& retiredJobsRunning = quillo::threadsLetGoRunning;

// Waits up to `waitMs` for every job let go of to have ended; true when none runs any more.
inline bool waitForRetiredJobs (int waitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
    while (retiredJobsRunning.load() > 0)
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// Lets go of a job without waiting for it without limit: asks it to stop and waits up to
// `waitMs`; a job still running then (its work blocked inside the system, reading a file that
// never answers) is handed to a thread of its own that deletes it once it has ended. The module
// is pinned first, so that neither thread can ever find its code unmapped, whenever the host
// unloads the plug-in. Only jobs whose work functions own everything they use may be retired
// so: such a job touches nothing of its owner after the owner has gone. Any thread.
template <typename Job>
void retireJob (Job* job, int waitMs = jobRetireWaitMs)
{
    if (job == nullptr)
        return;
    job->signalThreadShouldExit();
    if (job->waitForThreadToExit (waitMs))
    {
        delete job;
        return;
    }
    try
    {
        quillo::LetGoThread ([job] { delete job; }).letGoOf();
    }
    catch (...)
    {
        // No thread to be had: the job is left to the process (the module stays) rather than
        // blocking its owner.
        quillo::pinModuleInMemory();
    }
}

// The deleter of an owner's job pointer: replacing or resetting the pointer retires the job.
template <typename Job>
struct JobRetirer
{
    JobRetirer() = default;
    template <typename Other>
    JobRetirer (std::default_delete<Other>) {}
    template <typename Other>
    JobRetirer (JobRetirer<Other>) {}
    void operator() (Job* job) const { retireJob (job); }
};

// One job per purpose, held by an owner that must never hang on it (the session's jobs).
template <typename Job>
using RetiringJob = std::unique_ptr<Job, JobRetirer<Job>>;
} // namespace quillo::manual
