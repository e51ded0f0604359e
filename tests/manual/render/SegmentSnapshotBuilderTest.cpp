/*
 * Renders synthetic takes with known edits and checks the resulting audio frame by frame. A test
 * makes sample vectors, wraps them in a SourceAudio, describes edits as notes, and passes both
 * with an algorithm kind to the builder. The returned snapshot keeps the take as its base and
 * holds tiles for the changed ranges, plus cached transformed pieces, and flattening it gives
 * whole channels to compare with the source. Most renders go through a local helper that also
 * checks the tiles. The reuse test feeds an earlier snapshot back in, and the progress test calls
 * the builder directly because it needs its own callback.
 */
#include "manual/render/SegmentSnapshotBuilder.h"

#include "RenderTestSupport.h"
#include "manual/analysis/TakeMaterial.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using rendertest::flatten;
using rendertest::makeSource;
using rendertest::note;

namespace
{
// At this rate the edge fades are whole frame counts: 1 ms is 48 frames and 5 ms is 240.
constexpr double rate = 48000.0;

// Rounds to the nearest frame, so a product that falls just under a whole number because of
// floating point does not lose a frame.
int64_t frames (double seconds) { return (int64_t) std::llround (seconds * rate); }

// Passes no progress callback, so nothing here can stop the render. The tile check is a non-fatal
// EXPECT and is skipped for a null result; callers assert non-null before they read the snapshot.
std::shared_ptr<const RenderSnapshot> build (const SourceAudio& source, AlgorithmKind kind,
                                             const std::vector<ManualDocument::Note>& notes,
                                             const RenderSnapshot* previous = nullptr)
{
    auto snapshot = buildSegmentSnapshot (source, kind, notes, previous, {});
    if (snapshot != nullptr)
    {
        EXPECT_EQ (rendertest::tileInvariantFault (*snapshot), "");
    }
    return snapshot;
}

// Two drum-like hits, at 0.5 s and 1.5 s, in 2.5 s.
std::vector<float> twoHits()
{
    auto take = rendertest::silenceWith (2.5, rate, material::noiseHit (0.2, rate, 0.5f, 40.0, 3), 0.5);
    material::place (take, material::noiseHit (0.2, rate, 0.4f, 40.0, 4), 1.5, rate);
    return take;
}

// A sung vowel over [start, end) at `hz` inside `seconds` of silence.
std::vector<float> vowelTake (double seconds, double start, double end, double hz)
{
    // The vowel's length comes from the same bounds the callers give to note(), so note and sound
    // coincide.
    return rendertest::silenceWith (seconds, rate, signals::makeSteadyVowel (hz, end - start, rate).samples, start);
}

// The time at which the level over 5 ms windows first reaches half of its level over [from, to).
double onsetSeconds (const std::vector<float>& x, double from, double to)
{
    // The reference level leaves out 0.1 s at both ends so that attack and release do not lower
    // it; the range must therefore be longer than 0.2 s. In a silent range the threshold is 0 and
    // the first window already meets it.
    const double steady = rendertest::rmsOver (x, rate, from + 0.1, to - 0.1);
    // The 0.5 ms step sets the resolution of the result, far finer than the 30 ms tolerance it is
    // used with.
    for (double t = from; t < to; t += 0.0005)
        if (rendertest::rmsOver (x, rate, t, t + 0.005) >= 0.5 * steady)
            return t;
    // No window reached the threshold. A negative time lies far from the expected onsets, so the
    // comparison fails instead of passing by chance.
    return -1.0;
}

const char* kindName (AlgorithmKind kind) { return algorithmDescriptorFor (kind).key; }
} // namespace

