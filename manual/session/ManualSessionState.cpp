// The session's state inside the host project and the take file embedded with it.
#include "manual/session/ManualSession.h"

#include "core/Parameters.h"
#include "core/StateBlock.h"
#include "manual/analysis/TakeFile.h"

#include <cmath>
#include <cstdio>

namespace quillo::manual
{
const juce::Identifier ManualSession::stateType { "QUILLO_MANUAL_SESSION" };

namespace
{
const juce::Identifier archiveType { "QUILLO_MANUAL" };
const juce::Identifier takeTempoType { "TAKE_TEMPO" };
const juce::Identifier tempoChoiceType { "TEMPO_CHOICE" };
const juce::Identifier replacedEditsType { "REPLACED_EDITS" };
const juce::Identifier activeId { "active" };
const juce::Identifier liveAutoCorrectionId { "liveAutoCorrection" };
const juce::Identifier graphExpandedId { "graphExpanded" };
const juce::Identifier timelineStartId { "timelineStart" };
const juce::Identifier sourceId { "source" };
const juce::Identifier modeId { "mode" };
const juce::Identifier stretchId { "stretch" };
const juce::Identifier pointsId { "points" };
const juce::Identifier signaturesId { "signatures" };

constexpr size_t maxReplacedEdits = 16;
// A tempo text longer than this is not a tempo map anyone made; it is not parsed.
constexpr int maxTempoTextLength = 4 * 1024 * 1024;

juce::File& embeddedFolderOverride()
{
    static juce::File folder;
    return folder;
}

juce::String formatNumber (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return juce::String (text);
}

// The flag of a state property; values of other kinds (objects, arrays, binary) read as the default.
bool readBool (const juce::ValueTree& tree, const juce::Identifier& id, bool fallback)
{
    const auto* v = tree.getPropertyPointer (id);
    if (v == nullptr)
        return fallback;
    if (v->isBool() || v->isInt() || v->isInt64())
        return (bool) *v;
    if (v->isDouble())
        return std::isfinite ((double) *v) ? (double) *v != 0.0 : fallback;
    if (v->isString())
    {
        const auto s = v->toString().trim();
        if (s.equalsIgnoreCase ("true") || s == "1")
            return true;
        if (s.equalsIgnoreCase ("false") || s == "0")
            return false;
    }
    return fallback;
}

double readSeconds (const juce::ValueTree& tree, const juce::Identifier& id)
{
    const auto* v = tree.getPropertyPointer (id);
    if (v == nullptr || ! (v->isDouble() || v->isInt() || v->isInt64() || v->isString()))
        return 0.0;
    const double value = v->isString() ? v->toString().getDoubleValue() : (double) *v;
    return std::isfinite (value) && value > 0.0 ? value : 0.0;
}

juce::String readText (const juce::ValueTree& tree, const juce::Identifier& id)
{
    const auto* v = tree.getPropertyPointer (id);
    return v != nullptr && v->isString() ? v->toString() : juce::String();
}

int readClampedInt (const juce::String& token)
{
    const auto value = token.trim().getLargeIntValue();
    return (int) juce::jlimit<juce::int64> (1, 32, value);
}

double readNumber (const juce::String& token)
{
    const double value = token.trim().getDoubleValue();
    return std::isfinite (value) ? value : 0.0;
}
} // namespace

//==============================================================================
juce::String ManualSession::tempoSourceKey() const { return document.source.id + "/" + document.source.hash; }

const TempoMap* ManualSession::takeTempo() const
{
    if (takeTempoMap.points.size() >= 2 && takeTempoKey.isNotEmpty() && takeTempoKey == tempoSourceKey())
        return &takeTempoMap;
    return nullptr;
}

const TempoChoice* ManualSession::tempoChoice() const
{
    if (storedTempoChoice.map.points.size() >= 2 && storedTempoChoice.sourceKey.isNotEmpty()
        && storedTempoChoice.sourceKey == tempoSourceKey())
        return &storedTempoChoice;
    return nullptr;
}

void ManualSession::writeTempoPoints (juce::ValueTree& tree, const TempoMap& map)
{
    juce::StringArray points, signatures;
    for (const auto& p : map.points)
        points.add (formatNumber (p.seconds) + "," + formatNumber (p.beats));
    for (const auto& s : map.signatures)
        signatures.add (formatNumber (s.startBeat) + "," + juce::String (s.numerator) + ","
                        + juce::String (s.denominator));
    tree.setProperty (pointsId, points.joinIntoString (" "), nullptr);
    tree.setProperty (signaturesId, signatures.joinIntoString (" "), nullptr);
}

TempoMap ManualSession::readTempoPoints (const juce::ValueTree& tree)
{
    TempoMap map;
    const auto pointsText = readText (tree, pointsId);
    const auto signaturesText = readText (tree, signaturesId);
    if (pointsText.length() > maxTempoTextLength || signaturesText.length() > maxTempoTextLength)
        return map;

    for (const auto& token : juce::StringArray::fromTokens (pointsText, " ", ""))
    {
        const auto parts = juce::StringArray::fromTokens (token, ",", "");
        if (token.isNotEmpty() && parts.size() == 2)
            map.points.push_back ({ readNumber (parts[0]), readNumber (parts[1]) });
    }
    if (map.points.size() < 2)
        return {};

    for (const auto& token : juce::StringArray::fromTokens (signaturesText, " ", ""))
    {
        const auto parts = juce::StringArray::fromTokens (token, ",", "");
        if (token.isNotEmpty() && parts.size() == 3)
            map.signatures.push_back ({ readNumber (parts[0]), (int32_t) readClampedInt (parts[1]),
                                        (int32_t) readClampedInt (parts[2]) });
    }
    return map;
}

//==============================================================================
juce::ValueTree ManualSession::stateWithoutReplacedEdits() const
{
    juce::ValueTree tree (stateType);
    tree.setProperty (activeId, active.load(), nullptr);
    tree.setProperty (liveAutoCorrectionId, liveAutoCorrection.load(), nullptr);
    tree.setProperty (graphExpandedId, graphExpanded.load(), nullptr);
    tree.setProperty (timelineStartId, timelineStart.load(), nullptr);

    const bool usable = sourceUsable();
    if (usable)
        tree.appendChild (document.toArchive(), nullptr);
    else if (unreadArchive.isValid())
    {
        tree.appendChild (unreadArchive.createCopy(), nullptr);
        for (const auto& child : unreadChildren)
            tree.appendChild (child.createCopy(), nullptr);
    }

    if (usable || ! unreadArchive.isValid())
    {
        if (const auto* tempo = takeTempo())
        {
            juce::ValueTree child (takeTempoType);
            child.setProperty (sourceId, takeTempoKey, nullptr);
            writeTempoPoints (child, *tempo);
            tree.appendChild (child, nullptr);
        }
        if (const auto* choice = tempoChoice())
        {
            juce::ValueTree child (tempoChoiceType);
            child.setProperty (sourceId, choice->sourceKey, nullptr);
            child.setProperty (modeId, choice->variable ? "variable" : "constant", nullptr);
            child.setProperty (stretchId, choice->stretch, nullptr);
            writeTempoPoints (child, choice->map);
            tree.appendChild (child, nullptr);
        }
    }

    return tree;
}

juce::ValueTree ManualSession::replacedEditsTree() const
{
    if (! asideEdits.isValid())
        return {};
    juce::ValueTree stack (replacedEditsType);
    stack.appendChild (asideEdits.createCopy(), nullptr);
    for (const auto& edits : replacedEdits)
        stack.appendChild (edits.createCopy(), nullptr);
    return stack;
}

juce::ValueTree ManualSession::saveState() const
{
    auto tree = stateWithoutReplacedEdits();
    if (auto stack = replacedEditsTree(); stack.isValid())
        tree.appendChild (stack, nullptr);
    return tree;
}

void ManualSession::applyState (const juce::ValueTree& tree, bool reloadTake)
{
    // Read everything first, so that a tree that cannot be used never leaves the session half reset.
    const bool ours = tree.isValid() && tree.hasType (stateType);
    const bool newActive = ours && readBool (tree, activeId, false);
    const bool newLiveAutoCorrection = ours && readBool (tree, liveAutoCorrectionId, false);
    const bool newGraphExpanded = ! ours || readBool (tree, graphExpandedId, true);
    const double newTimelineStart = ours ? readSeconds (tree, timelineStartId) : 0.0;

    // An archive that cannot be read is the project's work all the same: it is kept and written
    // back unchanged, also when this instance held a take before, so that saving the project
    // again never replaces its Manual data.
    const auto archive = tree.getChildWithName (archiveType);
    juce::String error;
    if (archive.isValid())
    {
        ManualDocument probe;
        const auto result = probe.restoreArchive (archive);
        if (result.failed())
            error = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : juce::String ("unknown error");
    }

    // The take and edits this instance holds, and an archive it keeps unread, are the user's
    // work: a restore that cannot bring the project back whole (its archive or its take part
    // cannot be read) puts them onto the replaced-edits stack instead of throwing them away.
    const auto liveWork = sourceUsable() ? document.toArchive() : juce::ValueTree();
    const auto liveUnread = unreadArchive;
    const bool takePartUnreadable = embeddedAudio().unreadable != nullptr;

    // Reset the session.
    cancelScan();
    ++changeCounter;
    updateBusyFlags();
    loadJob.reset();
    importCheckJob.reset(); // the import was of the take this restore replaces
    importCheckAnswered = nullptr;
    renderJob.reset();
    renderNeeded = false;
    source.reset();
    analysis.reset();
    unvoiced.reset();
    playable = {};
    snapshot.reset();
    playback.setSnapshot ({});
    notesMayBeUnreliable = false;
    preparedRate = 0.0;
    duration.store (0.0);
    playOriginal.store (false);

    active.store (newActive);
    liveAutoCorrection.store (newLiveAutoCorrection);
    graphExpanded.store (newGraphExpanded);
    timelineStart.store (newTimelineStart);

    const auto takeTempoChild = tree.getChildWithName (takeTempoType);
    takeTempoMap = readTempoPoints (takeTempoChild);
    takeTempoKey = takeTempoMap.points.size() >= 2 ? readText (takeTempoChild, sourceId) : juce::String();

    const auto choiceChild = tree.getChildWithName (tempoChoiceType);
    storedTempoChoice = {};
    storedTempoChoice.map = readTempoPoints (choiceChild);
    storedTempoChoice.variable = readText (choiceChild, modeId) != "constant";
    storedTempoChoice.stretch = readBool (choiceChild, stretchId, false);
    storedTempoChoice.sourceKey = storedTempoChoice.map.points.size() >= 2 ? readText (choiceChild, sourceId)
                                                                           : juce::String();

    asideEdits = {};
    replacedEdits.clear();
    ++replacedEditsRevision;
    for (const auto& child : tree.getChildWithName (replacedEditsType))
    {
        if (! child.hasType (archiveType))
            continue;
        if (! asideEdits.isValid())
            asideEdits = child.createCopy();
        else if (replacedEdits.size() < maxReplacedEdits)
            replacedEdits.push_back (child.createCopy());
    }

    if (archive.isValid() && error.isEmpty())
    {
        const auto result = document.restoreArchive (archive);
        if (result.failed())
            error = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : juce::String ("unknown error");
    }

    unreadArchive = {};
    unreadChildren.clear();

    if (archive.isValid() && (error.isNotEmpty() || takePartUnreadable))
    {
        if (liveWork.isValid() && ! liveWork.isEquivalentTo (archive))
            pushReplacedEdits (liveWork);
        if (liveUnread.isValid() && ! liveUnread.isEquivalentTo (archive))
            keepUnreadableAside (liveUnread);
    }

    if (error.isNotEmpty())
    {
        document.reset (SourceRecord {});
        unreadArchive = archive.createCopy();
        for (const auto* name : { &takeTempoType, &tempoChoiceType })
        {
            const auto child = tree.getChildWithName (*name);
            if (child.isValid())
                unreadChildren.push_back (child.createCopy());
        }
        status = Status::loadFailed;
        message = "This project's Manual edits could not be read (" + error
                  + "). They stay saved in the project unchanged. Import or scan a take to start new edits.";
    }
    else
    {
        const auto& record = document.source;
        const double seconds = record.sampleRate > 0.0 ? (double) record.length / record.sampleRate : 0.0;
        duration.store (std::isfinite (seconds) ? seconds : 0.0);
        if (reloadTake && sourceUsable())
        {
            status = Status::idle;
            reloadProjectTake();
        }
        else if (reloadTake)
            status = Status::idle;
        else
            status = Status::preparing;
    }

    ++changeCounter;
    updateBusyFlags();
    refreshCachedState();
}

//==============================================================================
ManualSession::SavedFlags ManualSession::savedFlags() const
{
    return { active.load(), liveAutoCorrection.load(), graphExpanded.load(), timelineStart.load() };
}

void ManualSession::refreshCachedState()
{
    auto fresh = stateWithoutReplacedEdits();
    // The stack of replaced edits can hold seventeen whole archives: it is copied only when it
    // changed, and otherwise moves from the old cached tree into the new one.
    if (cachedStackRevision != replacedEditsRevision)
    {
        cachedStack = replacedEditsTree();
        cachedStackRevision = replacedEditsRevision;
    }

    const std::lock_guard<std::mutex> lock (stateMutex);
    if (pendingRestores.load() <= 0)
    {
        if (cachedStack.isValid())
        {
            if (auto parent = cachedStack.getParent(); parent.isValid())
                parent.removeChild (cachedStack, nullptr);
            fresh.appendChild (cachedStack, nullptr);
        }
        cachedState = std::move (fresh);
        cachedAtCounter = changeCounter;
        cachedAtMs = juce::Time::getMillisecondCounterHiRes();
        cachedFlags = savedFlags();
    }
}

bool ManualSession::cachedStateIsStale() const
{
    if (changeCounter != cachedAtCounter)
        return true;
    // Flags that views and the host set without counting a change are looked at once a second.
    return juce::Time::getMillisecondCounterHiRes() - cachedAtMs > 1000.0 && ! (savedFlags() == cachedFlags);
}

juce::ValueTree ManualSession::stateForHost()
{
    const bool onMessage = onMessageThread();
    const std::lock_guard<std::mutex> lock (stateMutex);
    if (onMessage && pendingRestores.load() == 0)
        return saveState();
    return cachedState.createCopy();
}

void ManualSession::restoreFromHost (const juce::ValueTree& tree)
{
    const bool onMessage = onMessageThread();
    {
        std::unique_lock<std::mutex> lock (stateMutex);
        cachedState = tree.createCopy();
        if (onMessage && pendingRestores.load() == 0)
        {
            lock.unlock();
            applyState (tree, true);
            return;
        }

        ++pendingRestores;
        ready.store (isARA || tree.getChildWithName (archiveType).isValid());
        busy.store (true);
    }

    auto copy = tree.createCopy();
    if (onMessage)
    {
        // Restores still pending: this one queues behind them.
        std::weak_ptr<int> token = aliveToken;
        juce::MessageManager::callAsync ([this, token, copy] {
            if (auto alive = token.lock())
                applyPendingRestore (copy);
        });
    }
    else
        onMessageThreadLater ([this, copy] { applyPendingRestore (copy); });
}

void ManualSession::applyPendingRestore (const juce::ValueTree& copy)
{
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        pendingRestores = std::max (0, pendingRestores.load() - 1);
    }
    applyState (copy, true);
}

