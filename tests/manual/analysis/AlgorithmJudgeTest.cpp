/*
 * Builds short synthetic takes (a voice, drums, tuned hits, chords, two tones) and checks how the
 * judge measures and sorts them. judgeAlgorithm takes the samples with their Analysis and returns
 * an AlgorithmVerdict holding the figures, the detected kind, a confidence and the reasons.
 * decideAlgorithm picks kind, confidence and reasons from the figures alone, and finish, which has
 * to run last, derives editAs, review and summary from them. The AlgorithmJudge tests mostly send
 * whole takes through both analysis and judge, while the AlgorithmVerdict tests write figures by
 * hand, so a rule can be checked without audio.
 */
#include "TakeMaterial.h"
#include "manual/analysis/AlgorithmJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace quillo::manual;

namespace
{
// At this rate the judge's hop of 441 samples is exactly 10 ms, which the frame counts and periods
// in the tests below rely on.
constexpr double rate = 44100.0;

// Keeps the analysis alive beside the verdict that was made from it; the tests here read only the
// verdict.
struct Judged
{
    std::shared_ptr<Analysis> analysis;
    AlgorithmVerdict verdict;
};

// Sends the same samples through analyseTake first, because judgeAlgorithm takes its voiced
// figures from the analysis frames. It does not call finish, so editAs, review and summary carry
// no result until a test does so itself.
Judged judge (const std::vector<float>& take, double sampleRate = rate)
{
    Judged j;
    j.analysis = analyseTake (take.data(), (int64_t) take.size(), sampleRate, AnalysisParams {}, {});
    j.verdict = judgeAlgorithm (take.data(), (int64_t) take.size(), sampleRate, *j.analysis);
    return j;
}

void show (const char* label, const AlgorithmVerdict& v)
{
    // Normal runs stay quiet; setting the variable prints the figures behind a row, which helps to
    // see why a take changed kind.
    if (std::getenv ("TESSIVO_SHOW_VERDICTS") == nullptr)
        return;
    // The arguments match the format by position, so a figure added or moved has to change in both
    // lists.
    std::printf ("%s: %s conf %.2f | active %.2fs (%.2f) voiced %.2f vconf %.2f aps %.2f flat %.3f noise %.2f tonal %.2f "
                 "poly %.2f tail %.2f decay %.1f attack %.1fms fast %.2f spread %.2f depth %.1f bb %.2f dop %.2f\n",
                 label, algorithmDescriptorFor (v.detected).displayName, v.confidence, v.activeSeconds, v.activeShare,
                 v.voicedShare, v.voicedConfidence, v.attacksPerSecond, v.flatness, v.noiseShare, v.tonalShare,
                 v.polyShare, v.tailTonalShare, v.tailDecayDbPerSecond, v.attackMs, v.fastAttackShare,
                 v.tailPitchSpread, v.decayDepthDb, v.broadbandHitShare, v.drumOverPitchShare);
    for (const auto& r : v.reasons)
        std::printf ("    %s\n", r.toRawUTF8());
}

// A sung phrase: notes off the grid with vibrato and gaps, and a consonant burst between two notes.
std::vector<float> sungTake()
{
    signals::VoiceSpec spec;
    // Fractional MIDI numbers put the notes between semitones, as 57.3 lies 30 cents above 57.
    const double midis[] = { 57.3, 60.1, 62.2, 64.4, 62.0, 59.8, 57.2, 55.1, 57.0, 60.3 };
    double t = 0.1;
    for (double m : midis)
    {
        // Each note lasts 0.65 s and the next starts 0.8 s after it, which leaves a gap of 0.15 s.
        spec.notes.push_back ({ t, t + 0.65, m });
        t += 0.8;
    }
    spec.vibratoCents = 30.0;
    spec.jitterCents = 5.0;
    auto take = signals::makeVoice (spec).samples;
    // The first note ends at 0.75 s and the second starts at 0.90 s, so a burst placed at 0.76 s
    // starts in the gap, clear of the first note.
    material::place (take, material::bandPartials (0.08, rate, 4000, 10000, 0.03f, 3), 0.76, rate);
    return take;
}

// Noise hits, four a second.
std::vector<float> drumTake()
{
    std::vector<float> take ((size_t) (6.0 * rate), 0.0f);
    // The 24 hits start at 0.05 s and then every 0.25 s, the last at 5.8 s. The count matters:
    // measuredFiguresDescribeTheMaterial expects 24 onsets from this take. The last argument
    // changes with i, so the hits are not all made from the same number.
    for (int i = 0; i < 24; ++i)
        material::place (take, material::noiseHit (0.2, rate, 0.4f, 150.0, (uint32_t) i + 1), 0.05 + 0.25 * i, rate);
    return take;
}

// Low pitched hits that die away, as an 808 or a tonal tom.
std::vector<float> tunedHitTake()
{
    std::vector<float> take ((size_t) (6.0 * rate), 0.0f);
    // The six pitches repeat through i % 6, so the 15 hits run through the pattern two and a half
    // times. Some neighbours share a pitch and others differ, as the first two are both 40 and the
    // third is 43.
    const double midis[] = { 40, 40, 43, 45, 40, 38 };
    // Hits start 0.4 s apart and each tone is 0.38 s long, so one has ended before the next begins
    // and its tail can be measured alone.
    for (int i = 0; i < 15; ++i)
        material::place (take, material::harmonicTone (signals::midiToHz (midis[i % 6]), 0.38, rate, 4, 1.5, 0.002, 60.0, 0.4f),
                         0.05 + 0.4 * i, rate);
    return take;
}

// Chords of three sung voices held for two seconds each.
std::vector<float> heldChordTake()
{
    const double chords[][3] = { { 60, 64, 67 }, { 57, 60, 64 }, { 53, 57, 60 } };
    // The take starts empty, so the tests rely on place to lengthen it to fit what is put in.
    std::vector<float> take;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v)
        {
            signals::VoiceSpec spec;
            spec.notes.push_back ({ 0.0, 2.0, chords[c][v] });
            // The three voices of a chord get different vowels, vibrato rates (4.5, 5.5 and 6.5
            // Hz) and seeds, so they do not move as one sound. Without such differences three
            // voices would be closer to one tone with a fixed set of partials.
            spec.vowel = v == 0 ? signals::Vowel::a : v == 1 ? signals::Vowel::o : signals::Vowel::e;
            spec.attackSeconds = 0.08;
            spec.level = 0.15;
            spec.vibratoCents = 10.0;
            spec.vibratoHz = 4.5 + v;
            // Counts 1 to 9 over the three chords and three voices, so no seed is used twice.
            spec.seed = (uint32_t) (c * 3 + v + 1);
            material::place (take, signals::makeVoice (spec).samples, 0.1 + 2.0 * c, rate);
        }
    return take;
}

