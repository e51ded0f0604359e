#include "TakeMaterial.h"
#include "manual/analysis/NoteSegmentation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;

namespace
{
constexpr double h = 0.005;

// Appends `count` frames at `pitch` (0 = unvoiced).
void hold (std::vector<float>& p, int count, float pitch) { p.insert (p.end(), (size_t) count, pitch); }

// Appends a raised-cosine glide from `from` to `to` over `count` frames.
void glide (std::vector<float>& p, int count, float from, float to)
{
    for (int i = 0; i < count; ++i)
    {
        const double k = (i + 0.5) / count;
        p.push_back ((float) (from + (to - from) * (0.5 - 0.5 * std::cos (k * 3.141592653589793))));
    }
}

std::vector<DetectedNote> segment (const std::vector<float>& pitches)
{
    return segmentNotes (material::framesFromPitches (pitches, h), h, AnalysisParams {});
}
} // namespace

TEST (NoteSegmentation, stepsSplitOnlyWhenLargeEnoughAndLongEnough)
{
    struct Case
    {
        const char* label;
        std::vector<float> pitches;
        std::vector<float> centres; // expected notes
        float tolerance = 0.01f;
    };
    std::vector<float> close, apart, shortRun, justLong, bridged, broken, blip;
    hold (close, 100, 60.0f);
    hold (close, 100, 60.7f);
    hold (apart, 100, 60.0f);
    hold (apart, 100, 62.0f);
    hold (shortRun, 11, 60.0f);
    hold (justLong, 12, 60.0f);
    hold (bridged, 60, 64.0f);
    hold (bridged, 2, 0.0f);
    hold (bridged, 60, 64.0f);
    hold (broken, 60, 64.0f);
    hold (broken, 3, 0.0f);
    hold (broken, 60, 64.0f);
    hold (blip, 80, 60.0f);
    hold (blip, 8, 63.0f); // shorter than the 12-frame confirmation
    hold (blip, 80, 60.0f);
    const Case cases[] = {
        { "0.7 semitone is not a step", close, { 60.35f }, 0.36f },
        { "two semitones split", apart, { 60.0f, 62.0f } },
        { "11 frames make no note", shortRun, {} },
        { "12 frames make one", justLong, { 60.0f } },
        { "a gap of two frames is bridged", bridged, { 64.0f } },
        { "a gap of three frames is not", broken, { 64.0f, 64.0f } },
        { "a short excursion does not split", blip, { 60.0f } },
    };
    for (const auto& c : cases)
    {
        const auto notes = segment (c.pitches);
        ASSERT_EQ (notes.size(), c.centres.size()) << c.label;
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_NEAR (notes[i].centre, c.centres[i], c.tolerance) << c.label;
    }

    // The split of a step lies at the change, and the notes touch there.
    const auto two = segment (apart);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_NEAR (two[0].end, 100 * h - h / 2, 2.5 * h);
    EXPECT_EQ (two[0].end, two[1].start);
    EXPECT_DOUBLE_EQ (two[0].start, -h / 2);
    EXPECT_DOUBLE_EQ (two[1].end, 199 * h + h / 2) << "the run's last piece ends half a hop after its last frame";
    EXPECT_NEAR (two[0].confidence, 0.9f, 1.0e-6f);
}

TEST (NoteSegmentation, glidesBetweenNotesAreCutAtTheirMiddlePitch)
{
    std::vector<float> p;
    hold (p, 80, 60.0f);
    glide (p, 24, 60.0f, 67.0f); // 0.12 s, about 58 semitones per second
    hold (p, 80, 67.0f);
    const auto notes = segment (p);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_NEAR (notes[0].centre, 60.0f, 0.05f);
    EXPECT_NEAR (notes[1].centre, 67.0f, 0.05f);
    // The glide crosses 63.5 halfway through its 24 frames.
    EXPECT_NEAR (notes[1].start, (80 + 12) * h - h / 2, 3.0 * h);

    // A scoop into the first note of a run joins that note.
    std::vector<float> scoop;
    glide (scoop, 24, 55.0f, 62.0f);
    hold (scoop, 100, 62.0f);
    const auto one = segment (scoop);
    ASSERT_EQ (one.size(), 1u);
    EXPECT_NEAR (one[0].centre, 62.0f, 0.05f);
    EXPECT_DOUBLE_EQ (one[0].start, -h / 2);
}

