#pragma once

#include "manual/analysis/AlgorithmKind.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillo::manual
{
// A span of take frames [begin, end) that a builder renders anew.
struct FrameSpan
{
    int64_t begin = 0;
    int64_t end = 0;
};

// Sorts the spans and merges the ones that overlap or touch, so that the player's tiles never overlap.
std::vector<FrameSpan> mergeFrameSpans (std::vector<FrameSpan> spans);

// Renders an edited take for the kinds cut into independent pieces (general, rhythmic,
// tunedRhythm and every kind that is neither soloMelody nor polyphonic): each edited note's
// frames are cut out with short edge fades, transformed by the kind (time stretch and pitch
// shift for general, varispeed for tunedRhythm, nothing otherwise), and mixed back at the
// note's place with its gain and fades, in place of the unedited note. Pieces whose inputs did
// not change are taken from `previous`'s pitch cache. Null when `progress` returned false.
// Render thread; reads only immutable inputs.
std::shared_ptr<const RenderSnapshot> buildSegmentSnapshot (const SourceAudio& source, AlgorithmKind kind,
                                                            const std::vector<ManualDocument::Note>& notes,
                                                            const RenderSnapshot* previous,
                                                            const std::function<bool (float)>& progress);

// The frame of a time in a take of `length` frames: rounded to nearest, halves away from zero,
// within [0, length].
int64_t segmentFrameOf (double seconds, double rate, int64_t length);

// The gain of frame i of a piece of n source frames: a 1 ms linear fade-in from 0 and a 5 ms
// linear fade-out. Every cut out of the source, and every removal of a note from it, uses it.
double segmentEdgeGain (int64_t i, int64_t n, double rate);

// Frames [start, end) of `source`, edge-faded, stretched to llround((end - start) * ratio)
// frames (at least 1) and shifted by `semitones`. An empty buffer when `cancel` returned true.
juce::AudioBuffer<float> stretchSegment (const juce::AudioBuffer<float>& source, int64_t start, int64_t end,
                                         double ratio, double semitones, double rate,
                                         const std::function<bool()>& cancel);

// Frames [start, end) of `source`, edge-faded and resampled so that the pitch rises by
// `semitones`: floor((end - start) / 2^(semitones / 12)) frames (at least 1).
juce::AudioBuffer<float> transposeByResampling (const juce::AudioBuffer<float>& source, int64_t start, int64_t end,
                                                double semitones, double rate);

// The cache key of a piece: 64-bit FNV-1a of "fingerprint|start|end|ratio|semitones".
int64_t segmentPieceKey (const juce::String& fingerprint, int64_t sourceStart, int64_t sourceEnd, double ratio,
                         double semitones);
} // namespace quillo::manual
