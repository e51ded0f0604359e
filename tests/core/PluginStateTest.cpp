#include "core/QuilloAudioProcessor.h"
#include "support/ProcessorParameters.h"
#include "core/StateBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace
{
using testparams::setPlain;
using testparams::allValues;
using testparams::valueOf;

EmbeddedAudio makeTake (size_t bytes, const juce::String& extension = ".wav",
                        const juce::String& fingerprint = "0f1e2d3c4b5a6978")
{
    auto data = std::make_shared<juce::MemoryBlock> (bytes);
    for (size_t i = 0; i < bytes; ++i)
        static_cast<uint8_t*> (data->getData())[i] = (uint8_t) ((i * 37u + 11u) & 0xffu);
    return { data, extension, fingerprint };
}

bool sameTake (const EmbeddedAudio& a, const EmbeddedAudio& b)
{
    if ((a.data == nullptr) != (b.data == nullptr) || a.extension != b.extension || a.fingerprint != b.fingerprint)
        return false;
    return a.data == nullptr || *a.data == *b.data;
}

juce::MemoryBlock save (QuilloAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void load (QuilloAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

uint32_t readU32 (const juce::MemoryBlock& b, size_t at)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const uint8_t*> (b.getData()) + at);
}

// Builds a block field by field, independently of the product's writer, so that
// malformed blocks can be made at any point.
struct BlockBuilder
{
    std::string magic = "VC2!";
    std::string xml;
    bool lengthOverride = false;
    uint32_t length = 0;
    bool withChunk = true;
    std::string chunkMagic = "QLAU";
    std::string extension = ".wav";
    std::string fingerprint = "0123456789abcdef";
    bool sizeOverride = false;
    int64_t size = 0;
    std::string data = std::string (64, 'x');
    std::string trailing;

    juce::MemoryBlock build() const
    {
        juce::MemoryOutputStream out;
        out.write (magic.data(), magic.size());
        out.writeInt ((int) (lengthOverride ? length : (uint32_t) xml.size()));
        out.write (xml.data(), xml.size());
        out.writeByte (0);
        if (withChunk)
        {
            out.write (chunkMagic.data(), chunkMagic.size());
            out.write (extension.data(), extension.size());
            out.writeByte (0);
            out.write (fingerprint.data(), fingerprint.size());
            out.writeByte (0);
            out.writeInt64 (sizeOverride ? size : (int64_t) data.size());
            out.write (data.data(), data.size());
        }
        out.write (trailing.data(), trailing.size());
        return out.getMemoryBlock();
    }
};

std::string stateXml (const char* body = "")
{
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS currentPreset=\"-1\" currentPresetName=\"\">"
                        "<PARAM id=\"humanize\" value=\"77.0\"/>")
           + body + "</PARAMETERS>";
}
// A table of blocks made from one good block, each row named.
struct BlockRows
{
    struct Row { std::string what; juce::MemoryBlock block; };
    BlockBuilder good = [] { BlockBuilder b; b.xml = stateXml(); return b; }();
    juce::MemoryBlock goodBlock = good.build();
    size_t xmlPartEnd = 9 + good.xml.size();
    std::vector<Row> rows;
    void add (std::string what, const BlockBuilder& b) { rows.push_back ({ std::move (what), b.build() }); }
};
} // namespace

TEST (PluginState, layoutByteForByteWithTake)
{
    QuilloAudioProcessor p;
    p.session.setEmbeddedAudio (makeTake (300));
    const auto block = save (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    EXPECT_EQ (readU32 (block, 0), 0x21324356u);
    const size_t length = readU32 (block, 4);
    ASSERT_LT (9 + length, block.getSize());

    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << "JUCE's default declaration";
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "on one line";
    EXPECT_EQ (bytes[8 + length], 0);

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getIntAttribute ("currentPreset", 99), -1);
    EXPECT_TRUE (xml->hasAttribute ("currentPresetName"));
    EXPECT_EQ (xml->getStringAttribute ("currentPresetName"), "");
    int params = 0;
    for (auto* child : xml->getChildIterator())
        params += child->hasTagName ("PARAM") && child->hasAttribute ("id") && child->hasAttribute ("value") ? 1 : 0;
    EXPECT_EQ (params, 23);
    ASSERT_GT (xml->getNumChildElements(), 0);
    EXPECT_TRUE (xml->getChildElement (xml->getNumChildElements() - 1)->hasTagName ("QUILLO_MANUAL_SESSION"))
        << "the session's tree comes last";

    size_t at = 9 + length;
    EXPECT_EQ (std::memcmp (bytes + at, "QLAU", 4), 0);
    at += 4;
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes + at)), ".wav");
    at += 5;
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes + at)), "0f1e2d3c4b5a6978");
    at += 17;
    EXPECT_EQ ((int64_t) juce::ByteOrder::littleEndianInt64 (bytes + at), 300);
    at += 8;
    ASSERT_EQ (block.getSize(), at + 300) << "nothing follows the file's bytes";
    EXPECT_EQ (std::memcmp (bytes + at, makeTake (300).data->getData(), 300), 0);
}

