/*
 * Checks how the stretches of a take outside its singing are cut into regions and named by kind.
 * One test runs the whole chain, from samples through analyseTake to analyseUnvoiced; most of the
 * others write the frames by hand, so that a failure points at the region step and not at the
 * pitch detector. In those tests the samples and the frames are two separate descriptions of the
 * same take and have to be changed together. regionOver then finds the region to judge by its
 * overlap with the place where a sound was put.
 */
#include "TakeMaterial.h"
#include "manual/analysis/UnvoicedAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace quillo::manual;

namespace
{
// The hand-built analyses use a hop of 221 / rate, which matches the frame times of framesFor at
// this rate. Another rate needs another hop.
constexpr double rate = 44100.0;

// What was put into the take and what should come back, with times in seconds.
struct Placed
{
    const char* label;
    double start, end;
    UnvoicedKind kind;
};

// The region that overlaps [start, end) most, or null.
const UnvoicedRegion* regionOver (const UnvoicedAnalysis& u, double start, double end)
{
    const UnvoicedRegion* best = nullptr;
    // Starting at 0 with a strict comparison means that a region which merely touches the span
    // does not count, and that the earlier of two equal overlaps wins. The pointer returned points
    // into u.regions, so u has to outlive it.
    double bestOverlap = 0.0;
    for (const auto& r : u.regions)
    {
        const double overlap = std::min (end, r.end) - std::max (start, r.start);
        if (overlap > bestOverlap)
        {
            bestOverlap = overlap;
            best = &r;
        }
    }
    return best;
}

// Silent unless the environment variable is set, to whatever value; meant for looking at the
// measured numbers when a threshold moves.
void show (const UnvoicedAnalysis& u)
{
    if (std::getenv ("TESSIVO_SHOW_REGIONS") == nullptr)
        return;
    std::printf ("voiced %.1f dB, floor %.1f dB\n", u.voicedLevelDb, u.noiseFloorDb);
    for (const auto& r : u.regions)
        std::printf ("  %.3f-%.3f %s conf %.2f level %.1f high %.2f centroid %.0f flat %.2f\n", r.start, r.end,
                     unvoicedKindName (r.kind), r.confidence, r.levelDb, r.highBandShare, r.centroidHz, r.flatness);
}

// A sung phrase with consonants between its notes: "s", "f", a breath and a "t" burst.
struct ConsonantTake
{
    signals::VoiceSpec spec;
    std::vector<float> samples;
    std::vector<Placed> placed;
};

ConsonantTake makeConsonantTake()
{
    ConsonantTake t;
    // Each consonant below falls into a gap between two of these notes: 0.70 to 1.10, 1.55 to
    // 2.00, 2.45 to 3.00 and 3.40 to 3.80 s. Moving a note can cover a consonant with voice and so
    // hide its region.
    t.spec.notes = { { 0.30, 0.70, 57.3 }, { 1.10, 1.55, 60.8 }, { 2.00, 2.45, 55.6 },
                     { 3.00, 3.40, 59.2 }, { 3.80, 4.20, 62.1 } };
    t.spec.vibratoCents = 20.0;
    t.samples = signals::makeVoice (t.spec).samples;
    // The voice's RMS is about -17 dB; consonants sit 8 to 25 dB below it.
    material::place (t.samples, material::bandPartials (0.14, rate, 4500, 11000, 0.05f, 21), 0.82, rate);
    material::place (t.samples, signals::whiteNoise (0.14, rate, 0.08f, 22), 1.72, rate);
    material::place (t.samples, material::bandPartials (0.30, rate, 400, 3000, 0.008f, 23), 2.56, rate);
    // The burst lasts 8 ms, or 353 samples, and begins at 3.55 s, the start given in the list
    // below.
    material::place (t.samples, signals::whiteNoise (0.008, rate, 0.35f, 24), 3.60 - 0.05, rate);
    // Fixes the length at 194040 samples and leaves silence after the last note.
    t.samples.resize ((size_t) (4.4 * rate), 0.0f);
    t.placed = { { "sibilant", 0.82, 0.96, UnvoicedKind::sibilant },
                 { "fricative", 1.72, 1.86, UnvoicedKind::fricative },
                 { "breath", 2.56, 2.86, UnvoicedKind::breath },
                 { "plosive", 3.55, 3.558, UnvoicedKind::plosive } };
    return t;
}
} // namespace

