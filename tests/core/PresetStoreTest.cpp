/*
 * Drives the preset store inside a real processor: parameters are set, presets are saved, loaded
 * or written by hand, and the resulting values and files are read back. The fixture points the
 * store at a temporary folder, so its cases do not save among the user's own presets; the path
 * test alone looks at the default folder. Two answers of the store are compared throughout,
 * currentFactoryIndex() and displayName(), because both have to agree with the parameter values
 * after a load, a save or an edit. Where a load must be refused, a copy of all values taken before
 * is compared with the values after.
 */
#include "core/QuilloAudioProcessor.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using testparams::setPlain;
using testparams::allValues;
using testparams::valueOf;

// GoogleTest builds a new fixture object for each case, so parameter values and the current preset
// do not carry over from one case to the next. SetUp() only names the folder and does not create
// it, because some cases check what the store does while it is missing; writePreset() or a
// successful save brings it into being.
class PresetStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ctest runs each case in its own process at the same time: the name must be unique to this one.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("tessivo-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        // Has to come before anything is saved or listed: a new processor's store starts on the
        // default folder in the user's home, as the path test shows.
        store().setPresetsFolder (folder);
    }
    // GoogleTest runs this even after a failed ASSERT has left the case early, so the folder goes
    // away then too. It removes subfolders as well, which the listing case creates.
    void TearDown() override { folder.deleteRecursively(); }

    PresetStore& store() { return processor.presetStore; }

    // Puts arbitrary text where a preset would be, bypassing the store's own writer, so that a
    // case can load content a save would not produce. An existing file of the same name is
    // overwritten; the table of refused files relies on that to reuse one name.
    juce::File writePreset (const juce::String& fileName, const juce::String& text)
    {
        folder.createDirectory();
        auto f = folder.getChildFile (fileName);
        f.replaceWithText (text);
        return f;
    }

    QuilloAudioProcessor processor;
    juce::File folder;
};
} // namespace

// Pins the location on disk. If one of these folder names changed, the store would look elsewhere
// and presets saved earlier would no longer be listed.
TEST (PresetStorePaths, presetsFolderIsUnderTheHomeFolder)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile ("Library")
                              .getChildFile ("Audio")
                              .getChildFile ("Presets")
                              .getChildFile ("Orvanta Audio")
                              .getChildFile ("Quillo Pro");
    EXPECT_EQ (PresetStore::defaultPresetsFolder(), expected);
    QuilloAudioProcessor processor;
    EXPECT_EQ (processor.presetStore.getPresetsFolder(), expected);
    // A processor nobody has loaded a preset into reports no factory row, which is index -1
    // together with the name "Custom".
    EXPECT_EQ (processor.presetStore.currentFactoryIndex(), -1);
    EXPECT_EQ (processor.presetStore.displayName(), "Custom");
}

