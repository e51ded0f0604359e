#pragma once

#include "core/QuilloAudioProcessor.h"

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
} // namespace testparams
