/*
 * Resynthesises a run of analysis frames into one tile by feeding the source through a pitch
 * shifter block by block. Per-frame controls of period, ratio and on/off state are queued before
 * the block they fall in, and the output is written back earlier by the shifter's latency. Once
 * the tile is complete, its level is compared with the source around each shifted frame, and that
 * compensation is applied together with the curve's gain. Both the controls and the compensation
 * rely on resynthesisFrequency to decide which frames carry a pitch.
 */
#include "manual/render/RangeResynthesis.h"

#include "core/dsp/SincShifter.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr int blockFrames = 256;

bool isConfidentUnpitched (const AnalysisFrame& f)
{
    return f.state == AnalysisFrame::unpitched && f.confidence >= 0.4f;
}

float clampedShift (float semitones)
{
    return std::clamp (semitones, shiftRangeLower, shiftRangeUpper);
}

// v(i) blended with v(i - 1) by the position of tau between their frame times.
template <typename Value>
double readBlended (const Analysis& analysis, double hop, double tau, Value&& v)
{
    // Frames have to be sorted by time for the search. Before the first frame its value is held,
    // and past the last one the result is 0. With frames at 0.10 and 0.11 s and a 0.01 s hop, tau
    // = 0.1025 gives 0.75 of the earlier value and 0.25 of the later.
    const auto& frames = analysis.frames;
    const auto n = frames.size();
    const auto i = (size_t) (std::lower_bound (frames.begin(), frames.end(), tau,
                                               [] (const AnalysisFrame& f, double t) { return f.time < t; })
                             - frames.begin());
    if (i >= n)
        return 0.0;
    const double at = v (i);
    if (i == 0)
        return at;
    const double u = std::clamp ((tau - frames[i - 1].time) / hop, 0.0, 1.0);
    return (1.0 - u) * v (i - 1) + u * at;
}
} // namespace

float resynthesisFrequency (const Analysis& analysis, size_t k)
{
    const auto& frames = analysis.frames;
    if (k >= frames.size())
        return 0.0f;
    const auto& f = frames[k];
    if (f.state == AnalysisFrame::voiced)
        return f.frequency;
    if (! isConfidentUnpitched (f))
        return 0.0f;

    const double hop = std::max (analysis.hopSeconds, 1e-4);
    // The longest gap that is bridged, 40 ms in frames and at least one: a 10 ms hop gives 4.
    const int G = std::max (1, (int) std::lround (0.04 / hop));
    // The nearest frames on both sides that are not confident unpitched frames; a gap longer
    // than G frames is not interpolated, so the search stops there.
    int64_t a = (int64_t) k - 1;
    while (a >= 0 && isConfidentUnpitched (frames[(size_t) a]) && (int64_t) k - a <= G)
        --a;
    auto b = (int64_t) k + 1;
    while (b < (int64_t) frames.size() && isConfidentUnpitched (frames[(size_t) b]) && b - (int64_t) k <= G)
        ++b;
    // A gap that touches either end of the analysis has no neighbour to interpolate from. A search
    // that gave up after G frames also ends here, as a and b then enclose more than G frames.
    if (a < 0 || b >= (int64_t) frames.size() || b - a - 1 > G)
        return 0.0f;
    const auto& fa = frames[(size_t) a];
    const auto& fb = frames[(size_t) b];
    if (fa.state != AnalysisFrame::voiced || fb.state != AnalysisFrame::voiced || fa.frequency <= 0.0f
        || fb.frequency <= 0.0f || std::abs (fa.pitch - fb.pitch) > 3.0f)
        return 0.0f;
    // The interpolation is geometric, so pitch moves in a straight line. With a = 10 at 200 Hz, b
    // = 13 at 220 Hz and k = 11 the exponent is 1/3 and the result about 206.5 Hz.
    return (float) (fa.frequency * std::pow ((double) fb.frequency / fa.frequency, (double) (k - (size_t) a) / (double) (b - a)));
}

