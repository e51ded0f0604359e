/*
 * Tests how buildRadialModel turns a roll's document and selection into the eight sectors of the
 * radial menu, without opening a window. FakeRoll plays the host: it holds a real ManualDocument,
 * a selection and counters, and the model reads them while it is built. The closures stored in the
 * model go back to that same host, where edits change the document and then pass through
 * commitEdit, which prunes the selection. A model is a snapshot, so after an edit the tests build
 * a new one or call rebuild before checking again. The RadialFeedback tests cover value and result
 * texts, previews and the merging of wheel steps.
 */
#include "RollFixtures.h"

#include "manual/document/DocumentIds.h"
#include "ui/manual/RadialModel.h"

#include <gtest/gtest.h>

#include <memory>

using quillo::manual::AlgorithmKind;
using quillo::manual::ManualDocument;
using namespace quillo::ui;
namespace ids = quillo::manual::ids;

namespace
{
// Built from UTF-8 bytes through CharPointer_UTF8, because juce::String expects plain ASCII in an
// ordinary char literal. Values and results are compared with this sign, while option names such
// as "-1 semitone" keep the ASCII hyphen, so the two must not be swapped in an expectation.
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

// The roll as the model sees it: a document, a selection and a record of what was asked of it.
class FakeRoll : public RadialHost
{
public:
    ManualDocument doc;
    std::set<int64_t> selection;
    bool showUnsure = false;
    bool scaleHook = true;
    // One remembered option text per sector, indexed 0 to 7 without a range check. The model
    // therefore has to drop sector numbers outside that range before it reaches the host.
    std::array<juce::String, 8> remembered;
    int32_t lastSector = -1;
    bool showing = true;
    int commits = 0, changedCommits = 0, dispatches = 0, contextMenus = 0;
    std::optional<RollTool> toolAsked;
    // Where the roll sits inside its parent. fromParent subtracts it, so the parent point (200,
    // 100) becomes (190, 80) in the roll.
    juce::Point<float> parentOffset { 10.0f, 20.0f };

