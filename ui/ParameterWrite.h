#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillo::ui
{
// A programmatic write of one parameter in its own units, as one complete host gesture:
// begin, set (snapped through the parameter's range), end. An unknown id is ignored.
// Message thread.
inline void writeParameter(juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plainValue)
{
    auto* parameter = tree.getParameter (id);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    const auto snapped = range.snapToLegalValue (juce::jlimit (range.start, range.end, plainValue));
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (snapped));
    parameter->endChangeGesture();
}

// A parameter's current value in its own units; 0 for an unknown id. Message thread.
inline float parameterValue(const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* parameter = tree.getParameter (id);
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
}
} // namespace quillo::ui
