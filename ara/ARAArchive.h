#pragma once

#include "ara/ARAHostInterfaces.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

// The host's archive bytes as JUCE streams, and the host's choice of what a store or restore
// covers. Message thread.
namespace quillo::ara
{
class ARAInputStream : public juce::InputStream
{
public:
    explicit ARAInputStream (ARAArchiveReader& reader);

    // True once any read could not be served in full; it stays true.
    bool failed() const noexcept { return readFailed; }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    ARAArchiveReader& archiveReader;
    juce::int64 size = 0;
    juce::int64 position = 0;
    bool readFailed = false;
    char cache[4096];
    juce::int64 cacheStart = 0;
    int cacheFill = 0;
};

class ARAOutputStream : public juce::OutputStream
{
public:
    explicit ARAOutputStream (ARAArchiveWriter& writer) : archiveWriter (writer) {}

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* dataToWrite, size_t numberOfBytes) override;

private:
    ARAArchiveWriter& archiveWriter;
    juce::int64 position = 0;
};

// The audio modifications a store covers, in the host's order.
class ARAStoreObjectsFilter
{
public:
    explicit ARAStoreObjectsFilter (std::vector<ARAAudioModification*> modifications)
        : toStore (std::move (modifications))
    {
    }

    template <typename ModificationType = ARAAudioModification>
    std::vector<ModificationType*> getAudioModificationsToStore() const
    {
        std::vector<ModificationType*> result;
        result.reserve (toStore.size());
        for (auto* m : toStore)
            result.push_back (static_cast<ModificationType*> (m));
        return result;
    }

private:
    std::vector<ARAAudioModification*> toStore;
};

// Maps the persistent IDs found in an archive to the modifications of the current document
// that take their state. Without a map every archived ID restores the modification of the same
// ID; with one, only the mapped IDs are restored.
class ARARestoreObjectsFilter
{
public:
    explicit ARARestoreObjectsFilter (const ARADocument& document) : doc (document), restoreAll (true) {}
    ARARestoreObjectsFilter (const ARADocument& document, std::map<juce::String, juce::String> archivedToCurrent)
        : doc (document), idMap (std::move (archivedToCurrent)), restoreAll (false)
    {
    }

    template <typename ModificationType = ARAAudioModification>
    ModificationType* getAudioModificationToRestoreStateWithID (const juce::String& archivedID) const
    {
        return static_cast<ModificationType*> (find (archivedID));
    }

private:
    ARAAudioModification* find (const juce::String& archivedID) const;

    const ARADocument& doc;
    std::map<juce::String, juce::String> idMap;
    bool restoreAll;
};
} // namespace quillo::ara
