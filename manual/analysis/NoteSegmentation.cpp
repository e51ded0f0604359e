/*
 * Turns time-ordered pitch frames into notes and corrects the result. segmentNotes collects voiced
 * runs, lets analyseSegment cut them where the smoothed pitch leaves the running level, and then
 * merges near-equal levels, short pieces and fast glides. Two further passes work on a finished
 * note list: one divides short transitions between their neighbours, the other folds octave slips
 * and changes the frames as well as the notes. Both compare note edges for exact equality to see
 * whether notes touch, so touching notes must share the very same boundary time.
 */
#include "manual/analysis/NoteSegmentation.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
bool isVoiced (const AnalysisFrame& f) { return f.state == AnalysisFrame::voiced; }

int framesFor (double seconds, double hopSeconds) { return (int) std::lround (seconds / hopSeconds); }

// Durations as frame counts. `bridge` may be 0, which bridges no gap; the others are at least 1.
struct Counts
{
    int bridge, minimumLength, halfWindow, confirmation, settling, glideLimit;
};

// With a hop of 0.01 s, the fixed 0.04 s of settling become 4 frames and the 0.2 s glide limit 20.
Counts countsFor (const AnalysisParams& p, double h)
{
    return { framesFor (p.maxGapSeconds, h),
             std::max (1, framesFor (p.minNoteSeconds, h)),
             std::max (1, framesFor (p.smoothingSeconds * 0.5, h)),
             std::max (1, framesFor (p.confirmSeconds, h)),
             std::max (1, framesFor (0.04, h)),
             std::max (1, framesFor (0.2, h)) };
}

// Half-open index range of the frames with start <= time < end. The binary search needs frames
// sorted by time.
std::pair<size_t, size_t> rangeOf (const std::vector<AnalysisFrame>& frames, double start, double end)
{
    auto byTime = [] (const AnalysisFrame& f, double t) { return f.time < t; };
    const auto first = std::lower_bound (frames.begin(), frames.end(), start, byTime);
    const auto last = std::lower_bound (first, frames.end(), end, byTime);
    return { (size_t) (first - frames.begin()), (size_t) (last - frames.begin()) };
}

// True for a distance strictly between 10.5 and 13.5 semitones, in either direction. Two octaves
// do not count.
bool octaveAway (float pitch, float reference) { return std::abs (std::abs (pitch - reference) - 12.0f) < 1.5f; }

// Moves the frame by exactly one octave and keeps pitch and frequency consistent: 72.3 against a
// reference of 60 becomes 60.3, at half the frequency. Callers check octaveAway first.
void foldTowards (AnalysisFrame& f, float reference)
{
    if (f.pitch < reference)
    {
        f.pitch += 12.0f;
        f.frequency *= 2.0f;
    }
    else
    {
        f.pitch -= 12.0f;
        f.frequency *= 0.5f;
    }
}

// Needed after a note's edges or its frames have changed, since centre and confidence are derived
// from both.
void remeasure (const std::vector<AnalysisFrame>& frames, DetectedNote& note)
{
    const auto [first, last] = rangeOf (frames, note.start, note.end);
    note.centre = Analysis::voicedWeightedPitch (frames, first, last);
    note.confidence = Analysis::meanConfidence (frames, first, last);
}

// The slope of a piece in semitones when it is a fast sweep rather than a held level, else 0.
float glideSlope (const std::vector<AnalysisFrame>& frames, int begin, int end, double h, int glideLimit)
{
    // The sign of the result gives the direction. Besides being short, a sweep must change by at
    // least a semitone, move at 15 semitones per second or more, and have fewer than half of its
    // voiced frames within half a semitone of its median.
    const int length = end - begin;
    if (length > glideLimit)
        return 0.0f;
    const int part = std::max (1, length / 3);
    const float a = medianVoicedPitch (frames, begin, begin + part);
    const float b = medianVoicedPitch (frames, end - part, end);
    if (! (a > 0.0f && b > 0.0f))
        return 0.0f;
    const double change = std::abs ((double) b - a);
    // The medians of the outer thirds lie about length - part frames apart. For 9 frames of 0.01
    // s, a change of 2 semitones over 0.06 s is 33 per second and passes. The lower bound of one
    // hop avoids dividing by zero for a single frame.
    if (change < 1.0 || change / std::max (h, (length - part) * h) < 15.0)
        return 0.0f;
    const float centre = medianVoicedPitch (frames, begin, end);
    int voiced = 0, near = 0;
    for (int k = begin; k < end; ++k)
        if (isVoiced (frames[(size_t) k]) && frames[(size_t) k].pitch > 0.0f)
        {
            ++voiced;
            if (std::abs (frames[(size_t) k].pitch - centre) <= 0.5f)
                ++near;
        }
    return voiced > 0 && 2 * near < voiced ? b - a : 0.0f;
}
} // namespace

