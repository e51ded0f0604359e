#include "ProcessorRig.h"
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
