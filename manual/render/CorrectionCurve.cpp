/*
 * Turns the edits of a melody's notes into per-frame pitch, formant and level changes. Pitch is
 * built in layers: flat note transpositions, glides between them, drift and vibrato changes, then
 * automatic correction, which works on the already edited pitch, and last the clamp to the shift
 * range. Level follows a similar path, from flat note gains extended over the unvoiced regions,
 * through smoothed steps, to fades and region levels. The order matters, because steps are looked
 * for in the flat values before anything that varies from frame to frame is added. Working data is
 * local to each call.
 */
#include "manual/render/CorrectionCurve.h"

#include "core/dsp/PitchCorrector.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/UnvoicedRendering.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
using Note = ManualDocument::Note;

constexpr double pi = 3.14159265358979323846;

bool isVoiced (const AnalysisFrame& f)
{
    return f.state == AnalysisFrame::voiced;
}

double raisedCosine (double x)
{
    // Rises from 0 at x = 0 through 0.5 at x = 0.5 to 1 at x = 1, flat at both ends, so a
    // transition joins its surroundings without a kink.
    return 0.5 - 0.5 * std::cos (pi * x);
}

// The playback position inside the note of a source time, in seconds from its playback start.
double playbackPosition (const Note& note, double t)
{
    const double length = note.end - note.start;
    const double playbackLength = length * note.durationScale;
    // Time handles or a changed attack speed make the mapping uneven, so the position goes through
    // the note's own map as a fraction of its length. A note of zero length takes the linear path
    // below, which needs no division.
    if ((! note.timeHandles.empty() || std::abs (note.attackSpeed - 1.0) > 1e-9) && length > 0.0)
        return playbackLength * note.mapThroughHandles ((t - note.start) / length, false);
    return note.durationScale * (t - note.start);
}

float fadeDb (const Note& note, double t)
{
    // Fades are measured in playback time, so a stretched note keeps its fade lengths in seconds.
    // With a 0.1 s fade-in and a curve of 1, the position 0.05 s gives a gain of 0.5, about -6 dB.
    // Where both fades overlap, their gains multiply.
    const double playbackLength = (note.end - note.start) * note.durationScale;
    const double p = playbackPosition (note, t);
    double g = 1.0;
    if (note.fadeInSeconds > 0.0)
    {
        const double span = std::min (note.fadeInSeconds, playbackLength);
        const double x = span > 0.0 ? std::clamp (p / span, 0.0, 1.0) : 0.0;
        g = std::pow (x, note.fadeCurve);
    }
    if (note.fadeOutSeconds > 0.0)
    {
        const double span = std::min (note.fadeOutSeconds, playbackLength);
        const double x = span > 0.0 ? std::clamp ((playbackLength - p) / span, 0.0, 1.0) : 0.0;
        g *= std::pow (x, note.fadeCurve);
    }
    // The floor of 1e-6 turns complete silence into -120 dB instead of minus infinity, which later
    // sums could not handle.
    return (float) (20.0 * std::log10 (std::max (g, 1e-6)));
}

// Half-widths of the raised-cosine transitions at each boundary, limited by the neighbours.
int limitedHalfWidth (int h, const std::vector<int>& boundaries, size_t index)
{
    // Each transition may use at most half the gap to its neighbour, so two never write the same
    // frame. Boundaries at 10 and 17 allow a half-width of 3 each, covering frames 7 to 12 and 14
    // to 19. The ends of the take are not considered here; the callers limit their loops.
    const int e = boundaries[index];
    if (index > 0)
        h = std::min (h, (e - boundaries[index - 1]) / 2);
    if (index + 1 < boundaries.size())
        h = std::min (h, (boundaries[index + 1] - e) / 2);
    return std::max (h, 0);
}

