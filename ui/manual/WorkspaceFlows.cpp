#include "ui/manual/WorkspaceFlows.h"

#include "manual/analysis/UserDisk.h"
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

namespace
{
// Whether the folder is there, asked off the message thread and waited for a few tens of
// milliseconds only: a folder on a disk that does not answer (a share gone, a dead mount) is
// passed over, and the chooser opens in the next one.
bool answersAsFolder (const juce::File& folder)
{
    return folder != juce::File()
           && quillo::manual::userdisk::isDirectoryWithin (folder, quillo::manual::userdisk::messageThreadWaitMs).value_or (false);
}

juce::File takeFolder (const juce::String& sourcePath)
{
    return sourcePath.isNotEmpty() && juce::File::isAbsolutePath (sourcePath) ? juce::File (sourcePath).getParentDirectory()
                                                                                : juce::File();
}
} // namespace

juce::File chooserFolder (const juce::File& lastUsed, const juce::String& sourcePath)
{
    if (answersAsFolder (lastUsed))
        return lastUsed;
    if (const auto folder = takeFolder (sourcePath); answersAsFolder (folder))
        return folder;
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return answersAsFolder (documents) ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File suggestedFileIn (const juce::File& lastUsed, const juce::String& takeName, const juce::String& sourcePath,
                            const juce::String& suffix)
{
    const auto name = legalTakeName (takeName) + suffix;
    if (answersAsFolder (lastUsed))
        return lastUsed.getChildFile (name);
    if (const auto folder = takeFolder (sourcePath); answersAsFolder (folder))
        return folder.getChildFile (name);
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (name);
}

void acceptTypedPathsWithOneReturn (juce::FileBrowserComponent& browser)
{
    juce::TextEditor* nameBox = nullptr;
    for (auto* child : browser.getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            nameBox = editor;
    if (nameBox == nullptr || ! nameBox->onReturnKey)
        return;
    // The browser's own Return takes a typed path to a file only as far as its folder and name;
    // a second pass confirms it, as Return on a typed name does.
    juce::Component::SafePointer<juce::FileBrowserComponent> safe (&browser);
    nameBox->onReturnKey = [safe, nameBox, own = nameBox->onReturnKey]
    {
        const auto typed = nameBox->getText();
        const bool path = typed.containsChar (juce::File::getSeparatorChar());
        const auto target = safe != nullptr ? safe->getRoot().getChildFile (typed) : juce::File();
        own();
        // A file to open must exist: a mistyped one stays in the box to be mended.
        if (path && safe != nullptr && ! target.isDirectory() && (safe->isSaveMode() || target.existsAsFile())
            && nameBox->getText() == target.getFileName())
            own();
    };
}

juce::FileBrowserComponent* openChooserBrowser()
{
    std::function<juce::FileBrowserComponent* (juce::Component&)> find = [&find] (juce::Component& c) -> juce::FileBrowserComponent*
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&c))
            return browser;
        for (auto* child : c.getChildren())
            if (auto* found = find (*child))
                return found;
        return nullptr;
    };
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return modal != nullptr ? find (*modal) : nullptr;
}

void runExportInBackground (std::function<void()> work)
{
    // Every session holds the threads too: what still runs is waited for, for a bounded time,
    // when the last of them goes.
    quillo::manual::ExportThreadsHold threads;
    threads->start (std::move (work));
}

} // namespace quillo::ui
