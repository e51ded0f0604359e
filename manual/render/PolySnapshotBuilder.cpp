/*
 * Turns edited notes of a polyphonic recording into tiles of finished audio. Each edited note is
 * first matched to a tracked polyphonic note and given a span of frames, and every merged span
 * with notes in it becomes one tile. Within a span, a short-time transform is masked per note: the
 * first note's pass also builds the residual, which becomes the tile's audio, and each isolated
 * note is then transformed and added on top. That order matters, because the residual has to be in
 * the tile before any note is mixed in.
 */
#include "manual/render/PolySnapshotBuilder.h"

#include "manual/render/SegmentSnapshotBuilder.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr int harmonicsPerNote = 12;

struct Match
{
    // Index into the document's notes; polyIndex points into the analysis's notes instead. The
    // three frame positions are absolute frames of the take, not offsets into a tile.
    size_t noteIndex = 0;
    size_t polyIndex = 0;
    int64_t sourceStart = 0;
    int64_t sourceEnd = 0;
    int64_t destinationStart = 0;
};

struct PolyNoteTimes
{
    // Both times are in seconds on the take's clock.
    double start = 0.0;
    double end = 0.0;
};

PolyNoteTimes timesOf (const PolyAnalysis& poly, const PolyNote& note)
{
    // A frame's time is the centre of its analysis window, hence the half fftSize. With startFrame
    // 10, hop 512, fftSize 4096 and 48000 Hz the start is (5120 + 2048) / 48000, about 0.149 s.
    const double start = ((double) note.startFrame * poly.hop + 0.5 * poly.fftSize) / poly.sampleRate;
    return { start, start + (double) note.frequencies.size() * poly.hop / poly.sampleRate };
}

// The settings of the short-time transform, fixed per build by the rate.
struct Stft
{
    int order = 10;
    int size = 1024;
    int hop = 256;
    int bins = 513; // 0 .. size / 2
    double binHz = 0.0;
    double ceilingHz = 0.0;
    std::vector<float> window;

    explicit Stft (double rate)
    {
        // The size is the first power of two that holds 85 ms, from 1024 up to 32768. At 48000 Hz,
        // 4080 frames are wanted, so the order stops at 12: size 4096, hop 1024 and bins about
        // 11.7 Hz apart.
        const long wanted = std::lround (0.085 * rate);
        while (order < 15 && (1L << order) < wanted)
            ++order;
        size = 1 << order;
        hop = size / 4;
        bins = size / 2 + 1;
        binHz = rate / size;
        ceilingHz = std::min (0.45 * rate, 8000.0);
        // A periodic Hann window, applied both before the forward transform and after the inverse
        // one. At a hop of a quarter window its squares add up to a constant 1.5 wherever four
        // windows overlap.
        window.resize ((size_t) size);
        for (int n = 0; n < size; ++n)
            window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / size));
    }
};

// The bins the harmonic series of a note at (f0, a) covers, at most a each, peaking at the
// (stiffness-stretched) harmonic positions and falling to 0 2.5 bins away; bin 0 never.
void harmonicTemplate (std::vector<float>& out, const Stft& stft, float f0, float a, float inharmonicity)
{
    std::fill (out.begin(), out.end(), 0.0f);
    for (int h = 1; h <= harmonicsPerNote; ++h)
    {
        // The ceiling is tested on the unstretched harmonic; the stretched position may land
        // higher, which is why the bin range below is also cut at size / 2.
        const float fh = (float) h * f0;
        if (fh >= stft.ceilingHz)
            break;
        const double p = std::sqrt (std::max (0.0, 1.0 + (double) inharmonicity * h * h)) * fh / stft.binHz;
        const int first = std::max (1, (int) std::floor (p - 2.5));
        const int last = std::min ((int) std::ceil (p + 2.5), stft.size / 2);
        // The weight is flat within 1.5 bins of the peak and then falls linearly. For p = 37.5,
        // bins 36 to 39 get the full a, while 35 and 40 get 0. Taking the maximum keeps
        // overlapping harmonics of one note from exceeding a.
        for (int b = first; b <= last; ++b)
            out[(size_t) b] = std::max (out[(size_t) b], a * (float) std::clamp (2.5 - std::abs (b - p), 0.0, 1.0));
    }
}
} // namespace

