#pragma once

// Drives a processor as a host does: a bus layout for the material, prepareToPlay,
// fixed-size blocks and a play head that rolls with them. Used by the render tool,
// the benchmarks and the tests.

#include "core/QuilloAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>

namespace quillo::tools
{
// A transport that plays from a position and advances by each block.
class RollingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setTimeInSamples (positionSamples);
        info.setTimeInSeconds ((double) positionSamples / sampleRate);
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        const double quarterNotes = (double) positionSamples / sampleRate * bpm / 60.0;
        info.setPpqPosition (quarterNotes);
        info.setPpqPositionOfLastBarStart (std::floor (quarterNotes / 4.0) * 4.0);
        return info;
    }

    void advance (int samples)
    {
        if (playing)
            positionSamples += samples;
    }

    double sampleRate = 44100.0;
    int64_t positionSamples = 0;
    double bpm = 120.0;
    bool playing = true;
    bool hasPosition = true;
};

// Sets a parameter from its text: a number in the parameter's own units (dB, %, ms, the
// index of a choice, 0 or 1 for a switch), or one of the parameter's own value texts.
inline juce::Result setParameter (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    juce::RangedAudioParameter* target = nullptr;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                target = ranged;
    if (target == nullptr)
        return juce::Result::fail ("There is no parameter called \"" + id + "\".");

    const auto trimmed = text.trim();
    const bool numeric = trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789+-.eE");
    float normalised = 0.0f;
    if (numeric)
    {
        const float value = (float) trimmed.getDoubleValue();
        const auto range = target->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            return juce::Result::fail ("The value " + trimmed + " is outside the range of \"" + id + "\" ("
                                       + juce::String (range.start) + " to " + juce::String (range.end) + ").");
        normalised = target->convertTo0to1 (value);
    }
    else
    {
        normalised = target->getValueForText (trimmed);
    }
    target->beginChangeGesture();
    target->setValueNotifyingHost (normalised);
    target->endChangeGesture();
    return juce::Result::ok();
}

// Parameters as the tool takes them: "id=value".
inline juce::Result setParameterAssignment (juce::AudioProcessor& processor, const juce::String& assignment)
{
    if (! assignment.containsChar ('='))
        return juce::Result::fail ("The setting \"" + assignment + "\" is not of the form parameterId=value.");
    return setParameter (processor, assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                         assignment.fromFirstOccurrenceOf ("=", false, false));
}

// Gives the processor a mono or stereo layout, prepares it and installs the play head.
inline bool prepareProcessor (juce::AudioProcessor& processor, RollingPlayHead& head, int numChannels,
                              double sampleRate, int blockSize, bool offline)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return false;
    head.sampleRate = sampleRate;
    processor.setPlayHead (&head);
    processor.setNonRealtime (offline);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

// Runs one block in place and moves the play head on.
inline void processBlock (juce::AudioProcessor& processor, RollingPlayHead& head, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    head.advance (block.getNumSamples());
}

struct RenderSettings
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool offline = true;
    bool compensateLatency = true; // drop the reported latency at the start, as a host does
};

// Renders the whole input through the processor. With latency compensation the output is
// as long as the input and aligned with it.
inline juce::AudioBuffer<float> render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                        const RenderSettings& settings, int* latencyOut = nullptr)
{
    RollingPlayHead head;
    const int channels = juce::jlimit (1, 2, input.getNumChannels());
    const int block = std::max (1, settings.blockSize);
    if (! prepareProcessor (processor, head, channels, settings.sampleRate, block, settings.offline))
        return {};

    const int latency = settings.compensateLatency ? std::max (0, processor.getLatencySamples()) : 0;
    if (latencyOut != nullptr)
        *latencyOut = processor.getLatencySamples();

    const int inputLength = input.getNumSamples();
    const int total = inputLength + latency;
    juce::AudioBuffer<float> output (channels, inputLength);
    output.clear();
    juce::AudioBuffer<float> chunk (channels, block);

    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        chunk.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            const int copy = std::max (0, std::min (n, inputLength - start));
            chunk.clear (c, 0, n);
            if (copy > 0)
                chunk.copyFrom (c, 0, input, std::min (c, input.getNumChannels() - 1), start, copy);
        }
        processBlock (processor, head, chunk);
        for (int i = 0; i < n; ++i)
        {
            const int t = start + i - latency;
            if (t >= 0 && t < inputLength)
                for (int c = 0; c < channels; ++c)
                    output.setSample (c, t, chunk.getSample (c, i));
        }
    }
    processor.releaseResources();
    return output;
}
} // namespace quillo::tools
