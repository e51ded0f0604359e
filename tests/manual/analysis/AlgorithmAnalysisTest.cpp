/*
 * Checks how a take of audio is cut into notes or regions for each analysis kind, using synthetic
 * sound whose timing and pitch are known. baseOf runs the ordinary analysis once, and build passes
 * it with the same samples to buildAnalysisForAlgorithm, which returns the base itself, a changed
 * copy, or null. The first tests cover that dispatch, its fallbacks and its stop callback. The
 * later ones call the building blocks directly: general regions, onset hits, segment pitch, block
 * levels, the level gate and the copy.
 */
#include "TakeMaterial.h"
#include "manual/analysis/AlgorithmAnalysis.h"
#include "manual/analysis/PolyAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace quillo::manual;

namespace
{
constexpr double rate = 44100.0;

// Runs the ordinary analysis with default parameters and no stop callback. The result is shared
// and const, so several kinds can be built from one base.
std::shared_ptr<const Analysis> baseOf (const std::vector<float>& take)
{
    return analyseTake (take.data(), (int64_t) take.size(), rate, AnalysisParams {}, {});
}

// The take has to be the one the base was made from. The base arrives by value and is moved on, so
// the caller's own pointer stays valid for comparing afterwards.
std::shared_ptr<const Analysis> build (AlgorithmKind kind, const std::vector<float>& take,
                                       std::shared_ptr<const Analysis> base, std::function<bool()> keepGoing = {})
{
    return buildAnalysisForAlgorithm (kind, take.data(), (int64_t) take.size(), rate, std::move (base), keepGoing);
}

// Prints only when the environment variable is set, which keeps normal runs quiet while letting a
// maintainer see the units behind a failure.
void show (const char* label, const std::vector<DetectedNote>& units)
{
    if (std::getenv ("TESSIVO_SHOW_NOTES") == nullptr)
        return;
    std::printf ("%s: %zu units\n", label, units.size());
    for (const auto& n : units)
        std::printf ("  %.4f-%.4f centre %.2f conf %.2f\n", n.start, n.end, n.centre, n.confidence);
}

std::vector<float> hitsAt (const std::vector<double>& times, double seconds, double decayDbPerSecond = 150.0,
                           double hitSeconds = 0.2)
{
    std::vector<float> take ((size_t) (seconds * rate), 0.0f);
    // Each hit gets the next seed, so hits differ from one another yet are the same on every run.
    uint32_t seed = 1;
    for (double t : times)
        material::place (take, material::noiseHit (hitSeconds, rate, 0.4f, decayDbPerSecond, seed++), t, rate);
    return take;
}

// A sung phrase with a gap, used where a base analysis with notes is wanted.
std::vector<float> sung()
{
    signals::VoiceSpec spec;
    // The pause between the notes is 0.9 - 0.7 = 0.2 s: enough for two notes in the base analysis,
    // but short enough for the general kind to bridge.
    spec.notes = { { 0.1, 0.7, 60.2 }, { 0.9, 1.5, 64.1 } };
    spec.vibratoCents = 20.0;
    return signals::makeVoice (spec).samples;
}
} // namespace