// The rows fit the smaller of i / 48 and (n - i) / 240, limited to 0..1. For n = 4800, frame 4680
// gives 120 / 240 = 0.5. Frames outside 0..n-1 must give 0, which the last two rows pin down.
TEST (SegmentSnapshotBuilder, edgeGainRisesOverOneMillisecondAndFallsOverFive)
{
    struct Row { int64_t i; int64_t n; double expected; };
    const int64_t n = 4800;
    const Row rows[] = {
        { 0, n, 0.0 },           // the first frame of every cut is silent
        { 24, n, 0.5 },          // half way through the 1 ms fade-in
        { 48, n, 1.0 },
        { 2400, n, 1.0 },
        { n - 120, n, 0.5 },     // half way through the 5 ms fade-out
        { n - 1, n, 1.0 / 240 }, // the last frame keeps one step of the fade-out
        { n, n, 0.0 },
        { -5, n, 0.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (segmentEdgeGain (row.i, row.n, rate), row.expected, 1e-12) << "frame " << row.i;
}

// The key decides whether a cached piece may be reused, so its text form is fixed here:
// fingerprint, start frame, end frame, duration scale and transpose, joined by bars, with nine
// decimals for the last two. A change to the format or the field order changes the keys and fails
// this test.
TEST (SegmentSnapshotBuilder, pieceKeyIsFnv1aOfTheJoinedText)
{
    // An independent FNV-1a 64 over the text of the documented shape.
    uint64_t h = 14695981039346656037ull;
    for (char ch : std::string ("name|48000|60000|1.000000000|-2.000000000"))
    {
        // FNV-1a takes the XOR before the multiplication; the other order is FNV-1 and gives
        // different values. The cast keeps a negative char from spreading its sign into the high
        // bits, and the unsigned product wraps modulo 2^64 as the hash requires.
        h ^= (uint8_t) ch;
        h *= 1099511628211ull;
    }
    EXPECT_EQ (segmentPieceKey ("name", 48000, 60000, 1.0, -2.0), (int64_t) h);
    // Moving the end by a single frame must already change the key, or a piece cut to the old
    // length would be taken for the new one.
    EXPECT_NE (segmentPieceKey ("name", 48000, 60000, 1.0, -2.0), segmentPieceKey ("name", 48000, 60001, 1.0, -2.0));
    EXPECT_NE (segmentPieceKey ("name", 48000, 60000, 1.0, -2.0), segmentPieceKey ("other", 48000, 60000, 1.0, -2.0));
}

// Whether a note counts as edited depends on the kind. Rhythmic and automatic leave these duration
// and transpose edits unrendered, and tunedRhythm leaves the duration edit unrendered, so these
// notes behave like untouched ones.
TEST (SegmentSnapshotBuilder, notesWithoutRenderEditsGiveTheUneditedTakeWithoutTiles)
{
    const auto source = makeSource ({ twoHits() }, rate);
    auto durationOnly = note (0.5, 0.7);
    durationOnly.durationScale = 2.0; // an edit only the general kind renders
    auto transposed = note (1.5, 1.7);
    transposed.transpose = 3.0; // an edit only general and tunedRhythm render

    struct Row { AlgorithmKind kind; std::vector<ManualDocument::Note> notes; };
    const Row rows[] = {
        { AlgorithmKind::general, {} },
        { AlgorithmKind::general, { note (0.5, 0.7), note (1.5, 1.7) } },
        { AlgorithmKind::rhythmic, { durationOnly, transposed } },
        { AlgorithmKind::tunedRhythm, { durationOnly } },
        { AlgorithmKind::automatic, { durationOnly, transposed } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (kindName (row.kind));
        const auto snapshot = build (source, row.kind, row.notes);
        ASSERT_NE (snapshot, nullptr);
        // Comparing the shared pointers compares addresses, so a copy with equal samples would
        // fail.
        EXPECT_EQ (snapshot->baseAudio, source.audio) << "the take is shared, not copied";
        EXPECT_EQ (snapshot->sampleRate, rate);
        EXPECT_TRUE (snapshot->tiles.empty());
        EXPECT_TRUE (snapshot->pitchCache.empty());
        EXPECT_EQ (snapshot->peak, 0.0f);
        // The take has audible hits, yet its peak stays 0: with no tiles, a zero here says that
        // nothing was rendered, not that the source is silent.
        EXPECT_EQ (snapshot->sourcePeak, 0.0f);
        EXPECT_EQ (snapshot->rangesRendered, 0);
    }
}

// Unusable input still gives a snapshot with no tiles. Null is kept for a render stopped by its
// progress callback, so callers can tell the two cases apart.
TEST (SegmentSnapshotBuilder, noSourceOrNoRateRendersNothing)
{
    auto edited = note (0.1, 0.2);
    // A gain edit is one the rhythmic kind does render, so the empty tile lists below come from
    // the unusable source and not from a lack of edits.
    edited.gainDb = -6.0;
    SourceAudio empty;
    auto snapshot = build (empty, AlgorithmKind::rhythmic, { edited });
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->baseAudio, nullptr);
    EXPECT_TRUE (snapshot->tiles.empty());

    auto noRate = makeSource ({ twoHits() }, rate);
    noRate.sampleRate = 0.0;
    snapshot = build (noRate, AlgorithmKind::rhythmic, { edited });
    ASSERT_NE (snapshot, nullptr);
    // Without a rate the edit times cannot be turned into frames, but the take is still handed on
    // as the base audio.
    EXPECT_EQ (snapshot->baseAudio, noRate.audio);
    EXPECT_TRUE (snapshot->tiles.empty());
    EXPECT_EQ (snapshot->renderMilliseconds, 0.0);
}

TEST (SegmentSnapshotBuilder, gainChangeReplacesTheNoteByItselfTimesTheGainAwayFromItsEdges)
{
    // Two channels with different hits: each keeps its own audio.
    auto left = twoHits();
    // This hit begins at 0.45 s, before the note does, so the note's start cuts through sounding
    // audio and the check that frames before 0.5 s are unchanged is a real one for this channel.
    auto right = rendertest::silenceWith (2.5, rate, material::noiseHit (0.3, rate, 0.3f, 20.0, 11), 0.45);
    const auto source = makeSource ({ left, right }, rate);
    auto edited = note (0.5, 0.8);
    edited.gainDb = -6.0;
    // -6 dB is a factor of about 0.501.
    const double g = std::pow (10.0, -6.0 / 20.0);

    const auto snapshot = build (source, AlgorithmKind::rhythmic, { edited });
    ASSERT_NE (snapshot, nullptr);
    ASSERT_EQ (snapshot->tiles.size(), 1u);
    EXPECT_EQ (snapshot->rangesRendered, 1);
    EXPECT_EQ (snapshot->timingSegmentsRendered, 0) << "a plain cut is not a transform";
    const auto& tile = *snapshot->tiles[0];
    EXPECT_EQ (tile.startFrame, frames (0.5));
    EXPECT_EQ (tile.audio.getNumSamples(), frames (0.3));
    // A tile carries key 0; the pieces in pitchCache are the ones looked up by a segmentPieceKey.
    EXPECT_EQ (tile.key, 0);

    const auto out = flatten (*snapshot);
    const std::vector<float>* in[] = { &left, &right };
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE ("channel " + std::to_string (c));
        float worst = 0.0f;
        // Skips the first 48 and the last 240 frames of the note, where the edge fades mix the
        // scaled cut with what remains of the take and a plain product does not hold.
        for (int64_t i = frames (0.5) + frames (0.001); i < frames (0.8) - frames (0.005); ++i)
            worst = std::max (worst, std::abs (out[(size_t) c][(size_t) i] - (float) g * (*in[c])[(size_t) i]));
        EXPECT_LT (worst, 1e-6f);
        // Outside the note the take is untouched.
        EXPECT_EQ (rendertest::largestDifference (out[(size_t) c], *in[c], 0, frames (0.5)), 0.0f);
        EXPECT_EQ (rendertest::largestDifference (out[(size_t) c], *in[c], frames (0.8), frames (2.5)), 0.0f);
    }
    // The peaks cover both channels, so the louder left one decides: 0.5 before the edit and about
    // 0.25 after it.
    EXPECT_NEAR (snapshot->sourcePeak, 0.5f, 0.05f);
    EXPECT_NEAR (snapshot->peak, 0.5f * (float) g, 0.03f);
}

// A move alone needs no stretch or pitch change, so the three kinds must give the same result: the
// cut is taken out of the take and added again, edge-faded, at the new place.
TEST (SegmentSnapshotBuilder, movedNoteLeavesItsOldPlaceAndSoundsAtTheNewOneInEveryKind)
{
    const auto take = twoHits();
    const auto source = makeSource ({ take }, rate);
    auto moved = note (0.5, 0.7);
    moved.timeOffset = 0.45; // to 0.95 .. 1.15, clear of the second hit

    for (auto kind : { AlgorithmKind::rhythmic, AlgorithmKind::general, AlgorithmKind::tunedRhythm })
    {
        SCOPED_TRACE (kindName (kind));
        const auto snapshot = build (source, kind, { moved });
        ASSERT_NE (snapshot, nullptr);
        // The tile covers both places and everything between.
        ASSERT_EQ (snapshot->tiles.size(), 1u);
        EXPECT_EQ (snapshot->tiles[0]->startFrame, frames (0.5));
        // The tile runs from the old start at 0.5 s to the new end at 1.15 s, which is 0.65 s or
        // 31200 frames.
        EXPECT_EQ (snapshot->tiles[0]->audio.getNumSamples(), frames (0.65));

        const auto out = flatten (*snapshot);
        // What is left at the old place is only what the edge fades of the cut let through:
        // the first millisecond and the part of the last five not taken.
        EXPECT_LT (rendertest::rmsOver (out[0], rate, 0.5 + 0.001, 0.7 - 0.005), 1e-7);
        // The new place carries the edge-faded hit, sample for sample.
        float worst = 0.0f;
        // The cut is 9600 frames long, read from frame 24000 and written from frame 45600. The
        // take is silent there, so the output can be compared with the faded cut alone.
        const auto s0 = frames (0.5), d0 = frames (0.95), n = frames (0.2);
        for (int64_t i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (out[0][(size_t) (d0 + i)]
                                               - (float) segmentEdgeGain (i, n, rate) * take[(size_t) (s0 + i)]));
        EXPECT_LT (worst, 1e-6f);
        EXPECT_EQ (rendertest::largestDifference (out[0], take, frames (1.15), frames (2.5)), 0.0f);
    }
}

// The piece falls outside the 2.5 s take, but its removal must still happen. The unchanged
// stretches on both sides of the old place show that nothing was written back at the end or
// wrapped round to the start.
TEST (SegmentSnapshotBuilder, noteMovedToOrPastTheEndIsRemovedAndHeardNowhere)
{
    const auto take = twoHits();
    const auto source = makeSource ({ take }, rate);
    for (double offset : { 1.0, 5.0 }) // 1.0 reaches exactly the end of the take
    {
        SCOPED_TRACE (offset);
        auto moved = note (1.5, 1.7);
        moved.timeOffset = offset;
        const auto snapshot = build (source, AlgorithmKind::rhythmic, { moved });
        ASSERT_NE (snapshot, nullptr);
        const auto out = flatten (*snapshot);
        EXPECT_LT (rendertest::rmsOver (out[0], rate, 1.5 + 0.001, 1.7 - 0.005), 1e-7);
        EXPECT_EQ (rendertest::largestDifference (out[0], take, frames (1.7), frames (2.5)), 0.0f);
        EXPECT_EQ (rendertest::largestDifference (out[0], take, 0, frames (1.5)), 0.0f);
    }
}

// Spans that meet or overlap are merged before rendering, so the tiles stay disjoint. Here a ends
// on the frame where b starts, which is enough to join them into one range of 0.4 s, while c stays
// apart.
TEST (SegmentSnapshotBuilder, touchingAndOverlappingNotesShareOneTile)
{
    const auto source = makeSource ({ twoHits() }, rate);
    auto a = note (0.5, 0.7), b = note (0.7, 0.9), c = note (1.5, 1.7);
    a.gainDb = b.gainDb = c.gainDb = 3.0;
    auto snapshot = build (source, AlgorithmKind::rhythmic, { a, b, c });
    ASSERT_NE (snapshot, nullptr);
    ASSERT_EQ (snapshot->tiles.size(), 2u);
    EXPECT_EQ (snapshot->rangesRendered, 2);
    EXPECT_EQ (snapshot->tiles[0]->startFrame, frames (0.5));
    EXPECT_EQ (snapshot->tiles[0]->audio.getNumSamples(), frames (0.4));
    EXPECT_EQ (snapshot->tiles[1]->startFrame, frames (1.5));

    // A note moved over another one: their spans overlap, one tile, both places correct.
    auto over = note (1.5, 1.7);
    // The span of a moved note includes both its places, here 0.5 to 1.7 s, and so takes in the
    // whole of a.
    over.timeOffset = -1.0; // on top of the first hit
    snapshot = build (source, AlgorithmKind::rhythmic, { a, over });
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->tiles.size(), 1u);
}

