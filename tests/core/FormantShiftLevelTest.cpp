#include "ProcessorRig.h"
#include "support/RecordedVoice.h"
#include "support/Clicks.h"
#include "support/GlottalSynth.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <tuple>
#include <iostream>
#include <string>
#include <vector>

namespace
{
struct SustainedVowel
{
    std::string name;
    std::vector<float> samples;
};

// Held vowels at 48 kHz, 3 s long: a generated sung "aah" and, where the renderer is installed,
// the recorded solo "ooh" voice and the "aah" choir.
std::vector<SustainedVowel> sustainedVowels (double rate)
{
    std::vector<SustainedVowel> vowels;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.05, 2.95, 52.0 } };
    spec.vibratoCents = 20.0;
    vowels.push_back ({ "generated aah E3", signals::makeVoice (spec).samples });
    if (const auto why = signals::recordedVoiceUnavailable(); ! why.empty())
    {
        // Measured on the generated vowel alone; said, and a failure where the run requires more.
        if (signals::recordedVoiceRequired())
            ADD_FAILURE() << why << " (this run requires " << testneeds::recordedVoices << ": TESSIVO_REQUIRE)";
        else
            std::cout << "[  NOTE    ] the recorded vowels are left out: " << why << '\n';
    }
    else
        for (const auto& [program, midi, name] : { std::tuple { signals::gmVoiceOohs, 62, "recorded ooh D4" },
                                                   std::tuple { signals::gmChoirAahs, 57, "recorded choir A3" } })
        {
            signals::RecordedVoiceSpec recorded;
            recorded.program = program;
            recorded.sampleRate = rate;
            recorded.notes = { { 0.1, 2.9, midi, 0.0 } };
            signals::RecordedVoice voice;
            std::string error;
            EXPECT_TRUE (signals::renderRecordedVoice (recorded, voice, error)) << error;
            vowels.push_back ({ name, voice.samples });
        }
    return vowels;
}

constexpr double twoPi = 6.283185307179586;

// Energy of x[from, to) below `topHz` (DC included), from a Hann-windowed DFT of the span: the
// band where a wandering offset lies, far below any voice's fundamental.
double lowBandEnergy (const std::vector<float>& x, int from, int to, double rate, double topHz)
{
    const int n = to - from;
    std::vector<double> windowed ((size_t) n);
    for (int i = 0; i < n; ++i)
        windowed[(size_t) i] = x[(size_t) (from + i)] * (0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / n));
    const int bins = (int) std::floor (topHz * n / rate);
    double energy = 0.0;
    for (int k = 0; k <= bins; ++k)
    {
        double re = 0.0, im = 0.0;
        const double w = twoPi * k / n;
        for (int i = 0; i < n; ++i)
        {
            re += windowed[(size_t) i] * std::cos (w * i);
            im -= windowed[(size_t) i] * std::sin (w * i);
        }
        energy += (k == 0 ? 1.0 : 2.0) * (re * re + im * im);
    }
    return energy / ((double) n * n);
}

// Level of x[from, from + length) in dB (RMS).
double levelDb (const std::vector<float>& x, int from, int length)
{
    return 20.0 * std::log10 (signals::rms (x.data() + from, length) + 1.0e-12);
}
} // namespace

// A formant shift moves the spectral envelope only: the output carries no offset and keeps the
// input's level, measured over the held middle of the vowel (the output aligned by the latency).
TEST (FormantShiftLevel, anyFormantShiftAddsNoOffsetAndKeepsTheInputLevel)
{
    const double rate = 48000.0;
    for (const auto& vowel : sustainedVowels (rate))
        for (const double semitones : { 0.0, 3.0, -3.0, 6.0, -6.0, 12.0, -12.0 })
        {
            ProcessorRig rig (rate, 512, 1);
            rig.set ("formantShift", juce::String (semitones));
            const auto out = rig.runMono (vowel.samples);
            const int latency = rig.processor.engineLatency();
            const int from = (int) (1.0 * rate), to = (int) (2.5 * rate);
            double outSum = 0.0, inEnergy = 0.0, outEnergy = 0.0;
            for (int i = from; i < to; ++i)
            {
                const double y = out[(size_t) (i + latency)], x = vowel.samples[(size_t) i];
                outSum += y;
                inEnergy += x * x;
                outEnergy += y * y;
            }
            const double dcDb = 20.0 * std::log10 (std::abs (outSum) / (to - from) + 1.0e-12);
            const double levelDb = 10.0 * std::log10 (outEnergy / inEnergy);
            const auto label = vowel.name + ", formant " + std::to_string (semitones) + " st";
            EXPECT_LT (dcDb, -70.0) << label;
            EXPECT_NEAR (levelDb, 0.0, 0.3) << label;
        }
}

