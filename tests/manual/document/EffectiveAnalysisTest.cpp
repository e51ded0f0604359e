#include "DocumentFixtures.h"

#include <gtest/gtest.h>

using namespace quillo::manual;

namespace
{
void setFix (ManualDocument& doc, int index, int octaves)
{
    auto note = doc.notes.getChild (index);
    if (octaves == 0)
        note.removeProperty (ids::octaveFix, &doc.undoManager);
    else
        note.setProperty (ids::octaveFix, octaves, &doc.undoManager);
}
} // namespace

TEST (EffectiveAnalysis, withoutOctaveFixesItIsTheDocumentsOwnAnalysis)
{
    ManualDocument doc;
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 48.0f }, { 1.5, 2.0, 50.0f } });
    EXPECT_EQ (doc.effectiveAnalysis(), doc.analysis);
    EXPECT_EQ (doc.effectiveAnalysis().get(), doc.analysis.get());
}

TEST (EffectiveAnalysis, anOctaveFixDoublesVoicedFramesInsideTheNoteOnly)
{
    ManualDocument doc;
    // The note [0.5, 1.0) holds a gap of unvoiced frames; the take sings on past its end.
    fixtures::load (doc, 3.0, { { 0.5, 0.7, 48.0f }, { 0.75, 1.05, 48.0f }, { 1.5, 2.0, 50.0f } });
    doc.notes.removeChild (1, nullptr);
    doc.notes.getChild (0).setProperty (ids::end, 1.0, nullptr);
    // The frame at exactly the note's end is voiced so that it would show a change.
    setFix (doc, 0, 1);

    const auto& original = *doc.analysis;
    const auto effective = doc.effectiveAnalysis();
    ASSERT_NE (effective, doc.analysis);
    ASSERT_EQ (effective->frames.size(), original.frames.size());
    EXPECT_EQ (effective->notes.size(), original.notes.size());

    int doubled = 0, silent = 0;
    for (size_t i = 0; i < original.frames.size(); ++i)
    {
        const auto& o = original.frames[i];
        const auto& e = effective->frames[i];
        const bool inside = o.time >= 0.5 && o.time < 1.0;
        if (inside && o.frequency > 0.0f)
        {
            EXPECT_EQ (e.frequency, o.frequency * 2.0f) << o.time;
            EXPECT_EQ (e.pitch, o.pitch + 12.0f) << o.time;
            ++doubled;
        }
        else
        {
            EXPECT_EQ (e.frequency, o.frequency) << o.time;
            EXPECT_EQ (e.pitch, o.pitch) << o.time;
            if (inside)
                ++silent;
        }
        EXPECT_EQ (e.state, o.state);
        EXPECT_EQ (e.confidence, o.confidence);
        EXPECT_EQ (e.time, o.time);
    }
    EXPECT_GT (doubled, 50);
    EXPECT_GT (silent, 5);

    // A fix of -2 quarters the frequency.
    setFix (doc, 0, -2);
    const auto lower = doc.effectiveAnalysis();
    const auto [first, last] = original.frameRange (0.5, 1.0);
    EXPECT_EQ (lower->frames[first].frequency, original.frames[first].frequency * 0.25f);
    EXPECT_EQ (lower->frames[first].pitch, original.frames[first].pitch - 24.0f);
    ASSERT_GT (original.frames[last].frequency, 0.0f);
    EXPECT_EQ (original.frames[last].time, 1.0);
    EXPECT_EQ (lower->frames[last].frequency, original.frames[last].frequency); // at the note's end
}

TEST (EffectiveAnalysis, theCacheIsReusedUntilAFixOrTheSpanOfAFixedNoteChanges)
{
    ManualDocument doc;
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 48.0f }, { 1.5, 2.0, 50.0f } });
    setFix (doc, 0, 1);

    const auto first = doc.effectiveAnalysis();
    EXPECT_EQ (doc.effectiveAnalysis(), first); // no change: the same derived object

    // A change elsewhere, on a note without a fix, keeps the cache.
    doc.notes.getChild (1).setProperty (ids::transpose, 2.0, nullptr);
    EXPECT_EQ (doc.effectiveAnalysis(), first);

    // Moving the fixed note rebuilds.
    doc.notes.getChild (0).setProperty (ids::end, 0.9, nullptr);
    const auto moved = doc.effectiveAnalysis();
    EXPECT_NE (moved, first);
    EXPECT_EQ (doc.effectiveAnalysis(), moved);

    // Another fix rebuilds; the object someone still holds is untouched.
    const float heldFrequency = first->frames[first->frameRange (0.95, 1.0).first].frequency;
    setFix (doc, 1, -1);
    const auto two = doc.effectiveAnalysis();
    EXPECT_NE (two, moved);
    EXPECT_EQ (first->frames[first->frameRange (0.95, 1.0).first].frequency, heldFrequency);

    // A new analysis object rebuilds even with the same fixes.
    doc.setAnalysis (fixtures::makeAnalysis (3.0, { { 0.5, 1.0, 48.0f }, { 1.5, 2.0, 50.0f } }));
    EXPECT_NE (doc.effectiveAnalysis(), two);
}

TEST (EffectiveAnalysis, undoingTheFixGivesTheOwnAnalysisBack)
{
    ManualDocument doc;
    fixtures::load (doc, 3.0, { { 0.5, 1.0, 48.0f } });
    doc.undoManager.beginNewTransaction ("Repair octave");
    setFix (doc, 0, 1);
    EXPECT_NE (doc.effectiveAnalysis(), doc.analysis);
    doc.undoManager.undo();
    EXPECT_EQ (doc.effectiveAnalysis(), doc.analysis);
    doc.undoManager.redo();
    const auto a = doc.effectiveAnalysis();
    EXPECT_NE (a, doc.analysis);
    EXPECT_EQ (a->frames[a->frameRange (0.6, 0.7).first].pitch, 60.0f);
}
