#pragma once

#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"

#include <string>
#include <vector>

// Takes, notes and measurements shared by the snapshot builder tests.
namespace rendertest
{
// A take of the given channels (all of one length) at `rate`, as the renders receive it.
quillo::manual::SourceAudio makeSource (const std::vector<std::vector<float>>& channels, double rate,
                                        const juce::String& fingerprint = "take-fingerprint");

// `seconds` of silence with `part` added from `startSeconds`.
std::vector<float> silenceWith (double seconds, double rate, const std::vector<float>& part, double startSeconds);

// A note over [start, end) sung at `centre` (MIDI), with no edits.
quillo::manual::ManualDocument::Note note (double start, double end, float centre = 60.0f);

// The whole snapshot, tiles included, one vector per channel.
std::vector<std::vector<float>> flatten (const quillo::manual::RenderSnapshot& snapshot);

// The median pitch (Hz) of the voiced estimates over [from, to) seconds; 0 when none.
double medianPitch (const std::vector<float>& signal, double rate, double from, double to);

// RMS of [from, to) seconds.
double rmsOver (const std::vector<float>& signal, double rate, double from, double to);

// Largest |a - b| over [from, to) frames.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b, int64_t from, int64_t to);

// What every snapshot promises the player: tiles sorted, not overlapping, at least one frame,
// inside the base audio, with its channel count. Empty text when it holds.
std::string tileInvariantFault (const quillo::manual::RenderSnapshot& snapshot);
} // namespace rendertest