// While a choir's voices move from one note to the next, the blend can sit for a moment at a pitch
// between the two and drift on: that is the transition, not a note. A short note held level
// between two others in a fast run stays a note.
TEST (NoteSegmentation, shortInBetweenTransitionsJoinTheirNeighbours)
{
    std::vector<float> blend;
    hold (blend, 80, 50.0f);
    glide (blend, 13, 52.6f, 53.7f); // 65 ms drifting up between the two notes
    hold (blend, 100, 54.3f);
    auto two = segment (blend);
    shareInBetweenTransitions (material::framesFromPitches (blend, h), two, h);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_NEAR (two[0].centre, 50.0f, 0.05f);
    EXPECT_NEAR (two[1].centre, 54.3f, 0.1f);
    EXPECT_NEAR (two[1].start, 80 * h - h / 2, 2.5 * h) << "the next note starts where the blend leaves the first";

    std::vector<float> run;
    hold (run, 80, 60.0f);
    hold (run, 14, 62.0f); // a 70 ms note of a fast run
    hold (run, 80, 64.0f);
    auto three = segment (run);
    shareInBetweenTransitions (material::framesFromPitches (run, h), three, h);
    ASSERT_EQ (three.size(), 3u);
    EXPECT_NEAR (three[1].centre, 62.0f, 0.05f);
}

// Legato notes a semitone apart, joined by ramps of 100 ms as a recorded voice sings them: the
// level of a note is taken from the frames near it, not from the ramps into its neighbours, so the
// step back is seen too.
TEST (NoteSegmentation, legatoSemitoneStepsWithSlowRampsSplit)
{
    std::vector<float> p;
    hold (p, 80, 58.0f);
    glide (p, 20, 58.0f, 59.0f);
    hold (p, 26, 59.0f);
    glide (p, 20, 59.0f, 58.0f);
    hold (p, 80, 58.0f);
    const auto notes = segment (p);
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_NEAR (notes[0].centre, 58.0f, 0.1f);
    EXPECT_NEAR (notes[1].centre, 59.0f, 0.1f);
    EXPECT_NEAR (notes[2].centre, 58.0f, 0.1f);
}

TEST (NoteSegmentation, analyseSegmentReturnsAbsoluteSplitPoints)
{
    std::vector<float> p;
    hold (p, 30, 0.0f);
    hold (p, 100, 60.0f);
    hold (p, 100, 64.0f);
    const auto frames = material::framesFromPitches (p, h);
    const auto b = analyseSegment (frames, 30, 230, h, AnalysisParams {});
    ASSERT_EQ (b.size(), 3u);
    EXPECT_EQ (b.front(), 30);
    EXPECT_NEAR (b[1], 130, 2);
    EXPECT_EQ (b.back(), 230);
    EXPECT_FLOAT_EQ (medianVoicedPitch (frames, 0, 30), 0.0f);
    EXPECT_FLOAT_EQ (medianVoicedPitch (frames, 120, 140), 64.0f) << "the upper median of ten and ten";
}

TEST (OctaveRepair, shortUnsureOctaveNotesFoldIntoTheirNeighbour)
{
    for (const float shortConfidence : { 0.4f, 0.7f })
    {
        // A 0.5 s note at 60 with confidence 0.8 touching a 0.1 s note at 72.
        std::vector<float> p;
        hold (p, 100, 60.0f);
        hold (p, 20, 72.0f);
        auto frames = material::framesFromPitches (p, h, 0.8f);
        for (size_t i = 100; i < 120; ++i)
            frames[i].confidence = shortConfidence;
        std::vector<DetectedNote> notes { { -h / 2, 100 * h - h / 2, 60.0f, 0.8f },
                                          { 100 * h - h / 2, 120 * h - h / 2, 72.0f, shortConfidence } };
        repairOctaveErrors (frames, notes);
        if (shortConfidence < 0.65f)
        {
            ASSERT_EQ (notes.size(), 1u);
            EXPECT_DOUBLE_EQ (notes[0].end, 120 * h - h / 2);
            EXPECT_FLOAT_EQ (notes[0].centre, 60.0f);
            EXPECT_FLOAT_EQ (frames[110].pitch, 60.0f);
            EXPECT_NEAR (frames[110].frequency, signals::midiToHz (60.0), 0.01);
        }
        else
        {
            ASSERT_EQ (notes.size(), 2u) << "a confident octave note stays";
            EXPECT_FLOAT_EQ (frames[110].pitch, 72.0f);
        }
    }
}

