#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillo::manual
{

// The seven source kinds of Manual mode: each decides how a take is cut into edit units.
enum class AlgorithmKind : int32_t
{
    automatic = 0,
    general = 1,
    rhythmic = 2,
    tunedRhythm = 3,
    soloMelody = 4,
    polySustain = 5,
    polyAttack = 6
};

// Which edits make sense for a kind; read by the views, the document and the renderers.
struct AlgorithmCapabilities
{
    bool pitched;        // units carry a pitch
    bool segmented;      // units are hits or regions cut at onsets, not notes tracked from the pitch
    bool transposable;   // units may be moved in pitch
    bool pitchShapes;    // drift, modulation and transition
    bool vocalHandling;  // sibilants and breaths are handled apart
    bool formantEditing;
    bool gainEditing;
    bool timeStretch;    // a unit's edge drag stretches it in time
    bool polyphonic;     // units may overlap in time
};

struct AlgorithmDescriptor
{
    AlgorithmKind kind;
    const char* key;             // stored in archives, settings and session state
    const char* displayName;
    const char* description;
    bool available;              // may be chosen without the experimental setting
    const char* unavailableNote; // empty in available rows
    AlgorithmCapabilities capabilities;
    bool experimental;           // allowed when the experimental setting is on
};

constexpr int numAlgorithmKinds = 7;

// The constant table, in kind order; any thread.
const AlgorithmDescriptor* algorithmDescriptors();

// The row of a kind; a value that matches no row gives soloMelody's row. Any thread.
const AlgorithmDescriptor& algorithmDescriptorFor (AlgorithmKind kind);

// The kind whose key equals the text exactly (case-sensitive), else the fallback. Any thread.
AlgorithmKind algorithmForKey (const juce::String& text, AlgorithmKind fallback);

// Available, or experimental while the experimental setting is on. Any thread.
bool isAlgorithmAllowed (AlgorithmKind kind);

// The kind really used for a requested one: automatic gives soloMelody, an allowed kind
// itself, anything else general. Any thread.
AlgorithmKind effectiveAlgorithm (AlgorithmKind kind);

// The capability block of a document's working kind: its algorithm, or, when that is
// automatic, the choice its algorithm detection stored; resolved through effectiveAlgorithm.
const AlgorithmCapabilities& workingAlgorithmCapabilities (AlgorithmKind documentAlgorithm,
                                                          AlgorithmKind detectedChoice);

// The word for one edit unit: "note", "hit" or "region". Any thread.
const char* editKindName (const AlgorithmCapabilities& capabilities);
} // namespace quillo::manual
