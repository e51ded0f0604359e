#include "host/DevicePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using quillo::host::DevicePacer;

namespace
{
// A pacer on a fake clock that moves only when a simulated device takes time or the pacer waits.
struct FakeDevice
{
    FakeDevice()
    {
        pacer.nowMs = [this] { return now; };
        pacer.waitMs = [this] (double ms)
        {
            longestWait = std::max (longestWait, ms);
            waited += ms;
            ++waits;
            now += ms;
        };
    }

    // A sound card: it plays on its own clock, `ppm` fast against the wall clock, and asks for
    // each block once its buffer of `bufferMs` has room for it; block k must be back before the
    // card plays it. `stallMs (k)` is how late the callback thread wakes for block k (a busy
    // system); the blocks that fell due meanwhile then come back to back. Returns how many blocks came too late: dropouts.
    template <typename Stall>
    int clocked (double seconds, int samples, double rate, double ppm, double bufferMs, Stall stallMs)
    {
        const double blockMs = 1000.0 * samples / rate, speed = 1.0 + ppm * 1.0e-6;
        const double start = now;
        int late = 0;
        for (long k = 0; k * blockMs < seconds * 1000.0; ++k)
        {
            const double plays = start + bufferMs + k * blockMs / speed;
            now = std::max (now + processingMs, plays - bufferMs + stallMs (k));
            pacer.blockDelivered (samples, rate);
            late += now > plays ? 1 : 0;
        }
        return late;
    }
    int clocked (double seconds, int samples, double rate, double ppm, double bufferMs)
    {
        return clocked (seconds, samples, rate, ppm, bufferMs, [] (long) { return 0.0; });
    }

    // A device without a clock (a null sink): each callback follows the last at once.
    void unclocked (double seconds, int samples, double rate, double workMs = processingMs)
    {
        const double blockMs = 1000.0 * samples / rate;
        for (long k = 0; k * blockMs < seconds * 1000.0; ++k)
        {
            now += workMs;
            pacer.blockDelivered (samples, rate);
        }
    }

    static constexpr double processingMs = 0.05;
    double now = 1000.0, waited = 0.0, longestWait = 0.0;
    long waits = 0;
    DevicePacer pacer;
};

struct Card
{
    int samples;
    double rate, bufferMs;
};
const Card cards[] = { { 32, 44100.0, 2.2 }, { 512, 44100.0, 23.3 }, { 256, 48000.0, 16.0 },
                       { 4096, 192000.0, 85.4 }, { 1024, 48000.0, 1000.0 } };
} // namespace

TEST (DevicePacer, aClockedDeviceIsNeverHeldEvenWhenItsClockRunsFast)
{
    for (const auto& card : cards)
        for (const double ppm : { 0.0, 100.0, -100.0, 500.0 })
        {
            FakeDevice device;
            const double hours = card.samples < 256 ? 0.5 : 2.0;
            const int late = device.clocked (hours * 3600.0, card.samples, card.rate, ppm, card.bufferMs);
            EXPECT_EQ (device.waits, 0) << card.samples << " samples at " << card.rate << ", " << ppm << " ppm";
            EXPECT_EQ (late, 0) << card.samples << " samples at " << card.rate << ", " << ppm << " ppm";
            EXPECT_FALSE (device.pacer.isHolding());
        }
}

TEST (DevicePacer, aClockedDeviceThatStallsAndCatchesUpInBurstsIsNeverHeld)
{
    for (const auto& card : cards)
    {
        // Every block a little late, and now and then a stall of up to nine tenths of the
        // buffer, after which the callbacks that fell due come back to back.
        std::mt19937 random (7);
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        const double blockMs = 1000.0 * card.samples / card.rate;
        const auto stall = [&] (long)
        {
            const double u = unit (random);
            if (u < 2.0 * blockMs / 1000.0) // about two stalls a second
                return 0.9 * card.bufferMs * unit (random);
            return 0.1 * card.bufferMs * u;
        };
        FakeDevice device;
        const int late = device.clocked (1800.0, card.samples, card.rate, 100.0, card.bufferMs, stall);
        EXPECT_EQ (device.waits, 0) << card.samples << " samples at " << card.rate;
        EXPECT_EQ (late, 0) << card.samples << " samples at " << card.rate;
    }
}

TEST (DevicePacer, anUnclockedDeviceIsHeldToRealTime)
{
    // Light and heavy work per block: a null sink still runs far faster than real time.
    for (const double workMs : { 0.0, FakeDevice::processingMs, 4.0 })
    {
        FakeDevice device;
        const double start = device.now;
        device.unclocked (5.0, 512, 44100.0, workMs);
        EXPECT_TRUE (device.pacer.isHolding()) << workMs;
        // Judged over its first stretch, then held: from there on the wall clock keeps pace.
        const double judged = device.now;
        device.unclocked (600.0, 512, 44100.0, workMs);
        const double blockMs = 512 * 1000.0 / 44100.0;
        EXPECT_NEAR (device.now - judged, 600.0 * 1000.0, DevicePacer::probeMs + 2.0 * blockMs) << workMs;
        EXPECT_LT (judged - start, DevicePacer::judgedOverMs + 5000.0) << workMs;
        EXPECT_TRUE (device.pacer.isHolding()) << workMs;
        // Each wait short, under the device manager's lock: a block or two.
        EXPECT_LE (device.longestWait, 2.0 * blockMs) << workMs;
    }
}

TEST (DevicePacer, aHeldDeviceThatStallsIsNotMadeUpInABurst)
{
    FakeDevice device;
    device.unclocked (10.0, 512, 44100.0);
    ASSERT_TRUE (device.pacer.isHolding());
    device.now += 2000.0; // the system stalled for two seconds
    const double resumed = device.now;
    device.unclocked (10.0, 512, 44100.0);
    // Held to real time from where it resumed, not let run until it made up the stall.
    const double blockMs = 512 * 1000.0 / 44100.0;
    EXPECT_NEAR (device.now - resumed, 10000.0 - DevicePacer::leadMs, DevicePacer::probeMs + 2.0 * blockMs);
    EXPECT_GT (device.now - resumed, 10000.0 - 2000.0 + DevicePacer::leadMs);
}

TEST (DevicePacer, aDeviceThatStartsBlockingIsLetGoWithinTwoStretches)
{
    FakeDevice device;
    device.unclocked (10.0, 512, 44100.0);
    ASSERT_TRUE (device.pacer.isHolding());
    const double blockMs = 512 * 1000.0 / 44100.0;
    device.clocked ((2.0 * DevicePacer::judgedOverMs + 2.0 * blockMs) / 1000.0, 512, 44100.0, 0.0, 23.3);
    EXPECT_FALSE (device.pacer.isHolding());
    const long waitsBefore = device.waits;
    EXPECT_EQ (device.clocked (3600.0, 512, 44100.0, 100.0, 23.3), 0);
    EXPECT_EQ (device.waits, waitsBefore);
}

TEST (DevicePacer, emptyBlocksAndNoRateAreIgnored)
{
    FakeDevice device;
    for (int i = 0; i < 100000; ++i)
    {
        device.pacer.blockDelivered (0, 44100.0);
        device.pacer.blockDelivered (512, 0.0);
    }
    EXPECT_EQ (device.waits, 0);
    EXPECT_FALSE (device.pacer.isHolding());
}
