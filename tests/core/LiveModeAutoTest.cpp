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

// A sung line from a source-filter synthesiser (a pulse per period through formants, slow wander
// of the pitch): held notes with breaths, legato notes that glide into each other, or a fast legato
// run of 100-140 ms notes, each note within 12 cents of the grid.
signals::VoiceSpec sungLine (const Take& t)
{
    signals::VoiceSpec spec;
    spec.sampleRate = t.rate;
    spec.pulseSource = true;
    spec.seed = t.seed;
    spec.jitterCents = 4.0;
    spec.formantScale = t.female ? 1.17 : 1.0;
    spec.vowel = (t.seed % 3 == 0) ? signals::Vowel::o : (t.seed % 3 == 1 ? signals::Vowel::a : signals::Vowel::e);
    spec.level = 0.25f; // -12 dBFS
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

// The take through Live mode at the fastest retune, chromatic, lined up with the input.
std::vector<float> throughLiveMode (const signals::Voice& voice)
{
    ProcessorRig rig (voice.rate, 512, 1);
    rig.set ("retuneSpeed", "200");
    rig.set ("scale", "Chromatic");
    rig.set ("liveMode", "1");
    auto out = rig.runMono (voice.samples);
    const int latency = rig.processor.engineLatency();
    out.erase (out.begin(), out.begin() + latency);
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
        const auto out = throughLiveMode (voice);
        const auto judged = signals::countClicks (voice.samples, out, voice.rate, liveLookBack (voice.rate));
        EXPECT_EQ (judged.clicks, 0) << labelOf (take) << ": first at " << judged.firstAt << " s; largest "
                                     << judged.worstOutputStep << " at " << judged.worstAt << " s where the input's is "
                                     << judged.inputStepThere;
        clicks += judged.clicks;
        takesWithClicks += judged.clicks > 0 ? 1 : 0;
    }
    std::printf ("Live mode at 0 ms: %d click samples in %d takes\n", clicks, takesWithClicks);
}
