/*
 * Tests how a document is written to an archive tree and read back. Most tests load a small
 * document, write it with toArchive, change one thing in the tree by hand and hand it to
 * restoreArchive, then compare the outcome or the exact error message. A restore either replaces
 * the whole document, clearing its undo history and its analysis, or refuses and leaves it as it
 * was. The schema number links both sides: the writer picks the lowest one that covers the
 * features in use, and the reader refuses a feature that the stated number does not cover.
 */
#include "DocumentFixtures.h"
#include "manual/analysis/ExperimentalFlag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace quillo::manual;
using fixtures::Sung;

namespace
{
using Tree = juce::ValueTree;

// Start, end and centre pitch. Half a second lies between neighbours, which gives the timing tests
// room to move and stretch a note, and many expected values below are worked out from these
// numbers.
const std::vector<Sung> threeNotes { { 0.5, 1.0, 60.0f }, { 1.5, 2.0, 62.0f }, { 2.5, 3.0, 64.0f } };

// Both positions are fractions of the note, from 0 to 1. A ValueTree is a handle to a shared node,
// so passing it by value still adds the child to the caller's note.
void addHandle (Tree note, double s, double p)
{
    Tree h (ids::TIME_HANDLE);
    h.setProperty (ids::source, s, nullptr);
    h.setProperty (ids::playback, p, nullptr);
    note.appendChild (h, nullptr);
}

// Writes without an undo manager, so building a region leaves no step in a document's history.
Tree region (double start, double end, int kind, bool enabled)
{
    Tree r (ids::REGION);
    r.setProperty (ids::start, start, nullptr);
    r.setProperty (ids::end, end, nullptr);
    r.setProperty (ids::kind, kind, nullptr);
    r.setProperty (ids::enabled, enabled, nullptr);
    return r;
}

// A document that uses every feature of the newest schema.
void makeRich (ManualDocument& doc)
{
    fixtures::load (doc, 10.0, threeNotes);
    // The three handles refer to the document's own nodes. The features are spread over the notes,
    // so that a value read into the wrong note shows up in the comparison.
    auto a = doc.notes.getChild (0);
    auto b = doc.notes.getChild (1);
    auto c = doc.notes.getChild (2);
    a.setProperty (ids::transpose, 1.5, nullptr);
    a.setProperty (ids::attackSpeed, 1.5, nullptr);
    addHandle (a, 0.4, 0.5);
    a.setProperty (ids::gainDb, -3.0, nullptr);
    a.setProperty (ids::hardStart, true, nullptr);
    b.setProperty (ids::macroCentre, 0.5, nullptr);
    b.setProperty (ids::macroTarget, 63.0, nullptr);
    b.setProperty (ids::macroDrift, 0.25, nullptr);
    b.setProperty (ids::octaveFix, -1, nullptr);
    // Note b is played from 1.5 + 0.1 = 1.6 s for 0.5 * 1.2 = 0.6 s and ends at 2.2 s, before c
    // starts at 2.5 s. Larger values could make the playback overlap, and the archive would be
    // refused when it is restored.
    b.setProperty (ids::timeOffset, 0.1, nullptr);
    b.setProperty (ids::durationScale, 1.2, nullptr);
    c.setProperty (ids::levelDelta, -2.0, nullptr);
    c.setProperty (ids::levelLift, 0.3, nullptr);
    c.setProperty (ids::levelReduce, 0.6, nullptr);
    c.setProperty (ids::sibilantDb, -6.0, nullptr);
    c.setProperty (ids::breathDb, 3.0, nullptr);
    c.setProperty (ids::levelTransition, 0.05, nullptr);
    c.setProperty (ids::fadeCurve, 2.0, nullptr);
    // The corrections ascend and do not overlap, as the reader demands of them.
    doc.regionEdits.appendChild (region (0.2, 0.3, 0, true), nullptr);
    doc.regionEdits.appendChild (region (1.1, 1.4, 2, false), nullptr);
    doc.regionEdits.setProperty (ids::vocal, false, nullptr);
    // In order: amount, retune time in ms, humanize, key, scale and the mask. The round trip below
    // checks each of them by name.
    doc.autoCorrection = { 40.0, 80.0, 10.0, 7, 2, 0x0AB5 };
    doc.algorithm.algorithm = AlgorithmKind::automatic;
    doc.algorithm.detected = AlgorithmKind::soloMelody;
    // With the algorithm on automatic, this choice decides which rule the notes are checked
    // against when the archive is read.
    doc.algorithm.choice = AlgorithmKind::soloMelody;
    doc.algorithm.hasDetection = true;
    doc.algorithm.review = true;
    doc.algorithm.confidence = 0.75f;
    doc.algorithm.reasons = juce::StringArray { "steady pitch", "one voice" };
    // Higher than the ids in use, so a reader that derived the counter from the notes instead of
    // taking the stored one would be noticed.
    doc.nextNoteId = 12;
}

// Every field of two note lists.
void expectSameNotes (const std::vector<ManualDocument::Note>& a, const std::vector<ManualDocument::Note>& b)
{
    // An ASSERT in a helper leaves only the helper, not the test that called it; here it keeps the
    // loop from indexing past the shorter list. A field added to Note needs a line below, or its
    // loss in an archive goes unseen.
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];
        EXPECT_EQ (x.id, y.id);
        // Numbers are compared exactly, with no tolerance, because writing and reading are
        // expected to return the same value, also by way of text.
        EXPECT_EQ (x.start, y.start);
        EXPECT_EQ (x.end, y.end);
        EXPECT_EQ (x.centre, y.centre);
        EXPECT_EQ (x.confidence, y.confidence);
        EXPECT_EQ (x.transpose, y.transpose);
        EXPECT_EQ (x.vibrato, y.vibrato);
        EXPECT_EQ (x.drift, y.drift);
        EXPECT_EQ (x.formant, y.formant);
        EXPECT_EQ (x.glide, y.glide);
        EXPECT_EQ (x.gainDb, y.gainDb);
        EXPECT_EQ (x.levelTransition, y.levelTransition);
        EXPECT_EQ (x.fadeInSeconds, y.fadeInSeconds);
        EXPECT_EQ (x.fadeOutSeconds, y.fadeOutSeconds);
        EXPECT_EQ (x.fadeCurve, y.fadeCurve);
        EXPECT_EQ (x.sibilantDb, y.sibilantDb);
        EXPECT_EQ (x.breathDb, y.breathDb);
        EXPECT_EQ (x.timeOffset, y.timeOffset);
        EXPECT_EQ (x.durationScale, y.durationScale);
        ASSERT_EQ (x.timeHandles.size(), y.timeHandles.size());
        for (size_t h = 0; h < x.timeHandles.size(); ++h)
        {
            EXPECT_EQ (x.timeHandles[h].source, y.timeHandles[h].source);
            EXPECT_EQ (x.timeHandles[h].playback, y.timeHandles[h].playback);
        }
        EXPECT_EQ (x.attackSpeed, y.attackSpeed);
        EXPECT_EQ (x.octaveFix, y.octaveFix);
        EXPECT_EQ (x.macroCentre, y.macroCentre);
        EXPECT_EQ (x.macroTarget, y.macroTarget);
        EXPECT_EQ (x.macroDrift, y.macroDrift);
        EXPECT_EQ (x.levelDelta, y.levelDelta);
        EXPECT_EQ (x.levelLift, y.levelLift);
        EXPECT_EQ (x.levelReduce, y.levelReduce);
        EXPECT_EQ (x.hardStart, y.hardStart);
    }
}

