#include "host/DevicePacer.h"

#include <thread>

namespace quillo::host
{
DevicePacer::DevicePacer()
    : nowMs ([] { return juce::Time::getMillisecondCounterHiRes(); }),
      waitMs ([] (double ms) { std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (ms)); })
{
}

void DevicePacer::restart()
{
    unclocked = false;
    lastReturnMs = -1.0;
    stretchAudioMs = stretchOwnMs = 0.0;
    originMs = -1.0;
    deliveredMs = 0.0;
}

void DevicePacer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    rate = device != nullptr && device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : 44100.0;
    restart();
}

void DevicePacer::audioDeviceStopped()
{
    restart();
}

void DevicePacer::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                    int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The device manager mixes its callbacks' outputs; this one adds nothing.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
    blockDelivered (numSamples, rate);
}

void DevicePacer::blockDelivered (int numSamples, double sampleRate)
{
    if (numSamples <= 0 || ! (sampleRate > 0.0))
        return;
    const double now = nowMs();
    const double blockMs = 1000.0 * numSamples / sampleRate;

    // The device's own time since this callback last returned: its blocking, and the work of
    // the other callbacks, but none of the pacer's waits.
    if (lastReturnMs >= 0.0)
    {
        const double ownMs = juce::jmax (0.0, now - lastReturnMs);
        if (! unclocked)
        {
            stretchOwnMs += ownMs;
            stretchAudioMs += blockMs;
            if (stretchAudioMs >= judgedOverMs)
            {
                unclocked = stretchOwnMs < unclockedShare * stretchAudioMs;
                originMs = -1.0;
                stretchAudioMs = stretchOwnMs = 0.0;
            }
        }
        else
        {
            // Held, a device that has a clock would never block (the pacer's waits end when
            // it wants its next block): each stretch begins with a probe the pacer does not
            // hold, over which such a device blocks on its own once its buffer is full.
            if (stretchAudioMs < probeMs)
            {
                stretchOwnMs += ownMs;
                if (stretchAudioMs + blockMs >= probeMs && stretchOwnMs >= unclockedShare * (stretchAudioMs + blockMs))
                    unclocked = false;
            }
            stretchAudioMs += blockMs;
            if (! unclocked || stretchAudioMs >= judgedOverMs)
                stretchAudioMs = stretchOwnMs = 0.0;
        }
    }

    bool waited = false;
    if (unclocked)
    {
        if (originMs < 0.0 || now - (originMs + deliveredMs) > restartBehindMs)
        {
            originMs = now;
            deliveredMs = 0.0;
        }
        deliveredMs += blockMs;
        const double ahead = originMs + deliveredMs - now;
        const bool probing = stretchAudioMs > 0.0 && stretchAudioMs < probeMs;
        if (ahead > leadMs && ! probing)
        {
            // At most two blocks at a time: what a probe ran ahead is taken back over the next
            // blocks, never in one long wait under the device manager's callback lock.
            waitMs (juce::jmin (ahead - leadMs, 2.0 * blockMs));
            waited = true;
        }
    }
    // The wait is the pacer's own, not the device's: it is left out of the next measure.
    lastReturnMs = waited ? nowMs() : now;
}
} // namespace quillo::host
