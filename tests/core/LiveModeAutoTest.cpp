#include "ProcessorRig.h"
#include "support/Clicks.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
enum class Line { steady, legato, run };

struct Take
{
    double rate;
    bool female;
    Line line;
    uint32_t seed;
};

std::string labelOf (const Take& t)
{
    const char* line = t.line == Line::steady ? "steady" : (t.line == Line::legato ? "legato" : "fast run");
    return std::string (t.female ? "female " : "male ") + line + " at " + std::to_string ((int) t.rate) + " Hz, seed "
           + std::to_string (t.seed);
}

// The source-filter synthesiser (a pulse per period through formants) with the jitter and
// shimmer of a real voice: 0.6 % of each period, 0.6 dB of each pulse, and a slow wander.
signals::VoiceSpec sourceFilterVoice (double rate, bool female, uint32_t seed)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.pulseSource = true;
    spec.seed = seed;
    spec.jitterCents = 3.0;
    spec.cycleJitter = 0.006;
    spec.shimmerDb = 0.6;
    spec.formantScale = female ? 1.17 : 1.0;
    spec.vowel = seed % 3 == 0 ? signals::Vowel::o : (seed % 3 == 1 ? signals::Vowel::a : signals::Vowel::e);
    spec.level = 0.25; // -12 dBFS
    return spec;
}

// A sung line: held notes with breaths, legato notes that glide into each other, or a fast legato
// run of 100-140 ms notes, each note within 12 cents of the grid.
signals::VoiceSpec sungLine (const Take& t)
{
    auto spec = sourceFilterVoice (t.rate, t.female, t.seed);
    const double base = t.female ? 62.0 : 48.0;
    const int scale[] = { 0, 2, 4, 5, 7, 9, 11, 12 };
    uint32_t state = t.seed * 2654435761u + 12345u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 24);
    };
    double at = 0.1;
    const int count = t.line == Line::steady ? 4 : (t.line == Line::legato ? 8 : 20);
    for (int i = 0; i < count; ++i)
    {
        const double midi = base + scale[(int) (next() * 8.0) % 8] + (next() - 0.5) * 0.24;
        const double length = t.line == Line::steady ? 0.9 + 0.4 * next() : (t.line == Line::legato ? 0.3 + 0.2 * next() : 0.1 + 0.04 * next());
        spec.notes.push_back ({ at, at + length, midi });
        at += length + (t.line == Line::steady ? 0.15 + 0.1 * next() : 0.0);
    }
    spec.vibratoCents = t.line == Line::steady ? 15.0 * (t.seed % 3) : (t.line == Line::legato ? 20.0 : 0.0);
    spec.glideSeconds = t.line == Line::steady ? 0.0 : 0.03;
    return spec;
}

std::vector<Take> takes()
{
    std::vector<Take> all;
    for (const double rate : { 44100.0, 48000.0 })
        for (const bool female : { false, true })
            for (const Line line : { Line::steady, Line::legato, Line::run })
                for (const uint32_t seed : { 1u, 2u })
                    all.push_back ({ rate, female, line, seed });
    return all;
}

// Live mode reads the voice up to one longest period (65 Hz) and its 4 samples behind the input.
double liveLookBack (double rate)
{
    return 1.0 / 65.0 + 4.0 / rate;
}

// The take through Live mode (or normal mode) at the fastest retune, chromatic, lined up with the
// input.
std::vector<float> throughAutoMode (const signals::Voice& voice, bool live = true)
{
    ProcessorRig rig (voice.rate, 512, 1);
    rig.set ("retuneSpeed", "200");
    rig.set ("scale", "Chromatic");
    rig.set ("liveMode", live ? "1" : "0");
    auto out = rig.runMono (voice.samples);
    out.erase (out.begin(), out.begin() + rig.processor.engineLatency());
    return out;
}
} // namespace

// Live mode at 0 ms, chromatic, on sung lines of a source-filter synthesiser (male and female,
// held, legato and fast runs, 44.1 and 48 kHz): no output step goes beyond the input's own steps
// around it. Notes sung near the grid keep the ratio close to 1, where the read head meets the
// newest input with a cross-fade running or one due.
TEST (LiveModeAuto, sungLinesAtTheFastestRetuneHaveNoClicks)
{
    int clicks = 0, takesWithClicks = 0;
    for (const auto& take : takes())
    {
        const auto voice = signals::makeVoice (sungLine (take));
        const auto out = throughAutoMode (voice);
        const auto judged = signals::countClicks (voice.samples, out, voice.rate, liveLookBack (voice.rate));
        EXPECT_EQ (judged.clicks, 0) << labelOf (take) << ": first at " << judged.firstAt << " s; largest "
                                     << judged.worstOutputStep << " at " << judged.worstAt << " s where the input's is "
                                     << judged.inputStepThere;
        clicks += judged.clicks;
        takesWithClicks += judged.clicks > 0 ? 1 : 0;
    }
    std::printf ("Live mode at 0 ms: %d click samples in %d takes\n", clicks, takesWithClicks);
}

