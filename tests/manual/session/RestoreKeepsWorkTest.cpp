// Damaged projects restored into the processor over work the instance holds, each case in a
// per-user folder of its own: the instance's take and edits are kept aside, what the project
// holds comes back as far as its bytes allow, and whatever could not be read is saved back
// byte for byte.

#include "SessionTestSupport.h"
#include "core/StateBlock.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

using quillo::manual::ManualSession;
using Status = ManualSession::Status;
using namespace sessiontest;

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

juce::String notesOf (const ManualSession& s) { return s.document.toArchive().getChildWithName ("NOTES").toXmlString(); }
juce::String notesOf (const juce::ValueTree& archive) { return archive.getChildWithName ("NOTES").toXmlString(); }

struct Host
{
    std::unique_ptr<QuilloAudioProcessor> processor = std::make_unique<QuilloAudioProcessor>();
    quillo::tools::RollingPlayHead head;

    Host() { EXPECT_TRUE (quillo::tools::prepareProcessor (*processor, head, 2, rate, blockSize, false)); }
    ManualSession& session() { return processor->session; }
    void restore (const juce::MemoryBlock& block) { processor->setStateInformation (block.getData(), (int) block.getSize()); }
    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }
};

bool settle (ManualSession& s) { return runUntil ([&] { return ! s.hasLoadJob() && ! s.isBusy(); }, 60.0); }

// Imports the take, moves its first note by `semitones` and waits for the render.
void importAndEdit (Host& host, const juce::File& take, double semitones)
{
    auto& s = host.session();
    s.active.store (true);
    ASSERT_TRUE (importAndWait (s, take)) << s.statusText();
    ASSERT_TRUE (s.document.movePitch ({ s.document.getNote (0).id }, semitones));
    s.markEdited();
    ASSERT_TRUE (waitForRender (s)) << s.statusText();
    ASSERT_TRUE (runUntil ([&] { return s.embeddedAudio().data != nullptr; }, 5.0));
}

// A project of a sung take with its first note edited; the take's own file stays where it was written.
struct Project
{
    juce::File takeFile;
    juce::MemoryBlock block;
    juce::String notes;
    size_t xmlEnd = 0; // where the take part starts
    size_t countAt = 0; // where the take's byte count is
    juce::String fingerprint;
};

Project makeProject (const juce::File& file, const std::vector<double>& sung)
{
    Project p;
    p.takeFile = file;
    writeWav (file, { makeOffGridTake (rate, sung).samples }, rate);
    Host host;
    importAndEdit (host, file, 1.0);
    p.block = host.save();
    p.notes = notesOf (host.session());
    const auto record = host.session().embeddedAudio();
    p.fingerprint = record.fingerprint;
    p.xmlEnd = 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (p.block.getData()) + 4);
    p.countAt = p.xmlEnd + 4 + (size_t) record.extension.length() + 1 + (size_t) record.fingerprint.length() + 1;
    EXPECT_EQ (p.countAt + 8 + record.data->getSize(), p.block.getSize());
    return p;
}

juce::MemoryBlock takePartOf (const juce::MemoryBlock& block)
{
    const auto xmlEnd = 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    return xmlEnd < block.getSize() ? juce::MemoryBlock (static_cast<const char*> (block.getData()) + xmlEnd, block.getSize() - xmlEnd)
                                    : juce::MemoryBlock();
}

juce::ValueTree sessionTreeOf (const juce::MemoryBlock& block)
{
    quillo::stateblock::Contents contents;
    if (quillo::stateblock::read (block.getData(), block.getSize(), contents).failed())
        return {};
    return juce::ValueTree::fromXml (*contents.xml).getChildWithName ("QUILLO_MANUAL_SESSION");
}

// The project with its Manual archive in a schema no version of the plug-in reads.
juce::MemoryBlock withUnreadableArchive (const Project& p)
{
    quillo::stateblock::Contents contents;
    EXPECT_TRUE (quillo::stateblock::read (p.block.getData(), p.block.getSize(), contents).wasOk());
    auto* archive = contents.xml->getChildByName ("QUILLO_MANUAL_SESSION")->getChildByName ("QUILLO_MANUAL");
    archive->setAttribute ("schema", 99);
    juce::MemoryBlock block;
    EXPECT_TRUE (quillo::stateblock::write (*contents.xml, contents.take, block).wasOk());
    return block;
}

