#include "ui/manual/WorkspaceFlows.h"

#include "manual/analysis/AlgorithmKind.h"
#include "manual/session/ManualSession.h"
#include "ui/manual/ManualWorkspace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo::ui
{
using quillo::manual::AlgorithmKind;

namespace
{
juce::String nameOf (AlgorithmKind kind) { return quillo::manual::algorithmDescriptorFor (kind).displayName; }

AlgorithmKind workingKind (AlgorithmKind algorithm, AlgorithmKind choice)
{
    return quillo::manual::effectiveAlgorithm (algorithm == AlgorithmKind::automatic ? choice : algorithm);
}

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

const AlgorithmKind offeredKinds[] = { AlgorithmKind::general,   AlgorithmKind::rhythmic,    AlgorithmKind::tunedRhythm,
                                       AlgorithmKind::soloMelody, AlgorithmKind::polySustain, AlgorithmKind::polyAttack };
} // namespace

juce::String describeDetection (const AlgorithmDetection& d)
{
    const auto used = workingKind (d.algorithm, d.choice);
    if (! quillo::manual::algorithmDescriptorFor (d.detected).available)
        return "Detected " + nameOf (d.detected) + ", whose per-note editing is not built: edited as " + nameOf (used)
               + " regions";
    juce::String text = "Not sure (" + juce::String (juce::roundToInt (d.confidence * 100.0f)) + " %)";
    if (used == d.detected)
        text << ": edited as " << nameOf (used);
    else
        text << ": likely " << nameOf (d.detected) << ", edited as " << nameOf (used) << " to be safe";
    return text;
}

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

//==============================================================================
juce::PopupMenu ManualWorkspace::buildAlgorithmMenu()
{
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    const auto& record = session.document.algorithm;
    juce::PopupMenu menu;
    menu.addSectionHeader ("Algorithm for this source");
    juce::String automatic = "Automatic";
    if (record.hasDetection)
        automatic << " (using " << nameOf (workingKind (record.algorithm, record.choice)) << ")";
    menu.addItem (automatic, true, record.algorithm == AlgorithmKind::automatic, [safe] {
        if (safe != nullptr)
            safe->confirmAlgorithmChange (AlgorithmKind::automatic);
    });
    for (const auto kind : offeredKinds)
    {
        const auto& row = quillo::manual::algorithmDescriptorFor (kind);
        const bool allowed = quillo::manual::isAlgorithmAllowed (kind);
        juce::String text = juce::String (row.displayName) + juce::String::fromUTF8 (" \xe2\x80\x94 ") + row.description;
        if (allowed)
            text << (row.experimental ? " (experimental)" : "");
        else
            text << (row.experimental ? " (experimental: turn on in Settings)" : " (not available yet)");
        menu.addItem (text, allowed, record.algorithm == kind, [safe, kind] {
            if (safe != nullptr)
                safe->confirmAlgorithmChange (kind);
        });
    }
    if (record.hasDetection)
    {
        menu.addSectionHeader ("Detected " + nameOf (record.detected) + " ("
                               + juce::String (juce::roundToInt (record.confidence * 100.0f)) + " %)");
        for (const auto& reason : record.reasons)
            menu.addItem (reason, false, false, nullptr);
        if (record.review)
            menu.addItem (describeDetection (record) + " - review suggested algorithm", false, false, nullptr);
    }
    if (session.replacedEditsSlot().isValid())
    {
        menu.addSeparator();
        menu.addItem ("Restore earlier edits", [safe] {
            if (safe != nullptr)
                safe->session.restoreEarlierEdits(); // the session's status line tells the outcome
        });
    }
    menu.addSeparator();
    juce::PopupMenu defaults;
    const auto addDefault = [&] (AlgorithmKind kind) {
        defaults.addItem (nameOf (kind), true, session.defaultAlgorithm == kind, [safe, kind] {
            if (safe == nullptr)
                return;
            quillo::manual::selectAlgorithmIfAllowed (safe->session, kind);
            if (safe->roll.writeSetting)
                safe->roll.writeSetting ("defaultAlgorithm", juce::String (quillo::manual::algorithmDescriptorFor (kind).key));
        });
    };
    addDefault (AlgorithmKind::automatic);
    for (const auto kind : offeredKinds)
        if (quillo::manual::algorithmDescriptorFor (kind).available)
            addDefault (kind);
    menu.addSubMenu ("Default for new sources", defaults);
    return menu;
}

void ManualWorkspace::showAlgorithmMenu()
{
    buildAlgorithmMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&algorithmButton));
}

void ManualWorkspace::confirmAlgorithmChange (AlgorithmKind kind)
{
    const auto& record = session.document.algorithm;
    const auto wanted = workingKind (kind, record.choice);
    const auto current = workingKind (record.algorithm, record.choice);
    if (wanted != current && session.hasUserEdits())
    {
        juce::Component::SafePointer<ManualWorkspace> safe (this);
        askToConfirm ("Change algorithm?",
                      "Changing to " + nameOf (wanted)
                          + " analyses this source again, so the current edits will not apply to the new notes. They "
                            "are kept: \"Restore earlier edits\" in this menu brings them back (with their algorithm).",
                      "Change and keep edits aside", [safe, kind] {
                          if (safe != nullptr)
                              safe->session.setAlgorithm (kind);
                      });
        return;
    }
    session.setAlgorithm (kind);
}
} // namespace quillo::ui
