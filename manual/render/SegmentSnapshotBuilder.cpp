/*
 * Turns the edited notes of a take into tiles that replace stretches of the base audio. A first
 * pass over the notes obtains one faded piece per edited note, from the previous snapshot's cache
 * or by cutting and transforming the source, and records its placement and the span of frames it
 * affects. The spans are then merged, and a second pass fills one tile per merged span with source
 * audio, subtracts the old notes and mixes in the pieces. Cutting and subtracting share
 * segmentEdgeGain, so what is removed matches what was cut. Peaks are measured last, from the
 * finished tiles.
 */
#include "manual/render/SegmentSnapshotBuilder.h"

#include "manual/render/RenderHash.h"
#include "manual/render/Stretcher.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
// Output frames per stretcher call, and so also how often a running stretch asks whether to
// cancel.
constexpr int stretchStepFrames = 256;

// Links an edited note to its piece. noteIndex points into the caller's note list, sourceStart and
// sourceEnd bound the frames to remove, and destinationStart is where the piece begins in the
// take.
struct SegmentPlacement
{
    int64_t noteIndex = 0;
    int64_t sourceStart = 0;
    int64_t sourceEnd = 0;
    int64_t destinationStart = 0;
    std::shared_ptr<const RenderTile> piece;
};

// Reads the buffer's cleared flag and does not scan samples, so zeros written by hand do not count
// as silent here.
bool sourceIsSilent (const juce::AudioBuffer<float>& audio) { return audio.hasBeenCleared(); }

// The first 20 ms of a varispeed piece are the source's own attack, which would otherwise
// change its character with the pitch; the next 10 ms cross-fade to the transposed sound.
void restoreAttack (juce::AudioBuffer<float>& piece, const juce::AudioBuffer<float>& source, int64_t s0, int64_t s1,
                    double rate)
{
    const auto hold = (int64_t) std::llround (0.02 * rate);
    // At least one frame, since fade is a divisor below. At 48 kHz hold is 960 and fade 480, so at
    // most the first 1440 frames change.
    const auto fade = std::max<int64_t> (1, (int64_t) std::llround (0.01 * rate));
    const int64_t n = std::min<int64_t> (hold + fade, piece.getNumSamples());
    const bool silent = sourceIsSilent (source);
    const int sourceChannels = source.getNumChannels();
    for (int c = 0; c < piece.getNumChannels(); ++c)
    {
        float* out = piece.getWritePointer (c);
        const float* in = source.getReadPointer (std::min (c, sourceChannels - 1));
        for (int64_t i = 0; i < n; ++i)
        {
            // A raised cosine that leaves 1 without a step at the end of the hold and passes 0.5
            // halfway through the fade.
            const float w = i < hold ? 1.0f
                                     : (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi
                                                                      * (double) (i - hold) / (double) fade));
            // A piece longer than its note (transposed down) reads no further than the note.
            const bool inNote = i < s1 - s0 && s0 + i < source.getNumSamples();
            // The original gets the same edge gain as the cut piece, so the restored attack also
            // starts from zero.
            const float original = (inNote && ! silent) ? in[s0 + i] * (float) segmentEdgeGain (i, s1 - s0, rate) : 0.0f;
            out[i] = w * original + (1.0f - w) * out[i];
        }
    }
}