// Organ chords of harmonic tones, two seconds each.
std::vector<float> organChordTake()
{
    const double chords[][3] = { { 60, 64, 67 }, { 57, 60, 64 }, { 53, 57, 60 } };
    std::vector<float> take;
    // Chords start at 0.1, 2.1 and 4.1 s and last 2 s, so each ends as the next begins. The decay
    // argument is 0.0 here against 20.0 in struckChordTake, which makes these tones held instead
    // of dying away.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 3; ++v)
            material::place (take, material::harmonicTone (signals::midiToHz (chords[c][v]), 2.0, rate, 8, 1.0, 0.04, 0.0, 0.1f),
                             0.1 + 2.0 * c, rate);
    return take;
}

// Chords of decaying harmonic tones, struck every second.
std::vector<float> struckChordTake (double attackSeconds)
{
    const double chords[][3] = { { 60, 64, 67 }, { 57, 60, 64 }, { 55, 59, 62 }, { 53, 57, 60 } };
    std::vector<float> take;
    // Six chords are taken from a table of four, so c % 4 plays rows 0, 1, 2, 3, 0, 1. The new
    // chord starts one second later, just when the tones of the last one end.
    for (int c = 0; c < 6; ++c)
        for (int v = 0; v < 3; ++v)
            material::place (take, material::harmonicTone (signals::midiToHz (chords[c % 4][v]), 1.0, rate, 8, 1.0,
                                                           attackSeconds, 20.0, 0.1f),
                             0.1 + 1.0 * c, rate);
    return take;
}
} // namespace


namespace
{
// A tone of `harmonics1` partials (falling as 1/h) with a sine under or over it; with a sweep
// the sine rises by `sweepSemitonesPerSecond` in saw-tooth cycles of four semitones.
std::vector<float> twoTones (double midi1, int harmonics1, float amp1, double midi2, float amp2,
                             double sweepSemitonesPerSecond = 0.0)
{
    const auto n = (size_t) (3.0 * rate);
    std::vector<float> out (n);
    // The phase is summed sample by sample because the pitch of the second tone may move.
    // Computing sin (2 pi f t) from a changing f would make the phase jump and add sounds that the
    // test does not want.
    double phase2 = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        double m2 = midi2;
        // At 100 semitones a second the sine climbs four semitones in 40 ms, then drops back and
        // starts again. A rate of zero leaves it on midi2.
        if (sweepSemitonesPerSecond > 0.0)
            m2 += std::fmod (t * sweepSemitonesPerSecond, 4.0);
        phase2 += 6.283185307179586 * signals::midiToHz (m2) / rate;
        double first = 0.0;
        // The first tone has a fixed pitch, so its phase can be worked out directly from t.
        for (int h = 1; h <= harmonics1; ++h)
            first += std::sin (6.283185307179586 * h * signals::midiToHz (midi1) * t) / h;
        out[i] = (float) (amp1 * 0.2 * first + amp2 * 0.2 * std::sin (phase2));
    }
    return out;
}
} // namespace