//==============================================================================
EmbeddedAudio ManualSession::embeddedAudio() const
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    return embedded;
}

void ManualSession::setEmbeddedAudio (EmbeddedAudio record)
{
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        std::swap (embedded, record);
        ++embeddedGeneration;
    }
    // `record` now holds the previous take and is released here, outside the lock.
}

juce::File ManualSession::embeddedFolder()
{
    const auto& folder = embeddedFolderOverride();
    if (folder != juce::File())
        return folder;
    return quillo::makerDataFolder().getChildFile ("Tessivo").getChildFile ("Embedded");
}

void ManualSession::setEmbeddedFolderForTesting (const juce::File& folder) { embeddedFolderOverride() = folder; }

namespace
{
// Only the names the plug-in state accepts reach the disk: the fingerprint is 1 to 64
// hexadecimal digits and the extension a dot and a few letters or digits (or none), so a
// written-out take can never name a path outside its folder.
bool isSafeTakeName (const EmbeddedAudio& record)
{
    return quillo::stateblock::isValidEmbeddedFingerprint (record.fingerprint)
           && (record.extension.isEmpty() || quillo::stateblock::isValidEmbeddedExtension (record.extension));
}
} // namespace

void ManualSession::captureEmbeddedAudio()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // A restore from a host's thread may have handed in its project's record already while its
    // document is still to be applied: until then no copy is put in and none started.
    if (pendingRestores.load() > 0)
        return;
    const bool current = ! isARA && sourceUsable() && captureHash == document.source.hash;
    if (captureJob != nullptr && ! captureJob->isFinished() && ! current)
    {
        // Still reading a take that is no longer the document's (its disk may never answer):
        // it is let go of, and the current take is copied.
        captureJob.reset();
        nextCaptureMs = 0.0;
    }
    if (captureJob != nullptr)
    {
        if (! captureJob->isFinished())
            return;
        auto copy = captureJob->takeResult();
        captureJob.reset();
        // The copy counts only for the take it was read for, and only while no record came in
        // from the host after it started; a failed one is tried again later.
        bool installed = false;
        if (copy != nullptr && current && copy->fingerprint == document.source.hash)
        {
            EmbeddedAudio previous = *copy;
            {
                const std::lock_guard<std::mutex> lock (stateMutex);
                if (embeddedGeneration == captureGeneration && pendingRestores.load() == 0)
                {
                    std::swap (embedded, previous);
                    ++embeddedGeneration;
                    installed = true;
                }
            }
        }
        if (! installed)
            nextCaptureMs = current && copy == nullptr ? now + captureRetryMs : 0.0;
        return;
    }

    if (isARA || status != Status::ready || ! sourceUsable() || now < nextCaptureMs)
        return;
    const auto hash = document.source.hash;
    {
        const std::lock_guard<std::mutex> lock (stateMutex);
        if (embedded.data != nullptr && embedded.fingerprint == hash)
            return;
        captureGeneration = embeddedGeneration;
    }
    captureHash = hash;

    const auto& path = document.source.path;
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;
    const juce::File file (path);
    // The file is opened and read on the job's thread: its disk may not answer for a long
    // time, and the message thread never waits for it.
    captureJob.reset (new BackgroundJob<EmbeddedAudio> ("Quillo capture", [file, hash] (const std::function<bool (float)>& progress)
                                                                                -> std::shared_ptr<const EmbeddedAudio>
    {
        // Only a regular file is opened, never a pipe that would wait.
        auto in = openTakeFile (file);
        if (in == nullptr || ! progress (0.0f))
            return {};
        const auto size = in->getTotalLength();
        // A file the plug-in state could not carry is not held in memory for nothing.
        if (size <= 0 || (uint64_t) size > quillo::stateblock::maxHostStateBytes)
            return {};
        auto block = std::make_shared<juce::MemoryBlock>();
        try
        {
            block->setSize ((size_t) size);
        }
        catch (const std::bad_alloc&)
        {
            return {};
        }
        if (block->getData() == nullptr || (juce::int64) block->getSize() != size)
            return {};
        // In pieces, so that a stop request is seen between them.
        constexpr juce::int64 pieceBytes = 1 << 20;
        for (juce::int64 done = 0; done < size;)
        {
            if (! progress ((float) ((double) done / (double) size)))
                return {};
            const auto want = (int) std::min (pieceBytes, size - done);
            if (in->read (static_cast<char*> (block->getData()) + done, want) != want)
                return {};
            done += want;
        }
        return std::make_shared<const EmbeddedAudio> (EmbeddedAudio { std::move (block), file.getFileExtension(), hash });
    }));
    captureJob->start();
}

