// Projects whose take must come back, reloaded by the built Tessivo.vst3 as a host reloads
// them: the take file is gone (the project was made in a folder that no longer exists), so the
// edited take can only play from the copy the project carries. What plays is measured.
#include "HostedTake.h"
#include "PluginHost.h"
#include "Vst3Direct.h"
#include "core/StateBlock.h"
#include "manual/session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vst3direct;

namespace
{
constexpr double rate = 48000.0;

// A project made once: the take imported, every note moved up two semitones, saved with the take.
const hostedtake::Project& project()
{
    static const auto made = hostedtake::makeEditedProject (rate, 2.0, false);
    return made;
}

struct Reloaded
{
    double pitchOfMovedNote = 0.0;  // median MIDI pitch of the first note as it plays
    juce::MemoryBlock savedAgain;   // the processor's state the next save gives
};

// Loads a fresh instance, restores `component`, waits as an offline export does, then plays
// the first 0.7 s of the take through it.
Reloaded reload (const juce::MemoryBlock& component)
{
    Reloaded out;
    juce::String error;
    auto plugin = pluginhost::load (rate, 512, &error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return out;
    plugin->prepareToPlay (rate, 512);
    pluginhost::pump (20);
    EXPECT_TRUE (pluginhost::restoreComponent (*plugin, component));
    pluginhost::pump (50);
    Processor processor (*plugin);
    EXPECT_TRUE (processor.valid());
    if (! processor.valid())
        return out;
    {
        std::vector<std::vector<float>> scratch (2, std::vector<float> (512));
        Transport stopped;
        stopped.rate = rate;
        stopped.rolling = false;
        processor.call (scratch, 0, 512, stopped.context(), nullptr, Vst::kOffline);
    }
    // The offline wait ends once the take is in; its render may still be on its way.
    for (int i = 0; i < 200; ++i)
        pluginhost::pump (10);
    plugin->releaseResources();
    plugin->prepareToPlay (rate, 512);
    pluginhost::pump (20);

    const auto total = (int) (0.7 * rate);
    const auto& take = project().take;
    std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) total));
    Transport transport;
    transport.rate = rate;
    for (int start = 0; start < total; start += 512)
    {
        const int n = std::min (512, total - start);
        for (int i = 0; i < n; ++i)
        {
            const auto at = (size_t) (transport.position + i);
            audio[0][(size_t) (start + i)] = audio[1][(size_t) (start + i)] = at < take.size() ? take[at] : 0.0f;
        }
        processor.call (audio, start, n, transport.context(), nullptr);
        transport.advance (n);
    }
    plugin->releaseResources();
    out.pitchOfMovedNote = sessiontest::medianMidi (audio[0], rate, 0.40, 0.55);
    out.savedAgain = hostedtake::processorStateOf (*plugin);
    return out;
}

// The first note, sung at MIDI 57.3 and moved up two semitones: the edited take plays when it
// sounds well above where it was sung.
constexpr double sungPitch = 57.3;
bool playsTheEdit (const Reloaded& r) { return r.pitchOfMovedNote > sungPitch + 1.5; }

quillo::stateblock::Contents contentsOf (const juce::MemoryBlock& block)
{
    quillo::stateblock::Contents contents;
    quillo::stateblock::read (block.getData(), block.getSize(), contents);
    return contents;
}

juce::MemoryBlock appended (const juce::MemoryBlock& block, const juce::MemoryBlock& tail)
{
    juce::MemoryBlock out (block);
    out.append (tail.getData(), tail.getSize());
    return out;
}

// The wrapper's trailer as it writes it (no private data: the plug-in's bypass is a
// parameter), with the size field given.
juce::MemoryBlock trailer (juce::int64 storedSize)
{
    juce::MemoryOutputStream out;
    out.writeInt64 (0);
    out.writeInt64 (storedSize);
    out.write (pluginhost::wrapperMagic.data(), pluginhost::wrapperMagic.size());
    return out.getMemoryBlock();
}
} // namespace