void fillDetail (const std::vector<AnalysisFrame>& frames, size_t first, size_t last, double hop, const Note& note,
                 std::vector<float>& detail)
{
    // The pitch is split into a moving average over one vibrato period (drift) and the rest
    // (vibrato). The window weights sum to period / hop: with 0.15 s and a 5 ms hop, L is 29, half
    // is 14 and the two outer frames weigh 0.5, giving 30. Averaging over a full period cancels
    // the vibrato out of the mean.
    const double period = measureVibrato (frames, first, last, hop).value_or (0.15);
    const double L = period / hop - 1.0;
    const int half = std::max ((int) std::floor (L / 2.0), 0);
    const double outer = std::clamp ((L - 2.0 * half) / 2.0, 0.0, 1.0);
    const double E = std::max (1.0, (double) std::lround (0.02 / hop));
    // The factors are changes, not levels, because the detected pitch already holds the full drift
    // and vibrato. A macroDrift of 0.5 with drift 1 gives -0.5, so a drift of +0.4 semitones is
    // corrected by -0.2.
    const double driftFactor = (1.0 - note.macroDrift) * note.drift - 1.0;
    const double vibratoFactor = note.vibrato - 1.0;

    for (size_t u = first; u < last; ++u)
    {
        if (! isVoiced (frames[u]))
            continue;
        double sum = 0.0, weights = 0.0;
        // The subtraction is done in signed numbers, since u - half - 1 would wrap around near the
        // start of the take.
        const auto lo = (size_t) std::max<int64_t> ((int64_t) first, (int64_t) u - half - 1);
        const auto hi = std::min<size_t> (last, u + (size_t) half + 2);
        for (size_t j = lo; j < hi; ++j)
        {
            if (! isVoiced (frames[j]))
                continue;
            const auto distance = (int) std::abs ((int64_t) j - (int64_t) u);
            const double w = distance <= half ? 1.0 : outer;
            sum += w * frames[j].pitch;
            weights += w;
        }
        const double mean = weights > 0.0 ? sum / weights : frames[u].pitch;
        // The clamps limit how far a stray detection, such as an octave jump, can push the
        // correction.
        const double vib = std::clamp ((double) frames[u].pitch - mean, -2.0, 2.0);
        const double drift = std::clamp (mean - (double) note.centre, -3.0, 3.0);
        // The change fades in and out over about 20 ms at the range's ends to avoid a jump there.
        // With E = 4 the first frames get 0.125, 0.375, 0.625 and 0.875 of it.
        const double edge = std::min ({ 1.0, ((double) (u - first) + 0.5) / E, ((double) (last - u) - 0.5) / E });
        detail[u] = (float) ((drift * driftFactor + vib * vibratoFactor) * edge);
    }
}
} // namespace

double normalisedCrossCorrelation (const std::vector<double>& x, int lag)
{
    const auto n = (int) x.size();
    if (lag < 0 || lag >= n)
        return 0.0;
    // Both energies cover only the overlapping part, so the result stays within -1 to 1 and long
    // lags are not marked down for having fewer products.
    double cross = 0.0, a = 0.0, b = 0.0;
    for (int k = 0; k < n - lag; ++k)
    {
        cross += x[(size_t) (k + lag)] * x[(size_t) k];
        a += x[(size_t) (k + lag)] * x[(size_t) (k + lag)];
        b += x[(size_t) k] * x[(size_t) k];
    }
    if (a == 0.0 || b == 0.0)
        return 0.0;
    return cross / std::sqrt (a * b);
}