// The piece with its fades applied over its own duration, mixed into the tile.
void mixPiece (juce::AudioBuffer<float>& tile, int64_t tileStart, int64_t tileEnd, const SegmentPlacement& placement,
               const ManualDocument::Note& note, double rate)
{
    const auto& piece = placement.piece->audio;
    const int pieceChannels = piece.getNumChannels();
    if (pieceChannels <= 0 || piece.hasBeenCleared())
        return;
    const int64_t length = piece.getNumSamples();
    const double duration = (double) length / rate;
    const double g0 = std::pow (10.0, noteGainDb (note) / 20.0);
    // A piece running past the tile is cut off there, while its fades still follow its full
    // duration.
    for (int64_t j = 0; j < length && placement.destinationStart + j < tileEnd; ++j)
    {
        const double t = (double) j / rate;
        double g = g0;
        // A fade longer than the piece is shortened to fit it. With a 0.1 s fade and curve 2, the
        // gain factor at 0.05 s is 0.5 squared, or 0.25.
        if (note.fadeInSeconds > 0.0)
            g *= std::pow (std::clamp (t / std::min (note.fadeInSeconds, duration), 0.0, 1.0), note.fadeCurve);
        if (note.fadeOutSeconds > 0.0)
            g *= std::pow (std::clamp ((duration - t) / std::min (note.fadeOutSeconds, duration), 0.0, 1.0),
                           note.fadeCurve);
        // Not negative, because the tile's span begins no later than the destination of each piece
        // placed in it.
        const auto q = (int) (placement.destinationStart + j - tileStart);
        // Pieces are added, so notes moved onto one another sound together.
        for (int c = 0; c < tile.getNumChannels(); ++c)
            tile.getWritePointer (c)[q] += (float) g * piece.getReadPointer (std::min (c, pieceChannels - 1))[j];
    }
}
} // namespace

int64_t segmentFrameOf (double seconds, double rate, int64_t length)
{
    const double x = seconds * rate;
    if (! (x > 0.0)) // also a time that is not a number
        return 0;
    // Tested before rounding, so an infinite or huge time becomes the end of the take instead of
    // overflowing llround.
    if (x >= (double) length)
        return length;
    return std::min<int64_t> ((int64_t) std::llround (x), length);
}

// At 48 kHz the fade-in spans 48 frames and the fade-out 240. Taking the smaller ramp lets them
// meet in a short piece: with n = 144 both give 0.5 at frame 24, and the piece never reaches full
// gain.
double segmentEdgeGain (int64_t i, int64_t n, double rate)
{
    const double fadeIn = (double) i / (0.001 * rate);
    const double fadeOut = (double) (n - i) / (0.005 * rate);
    return std::clamp (std::min (fadeOut, fadeIn), 0.0, 1.0);
}

int64_t segmentPieceKey (const juce::String& fingerprint, int64_t sourceStart, int64_t sourceEnd, double ratio,
                         double semitones)
{
    // Gain, fades and time offset are left out because they are applied when mixing, so changing
    // only those reuses the piece. The separators keep neighbouring numbers from running together,
    // as 1 and 23 would with 12 and 3.
    const auto text = fingerprint + "|" + juce::String (sourceStart) + "|" + juce::String (sourceEnd) + "|"
                      + juce::String (ratio, 9) + "|" + juce::String (semitones, 9);
    RenderHash hash (fnvOffsetBasis);
    hash.addString (text);
    return (int64_t) hash.value();
}

