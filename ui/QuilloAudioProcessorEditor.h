#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuilloAudioProcessor;

// The plug-in's window. For now it shows every parameter through JUCE's generic editor.
class QuilloAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuilloAudioProcessorEditor (QuilloAudioProcessor& processor);
    ~QuilloAudioProcessorEditor() override;

    void resized() override;

private:
    juce::GenericAudioProcessorEditor generic;
};