TEST (UnvoicedAnalysis, consonantsPlacedInATakeComeOutAsTheirKinds)
{
    auto take = makeConsonantTake();
    const auto analysis = analyseTake (take.samples.data(), (int64_t) take.samples.size(), rate, AnalysisParams {}, {});
    ASSERT_NE (analysis, nullptr);
    const auto u = analyseUnvoiced (take.samples.data(), (int64_t) take.samples.size(), rate, *analysis, {});
    ASSERT_NE (u, nullptr);
    show (*u);
    // The rate is copied through unchanged, hence the exact comparison.
    EXPECT_EQ (u->sampleRate, rate);
    EXPECT_NEAR (u->voicedLevelDb, -17.0f, 4.0f);

    for (const auto& p : take.placed)
    {
        const auto* r = regionOver (*u, p.start, p.end);
        ASSERT_NE (r, nullptr) << p.label;
        EXPECT_EQ (r->kind, p.kind) << p.label << " came out as " << unvoicedKindName (r->kind);
        // The tolerance is about six hops. It has to leave room for the burst, whose 8 ms are
        // shorter than the three frames, about 15 ms, that the smallest region spans.
        EXPECT_NEAR (r->start, p.start, 0.03) << p.label;
        EXPECT_NEAR (r->end, p.end, 0.03) << p.label;
        EXPECT_GT (r->confidence, 0.3f) << p.label;
    }
    for (size_t i = 1; i < u->regions.size(); ++i)
        EXPECT_LE (u->regions[i - 1].end, u->regions[i].start) << "regions ascend without overlap";
    // No region inside the sung notes.
    for (const auto& n : take.spec.notes)
        for (const auto& r : u->regions)
            EXPECT_FALSE (r.start > n.startSeconds + 0.05 && r.end < n.endSeconds - 0.05)
                << "a region at " << r.start << " inside a note";

    // The notes themselves are unharmed by the consonants between them.
    ASSERT_EQ (analysis->notes.size(), take.spec.notes.size());
    // Starts may be off by ten hops and centres by half a semitone, which is still tight enough to
    // notice a note that was split, moved or pulled to a neighbouring pitch.
    for (size_t i = 0; i < take.spec.notes.size(); ++i)
    {
        EXPECT_NEAR (analysis->notes[i].start, take.spec.notes[i].startSeconds, 0.05);
        EXPECT_NEAR (analysis->notes[i].centre, take.spec.notes[i].midi, 0.5);
    }
}

// The same two sounds, 70 ms apart, are judged three times: with silence between them, with a
// short vowel between them, and with the second one changed to another kind.
TEST (UnvoicedAnalysis, breathsCloseTogetherMergeUnlessSingingOrAnotherKindLiesBetween)
{
    // The first breath ends at 1.00 s and the second sound starts at 1.07 s. The optional vowel
    // fills 1.02 to 1.05 s, inside that gap, and its frames are marked voiced over the same span,
    // so sound and frames agree.
    auto build = [] (bool voicedBetween, bool sibilantSecond) {
        std::vector<float> take;
        auto voice = signals::makeSteadyVowel (220.0, 0.4, rate).samples;
        material::place (take, voice, 0.1, rate); // sets the voiced reference level
        material::place (take, material::bandPartials (0.2, rate, 250, 1800, 0.008f, 31), 0.8, rate);
        if (sibilantSecond)
            material::place (take, material::bandPartials (0.12, rate, 4500, 11000, 0.05f, 32), 1.07, rate);
        else
            material::place (take, material::bandPartials (0.2, rate, 250, 1800, 0.008f, 33), 1.07, rate);
        if (voicedBetween)
            material::place (take, signals::makeSteadyVowel (220.0, 0.03, rate).samples, 1.02, rate);
        take.resize ((size_t) (1.6 * rate), 0.0f);
        // Frames voiced where the voice sings, with the detector's timing.
        auto frames = material::framesFor (1.6, rate, [voicedBetween] (double t) {
            // 57 is the MIDI number of 220 Hz, the pitch of the vowel placed above.
            const bool sung = (t >= 0.1 && t < 0.5) || (voicedBetween && t >= 1.02 && t < 1.05);
            return sung ? 57.0f : 0.0f;
        });
        Analysis a;
        a.sampleRate = rate;
        a.hopSeconds = 221.0 / rate;
        a.durationSeconds = 1.6;
        a.frames = frames;
        return analyseUnvoiced (take.data(), (int64_t) take.size(), rate, a, {});
    };

    const auto merged = build (false, false);
    show (*merged);
    const auto* one = regionOver (*merged, 0.8, 1.27);
    ASSERT_NE (one, nullptr);
    EXPECT_EQ (one->kind, UnvoicedKind::breath);
    // A start before 0.82 and an end after 1.25 in one region can hold only if the gap at 1.00 to
    // 1.07 s was bridged.
    EXPECT_LT (one->start, 0.82);
    EXPECT_GT (one->end, 1.25) << "the two breaths are one region";

    const auto apart = build (true, false);
    show (*apart);
    const auto* first = regionOver (*apart, 0.8, 1.0);
    const auto* second = regionOver (*apart, 1.07, 1.27);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Compares addresses: two spans that fall into one merged region would give the same pointer
    // twice.
    EXPECT_NE (first, second) << "a loud voiced frame between them keeps them apart";

    // Nothing is sung between the two here, so the difference in kind alone has to keep them
    // apart.
    const auto mixed = build (false, true);
    show (*mixed);
    const auto* breath = regionOver (*mixed, 0.8, 1.0);
    const auto* sibilant = regionOver (*mixed, 1.07, 1.19);
    ASSERT_NE (breath, nullptr);
    ASSERT_NE (sibilant, nullptr);
    EXPECT_NE (breath, sibilant);
    EXPECT_EQ (sibilant->kind, UnvoicedKind::sibilant);
}

