/*
 * Retiming rests on one piecewise linear map between output and source seconds, which is built
 * from the notes, read in either direction by interpolation and played through a streaming
 * stretcher. Building walks the notes in order and lets unvoiced regions in the gaps between them
 * add points of their own. Rendering asks the map, block by block, how far the source must have
 * advanced and feeds the stretcher that much input. The timing pass does this for the base take
 * and for the flattened tiles, then carries the pitch spans through the same map in the opposite
 * direction. Lookups are binary searches, so the pairs must ascend in both times.
 */
#include "manual/render/TimeWarp.h"

#include "manual/render/RenderHash.h"
#include "manual/render/Stretcher.h"
#include "manual/render/UnvoicedRendering.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
using Note = ManualDocument::Note;

// Interpolates between the two pairs around x, with `out` picking the side x is on and `in` the
// side of the answer. With pairs (0, 0) and (2, 1), x = 1 gives 0.5 forward, and x = 0.5 gives 1
// backward.
double lookup (const TimeWarpMap& map, double x, bool forward)
{
    if (map.empty())
        return x;
    auto out = [forward] (const std::pair<double, double>& p) { return forward ? p.first : p.second; };
    auto in = [forward] (const std::pair<double, double>& p) { return forward ? p.second : p.first; };
    // The first pair whose output time is greater than x; the map is ordered in both members.
    auto it = std::upper_bound (map.begin(), map.end(), x,
                                [&] (double v, const std::pair<double, double>& p) { return v < out (p); });
    // Past either end the offset of the end pair is kept: with a last pair of (2, 1), output time
    // 3 reads source time 2.
    if (it == map.end())
        return x - out (map.back()) + in (map.back());
    if (it == map.begin())
        return x - out (map.front()) + in (map.front());
    const auto& a = *std::prev (it);
    const auto& b = *it;
    double d = out (b) - out (a);
    // The negated test also catches NaN, which a plain `d <= 1e-12` would let through to the
    // division.
    if (! (d > 1e-12))
        d = 1e-12;
    return in (a) + (x - out (a)) * (in (b) - in (a)) / d;
}

// Points that carry the unvoiced regions between the map's last pair and `next` along with
// their note, when they keep the map sane.
void addRegionPoints (TimeWarpMap& map, const std::vector<Note>& notes, const UnvoicedAnalysis* unvoiced, size_t a,
                      std::pair<double, double> next)
{
    // The map's last pair is the left edge of the gap, so at least one pair must be there already.
    if (unvoiced == nullptr || map.empty())
        return;
    const auto prev = map.back();
    TimeWarpMap collected;
    for (const auto& region : unvoiced->regions)
    {
        // Only the part of a region inside the gap counts; what lies under a note is already moved
        // by that note's own points.
        const double c = std::max (region.start, prev.second);
        const double d = std::min (region.end, next.second);
        if (c >= d)
            continue;
        const int owner = noteIndexForRegion (region, notes);
        if (owner < 0)
            continue;
        // A region moves rigidly: with the start offset of the note after the gap, or with the end
        // shift of the note before it. For the gap after the last note, `a` equals notes.size()
        // and only the second case can apply.
        double e = 0.0;
        if ((size_t) owner == a && a < notes.size())
            e = notes[a].timeOffset;
        else if (a > 0 && (size_t) owner == a - 1)
            e = notes[a - 1].playbackEnd() - notes[a - 1].end;
        else
            continue;
        collected.push_back ({ c + e, c });
        collected.push_back ({ d + e, d });
    }
    if (collected.empty())
        return;

    auto differs = [] (const std::pair<double, double>& x, const std::pair<double, double>& y)
    { return std::abs (x.first - y.first) > 1e-9 || std::abs (x.second - y.second) > 1e-9; };
    // With prev (0, 0), next (1.1, 1.0) and a region from 0.9 to 1.0 shifted by 0.1, the
    // candidates become (0, 0), (1.0, 0.9) and (1.1, 1.0). Only the middle one is added to the
    // map.
    TimeWarpMap candidates { prev };
    for (const auto& p : collected)
        if (differs (p, candidates.back()))
            candidates.push_back (p);
    const bool nextAdded = differs (next, candidates.back());
    if (nextAdded)
        candidates.push_back (next);

    // All or nothing: one bad step drops the points of the whole gap, which then stays a single
    // straight line to `next`. Steps that stand still or run backwards in either time would break
    // the ordering that lookups need.
    for (size_t i = 1; i < candidates.size(); ++i)
    {
        const double dOut = candidates[i].first - candidates[i - 1].first;
        const double dSrc = candidates[i].second - candidates[i - 1].second;
        if (dOut < 1e-6 || dSrc < 1e-6)
            return;
        const double slope = dOut / dSrc;
        // Pieces at slope 1 may be of any length; a stretched piece must last at least 20 ms of
        // source and stay between a quarter and four times its length.
        if (std::abs (slope - 1.0) > 1e-9 && (slope < 0.25 || slope > 4.0 || dSrc < 0.02))
            return;
    }
    // Everything but prev and the point equal to next (which the caller appends).
    const size_t end = candidates.size() - 1;
    for (size_t i = 1; i < end; ++i)
        map.push_back (candidates[i]);
}

