#pragma once

#include "manual/analysis/Analysis.h"
#include "manual/render/CorrectionCurve.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"

#include <functional>
#include <memory>

namespace quillo::manual
{
// One rendered piece of the note-by-note builder: analysis frames [first, end) resynthesised
// with the grain pitch shifter driven frame by frame by the curve, its loudness matched to the
// source around the shifted frames, the curve's level changes applied. Render thread; null
// when `keepGoing` answered false.
std::shared_ptr<RenderTile> renderRange (const SourceAudio& source, const Analysis& analysis,
                                         const CorrectionCurve& curve, size_t first, size_t end, int64_t key,
                                         const std::function<bool()>& keepGoing);

// The frequency the range resynthesis follows at frame k: the voiced frequency, or for a short
// confident unpitched gap inside a sung line an interpolation of its neighbours; else 0.
float resynthesisFrequency (const Analysis& analysis, size_t k);
} // namespace quillo::manual