TEST (PluginState, withoutTakeTheBlockEndsAfterTheXmlAndClearsATakeOnLoad)
{
    QuilloAudioProcessor source;
    const auto block = save (source);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (block.getSize(), 9u + readU32 (block, 4));

    QuilloAudioProcessor target;
    target.session.setEmbeddedAudio (makeTake (100));
    load (target, block);
    EXPECT_EQ (target.session.embeddedAudio().data, nullptr) << "a valid state without a take clears the old one";
    EXPECT_TRUE (target.stateNotice.lastRestoreProblem().isEmpty());
}

TEST (PluginState, roundTripWithTakeParametersSessionAndSlots)
{
    QuilloAudioProcessor source;
    setPlain (source, quillo::paramId::key, 2);
    setPlain (source, quillo::paramId::godMode, 35);
    setPlain (source, quillo::paramId::liveMode, 1);
    setPlain (source, quillo::paramId::tuningA4, 437.5f);
    source.compareSlots.switchSlot (true);
    setPlain (source, quillo::paramId::humanize, 64);
    source.session.active.store (true);
    source.session.setEmbeddedAudio (makeTake (5000, ".flac", "ABCDEF0123456789"));

    auto block = save (source);

    QuilloAudioProcessor target;
    load (target, block);
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_TRUE (sameTake (target.session.embeddedAudio(), source.session.embeddedAudio()));
    EXPECT_TRUE (target.session.active.load()) << "the session's tree came back through restoreFromHost";
    EXPECT_TRUE (target.compareSlots.isSlotB());
    const auto compare = target.parameters.state.getChildWithName ("ABCompare");
    EXPECT_EQ (compare.getChildWithName ("A").getNumProperties(), 21);
    EXPECT_EQ (target.parameters.state.getChildWithName ("QUILLO_MANUAL_SESSION").isValid(), false)
        << "the session's tree lives in the session, not in the parameter state";

    // Saved again, the block is the same.
    EXPECT_EQ (save (target), block);
}

TEST (PluginState, statesFromBeforeLaterParametersLoadThemAsZero)
{
    QuilloAudioProcessor p;
    for (const char* id : { quillo::paramId::godMode, quillo::paramId::liveMode, quillo::paramId::ultraRetune,
                            quillo::paramId::sharpNoteJumps })
        setPlain (p, id, 1);
    ASSERT_EQ (valueOf (p, quillo::paramId::autoVocalRange), 1.0f) << "on by default";
    setPlain (p, quillo::paramId::tuningA4, 450);

    BlockBuilder old;
    old.xml = stateXml();
    old.withChunk = false;
    load (p, old.build());
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 77.0f);
    for (const char* id : { quillo::paramId::godMode, quillo::paramId::liveMode, quillo::paramId::ultraRetune,
                            quillo::paramId::sharpNoteJumps, quillo::paramId::autoVocalRange })
        EXPECT_EQ (valueOf (p, id), 0.0f) << id;
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::tuningA4), 440.0f) << "other missing entries take their defaults";
}

