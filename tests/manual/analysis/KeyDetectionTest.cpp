/*
 * Checks a two-stage key detector: extractKeyNotes turns pitch frames into tuned, weighted notes,
 * and scoreKeys turns those notes into a Result that ranks 24 keys. Some tests go the long way,
 * synthesizing a sung melody and running the take analysis on it; others build pitch frames by
 * hand, so that note lengths, gaps and tunings are exact. The helpers below feed both routes into
 * the same two calls. The remaining checks call the scale, ranking, clamping, correlation and
 * grading helpers directly with small made-up inputs.
 */
#include "TakeMaterial.h"
#include "manual/analysis/KeyDetection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace quillo::manual;
using namespace quillo::manual::key;

namespace
{
constexpr double rate = 44100.0;

// Indexed by key number: 0 to 11 are the major keys upward from C, 12 to 23 the minor keys in the
// same order. A minor is therefore 12 + 9 = 21.
const char* const keyNames[24] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B",
                                   "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm" };

// A Result without a key holds -1, which must not index the table.
const char* nameOf (int key) { return key >= 0 && key < 24 ? keyNames[key] : "none"; }

// Diagnostics are printed only when the environment variable is set; the assertions don't depend
// on them.
void show (const char* label, const Result& r)
{
    if (std::getenv ("TESSIVO_SHOW_KEYS") == nullptr)
        return;
    std::printf ("%s: %s (then %s) conf %.3f level %d agree %d candidates %d | %zu notes, %.1f s, %d classes, "
                 "tuning %.1f c (coherence %.2f%s) no decision %d\n",
                 label, nameOf (r.key), nameOf (r.secondKey), r.confidence, r.confidenceLevel(), r.methodsAgree,
                 r.candidateKeys, r.notes.size(), r.singingSeconds, r.distinctPitchClasses, r.tuningCents,
                 r.tuningCoherence, r.tuningSearched ? ", searched" : "", r.noDecision);
}

// The same params go to both stages, so a test that relaxes a limit can't leave one stage running
// on the defaults.
Result detect (const std::vector<AnalysisFrame>& frames, double hop, const KeyDetectionParams& params = {})
{
    return scoreKeys (extractKeyNotes (frames, hop, params), params);
}

// Sings the melody and detects its key from the whole-take analysis frames.
Result detectSung (const signals::VoiceSpec& spec, const KeyDetectionParams& params = {})
{
    // The padding length follows the sample rate: at 44100 Hz, half a second is 22050 zero
    // samples.
    auto take = signals::makeVoice (spec).samples;
    take.resize (take.size() + (size_t) (0.5 * spec.sampleRate), 0.0f); // the singer stops before the take ends
    const auto a = analyseTake (take.data(), (int64_t) take.size(), spec.sampleRate, AnalysisParams {}, {});
    return detect (a->frames, a->hopSeconds, params);
}

// Phrases that climb and fall around the tonic and end on it or the fifth.
const std::vector<std::vector<int>> tonalPhrases = {
    { 0, 1, 2, 3, 4, 3, 2, 1, 0 },
    { 2, 4, 5, 4, 2, 3, 1, 4 },
    { 4, 5, 6, 7, 6, 5, 4, 2, 0 },
    { 0, 2, 4, 2, 3, 1, -1, 0 },
};

// Frames every 5 ms for notes of 0.4 s with 0.1 s between them.
std::vector<AnalysisFrame> framesOfNotes (const std::vector<float>& pitches, float confidence = 0.9f)
{
    // A pitch of 0 marks an unpitched frame. At 5 ms a frame, 80 frames make the 0.4 s note and 20
    // the 0.1 s gap.
    std::vector<float> perFrame;
    for (float p : pitches)
    {
        perFrame.insert (perFrame.end(), 80, p);
        perFrame.insert (perFrame.end(), 20, 0.0f);
    }
    // The extra 80 unpitched frames lengthen the pause after the last note, so it ends a phrase
    // while the notes before it don't.
    perFrame.insert (perFrame.end(), 80, 0.0f);
    return material::framesFromPitches (perFrame, 0.005, confidence);
}
} // namespace