// The project with one byte of its take part changed.
juce::MemoryBlock withByte (const Project& p, size_t at, uint8_t value)
{
    auto block = p.block;
    static_cast<uint8_t*> (block.getData())[at] = value;
    return block;
}

bool holdsArchiveOfSchema (const juce::ValueTree& stack, int schema)
{
    for (const auto& child : stack)
        if ((int) child.getProperty ("schema") == schema)
            return true;
    return false;
}
} // namespace

// A restore that cannot bring the project back whole puts the instance's own take and edits
// aside: "Restore earlier edits" brings them back once their take is in place again.
TEST (RestoreKeepsWork, aDamagedRestoreOverLiveWorkKeepsItAside)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir.getChildFile ("Lead.wav"), { 57.3, 60.65, 62.25 });
    const auto otherTake = maker.dir.getChildFile ("Other.wav");
    writeWav (otherTake, { makeOffGridTake (rate, { 55.2, 59.4 }).samples }, rate);

    struct Row { const char* what; bool sameTake; bool unreadableArchive; };
    const Row rows[] = {
        { "an unreadable archive over another take", false, true },
        { "an unreadable archive over newer edits of the same take", true, true },
        { "a damaged take part over newer edits of the same take", true, false },
    };
    for (const auto& row : rows)
    {
        ScratchFolder user;
        Host host;
        auto& s = host.session();
        importAndEdit (host, row.sameTake ? project.takeFile : otherTake, row.sameTake ? -2.0 : -1.0);
        const auto live = notesOf (s);
        ASSERT_NE (live, project.notes);

        const auto damaged = row.unreadableArchive ? withUnreadableArchive (project)
                                                   : withByte (project, project.xmlEnd + 5, '-'); // ".w-v"
        host.restore (damaged);
        ASSERT_TRUE (settle (s)) << row.what;
        ASSERT_TRUE (s.replacedEditsSlot().isValid()) << row.what << ": the live edits are kept aside";
        EXPECT_EQ (notesOf (s.replacedEditsSlot()), live) << row.what;

        if (row.unreadableArchive)
        {
            EXPECT_EQ (s.getStatus(), Status::loadFailed) << row.what;
            // Every save writes the unreadable archive, and the live edits with it.
            const auto saved = sessionTreeOf (host.save());
            EXPECT_EQ ((int) saved.getChildWithName ("QUILLO_MANUAL").getProperty ("schema"), 99) << row.what;
            EXPECT_EQ (notesOf (saved.getChildWithName ("REPLACED_EDITS").getChild (0)), live) << row.what;
            ASSERT_TRUE (importAndWait (s, row.sameTake ? project.takeFile : otherTake)) << row.what << ": " << s.statusText();
        }
        else
        {
            ASSERT_TRUE (waitForRender (s)) << row.what << ": " << s.statusText();
            EXPECT_EQ (notesOf (s), project.notes) << row.what << ": the project's edits are restored";
        }

        ASSERT_TRUE (s.restoreEarlierEdits()) << row.what << ": " << s.statusText();
        EXPECT_EQ (notesOf (s), live) << row.what << ": the live edits are back";
        if (row.unreadableArchive)
        {
            EXPECT_TRUE (s.statusText().endsWith ("The earlier edits are back.")) << row.what << ": " << s.statusText();
        }
        const auto saved = sessionTreeOf (host.save());
        if (row.unreadableArchive)
        {
            EXPECT_TRUE (holdsArchiveOfSchema (saved.getChildWithName ("REPLACED_EDITS"), 99))
                << row.what << ": the unreadable archive is still saved with the project";
        }
    }
}

