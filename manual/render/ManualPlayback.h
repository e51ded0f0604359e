#pragma once

#include "core/dsp/CorrectionParams.h"
#include "manual/render/RenderSnapshot.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace quillo::manual
{
// Where a session's take sits on the host's timeline.
struct TimelinePlacement
{
    juce::String regionId;
    juce::String sourceId;
    double timelineStartSeconds = 0.0;
    double sourceOffsetSeconds = 0.0;
    double durationSeconds = 0.0;
};

// Plays render snapshots on the audio thread without locks. Readers claim one of
// 16 slots and announce the snapshot they read there; the message thread frees a
// replaced snapshot only once no slot announces it.
class ManualPlayback
{
public:
    static constexpr int numReaderSlots = 16;

    ManualPlayback();
    ~ManualPlayback();

    // message thread: publishes a new snapshot (null clears) and frees what no reader holds.
    void setSnapshot (std::shared_ptr<const RenderSnapshot> snapshot);
    void collectGarbage(); // message thread

    // any thread: the rate of the snapshot in force, 0 when there is none.
    double snapshotRate() const { return currentRate.load (std::memory_order_acquire); }

    // audio thread: writes the part of [position, position + count) that the take covers.
    bool renderBlock (float* const* channels, int numChannels, int numSamples, int64_t hostPosition,
                      double sampleRate, const TimelinePlacement& placement, bool playEdits,
                      const quillo::dsp::CorrectionParams* live, void* refinement);

private:
    std::atomic<const RenderSnapshot*> current { nullptr };
    std::atomic<double> currentRate { 0.0 };
    std::array<std::atomic<bool>, numReaderSlots> claimed {};
    std::array<std::atomic<const RenderSnapshot*>, numReaderSlots> announced {};
    std::shared_ptr<const RenderSnapshot> owner;                 // keeps `current` alive
    std::vector<std::shared_ptr<const RenderSnapshot>> retired;  // replaced, maybe still read
};
} // namespace quillo::manual