// A damaged size in the wrapper's trailer leaves the trailer on the block the processor gets:
// an intact take before it still plays, and the next save carries it. Shapes that only look
// like a trailer, or a take cut or miscounted before one, are never read as a take.
TEST (TakesThroughHost, anIntactTakeBeforeATrailerWithADamagedSizePlays)
{
    const auto& state = project().state;
    const auto original = contentsOf (state);
    ASSERT_NE (original.take.data, nullptr);

    const auto intact = reload (pluginhost::withWrapperTrailer (state));
    ASSERT_TRUE (playsTheEdit (intact)) << intact.pitchOfMovedNote << ": the undamaged project plays its edit";

    struct Row
    {
        const char* what;
        juce::int64 storedSize;
    };
    const Row damaged[] = { { "a size of 1 GiB", (juce::int64) 1 << 30 }, { "a size of -1", -1 },
                            { "the high bit set", std::numeric_limits<juce::int64>::min() },
                            { "a size one more than the block", (juce::int64) state.getSize() + 32 },
                            { "0xFF in the top byte", (juce::int64) 0xff00000000000000ull },
                            { "a size exactly the block", (juce::int64) state.getSize() + 31 } };
    for (const auto& row : damaged)
    {
        const auto r = reload (appended (state, trailer (row.storedSize)));
        EXPECT_TRUE (playsTheEdit (r)) << row.what << ": " << r.pitchOfMovedNote;
        const auto back = contentsOf (r.savedAgain);
        EXPECT_EQ (back.take.unreadable, nullptr) << row.what;
        EXPECT_NE (back.take.data, nullptr) << row.what << ": the next save holds the take";
        if (back.take.data != nullptr)
        {
            EXPECT_EQ (*back.take.data, *original.take.data) << row.what;
        }
    }

    // Not a trailer, or not a whole take before one: the bytes are kept as they came, unread.
    const auto cut = juce::MemoryBlock (state.getData(), state.getSize() - 100);
    auto nonZeroLead = trailer ((juce::int64) 1 << 30);
    static_cast<char*> (nonZeroLead.getData())[3] = 1;
    auto spoiltName = trailer ((juce::int64) 1 << 30);
    static_cast<char*> (spoiltName.getData())[20] = 'x';
    juce::MemoryBlock withPrivate;
    {
        juce::MemoryOutputStream out;
        out.writeInt64 (0);
        out.writeInt64 (0x1234);
        out.writeInt64 ((juce::int64) 1 << 30);
        out.write (pluginhost::wrapperMagic.data(), pluginhost::wrapperMagic.size());
        withPrivate = out.getMemoryBlock();
    }
    const struct
    {
        const char* what;
        juce::MemoryBlock block;
    } hostile[] = {
        { "a cut take before a trailer", appended (cut, trailer ((juce::int64) 1 << 30)) },
        { "a trailer whose leading field is not zero", appended (state, nonZeroLead) },
        { "a trailer whose name is spoilt", appended (state, spoiltName) },
        { "eight more bytes between the fields", appended (state, withPrivate) },
        { "one byte before the trailer", appended (appended (state, juce::MemoryBlock ("\x07", 1)), trailer ((juce::int64) 1 << 30)) },
        { "two trailers", appended (appended (state, trailer ((juce::int64) 1 << 30)), trailer ((juce::int64) 1 << 30)) },
        { "the trailer alone, cut by a byte", juce::MemoryBlock (appended (state, trailer (1 << 30)).getData(), state.getSize() + 30) },
    };
    for (const auto& row : hostile)
    {
        quillo::stateblock::Contents contents;
        ASSERT_TRUE (quillo::stateblock::read (row.block.getData(), row.block.getSize(), contents).wasOk()) << row.what;
        EXPECT_EQ (contents.take.data, nullptr) << row.what;
        ASSERT_NE (contents.take.unreadable, nullptr) << row.what;
        const auto xmlEnd = 9u + juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4);
        EXPECT_EQ (contents.take.unreadable->getSize(), row.block.getSize() - xmlEnd) << row.what << ": kept whole";
    }
    // A state without a take followed by the trailer alone holds no take and nothing unread.
    {
        const auto xmlEnd = 9u + juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4);
        const auto bare = appended (juce::MemoryBlock (state.getData(), xmlEnd), trailer ((juce::int64) 1 << 30));
        const auto contents = contentsOf (bare);
        EXPECT_EQ (contents.take.data, nullptr);
        EXPECT_EQ (contents.take.unreadable, nullptr);
    }
}

