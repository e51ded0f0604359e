#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace quillo::host
{
// Keeps an audio device that is not clocked from running faster than real time. A sound card
// blocks its callback thread until it wants the next block; a null device ("type null" in
// ALSA) returns at once, so its thread would call the processor back to back and hold a whole
// core. The pacer sits among the device's callbacks and, only when the blocks delivered run
// more than `leadMs` ahead of the wall clock since the device started, waits for the clock to
// catch up. How far a clocked device runs ahead is what its buffer holds, so it is held only
// when that buffer is longer than the lead, and then the wait still leaves `leadMs` of audio
// queued: nothing under-runs. This is the one wait on the device's thread, and it happens only
// where no deadline exists to miss. Registered by the standalone program on its device manager.
class DevicePacer : public juce::AudioIODeviceCallback
{
public:
    DevicePacer();

    // Replaceable clock and wait, for tests: milliseconds, and a wait of the given milliseconds.
    std::function<double()> nowMs;
    std::function<void (double)> waitMs;

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override; // device thread
    void audioDeviceStopped() override;                                   // device thread
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override; // device thread

    // One block of `numSamples` at `sampleRate` was delivered: waits when the device runs ahead.
    void blockDelivered (int numSamples, double sampleRate); // device thread

    // How far ahead of the wall clock a device may deliver before it is held, and how far behind
    // it may fall before the schedule restarts (after a stall nothing is made up in a burst).
    static constexpr double leadMs = 250.0, restartBehindMs = 500.0;

private:
    double rate = 44100.0;
    double originMs = -1.0, deliveredMs = 0.0;
};
} // namespace quillo::host
