#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillo::manual
{
// The edit operations take the selection in any order and with repeats, and handle each
// note once, in increasing id order, so that the same selection always gives the same edit.
inline std::vector<int64_t> distinctAscending (const std::vector<int64_t>& noteIds)
{
    std::vector<int64_t> sorted (noteIds);
    std::sort (sorted.begin(), sorted.end());
    sorted.erase (std::unique (sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}
} // namespace quillo::manual
