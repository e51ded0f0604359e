/*
 * Runs the polyphonic analysis on synthesised takes whose notes are known in advance and checks
 * what it finds. Most tests build a take, derive its single-voice analysis as the base, and pass
 * both to analysePolyphonic, whose attack flag chooses between reading struck strings and held
 * notes. Results are read from the general note list and from the poly part, which keeps per-frame
 * frequencies and strengths. The last test needs no audio: it feeds hand-made spectral peaks to
 * harmonicFit and nearestPeak.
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

std::shared_ptr<const Analysis> baseOf (const std::vector<float>& take, double sampleRate = rate)
{
    return analyseTake (take.data(), (int64_t) take.size(), sampleRate, AnalysisParams {}, {});
}

// Computes the base afresh on each call, at the same rate as the polyphonic pass. Tests that
// compare the result with its base build the base themselves so that they hold the same object.
std::shared_ptr<const Analysis> poly (const std::vector<float>& take, bool attack, double sampleRate = rate)
{
    return analysePolyphonic (take.data(), (int64_t) take.size(), sampleRate, baseOf (take, sampleRate), attack, {});
}

void show (const char* label, const Analysis& a)
{
    // The variable only has to exist: getenv returns a non-null pointer even when its value is
    // empty.
    if (std::getenv ("TESSIVO_SHOW_NOTES") == nullptr)
        return;
    std::printf ("%s: %zu notes\n", label, a.notes.size());
    for (const auto& n : a.notes)
        std::printf ("  %.3f-%.3f midi %.2f conf %.2f\n", n.start, n.end, n.centre, n.confidence);
}
} // namespace

namespace
{
std::vector<float> organChord (const std::vector<double>& midis, double start, double seconds, float level = 0.1f)
{
    std::vector<float> take;
    for (double m : midis)
        material::place (take, material::harmonicTone (signals::midiToHz (m), seconds, rate, 8, 1.0, 0.02, 0.0, level),
                         start, rate);
    // The silent tail of 0.2 s is 8820 samples, more than two 4096-sample windows, so the release
    // of the chord is followed by frames that hold no tone at all.
    take.resize (take.size() + (size_t) (0.2 * rate), 0.0f);
    return take;
}

// The voices differ in vowel, seed and vibrato rate, so they do not move in lockstep as copies of
// one voice would. A fourth or later voice would share the third one's vowel.
std::vector<float> sungChord (const std::vector<double>& midis, double start, double seconds)
{
    std::vector<float> take;
    for (size_t v = 0; v < midis.size(); ++v)
    {
        signals::VoiceSpec spec;
        spec.notes.push_back ({ start, start + seconds, midis[v] });
        spec.vowel = v == 0 ? signals::Vowel::a : v == 1 ? signals::Vowel::o : signals::Vowel::e;
        spec.level = 0.15;
        spec.vibratoCents = 10.0;
        // Three voices get vibrato at 5.0, 5.4 and 5.8 Hz.
        spec.vibratoHz = 5.0 + 0.4 * (double) v;
        spec.seed = (uint32_t) v + 1;
        // The offset is 0 because the note times in the spec already include the start; passing it
        // here too would delay the chord twice.
        material::place (take, signals::makeVoice (spec).samples, 0.0, rate);
    }
    return take;
}

// Each sounded pitch must have one found note within 0.3 semitone that spans it to within a
// frame or two (the analysis windows are 93 ms long); nothing else may be found.
void expectChordNotes (const char* label, const Analysis& a, const std::vector<double>& midis, double start, double end)
{
    show (label, a);
    // The total and the match counts work together: one match per pitch proves that nothing is
    // missing or doubled, and the equal total then rules out extra notes at other pitches or
    // times.
    EXPECT_EQ (a.notes.size(), midis.size()) << label;
    for (double m : midis)
    {
        int matches = 0;
        for (const auto& n : a.notes)
            if (std::abs (n.centre - m) < 0.3 && std::abs (n.start - start) < 0.06 && std::abs (n.end - end) < 0.08)
                ++matches;
        EXPECT_EQ (matches, 1) << label << ": MIDI " << m;
    }
    // A failed ASSERT leaves only this helper, not the calling test, but that is enough to protect
    // the dereference below.
    ASSERT_NE (a.poly, nullptr) << label;
    EXPECT_EQ (a.poly->notes.size(), a.notes.size()) << label;
}
} // namespace

TEST (PolyAnalysis, findsTheNotesOfTwoAndThreeNoteChords)
{
    struct Row
    {
        const char* label;
        bool sung;
        std::vector<double> midis;
    };
    const Row rows[] = {
        { "organ fifth", false, { 48, 55 } },
        { "organ major triad", false, { 60, 64, 67 } },
        { "organ minor triad in close position", false, { 57, 60, 64 } },
        { "organ chord spread over two octaves", false, { 43, 59, 65 } },
        { "sung third", true, { 62, 66 } },
        { "sung major triad", true, { 60, 64, 67 } },
        { "sung triad off the grid", true, { 55.3, 59.3, 62.3 } },
    };
    // Sung chords are held notes: their strengths move with the vibrato, which struck-string
    // analysis would read as new attacks.
    for (const auto& r : rows)
        for (bool attack : { false, true })
        {
            if (r.sung && attack)
                continue;
            const auto take = r.sung ? sungChord (r.midis, 0.2, 1.5) : organChord (r.midis, 0.2, 1.5);
            const auto a = poly (take, attack);
            ASSERT_NE (a, nullptr);
            // Both generators sound the chord from 0.2 s for 1.5 s, so the expected end is 1.7 s
            // for either kind.
            expectChordNotes ((std::string (r.label) + (attack ? ", poly attack" : ", poly sustain")).c_str(), *a,
                              r.midis, 0.2, 1.7);
        }
}

// The FFT size is a power of two that grows with the rate, so the window stays between about 85 ms
// (4096 at 48 kHz) and 128 ms (1024 at 8 kHz). The hop is an eighth of it.
TEST (PolyAnalysis, framingFollowsTheRate)
{
    struct Row
    {
        double sampleRate;
        int fftSize;
    };
    const Row rows[] = { { 44100, 4096 }, { 48000, 4096 }, { 96000, 8192 }, { 22050, 2048 }, { 8000, 1024 },
                         { 384000, 32768 } };
    for (const auto& r : rows)
    {
        // Two windows are added to the 0.3 s so that several full frames fit at each rate; at 44.1
        // kHz the take lasts about 0.49 s.
        const auto take = signals::sine (220.0, 0.3 + 2.0 * r.fftSize / r.sampleRate, r.sampleRate, 0.3f);
        const auto a = poly (take, false, r.sampleRate);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (a->poly, nullptr) << r.sampleRate;
        EXPECT_EQ (a->poly->fftSize, r.fftSize) << r.sampleRate;
        EXPECT_EQ (a->poly->hop, r.fftSize / 8) << r.sampleRate;
        EXPECT_EQ (a->poly->sampleRate, r.sampleRate);
        ASSERT_EQ (a->notes.size(), 1u) << r.sampleRate;
        EXPECT_NEAR (a->notes[0].centre, 57.0, 0.05) << r.sampleRate;
        const auto& n = a->poly->notes[0];
        // With a window of 4096 and a hop of 512, frame 0 maps to (4096 - 512) / 2 = 1792 samples,
        // about 40.6 ms. Each later start frame adds 512 samples.
        EXPECT_NEAR (a->notes[0].start, (0.5 * (r.fftSize - r.fftSize / 8) + (double) n.startFrame * (r.fftSize / 8)) / r.sampleRate,
                     1.0e-9) << r.sampleRate << ": a note starts at the centre of its first frame's first hop";
        for (float f : n.frequencies)
            EXPECT_NEAR (f, 220.0f, 1.0f) << r.sampleRate;
    }
}

TEST (PolyAnalysis, theBaseFramesStayAndThePolyNotesCarryFramesOfTheirOwn)
{
    const auto take = organChord ({ 60, 67 }, 0.2, 1.0);
    const auto base = baseOf (take);
    const auto a = analysePolyphonic (take.data(), (int64_t) take.size(), rate, base, false, {});
    ASSERT_NE (a, nullptr);
    EXPECT_NE (a.get(), base.get());
    ASSERT_EQ (a->frames.size(), base->frames.size());
    for (size_t i = 0; i < a->frames.size(); ++i)
        ASSERT_EQ (a->frames[i].pitch, base->frames[i].pitch);
    EXPECT_EQ (base->poly, nullptr) << "the base is never changed";
    ASSERT_EQ (a->poly->notes.size(), 2u);
    for (const auto& n : a->poly->notes)
    {
        ASSERT_EQ (n.frequencies.size(), n.strengths.size());
        // Strengths are relative, with 1 as the ceiling; the small margin allows for float
        // rounding.
        for (float s : n.strengths)
            EXPECT_LE (s, 1.0f + 1.0e-6f);
        EXPECT_GE (n.inharmonicity, 0.0f);
        EXPECT_LE (n.inharmonicity, 0.002f);
    }
    // Sorted by start frame, then pitch.
    for (size_t i = 1; i < a->poly->notes.size(); ++i)
    {
        const auto& p = a->poly->notes[i - 1];
        const auto& q = a->poly->notes[i];
        EXPECT_TRUE (p.startFrame < q.startFrame || (p.startFrame == q.startFrame && p.pitch <= q.pitch));
    }
}

TEST (PolyAnalysis, aStrikeOnARingingNoteStartsANewNoteOnlyForStruckStrings)
{
    // A steady loud organ note keeps the strengths referenced while a piano-like note decays
    // by 10 dB and is struck again.
    std::vector<float> take = organChord ({ 48 }, 0.1, 2.6, 0.2f);
    // Each strike lasts 1.2 s, so the first ends at 1.4 s, just where the second begins. No
    // silence separates them that could split the note by itself.
    for (double at : { 0.2, 1.4 })
        material::place (take, material::harmonicTone (signals::midiToHz (64), 1.2, rate, 8, 1.0, 0.003, 8.0, 0.15f),
                         at, rate);
    const auto struck = poly (take, true);
    const auto held = poly (take, false);
    show ("struck again, poly attack", *struck);
    show ("struck again, poly sustain", *held);
    auto countAt = [] (const Analysis& a, double midi) {
        int n = 0;
        for (const auto& note : a.notes)
            n += std::abs (note.centre - midi) < 0.3 ? 1 : 0;
        return n;
    };
    EXPECT_EQ (countAt (*struck, 64), 2);
    EXPECT_EQ (countAt (*struck, 48), 1);
    EXPECT_EQ (countAt (*held, 64), 1);
    EXPECT_EQ (countAt (*held, 48), 1);
    // The first strike starts near 0.2 s, so the limit of 1.0 s picks out the second.
    for (const auto& n : struck->notes)
        if (std::abs (n.centre - 64) < 0.3 && n.start > 1.0)
        {
            // The tolerance of 10 ms is tighter than one hop, which is 512 samples or 11.6 ms.
            EXPECT_NEAR (n.start, 1.4, 0.01) << "the onset is refined on the 1 ms level curve";
        }
}

TEST (PolyAnalysis, shortNotesAreKeptOnlyForStruckStrings)
{
    // A 30 ms blip spans about ten 11.6 ms frames: under the 0.12 s of held notes, over the
    // 0.06 s of struck ones, and alone in its frames it is at full strength.
    std::vector<float> take ((size_t) (1.0 * rate), 0.0f);
    // The blip is 1323 samples long, and a 4096-sample window touches it over 4096 + 1323 samples
    // of travel; divided by the hop of 512 that gives the ten or so frames.
    material::place (take, material::harmonicTone (signals::midiToHz (62), 0.03, rate, 8, 1.0, 0.002, 0.0, 0.2f), 0.4, rate);
    EXPECT_TRUE (poly (take, false)->notes.empty());
    const auto struck = poly (take, true);
    ASSERT_EQ (struck->notes.size(), 1u);
    EXPECT_GE (struck->notes[0].confidence, 0.7f);
    EXPECT_NEAR (struck->notes[0].centre, 62.0f, 0.3f);
}

TEST (PolyAnalysis, aNoteInterruptedBrieflyContinuesAndALongGapEndsIt)
{
    // A gap of 0.02 s is 882 samples, so any window over it still contains tone. A gap of 0.25 s
    // is 11025 samples, which leaves over a dozen consecutive frames with no tone.
    for (double gapSeconds : { 0.0, 0.02, 0.25 })
    {
        std::vector<float> take;
        material::place (take, material::harmonicTone (signals::midiToHz (60), 0.6, rate, 8, 1.0, 0.01, 0.0, 0.15f), 0.1, rate);
        material::place (take, material::harmonicTone (signals::midiToHz (60), 0.6, rate, 8, 1.0, 0.01, 0.0, 0.15f),
                         0.7 + gapSeconds, rate);
        take.resize (take.size() + (size_t) (0.2 * rate), 0.0f);
        const auto a = poly (take, false);
        EXPECT_EQ (a->notes.size(), gapSeconds > 0.1 ? 2u : 1u) << "gap " << gapSeconds;
    }
}

TEST (PolyAnalysis, edgesAndCancellation)
{
    const auto take = organChord ({ 60, 64 }, 0.1, 1.0);
    const auto base = baseOf (take);
    // With no samples or a rate of zero the caller gets the very same base object back, not a
    // copy. Without a base the result is null, which is also what cancelling returns.
    EXPECT_EQ (analysePolyphonic (nullptr, 100, rate, base, false, {}), base);
    EXPECT_EQ (analysePolyphonic (take.data(), (int64_t) take.size(), 0.0, base, false, {}), base);
    EXPECT_EQ (analysePolyphonic (take.data(), (int64_t) take.size(), rate, nullptr, false, {}), nullptr);

    // Shorter than one window: the base frames, no notes, an empty polyphonic part.
    const auto shortOne = analysePolyphonic (take.data(), 4095, rate, base, true, {});
    ASSERT_NE (shortOne, nullptr);
    EXPECT_TRUE (shortOne->notes.empty());
    ASSERT_NE (shortOne->poly, nullptr);
    EXPECT_TRUE (shortOne->poly->notes.empty());
    EXPECT_EQ (shortOne->frames.size(), base->frames.size());

    // Counts the full windows that fit at a hop of 512: 4608 samples would give two frames.
    const int64_t frames = ((int64_t) take.size() - 4096) / 512 + 1;
    int calls = 0;
    // The callback returns true to carry on. This one always does, so it merely counts how often
    // it is asked.
    EXPECT_NE (analysePolyphonic (take.data(), (int64_t) take.size(), rate, base, false, [&] { return ++calls > 0; }),
               nullptr);
    EXPECT_EQ (calls, frames + 1) << "asked once before anything and once per frame";
    // The stops fall on the check before any work, on the first frame and in the middle of the
    // frame loop. For 40, the callback agrees 39 times and refuses on the 40th.
    for (int stopAt : { 1, 2, 40 })
    {
        calls = 0;
        EXPECT_EQ (analysePolyphonic (take.data(), (int64_t) take.size(), rate, base, true,
                                      [&] { return ++calls < stopAt; }),
                   nullptr)
            << stopAt;
        EXPECT_EQ (calls, stopAt) << "nothing more is asked once it said no";
    }
}

TEST (PolyAnalysis, harmonicFitAndNearestPeak)
{
    std::vector<SpectralPeak> peaks;
    for (int h = 1; h <= 8; ++h)
        peaks.push_back ({ 200.0f * (float) h, 1.0f / (float) h, false });
    auto fit = harmonicFit (peaks, 200.0, 10.0, 8000.0);
    EXPECT_NEAR (fit.fundamental, 200.0, 1.0e-3);
    EXPECT_NEAR (fit.inharmonicity, 0.0, 1.0e-9);
    // Each partial adds its amplitude divided by the square root of its number, here 1 + 0.354 +
    // 0.192 and so on, about 1.93 in total.
    double expected = 0.0;
    for (int h = 1; h <= 8; ++h)
        expected += (1.0 / h) / std::sqrt ((double) h);
    EXPECT_NEAR (fit.salience, expected, 1.0e-5);
    // There is one slot per partial, twelve in all, whether or not a peak was found. Slot 0 is the
    // fundamental, and slots 8 to 11 stay at -1 because the list ends at the eighth partial.
    ASSERT_EQ (fit.peakIndices.size(), 12u);
    EXPECT_EQ (fit.peakIndices[0], 0);
    EXPECT_EQ (fit.peakIndices[8], -1);

    // A fundamental weaker than a tenth of the strongest partial scores nothing.
    auto weak = peaks;
    // A tenth of the strongest partial, now 0.6, is 0.06, so a fundamental of 0.05 falls just
    // below the limit.
    weak[0].amplitude = 0.05f;
    weak[1].amplitude = 0.6f;
    EXPECT_EQ (harmonicFit (weak, 200.0, 10.0, 8000.0).salience, 0.0);

    // Used partials count half, and the fundamental itself must be free.
    auto used = peaks;
    used[1].used = true;
    // The second partial normally adds 0.5 / sqrt(2), about 0.354. Marking it used takes away half
    // of that, so the sum drops from about 1.93 to 1.75.
    EXPECT_NEAR (harmonicFit (used, 200.0, 10.0, 8000.0).salience, expected - 0.5 * (0.5 / std::sqrt (2.0)), 1.0e-5);

    // Stiff-string partials lie sharp: sqrt(1 + B h^2) h F.
    std::vector<SpectralPeak> stiff;
    // With B = 0.0008 the tenth partial lies at about 1039 Hz instead of 1000, while the first
    // moves by only 0.04 Hz.
    for (int h = 1; h <= 10; ++h)
        stiff.push_back ({ (float) (100.0 * h * std::sqrt (1.0 + 0.0008 * h * h)), 1.0f, false });
    fit = harmonicFit (stiff, 100.0, 10.0, 8000.0);
    // The first estimate of F from the lowest partials is itself a little sharp, so B reads low.
    EXPECT_GT (fit.inharmonicity, 0.0004);
    EXPECT_LT (fit.inharmonicity, 0.0009);

    // The last argument says whether used peaks may be chosen. Without them, 100 and 120 are both
    // exactly 10 away from 110, which also shows that a peak right at the distance limit still
    // counts.
    const std::vector<SpectralPeak> row = { { 100.0f, 1.0f, false }, { 110.0f, 1.0f, true }, { 120.0f, 1.0f, false } };
    EXPECT_EQ (nearestPeak (row, 110.0, 10.0, true), 1);
    EXPECT_EQ (nearestPeak (row, 110.0, 10.0, false), 2) << "equal distance: the later peak";
    // The closest peaks are 5 away, beyond the limit of 4, so there is no match; an empty list
    // gives the same -1.
    EXPECT_EQ (nearestPeak (row, 105.0, 4.0, true), -1);
    EXPECT_EQ (nearestPeak (row, 100.0, 0.0, true), 0);
    EXPECT_EQ (nearestPeak ({}, 100.0, 10.0, true), -1);
}
