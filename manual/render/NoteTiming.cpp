/*
 * Applies the notes' time-warp map to the flattened take, in frames. Pieces of the map that differ
 * from identity become padded output segments; each is either copied from the previous snapshot's
 * timing cache or run through the stretcher from a clean state. The stretcher reads the flattened
 * take while the output goes to a separate copy, so one segment's result never feeds another. At
 * the end, segments and the pitch tiles they overlap are fused into new tiles cut from that copy.
 */
#include "manual/render/NoteSnapshotBuilder.h"

#include "manual/render/RenderHash.h"
#include "manual/render/Stretcher.h"
#include "manual/render/TimeWarp.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Half-open range of output frames: end is the first frame not included.
struct Span
{
    int64_t start = 0;
    int64_t end = 0;
};

// Smooth ramp from 0 at x = 0 through 0.5 at x = 0.5 to 1 at x = 1. It would fall again beyond 1,
// so callers keep x within 0 to 1.
double raisedCosine (double x)
{
    return 0.5 - 0.5 * std::cos (pi * x);
}

// Output frame to source frame through the frame map.
double mapFrame (const TimeWarpMap& map, double x, double n)
{
    // From the end of the take on, the map is the identity whatever its points say.
    if (x >= n)
        return x;
    if (map.empty())
        return x;
    if (x < map.front().first)
        return map.front().second;
    // Finds the first point beyond x, so x lies between that point and the one before it. With
    // points (100, 100) and (200, 150), output frame 150 reads source frame 125.
    auto it = std::upper_bound (map.begin(), map.end(), x,
                                [] (double v, const std::pair<double, double>& p) { return v < p.first; });
    if (it == map.end())
        return map.back().second + (x - map.back().first);
    const auto& a = *std::prev (it);
    const auto& b = *it;
    const double d = std::max (b.first - a.first, 1e-9);
    return a.second + (x - a.first) * (b.second - a.second) / d;
}

// Copies a window of the take and leaves silence where it reaches outside: from = -100 with count
// = 256 gives 100 silent frames, then frames 0 to 155. The buffer only grows, so it can be longer
// than count.
void readFrames (const juce::AudioBuffer<float>& flat, int64_t from, int count, juce::AudioBuffer<float>& into)
{
    if (into.getNumSamples() < count)
        into.setSize (into.getNumChannels(), count, false, false, true);
    const int64_t n = flat.getNumSamples();
    for (int c = 0; c < into.getNumChannels(); ++c)
    {
        float* dest = into.getWritePointer (c);
        juce::FloatVectorOperations::clear (dest, count);
        const int64_t a = std::max<int64_t> (from, 0), b = std::min<int64_t> (from + count, n);
        if (b > a)
            juce::FloatVectorOperations::copy (dest + (a - from), flat.getReadPointer (c) + a, (int) (b - a));
    }
}
} // namespace

