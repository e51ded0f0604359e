/*
 * Runs a two-channel voice effect sample by sample: saturation feeds an exciter, whose output
 * feeds a widening stage. The caller prepares first, then calls advance() once per frame before
 * that frame's channels, because advance() moves the amount ramp and the modulation phase that
 * both channels read. The ramped amount is turned into gains only when it changes. Filters,
 * envelopes and delayed samples are kept per channel, while reset() clears them for both and
 * leaves the amount and its ramp alone.
 */
#include "core/dsp/VocalEnhancer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.28318530717958647692f;
constexpr float halfPi = 1.57079632679489661923f;

float gainFromDb (float db)
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

float envelopeCoefficient (double seconds, double rate)
{
    return (float) (1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

VocalEnhancer::VocalEnhancer() = default;

VocalEnhancer::Derived VocalEnhancer::derivedFor (float amount)
{
    const float a = std::clamp (amount, 0.0f, 1.0f);
    Derived d;
    // The band is added on top of the unfiltered signal, so unity is subtracted: at full amount
    // 4.3 dB is a gain of 1.64, and 0.64 is added.
    d.presenceGain = gainFromDb (4.3f * a) - 1.0f;
    d.airGain = gainFromDb (5.6f * a) - 1.0f;
    d.width = 0.9f * a * a;
    d.depth = 0.35f + 0.8f * a;
    d.drive = 0.3f * a;
    d.modulationHz = 0.18f + 0.17f * a;
    return d;
}

void VocalEnhancer::prepare (double sampleRate, float amount)
{
    rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    // Staying below half the sample rate keeps the tangent of the high-pass design finite and
    // positive at low rates.
    const double limitHz = 0.45 * rate;
    presenceHz = (float) std::min (limitHz, 3200.0);
    airHz = (float) std::min (limitHz, 10000.0);
    highPassHz = (float) std::min (limitHz, 800.0);

    // Both channels of a band share one set of coefficients.
    auto presenceCoefficients = juce::dsp::IIR::Coefficients<float>::makeBandPass (rate, presenceHz, 1.1f);
    auto airCoefficients = juce::dsp::IIR::Coefficients<float>::makeBandPass (rate, airHz, 0.8f);

    // Second-order Butterworth high-pass by the bilinear transform.
    const double k = std::tan (juce::MathConstants<double>::pi * highPassHz / rate);
    const double r = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    auto highPassCoefficients = new juce::dsp::IIR::Coefficients<float> (
        (float) r, (float) (-2.0 * r), (float) r, 1.0f, (float) (2.0 * r * (k * k - 1.0)),
        (float) ((1.0 - std::sqrt (2.0) * k + k * k) * r));

    const juce::dsp::ProcessSpec spec { rate, 1, 1 };
    for (auto& c : channels)
    {
        // Coefficients go in before prepare(), which sizes the filter state by their order; set
        // later, they would make the filter allocate while processing.
        c.presence.coefficients = presenceCoefficients;
        c.air.coefficients = airCoefficients;
        c.highPass.coefficients = highPassCoefficients;
        c.presence.prepare (spec);
        c.air.prepare (spec);
        c.highPass.prepare (spec);
    }

    baseDelay = (float) (0.0016 * rate);
    // 1.15 is the largest depth derivedFor() gives, so the longest modulated delay fits: at 44.1
    // kHz, 222.8 samples round up to 223, plus 4 spare for interpolation.
    const int maximumDelay = (int) std::ceil (std::exp (1.15) * 0.0016 * rate) + 4;
    delayLine.setMaximumDelayInSamples (maximumDelay);
    delayLine.prepare ({ rate, 1, (juce::uint32) numChannels });

    k5 = envelopeCoefficient (0.005, rate);
    k1 = envelopeCoefficient (0.001, rate);
    k40 = envelopeCoefficient (0.04, rate);
    kLow = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * std::min (limitHz, 7000.0) / rate));

    rampLength = (int) std::floor (0.1 * rate);
    amountCurrent = amountTarget = std::clamp (std::isfinite (amount) ? amount : 0.0f, 0.0f, 1.0f);
    rampRemaining = 0;
    amountStep = 0.0f;
    // Lies outside 0..1, so the first active advance() has to derive the gains.
    lastDerivedAmount = -1.0f;

    reset();
}

