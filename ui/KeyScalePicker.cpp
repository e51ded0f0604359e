/*
 * Builds two groups of toggle cells, keys in four columns and scales in two, and reports a click
 * through onKey or onScale. The constructor fills both arrays before it calls setSize, because the
 * resized() that follows places the cells present by then. paint() takes the x of the SCALE
 * heading from the first scale cell, so it relies on that layout. The click handlers hold
 * references to the picker's arrays and callbacks, so the cells must not outlive them.
 */
#include "ui/KeyScalePicker.h"

#include "ui/QuilloLookAndFeel.h"

namespace quillo::ui
{
namespace
{
class PickerCell : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~PickerCell() override = default;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override
    {
        // Selection is tested before hover, so a selected cell keeps the accent colour under the
        // mouse.
        g.setColour (getToggleState() ? theme::accent : (highlighted ? theme::borderStrong : theme::border));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);
        getLookAndFeel().drawButtonText (g, *this, highlighted, down);
        if (hasKeyboardFocus (false))
            QuilloLookAndFeel::drawFocusRing (g, { 1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f }, 5.0f);
    }
};
} // namespace

void addCells(juce::Component& parent, juce::OwnedArray<juce::TextButton>& cells, const juce::StringArray& names,
              int selected, const juce::String& group, std::function<void(int)>& onPick)
{
    for (int i = 0; i < names.size(); ++i)
    {
        auto* cell = cells.add (new PickerCell (names[i]));
        cell->setTitle (group + ": " + names[i]);
        cell->setToggleState (i == selected, juce::dontSendNotification);
        cell->getProperties().set ("segment", true);
        cell->getProperties().set ("solidOn", true);
        // The callback member is read at click time: the caller assigns it after construction.
        cell->onClick = [&cells, &onPick, i] {
            // Exclusive selection is done by hand here, and without notification, so changing the
            // neighbours does not run their handlers.
            for (int j = 0; j < cells.size(); ++j)
                cells[j]->setToggleState (j == i, juce::dontSendNotification);
            if (onPick)
                onPick (i);
        };
        cell->setVisible (true);
        parent.addAndMakeVisible (cell);
    }
}

KeyScalePicker::KeyScalePicker(const juce::StringArray& keyNames, int selectedKey,
                               const juce::StringArray& scaleNames, int selectedScale)
{
    setTitle ("Key and scale");
    addCells (*this, keyCells, keyNames, selectedKey, "Key", onKey);
    addCells (*this, scaleCells, scaleNames, selectedScale, "Scale", onScale);
    // Rows are rounded up: 12 keys give (12 + 3) / 4 = 3 and 7 scales give (7 + 1) / 2 = 4, so the
    // height is 4 * 32 + 44 = 172.
    const auto keyRows = (keyNames.size() + 3) / 4;
    const auto scaleRows = (scaleNames.size() + 1) / 2;
    setSize (450, juce::jmax (keyRows, scaleRows) * 32 + 44);
}

KeyScalePicker::~KeyScalePicker() = default;

void KeyScalePicker::resized()
{
    // Key 5 falls in column 1, row 1, at x = 54 and y = 66.
    for (int i = 0; i < keyCells.size(); ++i)
        keyCells[i]->setBounds ((i % 4) * 40 + 14, (i / 4) * 32 + 34, 36, 28);
    for (int i = 0; i < scaleCells.size(); ++i)
        scaleCells[i]->setBounds ((i % 2) * 126 + 188, (i / 2) * 32 + 34, 122, 28);
}

void KeyScalePicker::paint(juce::Graphics& g)
{
    g.setColour (theme::textMuted);
    g.setFont (skinHeadingFont (10.5f));
    g.drawText ("KEY", juce::Rectangle<int> (14, 12, 60, 14), juce::Justification::centredLeft, true);
    const int scaleX = scaleCells.isEmpty() ? 0 : scaleCells[0]->getX();
    g.drawText ("SCALE", juce::Rectangle<int> (scaleX, 12, 60, 14), juce::Justification::centredLeft, true);
}
} // namespace quillo::ui
