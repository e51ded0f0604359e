/*
 * Estimates the musical key of a sung take in two stages. extractKeyNotes cuts the pitch frames
 * into notes, keeps those with enough steady support, finds the singer's tuning offset and spreads
 * the sung time over twelve pitch classes. scoreKeys takes over that result, rates the keys by
 * five methods, turns the ratings into probabilities, mixes them by weight and ranks them.
 * Throughout, keys from 0 are major and keys from 12 are minor, with key % 12 as the tonic's pitch
 * class. KeyNotes is all that passes between the stages, so extraction has to come first.
 */
#include "manual/analysis/KeyDetection.h"

#include "manual/analysis/NoteSegmentation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillo::manual::key
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Published key profiles, by pitch class above the tonic.
constexpr double krumhanslMajor[12] = { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr double krumhanslMinor[12] = { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };
constexpr double temperleyMajor[12] = { 0.748, 0.060, 0.488, 0.082, 0.670, 0.460,
                                        0.096, 0.715, 0.104, 0.366, 0.057, 0.400 };
constexpr double temperleyMinor[12] = { 0.712, 0.084, 0.474, 0.618, 0.049, 0.460,
                                        0.105, 0.747, 0.404, 0.067, 0.133, 0.330 };
constexpr double aardenMajor[12] = { 17.7661, 0.145624, 14.9265, 0.160186, 19.8049, 11.3587,
                                     0.291248, 22.062, 0.145624, 8.15494, 0.232998, 4.95122 };
constexpr double aardenMinor[12] = { 18.2648, 0.737619, 14.0499, 16.8599, 0.702494, 14.4362,
                                     0.702494, 18.6161, 4.56621, 1.93186, 7.37619, 1.75623 };

// C++ keeps the sign in %, so -1 % 12 is -1; adding 12 brings it to 11. Callers rely on this when
// they step below a semitone or subtract a tonic.
int pitchClass (int semitone) { return ((semitone % 12) + 12) % 12; }

// Rounds halves away from zero.
double roundHalfAway (double x) { return std::round (x); }

// The part of a note at distance d from its nearest semitone that goes to that semitone.
double shareFor (double d, double sigma)
{
    // Weighs two bell curves of width sigma, one on each semitone, against each other. At d = 0.5
    // both are equal and the share is exactly 0.5; it grows towards 1 as d nears 0. sigma must not
    // be zero.
    return 1.0 / (1.0 + std::exp ((d * d - (1.0 - d) * (1.0 - d)) / (2.0 * sigma * sigma)));
}

// Splits `weight` of a note at `pitch` between its nearest semitone and the neighbour on its side.
void addSoftly (std::array<double, 12>& classes, double pitch, double weight, double sigma)
{
    // 60.3 is split between 60 and 61, but 59.8 between 60 and 59. The two parts add up to
    // `weight`, so the total over the classes equals the support put in.
    const double B = roundHalfAway (pitch);
    const double F = shareFor (std::abs (pitch - B), sigma);
    const int b = (int) B;
    classes[(size_t) pitchClass (b)] += weight * F;
    classes[(size_t) pitchClass (pitch >= B ? b + 1 : b - 1)] += weight * (1.0 - F);
}

double inScale (const std::array<double, 12>& classes, int key)
{
    const auto mask = keyScaleMask (key);
    double sum = 0.0;
    for (int p = 0; p < 12; ++p)
        if ((mask >> p) & 1u)
            sum += classes[(size_t) p];
    return sum;
}

// `support` is the time spent close to the centre, which can be far shorter than end - start when
// the singer slides.
struct KeptNote
{
    double start, end;
    float centre;
    double support;
    bool phraseEnd;
};
} // namespace

// noDecision wins over the numbers, because scoreKeys may fill in a key even then. A confidence of
// 0.2 with three agreeing methods gives 1, since level 2 needs four.
int Result::confidenceLevel() const
{
    if (noDecision != 0)
        return 0;
    if (confidence >= 0.15f && methodsAgree > 3 && candidateKeys <= 2)
        return 2;
    if (confidence >= 0.05f && methodsAgree > 2)
        return 1;
    return 0;
}

