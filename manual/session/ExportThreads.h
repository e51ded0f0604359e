#pragma once

#include "manual/session/BackgroundJob.h"
#include "core/ModulePin.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo::manual
{
// The export threads of the process, shared by every session that holds an ExportThreadsHold.
// A thread is joined once it has finished (when the next one starts). When the last holder goes
// (with the last processor, on the thread that destroys it, never while the module unloads: on
// Windows that would be under the loader lock, which a finishing thread needs), what still runs
// gets a bounded time to finish; an export still running then (writing to a share that stopped
// answering) is left to end on its own, the module pinned so that its code stays.
class ExportThreads
{
public:
    ~ExportThreads()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (lastSessionExportWaitMs);
            for (auto& e : entries)
                while (e.state->load() == exporting && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
            for (auto& e : entries)
                letGoOf (e);
            entries.clear();
        }
        // The jobs the sessions let go of, and the exports left to end, get a short time more
        // to end: one still stuck after it is left to the process, in the pinned module.
        waitForRetiredJobs (lastSessionRetiredJobWaitMs);
    }

    static constexpr int lastSessionExportWaitMs = 1000;
    static constexpr int lastSessionRetiredJobWaitMs = 400;

    // any thread
    void start (std::function<void()> work)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto it = entries.begin(); it != entries.end();)
            if (it->state->load() != exporting)
            {
                it->thread.join();
                it = entries.erase (it);
            }
            else
                ++it;
        auto state = std::make_shared<std::atomic<int>> (exporting);
        entries.push_back ({ std::thread ([work = std::move (work), state] {
                                 work();
                                 // An export let go of counts among the retired jobs until here.
                                 if (state->exchange (finished) == letGo)
                                     --retiredJobsRunning;
                             }),
                             state });
    }

    // any thread
    int running() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& e : entries)
            n += e.state->load() == exporting ? 1 : 0;
        return n;
    }

private:
    enum State : int
    {
        exporting = 0,
        finished = 1,
        letGo = 2
    };

    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<int>> state;
    };

    // Joins a finished export; one still running is detached and counted until it ends.
    static void letGoOf (Entry& e)
    {
        if (e.state->load() == finished)
        {
            e.thread.join();
            return;
        }
        quillo::pinModuleInMemory();
        ++retiredJobsRunning;
        if (e.state->exchange (letGo) == finished)
        {
            // It ended just now: nothing is left to count.
            --retiredJobsRunning;
            e.thread.join();
        }
        else
            e.thread.detach();
    }

    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

using ExportThreadsHold = juce::SharedResourcePointer<ExportThreads>;
} // namespace quillo::manual
