#include "ProcessorRig.h"
#include "core/dsp/PitchCorrector.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Cents from the nearest semitone, signed.
double fromGrid (double hz)
{
    const double midi = signals::hzToMidi (hz);
    return 100.0 * (midi - std::round (midi));
}

struct Setting
{
    int retuneMs;
    bool live;
    double vibratoCents;
};
} // namespace

// Notes held 35..48 cents off the grid, on both sides of the midpoint between two notes (so that
// the pitch lies near the boundary the corrector decides at), with and without vibrato, at
// 0 and 40 ms retune, through the normal and the Live shifter, chromatic: each note is corrected
// through its middle. The note may be either of the two around the boundary, but the output
// never follows the input there: at most a small share of a note's middle (5 %, 10 % at 40 ms) is
// left more than 25 cents off the grid within 10 cents of the input, never for more than 30 ms at
// a time, and its median lies on the grid (signed: a vibrato the 40 ms glide lets through swings
// around it).
TEST (AutoModeHeldNote, notesHeldNearTheBoundaryBetweenTwoNotesAreCorrectedThroughTheirMiddle)
{
    const double rate = 44100.0;
    const double offsets[] = { 35.0, 38.0, 41.0, 44.0, 46.0, 47.5, 48.0 };
    const double bases[] = { 52.0, 57.0, 60.0, 64.0, 67.0, 48.0, 55.0 };
    for (const Setting setting : { Setting { 0, false, 0.0 }, Setting { 0, false, 30.0 }, Setting { 40, false, 0.0 },
                                   Setting { 40, false, 30.0 }, Setting { 0, true, 0.0 }, Setting { 0, true, 30.0 },
                                   Setting { 40, true, 0.0 }, Setting { 40, true, 30.0 } })
    {
        // Each offset once above a note and once below the next, 1.1 s each with breaths between.
        signals::VoiceSpec spec;
        spec.sampleRate = rate;
        spec.vibratoCents = setting.vibratoCents;
        spec.jitterCents = 2.0;
        spec.seed = 5;
        double t = 0.1;
        for (int i = 0; i < 7; ++i)
            for (const double side : { 1.0, -1.0 })
            {
                spec.notes.push_back ({ t, t + 1.1, bases[i] + (side > 0 ? offsets[i] : 100.0 - offsets[i]) / 100.0 });
                t += 1.3;
            }
        const auto voice = signals::makeVoice (spec);
        ProcessorRig rig (rate, 512, 1);
        rig.set ("retuneSpeed", juce::String (200 - setting.retuneMs));
        rig.set ("scale", "Chromatic");
        if (setting.live)
            rig.set ("liveMode", "1");
        const auto out = rig.runMono (voice.samples);
        const int latency = setting.live ? 0 : rig.processor.engineLatency();
        const std::vector<float> aligned (out.begin() + latency, out.end());

        const double hop = 0.005, frame = 0.03;
        const auto in = signals::trackPitch (voice.samples, rate, hop, frame, 60.0, 1200.0);
        const auto shifted = signals::trackPitch (aligned, rate, hop, frame, 60.0, 1200.0);
        int allFrames = 0, allUncorrected = 0;
        for (const auto& note : spec.notes)
        {
            const auto label = "retune " + std::to_string (setting.retuneMs) + " ms" + (setting.live ? ", Live" : "")
                               + ", vibrato " + std::to_string ((int) setting.vibratoCents) + " c, note "
                               + std::to_string (note.midi);
            // The middle: past the attack and the first decision, before the release.
            const double from = note.startSeconds + 0.2, to = note.endSeconds - 0.1;
            std::vector<double> cents;
            int frames = 0, uncorrected = 0, run = 0, longest = 0;
            for (size_t i = 0; i < in.size() && i < shifted.size(); ++i)
            {
                const double at = (double) i * hop + 0.5 * frame;
                if (at < from || at > to || in[i] <= 0.0 || shifted[i] <= 0.0)
                    continue;
                ++frames;
                cents.push_back (fromGrid (shifted[i]));
                const bool left = std::abs (cents.back()) > 25.0 && std::abs (signals::centsBetween (shifted[i], in[i])) < 10.0;
                uncorrected += left ? 1 : 0;
                run = left ? run + 1 : 0;
                longest = std::max (longest, run);
            }
            // A 40 ms glide lets part of a vibrato through, and lags behind it.
            const double medianBound = setting.retuneMs > 0 ? 10.0 : 5.0, shareBound = setting.retuneMs > 0 ? 0.1 : 0.05;
            ASSERT_GT (frames, 100) << label;
            EXPECT_LE (std::abs (signals::median (cents)), medianBound) << label;
            EXPECT_LE (uncorrected, shareBound * frames) << label << ": " << uncorrected << " of " << frames;
            EXPECT_LE (longest * hop, 0.03 + 1.0e-9) << label;
            allFrames += frames;
            allUncorrected += uncorrected;
        }
        std::printf ("retune %d ms%s, vibrato %d c: %d of %d frames (%.2f %%) uncorrected\n", setting.retuneMs,
                     setting.live ? ", Live" : "", (int) setting.vibratoCents, allUncorrected, allFrames,
                     100.0 * allUncorrected / std::max (1, allFrames));
    }
}