TEST (AlgorithmAnalysis, eachKindGetsItsOwnUnits)
{
    const auto voice = sung();
    const auto voiceBase = baseOf (voice);
    ASSERT_EQ (voiceBase->notes.size(), 2u);

    // Solo Melody is the base analysis itself.
    EXPECT_EQ (build (AlgorithmKind::soloMelody, voice, voiceBase).get(), voiceBase.get());

    // General: one region per passage between pauses, padded by 20 ms.
    const auto general = build (AlgorithmKind::general, voice, voiceBase);
    ASSERT_NE (general, nullptr);
    EXPECT_NE (general.get(), voiceBase.get());
    show ("general", general->notes);
    ASSERT_EQ (general->notes.size(), 1u) << "a 200 ms pause is bridged";
    // The phrase sounds from 0.1 to 1.5 s; 20 ms of padding on both sides gives 0.08 to 1.52.
    EXPECT_NEAR (general->notes[0].start, 0.08, 0.015);
    EXPECT_NEAR (general->notes[0].end, 1.52, 0.015);
    // The voice sings 60.2 and 64.1, so exactly 60 is a fixed value and not a measured pitch.
    // Confidence is likewise fixed at 1.
    EXPECT_EQ (general->notes[0].centre, 60.0f);
    EXPECT_EQ (general->notes[0].confidence, 1.0f);
    EXPECT_EQ (general->frames.size(), voiceBase->frames.size()) << "the frames stay";
    EXPECT_EQ (voiceBase->notes.size(), 2u) << "the base is never changed";

    // Rhythmic: one hit per onset.
    const std::vector<double> times = { 0.1, 0.35, 0.6, 0.85, 1.1, 1.6, 1.85 };
    const auto drums = hitsAt (times, 2.3);
    const auto drumBase = baseOf (drums);
    const auto rhythmic = build (AlgorithmKind::rhythmic, drums, drumBase);
    show ("rhythmic", rhythmic->notes);
    ASSERT_EQ (rhythmic->notes.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
    {
        EXPECT_NEAR (rhythmic->notes[i].start, times[i] - 0.002, 0.003) << i << ": 2 ms before the rise";
        EXPECT_EQ (rhythmic->notes[i].centre, 60.0f);
        EXPECT_EQ (rhythmic->notes[i].confidence, 1.0f);
        // Units must not overlap: each ends no later than the next one starts, and the last one
        // within the 2.3 s take.
        EXPECT_LE (rhythmic->notes[i].end, i + 1 < times.size() ? rhythmic->notes[i + 1].start : 2.3);
    }

    // Tuned Rhythm: the hits carry the pitch of their tail.
    const double midis[] = { 40, 43, 45, 47.5, 52 };
    // Includes 47.5, halfway between two semitones, so a pitch rounded to whole notes would miss
    // the 0.1 tolerance. The last hit starts at 1.7 s and lasts 0.35 s, which fits the take.
    std::vector<float> tuned ((size_t) (2.2 * rate), 0.0f);
    for (int i = 0; i < 5; ++i)
        material::place (tuned, material::harmonicTone (signals::midiToHz (midis[i]), 0.35, rate, 4, 1.5, 0.002, 40.0, 0.4f),
                         0.1 + 0.4 * i, rate);
    const auto tunedRhythm = build (AlgorithmKind::tunedRhythm, tuned, baseOf (tuned));
    show ("tuned rhythm", tunedRhythm->notes);
    ASSERT_EQ (tunedRhythm->notes.size(), 5u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (tunedRhythm->notes[(size_t) i].centre, midis[i], 0.1) << i;
        EXPECT_GT (tunedRhythm->notes[(size_t) i].confidence, 0.9f) << i;
        EXPECT_NEAR (tunedRhythm->notes[(size_t) i].start, 0.1 + 0.4 * i - 0.002, 0.003) << i;
    }

    // The polyphonic kinds hand over to the polyphonic analysis.
    std::vector<float> chord;
    // The vector starts empty and place makes it long enough. All three tones start at 0.1 s and
    // sound together, so three notes must be told apart by pitch rather than time.
    for (double m : { 57.0, 61.0, 64.0 })
        material::place (chord, material::harmonicTone (signals::midiToHz (m), 1.0, rate, 8, 1.0, 0.02, 0.0, 0.1f), 0.1, rate);
    const auto chordBase = baseOf (chord);
    for (auto kind : { AlgorithmKind::polySustain, AlgorithmKind::polyAttack })
    {
        const auto a = build (kind, chord, chordBase);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (a->poly, nullptr);
        EXPECT_EQ (a->notes.size(), 3u) << (int) kind;
    }
}

TEST (AlgorithmAnalysis, theBaseComesBackWhenThereIsNothingToWorkOn)
{
    const auto voice = sung();
    const auto base = baseOf (voice);
    // Missing audio and a missing base are treated differently: no samples or a zero length gives
    // the base back unchanged, while no base gives null even with good audio.
    for (int k = 1; k <= 6; ++k)
    {
        const auto kind = (AlgorithmKind) k;
        EXPECT_EQ (buildAnalysisForAlgorithm (kind, nullptr, 1000, rate, base, {}).get(), base.get()) << k;
        EXPECT_EQ (buildAnalysisForAlgorithm (kind, voice.data(), 0, rate, base, {}).get(), base.get()) << k;
        EXPECT_EQ (buildAnalysisForAlgorithm (kind, voice.data(), (int64_t) voice.size(), rate, nullptr, {}), nullptr) << k;
    }
}

TEST (AlgorithmAnalysis, aGoOnCheckThatSaysNoStopsEveryKind)
{
    const auto voice = sung();
    const auto base = baseOf (voice);
    for (int k = 1; k <= 6; ++k)
    {
        int calls = 0;
        // A refusal gives null, not the base, so a caller can tell a stopped run from a fallback.
        // This holds for the melody kind as well, though its result already exists.
        EXPECT_EQ (build ((AlgorithmKind) k, voice, base, [&] { ++calls; return false; }), nullptr) << k;
        EXPECT_EQ (calls, 1) << k;
        calls = 0;
        EXPECT_NE (build ((AlgorithmKind) k, voice, base, [&] { ++calls; return true; }), nullptr) << k;
        // Values 1 to 4 are the kinds without polyphonic analysis.
        if (k <= 4)
            EXPECT_EQ (calls, 1) << k << ": asked once, before any work";
        else
            EXPECT_GT (calls, 2) << k << ": the polyphonic analysis asks on every frame";
    }
    // Stopping part-way through the polyphonic analysis.
    int calls = 0;
    // The callback agrees 19 times and refuses on the 20th. The count checked below must stay at
    // 20, so nothing may ask again after a refusal.
    EXPECT_EQ (build (AlgorithmKind::polySustain, voice, base, [&] { return ++calls < 20; }), nullptr);
    EXPECT_EQ (calls, 20);
}

TEST (AlgorithmAnalysis, generalRegionsBridgeShortPausesAndDropShortPassages)
{
    struct Row
    {
        const char* label;
        std::vector<std::pair<double, double>> passages; // seconds
        std::vector<std::pair<double, double>> regions;
    };
    // The two short rows sit on either side of the minimum: 50 ms plus 40 ms of padding is 90 ms,
    // under 0.1 s, while 70 ms becomes 110 ms and is kept.
    const Row rows[] = {
        { "a 250 ms pause is bridged", { { 0.2, 0.8 }, { 1.05, 1.6 } }, { { 0.18, 1.62 } } },
        { "a 400 ms pause splits", { { 0.2, 0.8 }, { 1.2, 1.6 } }, { { 0.18, 0.82 }, { 1.18, 1.62 } } },
        { "a 50 ms passage alone gives nothing", { { 0.5, 0.55 } }, {} },
        { "a 70 ms passage is padded past 0.1 s", { { 0.5, 0.57 } }, { { 0.48, 0.59 } } },
        { "a passage at the very start is clamped to 0", { { 0.0, 0.5 } }, { { 0.0, 0.52 } } },
        { "a passage running to the end is clamped to the take", { { 1.5, 2.0 } }, { { 1.48, 2.0 } } },
    };
    for (const auto& r : rows)
    {
        std::vector<float> take ((size_t) (2.0 * rate), 0.0f);
        for (const auto& [from, to] : r.passages)
        {
            const auto tone = signals::sine (330.0, to - from, rate, 0.3f);
            material::place (take, tone, from, rate);
        }
        // Brings the take back to exactly 2 s in case placing a tone near the end made it longer,
        // since the last row expects clamping at 2.0.
        take.resize ((size_t) (2.0 * rate));
        const auto units = segmentGeneral (take.data(), (int64_t) take.size(), rate);
        show (r.label, units);
        ASSERT_EQ (units.size(), r.regions.size()) << r.label;
        for (size_t i = 0; i < units.size(); ++i)
        {
            EXPECT_NEAR (units[i].start, r.regions[i].first, 0.011) << r.label;
            EXPECT_NEAR (units[i].end, r.regions[i].second, 0.011) << r.label;
        }
    }
    // A null pointer gives no regions even though the length claims 100 samples.
    EXPECT_TRUE (segmentGeneral (nullptr, 100, rate).empty());
    std::vector<float> silence ((size_t) rate, 0.0f);
    EXPECT_TRUE (segmentGeneral (silence.data(), (int64_t) silence.size(), rate).empty())
        << "digital silence stays below the -65 dB floor of the gate";
}

TEST (AlgorithmAnalysis, onsetSegmentationEdgeCases)
{
    struct Row
    {
        const char* label;
        std::vector<float> take;
        std::vector<double> starts; // expected unit starts
    };
    std::vector<float> soft = hitsAt ({ 0.3, 0.8 }, 1.4);
    // A hit over a loud bed is less than 9 dB above the 20 ms before it.
    auto bed = signals::whiteNoise (1.4, rate, 0.2f, 99);
    // Two unrelated noises of equal level add up to only about 3 dB more than one of them, far
    // from the 9 dB an onset needs.
    material::place (bed, material::noiseHit (0.2, rate, 0.2f, 150.0, 5), 0.5, rate);
    // Expected starts lie 2 ms before the hits. Of the hits at 0.3 and 0.33 only the first opens a
    // unit; at 0.3 and 0.38 both do. The faster decay of 300 dB/s lets the level drop between
    // close hits.
    const Row rows[] = {
        { "hits 30 ms apart make one onset", hitsAt ({ 0.3, 0.33, 0.8 }, 1.4, 300.0), { 0.298, 0.798 } },
        { "hits 80 ms apart make two", hitsAt ({ 0.3, 0.38, 0.8 }, 1.4, 300.0), { 0.298, 0.378, 0.798 } },
        { "a hit no louder than what comes before is no onset", bed, {} },
    };
    for (const auto& r : rows)
    {
        const auto units = segmentByOnsets (r.take.data(), (int64_t) r.take.size(), rate);
        show (r.label, units);
        ASSERT_EQ (units.size(), r.starts.size()) << r.label;
        for (size_t i = 0; i < units.size(); ++i)
            EXPECT_NEAR (units[i].start, r.starts[i], 0.003) << r.label;
    }

    // A hit ends once it has stayed 30 ms below max(gate - 6, peak - 50) after its first 10 ms.
    const auto decaying = hitsAt ({ 0.2, 1.0 }, 1.6, 300.0, 0.4);
    const auto units = segmentByOnsets (decaying.data(), (int64_t) decaying.size(), rate);
    show ("decaying hits", units);
    ASSERT_EQ (units.size(), 2u);
    // 300 dB/s falls 50 dB in about 167 ms; the run of 30 quiet blocks starts there.
    EXPECT_NEAR (units[0].end - units[0].start, 0.17, 0.03);
    // The first hit has to end by its own decay; a unit that merely ran on to the next onset would
    // reach almost 1.0.
    EXPECT_LT (units[0].end, 0.9);

    // A unit shorter than 30 ms is dropped; fewer than three frames give nothing.
    const auto blip = hitsAt ({ 0.3 }, 0.6, 3000.0, 0.015);
    // 15 ms of sound decaying at 3000 dB/s is over too soon for a full unit. The check covers
    // whatever units come back, including none.
    for (const auto& u : segmentByOnsets (blip.data(), (int64_t) blip.size(), rate))
        EXPECT_GE (u.end - u.start, 0.03);
    std::vector<float> tiny (2048 + 2 * 441, 0.2f);
    EXPECT_TRUE (segmentByOnsets (tiny.data(), (int64_t) tiny.size(), rate).empty());
}

TEST (AlgorithmAnalysis, segmentPitchOfTunedHits)
{
    // A pure 220 Hz tone is MIDI 57.
    const auto tone = signals::sine (220.0, 0.5, rate, 0.4f);
    // The last two arguments are the segment's start and end in seconds within the take.
    auto p = estimateSegmentPitch (tone.data(), (int64_t) tone.size(), rate, 0.0, 0.5);
    ASSERT_TRUE (p.valid);
    EXPECT_NEAR (p.pitch, 57.0f, 0.03f);
    EXPECT_GT (p.confidence, 0.98f);

    struct Row
    {
        double hz;
        double seconds;
        bool valid;
    };
    // minLag at 44.1 kHz is 29 samples: a hit needs 30 ms + 2 * 29 + 16 samples.
    const double shortest = 0.03 + (2 * 29 + 16) / rate;
    // The 30 Hz row is close to the 28 Hz end of the search: one period is 1470 samples, and 0.6 s
    // holds 18 of them.
    const Row rows[] = { { 1000.0, shortest + 0.001, true }, { 1000.0, shortest - 0.0005, false },
                         { 440.0, 0.3, true },  { 1100.0, 0.3, true },
                         { 55.0, 0.4, true },   { 30.0, 0.6, true } };
    for (const auto& r : rows)
    {
        // The tone is 0.6 s long for every row; the end time passed below is what shortens the
        // segment.
        const auto x = signals::sine (r.hz, 0.6, rate, 0.4f);
        p = estimateSegmentPitch (x.data(), (int64_t) x.size(), rate, 0.0, r.seconds);
        EXPECT_EQ (p.valid, r.valid) << r.hz << " Hz over " << r.seconds << " s";
        // Pitch is compared only where one was found, as it has no meaning in an invalid result.
        if (r.valid && p.valid)
        {
            EXPECT_NEAR (p.pitch, signals::hzToMidi (r.hz), 0.1) << r.hz;
        }
    }

    // Lags span 1500 Hz down to 28 Hz, so the stored 12..108 clamp never bites on real hits.
    const auto silent = std::vector<float> ((size_t) rate, 0.0f);
    // 28 Hz is about MIDI 21.3 and 1500 Hz about 90.2, both well inside that clamp. The take here
    // is all zeros, so there is no periodicity to find.
    p = estimateSegmentPitch (silent.data(), (int64_t) silent.size(), rate, 0.1, 0.5);
    EXPECT_FALSE (p.valid) << "silence has no lobe";
}

TEST (AlgorithmAnalysis, levelsAndGate)
{
    std::vector<float> x (1000, 0.5f);
    const auto levels = blockLevelsDb (x.data(), (int64_t) x.size(), 300);
    // 1000 samples hold three blocks of 300; the remaining 100 are not averaged into a shorter
    // block.
    ASSERT_EQ (levels.size(), 3u) << "a partial last block is dropped";
    // A constant 0.5 has a mean square of 0.25, which is about -6.02 dB.
    EXPECT_NEAR (levels[0], 10.0 * std::log10 (0.25), 1.0e-4);

    EXPECT_EQ (levelGate ({ -120.0f, -120.0f, -120.0f }), -65.0f) << "digital silence meets the floor";
    EXPECT_EQ (levelGate (std::vector<float> (10, -80.0f)), -65.0f);
    // An empty list must return the floor as well, since there are no percentiles to take from it.
    EXPECT_EQ (levelGate ({}), -65.0f);
    // lo = -60 (10th percentile), hi = -10 (98th): lo + 12 = -48 beats hi - 45 = -55.
    std::vector<float> spread;
    // 20 of 100 values are low, so the 10th percentile falls among them and the 98th among the
    // high ones.
    for (int i = 0; i < 100; ++i)
        spread.push_back (i < 20 ? -60.0f : -10.0f);
    EXPECT_EQ (levelGate (spread), -48.0f);
    // lo = -30, hi = -20: no wide spread, so hi - 45 = -65 against the floor.
    std::vector<float> narrow;
    for (int i = 0; i < 100; ++i)
        narrow.push_back (i < 20 ? -30.0f : -20.0f);
    // lo + 12 would be -18, above nearly half of the sound's own range, so that rule must stay out
    // of play when the spread is only 10 dB.
    EXPECT_EQ (levelGate (narrow), -65.0f);
    std::vector<float> loud;
    for (int i = 0; i < 100; ++i)
        loud.push_back (i < 20 ? -15.0f : -5.0f);
    // Here lo = -15 and hi = -5, again 10 dB apart, so hi - 45 = -50 applies; it lies above the
    // floor and wins.
    EXPECT_EQ (levelGate (loud), -50.0f);
}

TEST (AlgorithmAnalysis, copyAnalysisCopiesAndSharesThePolyPart)
{
    Analysis a;
    a.sampleRate = 48000;
    a.hopSeconds = 0.005;
    a.durationSeconds = 3.0;
    a.frames.resize (7);
    a.notes.push_back ({ 0.1, 0.2, 61.0f, 0.5f });
    a.poly = std::make_shared<PolyAnalysis>();
    // Values are set to recognisable numbers first, so a field forgotten in the copy shows up as a
    // mismatch.
    const auto copy = copyAnalysis (a);
    EXPECT_EQ (copy->sampleRate, 48000);
    EXPECT_EQ (copy->hopSeconds, 0.005);
    EXPECT_EQ (copy->durationSeconds, 3.0);
    EXPECT_EQ (copy->frames.size(), 7u);
    ASSERT_EQ (copy->notes.size(), 1u);
    EXPECT_EQ (copy->notes[0].centre, 61.0f);
    // The same object, not an equal one: the polyphonic part is shared by pointer, so a change
    // made through one analysis would be seen through the other.
    EXPECT_EQ (copy->poly.get(), a.poly.get());
}