void feedSource (const juce::AudioBuffer<float>& source, int64_t from, int count, juce::AudioBuffer<float>& into)
{
    // Growing may move the samples, so callers fetch the buffer's pointers after this call.
    if (into.getNumSamples() < count)
        into.setSize (into.getNumChannels(), count, false, false, true);
    const int channels = into.getNumChannels();
    const int64_t length = source.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        float* dest = into.getWritePointer (c);
        juce::FloatVectorOperations::clear (dest, count);
        if (source.hasBeenCleared())
            continue;
        // `from` may be negative or the range may pass the end of the source; those frames stay
        // silent. Channels the source lacks repeat its last one.
        const int64_t a = std::max<int64_t> (from, 0), b = std::min<int64_t> (from + count, length);
        if (b > a)
            juce::FloatVectorOperations::copy (dest + (a - from), source.getReadPointer (std::min (c, source.getNumChannels() - 1)) + a,
                                               (int) (b - a));
    }
}
} // namespace

double warpTime (const TimeWarpMap& map, double x)
{
    return lookup (map, x, true);
}

double unwarpTime (const TimeWarpMap& map, double x)
{
    return lookup (map, x, false);
}

TimeWarpMap buildTimeWarpMap (const std::vector<Note>& notes, const UnvoicedAnalysis* unvoiced, double duration)
{
    // Pairs are appended without sorting, so the notes must come in time order.
    TimeWarpMap map { { 0.0, 0.0 } };
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& note = notes[i];
        const std::pair<double, double> p { note.playbackStart(), note.start };
        // Must run before `p` is appended, because it takes the map's last pair as the start of
        // the gap.
        addRegionPoints (map, notes, unvoiced, i, p);
        map.push_back (p);
        const double playbackLength = (note.end - note.start) * note.durationScale;
        // Handles are fractions of the note's length on each side. For a note from 1 to 2 s,
        // played from 1 s at scale 1.5, a handle with source 0.5 and playback 0.4 gives the pair
        // (1.6, 1.5).
        for (const auto& h : note.effectiveTimeHandles())
            map.push_back ({ note.playbackStart() + playbackLength * h.playback,
                             note.start + (note.end - note.start) * h.source });
        map.push_back ({ note.playbackEnd(), note.end });
    }
    addRegionPoints (map, notes, unvoiced, notes.size(), { duration, duration });
    // This pair also fixes the length of the rendered output, which is read from the map's last
    // output time.
    map.push_back ({ duration, duration });
    return map;
}