TEST (AlgorithmJudge, picksTheExpectedKindForClearCases)
{
    // The organ chords sound from 0.1 to 6.1 s and the 20 hits start between 0.3 and 5.62 s, so
    // all of them begin over sounding chords. That is what should make the take a mix and not Poly
    // Sustain.
    auto mix = organChordTake();
    for (int i = 0; i < 20; ++i)
        material::place (mix, material::noiseHit (0.15, rate, 0.3f, 200.0, (uint32_t) i + 50), 0.3 + 0.28 * i, rate);

    struct Row
    {
        const char* label;
        std::vector<float> take;
        AlgorithmKind detected;
        AlgorithmKind editAs;
        bool review;
    };
    // The poly rows expect a clear detection and yet review and General as editAs, because finish
    // moves those kinds to General however sure the judge is. The last row is detected as General
    // itself, so it needs no review.
    const Row rows[] = {
        { "sung phrase with vibrato, gaps and a consonant", sungTake(), AlgorithmKind::soloMelody, AlgorithmKind::soloMelody, false },
        { "noise hits four a second", drumTake(), AlgorithmKind::rhythmic, AlgorithmKind::rhythmic, false },
        { "low pitched hits that die away", tunedHitTake(), AlgorithmKind::tunedRhythm, AlgorithmKind::tunedRhythm, false },
        { "held chords of three sung voices", heldChordTake(), AlgorithmKind::polySustain, AlgorithmKind::general, true },
        { "chords struck with a soft 40 ms attack, decaying", struckChordTake (0.04), AlgorithmKind::polyAttack, AlgorithmKind::general, true },
        { "organ chords with noise hits over them", mix, AlgorithmKind::general, AlgorithmKind::general, false },
    };
    for (const auto& r : rows)
    {
        auto v = judge (r.take).verdict;
        show (r.label, v);
        // The figures are shown before this call, which fills in editAs, review and summary from
        // the detected kind and its confidence.
        v.finish();
        EXPECT_EQ (v.detected, r.detected) << r.label;
        EXPECT_EQ (v.editAs, r.editAs) << r.label;
        EXPECT_EQ (v.review, r.review) << r.label << ": " << v.summary;
        // Below 0.6 finish treats a verdict as unsure and may fall back to another kind, so a
        // clear case has to reach it. 0.97 is the cap on what the rules report.
        EXPECT_GE (v.confidence, 0.6f) << r.label;
        EXPECT_LE (v.confidence, 0.97f) << r.label;
        EXPECT_GE (v.reasons.size(), 2) << r.label;
    }
}

TEST (AlgorithmJudge, measuredFiguresDescribeTheMaterial)
{
    const auto sung = judge (sungTake()).verdict;
    EXPECT_GT (sung.voicedShare, 0.8f);
    EXPECT_GT (sung.voicedConfidence, 0.8f);
    EXPECT_LT (sung.polyShare, 0.05f);
    EXPECT_LT (sung.noiseShare, 0.2f) << "a pulse-train vowel is nearly all harmonics";
    // -1 stands for a spread that was not measured, so a value of zero or more shows that the
    // judge found tails with a pitch.
    EXPECT_GE (sung.tailPitchSpread, 0.0f);
    EXPECT_LT (sung.tailPitchSpread, 1.0f) << "30 cents of vibrato span 0.6 semitone";

    const auto drums = judge (drumTake()).verdict;
    EXPECT_LT (drums.voicedShare, 0.05f);
    EXPECT_GT (drums.flatness, 0.3f);
    EXPECT_EQ (drums.broadbandHitShare, 1.0f);
    EXPECT_GT (drums.fastAttackShare, 0.9f);
    // attacksPerSecond is the onset count divided by the active time, with that time taken as at
    // least 0.5 s. Multiplying by the same value gives the count back, here 24 to within half an
    // onset.
    EXPECT_NEAR (drums.attacksPerSecond * std::max (drums.activeSeconds, 0.5), 24.0, 0.5) << "one onset per hit";
    EXPECT_EQ (drums.tailPitchSpread, -1.0f) << "noise has no pitch to measure";
    EXPECT_GT (drums.decayDepthDb, 30.0f);

    // Held and struck chords have to land on opposite sides of 10 dB/s. In the rule table below,
    // rule 5 calls 9.9 dB/s held and 12.5 dB/s struck, so a shift in the measured decay could swap
    // Poly Sustain and Poly Attack.
    const auto held = judge (heldChordTake()).verdict;
    EXPECT_GT (held.polyShare, 0.35f);
    EXPECT_LT (held.tailDecayDbPerSecond, 10.0f);
    const auto struck = judge (struckChordTake (0.04)).verdict;
    EXPECT_GT (struck.tailDecayDbPerSecond, 10.0f);
    EXPECT_NEAR (struck.attacksPerSecond, 1.0f, 1.05f);
}

TEST (AlgorithmJudge, earlyOutcomesGiveOneReasonAndNoPitchedAudio)
{
    struct Row
    {
        double sampleRate;
        int fftSize;
    };
    // A take of N samples or fewer has no frame: a frame must end before the last sample.
    const Row rows[] = { { 44100, 2048 }, { 48000, 4096 }, { 96000, 8192 }, { 8000, 512 } };
    for (const auto& r : rows)
    {
        const auto shortTake = signals::sine (220.0, r.fftSize / r.sampleRate, r.sampleRate);
        // The test stands on an exact boundary, so a take that came out one sample longer or
        // shorter through rounding must stop it here.
        ASSERT_EQ (shortTake.size(), (size_t) r.fftSize);
        auto v = judge (shortTake, r.sampleRate).verdict;
        EXPECT_EQ (v.reasons, juce::StringArray ("Too short to judge")) << r.sampleRate;
        auto longer = shortTake;
        // One more sample makes room for exactly one frame. The take is then no longer too short,
        // but a single frame is under the ten loud frames that the judge wants, so the reason
        // changes to silence.
        longer.push_back (0.0f);
        v = judge (longer, r.sampleRate).verdict;
        EXPECT_EQ (v.reasons, juce::StringArray ("Mostly silence: nothing to judge")) << r.sampleRate << ": one frame";
    }

    Analysis empty;
    std::vector<float> some (10000, 0.1f);
    // Each call spoils one argument and keeps the others usable: a null pointer, a count of zero
    // and a rate of zero. This way each check has to work alone. The loop copies the verdict
    // because elements of an initializer list are const and finish changes it.
    for (auto v : { judgeAlgorithm (nullptr, 10000, rate, empty), judgeAlgorithm (some.data(), 0, rate, empty),
                    judgeAlgorithm (some.data(), 10000, 0.0, empty) })
    {
        EXPECT_EQ (v.reasons, juce::StringArray ("No audio to judge"));
        EXPECT_EQ (v.confidence, 0.0f);
        v.finish();
        EXPECT_EQ (v.detected, AlgorithmKind::soloMelody);
        EXPECT_EQ (v.editAs, AlgorithmKind::soloMelody);
        EXPECT_TRUE (v.review);
        EXPECT_EQ (v.summary, "No pitched audio found");
    }
}