// Turns every number of the tree into text, as a trip through XML does.
void numbersToText (Tree tree)
{
    // Replacing the value of an existing property keeps its place, so the index stays good while
    // the loop writes. Text that is already text is left alone.
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        const auto v = tree.getProperty (key);
        if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
            tree.setProperty (key, v.toString(), nullptr);
    }
    for (auto child : tree)
        numbersToText (child);
}

// These two return handles into the archive, not copies, so setting a property on the result
// changes the archive itself. The tests rely on this to damage a single value.
Tree notesOf (Tree archive) { return archive.getChildWithName (ids::NOTES); }
Tree noteOf (Tree archive, int i) { return notesOf (archive).getChild (i); }

// A fingerprint of everything a restore may change.
juce::String documentState (ManualDocument& doc)
{
    // The undo steps and the presence of an analysis are not part of an archive, so they are added
    // to the fresh tree here. Comparing two such strings then also shows a lost history or
    // analysis.
    auto archive = doc.toArchive();
    archive.setProperty ("undoSteps", fixtures::undoSteps (doc), nullptr);
    archive.setProperty ("hasAnalysis", doc.analysis != nullptr, nullptr);
    return archive.toXmlString();
}

// Sets the global switch for one scope and puts the old value back in the destructor, also when an
// ASSERT leaves the test early. Scopes can nest, since the inner one ends first and restores what
// the outer one had set.
struct ScopedExperimental
{
    explicit ScopedExperimental (bool on) : previous (experimentalAlgorithmsEnabled.load()) { experimentalAlgorithmsEnabled = on ? 1 : 0; }
    ~ScopedExperimental() { experimentalAlgorithmsEnabled = previous; }
    uint8_t previous;
};
} // namespace

//==============================================================================
TEST (ManualArchive, writerStoresTheLowestSchemaThatHoldsTheFeaturesInUse)
{
    // Features count in two ways. Attack speed, the leveling delta, macro centre and macro drift
    // raise the schema by being present, even at a neutral value. Breath level and level
    // transition count by value: 0 dB stays at 5, and so does 0.02 + 1e-10, while 0.0201 needs 11.
    // A macro target without centre or drift raises nothing.
    struct Case { const char* label; std::function<void (ManualDocument&)> change; int schema; };
    auto note0 = [] (ManualDocument& d) { return d.notes.getChild (0); };
    const Case cases[] = {
        { "analysis only", [] (ManualDocument&) {}, 5 },
        { "attack speed present, even at 1", [&] (ManualDocument& d) { note0 (d).setProperty (ids::attackSpeed, 1.0, nullptr); }, 6 },
        { "sibilant level", [&] (ManualDocument& d) { note0 (d).setProperty (ids::sibilantDb, -3.0, nullptr); }, 7 },
        { "breath level at 0", [&] (ManualDocument& d) { note0 (d).setProperty (ids::breathDb, 0.0, nullptr); }, 5 },
        { "a region correction", [] (ManualDocument& d) { d.regionEdits.appendChild (region (0.1, 0.2, 1, true), nullptr); }, 8 },
        { "vocal handling off", [] (ManualDocument& d) { d.regionEdits.setProperty (ids::vocal, false, nullptr); }, 8 },
        { "octave fix", [&] (ManualDocument& d) { note0 (d).setProperty (ids::octaveFix, 1, nullptr); }, 9 },
        { "macro drift", [&] (ManualDocument& d) { note0 (d).setProperty (ids::macroDrift, 0.0, nullptr); }, 10 },
        { "macro centre", [&] (ManualDocument& d) { note0 (d).setProperty (ids::macroCentre, 0.5, nullptr); }, 10 },
        { "macro target alone", [&] (ManualDocument& d) { note0 (d).setProperty (ids::macroTarget, 62.0, nullptr); }, 5 },
        { "level transition 0.02 + 1e-10", [&] (ManualDocument& d) { note0 (d).setProperty (ids::levelTransition, 0.02 + 1e-10, nullptr); }, 5 },
        { "level transition 0.0201", [&] (ManualDocument& d) { note0 (d).setProperty (ids::levelTransition, 0.0201, nullptr); }, 11 },
        { "level transition absent", [&] (ManualDocument& d) { note0 (d).removeProperty (ids::levelTransition, nullptr); }, 5 },
        { "leveling delta", [&] (ManualDocument& d) { note0 (d).setProperty (ids::levelDelta, 0.0, nullptr); }, 12 },
        { "hard separation", [&] (ManualDocument& d) { note0 (d).setProperty (ids::hardStart, true, nullptr); }, 13 },
        { "octave fix and attack", [&] (ManualDocument& d)
          {
              // Attack speed alone would need 6 and the octave fix needs 9. The highest need
              // decides, whichever note it comes from.
              note0 (d).setProperty (ids::octaveFix, 1, nullptr);
              d.notes.getChild (2).setProperty (ids::attackSpeed, 2.0, nullptr);
          }, 9 },
    };
    for (const auto& c : cases)
    {
        // A fresh document per row, so that one change does not add to the next.
        ManualDocument doc;
        fixtures::load (doc, 10.0, threeNotes);
        c.change (doc);
        const auto archive = doc.toArchive();
        EXPECT_EQ ((int) archive.getProperty (ids::schema), c.schema) << c.label;
        // Holds for these rows because regions are the one feature that leads to 8. A row that
        // combines regions with a newer feature would need its own flag.
        const bool regions = c.schema == 8;
        EXPECT_EQ (archive.getChildWithName (ids::REGION_EDITS).isValid(), regions) << c.label;
    }

    // Vocal handling off without corrections writes REGION_EDITS with only "vocal" = false.
    ManualDocument doc;
    fixtures::load (doc, 10.0, threeNotes);
    doc.regionEdits.setProperty (ids::vocal, false, nullptr);
    const auto edits = doc.toArchive().getChildWithName (ids::REGION_EDITS);
    ASSERT_TRUE (edits.isValid());
    EXPECT_EQ (edits.getNumChildren(), 0);
    EXPECT_EQ (edits.getNumProperties(), 1);
    EXPECT_FALSE ((bool) edits.getProperty (ids::vocal));
}

