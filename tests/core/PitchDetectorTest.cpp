/*
 * Drives the pitch detector with generated signals and checks its buffer geometry, pitch accuracy,
 * voicing and octave decisions, jump guard and real-time behaviour. A test usually gets a
 * configured detector from makeDetector, builds a signal and passes both to runDetector, which
 * returns the published frames with the sample position where each one ended. The accuracy tests
 * go on to measure, which sets those frames against the generator's own pitch curve. A new frame
 * is signalled by the detector's newResult flag, and the reader has to clear it before the next
 * hop can be told apart.
 */
#include "core/dsp/PitchDetector.h"
#include "support/AudioThreadProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Results are stored by value next to their position, so a test can look back over the whole run
// after the detector has moved on.
struct Frame
{
    PitchDetector::Result result;
    PitchDetector::OutOfRange outside;
    size_t endSample = 0; // one past the newest sample of the window
};

// Feeds a signal in chunks of `chunk` samples and collects every published frame.
std::vector<Frame> runDetector (PitchDetector& detector, const std::vector<float>& signal, int chunk = 0)
{
    std::vector<Frame> frames;
    const int step = chunk > 0 ? chunk : detector.hop();
    size_t pos = 0;
    while (pos < signal.size())
    {
        // Cut each call so that it ends on a hop boundary, as the owners do.
        int n = std::min<int> (step, (int) (signal.size() - pos));
        // Without this cut a long call could cross several boundaries and publish once for all of
        // them, and endSample would miss the boundary. With a hop of 221, a chunk of 100 gives
        // calls of 100, 100 and 21, while a chunk above 221 gives whole hops.
        n = std::min (n, detector.hop() - detector.hopCounter());
        detector.process (signal.data() + pos, n);
        pos += (size_t) n;
        if (detector.newResult)
        {
            // Cleared here so that the next true value stands for a new frame and not for this one
            // read twice.
            detector.newResult = false;
            // pos has already moved past the samples just fed, which makes it one past the newest
            // sample in the window.
            frames.push_back ({ detector.result(), detector.outOfRange(), pos });
        }
    }
    return frames;
}

PitchDetector::Config processorConfig()
{
    PitchDetector::Config c;
    c.maxHz = 1400.0f;
    return c;
}

// The config is set before prepare, and rangeType is a plain field, so setVoiceRange has to follow
// the assignment for the range to reach the geometry. Type 1 is the general range.
PitchDetector makeDetector (double rate, PitchDetector::Config config = processorConfig(), int rangeType = 1)
{
    PitchDetector d;
    d.setConfig (config);
    d.prepare (rate, 512);
    d.rangeType = rangeType;
    d.setVoiceRange();
    return d;
}