// Takes the upper of the two middle values for an even count, so 60, 61, 62, 63 give 62. The range
// is clamped to the frames, and 0 means that it held no voiced pitch.
float medianVoicedPitch (const std::vector<AnalysisFrame>& frames, int first, int last)
{
    std::vector<float> pitches;
    first = std::max (first, 0);
    last = std::min (last, (int) frames.size());
    for (int k = first; k < last; ++k)
        if (isVoiced (frames[(size_t) k]) && frames[(size_t) k].pitch > 0.0f)
            pitches.push_back (frames[(size_t) k].pitch);
    if (pitches.empty())
        return 0.0f;
    const auto middle = pitches.begin() + (long) (pitches.size() / 2);
    std::nth_element (pitches.begin(), middle, pitches.end());
    return *middle;
}

// Returns ascending frame indices that start with `first` and end with `last`; each neighbouring
// pair bounds one piece. An empty range or a hop that isn't positive gives just the two ends.
std::vector<int> analyseSegment (const std::vector<AnalysisFrame>& frames, int first, int last, double h,
                                 const AnalysisParams& params)
{
    const int n = last - first;
    std::vector<int> splits { 0 };
    if (n <= 0 || h <= 0.0)
    {
        splits.push_back (std::max (n, 0));
        for (auto& s : splits)
            s += first;
        return splits;
    }
    const Counts counts = countsFor (params, h);
    const double step = params.stepSemitones;

    // Held pitch: the latest voiced pitch at or before each frame.
    std::vector<double> held ((size_t) n, 0.0);
    // Running totals give the sum and count of a window by one subtraction, whatever its width.
    std::vector<double> prefixSum ((size_t) n + 1, 0.0);
    std::vector<int> prefixCount ((size_t) n + 1, 0);
    double hold = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto& f = frames[(size_t) (first + i)];
        const bool v = isVoiced (f);
        if (v)
            hold = f.pitch;
        held[(size_t) i] = hold;
        prefixSum[(size_t) i + 1] = prefixSum[(size_t) i] + (v ? (double) f.pitch : 0.0);
        prefixCount[(size_t) i + 1] = prefixCount[(size_t) i] + (v ? 1 : 0);
    }
    // Smoothed pitch: the mean of the voiced pitches within the half window.
    std::vector<double> smooth ((size_t) n, 0.0);
    for (int i = 0; i < n; ++i)
    {
        const int lo = std::max (0, i - counts.halfWindow);
        const int hi = std::min (n - 1, i + counts.halfWindow);
        const int c = prefixCount[(size_t) hi + 1] - prefixCount[(size_t) lo];
        // In a bridged gap wider than the window there is nothing to average, so the held pitch
        // stands in.
        smooth[(size_t) i] = c > 0 ? (prefixSum[(size_t) hi + 1] - prefixSum[(size_t) lo]) / c : held[(size_t) i];
    }

    // The level of the current piece is sum / count. `deviation` is the first frame of the present
    // stretch away from that level, or -1 when there is none.
    int pieceStart = 0, count = 0, deviation = -1;
    double sum = 0.0;
    std::vector<double> window;
    for (int i = 0; i < n;)
    {
        double reference;
        if (count == 0)
        {
            // A new piece settles before its level is taken.
            if (i - pieceStart < counts.settling && n - pieceStart > counts.settling)
            {
                ++i;
                continue;
            }
            reference = smooth[(size_t) i];
        }
        else
        {
            reference = sum / count;
        }

        if (std::abs (smooth[(size_t) i] - reference) <= step)
        {
            // One frame back within the step cancels the pending deviation, so a step is confirmed
            // by consecutive frames only.
            deviation = -1;
            // Only frames close to the level make it: the smoothed pitch ramps towards a
            // neighbouring legato note for half a window, and a level that followed the ramp
            // would meet the next note a semitone away too close to see the step.
            if (count == 0 || std::abs (smooth[(size_t) i] - reference) <= 0.5 * step)
            {
                ++count;
                sum += smooth[(size_t) i];
            }
            ++i;
            continue;
        }
        if (deviation < 0)
            deviation = i;
        // With a confirmation of 5 and a deviation that began at frame 20, the step is confirmed
        // at frame 24.
        if (i - deviation + 1 < counts.confirmation)
        {
            ++i;
            continue;
        }

        // A confirmed step: cut where the held pitch first crosses the middle of the two levels.
        const int end = std::min (i + counts.confirmation, n);
        // The new level is the median of the held pitch from here on, because the smoothed pitch
        // may still be on its way there.
        window.assign (held.begin() + i, held.begin() + end);
        const auto middle = window.begin() + (long) (window.size() / 2);
        std::nth_element (window.begin(), middle, window.end());
        const double newLevel = *middle;
        // From 60 to 62 the middle is 61 and `dir` is 1. The crossing must still hold two frames
        // later, so a single stray frame doesn't set the cut.
        const double mid = (newLevel + reference) * 0.5;
        const double dir = newLevel > reference ? 1.0 : -1.0;
        int cut = deviation;
        // The smoothed pitch sees a neighbouring note half a window early, so a legato step can
        // be confirmed before the sung pitch has crossed the middle: the crossing is then looked
        // for among the frames that gave the new level too, rather than cutting at the first
        // deviation and leaving the end of the old note as a note of its own.
        for (int k = std::max (pieceStart + 1, deviation - counts.halfWindow); k < std::max (end, i + 1); ++k)
            if ((held[(size_t) k] - mid) * dir > 0.0 && (held[(size_t) std::min (n - 1, k + 2)] - mid) * dir > 0.0)
            {
                cut = k;
                break;
            }
        // Keeps the finished piece at one frame or more. It also guarantees progress, since the
        // scan jumps back to the cut.
        cut = std::max (cut, pieceStart + 1);
        splits.push_back (cut);
        pieceStart = cut;
        count = 0;
        sum = 0.0;
        deviation = -1;
        i = cut;
    }
    splits.push_back (n);
    for (auto& s : splits)
        s += first;
    return splits;
}