void VocalEnhancer::setTargetAmount (float amount)
{
    const float target = std::clamp (std::isfinite (amount) ? amount : 0.0f, 0.0f, 1.0f);
    // Repeating the same target must not restart a ramp that is under way.
    if (target == amountTarget)
        return;
    amountTarget = target;
    if (rampLength <= 0)
    {
        amountCurrent = target;
        rampRemaining = 0;
        return;
    }
    rampRemaining = rampLength;
    // Starts from the current amount, so a new target in mid-ramp causes no jump but takes the
    // full ramp time again.
    amountStep = (amountTarget - amountCurrent) / (float) rampLength;
}

void VocalEnhancer::advance()
{
    if (rampRemaining == 0 && amountTarget <= 0.0f)
    {
        // The ramp down has ended: one reset switches the stage off.
        if (active)
            reset();
        return;
    }

    active = true;
    if (rampRemaining > 0)
    {
        --rampRemaining;
        // The last step lands exactly on the target, free of the rounding gathered by the
        // additions.
        amountCurrent = rampRemaining == 0 ? amountTarget : amountCurrent + amountStep;
    }
    if (amountCurrent != lastDerivedAmount)
        recomputeDerived();

    phase += phaseIncrement;
    if (phase >= twoPi)
        phase -= twoPi;
}

void VocalEnhancer::recomputeDerived()
{
    const auto d = derivedFor (amountCurrent);
    presenceGain = d.presenceGain;
    airGain = d.airGain;
    width = d.width;
    depth = d.depth;
    drive = d.drive;
    phaseIncrement = (float) (twoPi * d.modulationHz / rate);
    lastDerivedAmount = amountCurrent;
}

float VocalEnhancer::processSample (int channel, float x)
{
    if (! active || channel < 0 || channel >= numChannels)
        return x;

    auto& c = channels[(size_t) channel];

    // Saturation: the low-passed difference between a soft-clipped copy and the input.
    c.saturation += kLow * (0.5f * std::tanh (2.0f * x) - x - c.saturation);
    // The curve has slope 1 at zero, so quiet input adds almost nothing; at 0.5 the difference is
    // about -0.12.
    const float x1 = x + drive * c.saturation;

    // Exciter: presence and air only while the air band carries little of the signal.
    const float e = c.presence.processSample (x1);
    const float f = c.air.processSample (x1);
    c.fullPower += k5 * (x1 * x1 - c.fullPower);
    c.airPower += k5 * (f * f - c.airPower);
    // An air-to-full level ratio up to 0.2 gives 1, 0.35 gives 0.5, and 0.5 or more gives 0. The
    // small constant prevents 0/0 in silence, which therefore reads as full need.
    const float need = std::clamp ((0.5f - std::sqrt (c.airPower / (c.fullPower + 1.0e-12f))) / 0.3f, 0.0f, 1.0f);
    // Falls within about 1 ms when sibilance arrives and recovers over about 40 ms.
    c.need += (need < c.need ? k1 : k40) * (need - c.need);
    const float x2 = x1 + (airGain * f + presenceGain * e) * c.need;

    // Width: the band above 800 Hz against its modulated copy, at constant power.
    const float v = c.highPass.processSample (x2);
    delayLine.pushSample (channel, v);
    const float offset = channel == 1 ? halfPi : 0.0f;
    const float limit = (float) (delayLine.getMaximumDelayInSamples() - 1);
    // The exponential makes the sweep symmetric as a ratio: depth 1.15 runs from about a third to
    // three times the base delay.
    const float d = std::min (baseDelay * std::exp (depth * std::sin (phase + offset)), limit);
    const float delayed = delayLine.popSample (channel, d);
    const float l = width * c.need;
    const float out = (v + l * delayed) / std::sqrt (1.0f + l * l) + (x2 - v);
    if (std::isfinite (out))
        return out;

    // An input beyond any real level overflowed the state: start the stage afresh
    // rather than let the overflow ring on.
    reset();
    // reset() has switched the stage off; without this, the frame's next channel would bypass it.
    active = true;
    return std::isfinite (x) ? std::clamp (x, -1.0e6f, 1.0e6f) : 0.0f;
}

void VocalEnhancer::reset()
{
    for (auto& c : channels)
    {
        c.presence.reset();
        c.air.reset();
        c.highPass.reset();
        c.fullPower = 0.0f;
        c.airPower = 0.0f;
        c.saturation = 0.0f;
        // Matches the value that silence settles at.
        c.need = 1.0f;
    }
    delayLine.reset();
    phase = 0.0f;
    active = false;
}
