#pragma once

#include "manual/session/BackgroundJob.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo::manual
{
// The export threads of the process, shared by every session that holds an ExportThreadsHold.
// A thread is joined once it has finished (when the next one starts), and whatever still runs
// is joined when the last holder goes: with the last processor, on the thread that destroys
// it, never while the module unloads (on Windows that would be under the loader lock, which
// a finishing thread needs).
class ExportThreads
{
public:
    ~ExportThreads()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto& e : entries)
                if (e.thread.joinable())
                    e.thread.join();
        }
        // The jobs the sessions let go of get a short time more to end while the module is
        // sure to stay: one still stuck after it is left to the process.
        waitForRetiredJobs (lastSessionRetiredJobWaitMs);
    }

    static constexpr int lastSessionRetiredJobWaitMs = 400;

    void start (std::function<void()> work)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto it = entries.begin(); it != entries.end();)
            if (it->done->load())
            {
                it->thread.join();
                it = entries.erase (it);
            }
            else
                ++it;
        auto done = std::make_shared<std::atomic<bool>> (false);
        entries.push_back ({ std::thread ([work = std::move (work), done] {
                                 work();
                                 done->store (true);
                             }),
                             done });
    }

    int running() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (const auto& e : entries)
            n += e.done->load() ? 0 : 1;
        return n;
    }

private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

using ExportThreadsHold = juce::SharedResourcePointer<ExportThreads>;
} // namespace quillo::manual
