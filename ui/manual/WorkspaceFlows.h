#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

// The folder a chooser opens in: the one last used for it while it exists, else the take's
// folder, else the user's documents (never the program's working folder).
juce::File chooserFolder (const juce::File& lastUsed, const juce::String& sourcePath);
// Where a chooser's suggested file goes: the folder last used for it while it exists, else
// suggestedExportFile's.
juce::File suggestedFileIn (const juce::File& lastUsed, const juce::String& takeName, const juce::String& sourcePath,
                            const juce::String& suffix);

// The product's own file browser (where the system has no chooser of its own) takes a typed
// path to a file with one Return, as a file typed by name already is; a typed folder is still
// opened. Applied to the browser of the chooser that is open, when there is one.
void acceptTypedPathsWithOneReturn (juce::FileBrowserComponent& browser);
juce::FileBrowserComponent* openChooserBrowser();

// Runs an export on a thread of its own. Closing the page never waits for it; what is left
// is waited for, for a bounded time, when the last session (and so the last processor) goes,
// and one still stuck then ends on its own in the pinned module, so no export outlives the
// code it runs. Message thread.
void runExportInBackground (std::function<void()> work);
} // namespace quillo::ui