// The expected numbers are written out here a second time, so an edit to a factory preset fails
// until this table is changed as well. The rows have to stay in factory order, because the same
// index picks the row and the preset.
TEST_F (PresetStoreTest, tenFactoryPresetsByNameAndValues)
{
    // All values are in the parameters' plain units; the on/off switch is 0 or 1 and the mode is
    // its index, held as floats so they compare directly with valueOf().
    struct Row { const char* name; float retuneSpeed, humanize, amount, formantOn, mode; };
    const Row rows[] = {
        { "Natural Vocal Tight", 110, 60, 70, 1, 0 }, { "Hard Tune Pop", 185, 10, 100, 1, 2 },
        { "Robotic Trap Vocal", 200, 0, 100, 1, 2 },  { "Gentle Correction", 20, 80, 45, 1, 0 },
        { "Fast Modern Vocal", 165, 25, 90, 1, 1 },   { "Subtle Ballad", 0, 90, 35, 1, 0 },
        { "Modern Rap Vocal", 180, 15, 100, 1, 2 },   { "Clean Lead Vocal", 130, 45, 85, 1, 1 },
        { "Smooth R&B Vocal", 90, 65, 70, 1, 0 },     { "Extreme Pitch Lock", 200, 0, 100, 1, 2 },
    };
    // Fatal on purpose: the loop below runs to numFactoryPresets and would read past the end of a
    // shorter table.
    ASSERT_EQ (std::size (rows), (size_t) PresetStore::numFactoryPresets);

    // Settings a factory preset does not own stay as the user left them.
    setPlain (processor, quillo::paramId::key, 7);
    setPlain (processor, quillo::paramId::scale, 2);
    setPlain (processor, quillo::paramId::smoothing, 60);
    setPlain (processor, quillo::paramId::flexAmount, 30);
    setPlain (processor, quillo::paramId::inputGain, -6);
    setPlain (processor, quillo::paramId::godMode, 40);
    const char* untouched[] = { quillo::paramId::key, quillo::paramId::scale, quillo::paramId::smoothing,
                                quillo::paramId::flexAmount, quillo::paramId::inputGain, quillo::paramId::godMode };

    for (int i = 0; i < PresetStore::numFactoryPresets; ++i)
    {
        const auto& r = rows[i];
        // Set again before each load, to values that differ from what every row must give. Without
        // this the zeros and the 1 expected below would still be there from the previous round,
        // and from the second row on a load that forgot them would pass.
        setPlain (processor, quillo::paramId::formantShift, 5);
        setPlain (processor, quillo::paramId::ultraRetune, 9);
        setPlain (processor, quillo::paramId::formantPreserve, 0);
        const auto before = allValues (processor);

        store().loadFactory (i);
        SCOPED_TRACE (r.name);
        EXPECT_EQ (PresetStore::factoryName (i), r.name);
        EXPECT_EQ (store().currentFactoryIndex(), i);
        EXPECT_EQ (store().displayName(), r.name);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::retuneSpeed), r.retuneSpeed);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::humanize), r.humanize);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::correctionAmount), r.amount);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::formantPreserve), r.formantOn);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::mode), r.mode);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::formantShift), 0.0f);
        EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::ultraRetune), 0.0f);
        // Only these settings are compared with the copy, since the load is meant to change the
        // others. at() throws for an id the copy does not hold, so a misspelt id fails instead of
        // being compared with a made-up value.
        for (const char* id : untouched)
            EXPECT_FLOAT_EQ (valueOf (processor, id), before.at (id)) << id;

        // The same row asked for without reading the parameters: slot 0 is the retune speed and
        // slot 4 the mode, so the first preset gives 110 and 0.
        const auto values = store().factoryValues (i);
        EXPECT_FLOAT_EQ (values[0], r.retuneSpeed);
        EXPECT_FLOAT_EQ (values[4], r.mode);
    }
    // Valid indices are 0 to 9. Both the first one past the end and -1, which
    // currentFactoryIndex() gives for "none", yield an empty name.
    EXPECT_EQ (PresetStore::factoryName (10), "");
    EXPECT_EQ (PresetStore::factoryName (-1), "");
}

// The display depends on the current values, not just on what was loaded last. This preset holds
// humanize 80: at 81 the row no longer matches and the index is -1, and back at 80 it is 3 again
// without another load.
TEST_F (PresetStoreTest, changingAPresetValueTurnsTheDisplayToCustom)
{
    store().loadFactory (3);
    ASSERT_EQ (store().displayName(), "Gentle Correction");
    setPlain (processor, quillo::paramId::humanize, 81);
    EXPECT_EQ (store().currentFactoryIndex(), -1);
    EXPECT_EQ (store().displayName(), "Custom");
    setPlain (processor, quillo::paramId::humanize, 80);
    EXPECT_EQ (store().currentFactoryIndex(), 3) << "putting the value back matches the row again";
}

