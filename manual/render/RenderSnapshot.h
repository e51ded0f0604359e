#pragma once

#include "manual/document/ManualDocument.h"
#include "manual/render/SourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillo::manual
{
// The limits of every pitch shift of the renderers, in semitones: the ratios 1/1.7 and 4,
// the same limits the pitch corrector keeps to.
extern const float shiftRangeLower; // about -9.1864
extern const float shiftRangeUpper; // 24

// One rendered piece played over the base audio; shared read-only once made.
struct RenderTile
{
    int64_t key = 0;        // hash of everything the piece was rendered from; 0 when never looked up
    int64_t startFrame = 0; // first frame on the snapshot's timeline
    juce::AudioBuffer<float> audio;

    int64_t endFrame() const { return startFrame + audio.getNumSamples(); }
};

// The corrected pitch of one voiced analysis frame of a note, in playback time.
struct PitchSpan
{
    double start = 0.0;
    double end = 0.0;
    float pitch = 0.0f;      // MIDI
    float notePitch = -1.0f; // target MIDI pitch of the note; -1 when the note is not shifted
    float confidence = 0.0f;
};

// One finished render of a take: the unedited take, the edited pieces played over it, the
// corrected pitch track and caches for the next render. Never changed once handed out, so
// any thread reads it without locks.
struct RenderSnapshot
{
    std::vector<PitchSpan> pitchSpans;
    std::shared_ptr<const juce::AudioBuffer<float>> baseAudio;
    std::vector<std::shared_ptr<const RenderTile>> tiles; // by startFrame, not overlapping
    std::vector<std::shared_ptr<const RenderTile>> timingCache;
    std::vector<std::shared_ptr<const RenderTile>> pitchCache;
    double sampleRate = 0.0;
    int32_t rangesRendered = 0;
    int32_t rangesReused = 0;
    int32_t notesBeyondShiftRange = 0;
    int32_t timingSegmentsRendered = 0;
    int32_t timingSegmentsReused = 0;
    double renderMilliseconds = 0.0;
    float peak = 0.0f;
    float sourcePeak = 0.0f;
    double peakSeconds = 0.0;
    uint64_t timingHash = 0;

    // Frames of the base audio (and of the tiles when `includeTiles`) over
    // [startFrame, startFrame + numFrames), written from out[c][outOffset]; zeros outside
    // the take. Audio thread safe: no allocation, no lock.
    void render (float* const* out, int numChannels, int outOffset, int64_t startFrame, int numFrames,
                 bool includeTiles) const;

    // Frames of the base audio; 0 without one.
    int64_t lengthFrames() const { return baseAudio != nullptr ? baseAudio->getNumSamples() : 0; }

    // The whole snapshot, tiles included, as one buffer with the base audio's channels.
    juce::AudioBuffer<float> flatten() const;

    // Sets peak, peakSeconds and sourcePeak from the final tiles (render thread).
    void updatePeaks (const SourceAudio& source);
};

// Whether a note carries an edit that the segment and polyphonic builders must render.
bool noteNeedsRender (const ManualDocument::Note& note, bool stretchable, bool transposable);

// The note's level change in dB: gain plus its levelling, within -60..24.
double noteGainDb (const ManualDocument::Note& note);
} // namespace quillo::manual
