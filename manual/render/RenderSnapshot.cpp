/*
 * Fills output blocks from a finished snapshot, measures its peaks and tests notes for edits.
 * render writes silence, then the base audio, then the tiles, each layer replacing the one below
 * rather than adding to it. flatten takes the same path over the whole take, so its result matches
 * playback with tiles. updatePeaks changes the snapshot, so it has to run after the last tile is
 * added and before other threads get to read it. noteNeedsRender asks noteGainDb for the level, so
 * the test and the mix agree on what counts as a gain change.
 */
#include "manual/render/RenderSnapshot.h"

#include "core/dsp/ShifterSupport.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
// A namespace-scope const is private to its file by default; the extern declarations in the
// included header are what let other files link to these two.
const float shiftRangeLower = (float) quillo::dsp::minShiftSemitones();
const float shiftRangeUpper = (float) quillo::dsp::maxShiftSemitones();

void RenderSnapshot::render (float* const* out, int numChannels, int outOffset, int64_t startFrame, int numFrames,
                             bool includeTiles) const
{
    if (baseAudio == nullptr || numFrames <= 0 || out == nullptr || numChannels <= 0)
        return;

    const int baseChannels = baseAudio->getNumChannels();
    const int64_t baseLength = baseAudio->getNumSamples();
    const int64_t endFrame = startFrame + numFrames;

    // Cleared before the base channel check, so a base without channels still yields silence
    // instead of stale samples.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear (out[c] + outOffset, numFrames);
    if (baseChannels <= 0)
        return;

    // Only the part of the range inside the take is copied. With startFrame -100 and numFrames
    // 256, from is 0 and the copy lands 100 frames into the block, leaving the first 100 silent.
    const int64_t from = std::max<int64_t> (startFrame, 0);
    const int64_t to = std::min<int64_t> (endFrame, baseLength);
    if (to > from && ! baseAudio->hasBeenCleared())
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::copy (out[c] + outOffset + (from - startFrame),
                                               baseAudio->getReadPointer (std::min (c, baseChannels - 1)) + from,
                                               (int) (to - from));

    if (! includeTiles || tiles.empty())
        return;

    // The first tile that ends after the start of the range.
    auto it = std::upper_bound (tiles.begin(), tiles.end(), startFrame,
                                [] (int64_t frame, const std::shared_ptr<const RenderTile>& tile)
                                { return frame < tile->endFrame(); });
    // The search above needs tile ends in ascending order, which holds because tiles are sorted by
    // start and do not overlap.
    for (; it != tiles.end(); ++it)
    {
        const auto& tile = **it;
        if (tile.startFrame >= endFrame)
            break;
        const int64_t a = std::max (tile.startFrame, startFrame);
        const int64_t b = std::min (tile.endFrame(), endFrame);
        const int tileChannels = tile.audio.getNumChannels();
        if (b <= a || tileChannels <= 0)
            continue;
        for (int c = 0; c < numChannels; ++c)
        {
            float* dest = out[c] + outOffset + (a - startFrame);
            // A cleared tile must still write zeros, or the base audio copied earlier would be
            // heard through it.
            if (tile.audio.hasBeenCleared())
                juce::FloatVectorOperations::clear (dest, (int) (b - a));
            else
                juce::FloatVectorOperations::copy (
                    dest, tile.audio.getReadPointer (std::min (c, tileChannels - 1)) + (a - tile.startFrame),
                    (int) (b - a));
        }
    }
}

juce::AudioBuffer<float> RenderSnapshot::flatten() const
{
    const int channels = baseAudio != nullptr ? baseAudio->getNumChannels() : 0;
    const auto length = (int) lengthFrames();
    juce::AudioBuffer<float> flat (std::max (channels, 1), length);
    flat.clear();
    if (channels > 0 && length > 0)
        render (flat.getArrayOfWritePointers(), channels, 0, 0, length, true);
    return flat;
}

void RenderSnapshot::updatePeaks (const SourceAudio& source)
{
    const double rate = source.sampleRate > 0.0 ? source.sampleRate : sampleRate;
    const auto* base = source.audio.get();
    for (const auto& tilePointer : tiles)
    {
        const auto& tile = *tilePointer;
        const int length = tile.audio.getNumSamples();
        for (int c = 0; c < tile.audio.getNumChannels(); ++c)
        {
            const float* x = tile.audio.getReadPointer (c);
            for (int i = 0; i < length; ++i)
            {
                const float v = std::abs (x[i]);
                // The strict comparison keeps the first of equal peaks in scan order, and a NaN
                // sample never passes it.
                if (v > peak)
                {
                    peak = v;
                    peakSeconds = rate > 0.0 ? (double) (tile.startFrame + i) / rate : 0.0;
                }
            }

            if (base == nullptr || base->getNumChannels() <= 0)
                continue;
            const int64_t baseLength = base->getNumSamples();
            const int64_t from = std::max<int64_t> (tile.startFrame, 0);
            const int64_t to = tile.startFrame + std::min<int64_t> (length, baseLength - tile.startFrame);
            if (to <= from || base->hasBeenCleared())
                continue;
            const auto range = juce::FloatVectorOperations::findMinAndMax (
                base->getReadPointer (std::min (c, base->getNumChannels() - 1)) + from, (int) (to - from));
            // The negated minimum is the size of the negative swing, so both polarities count
            // towards the peak.
            sourcePeak = std::max ({ sourcePeak, -range.getStart(), range.getEnd() });
        }
    }
}

double noteGainDb (const ManualDocument::Note& note)
{
    // With levelDelta 6, levelLift 0.5 and gainDb 2 the sum is 2 + 3 = 5 dB; a negative levelDelta
    // is scaled by levelReduce instead.
    const double levelling = note.levelDelta * (note.levelDelta > 0.0 ? note.levelLift : note.levelReduce);
    return std::clamp (note.gainDb + levelling, -60.0, 24.0);
}

bool noteNeedsRender (const ManualDocument::Note& note, bool stretchable, bool transposable)
{
    if (std::abs (note.timeOffset) > 1e-9)
        return true;
    if (std::abs (noteGainDb (note)) > 1e-6)
        return true;
    if (note.fadeInSeconds > 0.0 || note.fadeOutSeconds > 0.0)
        return true;
    // A changed duration counts only for stretchable kinds; a kind that is merely transposable
    // ignores durationScale.
    if (stretchable || transposable)
        return std::abs (note.effectiveTranspose()) > 1e-6
               || (stretchable && std::abs (note.durationScale - 1.0) > 1e-9);
    return false;
}
} // namespace quillo::manual
