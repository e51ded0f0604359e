#pragma once

#include "manual/analysis/Analysis.h"
#include "manual/analysis/PolyAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quillo::manual
{
// Renders an edited chord recording (polySustain, or polyAttack with `attack`): each edited
// note is lifted out of the mix with a soft spectral mask built from its harmonic series as the
// polyphonic analysis tracked it, transformed (pitch shift through the stretcher, or varispeed
// with `attack`) and mixed back at its place with its gain and fades over the residual, the mix
// with every edited note masked out; unedited voices stay in the residual. Edited notes no
// polyphonic note matches stay as they are and are counted in `notesBeyondShiftRange`. Null
// when `progress` returned false. Render thread; reads only immutable inputs; reuses nothing.
std::shared_ptr<const RenderSnapshot> buildPolySnapshot (const SourceAudio& source, const Analysis& analysis,
                                                         const std::vector<ManualDocument::Note>& notes,
                                                         const std::function<bool (float)>& progress, bool attack);

// (f0 in Hz, amplitude) of a polyphonic note at a time: (0, 0) outside its frames, else the
// nearest frame's values with the amplitude at least 0.05.
std::pair<float, float> polyNoteAt (const PolyAnalysis& poly, const PolyNote& note, double seconds);
} // namespace quillo::manual
