#pragma once

#include <array>
#include <cstdint>

// Pitch-class masks use bits 0..11: bit k is the class k semitones above the
// reference (C when absolute, the key when relative). 4095 is chromatic.

// The relative mask of a scale kind (the order of the "scale" choices): 1 Major,
// 2 Natural Minor, 3 Harmonic Minor, 4 Melodic Minor, 5 Major Pentatonic, 6 Minor
// Pentatonic; 0 Chromatic, 7 Custom and any other value give 4095.
uint16_t scaleMask (int kind) noexcept;

// A scale the scale finder can propose: its display name and relative mask.
struct ScaleTemplate
{
    const char* name;
    uint16_t mask;
};

inline constexpr std::array<ScaleTemplate, 13> scaleTemplates { {
    { "Chromatic", 4095 },
    { "Major", 2741 },
    { "Natural Minor", 1453 },
    { "Harmonic Minor", 2477 },
    { "Melodic Minor", 2733 },
    { "Major Pentatonic", 661 },
    { "Minor Pentatonic", 1193 },
    { "Dorian", 1709 },
    { "Phrygian", 1451 },
    { "Lydian", 2773 },
    { "Mixolydian", 1717 },
    { "Locrian", 1387 },
    { "Blues", 1257 },
} };

struct ScaleCandidate
{
    int32_t root = 0;          // pitch class 0..11
    int32_t templateIndex = 0; // into scaleTemplates
    float score = 0.0f;        // share of the scale that was sung
};

// Fills `out` with up to `capacity` (root, template) pairs whose scale holds every sung
// pitch class, best score first (ties in root-major, template-minor order); returns
// how many were written.
int rankScaleCandidates (uint16_t sungMask, ScaleCandidate* out, int capacity) noexcept;

namespace quillo::dsp
{
// Key, scale and custom mask, with the absolute mask of allowed pitch classes and the
// nearest allowed note. A plain value, copied freely.
struct ScaleQuantizer
{
    int32_t key = 0;            // tonic pitch class; any integer is reduced modulo 12
    int32_t scale = 0;          // scale kind 0..7
    uint16_t customMask = 4095; // relative mask used when scale is 7 (Custom)
    uint16_t mask = 4095;       // absolute allowed mask, computed by update()

    // Recomputes `mask`; call after changing key, scale or customMask. An empty
    // result (an empty custom mask) means chromatic.
    void update() noexcept;

    // The nearest allowed MIDI note to a pitch; of two at equal distance the lower.
    int nearestNote (float midi) const noexcept;

    bool isAllowed (int midiNote) const noexcept { return ((mask >> (((midiNote % 12) + 12) % 12)) & 1) != 0; }
};
} // namespace quillo::dsp