TEST (KeyDetection, findsTheKeyOfSungMelodiesInMajorAndMinorKeys)
{
    struct Row
    {
        int tonicMidi;
        bool minor;
        int expectedKey;
    };
    // The expected key is the tonic's pitch class, plus 12 for minor: 54 minor gives 54 % 12 = 6,
    // then 18, F#m.
    const Row rows[] = { { 60, false, 0 },  { 55, false, 7 },  { 63, false, 3 },  { 58, false, 10 },
                         { 57, true, 21 },  { 54, true, 18 },  { 62, true, 14 },  { 52, true, 16 } };
    int clear = 0;
    for (const auto& r : rows)
    {
        auto spec = material::melodyInKey (r.tonicMidi, r.minor, tonalPhrases);
        spec.vibratoCents = 25.0;
        spec.jitterCents = 4.0;
        // Seeding from the tonic varies the voice between rows yet keeps a failing row repeatable.
        spec.seed = (uint32_t) r.tonicMidi;
        const auto result = detectSung (spec);
        show (keyNames[r.expectedKey], result);
        EXPECT_EQ (result.noDecision, 0) << keyNames[r.expectedKey];
        EXPECT_EQ (result.key, r.expectedKey) << "expected " << keyNames[r.expectedKey] << ", found " << nameOf (result.key);
        EXPECT_GE (result.confidenceLevel(), 1) << keyNames[r.expectedKey];
        EXPECT_GE (result.distinctPitchClasses, 7) << keyNames[r.expectedKey];
        EXPECT_NEAR (result.tuningCents, 0.0f, 8.0f) << keyNames[r.expectedKey];
        EXPECT_TRUE (result.endsWithPhrase) << keyNames[r.expectedKey];
        clear += result.confidenceLevel() == 2 ? 1 : 0;
    }
    // Every row must reach at least grade 1, but only half of the eight must reach grade 2.
    EXPECT_GE (clear, 4) << "most of these plain melodies are clear";
}

TEST (KeyDetection, aSharpSingerIsReadThroughTheTuningOffset)
{
    auto spec = material::melodyInKey (62, false, tonalPhrases, 0.32, 30.0);
    spec.vibratoCents = 20.0;
    const auto result = detectSung (spec);
    show ("D major, 30 cents sharp", result);
    // The singer is off by a steady amount, so the offset must come from the notes' own agreement
    // and not from the grid search.
    EXPECT_FALSE (result.tuningSearched);
    EXPECT_GT (result.tuningCoherence, 0.8f);
    EXPECT_NEAR (result.tuningCents, 30.0f, 6.0f);
    EXPECT_EQ (result.key, 2);
    // Counts notes within 15 cents of their semitone once the offset is removed. One note may
    // miss, as vibrato can pull a single estimate aside.
    int near = 0;
    for (const auto& n : result.notes)
        near += std::abs (n.tunedPitch - (float) n.semitone) < 0.15f ? 1 : 0;
    EXPECT_GE (near, (int) result.notes.size() - 1) << "the tuned pitches land on whole semitones";
}

