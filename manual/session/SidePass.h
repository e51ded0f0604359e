#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace quillo::manual
{
// One pass of a job that needs nothing the job computes meanwhile, run on a thread of its own
// beside the job's own work. Its check answers false once the job stops it; the job collects
// the result with `wait`, which keeps asking the job's own progress callback so that a stop
// request reaches the side pass too. Worker threads only.
template <typename R>
class SidePass
{
public:
    using Check = std::function<bool (float)>;

    explicit SidePass (std::function<R (const Check&)> work)
    {
        auto task = std::make_shared<std::packaged_task<R()>> ([this, work = std::move (work)] {
            const Check check = [this] (float) { return ! stopped.load(); };
            return work (check);
        });
        result = task->get_future();
        try
        {
            thread = std::thread ([task] { (*task)(); });
        }
        catch (...)
        {
            (*task)(); // no thread to be had: the pass runs here, one after the other
        }
    }

    ~SidePass()
    {
        stopped.store (true);
        if (thread.joinable())
            thread.join();
    }

    // The pass's result; nothing when `progress` answered false while waiting (the pass is
    // stopped and has ended when this returns).
    std::optional<R> wait (const std::function<bool (float)>& progress, float reported)
    {
        while (result.wait_for (std::chrono::milliseconds (2)) != std::future_status::ready)
            if (progress != nullptr && ! progress (reported))
            {
                stopped.store (true);
                result.wait();
                return std::nullopt;
            }
        return result.get();
    }

private:
    std::atomic<bool> stopped { false };
    std::future<R> result;
    std::thread thread;

    SidePass (const SidePass&) = delete;
    SidePass& operator= (const SidePass&) = delete;
};
} // namespace quillo::manual