// A project whose archive cannot be read, then a new take: every later save still carries the
// archive, as the message promised, while the new take's edits take the document's place.
TEST (RestoreKeepsWork, anUnreadableArchiveStaysSavedAfterANewTake)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir.getChildFile ("Lead.wav"), { 57.3, 60.65, 62.25 });
    const auto otherTake = maker.dir.getChildFile ("Other.wav");
    writeWav (otherTake, { makeOffGridTake (rate, { 55.2, 59.4 }).samples }, rate);
    ScratchFolder user;
    const auto damaged = withUnreadableArchive (project);
    const auto unread = sessionTreeOf (damaged).getChildWithName ("QUILLO_MANUAL");

    Host host;
    auto& s = host.session();
    host.restore (damaged);
    ASSERT_TRUE (settle (s));
    EXPECT_EQ (s.getStatus(), Status::loadFailed);
    EXPECT_TRUE (s.statusText().contains ("They stay saved in the project unchanged")) << s.statusText();
    ASSERT_TRUE (importAndWait (s, otherTake)) << s.statusText();

    for (int save = 0; save < 3; ++save)
    {
        const auto tree = sessionTreeOf (host.save());
        EXPECT_EQ (tree.getChildWithName ("QUILLO_MANUAL").getChildWithName ("SOURCE").getProperty ("name").toString(), "Other")
            << save;
        const auto stack = tree.getChildWithName ("REPLACED_EDITS");
        ASSERT_EQ (stack.getNumChildren(), 1) << save;
        EXPECT_TRUE (stack.getChild (0).isEquivalentTo (unread)) << save << ": the unreadable archive, unchanged";

        // Restored into a new instance the stack comes back, and is saved again.
        Host next;
        next.restore (host.save());
        ASSERT_TRUE (settle (next.session()));
        ASSERT_TRUE (next.session().replacedEditsSlot().isValid());
        EXPECT_TRUE (next.session().replacedEditsSlot().isEquivalentTo (unread));
    }
}

// Each damaged count of the take, each damaged length field and terminator, and a fingerprint
// with a byte that is no hexadecimal digit: restored over a fresh instance whose take file is
// gone, saved, and the saved take part compared byte for byte with what the project held.
TEST (RestoreKeepsWork, damagedCountsFramingAndFingerprintsKeepTheTakeAndTheEdits)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir.getChildFile ("Lead.wav"), { 57.3, 60.65, 62.25 });
    ASSERT_TRUE (project.takeFile.deleteFile());
    const auto takePart = takePartOf (project.block);
    const auto count = (uint64_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (project.block.getData()) + project.countAt);

    struct Row { std::string what; juce::MemoryBlock block; bool takeReadable; };
    std::vector<Row> rows;
    for (uint64_t wrong : { count - 1, count + 1, count ^ 0x8000u, count / 2, (uint64_t) 1000, count << 1 })
    {
        auto block = project.block;
        const auto le = juce::ByteOrder::swapIfBigEndian (wrong);
        block.copyFrom (&le, (int) project.countAt, 8);
        rows.push_back ({ "take count " + std::to_string (wrong) + " for " + std::to_string (count), block, false });
    }
    const auto length = (uint32_t) (project.xmlEnd - 9);
    for (uint32_t wrong : { length - 1, length + 1, 0u, length ^ 0x10u, length + 100000u, 0xffffffffu })
    {
        auto block = project.block;
        const auto le = juce::ByteOrder::swapIfBigEndian (wrong);
        block.copyFrom (&le, 4, 4);
        rows.push_back ({ "length field " + std::to_string (wrong) + " for " + std::to_string (length), block, true });
    }
    rows.push_back ({ "terminator 'x'", withByte (project, project.xmlEnd - 1, 'x'), true });
    {
        auto block = project.block;
        block.removeSection (project.xmlEnd - 1, 1);
        rows.push_back ({ "terminator missing", block, true });
    }
    rows.push_back ({ "the fingerprint's last byte not UTF-8", withByte (project, project.countAt - 2, 0xff), false });
    rows.push_back ({ "a fingerprint byte 'g'", withByte (project, project.countAt - 3, 'g'), false });

    for (const auto& row : rows)
    {
        ScratchFolder user;
        Host host;
        auto& s = host.session();
        host.restore (row.block);
        ASSERT_TRUE (settle (s)) << row.what;
        EXPECT_EQ (notesOf (s), project.notes) << row.what << ": every note edit";
        EXPECT_TRUE (s.active.load()) << row.what;
        if (row.takeReadable)
        {
            ASSERT_TRUE (waitForRender (s)) << row.what << ": " << s.statusText();
            EXPECT_TRUE (s.statusText().startsWith ("Lead  ")) << row.what << ": " << s.statusText();
        }
        else
            EXPECT_EQ (s.getStatus(), Status::sourceMissing) << row.what;

        const auto saved = host.save();
        const auto expected = row.takeReadable ? takePart : takePartOf (row.block);
        EXPECT_EQ (takePartOf (saved), expected) << row.what << ": the take part, byte for byte";
        EXPECT_EQ (notesOf (sessionTreeOf (saved).getChildWithName ("QUILLO_MANUAL")), project.notes) << row.what;

        // Nothing but the take itself, under its own fingerprint, is written out.
        juce::Array<juce::File> written;
        ManualSession::embeddedFolder().findChildFiles (written, juce::File::findFiles, false, "*");
        for (const auto& f : written)
            EXPECT_EQ (f.getFileName(), project.fingerprint + ".wav") << row.what;
    }
}

