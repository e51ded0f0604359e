#include "ui/manual/WorkspaceFlows.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo::ui
{
namespace
{
// The export threads of the process. A thread is joined once it has finished (when the next
// one starts) or when the process unloads the code, whichever comes first.
class ExportThreads
{
public:
    ~ExportThreads()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto& e : entries)
            if (e.thread.joinable())
                e.thread.join();
    }

    void start (std::function<void()> work)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto it = entries.begin(); it != entries.end();)
            if (it->done->load())
            {
                it->thread.join();
                it = entries.erase (it);
            }
            else
                ++it;
        auto done = std::make_shared<std::atomic<bool>> (false);
        entries.push_back ({ std::thread ([work = std::move (work), done] {
                                 work();
                                 done->store (true);
                             }),
                             done });
    }

private:
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

} // namespace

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
    static ExportThreads threads;
    threads.start (std::move (work));
}

} // namespace quillo::ui
