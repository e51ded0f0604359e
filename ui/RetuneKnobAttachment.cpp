/*
 * Splits one knob position into two host parameters and merges their values back into one
 * position. A knob move goes through sliderValueChanged to both attachments; a change from the
 * host arrives in the attachment callbacks, which store the value and set the knob with
 * showCombined. The updating flag joins the two paths: while the knob is writing, the callbacks
 * only store, so a half-written pair never moves the knob.
 */
#include "ui/RetuneKnobAttachment.h"

#include "core/Parameters.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
constexpr double knobMaximum = 220.0;
constexpr double defaultKnobValue = 180.0; // 20 ms

juce::RangedAudioParameter& parameterOf(juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}
} // namespace

RetuneKnobAttachment::RetuneKnobAttachment(juce::AudioProcessorValueTreeState& tree, juce::Slider& s)
    : slider (s),
      speedParameter (parameterOf (tree, paramId::retuneSpeed)),
      ultraParameter (parameterOf (tree, paramId::ultraRetune)),
      speedAttachment (speedParameter, [this] (float v) { speed = v; if (! updating) showCombined(); }),
      ultraAttachment (ultraParameter, [this] (float v) { ultra = v; if (! updating) showCombined(); })
{
    // The attachments report later changes only, so the starting values are read here, before
    // showCombined needs them.
    speed = speedParameter.convertFrom0to1 (speedParameter.getValue());
    ultra = ultraParameter.convertFrom0to1 (ultraParameter.getValue());

    slider.setRange (0.0, knobMaximum, 1.0);
    slider.setDoubleClickReturnValue (true, defaultKnobValue, juce::ModifierKeys::altModifier);
    slider.textFromValueFunction = [] (double v) { return textFromValue (v); };
    slider.valueFromTextFunction = [] (const juce::String& text) { return valueFromText (text); };
    slider.addListener (this);
    showCombined();
}

RetuneKnobAttachment::~RetuneKnobAttachment()
{
    // A gesture opened in sliderDragStarted has to be closed even when the knob goes away
    // mid-drag, or the host would go on treating both parameters as held.
    slider.removeListener (this);
    if (dragging)
    {
        speedAttachment.endGesture();
        ultraAttachment.endGesture();
    }
}

juce::String RetuneKnobAttachment::textFromValue(double value)
{
    // 180 gives 20 and reads "20 ms"; 205 gives -5 and reads "-5 Ultra".
    const auto n = 200 - (int) std::lround (value);
    return juce::String (n) + (n >= 0 ? " ms" : " Ultra");
}

double RetuneKnobAttachment::valueFromText(const juce::String& text)
{
    // Only the leading number counts and the unit is ignored: "20 ms" returns 180 and "-5 Ultra"
    // returns 205.
    return 200.0 - text.trim().getDoubleValue();
}

void RetuneKnobAttachment::showCombined()
{
    slider.setValue (effectiveRetuneSpeed (speed, ultra), juce::dontSendNotification);
}

void RetuneKnobAttachment::sliderValueChanged(juce::Slider*)
{
    const juce::ScopedValueSetter<bool> guard (updating, true);
    auto v = slider.getValue();
    v = std::isfinite (v) ? juce::jlimit (0.0, knobMaximum, v) : defaultKnobValue;
    // 150 is written as 150 and 0, 205 as 200 and 5.
    const auto newSpeed = (float) juce::jmin (v, 200.0);
    const auto newUltra = (float) juce::jmax (v - 200.0, 0.0);
    if (dragging)
    {
        speedAttachment.setValueAsPartOfGesture (newSpeed);
        ultraAttachment.setValueAsPartOfGesture (newUltra);
    }
    else
    {
        speedAttachment.setValueAsCompleteGesture (newSpeed);
        ultraAttachment.setValueAsCompleteGesture (newUltra);
    }
}

void RetuneKnobAttachment::sliderDragStarted(juce::Slider*)
{
    dragging = true;
    speedAttachment.beginGesture();
    ultraAttachment.beginGesture();
}

void RetuneKnobAttachment::sliderDragEnded(juce::Slider*)
{
    speedAttachment.endGesture();
    ultraAttachment.endGesture();
    dragging = false;
}
} // namespace quillo::ui
