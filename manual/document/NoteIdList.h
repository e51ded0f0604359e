#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The listed ids once each in increasing order, or nothing when one id is not a note of
// the document (the edits refuse the whole selection then).
template <typename Document>
std::optional<std::vector<int64_t>> distinctHeldIds (const Document& document, const std::vector<int64_t>& noteIds)
{
    auto ids = distinctAscending (noteIds);
    for (const auto noteId : ids)
        if (document.indexOfNote (noteId) < 0)
            return std::nullopt;
    return ids;
}

// The child indexes of the listed notes in increasing id order, or nothing when one id is
// not a note of the document (the edits refuse the whole selection then).
template <typename Document>
std::optional<std::vector<int>> indexesOfAll (const Document& document, const std::vector<int64_t>& noteIds)
{
    std::vector<int> indexes;
    for (const auto noteId : distinctAscending (noteIds))
    {
        const int index = document.indexOfNote (noteId);
        if (index < 0)
            return std::nullopt;
        indexes.push_back (index);
    }
    return indexes;
}
} // namespace quillo::manual
