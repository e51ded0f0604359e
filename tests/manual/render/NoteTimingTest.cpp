#include "manual/document/DocumentFixtures.h"
#include "manual/render/NoteSnapshotBuilder.h"
#include "support/Signals.h"
#include "support/SnapshotFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using Note = ManualDocument::Note;

namespace
{
constexpr double rate = 44100.0;

// A take of steady vowels with an analysis made by hand (hop 10 ms), so that frame ranges
// and timing segments are known exactly.
struct HandTake
{
    explicit HandTake (const std::vector<fixtures::Sung>& sung, double seconds = 3.0)
    {
        signals::VoiceSpec spec;
        spec.sampleRate = rate;
        for (const auto& s : sung)
            spec.notes.push_back ({ s.start, s.end, s.pitch });
        spec.attackSeconds = 0.005;
        auto voice = signals::makeVoice (spec).samples;
        voice.resize ((size_t) (seconds * rate), 0.0f);
        source = snapshotfixture::monoSource (voice, (int) voice.size(), rate, "hand");
        auto a = fixtures::makeAnalysis (seconds, sung, rate);
        a->hopSeconds = 0.01;
        a->frames.clear();
        for (int i = 0; i < (int) (seconds / 0.01); ++i)
        {
            AnalysisFrame f;
            f.time = 0.01 * i;
            f.state = AnalysisFrame::gated;
            for (const auto& s : sung)
                if (f.time >= s.start && f.time < s.end)
                {
                    f.state = AnalysisFrame::voiced;
                    f.pitch = s.pitch;
                    f.frequency = (float) signals::midiToHz (s.pitch);
                    f.confidence = 0.9f;
                }
            a->frames.push_back (f);
        }
        analysis = a;
        for (const auto& s : sung)
        {
            Note n;
            n.id = (int64_t) notes.size() + 1;
            n.start = s.start;
            n.end = s.end;
            n.centre = s.pitch;
            notes.push_back (n);
        }
    }

    std::shared_ptr<const RenderSnapshot> build (const std::vector<Note>& edited, const RenderSnapshot* previous = nullptr) const
    {
        return buildSnapshot (source, analysis.get(), edited, previous, {}, {}, nullptr);
    }

    std::vector<float> play (const RenderSnapshot& s) const { return snapshotfixture::play (s); }

    SourceAudio source;
    std::shared_ptr<const Analysis> analysis;
    std::vector<Note> notes;
};
} // namespace

TEST (NoteSnapshotBuilder, editedStretchesCloseTogetherRenderAsOneTile)
{
    // Hop 10 ms: gaps of up to 3 inactive frames are joined.
    const HandTake take ({ { 0.5, 2.5, 60.0f } });
    for (const auto& [gapFrames, tiles] : std::vector<std::pair<int, size_t>> { { 2, 1u }, { 5, 2u } })
    {
        auto notes = std::vector<Note> { take.notes[0], take.notes[0], take.notes[0] };
        notes[0].end = 1.0;
        notes[1].start = 1.0;
        notes[1].end = 1.0 + 0.01 * gapFrames;
        notes[2].start = notes[1].end;
        notes[0].gainDb = -3.0;
        notes[2].gainDb = -3.0;
        notes[0].levelTransition = notes[1].levelTransition = notes[2].levelTransition = 0.0;
        const auto s = take.build (notes);
        EXPECT_EQ (s->tiles.size(), tiles) << gapFrames;
    }
}

TEST (NoteSnapshotBuilder, pitchSpansFollowVibratoAndFractionalTransposes)
{
    const HandTake take ({ { 0.5, 1.0, 60.0f }, { 1.2, 1.8, 62.0f } });
    auto notes = take.notes;
    notes[0].transpose = 2.0;
    notes[0].vibrato = 0.5;
    notes[1].transpose = 0.3;
    const auto s = take.build (notes);
    ASSERT_FALSE (s->pitchSpans.empty());
    for (const auto& span : s->pitchSpans)
    {
        EXPECT_GE (span.start, 1.2 - 1e-9); // none from the first note
        EXPECT_FLOAT_EQ (span.notePitch, 62.3f);
    }
}

