#include "core/dsp/ScaleQuantizer.h"

#include <gtest/gtest.h>

#include <string>

using quillo::dsp::ScaleQuantizer;

namespace
{
ScaleQuantizer makeQuantizer (int key, int scale, uint16_t custom = 4095)
{
    ScaleQuantizer q;
    q.key = key;
    q.scale = scale;
    q.customMask = custom;
    q.update();
    return q;
}
} // namespace

TEST (Scales, scaleKindsHaveTheirMasks)
{
    const uint16_t expected[] = { 4095, 2741, 1453, 2477, 2733, 661, 1193, 4095 };
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ (scaleMask (kind), expected[kind]) << "kind " << kind;
    EXPECT_EQ (scaleMask (-1), 4095);
    EXPECT_EQ (scaleMask (8), 4095);
    EXPECT_EQ (scaleMask (1000), 4095);
    // The first seven templates are the scale kinds.
    for (int kind = 0; kind < 7; ++kind)
        EXPECT_EQ (scaleTemplates[(size_t) kind].mask, expected[kind]);
    EXPECT_STREQ (scaleTemplates[12].name, "Blues");
}

TEST (ScaleQuantizer, updateRotatesTheScaleToTheKey)
{
    struct Row
    {
        int key, scale;
        uint16_t custom, mask;
    };
    const Row rows[] = {
        { 0, 1, 4095, 2741 },  // C major
        { 2, 1, 4095, 2774 },  // D major: C# D E F# G A B
        { 14, 1, 4095, 2774 }, // keys reduce modulo 12
        { -10, 1, 4095, 2774 },
        { 9, 2, 4095, 2741 },  // A natural minor has the notes of C major
        { 0, 7, 0, 4095 },     // an empty custom mask means chromatic
        { 0, 7, 145, 145 },    // C E G
        { 2, 7, 145, 580 },    // D F# A
        { 0, 7, 0xF091, 145 }, // bits above 11 are ignored
        { 0, 9, 4095, 4095 },  // unknown scale kinds are chromatic
        { 5, -3, 4095, 4095 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (makeQuantizer (row.key, row.scale, row.custom).mask, row.mask)
            << "key " << row.key << " scale " << row.scale << " custom " << row.custom;
}

TEST (ScaleQuantizer, nearestNotePrefersTheLowerOfTwoEqualNotes)
{
    const auto cMajor = makeQuantizer (0, 1);
    ASSERT_EQ (cMajor.mask, 2741);
    struct Row
    {
        float pitch;
        int note;
    };
    const Row rows[] = {
        { 61.5f, 62 },  // 61 not allowed; 62 is 0.5 away, 60 1.5
        { 61.0f, 60 },  // equal distance: the lower
        { 63.0f, 62 },
        { 66.0f, 65 },
        { 64.4f, 64 },
        { 64.6f, 65 },
        { 64.5f, 64 },  // E and F at equal distance
        { 60.0f, 60 },
        { 59.6f, 60 },
        { -0.4f, 0 },
        { -1.2f, -1 },  // B below C-1
        { 127.9f, 127 }, // 128 is a G sharp
    };
    for (const auto& row : rows)
        EXPECT_EQ (cMajor.nearestNote (row.pitch), row.note) << row.pitch;

    // A single allowed class is reached from up to six semitones away on either side.
    const auto onlyA = makeQuantizer (9, 7, 1);
    EXPECT_EQ (onlyA.nearestNote (63.0f), 57); // 57 and 69 are 6 away: the lower
    EXPECT_EQ (onlyA.nearestNote (63.1f), 69);
    EXPECT_EQ (onlyA.nearestNote (74.9f), 69);

    const auto chromatic = makeQuantizer (0, 0);
    EXPECT_EQ (chromatic.nearestNote (60.49f), 60);
    EXPECT_EQ (chromatic.nearestNote (60.51f), 61);
}

TEST (Scales, rankingOfCEGFollowsScoreThenGenerationOrder)
{
    ScaleCandidate out[8];
    const int n = rankScaleCandidates (145, out, 8);
    ASSERT_EQ (n, 8);
    struct Row
    {
        int root;
        const char* name;
        float score;
    };
    const Row expected[] = {
        { 0, "Major Pentatonic", 0.6f }, { 9, "Minor Pentatonic", 0.6f }, { 9, "Blues", 0.5f },
        { 0, "Major", 3.0f / 7.0f },     { 0, "Lydian", 3.0f / 7.0f },   { 0, "Mixolydian", 3.0f / 7.0f },
        { 2, "Natural Minor", 3.0f / 7.0f }, { 2, "Dorian", 3.0f / 7.0f },
    };
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (out[i].root, expected[i].root) << "rank " << i;
        EXPECT_STREQ (scaleTemplates[(size_t) out[i].templateIndex].name, expected[i].name) << "rank " << i;
        EXPECT_FLOAT_EQ (out[i].score, expected[i].score) << "rank " << i;
    }

    // A smaller capacity keeps the head of the same list.
    ScaleCandidate head[3];
    ASSERT_EQ (rankScaleCandidates (145, head, 3), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (head[i].root, out[i].root);
        EXPECT_EQ (head[i].templateIndex, out[i].templateIndex);
    }

    // Every template of every root qualifies for one sung class; Chromatic scores 1/12.
    ScaleCandidate all[200];
    const int count = rankScaleCandidates (1, all, 200);
    int withC = 0;
    for (int root = 0; root < 12; ++root)
        for (const auto& t : scaleTemplates)
        {
            uint32_t rotated = 0;
            for (int k = 0; k < 12; ++k)
                if ((t.mask >> k) & 1)
                    rotated |= 1u << ((root + k) % 12);
            withC += (rotated & 1) ? 1 : 0;
        }
    EXPECT_EQ (count, withC);
    EXPECT_FLOAT_EQ (all[count - 1].score, 1.0f / 12.0f);
    for (int i = 1; i < count; ++i)
        EXPECT_GE (all[i - 1].score, all[i].score);
}

TEST (Scales, noSungNotesOrNoCapacityGiveNoCandidates)
{
    ScaleCandidate out[8];
    EXPECT_EQ (rankScaleCandidates (0, out, 8), 0);
    EXPECT_EQ (rankScaleCandidates (145, out, 0), 0);
    EXPECT_EQ (rankScaleCandidates (145, out, -3), 0);
    // All twelve classes fit only the chromatic scale, once per root.
    EXPECT_EQ (rankScaleCandidates (4095, out, 8), 8);
    for (const auto& c : out)
    {
        EXPECT_EQ (c.templateIndex, 0);
        EXPECT_FLOAT_EQ (c.score, 1.0f);
    }
}