TEST (SegmentSnapshotBuilder, generalDurationScaleStretchesThePieceAndKeepsThePitch)
{
    const double hz = 220.0;
    const auto take = vowelTake (3.0, 0.5, 1.0, hz);
    const auto source = makeSource ({ take }, rate);
    auto stretched = note (0.5, 1.0, (float) signals::hzToMidi (hz));
    stretched.durationScale = 2.0;

    const auto snapshot = build (source, AlgorithmKind::general, { stretched });
    ASSERT_NE (snapshot, nullptr);
    ASSERT_EQ (snapshot->pitchCache.size(), 1u);
    // The note lasts 0.5 s and its scale is 2, so 24000 source frames become a piece of 48000, and
    // the tile grows with it to end at 1.5 s.
    EXPECT_EQ (snapshot->pitchCache[0]->audio.getNumSamples(), frames (1.0));
    EXPECT_EQ (snapshot->timingSegmentsRendered, 1);
    ASSERT_EQ (snapshot->tiles.size(), 1u);
    EXPECT_EQ (snapshot->tiles[0]->startFrame, frames (0.5));
    EXPECT_EQ (snapshot->tiles[0]->audio.getNumSamples(), frames (1.0));

    const auto out = flatten (*snapshot);
    // Sung for twice as long at the same pitch, and as loud.
    EXPECT_NEAR (signals::centsBetween (rendertest::medianPitch (out[0], rate, 0.6, 1.4), hz), 0.0, 15.0);
    // The source is silent after 1.0 s, so sound at 1.2 to 1.4 s can only come from the stretched
    // piece. The silence checked next starts 50 ms after the new end to leave room for the
    // stretcher's tail.
    EXPECT_GT (rendertest::rmsOver (out[0], rate, 1.2, 1.4), 0.3 * rendertest::rmsOver (take, rate, 0.6, 0.9));
    EXPECT_LT (rendertest::rmsOver (out[0], rate, 1.55, 3.0), 1e-3);
}

