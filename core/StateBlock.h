#pragma once

#include "core/EmbeddedAudio.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace quillo::stateblock
{
// The plug-in state block: JUCE's binary XML ("VC2!", 32-bit length, the XML text, a zero
// byte), optionally followed by the take chunk: "QLAU", the extension and a zero byte, the
// fingerprint and a zero byte, the 64-bit little-endian byte count, the file's bytes.

// Hosts hand state blocks back with 32-bit signed sizes, and JUCE's VST3 wrapper adds a
// trailer of its own; a larger block could be saved but never restored.
inline constexpr uint64_t maxHostStateBytes = 0x7fffffffu - 64u;

// ".wav", ".flac": a dot and 1 to 5 ASCII letters or digits.
bool isValidEmbeddedExtension (const juce::String& extension);
// The take's fingerprint as the import makes it: 1 to 64 hexadecimal digits. It names a file
// when the take is written out again, so nothing else is accepted.
bool isValidEmbeddedFingerprint (const juce::String& fingerprint);

// Replaces `dest` with the block for `xml`, followed by the take chunk when `take` has data,
// or else by the take's unreadable bytes as they were read.
// The chunk is written only when it would be accepted on reload and the whole block fits in
// `maxBytes`; otherwise the block ends after the XML part and the result says why, as a
// sentence for the user. Any thread.
juce::Result write (const juce::XmlElement& xml, const EmbeddedAudio& take, juce::MemoryBlock& dest,
                    uint64_t maxBytes = maxHostStateBytes);

struct Contents
{
    std::unique_ptr<juce::XmlElement> xml;
    EmbeddedAudio take; // empty when the block has no chunk
    // When a block of this kind is refused because its XML does not parse: the text as it came
    // (from the magic's length, or to the block's end when that length cannot be trusted), and
    // in `take` what followed it, read as above. The user's work may be in them.
    std::shared_ptr<const juce::MemoryBlock> unreadXml {};
};

// Reads a whole block, never a byte outside [data, data + size). It succeeds when a whole XML
// document follows the magic and parses: where the length field and the zero byte after the
// text agree with it, and also where either is damaged, as the document's own end says where
// it stops. What follows it is the take when it is a complete, valid take chunk whose byte
// count is exactly the number of bytes after it, or those less a whole JUCE wrapper trailer
// (eight zero bytes, a size, "JUCEPrivateData") that the wrapper left because its size was
// damaged; such a trailer alone after the XML is no take at all. Anything else there (a block
// cut inside the take, a damaged chunk header, a count that disagrees with the bytes present)
// is kept whole in `take.unreadable`, which `write` puts back unchanged. On failure `out` is left empty, but for
// `unreadXml` and `take` when the XML alone is what failed, and the result says why. Any thread.
juce::Result read (const void* data, size_t size, Contents& out);
} // namespace quillo::stateblock

namespace quillo
{
// The last problem a state save or restore met, as a sentence the editor can show; empty
// when the last one went well. Any thread.
class StateNotice
{
public:
    void setSaveProblem (const juce::String& text)    { const std::lock_guard<std::mutex> l (mutex); saveProblem = text; }
    void setRestoreProblem (const juce::String& text) { const std::lock_guard<std::mutex> l (mutex); restoreProblem = text; }
    juce::String lastSaveProblem() const    { const std::lock_guard<std::mutex> l (mutex); return saveProblem; }
    juce::String lastRestoreProblem() const { const std::lock_guard<std::mutex> l (mutex); return restoreProblem; }

private:
    mutable std::mutex mutex;
    juce::String saveProblem, restoreProblem;
};
} // namespace quillo
