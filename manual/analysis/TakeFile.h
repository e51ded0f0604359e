#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillo::manual
{
// Whether the path names a regular file: not a folder, a named pipe, a device or a socket,
// whose opening or reading could wait for ever. Any thread.
bool isRegularFile (const juce::File& file);

// Opens a take file for reading. Only a regular file is opened, and the open itself never
// waits for a writer (a named pipe put in the take's place is refused, not waited on). Null
// when the file is not a regular file or cannot be opened. Any thread.
std::unique_ptr<juce::InputStream> openTakeFile (const juce::File& file);

// Whether the path names a regular file, asked on a thread of its own and waited for up to
// `waitMs` while `keepGoing` holds (asked every few milliseconds): nothing when the disk did
// not answer in time or the wait was stopped. A look-up that never answers is left to end on
// its own, in the pinned module; later look-ups of the same path wait on it. Worker threads.
std::optional<bool> isRegularFileWithin (const juce::File& file, int waitMs, const std::function<bool()>& keepGoing);

// A test seam: called on the calling thread before every look-up, open and read of a take file
// made through this file's functions, so that a test can make them wait as a disk that stops
// answering does. Null (the default) calls nothing. Any thread.
using TakeFileAccessHook = void (*) (const juce::File&);
void setTakeFileAccessHookForTesting (TakeFileAccessHook hook);
} // namespace quillo::manual
