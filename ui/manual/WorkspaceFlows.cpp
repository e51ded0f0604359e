#include "ui/manual/WorkspaceFlows.h"

#include "manual/session/ExportThreads.h"

namespace quillo::ui
{
juce::File scansFolderIn (const juce::File& applicationData)
{
    const auto path = applicationData.getFullPathName();
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || applicationData == juce::File ("/"))
        return {};
    return applicationData.getChildFile ("Orvanta Audio").getChildFile ("Tessivo").getChildFile ("Scans");
}

juce::File defaultScansFolder()
{
    return scansFolderIn (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
}

juce::File nextScanFile (const juce::File& folder)
{
    auto file = folder.getChildFile ("Vocal scan.wav");
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile ("Vocal scan (" + juce::String (n) + ").wav");
    return file;
}

juce::String legalTakeName (const juce::String& takeName)
{
    auto name = juce::File::createLegalFileName (takeName.removeCharacters ("/\\"));
    while (name.contains (".."))
        name = name.replace ("..", ".");
    name = name.trimCharactersAtStart (". ").trimEnd();
    return name.isEmpty() ? juce::String ("Take") : name;
}

juce::File suggestedExportFile (const juce::String& takeName, const juce::String& sourcePath, const juce::String& suffix,
                                const juce::File& documents)
{
    const bool fromFile = sourcePath.isNotEmpty() && juce::File::isAbsolutePath (sourcePath);
    const auto folder = fromFile ? juce::File (sourcePath).getParentDirectory() : documents;
    return folder.getChildFile (legalTakeName (takeName) + suffix);
}

void runExportInBackground (std::function<void()> work)
{
    // Every session holds the threads too: what still runs is waited for, for a bounded time,
    // when the last of them goes.
    quillo::manual::ExportThreadsHold threads;
    threads->start (std::move (work));
}

} // namespace quillo::ui
