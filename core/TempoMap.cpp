/*
 * Converts between seconds and beats along a line of points, and from beats to bars along a list
 * of signatures. Both time directions share one interpolation, and tempo is measured off the same
 * line instead of being stored. The functions at the end use these queries to freeze, compare and
 * re-time maps. Points must rise in both coordinates and signatures in start beat, because the
 * searches are binary and nothing here sorts them.
 */
#include "core/TempoMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Interpolates along the segment that holds `x`, searching on one coordinate and
// reading the other. For x before the second point the first segment is used, for
// x at or after the second-to-last point the last one.
template <typename KeyOf, typename ValueOf>
double interpolate (const std::vector<TempoPoint>& points, double x, KeyOf key, ValueOf value)
{
    const size_t n = points.size();
    if (n < 2)
        return 0.0;

    // Leaving the first and last point out of the search keeps i within 1 to n - 1, so both
    // neighbours exist; with two points the range is empty and i is 1.
    auto first = points.begin() + 1;
    auto last = points.begin() + (std::ptrdiff_t) (n - 1);
    auto it = std::upper_bound (first, last, x, [&] (double v, const TempoPoint& p) { return v < key (p); });
    const size_t i = (size_t) (it - points.begin());

    const auto& a = points[i - 1];
    const auto& b = points[i];
    const double span = key (b) - key (a);
    if (span > 0.0)
        return value (a) + (x - key (a)) / span * (value (b) - value (a));
    return value (a);
}

double seconds (const TempoPoint& p) { return p.seconds; }
double beats (const TempoPoint& p) { return p.beats; }

// floor() as a bar count; beats far outside any real session are held to the int64 range.
int64_t toBarCount (double v)
{
    if (! std::isfinite (v))
        return 0;
    // Just below the int64 limit of about 9.22e18, since converting a larger double would be
    // undefined.
    constexpr double limit = 9.0e18;
    return (int64_t) std::clamp (v, -limit, limit);
}

const TimeSignatureSegment defaultSignature { 0.0, 4, 4 };
} // namespace

double TempoMap::beatsAtTime (double t) const
{
    return interpolate (points, t, seconds, beats);
}

double TempoMap::timeAtBeats (double b) const
{
    return interpolate (points, b, beats, seconds);
}

double TempoMap::bpmAt (double t) const
{
    // The slope over 2 ms around `t`: exact inside a segment, a blend at a bend, where 120 BPM
    // turning into 60 reads as 90.
    return (beatsAtTime (t + 0.001) - beatsAtTime (t - 0.001)) / 0.002 * 60.0;
}

TimeSignatureSegment TempoMap::signatureAt (double x) const
{
    if (signatures.empty())
        return defaultSignature;
    auto it = std::upper_bound (signatures.begin(), signatures.end(), x,
                                [] (double v, const TimeSignatureSegment& s) { return v < s.startBeat; });
    if (it == signatures.begin())
        return signatures.front();
    return *(it - 1);
}

BarPosition TempoMap::barAt (double x) const
{
    const TimeSignatureSegment s0 = signatures.empty() ? defaultSignature : signatures.front();
    // Before the first segment floor() gives negative bars: with 4/4 from beat 0, beat -1 is in
    // bar -1, which starts at beat -4.
    if (x < s0.startBeat || signatures.size() <= 1)
    {
        const double q = s0.quarterNotesPerBar();
        const double k = std::floor ((x - s0.startBeat) / q);
        return { toBarCount (k), s0.startBeat + k * q };
    }

    // Adds up the bars of the segments that end at or before `x`, then counts on inside the one
    // holding it. With 4/4 from beat 0 and 3/4 from beat 10, the first gives ceil (2.5) = 3 bars,
    // so beat 14 is in bar 4, starting at beat 13. The 1e-9 stops a rounding error from adding a
    // bar.
    int64_t barCount = 0;
    size_t i = 0;
    for (;; ++i)
    {
        const auto& s = signatures[i];
        if (i + 1 >= signatures.size() || signatures[i + 1].startBeat > x)
            break;
        // A partial bar at the end of a segment counts as a whole bar.
        barCount += toBarCount (std::ceil ((signatures[i + 1].startBeat - s.startBeat) / s.quarterNotesPerBar() - 1e-9));
    }

    const auto& s = signatures[i];
    const double q = s.quarterNotesPerBar();
    const double k = std::floor ((x - s.startBeat) / q);
    return { barCount + toBarCount (k), s.startBeat + k * q };
}