TEST (AlgorithmJudge, nineLoudFramesAreMostlySilenceAndTenAreJudged)
{
    // Frames start every 441 samples and span 2048: a burst of 5 hops starting on a frame
    // start touches 9 frames, a few samples more touch 10.
    for (int extra : { 0, 20 })
    {
        std::vector<float> take ((size_t) (3.0 * rate), 0.0f);
        // The burst covers samples 44100 to 46304 when extra is 0. Frame 96 is the first to reach
        // it, ending at 44383, and frame 104 is the last to start inside it, which makes nine.
        // With 20 more samples the burst runs to 46324 and frame 105, starting at 46305, is the
        // tenth.
        const size_t start = 441 * 100;
        for (size_t i = 0; i < (size_t) (441 * 5 + extra); ++i)
            take[start + i] = 0.5f * (float) std::sin (6.283185307179586 * 300.0 * (double) i / rate);
        const auto v = judge (take).verdict;
        // The 1 taken off follows from the rule that a frame ends before the last sample. For
        // 132300 samples this gives 130251 / 441 = 295 whole hops, plus the first frame, so 296.
        const int frames = (int) ((take.size() - 2048 - 1) / 441) + 1;
        if (extra == 0)
        {
            EXPECT_EQ (v.reasons, juce::StringArray ("Mostly silence: nothing to judge"));
            // A take with audio but too little of it gets 0.2, unlike the 0.0 for no audio at all.
            // Both are below 0.6, so finish asks for review.
            EXPECT_EQ (v.confidence, 0.2f);
            EXPECT_FLOAT_EQ (v.activeShare, 9.0f / (float) frames);
            // An active frame counts as one hop and not as its full 2048 samples, as overlapping
            // frames would otherwise count the same audio several times. Nine frames make 0.09 s.
            EXPECT_DOUBLE_EQ (v.activeSeconds, 9 * 441 / rate);
            // The silence outcome fills in only how much was active. The other figures keep their
            // defaults, so a reader of the verdict must not take these zeros as measurements.
            EXPECT_EQ (v.voicedShare, 0.0f);
            EXPECT_EQ (v.flatness, 0.0f);
            EXPECT_EQ (v.tonalShare, 0.0f);
            EXPECT_EQ (v.attacksPerSecond, 0.0f);
            EXPECT_EQ (v.tailPitchSpread, -1.0f);
            // finish changes the verdict it is called on, and v is const, so it runs on a copy.
            auto finished = v;
            finished.finish();
            EXPECT_EQ (finished.editAs, AlgorithmKind::soloMelody);
            EXPECT_TRUE (finished.review);
            EXPECT_EQ (finished.summary, "No pitched audio found");
        }
        else
        {
            EXPECT_FALSE (v.reasons.contains ("Mostly silence: nothing to judge"));
            EXPECT_DOUBLE_EQ (v.activeSeconds, 10 * 441 / rate);
        }
    }
}

TEST (AlgorithmJudge, takeWithoutOnsetsLeavesTheAttackFiguresAtZero)
{
    // 300 Hz repeats exactly every 441-sample hop: every frame after the first has no flux.
    const auto take = signals::sine (300.0, 3.0, rate, 0.3f);
    const auto v = judge (take).verdict;
    // The take is still judged in full: the tonal share is measured, and only the figures that
    // need an onset stay at zero, or at -1 for the spread.
    EXPECT_GT (v.tonalShare, 0.9f);
    EXPECT_EQ (v.attacksPerSecond, 0.0f);
    EXPECT_EQ (v.tailTonalShare, 0.0f);
    EXPECT_EQ (v.tailDecayDbPerSecond, 0.0f);
    EXPECT_EQ (v.attackMs, 0.0f);
    EXPECT_EQ (v.fastAttackShare, 0.0f);
    EXPECT_EQ (v.decayDepthDb, 0.0f);
    EXPECT_EQ (v.broadbandHitShare, 0.0f);
    EXPECT_EQ (v.drumOverPitchShare, 0.0f);
    EXPECT_EQ (v.tailPitchSpread, -1.0f);
}

