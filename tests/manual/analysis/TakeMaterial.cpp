/*
 * Builds synthetic sound and hand-made frame lists, so that a test knows in advance what an
 * analysis should find. The sound makers return a fresh buffer, which place mixes into a take at a
 * given second. framesFor and framesFromPitches fill in what a pitch detector would report without
 * looking at samples, so the caller has to voice the same stretches in the sound and in the
 * frames. Noise is drawn from a seed, which makes a failing case repeatable.
 */
#include "TakeMaterial.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace material
{
// One sine goes into each 7 Hz slot of the band, at a random place within it; 4500 to 11000 Hz
// makes 929 of them. The work is that count times the number of samples, so long, wide bands are
// slow.
std::vector<float> bandPartials (double seconds, double rate, double lowHz, double highHz, float rmsLevel,
                                 uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    const auto n = (size_t) std::llround (seconds * rate);
    std::vector<double> sum (n, 0.0);
    const double spacing = 7.0;
    for (double f = lowHz; f < highHz; f += spacing)
    {
        const double hz = f + spacing * uni (rng);
        const double phase = 6.283185307179586 * uni (rng);
        const double w = 6.283185307179586 * hz / rate;
        for (size_t i = 0; i < n; ++i)
            sum[i] += std::sin (w * (double) i + phase);
    }
    double energy = 0.0;
    for (double x : sum)
        energy += x * x;
    // The level is measured on the finished sum, so rmsLevel holds before the edge fades. An empty
    // band or zero length has no energy and gets scale 0 instead of a division by zero.
    const double scale = energy > 0.0 ? rmsLevel / std::sqrt (energy / (double) n) : 0.0;
    std::vector<float> out (n);
    // A short fade keeps the edges from clicking.
    const size_t fade = std::min<size_t> (n / 4, (size_t) (0.003 * rate));
    // At 44.1 kHz the fade is 132 samples, and the cap at a quarter of the length keeps the two
    // fades of a very short sound apart. With a fade of 0 neither branch is entered, so nothing
    // divides by 0.
    for (size_t i = 0; i < n; ++i)
    {
        double g = 1.0;
        if (i < fade)
            g = (double) i / (double) fade;
        else if (n - 1 - i < fade)
            g = (double) (n - 1 - i) / (double) fade;
        out[i] = (float) (sum[i] * scale * g);
    }
    return out;
}

// The cast to an unsigned index needs startSeconds at or above 0. Samples add up where parts
// overlap, and a take that reaches past the part keeps its tail.
void place (std::vector<float>& take, const std::vector<float>& part, double startSeconds, double rate)
{
    const auto start = (size_t) std::llround (startSeconds * rate);
    if (take.size() < start + part.size())
        take.resize (start + part.size(), 0.0f);
    for (size_t i = 0; i < part.size(); ++i)
        take[start + i] += part[i];
}

std::vector<quillo::manual::AnalysisFrame> framesFor (double seconds, double rate,
                                                      const std::function<float (double)>& voicedAt, float confidence)
{
    std::vector<quillo::manual::AnalysisFrame> frames;
    const double hop = std::round (0.005 * rate);
    const double longestLag = std::ceil (rate / 65.0);
    // At 44.1 kHz the window is 2 * 679 = 1358 samples, so the loop starts at k = 7 and the first
    // frame lies at (1547 - 900) / 44100 = 0.0147 s, not at 0.
    const double leadIn = hop + longestLag;
    // The first frame comes at the first hop boundary at which the window is full.
    for (int k = (int) std::ceil (2.0 * longestLag / hop);; ++k)
    {
        const double t = (k * hop - leadIn) / rate;
        if (t >= seconds)
            break;
        quillo::manual::AnalysisFrame f;
        f.time = t;
        const float pitch = voicedAt (t);
        f.levelDb = -20.0f;
        if (pitch > 0.0f)
        {
            f.state = quillo::manual::AnalysisFrame::voiced;
            f.pitch = pitch;
            f.frequency = (float) signals::midiToHz (pitch);
            f.confidence = confidence;
        }
        else
        {
            f.state = quillo::manual::AnalysisFrame::unpitched;
            f.confidence = 0.1f;
        }
        frames.push_back (f);
    }
    return frames;
}

std::vector<quillo::manual::AnalysisFrame> framesFromPitches (const std::vector<float>& pitches, double h,
                                                              float confidence)
{
    std::vector<quillo::manual::AnalysisFrame> frames;
    for (size_t i = 0; i < pitches.size(); ++i)
    {
        quillo::manual::AnalysisFrame f;
        // Times start at exactly 0 here, which lets a test reach the very start of a take.
        f.time = (double) i * h;
        f.levelDb = -20.0f;
        if (pitches[i] > 0.0f)
        {
            f.state = quillo::manual::AnalysisFrame::voiced;
            f.pitch = pitches[i];
            f.frequency = (float) signals::midiToHz (pitches[i]);
            f.confidence = confidence;
        }
        else
        {
            f.state = quillo::manual::AnalysisFrame::unpitched;
        }
        frames.push_back (f);
    }
    return frames;
}

std::vector<float> harmonicTone (double hz, double seconds, double rate, int harmonics, double rolloff,
                                 double attackSeconds, double decayDbPerSecond, float amplitude)
{
    const auto n = (size_t) std::llround (seconds * rate);
    std::vector<float> out (n, 0.0f);
    const double nyquistGuard = 0.45 * rate;
    const auto fade = (size_t) (0.005 * rate);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / rate;
        double v = 0.0;
        // The first partial has weight 1, so amplitude is its peak; eight partials at rolloff 1
        // can add up to 2.72 times that. Partials from 0.45 of the rate upwards are left out so
        // that they do not alias.
        for (int h = 1; h <= harmonics && h * hz < nyquistGuard; ++h)
            v += std::sin (6.283185307179586 * h * hz * t + 0.7 * h) / std::pow ((double) h, rolloff);
        double g = attackSeconds > 0.0 ? std::min (1.0, t / attackSeconds) : 1.0;
        if (t > attackSeconds)
            g *= std::pow (10.0, -decayDbPerSecond * (t - attackSeconds) / 20.0);
        if (n - 1 - i < fade)
            g *= (double) (n - 1 - i) / (double) fade;
        out[i] = (float) (amplitude * g * v);
    }
    return out;
}

