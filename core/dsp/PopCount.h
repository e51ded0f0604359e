#pragma once

#include <cstdint>

// The number of set bits of a mask: the processor's population count where the compiler
// offers it, the parallel bit count otherwise.
inline int popCount32 (uint32_t mask) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_popcount (mask);
#else
    mask = mask - ((mask >> 1) & 0x55555555u);
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    return (int) ((((mask + (mask >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
#endif
}