// At a formant shift the output's slow wander (below 20 Hz) stays within 3 dB of the input's own
// energy there: the shifted grains' offset moves with the pitch and the level, and it must not
// reach the output as a rumble.
TEST (FormantShiftLevel, theShiftedFormantAddsNoEnergyBelowTheVoice)
{
    const double rate = 48000.0;
    for (const auto& vowel : sustainedVowels (rate))
        for (const double semitones : { 6.0, -6.0, 12.0 })
        {
            ProcessorRig rig (rate, 512, 1);
            rig.set ("formantShift", juce::String (semitones));
            const auto out = rig.runMono (vowel.samples);
            const int latency = rig.processor.engineLatency();
            const int from = (int) (0.5 * rate), to = (int) (2.5 * rate);
            std::vector<float> aligned (out.begin() + latency, out.end());
            const double inDb = 10.0 * std::log10 (lowBandEnergy (vowel.samples, from, to, rate, 20.0) + 1.0e-30);
            const double outDb = 10.0 * std::log10 (lowBandEnergy (aligned, from, to, rate, 20.0) + 1.0e-30);
            const auto label = vowel.name + ", formant " + std::to_string (semitones) + " st";
            std::printf ("%s: below 20 Hz, input %.1f dB, output %.1f dB\n", label.c_str(), inDb, outDb);
            // A floor far below anything audible, for an input with next to nothing there.
            EXPECT_LT (outDb, std::max (inDb, -110.0) + 3.0) << label;
        }
}

// The level hold follows the dry input without pumping: after an onset out of silence (the first
// and one after a pause) and at a 12 dB step, the output keeps the level the shifted formant gives
// the steady vowel: over the 0.4 s after each change (but the 20 ms the grains smear it over) the
// level against the input's stays within 3 dB of the one it settles at after half a second.
// Measured in 10 ms windows, each taken as the median of the five around it (a shifted formant's
// own level moves from window to window; a pumping gain moves for tens of ms).
TEST (FormantShiftLevel, anOnsetAfterSilenceAndALevelStepAreNotPumped)
{
    const double rate = 48000.0;
    const int window = (int) (0.01 * rate);
    for (const auto& vowel : sustainedVowels (rate))
        for (const double semitones : { 6.0, -6.0, 12.0 })
        {
            // Silence, the vowel from its middle (sung on at once, in 5 ms) for 1.1 s, a pause of
            // 0.4 s, the vowel again, and after 1.2 s the same 12 dB louder.
            const int onset = (int) (0.5 * rate), pause = (int) (1.6 * rate), again = (int) (2.0 * rate);
            const int step = (int) (3.2 * rate), end = (int) (4.4 * rate);
            const int fadeIn = (int) (0.005 * rate);
            std::vector<float> input ((size_t) end + (size_t) rate / 4, 0.0f);
            for (const auto& [from, to] : { std::pair { onset, pause }, std::pair { again, end } })
                for (int i = from; i < to; ++i)
                    input[(size_t) i] = vowel.samples[(size_t) (i - from + (int) (0.3 * rate))] * (i < step ? 0.25f : 1.0f)
                                        * (float) std::min (1.0, (i - from) / (double) fadeIn);
            ProcessorRig rig (rate, 512, 1);
            rig.set ("formantShift", juce::String (semitones));
            const auto out = rig.runMono (input);
            const int latency = rig.processor.engineLatency();
            const auto label = vowel.name + ", formant " + std::to_string (semitones) + " st";
            const auto difference = [&] (int at) { return levelDb (out, at + latency, window) - levelDb (input, at, window); };
            double worst = 0.0, worstAt = 0.0;
            for (const int change : { onset, again, step })
            {
                // The steady difference the shift gives, from half a second after the change.
                std::vector<double> steady;
                for (int at = change + (int) (0.5 * rate); at < change + (int) (1.0 * rate); at += window)
                    steady.push_back (difference (at));
                const double usual = signals::median (steady);
                for (int at = change + 4 * window; at < change + (int) (0.4 * rate); at += window)
                {
                    std::vector<double> around;
                    for (int k = -2; k <= 2; ++k)
                        around.push_back (difference (at + k * window));
                    const double d = signals::median (around) - usual;
                    if (std::abs (d) > std::abs (worst))
                    {
                        worst = d;
                        worstAt = (double) at / rate;
                    }
                }
            }
            std::printf ("%s: level off the steady one by at most %.2f dB (at %.3f s)\n", label.c_str(), worst, worstAt);
            EXPECT_LT (std::abs (worst), 3.0) << label << " at " << worstAt << " s";
        }
}

