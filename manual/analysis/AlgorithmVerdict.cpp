/*
 * Turns the measured figures of a verdict into a kind, a confidence and reason lines, and later
 * into the kind used for editing. decideAlgorithm tries its rules from top to bottom and the first
 * match wins, so moving a rule changes results. finish() then reads `detected`, `confidence` and
 * the reasons, so it has to run after the judgement. Both work directly on the verdict's own
 * fields.
 */
#include "manual/analysis/AlgorithmJudge.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
using K = AlgorithmKind;

// Confidences of the rules lie in 0.35..0.97.
float fit (float v) { return v < 0.35f ? 0.35f : std::min (v, 0.97f); }

juce::String dec1 (float x) { return juce::String (x, 1); }
juce::String num (float x) { return juce::String ((double) x, 0); }

void decide (AlgorithmVerdict& v, K kind, float value, std::initializer_list<juce::String> lines)
{
    // Lines are appended, not replaced, so deciding twice on one verdict would pile up reasons.
    v.detected = kind;
    v.confidence = fit (value);
    for (const auto& line : lines)
        v.reasons.add (line);
}
} // namespace

juce::String formatPercent (float fraction)
{
    // A value that is not finite prints as 0 %. In the default rounding mode 0.125 gives 12 %.
    const float percent = std::isfinite (fraction) ? fraction * 100.0f : 0.0f;
    // Halves go to the even neighbour.
    return juce::String ((long long) std::nearbyint (percent)) + " %";
}

void decideAlgorithm (AlgorithmVerdict& v)
{
    const float aps = v.attacksPerSecond, voiced = v.voicedShare, tonal = v.tonalShare, poly = v.polyShare,
                flat = v.flatness, bb = v.broadbandHitShare, dop = v.drumOverPitchShare, fast = v.fastAttackShare,
                tail = v.tailTonalShare, decay = v.tailDecayDbPerSecond, spread = v.tailPitchSpread;
    const auto pct = formatPercent;
    const juce::String attacks = "Repeated attacks (" + dec1 (aps) + " per second)";

    // With 3.5 attacks per second, 0.15 tonal and 0.6 broadband, the confidence is 0.1 + 0.1 +
    // 0.55 = 0.75.
    if (aps >= 1.5f && voiced < 0.3f && (bb >= 0.4f || tonal < 0.35f))
    {
        decide (v, K::rhythmic, 0.5f * std::max (0.35f - tonal, bb - 0.4f) + 0.05f * (aps - 1.5f) + 0.55f,
                { attacks, bb >= 0.4f ? "Most of them broadband hits (" + pct (bb) + ")"
                                      : "Little steady pitch (" + pct (tonal) + " tonal)" });
    }
    else if (aps >= 1.2f && tail >= 0.7f && bb < 0.3f && poly < 0.15f && decay >= 15.0f
             && (spread <= 1.0f || voiced < 0.3f))
    {
        decide (v, K::tunedRhythm, 0.01f * (decay - 15.0f) + 0.3f * (tail - 0.7f) + 0.1f + 0.55f,
                { attacks, "Pitched tails that die away fast (" + num (decay) + " dB/s)" });
        // An unmeasured spread of -1 also passes the rule's `spread <= 1` test, so the line is
        // added only for a measured one.
        if (spread >= 0.0f)
            v.reasons.add ("Each tail holds its pitch (within " + dec1 (spread) + " st)");
    }
    else if (poly >= 0.35f && tonal >= 0.3f && (bb >= 0.3f || dop >= 0.25f || fast >= 0.5f))
    {
        // Stands before the chord rule, which would otherwise claim many mixes with drums as one
        // polyphonic instrument.
        decide (v, K::general, 0.3f * (poly - 0.35f) + 0.55f,
                { "Several pitches at once in " + pct (poly) + " of tonal moments",
                  "With drum-like hits over them: a mix, not one instrument" });
    }
    else if (voiced >= 0.3f && dop >= 0.25f && (poly >= 0.1f || fast >= 0.5f))
    {
        decide (v, K::general, (dop - 0.25f) + 0.5f * poly - 0.1f + 0.55f,
                { "Drum-like hits over sustained pitch in " + pct (dop) + " of the attacks",
                  "Other pitches alongside at times (" + pct (poly) + " of tonal moments): a mix, not one instrument" });
    }
    else if (tonal >= 0.3f && poly >= 0.35f && flat < 0.25f)
    {
        const bool struck = decay >= 10.0f;
        decide (v, struck ? K::polyAttack : K::polySustain, 0.6f * (poly - 0.35f) + 0.55f,
                { "Several pitches at once in " + pct (poly) + " of tonal moments",
                  struck ? "Notes are struck and decay (" + num (decay) + " dB/s)" : juce::String ("Notes are held") });
    }
    else if (voiced >= 0.45f && poly < 0.25f)
    {
        decide (v, K::soloMelody, (0.25f - poly) + 0.6f * (voiced - 0.45f) + 0.55f,
                { "One clear pitch most of the time (" + pct (voiced) + " of the sound voiced)",
                  "Rarely a second simultaneous pitch (" + pct (poly) + " of tonal moments)" });
    }
    else if (voiced >= 0.6f && poly < 0.35f)
    {
        // Catches voiced takes with a poly share from 0.25 up, which the rule above refuses. At
        // 0.9 voiced and 0.3 poly the confidence is 0.565, so finish() asks for review.
        decide (v, K::soloMelody, 0.5f * (0.35f - poly) + 0.3f * (voiced - 0.6f) - 0.1f + 0.55f,
                { "One clear pitch most of the time (" + pct (voiced) + " of the sound voiced)",
                  "Other sounds under it at times (" + pct (poly) + " of tonal moments)" });
    }
    else if (aps >= 1.5f && tonal < 0.35f)
    {
        // Takes with less than 0.3 voiced and these figures already matched the first rule, so
        // this one sees only those with more.
        decide (v, K::rhythmic, (0.35f - tonal) + 0.05f * (aps - 1.5f) + 0.55f,
                { attacks, "Little steady pitch (" + pct (tonal) + " tonal)" });
    }
    else
    {
        v.detected = K::general;
        // Lies below the 0.6 limit in finish(), so this outcome leads to a review.
        v.confidence = 0.45f;
        v.reasons.add ("No single clear type: " + pct (voiced) + " voiced, " + dec1 (aps) + " attacks/s, " + pct (poly)
                       + " with several pitches");
    }
}

