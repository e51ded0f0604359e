#pragma once

#include "core/QuilloAudioProcessor.h"

#include <map>

// Reading and setting a processor's parameters in their own units, as the editor does.
namespace testparams
{
inline float valueOf (QuilloAudioProcessor& p, const char* id)
{
    auto* param = p.parameters.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

inline void setPlain (QuilloAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Every ranged parameter's plain value by identifier: two processors with equal maps sound
// the same.
inline std::map<juce::String, float> allValues (QuilloAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}
} // namespace testparams