std::optional<double> measureVibrato (const std::vector<AnalysisFrame>& frames, size_t first, size_t last,
                                      double hop)
{
    last = std::min (last, frames.size());
    if (first >= last || hop <= 0.0)
        return std::nullopt;
    // Subtracting a local mean, reaching 0.2 s to each side, removes the note's pitch and slow
    // drift so that the correlation sees the oscillation alone.
    const int w = std::max (1, (int) std::lround (0.2 / hop));
    std::vector<double> x;
    x.reserve (last - first);
    for (size_t k = first; k < last; ++k)
    {
        const auto& f = frames[k];
        if (! isVoiced (f) || f.pitch <= 0.0f)
        {
            // Unvoiced frames stay in as zeros: dropping them would shift later frames and falsify
            // the lags.
            x.push_back (0.0);
            continue;
        }
        double sum = 0.0;
        int count = 0;
        const auto lo = (size_t) std::max<int64_t> ((int64_t) first, (int64_t) k - w);
        const auto hi = std::min (k + (size_t) w + 1, last);
        for (size_t j = lo; j < hi; ++j)
            if (isVoiced (frames[j]) && frames[j].pitch > 0.0f)
            {
                sum += frames[j].pitch;
                ++count;
            }
        // The count is at least 1, because frame k itself passes the test.
        x.push_back (f.pitch - sum / count);
    }

    const int minLag = (int) std::floor ((1.0 / 9.0) / hop);
    const int maxLag = (int) std::ceil ((2.0 / 7.0) / hop);
    // The span must hold two of the longest periods. At a 5 ms hop maxLag is 58, so fewer than 116
    // frames, 0.58 s, give no result.
    if ((int) x.size() < 2 * maxLag)
        return std::nullopt;

    // The search stops at the first peak above 0.3, since a periodic pitch also correlates at
    // multiples of its period.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double r = normalisedCrossCorrelation (x, lag);
        if (r <= 0.3)
            continue;
        const double before = normalisedCrossCorrelation (x, lag - 1);
        const double after = normalisedCrossCorrelation (x, lag + 1);
        if (r < before || r < after)
            continue;
        // With a hop above 1/9 s the search starts at lag 0, where any sequence matches itself and
        // the peak says nothing about vibrato.
        if (lag == 0)
            return std::nullopt;
        // A parabola through the three points places the peak between frames. For 0.6, 0.8 and 0.7
        // at lags 29 to 31, d is -0.3 and the offset 0.17, so the period is 30.17 hops.
        const double d = before - 2.0 * r + after;
        const double offset = std::abs (d) > 1e-12 ? std::clamp ((before - after) * 0.5 / d, -0.5, 0.5) : 0.0;
        return hop * (lag + offset);
    }
    return std::nullopt;
}

