#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillo::ui
{
// The scans folder under the user's application-data folder; an empty file when the system
// gives no such folder (a scan there would land at the file-system root).
juce::File scansFolderIn (const juce::File& applicationData);
juce::File defaultScansFolder();
// "Vocal scan.wav", or the first free "Vocal scan (2).wav", "Vocal scan (3).wav", ...
juce::File nextScanFile (const juce::File& folder);

// The take's name made a legal file name: no separators, no "..", never empty.
juce::String legalTakeName (const juce::String& takeName);
// The take's name + suffix, in the folder of the take's file or else in `documents`.
juce::File suggestedExportFile (const juce::String& takeName, const juce::String& sourcePath, const juce::String& suffix,
                                const juce::File& documents);

// Runs an export on a thread of its own. Closing the page never waits for it; what is left
// is waited for, for a bounded time, when the last session (and so the last processor) goes,
// and one still stuck then ends on its own in the pinned module, so no export outlives the
// code it runs. Message thread.
void runExportInBackground (std::function<void()> work);
} // namespace quillo::ui
