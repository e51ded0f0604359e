#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace quillo::host
{
// Keeps an audio device that is not clocked from running faster than real time. A sound card
// blocks its callback thread until it wants the next block; a null device ("type null" in
// ALSA) returns at once, so its thread would call the processor back to back and hold a whole
// core. A sound card's clock is not the system's (one 100 ppm fast gains a second in under
// three hours), so the pacer never compares a device with the wall clock to decide whether to
// hold it: it looks at how long the device itself takes between the pacer's return and its next
// callback. Over `judgedOverMs` of audio, a device that took less than `unclockedShare` of that
// time is not clocked: even a card that stalled and then refilled its buffer back to back gains
// no more than that buffer over the wall clock, far less than the half of `judgedOverMs` that
// would be needed. Only such a device is held to real time, `leadMs` ahead of the wall clock; a
// clocked one is never waited on. The pacer's own waits are left out of what it measures, and a
// held device is measured again at the start of every stretch, left free for `probeMs`: one
// that turns out to block on its own then is let go of. This is the one wait
// on the device's thread, and it happens only where no deadline exists to miss. Registered by
// the standalone program on its device manager.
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

    // One block of `numSamples` at `sampleRate` was delivered: waits when the device is not
    // clocked and runs ahead of the wall clock.
    void blockDelivered (int numSamples, double sampleRate); // device thread

    // Whether the last stretch showed the device not to be clocked (it is then held).
    bool isHolding() const noexcept { return unclocked; } // device thread, tests

    // The stretch of audio over which a device is judged, and the share of its duration under
    // which the device's own time between callbacks shows it not to be clocked.
    static constexpr double judgedOverMs = 4000.0, unclockedShare = 0.5;
    // The start of each stretch over which a held device is not held: one that blocks on its
    // own for `unclockedShare` of it is let go of.
    static constexpr double probeMs = 1000.0;
    // How far ahead of the wall clock a held device may deliver, and how far behind it may fall
    // before its schedule restarts (after a stall nothing is made up in a burst).
    static constexpr double leadMs = 250.0, restartBehindMs = 500.0;

private:
    void restart();

    double rate = 44100.0;
    bool unclocked = false;
    double lastReturnMs = -1.0, stretchAudioMs = 0.0, stretchOwnMs = 0.0;
    double originMs = -1.0, deliveredMs = 0.0;
};
} // namespace quillo::host
