#include "ara/AudioModification.h"
#include "ara/DocumentController.h"
#include "core/UntrustedXml.h"

// The ARA document archive: the magic text, a little-endian 64-bit record count, then for each
// audio modification its persistent ID and its session's state as XML text, every text in
// UTF-8 with a terminating 0 byte.
namespace quillo::ara
{
namespace
{
const char* const archiveMagic = "QUILLO_ARA_1";

juce::String sessionXml (const manual::ManualSession& session)
{
    const auto tree = session.saveState();
    if (! tree.isValid())
        return {};
    auto xml = tree.createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

// An archived text is outside input: a text that is not a plain document of the kind the system
// writes gives an invalid tree, which the session treats as an empty state.
juce::ValueTree parseSessionXml (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    const auto utf8 = text.toRawUTF8();
    auto xml = parseUntrustedXml (utf8, std::strlen (utf8));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}
} // namespace

bool DocumentController::doStoreObjectsToStream (ARAOutputStream& output, const ARAStoreObjectsFilter& filter)
{
    const auto modifications = filter.getAudioModificationsToStore<AudioModification>();
    const auto count = (juce::int64) modifications.size();
    if (! output.writeString (archiveMagic) || ! output.writeInt64 (count))
        return false;

    bool ok = true;
    for (size_t i = 0; i < modifications.size() && ok; ++i)
    {
        auto* modification = modifications[i];
        if (! output.writeString (modification->getPersistentID()))
            return false;
        ok = output.writeString (sessionXml (modification->session));
        notifyDocumentArchivingProgress ((float) (i + 1) / (float) count);
    }
    return ok;
}

bool DocumentController::doRestoreObjectsFromStream (ARAInputStream& input, const ARARestoreObjectsFilter& filter)
{
    if (input.readString() != archiveMagic || input.failed())
        return false;
    // The count comes from outside: nothing is sized by it, and a stream that fails ends the loop.
    const juce::int64 count = input.readInt64();
    if (input.failed() || count < 0)
        return false;

    for (juce::int64 i = 0; i < count; ++i)
    {
        if (input.failed())
            return false;
        const auto persistentID = input.readString();
        const auto xmlText = input.readString();
        if (input.failed())
            return false;

        if (auto* modification = filter.getAudioModificationToRestoreStateWithID<AudioModification> (persistentID))
        {
            modification->session.applyState (parseSessionXml (xmlText), false);
            prepare (*modification);
            notifyDocumentUnarchivingProgress ((float) ((double) (i + 1) / (double) count));
        }
    }
    return ! input.failed();
}
} // namespace quillo::ara
