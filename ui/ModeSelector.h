#pragma once

#include "ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// Three segments ("Natural", "Balanced", "Hard") bound to the correction-mode
// parameter, with a sliding indicator under the selected one. Message thread only.
class ModeSelector : public juce::Component
{
public:
    ModeSelector(juce::RangedAudioParameter& mode, const theme::Motion& motion);
    ~ModeSelector() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // One frame of the indicator's slide towards the selected segment; returns true
    // (after repainting) when it moved visibly.
    bool advanceIndicator();

    const theme::Motion& motion;
    juce::TextButton segments[3];
    juce::ParameterAttachment attachment;
    int selected = 1;
    float indicatorX = -1.0f;
};
} // namespace quillo::ui