TEST (AlgorithmJudge, secondPitchNeedsDistanceStrengthAndSteadiness)
{
    struct Row
    {
        const char* label;
        double midi1;
        int harmonics1;
        float amp1;
        double midi2;
        float amp2;
        double sweep;
        bool poly;
    };
    // The judge reads pitches on whole semitones from bands of at least one bin (21.5 Hz here):
    // the tones lie high enough for a semitone to span more than a bin.
    const Row rows[] = {
        { "a fifth below at 0.6", 70, 1, 1.0f, 63, 0.6f, 0.0, true },
        { "a fifth below at 0.25: under a third of the salience", 70, 1, 1.0f, 63, 0.25f, 0.0, false },
        { "a fourth above at 0.6", 63, 1, 1.0f, 68, 0.6f, 0.0, true },
        { "a semitone below", 70, 1, 1.0f, 69, 0.6f, 0.0, false },
        { "a second tone sweeping 100 semitones a second", 70, 1, 1.0f, 50, 0.6f, 100.0, false },
    };
    for (const auto& r : rows)
    {
        const auto v = judge (twoTones (r.midi1, r.harmonics1, r.amp1, r.midi2, r.amp2, r.sweep)).verdict;
        show (r.label, v);
        // polyShare is a share of the tonal moments, so a low value means nothing unless there
        // were many of them. This check keeps the rows that expect no second pitch from passing by
        // accident.
        EXPECT_GT (v.tonalShare, 0.9f) << r.label;
        if (r.poly)
            EXPECT_GT (v.polyShare, 0.9f) << r.label;
        else
            EXPECT_LT (v.polyShare, 0.05f) << r.label;
    }
}

TEST (AlgorithmJudge, voicedNeedsAConfidentAnalysisFrameWithinSixMilliseconds)
{
    const auto take = material::harmonicTone (220.0, 2.0, rate, 6);
    // Judge frames are centred every 10 ms at (441 j + 1024) / rate; one analysis frame is
    // placed near frame 100, so the count of voiced judge frames shows the ±6 ms reach.
    struct Row
    {
        double offsetSeconds;
        float confidence;
        int voicedFrames;
    };
    // Frame 100 is centred at 1.0232 s and frame 101 lies 10 ms later. An offset of 5 ms is 5 ms
    // from both, so two frames count; 3.5 ms leaves the neighbour 6.5 ms away, out of reach. The
    // last two rows put the confidence limit above 0.4 and no higher than 0.5.
    const Row rows[] = { { 0.0, 0.9f, 1 },     { 0.005, 0.9f, 2 }, { -0.005, 0.9f, 2 }, { 0.0035, 0.9f, 1 },
                         { -0.0035, 0.9f, 1 }, { 0.0, 0.5f, 1 },   { 0.0, 0.4f, 0 } };
    for (const auto& r : rows)
    {
        // The analysis is written by hand instead of coming from analyseTake, so that it holds a
        // single frame at a known time.
        Analysis a;
        a.sampleRate = rate;
        a.hopSeconds = 0.005;
        AnalysisFrame f;
        f.time = (441.0 * 100 + 1024.0) / rate + r.offsetSeconds;
        f.state = AnalysisFrame::voiced;
        f.frequency = 220.0f;
        f.pitch = 57.0f;
        f.confidence = r.confidence;
        a.frames.push_back (f);
        const auto v = judgeAlgorithm (take.data(), (int64_t) take.size(), rate, a);
        const auto label = "offset " + std::to_string (r.offsetSeconds) + ", confidence " + std::to_string (r.confidence);
        // Active time divided by the hop is the number of active frames, and voicedShare times
        // that number gives back the count of voiced ones.
        const double active = v.activeSeconds * rate / 441.0;
        EXPECT_NEAR (v.voicedShare * active, r.voicedFrames, 1.0e-3) << label;
        // Noise is what is left beside the harmonics of a voiced pitch. With no voiced frame there
        // is no pitch to measure against, and the share then reads 1.0 although the tone itself is
        // unchanged.
        if (r.voicedFrames > 0)
            EXPECT_LT (v.noiseShare, 0.1f) << label << ": the tone is all harmonics";
        else
            EXPECT_EQ (v.noiseShare, 1.0f) << label;
    }
}

TEST (AlgorithmJudge, fluxPeaksCloserThanSixtyMillisecondsAreOneOnset)
{
    // Clicks over a quiet tone with vibrato, whose steady small flux sets the onset threshold.
    signals::VoiceSpec bed;
    bed.notes.push_back ({ 0.0, 6.0, 62.0 });
    bed.vibratoCents = 40.0;
    bed.level = 0.05;
    const auto bedSamples = signals::makeVoice (bed).samples;
    // One spacing lies below the 60 ms limit and one above it. Pairs start 0.5 s apart, so clicks
    // of different pairs cannot merge: 40 ms gives 10 onsets and 120 ms gives all 20.
    for (double spacing : { 0.04, 0.12 })
    {
        auto take = bedSamples;
        for (int i = 0; i < 10; ++i)
            for (int second = 0; second < 2; ++second)
                material::place (take, material::noiseHit (0.01, rate, 0.4f, 600.0, (uint32_t) (2 * i + second + 1)),
                                 0.1 + 0.5 * i + second * spacing, rate);
        const auto v = judge (take).verdict;
        // Turns the rate back into an onset count, with the same lower limit of 0.5 s on the
        // active time as in the drum check.
        const double onsets = v.attacksPerSecond * std::max (v.activeSeconds, 0.5);
        EXPECT_NEAR (onsets, spacing < 0.06 ? 10.0 : 20.0, 0.5) << "pairs " << spacing << " s apart";
    }
}

TEST (AlgorithmJudge, keepsNoStateBetweenCalls)
{
    const auto a = sungTake();
    const auto b = drumTake();
    const auto first = judge (a).verdict;
    // The drum take differs from the sung one in nearly all figures, so anything kept from this
    // call should show in the next verdict. The comparisons are exact because the same samples
    // have to give the same floats.
    judge (b);
    const auto again = judge (a).verdict;
    EXPECT_EQ (first.detected, again.detected);
    EXPECT_EQ (first.confidence, again.confidence);
    EXPECT_EQ (first.reasons, again.reasons);
    EXPECT_EQ (first.voicedShare, again.voicedShare);
    EXPECT_EQ (first.attacksPerSecond, again.attacksPerSecond);
    EXPECT_EQ (first.tailDecayDbPerSecond, again.tailDecayDbPerSecond);
    EXPECT_EQ (first.tailPitchSpread, again.tailPitchSpread);
    EXPECT_EQ (first.polyShare, again.polyShare);
}

