#include "core/StateBlock.h"

#include "core/UntrustedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillo::stateblock
{
namespace
{
constexpr uint32_t xmlMagic = 0x21324356; // "VC2!"
const char chunkMagic[4] = { 'Q', 'L', 'A', 'U' };
constexpr size_t maxExtensionBytes = 6;
constexpr size_t maxFingerprintBytes = 64;

bool isAsciiLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9');
}

// A zero-terminated field starting at `pos`, every byte of it passing `accepted`; false when
// no zero byte comes within `maxBytes` or a byte is refused. The bytes are checked as they
// stand, before any reading as UTF-8 could turn a damaged one into something acceptable.
template <typename Accepted>
bool readField (const uint8_t* bytes, size_t size, size_t& pos, size_t maxBytes, Accepted&& accepted, juce::String& out)
{
    size_t end = pos;
    while (end < size && bytes[end] != 0)
    {
        if (end - pos >= maxBytes || ! accepted (bytes[end], end - pos))
            return false;
        ++end;
    }
    if (end >= size)
        return false;
    out = juce::String (reinterpret_cast<const char*> (bytes + pos), end - pos);
    pos = end + 1;
    return true;
}

// JUCE's VST3 wrapper follows the plug-in's block with a trailer of its own: a zero int64,
// its private data (none for this plug-in, whose bypass is a parameter), the data's size as an
// int64 and this identifier. It strips the trailer only when that size fits; a damaged one
// leaves the whole trailer at the end of the block it hands over.
const char wrapperIdentifier[] = "JUCEPrivateData";
constexpr size_t wrapperIdentifierBytes = sizeof (wrapperIdentifier) - 1;
constexpr size_t wrapperTrailerBytes = 8 + 8 + wrapperIdentifierBytes;

// Whether the block ends in exactly such a trailer, beginning at `pos`: eight zero bytes, a
// size of any value and the identifier, nothing before or after them.
bool isWrapperTrailer (const uint8_t* bytes, size_t size, size_t pos)
{
    if (pos > size || size - pos != wrapperTrailerBytes)
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (bytes[pos + i] != 0)
            return false;
    return std::memcmp (bytes + size - wrapperIdentifierBytes, wrapperIdentifier, wrapperIdentifierBytes) == 0;
}

// The take chunk from `pos` to the end of the block; false when it is not a complete, valid
// chunk whose byte count is exactly the number of bytes that follow it, or exactly those less
// a wrapper trailer after them. A count that disagrees with them is damage all the same: taken
// at its word, a count too small would cut the take for good on the next save.
bool readTake (const uint8_t* bytes, size_t size, size_t pos, EmbeddedAudio& take)
{
    if (size - pos < sizeof (chunkMagic) || std::memcmp (bytes + pos, chunkMagic, sizeof (chunkMagic)) != 0)
        return false;
    pos += sizeof (chunkMagic);

    const auto extensionByte = [] (uint8_t c, size_t index) { return index == 0 ? c == '.' : isAsciiLetterOrDigit (c); };
    const auto fingerprintByte = [] (uint8_t c, size_t) { return isHexDigit (c); };
    juce::String extension, fingerprint;
    if (! readField (bytes, size, pos, maxExtensionBytes, extensionByte, extension) || ! isValidEmbeddedExtension (extension)
        || ! readField (bytes, size, pos, maxFingerprintBytes, fingerprintByte, fingerprint)
        || ! isValidEmbeddedFingerprint (fingerprint))
        return false;

    if (size - pos < 8)
        return false;
    const auto count = (int64_t) juce::ByteOrder::littleEndianInt64 (bytes + pos);
    pos += 8;
    if (count <= 0)
        return false;
    if ((uint64_t) count != (uint64_t) (size - pos)
        && ! ((uint64_t) count < (uint64_t) (size - pos) && isWrapperTrailer (bytes, size, pos + (size_t) count)))
        return false;

    take.data = std::make_shared<juce::MemoryBlock> (bytes + pos, (size_t) count);
    take.extension = extension;
    take.fingerprint = fingerprint;
    return true;
}

const char* const refusedText = "The saved state could not be read, so the current settings and take were kept.";
} // namespace

bool isValidEmbeddedExtension (const juce::String& extension)
{
    const int length = extension.length();
    if (length < 2 || length > 6 || extension[0] != '.')
        return false;
    for (int i = 1; i < length; ++i)
        if (! isAsciiLetterOrDigit (extension[i]))
            return false;
    return true;
}

bool isValidEmbeddedFingerprint (const juce::String& fingerprint)
{
    const int length = fingerprint.length();
    if (length < 1 || length > 64)
        return false;
    for (int i = 0; i < length; ++i)
        if (! isHexDigit (fingerprint[i]))
            return false;
    return true;
}