// Starts from a loaded preset, so a bad index that cleared the current preset would show as well
// as one that moved a value. The two limits of int also catch a range check whose arithmetic on
// the index overflows.
TEST_F (PresetStoreTest, outOfRangeFactoryIndexIsIgnored)
{
    store().loadFactory (2);
    const auto before = allValues (processor);
    for (int index : { -1, 10, 11, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        store().loadFactory (index);
        EXPECT_EQ (allValues (processor), before) << index;
        EXPECT_EQ (store().currentFactoryIndex(), 2) << index;
    }
}

// Parses the written file directly instead of loading it through the store, so the format itself
// is checked: a reader and a writer that had changed together would still agree with each other.
TEST_F (PresetStoreTest, saveWritesTrimmedNameAndEveryParameterButBypassAndLiveMode)
{
    setPlain (processor, quillo::paramId::humanize, 33);
    setPlain (processor, quillo::paramId::tuningA4, 432);
    setPlain (processor, quillo::paramId::bypass, 1);
    // The outer spaces must be gone in all three places the name shows up: the file name, the name
    // attribute and the display.
    ASSERT_TRUE (store().saveUserPreset ("  My Lead  "));

    const auto file = folder.getChildFile ("My Lead.qlpreset");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n")) << "JUCE's default text format";
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuilloPreset"));
    EXPECT_EQ (xml->getStringAttribute ("name"), "My Lead");

    // Built from the processor's own parameter list, so the file is expected to follow that order,
    // with the two excluded ids left out.
    juce::StringArray expectedOrder;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID != "bypass" && ranged->paramID != "liveMode")
                expectedOrder.add (ranged->paramID);
    // The count is written out so that adding a parameter fails here and raises the question
    // whether presets should hold it.
    ASSERT_EQ (expectedOrder.size(), 21);
    ASSERT_EQ (xml->getNumChildElements(), 21);
    int i = 0;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("Param"));
        EXPECT_EQ (child->getStringAttribute ("id"), expectedOrder[i]);
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), valueOf (processor, expectedOrder[i].toRawUTF8()));
        ++i;
    }
    EXPECT_EQ (store().displayName(), "My Lead");
    EXPECT_EQ (store().currentFactoryIndex(), -1);

    // Saving again under the same name replaces the file.
    setPlain (processor, quillo::paramId::humanize, 44);
    ASSERT_TRUE (store().saveUserPreset ("My Lead"));
    EXPECT_EQ (store().listUserPresets().size(), 1);
    // Read anew, because the first parse still holds the content from before the second save.
    auto again = juce::parseXML (file);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getChildByAttribute ("id", "humanize")->getDoubleAttribute ("value"), 44.0);
}

// A factory preset is current beforehand, so a refused save that took over the display would be
// noticed. The first half fails on the name, the second on the disk.
TEST_F (PresetStoreTest, saveRefusalsChangeNothing)
{
    store().loadFactory (1);
    // Three ways to be left without a file name: empty, empty once trimmed, and made up only of
    // characters that Windows does not allow in file names.
    for (const char* name : { "", "   ", "\\/:*?\"<>|" })
    {
        EXPECT_FALSE (store().saveUserPreset (name)) << name;
        EXPECT_EQ (store().displayName(), "Hard Tune Pop") << name;
    }
    EXPECT_FALSE (folder.exists()) << "nothing was created for a name that cannot be a file";

    // The presets folder cannot be created because a file stands in its way.
    folder.create();
    store().setPresetsFolder (folder.getChildFile ("inside"));
    folder.replaceWithText ("not a folder");
    // The parent of this path is now a plain file, so the folder cannot be made. The name is a
    // valid one, which leaves the disk as the reason for the refusal.
    store().setPresetsFolder (folder.getChildFile ("sub"));
    EXPECT_FALSE (store().saveUserPreset ("Fine Name"));
    EXPECT_EQ (store().displayName(), "Hard Tune Pop");
    EXPECT_EQ (store().currentFactoryIndex(), 1);
    folder.deleteFile();
}

TEST_F (PresetStoreTest, listIsCaseInsensitiveByPathAndOnlyPresetFiles)
{
    EXPECT_TRUE (store().listUserPresets().isEmpty()) << "missing folder";
    // Saved in an order that differs from the expected one, so a list in order of saving would
    // fail.
    for (const char* name : { "b", "A", "c" })
        ASSERT_TRUE (store().saveUserPreset (name));
    // Three things the list must leave out: a file with another extension, a folder whose name
    // ends like a preset, and a preset file one level down, since subfolders are not searched.
    writePreset ("notes.txt", "x");
    folder.getChildFile ("folder.qlpreset").createDirectory();
    folder.getChildFile ("deeper").getChildFile ("d.qlpreset").create();

    const auto files = store().listUserPresets();
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0].getFileName(), "A.qlpreset");
    EXPECT_EQ (files[1].getFileName(), "b.qlpreset");
    EXPECT_EQ (files[2].getFileName(), "c.qlpreset");
}