TEST (AlgorithmJudge, pitchSalienceSkipsMissingFundamentals)
{
    const int kLo = 4, kHi = 800;
    const double binHz = 10.0;
    std::vector<float> mags (1025, 0.0f);
    // The spectrum is built once, while mags is written to afterwards and the new values are
    // expected to count. It therefore has to refer to the vector and not copy it, and mags has to
    // outlive it.
    const JudgeSpectrum spectrum { mags, kLo, kHi, binHz };
    // An empty spectrum gives pitch -1, which no MIDI note from 0 up can be mistaken for.
    auto silent = pitchSalience (spectrum);
    EXPECT_EQ (silent.pitch, -1.0f);
    EXPECT_EQ (silent.salience, 0.0f);

    // Harmonics of 110 Hz (MIDI 45) fall on bins 11, 22, 33, ...
    for (int h = 1; h <= 10; ++h)
        mags[(size_t) (11 * h)] = 1.0f / (float) h;
    auto found = pitchSalience (spectrum);
    EXPECT_EQ (found.pitch, 45.0f);
    // Salience adds the magnitude of each harmonic divided by the square root of its number. With
    // magnitudes of 1/h the ten terms run 1, 0.354, 0.192 and so on, to about 1.995.
    float expected = 0.0f;
    for (int h = 1; h <= 10; ++h)
        expected += (1.0f / (float) h) / std::sqrt ((float) h);
    EXPECT_NEAR (found.salience, expected, 1.0e-4f);

    mags[11] = 0.0f; // the fundamental goes missing: 110 Hz no longer qualifies
    found = pitchSalience (spectrum);
    EXPECT_NE (found.pitch, 45.0f);
    // Nine harmonics of 110 Hz are still there, but a candidate needs energy at its own
    // fundamental. 220 Hz has it on bin 22, for example. Asking for more than 45 also rules out a
    // lower pitch and the -1 for none found.
    EXPECT_GT (found.pitch, 45.0f);
}

TEST (AlgorithmJudge, medianIsTheUpperMiddleElement)
{
    // An even count takes the element at index n / 2 after sorting, here index 2, and not the mean
    // of 2.5. An empty list gives 0 instead of reading past its end.
    EXPECT_EQ (median ({ 1.0f, 2.0f, 3.0f, 4.0f }), 3.0f);
    EXPECT_EQ (median ({ 4.0f, 1.0f, 3.0f }), 3.0f);
    EXPECT_EQ (median ({}), 0.0f);
}

namespace
{
// The rows below fill this by position, so the order of the fields is part of the tables: moving
// one would silently change what their numbers mean. Fields left out at the end of a row stay at
// 0, and spread at -1 for not measured.
struct Figures
{
    float aps = 0, voiced = 0, tonal = 0, poly = 0, flat = 0, bb = 0, dop = 0, fast = 0, tail = 0, decay = 0,
          spread = -1;
};

// Copies the figures by name into a fresh verdict and runs only the rules, so the outcome depends
// on nothing but the row.
AlgorithmVerdict decided (const Figures& f)
{
    AlgorithmVerdict v;
    v.attacksPerSecond = f.aps;
    v.voicedShare = f.voiced;
    v.tonalShare = f.tonal;
    v.polyShare = f.poly;
    v.flatness = f.flat;
    v.broadbandHitShare = f.bb;
    v.drumOverPitchShare = f.dop;
    v.fastAttackShare = f.fast;
    v.tailTonalShare = f.tail;
    v.tailDecayDbPerSecond = f.decay;
    v.tailPitchSpread = f.spread;
    decideAlgorithm (v);
    return v;
}
} // namespace

