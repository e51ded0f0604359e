/*
 * Declares the vocabulary shared by the live note tree, the region corrections and the stored
 * archive, so that code writing a value and code reading it back meet on the same key. One flat
 * namespace serves all tree types, and a key such as start means whatever the tree holding it
 * says. The texts behind the identifiers end up in archives, so changing one cuts off documents
 * stored under the old text.
 */
#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The tree types and property keys of the Manual document, made once for the whole process
// so that no edit builds an identifier from text.
namespace quillo::manual::ids
{
// tree types
extern const juce::Identifier NOTES;
extern const juce::Identifier NOTE;
extern const juce::Identifier TIME_HANDLE;
extern const juce::Identifier REGION_EDITS;
extern const juce::Identifier REGION;
extern const juce::Identifier SOURCE;
extern const juce::Identifier QUILLO_MANUAL;

// NOTE properties
extern const juce::Identifier id;
// REGION trees use start and end as well, also in source seconds.
extern const juce::Identifier start;
extern const juce::Identifier end;
extern const juce::Identifier centre;
extern const juce::Identifier confidence;
extern const juce::Identifier transpose;
extern const juce::Identifier vibrato;
extern const juce::Identifier drift;
extern const juce::Identifier formant;
extern const juce::Identifier glide;
extern const juce::Identifier gainDb;
extern const juce::Identifier levelTransition;
extern const juce::Identifier fadeInSeconds;
extern const juce::Identifier fadeOutSeconds;
extern const juce::Identifier fadeCurve;
extern const juce::Identifier sibilantDb;
extern const juce::Identifier breathDb;
extern const juce::Identifier timeOffset;
extern const juce::Identifier durationScale;
extern const juce::Identifier attackSpeed;
// A repair is stored as a whole number from -2 to 2 other than 0; a note without one has no such
// property.
extern const juce::Identifier octaveFix;
extern const juce::Identifier macroCentre;
extern const juce::Identifier macroTarget;
extern const juce::Identifier macroDrift;
extern const juce::Identifier levelDelta;
extern const juce::Identifier levelLift;
extern const juce::Identifier levelReduce;
// Its mere presence raises the archive schema to 13, so a note without a hard start should lack
// the property, not hold false.
extern const juce::Identifier hardStart;

// TIME_HANDLE properties
extern const juce::Identifier source;
extern const juce::Identifier playback;

// REGION_EDITS and REGION properties
extern const juce::Identifier vocal;
extern const juce::Identifier kind;
extern const juce::Identifier enabled;

// SOURCE properties (id shared with NOTE)
extern const juce::Identifier name;
extern const juce::Identifier path;
extern const juce::Identifier sampleRate;
extern const juce::Identifier channels;
extern const juce::Identifier length;
extern const juce::Identifier hash;

// archive root properties
extern const juce::Identifier schema;
extern const juce::Identifier notesInitialized;
extern const juce::Identifier nextNoteId;
extern const juce::Identifier analysisVersion;
extern const juce::Identifier autoAmount;
extern const juce::Identifier autoRetuneMs;
extern const juce::Identifier autoHumanize;
extern const juce::Identifier autoKey;
extern const juce::Identifier autoScale;
extern const juce::Identifier autoMask;
extern const juce::Identifier algorithm;
extern const juce::Identifier algorithmDetected;
extern const juce::Identifier algorithmChoice;
extern const juce::Identifier algorithmReview;
extern const juce::Identifier algorithmConfidence;
extern const juce::Identifier algorithmReasons;
} // namespace quillo::manual::ids