juce::AudioBuffer<float> stretchSegment (const juce::AudioBuffer<float>& source, int64_t start, int64_t end,
                                         double ratio, double semitones, double rate,
                                         const std::function<bool()>& cancel)
{
    const int channels = source.getNumChannels();
    const int64_t n = std::max<int64_t> (0, end - start);
    const auto L = (int64_t) std::llround ((double) n * ratio);
    // At least one frame even for an empty segment, because callers read an empty buffer as a
    // cancelled stretch.
    juce::AudioBuffer<float> result (channels, (int) std::max<int64_t> (1, L));
    result.clear();
    if (channels <= 0 || ! (ratio > 0.0))
        return result;

    Stretcher stretcher;
    stretcher.presetDefault (channels, (double) (float) rate);
    stretcher.setTransposeSemitones (semitones);
    const int inLat = stretcher.inputLatency();
    const int outLat = stretcher.outputLatency();

    // At a ratio of 1/16 a step of 256 output frames takes 4096 input frames; fill enlarges the
    // buffer when a block needs more.
    juce::AudioBuffer<float> input (channels, std::max (4096, inLat));
    juce::AudioBuffer<float> output (channels, stretchStepFrames);
    const bool silent = sourceIsSilent (source);
    // Segment frames [from, to), edge-faded; positions past the segment stay silent, which
    // flushes the stretcher at the end.
    const auto fill = [&] (int64_t from, int64_t to)
    {
        if ((int) (to - from) > input.getNumSamples())
            input.setSize (channels, (int) (to - from), false, false, true);
        input.clear();
        if (silent)
            return;
        for (int c = 0; c < channels; ++c)
        {
            float* in = input.getWritePointer (c);
            const float* x = source.getReadPointer (c);
            // Only the segment's own frames are read, so start and end must lie within the source.
            for (int64_t i = std::max<int64_t> (from, 0); i < std::min (to, n); ++i)
                in[i - from] = (float) segmentEdgeGain (i, n, rate) * x[start + i];
        }
    };

    // The stream starts at the segment's first frame: the pre-roll is the segment's own opening,
    // so the first output frame belongs to the segment's first frame and every block runs at
    // the segment's ratio from the start.
    fill (0, inLat);
    // The stretcher's rate is input frames per output frame, the inverse of ratio: a note
    // stretched to twice its length plays at 0.5.
    stretcher.seek (input.getArrayOfReadPointers(), inLat, 1.0 / ratio);

    int64_t consumed = inLat;
    // Runs outLat frames beyond L, because the first outLat output frames are latency and are
    // dropped below.
    for (int64_t F = 0; F < L + outLat; F += stretchStepFrames)
    {
        if (cancel && cancel())
            return {};
        const int m = (int) std::min<int64_t> (stretchStepFrames, L + outLat - F);
        // The input position comes from the total output so far, not from adding rounded block
        // sizes, so rounding cannot build up. At ratio 1.5 the first three blocks take 171, 170
        // and 171 frames, exactly 512 for 768 output frames.
        const int64_t target = std::max (consumed, (int64_t) std::llround ((double) (F + m) / ratio) + inLat);
        const auto count = (int) (target - consumed);
        fill (consumed, target);
        stretcher.process (input.getArrayOfReadPointers(), count, output.getArrayOfWritePointers(), m);
        consumed = target;

        for (int j = 0; j < m; ++j)
        {
            const int64_t p = F - outLat + j;
            if (p >= 0 && p < L)
                for (int c = 0; c < channels; ++c)
                    result.getWritePointer (c)[p] = output.getReadPointer (c)[j];
        }
    }
    return result;
}

juce::AudioBuffer<float> transposeByResampling (const juce::AudioBuffer<float>& source, int64_t start, int64_t end,
                                                double semitones, double rate)
{
    // Source frames read per output frame. Up 12 semitones gives 2, so 48000 frames become 24000;
    // down 12 gives 0.5 and 96000.
    const double f = std::pow (2.0, semitones / 12.0);
    const int64_t n = std::max<int64_t> (0, end - start);
    const int out = std::max (1, (int) std::floor ((double) n / f));
    const int channels = source.getNumChannels();
    juce::AudioBuffer<float> result (channels, out);
    result.clear();
    if (channels <= 0 || sourceIsSilent (source))
        return result;

    // The trailing zeros let the interpolator run off the end of the piece into silence.
    std::vector<float> work ((size_t) n + 256, 0.0f);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = source.getReadPointer (c);
        for (int64_t i = 0; i < n; ++i)
            work[(size_t) i] = (float) segmentEdgeGain (i, n, rate) * x[start + i];
        // A new interpolator for each channel, so no filter history passes from one channel to the
        // next.
        juce::WindowedSincInterpolator interpolator;
        interpolator.reset();
        interpolator.process (f, work.data(), result.getWritePointer (c), out);
    }
    return result;
}

