/*
 * Assigns unvoiced regions to notes by overlap or nearness, and merges the user's corrections into
 * the detected regions to give a list sorted by start.
 */
#include "manual/render/UnvoicedRendering.h"

#include <algorithm>

namespace quillo::manual
{
namespace
{
constexpr double attachSeconds = 0.15;
}

int noteIndexForRegion (const UnvoicedRegion& region, const std::vector<ManualDocument::Note>& notes)
{
    if (region.kind == UnvoicedKind::ambiguous || notes.empty())
        return -1;

    // Merely touching is not overlap, and the first of several overlapping notes wins.
    for (size_t i = 0; i < notes.size(); ++i)
        if (notes[i].end > region.start && region.end > notes[i].start)
            return (int) i;

    // Only the first note starting at or after the region's end is tested, which relies on notes
    // in time order. It wins even over a closer note before the region: 0.10 s ahead beats 0.05 s
    // behind.
    for (size_t i = 0; i < notes.size(); ++i)
    {
        if (notes[i].start >= region.end)
        {
            if (notes[i].start - region.end <= attachSeconds)
                return (int) i;
            break;
        }
    }

    for (size_t i = notes.size(); i-- > 0;)
    {
        if (notes[i].end <= region.start)
            return region.start - notes[i].end <= attachSeconds ? (int) i : -1;
    }
    return -1;
}

std::shared_ptr<UnvoicedAnalysis> applyRegionCorrections (const UnvoicedAnalysis* analysis,
                                                          const std::vector<RegionCorrection>& corrections, bool vocal)
{
    if (! vocal || analysis == nullptr)
        return nullptr;

    auto result = std::make_shared<UnvoicedAnalysis> (*analysis);
    result->regions.clear();
    for (const auto& region : analysis->regions)
    {
        // An overlapped region goes whole, not trimmed: a correction from 1.9 to 2.1 removes a
        // region from 1.0 to 2.0.
        const bool covered = std::any_of (corrections.begin(), corrections.end(), [&] (const RegionCorrection& c)
                                          { return region.end > c.start && c.end > region.start; });
        if (! covered)
            result->regions.push_back (region);
    }
    for (const auto& c : corrections)
    {
        // A disabled correction has therefore only erased what it overlapped.
        if (! c.enabled)
            continue;
        UnvoicedRegion region;
        region.start = c.start;
        region.end = c.end;
        region.kind = c.kind;
        region.confidence = 1.0f;
        region.levelDb = -120.0f;
        result->regions.push_back (region);
    }
    std::stable_sort (result->regions.begin(), result->regions.end(),
                      [] (const UnvoicedRegion& a, const UnvoicedRegion& b) { return a.start < b.start; });
    return result;
}
} // namespace quillo::manual