TempoMap TempoMap::makeConstant (double bpm, double startSeconds, int numerator, int denominator)
{
    TempoMap map;
    if (bpm > 0.0 && std::isfinite (bpm))
    {
        map.points = { { startSeconds, 0.0 }, { startSeconds + 60.0 / bpm, 1.0 } };
        map.signatures = { { 0.0, std::max (numerator, 1), std::max (denominator, 1) } };
    }
    return map;
}

TempoMap makeConstantTempoMapAt (const TempoMap& map, double x)
{
    TempoMap result;
    if (map.points.size() < 2)
        return result;
    const double tempo = map.bpmAt (x);
    if (! (tempo > 0.0))
        return result;
    const double b = map.beatsAtTime (x);
    // A minute at `tempo` BPM advances exactly `tempo` beats.
    result.points = { { x, b }, { x + 60.0, b + tempo } };
    result.signatures = map.signatures;
    return result;
}

TempoDifference findTempoDifference (const TempoMap& a, const TempoMap& b, double from, double to, double tolerance)
{
    TempoDifference none;
    if (a.points.size() < 2 || b.points.size() < 2 || std::isnan (from) || std::isnan (to) || from >= to)
        return none;

    // Tempo changes only at a map's points, so both sides of each are tried besides the even grid.
    // The 10 ms offset clears the 1 ms reach of bpmAt(). The result is the earliest candidate that
    // differs, not the exact moment of change.
    std::vector<double> candidates;
    candidates.reserve (129 + 2 * (a.points.size() + b.points.size()));
    for (int i = 0; i <= 128; ++i)
        candidates.push_back (from + (double) i * (to - from) / 128.0);
    for (const auto* map : { &a, &b })
        for (const auto& p : map->points)
            for (double c : { p.seconds - 0.01, p.seconds + 0.01 })
                if (c >= from && c <= to)
                    candidates.push_back (c);
    std::sort (candidates.begin(), candidates.end());

    for (double c : candidates)
    {
        const double bpmA = a.bpmAt (c);
        const double bpmB = b.bpmAt (c);
        if (std::abs (bpmA - bpmB) > tolerance)
            return { c, bpmA, bpmB, true };
    }
    return none;
}

std::vector<std::pair<double, double>> buildRetimeMap (const TempoMap& oldMap, const TempoMap& newMap,
                                                       double from, double to)
{
    std::vector<std::pair<double, double>> result;
    if (oldMap.points.size() < 2 || newMap.points.size() < 2 || ! (from < to))
        return result;

    // Old times at which either map may bend; the new map's points are brought over through their
    // beats. Between neighbouring times both maps are straight, so linear interpolation between
    // the resulting pairs loses nothing.
    std::vector<double> times { from, to };
    for (const auto& p : oldMap.points)
        times.push_back (p.seconds);
    for (const auto& p : newMap.points)
        times.push_back (oldMap.timeAtBeats (p.beats));

    times.erase (std::remove_if (times.begin(), times.end(), [&] (double x) { return ! (x >= from && x <= to); }),
                 times.end());
    std::sort (times.begin(), times.end());

    // Times closer than 1 ns merge into the earlier one, so `from` is kept but `to` can give way
    // to a bend just before it.
    std::vector<double> kept;
    kept.reserve (times.size());
    for (double x : times)
        if (kept.empty() || x - kept.back() >= 1e-9)
            kept.push_back (x);

    result.reserve (kept.size());
    // With beat 0 at 0 s in both maps, 120 BPM before and 60 after, old time 10 is beat 20 and
    // gives the pair (20, 10).
    for (double x : kept)
        result.emplace_back (newMap.timeAtBeats (oldMap.beatsAtTime (x)), x);
    return result;
}