std::shared_ptr<const RenderSnapshot> buildSegmentSnapshot (const SourceAudio& source, AlgorithmKind kind,
                                                            const std::vector<ManualDocument::Note>& notes,
                                                            const RenderSnapshot* previous,
                                                            const std::function<bool (float)>& progress)
{
    const double startedMs = juce::Time::getMillisecondCounterHiRes();
    auto snapshot = std::make_shared<RenderSnapshot>();
    snapshot->baseAudio = source.audio;
    snapshot->sampleRate = source.sampleRate;
    // An empty snapshot rather than null, since null tells the caller that the render was
    // cancelled.
    if (source.audio == nullptr || ! (source.sampleRate > 0.0))
        return snapshot;

    const auto& audio = *source.audio;
    const double rate = source.sampleRate;
    const int channels = audio.getNumChannels();
    const int64_t length = audio.getNumSamples();
    const bool general = kind == AlgorithmKind::general;
    const bool tunedRhythm = kind == AlgorithmKind::tunedRhythm;
    const bool silent = sourceIsSilent (audio);
    // Pieces of a render at another rate hold other frames under the same numbers.
    const bool canReuse = previous != nullptr && std::abs (previous->sampleRate - rate) <= 1.0e-6;

    std::vector<SegmentPlacement> placements;
    std::vector<FrameSpan> spans;
    const auto N = (int64_t) notes.size();
    for (int64_t k = 0; k < N; ++k)
    {
        const auto& note = notes[(size_t) k];
        // Notes without an edit get no piece, and their sound stays as it is in the source.
        if (! noteNeedsRender (note, general, tunedRhythm))
            continue;
        const float fraction = (float) k / (float) N;
        if (progress && ! progress (fraction))
            return nullptr;

        const int64_t s0 = segmentFrameOf (note.start, rate, length);
        const int64_t s1 = segmentFrameOf (note.end, rate, length);
        if (s1 - s0 < 2)
            continue;

        double ratio = general ? note.durationScale : 1.0;
        double semitones = (general || tunedRhythm) ? note.effectiveTranspose() : 0.0;
        // The document keeps these within 0.5..2 and the shift range; a value from elsewhere
        // that is no number, or beyond what the stretcher can follow, must not size a buffer.
        ratio = std::isfinite (ratio) ? std::clamp (ratio, 1.0 / 16.0, 16.0) : 1.0;
        semitones = std::isfinite (semitones) ? std::clamp (semitones, -48.0, 48.0) : 0.0;
        // Built from the clamped values, so the key describes what is actually rendered.
        const auto key = segmentPieceKey (source.fingerprint, s0, s1, ratio, semitones);

        std::shared_ptr<const RenderTile> piece;
        // The start frame is compared as well as the key, as a second check against two inputs
        // with the same hash.
        if (canReuse)
            for (const auto& cached : previous->pitchCache)
                if (cached != nullptr && cached->key == key && cached->startFrame == s0)
                    piece = cached;

        if (piece != nullptr)
        {
            ++snapshot->timingSegmentsReused;
        }
        else
        {
            auto tile = std::make_shared<RenderTile>();
            tile->key = key;
            // For a piece this is where it was cut from the source, not where it will play; the
            // placement holds that.
            tile->startFrame = s0;
            // Kinds other than general and tunedRhythm have ratio 1 and 0 semitones here, so they
            // take the plain faded copy below, as does a note with only a move, gain or fade edit.
            if (std::abs (ratio - 1.0) > 1e-9 || std::abs (semitones) > 1e-6)
            {
                if (tunedRhythm)
                {
                    tile->audio = transposeByResampling (audio, s0, s1, semitones, rate);
                    restoreAttack (tile->audio, audio, s0, s1, rate);
                }
                else
                {
                    // Repeats the note's own fraction, so a long stretch can be cancelled without
                    // the reported progress moving.
                    const std::function<bool()> cancel = [&progress, fraction]
                    { return progress && ! progress (fraction); };
                    tile->audio = stretchSegment (audio, s0, s1, ratio, semitones, rate, cancel);
                }
                // Both transforms return at least one frame when they finish, so an empty buffer
                // here means the stretch was cancelled.
                if (tile->audio.getNumSamples() <= 0)
                    return nullptr;
                ++snapshot->timingSegmentsRendered;
            }
            else
            {
                tile->audio.setSize (channels, (int) (s1 - s0));
                tile->audio.clear();
                if (! silent)
                    for (int c = 0; c < channels; ++c)
                    {
                        float* out = tile->audio.getWritePointer (c);
                        const float* in = audio.getReadPointer (c);
                        for (int64_t i = 0; i < s1 - s0; ++i)
                            out[i] = (float) segmentEdgeGain (i, s1 - s0, rate) * in[s0 + i];
                    }
            }
            piece = std::move (tile);
        }

        // Reused and new pieces are both kept, so the next render finds them; those of notes no
        // longer edited drop out.
        snapshot->pitchCache.push_back (piece);
        const int64_t d0 = segmentFrameOf (note.start + note.timeOffset, rate, length);
        const int64_t pieceLength = piece->audio.getNumSamples();
        placements.push_back ({ k, s0, s1, d0, piece });
        // Covers the old place, the new place and the gap between them, up to the end of the take.
        // A note at 48000 to 72000 moved to 96000 with its length unchanged gives 48000 to 120000,
        // so removal and mixing happen in one tile.
        spans.push_back ({ std::min (s0, d0), std::min (std::max (s1, d0 + pieceLength), length) });
    }

    const auto merged = mergeFrameSpans (std::move (spans));

    for (const auto& span : merged)
    {
        const int64_t b = span.begin, e = span.end;
        if (b >= e)
            continue;
        auto tile = std::make_shared<RenderTile>();
        tile->key = 0;
        tile->startFrame = b;
        tile->audio.setSize (channels, (int) (e - b));
        tile->audio.clear();
        // The tile replaces the base audio in playback, so it starts as a copy of it to keep
        // whatever the edits leave alone.
        if (! silent)
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::copy (tile->audio.getWritePointer (c), audio.getReadPointer (c) + b,
                                                   (int) (e - b));

        for (const auto& placement : placements)
        {
            // Merged spans do not overlap, so a placement belongs to the single tile that holds
            // its source start, and its whole span lies inside that tile.
            if (placement.sourceStart < b || placement.sourceStart >= e)
                continue;
            // The unedited note leaves with exactly the fades its piece was cut with.
            if (! silent)
                for (int c = 0; c < channels; ++c)
                {
                    float* out = tile->audio.getWritePointer (c);
                    const float* in = audio.getReadPointer (c);
                    const int64_t n = placement.sourceEnd - placement.sourceStart;
                    // Subtracts the source's samples rather than silencing the range, so pieces
                    // already mixed into these frames survive.
                    for (int64_t i = placement.sourceStart; i < placement.sourceEnd; ++i)
                        out[i - b] -= (float) segmentEdgeGain (i - placement.sourceStart, n, rate) * in[i];
                }
            mixPiece (tile->audio, b, e, placement, notes[(size_t) placement.noteIndex], rate);
        }
        snapshot->tiles.push_back (std::move (tile));
        ++snapshot->rangesRendered;
    }

    // Has to follow the loop above, because it measures only the tiles present.
    snapshot->updatePeaks (source);
    snapshot->renderMilliseconds = juce::Time::getMillisecondCounterHiRes() - startedMs;
    return snapshot;
}
// Sorting by start means each span need only be compared with the last merged one. Spans 0-100,
// 100-200, 150-180 and 300-400 become 0-200 and 300-400. The result stays in ascending order,
// which the tile search in render depends on.
std::vector<FrameSpan> mergeFrameSpans (std::vector<FrameSpan> spans)
{
    std::sort (spans.begin(), spans.end(),
               [] (const FrameSpan& a, const FrameSpan& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    std::vector<FrameSpan> merged;
    for (const auto& span : spans)
    {
        if (! merged.empty() && span.begin <= merged.back().end)
            merged.back().end = std::max (merged.back().end, span.end);
        else
            merged.push_back (span);
    }
    return merged;
}

} // namespace quillo::manual