    ManualDocument& radialDocument() override { return doc; }
    std::set<int64_t> selectedIds() const override { return selection; }
    std::optional<quillo::dsp::ScaleQuantizer> radialScale() override
    {
        return scaleHook ? std::optional<quillo::dsp::ScaleQuantizer> (quillo::dsp::ScaleQuantizer {}) : std::nullopt;
    }
    bool hasScaleProvider() const override { return scaleHook; }
    // The qualified name is needed: inside the class the member hides the free function of the
    // same name.
    bool isNoteVisible (int64_t id) const override { return quillo::ui::isNoteVisible (doc, id, showUnsure); }
    // Ignores the x position and splits in the middle of the note: a note from 1.0 to 2.0 s gives
    // 1.5. An id that the document does not hold gives 0.
    double splitTimeAt (int64_t id, float) override
    {
        const auto n = doc.findNote (id);
        return n ? (n->start + n->end) / 2.0 : 0.0;
    }
    // The fixed layout behind the coordinates in the tests: time t lies at x = 48 + 100 t, and the
    // 24 semitones from 48 to 72 fill the 400 px below y = 24. So 2.6 s is x = 308, and pitch 60
    // is y = 224.
    RollGeometry layout() const override
    {
        return makeRollGeometry ({ 0, 0, 848, 424 }, { 0.0, 8.0, 48.0f, 72.0f }); // 100 px/s, 400 px tall
    }
    double playbackToSourceTime (double t) const override { return t; }
    bool isShowingInManualMode() const override { return showing; }
    juce::String rememberedRadialOption (int s) const override { return remembered[(size_t) s]; }
    int32_t lastRadialSector() const override { return lastSector; }
    void rememberRadialChoice (int s, const juce::String& text) override
    {
        remembered[(size_t) s] = text;
        lastSector = s;
    }
    bool setTool (RollTool t) override
    {
        toolAsked = t;
        return true;
    }
    // The document is edited first and its result, whether anything changed, is what commitEdit
    // receives. The other editing calls below follow the same pattern, so one count covers them
    // all.
    void nudgePitch (double semitones) override { commitEdit (doc.movePitch ({ selection.begin(), selection.end() }, semitones)); }
    void joinSelection() override { commitEdit (doc.joinNotes ({ selection.begin(), selection.end() })); }
    void resetSelection() override { commitEdit (doc.resetEdits ({ selection.begin(), selection.end() })); }
    void setSelectionValue (ManualDocument::Shape s, double v) override
    {
        commitEdit (doc.shapeNotes ({ selection.begin(), selection.end() }, s, v));
    }
    void correctSelectionPitch (const quillo::dsp::ScaleQuantizer& q, double amount) override
    {
        commitEdit (doc.correctPitchToScale ({ selection.begin(), selection.end() }, q, amount));
    }
    // Counts every commit but keeps those that changed something apart, so a test can tell a real
    // edit from an empty one. The selection is pruned after the edit because a join or a removal
    // may have taken selected ids out of the document.
    void commitEdit (bool changed) override
    {
        ++commits;
        changedCommits += changed ? 1 : 0;
        pruneSelection (selection, doc);
    }
    void setSelection (std::set<int64_t> ids) override { selection = std::move (ids); }
    void markEdited() override {}
    void repaintRoll() override {}
    void showInspector (int, juce::Point<float>) override {}
    void contextMenu (juce::Point<float>) override { ++contextMenus; }
    // An empty optional means that no preview is shown, which differs from a preview holding an
    // empty list of notes.
    void setPreviewNotes (std::optional<std::vector<ManualDocument::Note>> notes) override { preview = std::move (notes); }
    std::optional<std::vector<ManualDocument::Note>> preview;
    juce::Point<int> rollSize() const override { return { 862, 424 }; }
    juce::Point<float> fromParent (juce::Point<float> p) const override { return p - parentOffset; }
    void dispatchRightClick (juce::Point<float>) override { ++dispatches; }
};

// Four sung notes with gaps: 60, 62, 64, 65.
std::unique_ptr<FakeRoll> makeRoll (AlgorithmKind kind = AlgorithmKind::soloMelody)
{
    // Kept on the heap so that a test can destroy the roll while a model built from it lives on.
    auto roll = std::make_unique<FakeRoll>();
    // Each entry is start, end and pitch. The tests address these notes by the ids 1 to 4 in this
    // order, so inserting or reordering entries changes what every selection means.
    rollfixtures::load (roll->doc, 6.0, { { 0.2, 0.6, 60.0f }, { 1.0, 2.0, 62.0f }, { 2.4, 2.8, 64.0f }, { 3.2, 4.2, 65.0f } });
    roll->doc.setAlgorithm (kind);
    return roll;
}

// The pointer refers into the model's own vector, so it dangles once that model is assigned anew.
// The result is null when no option has exactly this text, and the sector must be 0 to 7.
const RadialModel::Option* findOption (const RadialModel& m, int sector, const juce::String& text)
{
    for (const auto& o : m.sectors[(size_t) sector].options)
        if (o.text == text)
            return &o;
    return nullptr;
}

// A missing option counts as disabled, so an expectation of false says something about the option
// only when the text matches the model's wording exactly.
bool enabled (const RadialModel& m, int sector, const juce::String& text)
{
    const auto* o = findOption (m, sector, text);
    return o != nullptr && o->enabled;
}
} // namespace

TEST (RadialModel, titlesNameOneNotesPitchAndCentsOrTheCount)
{
    auto roll = makeRoll();
    ASSERT_EQ (roll->doc.getNotes().size(), 4u);
    roll->selection = { 1 };
    // The title is the nearest semitone and the subtitle the distance from it in cents. 69.126
    // lies 0.126 above 69, giving +13 c; 68.5 is a tie that goes up to A4, leaving 50 cents below
    // it; 59.93 goes up to C4 with 7 cents below. An exact pitch shows 0 without a sign.
    const std::tuple<float, const char*, juce::String> cases[] = {
        { 69.126f, "A4", "+13 c" }, { 68.5f, "A4", minus + "50 c" }, { 60.0f, "C4", "0 c" }, { 59.93f, "C4", minus + "7 c" } };
    for (const auto& [centre, title, subtitle] : cases)
    {
        rollfixtures::setNoteProperty (roll->doc, 1, ids::centre, centre);
        const auto m = buildRadialModel (*roll, {}, true);
        EXPECT_EQ (m.title, title) << centre;
        EXPECT_EQ (m.subtitle, subtitle) << centre;
    }

    roll->selection = { 1, 2, 3 };
    const auto three = buildRadialModel (*roll, {}, true);
    EXPECT_EQ (three.title, "3 notes");
    EXPECT_EQ (three.subtitle, "selected");

    roll->selection = { 2, 77 }; // an id the document lost is left out of the target: one note remains
    EXPECT_EQ (buildRadialModel (*roll, {}, true).title, "D4");
}

