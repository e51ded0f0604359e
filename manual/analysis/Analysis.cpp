/*
 * Looks up and summarises a finished frame list, and scores how well raw samples repeat at a lag.
 * frameRange turns seconds into the half-open index pair that both static summaries take. Those
 * clamp only the upper index and give 0 for an empty range.
 */
#include "manual/analysis/Analysis.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
std::pair<size_t, size_t> Analysis::frameRange (double start, double end) const
{
    auto byTime = [] (const AnalysisFrame& f, double t) { return f.time < t; };
    const auto first = std::lower_bound (frames.begin(), frames.end(), start, byTime);
    // Searching from first makes an end before start give an empty range, not a reversed one.
    const auto last = std::lower_bound (first, frames.end(), end, byTime);
    return { (size_t) (first - frames.begin()), (size_t) (last - frames.begin()) };
}

float Analysis::voicedWeightedPitch (const std::vector<AnalysisFrame>& frames, size_t first, size_t last)
{
    last = std::min (last, frames.size());
    if (first >= last)
        return 0.0f;
    std::vector<std::pair<float, float>> pairs; // (pitch, weight)
    pairs.reserve (last - first);
    for (size_t i = first; i < last; ++i)
    {
        const auto& f = frames[i];
        if (f.state == AnalysisFrame::voiced && f.pitch > 0.0f)
            pairs.emplace_back (f.pitch, std::max (f.confidence, 0.05f));
    }
    if (pairs.empty())
        return 0.0f;

    // Onset and release are trimmed by their place in time, before sorting.
    const size_t n = pairs.size();
    // Ten voiced frames lose floor(1.5) = 1 at each end; fewer than seven are all kept.
    const size_t trim = n >= 7 ? (size_t) std::floor (0.15 * (double) n) : 0;
    std::vector<std::pair<float, float>> kept (pairs.begin() + (long) trim, pairs.end() - (long) trim);
    std::sort (kept.begin(), kept.end());

    float total = 0.0f;
    for (const auto& p : kept)
        total += p.second;
    float running = 0.0f;
    for (const auto& p : kept)
    {
        running += p.second;
        // Weights 0.2, 0.5, 0.3 at pitches 60, 61, 62 pass half at 61, so the result is a pitch
        // some frame really has.
        if (running >= total * 0.5f)
            return p.first;
    }
    return kept.back().first;
}

float Analysis::meanConfidence (const std::vector<AnalysisFrame>& frames, size_t first, size_t last)
{
    last = std::min (last, frames.size());
    if (first >= last)
        return 0.0f;
    double sum = 0.0;
    size_t visited = 0;
    for (size_t i = first; i < last; ++i, ++visited)
        if (frames[i].state == AnalysisFrame::voiced)
            sum += frames[i].confidence;
    return (float) (sum / (double) visited);
}

double normalisedLagScore (const float* x, int64_t n, int64_t position, int lag, int length)
{
    if (lag < 1 || length < 1 || x == nullptr)
        return 0.0;
    // Centres the whole span read: lag 100 and length 200 start 150 samples before position.
    const int64_t start = position - ((int64_t) lag + length) / 2;
    if (start < 0 || start + length + lag > n)
        return 0.0;
    double a = 0.0, e = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double u = x[start + i];
        const double v = x[start + i + lag];
        a += u * v;
        e += u * u + v * v;
    }
    // Level changes lower the score too: a repeat at half amplitude gives 2 * 0.5 / 1.25 = 0.8.
    // Near silence scores 0 instead of dividing by almost nothing.
    return e > 1.0e-12 ? 2.0 * a / e : 0.0;
}
} // namespace quillo::manual