TEST (PluginState, presetIndexComesFromTheNameThenTheIndex)
{
    struct Row { const char* attributes; int expected; };
    const Row rows[] = {
        { "currentPreset=\"2\" currentPresetName=\"Subtle Ballad\"", 5 },
        { "currentPreset=\"12\" currentPresetName=\"\"", -1 },
        { "currentPreset=\"3\" currentPresetName=\"No Longer There\"", 3 },
        { "currentPreset=\"7\" currentPresetName=\"subtle ballad\"", 7 }, // letter case counts
        { "currentPresetName=\"\"", -1 },
        { "currentPreset=\"-4\"", -1 },
        { "currentPreset=\"9\"", 9 },
    };
    for (const auto& r : rows)
    {
        QuilloAudioProcessor p;
        p.presetStore.factoryIndex.store (1);
        BlockBuilder b;
        b.xml = std::string ("<PARAMETERS ") + r.attributes + "/>";
        b.withChunk = false;
        load (p, b.build());
        EXPECT_EQ (p.presetStore.factoryIndex.load(), r.expected) << r.attributes;
    }

    // A factory preset in force is recorded by index and name.
    QuilloAudioProcessor p;
    p.presetStore.loadFactory (5);
    auto xml = juce::AudioProcessor::getXmlFromBinary (save (p).getData(), (int) save (p).getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("currentPreset"), 5);
    EXPECT_EQ (xml->getStringAttribute ("currentPresetName"), "Subtle Ballad");
}

TEST (PluginState, vocalRangeMapIsDroppedAndNeverWritten)
{
    QuilloAudioProcessor p;
    BlockBuilder b;
    b.xml = stateXml ("<VocalRangeMap a=\"1\"/><VocalRangeMap/>");
    b.withChunk = false;
    load (p, b.build());
    EXPECT_FALSE (p.parameters.state.getChildWithName ("VocalRangeMap").isValid());
    const auto saved = save (p);
    const std::string text (static_cast<const char*> (saved.getData()) + 8, readU32 (saved, 4));
    EXPECT_EQ (text.find ("VocalRangeMap"), std::string::npos);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 77.0f);
}

TEST (PluginState, valuesThatAreNoNumbersTakeTheDefault)
{
    QuilloAudioProcessor p;
    setPlain (p, quillo::paramId::inputGain, 6);
    setPlain (p, quillo::paramId::tuningA4, 450);
    BlockBuilder b;
    b.xml = stateXml ("<PARAM id=\"inputGain\" value=\"nan\"/><PARAM id=\"tuningA4\" value=\"inf\"/>"
                      "<PARAM id=\"dryWet\" value=\"1e999\"/><PARAM id=\"formantShift\" value=\"99\"/>");
    b.withChunk = false;
    load (p, b.build());
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::inputGain), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::tuningA4), 440.0f);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::dryWet), 100.0f);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::formantShift), 12.0f) << "out of range is clamped";
    for (auto* param : p.getParameters())
        EXPECT_TRUE (std::isfinite (param->getValue()));
}