std::optional<juce::AudioBuffer<float>> stretchThroughMap (const juce::AudioBuffer<float>& source, double rate,
                                                           const TimeWarpMap& map,
                                                           const std::function<bool (float)>& progress)
{
    const int channels = std::max (1, source.getNumChannels());
    const auto outLength = (int64_t) std::llround (rate * (map.empty() ? 0.0 : map.back().first));
    juce::AudioBuffer<float> result (channels, (int) std::max<int64_t> (outLength, 0));
    result.clear();
    if (outLength <= 0)
        return result;

    Stretcher stretcher;
    // 0.06 s is under the stretcher's 0.1 s limit, so this selects its short window. The latencies
    // below are valid only after this call.
    stretcher.configure (channels, (int) std::lround (0.06 * rate), (int) std::lround (0.01 * rate), rate);
    const int inputLat = stretcher.inputLatency();
    const int outputLat = stretcher.outputLatency();
    juce::AudioBuffer<float> input (channels, std::max (4096, inputLat));
    juce::AudioBuffer<float> block (channels, 256);

    const auto m0 = (int64_t) std::llround (warpTime (map, 0.0) * rate);
    feedSource (source, m0, inputLat, input);
    stretcher.seek (input.getArrayOfReadPointers(), inputLat, 1.0);
    int64_t inPos = m0 + inputLat;

    // Runs outputLat frames past the end to flush the stretcher, so the reported progress can
    // exceed 1.
    for (int64_t off = 0; off < outLength + outputLat; off += 256)
    {
        if (progress && ! progress ((float) off / (float) std::max<int64_t> (outLength, 1)))
            return std::nullopt;
        const int k = (int) std::min<int64_t> (256, outLength + outputLat - off);
        // The target comes from the absolute block end, so rounding does not add up over blocks.
        // Where the map doubles the length, 256 output frames take about 128 input frames. The max
        // keeps the input from running backwards; a count of 0 makes the stretcher hold.
        const auto target = std::max<int64_t> (inPos, std::llround (warpTime (map, (double) (off + k) / rate) * rate) + inputLat);
        const int count = (int) (target - inPos);
        feedSource (source, inPos, count, input);
        stretcher.process (input.getArrayOfReadPointers(), count, block.getArrayOfWritePointers(), k);
        // Drops the first outputLat frames. With a latency of 300, the block at 0 writes nothing
        // and the block at 256 writes its frames from 44 on to result frames 0 to 211.
        const int64_t from = std::max<int64_t> (off - outputLat, 0);
        const int64_t to = std::min<int64_t> (off + k - outputLat, outLength);
        for (int c = 0; c < channels && to > from; ++c)
            juce::FloatVectorOperations::copy (result.getWritePointer (c) + from,
                                               block.getReadPointer (c) + (from - off + outputLat), (int) (to - from));
        inPos = target;
    }
    return result;
}

std::shared_ptr<const RenderSnapshot> applyTimingPass (std::shared_ptr<const RenderSnapshot> snapshot,
                                                       const TimeWarpMap& retimeMap, const RenderSnapshot* previous,
                                                       const std::function<bool (float)>& progress)
{
    if (snapshot == nullptr || snapshot->baseAudio == nullptr || retimeMap.size() < 2)
        return snapshot;

    // The base take enters the key by address and length, not by its samples.
    RenderHash hash (RenderHash::timingSeed);
    hash.add (snapshot->sampleRate);
    hash.add ((int64_t) snapshot->baseAudio->getNumSamples());
    hash.add ((uint64_t) reinterpret_cast<uintptr_t> (snapshot->baseAudio.get()));
    for (const auto& p : retimeMap)
    {
        hash.add (p.first);
        hash.add (p.second);
    }
    const auto key = hash.value();

    // The incoming snapshot is const and may be shared, so the changes go into a copy.
    auto result = std::make_shared<RenderSnapshot> (*snapshot);
    result->timingHash = key;
    if (previous != nullptr && previous->timingHash == key && previous->baseAudio != nullptr)
    {
        result->baseAudio = previous->baseAudio;
    }
    else
    {
        auto stretched = stretchThroughMap (*snapshot->baseAudio, snapshot->sampleRate, retimeMap, progress);
        if (! stretched)
            return nullptr;
        result->baseAudio = std::make_shared<const juce::AudioBuffer<float>> (std::move (*stretched));
    }

    // The tiles are stretched on every pass, even when the base was reused, and become one tile
    // starting at frame 0.
    result->tiles.clear();
    if (! snapshot->tiles.empty())
    {
        auto stretched = stretchThroughMap (snapshot->flatten(), snapshot->sampleRate, retimeMap, progress);
        if (! stretched)
            return nullptr;
        auto tile = std::make_shared<RenderTile>();
        tile->key = (int64_t) key;
        tile->startFrame = 0;
        tile->audio = std::move (*stretched);
        if (tile->audio.getNumSamples() > 0)
            result->tiles.push_back (std::move (tile));
    }

    // Spans are in source time, hence the inverse lookup: with pairs (0, 0) and (2, 1), a span
    // from 0.25 to 0.5 becomes 0.5 to 1.
    for (auto& span : result->pitchSpans)
    {
        span.start = unwarpTime (retimeMap, span.start);
        span.end = unwarpTime (retimeMap, span.end);
    }
    return result;
}
} // namespace quillo::manual