std::vector<DetectedNote> segmentNotes (const std::vector<AnalysisFrame>& frames, double h,
                                        const AnalysisParams& params)
{
    // Without a callback the other overload has no path to nullopt, so the result can be
    // dereferenced.
    return *segmentNotes (frames, h, params, {});
}

// nullopt means that the caller stopped the work; missing frames or an unusable hop give an empty
// list instead.
std::optional<std::vector<DetectedNote>> segmentNotes (const std::vector<AnalysisFrame>& frames, double h,
                                                       const AnalysisParams& params,
                                                       const std::function<bool (float)>& progress)
{
    std::vector<DetectedNote> notes;
    if (frames.empty() || ! (h > 0.0))
        return notes;
    const Counts counts = countsFor (params, h);
    const float step = params.stepSemitones;
    const int total = (int) frames.size();

    int m = 0;
    int lastPoll = 0;
    while (m < total)
    {
        // Asked once per voiced run, and every 4096 frames of silence between runs.
        if (progress && (isVoiced (frames[(size_t) m]) || m - lastPoll >= 4096))
        {
            lastPoll = m;
            if (! progress ((float) m / (float) total))
                return std::nullopt;
        }
        if (! isVoiced (frames[(size_t) m]))
        {
            ++m;
            continue;
        }
        // The run bridges at most `bridge` consecutive unvoiced frames.
        int t = m + 1, gap = 0;
        // `t` ends one past the last voiced frame, so a trailing gap stays outside the run. With a
        // bridge of 2, voiced frame 10 followed by three unvoiced ones ends the run at 11.
        for (int w = m + 1; w < total; ++w)
        {
            if (isVoiced (frames[(size_t) w]))
            {
                t = w + 1;
                gap = 0;
            }
            else
            {
                if (gap + 1 > counts.bridge)
                    break;
                ++gap;
            }
        }

        // `b` holds the piece boundaries, one more than there are pieces. P reads them afresh at
        // each call, so a merge shows in the next comparison.
        auto b = analyseSegment (frames, m, t, h, params);
        auto P = [&] (size_t piece) {
            return Analysis::voicedWeightedPitch (frames, (size_t) b[piece], (size_t) b[piece + 1]);
        };

        // Levels too close to be different notes join again.
        for (size_t u = 1; u + 1 < b.size();)
        {
            // After a join the same index is tested again, now against the enlarged piece. With a
            // step of 1 semitone, levels less than 0.8 apart join.
            if (std::abs (P (u) - P (u - 1)) < 0.8f * step)
                b.erase (b.begin() + (long) u);
            else
                ++u;
        }

        // Short pieces join the neighbour nearer in pitch.
        while (b.size() > 2)
        {
            // The first short piece is handled, then the search starts over, because a merge
            // changes lengths and pitches. The outer pieces have one neighbour to join; on a tie
            // an inner piece joins the earlier one.
            size_t v = 0;
            bool found = false;
            for (size_t i = 0; i + 1 < b.size(); ++i)
                if (b[i + 1] - b[i] < counts.minimumLength)
                {
                    v = i;
                    found = true;
                    break;
                }
            if (! found)
                break;
            const size_t pieces = b.size() - 1;
            if (v == 0)
                b.erase (b.begin() + 1);
            else if (v == pieces - 1)
                b.erase (b.begin() + (long) v);
            else if (std::abs (P (v + 1) - P (v)) < std::abs (P (v - 1) - P (v)))
                b.erase (b.begin() + (long) v + 1);
            else
                b.erase (b.begin() + (long) v);
        }

        // Fast glides: a transition between two notes is cut at their middle pitch; a glide
        // at one end of the run joins its only neighbour.
        auto slope = [&] (size_t piece) { return glideSlope (frames, b[piece], b[piece + 1], h, counts.glideLimit); };
        for (size_t i = 0; b.size() >= 2 && i + 1 < b.size();)
        {
            const float d = slope (i);
            if (d == 0.0f)
            {
                ++i;
                continue;
            }
            // Consecutive pieces that sweep the same way count as one glide, made of pieces i to D
            // - 1.
            size_t D = i + 1;
            while (D + 1 < b.size() && slope (D) * d > 0.0f)
                ++D;
            const bool before = i > 0;
            const bool after = D + 1 < b.size();
            if (before && after)
            {
                const float prev = P (i - 1);
                const float next = P (D);
                // The glide is a real transition only if the neighbours differ by at least a step
                // in its direction; otherwise its pieces stay as they are.
                if ((next - prev) * d > 0.0f && std::abs (next - prev) >= step)
                {
                    const float mid = (prev + next) * 0.5f;
                    int cut = b[i];
                    for (int k = b[i]; k < b[D]; ++k)
                    {
                        const auto& f = frames[(size_t) k];
                        if (isVoiced (f) && f.pitch > 0.0f && (f.pitch - mid) * d >= 0.0f)
                        {
                            cut = k;
                            break;
                        }
                    }
                    const int previousPoint = b[i - 1];
                    // All boundaries of the glide give way to the single cut. From 60 up to 64
                    // that is the first voiced frame at 62 or above, so the earlier note gets the
                    // frames before it and the later note the rest.
                    b.erase (b.begin() + (long) i, b.begin() + (long) D + 1);
                    b.insert (b.begin() + (long) i, std::max (cut, previousPoint + 1));
                    ++i;
                }
                else
                {
                    i = D;
                }
            }
            else if (after) // leading glide
            {
                // The following note now starts where the glide began. The index stays, so the
                // merged piece is examined again.
                b.erase (b.begin() + (long) i + 1, b.begin() + (long) D + 1);
            }
            else if (before) // trailing glide
            {
                // The boundary at D is the end of the run and must remain; removing those before
                // it extends the previous note to that end.
                b.erase (b.begin() + (long) i, b.begin() + (long) D);
            }
            else
            {
                // A run that is one glide throughout has no neighbour to join and stays a piece of
                // its own.
                ++i;
            }
        }

        for (size_t i = 0; i + 1 < b.size(); ++i)
        {
            if (b[i + 1] - b[i] < counts.minimumLength)
                continue;
            DetectedNote note;
            // Frame times are treated as centres, so edges lie half a hop outside. Within a run, a
            // note's end and the next one's start come from the same expression and are exactly
            // equal, which the later passes test with ==.
            note.start = frames[(size_t) b[i]].time - h * 0.5;
            const bool lastPiece = i + 2 == b.size();
            note.end = lastPiece ? frames[(size_t) b[i + 1] - 1].time + h * 0.5 : frames[(size_t) b[i + 1]].time - h * 0.5;
            note.centre = P (i);
            note.confidence = Analysis::meanConfidence (frames, (size_t) b[i], (size_t) b[i + 1]);
            // A centre of 0 or below is no usable pitch, so such a piece gives no note.
            if (note.centre > 0.0f)
                notes.push_back (note);
        }
        m = t;
    }
    return notes;
}

