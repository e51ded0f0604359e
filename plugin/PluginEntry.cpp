/*
 * Creates the processor for JUCE's plugin wrapper; the caller owns it.
 */
#include "core/QuilloAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuilloAudioProcessor();
}