TEST (RadialModel, fixedSectorsAndDefaults)
{
    auto roll = makeRoll();
    roll->selection = { 2 };
    const auto m = buildRadialModel (*roll, {}, true);
    const char* labels[] = { "Pitch", "Drift", "Vibrato", "Formant", "Gain", "Reset", "Split / Join", "Timing" };
    const char* keys[] = { "2", "3", "4", "5", "9", "R", "7", "6" };
    // Counts for a single selected note. The sector at index 6 varies with the target: it has
    // three options here, but two for several notes or for a click off the notes.
    const size_t optionCounts[] = { 5, 4, 4, 4, 6, 8, 3, 4 };
    for (int s = 0; s < 8; ++s)
    {
        const auto& sector = m.sectors[(size_t) s];
        EXPECT_EQ (sector.label, labels[s]);
        EXPECT_EQ (sector.key, keys[s]);
        EXPECT_EQ (sector.glyph, s);
        EXPECT_EQ (sector.options.size(), optionCounts[s]) << labels[s];
        // Reset is the one sector without a click action; it only offers its options.
        EXPECT_EQ ((bool) sector.activate, s != 5) << labels[s];
        EXPECT_FALSE (sector.edited) << labels[s];
    }
    // Index 2 is "Snap to scale" and index 4 is "Reset all", the defaults when nothing has been
    // remembered. A default of -1 means that no option is preselected.
    EXPECT_EQ (m.sectors[0].defaultOption, 2);
    EXPECT_EQ (m.sectors[5].defaultOption, 4);
    EXPECT_EQ (m.sectors[1].defaultOption, -1);
    EXPECT_EQ (m.unavailableText, "not available for this selection");
    EXPECT_TRUE (m.sectors[5].tooltip.contains ("Ctrl+C and Ctrl+V."));

    m.sectors[2].activate();
    EXPECT_EQ (roll->toolAsked, RollTool::modulation);

    // Nothing edited yet: the reset options wait for an edit; moving and fades are offered.
    EXPECT_FALSE (enabled (m, 5, "Reset all"));
    EXPECT_TRUE (enabled (m, 0, "-1 semitone"));
    EXPECT_TRUE (enabled (m, 4, "Fade in + out"));
    EXPECT_TRUE (enabled (m, 7, "Start (s)..."));
}

