#pragma once

#include "manual/analysis/Analysis.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"

#include <functional>
#include <memory>
#include <vector>

namespace quillo::manual
{
// Renders a take edited as a solo melody: only the stretches of frames the correction curve
// touches are resynthesised, every stretch whose inputs did not change is taken from
// `previous`, and timing edits are stretched in at the end. Runs on the render thread and
// reads only its arguments; null when `progress` answered false.
std::shared_ptr<const RenderSnapshot> buildSnapshot (const SourceAudio& source, const Analysis* analysis,
                                                     const std::vector<ManualDocument::Note>& notes,
                                                     const RenderSnapshot* previous,
                                                     const std::function<bool (float)>& progress,
                                                     const ManualDocument::AutoCorrection& autoCorrection,
                                                     const UnvoicedAnalysis* unvoiced);

// Whether any note is moved, stretched or reshaped in time.
bool hasTimingEdits (const std::vector<ManualDocument::Note>& notes);

// The note-timing step: stretches the stretches of the flattened take around changed notes
// through the notes' time-warp map and replaces the tiles they touch. False when stopped.
bool applyNoteTiming (RenderSnapshot& snapshot, const SourceAudio& source,
                      const std::vector<ManualDocument::Note>& notes, const UnvoicedAnalysis* unvoiced,
                      const RenderSnapshot* previous, const std::function<bool (float)>& progress);
} // namespace quillo::manual
