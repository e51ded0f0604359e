#pragma once

#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/document/RegionCorrection.h"

#include <memory>
#include <vector>

namespace quillo::manual
{
// The note an unvoiced region belongs to (the one it overlaps, else a note starting within
// 0.15 s after it, else one ending within 0.15 s before it), or -1. Ambiguous regions belong
// to none. Any thread.
int noteIndexForRegion (const UnvoicedRegion& region, const std::vector<ManualDocument::Note>& notes);

// The detected regions with the user's corrections applied: a correction removes every
// detected region it overlaps, an enabled one adds its own. Null when vocal handling is off
// or there is no analysis. Any thread.
std::shared_ptr<UnvoicedAnalysis> applyRegionCorrections (const UnvoicedAnalysis* analysis,
                                                          const std::vector<RegionCorrection>& corrections, bool vocal);
} // namespace quillo::manual
