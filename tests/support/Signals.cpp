/*
 * Synthesises sung voices and plain test signals whose pitch is known, and measures pitch, level
 * and delay in signals. makeVoice does the main work: it turns a VoiceSpec into samples and,
 * beside them, the true frequency at each sample, with 0 marking silence. sopranoLine and altoLine
 * fill in a spec to hand to it, and addBreath later uses those frequencies to find the sung
 * samples. estimatePitch judges one frame and trackPitch slides it along a signal. Random values
 * come from seeds, so a spec gives the same voice again.
 */
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace signals
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// bandwidth is the full width in Hz at which a resonance has fallen by 3 dB. gainDb matters to
// envelopeAt; the resonators in makeVoice take just the frequency and the bandwidth.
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
        // Distance from the centre in half bandwidths. For the first formant of "a", 775 Hz is 45
        // Hz off and gives x = 1, so that term falls to 0.707 of its peak.
        const double x = (f - fm.hz) / (fm.bandwidth * 0.5);
        sum += g / std::sqrt (1.0 + x * x);
    }
    return sum;
}
} // namespace

double midiToHz (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }
// hz must be above zero for the logarithm, so callers test an estimate for 0 (no pitch) before
// they convert it.
double hzToMidi (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

// Finds by how many samples output trails input: if output is input delayed by 100 samples, the
// score reaches 1 at lag 100. Ties keep the smaller lag, and signals no longer than maxLag give 0.
int crossCorrelationLag (const std::vector<float>& input, const std::vector<float>& output, int maxLag)
{
    int best = 0;
    double bestScore = -2.0;
    const auto n = (int) std::min (input.size(), output.size());
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        // Starting at maxLag keeps i - lag from going negative and scores each lag over the same
        // stretch of output.
        for (int i = maxLag; i < n; ++i)
        {
            const double x = input[(size_t) (i - lag)], y = output[(size_t) i];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Normalising keeps the score within -1..1, so a louder stretch does not win by level
        // alone. The tiny term gives silence a score of 0 instead of a division by zero.
        const double score = xy / std::sqrt (xx * yy + 1.0e-30);
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Takes the list by value because it sorts it. An even count gives the mean of the middle two, so
// 1, 4, 2, 3 gives 2.5.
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

// Works sample by sample with one of two sources. The default adds up sine harmonics weighted by
// the formants; pulseSource sends one impulse per cycle through a low-pass and a chain of
// resonators, and sets the level once the whole take is done.
Voice makeVoice (const VoiceSpec& spec)
{
    const double rate = spec.sampleRate;
    double endSeconds = 0.0;
    for (const auto& n : spec.notes)
        endSeconds = std::max (endSeconds, n.endSeconds);
    // Leaves 50 ms of silence after the last note.
    const auto total = (size_t) std::ceil ((endSeconds + 0.05) * rate);

    Voice voice;
    voice.rate = rate;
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

    struct Resonator
    {
        double a = 0, b = 0, c = 0, y1 = 0, y2 = 0;
    };
    std::vector<Resonator> resonators;
    for (const auto& f : formants)
    {
        Resonator r;
        // The usual two-pole digital resonator: bandwidth sets the decay, hz the angle, and a = 1
        // - b - c makes the gain exactly 1 at 0 Hz, so chaining resonators leaves the lowest
        // frequencies at their level.
        r.c = -std::exp (-twoPi * f.bandwidth / rate);
        r.b = 2.0 * std::exp (-0.5 * twoPi * f.bandwidth / rate) * std::cos (twoPi * f.hz / rate);
        r.a = 1.0 - r.b - r.c;
        // Resonators too near half the sample rate are left out: at 8000 Hz the limit is 3600,
        // which drops the 3700 Hz formant of "i".
        if (f.hz < 0.45 * rate)
            resonators.push_back (r);
    }
    const double tiltCoeff = 1.0 - std::exp (-twoPi * 150.0 / rate);
    double tilt = 0.0, peakRaw = 0.0;
    // Breath is kept apart because the pulse voice is rescaled at the end, while the breath is
    // already at its final level.
    std::vector<float> breath (spec.pulseSource ? total : 0, 0.0f);

    std::vector<double> amplitudes;
    double phase = 0.0;
    double lastHz = 0.0;
    double periodFactor = 1.0, pulseLevel = 1.0; // this period's jitter and shimmer
    for (size_t s = 0; s < total; ++s)
    {
        const double t = (double) s / rate;
        const Note* note = nullptr;
        // There is no break, so the later entry in the list wins where notes overlap. The end is
        // exclusive, so notes that touch never overlap.
        for (const auto& n : spec.notes)
            if (t >= n.startSeconds && t < n.endSeconds)
                note = &n;
        if (note == nullptr)
        {
            // Both outputs stay zero in a rest. Clearing lastHz forces fresh harmonic weights when
            // the next note starts.
            lastHz = 0.0;
            continue;
        }

        double midi = note->midi;
        if (spec.glideSeconds > 0.0 && t - note->startSeconds < spec.glideSeconds)
        {
            // Only a note that ends exactly where this one starts is glided from; after a rest the
            // voice starts on its own pitch. A quarter of the way from 60 to 64, smooth is 0.146
            // and midi about 60.59.
            for (const auto& prev : spec.notes)
                if (std::abs (prev.endSeconds - note->startSeconds) < 1.0e-9)
                {
                    const double k = (t - note->startSeconds) / spec.glideSeconds;
                    const double smooth = 0.5 - 0.5 * std::cos (k * 3.141592653589793);
                    midi = prev.midi + (note->midi - prev.midi) * smooth;
                }
        }
        jitter += jitterCoeff * (gauss (rng) * spec.jitterCents * 6.0 - jitter);
        // A note's own vibrato depth counts from 0 upwards; a negative one means the depth of the
        // whole spec.
        const double vibrato = note->vibratoCents >= 0.0 ? note->vibratoCents : spec.vibratoCents;
        const double cents = vibrato * std::sin (twoPi * spec.vibratoHz * (t - note->startSeconds)) + jitter;
        const double hz = midiToHz (midi + cents / 100.0);

        // Recompute the harmonic weights only when the pitch has moved noticeably.
        if (amplitudes.empty() || std::abs (hz - lastHz) > 0.5)
        {
            // Harmonics stop at 8 kHz or 0.45 of the sample rate, whichever is lower, to avoid
            // aliasing: 220 Hz at 44100 Hz gets 36. At least the fundamental remains.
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
            // The weights then add up to 1, so the sum of sines stays within -1..1 however many
            // harmonics there are.
            for (auto& a : amplitudes)
                a /= norm;
            lastHz = hz;
        }

        // A periodFactor of 1.1 stretches a 5 ms cycle to 5.5 ms. The stretch is not written to
        // trueHz, which keeps the intended pitch.
        phase += twoPi * hz / rate / periodFactor;
        bool pulse = false;
        // A new cycle begins here, and its length and level are drawn at this point so that they
        // hold until the next one. Subtracting a whole turn, rather than resetting to 0, keeps the
        // fraction and so the average pitch.
        if (phase > twoPi)
        {
            phase -= twoPi;
            pulse = true;
            if (spec.pulseSource && spec.cycleJitter > 0.0)
                periodFactor = std::clamp (1.0 + spec.cycleJitter * gauss (rng), 0.8, 1.25);
            if (spec.pulseSource && spec.shimmerDb > 0.0)
                pulseLevel = std::pow (10.0, spec.shimmerDb * gauss (rng) / 20.0);
        }
        if (spec.pulseSource)
        {
            const double fadeIn = std::min (1.0, (t - note->startSeconds) / std::max (1.0e-4, spec.attackSeconds));
            // attackSeconds serves both as rise and as fall; with 0.02 s, the level is 0.25 at 5
            // ms from either end. The floor of 0.1 ms prevents a division by zero.
            const double fadeOut = std::min (1.0, (note->endSeconds - t) / std::max (1.0e-4, spec.attackSeconds));
            const double env = std::max (0.0, std::min (fadeIn, fadeOut));
            // The source falls 6 dB per octave above 150 Hz (glottal roll-off with lip radiation).
            double y = (pulse ? env * pulseLevel : 0.0);
            tilt += tiltCoeff * (y - tilt);
            y = tilt;
            for (auto& r : resonators)
            {
                // Each resonator feeds the next one and keeps its last two outputs, so y2 must
                // take the old y1 before y1 is overwritten.
                const double out = r.a * y + r.b * r.y1 + r.c * r.y2;
                r.y2 = r.y1;
                r.y1 = out;
                y = out;
            }
            voice.samples[s] = (float) y;
            breath[s] = (float) (spec.breathLevel * spec.level * env * gauss (rng) * 0.3);
            peakRaw = std::max (peakRaw, std::abs (y));
            voice.trueHz[s] = hz;
            continue;
        }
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
    // One factor for the whole take brings the pulse voice's peak to 1.5 times level, so a level
    // of 0.2 peaks at 0.3 before breath. A single factor keeps the loudness between notes as it
    // was.
    if (spec.pulseSource && peakRaw > 0.0)
        for (size_t s = 0; s < total; ++s)
            voice.samples[s] = (float) (voice.samples[s] * spec.level * 1.5 / peakRaw) + breath[s];
    return voice;
}

namespace
{
// A cheap deterministic draw in 0..1 for the generators' note tables.
double draw (uint32_t& state)
{
    // Uses the upper 24 bits of the state, so the result can be 0 but never 1.
    state = state * 1664525u + 1013904223u;
    return (double) (state >> 8) / (double) (1u << 24);
}
} // namespace

// Returns a spec, not audio. The first three notes touch, so makeVoice glides between them; a
// later note follows a rest and starts directly on its pitch.
VoiceSpec sopranoLine (double sampleRate, Vowel vowel, double vibratoCents, uint32_t seed)
{
    VoiceSpec spec;
    spec.sampleRate = sampleRate;
    spec.vowel = vowel;
    spec.formantScale = 1.1;
    spec.vibratoHz = 5.4;
    spec.vibratoCents = vibratoCents;
    spec.jitterCents = 4.0;
    spec.glideSeconds = 0.04;
    spec.seed = seed;
    spec.pulseSource = true;
    struct Step
    {
        double midi, seconds, breathAfter;
    };
    const Step steps[] = { { 72, 0.45, 0.0 },  { 76, 0.5, 0.0 },  { 79, 0.7, 0.12 }, { 81, 0.6, 0.1 },
                           { 79, 0.45, 0.15 }, { 76, 0.55, 0.1 }, { 72, 0.7, 0.0 } };
    uint32_t state = seed * 2654435761u + 1u;
    double t = 0.15;
    for (const auto& s : steps)
    {
        // Each note lies 12 to 35 cents above or below its key, never on it: a draw of 0.5 gives
        // 23.5 cents, which puts 76 at 76.235 or 75.765.
        const double cents = (12.0 + 23.0 * draw (state)) * (draw (state) < 0.5 ? -1.0 : 1.0);
        spec.notes.push_back ({ t, t + s.seconds, s.midi + cents / 100.0 });
        t += s.seconds + s.breathAfter;
    }
    return spec;
}

std::vector<SopranoCase> sopranoCases()
{
    std::vector<SopranoCase> cases;
    // names spells these vowels in the same order, since one index reads both; reordering one
    // alone would mislabel the cases. The loops give 2 * 2 * 5 * 2 = 40 cases.
    const Vowel vowels[] = { Vowel::a, Vowel::i, Vowel::e, Vowel::o, Vowel::u };
    const char* names = "aieou";
    for (const double rate : { 44100.0, 48000.0 })
        for (const int rangeType : { 1, 2 })
            for (int v = 0; v < 5; ++v)
                for (const double vibrato : { 0.0, 50.0 })
                    cases.push_back ({ rate, rangeType, vowels[v], vibrato,
                                       std::string ("\"") + names[v] + "\", vibrato " + std::to_string ((int) vibrato)
                                           + " cents, " + std::to_string ((int) rate) + " Hz, range "
                                           + std::to_string (rangeType) });
    return cases;
}

const std::vector<uint32_t>& sopranoSeeds()
{
    static const std::vector<uint32_t> seeds { 3, 4, 5 };
    return seeds;
}

// Notes last 0.4 to 0.7 s and lie up to 0.3 semitones from their key. The 0.12 s gaps mean that no
// note glides from the one before.
VoiceSpec altoLine (double sampleRate, uint32_t seed)
{
    VoiceSpec spec;
    spec.sampleRate = sampleRate;
    spec.vowel = Vowel::a;
    spec.formantScale = 1.05;
    spec.vibratoCents = 30.0;
    spec.jitterCents = 5.0;
    spec.seed = seed;
    spec.pulseSource = true;
    const double midis[] = { 67, 72, 69, 64, 65, 62, 67 };
    uint32_t state = seed * 2246822519u + 7u;
    double t = 0.15;
    for (double m : midis)
    {
        const double length = 0.4 + 0.3 * draw (state);
        spec.notes.push_back ({ t, t + length, m + 0.6 * (draw (state) - 0.5) });
        t += length + 0.12;
    }
    return spec;
}

// Adds noise at relativeDb against the level of the sung samples alone, so long rests do not make
// it quieter; -20 dB gives a tenth. trueHz must be as long as samples. A voice with nothing sung
// is left as it is.
void addBreath (Voice& voice, double relativeDb, uint32_t seed)
{
    double energy = 0.0;
    size_t sung = 0;
    for (size_t i = 0; i < voice.samples.size(); ++i)
        if (voice.trueHz[i] > 0.0)
        {
            energy += (double) voice.samples[i] * voice.samples[i];
            ++sung;
        }
    if (sung == 0)
        return;
    const double target = std::sqrt (energy / (double) sung) * std::pow (10.0, relativeDb / 20.0);
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss (0.0, 1.0);
    // Aspiration noise comes in bursts while the glottis is open: the noise is shaped by a
    // raised cosine of the glottal phase (mean square 3/8, made up for in the gain).
    const double rate = voice.rate > 0.0 ? voice.rate : 44100.0;
    double phase = 0.0;
    const double gain = target / std::sqrt (0.375);
    for (size_t i = 0; i < voice.samples.size(); ++i)
        if (voice.trueHz[i] > 0.0)
        {
            // The phase is rebuilt from trueHz in whole cycles, 0 to 1, so the bursts follow the
            // sung pitch through vibrato and glides. The noise is zero at the start of a cycle and
            // strongest halfway.
            phase = std::fmod (phase + voice.trueHz[i] / rate, 1.0);
            const double burst = 0.5 - 0.5 * std::cos (6.283185307179586 * phase);
            voice.samples[i] += (float) (gain * burst * gauss (rng));
        }
}

// One note from time zero, with the spec's defaults for the rest. makeVoice adds its 50 ms of
// silence, so the result is longer than seconds.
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
    // The phase is computed from the index each time, so rounding errors do not build up over a
    // long signal.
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

// White noise goes through the filters at full scale and is then scaled so that its peak, not its
// RMS, equals amplitude. The small starting peak keeps the division from failing on silence.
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
        // Each stage must store its input after use, as the next sample needs the previous one;
        // the second stage takes the first one's new output.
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

// The YIN method: finds the lag at which the frame best matches itself and returns the sample rate
// divided by it. 0 means no clear pitch or too short a frame.
double estimatePitch (const float* frame, int length, double sampleRate, double minHz, double maxHz)
{
    // A lag cannot exceed half the frame, so a short frame raises the lowest pitch that can be
    // found: 1323 samples at 44100 Hz stop at lag 661, about 66.7 Hz, even if minHz is lower.
    const int maxLag = std::min (length / 2, (int) std::ceil (sampleRate / minHz));
    const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    if (maxLag <= minLag + 2)
        return 0.0;
    const int window = length - maxLag - 1; // the longest lag, maxLag + 1, still reads inside the frame
    // Every lag's sum runs over i in the same order as one lag at a time would, but with the lags
    // innermost the loop vectorises: the same figures, several times sooner.
    std::vector<double> d ((size_t) maxLag + 2, 0.0);
    double* const sums = d.data();
    for (int i = 0; i < window; ++i)
    {
        const double x = frame[i];
        const float* const ahead = frame + i;
        for (int tau = 1; tau <= maxLag + 1; ++tau)
        {
            const double diff = x - (double) ahead[tau];
            sums[tau] += diff * diff;
        }
    }
    // Cumulative mean normalised difference.
    std::vector<double> cmnd (d.size(), 1.0);
    // Divides each difference by the mean of those up to its lag, so the values start at 1 and dip
    // near the period whatever the level. A frame of pure silence stays at 1 and yields no pitch.
    double running = 0.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau)
    {
        running += d[(size_t) tau];
        cmnd[(size_t) tau] = running > 0.0 ? d[(size_t) tau] * tau / running : 1.0;
    }
    int best = -1;
    // Takes the first dip below 0.15 and follows it to its bottom. The deepest dip overall could
    // lie at twice the period and give a pitch an octave too low.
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
    // Fits a parabola through the lowest point and its neighbours to get a fraction of a lag.
    // Values of 0.12, 0.04 and 0.08 around lag 100 shift it by 0.167, so 44100 Hz gives about
    // 440.3 Hz instead of 441.
    const double a = cmnd[(size_t) best - 1], b = cmnd[(size_t) best], c = cmnd[(size_t) best + 1];
    const double denom = a - 2.0 * b + c;
    const double shift = std::abs (denom) > 1.0e-12 ? 0.5 * (a - c) / denom : 0.0;
    return sampleRate / ((double) best + std::clamp (shift, -0.5, 0.5));
}

// Entry k belongs to the frame that starts at k hops, and 0 stands for a quiet or unpitched frame.
// A last partial frame is dropped: 1 s at 44100 Hz with 30 ms frames and 10 ms hops gives 98
// entries.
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
// Picks keys at random from scaleMidi, so a key may repeat, with rests of 0.06 to 0.16 s between
// notes. The last note is cut off at seconds, and an empty scale gives no notes.
std::vector<Note> melodyNotes (double seconds, const std::vector<double>& scaleMidi, uint32_t seed)
{
    std::vector<Note> notes;
    uint32_t state = seed * 2654435761u + 1u;
    const auto next = [&state] { state = state * 1664525u + 1013904223u; return (double) (state >> 8) / 16777216.0; };
    double t = 0.05;
    while (t < seconds && ! scaleMidi.empty())
    {
        const double length = 0.25 + 0.35 * next();
        const auto index = (size_t) (next() * (double) scaleMidi.size()) % scaleMidi.size();
        notes.push_back ({ t, std::min (seconds, t + length), scaleMidi[index] });
        t += length + 0.06 + 0.1 * next();
    }
    return notes;
}

} // namespace signals