TEST (RadialModel, valueOptionsFollowTheShapeRanges)
{
    struct Case
    {
        const char* what;
        const juce::Identifier* property;
        double value;
        int sector;
        const char* option;
        bool enabled;
    };
    const Case cases[] = {
        { "drift as sung cannot increase", &ids::drift, 1.0, 1, "Increase drift", false },
        { "drift as sung can reduce", &ids::drift, 1.0, 1, "Reduce drift", true },
        { "no drift cannot be removed", &ids::drift, 0.0, 1, "Remove drift", false },
        { "no drift is an edit", &ids::drift, 0.0, 1, "Restore drift", true },
        { "double vibrato is the top", &ids::vibrato, 2.0, 2, "Increase vibrato", false },
        { "a little vibrato can still reduce", &ids::vibrato, 0.1, 2, "Reduce vibrato", true },
        { "vibrato as sung", &ids::vibrato, 1.0, 2, "Restore vibrato", false },
        { "formant at the bottom", &ids::formant, -12.0, 3, "Formant down", false },
        { "formant at the bottom can rise", &ids::formant, -12.0, 3, "Formant up", true },
        { "gain at the floor", &ids::gainDb, -60.0, 4, "-1 dB", false },
        { "gain at the ceiling", &ids::gainDb, 24.0, 4, "+1 dB", false },
        { "gain at the ceiling can reset", &ids::gainDb, 24.0, 5, "Reset gain", true },
    };
    for (const auto& c : cases)
    {
        // A fresh roll for each case keeps the property set by one case from affecting the next.
        auto roll = makeRoll();
        roll->selection = { 2 };
        rollfixtures::setNoteProperty (roll->doc, 2, *c.property, c.value);
        const auto m = buildRadialModel (*roll, {}, true);
        EXPECT_EQ (enabled (m, c.sector, c.option), c.enabled) << c.what;
    }

    // Reducing a little drift clamps at 0 rather than going negative, and keeps the menu open.
    auto roll = makeRoll();
    roll->selection = { 2 };
    rollfixtures::setNoteProperty (roll->doc, 2, ids::drift, 0.1);
    const auto m = buildRadialModel (*roll, {}, true);
    const auto* reduce = findOption (m, 1, "Reduce drift");
    ASSERT_NE (reduce, nullptr);
    EXPECT_TRUE (reduce->staysOpen);
    // One step takes off 25 %, so 0.1 would end at -0.15 without the clamp. The edit still changes
    // the document, which is why one changed commit is expected below.
    reduce->action();
    EXPECT_DOUBLE_EQ (roll->doc.findNote (2)->drift, 0.0);
    EXPECT_EQ (roll->changedCommits, 1);

    // The rebuilt model sees the edit.
    const auto again = m.rebuild();
    EXPECT_TRUE (again.sectors[1].edited);
    EXPECT_FALSE (enabled (again, 1, "Remove drift"));
}

TEST (RadialModel, joinAndSplitNeedNeighboursInTheDocumentOrder)
{
    auto roll = makeRoll();
    roll->selection = { 1, 2, 4 };
    auto m = buildRadialModel (*roll, {}, true);
    // With several notes selected, the separate previous and next joins give way to a single "Join
    // selected". Splitting stays listed but disabled, since it needs one note.
    ASSERT_EQ (m.sectors[6].options.size(), 2u);
    EXPECT_EQ (m.sectors[6].options[0].text, "Split here");
    EXPECT_FALSE (m.sectors[6].options[0].enabled);
    // Notes 1 and 2 are neighbours, which is enough to offer a join even though note 4 stands
    // apart from them.
    EXPECT_TRUE (enabled (m, 6, "Join selected"));

    // Note 2 lies between these two in the document, so the selection holds no neighbouring pair.
    roll->selection = { 1, 3 };
    m = buildRadialModel (*roll, {}, true);
    EXPECT_FALSE (enabled (m, 6, "Join selected"));

    // A hidden previous neighbour is not offered for joining, even though the two could join.
    rollfixtures::setNoteProperty (roll->doc, 1, ids::confidence, 0.2);
    roll->selection = { 2 };
    m = buildRadialModel (*roll, {}, true);
    EXPECT_FALSE (enabled (m, 6, "Join previous"));
    EXPECT_TRUE (enabled (m, 6, "Join next"));
    EXPECT_TRUE (enabled (m, 6, "Split here"));
    // Showing unsure notes makes note 1 visible again without touching the document, so the same
    // neighbour can now be joined.
    roll->showUnsure = true;
    EXPECT_TRUE (enabled (buildRadialModel (*roll, {}, true), 6, "Join previous"));

    // Joining next selects exactly the pair and joins it.
    findOption (m, 6, "Join next")->action();
    EXPECT_EQ (roll->doc.getNotes().size(), 3u);
    EXPECT_EQ (roll->selection, (std::set<int64_t> { 2 }));
}