TEST (KeyDetection, confidenceGradeFollowsHowMuchAndHowClearlyItHeard)
{
    // A plain melody is graded; the same melody on five pentatonic pitch classes fits several
    // scales equally, so the gate lets many keys through and the grade drops.
    auto plain = material::melodyInKey (60, false, tonalPhrases);
    const auto clear = detectSung (plain);
    auto pentatonic = material::melodyInKey (60, false, {});
    {
        // C, D, E, G and A lie in the C, F and G major scales alike, so more than two keys must
        // pass the gate. The 34 notes of 0.32 s give about 10.9 s of singing, so the low grade
        // isn't caused by a short take.
        const int cycle[] = { 60, 62, 64, 67, 69, 67, 64, 62 };
        double t = 0.1;
        for (int i = 0; i < 34; ++i)
        {
            pentatonic.notes.push_back ({ t, t + 0.32, (double) cycle[i % 8] });
            t += 0.37;
        }
    }
    const auto vague = detectSung (pentatonic);
    show ("plain", clear);
    show ("pentatonic", vague);
    EXPECT_GT (vague.candidateKeys, 2);
    EXPECT_LT (vague.confidenceLevel(), clear.confidenceLevel());
    EXPECT_LT (vague.confidence, clear.confidence);

    // Too little singing: no decision, but the keys are still scored.
    auto shortSpec = material::melodyInKey (60, false, { tonalPhrases[0] });
    const auto brief = detectSung (shortSpec);
    show ("one phrase", brief);
    EXPECT_EQ (brief.noDecision, 1);
    EXPECT_EQ (brief.confidenceLevel(), 0);
    EXPECT_GE (brief.key, 0);
    EXPECT_NE (brief.combined[brief.key], 0.0f);

    // Enough singing on three pitch classes: too few classes.
    std::vector<float> three;
    // Nominally 24 x 0.4 = 9.6 s on C, D and E, so the singing-time limit is met and the lack of
    // classes alone decides.
    for (int i = 0; i < 24; ++i)
        three.push_back ((float) (60 + (i % 3) * 2));
    const auto narrow = detect (framesOfNotes (three), 0.005);
    show ("three classes", narrow);
    EXPECT_GE (narrow.singingSeconds, 6.0);
    EXPECT_EQ (narrow.distinctPitchClasses, 3);
    EXPECT_EQ (narrow.noDecision, 2);
    EXPECT_EQ (narrow.confidenceLevel(), 0);
    EXPECT_GE (narrow.key, 0);

    // Seven long notes of a full scale: too few notes.
    const auto fewNotes = detect (framesOfNotes ({ 60, 62, 64, 65, 67, 69, 71 }), 0.005);
    EXPECT_EQ (fewNotes.notes.size(), 7u);
    EXPECT_EQ (fewNotes.noDecision, 1) << "seven 0.4 s notes are under 6 s of singing";
    // Seven notes last 2.8 s at most, so the default 6 s limit reports reason 1 first. Lowering it
    // to 1 s lets the later check on the number of notes show as reason 2.
    KeyDetectionParams lenient;
    lenient.minSingingSeconds = 1.0;
    const auto fewNotesLenient = detect (framesOfNotes ({ 60, 62, 64, 65, 67, 69, 71 }), 0.005, lenient);
    EXPECT_EQ (fewNotesLenient.noDecision, 2);

    // No frames at all: nothing scored.
    const auto none = detect ({}, 0.005);
    EXPECT_EQ (none.noDecision, 1);
    EXPECT_EQ (none.key, -1);
    EXPECT_EQ (none.secondKey, -1);
    EXPECT_EQ (none.confidenceLevel(), 0);
}

TEST (KeyDetection, spreadTuningsSearchTheGridAndPreferZero)
{
    // Notes alternately 25 cents flat and sharp: the circular mean has no direction.
    const float melody[] = { 60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62, 60, 64, 67, 72, 67, 64 };
    std::vector<float> pitches;
    // On a circle where 100 cents is a full turn, +25 and -25 cents sit at 90 and -90 degrees. Ten
    // notes of equal length on each side cancel out, which leaves coherence near zero and triggers
    // the search.
    for (int i = 0; i < 20; ++i)
        pitches.push_back (melody[i] + (i % 2 == 0 ? 0.25f : -0.25f));
    const auto notes = extractKeyNotes (framesOfNotes (pitches), 0.005, {});
    EXPECT_LT (notes.tuningCoherence, 0.25f);
    EXPECT_TRUE (notes.tuningSearched);
    EXPECT_EQ (notes.tuningCents, 0.0f);

    // With the search off, low coherence must leave the tuning at zero instead of using a
    // meaningless mean.
    KeyDetectionParams noSearch;
    noSearch.searchTuning = false;
    const auto unsearched = extractKeyNotes (framesOfNotes (pitches), 0.005, noSearch);
    EXPECT_FALSE (unsearched.tuningSearched);
    EXPECT_EQ (unsearched.tuningCents, 0.0f);
}

