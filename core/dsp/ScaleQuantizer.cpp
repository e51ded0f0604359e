/*
 * Rotates key-relative pitch-class masks to absolute ones, for ranking and for quantizing. Ranking
 * tries each template on twelve roots and insertion-sorts those that cover the sung notes into the
 * caller's array. Quantizing reads only the mask cached by update(), so a new key or scale has no
 * effect on nearestNote() until update() runs.
 */
#include "core/dsp/ScaleQuantizer.h"

#include "core/dsp/PopCount.h"

#include <algorithm>
#include <cmath>

uint16_t scaleMask (int kind) noexcept
{
    if (kind >= 1 && kind <= 6)
        return scaleTemplates[(size_t) kind].mask;
    return 4095;
}

int rankScaleCandidates (uint16_t sungMask, ScaleCandidate* out, int capacity) noexcept
{
    if (sungMask == 0 || capacity <= 0 || out == nullptr)
        return 0;
    const uint32_t sung = sungMask & 4095u;
    const int sungCount = popCount32 (sung);
    int count = 0;
    for (int root = 0; root < 12; ++root)
        for (int t = 0; t < (int) scaleTemplates.size(); ++t)
        {
            uint32_t rotated = 0;
            for (int k = 0; k < 12; ++k)
                if ((scaleTemplates[(size_t) t].mask >> k) & 1u)
                    rotated |= 1u << ((root + k) % 12);
            if ((sung & ~rotated) != 0)
                continue;
            // Smaller scales win: C, E and G score 3/5 in C major pentatonic but 3/7 in C major.
            const float score = (float) sungCount / (float) popCount32 (rotated);

            // After every entry that scores at least as well: ties keep generation order.
            int at = 0;
            while (at < count && out[at].score >= score)
                ++at;
            if (at >= capacity)
                continue;
            // When the array is full, the shift overwrites its lowest-ranked entry.
            const int last = count < capacity ? count : capacity - 1;
            for (int i = last; i > at; --i)
                out[i] = out[i - 1];
            out[at] = { root, t, score };
            if (count < capacity)
                ++count;
        }
    return count;
}

namespace quillo::dsp
{
void ScaleQuantizer::update() noexcept
{
    const uint32_t base = scale == 7 ? (uint32_t) (customMask & 4095) : scaleMask (scale);
    // The second modulo keeps negative keys in range: -1 becomes 11.
    const int k = ((key % 12) + 12) % 12;
    uint32_t allowed = 0;
    for (int i = 0; i < 12; ++i)
        if ((base >> (((i - k) % 12 + 12) % 12)) & 1u)
            allowed |= 1u << i;
    mask = (uint16_t) (allowed != 0 ? allowed : 4095);
}

int ScaleQuantizer::nearestNote (float midi) const noexcept
{
    if (! std::isfinite (midi))
        return 0;
    // Clamping first keeps the conversion to int in range.
    const int c = (int) std::round (std::clamp (midi, -100000.0f, 100000.0f));
    int answer = c;
    double best = 1.0e30;
    for (int n = c - 12; n <= c + 12; ++n)
    {
        if (! isAllowed (n))
            continue;
        const double d = std::abs ((double) midi - n);
        // Notes are tried upwards, so the margin leaves ties with the lower: 60.5 gives 60 when
        // both neighbours are allowed.
        if (d < best - 0.0001)
        {
            best = d;
            answer = n;
        }
    }
    return answer;
}
} // namespace quillo::dsp