// Adds two signals sample by sample. The first is taken by value, so the caller's copy stays as it
// was.
std::vector<float> mix (std::vector<float> a, const std::vector<float>& b)
{
    // Pads the shorter signal with silence; the loop below runs over all of b and would write past
    // the end of a shorter a.
    a.resize (std::max (a.size(), b.size()), 0.0f);
    for (size_t i = 0; i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

TEST (PitchDetector, geometryFollowsTheSampleRate)
{
    // The numbers hang together. The hop is 5 ms rounded (220.5 gives 221), the longest lag is one
    // period of 65 Hz rounded up (44100 / 65 = 678.5 gives 679), and the window is twice that lag,
    // 1,358. The undecimated FFT sizes are the first power of two that holds window plus lag: 1358
    // + 679 = 2037 fits 2,048, but 1478 + 739 = 2217 needs 4,096.
    struct Row
    {
        double rate;
        // window, hop and maxLagFull count input samples, while minLag and analysisWindow count
        // samples after decimation. At 176.4 kHz the window of 5,428 becomes 5428 / 4 = 1357, and
        // minLag is 44100 / 1400, rounded down to 31.
        int window, hop, maxLagFull, fftSize, minLag, decimation, analysisWindow;
        double analysisRate;
    };
    // minLag with the processor's 1,400 Hz ceiling.
    const Row rows[] = {
        { 44100.0, 1358, 221, 679, 2048, 31, 1, 1358, 44100.0 },
        { 48000.0, 1478, 240, 739, 4096, 34, 1, 1478, 48000.0 },
        { 96000.0, 2954, 480, 1477, 8192, 68, 1, 2954, 96000.0 },
        { 176400.0, 5428, 882, 2714, 2048, 31, 4, 1357, 44100.0 },
        { 192000.0, 5908, 960, 2954, 4096, 34, 4, 1477, 48000.0 },
    };
    for (const auto& row : rows)
    {
        auto d = makeDetector (row.rate);
        const auto& g = d.geometry();
        std::ostringstream where;
        where << "at " << row.rate << " Hz";
        SCOPED_TRACE (where.str());
        EXPECT_TRUE (d.isPrepared());
        EXPECT_EQ (g.windowLength, row.window);
        EXPECT_EQ (d.hop(), row.hop);
        EXPECT_EQ (d.maxLagFull(), row.maxLagFull);
        EXPECT_EQ (g.fftSize, row.fftSize);
        EXPECT_EQ (g.minLag, row.minLag);
        EXPECT_EQ (g.decimation, row.decimation);
        EXPECT_EQ (g.analysisWindow, row.analysisWindow);
        EXPECT_DOUBLE_EQ (g.analysisRate, row.analysisRate);
        // The general range starts at 65 Hz, the same limit that sets the longest lag, so the
        // range takes nothing off the search here.
        EXPECT_EQ (g.maxLag, g.maxLagAnalysis);
    }
}

TEST (PitchDetector, defaultsDescribeFortyFourOneKilohertzBeforePrepare)
{
    PitchDetector d;
    EXPECT_FALSE (d.isPrepared());
    EXPECT_EQ (d.geometry().windowLength, 1358);
    EXPECT_EQ (d.hop(), 221);
    EXPECT_EQ (d.maxLagFull(), 679);
    EXPECT_EQ (d.geometry().minLag, 44); // 1,000 Hz default ceiling
    EXPECT_EQ (d.rangeType, 1);

    // Not prepared: nothing happens.
    std::vector<float> x (4096, 0.1f);
    // 4,096 samples would cover 18 hops of 221 and leave 118 over, so a counter still at 0 shows
    // that the samples were not counted at all.
    d.process (x.data(), (int) x.size());
    EXPECT_FALSE (d.newResult);
    EXPECT_EQ (d.hopCounter(), 0);

    // A rate of 0 falls back to 44.1 kHz.
    d.prepare (0.0, 512);
    EXPECT_DOUBLE_EQ (d.geometry().sampleRate, 44100.0);
    EXPECT_EQ (d.geometry().minLag, 44);
}

TEST (PitchDetector, voiceRangeBoundsTheLagSearch)
{
    // low and high are the bounds of the range type alone; highHzWith1400 is the upper limit once
    // the config has its say. The ceiling of 1,400 Hz replaces the 1,000 Hz bound, but the 500 Hz
    // bound of type 0 stays. A lower bound of 130 Hz has a period of 44100 / 130 = 339.2 samples,
    // so a maxLag of 347 leaves a few lags beyond it.
    struct Row
    {
        int type;
        float low, high;
        int maxLag44k;
        float highHzWith1400;
    };
    const Row rows[] = {
        { 0, 65.0f, 500.0f, 679, 500.0f },
        { 1, 65.0f, 1000.0f, 679, 1400.0f },
        { 2, 130.0f, 1000.0f, 347, 1400.0f },
        { 7, 65.0f, 1000.0f, 679, 1400.0f }, // unknown types take the general range
        { -1, 65.0f, 1000.0f, 679, 1400.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("range type " + std::to_string (row.type));
        const auto [lo, hi] = vocalRangeBounds (row.type);
        EXPECT_EQ (lo, row.low);
        EXPECT_EQ (hi, row.high);
        auto d = makeDetector (44100.0, processorConfig(), row.type);
        EXPECT_EQ (d.geometry().maxLag, row.maxLag44k);
        EXPECT_EQ (d.geometry().lowHz, row.low);
        EXPECT_EQ (d.geometry().highHz, row.highHzWith1400);
    }

    // Without the range limit the whole lag range is searched.
    auto config = processorConfig();
    // Type 2 would stop the search at lag 347; with the limit off it reaches 679 again.
    config.limitLagToRange = false;
    auto d = makeDetector (44100.0, config, 2);
    EXPECT_EQ (d.geometry().maxLag, 679);
}

TEST (PitchDetector, highPassDesignMatchesTheRbjFormula)
{
    PitchDetector::Biquad f;
    PitchDetector::designHighPass (f, 50.0, 44100.0, 0.70710678);
    // The expected values are worked out in double precision and narrowed at the end, so the float
    // comparison is not blurred by rounding on the test's side.
    const double w0 = twoPi * 50.0 / 44100.0;
    const double alpha = std::sin (w0) / (2.0 * 0.70710678);
    const double a0 = 1.0 + alpha;
    EXPECT_FLOAT_EQ (f.b0, (float) ((1.0 + std::cos (w0)) / 2.0 / a0));
    EXPECT_FLOAT_EQ (f.b1, (float) (-(1.0 + std::cos (w0)) / a0));
    // The numerator has the pattern b, -2b, b. It sums to zero, which is what puts the zero of the
    // filter at DC.
    EXPECT_FLOAT_EQ (f.b2, f.b0);
    EXPECT_FLOAT_EQ (f.a1, (float) (-2.0 * std::cos (w0) / a0));
    EXPECT_FLOAT_EQ (f.a2, (float) ((1.0 - alpha) / a0));
    // DC is removed.
    EXPECT_NEAR ((f.b0 + f.b1 + f.b2) / (1.0f + f.a1 + f.a2), 0.0f, 1.0e-4f);

    // Each row spoils one argument: zero cutoff, zero rate, zero Q, negative cutoff. The design
    // must then fall back to a filter that passes its input unchanged, with b0 = 1 and the rest 0.
    const double bad[][3] = { { 0.0, 44100.0, 0.7 }, { 50.0, 0.0, 0.7 }, { 50.0, 44100.0, 0.0 }, { -1.0, 44100.0, 0.7 } };
    for (const auto& b : bad)
    {
        // Filled with nines so that the checks can pass only if the function really writes all
        // five coefficients.
        PitchDetector::Biquad g { 9, 9, 9, 9, 9 };
        PitchDetector::designHighPass (g, b[0], b[1], b[2]);
        EXPECT_EQ (g.b0, 1.0f);
        EXPECT_EQ (g.b1, 0.0f);
        EXPECT_EQ (g.b2, 0.0f);
        EXPECT_EQ (g.a1, 0.0f);
        EXPECT_EQ (g.a2, 0.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Accuracy on generated singing

namespace
{
// One singer: the melody in fractional MIDI notes, the vocal tract settings for the generator and
// the range type for the detector.
struct VoiceCase
{
    const char* name;
    std::vector<double> midiNotes; // sung back to back, each 0.55 s, with a pause after the second
    double formantScale;
    signals::Vowel vowel;
    int rangeType;
};

// The counts nest: voiced is part of frames, and within50 and octaveErrors are parts of voiced.
// Tests that compare within50 with frames therefore treat an unvoiced frame as a miss.
struct Accuracy
{
    int frames = 0;        // fully sung frames measured
    int voiced = 0;
    int within50 = 0;
    int octaveErrors = 0;  // more than 600 cents off
    double medianAbsCents = 0.0;
    double worstCents = 0.0;
};

signals::Voice makeSinging (const VoiceCase& vc, double rate, uint32_t seed)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.vowel = vc.vowel;
    spec.formantScale = vc.formantScale;
    spec.vibratoHz = 5.3;
    spec.vibratoCents = 35.0;
    spec.jitterCents = 6.0;
    spec.glideSeconds = 0.15;
    spec.breathLevel = 0.06;
    spec.level = 0.3;
    spec.seed = seed;
    // Five notes are laid out as 0.05 to 0.60 s, 0.60 to 1.15 s, then after the 0.2 s pause 1.35
    // to 1.90 s, 1.90 to 2.45 s and 2.45 to 3.00 s.
    double t = 0.05;
    for (size_t i = 0; i < vc.midiNotes.size(); ++i)
    {
        spec.notes.push_back ({ t, t + 0.55, vc.midiNotes[i] });
        t += 0.55;
        if (i == 1)
            t += 0.2; // a breath between phrases
    }
    return signals::makeVoice (spec);
}

// Compares each published frame with the generator's own pitch: the mean of the true
// pitch (in cents) over the frame's window. With the median of three the published
// pitch is that of the middle of the last three windows, so the truth is taken one hop
// earlier.
Accuracy measure (const signals::Voice& voice, PitchDetector& detector)
{
    // At 44.1 and 48 kHz the hop is shorter than 333 samples, so the calls are whole hops; at 96
    // kHz a hop of 480 arrives as 333 and then 147.
    const auto frames = runDetector (detector, voice.samples, 333);
    // The window is taken in input samples, not decimated ones, because endSample and trueHz are
    // indexed at the input rate.
    const int L = detector.geometry().windowLength;
    const int hop = detector.hop();
    const bool median = detector.getConfig().medianOfThree;
    Accuracy acc;
    std::vector<double> errors;
    for (const auto& f : frames)
    {
        // Signed, because the start of the first frames falls before sample 0; an unsigned
        // difference would wrap round and slip past the check below.
        const long end = (long) f.endSample;
        // With the median on, three windows one hop apart feed a frame, so the stretch it depends
        // on is two hops longer: 1358 + 2 * 221 = 1800 samples at 44.1 kHz.
        const long start = end - L - (median ? 2 * hop : 0);
        if (start < 0)
            continue;
        // A true pitch of 0 marks samples without singing. One such sample rules the frame out, as
        // there is no single right answer for a window that reaches into a pause.
        bool sung = true;
        for (long s = start; s < end && sung; ++s)
            sung = voice.trueHz[(size_t) s] > 0.0;
        if (! sung)
            continue;
        const long truthEnd = end - (median ? hop : 0);
        // The mean is taken on the MIDI scale, where equal musical steps weigh the same; a mean in
        // Hz would lean towards the upper half of a vibrato or glide.
        double sum = 0.0;
        for (long s = truthEnd - L; s < truthEnd; ++s)
            sum += signals::hzToMidi (voice.trueHz[(size_t) s]);
        const double truthHz = signals::midiToHz (sum / L);

        // Counted before the voicing check, so that a sung frame the detector rejects still lowers
        // the share of good frames.
        ++acc.frames;
        if (! f.result.voiced || f.result.hz <= 0.0f)
            continue;
        ++acc.voiced;
        const double err = signals::centsBetween (f.result.hz, truthHz);
        errors.push_back (std::abs (err));
        if (std::abs (err) <= 50.0)
            ++acc.within50;
        if (std::abs (err) > 600.0)
            ++acc.octaveErrors;
        acc.worstCents = std::max (acc.worstCents, std::abs (err));
    }
    // The median covers voiced frames, since an unvoiced one has no error in cents to add.
    acc.medianAbsCents = signals::median (errors);
    return acc;
}

// The table is built once, and the reference stays valid for the whole program. Other tests pick
// entries by index, so a change of order changes which voices they use.
const std::vector<VoiceCase>& voiceCases()
{
    // The notes run from 39.7, about 81 Hz, to 83.15, about 996 Hz. The top note nearly touches
    // the 1,000 Hz bound, so its vibrato needs the room that the 1,400 Hz ceiling gives. The last
    // number is the range type.
    static const std::vector<VoiceCase> cases = {
        { "low male", { 39.7, 43.35, 41.2, 46.8, 44.6 }, 0.9, signals::Vowel::o, 1 },
        { "baritone", { 47.3, 52.8, 50.45, 55.2, 57.7 }, 0.95, signals::Vowel::a, 1 },
        { "tenor", { 55.6, 60.3, 64.15, 62.7, 59.4 }, 1.0, signals::Vowel::e, 1 },
        { "alto", { 62.4, 65.75, 69.2, 67.1, 71.35 }, 1.08, signals::Vowel::a, 1 },
        { "soprano", { 72.4, 76.3, 79.6, 81.0, 83.15 }, 1.15, signals::Vowel::a, 1 },
        { "soprano in the soprano range", { 69.3, 74.8, 81.0, 78.2, 83.0 }, 1.15, signals::Vowel::o, 2 },
        { "low male in the low range", { 39.9, 44.3, 42.1, 47.6, 49.2 }, 0.9, signals::Vowel::a, 0 },
    };
    return cases;
}
} // namespace

// The parameter is the sample rate in Hz.
class PitchDetectorAccuracy : public ::testing::TestWithParam<double>
{
};

TEST_P (PitchDetectorAccuracy, sungVoicesAreTrackedWithinFiftyCentsWithoutOctaveErrors)
{
    const double rate = GetParam();
    // Fixed start and one step per run: the voices differ from run to run within the test, yet a
    // failure can be repeated exactly.
    uint32_t seed = 11;
    for (const auto& vc : voiceCases())
    {
        for (const bool median : { true, false })
        {
            auto config = processorConfig();
            config.medianOfThree = median;
            auto detector = makeDetector (rate, config, vc.rangeType);
            const auto voice = makeSinging (vc, rate, seed++);
            const auto acc = measure (voice, detector);

            // The summary is made before the first check, so it appears in failure messages and is
            // also kept as a test property when everything passes.
            std::ostringstream what;
            what << vc.name << " at " << rate << " Hz, median of three " << (median ? "on" : "off") << ": "
                 << acc.frames << " frames, " << acc.voiced << " voiced, " << acc.within50 << " within 50 cents, "
                 << acc.octaveErrors << " octave errors, median error " << acc.medianAbsCents << " cents, worst "
                 << acc.worstCents << " cents";
            SCOPED_TRACE (what.str());
            RecordProperty (std::string (vc.name) + (median ? " median" : " live"), what.str());
            // The notes last 2.75 s, or about 550 hops of 5 ms. This floor leaves room for windows
            // that touch a pause and stops the shares below from being judged on a handful of
            // frames.
            ASSERT_GT (acc.frames, 300);
            // With 500 frames, 495 must be voiced and within 50 cents, which leaves 5 for misses
            // of either kind.
            EXPECT_GE (acc.within50, (int) std::ceil (0.99 * acc.frames));
            EXPECT_EQ (acc.octaveErrors, 0);
            EXPECT_LE (acc.medianAbsCents, 2.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, PitchDetectorAccuracy, ::testing::Values (44100.0, 48000.0));

TEST (PitchDetector, decimatedRatesTrackSungVoices)
{
    uint32_t seed = 101;
    // Going by the geometry table, 96 kHz is still analysed at its full rate, while the two higher
    // rates are analysed at a quarter of theirs. The three indices take the low male, the tenor
    // and the soprano, so both ends of the pitch range are covered.
    for (const double rate : { 96000.0, 176400.0, 192000.0 })
        for (const size_t index : { (size_t) 0, (size_t) 2, (size_t) 4 })
        {
            const auto& vc = voiceCases()[index];
            auto detector = makeDetector (rate, processorConfig(), vc.rangeType);
            const auto voice = makeSinging (vc, rate, seed++);
            const auto acc = measure (voice, detector);
            std::ostringstream what;
            what << vc.name << " at " << rate << " Hz: " << acc.frames << " frames, " << acc.within50
                 << " within 50 cents, median " << acc.medianAbsCents << " cents";
            SCOPED_TRACE (what.str());
            ASSERT_GT (acc.frames, 300);
            EXPECT_GE (acc.within50, (int) std::ceil (0.99 * acc.frames));
            EXPECT_EQ (acc.octaveErrors, 0);
            EXPECT_LE (acc.medianAbsCents, 2.0);
        }
}

TEST (PitchDetector, sopranoAt880IsNeverReportedAnOctaveAway)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto vowel : { signals::Vowel::a, signals::Vowel::i, signals::Vowel::u })
        {
            auto detector = makeDetector (rate);
            const auto voice = signals::makeSteadyVowel (880.0, 1.5, rate, vowel);
            const auto frames = runDetector (detector, voice.samples);
            // The end of the note is worked out from its length, not from samples.size(), so any
            // samples after the note stay out of the count.
            const size_t noteEnd = (size_t) (1.5 * rate);
            // Reach of the median of three: one window plus two hops, 1,800 samples at 44.1 kHz.
            // Earlier frames do not yet have three full windows behind them.
            const size_t span = (size_t) (detector.geometry().windowLength + 2 * detector.hop());
            int voiced = 0, sung = 0;
            for (const auto& f : frames)
            {
                // Frames whose three windows all lie inside the note.
                if (f.endSample > noteEnd || f.endSample < span)
                    continue;
                ++sung;
                if (! f.result.voiced)
                    continue;
                ++voiced;
                EXPECT_NEAR (signals::centsBetween (f.result.hz, 880.0), 0.0, 20.0) << "rate " << rate << " end " << f.endSample << " of " << voice.samples.size() << " clarity " << f.result.clarity;
            }
            // Inside a steady note no frame may be dropped. The next check keeps this from passing
            // on too few frames: at 44.1 kHz the boundaries 9 to 299 lie in the note, which makes
            // 291.
            EXPECT_EQ (voiced, sung);
            EXPECT_GT (sung, 250);
        }
}

namespace
{
// Adds the counts of several runs. The median and the worst error are left alone, because a median
// cannot be had by adding medians; the callers judge by counts.
void addUp (Accuracy& sum, const Accuracy& acc)
{
    sum.frames += acc.frames;
    sum.voiced += acc.voiced;
    sum.within50 += acc.within50;
    sum.octaveErrors += acc.octaveErrors;
}
} // namespace

// High voices on every vowel, with and without vibrato, at both common rates and in both the
// general and the soprano range: the live detector may not read them an octave low.
TEST (PitchDetector, sopranoLinesAreNotReadAnOctaveOff)
{
    // Setting the variable prints the summary for passing cases too; the checks are the same
    // either way.
    const bool show = std::getenv ("TESSIVO_SHOW_OCTAVES") != nullptr;
    for (const auto& sc : signals::sopranoCases())
    {
        // The counts are pooled over all seeds, because a limit of half a percent says little
        // about the frames of a single short line.
        Accuracy sum;
        for (const uint32_t seed : signals::sopranoSeeds())
        {
            auto detector = makeDetector (sc.sampleRate, processorConfig(), sc.rangeType);
            const auto voice = signals::makeVoice (signals::sopranoLine (sc.sampleRate, sc.vowel, sc.vibratoCents, seed));
            addUp (sum, measure (voice, detector));
        }
        std::ostringstream what;
        // max (1, ...) keeps the percentage defined when no frame is voiced.
        what << sc.label << ": " << sum.frames << " frames, " << sum.voiced << " voiced, " << sum.octaveErrors
             << " octave off (" << 100.0 * sum.octaveErrors / std::max (1, sum.voiced) << " %), " << sum.within50
             << " within 50 cents";
        SCOPED_TRACE (what.str());
        if (show)
            std::printf ("%s\n", what.str().c_str());
        ASSERT_GT (sum.frames, 1000);
        // Out of 2,000 voiced frames, 10 may be more than 600 cents off.
        EXPECT_LE (sum.octaveErrors, (int) std::floor (0.005 * sum.voiced));
        // Keeps the detector from meeting the octave limit simply by calling the difficult frames
        // unvoiced.
        EXPECT_GE (sum.voiced, (int) std::ceil (0.95 * sum.frames));
        EXPECT_GE (sum.within50, (int) std::ceil (0.95 * sum.frames));
    }
}

// Breath noise 22 dB under an alto line: a frame the detector cannot trust is unvoiced rather
// than an octave or a twelfth low.
TEST (PitchDetector, breathyAltoIsNeverReadAnOctaveOrATwelfthLow)
{
    const bool show = std::getenv ("TESSIVO_SHOW_OCTAVES") != nullptr;
    for (const double rate : { 44100.0, 48000.0 })
    {
        Accuracy sum;
        for (const uint32_t seed : { 1u, 2u, 3u, 4u })
        {
            auto detector = makeDetector (rate);
            auto voice = signals::makeVoice (signals::altoLine (rate, seed));
            signals::addBreath (voice, -22.0, seed + 40);
            addUp (sum, measure (voice, detector));
        }
        std::ostringstream what;
        // octaveErrors covers both intervals, since it counts anything more than 600 cents off: an
        // octave is 1,200 cents and a twelfth about 1,902.
        what << "breathy alto at " << rate << " Hz: " << sum.frames << " frames, " << sum.voiced << " voiced, "
             << sum.octaveErrors << " octave or twelfth off, " << sum.within50 << " within 50 cents";
        SCOPED_TRACE (what.str());
        if (show)
            std::printf ("%s\n", what.str().c_str());
        ASSERT_GT (sum.frames, 1000);
        EXPECT_LE (sum.octaveErrors, (int) std::floor (0.005 * sum.voiced));
        // Lower than the 95 % asked of the soprano lines, because rejecting a noisy frame is
        // allowed here and misreading it is not.
        EXPECT_GE (sum.voiced, (int) std::ceil (0.85 * sum.frames));
    }
}

// Two voices on one note a quarter of a semitone apart (a doubled or layered vocal) beat: where
// they cancel, the waveform changes within the window and the NSDF falls a little more at every
// further multiple of the period. The period keeps its support and the frame its pitch, rather
// than the frame going to a multiple of the period and then unvoiced.
TEST (PitchDetector, beatingLayeredVoicesKeepTheirPitch)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        // A detune of 25 cents puts the second voice near 669.6 Hz, so the pair beats about 9.6
        // times a second. The levels 0.3 and 0.27 differ, so at the weakest point some of the tone
        // is left.
        const double hz = 660.0, detuneCents = 25.0;
        auto voice = signals::makeSteadyVowel (hz, 1.5, rate, signals::Vowel::u, 0.3f).samples;
        const auto layer = signals::makeSteadyVowel (hz * std::pow (2.0, detuneCents / 1200.0), 1.5, rate,
                                                     signals::Vowel::u, 0.27f).samples;
        for (size_t i = 0; i < voice.size() && i < layer.size(); ++i)
            voice[i] += layer[i];
        // The pitch halfway between the two on the cents scale, about 664.8 Hz: 12.5 cents above
        // the lower voice, hence 2400 in the divisor.
        const double heard = hz * std::pow (2.0, detuneCents / 2400.0);
        auto detector = makeDetector (rate);
        int judged = 0, lost = 0;
        for (const auto& f : runDetector (detector, voice))
        {
            // Windows inside the held note, at any level above -40 dB.
            if (f.endSample < (size_t) (0.1 * rate) || f.endSample > (size_t) (1.45 * rate) || f.result.rms < 0.01f)
                continue;
            ++judged;
            // The condition takes in the whole && expression, so a frame counts as lost if it is
            // unvoiced or 50 cents or more away.
            lost += f.result.voiced && std::abs (signals::centsBetween (f.result.hz, heard)) < 50.0 ? 0 : 1;
        }
        EXPECT_GT (judged, 250) << rate;
        // Integer division: with about 270 frames judged, 2 may be lost.
        EXPECT_LE (lost, judged / 100) << rate << ": frames unvoiced or off the pitch";
    }
}

TEST (PitchDetector, noiseAndSilenceAreUnvoiced)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        struct Row
        {
            const char* name;
            std::vector<float> signal;
        };
        // The hum is perfectly periodic, so its low level is the one thing that can make it
        // unvoiced. The other sounds, apart from the silence, are loud enough and have to fail for
        // want of a clear period.
        const Row rows[] = {
            { "silence", std::vector<float> ((size_t) rate, 0.0f) },
            { "white noise", signals::whiteNoise (1.0, rate, 0.3f) },
            { "sibilant", signals::bandNoise (1.0, rate, 4000.0, 10000.0, 0.3f) },
            { "fricative", signals::bandNoise (1.0, rate, 1000.0, 8000.0, 0.3f, 3) },
            { "breath", signals::bandNoise (1.0, rate, 300.0, 3000.0, 0.2f, 5) },
            { "quiet hum below -60 dB", signals::sine (200.0, 1.0, rate, 0.0005f) },
        };
        for (const auto& row : rows)
        {
            // A new detector for each sound, so that no tracking state carries over from the one
            // before.
            auto detector = makeDetector (rate);
            const auto frames = runDetector (detector, row.signal);
            int voiced = 0;
            for (const auto& f : frames)
                voiced += f.result.voiced ? 1 : 0;
            EXPECT_EQ (voiced, 0) << row.name << " at " << rate << " Hz";
            // One second holds about 200 hops, less the few needed to fill the window, so a count
            // of zero voiced frames rests on real output.
            EXPECT_GT (frames.size(), 150u);
        }
    }
}

TEST (PitchDetector, silenceGivesAnEmptyFrameEveryHopOnceTheWindowIsFull)
{
    auto detector = makeDetector (44100.0);
    const std::vector<float> hop ((size_t) detector.hop(), 0.0f);
    // 1,358 samples fill the window at the seventh boundary (7 * 221 = 1,547).
    for (int i = 1; i <= 20; ++i)
    {
        detector.process (hop.data(), (int) hop.size());
        // Checks both sides: six hops are 1,326 samples and must publish nothing, and from the
        // seventh on each hop must publish.
        EXPECT_EQ (detector.newResult, i >= 7) << "hop " << i;
        if (detector.newResult)
        {
            const auto& r = detector.result();
            EXPECT_EQ (r.hz, 0.0f);
            EXPECT_EQ (r.clarity, 0.0f);
            EXPECT_FALSE (r.voiced);
            // A silent frame still counts as analysed; its zeros are the outcome and not a sign
            // that the work was skipped.
            EXPECT_TRUE (r.analysed);
            EXPECT_EQ (r.rms, 0.0f);
        }
        detector.newResult = false;
    }
}

TEST (PitchDetector, nonFiniteInputIsSilenceAndLeavesNoTrace)
{
    auto detector = makeDetector (48000.0);
    // 4,800 samples make 20 hops at 48 kHz, well beyond the window, so the detector publishes
    // frames built from nothing but NaN and infinity.
    std::vector<float> bad (4800, std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0; i < bad.size(); i += 3)
        bad[i] = std::numeric_limits<float>::infinity();
    const auto badFrames = runDetector (detector, bad);
    ASSERT_FALSE (badFrames.empty());
    for (const auto& f : badFrames)
    {
        EXPECT_FALSE (f.result.voiced);
        EXPECT_EQ (f.result.hz, 0.0f);
        EXPECT_EQ (f.result.rms, 0.0f);
    }
    // The same detector goes on without a reset. A NaN kept in a recursive filter or a running sum
    // would spoil everything after it, so a correct pitch here shows that none was kept.
    const auto voice = signals::makeSteadyVowel (220.0, 0.5, 48000.0);
    const auto frames = runDetector (detector, voice.samples);
    ASSERT_GT (frames.size(), 60u);
    // Twenty frames before the end is about 100 ms, clear of the end of the note. The size check
    // above keeps the index valid.
    const auto& last = frames[frames.size() - 20].result;
    EXPECT_TRUE (last.voiced);
    EXPECT_NEAR (signals::centsBetween (last.hz, 220.0), 0.0, 5.0);
}

TEST (PitchDetector, chunkingDoesNotChangeTheResults)
{
    const auto voice = makeSinging (voiceCases()[2], 44100.0, 5);
    auto reference = makeDetector (44100.0);
    const auto expected = runDetector (reference, voice.samples, reference.hop());
    // The first three sizes split the hop of 221 over several calls. runDetector cuts 480 down to
    // whole hops, so that run has the same calls as the reference.
    for (const int chunk : { 1, 37, 100, 480 })
    {
        auto detector = makeDetector (44100.0);
        const auto frames = runDetector (detector, voice.samples, chunk);
        // The comparisons below are exact, with no tolerance: how a hop is split must not change
        // even the last bit of a result.
        ASSERT_EQ (frames.size(), expected.size()) << "chunk " << chunk;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            ASSERT_EQ (frames[i].endSample, expected[i].endSample);
            ASSERT_EQ (frames[i].result.hz, expected[i].result.hz) << "chunk " << chunk << " frame " << i;
            ASSERT_EQ (frames[i].result.voiced, expected[i].result.voiced);
            ASSERT_EQ (frames[i].result.clarity, expected[i].result.clarity);
        }
    }

    // One call much longer than the window publishes only the last hop of it.
    auto detector = makeDetector (44100.0);
    const int hop = detector.hop();
    const int length = hop * 40;
    detector.process (voice.samples.data(), length);
    EXPECT_TRUE (detector.newResult);
    EXPECT_EQ (detector.hopCounter(), 0);
    // The first frame comes at boundary 7 and has index 0, so the frame of boundary 40 has index
    // 33. Equality shows that the single long call ended in the same state as 40 short ones.
    EXPECT_EQ (detector.result().hz, expected[40 - 7].result.hz);
    detector.process (voice.samples.data() + length, 100);
    EXPECT_EQ (detector.hopCounter(), 100);
}

TEST (PitchDetector, resetForgetsTheWindowAndTheTracking)
{
    auto detector = makeDetector (44100.0);
    const auto voice = signals::makeSteadyVowel (300.0, 0.5, 44100.0);
    std::vector<float> sung (voice.samples.begin(), voice.samples.begin() + 44100 * 4 / 10);
    runDetector (detector, sung, 100);
    // The 17,640 samples before this are 79 hops and 181 samples. Another 50 cross boundary 80 and
    // leave the counter at 10, so reset meets a pending flag and a hop in progress, and has to
    // clear both.
    detector.process (sung.data(), 50);
    EXPECT_TRUE (detector.result().voiced);
    detector.reset();
    EXPECT_FALSE (detector.newResult);
    EXPECT_FALSE (detector.result().voiced);
    EXPECT_EQ (detector.result().hz, 0.0f);
    EXPECT_EQ (detector.hopCounter(), 0);
    // A full window is needed again before the first estimate.
    const std::vector<float> hop ((size_t) detector.hop(), 0.1f);
    // Six hops are 1,326 samples, short of the 1,358 in a window. Had old samples survived the
    // reset, a frame would come out here.
    for (int i = 0; i < 6; ++i)
        detector.process (hop.data(), (int) hop.size());
    EXPECT_FALSE (detector.newResult);
}

// ---------------------------------------------------------------------------------------------
// Octave decisions

namespace
{
// A 150 Hz tone with a weak 75 Hz component: the strength of the lower component
// decides whether twice the period wins.
std::vector<float> toneWithSubharmonic (double rate, double subLevel)
{
    std::vector<float> x ((size_t) (0.5 * rate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        // subLevel is relative to the 150 Hz tone, so 0.3 means an amplitude of 0.09. Without the
        // sub the wave repeats every 44100 / 150 = 294 samples; with it, strictly every 588, which
        // is still inside the longest lag of 679. The 300 Hz part fits both periods and favours
        // neither.
        const double t = (double) i / rate;
        x[i] = (float) (0.3 * std::sin (twoPi * 150.0 * t) + 0.3 * subLevel * std::sin (twoPi * 75.0 * t + 0.4)
                        + 0.1 * std::sin (twoPi * 300.0 * t + 1.0));
    }
    return x;
}

// Takes the last frame, when any start-up effect is long past, and returns 0 if nothing was
// published. The pitch is returned whether or not the frame is voiced.
float settledPitch (PitchDetector& detector, const std::vector<float>& x)
{
    const auto frames = runDetector (detector, x);
    return frames.empty() ? 0.0f : frames.back().result.hz;
}
} // namespace

TEST (PitchDetector, octaveDownNeedsTheMarginAndAlternatingPeriodsDoubleTheLag)
{
    struct Row
    {
        double subLevel;
        bool octaveDownCheck;
        double expectedHz;
    };
    // The second and fourth rows share one signal and differ in the check alone, so the weak sub
    // must be resisted by both ways of deciding.
    const Row rows[] = {
        { 0.0, true, 150.0 },
        { 0.05, true, 150.0 },  // advantage at twice the period below the margin
        { 0.3, true, 75.0 },    // clear advantage: octave down
        { 0.05, false, 150.0 }, // periods hardly differ: no alternation
        { 0.6, false, 75.0 },   // consecutive periods differ: the alternating test doubles the lag
    };
    for (const auto& row : rows)
    {
        auto config = processorConfig();
        config.octaveDownCheck = row.octaveDownCheck;
        // Off so that the pitch is the estimate of a single frame and not a choice among three.
        config.medianOfThree = false;
        auto detector = makeDetector (44100.0, config);
        const float hz = settledPitch (detector, toneWithSubharmonic (44100.0, row.subLevel));
        EXPECT_NEAR (hz, row.expectedHz, row.expectedHz * 0.01)
            << "sub level " << row.subLevel << ", octave-down check " << row.octaveDownCheck;
    }
}

TEST (PitchDetector, voiceBelowTheSopranoRangeIsUnvoicedAndReportedOutOfRange)
{
    auto detector = makeDetector (44100.0, processorConfig(), 2);
    EXPECT_EQ (detector.geometry().maxLag, 347);
    // 98 Hz has a period of 450 samples at 44.1 kHz: beyond the soprano limit of 347 but within
    // the full 679, so it can be found outside the range and still not be tracked.
    const auto voice = signals::makeSteadyVowel (98.0, 1.0, 44100.0, signals::Vowel::o);
    const auto frames = runDetector (detector, voice.samples);
    int voiced = 0, candidates = 0, counted = 0;
    // Leaves out ten frames at either end, where the note starts and stops. Adding to i instead of
    // subtracting from size() avoids an unsigned wrap on a short list.
    for (size_t i = 10; i + 10 < frames.size(); ++i)
    {
        ++counted;
        voiced += frames[i].result.voiced ? 1 : 0;
        // A pitch above 0 marks a candidate outside the range; with none the field stays 0, as the
        // general-range check at the end shows.
        if (frames[i].outside.hz > 0.0f)
        {
            ++candidates;
            EXPECT_NEAR (frames[i].outside.hz, 98.0f, 2.0f);
            EXPECT_GE (frames[i].outside.clarity, 0.4f);
            EXPECT_EQ (frames[i].outside.voiced, false);
        }
    }
    EXPECT_EQ (voiced, 0);
    EXPECT_GT (candidates, counted * 9 / 10);

    // The general range tracks the same voice.
    auto general = makeDetector (44100.0, processorConfig(), 1);
    const auto generalFrames = runDetector (general, voice.samples);
    EXPECT_TRUE (generalFrames[generalFrames.size() - 20].result.voiced);
    EXPECT_NEAR (generalFrames[generalFrames.size() - 20].result.hz, 98.0f, 1.0f);
    EXPECT_EQ (generalFrames[generalFrames.size() - 20].outside.hz, 0.0f);
}

TEST (PitchDetector, pitchAboveTheLowMaleRangeIsPublishedUnvoiced)
{
    auto detector = makeDetector (44100.0, processorConfig(), 0);
    const auto voice = signals::makeSteadyVowel (660.0, 0.6, 44100.0);
    const auto frames = runDetector (detector, voice.samples);
    const auto& r = frames[frames.size() - 20].result;
    EXPECT_FALSE (r.voiced);
    // Above the 500 Hz bound the pitch stays in the main result with high clarity, and voiced
    // alone tells a reader not to use it.
    EXPECT_NEAR (r.hz, 660.0f, 5.0f);
    EXPECT_GT (r.clarity, 0.8f);
}

// ---------------------------------------------------------------------------------------------
// Jump guard

namespace
{
std::vector<float> noisyTone (double hz, double seconds, double rate, uint32_t seed)
{
    // Noise lowers the clarity below the jump guard's 0.9.
    return mix (signals::sine (hz, seconds, rate, 0.3f), signals::whiteNoise (seconds, rate, 0.14f, seed));
}
} // namespace

TEST (PitchDetector, jumpGuardHoldsTwoHopsAndAcceptsTheThird)
{
    const double rate = 44100.0;
    const auto low = noisyTone (200.0, 0.4, rate, 1);
    const auto high = noisyTone (480.0, 0.3, rate, 2);
    const auto back = noisyTone (201.0, 0.3, rate, 3);
    const auto signal = concat (concat (low, high), back);

    auto config = processorConfig();
    // The median would delay and hide single frames; without it each frame shows the guard's own
    // decision.
    config.medianOfThree = false;
    auto unguardedConfig = config;
    unguardedConfig.jumpGuard = false;
    auto guarded = makeDetector (rate, config);
    auto unguarded = makeDetector (rate, unguardedConfig);
    const auto g = runDetector (guarded, signal);
    const auto u = runDetector (unguarded, signal);
    // Both runs cut the signal at the same boundaries, so one index means the same moment in g and
    // u.
    ASSERT_EQ (g.size(), u.size());

    // The estimator itself (guard off) finds the new pitch at some hop; the guard
    // reports that hop and the next unvoiced and accepts the third.
    size_t first = 0;
    for (size_t i = 0; i < u.size(); ++i)
        if (u[i].result.voiced && std::abs (signals::centsBetween (u[i].result.hz, 480.0)) < 50.0)
        {
            first = i;
            break;
        }
    ASSERT_GT (first, 0u);
    // The guard questions jumps of low clarity. At 0.9 or more this jump would pass, and the
    // checks below would not test the hold.
    ASSERT_LT (u[first].result.clarity, 0.9f);
    // The unguarded detector is sure of the new pitch for three frames in a row, so an unvoiced
    // frame in g at these places is the work of the guard.
    for (size_t i = first; i < first + 3; ++i)
        ASSERT_TRUE (u[i].result.voiced && std::abs (signals::centsBetween (u[i].result.hz, 480.0)) < 50.0);
    // Finds the last frame that ends within the low tone. The tone has 17,640 samples, so that is
    // boundary 79, at sample 17,459 and index 72.
    size_t lastLow = 0;
    while (g[lastLow + 1].endSample <= low.size())
        ++lastLow;
    EXPECT_TRUE (g[lastLow].result.voiced);
    EXPECT_NEAR (g[lastLow].result.hz, 200.0f, 3.0f);
    EXPECT_FALSE (g[first].result.voiced);
    EXPECT_FALSE (g[first + 1].result.voiced);
    EXPECT_TRUE (g[first + 2].result.voiced);
    EXPECT_NEAR (g[first + 2].result.hz, 480.0f, 5.0f);
    // Unvoiced frames still carry the estimate.
    EXPECT_NEAR (g[first].result.hz, 480.0f, 5.0f);

    // Back to within 0.75 semitone of the pitch that was left: accepted at once.
    size_t backFirst = 0;
    // Starts after the three frames of the first jump. 201 Hz is about 9 cents from the 200 Hz
    // that was left, well inside the 75 cents that let a return through.
    for (size_t i = first + 3; i < u.size(); ++i)
        if (u[i].result.voiced && std::abs (signals::centsBetween (u[i].result.hz, 201.0)) < 50.0)
        {
            backFirst = i;
            break;
        }
    ASSERT_GT (backFirst, first);
    EXPECT_TRUE (g[backFirst].result.voiced);
    EXPECT_NEAR (g[backFirst].result.hz, 201.0f, 3.0f);
}

TEST (PitchDetector, jumpGuardLetsSureOrFreshJumpsThrough)
{
    // Every frame whose window lies wholly in the new tone is voiced at once: the
    // transition frames (windows holding both tones) may be questioned, the new pitch
    // itself is not.
    const double rate = 44100.0;
    // 250 ms, comfortably longer than the 100 ms after which the last pitch is forgotten.
    const auto silence = std::vector<float> ((size_t) (0.25 * rate), 0.0f);
    struct Row
    {
        const char* name;
        std::vector<float> before;
        std::vector<float> after;
        float jumpSemitones;
        double newHz;
    };
    const Row rows[] = {
        // Clean tones have clarity above 0.9: the jump is not questioned.
        { "clear jump", signals::sine (200.0, 0.4, rate, 0.3f), signals::sine (480.0, 0.3, rate, 0.3f), 10.0f, 480.0 },
        // After 100 ms without voice the last pitch is forgotten.
        { "after a pause", concat (noisyTone (200.0, 0.4, rate, 6), silence), noisyTone (480.0, 0.3, rate, 7), 10.0f,
          480.0 },
    };
    for (const auto& row : rows)
    {
        auto config = processorConfig();
        config.medianOfThree = false;
        // 200 to 480 Hz is about 15.2 semitones, above the threshold of 10 in both rows, so the
        // frames pass because of their clarity or the pause and not because the step is small.
        config.jumpSemitones = row.jumpSemitones;
        auto detector = makeDetector (rate, config);
        const auto frames = runDetector (detector, concat (row.before, row.after));
        int checked = 0;
        for (const auto& f : frames)
        {
            if (f.endSample < row.before.size() + (size_t) detector.geometry().windowLength
                || f.endSample > row.before.size() + row.after.size())
                continue;
            ++checked;
            EXPECT_TRUE (f.result.voiced) << row.name << " at sample " << f.endSample;
            EXPECT_NEAR (f.result.hz, row.newHz, row.newHz * 0.03) << row.name; // noise blurs the peak
        }
        // The new tone has 13,230 samples; less one window that leaves about 53 hops to check.
        EXPECT_GT (checked, 40) << row.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Real-time safety

TEST (PitchDetector, processAllocatesAndLocksNothing)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto detector = makeDetector (rate);
        const auto voice = makeSinging (voiceCases()[3], rate, 3);
        auto noise = signals::whiteNoise (0.5, rate, 0.2f);
        std::vector<float> signal = concat (voice.samples, noise);
        int published = 0;
        // Counting starts here, after the detector is prepared and the signals are built, so that
        // their allocations stay out of it.
        probe::Scope scope;
        // Blocks of 128 are shorter than the smallest hop, 221, so a call crosses at most one
        // boundary and no frame is missed in the count.
        for (size_t pos = 0; pos < signal.size(); pos += 128)
        {
            const int n = (int) std::min<size_t> (128, signal.size() - pos);
            detector.process (signal.data() + pos, n);
            published += detector.newResult ? 1 : 0;
            detector.newResult = false;
            // 8,192 is 64 blocks, so this runs at the first block and at every 64th after it. It
            // steps the range through 0, 1 and 2 and flips the median between process calls, which
            // holds these setters to the same rule as process.
            if (pos % 8192 == 0)
            {
                detector.rangeType = (int) (pos / 8192) % 3;
                detector.setVoiceRange();
                auto c = detector.getConfig();
                c.medianOfThree = ! c.medianOfThree;
                detector.setConfig (c);
            }
        }
        // Still inside the counted stretch, so reset may not allocate or lock either.
        detector.reset();
        // Read before the checks, so that nothing the test framework does is counted.
        const auto counts = scope.finish();
        EXPECT_EQ (counts.allocations, 0) << rate;
        EXPECT_EQ (counts.locks, 0) << rate;
        EXPECT_GT (published, 100);
    }
}
