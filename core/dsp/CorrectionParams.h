#pragma once

#include <cstdint>

namespace quillo::dsp
{
// The settings of the pitch corrector, copied by value between the audio path,
// Manual mode's live refinement and the offline renderers.
struct CorrectionParams
{
    int32_t key = 0;            // tonic pitch class, reduced modulo 12
    int32_t scale = 0;          // scale kind 0..7
    uint16_t customMask = 4095; // pitch classes relative to the key (scale kind 7)
    float retuneMs = 80.0f;     // 0.5 or less is instant
    float smoothingMs = 0.0f;
    float humanize = 40.0f;     // percent of natural movement kept
    float amount = 100.0f;      // percent
    int32_t mode = 1;           // 0 Natural, 1 Balanced, 2 Hard
    float referenceHz = 440.0f; // A4
    float flexAmount = 0.0f;    // percent
    bool periodDomain = false;
    float ultra = 0.0f;         // 0..1
    float fixedNote = -1.0f;    // a MIDI pitch to hold instead of the scale's nearest note
};
} // namespace quillo::dsp
