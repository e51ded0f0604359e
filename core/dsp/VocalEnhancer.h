#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// The "godMode" stage of the output chain. One amount A in 0..1 drives three effects on
// each channel: a soft saturation whose harmonics are low-passed, an exciter that adds
// presence (3.2 kHz) and air (10 kHz) only while the voice lacks high-frequency energy,
// and a widening stage that mixes the band above 800 Hz with a copy delayed by about
// 1.6 ms and modulated in quadrature between the two channels. At A = 0 the stage is
// switched off and its state cleared, so the signal passes bit-exactly.
class VocalEnhancer
{
public:
    static constexpr int numChannels = 2;

    VocalEnhancer();

    // Allocates; not on the audio thread. `amount` is the "godMode" value / 100.
    void prepare (double sampleRate, float amount);

    // audio thread: the amount to ramp to over 100 ms, clamped to 0..1.
    void setTargetAmount (float amount);

    // audio thread: once per sample frame, before the channels of that frame.
    void advance();

    // audio thread: one sample of one channel (0 or 1); x unchanged while inactive.
    float processSample (int channel, float x);

    // Clears every filter, the delay line and the envelopes without allocating.
    void reset();

    bool isActive() const { return active; }
    // audio thread: off and not ramping, so advance() and processSample() change nothing
    bool isIdle() const { return ! active && rampRemaining == 0 && amountTarget <= 0.0f; }
    float currentAmount() const { return amountCurrent; }
    float targetAmount() const { return amountTarget; }
    // Samples the delay line can delay by (227 at 44.1 kHz).
    int maximumDelaySamples() const { return delayLine.getMaximumDelayInSamples(); }
    float presenceCentreHz() const { return presenceHz; }
    float airCentreHz() const { return airHz; }

    // The values the amount gives, for inspection.
    struct Derived
    {
        float presenceGain = 0.0f; // added linear gain of the 3.2 kHz band
        float airGain = 0.0f;      // added linear gain of the 10 kHz band
        float width = 0.0f;
        float depth = 0.35f;
        float drive = 0.0f;
        float modulationHz = 0.18f;
    };
    static Derived derivedFor (float amount);

private:
    using Filter = juce::dsp::IIR::Filter<float>;

    struct Channel
    {
        Filter presence, air, highPass;
        float fullPower = 0.0f; // P
        float airPower = 0.0f;  // Q
        float need = 1.0f;      // n
        float saturation = 0.0f; // s
    };

    void recomputeDerived();

    std::array<Channel, numChannels> channels;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;

    double rate = 44100.0;
    float presenceHz = 3200.0f, airHz = 10000.0f, highPassHz = 800.0f;

    float amountCurrent = 0.0f, amountTarget = 0.0f, amountStep = 0.0f;
    int rampRemaining = 0, rampLength = 4410;
    float lastDerivedAmount = -1.0f;

    float presenceGain = 0.0f, airGain = 0.0f, width = 0.0f, depth = 0.35f, drive = 0.0f;
    float phaseIncrement = 0.0f;

    float baseDelay = 70.56f;
    float k5 = 0.0f, k1 = 0.0f, k40 = 0.0f, kLow = 0.0f;
    float phase = 0.0f;
    bool active = false;
};