TEST (RadialModel, algorithmsWithoutPitchDisableTheirSectors)
{
    auto rhythmic = makeRoll (AlgorithmKind::rhythmic);
    rhythmic->selection = { 1, 2 };
    auto m = buildRadialModel (*rhythmic, {}, true);
    EXPECT_EQ (m.title, "2 hits");
    EXPECT_EQ (m.sectors[0].tooltip, "Pitch: not available here (hits have no pitch)");
    // An unavailable sector keeps its place in the ring but loses its options, key, click action
    // and default; only the tooltip says why. Checking each of these matters because every one is
    // a separate way to trigger the sector.
    EXPECT_TRUE (m.sectors[0].options.empty());
    EXPECT_TRUE (m.sectors[0].key.isEmpty());
    EXPECT_FALSE ((bool) m.sectors[0].activate);
    EXPECT_EQ (m.sectors[0].defaultOption, -1);
    EXPECT_EQ (m.sectors[3].tooltip, "Formant: not available here (hits have no pitch)");
    EXPECT_FALSE (m.sectors[4].options.empty()); // hits keep their gain

    rhythmic->selection = { 2 };
    m = buildRadialModel (*rhythmic, {}, true);
    EXPECT_EQ (m.title, "Hit");
    // The expected text is taken from the document with two decimals, since a hit has no pitch to
    // show and is named by its start.
    EXPECT_EQ (m.subtitle, juce::String (rhythmic->doc.findNote (2)->start, 2) + " s");

    auto general = makeRoll (AlgorithmKind::general);
    general->selection = { 2 };
    m = buildRadialModel (*general, {}, true);
    EXPECT_EQ (m.title, "Region");
    EXPECT_FALSE (m.sectors[0].options[2].enabled); // "Snap to scale"
    // The usual default of this sector is "Snap to scale". It is disabled for regions, so the
    // model falls back to no default although other pitch options exist.
    EXPECT_EQ (m.sectors[0].defaultOption, -1);
    EXPECT_FALSE (m.sectors[0].options.empty());
    EXPECT_EQ (m.sectors[3].tooltip, "Formant: not available here (regions are transposed as a whole)");
    EXPECT_EQ (m.sectors[1].tooltip, "Drift: not available here (regions have no tracked pitch)");
}

TEST (RadialModel, offAnyNoteOnlyAddAndSelectAllRemain)
{
    auto roll = makeRoll();
    roll->doc.removeNotes ({ 3 }); // 2.4..2.8 s is voiced with no note on it
    // The layout starts at x = 48 with 100 px per second, so 260 px further is 2.6 s, in the
    // middle of the removed note.
    const float xInGap = 48.0f + 260.0f; // 2.6 s
    // The last argument tells the model that the click missed the notes, so it takes its title
    // from the point. A y of 24 + 200 is halfway down the 400 px pitch range, hence C4.
    auto m = buildRadialModel (*roll, { xInGap, 24.0f + 200.0f }, false);
    EXPECT_EQ (m.title, "No note");
    EXPECT_EQ (m.subtitle, "C4"); // the middle of 48..72
    EXPECT_EQ (m.unavailableText, "right-click a note to use this");
    for (int s = 0; s < 8; ++s)
    {
        // Nothing is preselected off a note, so a plain Return or click cannot start a default
        // edit without a target.
        EXPECT_EQ (m.sectors[(size_t) s].defaultOption, -1);
        for (const auto& o : m.sectors[(size_t) s].options)
            EXPECT_TRUE (s == 6 || ! o.enabled) << o.text;
    }
    ASSERT_EQ (m.sectors[6].options.size(), 2u);
    EXPECT_EQ (m.sectors[6].options[0].text, "Add note here");
    EXPECT_TRUE (m.sectors[6].options[0].enabled);
    EXPECT_TRUE (enabled (m, 6, "Select all"));

    // Adding fills the voiced gap, bringing the count from three back to four, and selects just
    // the new note. Its id is read from the selection because the document chooses it.
    m.sectors[6].options[0].action();
    EXPECT_EQ (roll->doc.getNotes().size(), 4u);
    ASSERT_EQ (roll->selection.size(), 1u);
    EXPECT_TRUE (roll->doc.findNote (*roll->selection.begin()).has_value());

    // Over an unvoiced gap nothing can be added.
    EXPECT_FALSE (buildRadialModel (*roll, { 48.0f + 480.0f, 100.0f }, false).sectors[6].options[0].enabled);

    auto empty = std::make_unique<FakeRoll>();
    rollfixtures::load (empty->doc, 2.0, {});
    // With no notes in the document there is nothing to select, so even this option is disabled.
    EXPECT_FALSE (enabled (buildRadialModel (*empty, { 100.0f, 100.0f }, false), 6, "Select all"));
}

