/*
 * Turns mono samples into overlapping notes in three stages. Each windowed FFT frame becomes a
 * list of spectral peaks, from which harmonic series are taken one at a time, strongest first, as
 * pitch candidates. Candidates then extend tracks that persist from frame to frame, and a track
 * that stops being fed, or is struck again, is closed into a note if it lasted long enough and was
 * strong enough. Last, frame numbers become seconds. The order matters: peaks must ascend in
 * frequency before any fit, and a series must mark its peaks as used before the next is sought.
 */
#include "manual/analysis/PolyAnalysis.h"

#include "manual/analysis/AlgorithmAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int maxNotesPerFrame = 6;

// Needs hz above 0. 440 gives 69 and 220 gives 57; fractions of a semitone are kept.
float midiOf (double hz) { return (float) (69.0 + 12.0 * std::log2 (hz / 440.0)); }

struct Candidate
{
    float pitch = 0.0f; // MIDI
    float fundamental = 0.0f;
    float strength = 0.0f;
    float total = 0.0f;
    float inharmonicity = 0.0f;
};

// A note still being followed. `frequencies` and `strengths` hold one entry per frame from
// startFrame to lastFrame, so an index into them is also a frame offset.
struct Track
{
    // Fixed when the track starts. Later candidates are compared with this value, so a slow glide
    // of more than 0.6 semitones leaves the track and starts another.
    float pitch = 0.0f;
    int64_t startFrame = 0;
    std::vector<float> frequencies;
    std::vector<float> strengths;
    int64_t lastFrame = 0;
    float peak = 0.0f;
    float valley = 0.0f; // lowest strength since the last peak
    // Only frames with a real candidate add a value, so this can be shorter than `frequencies`.
    std::vector<float> inharmonicities;
};

Track startTrack (const Candidate& c, int64_t frame)
{
    Track t;
    t.pitch = c.pitch;
    t.startFrame = frame;
    t.frequencies.push_back (c.fundamental);
    t.strengths.push_back (c.strength);
    t.lastFrame = frame;
    t.peak = t.valley = c.strength;
    t.inharmonicities.push_back (c.inharmonicity);
    return t;
}

void markUsed (std::vector<SpectralPeak>& peaks, const HarmonicFit& fit)
{
    for (int i : fit.peakIndices)
        if (i >= 0)
            peaks[(size_t) i].used = true;
}

// Takes a copy because nth_element reorders it. With an even count this is the upper median: of
// four values, the third smallest.
float elementAtHalf (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto middle = values.begin() + (long) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}
} // namespace

int nearestPeak (const std::vector<SpectralPeak>& peaks, double frequency, double tolerance, bool includeUsed)
{
    const auto lowest = (float) (frequency - tolerance);
    // Bisection skips to the first peak in reach, which is why the peaks must be sorted by
    // frequency.
    auto it = std::lower_bound (peaks.begin(), peaks.end(), lowest,
                                [] (const SpectralPeak& p, float f) { return p.frequency < f; });
    int best = -1;
    double bestDistance = 0.0;
    for (; it != peaks.end() && it->frequency <= frequency + tolerance; ++it)
    {
        if (it->used && ! includeUsed)
            continue;
        // Measured again in double, since the lower bound was rounded to float and may let in a
        // peak just outside.
        const double distance = std::abs ((double) it->frequency - frequency);
        if (distance > tolerance)
            continue;
        if (best < 0 || distance <= bestDistance)
        {
            best = (int) (it - peaks.begin());
            bestDistance = distance;
        }
    }
    return best;
}

