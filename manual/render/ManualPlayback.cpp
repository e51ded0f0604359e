#include "manual/render/ManualPlayback.h"

#include <cmath>

namespace quillo::manual
{
ManualPlayback::ManualPlayback()
{
    for (auto& c : claimed)
        c.store (false);
    for (auto& a : announced)
        a.store (nullptr);
    retired.reserve (8);
}

ManualPlayback::~ManualPlayback()
{
    current.store (nullptr);
}

void ManualPlayback::setSnapshot (std::shared_ptr<const RenderSnapshot> snapshot)
{
    if (owner != nullptr)
        retired.push_back (owner);
    owner = std::move (snapshot);
    currentRate.store (owner != nullptr ? owner->sampleRate : 0.0, std::memory_order_release);
    current.store (owner.get(), std::memory_order_seq_cst);
    collectGarbage();
}

void ManualPlayback::collectGarbage()
{
    for (auto it = retired.begin(); it != retired.end();)
    {
        bool inUse = false;
        for (auto& a : announced)
            inUse = inUse || a.load (std::memory_order_seq_cst) == it->get();
        it = inUse ? it + 1 : retired.erase (it);
    }
}

bool ManualPlayback::renderBlock (float* const* channels, int numChannels, int numSamples, int64_t hostPosition,
                                  double sampleRate, const TimelinePlacement& placement, bool playEdits,
                                  const quillo::dsp::CorrectionParams*, void*)
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return false;

    int slot = -1;
    for (int i = 0; i < numReaderSlots && slot < 0; ++i)
    {
        bool expected = false;
        if (claimed[(size_t) i].compare_exchange_strong (expected, true, std::memory_order_acq_rel))
            slot = i;
    }
    if (slot < 0)
        return false;

    const RenderSnapshot* snapshot = nullptr;
    for (;;)
    {
        snapshot = current.load (std::memory_order_seq_cst);
        announced[(size_t) slot].store (snapshot, std::memory_order_seq_cst);
        if (current.load (std::memory_order_seq_cst) == snapshot)
            break;
    }

    bool wrote = false;
    if (snapshot != nullptr && std::abs (snapshot->sampleRate - sampleRate) <= 1.0e-6 && sampleRate > 0.0)
    {
        const auto startSample = (int64_t) std::llround (placement.timelineStartSeconds * sampleRate);
        const auto takeLength = (int64_t) std::min<double> ((double) snapshot->lengthFrames(),
                                                            std::floor (placement.durationSeconds * sampleRate));
        const auto first = std::max<int64_t> (hostPosition, startSample);
        const auto last = std::min<int64_t> (hostPosition + numSamples, startSample + takeLength);
        if (last > first)
        {
            snapshot->render (channels, numChannels, (int) (first - hostPosition), first - startSample,
                              (int) (last - first), playEdits);
            wrote = true;
        }
    }

    announced[(size_t) slot].store (nullptr, std::memory_order_seq_cst);
    claimed[(size_t) slot].store (false, std::memory_order_release);
    return wrote;
}
} // namespace quillo::manual