juce::Result write (const juce::XmlElement& xml, const EmbeddedAudio& take, juce::MemoryBlock& dest,
                    uint64_t maxBytes)
{
    juce::AudioProcessor::copyXmlToBinary (xml, dest);
    if ((uint64_t) dest.getSize() > maxBytes)
    {
        dest.reset();
        return juce::Result::fail ("The settings are too large to be saved in the project.");
    }

    if (take.data == nullptr)
    {
        // A take part that could not be read goes back exactly as it came.
        if (take.unreadable != nullptr && take.unreadable->getSize() > 0)
        {
            if ((uint64_t) dest.getSize() + (uint64_t) take.unreadable->getSize() > maxBytes)
                return juce::Result::fail ("The unreadable take stored in this project is too large to be saved "
                                           "again; the project will look for its audio file instead.");
            dest.append (take.unreadable->getData(), take.unreadable->getSize());
        }
        return juce::Result::ok();
    }

    if (take.data->getSize() == 0 || ! isValidEmbeddedExtension (take.extension)
        || ! isValidEmbeddedFingerprint (take.fingerprint))
        return juce::Result::fail ("The take could not be stored in the project; "
                                   "the project will look for its audio file instead.");

    const auto extension = take.extension.toRawUTF8();
    const auto fingerprint = take.fingerprint.toRawUTF8();
    const uint64_t extensionBytes = std::strlen (extension);
    const uint64_t fingerprintBytes = std::strlen (fingerprint);
    const uint64_t dataBytes = (uint64_t) take.data->getSize();
    const uint64_t total = (uint64_t) dest.getSize() + 4u + extensionBytes + 1u + fingerprintBytes + 1u + 8u + dataBytes;
    if (total > maxBytes)
        return juce::Result::fail ("The take is too large to be stored in the project; "
                                   "the project will look for its audio file instead.");

    // One allocation for the whole block: the take may be hundreds of megabytes.
    const auto sizeLittleEndian = juce::ByteOrder::swapIfBigEndian ((uint64_t) dataBytes);
    size_t pos = dest.getSize();
    dest.setSize ((size_t) total, false);
    auto put = [&dest, &pos] (const void* src, size_t n) {
        std::memcpy (static_cast<uint8_t*> (dest.getData()) + pos, src, n);
        pos += n;
    };
    const uint8_t zero = 0;
    put (chunkMagic, sizeof (chunkMagic));
    put (extension, (size_t) extensionBytes);
    put (&zero, 1);
    put (fingerprint, (size_t) fingerprintBytes);
    put (&zero, 1);
    put (&sizeLittleEndian, sizeof (sizeLittleEndian));
    put (take.data->getData(), (size_t) dataBytes);
    jassert (pos == (size_t) total);
    return juce::Result::ok();
}

juce::Result read (const void* data, size_t size, Contents& out)
{
    out = {};
    if (data == nullptr || size <= 8)
        return juce::Result::fail (refusedText);

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlMagic)
        return juce::Result::fail (refusedText);

    // All offsets in 64 bits: a length near 4 GB must not wrap round to a small position.
    const uint64_t length = juce::ByteOrder::littleEndianInt (bytes + 4);
    std::unique_ptr<juce::XmlElement> xml;
    size_t takePart = 0;
    const bool lengthFits = length > 0 && length <= 0x7fffffffu && 9u + length <= (uint64_t) size && bytes[8 + length] == 0;
    if (lengthFits)
    {
        xml = parseUntrustedXml (bytes + 8, (size_t) length);
        takePart = (size_t) (9u + length);
    }

    if (xml == nullptr)
    {
        // The length field or the zero byte after the text may be what is damaged while the
        // text itself is whole: a document has an end of its own. It is read from there, and
        // the take part starts after the zero byte, or right at the document's end when that
        // byte is missing and the chunk follows at once.
        const auto found = untrustedXmlDocumentLength (bytes + 8, std::min<size_t> (size - 8, 0x7fffffffu));
        if (found > 0)
            xml = parseUntrustedXml (bytes + 8, found);
        if (xml == nullptr)
        {
            // Kept as it came, with the take behind it, for the next save to carry on.
            const size_t xmlBytes = lengthFits ? (size_t) length : size - 8;
            out.unreadXml = std::make_shared<const juce::MemoryBlock> (bytes + 8, xmlBytes);
            const size_t rest = lengthFits ? (size_t) (9u + length) : size;
            if (rest < size && ! isWrapperTrailer (bytes, size, rest) && ! readTake (bytes, size, rest, out.take))
            {
                out.take = {};
                out.take.unreadable = std::make_shared<const juce::MemoryBlock> (bytes + rest, size - rest);
            }
            return juce::Result::fail (refusedText);
        }
        takePart = 8 + found;
        const bool chunkFollows = size - takePart >= sizeof (chunkMagic)
                                  && std::memcmp (bytes + takePart, chunkMagic, sizeof (chunkMagic)) == 0;
        if (! chunkFollows && takePart < size)
            ++takePart;
    }

    EmbeddedAudio take;
    if (takePart < size && isWrapperTrailer (bytes, size, takePart))
        takePart = size; // no take: only the wrapper's own trailer, which it writes afresh
    if (takePart < size && ! readTake (bytes, size, takePart, take))
    {
        // The settings and the session are intact; only the take is not. They are restored,
        // and the take's bytes are kept as they are, to be saved back unchanged.
        take = {};
        take.unreadable = std::make_shared<const juce::MemoryBlock> (bytes + takePart, size - takePart);
    }

    out.xml = std::move (xml);
    out.take = std::move (take);
    return juce::Result::ok();
}
} // namespace quillo::stateblock
