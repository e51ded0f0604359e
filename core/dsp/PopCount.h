#pragma once

#include <cstdint>

// The number of set bits of a mask.
inline int popCount32 (uint32_t mask) noexcept
{
    int count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}
