#include "ui/QuilloAudioProcessorEditor.h"

#include "core/QuilloAudioProcessor.h"

QuilloAudioProcessorEditor::QuilloAudioProcessorEditor (QuilloAudioProcessor& p)
    : juce::AudioProcessorEditor (p), generic (p)
{
    addAndMakeVisible (generic);
    setResizable (true, true);
    setSize (520, 640);
}

QuilloAudioProcessorEditor::~QuilloAudioProcessorEditor() = default;

void QuilloAudioProcessorEditor::resized()
{
    generic.setBounds (getLocalBounds());
}