TEST (SegmentSnapshotBuilder, generalTransposedNoteSoundsAtItsNewPitchAndPlaceWhileTheOtherStays)
{
    const double hz = 196.0, otherHz = 262.0;
    auto take = vowelTake (3.0, 0.4, 1.2, hz);
    material::place (take, signals::makeSteadyVowel (otherHz, 0.6, rate, signals::Vowel::o).samples, 1.8, rate);
    const auto source = makeSource ({ take }, rate);

    struct Row { double semitones; double offset; };
    // The offsets keep the moved note clear of the one at 1.8 s: +0.3 places it at 0.7 to 1.5 s
    // and -0.3 at 0.1 to 0.9 s.
    const Row rows[] = { { 3.0, 0.0 }, { -5.0, 0.0 }, { 7.0, 0.3 }, { -2.0, -0.3 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("transpose " + std::to_string (row.semitones) + ", offset " + std::to_string (row.offset));
        auto edited = note (0.4, 1.2, (float) signals::hzToMidi (hz));
        edited.transpose = row.semitones;
        edited.timeOffset = row.offset;
        const auto snapshot = build (source, AlgorithmKind::general,
                                     { edited, note (1.8, 2.4, (float) signals::hzToMidi (otherHz)) });
        ASSERT_NE (snapshot, nullptr);
        const auto out = flatten (*snapshot);
        // Equal-tempered steps: +3 semitones turns 196 Hz into about 233 Hz.
        const double expected = hz * std::pow (2.0, row.semitones / 12.0);
        EXPECT_NEAR (signals::centsBetween (rendertest::medianPitch (out[0], rate, 0.5 + row.offset, 1.1 + row.offset),
                                            expected),
                     0.0, 20.0);
        // The note starts where the edit puts it, within the smear of the stretcher's window
        // (a shift of its latency, some 70 ms, would show).
        EXPECT_NEAR (onsetSeconds (out[0], 0.2 + row.offset, 1.2 + row.offset),
                     onsetSeconds (take, 0.2, 1.2) + row.offset, 0.03);
        // The unedited note is the source, sample for sample.
        EXPECT_EQ (rendertest::largestDifference (out[0], take, frames (1.7), frames (3.0)), 0.0f);
        // With a zero or negative offset the note still sounds over part of its old place, so
        // silence can be expected there only for the later start.
        if (row.offset > 0.0) // nothing of the note is left before its new start
        {
            EXPECT_LT (rendertest::rmsOver (out[0], rate, 0.41, 0.4 + row.offset - 0.01), 1e-3);
        }
    }
}

// An octave up doubles the playing speed and the length is not stretched back, so 24000 source
// frames become 12000. The attack is exempt: it is carried over at its original speed.
TEST (SegmentSnapshotBuilder, tunedRhythmOctaveUpHalvesThePieceAndKeepsTheSourceAttack)
{
    const double hz = 220.0;
    const auto take = rendertest::silenceWith (2.0, rate, material::harmonicTone (hz, 0.5, rate, 8, 1.0, 0.002), 0.5);
    const auto source = makeSource ({ take }, rate);
    auto up = note (0.5, 1.0, (float) signals::hzToMidi (hz));
    up.transpose = 12.0;

    const auto snapshot = build (source, AlgorithmKind::tunedRhythm, { up });
    ASSERT_NE (snapshot, nullptr);
    ASSERT_EQ (snapshot->pitchCache.size(), 1u);
    const auto& piece = snapshot->pitchCache[0]->audio;
    const auto s0 = frames (0.5), n = frames (0.5);
    EXPECT_EQ (piece.getNumSamples(), n / 2);
    EXPECT_EQ (snapshot->timingSegmentsRendered, 1);

    float worst = 0.0f;
    for (int64_t i = 0; i < frames (0.02); ++i)
        worst = std::max (worst, std::abs (piece.getSample (0, (int) i)
                                           - (float) segmentEdgeGain (i, n, rate) * take[(size_t) (s0 + i)]));
    EXPECT_LT (worst, 1e-6f) << "the first 20 ms are the source attack";

    const auto out = flatten (*snapshot);
    // The piece occupies 0.5 to 0.75 s. The window starts after the unshifted attack, which would
    // pull the median towards the old pitch, and stops before the end.
    EXPECT_NEAR (signals::centsBetween (rendertest::medianPitch (out[0], rate, 0.56, 0.73), 2.0 * hz), 0.0, 15.0);
    // The window ends 5 ms before the old note end at 1.0 s, because the fade-out of the removed
    // cut leaves a little of the source there.
    EXPECT_LT (rendertest::rmsOver (out[0], rate, 0.77, 0.995), 1e-4) << "the rest of the old note is gone";
}

// A cached piece depends on the take, the cut, the duration scale and the transpose, and edits
// outside that set must not cost a new render. Each case passes an earlier snapshot and reads the
// reused and rendered counters.
TEST (SegmentSnapshotBuilder, unchangedPiecesAreReusedFromThePreviousSnapshot)
{
    const auto take = vowelTake (3.0, 0.4, 1.2, 196.0);
    const auto source = makeSource ({ take }, rate);
    auto edited = note (0.4, 1.2, 55.0f);
    edited.transpose = 2.0;

    const auto first = build (source, AlgorithmKind::general, { edited });
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->timingSegmentsRendered, 1);
    EXPECT_EQ (first->timingSegmentsReused, 0);
    ASSERT_EQ (first->pitchCache.size(), 1u);
    // The key uses the source position of the note, 0.4 to 1.2 s, with scale 1 and transpose 2.
    // The time offset has no part in it, which is why a move can reuse the piece.
    EXPECT_EQ (first->pitchCache[0]->key, segmentPieceKey ("take-fingerprint", frames (0.4), frames (1.2), 1.0, 2.0));

    // Gain, fades and moves are applied after the piece: it is reused as it is.
    auto placedElsewhere = edited;
    placedElsewhere.gainDb = -4.0;
    placedElsewhere.fadeInSeconds = 0.05;
    placedElsewhere.timeOffset = 0.5;
    const auto second = build (source, AlgorithmKind::general, { placedElsewhere }, first.get());
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->timingSegmentsReused, 1);
    EXPECT_EQ (second->timingSegmentsRendered, 0);
    ASSERT_EQ (second->pitchCache.size(), 1u);
    // The same object is shared between the two snapshots, not an equal copy.
    EXPECT_EQ (second->pitchCache[0], first->pitchCache[0]);
    // The note now sounds from 0.9 s, but the tile still starts at 0.4 s because the old place has
    // to be cleared.
    EXPECT_EQ (second->tiles[0]->startFrame, frames (0.4));

    // A new pitch, another take, or a render at another rate makes a new piece.
    auto retuned = edited;
    retuned.transpose = 3.0;
    auto third = build (source, AlgorithmKind::general, { retuned }, second.get());
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (third->timingSegmentsRendered, 1);
    EXPECT_EQ (third->timingSegmentsReused, 0);

    // The samples are the same as before; the different fingerprint alone must prevent reuse.
    third = build (makeSource ({ take }, rate, "another take"), AlgorithmKind::general, { edited }, first.get());
    EXPECT_EQ (third->timingSegmentsReused, 0);

    auto otherRate = *first;
    // The key counts in frames and holds no rate, so it would still match here. The builder has to
    // compare the rates of the two snapshots separately.
    otherRate.sampleRate = 44100.0;
    third = build (source, AlgorithmKind::general, { edited }, &otherRate);
    EXPECT_EQ (third->timingSegmentsReused, 0);
}

