#pragma once

#include "core/ModulePin.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace quillo
{
// The threads let go of that still run, in the whole process: a job stuck in a call that does
// not answer, an export still writing, a look-up of a disk that stopped answering. The last
// session and a test binary give them a bounded time to end by it. Each drops out as the very
// last step of its thread.
inline std::atomic<int> threadsLetGoRunning { 0 };

// A thread of the system's own that its owner either joins (once it has finished) or lets go of
// without waiting for it: the one way a thread is left to end on its own. Letting go pins the
// module first (the thread returns into this module's code whenever its call ends, so the module
// must never be unmapped under it) and counts the thread among `threadsLetGoRunning` until its
// work has returned. Any thread.
class LetGoThread
{
public:
    LetGoThread() = default;

    // Starts `work` on a thread of its own; throws std::system_error when no thread can be had.
    explicit LetGoThread (std::function<void()> work)
        : state (std::make_shared<std::atomic<int>> (running))
    {
        thread = std::thread ([state = state, work = std::move (work)]() mutable {
            work();
            work = nullptr; // with everything it holds, before the count drops
            if (state->exchange (finished) == letGo)
                --threadsLetGoRunning;
        });
    }

    LetGoThread (LetGoThread&&) = default;
    LetGoThread& operator= (LetGoThread&& other)
    {
        letGoOf();
        thread = std::move (other.thread);
        state = std::move (other.state);
        return *this;
    }
    LetGoThread (const LetGoThread&) = delete;
    LetGoThread& operator= (const LetGoThread&) = delete;

    // A thread never joined is let go of.
    ~LetGoThread() { letGoOf(); }

    // Whether its work has returned (true when there is no thread).
    bool hasFinished() const { return state == nullptr || state->load() == finished; }

    // Waits for the thread with no time limit; only for a thread known to have finished, or
    // one whose work is sure to end.
    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    // Joins a finished thread; one still running is left to end on its own, counted until it ends.
    void letGoOf()
    {
        if (! thread.joinable())
            return;
        if (state->load() == finished)
        {
            thread.join();
            return;
        }
        quillo::pinModuleInMemory();
        ++threadsLetGoRunning;
        if (state->exchange (letGo) == finished)
        {
            // It ended just now: nothing is left to count.
            --threadsLetGoRunning;
            thread.join();
        }
        else
            thread.detach();
    }

private:
    enum State : int
    {
        running = 0,
        finished = 1,
        letGo = 2
    };

    std::shared_ptr<std::atomic<int>> state;
    std::thread thread;
};
} // namespace quillo
