#include "manual/render/ManualPlayback.h"

#include "core/dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
uint32_t millisecondCounter()
{
    return juce::Time::getMillisecondCounter();
}

// Fades and ramps last 5 ms; half a frame rounds away from zero.
int32_t fiveMsFrames (double rate)
{
    return (int32_t) std::max<long> (1, std::lround (0.005 * rate));
}
} // namespace

//==============================================================================
quillo::dsp::CorrectionParams ManualPlayback::Refinement::initialParams()
{
    quillo::dsp::CorrectionParams p;
    p.key = 0;
    p.scale = 0;
    p.customMask = 0x0FFF;
    p.retuneMs = 80.0f;
    p.smoothingMs = 0.0f;
    p.humanize = 40.0f;
    p.amount = 100.0f;
    p.mode = 1;
    p.referenceHz = 440.0f;
    p.flexAmount = 0.0f;
    p.periodDomain = false;
    p.ultra = 0.0f;
    p.fixedNote = -1.0f;
    return p;
}

void ManualPlayback::Refinement::apply (const RenderSnapshot* s, const quillo::dsp::CorrectionParams* liveParams,
                                        float* const* out, int numChannels, int outOffset, int64_t srcFrame, int n)
{
    if (s == nullptr || out == nullptr || numChannels <= 0 || n <= 0 || sampleRate <= 0.0)
        return;

    if (std::abs (s->sampleRate - sampleRate) > sampleRate * 1.0e-6)
    {
        // Prepared for another rate (the owner has not yet replaced it after a rate
        // change): its hop, shifter and pitch-track times would all be wrong, so the
        // block stays plain and the refinement restarts once the rates agree.
        active = false;
        wet = 0.0f;
        return;
    }

    bool enabled = false;
    if (liveParams != nullptr && liveParams->amount > 0.001f)
    {
        params = *liveParams;
        enabled = true;
    }
    else if (! active || wet <= 0.0f)
    {
        // Nothing left to ramp out: the plain rendered audio stays as it is.
        active = false;
        return;
    }

    const int64_t latency = shifter.latency();

    if (! active || expectedNext != srcFrame)
    {
        // First use or a jump: the shifter restarts from silence and catches up.
        shifter.reset();
        corrector.reset();
        origin = srcFrame - latency;
        consumed = 0;
        wet = 0.0f;
        lastSnapshot = s;
        active = true;
    }
    else if (lastSnapshot != s)
    {
        // A new render of the same take carries on without restarting the shifter.
        lastSnapshot = s;
    }

    // How far the feed is behind the point where the shifter's delayed output lines up
    // with srcFrame: twice the latency right after a reset, 0 in steady play.
    const int64_t lag = srcFrame + latency - (origin + consumed);
    expectedNext = srcFrame + n;
    int skip = 0;

    if (lag > 0)
    {
        const int64_t third = (lag + 2) / 3;
        if (third > n)
        {
            // At most four frames of shifter work per output frame: a long lag is
            // absorbed over several blocks, which stay plain meanwhile.
            process (s, 4 * n, nullptr, 0, enabled);
            return;
        }
        process (s, (int) (lag + third), nullptr, 0, enabled);
        skip = (int) third;
    }

    if (skip < n)
    {
        float* pair[2] = { out[0], numChannels >= 2 ? out[1] : nullptr };
        process (s, n - skip, pair, outOffset + skip, enabled);
    }
}