std::vector<float> noiseHit (double seconds, double rate, float amplitude, double decayDbPerSecond, uint32_t seed)
{
    auto out = signals::whiteNoise (seconds, rate, amplitude, seed);
    const double attack = 0.001;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        const double g = t < attack ? t / attack : std::pow (10.0, -decayDbPerSecond * (t - attack) / 20.0);
        out[i] *= (float) g;
    }
    return out;
}

signals::VoiceSpec melodyInKey (int tonicMidi, bool minor, const std::vector<std::vector<int>>& phrases,
                                double noteSeconds, double detuneCents)
{
    static const int majorSteps[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static const int minorSteps[7] = { 0, 2, 3, 5, 7, 8, 10 };
    signals::VoiceSpec spec;
    double t = 0.1;
    for (const auto& phrase : phrases)
    {
        for (size_t i = 0; i < phrase.size(); ++i)
        {
            const int d = phrase[i];
            // Integer division rounds towards zero, so negative degrees need their own form to
            // round down. Degree -1 gives octave -1 and step 6, which is 11 - 12 = -1 semitone in
            // major; -7 gives octave -1 and step 0.
            const int octave = d >= 0 ? d / 7 : -((6 - d) / 7);
            const int step = d - 7 * octave;
            const int semis = 12 * octave + (minor ? minorSteps[step] : majorSteps[step]);
            const double length = i + 1 == phrase.size() ? 2.0 * noteSeconds : noteSeconds;
            spec.notes.push_back ({ t, t + length, tonicMidi + semis + detuneCents / 100.0 });
            t += length + 0.05;
        }
        t += 0.4;
    }
    return spec;
}
} // namespace material
