// Export threads outlive the page that started them and are waited for, for a bounded time,
// when the last session (and so the last processor) goes, never when the code unloads; one
// that does not end in time is left to end in code that stays.
#include "manual/session/ExportThreads.h"
#include "manual/session/ManualSession.h"
#include "core/ModulePin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using quillo::manual::ExportThreadsHold;

TEST (ExportThreads, aRunningExportIsJoinedWithTheLastSessionAndNotBefore)
{
    std::atomic<bool> release { false }, finished { false };
    auto session = std::make_unique<quillo::manual::ManualSession>();
    {
        // What starting an export does: a hold of its own for as long as the start takes.
        ExportThreadsHold starter;
        starter->start ([&] {
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            finished.store (true);
        });
    }
    auto look = std::make_unique<ExportThreadsHold>();
    EXPECT_EQ ((*look)->running(), 1) << "the session keeps the running export";
    EXPECT_FALSE (finished.load());

    session = nullptr;
    EXPECT_FALSE (finished.load()) << "a hold is left";
    EXPECT_EQ ((*look)->running(), 1);
    // Released only now, so that no timing decides the checks above; the export's last step
    // then still runs when the last hold goes.
    release.store (true);
    look = nullptr;
    // The last hold has gone: the export was joined on the way.
    EXPECT_TRUE (finished.load());
}

// An export writing to a share that stopped answering: the last session waits for it only for
// its bound, counts it among the work left to end, and the count drops once it has ended.
TEST (ExportThreads, anExportThatDoesNotEndIsLeftToEndAfterTheLastSessionsBound)
{
    using quillo::manual::ExportThreads;
    auto release = std::make_shared<std::atomic<bool>> (false);
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto session = std::make_unique<quillo::manual::ManualSession>();
    {
        ExportThreadsHold starter;
        starter->start ([release, finished] {
            while (! release->load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            finished->store (true);
        });
    }
    const auto before = std::chrono::steady_clock::now();
    session = nullptr;
    const auto waited = std::chrono::steady_clock::now() - before;
    const auto bound = std::chrono::milliseconds (ExportThreads::lastSessionExportWaitMs
                                                  + ExportThreads::lastSessionRetiredJobWaitMs
                                                  + quillo::manual::jobRetireWaitMs + 2000);
    EXPECT_LT (waited, bound) << "the last session does not wait for it without end";
    EXPECT_GE (waited, std::chrono::milliseconds (ExportThreads::lastSessionExportWaitMs)) << "it was given its time";
    EXPECT_FALSE (finished->load());
    EXPECT_EQ (quillo::manual::retiredJobsRunning.load(), 1) << "it counts until it ends";
    EXPECT_TRUE (quillo::isModulePinned()) << "its code stays";

    release->store (true);
    EXPECT_TRUE (quillo::manual::waitForRetiredJobs (10000));
    EXPECT_TRUE (finished->load());
}