CorrectionCurve buildCorrectionCurve (const Analysis& analysis, const std::vector<Note>& notes,
                                      const ManualDocument::AutoCorrection& autoCorrection, const UnvoicedAnalysis* unvoiced)
{
    const auto& frames = analysis.frames;
    const size_t n = frames.size();
    const double hop = std::max (analysis.hopSeconds, 1e-4);

    CorrectionCurve curve;
    curve.pitchShift.assign (n, 0.0f);
    curve.formantShift.assign (n, 0.0f);
    curve.gainChange.assign (n, 0.0f);
    if (n == 0)
        return curve;

    std::vector<float> offset (n, 0.0f), detail (n, 0.0f), noteGain (n, 0.0f), fade (n, 0.0f);
    std::vector<char> inNote (n, 0);
    std::vector<int> owner (n, -1);
    // One entry more than there are frames, because a note's exclusive end can be n.
    std::vector<double> glideAt (n + 1, 0.04);
    std::vector<std::pair<size_t, size_t>> ranges (notes.size());

    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        const auto [first, last] = analysis.frameRange (note.start, note.end);
        ranges[i] = { first, last };
        const auto transpose = (float) note.effectiveTranspose();
        const auto gain = (float) noteGainDb (note);
        for (size_t k = first; k < last; ++k)
        {
            // Where notes overlap, the later one in the list overwrites these values.
            offset[k] = transpose;
            // The formant goes straight into the result and gets no glide, so it steps at the
            // note's edges.
            curve.formantShift[k] = (float) note.formant;
            noteGain[k] = gain;
            inNote[k] = 1;
            owner[k] = (int) i;
            fade[k] = fadeDb (note, frames[k].time);
        }
        glideAt[last] = note.glide;
        if (first < last
            && (std::abs (note.vibrato - 1.0) > 1e-6 || std::abs ((1.0 - note.macroDrift) * note.drift - 1.0) > 1e-6))
            fillDetail (frames, first, last, hop, note, detail);
    }
    // Starts are written after all ends, so where one note begins on the frame another ends, the
    // beginning note's glide applies.
    for (size_t i = 0; i < notes.size(); ++i)
        glideAt[ranges[i].first] = notes[i].glide;

    // Pitch boundaries glide only where there is singing on both sides.
    const int W = std::max (1, (int) std::lround (0.015 / hop));
    std::vector<int> boundaries;
    for (size_t e = 1; e < n; ++e)
    {
        if (offset[e - 1] == offset[e])
            continue;
        // One voiced frame among the W on each side is enough; at a 5 ms hop W is 3. Other steps
        // stay abrupt.
        bool before = false, after = false;
        for (int64_t j = (int64_t) e - W; j <= (int64_t) e - 1; ++j)
            before = before || (j >= 0 && isVoiced (frames[(size_t) j]));
        for (size_t j = e; j < std::min (n, e + (size_t) W); ++j)
            after = after || isVoiced (frames[j]);
        if (before && after)
            boundaries.push_back ((int) e);
    }

    curve.pitchShift = offset;
    for (size_t b = 0; b < boundaries.size(); ++b)
    {
        const int e = boundaries[b];
        // The glide time is centred on the boundary: 0.04 s at a 5 ms hop gives a half-width of 4,
        // so eight frames. Unvoiced frames inside it keep their flat value.
        const int h = limitedHalfWidth ((int) std::lround (glideAt[(size_t) e] / hop * 0.5), boundaries, b);
        if (h <= 0)
            continue;
        const double from = offset[(size_t) e - 1], to = offset[(size_t) e];
        for (int j = std::max (e - h, 0); j < std::min (e + h, (int) n); ++j)
            if (isVoiced (frames[(size_t) j]))
                curve.pitchShift[(size_t) j] = (float) (from + raisedCosine ((j - e + h + 0.5) / (2.0 * h)) * (to - from));
    }
    for (size_t k = 0; k < n; ++k)
        curve.pitchShift[k] += detail[k];

    // The document's automatic correction acts inside notes only.
    if (autoCorrection.amount > 0.0)
    {
        PitchCorrector corrector;
        corrector.prepare (analysis.sampleRate, (int) std::lround (hop * analysis.sampleRate));
        quillo::dsp::CorrectionParams params;
        params.key = autoCorrection.key;
        params.scale = autoCorrection.scale;
        params.customMask = (uint16_t) (autoCorrection.mask & 0xFFF);
        params.retuneMs = (float) autoCorrection.retuneMs;
        params.smoothingMs = 0.0f;
        params.humanize = (float) autoCorrection.humanize;
        params.amount = (float) autoCorrection.amount;
        params.mode = 1;
        params.referenceHz = 440.0f;
        params.flexAmount = 0.0f;
        params.periodDomain = false;
        params.ultra = 0.0f;
        params.fixedNote = -1.0f;
        corrector.setParams (params);
        // The corrector is fed each frame in order, also outside notes, where it gets an unvoiced
        // result, so its timing follows the take.
        for (size_t k = 0; k < n; ++k)
        {
            const auto& f = frames[k];
            PitchDetector::Result d;
            d.rms = f.levelDb > -100.0f ? std::pow (10.0f, f.levelDb / 20.0f) : 0.0f;
            if (inNote[k] && isVoiced (f) && f.frequency > 0.0f)
            {
                // The corrector hears the pitch after the note edits. A q of 60.3 becomes about
                // 266.2 Hz and 30 cents above note 60.
                const double q = curve.pitchShift[k] + f.pitch;
                d.hz = (float) (440.0 * std::pow (2.0, (q - 69.0) / 12.0));
                d.midi = (float) q;
                d.cents = (float) ((q - std::round (q)) * 100.0);
                d.clarity = f.confidence;
                d.voiced = true;
            }
            const auto result = corrector.process (d);
            if (inNote[k])
                curve.pitchShift[k] += 0.01f * result.cents;
        }
    }

    for (auto& v : curve.pitchShift)
        v = std::clamp (v, shiftRangeLower, shiftRangeUpper);

    // Unvoiced regions take the level and fade of the note they belong to.
    if (unvoiced != nullptr)
    {
        for (const auto& region : unvoiced->regions)
        {
            const int index = noteIndexForRegion (region, notes);
            // A note without frames has no first or last fade value to borrow below.
            if (index < 0 || ranges[(size_t) index].first >= ranges[(size_t) index].second)
                continue;
            const auto& note = notes[(size_t) index];
            const auto [noteFirst, noteLast] = ranges[(size_t) index];
            const auto [first, last] = analysis.frameRange (region.start, region.end);
            const auto gain = (float) noteGainDb (note);
            for (size_t k = first; k < last; ++k)
            {
                if (inNote[k])
                    continue;
                noteGain[k] = gain;
                // Frames ahead of the note hold its first fade value and frames behind it the
                // last, so an attached consonant does not stick out of a faded note.
                fade[k] = k < noteFirst ? fade[noteFirst] : fade[noteLast - 1];
                owner[k] = index;
            }
        }
    }

    std::vector<int> levelBoundaries;
    for (size_t e = 1; e < n; ++e)
        if (noteGain[e - 1] != noteGain[e])
            levelBoundaries.push_back ((int) e);
    curve.gainChange = noteGain;
    for (size_t b = 0; b < levelBoundaries.size(); ++b)
    {
        const int e = levelBoundaries[b];
        double T = 0.02;
        // The note to the right of the step sets the transition time; the left one does so only
        // when no note owns the right side.
        if (owner[(size_t) e] >= 0)
            T = notes[(size_t) owner[(size_t) e]].levelTransition;
        else if (owner[(size_t) e - 1] >= 0)
            T = notes[(size_t) owner[(size_t) e - 1]].levelTransition;
        const int h = limitedHalfWidth ((int) std::lround (T / hop * 0.5), levelBoundaries, b);
        if (h <= 0)
            continue;
        const double from = noteGain[(size_t) e - 1], to = noteGain[(size_t) e];
        // Unlike the pitch glide, the level ramp also runs over unvoiced frames.
        for (int j = std::max (e - h, 0); j < std::min (e + h, (int) n); ++j)
            curve.gainChange[(size_t) j] = (float) (from + raisedCosine ((j - e + h + 0.5) / (2.0 * h)) * (to - from));
    }
    for (size_t k = 0; k < n; ++k)
        curve.gainChange[k] += fade[k];

    // Sibilant and breath levels, ramped over 10 ms at the region's edges.
    if (unvoiced != nullptr)
    {
        for (const auto& region : unvoiced->regions)
        {
            const int index = noteIndexForRegion (region, notes);
            if (index < 0)
                continue;
            const auto& note = notes[(size_t) index];
            const double G = region.kind == UnvoicedKind::breath ? note.breathDb : note.sibilantDb;
            if (std::abs (G) <= 1e-9)
                continue;
            const auto [first, last] = analysis.frameRange (region.start, region.end);
            for (size_t k = first; k < last; ++k)
            {
                if (isVoiced (frames[k]))
                    continue;
                const double t = frames[k].time;
                // Measured from the nearer edge: 4 ms inside, a level of -6 dB adds -2.4 dB. A 12
                // ms region peaks at 0.6 of its level, and frame times outside the region add
                // nothing.
                const double w = std::max (0.0, std::min ({ 1.0, (t - region.start) / 0.01, (region.end - t) / 0.01 }));
                curve.gainChange[k] += (float) (G * w);
            }
        }
    }
    return curve;
}
} // namespace quillo::manual