HarmonicFit harmonicFit (const std::vector<SpectralPeak>& peaks, double f0, double binHz, double maxHz)
{
    HarmonicFit fit;
    // A first estimate of the fundamental from the lowest four harmonics that are still free.
    double sum = 0.0, weight = 0.0;
    for (int d = 1; d <= 4 && d * f0 < maxHz; ++d)
    {
        // Neighbouring semitones are about 5.9 % apart, so a reach of 3 % on both sides leaves no
        // gap between the pitches tried by the caller.
        const int i = nearestPeak (peaks, d * f0, 0.03 * d * f0, false);
        if (i < 0)
            continue;
        // Each peak votes for the fundamental it implies, weighted by amplitude. For f0 = 110,
        // peaks at 110.5 Hz (1.0) and 222 Hz (0.5) give (110.5 + 55.5) / 1.5 = 110.67 Hz.
        sum += (peaks[(size_t) i].frequency / d) * peaks[(size_t) i].amplitude;
        weight += peaks[(size_t) i].amplitude;
    }
    // With no free peak near the first four harmonics the fit stays empty, and its salience of 0
    // tells callers to reject it.
    if (! (weight > 0.0))
        return fit;
    const double F = sum / weight;
    fit.fundamental = F;

    // A stiff string's partials lie progressively sharp: sqrt(1 + B h^2) h F.
    double B = 0.0, bSum = 0.0, bWeight = 0.0, largest = 0.0, fundamentalWeight = 0.0;
    for (int h = 1; h <= 12 && h * F < maxHz; ++h)
    {
        // B is what the partials below have shown so far, so the harmonics must be visited
        // upwards. With F = 100 and B = 0.0005 the tenth is sought at 1024.7 Hz; at 1000 Hz, with
        // a tolerance near 13 Hz, it would be missed.
        const double target = std::sqrt (1.0 + B * h * h) * h * F;
        const double tolerance = 0.006 * target + 0.6 * binHz;
        const int i = nearestPeak (peaks, target, tolerance, h > 1);
        fit.peakIndices.push_back (i);
        if (i < 0)
            continue;
        const auto& p = peaks[(size_t) i];
        // A peak another note has taken may belong to both, so it still counts, at half its
        // amplitude.
        const double u = p.used ? 0.5 * p.amplitude : (double) p.amplitude;
        // The falling weight favours the higher of two octaves. Equal peaks at 220 and 440 Hz
        // score 1 + 0.71 for 220 Hz, but 0.71 + 0.5 when read as harmonics 2 and 4 of 110 Hz.
        fit.salience += u / std::sqrt ((double) h);
        fit.total += u;
        largest = std::max (largest, u);
        // Stays 0 when no free peak lies at the fundamental, and the check at the end then clears
        // the salience. This rejects 110 Hz under a lone 220 Hz note, and keeps a series from
        // being found twice once its fundamental is used.
        if (h == 1)
            fundamentalWeight = u;
        if (h >= 3)
        {
            const double ratio = p.frequency / (h * F);
            // Solves the stretch formula for B: a fourth partial at 1.004 times its place gives
            // 0.008 / 16 = 0.0005. Flat partials count as 0.
            const double b = std::clamp ((ratio * ratio - 1.0) / (h * h), 0.0, 0.002);
            bSum += u * b;
            bWeight += u;
            B = bSum / bWeight;
        }
    }
    fit.inharmonicity = B;
    // A series whose fundamental is much weaker than its strongest partial belongs to a lower pitch.
    if (fundamentalWeight < 0.1 * largest)
        fit.salience = 0.0;
    return fit;
}

