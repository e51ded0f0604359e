#pragma once

#include "manual/session/BackgroundJob.h"
#include "core/LetGoThread.h"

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
                while (! e.hasFinished() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
            // A finished export is joined; one still running is left to end on its own.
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
            if (it->hasFinished())
                it = entries.erase (it);
            else
                ++it;
        entries.emplace_back (std::move (work));
    }

    // any thread
    int running() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& e : entries)
            n += e.hasFinished() ? 0 : 1;
        return n;
    }

private:
    mutable std::mutex mutex;
    std::vector<quillo::LetGoThread> entries;
};

using ExportThreadsHold = juce::SharedResourcePointer<ExportThreads>;
} // namespace quillo::manual