std::pair<float, float> polyNoteAt (const PolyAnalysis& poly, const PolyNote& note, double seconds)
{
    const auto length = (int64_t) note.frequencies.size();
    if (length == 0 || poly.hop <= 0 || ! (poly.sampleRate > 0.0))
        return { 0.0f, 0.0f };
    // The inverse of timesOf: x is the fractional index into the note's own frames, with 0 at the
    // centre of its first window.
    const double x = (seconds * poly.sampleRate - 0.5 * poly.fftSize) / poly.hop - (double) note.startFrame;
    // Each frame reaches half a hop to either side of its centre. The negated comparison also
    // sends a NaN time to the (0, 0) result.
    if (! (x >= -0.5) || x > (double) length - 0.5)
        return { 0.0f, 0.0f };
    // The clamp is needed at the upper edge: x = length - 0.5 passes the test above but rounds to
    // length, one past the last frame.
    const auto i = (size_t) std::clamp<int64_t> ((int64_t) std::llround (x), 0, length - 1);
    const float amplitude = i < note.strengths.size() ? note.strengths[i] : 0.0f;
    return { note.frequencies[i], std::max (0.05f, amplitude) };
}

std::shared_ptr<const RenderSnapshot> buildPolySnapshot (const SourceAudio& source, const Analysis& analysis,
                                                         const std::vector<ManualDocument::Note>& notes,
                                                         const std::function<bool (float)>& progress, bool attack)
{
    const double startedMs = juce::Time::getMillisecondCounterHiRes();
    auto snapshot = std::make_shared<RenderSnapshot>();
    snapshot->baseAudio = source.audio;
    snapshot->sampleRate = source.sampleRate;
    // Without audio, a valid rate or a polyphonic analysis the snapshot is returned with no tiles.
    // It is not null, as null stands for a build that did not complete.
    if (source.audio == nullptr || ! (source.sampleRate > 0.0) || analysis.poly == nullptr)
        return snapshot;

    const auto& poly = *analysis.poly;
    const auto& audio = *source.audio;
    const double rate = source.sampleRate;
    const int channels = audio.getNumChannels();
    const int64_t length = audio.getNumSamples();
    if (channels <= 0 || length <= 0)
        return snapshot;
    const bool silent = audio.hasBeenCleared();
    const Stft stft (rate);
    const int N = stft.size, H = stft.hop, bins = stft.bins;

    std::vector<PolyNoteTimes> polyTimes;
    for (const auto& q : poly.notes)
        polyTimes.push_back (timesOf (poly, q));

    std::vector<Match> matches;
    std::vector<FrameSpan> spans;
    for (size_t k = 0; k < notes.size(); ++k)
    {
        const auto& note = notes[k];
        if (! noteNeedsRender (note, false, true))
            continue;
        int best = -1;
        double bestOverlap = 0.0;
        for (size_t q = 0; q < poly.notes.size(); ++q)
        {
            // A candidate must lie within half a semitone of the note's centre. Among those the
            // longest overlap in time wins, a tie keeps the earlier one, and a candidate that
            // merely touches the note does not count.
            if (std::abs (poly.notes[q].pitch - note.centre) > 0.5f)
                continue;
            const double overlap = std::min (polyTimes[q].end, note.end) - std::max (polyTimes[q].start, note.start);
            if (overlap > bestOverlap)
            {
                bestOverlap = overlap;
                best = (int) q;
            }
        }
        if (best < 0)
        {
            ++snapshot->notesBeyondShiftRange;
            continue;
        }
        Match m;
        m.noteIndex = k;
        m.polyIndex = (size_t) best;
        m.sourceStart = segmentFrameOf (note.start, rate, length);
        m.sourceEnd = segmentFrameOf (note.end, rate, length);
        m.destinationStart = segmentFrameOf (note.start + note.timeOffset, rate, length);
        const int64_t destinationEnd =
            segmentFrameOf ((note.end - note.start) * note.durationScale + note.start + note.timeOffset, rate, length);
        matches.push_back (m);
        // The span covers both where the note comes from and where it goes, plus one window on
        // each side, cut to the take. The material lifted out and the place it is mixed back into
        // therefore share a tile.
        spans.push_back ({ std::max<int64_t> (0, std::min (m.destinationStart, m.sourceStart) - N),
                           std::min (std::max (m.sourceEnd, destinationEnd) + N, length) });
    }

    const auto merged = mergeFrameSpans (std::move (spans));

    juce::dsp::FFT fft (stft.order);
    std::vector<float> spectrum ((size_t) (2 * N)), work ((size_t) (2 * N));
    std::vector<float> total ((size_t) bins), scratch ((size_t) bins), keep ((size_t) bins);
    std::vector<float> activeF0 (poly.notes.size()), activeAmplitude (poly.notes.size());

    const auto S = (int) merged.size();
    for (int s = 0; s < S; ++s)
    {
        const float fraction = (float) s / (float) S;
        // The fraction advances only from span to span, but progress is asked again for every note
        // and every hop, so a long span can still be stopped midway. Without a progress function
        // nothing stops the build.
        const auto stopped = [&progress, fraction] { return progress && ! progress (fraction); };
        if (stopped())
            return nullptr;

        const int64_t b = merged[(size_t) s].begin, e = merged[(size_t) s].end;
        const int f = (int) (e - b);
        // A note belongs to the span that holds its source start. All notes gathered here share
        // one residual, so they have to be masked together.
        std::vector<const Match*> spanMatches;
        for (const auto& m : matches)
            if (m.sourceStart >= b && m.sourceStart < e)
                spanMatches.push_back (&m);
        // A note that starts at the very end of the take has nothing left to render.
        if (f <= 0 || spanMatches.empty())
            continue;

        auto tile = std::make_shared<RenderTile>();
        tile->key = 0;
        tile->startFrame = b;
        std::vector<std::vector<float>> masks (spanMatches.size(), std::vector<float> ((size_t) bins));

        for (size_t y = 0; y < spanMatches.size(); ++y)
        {
            if (stopped())
                return nullptr;
            const auto& match = *spanMatches[y];
            const auto& note = notes[match.noteIndex];
            // Only the first note's pass fills a residual; later passes allocate zero frames for
            // it.
            juce::AudioBuffer<float> residual (channels, y == 0 ? f : 0);
            residual.clear();
            juce::AudioBuffer<float> isolated (channels, f);
            isolated.clear();
            std::vector<float> windowSum ((size_t) f, 0.0f);

            // Starting N - H before the span puts the span's first frame under four windows, like
            // every later one. Frames outside the span or the take are skipped or read as zero
            // further down.
            for (int64_t p = b - N + H; p < e; p += H)
            {
                if (stopped())
                    return nullptr;
                // The time at the middle of the window, matching the centred frame times that
                // polyNoteAt expects.
                const double T = (0.5 * N + (double) p) / rate;

                std::fill (total.begin(), total.end(), 0.0f);
                // The total takes in every tracked note sounding now, edited or not. An unedited
                // voice thereby claims its share of a common bin, and that share stays in the
                // residual.
                for (size_t q = 0; q < poly.notes.size(); ++q)
                {
                    const auto [f0, a] = polyNoteAt (poly, poly.notes[q], T);
                    activeF0[q] = f0;
                    activeAmplitude[q] = a;
                    if (f0 > 0.0f)
                    {
                        harmonicTemplate (scratch, stft, f0, a, poly.notes[q].inharmonicity);
                        for (int i = 0; i < bins; ++i)
                            total[(size_t) i] += scratch[(size_t) i];
                    }
                }

                // All masks of the span are computed on each pass, although only masks[y] is
                // applied to the isolated note, because the residual's gains need their sum.
                for (size_t i = 0; i < spanMatches.size(); ++i)
                {
                    auto& mask = masks[i];
                    std::fill (mask.begin(), mask.end(), 0.0f);
                    const auto& m = *spanMatches[i];
                    const float f0 = activeF0[m.polyIndex], a = activeAmplitude[m.polyIndex];
                    if (f0 > 0.0f)
                    {
                        harmonicTemplate (scratch, stft, f0, a, poly.notes[m.polyIndex].inharmonicity);
                        for (int l = 0; l < bins; ++l)
                        {
                            // The first factor splits a bin in proportion to the templates, the
                            // second keeps the template's sloping edges. Two notes with t = a =
                            // 0.5 in one bin get 0.5 each; a lone note with t = 0.25 and a = 0.5
                            // also gets 0.5. Dividing by a is sound because polyNoteAt returns at
                            // least 0.05 whenever f0 is above 0.
                            const float t = scratch[(size_t) l];
                            if (t > 0.0f)
                                mask[(size_t) l] = std::clamp ((t / std::max (t, total[(size_t) l])) * std::min (1.0f, t / a),
                                                               0.0f, 1.0f);
                        }
                    }
                    const auto& own = notes[m.noteIndex];
                    if (attack && T >= own.start - 0.03 && T <= own.start + 0.05)
                    {
                        // Around an onset the note also takes what no harmonic series explains,
                        // shared between the notes struck together.
                        int together = 0;
                        for (const auto& other : notes)
                            if (std::abs (other.start - own.start) <= 0.025)
                                ++together;
                        // The count runs over all the document's notes, including this one and
                        // unedited ones. With two struck together, a bin no template covers gives
                        // each 0.5, and a bin whose total is 0.05 gives each 0.25.
                        const float share = 1.0f / (float) std::max (1, together);
                        for (int l = 0; l < bins; ++l)
                        {
                            const float tl = total[(size_t) l];
                            mask[(size_t) l] = std::max (mask[(size_t) l],
                                                         share * (1.0f - std::min (1.0f, tl / std::max (tl + 0.05f, 1e-6f))));
                        }
                    }
                }

                for (int n = 0; n < N; ++n)
                {
                    const int64_t i = p - b + n;
                    if (i >= 0 && i < f)
                        windowSum[(size_t) i] += stft.window[(size_t) n] * stft.window[(size_t) n];
                }

                // What the masks leave over goes to the residual. The sum can pass 1 when an onset
                // share is added to other masks, so the gain is held at 0 or above.
                if (y == 0)
                    for (int l = 0; l < bins; ++l)
                    {
                        float sum = 0.0f;
                        for (const auto& mask : masks)
                            sum += mask[(size_t) l];
                        keep[(size_t) l] = std::max (0.0f, 1.0f - sum);
                    }

                for (int c = 0; c < channels; ++c)
                {
                    const float* x = audio.getReadPointer (c);
                    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
                    if (! silent)
                        for (int n = 0; n < N; ++n)
                        {
                            const int64_t at = p + n;
                            if (at >= 0 && at < length)
                                spectrum[(size_t) n] = x[at] * stft.window[(size_t) n];
                        }
                    fft.performRealOnlyForwardTransform (spectrum.data());

                    // Scales the spectrum by one gain per bin and adds the windowed result to out.
                    // It works on a copy, since the same spectrum is used twice in the first pass.
                    const auto overlapAdd = [&] (const std::vector<float>& gains, float* out)
                    {
                        // The inverse transform reads only bins 0 .. N/2; the upper half mirrors them.
                        for (int l = 0; l < bins; ++l)
                        {
                            const float g = gains[(size_t) l];
                            work[(size_t) (2 * l)] = spectrum[(size_t) (2 * l)] * g;
                            work[(size_t) (2 * l + 1)] = spectrum[(size_t) (2 * l + 1)] * g;
                        }
                        fft.performRealOnlyInverseTransform (work.data());
                        for (int n = 0; n < N; ++n)
                        {
                            const int64_t i = p - b + n;
                            if (i >= 0 && i < f)
                                out[i] += work[(size_t) n] * stft.window[(size_t) n];
                        }
                    };
                    if (y == 0)
                        overlapAdd (keep, residual.getWritePointer (c));
                    overlapAdd (masks[y], isolated.getWritePointer (c));
                }
            }

            // Dividing by the summed squared windows undoes the double windowing, so gains of 1
            // would give back the source. Frames with almost no window weight are set to 0 instead
            // of being divided by a tiny number.
            for (int c = 0; c < channels; ++c)
            {
                float* iso = isolated.getWritePointer (c);
                float* res = y == 0 ? residual.getWritePointer (c) : nullptr;
                for (int i = 0; i < f; ++i)
                {
                    const float w = windowSum[(size_t) i];
                    iso[i] = w > 1e-6f ? iso[i] / w : 0.0f;
                    if (res != nullptr)
                        res[i] = w > 1e-6f ? res[i] / w : 0.0f;
                }
            }
            if (y == 0)
                tile->audio = std::move (residual);

            // The isolated note, transformed.
            const double semitones = note.effectiveTranspose();
            const bool shifted = std::abs (semitones) > 1e-6;
            // The cut takes one hop of extra material on each side of the note, as far as the tile
            // allows. Both limits are relative to the tile.
            const int64_t a = std::max<int64_t> (0, match.sourceStart - H - b);
            const int64_t z = std::min<int64_t> (match.sourceEnd + H - b, f);
            juce::AudioBuffer<float> piece;
            double ratio = 1.0;
            if (shifted && attack)
            {
                // Resampling changes the length with the pitch: 12 semitones up gives ratio 2 and
                // half the duration. The stretcher branch is called with a time factor of 1.0, so
                // there ratio stays 1.
                piece = transposeByResampling (isolated, a, z, semitones, rate);
                ratio = std::pow (2.0, semitones / 12.0);
            }
            else if (shifted)
            {
                piece = stretchSegment (isolated, a, z, 1.0, semitones, rate, stopped);
            }
            else if (z > a)
            {
                piece.setSize (channels, (int) (z - a));
                for (int c = 0; c < channels; ++c)
                    piece.copyFrom (c, 0, isolated, c, (int) a, (int) (z - a));
            }
            // An empty piece ends the whole build with null; the residual already lacks this note,
            // so the tile could not stand without it.
            if (piece.getNumSamples() <= 0 || piece.getNumChannels() <= 0)
                return nullptr;

            // The note's start lands on its destination frame; fades run from the note's start
            // over its (transformed) duration.
            const double lead = (double) (match.sourceStart - b - a);
            const auto shift = (int64_t) std::llround (lead / ratio);
            const double S0 = (lead / ratio) / rate;
            const double D = (note.end - note.start) / ratio;
            const double g0 = std::pow (10.0, noteGainDb (note) / 20.0);
            for (int j = 0; j < piece.getNumSamples(); ++j)
            {
                const int64_t q = match.destinationStart - b - shift + j;
                if (q < 0 || q >= f)
                    continue;
                // Time since the note's start, negative inside the lead. With a fade-in the clamp
                // makes the lead silent, and a fade-out does the same after D; without fades both
                // margins sound at the note's gain.
                const double t = (double) j / rate - S0;
                double g = g0;
                // A fade longer than the transformed note is shortened to D. Fade-in and fade-out
                // multiply, so they may overlap.
                if (note.fadeInSeconds > 0.0)
                    g *= std::pow (std::clamp (t / std::min (note.fadeInSeconds, D), 0.0, 1.0), note.fadeCurve);
                if (note.fadeOutSeconds > 0.0)
                    g *= std::pow (std::clamp ((D - t) / std::min (note.fadeOutSeconds, D), 0.0, 1.0), note.fadeCurve);
                for (int c = 0; c < channels; ++c)
                    tile->audio.getWritePointer (c)[q] += (float) g * piece.getReadPointer (c)[j];
            }
        }

        snapshot->tiles.push_back (std::move (tile));
        ++snapshot->rangesRendered;
    }

    snapshot->updatePeaks (source);
    snapshot->renderMilliseconds = juce::Time::getMillisecondCounterHiRes() - startedMs;
    return snapshot;
}
} // namespace quillo::manual