TEST (RadialModel, rememberedOptionsOnlyWhenEnabled)
{
    auto roll = makeRoll();
    roll->selection = { 2 };
    auto m = buildRadialModel (*roll, {}, true);
    // Remembered first although it cannot be used yet: the note has no gain edit, so the next
    // model must skip it.
    m.rememberChoice (5, "Reset gain");
    m.rememberChoice (0, "+1 semitone");
    // There is no sector 9. The closure must drop it before the host's array of eight is indexed,
    // and the last sector must stay at 0.
    m.rememberChoice (9, "ignored");
    EXPECT_EQ (roll->lastSector, 0);

    m = buildRadialModel (*roll, {}, true);
    EXPECT_EQ (m.sectors[5].defaultOption, 4); // "Reset gain" is disabled without a gain edit
    // "+1 semitone" is enabled and stands at index 3, so it replaces the usual default of 2. The
    // sector it was chosen in also becomes the one the menu starts from.
    EXPECT_EQ (m.sectors[0].defaultOption, 3);
    EXPECT_EQ (m.initialSector, 0);
}

TEST (RadialModel, shortFadesAtBothEndsAreOneUndoStep)
{
    struct Case
    {
        double firstLength, secondLength, fade;
    };
    // The shortest note sets one fade length for all. With 0.4 s the fade is a quarter of it, 0.1
    // s, and the 1.0 s note gets the same; with 2.0 s a quarter would be 0.5 s, so the limit of
    // 0.15 s applies.
    for (const auto& c : { Case { 0.4, 1.0, 0.1 }, Case { 2.0, 3.0, 0.15 } })
    {
        auto roll = std::make_unique<FakeRoll>();
        rollfixtures::load (roll->doc, 8.0, { { 0.5, 0.5 + c.firstLength, 60.0f }, { 4.0, 4.0 + c.secondLength, 62.0f } });
        roll->selection = { 1, 2 };
        // Counted before the action so that the test does not depend on how many undo steps
        // loading leaves behind.
        const int stepsBefore = roll->doc.undoManager.getUndoDescriptions().size();
        const auto m = buildRadialModel (*roll, {}, true);
        findOption (m, 4, "Fade in + out")->action();
        for (const auto id : { 1, 2 })
        {
            EXPECT_NEAR (roll->doc.findNote (id)->fadeInSeconds, c.fade, 1e-6) << c.firstLength;
            EXPECT_NEAR (roll->doc.findNote (id)->fadeOutSeconds, c.fade, 1e-6) << c.firstLength;
        }
        // Two notes with a fade at each end are four value changes, yet a single undo must take
        // them all back.
        EXPECT_EQ (roll->doc.undoManager.getUndoDescriptions().size(), stepsBefore + 1);
        EXPECT_EQ (roll->doc.undoManager.getUndoDescription(), "Shape notes");
        // A flag left set would let later edits fall into this step.
        EXPECT_FALSE (roll->doc.compoundEdit);
    }
    // Without notes there is no shortest length, and the limit itself is returned.
    EXPECT_DOUBLE_EQ (shortFadeLength ({}), 0.15);
}

