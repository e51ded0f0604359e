/*
 * Keeps one constant row per source kind and answers questions about kinds from it. A requested
 * kind passes through effectiveAlgorithm, which settles automatic and disallowed kinds, and the
 * result picks the capability block. The experimental flag is read on each call, so answers for
 * experimental kinds can change while the program runs. Returned references and pointers lead into
 * the static table and stay valid.
 */
#include "manual/analysis/AlgorithmKind.h"

#include "manual/analysis/ExperimentalFlag.h"

namespace quillo::manual
{
namespace
{
using K = AlgorithmKind;

// Every lookup walks these rows in kind order and stops at the first match.
constexpr AlgorithmDescriptor table[numAlgorithmKinds] = {
    { K::automatic, "automatic", "Automatic", "Any source: chosen from the audio when it is analysed", true, "",
      { true, false, true, true, true, true, true, true, false }, false },
    { K::general, "general", "General", "Mixes, loops, complex audio", true, "",
      { false, true, true, false, false, false, true, true, false }, false },
    { K::rhythmic, "rhythmic", "Rhythmic", "Drum loops, claps, hi-hats", true, "",
      { false, true, false, false, false, false, true, false, false }, false },
    { K::tunedRhythm, "tunedRhythm", "Tuned Rhythm", "808s, tonal toms, tabla", true, "",
      { true, true, true, false, false, false, true, false, false }, false },
    { K::soloMelody, "soloMelody", "Solo Melody", "Lead vocals, speech, bass, flute", true, "",
      { true, false, true, true, true, true, true, true, false }, false },
    { K::polySustain, "polySustain", "Poly Sustain", "Organ, legato strings, pads", false,
      "Experimental: turn on experimental algorithms in Settings to try per-note chord editing",
      { true, true, true, false, false, false, true, false, true }, true },
    { K::polyAttack, "polyAttack", "Poly Attack", "Piano, plucked guitar", false,
      "Experimental: turn on experimental algorithms in Settings to try per-note editing of struck chords",
      { true, true, true, false, false, false, true, false, true }, true },
};

// This is an index, so it holds only while the rows keep the enum's order.
constexpr int fallbackRow = 4; // soloMelody
} // namespace

const AlgorithmDescriptor* algorithmDescriptors() { return table; }

const AlgorithmDescriptor& algorithmDescriptorFor (AlgorithmKind kind)
{
    for (const auto& row : table)
        if (row.kind == kind)
            return row;
    return table[fallbackRow];
}

AlgorithmKind algorithmForKey (const juce::String& text, AlgorithmKind fallback)
{
    for (const auto& row : table)
        if (text == row.key)
            return row.kind;
    return fallback;
}

bool isAlgorithmAllowed (AlgorithmKind kind)
{
    const auto& row = algorithmDescriptorFor (kind);
    return row.available || (row.experimental && experimentalAlgorithmsEnabled.load() != 0);
}

AlgorithmKind effectiveAlgorithm (AlgorithmKind kind)
{
    // Must come first: automatic's own row is available, so the next test would return automatic
    // itself.
    if (kind == AlgorithmKind::automatic)
        return AlgorithmKind::soloMelody;
    // The row's kind is returned rather than the argument: a value that matches no row gets
    // soloMelody's row, counts as allowed and leaves here as soloMelody.
    if (isAlgorithmAllowed (kind))
        return algorithmDescriptorFor (kind).kind;
    return AlgorithmKind::general;
}

const AlgorithmCapabilities& workingAlgorithmCapabilities (AlgorithmKind documentAlgorithm,
                                                          AlgorithmKind detectedChoice)
{
    const auto working = documentAlgorithm == AlgorithmKind::automatic ? detectedChoice : documentAlgorithm;
    return algorithmDescriptorFor (effectiveAlgorithm (working)).capabilities;
}

const char* editKindName (const AlgorithmCapabilities& c)
{
    // The order of the tests matters: the polyphonic kinds are segmented and pitched, so they
    // would read "hit" if the second test came first. General passes both and gives "region".
    if (! c.segmented || c.polyphonic)
        return "note";
    if (c.pitched || ! c.transposable)
        return "hit";
    return "region";
}
} // namespace quillo::manual
