// A plug-in that reports what JUCE's VST3 wrapper hands it, built with the same wrapper as
// Tessivo: each block's output is silence except, on channel 0, the play position (samples,
// quarter notes, last bar start) and its parameter's value in the block's first four
// samples, and on channel 1 the note number of each MIDI event at the event's own sample.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
class WrapperProbeProcessor : public juce::AudioProcessor
{
public:
    WrapperProbeProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo())
                                    .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
        addParameter (level = new juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.0f));
    }

    const juce::String getName() const override { return "Tessivo Wrapper Probe"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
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
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::AudioParameterFloat* level = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WrapperProbeProcessor();
}