// The finite test comes first because std::clamp would hand NaN through; infinity also becomes 0,
// not 1.
float clampUnit (float value)
{
    if (! std::isfinite (value))
        return 0.0f;
    return std::clamp (value, 0.0f, 1.0f);
}

// Bit p is set when pitch class p belongs to the scale. Key 21 (minor on 9) yields 9, 11, 0, 2, 4,
// 5, 7, the same mask as key 0, so scale fit alone cannot tell a major key from its relative
// minor.
uint32_t keyScaleMask (int key)
{
    static constexpr int major[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static constexpr int minor[7] = { 0, 2, 3, 5, 7, 8, 10 };
    const bool isMinor = key >= 12;
    const int tonic = pitchClass (key);
    uint32_t mask = 0;
    for (int step : isMinor ? minor : major)
        mask |= 1u << pitchClass (tonic + step);
    return mask;
}

// Pearson correlation with the profile rotated so that its first entry falls on the tonic. A flat
// distribution has no variance and gives 0 instead of a division by zero; the negated tests catch
// NaN as well.
double keyProfileCorrelation (const double distribution[12], const double profile[12], int tonic)
{
    double meanD = 0.0, meanP = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        meanD += distribution[i];
        meanP += profile[i];
    }
    meanD /= 12.0;
    meanP /= 12.0;
    double cov = 0.0, varD = 0.0, varP = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        const double d = distribution[i] - meanD;
        const double p = profile[pitchClass (i - tonic)] - meanP;
        cov += d * p;
        varD += d * d;
        varP += p * p;
    }
    if (! (varD > 0.0) || ! (varP > 0.0))
        return 0.0;
    return cov / std::sqrt (varD * varP);
}

// The stable sort keeps tied keys in index order, so the ranking is repeatable and major comes
// before minor on a tie.
std::array<int, numKeys> rankKeys (const Result& result)
{
    std::array<int, numKeys> order {};
    std::iota (order.begin(), order.end(), 0);
    std::stable_sort (order.begin(), order.end(),
                      [&] (int a, int b) { return result.combined[a] > result.combined[b]; });
    return order;
}

// With no callback the progress checks always say go on. The dereference relies on the optional
// being empty only after a cancel.
KeyNotes extractKeyNotes (const std::vector<AnalysisFrame>& input, double hopSeconds, const KeyDetectionParams& params)
{
    return *extractKeyNotes (input, hopSeconds, params, {});
}

