#include "core/QuilloAudioProcessor.h"

// The saved state: JUCE's binary XML of the "PARAMETERS" tree.
void QuilloAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void QuilloAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