// Removes a note of at most 0.08 s lying between two touching notes at least 1.5 semitones apart,
// with its pitch between theirs. The first and last notes are not candidates, as they lack a
// neighbour on one side.
void shareInBetweenTransitions (const std::vector<AnalysisFrame>& frames, std::vector<DetectedNote>& notes, double h)
{
    if (! (h > 0.0))
        return;
    const int longest = framesFor (0.08, h);
    for (size_t i = 1; i + 1 < notes.size();)
    {
        auto& prev = notes[i - 1];
        const auto& here = notes[i];
        auto& next = notes[i + 1];
        // Multiplying differences by this sign lets the same tests serve rising and falling
        // transitions.
        const float d = next.centre > prev.centre ? 1.0f : -1.0f;
        const auto [begin, end] = rangeOf (frames, here.start, here.end);
        bool transition = prev.end == here.start && here.end == next.start && (int) (end - begin) <= longest
                          && (here.centre - prev.centre) * d > 0.0f && (next.centre - here.centre) * d > 0.0f
                          && std::abs (next.centre - prev.centre) >= 1.5f;
        if (transition)
        {
            // The pitch must also move by half a semitone from the first third to the last. A
            // short passing note that is held level therefore survives.
            const int part = std::max (1, (int) (end - begin) / 3);
            const float moved = (medianVoicedPitch (frames, (int) end - part, (int) end)
                                 - medianVoicedPitch (frames, (int) begin, (int) begin + part))
                                * d;
            transition = moved >= 0.5f;
        }
        if (! transition)
        {
            ++i;
            continue;
        }
        const float mid = (prev.centre + next.centre) * 0.5f;
        // If no frame reaches the middle pitch, the cut stays at the beginning and the later note
        // takes the whole transition.
        size_t cut = begin;
        for (size_t k = begin; k < end; ++k)
            if (isVoiced (frames[k]) && frames[k].pitch > 0.0f && (frames[k].pitch - mid) * d >= 0.0f)
            {
                cut = k;
                break;
            }
        // Both neighbours get the same value, so they count as touching in later comparisons.
        const double at = frames[cut].time - h * 0.5;
        prev.end = at;
        next.start = at;
        remeasure (frames, prev);
        remeasure (frames, next);
        // The index isn't advanced: the note that moves into this place is tested next, against
        // the updated previous one.
        notes.erase (notes.begin() + (long) i);
    }
}