// A stop must yield null, never a half-finished snapshot, and the callback must not be asked again
// after it has answered false. Note a needs the stretcher and note b is a plain gain cut, which
// gives the callback both kinds of work.
TEST (SegmentSnapshotBuilder, progressThatAnswersFalseStopsTheRenderWithNoSnapshot)
{
    const auto source = makeSource ({ vowelTake (3.0, 0.4, 1.2, 196.0) }, rate);
    auto a = note (0.4, 1.2, 55.0f), b = note (1.5, 2.0, 55.0f);
    a.transpose = 2.0;
    b.gainDb = 2.0;

    // Before the first edited note.
    int calls = 0;
    auto stopped = buildSegmentSnapshot (source, AlgorithmKind::general, { a, b }, nullptr,
                                         [&] (float) { ++calls; return false; });
    EXPECT_EQ (stopped, nullptr);
    EXPECT_EQ (calls, 1);

    // Inside the stretch of the first note.
    calls = 0;
    std::vector<float> seen;
    stopped = buildSegmentSnapshot (source, AlgorithmKind::general, { a, b }, nullptr,
                                    [&] (float f) { seen.push_back (f); return ++calls < 5; });
    EXPECT_EQ (stopped, nullptr);
    EXPECT_EQ (calls, 5);

    // Let through: fractions of the edited notes, each within 0..1.
    seen.clear();
    const auto done = buildSegmentSnapshot (source, AlgorithmKind::general, { a, b }, nullptr,
                                            [&] (float f) { seen.push_back (f); return true; });
    ASSERT_NE (done, nullptr);
    ASSERT_FALSE (seen.empty());
    EXPECT_EQ (seen.front(), 0.0f);
    // With two edited notes the second one starts at 1 / 2. As a plain cut it reports nothing
    // further, and completion is not reported as 1.0.
    EXPECT_EQ (seen.back(), 0.5f);
    for (float f : seen)
        EXPECT_TRUE (f >= 0.0f && f < 1.0f);
}

