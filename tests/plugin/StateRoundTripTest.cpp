// The plug-in state saved and restored through the built Tessivo.vst3, as a host does it.
#include "PluginHost.h"
#include "core/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Opens the bundle afresh at each call and prepares the instance for 44100 Hz in blocks of 512. On
// failure it returns null with the reason in error; callers must check before use.
std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> types;
    vst3.findAllTypesForFile (types, pluginhost::loadablePath (pluginhost::bundle()));
    if (types.isEmpty())
    {
        error = "no plug-in found in " TESSIVO_VST3_PATH;
        return nullptr;
    }
    auto plugin = formats.createPluginInstance (*types[0], 44100.0, 512, error);
    if (plugin != nullptr)
        plugin->prepareToPlay (44100.0, 512);
    // Messages the wrapper has queued for the message thread are delivered here, so that they do
    // not arrive in the middle of a test's own changes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    return plugin;
}

// Searches by display name, such as "Live Mode", not by the id used in the saved XML, "liveMode".
// The first match wins, and null means that there is none.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

using pluginhost::withoutWrapperTrailer;
using pluginhost::withWrapperTrailer;

// The hosted instance's state is JUCE's "VST3PluginState" XML holding the component's
// state in base 64; this reaches the plug-in's own block inside it and back.
struct HostState
{
    std::unique_ptr<juce::XmlElement> xml;

