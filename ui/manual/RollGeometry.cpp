/*
 * Maps seconds and MIDI pitch to pixels in the roll and back, and chooses the pitch span the roll
 * shows. makeRollGeometry cuts the bounds into areas and copies the view's spans; the conversions
 * and noteBounds then work from that struct alone. The view functions go the other way: they
 * gather pitches from the notes and turn a low and a high value into a span with a margin. Nothing
 * is kept between calls, though fitPitchRange writes into the view it is given.
 */
#include "ui/manual/RollGeometry.h"

#include <algorithm>
#include <cmath>

namespace quillo::ui
{
using quillo::manual::ManualDocument;
using quillo::manual::ViewRange;

double RollGeometry::timeToX (double t) const
{
    // The 1e-6 floor keeps an empty time span from dividing by zero. The result isn't clamped, so
    // a time before t0 lands left of the area. With the area at x 48, 500 px wide and showing 0 to
    // 10 s, t = 2 gives 148.
    return notes.getX() + notes.getWidth() * (t - t0) / std::max (t1 - t0, 1e-6);
}

double RollGeometry::xToTime (double x) const
{
    return (x - notes.getX()) / std::max ((double) notes.getWidth(), 1.0) * (t1 - t0) + t0;
}

double RollGeometry::pitchToY (double p) const
{
    // Pitch grows upwards while y grows downwards, so p0 sits on the bottom edge and p1 on the top
    // edge.
    return notes.getY() + notes.getHeight() - notes.getHeight() * (p - p0) / std::max ((double) p1 - p0, 1.0);
}

double RollGeometry::yToPitch (double y) const
{
    return (notes.getBottom() - y) / std::max ((double) notes.getHeight(), 1.0) * ((double) p1 - p0) + p0;
}

double RollGeometry::rowHeight() const
{
    return notes.getHeight() / std::max ((double) p1 - p0, 1.0);
}

RollGeometry makeRollGeometry (juce::Rectangle<float> b, const ViewRange& view)
{
    RollGeometry g;
    const float rulerH = std::min (b.getHeight(), 24.0f);
    const float keyboardW = std::min (b.getWidth(), 48.0f);
    // The ruler starts a fixed 48 px in while the keyboard shrinks with narrow bounds, hence the
    // floor at zero width.
    g.ruler = { b.getX() + 48.0f, b.getY(), std::max (0.0f, b.getWidth() - 48.0f), rulerH };
    g.keyboard = { b.getX(), b.getY() + rulerH, keyboardW, b.getHeight() - rulerH };
    g.notes = { b.getX() + keyboardW, b.getY() + rulerH, b.getWidth() - keyboardW, b.getHeight() - rulerH };
    g.t0 = view.t0;
    g.t1 = view.t1;
    g.p0 = view.p0;
    g.p1 = view.p1;
    return g;
}

juce::Rectangle<float> noteBounds (const RollGeometry& g, const ManualDocument::Note& note, double pitch)
{
    const double q = g.unpitchedBand ? 60.0 : pitch;
    const double x = g.timeToX (note.playbackStart());
    const double w = std::max (2.0, g.timeToX (note.playbackEnd()) - x);
    // A pitch is the centre of its row, so the top edge lies half a semitone higher.
    const double y = g.pitchToY (q + 0.5);
    return { (float) x, (float) y, (float) w, (float) g.rowHeight() };
}

bool isValidPlayheadTime (double t, double length)
{
    return std::isfinite (t) && std::isfinite (length) && length > 0.0 && t >= 0.0 && t <= length;
}

juce::Rectangle<int> playheadBounds (juce::Rectangle<float> area, float x)
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || ! std::isfinite (x) || x < area.getX()
        || x > area.getRight())
        return {};
    const auto strip = juce::Rectangle<float> (x - 6.0f, area.getY(), 12.0f, area.getHeight()).getIntersection (area);
    // Rounding outwards can widen the strip: x = 100.4 spans 94.4 to 106.4 and becomes 94 to 107.
    // The last intersection keeps that growth inside the area.
    return strip.getSmallestIntegerContainer().getIntersection (area.getSmallestIntegerContainer());
}

namespace
{
bool isUsablePitch (double p)
{
    return std::isfinite (p) && p > 0.0 && p <= 127.0;
}

double viewEnd (double duration)
{
    return std::isfinite (duration) ? std::max (duration, 0.5) : 1.0;
}

struct WeightedPitch
{
    double pitch;
    double weight;
};
} // namespace

ViewRange noteViewRange (const std::vector<ManualDocument::Note>& notes, double duration)
{
    ViewRange v;
    v.t0 = 0.0;
    v.t1 = viewEnd (duration);
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (const auto& n : notes)
        for (double p : { (double) n.centre, n.effectivePitch() })
            if (isUsablePitch (p))
            {
                lo = any ? std::min (lo, p) : p;
                hi = any ? std::max (hi, p) : p;
                any = true;
            }
    if (! any)
    {
        v.p0 = 48.0f;
        v.p1 = 72.0f;
        return v;
    }
    // Whole semitones plus three of margin on each side. Pitches 57.3 to 64.2 give 65 - 57 + 6 =
    // 14, centred on 60.75, so the view runs from 53.75 to 67.75.
    const double span = std::clamp (std::ceil (hi) - std::floor (lo) + 6.0, 12.0, 96.0);
    const double mid = (hi + lo) / 2.0;
    v.p0 = (float) (mid - span / 2.0);
    v.p1 = (float) (mid + span / 2.0);
    return v;
}