TEST (RadialModel, callbacksCheckTheRollAndTheTake)
{
    auto roll = makeRoll();
    roll->selection = { 2 };
    auto m = buildRadialModel (*roll, {}, true);
    EXPECT_TRUE (m.isStillValid());

    // A point left of the roll is refused; one inside is dispatched.
    EXPECT_FALSE (m.redirectRightClick ({ 5.0f, 100.0f }));
    EXPECT_EQ (roll->dispatches, 0);
    EXPECT_TRUE (m.redirectRightClick ({ 200.0f, 100.0f }));
    EXPECT_EQ (roll->dispatches, 1);
    m.showAllOptions();
    EXPECT_EQ (roll->contextMenus, 1);

    roll->showing = false;
    EXPECT_FALSE (m.isStillValid());
    roll->showing = true;
    // The roll shows again, but its only selected note has been removed, so validity must depend
    // on the target as well as on visibility.
    roll->doc.removeNotes ({ 2 });
    EXPECT_FALSE (m.isStillValid());

    // Once the roll is gone every closure does nothing.
    auto* pitchUp = &m.sectors[0].options[3];
    // pitchUp stays a valid pointer because m owns the option; just the host behind its closure is
    // destroyed. The closures have to notice this themselves before they use the host.
    roll.reset();
    EXPECT_FALSE (m.isStillValid());
    EXPECT_FALSE (m.redirectRightClick ({ 200.0f, 100.0f }));
    pitchUp->action();
    m.rememberChoice (0, "x");
    // Without a host, rebuild returns an empty model rather than the old contents, so a caller can
    // recognise it by its missing title and options.
    const auto rebuilt = m.rebuild();
    EXPECT_TRUE (rebuilt.title.isEmpty());
    EXPECT_EQ (rebuilt.initialSector, -1);
    EXPECT_TRUE (rebuilt.sectors[0].options.empty());
}

//==============================================================================
TEST (RadialFeedback, valuesAndResultsReadTheSelection)
{
    auto roll = makeRoll();
    roll->selection = { 1, 2 };
    rollfixtures::setNoteProperty (roll->doc, 2, ids::drift, 0.5);
    auto m = buildRadialModel (*roll, {}, true);
    // The selected notes have 100 % and 50 % drift, so no single value can be shown. Results then
    // name the change to each note instead of a final value.
    EXPECT_EQ (m.sectors[1].value, "mixed");
    EXPECT_EQ (findOption (m, 1, "Reduce drift")->result, "each " + minus + "25 %");
    EXPECT_EQ (findOption (m, 7, "Earlier 10 ms")->result, "each " + minus + "10 ms");
    EXPECT_EQ (findOption (m, 0, "+1 semitone")->result, "each +1 st");
    rollfixtures::setNoteProperty (roll->doc, 2, ids::drift, 1.0);
    m = buildRadialModel (*roll, {}, true);
    EXPECT_EQ (m.sectors[1].value, "100 %");
    // With equal values the result is the value reached: 100 % less one step of 25 %.
    EXPECT_EQ (findOption (m, 1, "Reduce drift")->result, "75 %");

    roll->selection = { 1 };
    // The values are chosen to test rounding: 1.25 shows as +1.3, and one semitone more, 2.25, as
    // +2.3. A gain of -0.04 rounds to zero and must then lose its sign.
    rollfixtures::setNoteProperty (roll->doc, 1, ids::formant, 1.25);
    rollfixtures::setNoteProperty (roll->doc, 1, ids::gainDb, -0.04);
    rollfixtures::setNoteProperty (roll->doc, 1, ids::timeOffset, 0.005);
    m = buildRadialModel (*roll, {}, true);
    EXPECT_EQ (m.sectors[3].value, "+1.3 st") << "halves away from zero";
    EXPECT_EQ (findOption (m, 3, "Formant up")->result, "+2.3 st");
    EXPECT_EQ (m.sectors[4].value, "0.0 dB") << "no sign once rounded to zero";
    EXPECT_EQ (m.sectors[7].value, "+5 ms");
    // From an offset of +5 ms, moving 10 ms earlier ends at 5 ms before the sung position.
    EXPECT_EQ (findOption (m, 7, "Earlier 10 ms")->result, minus + "5 ms");
    EXPECT_EQ (m.sectors[0].value, "C4");
    EXPECT_EQ (findOption (m, 0, "+1 semitone")->result, "C#4");
    EXPECT_TRUE (m.sectors[4].tooltip.endsWith ("drag tool. Scroll over it for 0.5 dB steps."));

    rollfixtures::setNoteProperty (roll->doc, 1, ids::formant, 12.0);
    m = buildRadialModel (*roll, {}, true);
    // The result stays at the limit of 12 instead of promising 13, and the option is disabled
    // because it would change nothing.
    EXPECT_EQ (findOption (m, 3, "Formant up")->result, "+12.0 st");
    EXPECT_FALSE (findOption (m, 3, "Formant up")->enabled);

    // Previews change copies of the selected notes only.
    findOption (m, 3, "Formant down")->preview();
    // The preview holds the whole list of notes in document order, so index 1 is an unselected
    // note that must keep its own formant of 0.
    ASSERT_TRUE (roll->preview.has_value());
    EXPECT_DOUBLE_EQ ((*roll->preview)[0].formant, 11.0);
    EXPECT_DOUBLE_EQ ((*roll->preview)[1].formant, 0.0);
    EXPECT_DOUBLE_EQ (roll->doc.getNotes()[0].formant, 12.0) << "the document is untouched";
}

