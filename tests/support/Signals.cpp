#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace signals
{
namespace
{
constexpr double twoPi = 6.283185307179586;

struct Formant
{
    double hz, bandwidth, gainDb;
};

std::vector<Formant> formantsOf (Vowel v)
{
    switch (v)
    {
        case Vowel::a: return { { 730, 90, 0 }, { 1090, 110, -5 }, { 2440, 160, -17 }, { 3400, 250, -24 } };
        case Vowel::e: return { { 530, 70, 0 }, { 1840, 110, -9 }, { 2480, 160, -14 }, { 3500, 250, -22 } };
        case Vowel::i: return { { 270, 60, 0 }, { 2290, 110, -16 }, { 3010, 170, -20 }, { 3700, 250, -26 } };
        case Vowel::o: return { { 570, 80, 0 }, { 840, 100, -4 }, { 2410, 160, -20 }, { 3400, 250, -28 } };
        case Vowel::u: return { { 300, 60, 0 }, { 870, 90, -10 }, { 2240, 160, -24 }, { 3400, 250, -30 } };
    }
    return {};
}

// Magnitude of a sum of second-order resonances at f.
double envelopeAt (const std::vector<Formant>& formants, double f)
{
    double sum = 0.0;
    for (const auto& fm : formants)
    {
        const double g = std::pow (10.0, fm.gainDb / 20.0);
        const double x = (f - fm.hz) / (fm.bandwidth * 0.5);
        sum += g / std::sqrt (1.0 + x * x);
    }
    return sum;
}
} // namespace

double midiToHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }
double hzToMidi (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

int crossCorrelationLag (const std::vector<float>& input, const std::vector<float>& output, int maxLag)
{
    int best = 0;
    double bestScore = -2.0;
    const auto n = (int) std::min (input.size(), output.size());
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = maxLag; i < n; ++i)
        {
            const double x = input[(size_t) (i - lag)], y = output[(size_t) i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double score = xy / std::sqrt (xx * yy + 1.0e-30);
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double rms (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (s / n) : 0.0;
}

Voice makeVoice (const VoiceSpec& spec)
{
    const double rate = spec.sampleRate;
    double endSeconds = 0.0;
    for (const auto& n : spec.notes)
        endSeconds = std::max (endSeconds, n.endSeconds);
    const auto total = (size_t) std::ceil ((endSeconds + 0.05) * rate);

    Voice voice;
    voice.samples.assign (total, 0.0f);
    voice.trueHz.assign (total, 0.0);

    std::mt19937 rng (spec.seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    auto formants = formantsOf (spec.vowel);
    for (auto& f : formants)
        f.hz *= spec.formantScale;

    // Slow jitter: low-passed noise in cents.
    double jitter = 0.0;
    const double jitterCoeff = 1.0 - std::exp (-twoPi * 3.0 / rate);

    std::vector<double> amplitudes;
    double phase = 0.0;
    double lastHz = 0.0;
    for (size_t s = 0; s < total; ++s)
    {
        const double t = (double) s / rate;
        const Note* note = nullptr;
        for (const auto& n : spec.notes)
            if (t >= n.startSeconds && t < n.endSeconds)
                note = &n;
        if (note == nullptr)
        {
            lastHz = 0.0;
            continue;
        }

        double midi = note->midi;
        if (spec.glideSeconds > 0.0 && t - note->startSeconds < spec.glideSeconds)
        {
            for (const auto& prev : spec.notes)
                if (std::abs (prev.endSeconds - note->startSeconds) < 1.0e-9)
                {
                    const double k = (t - note->startSeconds) / spec.glideSeconds;
                    const double smooth = 0.5 - 0.5 * std::cos (k * 3.141592653589793);
                    midi = prev.midi + (note->midi - prev.midi) * smooth;
                }
        }
        jitter += jitterCoeff * (gauss (rng) * spec.jitterCents * 6.0 - jitter);
        const double cents = spec.vibratoCents * std::sin (twoPi * spec.vibratoHz * (t - note->startSeconds)) + jitter;
        const double hz = midiToHz (midi + cents / 100.0);

        // Recompute the harmonic weights only when the pitch has moved noticeably.
        if (amplitudes.empty() || std::abs (hz - lastHz) > 0.5)
        {
            const int count = std::max (1, (int) std::floor (std::min (0.45 * rate, 8000.0) / hz));
            amplitudes.assign ((size_t) count, 0.0);
            double norm = 0.0;
            for (int k = 1; k <= count; ++k)
            {
                // A glottal source falls about 12 dB per octave.
                const double a = envelopeAt (formants, k * hz) / k;
                amplitudes[(size_t) k - 1] = a;
                norm += a;
            }
            for (auto& a : amplitudes)
                a /= norm;
            lastHz = hz;
        }

        phase += twoPi * hz / rate;
        if (phase > twoPi)
            phase -= twoPi;
        double x = 0.0;
        for (size_t k = 0; k < amplitudes.size(); ++k)
            x += amplitudes[k] * std::sin ((double) (k + 1) * phase);

        const double fadeIn = std::min (1.0, (t - note->startSeconds) / std::max (1.0e-4, spec.attackSeconds));
        const double fadeOut = std::min (1.0, (note->endSeconds - t) / std::max (1.0e-4, spec.attackSeconds));
        const double env = std::max (0.0, std::min (fadeIn, fadeOut));
        x = x * spec.level * 2.5 * env + spec.breathLevel * spec.level * env * gauss (rng) * 0.3;
        voice.samples[s] = (float) x;
        voice.trueHz[s] = hz;
    }
    return voice;
}

Voice makeSteadyVowel (double hz, double seconds, double sampleRate, Vowel vowel, double level)
{
    VoiceSpec spec;
    spec.sampleRate = sampleRate;
    spec.notes = { { 0.0, seconds, hzToMidi (hz) } };
    spec.vowel = vowel;
    spec.level = level;
    return makeVoice (spec);
}

std::vector<float> sine (double hz, double seconds, double sampleRate, float amplitude)
{
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / sampleRate);
    return out;
}

std::vector<float> whiteNoise (double seconds, double sampleRate, float amplitude, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    std::vector<float> out ((size_t) std::llround (seconds * sampleRate));
    for (auto& x : out)
        x = amplitude * uni (rng);
    return out;
}

std::vector<float> bandNoise (double seconds, double sampleRate, double lowHz, double highHz, float amplitude,
                              uint32_t seed)
{
    auto noise = whiteNoise (seconds, sampleRate, 1.0f, seed);
    // Two cascaded one-pole high-passes and low-passes.
    const double hpA = std::exp (-twoPi * lowHz / sampleRate);
    const double lpA = std::exp (-twoPi * highHz / sampleRate);
    double hp1 = 0, hpPrev1 = 0, hp2 = 0, hpPrev2 = 0, lp1 = 0, lp2 = 0, peak = 1.0e-9;
    for (auto& x : noise)
    {
        hp1 = hpA * (hp1 + x - hpPrev1); hpPrev1 = x;
        hp2 = hpA * (hp2 + hp1 - hpPrev2); hpPrev2 = hp1;
        lp1 = (1.0 - lpA) * hp2 + lpA * lp1;
        lp2 = (1.0 - lpA) * lp1 + lpA * lp2;
        x = (float) lp2;
        peak = std::max (peak, std::abs (lp2));
    }
    for (auto& x : noise)
        x = (float) (x / peak * amplitude);
    return noise;
}

double estimatePitch (const float* frame, int length, double sampleRate, double minHz, double maxHz)
{
    const int maxLag = std::min (length / 2, (int) std::ceil (sampleRate / minHz));
    const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    if (maxLag <= minLag + 2)
        return 0.0;
    // The difference is taken up to lag maxLag + 1: the window stops that far before the end.
    const int window = length - maxLag - 1;
    std::vector<double> d ((size_t) maxLag + 2, 0.0);
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
        {
            const double diff = (double) frame[i] - frame[i + tau];
            sum += diff * diff;
        }
        d[(size_t) tau] = sum;
    }
    // Cumulative mean normalised difference.
    std::vector<double> cmnd (d.size(), 1.0);
    double running = 0.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        running += d[(size_t) tau];
        cmnd[(size_t) tau] = running > 0.0 ? d[(size_t) tau] * tau / running : 1.0;
    }
    int best = -1;
    for (int tau = minLag; tau <= maxLag; ++tau)
        if (cmnd[(size_t) tau] < 0.15)
        {
            while (tau + 1 <= maxLag && cmnd[(size_t) tau + 1] < cmnd[(size_t) tau])
                ++tau;
            best = tau;
            break;
        }
    if (best < 0)
        return 0.0;
    const double a = cmnd[(size_t) best - 1], b = cmnd[(size_t) best], c = cmnd[(size_t) best + 1];
    const double denom = a - 2.0 * b + c;
    const double shift = std::abs (denom) > 1.0e-12 ? 0.5 * (a - c) / denom : 0.0;
    return sampleRate / ((double) best + std::clamp (shift, -0.5, 0.5));
}

std::vector<double> trackPitch (const std::vector<float>& signal, double sampleRate, double hopSeconds,
                                double frameSeconds, double minHz, double maxHz)
{
    std::vector<double> out;
    const int frame = (int) std::lround (frameSeconds * sampleRate);
    const int hop = std::max (1, (int) std::lround (hopSeconds * sampleRate));
    for (size_t start = 0; start + (size_t) frame <= signal.size(); start += (size_t) hop)
    {
        const float* p = signal.data() + start;
        out.push_back (rms (p, frame) > 1.0e-4 ? estimatePitch (p, frame, sampleRate, minHz, maxHz) : 0.0);
    }
    return out;
}
} // namespace signals
