/*
 * Synthesises a sung or spoken vowel from a list of notes. Each note adds glottal flow pulses,
 * cycle by cycle, to one shared buffer, so overlapping notes mix. The whole buffer then passes
 * through a chain of formant resonators and a difference for the lips, and is scaled to the
 * loudest note's level, with background noise added last. Random draws come from seeded generators
 * in a fixed order, so adding or moving a draw changes everything after it.
 */
#include "GlottalSynth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace signals
{
namespace
{
constexpr double twoPi = 6.283185307179586;

struct Formant
{
    double hz, bandwidth;
};

// Peterson and Barney's men (the upper two formants as a neutral tract has them); women's
// formants lie about 17 % higher.
std::array<Formant, 5> tractOf (char vowel, bool female)
{
    std::array<Formant, 5> f {};
    switch (vowel)
    {
        case 'i': f = { { { 270, 60 }, { 2290, 90 }, { 3010, 150 }, { 3500, 250 }, { 4500, 300 } } }; break;
        case 'e': f = { { { 530, 70 }, { 1840, 100 }, { 2480, 160 }, { 3500, 250 }, { 4500, 300 } } }; break;
        case 'o': f = { { { 570, 80 }, { 840, 90 }, { 2410, 160 }, { 3500, 250 }, { 4500, 300 } } }; break;
        case 'u': f = { { { 300, 65 }, { 870, 90 }, { 2240, 150 }, { 3500, 250 }, { 4500, 300 } } }; break;
        default: f = { { { 730, 90 }, { 1090, 110 }, { 2440, 170 }, { 3500, 250 }, { 4500, 300 } } }; break;
    }
    if (female)
        for (auto& x : f)
            x.hz *= 1.17;
    return f;
}

// Klatt's resonator: unity gain at 0 Hz.
struct Resonator
{
    double a = 1.0, b = 0.0, c = 0.0, y1 = 0.0, y2 = 0.0;
    Resonator (double hz, double bandwidth, double rate)
    {
        c = -std::exp (-twoPi * bandwidth / rate);
        b = 2.0 * std::exp (-0.5 * twoPi * bandwidth / rate) * std::cos (twoPi * hz / rate);
        // For a constant input the output settles at a / (1 - b - c) times it, which this choice
        // makes exactly 1.
        a = 1.0 - b - c;
    }
    double run (double x)
    {
        const double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

std::vector<float> glottalVoice (const GlottalSpec& spec)
{
    const double rate = spec.sampleRate;
    double end = spec.seconds;
    // Without a set duration the take ends 0.2 s after the last note, leaving room for the
    // resonators to ring out.
    if (end <= 0.0)
        for (const auto& n : spec.notes)
            end = std::max (end, n.endSeconds + 0.2);
    const auto total = (size_t) std::ceil (end * rate);
    std::vector<double> flow (total, 0.0);

    std::mt19937 rng (spec.seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    for (const auto& note : spec.notes)
    {
        // Cycle by cycle: a fresh period and amplitude for each.
        double t = note.startSeconds;
        while (t < note.endSeconds)
        {
            const double vibrato = spec.vibratoCents / 1200.0 * std::sin (twoPi * spec.vibratoHz * (t - note.startSeconds));
            // The floor of 0.5 keeps a rare large random draw from giving a zero or negative
            // period, with which t would stop advancing. Vibrato is in octaves here: 50 cents
            // raises the pitch by a factor of about 1.029.
            const double period = std::max (0.5, 1.0 + 0.01 * spec.jitterPercent * gauss (rng)) / (note.hz * std::exp2 (vibrato));
            const double shimmer = std::pow (10.0, spec.shimmerDb * gauss (rng) / 20.0);
            // The flow rises for 42 % of the period, falls for 16 % and is zero for the remaining
            // 42 %.
            const double opening = 0.42 * period, closing = 0.16 * period;
            const auto first = (int64_t) std::ceil (t * rate), last = (int64_t) std::floor ((t + period) * rate);
            // A sample exactly on a cycle boundary is visited by both cycles, but the flow is zero
            // at either end, so it is not counted twice.
            for (int64_t s = std::max<int64_t> (first, 0); s <= last && s < (int64_t) total; ++s)
            {
                const double u = (double) s / rate - t;
                double g = 0.0;
                // Rises smoothly from 0 to 1, then follows a quarter cosine down to 0. The fall
                // still has its full slope when it stops, and that sharp closure excites the
                // formants.
                if (u < opening)
                    g = 0.5 - 0.5 * std::cos (twoPi * 0.5 * u / opening);
                else if (u < opening + closing)
                    g = std::cos (0.25 * twoPi * (u - opening) / closing);
                const double since = (double) s / rate - note.startSeconds;
                const double rise = since >= note.attackSeconds
                                        ? 1.0
                                        : 0.5 - 0.5 * std::cos (0.5 * twoPi * std::max (0.0, since) / note.attackSeconds);
                // Fades over the note's last 30 ms. The final cycle can run past the end of the
                // note, where the clamp silences it.
                const double fall = std::clamp ((note.endSeconds - (double) s / rate) / 0.03, 0.0, 1.0);
                const double breath = g > 0.0 ? spec.aspiration * gauss (rng) : 0.0;
                flow[(size_t) s] += note.level * shimmer * rise * fall * (g + breath);
            }
            t += period;
        }
    }

    // Tract, then radiation at the lips (a difference), scaled so that the loudest note's peak is
    // its level.
    std::vector<Resonator> tract;
    for (const auto& f : tractOf (spec.vowel, spec.female))
        if (f.hz < 0.45 * rate)
            tract.emplace_back (f.hz, f.bandwidth, rate);
    std::vector<float> out (total, 0.0f);
    double previous = 0.0;
    double peak = 0.0, loudest = 0.0;
    for (size_t s = 0; s < total; ++s)
    {
        double y = flow[s];
        for (auto& r : tract)
            y = r.run (y);
        out[s] = (float) (y - previous);
        previous = y;
        peak = std::max (peak, (double) std::abs (out[s]));
    }
    for (const auto& n : spec.notes)
        loudest = std::max (loudest, n.level);
    // A silent take has no peak to divide by and stays at zero.
    if (peak > 0.0)
        for (auto& x : out)
            x = (float) (x * loudest / peak);
    if (spec.floorRms > 0.0)
    {
        // A generator of its own, so that turning the floor on leaves the voice's random draws
        // unchanged. Added after the scaling, floorRms is a level in the finished output.
        std::mt19937 noise (spec.seed * 7919u + 3u);
        std::normal_distribution<double> floorNoise (0.0, spec.floorRms);
        for (auto& x : out)
            x += (float) floorNoise (noise);
    }
    return out;
}
} // namespace signals
