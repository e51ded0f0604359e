#pragma once

#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillo::manual
{
// (output time, source time) pairs in seconds, in time order; slope 1 outside its ends.
using TimeWarpMap = std::vector<std::pair<double, double>>;

// The map of the notes' timing edits over a take of `duration` seconds; unvoiced regions that
// belong to a moved note move with it. Any thread.
TimeWarpMap buildTimeWarpMap (const std::vector<ManualDocument::Note>& notes, const UnvoicedAnalysis* unvoiced,
                              double duration);

double warpTime (const TimeWarpMap& map, double x);   // output (playback, new) to source (old)
double unwarpTime (const TimeWarpMap& map, double x); // source (old) to output (new)

// The snapshot stretched through the session's retime map (new time, old time); the stretched
// take is shared with `previous` when it was made from the same base and map. Render thread;
// null when `progress` answered false.
std::shared_ptr<const RenderSnapshot> applyTimingPass (std::shared_ptr<const RenderSnapshot> snapshot,
                                                       const TimeWarpMap& retimeMap, const RenderSnapshot* previous,
                                                       const std::function<bool (float)>& progress);

// `source` rendered on the map's output timeline; empty when `progress` answered false.
std::optional<juce::AudioBuffer<float>> stretchThroughMap (const juce::AudioBuffer<float>& source, double rate,
                                                           const TimeWarpMap& map,
                                                           const std::function<bool (float)>& progress);
} // namespace quillo::manual
