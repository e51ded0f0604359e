/*
 * Turns single host readings of time, beat, tempo and bar start into a tempo map. observe() tests
 * a reading against the current map, edits `samples` only when the two disagree, and settles the
 * time signature as a separate step. rebuild() derives the points anew from `samples`, so edits
 * made straight to the points are lost, while signatures are changed in place.
 */
#include "core/TempoLearner.h"

#include <algorithm>
#include <cmath>

bool TempoLearner::observe (double seconds, double beats, double bpm, double barStartBeats, int numerator,
                            int denominator)
{
    // The tempo test is a negated range so that NaN, which fails every comparison, is refused too.
    if (! std::isfinite (seconds) || ! std::isfinite (beats) || ! std::isfinite (barStartBeats)
        || ! (bpm > 0.0 && bpm < 1000.0))
        return false;

    const bool agrees = map.points.size() >= 2 && std::abs (map.beatsAtTime (seconds) - beats) < 0.01
                        && std::abs (map.bpmAt (seconds) - bpm) < 0.05;

    bool samplesChanged = false;
    if (! agrees)
    {
        // A new observation replaces the ones close to it and any whose order it contradicts
        // (the host jumped or its tempo was edited).
        samples.erase (std::remove_if (samples.begin(), samples.end(),
                                       [&] (const TempoSample& s) {
                                           return std::abs (s.time - seconds) < 0.05
                                                  || (beats > s.beats) != (seconds > s.time);
                                       }),
                       samples.end());
        auto at = std::upper_bound (samples.begin(), samples.end(), seconds,
                                    [] (double t, const TempoSample& s) { return t < s.time; });
        samples.insert (at, TempoSample { seconds, beats, bpm });
        samplesChanged = true;
    }

    const int n = std::max (numerator, 1);
    const int d = std::max (denominator, 1);
    auto& segments = map.signatures;
    const auto inForce = map.signatureAt (barStartBeats);
    const bool exact = std::any_of (segments.begin(), segments.end(), [&] (const TimeSignatureSegment& s) {
        return std::abs (s.startBeat - barStartBeats) <= 1e-6;
    });

    // The bar start must also land on a bar line the map already has: with 4/4 from beat 0, a
    // start at 8 fits, but one at 10 is two beats into a bar and gets its own segment.
    if (! segments.empty() && n == inForce.numerator && d == inForce.denominator
        && (exact || std::abs (map.barAt (barStartBeats).startBeat - barStartBeats) <= 0.001))
    {
        if (! samplesChanged)
            return false;
        rebuild();
        return true;
    }

    segments.erase (std::remove_if (segments.begin(), segments.end(),
                                    [&] (const TimeSignatureSegment& s) {
                                        return std::abs (s.startBeat - barStartBeats) <= 1e-6;
                                    }),
                    segments.end());
    auto at = std::upper_bound (segments.begin(), segments.end(), barStartBeats,
                                [] (double b, const TimeSignatureSegment& s) { return b < s.startBeat; });
    segments.insert (at, TimeSignatureSegment { barStartBeats, n, d });
    rebuild();
    return true;
}

void TempoLearner::rebuild()
{
    auto& points = map.points;
    points.clear();
    if (samples.empty())
        return;

    // Both coordinates must rise, or interpolation would meet a segment of no length; other points
    // are dropped.
    auto append = [&points] (double t, double b) {
        if (points.empty() || (t - points.back().seconds > 1e-9 && b - points.back().beats > 1e-9))
            points.push_back ({ t, b });
    };

    const auto& first = samples.front();
    // Carries the first tempo backwards and gives even a lone sample enough points: 120 BPM at 10
    // s, beat 20, adds 9 s, beat 18.
    append (first.time - 1.0, first.beats - first.bpm / 60.0);

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto& s = samples[i];
        const double k = s.bpm / 60.0;
        if (i > 0)
        {
            // The earlier tempo holds until the later tempo's line meets it.
            const auto& p = samples[i - 1];
            const double kp = p.bpm / 60.0;
            if (std::abs (k - kp) > 1e-9)
            {
                // The time at which both tempo lines give the same beat. From beat 0 at 0 s with
                // 120 BPM to beat 15 at 10 s with 60 BPM, tx is (15 - 10) / (2 - 1) = 5 s, at beat
                // 10. Without a crossing between them, the samples are joined directly.
                const double tx = (s.beats - p.beats + p.time * kp - s.time * k) / (kp - k);
                if (p.time < tx && tx < s.time)
                    append (tx, p.beats + (tx - p.time) * kp);
            }
        }
        append (s.time, s.beats);
    }

    const auto& last = samples.back();
    append (last.time + 1.0, last.beats + last.bpm / 60.0);
}