// A state whose XML is broken is refused, but it is the project's: its text and its intact take
// go into the next save as they came, and once the XML is mended the project plays again.
TEST (TakesThroughHost, aStateRefusedForBrokenXmlIsSavedBackWithItsTake)
{
    const auto& state = project().state;
    const auto original = contentsOf (state);
    ASSERT_NE (original.take.data, nullptr);
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4);
    const juce::MemoryBlock xmlText (static_cast<const char*> (state.getData()) + 8, length);

    const struct
    {
        const char* what;
        size_t at;
        char byte;
    } breaks[] = { { "the root's opening bracket", 0, 'x' }, { "a quote near the start", 60, '"' },
                   { "an angle bracket halfway", length / 2, '<' }, { "a closing tag's bracket", length - 2, '!' } };
    for (const auto& row : breaks)
    {
        auto broken = state;
        static_cast<char*> (broken.getData())[8 + row.at] = row.byte;
        ASSERT_TRUE (quillo::stateblock::read (broken.getData(), broken.getSize(), *std::make_unique<quillo::stateblock::Contents>()).failed())
            << row.what << ": the case is a refused state";

        const auto r = reload (pluginhost::withWrapperTrailer (broken));
        const auto back = contentsOf (r.savedAgain);
        EXPECT_NE (back.take.data, nullptr) << row.what << ": the take is saved again";
        if (back.take.data != nullptr)
        {
            EXPECT_EQ (*back.take.data, *original.take.data) << row.what;
        }
        ASSERT_NE (back.xml, nullptr) << row.what;
        auto* kept = back.xml->getChildByName ("UNREADABLE_STATE");
        EXPECT_NE (kept, nullptr) << row.what << ": the unreadable text is saved again";
        if (kept == nullptr)
            continue;
        juce::MemoryBlock text;
        ASSERT_TRUE (text.fromBase64Encoding (kept->getStringAttribute ("bytes"))) << row.what;
        juce::MemoryBlock expected (static_cast<const char*> (broken.getData()) + 8, length);
        EXPECT_EQ (text, expected) << row.what << ": byte for byte";

        // Saved and reloaded once more, it is still there.
        const auto again = contentsOf (reload (pluginhost::withWrapperTrailer (r.savedAgain)).savedAgain);
        ASSERT_NE (again.xml, nullptr) << row.what;
        EXPECT_NE (again.xml->getChildByName ("UNREADABLE_STATE"), nullptr) << row.what;
        ASSERT_NE (again.take.data, nullptr) << row.what;

        // With the one broken byte put back, the kept text and take give the project whole.
        juce::MemoryBlock mended;
        juce::MemoryOutputStream out (mended, false);
        out.write (state.getData(), 8);
        juce::MemoryBlock fixedText (text);
        static_cast<char*> (fixedText.getData())[row.at] = static_cast<const char*> (xmlText.getData())[row.at];
        out.write (fixedText.getData(), fixedText.getSize());
        out.write (static_cast<const char*> (state.getData()) + 8 + length, state.getSize() - 8 - length);
        out.flush();
        EXPECT_EQ (mended, state) << row.what;
    }
}

#if ! JUCE_WINDOWS
// With the folder for written-out takes unusable (a read-only home, or a file in the folder's
// place), the project's take plays from its own bytes and the next save keeps them.
TEST (TakesThroughHost, anEmbeddedTakePlaysWhenNoCopyCanBeWritten)
{
    const auto& state = project().state;
    const auto original = contentsOf (state);
    ASSERT_NE (original.take.data, nullptr);
    sessiontest::ScratchFolder folder;
    const auto blocked = folder.dir.getChildFile ("blocked");
    ASSERT_TRUE (blocked.getChildFile (".config").createDirectory());
    // "Orvanta Audio" is a file: nothing can be made under it.
    ASSERT_TRUE (blocked.getChildFile (".config").getChildFile ("Orvanta Audio").replaceWithText ("in the way"));
    const auto readOnly = folder.dir.getChildFile ("read-only");
    const auto maker = readOnly.getChildFile (".config").getChildFile ("Orvanta Audio").getChildFile ("Tessivo");
    ASSERT_TRUE (maker.createDirectory());
    // The folder of written-out takes leads where nothing can be written, even for root.
    ASSERT_TRUE (juce::File ("/proc/self").createSymbolicLink (maker.getChildFile ("Embedded"), true));

    const char* before = std::getenv ("HOME");
    const std::string saved = before != nullptr ? before : "";
    for (const auto& home : { blocked, readOnly })
    {
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const auto r = reload (pluginhost::withWrapperTrailer (state));
        EXPECT_TRUE (playsTheEdit (r)) << home.getFileName() << ": " << r.pitchOfMovedNote;
        const auto back = contentsOf (r.savedAgain);
        EXPECT_NE (back.take.data, nullptr) << home.getFileName() << ": the next save keeps the take";
        if (back.take.data != nullptr)
        {
            EXPECT_EQ (*back.take.data, *original.take.data) << home.getFileName();
        }
    }
    if (before != nullptr)
        setenv ("HOME", saved.c_str(), 1);
    else
        unsetenv ("HOME");
}
#endif