TEST (AlgorithmVerdict, rulesDecideInOrderWithTheirConfidenceAndReasons)
{
    struct Row
    {
        const char* label;
        Figures f;
        AlgorithmKind kind;
        float confidence;
        std::vector<const char*> reasons;
    };
    // Figures: aps, voiced, tonal, poly, flatness, broadband, drum over pitch, fast, tail, decay, spread.
    const Row rows[] = {
        { "1: broadband hits", { 3.5f, 0.1f, 0.2f, 0, 0.5f, 0.8f }, AlgorithmKind::rhythmic,
          0.5f * 0.4f + 0.05f * 2.0f + 0.55f,
          { "Repeated attacks (3.5 per second)", "Most of them broadband hits (80 %)" } },
        { "1: little steady pitch", { 2.0f, 0.1f, 0.25f, 0, 0.5f, 0.1f }, AlgorithmKind::rhythmic,
          0.5f * 0.1f + 0.05f * 0.5f + 0.55f, { "Repeated attacks (2.0 per second)", "Little steady pitch (25 % tonal)" } },
        { "2: tuned tails with a measured spread", { 2.0f, 0.8f, 0.9f, 0.05f, 0.01f, 0.1f, 0, 0.9f, 0.9f, 40.0f, 0.5f },
          AlgorithmKind::tunedRhythm, 0.01f * 25.0f + 0.3f * 0.2f + 0.65f,
          { "Repeated attacks (2.0 per second)", "Pitched tails that die away fast (40 dB/s)",
            "Each tail holds its pitch (within 0.5 st)" } },
        { "2: spread not measured passes and adds no line",
          { 1.2f, 0.8f, 0.9f, 0.0f, 0.01f, 0.0f, 0, 0.9f, 0.7f, 23.45671f, -1.0f }, AlgorithmKind::tunedRhythm,
          0.01f * 8.45671f + 0.65f,
          { "Repeated attacks (1.2 per second)", "Pitched tails that die away fast (23.4567 dB/s)" } },
        { "2 fails on a wandering tail pitch, so 6 decides",
          { 2.0f, 0.8f, 0.9f, 0.05f, 0.01f, 0.1f, 0, 0.9f, 0.9f, 40.0f, 1.5f }, AlgorithmKind::soloMelody,
          0.2f + 0.6f * 0.35f + 0.55f,
          { "One clear pitch most of the time (80 % of the sound voiced)",
            "Rarely a second simultaneous pitch (5 % of tonal moments)" } },
        { "3: chords under hits", { 1.0f, 0.5f, 0.8f, 0.6f, 0.1f, 0.35f }, AlgorithmKind::general, 0.3f * 0.25f + 0.55f,
          { "Several pitches at once in 60 % of tonal moments",
            "With drum-like hits over them: a mix, not one instrument" } },
        { "4: drums over a voice", { 1.0f, 0.5f, 0.2f, 0.1f, 0.1f, 0.0f, 0.5f }, AlgorithmKind::general,
          0.25f + 0.05f - 0.1f + 0.55f,
          { "Drum-like hits over sustained pitch in 50 % of the attacks",
            "Other pitches alongside at times (10 % of tonal moments): a mix, not one instrument" } },
        { "5: struck chords", { 1.0f, 0.5f, 0.8f, 0.7f, 0.1f, 0, 0, 0.2f, 0.9f, 12.5f }, AlgorithmKind::polyAttack,
          0.6f * 0.35f + 0.55f,
          { "Several pitches at once in 70 % of tonal moments", "Notes are struck and decay (12.5 dB/s)" } },
        { "5: held chords", { 0.2f, 0.5f, 0.8f, 0.4f, 0.1f, 0, 0, 0, 0, 9.9f }, AlgorithmKind::polySustain,
          0.6f * 0.05f + 0.55f, { "Several pitches at once in 40 % of tonal moments", "Notes are held" } },
        { "6 at its lowest", { 0, 0.45f, 0.2f, 0.24f, 0.5f }, AlgorithmKind::soloMelody, 0.01f + 0.55f,
          { "One clear pitch most of the time (45 % of the sound voiced)",
            "Rarely a second simultaneous pitch (24 % of tonal moments)" } },
        { "6 above 0.97 reports 0.97", { 0, 1.0f, 1.0f, 0.0f, 0.0f }, AlgorithmKind::soloMelody, 0.97f,
          { "One clear pitch most of the time (100 % of the sound voiced)",
            "Rarely a second simultaneous pitch (0 % of tonal moments)" } },
        { "7: a voice over other sounds", { 0, 0.8f, 0.2f, 0.3f, 0.5f }, AlgorithmKind::soloMelody,
          0.5f * 0.05f + 0.3f * 0.2f - 0.1f + 0.55f,
          { "One clear pitch most of the time (80 % of the sound voiced)",
            "Other sounds under it at times (30 % of tonal moments)" } },
        { "8: attacks with little pitch but voiced", { 1.5f, 0.35f, 0.1f, 0, 0.5f, 0.1f }, AlgorithmKind::rhythmic,
          0.25f + 0.55f, { "Repeated attacks (1.5 per second)", "Little steady pitch (10 % tonal)" } },
        { "9: nothing clear", { 1.0f, 0.2f, 0.5f, 0.2f, 0.5f }, AlgorithmKind::general, 0.45f,
          { "No single clear type: 20 % voiced, 1.0 attacks/s, 20 % with several pitches" } },
    };
    for (const auto& r : rows)
    {
        const auto v = decided (r.f);
        EXPECT_EQ (v.detected, r.kind) << r.label;
        // Rows may hold the plain sum, and the limits of 0.35 and 0.97 are applied here. FLOAT_EQ
        // leaves room for the last bits, which depend on the order of adding.
        EXPECT_FLOAT_EQ (v.confidence, std::min (0.97f, std::max (0.35f, r.confidence))) << r.label;
        juce::StringArray expected;
        for (auto* line : r.reasons)
            expected.add (line);
        // Compares the whole list, so a missing, extra or reordered line fails as well as a
        // changed word. Numbers are part of the text: a decay of 23.45671 has to read 23.4567, and
        // 40 has to read 40 with no decimals.
        EXPECT_EQ (v.reasons, expected) << r.label << "\n  got: " << v.reasons.joinIntoString (" | ");
    }
}