// After a restore from the embedded copy and a save, the project still names the user's own
// file and the take keeps its name, also when restored for another user.
TEST (RestoreKeepsWork, theProjectKeepsTheUsersPathAndNameAfterAnEmbeddedRestore)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir.getChildFile ("Lead.wav"), { 57.3, 60.65, 62.25 });
    ASSERT_TRUE (project.takeFile.deleteFile());

    juce::MemoryBlock saved = project.block;
    for (int user = 0; user < 2; ++user)
    {
        ScratchFolder folder;
        Host host;
        auto& s = host.session();
        host.restore (saved);
        ASSERT_TRUE (waitForRender (s)) << user << ": " << s.statusText();
        EXPECT_TRUE (s.statusText().startsWith ("Lead  ")) << user << ": " << s.statusText();
        saved = host.save();
        const auto source = sessionTreeOf (saved).getChildWithName ("QUILLO_MANUAL").getChildWithName ("SOURCE");
        EXPECT_EQ (source.getProperty ("path").toString(), project.takeFile.getFullPathName()) << user;
        EXPECT_EQ (source.getProperty ("name").toString(), "Lead") << user;
        EXPECT_EQ (takePartOf (saved), takePartOf (project.block)) << user;
    }
}

// Hidden partial copies that an ended host left in the folder of written-out takes are removed
// when a session next writes there; a partial copy still being written is left alone.
TEST (RestoreKeepsWork, leftoverPartialCopiesAreRemovedOnTheNextWrite)
{
    ScratchFolder maker;
    const auto project = makeProject (maker.dir.getChildFile ("Lead.wav"), { 57.3, 60.65, 62.25 });
    ASSERT_TRUE (project.takeFile.deleteFile());
    ScratchFolder user;
    const auto folder = ManualSession::embeddedFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto stale = folder.getChildFile (".7f3a9c01d2e4b5a6-" + project.fingerprint + ".wav");
    const auto staleOther = folder.getChildFile (".1b-0123456789abcdef.flac");
    const auto recent = folder.getChildFile (".5e5e5e-" + project.fingerprint + ".wav");
    const auto notAPart = folder.getChildFile (".notes-of-mine.txt");
    const auto hoursAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (3);
    for (const auto& f : { stale, staleOther, recent, notAPart })
        ASSERT_TRUE (f.replaceWithText ("partial")) << f.getFileName();
    for (const auto& f : { stale, staleOther, notAPart })
        ASSERT_TRUE (f.setLastModificationTime (hoursAgo)) << f.getFileName();

    Host host;
    host.restore (project.block);
    ASSERT_TRUE (waitForRender (host.session())) << host.session().statusText();
    EXPECT_FALSE (stale.exists());
    EXPECT_FALSE (staleOther.exists());
    EXPECT_TRUE (recent.exists()) << "a copy that may still be written is left alone";
    EXPECT_TRUE (notAPart.exists()) << "only partial copies are removed";
    EXPECT_TRUE (folder.getChildFile (project.fingerprint + ".wav").existsAsFile());
}