TEST (PluginState, malformedBlocksAreRefusedAndTouchNothing)
{
    BlockRows t;
    auto& rows = t.rows;
    auto add = [&t] (std::string what, const BlockBuilder& b) { t.add (std::move (what), b); };
    auto variant = [&t] (auto change) { BlockBuilder b = t.good; change (b); return b; };

    rows.push_back ({ "empty", {} });
    rows.push_back ({ "eight bytes", juce::MemoryBlock (t.goodBlock.getData(), 8) });
    // Cut anywhere before the end of the document's root (the last cut leaves the whole
    // document and only its zero byte out, which reads).
    for (size_t cut = 9; cut < t.xmlPartEnd - 1; ++cut)
        rows.push_back ({ "truncated to " + std::to_string (cut), juce::MemoryBlock (t.goodBlock.getData(), cut) });

    add ("wrong magic", variant ([] (BlockBuilder& b) { b.magic = "VC3!"; }));
    add ("XML that does not parse", variant ([] (BlockBuilder& b) { b.xml = "<PARAMETERS><PARAM"; }));
    add ("XML that does not parse, with a length beyond the block",
         variant ([] (BlockBuilder& b) { b.xml = "<PARAMETERS><PARAM"; b.lengthOverride = true; b.length = 100000; }));
    add ("a root that never closes, with length 0",
         variant ([] (BlockBuilder& b) { b.xml = "<PARAMETERS><PARAM id=\"x\"/>"; b.lengthOverride = true; b.length = 0; }));
    add ("a damaged end tag", variant ([] (BlockBuilder& b) { b.xml = stateXml(); b.xml[b.xml.size() - 3] = 'Z'; }));
    add ("another plug-in's root", variant ([] (BlockBuilder& b) { b.xml = "<OTHERPLUGIN/>"; }));
    add ("deep nesting", variant ([] (BlockBuilder& b) {
             b.xml = "<PARAMETERS>";
             for (int i = 0; i < 50000; ++i)
                 b.xml += "<a>";
         }));
    add ("XML with broken UTF-8", variant ([] (BlockBuilder& b) { b.xml = "<PARAMETERS><PAR\xc1\xb2 id=\"x\"/></PARAMETERS>"; }));
    add ("XML with a document type", variant ([] (BlockBuilder& b) { b.xml = "<!DOCTYPE PARAMETERS SYSTEM \"/etc/passwd\"><PARAMETERS/>"; }));

    QuilloAudioProcessor p;
    setPlain (p, quillo::paramId::humanize, 12);
    setPlain (p, quillo::paramId::godMode, 55);
    setPlain (p, quillo::paramId::liveMode, 1);
    p.presetStore.factoryIndex.store (4);
    p.session.active.store (true);
    const auto take = makeTake (777);
    p.session.setEmbeddedAudio (take);
    const auto before = allValues (p);

    for (const auto& r : rows)
    {
        p.setStateInformation (r.block.getData(), (int) r.block.getSize());
        EXPECT_EQ (allValues (p), before) << r.what;
        const auto now = p.session.embeddedAudio();
        EXPECT_EQ (now.data, take.data) << r.what << ": the current take survives";
        EXPECT_EQ (now.fingerprint, take.fingerprint) << r.what;
        EXPECT_EQ (p.presetStore.factoryIndex.load(), 4) << r.what;
        EXPECT_TRUE (p.session.active.load()) << r.what;
        EXPECT_TRUE (p.stateNotice.lastRestoreProblem().isNotEmpty()) << r.what;
    }
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (t.goodBlock.getData(), -5);
    EXPECT_EQ (p.session.embeddedAudio().data, take.data);

    // And the good block itself loads.
    load (p, t.goodBlock);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 77.0f);
    EXPECT_EQ (p.session.embeddedAudio().data->getSize(), 64u);
    EXPECT_EQ (p.session.embeddedAudio().fingerprint, "0123456789abcdef");
}