// Both fades are linear and lie inside the 1 s note: the first rises from 0.5 to 0.7 s, the second
// falls from 1.1 to 1.5 s. At 1.2 s there are 0.3 s left of 0.4, hence 0.75; at 0.55 s the rise
// has covered 0.05 of 0.2, hence 0.25.
TEST (SegmentSnapshotBuilder, fadesShapeTheNoteOverItsPieceDuration)
{
    // A steady tone makes the fade visible as the envelope of the output.
    const auto take = rendertest::silenceWith (2.0, rate, signals::sine (300.0, 1.0, rate, 0.5f), 0.5);
    const auto source = makeSource ({ take }, rate);
    auto faded = note (0.5, 1.5);
    faded.fadeInSeconds = 0.2;
    faded.fadeOutSeconds = 0.4;
    const auto snapshot = build (source, AlgorithmKind::rhythmic, { faded });
    ASSERT_NE (snapshot, nullptr);
    const auto out = flatten (*snapshot);

    struct Row { double t; double gain; };
    const Row rows[] = { { 0.55, 0.25 }, { 0.6, 0.5 }, { 0.9, 1.0 }, { 1.2, 0.75 }, { 1.4, 0.25 } };
    for (const auto& row : rows)
    {
        // The 20 ms window holds six whole periods of 300 Hz, so the phase does not affect the
        // level. Dividing by the RMS of a sine of amplitude 0.5, about 0.354, leaves the gain
        // alone.
        const double r = rendertest::rmsOver (out[0], rate, row.t - 0.01, row.t + 0.01);
        EXPECT_NEAR (r / (0.5 / std::sqrt (2.0)), row.gain, 0.05) << "at " << row.t << " s";
    }
}