TEST (AlgorithmVerdict, finishFallsBackToSaferKindsWhenInDoubt)
{
    struct Row
    {
        const char* label;
        AlgorithmKind detected;
        float confidence;
        Figures f;
        AlgorithmKind editAs;
        bool review;
        const char* summary;
    };
    // A verdict under 0.6 moves one step to a safer kind: Tuned Rhythm to Rhythmic, Rhythmic to
    // General. General goes to Solo Melody only when the figures look like one clean voice, and 6
    // % polyphony is enough to stop that. Solo Melody has nowhere further to go. The poly kinds go
    // to General at 0.9 as well as at 0.4. For the unknown kind 42 only the text falls back;
    // editAs keeps the value.
    const Row rows[] = {
        { "poly sustain, sure", AlgorithmKind::polySustain, 0.9f, { 0, 0.5f }, AlgorithmKind::general, true,
          "Detected Poly Sustain, whose per-note editing is not built: edited as General regions" },
        { "poly attack, unsure", AlgorithmKind::polyAttack, 0.4f, { 0, 0.5f }, AlgorithmKind::general, true,
          "Detected Poly Attack, whose per-note editing is not built: edited as General regions" },
        { "rule 9", AlgorithmKind::general, 0.45f, { 0, 0.3f }, AlgorithmKind::general, true,
          "Not sure (45 %): edited as General; review the algorithm" },
        { "tuned rhythm at 0.5", AlgorithmKind::tunedRhythm, 0.5f, { 0, 0.5f }, AlgorithmKind::rhythmic, true,
          "Not sure (50 %): likely Tuned Rhythm, edited as Rhythmic to be safe; review the algorithm" },
        { "rhythmic at 0.5", AlgorithmKind::rhythmic, 0.5f, { 0, 0.1f }, AlgorithmKind::general, true,
          "Not sure (50 %): likely Rhythmic, edited as General to be safe; review the algorithm" },
        { "general that sounds like one clean voice", AlgorithmKind::general, 0.55f, { 0, 0.7f, 0.95f, 0.0f, 0.01f },
          AlgorithmKind::soloMelody, true,
          "Not sure (55 %): likely General, edited as Solo Melody to be safe; review the algorithm" },
        { "the same with a little polyphony", AlgorithmKind::general, 0.55f, { 0, 0.7f, 0.95f, 0.06f, 0.01f },
          AlgorithmKind::general, true, "Not sure (55 %): edited as General; review the algorithm" },
        { "exactly 0.6 is taken", AlgorithmKind::tunedRhythm, 0.6f, { 0, 0.5f }, AlgorithmKind::tunedRhythm, false, "" },
        { "solo melody at 0.4 stays", AlgorithmKind::soloMelody, 0.4f, { 0, 0.5f }, AlgorithmKind::soloMelody, true,
          "Not sure (40 %): edited as Solo Melody; review the algorithm" },
        { "hardly voiced", AlgorithmKind::rhythmic, 0.5f, { 0, 0.01f }, AlgorithmKind::general, true,
          "No pitched audio found" },
        { "a kind outside the table reads as Solo Melody", (AlgorithmKind) 42, 0.5f, { 0, 0.5f }, (AlgorithmKind) 42,
          true, "Not sure (50 %): edited as Solo Melody; review the algorithm" },
    };
    for (const auto& r : rows)
    {
        // decideAlgorithm is not run, so detected and confidence can be combined freely, even in
        // ways that the rules would not produce from these figures.
        AlgorithmVerdict v;
        v.detected = r.detected;
        v.confidence = r.confidence;
        v.voicedShare = r.f.voiced;
        v.tonalShare = r.f.tonal;
        v.polyShare = r.f.poly;
        v.flatness = r.f.flat;
        v.finish();
        EXPECT_EQ (v.editAs, r.editAs) << r.label;
        EXPECT_EQ (v.review, r.review) << r.label;
        EXPECT_EQ (v.summary, r.summary) << r.label;
    }

    // With half the sound voiced, an unsure Solo Melody would otherwise read "Not sure", as in the
    // row at 0.4. The silence outcome has to win over the voiced share.
    AlgorithmVerdict silent;
    silent.reasons.add ("Mostly silence: nothing to judge");
    silent.confidence = 0.2f;
    silent.voicedShare = 0.5f;
    silent.finish();
    EXPECT_EQ (silent.summary, "No pitched audio found");
}

TEST (AlgorithmVerdict, defaultsAreSoloMelodyWithNoTailPitchMeasured)
{
    // A new verdict does not ask for review and has no summary, so those two mean something only
    // after finish. The spread starts at -1 because 0 would claim a perfectly steady tail; rule 2
    // lets -1 pass without a reason line.
    const AlgorithmVerdict v;
    EXPECT_EQ (v.detected, AlgorithmKind::soloMelody);
    EXPECT_EQ (v.editAs, AlgorithmKind::soloMelody);
    EXPECT_EQ (v.confidence, 0.0f);
    EXPECT_TRUE (v.reasons.isEmpty());
    EXPECT_EQ (v.tailPitchSpread, -1.0f);
    EXPECT_EQ (v.activeSeconds, 0.0);
    EXPECT_EQ (v.decayDepthDb, 0.0f);
    EXPECT_FALSE (v.review);
    EXPECT_TRUE (v.summary.isEmpty());
}

TEST (AlgorithmVerdict, formatPercentRoundsHalvesToEven)
{
    // 12.5 goes down to 12 and 13.5 up to 14, as both are the even neighbour. Rounding halves
    // upwards would give 13 for the first and 1 for the last row.
    const std::pair<float, const char*> rows[] = { { 0.125f, "12 %" }, { 0.135f, "14 %" }, { 1.0f, "100 %" },
                                                   { 0.456f, "46 %" }, { 0.0f, "0 %" },     { 0.005f, "0 %" } };
    for (const auto& [fraction, text] : rows)
        EXPECT_EQ (formatPercent (fraction), text) << fraction;
}