TEST (NoteTiming, aMovedNoteOpensASilentGapAndFadesIntoTheUnmovedAudio)
{
    // Two touching notes; the second moves 100 ms later.
    const HandTake take ({ { 0.5, 1.2, 57.0f }, { 1.2, 1.9, 60.0f } });
    auto notes = take.notes;
    notes[1].timeOffset = 0.1;
    const auto s = take.build (notes);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->timingSegmentsRendered, 1);
    ASSERT_EQ (s->tiles.size(), 1u);
    // One segment from 100 ms before the moved note over the gap after it, which runs to the
    // take's end here (nothing follows the note).
    EXPECT_EQ (s->tiles[0]->startFrame, (int64_t) std::llround (1.1 * rate));
    EXPECT_EQ (s->tiles[0]->endFrame(), take.source.audio->getNumSamples());

    const auto out = take.play (*s);
    // The gap opened before the moved note is silent (away from its 3 ms ramps).
    EXPECT_LT (signals::rms (out.data() + (int) (1.21 * rate), (int) (0.08 * rate)), 1e-3);
    // Before the segment the take is untouched; the moved note sounds at its pitch.
    for (int i = 0; i < (int) (1.1 * rate); i += 97)
        ASSERT_EQ (out[(size_t) i], (*take.source.mono)[(size_t) i]);
    const int length = (int) (0.04 * rate);
    EXPECT_NEAR (signals::hzToMidi (signals::estimatePitch (out.data() + (int) (1.6 * rate), length, rate)), 60.0, 0.2);
}

TEST (NoteTiming, segmentsAtTheTakesStartAndCloseTogetherMergeAndFarTilesStay)
{
    const HandTake take ({ { 0.05, 0.5, 57.0f }, { 0.7, 1.0, 60.0f }, { 1.3, 1.6, 59.0f }, { 2.2, 2.6, 62.0f } });
    auto notes = take.notes;
    notes[0].durationScale = 1.2; // a segment from frame 0
    notes[1].timeOffset = 0.05;   // its padded span touches the first one; the unedited note ends it
    notes[3].transpose = 2.0;     // a pitch tile far from both
    const auto s = take.build (notes);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->timingSegmentsRendered, 1);
    ASSERT_EQ (s->tiles.size(), 2u);
    EXPECT_EQ (s->tiles[0]->startFrame, 0);
    EXPECT_EQ (s->tiles[1].get(), s->pitchCache.back().get()); // the pitch tile is unchanged

    // No fade at frame 0: the stretched audio starts at once (the first note starts at 50 ms).
    const auto out = take.play (*s);
    const auto flatHead = signals::rms (out.data() + (int) (0.06 * rate), 400);
    EXPECT_GT (flatHead, 0.01);
}

TEST (NoteTiming, aPitchTileOverlappingATimingSegmentIsMergedIntoIt)
{
    const HandTake take ({ { 0.5, 1.0, 57.0f }, { 1.2, 1.8, 60.0f } });
    auto notes = take.notes;
    notes[1].transpose = 3.0;
    notes[1].durationScale = 1.25;
    const auto s = take.build (notes);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->tiles.size(), 1u);
    EXPECT_EQ (s->tiles[0]->key, 0);
    EXPECT_LE (s->tiles[0]->startFrame, s->pitchCache[0]->startFrame);
    EXPECT_GE (s->tiles[0]->endFrame(), s->pitchCache[0]->endFrame());
    const auto out = take.play (*s);
    const int length = (int) (0.04 * rate);
    // Stretched by 1.25 and transposed: 1.2 + 0.7 s of playback still sings 63.
    EXPECT_NEAR (signals::hzToMidi (signals::estimatePitch (out.data() + (int) (1.85 * rate), length, rate)), 63.0, 0.25);
}