namespace
{
// A take of five onsets out of different quiet, each steeper or softer than the last: out of the
// silence the stream starts with (rising in 2 ms), out of a pause of silence 12 dB lower (15 ms),
// out of a room's floor at -75 dBFS (40 ms), out of breath noise at -45 dBFS, 18 dB louder than
// the note before (5 ms), and out of a soft lead-in on the same pitch that the voice never leaves,
// 34 dB louder than it (5 ms): a pitch tracker hears one stretch of voice there.
struct OnsetTake
{
    std::vector<float> samples;
    std::vector<std::pair<int, int>> notes; // first sample, end
};

// Men's and women's vowels, from a low male /a/ to a high female /i/.
struct Singer
{
    char vowel;
    bool female;
    double hz;
};
const Singer singers[] = { { 'a', false, 98.0 }, { 'i', false, 131.0 }, { 'o', false, 175.0 },
                           { 'e', true, 220.0 }, { 'u', true, 294.0 }, { 'a', true, 392.0 }, { 'i', true, 523.0 } };

OnsetTake onsetTake (double rate, char vowel, bool female, double hz, uint32_t seed)
{
    signals::GlottalSpec spec;
    spec.sampleRate = rate;
    spec.vowel = vowel;
    spec.female = female;
    spec.seed = seed;
    spec.notes = { { 0.25, 0.70, hz, 0.002, 0.1 },
                   { 1.05, 1.50, hz * 1.12, 0.015, 0.025 },
                   { 1.85, 2.30, hz * 0.94, 0.040, 0.1 },
                   { 2.65, 3.10, hz * 1.06, 0.005, 0.4 },
                   { 3.35, 3.60, hz, 0.02, 0.005 },
                   { 3.60, 4.05, hz, 0.005, 0.25 } };
    spec.seconds = 4.25;
    OnsetTake take { signals::glottalVoice (spec), {} };
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    double breath = 0.0;
    const double smooth = 1.0 - std::exp (-6.283185307179586 * 2000.0 / rate);
    for (const auto& [from, to, deviation, lowPass] :
         { std::tuple { 1.50, 1.85, std::pow (10.0, -75.0 / 20.0), false },
           std::tuple { 2.30, 2.65, std::pow (10.0, -45.0 / 20.0) * 3.2, true } })
        for (auto i = (size_t) (from * rate); i < (size_t) (to * rate); ++i)
        {
            const double n = deviation * gauss (rng);
            breath += smooth * (n - breath);
            take.samples[i] += (float) (lowPass ? breath : n);
        }
    for (const auto& n : spec.notes)
        if (n.level >= 0.02) // the soft lead-in is the quiet before an onset, not one
            take.notes.push_back ({ (int) std::ceil (n.startSeconds * rate), (int) (n.endSeconds * rate) });
    return take;
}
} // namespace