// One hand-written file holds an example of each kind of entry, and the table below says what each
// must come to. An entry that cannot be used does not refuse the file: the others still apply and
// the load returns true.
TEST_F (PresetStoreTest, loadClampsValuesAndFillsEntriesOfLaterVersions)
{
    // Starting values chosen so that the outcome is visible. The first four are missing from the
    // file and must drop to 0, bypass and liveMode are on while the file says 0, and flexAmount is
    // missing too but must stay at 25.
    setPlain (processor, quillo::paramId::godMode, 70);
    setPlain (processor, quillo::paramId::autoVocalRange, 1);
    setPlain (processor, quillo::paramId::ultraRetune, 12);
    setPlain (processor, quillo::paramId::sharpNoteJumps, 1);
    setPlain (processor, quillo::paramId::bypass, 1);
    setPlain (processor, quillo::paramId::liveMode, 1);
    setPlain (processor, quillo::paramId::flexAmount, 25);

    const auto file = writePreset ("Old Preset.qlpreset",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QuilloPreset>\r\n"
                                   "  <Param id=\"humanize\" value=\"500\"/>\r\n"
                                   "  <Param id=\"tuningA4\" value=\"1000\"/>\r\n"
                                   "  <Param id=\"retuneSpeed\" value=\"-5\"/>\r\n"
                                   "  <Param id=\"correctionAmount\" value=\"42.4\"/>\r\n"
                                   "  <Param id=\"smoothing\" value=\"nonsense\"/>\r\n"
                                   "  <Param id=\"inputGain\"/>\r\n"
                                   "  <Param id=\"outputGain\" value=\"nan\"/>\r\n"
                                   "  <param id=\"dryWet\" value=\"50\"/>\r\n"
                                   "  <Param id=\"bypass\" value=\"0\"/>\r\n"
                                   "  <Param id=\"liveMode\" value=\"0\"/>\r\n"
                                   "  <Param id=\"noSuchParameter\" value=\"3\"/>\r\n"
                                   "  <Other id=\"key\" value=\"3\"/>\r\n"
                                   "</QuilloPreset>\r\n");
    // Given a value of its own before the load, so that keeping it (3) can be told from falling
    // back to 0 on the NaN entry.
    setPlain (processor, quillo::paramId::outputGain, 3);
    // The file names key in an element with another tag; the value must not be taken from there.
    const float keyBefore = valueOf (processor, quillo::paramId::key);
    ASSERT_TRUE (store().loadUserPreset (file));

    struct Row { const char* id; float expected; };
    const Row rows[] = {
        { "humanize", 100 },        // clamped into the range
        { "tuningA4", 466 },
        { "retuneSpeed", 0 },
        { "correctionAmount", 42 }, // snapped to the step
        { "smoothing", 0 },         // not a number: read as 0
        { "inputGain", 0 },         // no value: read as 0
        { "outputGain", 3 },        // NaN: the parameter keeps its value
        { "dryWet", 50 },           // element name letter case is ignored
        { "bypass", 1 },            // never taken from a preset
        { "liveMode", 1 },
        { "godMode", 0 },           // written before these existed: 0 or off
        { "autoVocalRange", 0 },
        { "ultraRetune", 0 },
        { "sharpNoteJumps", 0 },
        { "flexAmount", 25 },         // absent and not a later addition: unchanged
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (valueOf (processor, r.id), r.expected) << r.id;
    EXPECT_FLOAT_EQ (valueOf (processor, quillo::paramId::key), keyBefore);
    EXPECT_EQ (store().displayName(), "Old Preset") << "no name attribute: the file's name";
    EXPECT_EQ (store().currentFactoryIndex(), -1);
}

TEST_F (PresetStoreTest, displayFollowsOnlyTheValuesThePresetHeld)
{
    // Only two values are in the file, but the load also sets the later additions to 0, and those
    // count as held by the preset too.
    const auto file = writePreset ("x.qlpreset", "<QuilloPreset name=\"Airy\"><Param id=\"humanize\" value=\"20\"/>"
                                                 "<Param id=\"mode\" value=\"2\"/></QuilloPreset>");
    ASSERT_TRUE (store().loadUserPreset (file));
    EXPECT_EQ (store().displayName(), "Airy");
    setPlain (processor, quillo::paramId::inputGain, 5);
    EXPECT_EQ (store().displayName(), "Airy") << "inputGain is not in the file";
    setPlain (processor, quillo::paramId::godMode, 10);
    EXPECT_EQ (store().displayName(), "Custom") << "godMode was set to 0 by the load and is remembered";
    setPlain (processor, quillo::paramId::godMode, 0);
    EXPECT_EQ (store().displayName(), "Airy");
    setPlain (processor, quillo::paramId::humanize, 21);
    EXPECT_EQ (store().displayName(), "Custom");

    // A factory preset takes over the display; the user preset no longer counts.
    store().loadFactory (0);
    // These are the values the file held, so the user preset would match again if it were still
    // remembered; the factory load has made the store forget it.
    setPlain (processor, quillo::paramId::humanize, 20);
    setPlain (processor, quillo::paramId::mode, 2);
    EXPECT_EQ (store().displayName(), "Custom");
}

// Each refused load must leave the values, the current preset and the display as they were, and
// the other preset file on disk.
TEST_F (PresetStoreTest, brokenOrForeignFilesAreRefusedWithNothingLost)
{
    ASSERT_TRUE (store().saveUserPreset ("Keep"));
    store().loadFactory (4);
    // Not owned by factory presets, so the display keeps the preset's name while the values differ
    // from those the preset alone would leave.
    setPlain (processor, quillo::paramId::inputGain, 2);

    std::string deep, huge = "<QuilloPreset name=\"Huge\">";
    // 100000 opening tags and no closing one: a parser that calls itself for each level can run
    // out of stack before it reaches the end of the text.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Well-formed, with the right root and valid entries, and just over 2 MiB long, so it is the
    // size that has to get it refused.
    while (huge.size() < 2 * 1024 * 1024)
        huge += "<Param id=\"humanize\" value=\"1\"/>";
    huge += "</QuilloPreset>";

    // Several texts set humanize to 1, while the current preset has 25. An entry applied before
    // the refusal would therefore show up in the comparison of all values.
    struct Row { const char* what; juce::String text; };
    const Row rows[] = {
        { "empty", "" },
        { "not XML", "retuneSpeed=200" },
        { "broken XML", "<QuilloPreset name=\"x\"><Param id=\"humanize\" value=\"1\"" },
        { "wrong root", "<PARAMETERS><Param id=\"humanize\" value=\"1\"/></PARAMETERS>" },
        { "self-referring entity",
          "<!DOCTYPE QuilloPreset [<!ENTITY a \"&a;&a;\">]><QuilloPreset name=\"&a;\"><Param id=\"humanize\" value=\"1\"/></QuilloPreset>" },
        { "external entity",
          "<!DOCTYPE QuilloPreset SYSTEM \"/etc/passwd\"><QuilloPreset name=\"&x;\"/>" },
        { "nesting without end", "<QuilloPreset>" + juce::String (deep) },
        { "larger than any preset", juce::String (huge) },
    };
    const auto before = allValues (processor);
    for (const auto& r : rows)
    {
        const auto file = writePreset ("bad.qlpreset", r.text);
        EXPECT_FALSE (store().loadUserPreset (file)) << r.what;
        EXPECT_EQ (allValues (processor), before) << r.what;
        EXPECT_EQ (store().currentFactoryIndex(), 4) << r.what;
        EXPECT_EQ (store().displayName(), "Fast Modern Vocal") << r.what;
    }
    EXPECT_FALSE (store().loadUserPreset (folder.getChildFile ("missing.qlpreset")));
    EXPECT_FALSE (store().loadUserPreset (folder)) << "a folder is not a preset";
    EXPECT_TRUE (folder.getChildFile ("Keep.qlpreset").existsAsFile());
}

TEST_F (PresetStoreTest, savedPresetLoadsBackExactly)
{
    setPlain (processor, quillo::paramId::key, 9);
    setPlain (processor, quillo::paramId::customScaleMask, 2741);
    // Neither this nor the tuning below has an exact binary form, so the text in the file must
    // carry enough digits to give the same float back.
    setPlain (processor, quillo::paramId::formantShift, -3.7f);
    setPlain (processor, quillo::paramId::tuningA4, 442.3f);
    ASSERT_TRUE (store().saveUserPreset ("Round"));
    const auto saved = allValues (processor);

    // Moves everything away from what was saved, so that the load has to bring it back. Both calls
    // work in the normalised 0 to 1 range, so no conversion is needed.
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());
    ASSERT_TRUE (store().loadUserPreset (folder.getChildFile ("Round.qlpreset")));
    auto loaded = allValues (processor);
    // Goes through the whole copy, so parameters this case never set are compared as well. The two
    // left out are not stored in presets.
    for (const auto& [id, value] : saved)
    {
        if (id != "bypass" && id != "liveMode")
        {
            EXPECT_FLOAT_EQ (loaded.at (id), value) << id;
        }
    }
    EXPECT_EQ (store().displayName(), "Round");
}