TEST (KeyDetection, notesAreSharedBetweenTheirTwoNearestSemitones)
{
    KeyDetectionParams fixedTuning;
    // Coherence can't exceed 1, so the estimate is never accepted; with the search off too,
    // pitches reach the sharing step unshifted.
    fixedTuning.minCoherence = 2.0f; // never coherent enough
    fixedTuning.searchTuning = false;
    const auto notes = extractKeyNotes (framesOfNotes ({ 64.5f, 60.0f, 60.1f }), 0.005, fixedTuning);
    ASSERT_EQ (notes.notes.size(), 3u);
    EXPECT_FLOAT_EQ (notes.notes[0].share, 0.5f) << "exactly between E and F";
    EXPECT_EQ (notes.notes[0].semitone, 65) << "halves round away from zero";
    // The weight falls off as a Gaussian with a variance of 0.0625. An exact 60.0 has weight 1 on
    // C and exp(-8) on a neighbour one semitone away, so C gets about 0.9997.
    EXPECT_FLOAT_EQ (notes.notes[1].share, 1.0f / (1.0f + std::exp (-1.0f / (2.0f * 0.0625f))));
    const double support = notes.notes[0].supportSeconds;
    // Weights are seconds times share, so the 64.5 note splits its support evenly between classes
    // 4 and 5.
    EXPECT_NEAR (notes.pitchClassWeights[4], 0.5 * support, 1.0e-9);
    EXPECT_NEAR (notes.pitchClassWeights[5], 0.5 * support, 1.0e-9);
    // 60.1 gives most to C and the rest to C#, the neighbour on its side.
    EXPECT_GT (notes.pitchClassWeights[1], 0.0);
    // Even the exact 60.0, equally far from B and C#, must send nothing down to B.
    EXPECT_EQ (notes.pitchClassWeights[11], 0.0);
    EXPECT_NEAR (notes.singingSeconds, 3 * support, 1.0e-9);
    EXPECT_TRUE (notes.notes[2].phraseEnd) << "the last note is followed by 0.4 s of silence";
    EXPECT_FALSE (notes.notes[0].phraseEnd) << "0.1 s gaps do not end a phrase";
    EXPECT_TRUE (notes.endsWithPhrase);
}

TEST (KeyDetection, unconfidentAndShortNotesAreLeftOut)
{
    // Frames under the confidence floor count as unpitched; notes need 80 ms of support.
    const auto quiet = extractKeyNotes (framesOfNotes ({ 60, 62, 64 }, 0.45f), 0.005, {});
    EXPECT_TRUE (quiet.notes.empty());
    EXPECT_EQ (quiet.singingSeconds, 0.0);
    const auto scored = scoreKeys (extractKeyNotes (framesOfNotes ({ 60, 62, 64 }, 0.45f), 0.005, {}), {});
    EXPECT_EQ (scored.key, -1);

    // 15 frames of 5 ms fall just below the 80 ms minimum.
    std::vector<float> perFrame (15, 62.0f); // 75 ms of voice
    perFrame.insert (perFrame.end(), 60, 0.0f);
    EXPECT_TRUE (extractKeyNotes (material::framesFromPitches (perFrame, 0.005), 0.005, {}).notes.empty());
    EXPECT_TRUE (extractKeyNotes ({}, 0.005, {}).notes.empty());
    // A zero hop gives notes no duration, so it must produce none.
    EXPECT_TRUE (extractKeyNotes (framesOfNotes ({ 60 }), 0.0, {}).notes.empty());
}

