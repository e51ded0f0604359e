#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillo::manual
{
// The one way the system touches a path of the user's (a take, its folder, a file to import,
// an import or export folder): a disk that stops answering (a share gone, a drive spun down, a
// dead hard mount) can hold any call on it for minutes or for ever, and whoever makes the call
// waits with it. So the call is made on a thread of its own and waited for only while it makes
// progress; the message thread gives it a few tens of milliseconds, a job the look-up bound.
namespace userdisk
{
// Reports progress; answers false once nobody waits for the call any more, when the work
// should return as soon as it can.
using Progress = std::function<bool (float)>;
using Work = std::function<std::shared_ptr<const void> (const Progress&)>;

// Runs `work` for `path` on a thread of its own and waits for its result while it makes
// progress: a report through the callback it is given, or a disk call that returned on its
// thread (`noteProgress`), counts. Nothing when it made none for `stallMs`, or when
// `keepGoing` (asked every few milliseconds with the last reported value) answered false: the
// thread is then let go of and ends on its own whenever the disk answers. While such a call
// for the same `purpose` and `path` is still pending, a later one starts no thread of its own:
// it waits on the pending one, the same bounded time, and shares its result. Any thread.
std::optional<std::shared_ptr<const void>> call (const juce::String& purpose, const juce::File& path, int stallMs,
                                                 Work work, const std::function<bool (float)>& keepGoing = {});

// The typed form of `call`: nothing when the call stalled or was stopped, else what the work
// returned (which may be empty).
template <typename T>
std::optional<std::shared_ptr<const T>> callFor (const juce::String& purpose, const juce::File& path, int stallMs,
                                                 std::function<std::shared_ptr<const T> (const Progress&)> work,
                                                 const std::function<bool (float)>& keepGoing = {})
{
    auto answer = call (purpose, path, stallMs,
                        [work = std::move (work)] (const Progress& progress) -> std::shared_ptr<const void> {
                            return work (progress);
                        },
                        keepGoing);
    if (! answer.has_value())
        return std::nullopt;
    return std::static_pointer_cast<const T> (*answer);
}

// Called after a disk call has returned on a thread that runs the work of `call`: it is the
// progress a call that reads on is seen to make. Does nothing on other threads.
void noteProgress();

// Whether the path names a folder, answered within `waitMs`: nothing when its disk did not
// answer in time. Any thread.
std::optional<bool> isDirectoryWithin (const juce::File& folder, int waitMs);

// How many calls are pending (their threads running, waited on or let go of). Any thread.
int pendingCalls();

// How long the message thread waits for a look-up of a user's path before it goes on without
// it (a chooser then opens in a local folder).
inline constexpr int messageThreadWaitMs = 40;
} // namespace userdisk
} // namespace quillo::manual