// Works in two passes: whole notes are merged first, then single frames are folded against the
// centres this gives. Frames are changed in place, so measurements taken from them earlier no
// longer apply.
void repairOctaveErrors (std::vector<AnalysisFrame>& frames, std::vector<DetectedNote>& notes)
{
    // A short, unsure note an octave from a touching longer note is the detector's slip.
    for (size_t j = 0; j + 1 < notes.size();)
    {
        const auto& a = notes[j];
        const auto& b = notes[j + 1];
        const double lengthA = a.end - a.start;
        const double lengthB = b.end - b.start;
        const bool laterShorter = lengthB <= lengthA;
        const auto& shorter = laterShorter ? b : a;
        const auto& longer = laterShorter ? a : b;
        // Confidence must be low both in itself and by comparison: 0.5 beside 0.7 is merged, 0.6
        // beside 0.7 is not.
        const bool candidate = a.end == b.start && (shorter.end - shorter.start) <= 0.15 && shorter.confidence < 0.65f
                               && shorter.confidence + 0.15f <= longer.confidence && octaveAway (a.centre, b.centre);
        if (! candidate)
        {
            ++j;
            continue;
        }
        const float reference = longer.centre;
        const auto [first, last] = rangeOf (frames, shorter.start, shorter.end);
        for (size_t k = first; k < last; ++k)
            if (isVoiced (frames[k]) && octaveAway (frames[k].pitch, reference))
                foldTowards (frames[k], reference);
        // The earlier entry takes over the whole span whichever of the two was the slip. As j
        // stays, the merged note is compared with its next neighbour too.
        notes[j].end = notes[j + 1].end;
        notes.erase (notes.begin() + (long) j + 1);
        remeasure (frames, notes[j]);
    }

    // Inside a note, a slip of at most three frames is folded back.
    for (auto& note : notes)
    {
        const auto [first, last] = rangeOf (frames, note.start, note.end);
        size_t k = first;
        while (k < last)
        {
            if (! (isVoiced (frames[k]) && octaveAway (frames[k].pitch, note.centre)))
            {
                ++k;
                continue;
            }
            size_t end = k;
            while (end < last && isVoiced (frames[end]) && octaveAway (frames[end].pitch, note.centre))
                ++end;
            // A longer stretch an octave away is left alone, as it may have been sung.
            if (end - k <= 3)
                for (size_t q = k; q < end; ++q)
                    foldTowards (frames[q], note.centre);
            k = end;
        }
        // Done after the scan, so the frames of a note are all compared with the same centre.
        remeasure (frames, note);
    }
}
} // namespace quillo::manual