// Unusable input gives an empty result with both levels at -120 dB, while a stop gives null.
// Callers can tell the two apart by the pointer.
TEST (UnvoicedAnalysis, emptySilentAndCancelledInputs)
{
    Analysis none;
    std::vector<float> x (44100, 0.0f);
    // In turn: no samples, a rate of 0, and an analysis without frames.
    for (const auto& u : { analyseUnvoiced (nullptr, 44100, rate, none, {}),
                           analyseUnvoiced (x.data(), 44100, 0.0, none, {}),
                           analyseUnvoiced (x.data(), 44100, rate, none, {}) })
    {
        ASSERT_NE (u, nullptr);
        EXPECT_TRUE (u->regions.empty());
        EXPECT_EQ (u->voicedLevelDb, -120.0f);
        EXPECT_EQ (u->noiseFloorDb, -120.0f);
    }
    Analysis silent;
    silent.hopSeconds = 221.0 / rate;
    silent.frames = material::framesFor (1.0, rate, [] (double) { return 0.0f; });
    const auto u = analyseUnvoiced (x.data(), 44100, rate, silent, {});
    EXPECT_EQ (u->sampleRate, rate);
    EXPECT_TRUE (u->regions.empty()) << "digital silence sits at -120 dB, below the -70 dB gate";
    EXPECT_NEAR (u->noiseFloorDb, -120.0f, 1.0e-3f);

    // The callback is asked before any work is done, at progress 0, and a refusal there ends the
    // run without a second call.
    int calls = 0;
    EXPECT_EQ (analyseUnvoiced (x.data(), 44100, rate, silent, [&] (float p) {
                   ++calls;
                   EXPECT_EQ (p, 0.0f);
                   return false;
               }),
               nullptr);
    EXPECT_EQ (calls, 1);
}

TEST (UnvoicedAnalysis, regionsNeedThreeFramesAndStartNoEarlierThanZero)
{
    // Noise cut by confident voiced frames into stretches of one, two and three candidate
    // frames, each run of voiced frames longer than the 30 ms bridge.
    std::vector<float> take (44100, 0.0f);
    material::place (take, signals::whiteNoise (0.35, rate, 0.05f, 42), 0.45, rate);
    const double h = 221.0 / rate;
    Analysis a;
    a.hopSeconds = h;
    a.frames = material::framesFor (1.0, rate, [] (double) { return 0.0f; });
    auto voice = [&] (size_t i) {
        a.frames[i].state = AnalysisFrame::voiced;
        a.frames[i].confidence = 0.9f;
        a.frames[i].pitch = 60.0f;
    };
    // Only the first index is used; the huge end merely leaves the range open.
    size_t i = a.frameRange (0.5, 1.0e30).first;
    std::vector<std::pair<double, double>> stretches;
    for (int run : { 1, 2, 3 })
    {
        // Eight frames last about 40 ms. With fewer than six or so the stretches on either side
        // could be bridged into one, and the count of frames per stretch would mean nothing.
        for (int k = 0; k < 8; ++k)
            voice (i++);
        stretches.emplace_back (a.frames[i].time, a.frames[i + (size_t) run - 1].time);
        i += (size_t) run;
    }
    // Voices the rest of the take, so that the noise still sounding there cannot form a further
    // region.
    while (i < a.frames.size())
        voice (i++);
    const auto u = analyseUnvoiced (take.data(), (int64_t) take.size(), rate, a, {});
    show (*u);
    for (size_t s = 0; s < stretches.size(); ++s)
    {
        // A frame stands for half a hop on either side of its time. Three frames thus reach from
        // half a hop before the first to half a hop after the last, 2h + h = 3h, the length
        // checked below.
        const auto* r = regionOver (*u, stretches[s].first - h / 2, stretches[s].second + h / 2);
        if (s < 2)
        {
            EXPECT_EQ (r, nullptr) << s + 1 << " frames are dropped";
        }
        else
        {
            ASSERT_NE (r, nullptr);
            EXPECT_NEAR (r->end - r->start, 3 * h, 1.0e-9) << "three frames make a region";
        }
    }

    // With a frame at time 0 the region's start is clamped to the start of the take, and
    // the level before it is the noise floor.
    std::vector<float> early (22050, 0.0f);
    material::place (early, signals::whiteNoise (0.1, rate, 0.3f, 43), 0.0, rate);
    Analysis fromZero;
    fromZero.hopSeconds = h;
    // 99 frames end at 98 * h = 0.491 s, inside the half second of samples. framesFor would not
    // do, since its first frame lies at 0.0147 s and half a hop less is still above 0.
    fromZero.frames = material::framesFromPitches (std::vector<float> (99, 0.0f), h);
    const auto z = analyseUnvoiced (early.data(), (int64_t) early.size(), rate, fromZero, {});
    show (*z);
    // Stops the test before front() is called on an empty list. Unclamped, the start would be half
    // a hop below zero, about -2.5 ms.
    ASSERT_FALSE (z->regions.empty());
    EXPECT_EQ (z->regions.front().start, 0.0);
}

