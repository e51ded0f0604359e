#pragma once

#include <cstdint>

namespace quillo::manual
{
// The seven source kinds of Manual mode.
enum class AlgorithmKind : int32_t
{
    automatic = 0,
    general = 1,
    rhythmic = 2,
    tunedRhythm = 3,
    soloMelody = 4,
    polySustain = 5,
    polyAttack = 6
};
} // namespace quillo::manual
