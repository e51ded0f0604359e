#include "host/DevicePacer.h"

#include <thread>

namespace quillo::host
{
DevicePacer::DevicePacer()
    : nowMs ([] { return juce::Time::getMillisecondCounterHiRes(); }),
      waitMs ([] (double ms) { std::this_thread::sleep_for (std::chrono::duration<double, std::milli> (ms)); })
{
}

void DevicePacer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    rate = device != nullptr && device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : 44100.0;
    originMs = -1.0;
    deliveredMs = 0.0;
}

void DevicePacer::audioDeviceStopped()
{
    originMs = -1.0;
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
    if (originMs < 0.0 || now - (originMs + deliveredMs) > restartBehindMs)
    {
        originMs = now;
        deliveredMs = 0.0;
    }
    deliveredMs += 1000.0 * numSamples / sampleRate;
    const double ahead = originMs + deliveredMs - now;
    if (ahead > leadMs)
        waitMs (ahead - leadMs);
}
} // namespace quillo::host