// A whole document behind damaged framing (the length field, the zero byte after the text) is
// read: the settings and the take come back, and the next save is the intact block again.
TEST (PluginState, damagedFramingAroundAWholeDocumentIsRead)
{
    BlockRows t;
    auto& rows = t.rows;
    auto add = [&t] (std::string what, const BlockBuilder& b) { t.add (std::move (what), b); };
    auto variant = [&t] (auto change) { BlockBuilder b = t.good; change (b); return b; };
    const auto length = (uint32_t) t.good.xml.size();
    for (uint32_t wrong : { 0u, 1u, length - 1, length + 1, length + 5, length + 40, 100000u, 0x7fffffffu, 0x80000000u,
                            0xfffffff7u, length ^ 0x100u, length ^ 0x1000000u })
        add ("length " + std::to_string (wrong),
             variant ([wrong] (BlockBuilder& b) { b.lengthOverride = true; b.length = wrong; }));

    auto terminator = [&t] (const char* what, std::function<void (juce::MemoryBlock&)> change) {
        auto block = t.goodBlock;
        change (block);
        t.rows.push_back ({ what, block });
    };
    terminator ("terminator 0x20", [&t] (juce::MemoryBlock& b) { b[t.xmlPartEnd - 1] = ' '; });
    terminator ("terminator 0xff", [&t] (juce::MemoryBlock& b) { b[t.xmlPartEnd - 1] = (char) 0xff; });
    terminator ("terminator missing", [&t] (juce::MemoryBlock& b) { b.removeSection (t.xmlPartEnd - 1, 1); });
    terminator ("terminator missing and the length one less",
                [&t, length] (juce::MemoryBlock& b) {
                    b.removeSection (t.xmlPartEnd - 1, 1);
                    const auto shorter = juce::ByteOrder::swapIfBigEndian (length - 1);
                    b.copyFrom (&shorter, 4, 4);
                });

    for (const auto& r : rows)
    {
        QuilloAudioProcessor p;
        setPlain (p, quillo::paramId::humanize, 12);
        p.session.setEmbeddedAudio (makeTake (777));
        p.setStateInformation (r.block.getData(), (int) r.block.getSize());
        EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 77.0f) << r.what << ": the settings are restored";
        const auto now = p.session.embeddedAudio();
        ASSERT_NE (now.data, nullptr) << r.what << ": and the take";
        EXPECT_EQ (now.data->toString(), juce::String (t.good.data)) << r.what;
        EXPECT_EQ (now.fingerprint, "0123456789abcdef") << r.what;
        EXPECT_TRUE (p.stateNotice.lastRestoreProblem().isEmpty()) << r.what;
        // Saved again, the framing is whole and the take part is the intact one, byte for byte.
        const auto saved = save (p);
        const auto savedXmlEnd = 9u + readU32 (saved, 4);
        ASSERT_LT (savedXmlEnd, saved.getSize()) << r.what;
        EXPECT_EQ (static_cast<const char*> (saved.getData())[savedXmlEnd - 1], 0) << r.what;
        const auto goodTake = t.goodBlock.getSize() - t.xmlPartEnd;
        ASSERT_EQ (saved.getSize() - savedXmlEnd, goodTake) << r.what;
        EXPECT_EQ (std::memcmp (static_cast<const char*> (saved.getData()) + savedXmlEnd,
                                static_cast<const char*> (t.goodBlock.getData()) + t.xmlPartEnd, goodTake),
                   0)
            << r.what;
    }

    // Without a take behind it: the block cut right after the document, or after its zero byte
    // and one stray byte.
    BlockBuilder plain = t.good;
    plain.withChunk = false;
    const auto plainBlock = plain.build();
    for (const auto& block : { juce::MemoryBlock (plainBlock.getData(), plainBlock.getSize() - 1), plainBlock })
    {
        QuilloAudioProcessor p;
        auto damaged = block;
        const uint32_t wrong = juce::ByteOrder::swapIfBigEndian (length + 3);
        damaged.copyFrom (&wrong, 4, 4);
        load (p, damaged);
        EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 77.0f) << damaged.getSize();
        EXPECT_EQ (p.session.embeddedAudio().data, nullptr);
        EXPECT_EQ (p.session.embeddedAudio().unreadable, nullptr);
        const auto saved = save (p);
        EXPECT_EQ (saved.getSize(), 9u + readU32 (saved, 4)) << "nothing follows the XML part";
    }
}

