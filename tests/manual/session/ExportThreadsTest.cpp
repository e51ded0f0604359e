// Export threads outlive the page that started them and are joined when the last session
// (and so the last processor) goes, never when the code unloads.
#include "manual/session/ExportThreads.h"
#include "manual/session/ManualSession.h"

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
