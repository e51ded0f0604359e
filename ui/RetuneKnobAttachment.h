#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillo::ui
{
// Binds the Retune knob to "retuneSpeed" (0..200 ms) and "ultraRetune" (0..20) as one
// 0..220 scale: 0 reads "200 ms", 200 reads "0 ms" and 220 reads "-20 Ultra". Ultra only
// counts while the speed is at its fastest. Message thread only.
class RetuneKnobAttachment : public juce::Slider::Listener
{
public:
    RetuneKnobAttachment(juce::AudioProcessorValueTreeState& tree, juce::Slider& slider);
    ~RetuneKnobAttachment() override;

    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    static juce::String textFromValue(double value);
    static double valueFromText(const juce::String& text);

    juce::Slider& slider;
    float speed = 0.0f;
    float ultra = 0.0f;
    bool updating = false;
    bool dragging = false;

private:
    void showCombined();

    juce::RangedAudioParameter& speedParameter;
    juce::RangedAudioParameter& ultraParameter;
    juce::ParameterAttachment speedAttachment;
    juce::ParameterAttachment ultraAttachment;
};
} // namespace quillo::ui