// nullopt means cancelled, while an empty KeyNotes means there was nothing usable. Segmentation
// takes progress up to 0.7 and the support count up to 0.8; after that the callback is not asked
// again.
std::optional<KeyNotes> extractKeyNotes (const std::vector<AnalysisFrame>& input, double hopSeconds,
                                         const KeyDetectionParams& params, const std::function<bool (float)>& progress)
{
    const auto keepGoing = [&progress] (float done) { return ! progress || progress (done); };
    KeyNotes out;
    if (input.empty() || ! (hopSeconds > 0.0))
        return out;
    if (! keepGoing (0.0f))
        return std::nullopt;

    // Works on a copy because states are rewritten. Rejected frames are marked, not removed, so
    // the time axis keeps its spacing for the segmentation.
    auto frames = input;
    for (auto& f : frames)
        if (f.state != AnalysisFrame::voiced || f.confidence < params.minConfidence || ! std::isfinite (f.pitch)
            || ! (f.pitch > 0.0f))
            f.state = AnalysisFrame::unpitched;

    const auto detected = segmentNotes (frames, hopSeconds, AnalysisParams {}, [&keepGoing] (float done) { return keepGoing (0.7f * done); });
    if (! detected.has_value())
        return std::nullopt;
    // Treats a frame's time as the middle of its hop: a last frame at 9.99 s with a 0.02 s hop
    // ends the take at 10 s.
    const double takeEnd = frames.back().time + hopSeconds / 2.0;

    std::vector<KeptNote> kept;
    for (size_t i = 0; i < detected->size(); ++i)
    {
        if (i % 256 == 0 && ! keepGoing (0.7f + 0.1f * (float) i / (float) detected->size()))
            return std::nullopt;
        const auto& n = (*detected)[i];
        // Measured to the next detected note, even one dropped below for lack of support, so a
        // weak note still prevents a phrase end.
        const double following = i + 1 < detected->size() ? (*detected)[i + 1].start : takeEnd;
        const bool phraseEnd = following - n.end >= params.phraseGapSeconds;
        // The binary search needs frames in ascending time order. The loop then covers start up
        // to, but not including, end.
        auto first = std::lower_bound (frames.begin(), frames.end(), n.start,
                                       [] (const AnalysisFrame& f, double t) { return f.time < t; });
        int supporting = 0;
        for (auto it = first; it != frames.end() && it->time < n.end; ++it)
            if (it->state == AnalysisFrame::voiced && std::abs (it->pitch - n.centre) <= params.supportSemitones)
                ++supporting;
        const double support = hopSeconds * supporting;
        if (support >= params.minSupportSeconds)
            kept.push_back ({ n.start, n.end, n.centre, support, phraseEnd });
    }
    if (kept.empty())
        return out;
    if (! keepGoing (0.8f))
        return std::nullopt;
    // Measured from the last kept note, unlike phraseEnd, so weak notes dropped at the end do not
    // hide a closing phrase.
    out.endsWithPhrase = takeEnd - kept.back().end >= params.phraseGapSeconds;

    // The singer's tuning: the circular mean of how far the notes lie from the 440 Hz grid.
    double C = 0.0, S = 0.0, W = 0.0;
    for (const auto& n : kept)
    {
        // Offsets wrap at half a semitone, so a plain mean would mislead: +0.45 and -0.45 would
        // average to 0, whereas as angles they average to half a semitone.
        const double frac = n.centre - roundHalfAway (n.centre);
        C += n.support * std::cos (twoPi * frac);
        S += n.support * std::sin (twoPi * frac);
        W += n.support;
    }
    // 1 when the notes share one offset, near 0 when the offsets are spread and the mean angle
    // says little.
    out.tuningCoherence = W > 0.0 ? (float) (std::sqrt (C * C + S * S) / W) : 0.0f;
    if (out.tuningCoherence >= params.minCoherence)
    {
        // A full turn stands for 100 cents, so a quarter turn gives 25 and the result stays within
        // -50 to 50.
        out.tuningCents = (float) (std::atan2 (S, C) * 100.0 / twoPi);
    }
    else if (params.searchTuning)
    {
        // Spread tunings: the offset under which the notes fit some key's scale best, preferring 0.
        double scores[20];
        // Tries -50 to 45 cents in steps of 5. +50 is left out because it differs from -50 by a
        // whole semitone, which merely transposes the best key.
        for (int j = 0; j < 20; ++j)
        {
            const double offset = -50.0 + 5.0 * j;
            std::array<double, 12> classes {};
            for (const auto& n : kept)
                addSoftly (classes, n.centre - offset / 100.0, n.support, params.sigma);
            double best = 0.0;
            for (int k = 0; k < numKeys; ++k)
                best = std::max (best, W > 0.0 ? inScale (classes, k) / W : 0.0);
            scores[j] = best;
        }
        const int bestIndex = (int) (std::max_element (scores, scores + 20) - scores);
        int chosen = -1;
        for (int j = 0; j < 20; ++j)
        {
            // Near-ties stay in the running so that a small gain does not pull the tuning away
            // from 0: with 0.930 at 30 cents and 0.927 at 0, 0 is chosen.
            if (scores[j] < scores[bestIndex] - 0.005)
                continue;
            const double distance = std::abs (-50.0 + 5.0 * j);
            if (chosen < 0)
            {
                chosen = j;
                continue;
            }
            const double chosenDistance = std::abs (-50.0 + 5.0 * chosen);
            if (distance < chosenDistance)
                chosen = j;
            else if (distance == chosenDistance && j == bestIndex)
                chosen = j; // the best-scoring offset stays; otherwise the lower one, found first
        }
        out.tuningCents = (float) (-50.0 + 5.0 * chosen);
        out.tuningSearched = true;
    }

    for (const auto& n : kept)
    {
        // A centre of 60.4 with a tuning of 30 cents becomes 60.1, semitone 60.
        const double A = n.centre - out.tuningCents / 100.0;
        const double B = roundHalfAway (A);
        KeyNote note;
        note.start = n.start;
        note.duration = n.end - n.start;
        note.supportSeconds = n.support;
        note.tunedPitch = (float) A;
        note.semitone = (int32_t) B;
        // Stored so that scoreKeys can repeat the split of addSoftly without sigma.
        note.share = (float) shareFor (std::abs (A - B), params.sigma);
        note.phraseEnd = n.phraseEnd;
        out.notes.push_back (note);
        addSoftly (out.pitchClassWeights, A, n.support, params.sigma);
        out.singingSeconds += n.support;
    }
    // A class needs 2% of the singing, 0.4 s in 20 s, so slight spill from a neighbouring semitone
    // does not count as a sung pitch class.
    for (double w : out.pitchClassWeights)
        out.distinctPitchClasses += w >= 0.02 * out.singingSeconds ? 1 : 0;
    return out;
}