namespace
{
// A take through the processor in Auto mode at 44.1 kHz, the output aligned by the latency, and
// both tracked by the tests' own estimator every 5 ms over 30 ms frames.
struct Heard
{
    std::vector<double> in, out;
    static constexpr double hop = 0.005, frame = 0.03;
    double at (size_t i) const { return (double) i * hop + 0.5 * frame; }
};

Heard hear (const signals::Voice& voice, const std::vector<std::pair<const char*, juce::String>>& settings)
{
    ProcessorRig rig (voice.rate, 512, 1);
    for (const auto& s : settings)
        rig.set (s.first, s.second);
    const auto out = rig.runMono (voice.samples);
    const int latency = rig.processor.engineLatency();
    const std::vector<float> aligned (out.begin() + latency, out.end());
    Heard h;
    h.in = signals::trackPitch (voice.samples, voice.rate, Heard::hop, Heard::frame, 60.0, 1200.0);
    h.out = signals::trackPitch (aligned, voice.rate, Heard::hop, Heard::frame, 60.0, 1200.0);
    return h;
}

// The allowed notes of C major, or all of them.
struct Grid
{
    bool major;
    bool allows (int note) const
    {
        const int pc = ((note % 12) + 12) % 12;
        return ! major || (pc != 1 && pc != 3 && pc != 6 && pc != 8 && pc != 10);
    }
    // The allowed notes at or below and above a pitch.
    std::pair<int, int> around (double midi) const
    {
        int lower = (int) std::floor (midi), upper = lower + 1;
        while (! allows (lower))
            --lower;
        while (! allows (upper))
            ++upper;
        return { lower, upper };
    }
    int nearest (double midi) const
    {
        const auto [lower, upper] = around (midi);
        return midi - lower <= upper - midi ? lower : upper;
    }
    // Cents from the midpoint between the allowed notes around the pitch.
    double fromMidpoint (double midi) const
    {
        const auto [lower, upper] = around (midi);
        return 100.0 * std::abs (midi - 0.5 * (lower + upper));
    }
};

// Over a note's interior (60 ms after its onset to 60 ms before its end): the longest run, in
// seconds, of frames in which both the input and the output have a pitch and `counts` (given the
// pitches sung and heard, MIDI) holds. A frame without a pitch ends a run.
template <typename Counts>
double longestRun (const Heard& h, const signals::Note& n, Counts&& counts)
{
    int run = 0, longest = 0;
    for (size_t i = 0; i < h.in.size() && i < h.out.size(); ++i)
    {
        const double t = h.at (i);
        if (t < n.startSeconds + 0.06 || t > n.endSeconds - 0.06)
            continue;
        const bool heard = h.in[i] > 0.0 && h.out[i] > 0.0;
        run = heard && counts (signals::hzToMidi (h.in[i]), signals::hzToMidi (h.out[i])) ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest * Heard::hop;
}

// Frames heard on another semitone than the allowed note nearest the pitch sung, where the pitch
// sung lies at least 5 cents from a midpoint (nearer, a note may warble).
double longestOnAnotherSemitone (const Heard& h, const signals::Note& n, const Grid& grid)
{
    return longestRun (h, n, [&grid] (double sung, double heard) {
        return grid.fromMidpoint (sung) >= 5.0 && std::abs (heard - grid.nearest (sung)) > 0.5;
    });
}

// Frames passed through uncorrected (the output within 1 cent of the input) while the pitch sung
// lies more than 10 cents from the allowed note nearest it.
double longestPassedThrough (const Heard& h, const signals::Note& n, const Grid& grid)
{
    return longestRun (h, n, [&grid] (double sung, double heard) {
        return std::abs (heard - sung) < 0.01 && std::abs (sung - grid.nearest (sung)) > 0.1;
    });
}

const char* scaleName (const Grid& grid) { return grid.major ? "C major" : "chromatic"; }
} // namespace

// Short notes whose attack crosses the midpoint between two notes (a scoop from the neighbour's
// side, as a singer slides into a note) and which then settle 6..25 cents from it on their own
// side: past the attack the output follows the note sung, the allowed note nearest the pitch,
// chromatic and in a key, at the fastest and the default retune. A wait while the attack settles
// ends with the attack; the note taken on the attack's side is not kept while the pitch lies
// near the boundary.
TEST (AutoModeHeldNote, aShortNoteWhoseAttackCrossesTheMidpointIsHeardOnTheNoteSungAfterTheAttack)
{
    struct Pair
    {
        int lower, upper; // neighbours in either scale
    };
    const Pair pairs[] = { { 71, 72 }, { 64, 65 }, { 59, 60 }, { 76, 77 } };
    for (const Grid grid : { Grid { false }, Grid { true } })
        for (const int retuneMs : { 0, 20 })
        {
            signals::VoiceSpec spec;
            spec.sampleRate = 44100.0;
            spec.glideSeconds = 0.035;
            spec.jitterCents = 2.0;
            spec.seed = 23;
            std::vector<signals::Note> sung;
            double t = 0.1;
            for (const auto& pair : pairs)
                for (const double settle : { 0.06, 0.10, 0.14, 0.25 })
                    for (const bool fromAbove : { true, false })
                    {
                        // An 80 ms attack on the far side of the midpoint slides into the note.
                        const double mid = 0.5 * (pair.lower + pair.upper);
                        const double note = fromAbove ? mid - settle : mid + settle;
                        const double attack = fromAbove ? mid + 0.35 : mid - 0.35;
                        spec.notes.push_back ({ t, t + 0.08, attack });
                        spec.notes.push_back ({ t + 0.08, t + 0.30, note });
                        sung.push_back ({ t, t + 0.30, note });
                        t += 0.5;
                    }
            const auto voice = signals::makeVoice (spec);
            const auto heard = hear (voice, { { "retuneSpeed", juce::String (200 - retuneMs) },
                                              { "key", "C" }, { "scale", grid.major ? "Major" : "Chromatic" } });
            double worst = 0.0;
            for (const auto& n : sung)
            {
                const double longest = longestOnAnotherSemitone (heard, n, grid);
                worst = std::max (worst, longest);
                EXPECT_LE (longest, 0.03 + 1.0e-9) << scaleName (grid) << ", retune " << retuneMs << " ms, the note "
                                                   << n.midi << " at " << n.startSeconds << " s";
            }
            std::printf ("%s, retune %d ms: longest on another semitone %.0f ms\n", scaleName (grid), retuneMs, worst * 1000.0);
        }
}

// A note sung at the low edge of the voice range set (the soprano range ends at 130 Hz, with 2 %
// to spare), inside a legato phrase: the detector doubts frames below the edge and reports them
// unvoiced with the pitch it found. Such a note is corrected on that pitch once the hold has run
// out, not passed through for as long as the detector doubts it: no stretch of the note's
// interior is left uncorrected for longer than the 60 ms every wait is bound to, chromatic and in
// a key.
TEST (AutoModeHeldNote, aNoteAtTheEdgeOfTheVoiceRangeIsNotPassedThroughForLongerThanTheSettlingTime)
{
    struct Case
    {
        double midi, vibratoCents;
        const char* name;
    };
    const Case cases[] = { { 47.65, 20.0, "C3 35 cents flat, 20 cents of vibrato" },
                           { 47.65, 30.0, "C3 35 cents flat, 30 cents of vibrato" },
                           { 47.55, 10.0, "C3 45 cents flat, 10 cents of vibrato" },
                           { 47.60, 8.0, "C3 40 cents flat, 8 cents of vibrato" } };
    for (const Grid grid : { Grid { false }, Grid { true } })
        for (const auto& c : cases)
        {
            signals::VoiceSpec spec;
            spec.sampleRate = 44100.0;
            spec.glideSeconds = 0.04;
            spec.jitterCents = 2.0;
            spec.seed = 31;
            spec.notes = { { 0.1, 0.6, 50.2, 0.0 }, { 0.6, 1.2, c.midi, c.vibratoCents }, { 1.2, 1.7, 50.2, 0.0 } };
            const auto voice = signals::makeVoice (spec);
            const auto heard = hear (voice, { { "retuneSpeed", "200" }, { "autoVocalRange", "0" }, { "vocalRange", "Soprano" },
                                              { "key", "C" }, { "scale", grid.major ? "Major" : "Chromatic" } });
            const double longest = longestPassedThrough (heard, spec.notes[1], grid);
            std::printf ("%s, %s: longest passed through %.0f ms\n", scaleName (grid), c.name, longest * 1000.0);
            EXPECT_LE (longest, PitchCorrector::settleSeconds + 1.0e-9) << scaleName (grid) << ", " << c.name;
        }
}

// A legato change out of a note sung with a wide vibrato into a note sung 35 cents flat of its
// neighbour, within the reach of the vibrato just left: the vibrato's centre spans the last
// 0.3 s and would hold the note left. Once the pitch sung has settled clear of the boundary on
// the new note, the output reaches it within the 60 ms bound (and the tracker's own frame),
// chromatic and in a key.
TEST (AutoModeHeldNote, aLegatoChangeOutOfAVibratoIsFollowedWithinTheSettlingTime)
{
    for (const Grid grid : { Grid { false }, Grid { true } })
        for (const int lower : { 64, 71, 59 })
            for (const double vibrato : { 50.0, 40.0 })
            {
                signals::VoiceSpec spec;
                spec.sampleRate = 44100.0;
                spec.glideSeconds = 0.04;
                spec.jitterCents = 2.0;
                spec.seed = 41;
                const double next = lower + 0.65;
                spec.notes = { { 0.1, 0.8, lower + 0.2, vibrato }, { 0.8, 1.4, next, 0.0 } };
                const auto voice = signals::makeVoice (spec);
                const auto heard = hear (voice, { { "retuneSpeed", "200" }, { "key", "C" },
                                                  { "scale", grid.major ? "Major" : "Chromatic" } });
                // The input settles: 15 ms clear of the boundary on the new note; the output
                // arrives: 15 ms on the new note.
                const auto firstRun = [&heard] (const std::vector<double>& track, auto&& on) {
                    int run = 0;
                    for (size_t i = 0; i < track.size(); ++i)
                    {
                        if (heard.at (i) < 0.8)
                            continue;
                        run = track[i] > 0.0 && on (signals::hzToMidi (track[i])) ? run + 1 : 0;
                        if (run == 3)
                            return heard.at (i - 2);
                    }
                    return 1.0e9;
                };
                const double settled = firstRun (heard.in, [&] (double m) {
                    return grid.nearest (m) == lower + 1 && grid.fromMidpoint (m) >= 15.0;
                });
                const double arrived = firstRun (heard.out, [&] (double m) { return std::abs (m - (lower + 1)) < 0.5; });
                const auto label = std::string (scaleName (grid)) + ", " + std::to_string (lower) + " with "
                                   + std::to_string ((int) vibrato) + " cents of vibrato";
                ASSERT_LT (settled, 1.2) << label;
                std::printf ("%s: the output on the new note %.0f ms after the input settled\n", label.c_str(),
                             (arrived - settled) * 1000.0);
                EXPECT_LE (arrived - settled, PitchCorrector::settleSeconds + Heard::frame + 1.0e-9) << label;
            }
}