juce::File ManualSession::embeddedTarget (const EmbeddedAudio& record)
{
    if (record.data == nullptr || ! isSafeTakeName (record))
        return {};
    const auto folder = embeddedFolder();
    const auto target = folder.getChildFile (record.fingerprint + record.extension);
    return target.getParentDirectory() == folder ? target : juce::File();
}

juce::File ManualSession::resolveSourceFile (bool forceEmbedded)
{
    const auto& path = document.source.path;
    const juce::File takeFile = (forceEmbedded || ! juce::File::isAbsolutePath (path)) ? juce::File() : juce::File (path);
    // The load that follows checks a copy already in place against the fingerprint, and
    // writes the embedded bytes there only once they have been decoded to that fingerprint.
    return chooseSource (takeFile, embeddedCopyTarget (embeddedAudio()),
                         [&takeFile] { return isRegularFileWithin (takeFile, takeLookUpWaitMs, {}); });
}

juce::File ManualSession::chooseSource (const juce::File& takeFile, const juce::File& copyTarget,
                                        const std::function<std::optional<bool>()>& isRegular)
{
    if (copyTarget == juce::File())
        return takeFile;
    if (takeFile == juce::File())
        return copyTarget;
    // Only a regular file that answers counts as the take's own file: a pipe or a device in its
    // place would never give the take, and a disk that does not answer may never do so.
    return isRegular != nullptr && isRegular().value_or (false) ? takeFile : copyTarget;
}

juce::File ManualSession::embeddedCopyTarget (const EmbeddedAudio& record) const
{
    if (record.data == nullptr || record.data->getSize() == 0 || record.fingerprint != document.source.hash)
        return {};
    return embeddedTarget (record);
}
} // namespace quillo::manual