TEST (KeyDetection, keysScalesRankingAndHelpers)
{
    // Bit n stands for pitch class n, with C as the lowest bit. The minor masks are the natural
    // scale, which is why A minor equals C major.
    EXPECT_EQ (keyScaleMask (0), 0b101010110101u) << "C D E F G A B";
    EXPECT_EQ (keyScaleMask (21), keyScaleMask (0)) << "A minor holds the pitch classes of C major";
    EXPECT_EQ (keyScaleMask (7), (keyScaleMask (0) & ~(1u << 5)) | (1u << 6)) << "G major swaps F for F#";
    EXPECT_EQ (keyScaleMask (12), (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 10));

    Result r;
    for (int k = 0; k < 24; ++k)
        r.combined[k] = 0.01f;
    r.combined[9] = 0.3f;
    r.combined[21] = 0.3f;
    r.combined[0] = 0.2f;
    const auto order = rankKeys (r);
    EXPECT_EQ (order[0], 9) << "equal values keep ascending key order: the major key first";
    EXPECT_EQ (order[1], 21);
    EXPECT_EQ (order[2], 0);
    // Key 1 is the lowest of the keys tied at 0.01, so ties are settled by index beyond the top
    // places as well.
    EXPECT_EQ (order[3], 1);

    EXPECT_EQ (clampUnit (std::nanf ("")), 0.0f);
    // Infinity goes to 0 and not to 1, so a broken score can't pass as a perfect one.
    EXPECT_EQ (clampUnit (INFINITY), 0.0f);
    EXPECT_EQ (clampUnit (1.5f), 1.0f);
    EXPECT_EQ (clampUnit (-0.5f), 0.0f);
    EXPECT_EQ (clampUnit (0.25f), 0.25f);

    const double profile[12] = { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
    double rotated[12];
    // Moves the tonic's entry from index 0 to index 7, as if the histogram came from G. Only a
    // correlation that rotates the profile the same way reaches 1 for key 7.
    for (int i = 0; i < 12; ++i)
        rotated[(i + 7) % 12] = profile[i];
    EXPECT_NEAR (keyProfileCorrelation (rotated, profile, 7), 1.0, 1.0e-12);
    EXPECT_LT (keyProfileCorrelation (rotated, profile, 0), 0.9);
    // A flat input has no variance, so a plain correlation would divide zero by zero. The helper
    // must return 0 whichever argument is flat.
    const double flat[12] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    EXPECT_EQ (keyProfileCorrelation (flat, profile, 0), 0.0);
    EXPECT_EQ (keyProfileCorrelation (profile, flat, 0), 0.0);

    // Walks the grade limits: 3 candidates, or only 3 agreeing methods, each cost the top grade.
    // Confidence of 0.04, or 2 agreeing methods, drops it to 0, and a no-decision reason overrides
    // otherwise strong values.
    Result grade;
    grade.confidence = 0.2f;
    grade.methodsAgree = 4;
    grade.candidateKeys = 2;
    EXPECT_EQ (grade.confidenceLevel(), 2);
    grade.candidateKeys = 3;
    EXPECT_EQ (grade.confidenceLevel(), 1);
    grade.methodsAgree = 3;
    grade.candidateKeys = 1;
    EXPECT_EQ (grade.confidenceLevel(), 1);
    grade.confidence = 0.04f;
    EXPECT_EQ (grade.confidenceLevel(), 0);
    grade.confidence = 0.5f;
    grade.methodsAgree = 2;
    EXPECT_EQ (grade.confidenceLevel(), 0);
    grade.methodsAgree = 5;
    grade.noDecision = 2;
    EXPECT_EQ (grade.confidenceLevel(), 0);
}

TEST (KeyDetection, scoresAreConsistent)
{
    auto spec = material::melodyInKey (57, true, tonalPhrases);
    const auto r = detectSung (spec);
    float sum = 0.0f;
    for (int k = 0; k < 24; ++k)
        sum += r.combined[k];
    // Keys stopped by the gate hold 0 in the combined scores, so the sum may stay below 1, while
    // the probabilities of one method must add up to 1.
    EXPECT_LE (sum, 1.0f + 1.0e-5f);
    for (int m = 0; m < numMethods; ++m)
    {
        float p = 0.0f;
        for (int k = 0; k < 24; ++k)
            p += r.methodProbabilities[m][k];
        EXPECT_NEAR (p, 1.0f, 1.0e-5f) << m;
    }
    int gated = 0;
    for (int k = 0; k < 24; ++k)
        gated += r.combined[k] == 0.0f ? 1 : 0;
    // Holds only if a key that passes the gate never has a combined score of exactly 0;
    // candidateKeys and the zero entries must together cover all 24 keys.
    EXPECT_EQ (gated + r.candidateKeys, 24);
    // Confidence is the margin between the best and second-best keys, not the best score itself.
    EXPECT_FLOAT_EQ (r.confidence, r.combined[r.key] - r.combined[r.secondKey]);
    // The same frames give the same result: nothing is kept between calls.
    const auto again = detectSung (spec);
    EXPECT_EQ (again.key, r.key);
    EXPECT_EQ (again.confidence, r.confidence);
}
