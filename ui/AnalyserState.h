#pragma once

#include "ui/AnalyserSnapshot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// The animated state of the circular analyser's styles. Plain fixed-size records: the
// per-frame update allocates nothing. Message thread only.
namespace quillo::ui
{
// Cents (clamped to -50..50) as a dial angle, 3 degrees per cent; 0 for a non-finite input.
float centsToDialAngle (float cents);

// "C4" for MIDI note 60: the pitch class's name followed by the octave.
juce::String analyserNoteLabel (int midiNote);

// The read-out of a cents error: "+" above 0.5, rounded to nearest (ties to even), " c".
juce::String dialCentsText (float centsError);

struct AuraState
{
    std::array<float, 128> ringOffset {}; // -1..1 radial offset of each ring point
    float level = 0.0f;                   // smoothed input level, 0..1 on a decibel scale
    float confidence = 0.0f;
    float cents = 0.0f;
    float rawCents = 0.0f;
    float presence = 0.0f; // fade of the note read-out
    int32_t lastNote = -1;
    int32_t targetNote = -1;
    bool active = false;
    bool outOfRange = false;
    int32_t mode = 0; // 0 no input, 1 listening, 2 tracking, 3 bypassed
    std::array<float, 128> levelHistory {};
    uint64_t historyIndex = 0;
    double historyTimer = 0.0;
    double silenceTime = 0.0;
    double unvoicedTime = 0.0;
};

// One step of the blue-aura animation; true when anything a paint shows has changed.
bool stepAura (AuraState& state, const AnalyserSnapshot& s, double dt, bool reduceMotion, float bypassFade);

struct TrailPoint
{
    double time = 0.0;  // motion clock when taken
    float cents = 0.0f; // smoothed cents then
    bool joined = false; // continues the previous point
};

struct DialTrail
{
    static constexpr int capacity = 160;
    float voiceGlow = 0.0f;
    float inTuneGlow = 0.0f;
    std::array<TrailPoint, capacity> points {};
    int32_t writeIndex = 0;
    int32_t count = 0;

    // The i-th point held, oldest first (i < count).
    const TrailPoint& held (int i) const { return points[(size_t) ((writeIndex - count + i + 2 * capacity) % capacity)]; }
};

// Advances the glows and the trail by one frame.
void stepTrail (DialTrail& trail, const AnalyserSnapshot& shown, float smoothedCents, double now, double frameDelta,
                bool reduceMotion);

// What the dial showed at its last repaint.
struct DialRepaintKey
{
    bool voiced = false;
    bool inTune = false;
    bool hasLevel = false;
    int32_t nearestNote = -1;
    int32_t roundedCents = 0;
    int32_t targetNote = -1;
    float needleCents = 0.0f;
    float voiceGlow = -1.0f; // no glow takes it: the first update always repaints
    float inTuneGlow = 0.0f;
    float bypassFade = 0.0f;
    float confidence = 1.0f;

    bool sameAs (const DialRepaintKey& other) const;
};
} // namespace quillo::ui