// A block whose settings are intact but whose take part is cut short or damaged restores the
// settings, leaves the take out, and saves the unreadable bytes back exactly as they came.
TEST (PluginState, damagedTakePartRestoresTheSettingsAndIsSavedBackUnchanged)
{
    BlockRows t;
    auto& rows = t.rows;
    auto add = [&t] (std::string what, const BlockBuilder& b) { t.add (std::move (what), b); };
    auto variant = [&t] (auto change) { BlockBuilder b = t.good; change (b); return b; };
    for (size_t cut = t.xmlPartEnd + 1; cut < t.goodBlock.getSize(); ++cut)
        rows.push_back ({ "truncated to " + std::to_string (cut), juce::MemoryBlock (t.goodBlock.getData(), cut) });
    add ("wrong chunk magic", variant ([] (BlockBuilder& b) { b.chunkMagic = "QLAX"; }));
    add ("stray bytes after the XML", variant ([] (BlockBuilder& b) { b.withChunk = false; b.trailing = "xyzzy"; }));
    for (const char* ext : { "wav", ".", ".abcdef", ".wa-v", "./", "../x", ".w/v", "" })
        add (std::string ("extension '") + ext + "'", variant ([ext] (BlockBuilder& b) { b.extension = ext; }));
    for (const char* fp : { "", "../../etc", "ab/cd", "ab\\cd", "ab.cd", "0123456789abcdefg", "hello",
                            "00000000000000000000000000000000000000000000000000000000000000000" })
        add (std::string ("fingerprint '") + fp + "'", variant ([fp] (BlockBuilder& b) { b.fingerprint = fp; }));
    // The last byte of the fingerprint not valid UTF-8, or another byte that is no hexadecimal
    // digit however it would read.
    for (const char* fp : { "0123456789abcde\xff", "0123456789ab\xc3\xa4", "\xe0" "123456789abcdef", "01 23" })
        add (std::string ("fingerprint with the bytes '") + fp + "'", variant ([fp] (BlockBuilder& b) { b.fingerprint = fp; }));
    // A count that disagrees with the bytes present, also by one flipped bit (64 has bits 6 set:
    // 64 ^ 32 is 96, 64 ^ 1 is 65, 64 ^ 64 is 0), or too small by one or by all but one.
    for (int64_t size : { (int64_t) 63, (int64_t) 1, (int64_t) 32, (int64_t) 96, (int64_t) 64 + ((int64_t) 1 << 32) })
        add ("count " + std::to_string (size), variant ([size] (BlockBuilder& b) { b.sizeOverride = true; b.size = size; }));
    add ("bytes after the take", variant ([] (BlockBuilder& b) { b.trailing = "trailing bytes"; }));
    for (int64_t size : { (int64_t) 0, (int64_t) -1, (int64_t) 65, (int64_t) 1 << 40,
                          std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() })
        add ("size " + std::to_string (size), variant ([size] (BlockBuilder& b) { b.sizeOverride = true; b.size = size; }));

    for (const auto& r : rows)
    {
        QuilloAudioProcessor p;
        setPlain (p, quillo::paramId::humanize, 12);
        p.session.setEmbeddedAudio (makeTake (777));
        p.setStateInformation (r.block.getData(), (int) r.block.getSize());
        EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 77.0f) << r.what << ": the settings are restored";
        const auto now = p.session.embeddedAudio();
        EXPECT_EQ (now.data, nullptr) << r.what << ": no take is made of damaged bytes";
        ASSERT_NE (now.unreadable, nullptr) << r.what;
        const juce::MemoryBlock tail (static_cast<const char*> (r.block.getData()) + t.xmlPartEnd, r.block.getSize() - t.xmlPartEnd);
        EXPECT_EQ (*now.unreadable, tail) << r.what;
        EXPECT_TRUE (p.stateNotice.lastRestoreProblem().endsWith (".")) << r.what;

        const auto saved = save (p);
        ASSERT_GE (saved.getSize(), tail.getSize()) << r.what;
        EXPECT_EQ (juce::MemoryBlock (static_cast<const char*> (saved.getData()) + saved.getSize() - tail.getSize(),
                                      tail.getSize()),
                   tail)
            << r.what << ": the next save carries the same bytes";
        QuilloAudioProcessor again;
        load (again, saved);
        EXPECT_FLOAT_EQ (valueOf (again, quillo::paramId::humanize), 77.0f) << r.what;
        ASSERT_NE (again.session.embeddedAudio().unreadable, nullptr) << r.what;
        EXPECT_EQ (*again.session.embeddedAudio().unreadable, tail) << r.what << ": and keeps them across saves";
    }
}

TEST (PluginState, saveWritesOnlyAChunkThatWouldLoad)
{
    struct Row { const char* what; EmbeddedAudio take; };
    const Row rows[] = {
        { "fingerprint with a path", makeTake (50, ".wav", "../../x") },
        { "fingerprint not hexadecimal", makeTake (50, ".wav", "takeOne") },
        { "empty fingerprint", makeTake (50, ".wav", "") },
        { "extension with a hyphen", makeTake (50, ".final-mix", "abcdef") },
        { "extension without a dot", makeTake (50, "wav", "abcdef") },
        { "no bytes", makeTake (0, ".wav", "abcdef") },
    };
    for (const auto& r : rows)
    {
        QuilloAudioProcessor p;
        setPlain (p, quillo::paramId::humanize, 42);
        p.session.setEmbeddedAudio (r.take);
        const auto block = save (p);
        EXPECT_EQ (block.getSize(), 9u + readU32 (block, 4)) << r.what << ": no chunk";
        EXPECT_TRUE (p.stateNotice.lastSaveProblem().isNotEmpty()) << r.what;

        QuilloAudioProcessor target;
        load (target, block);
        EXPECT_FLOAT_EQ (valueOf (target, quillo::paramId::humanize), 42.0f) << r.what << ": the settings still load";
    }

    QuilloAudioProcessor fine;
    fine.session.setEmbeddedAudio (makeTake (50));
    save (fine);
    EXPECT_TRUE (fine.stateNotice.lastSaveProblem().isEmpty());
}