// The order of properties is part of the format here, since later tests compare whole archives as
// text.
TEST (ManualArchive, writerSetsRootPropertiesInOrderAndSortsEachNotesProperties)
{
    ManualDocument doc;
    makeRich (doc);
    const auto archive = doc.toArchive();

    const char* expected[] = { "schema", "notesInitialized", "nextNoteId", "analysisVersion", "autoAmount",
                               "autoRetuneMs", "autoHumanize", "autoKey", "autoScale", "autoMask", "algorithm",
                               "algorithmDetected", "algorithmChoice", "algorithmReview", "algorithmConfidence",
                               "algorithmReasons" };
    // Checked before the loop, because an index past the end would compare against an empty name.
    // The last five names are the detection group, which is written only when there is a
    // detection.
    ASSERT_EQ (archive.getNumProperties(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (archive.getPropertyName (i).toString(), juce::String (expected[i]));
    // The hard start on the first note is the newest feature in use and brings the schema to 13.
    EXPECT_EQ ((int) archive.getProperty (ids::schema), 13);
    EXPECT_EQ (archive.getProperty (ids::algorithm).toString(), "automatic");
    // The reasons are joined into one property, one per line; the reader splits them at line
    // breaks again.
    EXPECT_EQ (archive.getProperty (ids::algorithmReasons).toString(), "steady pitch\none voice");
    EXPECT_EQ ((int) archive.getProperty (ids::analysisVersion), 5);

    ASSERT_EQ (archive.getNumChildren(), 3);
    EXPECT_TRUE (archive.getChild (0).hasType (ids::SOURCE));
    EXPECT_TRUE (archive.getChild (1).hasType (ids::NOTES));
    EXPECT_TRUE (archive.getChild (2).hasType (ids::REGION_EDITS));

    // The comparison is strict, so it demands ascending names. Sorting makes the text independent
    // of the order in which edits first set the properties.
    for (const auto& note : notesOf (archive))
        for (int i = 1; i < note.getNumProperties(); ++i)
            EXPECT_LT (note.getPropertyName (i - 1).toString().compare (note.getPropertyName (i).toString()), 0);
    EXPECT_EQ (noteOf (archive, 0).getNumChildren(), 1); // the time handle came along

    // Writing is a pure read: the document's own trees keep their order.
    EXPECT_EQ (doc.notes.getChild (0).getPropertyName (0).toString(), "id");

    // Without a detection the detection group is left out; without review, the review flag.
    doc.algorithm.hasDetection = false;
    // toArchive is called afresh for each check, as an archive written earlier does not follow
    // later changes to the document.
    EXPECT_FALSE (doc.toArchive().hasProperty (ids::algorithmDetected));
    EXPECT_FALSE (doc.toArchive().hasProperty (ids::algorithmReasons));
    doc.algorithm.hasDetection = true;
    doc.algorithm.review = false;
    EXPECT_FALSE (doc.toArchive().hasProperty (ids::algorithmReview));
    EXPECT_TRUE (doc.toArchive().hasProperty (ids::algorithmConfidence));

    // An unknown kind value is written as soloMelody; without analysis the stored version.
    doc.algorithm.algorithm = (AlgorithmKind) 42;
    // With an analysis installed, its own version 5 was written above. Removing it lets the stored
    // number through, which is how a document keeps its version before it is analysed again.
    doc.setAnalysis (nullptr);
    doc.analysisVersion = 3;
    EXPECT_EQ (doc.toArchive().getProperty (ids::algorithm).toString(), "soloMelody");
    EXPECT_EQ ((int) doc.toArchive().getProperty (ids::analysisVersion), 3);
}

// The three forms differ in what they keep. The tree and the binary stream carry typed values,
// while XML turns each value into text, so that case also exercises the parsing of numbers.
TEST (ManualArchive, restoringWhatWasWrittenGivesTheSameDocumentAlsoThroughXmlAndBinary)
{
    ManualDocument original;
    makeRich (original);
    const auto archive = original.toArchive();

    auto viaXml = juce::ValueTree::fromXml (archive.toXmlString());
    juce::MemoryOutputStream binary;
    archive.writeToStream (binary);
    auto viaBinary = juce::ValueTree::readFromData (binary.getData(), binary.getDataSize());

    struct Case { const char* label; Tree tree; };
    const Case cases[] = { { "tree", archive }, { "XML", viaXml }, { "binary", viaBinary } };
    for (const auto& c : cases)
    {
        ManualDocument doc;
        fixtures::load (doc, 4.0, { { 0.1, 0.5, 50.0f } }); // something to replace
        // Creates one undo step, so that the later check that nothing can be undone says something
        // about the restore. An old step applied to the new notes would change values it was not
        // made for.
        doc.undoManager.beginNewTransaction ("Move pitch");
        doc.notes.getChild (0).setProperty (ids::transpose, 2.0, &doc.undoManager);

        const auto result = doc.restoreArchive (c.tree);
        ASSERT_TRUE (result.wasOk()) << c.label << ": " << result.getErrorMessage();
        expectSameNotes (doc.getNotes(), original.getNotes());
        // The archive holds no analysis, and the old one describes other audio, so it is dropped
        // until a new one is installed.
        EXPECT_EQ (doc.analysis, nullptr) << c.label;
        EXPECT_FALSE (doc.undoManager.canUndo()) << c.label;
        EXPECT_EQ (doc.source.hash, original.source.hash) << c.label;
        EXPECT_EQ (doc.source.length, original.source.length) << c.label;
        EXPECT_EQ (doc.nextNoteId, 12) << c.label;
        // The version survives without the analysis itself.
        EXPECT_EQ (doc.analysisVersion, 5) << c.label;
        EXPECT_TRUE (doc.notesInitialized) << c.label;
        EXPECT_EQ (doc.autoCorrection.amount, 40.0) << c.label;
        EXPECT_EQ (doc.autoCorrection.retuneMs, 80.0) << c.label;
        EXPECT_EQ (doc.autoCorrection.humanize, 10.0) << c.label;
        EXPECT_EQ (doc.autoCorrection.key, 7) << c.label;
        EXPECT_EQ (doc.autoCorrection.scale, 2) << c.label;
        EXPECT_EQ (doc.autoCorrection.mask, 0x0AB5) << c.label;
        EXPECT_EQ (doc.algorithm.algorithm, AlgorithmKind::automatic) << c.label;
        EXPECT_TRUE (doc.algorithm.hasDetection) << c.label;
        EXPECT_TRUE (doc.algorithm.review) << c.label;
        EXPECT_EQ (doc.algorithm.confidence, 0.75f) << c.label;
        EXPECT_EQ (doc.algorithm.reasons, original.algorithm.reasons) << c.label;
        EXPECT_TRUE (doc.regionEdits.isEquivalentTo (original.regionEdits)) << c.label;

        // Written again, the archive is the same tree with the same property order.
        auto again = doc.toArchive();
        // The equivalence check tells whether the content is the same; the comparison as text also
        // fixes the order of properties and children.
        EXPECT_TRUE (again.isEquivalentTo (archive)) << c.label << "\n" << again.toXmlString();
        EXPECT_EQ (again.toXmlString(), archive.toXmlString()) << c.label;
    }
}

// Covers a tree whose numbers arrive as strings, here made directly so that the test does not
// depend on the XML code.
TEST (ManualArchive, numbersWrittenAsTextReadTheSame)
{
    ManualDocument original;
    makeRich (original);
    auto archive = original.toArchive();
    numbersToText (archive);
    // Makes sure that the helper did convert the values. Without this a helper that did nothing
    // would let the test pass.
    ASSERT_TRUE (noteOf (archive, 0).getProperty (ids::start).isString());

    ManualDocument doc;
    const auto result = doc.restoreArchive (archive);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    expectSameNotes (doc.getNotes(), original.getNotes());
    EXPECT_EQ (doc.autoCorrection.mask, 0x0AB5);
    EXPECT_TRUE (doc.regionEdits.isEquivalentTo (original.regionEdits));
    // The restored trees hold numbers again.
    EXPECT_TRUE (doc.notes.getChild (0).getProperty (ids::start).isDouble());
    // Comparing note structs shows values but not how they are stored, so the type is asked of the
    // trees, once on a note and once on its handle. Later edits add to these properties as
    // numbers.
    EXPECT_TRUE (doc.notes.getChild (0).getChild (0).getProperty (ids::source).isDouble());
    EXPECT_TRUE (doc.toArchive().isEquivalentTo (original.toArchive()));
}

// Accepts whole numbers from 1 to 13, whether they come as an int, a double or text. A bool is
// refused although it would convert to 1, and 1e300 is refused without being squeezed into an int
// first.
TEST (ManualArchive, schemaGate)
{
    ManualDocument source;
    fixtures::load (source, 10.0, threeNotes);
    struct Case { const char* label; juce::var schema; bool ok; };
    const Case cases[] = {
        { "missing", juce::var(), false }, { "2.5", 2.5, false }, { "14", 14, false }, { "0", 0, false },
        { "-3", -3, false }, { "word", "five", false }, { "bool", true, false }, { "1", 1, true },
        { "13", 13, true }, { "13 as text", "13", true }, { "5.0", 5.0, true }, { "huge", 1e300, false },
    };
    for (const auto& c : cases)
    {
        auto archive = source.toArchive();
        // A void value stands for a property that is absent, not for one that is set to nothing.
        if (c.schema.isVoid())
            archive.removeProperty (ids::schema, nullptr);
        else
            archive.setProperty (ids::schema, c.schema, nullptr);
        ManualDocument doc;
        const auto r = doc.restoreArchive (archive);
        EXPECT_EQ (r.wasOk(), c.ok) << c.label;
        if (! c.ok)
        {
            // One message covers a missing, malformed and unsupported number.
            EXPECT_EQ (r.getErrorMessage(), "Unsupported Manual archive schema") << c.label;
        }
    }
}

// The reader does not trust the stated number. An archive that claims an older schema than its
// content needs is refused, and the same content passes once the number is high enough.
TEST (ManualArchive, featuresNewerThanTheArchivesSchemaAreRefused)
{
    // Schema 9 with a leveling value fails; the same archive at 12 succeeds. One row per gate.
    struct Case { const char* label; juce::Identifier key; juce::var value; int tooOld; int newEnough; const char* message; };
    // tooOld and newEnough mostly lie next to each other, so a row fixes the exact border. Hard
    // start false and attack speed 1 are refused below their schema too, which shows that presence
    // counts there and not the value.
    const Case cases[] = {
        { "leveling lift", ids::levelLift, 0.5, 9, 12, "Invalid leveling macro" },
        { "leveling delta", ids::levelDelta, -1.0, 11, 12, "Invalid leveling macro" },
        { "hard separation", ids::hardStart, true, 12, 13, "Invalid timing separation" },
        { "hard separation false", ids::hardStart, false, 12, 13, "Invalid timing separation" },
        { "macro centre", ids::macroCentre, 0.5, 9, 10, "Invalid pitch macro" },
        { "macro target", ids::macroTarget, 61.0, 9, 10, "Invalid pitch macro" },
        { "octave fix", ids::octaveFix, 1, 8, 9, "Invalid octave repair" },
        { "attack speed", ids::attackSpeed, 1.5, 5, 6, "Invalid attack speed" },
        { "attack speed 1", ids::attackSpeed, 1.0, 1, 6, "Invalid attack speed" },
        { "sibilant level", ids::sibilantDb, -6.0, 6, 7, "Manual Mode archive has a damaged note" },
        { "breath level", ids::breathDb, 2.0, 6, 7, "Manual Mode archive has a damaged note" },
        { "level transition", ids::levelTransition, 0.05, 10, 11, "Manual Mode archive has a damaged note" },
    };
    ManualDocument source;
    fixtures::load (source, 10.0, threeNotes);
    for (const auto& c : cases)
    {
        auto archive = source.toArchive();
        // Set after writing, so the writer had no chance to raise the schema by itself; the number
        // is then forced by hand.
        noteOf (archive, 1).setProperty (c.key, c.value, nullptr);
        archive.setProperty (ids::schema, c.tooOld, nullptr);
        ManualDocument doc;
        const auto old = doc.restoreArchive (archive);
        EXPECT_FALSE (old.wasOk()) << c.label;
        EXPECT_EQ (old.getErrorMessage(), juce::String (c.message)) << c.label;

        archive.setProperty (ids::schema, c.newEnough, nullptr);
        // Restores into the document that has just refused, which also shows that a refusal leaves
        // it usable.
        const auto fine = doc.restoreArchive (archive);
        EXPECT_TRUE (fine.wasOk()) << c.label << ": " << fine.getErrorMessage();
    }

    // Zero levels and the default transition are fine at any schema; schemas 1 to 5 read alike.
    for (int schema = 1; schema <= 5; ++schema)
    {
        // These two values mean no change, so they do not count as use of schema 7 or 11. The
        // transition lies 1e-10 from its default, within the tolerance that the writer applies as
        // well.
        auto archive = source.toArchive();
        noteOf (archive, 0).setProperty (ids::sibilantDb, 0.0, nullptr);
        noteOf (archive, 0).setProperty (ids::levelTransition, 0.02 + 1e-10, nullptr);
        archive.setProperty (ids::schema, schema, nullptr);
        ManualDocument doc;
        EXPECT_TRUE (doc.restoreArchive (archive).wasOk()) << schema;
        EXPECT_EQ (doc.notes.getNumChildren(), 3);
    }

    // Region corrections need schema 8.
    ManualDocument withRegions;
    fixtures::load (withRegions, 10.0, threeNotes);
    withRegions.regionEdits.appendChild (region (0.1, 0.2, 1, true), nullptr);
    auto archive = withRegions.toArchive();
    // The writer had chosen 8 for the correction; one less is enough to have it refused.
    archive.setProperty (ids::schema, 7, nullptr);
    ManualDocument doc;
    EXPECT_EQ (doc.restoreArchive (archive).getErrorMessage(), "Manual Mode archive has region corrections from a newer version");
}

// Harms one thing at a time in a good archive and checks three results: the exact message, an
// unchanged document, and the history and analysis still in place.
TEST (ManualArchive, malformedAndHostileArchivesAreRefusedWithTheirMessageAndLeaveTheDocumentAlone)
{
    const juce::String damaged ("Manual Mode archive has a damaged note");
    const juce::String invalidNotes ("Manual Mode archive has overlapping or invalid notes");
    const juce::String regionMessage ("Invalid region correction");
    const juce::String playback ("Overlapping or invalid playback timing");

    // harm takes the tree by reference because the first two rows replace it altogether. An empty
    // message marks a row at the edge of what is allowed, which has to be accepted.
    struct Case { const char* label; std::function<void (Tree&)> harm; juce::String message; };
    // These helpers return a function that runs later, in the loop, so the key and value are
    // captured by copy; references to the parameters would be dangling by then.
    auto set = [] (int note, juce::Identifier key, juce::var value)
    { return [=] (Tree& a) { noteOf (a, note).setProperty (key, value, nullptr); }; };
    auto remove = [] (int note, juce::Identifier key)
    { return [=] (Tree& a) { noteOf (a, note).removeProperty (key, nullptr); }; };
    auto setSource = [] (juce::Identifier key, juce::var value)
    { return [=] (Tree& a) { a.getChildWithName (ids::SOURCE).setProperty (key, value, nullptr); }; };
    // The kind is a var, so that a row can pass 1.5. The plain source has no region corrections
    // and therefore no REGION_EDITS child, so the first call adds one and a second call extends
    // it.
    auto addRegion = [] (double s, double e, juce::var kind)
    {
        return [=] (Tree& a)
        {
            auto edits = a.getChildWithName (ids::REGION_EDITS);
            if (! edits.isValid())
            {
                edits = Tree (ids::REGION_EDITS);
                a.appendChild (edits, nullptr);
            }
            auto r = region (s, e, 0, true);
            r.setProperty (ids::kind, kind, nullptr);
            edits.appendChild (r, nullptr);
        };
    };
    // Runs the two changes in order. Mostly the second one raises the schema.
    auto both = [] (std::function<void (Tree&)> x, std::function<void (Tree&)> y)
    { return [=] (Tree& a) { x (a); y (a); }; };
    const double inf = std::numeric_limits<double>::infinity();

    // Rows with newer features also set schema 13. The version check and the range check share a
    // message, so at a lower schema such a row would pass for the wrong reason. Some borders: an
    // id may go up to 2^53 - 2, a transpose of -24 is allowed and 25 is not, and a note of 0.029 s
    // is too short. A handle that maps 0.1 to 0.5 stretches the first part five times.
    const Case cases[] = {
        { "wrong root type", [] (Tree& a) { a = a.createCopy(); Tree other ("QUILLO_MANUAL_SESSION"); other.copyPropertiesAndChildrenFrom (a, nullptr); a = other; }, "Not a Manual Mode archive" },
        { "invalid tree", [] (Tree& a) { a = Tree(); }, "Not a Manual Mode archive" },
        { "no source", [] (Tree& a) { a.removeChild (a.getChildWithName (ids::SOURCE), nullptr); }, "Manual Mode archive has no valid source" },
        { "three channels", setSource (ids::channels, 3), "Manual Mode archive has no valid source" },
        { "rate as a word", setSource (ids::sampleRate, "fast"), "Manual Mode archive has no valid source" },
        { "infinite length", setSource (ids::length, inf), "Manual Mode archive has no valid source" },
        { "no notes", [] (Tree& a) { a.removeChild (notesOf (a), nullptr); }, "Manual Mode archive has no notes" },
        { "foreign child in notes", [] (Tree& a) { notesOf (a).addChild (Tree ("FOO"), 1, nullptr); }, damaged },
        { "missing centre", remove (1, ids::centre), damaged },
        { "missing id", remove (0, ids::id), damaged },
        { "centre as word", set (1, ids::centre, "high"), damaged },
        { "start as bool", set (1, ids::start, true), damaged },
        { "infinite end", set (2, ids::end, inf), damaged },
        { "NaN start", set (2, ids::start, std::nan ("")), damaged },
        { "id 0", set (0, ids::id, 0), "Invalid note identity" },
        { "id -1", set (0, ids::id, -1), "Invalid note identity" },
        { "id 2^53", set (0, ids::id, 9007199254740992.0), "Invalid note identity" },
        { "id 2^53 - 2", set (2, ids::id, (juce::int64) 9007199254740990LL), "" },
        { "fractional id", set (0, ids::id, 1.5), invalidNotes },
        { "repeated id", set (2, ids::id, 1), invalidNotes },
        { "0.029 s note", set (0, ids::end, 0.529), invalidNotes },
        { "note past the source", set (2, ids::end, 10.01), invalidNotes },
        { "note out of order", set (1, ids::start, 0.9), invalidNotes },
        { "negative start", set (0, ids::start, -0.1), invalidNotes },
        { "transpose 25", set (0, ids::transpose, 25.0), invalidNotes },
        { "transpose -24", set (0, ids::transpose, -24.0), "" },
        { "offset as word", set (0, ids::timeOffset, "soon"), "Invalid timing data" },
        { "scale as bool", set (0, ids::durationScale, true), "Invalid timing data" },
        { "vibrato 3", set (0, ids::vibrato, 3.0), damaged },
        { "glide as nan text", set (0, ids::glide, "nan"), damaged },
        { "fade curve 0.2", set (0, ids::fadeCurve, 0.2), damaged },
        { "gain -61", set (0, ids::gainDb, -61.0), damaged },
        { "macro target 141", both (set (0, ids::macroTarget, 141.0), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid pitch macro" },
        { "macro drift -0.1", both (set (0, ids::macroDrift, -0.1), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid pitch macro" },
        { "macro centre as word", both (set (0, ids::macroCentre, "x"), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid pitch macro" },
        { "hard start 2", both (set (0, ids::hardStart, 2), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid timing separation" },
        { "hard start word", both (set (0, ids::hardStart, "yes"), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid timing separation" },
        { "level delta 7", both (set (0, ids::levelDelta, 7.0), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid leveling macro" },
        { "level reduce 1.5", both (set (0, ids::levelReduce, 1.5), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid leveling macro" },
        { "octave fix 0", both (set (0, ids::octaveFix, 0), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid octave repair" },
        { "octave fix 3", both (set (0, ids::octaveFix, 3), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid octave repair" },
        { "octave fix 1.5", both (set (0, ids::octaveFix, 1.5), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid octave repair" },
        { "attack speed 3", both (set (0, ids::attackSpeed, 3.0), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid attack speed" },
        { "attack speed as word", both (set (0, ids::attackSpeed, "quick"), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), "Invalid attack speed" },
        { "foreign child in a note", [] (Tree& a) { noteOf (a, 0).appendChild (Tree ("HANDLE"), nullptr); }, "Invalid time handle" },
        { "handle without playback", [] (Tree& a) { Tree h (ids::TIME_HANDLE); h.setProperty (ids::source, 0.5, nullptr); noteOf (a, 0).appendChild (h, nullptr); }, "Invalid time handle" },
        { "handles out of order", [] (Tree& a) { addHandle (noteOf (a, 0), 0.6, 0.6); addHandle (noteOf (a, 0), 0.4, 0.7); }, "Invalid time-handle ordering or stretch" },
        { "handle stretch 5", [] (Tree& a) { addHandle (noteOf (a, 0), 0.1, 0.5); }, "Invalid time-handle ordering or stretch" },
        { "seventeen handles", [] (Tree& a) { for (int i = 1; i <= 17; ++i) addHandle (noteOf (a, 0), i / 18.0, i / 18.0); }, "Invalid time-handle ordering or stretch" },
        { "region kind 5", both (addRegion (0.1, 0.2, 5), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "region kind 1.5", both (addRegion (0.1, 0.2, 1.5), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "region 0.004 s", both (addRegion (0.1, 0.104, 1), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "region past the source", both (addRegion (9.9, 10.1, 1), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "regions overlapping", both (both (addRegion (0.1, 0.3, 1), addRegion (0.2, 0.4, 1)), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "negative region", both (addRegion (-0.1, 0.3, 1), [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "foreign region child", both ([] (Tree& a) { Tree e (ids::REGION_EDITS); e.appendChild (Tree ("ZONE"), nullptr); a.appendChild (e, nullptr); }, [] (Tree& a) { a.setProperty (ids::schema, 13, nullptr); }), regionMessage },
        { "stretch 3", set (0, ids::durationScale, 3.0), playback },
        { "stretch 0.4", set (0, ids::durationScale, 0.4), playback },
        { "played before 0", set (0, ids::timeOffset, -0.6), playback },
        { "played into the previous note", set (1, ids::timeOffset, -0.6), playback },
        { "played past the end", set (2, ids::timeOffset, 7.5), playback },
    };

    ManualDocument source;
    // The timing rows follow from these notes. Offset -0.6 puts the first note at -0.1 s, and the
    // second at 0.9 s, before the first one ends at 1.0. Offset 7.5 makes the last note end at
    // 10.5 s in a source of 10 s.
    fixtures::load (source, 10.0, threeNotes);

    for (const auto& c : cases)
    {
        auto archive = source.toArchive();
        // Works on an archive written afresh for the row, so source itself is not touched.
        c.harm (archive);

        // The victim holds edits, history and an analysis that a refusal must keep.
        ManualDocument doc;
        // The victim differs from the archive in notes, settings and regions, so a restore that
        // stopped halfway would leave a trace in the comparison.
        makeRich (doc);
        doc.undoManager.beginNewTransaction ("Move pitch");
        doc.notes.getChild (0).setProperty (ids::transpose, 2.0, &doc.undoManager);
        const auto before = documentState (doc);
        // Kept to compare identity: the same analysis object has to be there afterwards, not an
        // equal one built anew.
        const auto analysisBefore = doc.analysis;

        const auto r = doc.restoreArchive (archive);
        if (c.message.isEmpty())
        {
            EXPECT_TRUE (r.wasOk()) << c.label << ": " << r.getErrorMessage();
            // An accepted archive replaces the document, so the checks for an untouched one do not
            // apply.
            continue;
        }
        EXPECT_FALSE (r.wasOk()) << c.label;
        EXPECT_EQ (r.getErrorMessage(), c.message) << c.label;
        // Covers notes, settings, regions, the number of undo steps and whether an analysis
        // exists.
        EXPECT_EQ (documentState (doc), before) << c.label;
        EXPECT_EQ (doc.analysis, analysisBefore) << c.label;
        EXPECT_EQ (doc.undoManager.getUndoDescription(), "Move pitch") << c.label;
    }
}

// Large input guards against checks that compare each note or handle with all the others. For
// 100,000 handles that would be about ten thousand million steps.
TEST (ManualArchive, hugeArchivesAreReadInLinearTime)
{
    // 20,000 notes with one bad one at the end, and a note with 100,000 handles.
    ManualDocument source;
    fixtures::load (source, 3000.0, {});
    auto archive = source.toArchive();
    auto notes = notesOf (archive);
    for (int i = 0; i < 20000; ++i)
    {
        // Notes of 0.05 s every 0.1 s reach to about 2000 s, inside the source of 3000 s and above
        // the shortest length allowed. The ids run from 1 to 20,000, which makes the next free one
        // 20,001.
        auto n = makeNoteTree (i + 1, i * 0.1, i * 0.1 + 0.05, 0.0);
        notes.appendChild (n, nullptr);
    }

    ManualDocument doc;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (doc.restoreArchive (archive).wasOk());
    EXPECT_EQ (doc.notes.getNumChildren(), 20000);
    EXPECT_EQ (doc.nextNoteId, 20001);

    // Repeats an id from the beginning of the list at its very end, so the reader has to remember
    // the ids it has seen to find it.
    notes.getChild (19999).setProperty (ids::id, 5, nullptr);
    EXPECT_EQ (doc.restoreArchive (archive).getErrorMessage(), "Manual Mode archive has overlapping or invalid notes");
    // Still the notes of the first restore, since the second was refused.
    EXPECT_EQ (doc.notes.getNumChildren(), 20000);

    notes.removeAllChildren (nullptr);
    auto n = makeNoteTree (1, 0.0, 100.0, 0.0);
    // The handles lie on the diagonal, evenly spaced and without stretch, so that order and
    // stretch are fine and their number is what gets them refused.
    for (int i = 1; i <= 100000; ++i)
        addHandle (n, i / 100001.0, i / 100001.0);
    notes.appendChild (n, nullptr);
    EXPECT_EQ (doc.restoreArchive (archive).getErrorMessage(), "Invalid time-handle ordering or stretch");
    // A loose limit over building and reading the three archives together. It is meant to catch
    // quadratic work, not to measure speed, so slow machines should still pass.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0);
}

// Separates what is repaired from what is refused. Settings, centres and confidences out of range
// are brought into range and unknown data is left behind, whereas a bad time or identity fails the
// whole archive.
TEST (ManualArchive, outOfRangeSettingsAreClampedAndUnknownDataDropped)
{
    ManualDocument source;
    fixtures::load (source, 10.0, threeNotes);
    auto archive = source.toArchive();
    noteOf (archive, 0).setProperty (ids::centre, 200.0, nullptr);
    noteOf (archive, 1).setProperty (ids::centre, -5.0, nullptr);
    noteOf (archive, 1).setProperty (ids::confidence, 7.0, nullptr);
    noteOf (archive, 2).setProperty (ids::confidence, -1.0, nullptr);
    noteOf (archive, 2).setProperty ("sparkle", 11, nullptr);
    archive.appendChild (Tree ("FUTURE_THING"), nullptr);
    archive.setProperty (ids::autoAmount, 500.0, nullptr);
    archive.setProperty (ids::autoRetuneMs, -4.0, nullptr);
    // A setting that is not a number reads as 0.
    archive.setProperty (ids::autoHumanize, "word", nullptr);
    archive.setProperty (ids::autoKey, 15.7, nullptr);
    archive.setProperty (ids::autoScale, -2.0, nullptr);
    // Converting a double this large to an int is undefined in C++, so the limits have to be
    // applied while the value is still a double. The mask ends at 4095, twelve bits, the version
    // at the smallest 32-bit int, and the note counter at 2^53 - 2.
    archive.setProperty (ids::autoMask, 1e300, nullptr);
    archive.setProperty (ids::analysisVersion, -1e300, nullptr);
    archive.setProperty (ids::nextNoteId, 1e300, nullptr);
    // Without a detected kind the confidence and the reasons below would not be taken as a
    // detection.
    archive.setProperty (ids::algorithmDetected, "soloMelody", nullptr);
    archive.setProperty (ids::algorithmConfidence, 5.0, nullptr);
    // Three styles of line break in one string; a pair of CR and LF must count as one break and
    // not leave an empty reason.
    archive.setProperty (ids::algorithmReasons, "one\r\ntwo\rthree\nfour", nullptr);
    archive.removeProperty (ids::notesInitialized, nullptr);

    ManualDocument doc;
    ASSERT_TRUE (doc.restoreArchive (archive).wasOk());
    EXPECT_EQ (doc.getNote (0).centre, 140.0f);
    EXPECT_EQ (doc.getNote (1).centre, 0.0f);
    EXPECT_EQ (doc.getNote (1).confidence, 1.0f);
    EXPECT_EQ (doc.getNote (2).confidence, 0.0f);
    EXPECT_FALSE (doc.notes.getChild (2).hasProperty ("sparkle"));
    EXPECT_EQ (doc.autoCorrection.amount, 100.0);
    EXPECT_EQ (doc.autoCorrection.retuneMs, 0.0);
    EXPECT_EQ (doc.autoCorrection.humanize, 0.0);
    // 15.7 is limited to the highest key, 11, and the -2 of the scale to 0.
    EXPECT_EQ (doc.autoCorrection.key, 11);
    EXPECT_EQ (doc.autoCorrection.scale, 0);
    EXPECT_EQ (doc.autoCorrection.mask, 4095);
    EXPECT_EQ (doc.analysisVersion, std::numeric_limits<int32_t>::min());
    EXPECT_EQ (doc.nextNoteId, (int64_t) 9007199254740990LL);
    // An archive without the flag counts as having its notes set up, so a later analysis does not
    // replace them.
    EXPECT_TRUE (doc.notesInitialized);
    EXPECT_EQ (doc.algorithm.confidence, 1.0f);
    EXPECT_EQ (doc.algorithm.reasons, (juce::StringArray { "one", "two", "three", "four" }));

    // nextNoteId 3 with a highest note id of 10 restores as 11.
    auto low = source.toArchive();
    // The counter has to stay above each id in use, or the next note created would share an id
    // with an old one. A stored 3 with an id of 10 present therefore becomes 11.
    noteOf (low, 2).setProperty (ids::id, 10, nullptr);
    low.setProperty (ids::nextNoteId, 3, nullptr);
    ASSERT_TRUE (doc.restoreArchive (low).wasOk());
    EXPECT_EQ (doc.nextNoteId, 11);

    // An empty NOTES child is accepted.
    auto empty = source.toArchive();
    notesOf (empty).removeAllChildren (nullptr);
    empty.removeProperty (ids::nextNoteId, nullptr);
    // No notes is a valid state, unlike a missing NOTES child. With neither ids nor a stored
    // counter, counting starts at 1.
    ASSERT_TRUE (doc.restoreArchive (empty).wasOk());
    EXPECT_EQ (doc.notes.getNumChildren(), 0);
    EXPECT_EQ (doc.nextNoteId, 1);
}

// Text has to be "0" or "1", the form a bool takes when it is turned into a string, so a flag
// survives the way through XML. The word "true" is refused.
TEST (ManualArchive, hardStartReadsBoolsAndTheNumbersZeroAndOne)
{
    ManualDocument source;
    fixtures::load (source, 10.0, threeNotes);
    struct Case { juce::var value; bool ok; bool hard; };
    const Case cases[] = { { true, true, true }, { false, true, false }, { "1", true, true }, { "0", true, false },
                           { 1, true, true }, { 0.0, true, false }, { "2", false, false }, { "true", false, false } };
    for (const auto& c : cases)
    {
        auto archive = source.toArchive();
        // Makes the version check pass, so that a refusal comes from the value. Both would give
        // the same message.
        archive.setProperty (ids::schema, 13, nullptr);
        noteOf (archive, 1).setProperty (ids::hardStart, c.value, nullptr);
        ManualDocument doc;
        const auto r = doc.restoreArchive (archive);
        EXPECT_EQ (r.wasOk(), c.ok) << c.value.toString();
        if (! c.ok)
        {
            EXPECT_EQ (r.getErrorMessage(), "Invalid timing separation");
            continue;
        }
        EXPECT_EQ (doc.getNote (1).hardStart, c.hard) << c.value.toString();
        // Only true is written, and as a bool.
        EXPECT_EQ (doc.notes.getChild (1).hasProperty (ids::hardStart), c.hard);
        if (c.hard)
        {
            EXPECT_TRUE (doc.notes.getChild (1).getProperty (ids::hardStart).isBool());
        }
    }
}

// The kind named in the archive plays two roles. It sets the rule by which the notes are checked,
// whatever the switch for experimental kinds says, and it becomes the kind of the document only if
// the switch allows it.
TEST (ManualArchive, theArchivesAlgorithmDecidesHowNotesMayLieAndIsRestoredAsAllowed)
{
    ManualDocument source;
    fixtures::load (source, 10.0, threeNotes);
    // The first note lasts from 0.5 to 1.0 s, so a start at 0.8 overlaps it and still keeps the
    // notes in order of start.
    auto overlapping = [&source] (const char* algorithm)
    {
        auto archive = source.toArchive();
        archive.setProperty (ids::algorithm, algorithm, nullptr);
        noteOf (archive, 1).setProperty (ids::start, 0.8, nullptr); // starts inside the first note
        return archive;
    };

    // Set explicitly, so that the result does not depend on the state left by other tests. The
    // block with the switch on returns to this one at its end.
    const ScopedExperimental off (false);
    {
        ManualDocument doc;
        EXPECT_EQ (doc.restoreArchive (overlapping ("soloMelody")).getErrorMessage(),
                   "Manual Mode archive has overlapping or invalid notes");
        // A polyphonic kind takes overlapping notes in order of start, even while experimental
        // kinds are off; the document then edits with general.
        const auto r = doc.restoreArchive (overlapping ("polySustain"));
        ASSERT_TRUE (r.wasOk()) << r.getErrorMessage();
        // The notes survive as they are; what changes is the kind used to edit them.
        EXPECT_EQ (doc.algorithm.algorithm, AlgorithmKind::general);

        auto unordered = overlapping ("polyAttack");
        // Moves the second note before the first, which starts at 0.5 s. Overlap is allowed for
        // this kind but the order of starts is not given up.
        noteOf (unordered, 1).setProperty (ids::start, 0.4, nullptr);
        EXPECT_EQ (doc.restoreArchive (unordered).getErrorMessage(), "Manual Mode archive has overlapping or invalid notes");
    }
    {
        const ScopedExperimental on (true);
        ManualDocument doc;
        ASSERT_TRUE (doc.restoreArchive (overlapping ("polyAttack")).wasOk());
        EXPECT_EQ (doc.algorithm.algorithm, AlgorithmKind::polyAttack);
    }

    // The kind used for validation when the archive says automatic: its choice, else its detection.
    struct Row { const char* algorithm; const char* detected; const char* choice; bool polyphonic; };
    // A choice wins over the detection, as the second row shows. A choice of automatic cannot be
    // followed further and ends as not polyphonic, and an unknown algorithm name ignores both of
    // the other properties.
    const Row rows[] = {
        { "automatic", "polySustain", nullptr, true },
        { "automatic", "polySustain", "soloMelody", false },
        { "automatic", nullptr, "polyAttack", true },
        { "automatic", nullptr, "automatic", false },
        { "nonsense", "polySustain", "polyAttack", false },
        { "rhythmic", nullptr, nullptr, false },
    };
    for (const auto& row : rows)
    {
        // The function looks at properties of the root alone, so a bare tree without source or
        // notes is enough.
        Tree archive (ids::QUILLO_MANUAL);
        archive.setProperty (ids::algorithm, row.algorithm, nullptr);
        if (row.detected != nullptr)
            archive.setProperty (ids::algorithmDetected, row.detected, nullptr);
        if (row.choice != nullptr)
            archive.setProperty (ids::algorithmChoice, row.choice, nullptr);
        EXPECT_EQ (readArchiveAlgorithm (archive).polyphonic, row.polyphonic) << row.algorithm << " " << (row.choice ? row.choice : "-");
    }

    // Detection: an unavailable detected kind defaults the choice to soloMelody; the stored
    // choice is the kind really used.
    {
        // The switch is off again here. The detection is kept as it was found, though its kind
        // cannot be used, while the choice has to be a kind that can.
        auto archive = source.toArchive();
        archive.setProperty (ids::algorithm, "automatic", nullptr);
        archive.setProperty (ids::algorithmDetected, "polySustain", nullptr);
        ManualDocument doc;
        ASSERT_TRUE (doc.restoreArchive (archive).wasOk());
        EXPECT_TRUE (doc.algorithm.hasDetection);
        EXPECT_EQ (doc.algorithm.detected, AlgorithmKind::polySustain);
        EXPECT_EQ (doc.algorithm.choice, AlgorithmKind::soloMelody);
        EXPECT_FALSE (doc.algorithm.review);

        // An explicit choice that is not allowed falls back to general, unlike the missing choice
        // above, which became soloMelody.
        archive.setProperty (ids::algorithmChoice, "polyAttack", nullptr);
        ASSERT_TRUE (doc.restoreArchive (archive).wasOk());
        EXPECT_EQ (doc.algorithm.choice, AlgorithmKind::general); // not allowed while off

        // The choice polyAttack is still in the archive, but without a detection it is not taken
        // over, and the unknown algorithm name reads as soloMelody.
        archive.setProperty (ids::algorithm, "unknownKind", nullptr);
        archive.removeProperty (ids::algorithmDetected, nullptr);
        ASSERT_TRUE (doc.restoreArchive (archive).wasOk());
        EXPECT_EQ (doc.algorithm.algorithm, AlgorithmKind::soloMelody);
        EXPECT_FALSE (doc.algorithm.hasDetection);
        EXPECT_EQ (doc.algorithm.choice, AlgorithmKind::soloMelody);
    }
}

// Shows the two rules for playback. Kinds that treat notes as separate hits compare start with
// start, so the tail of one may sound into the next; the others demand that a note has ended
// before the next one starts.
TEST (ManualArchive, segmentedKindsSpaceHitsByTheirStartsInPlayback)
{
    // The second hit is moved back in playback so that it starts before the first one ends,
    // but more than 0.03 s after the first one starts.
    ManualDocument source;
    // The notes touch at 1.0 s, so already a small move backwards makes their playback overlap.
    fixtures::load (source, 10.0, { { 0.5, 1.0, 60.0f }, { 1.0, 1.5, 62.0f } });
    auto archive = source.toArchive();
    // The second note now plays from 1.0 - 0.4 = 0.6 s, which is 0.1 s after the first one starts
    // and 0.4 s before it ends.
    noteOf (archive, 1).setProperty (ids::timeOffset, -0.4, nullptr);

    struct Case { const char* algorithm; bool ok; };
    // Automatic without a detection or a choice is checked by the strict rule, as soloMelody is.
    const Case cases[] = { { "rhythmic", true }, { "general", true }, { "soloMelody", false }, { "automatic", false } };
    for (const auto& c : cases)
    {
        archive.setProperty (ids::algorithm, c.algorithm, nullptr);
        ManualDocument doc;
        const auto r = doc.restoreArchive (archive);
        EXPECT_EQ (r.wasOk(), c.ok) << c.algorithm;
        if (! c.ok)
        {
            EXPECT_EQ (r.getErrorMessage(), "Overlapping or invalid playback timing") << c.algorithm;
        }
    }

    // Closer than 0.03 s to the previous start is refused for a segmented kind too.
    noteOf (archive, 1).setProperty (ids::timeOffset, -0.49, nullptr);
    archive.setProperty (ids::algorithm, "rhythmic", nullptr);
    ManualDocument doc;
    EXPECT_EQ (doc.restoreArchive (archive).getErrorMessage(), "Overlapping or invalid playback timing");
}

// A restore clears the history but has to leave the undo manager fit for use, with room for a long
// run of steps.
TEST (ManualArchive, aRestoredDocumentKeepsALongHistoryAndUndoesItsNextEdits)
{
    ManualDocument original;
    makeRich (original);
    ManualDocument doc;
    ASSERT_TRUE (doc.restoreArchive (original.toArchive()).wasOk());
    EXPECT_FALSE (doc.undoManager.canUndo());

    for (int i = 0; i < 1500; ++i)
    {
        // Opens a new step for each change; without it the 1500 changes would join into one.
        doc.beginEdit ("Move pitch");
        auto n = doc.notes.getChild (0);
        n.setProperty (ids::transpose, (double) n.getProperty (ids::transpose) + 0.001, &doc.undoManager);
    }
    EXPECT_EQ (fixtures::undoSteps (doc), 1500);
    // undo returns false once nothing is left, which ends the loop.
    while (doc.undoManager.undo()) {}
    // Exactly the restored value. Each step puts back the number it had replaced, so the rounding
    // errors of 1500 additions do not remain.
    EXPECT_EQ (doc.getNote (0).transpose, 1.5);

    // Installing the analysis again brings back analysis version 5 on the next write.
    doc.analysisVersion = 0;
    doc.setAnalysis (fixtures::makeAnalysis (10.0, threeNotes));
    EXPECT_EQ (doc.notes.getNumChildren(), 3); // notes initialised: nothing rebuilt
    EXPECT_EQ ((int) doc.toArchive().getProperty (ids::analysisVersion), 5);
}