std::shared_ptr<const Analysis> analysePolyphonic (const float* mono, int64_t count, double sampleRate,
                                                   std::shared_ptr<const Analysis> base, bool attack,
                                                   const std::function<bool()>& keepGoing)
{
    // Asked before the arguments are checked, so a cancelled call gives null even when there is
    // nothing to analyse.
    if (keepGoing && ! keepGoing())
        return nullptr;
    if (base == nullptr || mono == nullptr || ! (sampleRate > 0.0))
        return base;

    // The window is the first power of two of at least 85 ms, kept between 1024 and 32768 samples.
    // At 48 kHz the target is 4080, so N = 4096, hop = 512 and a bin is 11.7 Hz wide.
    const long target = std::lround (0.085 * sampleRate);
    int order = 10;
    if (target > 1024)
    {
        order = 11;
        while (order < 15 && (1L << order) < target)
            ++order;
    }
    const int N = 1 << order;
    const int hop = N / 8;
    const double binHz = sampleRate / N;
    const double maxHz = std::min (0.45 * sampleRate, 8000.0);
    const double minNoteSeconds = attack ? 0.06 : 0.12;

    std::vector<float> window ((size_t) N), buffer ((size_t) (2 * N)), level ((size_t) (N / 2), -200.0f);
    for (int j = 0; j < N; ++j)
        window[(size_t) j] = (float) (0.5 - 0.5 * std::cos (twoPi * j / N));
    juce::dsp::FFT fft (order);
    // Only whole windows count. A take shorter than N has no frames and ends with an empty note
    // list.
    const int64_t frameCount = count >= N ? (count - N) / hop + 1 : 0;

    std::vector<PolyNote> notes;
    std::vector<Track> tracks;
    std::vector<SpectralPeak> peaks;
    std::vector<Candidate> candidates;
    peaks.reserve ((size_t) N / 4);

    // Moves the vectors out of a track it accepts, so the caller must erase or replace the track
    // afterwards. Gap frames count towards the length and, as zeros, pull the mean strength down.
    // At 48 kHz a note needs 12 frames, or 6 with `attack`.
    auto finishTrack = [&] (Track& t) {
        const double seconds = (double) t.frequencies.size() * hop / sampleRate;
        double strengthSum = 0.0;
        for (float s : t.strengths)
            strengthSum += s;
        const double meanStrength = t.strengths.empty() ? 0.0 : strengthSum / (double) t.strengths.size();
        if (seconds < minNoteSeconds || meanStrength < 0.2)
            return;
        std::vector<float> pitches;
        pitches.reserve (t.frequencies.size());
        for (float f : t.frequencies)
            if (f > 0.0f)
                pitches.push_back (midiOf (f));
        PolyNote n;
        n.pitch = elementAtHalf (std::move (pitches));
        n.inharmonicity = elementAtHalf (std::move (t.inharmonicities));
        n.startFrame = t.startFrame;
        n.frequencies = std::move (t.frequencies);
        n.strengths = std::move (t.strengths);
        notes.push_back (std::move (n));
    };

    // These limits keep both neighbours of a tested bin among the levels computed for the frame:
    // bin 0 is never filled in and N / 2 lies past the end.
    const int firstBin = std::max (2, (int) std::floor (28.0 / binHz));
    const int endBin = std::min ((int) std::floor (maxHz / binHz), N / 2 - 1);

    for (int64_t k = 0; k < frameCount; ++k)
    {
        if (keepGoing && ! keepGoing())
            return nullptr;

        const float* x = mono + k * hop;
        for (int j = 0; j < N; ++j)
            buffer[(size_t) j] = x[j] * window[(size_t) j];
        // The transform works in place and needs 2 N floats; the upper half still holds the
        // previous frame's spectrum.
        std::fill (buffer.begin() + N, buffer.end(), 0.0f);
        fft.performRealOnlyForwardTransform (buffer.data(), true);
        float frameMax = -200.0f;
        for (int b = 1; b < N / 2; ++b)
        {
            const double re = buffer[(size_t) (2 * b)], im = buffer[(size_t) (2 * b + 1)];
            // A Hann-windowed sine of amplitude 1 reaches N / 4 in its bin, so it reads 0 dB. The
            // tiny offset keeps the logarithm finite in silence.
            level[(size_t) b] = (float) (20.0 * std::log10 (1.0e-9 + std::sqrt (re * re + im * im) / (0.25 * N)));
            frameMax = std::max (frameMax, level[(size_t) b]);
        }

        peaks.clear();
        if (frameMax >= -60.0f)
            for (int b = firstBin; b < endBin; ++b)
            {
                const float W = level[(size_t) (b - 1)], M = level[(size_t) b], X = level[(size_t) (b + 1)];
                // Strict on one side only, so two equal bins at the top give one peak, not two or
                // none.
                if (! (W < M && M >= X && M >= frameMax - 60.0f))
                    continue;
                const float den = W - 2.0f * M + X;
                // The top of a parabola through the three levels. For -12, -6 and -8 dB delta is
                // 0.25, a quarter bin upwards, and the peak level is -5.75 dB.
                const float delta = std::abs (den) > 1.0e-6f ? std::clamp (0.5f * (W - X) / den, -0.5f, 0.5f) : 0.0f;
                peaks.push_back ({ (float) (binHz * (b + delta)),
                                   (float) std::pow (10.0, (M - 0.25f * delta * (W - X)) / 20.0), false });
            }
        std::sort (peaks.begin(), peaks.end(),
                   [] (const SpectralPeak& a, const SpectralPeak& b) { return a.frequency < b.frequency; });

        // The strongest harmonic series, then the next among the peaks it left, up to six.
        candidates.clear();
        double firstSalience = 0.0;
        for (int n = 0; n < maxNotesPerFrame && ! peaks.empty(); ++n)
        {
            HarmonicFit best;
            // Semitones from about 41 to 2093 Hz are only starting points; the candidate's pitch
            // comes from the fitted fundamental.
            for (int p = 28; p <= 96; ++p)
            {
                auto fit = harmonicFit (peaks, 440.0 * std::pow (2.0, (p - 69) / 12.0), binHz, maxHz);
                if (fit.salience > best.salience)
                    best = std::move (fit);
            }
            // Weaker series are dropped once they fall under 15 % of the frame's first, which
            // itself has strength 1.
            if (! (best.salience > 0.0) || (n > 0 && best.salience < 0.15 * firstSalience))
                break;
            if (n == 0)
                firstSalience = best.salience;
            candidates.push_back ({ midiOf (best.fundamental), (float) best.fundamental,
                                    (float) (best.salience / firstSalience), (float) best.total,
                                    (float) best.inharmonicity });
            markUsed (peaks, best);
        }

        // Having a candidate also means firstSalience is above 0, so the division below is
        // defined.
        if (attack && ! candidates.empty())
        {
            // A decaying string whose harmonics were taken by a new chord stays a note.
            for (auto& t : tracks)
            {
                if (t.lastFrame != k - 1)
                    continue;
                const float lastPitch = midiOf (t.frequencies.back());
                bool covered = false;
                for (const auto& c : candidates)
                    covered = covered || std::abs (c.pitch - lastPitch) < 0.6f;
                if (covered)
                    continue;
                const auto fit = harmonicFit (peaks, t.frequencies.back(), binHz, maxHz);
                if (! (fit.salience > 0.0) || fit.total < 0.001)
                    continue;
                const float fitted = midiOf (fit.fundamental);
                if (std::abs (fitted - lastPitch) >= 0.6f)
                    continue;
                // The floor of 0.2 equals the mean strength finishTrack asks for, so frames held
                // this way cannot by themselves sink a decaying note.
                candidates.push_back ({ fitted, (float) fit.fundamental,
                                        (float) std::max (fit.salience / firstSalience, 0.2), (float) fit.total,
                                        (float) fit.inharmonicity });
                markUsed (peaks, fit);
            }
        }

        for (const auto& c : candidates)
        {
            int found = -1;
            float bestDistance = 0.0f;
            for (size_t i = 0; i < tracks.size(); ++i)
            {
                const auto& t = tracks[i];
                // The first test lets a track take one candidate per frame. The second bridges up
                // to three missed frames: a track last fed at frame 10 can still resume at 14.
                if (t.lastFrame >= k || t.lastFrame < k - 4)
                    continue;
                const float distance = std::abs (t.pitch - c.pitch);
                if (distance <= 0.6f && (found < 0 || distance <= bestDistance))
                {
                    found = (int) i;
                    bestDistance = distance;
                }
            }
            if (found < 0)
            {
                tracks.push_back (startTrack (c, k));
                continue;
            }
            auto& t = tracks[(size_t) found];
            // Needs a clear dip after the last peak, then a rise of about 3 dB. With peak 1.0 and
            // valley 0.6, a strength of 0.9 exceeds 0.846 and splits the note.
            if (attack && t.valley < 0.9f * t.peak && c.strength > 1.41f * t.valley)
            {
                // Struck again while still ringing: the old note ends, a new one begins.
                finishTrack (t);
                t = startTrack (c, k);
                continue;
            }
            // Fills the missed frames first, or later entries would slip to earlier frames and the
            // note's end, taken from the vector's size, would come too soon.
            for (int64_t gap = t.lastFrame + 1; gap < k; ++gap)
            {
                t.frequencies.push_back (t.frequencies.back());
                t.strengths.push_back (0.0f);
            }
            t.frequencies.push_back (c.fundamental);
            t.strengths.push_back (c.strength);
            t.inharmonicities.push_back (c.inharmonicity);
            t.lastFrame = k;
            // A new peak also resets the valley, so only dips after it count towards a new strike.
            if (c.strength > t.peak)
                t.peak = t.valley = c.strength;
            else
                t.valley = std::min (t.valley, c.strength);
        }

        for (size_t i = 0; i < tracks.size();)
        {
            // Runs after matching, so a track in its last permitted frame has had its chance to
            // resume.
            if (tracks[i].lastFrame < k - 3)
            {
                finishTrack (tracks[i]);
                tracks.erase (tracks.begin() + (long) i);
            }
            else
                ++i;
        }
    }
    for (auto& t : tracks)
        finishTrack (t);
    // Tracks were added in the order they ended, not the order they began.
    std::stable_sort (notes.begin(), notes.end(), [] (const PolyNote& a, const PolyNote& b) {
        return a.startFrame != b.startFrame ? a.startFrame < b.startFrame : a.pitch < b.pitch;
    });

    auto result = copyAnalysis (*base);
    result->notes.clear();

    std::vector<float> env;
    const int L = (int) std::max (1L, std::lround (0.001 * sampleRate));
    // Stays empty without `attack`, or when the take is shorter than one block; onsets are then
    // left as they are.
    if (attack && count >= L)
        env = blockLevelsDb (mono, count, L);
    const auto nb = (int64_t) env.size();
    // Moves an attack's start to the steepest rise of the 1 ms level curve near it.
    auto refine = [&] (double x) {
        const int64_t last = nb - 1;
        // Searches from 10 ms before the estimate to half a window after it. The lower limit of 1
        // keeps the block before it readable.
        const int64_t lo = std::min (std::max<int64_t> (1, (int64_t) std::floor ((x - 0.01) * sampleRate / L)), last);
        const int64_t hi =
            std::max (lo, std::min ((int64_t) std::floor ((x + 0.5 * N / sampleRate) * sampleRate / L), last));
        int64_t g = lo;
        float bestRise = env[(size_t) lo] - env[(size_t) (lo - 1)];
        for (int64_t c = lo + 1; c <= hi; ++c)
        {
            const float rise = env[(size_t) c] - env[(size_t) (c - 1)];
            if (rise > bestRise)
            {
                bestRise = rise;
                g = c;
            }
        }
        // Only a jump of 6 dB between neighbouring blocks moves the onset, to 2 ms ahead of the
        // louder block: block 150 at 48 kHz gives 0.148 s.
        return bestRise >= 6.0f ? std::max ((double) g * L / sampleRate - 0.002, 0.0) : x;
    };

    const double duration = (double) count / sampleRate;
    for (const auto& n : notes)
    {
        // A frame stands for one hop around its window's centre. At 48 kHz, frames 10 to 21 run
        // from 0.144 to 0.272 s, exactly twelve hops.
        double start = (0.5 * (N - hop) + (double) n.startFrame * hop) / sampleRate;
        if (attack && nb >= 3)
            start = refine (start);
        const auto lastFrame = n.startFrame + (int64_t) n.frequencies.size() - 1;
        const double end = ((double) hop * (double) lastFrame + 0.5 * (hop + N)) / sampleRate;
        double strengthSum = 0.0;
        for (float s : n.strengths)
            strengthSum += s;
        // Accepted notes have a mean strength of at least 0.2, so confidence starts at 0.6 and
        // reaches 1 at a mean of 0.6.
        const auto confidence = (float) std::clamp (strengthSum / (double) n.strengths.size() + 0.4, 0.0, 1.0);
        // Skips the note here only. It remains in `poly`, so with `attack` the two lists may
        // differ in length and must not be matched by index.
        if (attack && end - start < 0.1 && confidence < 0.7f)
            continue;
        result->notes.push_back ({ std::max (start, 0.0), std::min (end, duration), n.pitch, confidence });
    }

    auto poly = std::make_shared<PolyAnalysis>();
    poly->sampleRate = sampleRate;
    poly->fftSize = N;
    poly->hop = hop;
    // Moved only now, because the loop above still reads the notes.
    poly->notes = std::move (notes);
    result->poly = std::move (poly);
    return result;
}
} // namespace quillo::manual
