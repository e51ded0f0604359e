// A plug-in that does nothing, built with the same JUCE and VST3 wrapper as Tessivo: what a
// host sees it do on the audio thread is what JUCE's wrapper itself does each block.
#include "plugin/reference/PlainTestProcessor.h"

namespace
{
class ReferenceProcessor : public PlainTestProcessor
{
public:
    ReferenceProcessor() : PlainTestProcessor ("Tessivo Probe Reference", false) {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using PlainTestProcessor::processBlock;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ReferenceProcessor();
}