// Frames the detector left unvoiced may still repeat at a pitch period (a hum, a weak vowel):
// the autocorrelation keeps them out of the regions, while noise at the same level is kept.
TEST (UnvoicedAnalysis, periodicSoundOutsideTheVoicedFramesMakesNoRegion)
{
    auto regionsFor = [] (const std::vector<float>& sound) {
        std::vector<float> take (44100, 0.0f);
        // The vowel gives the analysis some singing to take its voiced level from; it ends 150 ms
        // before the sound under test.
        material::place (take, signals::makeSteadyVowel (220.0, 0.3, rate).samples, 0.05, rate);
        material::place (take, sound, 0.5, rate);
        Analysis a;
        a.hopSeconds = 221.0 / rate;
        a.frames = material::framesFor (1.0, rate, [] (double t) { return t >= 0.05 && t < 0.35 ? 57.0f : 0.0f; });
        return analyseUnvoiced (take.data(), (int64_t) take.size(), rate, a, {});
    };
    // A sine with a peak of 0.05 has an RMS of 0.05 / 1.414 = 0.035, the level given to the noise,
    // so loudness cannot explain the different outcomes.
    const auto tone = signals::sine (180.0, 0.3, rate, 0.05f);
    const auto noise = material::bandPartials (0.3, rate, 400, 3000, 0.035f, 51);
    const auto withTone = regionsFor (tone);
    const auto withNoise = regionsFor (noise);
    show (*withTone);
    show (*withNoise);
    // The span checked lies 50 ms inside the sound at both ends, which leaves its onset and its
    // end out of the verdict.
    EXPECT_EQ (regionOver (*withTone, 0.55, 0.75), nullptr);
    EXPECT_NE (regionOver (*withNoise, 0.55, 0.75), nullptr);
}

// The rank is floor (p * (n - 1)) in sorted order, with p held at 0 from below: 0.5 of three
// values gives index 1, and -4 gives index 0. Empty input returns the -120 dB that stands for
// silence.
TEST (UnvoicedAnalysis, percentileAndKindNames)
{
    EXPECT_EQ (percentile ({}, 0.5), -120.0f);
    EXPECT_EQ (percentile ({ 3, 1, 2 }, 0.5), 2.0f);
    EXPECT_EQ (percentile ({ 3, 1, 2 }, 0.98), 2.0f) << "k = floor(1.96) = 1, no interpolation";
    EXPECT_EQ (percentile ({ 3, 1, 2 }, 1.0), 3.0f);
    EXPECT_EQ (percentile ({ 3, 1, 2 }, -4.0), 1.0f);
    const char* names[] = { "sibilant", "fricative", "breath", "plosive", "ambiguous" };
    // Ties the numeric order of the kinds to their names; reordering the enum breaks this loop.
    for (int k = 0; k < 5; ++k)
        EXPECT_STREQ (unvoicedKindName ((UnvoicedKind) k), names[k]);
    EXPECT_STREQ (unvoicedKindName ((UnvoicedKind) 7), "ambiguous");
    EXPECT_STREQ (unvoicedKindName ((UnvoicedKind) 255), "ambiguous");
}