    // The xml is null when the host's bytes are not JUCE's binary XML. pluginBlock copes with
    // that, while restoreInto needs an xml with an IComponent child.
    static HostState of (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock block;
        plugin.getStateInformation (block);
        return { juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()) };
    }

    // Undoes the two outer layers in turn, first the base 64 and then the wrapper's trailer.
    // Without an xml or an IComponent the result is an empty block.
    juce::MemoryBlock pluginBlock() const
    {
        juce::MemoryBlock component;
        if (xml != nullptr)
            if (auto* c = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (c->getAllSubText());
        return withoutWrapperTrailer (component);
    }

    // Uses this state only as an envelope: the component's text is replaced by the given block
    // with an empty, valid trailer behind it, so the wrapper hands on just that block.
    void restoreInto (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& pluginBlockToSend) const
    {
        // Working on a copy leaves the saved state as it was, so one HostState can serve several
        // restores in a test.
        juce::XmlElement copy (*xml);
        auto* c = copy.getChildByName ("IComponent");
        // addTextElement appends, so the old base 64 has to go first or the two texts would run
        // together.
        c->deleteAllTextElements();
        c->addTextElement (withWrapperTrailer (pluginBlockToSend).toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (copy, block);
        plugin.setStateInformation (block.getData(), (int) block.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

// Unlike HostState::restoreInto, this adds no trailer: the bytes go to the wrapper exactly as
// given, which the tests of damaged trailers depend on. The envelope is the plug-in's own current
// state.
void restoreComponent (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentBytes)
{
    ASSERT_TRUE (pluginhost::restoreComponent (plugin, componentBytes));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// A failed read is recorded but does not stop the test, since ASSERT needs a function that returns
// void. A block with a damaged take part still reads as ok, with those bytes in take.unreadable.
quillo::stateblock::Contents readBlock (const juce::MemoryBlock& block)
{
    quillo::stateblock::Contents contents;
    EXPECT_TRUE (quillo::stateblock::read (block.getData(), block.getSize(), contents).wasOk());
    return contents;
}

// Fills the take with a pattern instead of audio: 7, 108, 209, then 310 cut to 54, and so on. As
// 101 is odd, all 256 values occur before it repeats, so a shifted or lost byte shows in a
// comparison.
EmbeddedAudio makeTake (size_t bytes, const juce::String& fingerprint)
{
    auto data = std::make_shared<juce::MemoryBlock> (bytes);
    for (size_t i = 0; i < bytes; ++i)
        static_cast<uint8_t*> (data->getData())[i] = (uint8_t) ((i * 101u + 7u) & 0xffu);
    return { data, ".wav", fingerprint };
}

// Parses a block without a take and writes its XML again with the take behind it, giving a state
// with the same settings plus embedded audio.
juce::MemoryBlock blockWithTake (const juce::MemoryBlock& plain, const EmbeddedAudio& take)
{
    auto contents = readBlock (plain);
    juce::MemoryBlock block;
    EXPECT_TRUE (quillo::stateblock::write (*contents.xml, take, block).wasOk());
    return block;
}

// Each test gets two new instances of the plug-in: settings are made and saved in source, then
// restored into target. When a load fails in SetUp, GoogleTest skips the test's body.
class StateRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        source = loadVst3 (error);
        ASSERT_NE (source, nullptr) << error;
        target = loadVst3 (error);
        ASSERT_NE (target, nullptr) << error;
    }

    // The ASSERT leaves only this helper: an unknown name marks the test as failed, but the test
    // runs on.
    void set (juce::AudioPluginInstance& plugin, const char* name, float normalised)
    {
        auto* p = parameterNamed (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (normalised);
    }

    // The -1 for an unknown name lies outside the normalised range of 0 to 1, so it cannot be
    // taken for a real setting.
    float get (juce::AudioPluginInstance& plugin, const char* name)
    {
        auto* p = parameterNamed (plugin, name);
        return p != nullptr ? p->getValue() : -1.0f;
    }

    std::unique_ptr<juce::AudioPluginInstance> source, target;
    // names[i] belongs to values[i]. The loops over them count to 6 by hand, so a new entry means
    // changing both arrays and those loops.
    const char* names[6] = { "Humanize", "Key", "GodMode", "Live Mode", "A4 Reference", "Retune Speed" };
    const float values[6] = { 0.37f, 5.0f / 11.0f, 0.2f, 1.0f, 0.5f, 0.25f };
};
} // namespace

TEST_F (StateRoundTrip, withoutTakeThroughTheVst3)
{
    for (int i = 0; i < 6; ++i)
        set (*source, names[i], values[i]);
    const auto saved = HostState::of (*source);
    const auto block = saved.pluginBlock();
    // The length is read from bytes 4 to 7 below, so a shorter block must end the test here.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    // The nine bytes beside the text are the four-letter mark, the four-byte length and the
    // closing zero: a text of 1000 bytes makes a block of 1009.
    EXPECT_EQ (block.getSize(), 9u + juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4))
        << "no take: the block ends after the XML part";

    juce::MemoryBlock hostBlock;
    source->getStateInformation (hostBlock);
    target->setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The two plug-ins are compared with each other, not with values, so a parameter that rounds
    // what it is given still has to come out equal.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (get (*target, names[i]), get (*source, names[i]), 1e-6) << names[i];
    EXPECT_EQ (HostState::of (*target).pluginBlock(), block) << "saved again, the same block";
}

TEST_F (StateRoundTrip, withTakeThroughTheVst3)
{
    for (int i = 0; i < 6; ++i)
        set (*source, names[i], values[i]);
    const auto saved = HostState::of (*source);
    const auto take = makeTake (200000, "89abcdef01234567");
    saved.restoreInto (*target, blockWithTake (saved.pluginBlock(), take));

    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (get (*target, names[i]), get (*source, names[i]), 1e-6) << names[i];
    const auto back = readBlock (HostState::of (*target).pluginBlock());
    ASSERT_NE (back.take.data, nullptr) << "the take is held by the plug-in and saved again";
    EXPECT_EQ (back.take.extension, ".wav");
    EXPECT_EQ (back.take.fingerprint, "89abcdef01234567");
    // Compares the contents through both pointers, hence the null check above.
    EXPECT_EQ (*back.take.data, *take.data) << "byte for byte";

    // A state without a take then clears it.
    saved.restoreInto (*target, saved.pluginBlock());
    EXPECT_EQ (readBlock (HostState::of (*target).pluginBlock()).take.data, nullptr);
}

TEST_F (StateRoundTrip, stateFromBeforeGodModeAndLiveModeLoadsThemAtZero)
{
    const auto saved = HostState::of (*source);
    auto contents = readBlock (saved.pluginBlock());
    // Leaves out both entries as a state that never knew these parameters would, while the rest of
    // the XML stays intact.
    for (const char* id : { "godMode", "liveMode" })
        if (auto* entry = contents.xml->getChildByAttribute ("id", id))
            contents.xml->removeChildElement (entry, true);
    juce::MemoryBlock old;
    ASSERT_TRUE (quillo::stateblock::write (*contents.xml, {}, old).wasOk());

    // All three are moved away from what the restore should give, so a value left untouched by it
    // cannot pass the checks at the end.
    set (*target, "GodMode", 0.5f);
    set (*target, "Live Mode", 1.0f);
    set (*target, "Humanize", 0.9f);
    {
        // get reads the parameter on the hosting side, so the plug-in's own saved XML is looked at
        // as well. It holds real values, not normalised ones: 0.5 for GodMode appears there as 50.
        const auto before = readBlock (HostState::of (*target).pluginBlock());
        ASSERT_NE (before.xml, nullptr);
        auto* godMode = before.xml->getChildByAttribute ("id", "godMode");
        auto* liveMode = before.xml->getChildByAttribute ("id", "liveMode");
        ASSERT_TRUE (godMode != nullptr && liveMode != nullptr);
        ASSERT_EQ (godMode->getDoubleAttribute ("value"), 50.0) << "the plug-in itself holds the changes";
        ASSERT_EQ (liveMode->getDoubleAttribute ("value"), 1.0);
    }
    saved.restoreInto (*target, old);
    EXPECT_EQ (get (*target, "GodMode"), 0.0f);
    EXPECT_EQ (get (*target, "Live Mode"), 0.0f);
    EXPECT_NEAR (get (*target, "Humanize"), get (*source, "Humanize"), 1e-6);
}

TEST_F (StateRoundTrip, refusedBlocksThroughTheVst3KeepSettingsAndTakeAndDamagedTakesAreKeptAsTheyCame)
{
    const auto saved = HostState::of (*source);
    const auto take = makeTake (5000, "0011223344556677");
    set (*source, "Humanize", 0.66f);
    const auto good = blockWithTake (HostState::of (*source).pluginBlock(), take);
    saved.restoreInto (*target, good);
    ASSERT_NEAR (get (*target, "Humanize"), 0.66f, 1e-6);

    // Not a state at all: refused, and the settings and the take stay.
    set (*target, "Humanize", 0.25f);
    // The length of 11 leaves out the literal's closing zero. restoreInto adds a valid trailer, so
    // it is the plug-in that has to refuse these bytes, not the wrapper.
    saved.restoreInto (*target, juce::MemoryBlock ("hello, host", 11));
    EXPECT_NEAR (get (*target, "Humanize"), 0.25f, 1e-6);
    {
        const auto now = readBlock (HostState::of (*target).pluginBlock());
        ASSERT_NE (now.take.data, nullptr);
        EXPECT_EQ (*now.take.data, *take.data);
    }

    // Intact settings with a damaged take part: the settings load, and the take's bytes go
    // back into the next save exactly as they came.
    auto badFingerprint = good;
    // Where the XML part ends and the take part begins; the damage below is placed from here on,
    // so the settings in front stay intact.
    const auto xmlEnd = 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (good.getData()) + 4);
    static_cast<char*> (badFingerprint.getData())[xmlEnd + 4 + 5] = '/'; // inside the fingerprint

    struct Row { const char* what; juce::MemoryBlock block; };
    const Row rows[] = {
        { "truncated in the take", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
        { "truncated in the chunk header", juce::MemoryBlock (good.getData(), xmlEnd + 6) },
        { "fingerprint with a slash", badFingerprint },
    };
    for (const auto& r : rows)
    {
        // The good block carries 0.66, so finding that value again proves that this row's settings
        // were loaded.
        set (*target, "Humanize", 0.25f);
        saved.restoreInto (*target, r.block);
        EXPECT_NEAR (get (*target, "Humanize"), 0.66f, 1e-6) << r.what;
        const auto now = readBlock (HostState::of (*target).pluginBlock());
        EXPECT_EQ (now.take.data, nullptr) << r.what;
        ASSERT_NE (now.take.unreadable, nullptr) << r.what;
        // Everything after the XML must come back: all but the last byte of the take part in the
        // first row, only six bytes in the second.
        EXPECT_EQ (*now.take.unreadable,
                   juce::MemoryBlock (static_cast<const char*> (r.block.getData()) + xmlEnd, r.block.getSize() - xmlEnd))
            << r.what;
    }
}

// JUCE's wrapper strips a trailer it recognises by "JUCEPrivateData" at the very end and the
// data size stored before it. A damaged size must never make it hand the plug-in a block other
// than the one the host gave: each row appends 64 bytes, a size and the identifier to an intact
// component state, or is the identifier with no room around it. Under AddressSanitizer a read
// outside the host's block stops the test.
TEST_F (StateRoundTrip, damagedWrapperTrailersNeverReachBeyondTheBlock)
{
    set (*source, "Humanize", 0.37f);
    set (*source, "Retune Speed", 0.25f);
    const auto saved = HostState::of (*source);
    juce::MemoryBlock component;
    component.fromBase64Encoding (saved.xml->getChildByName ("IComponent")->getAllSubText());
    const auto pluginBlock = withoutWrapperTrailer (component);
    ASSERT_GT (component.getSize(), pluginBlock.getSize()) << "the wrapper adds its trailer";
    // With no take, the plug-in's own data ends with its XML, so whatever a row sends beyond this
    // offset counts as unread.
    const auto pluginXmlEnd = 9u + juce::ByteOrder::littleEndianInt (static_cast<const char*> (pluginBlock.getData()) + 4);
    ASSERT_EQ (pluginXmlEnd, pluginBlock.getSize()) << "no take in this state";

    // The fixed seed gives the same noise at every run, so a failing row can be repeated.
    juce::Random random (3303);
    juce::MemoryBlock noise (64);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);
    const auto total = (uint64_t) component.getSize() + 64u + 8u + 15u;
    // What JUCE 7.0.5's wrapper would hand the plug-in for a stored size: the block less the
    // size, the identifier and the two 8-byte fields, in unsigned 64-bit arithmetic.
    const auto sizeHanding = [total] (uint64_t handed) { return total - 31u - handed; };

    // trailerFits says whether the wrapper should accept the trailer and cut it off. Otherwise the
    // plug-in is to get the whole block, trailer included.
    struct Row { const char* what; uint64_t storedSize; bool trailerFits; };
    const Row rows[] = {
        { "a size that wraps to 1 GiB", sizeHanding ((uint64_t) 1 << 30), false },
        { "a size that wraps to exactly the block", sizeHanding (total), false },
        { "a size that wraps to one byte more", sizeHanding (total + 1), false },
        { "one damaged byte: 0xFF000000", 0xff000000u, false },
        { "the high bit flipped", (uint64_t) 1 << 63, false },
        { "a size one more than fits", total - 31u + 1u, false },
        { "zero", 0, true },
    };
    for (const auto& row : rows)
    {
        juce::MemoryOutputStream out;
        out.write (component.getData(), component.getSize());
        out.write (noise.getData(), noise.getSize());
        out.writeInt64 ((juce::int64) row.storedSize);
        out.write (pluginhost::wrapperMagic.data(), pluginhost::wrapperMagic.size());
        const auto block = out.getMemoryBlock();
        // The stored sizes were worked out from total before any block was built, so they mean
        // what the rows say only if the lengths agree.
        ASSERT_EQ ((uint64_t) block.getSize(), total);

        set (*target, "Humanize", 0.9f);
        set (*target, "Retune Speed", 0.9f);
        restoreComponent (*target, block);
        EXPECT_NEAR (get (*target, "Humanize"), 0.37f, 1e-6) << row.what << ": the settings are restored";
        EXPECT_NEAR (get (*target, "Retune Speed"), 0.25f, 1e-6) << row.what;

        // What the plug-in got beyond its own XML part is kept as it came and saved back.
        const auto handed = row.trailerFits ? (size_t) (total - 31u - row.storedSize) : block.getSize();
        // The component's own trailer sits in front of the noise, no longer at the end, so it is
        // not recognised and belongs to the unread bytes too.
        const juce::MemoryBlock unread (static_cast<const char*> (block.getData()) + pluginXmlEnd, handed - pluginXmlEnd);
        const auto back = readBlock (HostState::of (*target).pluginBlock());
        EXPECT_EQ (back.take.data, nullptr) << row.what;
        ASSERT_NE (back.take.unreadable, nullptr) << row.what;
        EXPECT_EQ (*back.take.unreadable, unread) << row.what << ": exactly the bytes the host gave, no more";
    }

    // The identifier with no room for a size before it, or none for the field before that:
    // not a state of this plug-in at all, refused, and the settings stay.
    for (size_t before : { (size_t) 0, (size_t) 3, (size_t) 8, (size_t) 15 })
    {
        juce::MemoryOutputStream out;
        for (size_t i = 0; i < before; ++i)
            out.writeByte ((char) 0xff);
        out.write (pluginhost::wrapperMagic.data(), pluginhost::wrapperMagic.size());
        set (*target, "Humanize", 0.61f);
        // Sent as it is, because restoreInto would put a valid trailer behind it and the short one
        // would never be looked at.
        restoreComponent (*target, out.getMemoryBlock());
        EXPECT_NEAR (get (*target, "Humanize"), 0.61f, 1e-6) << before << " bytes before the identifier";
    }
}
