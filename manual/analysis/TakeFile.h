#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillo::manual
{
// Whether the path names a regular file: not a folder, a named pipe, a device or a socket,
// whose opening or reading could wait for ever. Any thread.
bool isRegularFile (const juce::File& file);

// Opens a take file for reading. Only a regular file is opened, and the open itself never
// waits for a writer (a named pipe put in the take's place is refused, not waited on). Null
// when the file is not a regular file or cannot be opened. Any thread.
std::unique_ptr<juce::InputStream> openTakeFile (const juce::File& file);
} // namespace quillo::manual