TEST (RadialFeedback, anEmptyTargetHasNoValuesStepsOrPreviews)
{
    auto roll = makeRoll();
    const auto m = buildRadialModel (*roll, { 300.0f, 200.0f }, false);
    for (const auto& sector : m.sectors)
    {
        EXPECT_TRUE (sector.value.isEmpty()) << sector.label;
        // No target means nothing for the wheel to change, so the step closure is left empty and
        // the tooltip must not mention scrolling.
        EXPECT_FALSE ((bool) sector.step) << sector.label;
        EXPECT_FALSE (sector.tooltip.contains ("Scroll")) << sector.label;
        for (const auto& o : sector.options)
            EXPECT_FALSE ((bool) o.preview) << o.text;
    }
    // Removing drift ends at 0 % whatever the note had, so its result can be given even without a
    // target.
    EXPECT_EQ (findOption (m, 1, "Remove drift")->result, "0 %");
    EXPECT_TRUE (findOption (m, 1, "Reduce drift")->staysOpen);
    EXPECT_TRUE (findOption (m, 4, "+1 dB")->staysOpen);
}

TEST (RadialFeedback, wheelNotchesOfOneGestureShareOneUndoStep)
{
    auto roll = makeRoll();
    roll->selection = { 1, 2 };
    auto m = buildRadialModel (*roll, {}, true);
    const int before = roll->doc.undoManager.getUndoDescriptions().size();
    // Each notch moves the pitch by 0.1 semitone, so three give 0.3. The false starts a new undo
    // step instead of joining an earlier one.
    ASSERT_TRUE (m.sectors[0].step (3, false));
    EXPECT_EQ (roll->doc.undoManager.getUndoDescriptions().size(), before + 1);
    EXPECT_EQ (roll->doc.undoManager.getUndoDescription(), "Move pitch");
    EXPECT_NEAR (roll->doc.findNote (1)->transpose, 0.3, 1e-9);
    // Rebuilt between notches, so merging must not depend on state kept in the first model.
    m = buildRadialModel (*roll, {}, true);
    // Two more notches bring the total to 0.5 semitone. They extend the existing undo step because
    // the merge flag is set and the edit has the same name.
    ASSERT_TRUE (m.sectors[0].step (2, true));
    EXPECT_EQ (roll->doc.undoManager.getUndoDescriptions().size(), before + 1) << "merged into the first notch";
    EXPECT_NEAR (roll->doc.findNote (2)->transpose, 0.5, 1e-9);
    EXPECT_FALSE (roll->doc.mergeEdits) << "the flag is put back";
    ASSERT_TRUE (m.sectors[4].step (1, true));
    EXPECT_EQ (roll->doc.undoManager.getUndoDescriptions().size(), before + 2) << "another name starts its own step";
    // The first undo takes back the gain change and the second the whole pitch gesture, both
    // notches of it.
    roll->doc.undoManager.undo();
    roll->doc.undoManager.undo();
    EXPECT_NEAR (roll->doc.findNote (1)->transpose, 0.0, 1e-9) << "one undo takes back the whole gesture";

    // Near the top of the range the move is shortened.
    rollfixtures::setNoteProperty (roll->doc, 1, ids::transpose, 23.95);
    m = buildRadialModel (*roll, {}, true);
    // Four notches ask for 0.4 semitone, which would reach 24.35, so the note stops at the limit
    // of 24.
    ASSERT_TRUE (m.sectors[0].step (4, false));
    EXPECT_NEAR (roll->doc.findNote (1)->transpose, 24.0, 1e-9);
}
