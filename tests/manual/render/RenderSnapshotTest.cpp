/*
 * Checks how a snapshot turns a take and the tiles laid over it into output samples, how it
 * measures peaks, and which note edits call for a render. The helpers fill audio with counting
 * values, so an expected sample can be worked out from its frame and channel alone. Output buffers
 * start at a marker value, which shows what render left untouched. The last two tests need no
 * audio and check limits and a decision table.
 */
#include "manual/render/RenderSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;

namespace
{
// At the default scale a sample is its frame number plus 1, plus 1000 per channel index: frame 52
// of channel 1 is 1053. Counting from 1 keeps frame 0 distinct from silence.
std::shared_ptr<juce::AudioBuffer<float>> ramp (int channels, int length, float scale = 1.0f)
{
    auto b = std::make_shared<juce::AudioBuffer<float>> (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b->setSample (c, i, scale * (float) (i + 1) + 1000.0f * (float) c);
    return b;
}

std::shared_ptr<const RenderTile> tile (int64_t start, int length, float value, int channels = 1)
{
    auto t = std::make_shared<RenderTile>();
    t->startFrame = start;
    t->audio.setSize (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            t->audio.setSample (c, i, value + (float) i);
    return t;
}

// The pointers refer to the vectors inside data, so those must not be resized after construction,
// and a copied Out would still point at the buffers of the one it was copied from.
struct Out
{
    explicit Out (int channels, int length, float fill = 7.0f)
        : data ((size_t) channels, std::vector<float> ((size_t) length, fill))
    {
        for (auto& d : data)
            pointers.push_back (d.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};
} // namespace

TEST (RenderSnapshot, withoutBaseAudioOrFramesTheOutputIsLeftAlone)
{
    RenderSnapshot empty;
    Out out (1, 16);
    empty.render (out.pointers.data(), 1, 0, 0, 16, true);
    for (float v : out.data[0])
        EXPECT_EQ (v, 7.0f);

    RenderSnapshot snapshot;
    snapshot.baseAudio = ramp (1, 32);
    snapshot.render (out.pointers.data(), 1, 0, 0, 0, true);
    for (float v : out.data[0])
        EXPECT_EQ (v, 7.0f);
}

TEST (RenderSnapshot, rangesOutsideTheTakeGiveZerosAndMonoFillsEveryChannel)
{
    RenderSnapshot snapshot;
    snapshot.baseAudio = ramp (1, 10);
    Out out (2, 20);
    // Frames -5 .. 14 written from index 0.
    snapshot.render (out.pointers.data(), 2, 0, -5, 20, true);
    // Index 5 is frame 0 and reads 1; index 14 is frame 9 and reads 10. The five indices at either
    // end lie outside the take and must be overwritten with 0, not left at the marker 7.
    for (int i = 0; i < 20; ++i)
    {
        const int f = i - 5;
        const float expected = (f >= 0 && f < 10) ? (float) (f + 1) : 0.0f;
        EXPECT_EQ (out.data[0][(size_t) i], expected) << i;
        EXPECT_EQ (out.data[1][(size_t) i], expected) << i;
    }
}

TEST (RenderSnapshot, outOffsetPlacesTheRangeAndLeavesTheRestOfTheBuffer)
{
    RenderSnapshot snapshot;
    snapshot.baseAudio = ramp (2, 100);
    Out out (2, 10);
    // Frames 50 to 52 land at indices 4 to 6, so index 6 of channel 1 reads 52 + 1 + 1000. Indices
    // 3 and 7 are the nearest neighbours on each side and keep the marker.
    snapshot.render (out.pointers.data(), 2, 4, 50, 3, true);
    EXPECT_EQ (out.data[0][3], 7.0f);
    EXPECT_EQ (out.data[0][4], 51.0f);
    EXPECT_EQ (out.data[1][6], 1053.0f);
    EXPECT_EQ (out.data[0][7], 7.0f);
}

TEST (RenderSnapshot, tilesCoverTheBaseOnlyWhenIncludedAndOnlyWhereTheyLie)
{
    RenderSnapshot snapshot;
    snapshot.baseAudio = ramp (1, 100);
    // The tiles cover frames 10 to 14, 20 to 29 and 40 to 44, in ascending order as the binary
    // search needs. The base ends at 100, so any value from 500 up must come from a tile.
    snapshot.tiles = { tile (10, 5, 500.0f), tile (20, 10, 600.0f), tile (40, 5, 700.0f) };

    struct Case
    {
        int64_t start;
        int count;
        bool tiles;
        std::vector<std::pair<int64_t, float>> expect; // frame, value
    };
    const std::vector<Case> cases = {
        { 0, 100, false, { { 12, 13.0f }, { 25, 26.0f }, { 41, 42.0f } } },
        { 0, 100, true, { { 9, 10.0f }, { 10, 500.0f }, { 14, 504.0f }, { 15, 16.0f }, { 29, 609.0f }, { 30, 31.0f } } },
        // A range touching a tile only at its last frame copies exactly that frame.
        { 14, 3, true, { { 14, 504.0f }, { 15, 16.0f }, { 16, 17.0f } } },
        // A tile that starts exactly at the end of the range is not copied.
        { 15, 5, true, { { 19, 20.0f } } },
        // Starting inside a later tile, the binary search finds it.
        { 25, 20, true, { { 25, 605.0f }, { 35, 36.0f }, { 44, 704.0f } } },
    };
    for (const auto& c : cases)
    {
        Out out (1, c.count);
        snapshot.render (out.pointers.data(), 1, 0, c.start, c.count, c.tiles);
        // Index 0 holds frame c.start, so frame 44 of the range from 25 is index 19. Its 704 also
        // shows that a tile replaces the base: adding the 45 beneath it would give 749.
        for (const auto& [frame, value] : c.expect)
            EXPECT_EQ (out.data[0][(size_t) (frame - c.start)], value)
                << "range " << c.start << "+" << c.count << " tiles " << c.tiles << " frame " << frame;
    }
}

TEST (RenderSnapshot, peaksComeFromTheTilesAndTheSourceUnderThem)
{
    SourceAudio source;
    auto base = std::make_shared<juce::AudioBuffer<float>> (1, 100);
    base->clear();
    base->setSample (0, 12, -0.8f); // under the tile
    base->setSample (0, 60, 0.95f); // outside every tile
    source.audio = base;
    source.sampleRate = 100.0;

    RenderSnapshot none;
    none.baseAudio = base;
    none.updatePeaks (source);
    EXPECT_EQ (none.peak, 0.0f);
    EXPECT_EQ (none.sourcePeak, 0.0f);

    RenderSnapshot snapshot;
    snapshot.baseAudio = base;
    auto t = std::make_shared<RenderTile>();
    t->startFrame = 10;
    t->audio.setSize (1, 10);
    t->audio.clear();
    t->audio.setSample (0, 3, 0.5f);
    t->audio.setSample (0, 6, -0.5f); // a tie keeps the earlier sample
    snapshot.tiles = { t };
    // Tile sample 3 is frame 13, which at 100 frames a second is 0.13 s; keeping the later of the
    // tied samples would give 0.16. The source peak is the magnitude at frame 12, as the louder
    // frame 60 has no tile over it.
    snapshot.updatePeaks (source);
    EXPECT_FLOAT_EQ (snapshot.peak, 0.5f);
    EXPECT_DOUBLE_EQ (snapshot.peakSeconds, 0.13);
    EXPECT_FLOAT_EQ (snapshot.sourcePeak, 0.8f);
}

TEST (RenderSnapshot, copiesShareTheirTiles)
{
    RenderSnapshot snapshot;
    snapshot.baseAudio = ramp (1, 10);
    snapshot.tiles = { tile (0, 2, 1.0f) };
    RenderSnapshot copy (snapshot);
    EXPECT_EQ (copy.tiles[0].get(), snapshot.tiles[0].get());
    EXPECT_EQ (copy.baseAudio.get(), snapshot.baseAudio.get());
}

TEST (RenderSnapshot, shiftRangeIsTheCorrectorsRatioLimits)
{
    EXPECT_NEAR (shiftRangeLower, -9.1864f, 1e-4f);
    EXPECT_EQ (shiftRangeUpper, 24.0f);
}

// The three result columns stand for a stretchable kind, a transposable kind and one that is
// neither. A move, gain or fade counts for all three, a transposition needs either ability, and a
// duration change needs stretching. A level delta counts only through its lift: 2.0 with lift 0
// needs no render, with lift 0.5 it does.
TEST (NoteNeedsRender, eachEditKindAgainstStretchableAndTransposableKinds)
{
    using Note = ManualDocument::Note;
    struct Case
    {
        const char* name;
        std::function<void (Note&)> edit;
        bool general;     // stretchable
        bool tuned;       // transposable
        bool rhythmic;    // neither
    };
    const std::vector<Case> cases = {
        { "no edit", [] (Note&) {}, false, false, false },
        { "moved", [] (Note& n) { n.timeOffset = 0.1; }, true, true, true },
        { "gain", [] (Note& n) { n.gainDb = -3.0; }, true, true, true },
        { "levelled to nothing", [] (Note& n) { n.levelDelta = 2.0; n.levelLift = 0.0; }, false, false, false },
        { "levelled up", [] (Note& n) { n.levelDelta = 2.0; n.levelLift = 0.5; }, true, true, true },
        { "fade in", [] (Note& n) { n.fadeInSeconds = 0.05; }, true, true, true },
        { "fade out", [] (Note& n) { n.fadeOutSeconds = 0.05; }, true, true, true },
        { "transposed", [] (Note& n) { n.transpose = 2.0; }, true, true, false },
        { "duration only", [] (Note& n) { n.durationScale = 1.5; }, true, false, false },
        { "vibrato only", [] (Note& n) { n.vibrato = 0.0; }, false, false, false },
    };
    for (const auto& c : cases)
    {
        Note n;
        n.start = 1.0;
        n.end = 2.0;
        n.centre = 60.0f;
        c.edit (n);
        EXPECT_EQ (noteNeedsRender (n, true, false), c.general) << c.name;
        EXPECT_EQ (noteNeedsRender (n, false, true), c.tuned) << c.name;
        EXPECT_EQ (noteNeedsRender (n, false, false), c.rhythmic) << c.name;
    }
}
