#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quillo::ui
{
// Appends one selectable cell per name to `cells` and `parent`; clicking a cell
// selects it alone within its group, then calls onPick with its index.
void addCells(juce::Component& parent, juce::OwnedArray<juce::TextButton>& cells, const juce::StringArray& names,
              int selected, const juce::String& group, std::function<void(int)>& onPick);

// The key and scale grid shown in a call-out box from the key/scale button.
// Message thread only.
class KeyScalePicker : public juce::Component
{
public:
    KeyScalePicker(const juce::StringArray& keyNames, int selectedKey,
                   const juce::StringArray& scaleNames, int selectedScale);
    ~KeyScalePicker() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    std::function<void(int)> onKey;
    std::function<void(int)> onScale;
    juce::OwnedArray<juce::TextButton> keyCells;
    juce::OwnedArray<juce::TextButton> scaleCells;
};
} // namespace quillo::ui