TEST (SegmentSnapshotBuilder, takeFlaggedSilentRendersSilenceWithoutReadingIt)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, (int) rate * 2);
    buffer->clear(); // flagged clear: its samples need not be read
    SourceAudio source;
    source.audio = buffer;
    source.sampleRate = rate;
    source.fingerprint = "silent";
    auto moved = note (0.5, 0.9);
    moved.timeOffset = 0.3;
    moved.gainDb = 6.0;
    // Rhythmic does not render a transpose, so for that kind the moved note alone is what makes
    // the tile list non-empty.
    auto shifted = note (1.2, 1.6);
    shifted.transpose = 4.0;
    for (auto kind : { AlgorithmKind::rhythmic, AlgorithmKind::general, AlgorithmKind::tunedRhythm })
    {
        SCOPED_TRACE (kindName (kind));
        const auto snapshot = build (source, kind, { moved, shifted });
        ASSERT_NE (snapshot, nullptr);
        // A silent take is no reason to skip the work: edited notes still get their tiles, and
        // these must hold exact zeros even with the 6 dB gain and the pitch change applied.
        EXPECT_FALSE (snapshot->tiles.empty());
        for (const auto& channel : flatten (*snapshot))
            EXPECT_EQ (rendertest::rmsOver (channel, rate, 0.0, 2.0), 0.0);
        EXPECT_EQ (snapshot->peak, 0.0f);
    }
}