void AlgorithmVerdict::finish()
{
    const auto pct = formatPercent (confidence);
    const auto& row = algorithmDescriptorFor (detected);
    // Tests `available` alone, so the experimental setting has no effect here, and a high
    // confidence does not help either.
    if (! row.available)
    {
        editAs = K::general;
        review = true;
        summary = juce::String ("Detected ") + row.displayName
                  + ", whose per-note editing is not built: edited as General regions";
        return;
    }
    if (confidence >= 0.6f)
    {
        // `summary` stays empty and `review` keeps its value.
        editAs = detected;
        return;
    }

    // A doubtful verdict falls back to a kind that assumes less about the source.
    K fallback = detected;
    // Falls back one step only: a doubtful tunedRhythm becomes rhythmic and does not go on to
    // general.
    if (detected == K::tunedRhythm)
        fallback = K::rhythmic;
    else if (detected == K::rhythmic)
        fallback = K::general;
    // Overrides the step above when the figures point to a single steady voice: mostly voiced,
    // nearly all tonal, hardly any second pitch.
    if ((detected == K::rhythmic || detected == K::general) && voicedShare >= 0.6f && tonalShare >= 0.9f
        && polyShare <= 0.05f && flatness < 0.05f)
        fallback = K::soloMelody;
    editAs = fallback;
    review = true;

    // The text must match the reason judgeAlgorithm adds. Only the summary changes here; editAs
    // and review are already set.
    if (reasons.contains ("Mostly silence: nothing to judge") || voicedShare < 0.02f)
    {
        summary = "No pitched audio found";
        return;
    }
    const juce::String middle =
        editAs == detected
            ? juce::String ("edited as ") + row.displayName
            : juce::String ("likely ") + row.displayName + ", edited as " + algorithmDescriptorFor (editAs).displayName
                  + " to be safe";
    summary = "Not sure (" + pct + "): " + middle + "; review the algorithm";
}
} // namespace quillo::manual