ViewRange robustNoteViewRange (const std::vector<ManualDocument::Note>& notes, double duration)
{
    std::vector<WeightedPitch> samples;
    for (const auto& n : notes)
    {
        const double p = n.effectivePitch();
        const double length = (n.end - n.start) * n.durationScale;
        if (! isUsablePitch (p) || ! std::isfinite (length) || length <= 0.0 || ! std::isfinite (n.confidence)
            || n.confidence <= 0.0f)
            continue;
        samples.push_back ({ p, std::clamp ((double) n.confidence, 0.0, 1.0) * length });
    }
    if (samples.empty())
        return noteViewRange (notes, duration);

    std::stable_sort (samples.begin(), samples.end(), [] (auto& a, auto& b) { return a.pitch < b.pitch; });
    double total = 0.0;
    for (auto& s : samples)
        total += s.weight;
    // Returns the first pitch at which the running weight reaches the fraction, so samples must be
    // sorted. With 0.2 at pitch 40, 9.7 at 60 and 0.1 at 62, both quantiles are 60 and the stray
    // 40 doesn't stretch the view.
    auto quantile = [&] (double fraction) {
        double sum = 0.0;
        for (auto& s : samples)
        {
            sum += s.weight;
            if (sum >= fraction * total)
                return s.pitch;
        }
        return samples.back().pitch;
    };
    const double low = quantile (0.05), high = quantile (0.95);
    const double span = std::clamp (std::ceil (high) - std::floor (low) + 6.0, 12.0, 96.0);
    ViewRange v;
    v.t0 = 0.0;
    v.t1 = viewEnd (duration);
    v.p0 = (float) ((high + low - span) / 2.0);
    v.p1 = (float) (v.p0 + span);
    return v;
}

PitchSpanStats pitchSpanStats (const std::vector<ManualDocument::Note>& notes, double t0, double t1)
{
    std::vector<WeightedPitch> samples;
    // The first pass takes notes of confidence 0.5 or more; the second takes the rest too, and
    // runs only if the first found nothing.
    for (int pass = 0; pass < 2 && samples.empty(); ++pass)
        for (const auto& n : notes)
        {
            if (pass == 0 && n.confidence < 0.5f)
                continue;
            if (n.centre <= 0.0f || ! (n.playbackEnd() > t0 && n.playbackStart() < t1))
                continue;
            const double w = n.end - n.start;
            samples.push_back ({ (double) n.centre, w });
            samples.push_back ({ n.effectivePitch(), w });
        }

    PitchSpanStats stats;
    if (samples.empty())
        return stats;
    std::stable_sort (samples.begin(), samples.end(), [] (auto& a, auto& b) { return a.pitch < b.pitch; });
    double total = 0.0;
    for (auto& s : samples)
        total += s.weight;

    bool haveLow = false, haveMedian = false;
    double highPitch = samples.front().pitch;
    double sum = 0.0;
    for (auto& s : samples)
    {
        sum += s.weight;
        if (! haveLow && sum >= 0.05 * total)
        {
            stats.low = (float) s.pitch;
            haveLow = true;
        }
        if (! haveMedian && sum >= 0.5 * total)
        {
            stats.median = (float) s.pitch;
            haveMedian = true;
        }
        // The high pitch is the last one whose running weight is still within 95 %. Ten equal
        // samples at 60 to 69 give low 60, median 64 and high 68.
        if (sum <= 0.95 * total)
            highPitch = s.pitch;
    }
    if (! haveLow)
        stats.low = (float) samples.back().pitch;
    if (! haveMedian)
        stats.median = (float) samples.back().pitch;
    stats.high = (float) highPitch;
    return stats;
}

ViewRange fitPitchRange (ViewRange& view, const std::vector<ManualDocument::Note>& notes, float minSpan,
                         float heightPx)
{
    const auto stats = pitchSpanStats (notes, view.t0, view.t1);
    // The defaults have low above high, which marks that no note plays in the view; the view then
    // stays as it was.
    if (stats.low > stats.high)
        return view;
    double p0 = std::floor (stats.low) - 2.0;
    double p1 = std::ceil (stats.high) + 2.0;
    if (minSpan > p1 - p0)
    {
        p0 = std::floor ((p0 + p1) / 2.0 - minSpan / 2.0);
        p1 = p0 + minSpan;
    }
    if (heightPx > 0.0f)
    {
        // One row per 24 px, between 8 and 36 rows. A 480 px area allows 20, so a span of 30
        // around a median of 60 becomes 50 to 70. This limit comes last and can undercut minSpan.
        const double rows = std::clamp (std::round (heightPx / 24.0), 8.0, 36.0);
        if (rows < p1 - p0)
        {
            p0 = std::round (stats.median - rows / 2.0);
            p1 = p0 + rows;
        }
    }
    view.p0 = (float) p0;
    view.p1 = (float) p1;
    return view;
}

double roundHalfAway (double x)
{
    return std::round (x); // std::round already takes halves away from zero
}

juce::String formatPitchLabel (double x)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const double n = roundHalfAway (x);
    // The rest in cents, from -50 to 50. For 59.5, n is 60 and c is -50.
    const double c = roundHalfAway ((x - n) * 100.0);
    const auto note = (int64_t) n;
    // The second modulo lifts negative remainders into 0 to 11, so the index stays inside names.
    const int index = (int) (((note % 12) + 12) % 12);
    const int64_t octave = note / 12 - 1;
    juce::String label = juce::String (names[index]) + juce::String (octave);
    if (c != 0.0)
        label << " " << (c > 0 ? juce::String ("+") : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")))
              << juce::String ((int64_t) std::abs (c)) << " c";
    return label;
}
} // namespace quillo::ui
