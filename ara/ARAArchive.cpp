/*
 * Lets JUCE stream code read and write a host archive through position-based byte calls, and
 * resolves archived IDs to modifications of the current document. Both streams keep their own
 * position and hand it to the host with each transfer. Reads go through a small cache, while
 * writes go straight out.
 */
#include "ara/ARAArchive.h"

namespace quillo::ara
{
ARAInputStream::ARAInputStream (ARAArchiveReader& reader) : archiveReader (reader)
{
    // A negative size from the host counts as an empty archive.
    size = std::max<juce::int64> (0, archiveReader.getArchiveSize());
}

int ARAInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;
    auto* dest = static_cast<char*> (destBuffer);
    int done = 0;
    while (done < maxBytesToRead)
    {
        // Texts are read a byte at a time: the host is asked for whole chunks instead.
        if (position < cacheStart || position >= cacheStart + (juce::int64) cacheFill)
        {
            const auto available = size - position;
            if (available <= 0)
                break;
            // With 5000 bytes in the archive, a sequential read fetches 4096 at position 0 and
            // then the last 904 at position 4096.
            const int chunk = (int) std::min<juce::int64> ((juce::int64) sizeof (cache), available);
            if (! archiveReader.readBytesFromArchive (position, chunk, cache))
            {
                // The failed call may have overwritten part of the cache, so its old range must no
                // longer be served.
                cacheFill = 0;
                break;
            }
            cacheStart = position;
            cacheFill = chunk;
        }
        const int offset = (int) (position - cacheStart);
        const int n = std::min (maxBytesToRead - done, cacheFill - offset);
        std::memcpy (dest + done, cache + offset, (size_t) n);
        done += n;
        position += n;
    }
    // A read past the end counts as a failure, as the host's reader would refuse it.
    if (done < maxBytesToRead)
        readFailed = true;
    return done;
}

bool ARAInputStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}

bool ARAOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

bool ARAOutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    if (numberOfBytes == 0)
        return true;
    if (! archiveWriter.writeBytesToArchive (position, (int64_t) numberOfBytes, dataToWrite))
        return false;
    // Moves only after success, so a failed write leaves the position where it was.
    position += (juce::int64) numberOfBytes;
    return true;
}

ARAAudioModification* ARARestoreObjectsFilter::find (const juce::String& archivedID) const
{
    if (archivedID.isEmpty())
        return nullptr;
    juce::String currentID = archivedID;
    if (! restoreAll)
    {
        // An ID the map lacks gives null; it is not tried under its own name.
        const auto it = idMap.find (archivedID);
        if (it == idMap.end())
            return nullptr;
        currentID = it->second;
    }
    for (auto* source : doc.getAudioSources())
        for (auto* modification : source->getAudioModifications())
            if (modification->getPersistentID() == currentID)
                return modification;
    return nullptr;
}
} // namespace quillo::ara