TEST (PluginState, aBlockTooLargeForTheHostIsReportedAndSavedWithoutTheTake)
{
    juce::XmlElement xml ("PARAMETERS");
    xml.setAttribute ("currentPreset", -1);
    const auto take = makeTake (1000);

    juce::MemoryBlock withTake;
    ASSERT_TRUE (quillo::stateblock::write (xml, take, withTake).wasOk());
    const auto fullSize = (uint64_t) withTake.getSize();

    juce::MemoryBlock exact;
    EXPECT_TRUE (quillo::stateblock::write (xml, take, exact, fullSize).wasOk());
    EXPECT_EQ (exact, withTake);

    juce::MemoryBlock tooLarge;
    const auto result = quillo::stateblock::write (xml, take, tooLarge, fullSize - 1);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().endsWith ("."));
    EXPECT_EQ (tooLarge.getSize(), 9u + readU32 (tooLarge, 4)) << "the settings are kept, the take left out";

    quillo::stateblock::Contents contents;
    ASSERT_TRUE (quillo::stateblock::read (tooLarge.getData(), tooLarge.getSize(), contents).wasOk());
    EXPECT_EQ (contents.take.data, nullptr);
    EXPECT_GT (quillo::stateblock::maxHostStateBytes, (uint64_t) 1 << 30);
    EXPECT_LT (quillo::stateblock::maxHostStateBytes, (uint64_t) std::numeric_limits<int>::max());
}

TEST (PluginState, embeddedNameChecks)
{
    struct Row { const char* text; bool extension, fingerprint; };
    const Row rows[] = {
        { ".wav", true, false },      { ".WAV", true, false },     { ".m4a", true, false },
        { ".aiff1", true, false },    { ".aiff12", false, false }, { ".", false, false },
        { "wav", false, false },      { ".w-v", false, false },    { ".w v", false, false },
        { "0123456789abcdef", false, true }, { "ABCDEF", false, true }, { "", false, false },
        { "abc/def", false, false },  { "..", false, false },      { "g", false, false },
        { "0000000000000000000000000000000000000000000000000000000000000000", false, true },
        { "00000000000000000000000000000000000000000000000000000000000000000", false, false },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (quillo::stateblock::isValidEmbeddedExtension (r.text), r.extension) << r.text;
        EXPECT_EQ (quillo::stateblock::isValidEmbeddedFingerprint (r.text), r.fingerprint) << r.text;
    }
    EXPECT_FALSE (quillo::stateblock::isValidEmbeddedExtension (juce::String::fromUTF8 (".w\xc3\xa4v")));
    EXPECT_FALSE (quillo::stateblock::isValidEmbeddedFingerprint (juce::String::fromUTF8 ("ab\xc3\xa4")));
}

// A host may leave a parameter between the steps its value snaps to (a switch at 0.525 reads
// On); the state stores the snapped value, and after a restore the host sees that value.
TEST (PluginState, afterARestoreEveryParameterReportsTheNormalisedValueTheStateHolds)
{
    struct Case
    {
        const char* id;
        float hostValue;  // what the host set before saving
        float hostAfter;  // what it set afterwards, before restoring
        float held;       // the normalised value the state holds
    };
    const Case cases[] = {
        { quillo::paramId::formantPreserve, 0.525f, 0.525f, 1.0f },
        { quillo::paramId::reconstructedCorrection, 0.525f, 0.8f, 1.0f },
        { quillo::paramId::autoVocalRange, 0.6f, 0.6f, 1.0f },
        { quillo::paramId::sharpNoteJumps, 0.525f, 0.9f, 1.0f },
        { quillo::paramId::sharpNoteJumps, 0.45f, 0.2f, 0.0f },
        { quillo::paramId::key, 0.5f / 11.0f + 0.01f, 0.5f / 11.0f + 0.02f, 1.0f / 11.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.hostValue));
        QuilloAudioProcessor p;
        auto* parameter = p.parameters.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);
        parameter->setValueNotifyingHost (c.hostValue);
        const auto saved = save (p);
        parameter->setValueNotifyingHost (c.hostAfter);
        load (p, saved);
        EXPECT_EQ (parameter->getValue(), c.held);
        EXPECT_EQ (parameter->convertTo0to1 (p.parameters.getRawParameterValue (c.id)->load()), c.held);
    }
}
