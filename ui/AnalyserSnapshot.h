#pragma once

#include <cstdint>

namespace quillo::ui
{
// One frame's copy of the processor's live pitch analysis, made on the message thread and
// handed to the circular analyser by value.
struct AnalyserSnapshot
{
    bool voiced = false;            // fresh and the detector reports voice
    float confidence = 0.0f;        // 0..1, 0 when stale
    float pitch = 0.0f;             // detected MIDI pitch
    float correctedPitch = 0.0f;    // MIDI pitch after correction
    float centsError = 0.0f;        // cents from the nearest note
    float a4OffsetSemitones = 0.0f; // 12 log2(A4 reference / 440)
    int32_t nearestNote = -1;       // 0..127 or -1
    int32_t targetNote = -1;        // the corrector's target or -1
    float inputLevel = 0.0f;        // linear, 0 when stale
    float outputLevel = 0.0f;       // linear
    float cpuLoad = 0.0f;           // 0 when stale
};
} // namespace quillo::ui