void ManualPlayback::Refinement::process (const RenderSnapshot* s, int count, float* const* outPair, int outOffset,
                                          bool rampUp)
{
    float* scratchChannels[2] = { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    const float step = (rampUp ? 1.0f : -1.0f) / (float) (sampleRate * 0.005);
    const auto& spans = s->pitchSpans;

    for (int pos = 0; pos < count;)
    {
        const int intoHop = (int) (consumed % hop);
        const int k = std::min ({ chunkFrames, count - pos, hop - intoHop });
        const int64_t f = origin + consumed;

        if (intoHop == 0)
        {
            const double t = (double) f / sampleRate;
            const auto it = std::partition_point (spans.begin(), spans.end(),
                                                  [t] (const auto& span) { return span.end <= t; });
            const bool inSpan = it != spans.end() && it->start <= t;

            auto working = params;
            PitchDetector::Result detection;
            detection.hz = 0.0f;
            detection.clarity = 0.0f;
            detection.voiced = false;
            detection.midi = 0.0f;
            detection.cents = 0.0f;
            detection.rms = 0.0f;
            detection.analysed = false;
            if (inSpan)
            {
                // The span is the rendered pitch at this moment; 440 Hz is the analysis
                // grid of the spans, not the user's reference pitch.
                detection.hz = (float) (440.0 * std::pow (2.0, ((double) it->pitch - 69.0) / 12.0));
                detection.clarity = it->confidence;
                detection.voiced = true;
                detection.midi = it->pitch;
                working.fixedNote = it->notePitch;
            }
            else
            {
                working.amount = 0.0f;
            }

            corrector.setParams (working);
            const auto result = corrector.process (detection);

            const float period = detection.hz > 0.0f ? (float) (sampleRate / detection.hz)
                                                     : (float) (sampleRate / 200.0);
            const float glide = (params.periodDomain || params.retuneMs <= 0.5f) ? 0.0f : 8.0f;
            shifter.pushControl (consumed, period, result.ratio, result.active, glide, false, params.ultra, -1);
        }

        s->render (scratchChannels, 2, 0, f, k, true);
        std::copy (scratchChannels[0], scratchChannels[0] + k, monoFeed.begin());
        shifter.process (scratchChannels, 2, k, monoFeed.data());

        if (outPair != nullptr)
        {
            for (int j = 0; j < k; ++j)
            {
                wet = std::clamp (wet + step, 0.0f, 1.0f);
                for (int c = 0; c < 2; ++c)
                {
                    if (float* o = outPair[c])
                    {
                        float& y = o[outOffset + pos + j];
                        y = y + (scratchChannels[c][j] - y) * wet;
                    }
                }
            }
        }

        consumed += k;
        pos += k;
    }
}

//==============================================================================
ManualPlayback::ManualPlayback()
{
    for (auto& slot : readerSlots)
        slot.store (nullptr);
}

ManualPlayback::~ManualPlayback() = default;

std::shared_ptr<ManualPlayback::Refinement> ManualPlayback::prepareRefinement (double sampleRate)
{
    auto r = std::make_shared<Refinement>();
    r->sampleRate = sampleRate;
    r->hop = (int32_t) std::max<long> (1, std::lround (0.005 * sampleRate));
    r->scratch.setSize (2, chunkFrames);
    r->scratch.clear();
    r->shifter.prepare (sampleRate, chunkFrames, 2, 1000.0f);
    r->corrector.prepare (sampleRate, r->hop);
    return r;
}

void ManualPlayback::prepare (double sampleRate)
{
    auto next = prepareRefinement (sampleRate);
    if (refinement != nullptr)
        retiredRefinements.push_back (refinement);
    refinement = std::move (next);
    currentRefinement.exchange (refinement.get());
    releaseRetired();
}

void ManualPlayback::setSnapshot (std::shared_ptr<const RenderSnapshot> next)
{
    // One entry per snapshot: publishing the same render again must not grow the list.
    if (next != nullptr && std::find (retiredSnapshots.begin(), retiredSnapshots.end(), next) == retiredSnapshots.end())
        retiredSnapshots.push_back (next);

    const RenderSnapshot* prev = current.load();
    const uint32_t now = millisecondCounter();
    const uint32_t last = lastRenderMs.load();

    if (last != 0 && (uint32_t) (now - last) < 100u && prev != nullptr && next != nullptr && prev != next.get()
        && std::abs (next->sampleRate - prev->sampleRate) < 1.0e-6)
    {
        const int32_t length = fiveMsFrames (next->sampleRate);
        fadeFrom.exchange (prev);
        fadeLength.exchange (length);
        fadeStartMs.exchange (now);
        fadeRemaining.exchange (length);
    }
    else
    {
        fadeRemaining.exchange (0);
        fadeFrom.exchange (nullptr);
    }

    current.exchange (next.get());
    currentRate.exchange (next != nullptr ? next->sampleRate : 0.0);

    releaseRetired();
}

void ManualPlayback::releaseRetired()
{
    if (fadeRemaining.load() <= 0 || (uint32_t) (millisecondCounter() - fadeStartMs.load()) > 100u)
    {
        // A fade that has not finished within 100 ms is abandoned.
        fadeRemaining.exchange (0);
        fadeFrom.exchange (nullptr);
    }

    pruneRetiredSnapshots();

    if (! retiredRefinements.empty())
    {
        bool allEmpty = true;
        for (auto& slot : readerSlots)
            allEmpty = allEmpty && slot.load() == nullptr;
        if (allEmpty)
            retiredRefinements.clear();
    }
}

void ManualPlayback::pruneRetiredSnapshots()
{
    const RenderSnapshot* c = current.load();
    const RenderSnapshot* f = fadeFrom.load();
    std::array<const RenderSnapshot*, numReaderSlots> held {};
    for (size_t i = 0; i < held.size(); ++i)
        held[i] = readerSlots[i].load();

    retiredSnapshots.erase (std::remove_if (retiredSnapshots.begin(), retiredSnapshots.end(),
                                            [&] (const std::shared_ptr<const RenderSnapshot>& entry) {
                                                const auto* p = entry.get();
                                                return p != c && p != f
                                                       && std::find (held.begin(), held.end(), p) == held.end();
                                            }),
                            retiredSnapshots.end());
}

int ManualPlayback::claimSlot()
{
    for (int i = 0; i < numReaderSlots; ++i)
    {
        const RenderSnapshot* expected = nullptr;
        if (readerSlots[(size_t) i].compare_exchange_strong (expected, &claimedMarker))
            return i;
    }
    return -1;
}

const RenderSnapshot* ManualPlayback::publishInto (int slot, const SnapshotPointer& source)
{
    // Hazard announcement: the owner frees nothing it sees in a slot, so the value is
    // safe once the slot holds it and the source still agrees. A null value leaves the
    // claim marker in the slot: a slot that read null would count as free, a second
    // reader could claim it, and this reader's release would then wipe that reader's
    // announcement while it still plays from the snapshot.
    for (;;)
    {
        const RenderSnapshot* p = source.load();
        readerSlots[(size_t) slot].exchange (p != nullptr ? p : &claimedMarker);
        if (source.load() == p)
            return p;
    }
}

bool ManualPlayback::renderBlock (float* const* out, int numChannels, int numSamples, int64_t hostStart,
                                  double hostRate, const PlaybackPlacement& placement, bool playEdited,
                                  const quillo::dsp::CorrectionParams* liveParams, Refinement* refinementOverride)
{
    const int slot = claimSlot();
    if (slot < 0)
        return false;
    const RenderSnapshot* s = publishInto (slot, current);

    int fadeSlot = -1;
    const RenderSnapshot* f = nullptr;
    if (playEdited)
    {
        const uint32_t now = millisecondCounter();
        lastRenderMs.exchange (now != 0 ? now : 1u);
        const int64_t prevEnd = lastEndSample.exchange (hostStart + numSamples);

        // A fade survives only on gap-free playback.
        if (fadeRemaining.load() > 0 && (prevEnd != hostStart || (uint32_t) (now - fadeStartMs.load()) > 100u))
            fadeRemaining.exchange (0);

        if (fadeRemaining.load() > 0)
        {
            fadeSlot = claimSlot();
            if (fadeSlot >= 0)
                f = publishInto (fadeSlot, fadeFrom);
        }
    }

    if (midBlockHook != nullptr)
        midBlockHook (midBlockContext);

    bool result = false;
    const double tol = hostRate * 1.0e-6;
    if (s != nullptr && out != nullptr && numChannels > 0 && hostRate > 0.0
        && std::abs (hostRate - s->sampleRate) <= tol)
    {
        const int64_t startHost = std::llrint (hostRate * placement.timelineStart);
        const int64_t endHost = std::llrint ((placement.timelineStart + placement.duration) * hostRate);
        const int64_t from = std::max (startHost, hostStart);
        const int64_t to = std::min (hostStart + numSamples, endHost);

        if (to > from)
        {
            const int outOffset = (int) (from - hostStart);
            const int64_t srcFrame = from - startHost + std::llrint (hostRate * placement.sourceOffset);
            const int n = (int) (to - from);

            s->render (out, numChannels, outOffset, srcFrame, n, playEdited);

            if (f != nullptr && f != s && std::abs (f->sampleRate - s->sampleRate) <= tol)
            {
                const float length = (float) std::max<int32_t> (1, fadeLength.load());
                const int chans = std::min (numChannels, 2);
                float local[2][chunkFrames] = {};
                float* localChannels[2] = { local[0], local[1] };
                for (int pos = 0; pos < n;)
                {
                    const int32_t rem = fadeRemaining.load();
                    if (rem <= 0)
                        break;
                    const int k = std::min ({ chunkFrames, n - pos, (int) rem });
                    f->render (localChannels, chans, 0, srcFrame + pos, k, true);
                    for (int j = 0; j < k; ++j)
                    {
                        // The first faded frame is wholly the old snapshot.
                        const float g = 1.0f - (float) (rem - j) / length;
                        for (int c = 0; c < chans; ++c)
                        {
                            float& o = out[c][outOffset + pos + j];
                            const float old = local[c][j];
                            o = old + (o - old) * g;
                        }
                    }
                    fadeRemaining.fetch_sub (k);
                    pos += k;
                }
            }

            if (playEdited)
            {
                if (refinementOverride != nullptr)
                {
                    refinementOverride->apply (s, liveParams, out, numChannels, outOffset, srcFrame, n);
                }
                else if (Refinement* r = currentRefinement.load())
                {
                    // The player's own refinement belongs to one audio callback; a second
                    // reader that arrives meanwhile plays the block unrefined rather than
                    // corrupting its state.
                    if (! ownRefinementBusy.exchange (true))
                    {
                        r->apply (s, liveParams, out, numChannels, outOffset, srcFrame, n);
                        ownRefinementBusy.exchange (false);
                    }
                }
            }

            result = true;
        }
    }

    if (fadeSlot >= 0)
        readerSlots[(size_t) fadeSlot].exchange (nullptr);
    readerSlots[(size_t) slot].exchange (nullptr);
    return result;
}
} // namespace quillo::manual