std::shared_ptr<RenderTile> renderRange (const SourceAudio& source, const Analysis& analysis,
                                         const CorrectionCurve& curve, size_t first, size_t end, int64_t key,
                                         const std::function<bool()>& keepGoing)
{
    const auto& frames = analysis.frames;
    const auto nFrames = frames.size();
    end = std::min (end, nFrames);
    auto tile = std::make_shared<RenderTile>();
    tile->key = key;
    if (source.audio == nullptr || source.mono == nullptr || first >= end)
        return tile;

    const auto& audio = *source.audio;
    const auto& mono = *source.mono;
    const double r = source.sampleRate;
    const double hop = std::max (analysis.hopSeconds, 1e-4);
    const int64_t takeLength = audio.getNumSamples();
    const int sourceChannels = audio.getNumChannels();
    const int C = std::min (sourceChannels, 2);

    // The tile reaches half a hop plus 10 ms beyond the centres of its outer frames, cut to the
    // take. With a 10 ms hop and the first frame at 1.0 s it starts at 0.985 s.
    const int64_t tileStart = std::max<int64_t> (0, std::llround ((frames[first].time - hop / 2 - 0.01) * r));
    const int64_t tileEnd = std::min<int64_t> (takeLength, std::llround ((frames[end - 1].time + hop / 2 + 0.01) * r));
    tile->startFrame = tileStart;
    tile->audio.setSize (sourceChannels, (int) std::max<int64_t> (0, tileEnd - tileStart));
    tile->audio.clear();
    if (tileEnd <= tileStart || C <= 0)
        return tile;

    SincShifter shifter;
    shifter.prepare (r, blockFrames, C, 1400.0f);
    shifter.setFormantSemitones (0.0f);
    const int latency = shifter.latency();
    // The shifter starts up to 200 ms before the tile so that it is already running when the tile
    // begins; output from this run-in is dropped below.
    const int64_t preStart = std::max<int64_t> (0, tileStart - std::llround (0.2 * r));

    const bool gainActive = std::any_of (curve.gainChange.begin() + (long) first, curve.gainChange.begin() + (long) end,
                                         [] (float g) { return std::abs (g) > 1e-4f; });
    const int lookAhead = (int) std::lround (0.005 / hop);
    // Stands in, as a 200 Hz period, until the first frame with a frequency; after that, frames
    // without one keep the last period.
    double period = r / 200.0;

    juce::AudioBuffer<float> block (C, blockFrames);
    std::vector<float> analysisBlock (blockFrames);
    // Picks the first frame whose control position, half a hop before its centre, is not earlier
    // than preStart.
    const double firstControlTime = (double) preStart / r + hop / 2;
    auto j = (size_t) (std::lower_bound (frames.begin(), frames.end(), firstControlTime,
                                         [] (const AnalysisFrame& f, double t) { return f.time < t; })
                       - frames.begin());
    float formant = 0.0f;

    int64_t blockIndex = 0;
    // Running on for latency frames past the tile's end flushes out its last samples. Input past
    // the take's end is fed as zeros.
    for (int64_t P = preStart; P < tileEnd + latency; P += blockFrames, ++blockIndex)
    {
        // Asked once every 64 blocks, that is every 16384 frames, starting with the 64th block.
        if (blockIndex % 64 == 63 && keepGoing && ! keepGoing())
            return nullptr;
        const int Q = (int) std::min<int64_t> (blockFrames, tileEnd + latency - P);

        for (int c = 0; c < C; ++c)
        {
            float* dest = block.getWritePointer (c);
            const float* src = audio.getReadPointer (c);
            for (int i = 0; i < Q; ++i)
                dest[i] = P + i < takeLength ? src[P + i] : 0.0f;
        }
        for (int i = 0; i < Q; ++i)
            analysisBlock[(size_t) i] = P + i < (int64_t) mono.size() ? mono[(size_t) (P + i)] : 0.0f;

        // Controls must be queued before the block containing them is processed, so the loop takes
        // every frame that begins before P + Q. It can run past end because of the latency, so the
        // curve's shift arrays need an entry for every analysis frame.
        for (; j < nFrames && std::llround ((frames[j].time - hop / 2) * r) < P + Q; ++j)
        {
            const float f = resynthesisFrequency (analysis, j);
            const bool render = f > 0.0f
                                && (std::abs (clampedShift (curve.pitchShift[j])) > 1e-4f
                                    || std::abs (curve.formantShift[j]) > 1e-4f);
            // Period and ratio are read about 5 ms ahead, one frame at a 5 ms hop, when the frame
            // there has a frequency, and otherwise from frame j. Whether to shift at all is
            // decided by frame j alone.
            const size_t a = std::min (nFrames - 1, j + (size_t) lookAhead);
            const float e = f > 0.0f ? resynthesisFrequency (analysis, a) : 0.0f;
            const size_t use = e > 0.0f ? a : j;
            if (f > 0.0f)
                period = r / (e > 0.0f ? e : f);
            const auto ratio = (float) std::pow (2.0, clampedShift (curve.pitchShift[use]) / 12.0);
            const auto position = std::max<int64_t> (std::llround ((frames[j].time - hop / 2) * r) - preStart, 0);
            shifter.pushControl (position, (float) period, ratio, render, 5.0f, false, 0.0f, -1);
        }

        // The formant shift is set once per block, for the source time that leaves the shifter at
        // the block's middle. Non-finite values count as 0 before the clamp to an octave either
        // way.
        const double formantTime = ((double) (P + Q / 2) - latency) / r;
        const auto fi = (size_t) (std::lower_bound (frames.begin(), frames.end(), formantTime,
                                                    [] (const AnalysisFrame& f, double t) { return f.time < t; })
                                  - frames.begin());
        float wanted = fi < nFrames ? curve.formantShift[fi] : 0.0f;
        if (! std::isfinite (wanted))
            wanted = 0.0f;
        wanted = std::clamp (wanted, -12.0f, 12.0f);
        if (std::abs (wanted - formant) >= 1e-7f)
        {
            formant = wanted;
            shifter.setFormantSemitones (formant);
        }

        shifter.process (block.getArrayOfWritePointers(), C, Q, analysisBlock.data());

        for (int k = 0; k < Q; ++k)
        {
            const int64_t S = P + k - latency;
            if (S < tileStart || S >= tileEnd)
                continue;
            // The shifter handles at most two channels; further channels of the tile receive a
            // copy of the last one processed.
            for (int c = 0; c < sourceChannels; ++c)
                tile->audio.setSample (c, (int) (S - tileStart), block.getSample (std::min (c, C - 1), k));
        }
    }

    // Match the tile's loudness to the source's around every shifted frame, within 6 dB.
    const auto W = std::llround (0.01 * r);
    std::vector<double> comp (end - first, 0.0), smoothed (end - first, 0.0);
    std::vector<char> marked (end - first, 0);
    for (size_t k = first; k < end; ++k)
    {
        if (! (resynthesisFrequency (analysis, k) > 0.0f
               && (std::abs (clampedShift (curve.pitchShift[k])) > 1e-4f || std::abs (curve.formantShift[k]) > 1e-4f)))
            continue;
        marked[k - first] = 1;
        // Energy is compared over 10 ms on each side of the frame, summed over all channels. A
        // tile with half the source's energy gets about +3 dB; if either side is near silence the
        // frame keeps 0. This has to precede the curve's gain, or the compensation would cancel
        // the level edit.
        const auto centre = std::llround (r * frames[k].time);
        const int64_t lo = std::max<int64_t> (tileStart, centre - W), hi = std::min<int64_t> (centre + W, tileEnd);
        double sourceSum = 0.0, tileSum = 0.0;
        for (int c = 0; c < sourceChannels; ++c)
        {
            const float* s = audio.getReadPointer (c);
            const float* t = tile->audio.getReadPointer (c);
            for (int64_t x = lo; x < hi; ++x)
            {
                sourceSum += (double) s[x] * s[x];
                tileSum += (double) t[x - tileStart] * t[x - tileStart];
            }
        }
        if (sourceSum > 1e-10 && tileSum > 1e-10)
            comp[k - first] = std::clamp (10.0 * std::log10 (sourceSum / tileSum), -6.0, 6.0);
    }
    for (size_t k = 0; k < comp.size(); ++k)
    {
        if (! marked[k])
            continue;
        double sum = 0.0;
        int count = 0;
        // Averages over up to five frames but counts only shifted ones, so the zeros of untouched
        // neighbours do not dilute the result. The count is at least 1, since frame k itself is
        // marked.
        for (size_t x = k >= 2 ? k - 2 : 0; x <= std::min (comp.size() - 1, k + 2); ++x)
            if (marked[x])
            {
                sum += comp[x];
                ++count;
            }
        smoothed[k] = sum / count;
    }

    auto gainAt = [&] (size_t i) { return (double) curve.gainChange[i]; };
    // Unshifted frames and those outside the range give 0 dB, so the blend fades the compensation
    // out over one hop at the borders.
    auto compAt = [&] (size_t i) { return i >= first && i < end ? smoothed[i - first] : 0.0; };
    for (int64_t s = tileStart; s < tileEnd; ++s)
    {
        const double tau = (double) s / r;
        const double total = (gainActive ? readBlended (analysis, hop, tau, gainAt) : 0.0)
                             + readBlended (analysis, hop, tau, compAt);
        if (std::abs (total) < 1e-6)
            continue;
        // The two gains add up in dB before the conversion, and a total of -1000 dB or less is
        // written as exact silence.
        const auto g = total <= -1000.0 ? 0.0f : (float) std::pow (10.0, total / 20.0);
        for (int c = 0; c < sourceChannels; ++c)
            tile->audio.getWritePointer (c)[s - tileStart] *= g;
    }
    return tile;
}
} // namespace quillo::manual
