/*
 * Checks the byte layout of the document archive and what storing, restoring and cloning do to the
 * sessions of audio modifications. Archives are either written by a simulated host or put together
 * by hand, then restored into a host whose modifications are found by persistent ID. The notes and
 * the live correction flag serve as marks that show which record reached which session. Tests of
 * failure also check what was left alone, not just that the call returned false.
 */
#include "AraFixtures.h"
#include "SimulatedHost.h"

#include <gtest/gtest.h>

using namespace arahost;

namespace
{
std::vector<float> notePitches (const quillo::manual::ManualSession& session)
{
    std::vector<float> result;
    for (const auto& n : session.document.getNotes())
        result.push_back (n.centre);
    return result;
}

// Everything up to and including the first record of `archive`.
juce::MemoryBlock bytesUpTo (const juce::MemoryBlock& archive, size_t count)
{
    // The clamp keeps the copy inside the archive when count is larger than its size.
    return juce::MemoryBlock (archive.getData(), std::min (count, archive.getSize()));
}

// The count is passed apart from the records, so that a test can write a header that disagrees
// with what follows it.
juce::MemoryBlock archiveOf (std::initializer_list<std::pair<juce::String, juce::String>> records, int64_t count)
{
    juce::MemoryOutputStream out;
    // writeString ends the text with a zero byte, so the magic takes 13 bytes and the count 8; the
    // first record begins at byte 21.
    out.writeString ("QUILLO_ARA_1");
    out.writeInt64 (count);
    for (const auto& [id, xml] : records)
    {
        out.writeString (id);
        out.writeString (xml);
    }
    return out.getMemoryBlock();
}
} // namespace

TEST (AraArchive, emptySelectionIsTheMagicAndAZeroCount)
{
    SimulatedHost host;
    MemoryArchive archive;
    ASSERT_TRUE (host.store (archive, {}));
    // Twelve characters, their terminator and eight zero bytes of count give 21 bytes in all.
    const uint8_t expected[] = { 'Q', 'U', 'I', 'L', 'L', 'O', '_', 'A', 'R', 'A', '_', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    ASSERT_EQ (archive.bytes.getSize(), sizeof (expected));
    EXPECT_EQ (std::memcmp (archive.bytes.getData(), expected, sizeof (expected)), 0);
}

TEST (AraArchive, storeAndRestoreCarryEveryModificationsEditsByPersistentID)
{
    MemoryArchive archive;
    juce::String firstXml;
    {
        // The first host is gone at the end of this scope, so the second one can get the state
        // from the archive alone.
        SimulatedHost host;
        auto* source = host.addSource ("src", 48000.0, 1, 48000 * 4);
        auto* a = host.addModification (source, "mod-a");
        auto* b = host.addModification (source, "mod-b");
        arafixtures::giveNotes (a->session);
        b->session.liveAutoCorrection = false;
        ASSERT_TRUE (host.storeAll (archive));
        // Progress is reported once per record as the share done: 1/2, then 2/2.
        EXPECT_EQ (host.archivingProgress, (std::vector<float> { 0.5f, 1.0f }));
        firstXml = a->session.saveState().createXml()->toString();
    }

    // The archive's own layout: magic, count 2, then ID and XML text per record.
    juce::MemoryInputStream in (archive.bytes, false);
    EXPECT_EQ (in.readString(), "QUILLO_ARA_1");
    EXPECT_EQ (in.readInt64(), 2);
    EXPECT_EQ (in.readString(), "mod-a");
    const auto xml = in.readString();
    EXPECT_EQ (xml, firstXml);
    EXPECT_TRUE (xml.startsWith ("<?xml")) << "JUCE's default XML text with its declaration";
    EXPECT_TRUE (xml.contains ("\r\n"));
    EXPECT_EQ (in.readString(), "mod-b");

    SimulatedHost later;
    auto* source = later.addSource ("src", 48000.0, 1, 48000 * 4);
    // The modifications are added in the opposite order to the archive, so matching by position
    // instead of by ID would swap their states.
    auto* b = later.addModification (source, "mod-b");
    auto* a = later.addModification (source, "mod-a");
    ASSERT_TRUE (later.restore (archive));
    EXPECT_EQ (notePitches (a->session), (std::vector<float> { 60.0f, 62.0f, 64.0f }));
    EXPECT_TRUE (notePitches (b->session).empty());
    EXPECT_FALSE (b->session.liveAutoCorrection.load());
    EXPECT_EQ (later.unarchivingProgress, (std::vector<float> { 0.5f, 1.0f }));
    EXPECT_NE (a->session.contentChanged, nullptr) << "restored modifications are connected again";
}

TEST (AraArchive, failedWriteStopsTheStoreAtOnce)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000);
    auto* a = host.addModification (source, "mod-a");
    host.addModification (source, "mod-b");
    arafixtures::giveNotes (a->session);

    // Byte 5 lies in the magic, 15 in the count and 23 in the first ID, which fills bytes 21 to 26
    // with its terminator; 200 lies beyond that ID.
    for (int64_t failAt : { (int64_t) 5, (int64_t) 15, (int64_t) 23, (int64_t) 200 })
    {
        MemoryArchive archive;
        archive.failFromByte = failAt;
        host.archivingProgress.clear();
        EXPECT_FALSE (host.storeAll (archive)) << failAt;
        EXPECT_LE ((int64_t) archive.bytes.getSize(), failAt) << failAt;
        // One value is allowed because the first record may have been completed before the
        // failure; a second would mean that writing went on.
        EXPECT_LE (host.archivingProgress.size(), 1u) << "nothing more is written after a failure";
    }
}