// An onset with the formant shifted keeps the input's level from its first window: the 10 ms
// windows of the first 200 ms of every note (plain RMS, the output aligned by the latency) against
// the same windows of the input, at every rate and shift, for men's and women's vowels from a
// source built cycle by cycle, with jitter and shimmer. The first 50 ms of an onset are where the
// output turns from the dry input to the shifted voice: there the level holds within 1 dB but for
// a window in thirty or so, and within 2 dB everywhere, also where the pitch tracker hands over a
// period a whole multiple off at first. Further in, the pitch correction moves the pulses against
// the input's, so that a 10 ms window of a low voice holds one pulse more or less than the input's
// does (the correction alone leaves windows up to about 1.4 dB off there): all of them lie within
// 3 dB and nearly all within 1 dB.
TEST (FormantShiftLevel, everyWindowOfAnOnsetKeepsTheInputLevel)
{
    struct Errors
    {
        std::vector<double> sizes;
        double worst = 0.0;
        std::string worstAt;

        void add (double d, const std::string& where)
        {
            sizes.push_back (std::abs (d));
            if (std::abs (d) > std::abs (worst))
            {
                worst = d;
                worstAt = where;
            }
        }
        double within (double db) const
        {
            return (double) std::count_if (sizes.begin(), sizes.end(), [db] (double e) { return e <= db; }) / (double) sizes.size();
        }
    };
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (const double semitones : { 6.0, -6.0, 12.0, -12.0 })
        {
            Errors first50, all;
            uint32_t seed = 5;
            for (const auto& singer : singers)
            {
                const auto take = onsetTake (rate, singer.vowel, singer.female, singer.hz, ++seed);
                ProcessorRig rig (rate, 512, 1);
                rig.set ("formantShift", juce::String (semitones));
                const auto out = rig.runMono (take.samples);
                const int latency = rig.processor.engineLatency();
                const int window = (int) std::lround (0.01 * rate);
                for (size_t n = 0; n < take.notes.size(); ++n)
                    for (int k = 0; k < 20; ++k)
                    {
                        const int at = take.notes[n].first + k * window;
                        if (at + window > take.notes[n].second)
                            break;
                        const double d = levelDb (out, at + latency, window) - levelDb (take.samples, at, window);
                        const auto where = std::string (singer.female ? "female " : "male ") + singer.vowel + " "
                                           + std::to_string ((int) singer.hz) + " Hz, onset " + std::to_string (n + 1)
                                           + ", window " + std::to_string (k);
                        all.add (d, where);
                        if (k < 5)
                            first50.add (d, where);
                    }
            }
            auto sorted = all.sizes;
            std::sort (sorted.begin(), sorted.end());
            const double p95 = sorted[(size_t) (0.95 * (double) sorted.size()) - 1];
            const auto label = std::to_string ((int) rate) + " Hz, formant " + std::to_string ((int) semitones) + " st";
            std::printf ("%s: first 50 ms within 1 dB %.1f %%, worst %+.2f dB (%s); first 200 ms within 1 dB %.1f %%, "
                         "95th percentile %.2f dB, worst %+.2f dB (%s)\n",
                         label.c_str(), 100.0 * first50.within (1.0), first50.worst, first50.worstAt.c_str(),
                         100.0 * all.within (1.0), p95, all.worst, all.worstAt.c_str());
            EXPECT_GE (first50.within (1.0), 0.96) << label;
            EXPECT_LT (std::abs (first50.worst), 2.0) << label << ": " << first50.worstAt;
            EXPECT_GE (all.within (1.0), 0.95) << label;
            EXPECT_LT (p95, 1.1) << label;
            EXPECT_LT (std::abs (all.worst), 3.0) << label << ": " << all.worstAt;
        }
}

// With the formant shifted, no onset (out of silence, out of a soft lead-in on the same pitch), no
// legato leap of a fifth and no note's end clicks, judged against the input's own steps. Up an
// octave the shifted formant alone doubles the steps of a voice's pulses, beyond what the
// judgement allows a corrected voice, so that shift is left to the level tests.
TEST (FormantShiftLevel, onsetsLeapsAndEndsAreClickFree)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double semitones : { 6.0, -6.0, -12.0 })
        {
            uint32_t seed = 70;
            for (const auto& singer : singers)
            {
                signals::GlottalSpec spec;
                spec.sampleRate = rate;
                spec.vowel = singer.vowel;
                spec.female = singer.female;
                spec.seed = ++seed;
                const double hz = singer.hz;
                spec.notes = std::vector<signals::GlottalNote> { { 0.25, 0.70, hz, 0.003, 0.12 }, { 1.0, 1.4, hz * 1.2, 0.02, 0.01 },
                                                                 { 1.4, 1.85, hz * 1.2, 0.004, 0.3 }, { 2.2, 2.6, hz * 0.9, 0.03, 0.2 },
                                                                 { 2.6, 3.0, hz * 1.35, 0.01, 0.2 } };
                spec.seconds = 3.2;
                const auto voice = signals::glottalVoice (spec);
                ProcessorRig rig (rate, 512, 1);
                rig.set ("formantShift", juce::String (semitones));
                const auto out = rig.runMono (voice);
                const int latency = rig.processor.engineLatency();
                std::vector<float> aligned (voice.size(), 0.0f);
                for (size_t i = 0; i + (size_t) latency < out.size(); ++i)
                    aligned[i] = out[i + (size_t) latency];
                const auto clicks = signals::countClicks (voice, aligned, rate);
                EXPECT_EQ (clicks.clicks, 0) << (int) rate << " Hz, formant " << semitones << " st, " << singer.vowel << " "
                                             << hz << " Hz: first at " << clicks.firstAt << " s, a step of "
                                             << clicks.worstOutputStep << " where the input's is " << clicks.inputStepThere;
            }
        }
}