TEST (OctaveRepair, slipsOfUpToThreeFramesInsideANoteFold)
{
    for (const int slip : { 3, 4 })
    {
        std::vector<float> p;
        hold (p, 50, 60.0f);
        hold (p, slip, 72.0f);
        hold (p, 50, 60.0f);
        auto frames = material::framesFromPitches (p, h);
        std::vector<DetectedNote> notes { { -h / 2, (100 + slip) * h, 60.0f, 0.9f } };
        repairOctaveErrors (frames, notes);
        EXPECT_FLOAT_EQ (frames[51].pitch, slip <= 3 ? 60.0f : 72.0f) << slip;
    }
}

TEST (AnalysisQueries, weightedPitchTrimsOnsetAndReleaseAndWeighsUnsureFrames)
{
    auto pitchOf = [] (std::vector<float> p, float confidence = 0.5f) {
        const auto frames = material::framesFromPitches (p, h, confidence);
        return Analysis::voicedWeightedPitch (frames, 0, frames.size());
    };
    EXPECT_FLOAT_EQ (pitchOf ({ 90, 50, 51, 52, 53, 90 }), 52.0f) << "six frames are not trimmed";
    EXPECT_FLOAT_EQ (pitchOf ({ 90, 90, 50, 51, 52, 90, 90 }), 52.0f) << "seven lose one at each end";
    std::vector<float> twenty { 90, 90, 90 };
    for (int i = 0; i < 14; ++i)
        twenty.push_back (50.0f + (float) i);
    twenty.insert (twenty.end(), { 90, 90, 90 });
    EXPECT_FLOAT_EQ (pitchOf (twenty), 56.0f) << "twenty lose three at each end";
    EXPECT_FLOAT_EQ (pitchOf ({ 60, 70 }, 0.0f), 60.0f) << "confidence 0 still weighs 0.05";
    EXPECT_FLOAT_EQ (pitchOf ({ 0, 0 }), 0.0f);

    auto frames = material::framesFromPitches ({ 60, 0, 60, 0, 60, 0, 60, 0, 60, 0 }, h, 0.8f);
    EXPECT_FLOAT_EQ (Analysis::meanConfidence (frames, 0, 10), 0.4f);
    EXPECT_FLOAT_EQ (Analysis::meanConfidence (frames, 0, 1000), 0.4f) << "indices past the end are ignored";
    EXPECT_FLOAT_EQ (Analysis::meanConfidence (frames, 5, 5), 0.0f);

    Analysis a;
    a.frames = material::framesFromPitches ({ 60, 60, 60 }, 0.01);
    EXPECT_EQ (a.frameRange (0.005, 0.02), (std::pair<size_t, size_t> (1, 2)));
    EXPECT_EQ (a.frameRange (0.015, 1.0e30), (std::pair<size_t, size_t> (2, 3)));
    EXPECT_EQ (a.frameRange (0.5, 0.1), (std::pair<size_t, size_t> (3, 3)));
}

TEST (AnalysisQueries, lagScoreIsOneForARepetitionAndZeroOutsideTheSignal)
{
    const auto s = signals::sine (441.0, 0.1, 44100.0); // period of exactly 100 samples
    const auto n = (int64_t) s.size();
    EXPECT_NEAR (normalisedLagScore (s.data(), n, 2000, 100, 200), 1.0, 1.0e-6);
    EXPECT_NEAR (normalisedLagScore (s.data(), n, 2000, 50, 200), -1.0, 1.0e-6);
    EXPECT_EQ (normalisedLagScore (s.data(), n, 100, 100, 200), 0.0) << "window would start before the take";
    EXPECT_EQ (normalisedLagScore (s.data(), n, n - 100, 100, 200), 0.0) << "window would pass the end";
    EXPECT_EQ (normalisedLagScore (s.data(), n, 2000, 0, 200), 0.0);
    std::vector<float> silence (4000, 0.0f);
    EXPECT_EQ (normalisedLagScore (silence.data(), 4000, 2000, 100, 200), 0.0);
}
