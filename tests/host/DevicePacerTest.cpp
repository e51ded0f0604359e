#include "host/DevicePacer.h"

#include <gtest/gtest.h>

using quillo::host::DevicePacer;

namespace
{
// A pacer on a fake clock: `clockedByDevice` advances the clock by each block's duration, as a
// sound card does; otherwise the clock moves only when the pacer waits.
struct FakePacer
{
    explicit FakePacer (bool clockedByDevice) : clocked (clockedByDevice)
    {
        pacer.nowMs = [this] { return now; };
        pacer.waitMs = [this] (double ms) { waited += ms; now += ms; };
    }
    void deliver (int blocks, int samples, double rate)
    {
        for (int i = 0; i < blocks; ++i)
        {
            if (clocked)
                now += 1000.0 * samples / rate;
            pacer.blockDelivered (samples, rate);
        }
    }
    bool clocked;
    double now = 1000.0, waited = 0.0;
    DevicePacer pacer;
};
} // namespace

TEST (DevicePacer, anUnclockedDeviceIsHeldToRealTime)
{
    FakePacer fake (false);
    fake.deliver (862, 512, 44100.0); // ten seconds of audio delivered at once
    const double audioMs = 862 * 512 * 1000.0 / 44100.0;
    EXPECT_NEAR (fake.now - 1000.0, audioMs - DevicePacer::leadMs, 12.0);
}

TEST (DevicePacer, aClockedDeviceIsNeverHeld)
{
    for (const auto& [samples, rate] : { std::pair { 32, 44100.0 }, { 512, 48000.0 }, { 4096, 192000.0 } })
    {
        FakePacer fake (true);
        fake.deliver (2000, samples, rate);
        EXPECT_EQ (fake.waited, 0.0) << samples << " samples at " << rate;
    }
}

TEST (DevicePacer, aStallIsNotMadeUpInABurst)
{
    FakePacer fake (true);
    fake.deliver (100, 512, 44100.0);
    fake.now += 2000.0; // the device stalled for two seconds
    fake.clocked = false;
    fake.deliver (40, 512, 44100.0); // then delivers quickly
    // Only what exceeds the lead over the restarted schedule is held back, not the stall.
    EXPECT_NEAR (fake.waited, 40 * 512 * 1000.0 / 44100.0 - DevicePacer::leadMs, 12.0);
}

TEST (DevicePacer, emptyBlocksAndNoRateAreIgnored)
{
    FakePacer fake (false);
    fake.pacer.blockDelivered (0, 44100.0);
    fake.pacer.blockDelivered (512, 0.0);
    EXPECT_EQ (fake.waited, 0.0);
}
