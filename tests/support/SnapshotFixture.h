#pragma once

#include "manual/analysis/Analysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"

#include <memory>
#include <vector>

// A sung take as the renderers receive it, analysed as the session analyses a take, and the
// snapshot played back whole: shared by the render tests and the render benchmarks.
namespace snapshotfixture
{
struct AnalysedTake
{
    quillo::manual::SourceAudio source;
    std::shared_ptr<const quillo::manual::Analysis> analysis;
    std::vector<quillo::manual::ManualDocument::Note> notes; // the analysis' notes, ids from 1
};

// A mono take of `voice` padded (or cut) to `lengthFrames`.
quillo::manual::SourceAudio monoSource (const std::vector<float>& voice, int lengthFrames, double rate,
                                        const juce::String& fingerprint);

// The document's notes as an analysis leaves them: one a detected note, ids from 1.
std::vector<quillo::manual::ManualDocument::Note> notesOf (const quillo::manual::Analysis& analysis);

// `monoSource`, then the whole-take analysis and its notes.
AnalysedTake analyse (const std::vector<float>& voice, int lengthFrames, double rate, const juce::String& fingerprint);

// The whole snapshot, tiles included, played into one channel.
std::vector<float> play (const quillo::manual::RenderSnapshot& snapshot);
} // namespace snapshotfixture
