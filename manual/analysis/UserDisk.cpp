#include "manual/analysis/UserDisk.h"

#include "core/LetGoThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace quillo::manual::userdisk
{
namespace
{
// One call on a user's path, shared by whoever waits for it.
struct Pending
{
    std::mutex mutex;
    std::condition_variable answered;
    bool finished = false;
    std::shared_ptr<const void> result;
    std::atomic<uint64_t> reports { 0 };
    std::atomic<float> lastValue { 0.0f };
    std::atomic<int> waiters { 0 };
    std::atomic<bool> abandoned { false };
};

// The pending calls by purpose and path. A call let go of may still end while the process
// ends, so the registry is not destroyed with the other statics while a call is pending.
struct Registry
{
    std::mutex mutex;
    std::map<juce::String, std::shared_ptr<Pending>> calls;
};

Registry& registry()
{
    static auto* r = new Registry();
    return *r;
}

// Frees the registry as the module is unloaded or the process ends, when no call is pending:
// each call's thread removes its own entry and never reaches the registry after that, and a
// call let go of pins the module, so at an unload nothing is pending and a host that loads
// and unloads the plug-in again and again loses nothing. With a call still stuck on its disk
// as the process ends, the registry is left to that call.
struct RegistryRelease
{
    ~RegistryRelease()
    {
        auto* r = &registry();
        bool idle = false;
        {
            const std::lock_guard<std::mutex> lock (r->mutex);
            idle = r->calls.empty();
        }
        if (idle)
            delete r;
    }
};
const RegistryRelease registryRelease;

thread_local Pending* callOnThisThread = nullptr;

enum class Outcome
{
    answered,
    stalled,
    stopped
};

// How long a call whose waiter was stopped is given to see that and end: its work reports
// often, so only one stuck on its disk is left running after it.
constexpr int stoppedCallEndWaitMs = 250;

// Waits for the call's answer while it makes progress.
Outcome waitFor (Pending& p, int stallMs, const std::function<bool (float)>& keepGoing)
{
    using clock = std::chrono::steady_clock;
    auto lastReports = p.reports.load();
    auto lastProgress = clock::now();
    std::unique_lock<std::mutex> lock (p.mutex);
    while (! p.finished)
    {
        p.answered.wait_for (lock, std::chrono::milliseconds (std::clamp (stallMs, 1, 5)));
        if (p.finished)
            break;
        const auto now = clock::now();
        if (const auto reports = p.reports.load(); reports != lastReports)
        {
            lastReports = reports;
            lastProgress = now;
        }
        if (now - lastProgress >= std::chrono::milliseconds (std::max (0, stallMs)))
            return Outcome::stalled;
        if (keepGoing != nullptr)
        {
            lock.unlock();
            const bool goOn = keepGoing (p.lastValue.load());
            lock.lock();
            if (! goOn && ! p.finished)
                return Outcome::stopped;
        }
    }
    return Outcome::answered;
}

bool waitForEnd (Pending& p, int waitMs)
{
    std::unique_lock<std::mutex> lock (p.mutex);
    return p.answered.wait_for (lock, std::chrono::milliseconds (waitMs), [&p] { return p.finished; });
}
} // namespace

std::optional<std::shared_ptr<const void>> call (const juce::String& purpose, const juce::File& path, int stallMs,
                                                 Work work, const std::function<bool (float)>& keepGoing)
{
    const auto key = purpose + "\n" + path.getFullPathName();
    auto& calls = registry();
    std::shared_ptr<Pending> pending;
    bool started = false;
    {
        const std::lock_guard<std::mutex> lock (calls.mutex);
        if (auto it = calls.calls.find (key); it != calls.calls.end())
            pending = it->second;
        else
        {
            pending = std::make_shared<Pending>();
            calls.calls.emplace (key, pending);
            started = true;
        }
        ++pending->waiters;
    }

    quillo::LetGoThread thread;
    if (started)
    {
        auto run = [pending, key, work = std::move (work)] {
            callOnThisThread = pending.get();
            const Progress progress = [p = pending.get()] (float value) {
                p->lastValue.store (value);
                ++p->reports;
                return ! p->abandoned.load();
            };
            auto result = work (progress);
            callOnThisThread = nullptr;
            {
                auto& all = registry();
                const std::lock_guard<std::mutex> lock (all.mutex);
                if (auto it = all.calls.find (key); it != all.calls.end() && it->second == pending)
                    all.calls.erase (it);
            }
            {
                const std::lock_guard<std::mutex> lock (pending->mutex);
                pending->result = std::move (result);
                pending->finished = true;
            }
            pending->answered.notify_all();
        };
        try
        {
            thread = quillo::LetGoThread (run);
        }
        catch (...)
        {
            // No thread to be had: the call is made here, however long it takes.
            run();
        }
    }

    const auto outcome = waitFor (*pending, stallMs, keepGoing);
    const bool lastWaiter = --pending->waiters == 0;
    if (outcome != Outcome::answered)
    {
        if (lastWaiter)
            pending->abandoned.store (true);
        // A stopped call that is not stuck sees that at its next report and ends at once.
        if (outcome == Outcome::stopped && started && waitForEnd (*pending, stoppedCallEndWaitMs))
            thread.join();
        else
            thread.letGoOf(); // it goes on alone, and ends whenever the disk answers
        return std::nullopt;
    }
    // Its work has returned: only the end of its thread is left.
    thread.join();
    const std::lock_guard<std::mutex> lock (pending->mutex);
    return pending->result;
}

void noteProgress()
{
    if (auto* p = callOnThisThread)
        ++p->reports;
}

std::optional<bool> isDirectoryWithin (const juce::File& folder, int waitMs)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    const auto answer = callFor<bool> ("isDirectory", folder, waitMs, [folder] (const Progress&) {
        return std::make_shared<const bool> (folder.isDirectory());
    });
    if (! answer.has_value() || *answer == nullptr)
        return std::nullopt;
    return **answer;
}

int pendingCalls()
{
    auto& calls = registry();
    const std::lock_guard<std::mutex> lock (calls.mutex);
    return (int) calls.calls.size();
}
} // namespace quillo::manual::userdisk