Result scoreKeys (KeyNotes&& in, const KeyDetectionParams& params)
{
    Result r;
    r.notes = std::move (in.notes);
    r.pitchClassWeights = in.pitchClassWeights;
    r.tuningCents = in.tuningCents;
    r.tuningSearched = in.tuningSearched;
    r.tuningCoherence = in.tuningCoherence;
    r.singingSeconds = in.singingSeconds;
    r.distinctPitchClasses = in.distinctPitchClasses;
    r.endsWithPhrase = in.endsWithPhrase;

    // Too little singing is tested first and hides reason 2. Neither reason stops the scoring;
    // just an empty note list returns early, before anything indexes the notes.
    if (r.singingSeconds < params.minSingingSeconds)
        r.noDecision = 1;
    else if ((int) r.notes.size() < params.minNotes || r.distinctPitchClasses < params.minPitchClasses)
        r.noDecision = 2;
    if (r.notes.empty())
        return r;

    double D[12];
    for (int p = 0; p < 12; ++p)
        D[p] = r.singingSeconds > 0.0 ? r.pitchClassWeights[(size_t) p] / r.singingSeconds : 0.0;

    const double* profiles[3][2] = { { krumhanslMajor, krumhanslMinor },
                                     { temperleyMajor, temperleyMinor },
                                     { aardenMajor, aardenMinor } };
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < numKeys; ++k)
            r.methodScores[m][k] = (float) keyProfileCorrelation (D, profiles[m][k >= 12 ? 1 : 0], k % 12);

    std::array<double, 12> Dscale {};
    for (int p = 0; p < 12; ++p)
        Dscale[(size_t) p] = D[p];
    // Maps the in-scale share from 0..1 to -1..1, so 0.9 becomes 0.8. The elimination below halves
    // differences to get back to shares.
    for (int k = 0; k < numKeys; ++k)
        r.methodScores[3][k] = (float) (2.0 * inScale (Dscale, k) - 1.0);

    // Tonic emphasis: where phrases end and which notes are held longest.
    std::array<double, 12> E {};
    auto emphasise = [&] (const KeyNote& n, double weight) {
        const int b = n.semitone;
        E[(size_t) pitchClass (b)] += weight * n.share;
        E[(size_t) pitchClass (n.tunedPitch >= (float) b ? b + 1 : b - 1)] += weight * (1.0 - n.share);
    };
    const size_t count = r.notes.size();
    // Stops before the last note, which is handled next through endsWithPhrase and with double
    // weight.
    for (size_t i = 0; i + 1 < count; ++i)
        if (r.notes[i].phraseEnd)
            emphasise (r.notes[i], std::min (r.notes[i].duration, 1.5));
    if (r.endsWithPhrase)
        emphasise (r.notes.back(), 2.0 * std::min (r.notes.back().duration, 1.5));
    const size_t tenth = count / 10;
    // A tenth of the notes, but at least three if there are that many: 25 notes give 3, 50 give 5,
    // 2 give 2.
    const size_t longest = std::min (count, tenth < 4 ? (size_t) 3 : tenth);
    std::vector<size_t> order (count);
    std::iota (order.begin(), order.end(), (size_t) 0);
    // Sorts indices so that r.notes stays in time order. A note that both ends a phrase and is
    // held long is counted twice.
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) {
        return r.notes[a].supportSeconds > r.notes[b].supportSeconds;
    });
    for (size_t i = 0; i < longest; ++i)
        emphasise (r.notes[order[i]], std::min (r.notes[order[i]].supportSeconds, 2.0));
    const double T = std::accumulate (E.begin(), E.end(), 0.0);
    for (int k = 0; k < numKeys; ++k)
    {
        const int t = k % 12;
        const bool minor = k >= 12;
        // The tonic term is the same for major and minor on one tonic; the third separates them.
        // For minor on 9, `own` is class 0 and `other` is class 1.
        const double own = D[pitchClass (t + (minor ? 3 : 4))];
        const double other = D[pitchClass (t + (minor ? 4 : 3))];
        r.methodScores[4][k] = (float) ((T > 0.0 ? E[(size_t) t] / T : 0.0) + 0.25 * (own - other));
    }

    double weightSum = 0.0;
    for (float w : params.methodWeights)
        weightSum += w;
    for (int m = 0; m < numMethods; ++m)
    {
        double mean = 0.0;
        for (int k = 0; k < numKeys; ++k)
            mean += r.methodScores[m][k];
        mean /= numKeys;
        double var = 0.0;
        for (int k = 0; k < numKeys; ++k)
            var += (r.methodScores[m][k] - mean) * (r.methodScores[m][k] - mean);
        // Standardising puts methods with different ranges on one footing before the softmax,
        // where a lower temperature favours the top keys more. A method that rates all keys alike
        // gives them equal probability.
        const double sd = std::sqrt (var / numKeys);
        double e[numKeys], total = 0.0;
        for (int k = 0; k < numKeys; ++k)
        {
            e[k] = sd <= 1.0e-9 ? 1.0 : std::exp ((r.methodScores[m][k] - mean) / sd / params.temperature);
            total += e[k];
        }
        for (int k = 0; k < numKeys; ++k)
            r.methodProbabilities[m][k] = (float) (e[k] / total);
    }
    for (int k = 0; k < numKeys; ++k)
    {
        double sum = 0.0;
        for (int m = 0; m < numMethods; ++m)
            sum += params.methodWeights[(size_t) m] * r.methodProbabilities[m][k];
        r.combined[k] = (float) (sum / std::max (1.0e-9, weightSum));
    }

    // Keys whose scale fits clearly worse than the best are out.
    float bestFit = r.methodScores[3][0];
    for (int k = 1; k < numKeys; ++k)
        bestFit = std::max (bestFit, r.methodScores[3][k]);
    for (int k = 0; k < numKeys; ++k)
    {
        // Shares of 0.95 and 0.90 score 0.90 and 0.80, and half the difference is 0.05 again. The
        // small slack absorbs float rounding. Relative keys have equal fits and stay or go
        // together, so two candidates mean a single scale is left.
        if ((bestFit - r.methodScores[3][k]) * 0.5f > params.scaleTolerance + 1.0e-6f)
            r.combined[k] = 0.0f;
        else
            ++r.candidateKeys;
    }

    // Ranking has to follow the elimination, or a key that was ruled out could still win. The
    // remaining values are not rescaled to sum to 1.
    const auto ranked = rankKeys (r);
    r.key = ranked[0];
    r.secondKey = ranked[1];
    r.confidence = r.combined[r.key] - r.combined[r.secondKey];
    for (int m = 0; m < numMethods; ++m)
    {
        float top = r.methodScores[m][0];
        for (int k = 1; k < numKeys; ++k)
            top = std::max (top, r.methodScores[m][k]);
        // Ties for the top count as agreement, so scale fit can back a key and its relative alike.
        r.methodsAgree += r.methodScores[m][r.key] >= top - 1.0e-6f ? 1 : 0;
    }
    return r;
}
} // namespace quillo::manual::key