namespace
{
// Notes held 36..47 cents off the grid on either side, with 25..50 cents of vibrato.
signals::VoiceSpec offGridLine (double rate, bool female, uint32_t seed)
{
    auto spec = sourceFilterVoice (rate, female, seed);
    spec.vibratoCents = 25.0 + 12.5 * (seed % 3);
    spec.vibratoHz = 5.3 + 0.2 * (seed % 4);
    const double base = female ? 62.0 : 48.0;
    const int steps[] = { 0, 4, 7, 2, 9, 5 };
    double at = 0.1;
    for (int i = 0; i < 6; ++i)
    {
        const double offset = (36.0 + (double) ((seed * 7 + (uint32_t) i * 5) % 12)) / 100.0;
        const double midi = base + steps[(i + (int) seed) % 6] + ((i + (int) seed) % 2 == 0 ? offset : -offset);
        spec.notes.push_back ({ at, at + 1.1, midi });
        at += 1.3;
    }
    return spec;
}

struct Uncorrected
{
    int frames = 0, left = 0;
    double worstNote = 0.0; // share of the worst note's frames
};

// Over each note's interior (60 ms after the onset to 60 ms before the end), with the tests' own
// YIN estimator (30 ms frames every 5 ms) on the input and the output: the frames left
// uncorrected, where the output lies more than 25 cents off the grid and within 10 cents of the
// input.
Uncorrected uncorrectedFrames (const signals::VoiceSpec& spec, const signals::Voice& voice, const std::vector<float>& out)
{
    const double hop = 0.005, frame = 0.03;
    const auto in = signals::trackPitch (voice.samples, voice.rate, hop, frame, 60.0, 1200.0);
    const auto shifted = signals::trackPitch (out, voice.rate, hop, frame, 60.0, 1200.0);
    Uncorrected u;
    for (const auto& note : spec.notes)
    {
        int frames = 0, left = 0;
        for (size_t i = 0; i < in.size() && i < shifted.size(); ++i)
        {
            const double at = (double) i * hop + 0.5 * frame;
            if (at < note.startSeconds + 0.06 || at > note.endSeconds - 0.06 || in[i] <= 0.0 || shifted[i] <= 0.0
                || std::abs (signals::hzToMidi (in[i]) - note.midi) > 0.5)
                continue;
            ++frames;
            const double midi = signals::hzToMidi (shifted[i]);
            left += std::abs (midi - std::round (midi)) > 0.25 && std::abs (signals::centsBetween (shifted[i], in[i])) < 10.0;
        }
        u.frames += frames;
        u.left += left;
        if (frames > 0)
            u.worstNote = std::max (u.worstNote, (double) left / frames);
    }
    return u;
}

} // namespace

// Notes held off the grid with vibrato, at the fastest retune, chromatic, male and female, 44.1 and
// 48 kHz: Live mode leaves about as little of the note interiors uncorrected as normal mode does
// (at most a quarter more of the frames, 2 points more of the worst note), and at most 0.8 % of the
// frames and 5 % of any note.
TEST (LiveModeAuto, notesHeldOffTheGridWithVibratoAreCorrectedAsInNormalMode)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        Uncorrected live, normal;
        for (const bool female : { false, true })
            for (const uint32_t seed : { 1u, 2u, 3u })
            {
                const auto spec = offGridLine (rate, female, seed);
                const auto voice = signals::makeVoice (spec);
                const auto l = uncorrectedFrames (spec, voice, throughAutoMode (voice));
                const auto n = uncorrectedFrames (spec, voice, throughAutoMode (voice, false));
                live.frames += l.frames;
                live.left += l.left;
                live.worstNote = std::max (live.worstNote, l.worstNote);
                normal.frames += n.frames;
                normal.left += n.left;
                normal.worstNote = std::max (normal.worstNote, n.worstNote);
            }
        const double liveShare = (double) live.left / std::max (1, live.frames);
        const double normalShare = (double) normal.left / std::max (1, normal.frames);
        std::printf ("%.0f Hz: uncorrected in Live mode %.2f %% (worst note %.1f %%), in normal mode %.2f %% (%.1f %%)\n", rate,
                     100.0 * liveShare, 100.0 * live.worstNote, 100.0 * normalShare, 100.0 * normal.worstNote);
        ASSERT_GT (live.frames, 1000);
        EXPECT_LE (liveShare, std::max (1.25 * normalShare, 0.002)) << rate << " Hz";
        EXPECT_LE (liveShare, 0.008) << rate << " Hz";
        EXPECT_LE (live.worstNote, normal.worstNote + 0.02) << rate << " Hz";
        EXPECT_LE (live.worstNote, 0.05) << rate << " Hz";
    }
}