TEST (AraArchive, restoreRefusesForeignAndBrokenArchivesKeepingWhatWasReadBefore)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000 * 4);
    auto* a = host.addModification (source, "mod-a");
    auto* b = host.addModification (source, "mod-b");
    arafixtures::giveNotes (a->session);
    MemoryArchive good;
    ASSERT_TRUE (host.storeAll (good));

    SimulatedHost target;
    auto* targetSource = target.addSource ("src", 48000.0, 1, 48000 * 4);
    auto* ta = target.addModification (targetSource, "mod-a");
    auto* tb = target.addModification (targetSource, "mod-b");
    // Only the second target modification starts with notes. Three notes in the first later prove
    // that its record was applied, and three in the second that it was left alone.
    arafixtures::giveNotes (tb->session, "take-b");

    MemoryArchive foreign;
    foreign.bytes = archiveOf ({}, 0);
    // Byte 6 is the first underscore of the magic. Changing it leaves the length and the zero
    // count as they were, so the magic alone is the ground for refusal.
    static_cast<char*> (foreign.bytes.getData())[6] = 'X';
    EXPECT_FALSE (target.restore (foreign));
    EXPECT_EQ (notePitches (tb->session).size(), 3u) << "nothing changes";

    // Cut inside the second record: the first stays applied, the second is not touched.
    const auto firstRecordEnd = 21 + 6 + (size_t) a->session.saveState().createXml()->toString().getNumBytesAsUTF8() + 1;
    MemoryArchive cut;
    // Ten bytes more hold the whole second ID, six bytes with its terminator, and the first four
    // bytes of its XML.
    cut.bytes = bytesUpTo (good.bytes, firstRecordEnd + 10);
    EXPECT_FALSE (target.restore (cut));
    EXPECT_EQ (notePitches (ta->session).size(), 3u);
    EXPECT_EQ (notePitches (tb->session).size(), 3u);
    juce::ignoreUnused (b);

    // A count no archive can hold is never used to size anything; the short stream ends it.
    for (int64_t count : { std::numeric_limits<int64_t>::max(), (int64_t) 1 << 40, (int64_t) -1 })
    {
        MemoryArchive huge;
        // One record stands behind every count. The two large counts run out of data after it, and
        // the negative one has to be refused as well.
        huge.bytes = archiveOf ({ { "mod-a", "" } }, count);
        EXPECT_FALSE (target.restore (huge)) << count;
    }
}

TEST (AraArchive, recordsApplyInOrderSkippingUnknownIDsAndTreatingEmptyTextAsNoState)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000 * 4);
    auto* a = host.addModification (source, "mod-a");
    arafixtures::giveNotes (a->session);
    const auto withNotes = a->session.saveState().createXml()->toString();

    // The property is changed on a copy, which leaves the tree that saveState returned untouched.
    juce::ValueTree other = a->session.saveState().createCopy();
    other.setProperty ("liveAutoCorrection", false, nullptr);
    const auto later = other.createXml()->toString();

    MemoryArchive twice;
    twice.bytes = archiveOf ({ { "mod-a", withNotes }, { "nobody", withNotes }, { "mod-a", later } }, 3);
    // Set to true first, so that the false found after the restore must come from the last record.
    a->session.liveAutoCorrection = true;
    ASSERT_TRUE (host.restore (twice));
    EXPECT_FALSE (a->session.liveAutoCorrection.load()) << "the later record wins";
    EXPECT_EQ (notePitches (a->session).size(), 3u);
    // Three records were read but only the two for mod-a report progress.
    EXPECT_EQ (host.unarchivingProgress.size(), 2u) << "the unmapped record is skipped silently";

    MemoryArchive empty;
    // An empty text is still a complete record, so the restore succeeds.
    empty.bytes = archiveOf ({ { "mod-a", "" } }, 1);
    EXPECT_TRUE (host.restore (empty));
    EXPECT_FALSE (a->session.active.load()) << "an empty text restores as a session with no state";

    MemoryArchive hostile;
    hostile.bytes = archiveOf ({ { "mod-a", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>" } }, 1);
    EXPECT_TRUE (host.restore (hostile));
}

TEST (AraArchive, cloneStartsWithTheNotesOfTheModificationItCopies)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000 * 4);
    auto* original = host.addModification (source, "mod-a");
    arafixtures::giveNotes (original->session);
    // The copy is compared before anything is edited; removing a note from the clone afterwards
    // must leave the original's three in place.
    auto* clone = host.cloneModification (original, "mod-a-copy");
    EXPECT_EQ (notePitches (clone->session), notePitches (original->session));
    EXPECT_TRUE (clone->session.isBoundToARA());
    EXPECT_TRUE (clone->session.active.load());
    EXPECT_FALSE (clone->session.hasSource()) << "its take comes from the source";

    // Independent from then on.
    clone->session.document.removeNotes ({ clone->session.document.getNote (0).id });
    EXPECT_EQ (notePitches (original->session).size(), 3u);
}
