// A plug-in that reports what JUCE's VST3 wrapper hands it, built with the same wrapper as
// Tessivo: each block's output is silence except, on channel 0, the play position (samples,
// quarter notes, last bar start) and its parameter's value in the block's first four
// samples, and on channel 1 the note number of each MIDI event at the event's own sample.
#include "plugin/reference/PlainTestProcessor.h"

namespace
{
class WrapperProbeProcessor : public PlainTestProcessor
{
public:
    WrapperProbeProcessor() : PlainTestProcessor ("Tessivo Wrapper Probe", true)
    {
        addParameter (level = new juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.0f));
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        buffer.clear();
        const int n = buffer.getNumSamples();
        auto* position = buffer.getWritePointer (0);
        auto* events = buffer.getWritePointer (1);
        if (n >= 4)
        {
            if (auto* head = getPlayHead())
                if (const auto info = head->getPosition())
                {
                    position[0] = (float) info->getTimeInSamples().orFallback (-1);
                    position[1] = (float) info->getPpqPosition().orFallback (-1.0);
                    position[2] = (float) info->getPpqPositionOfLastBarStart().orFallback (-1.0);
                }
            position[3] = level->get();
        }
        for (const auto event : midi)
            if (event.samplePosition >= 0 && event.samplePosition < n)
                events[event.samplePosition] = (float) event.getMessage().getNoteNumber();
        midi.clear();
    }
    using PlainTestProcessor::processBlock;

private:
    juce::AudioParameterFloat* level = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WrapperProbeProcessor();
}
