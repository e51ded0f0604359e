#include "core/QuilloAudioProcessor.h"

// The block callback. For now: input gain, the latency-aligned dry path, output gain
// and the bypass cross-fade; the correction engine joins later.
void QuilloAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (2, buffer.getNumChannels());
    for (int ch = numChannels; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
    if (numSamples <= 0 || numChannels <= 0 || maxBlock <= 0)
        return;

    inputGainSmoother.setTargetValue (gainFromDb (load (raw.inputGain)));
    outputGainSmoother.setTargetValue (gainFromDb (load (raw.outputGain)));
    bypassSmoother.setTargetValue (load (raw.bypass) >= 0.5f ? 1.0f : 0.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const float inGain = inputGainSmoother.getNextValue();
        const float outGain = outputGainSmoother.getNextValue();
        const float bypassAmount = bypassSmoother.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            const float x = std::isfinite (data[i]) ? data[i] : 0.0f;
            const float delayed = dryDelay.getSample (ch, dryDelayIndex);
            dryDelay.setSample (ch, dryDelayIndex, x);
            const float wet = delayed * inGain * outGain;
            data[i] = wet + (delayed - wet) * bypassAmount;
        }
        if (numChannels == 1)
            dryDelay.setSample (1, dryDelayIndex, 0.0f);
        if (++dryDelayIndex >= dryDelayLength)
            dryDelayIndex = 0;
    }
    samplesProcessed += numSamples;
}