bool applyNoteTiming (RenderSnapshot& snapshot, const SourceAudio& source,
                      const std::vector<ManualDocument::Note>& notes, const UnvoicedAnalysis* unvoiced,
                      const RenderSnapshot* previous, const std::function<bool (float)>& progress)
{
    // True here means there is nothing to stretch; false is kept for a stopped render.
    if (snapshot.baseAudio == nullptr)
        return true;
    const double r = source.sampleRate;
    const auto flat = snapshot.flatten();
    const int channels = flat.getNumChannels();
    const int64_t n = flat.getNumSamples();
    if (n <= 0 || r <= 0.0)
        return true;

    // Each point pairs an output time with a source time; both are scaled from seconds to frames.
    auto map = buildTimeWarpMap (notes, unvoiced, (double) n / r);
    for (auto& p : map)
        p = { p.first * r, p.second * r };
    // Pinning the last point to the take's end keeps the output exactly as long as the source, and
    // needs a map with at least one point.
    map.back() = { (double) n, (double) n };
    const auto m = [&] (double x) { return mapFrame (map, x, (double) n); };

    // Holds: output time passes while the source stands still.
    std::vector<std::pair<double, double>> holds;
    for (size_t i = 1; i < map.size(); ++i)
        if (map[i].first > map[i - 1].first && std::abs (map[i].second - map[i - 1].second) < 1e-6)
            holds.push_back ({ map[i - 1].first, map[i].first });

    // At 48 kHz the padding is 4800 frames and the edge fade 480, so the fades lie within the
    // padding unless the take's ends cut it short.
    const auto pad = std::llround (0.1 * r);
    const auto fadeLength = std::llround (0.01 * r);
    std::vector<Span> segments;
    for (size_t i = 1; i < map.size(); ++i)
    {
        const auto& p = map[i - 1];
        const auto& q = map[i];
        // A piece whose two ends both move by less than half a frame is left as it is.
        if (std::abs (p.first - p.second) < 0.5 && std::abs (q.first - q.second) < 0.5)
            continue;
        const Span s { std::max<int64_t> (0, (int64_t) std::floor (std::min (p.first, q.first)) - pad),
                       std::min<int64_t> (n, (int64_t) std::ceil (std::max (p.first, q.first)) + pad) };
        // Overlapping or touching segments are joined, so no frame is rendered twice. At 48 kHz a
        // piece at 48000 to 72000 pads to 43200 to 76800, and one starting at 80000 pads back to
        // 75200 and joins it.
        if (! segments.empty() && s.start <= segments.back().end)
            segments.back().end = std::max (segments.back().end, s.end);
        else if (s.end > s.start)
            segments.push_back (s);
    }

    Stretcher stretcher;
    stretcher.configure (channels, (int) std::lround (0.06 * r), (int) std::lround (0.01 * r), r);
    // The latencies are read after configuring; the input buffer size and all position arithmetic
    // below depend on them.
    const int inputLat = stretcher.inputLatency();
    const int outputLat = stretcher.outputLatency();
    juce::AudioBuffer<float> input (channels, std::max (4096, inputLat));
    juce::AudioBuffer<float> block (channels, 256);
    // Starts as a copy, so frames outside every segment keep the flattened audio.
    juce::AudioBuffer<float> result (flat);

    int64_t total = 0;
    for (const auto& s : segments)
        total += s.end - s.start;
    int64_t done = 0;
    const double u = 0.003 * r;

    for (const auto& seg : segments)
    {
        const int64_t s0 = seg.start, s1 = seg.end;
        const auto L = (int64_t) std::llround (m ((double) s0));

        RenderHash hash (RenderHash::timingSeed);
        hash.add (r);
        hash.add (s0);
        hash.add (s1);
        hash.add (n);
        hash.add ((int32_t) channels);
        // Hashes the points within the segment plus the neighbours needed to interpolate at its
        // borders, so edits far away leave the key unchanged. The last point is left out because
        // it is fixed by n, which is already hashed.
        for (size_t i = 0; i + 1 < map.size(); ++i)
        {
            if (map[i + 1].first < (double) s0)
                continue;
            if (i > 0 && map[i - 1].first > (double) (s1 + outputLat))
                continue;
            hash.add (map[i].first);
            hash.add (map[i].second);
        }
        for (const auto& h : holds)
            if (h.second >= (double) s0 - u && h.first <= (double) s1 + u)
            {
                hash.add (h.first);
                hash.add (h.second);
            }
        // The hashed audio covers the source frames the stretcher reads as well as the segment's
        // own frames, since the edge fades blend those in.
        const int64_t spanFrom = std::max<int64_t> (0, std::min (s0, L));
        const int64_t spanTo = std::min<int64_t> (n, std::max<int64_t> (s1, std::llround (m ((double) (s1 + outputLat))) + inputLat + 256));
        for (int c = 0; c < channels && spanTo > spanFrom; ++c)
            hash.addSamples (flat.getReadPointer (c) + spanFrom, spanTo - spanFrom);
        const auto key = (int64_t) hash.value();

        std::shared_ptr<const RenderTile> cached;
        if (previous != nullptr)
            for (const auto& t : previous->timingCache)
                if (t->key == key && t->startFrame == s0 && t->endFrame() == s1)
                    cached = t;
        if (cached != nullptr)
        {
            for (int c = 0; c < channels; ++c)
            {
                float* dest = result.getWritePointer (c) + s0;
                if (cached->audio.hasBeenCleared())
                    juce::FloatVectorOperations::clear (dest, (int) (s1 - s0));
                else
                    juce::FloatVectorOperations::copy (dest, cached->audio.getReadPointer (std::min (c, cached->audio.getNumChannels() - 1)),
                                                       (int) (s1 - s0));
            }
            snapshot.timingCache.push_back (cached);
            ++snapshot.timingSegmentsReused;
            done += s1 - s0;
            continue;
        }

        // Clearing the state makes a segment independent of the ones before it, which reuse by key
        // relies on. The stretcher is then primed with the input-latency frames starting at the
        // source position of s0, and feeding continues right after them.
        stretcher.reset();
        readFrames (flat, L, inputLat, input);
        stretcher.seek (input.getArrayOfReadPointers(), inputLat, 1.0);
        int64_t inPos = L + inputLat;
        size_t holdIndex = 0;

        // Runs past s1 by the output latency, because block sample x belongs to output frame w -
        // outputLat + x. Frames that fall before s0 or from s1 on are dropped.
        for (int64_t w = s0; w < s1 + outputLat; w += 256)
        {
            // Stopping here leaves the snapshot with part of its timing cache filled;
            // buildSnapshot then discards it and returns null.
            if (progress && ! progress ((float) (w - s0 + done) / (float) std::max<int64_t> (total, 1)))
                return false;
            const int k = (int) std::min<int64_t> (256, s1 + outputLat - w);
            // The input position follows the map but never steps back. At half speed, 256 output
            // frames take about 128 input frames; inside a hold the count drops to 0 and the
            // stretcher gets no new input.
            const auto target = std::max<int64_t> (inPos, std::llround (m ((double) (w + k))) + inputLat);
            const int count = (int) (target - inPos);
            readFrames (flat, inPos, count, input);
            stretcher.process (input.getArrayOfReadPointers(), count, block.getArrayOfWritePointers(), k);
            inPos = target;

            for (int x = 0; x < k; ++x)
            {
                const int64_t j = w - outputLat + x;
                if (j < s0 || j >= s1)
                    continue;
                // Output frames rise through the segment, so passed holds can be skipped for good;
                // one is passed only when its closing ramp is over too.
                while (holdIndex < holds.size() && holds[holdIndex].second < (double) j - u)
                    ++holdIndex;
                // A hold is silent, with a 3 ms ramp on either side. At 48 kHz u is 144, so a
                // frame 72 away from the hold gets a gain of 0.5.
                double holdGain = 1.0;
                if (holdIndex < holds.size())
                {
                    const auto& h = holds[holdIndex];
                    const double d = (double) j < h.first ? h.first - (double) j
                                                          : ((double) j > h.second ? (double) j - h.second : 0.0);
                    if (d < u)
                        holdGain = raisedCosine (d / u);
                }
                // Blends from the flattened audio into the stretched audio and back over 10 ms, so
                // the segment joins its surroundings without a jump. At the very start or end of
                // the take there is nothing to join, so no fade is applied there.
                double edge = 1.0;
                if (s0 >= 1 && j - s0 < fadeLength)
                    edge = std::min (edge, raisedCosine ((double) (j - s0) / (double) fadeLength));
                if (s1 < n && s1 - j - 1 < fadeLength)
                    edge = std::min (edge, raisedCosine ((double) (s1 - j - 1) / (double) fadeLength));
                for (int c = 0; c < channels; ++c)
                {
                    const float f = flat.getSample (c, (int) j);
                    result.setSample (c, (int) j,
                                      (float) (f + edge * (block.getSample (c, x) * holdGain - f)));
                }
            }
        }

        // Cut from the result after the fades, so a later reuse is a plain copy with no blending.
        auto tile = std::make_shared<RenderTile>();
        tile->key = key;
        tile->startFrame = s0;
        tile->audio.setSize (channels, (int) (s1 - s0));
        for (int c = 0; c < channels; ++c)
            tile->audio.copyFrom (c, 0, result, c, (int) s0, (int) (s1 - s0));
        snapshot.timingCache.push_back (tile);
        ++snapshot.timingSegmentsRendered;
        done += s1 - s0;
    }

    // Tiles touched by a timing segment are merged with it into new tiles of the result.
    std::vector<Span> spans;
    std::vector<std::shared_ptr<const RenderTile>> kept;
    for (const auto& s : segments)
        spans.push_back (s);
    // Untouched tiles are kept as they are. A touched tile is rebuilt over its full length, since
    // its frames outside the segment are still in the result.
    for (const auto& t : snapshot.tiles)
    {
        const bool touched = std::any_of (segments.begin(), segments.end(), [&] (const Span& s)
                                          { return t->startFrame < s.end && s.start < t->endFrame(); });
        if (touched)
            spans.push_back ({ t->startFrame, t->endFrame() });
        else
            kept.push_back (t);
    }
    std::sort (spans.begin(), spans.end(), [] (const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> merged;
    // Needs the sort by start above. A segment at 100 to 200 and a tile at 150 to 300 become one
    // span, 100 to 300.
    for (const auto& s : spans)
    {
        if (! merged.empty() && s.start <= merged.back().end)
            merged.back().end = std::max (merged.back().end, s.end);
        else
            merged.push_back (s);
    }
    for (const auto& s : merged)
    {
        const int64_t a = std::max<int64_t> (s.start, 0), b = std::min<int64_t> (s.end, n);
        if (b <= a)
            continue;
        auto tile = std::make_shared<RenderTile>();
        // Merged tiles are not looked up by key; reuse goes through the pitch and timing caches,
        // which hold their own keyed tiles.
        tile->key = 0;
        tile->startFrame = a;
        tile->audio.setSize (channels, (int) (b - a));
        for (int c = 0; c < channels; ++c)
            tile->audio.copyFrom (c, 0, result, c, (int) a, (int) (b - a));
        kept.push_back (tile);
        ++snapshot.rangesRendered;
    }
    // New tiles were appended after the kept ones, so the order by start frame has to be restored.
    std::sort (kept.begin(), kept.end(), [] (const auto& a, const auto& b) { return a->startFrame < b->startFrame; });
    snapshot.tiles = std::move (kept);
    return true;
}
} // namespace quillo::manual
