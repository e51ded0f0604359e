#pragma once

#include "ui/ButtonWidgets.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quillo::ui
{
// Holds the pitch display's place in the Auto page and takes the calls the main view
// makes on it (style, scale notes, note clicks, right click). It draws the dial's ring
// and the notes of the scale. Message thread only.
class AnalyserStandIn : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit AnalyserStandIn(const theme::Motion& motion);
    ~AnalyserStandIn() override;

    void resetAuraState() {}
    void resetTrailHistory() {}
    // 12-bit mask of absolute pitch classes and the root key; repaints on change.
    void setScaleNotes(int mask, int rootKey);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    // The pitch class (0..11) of the note ring at a local point, -1 elsewhere.
    int noteAt(juce::Point<float> p) const;

    const theme::Motion& motion;
    std::function<void(int)> onNoteClick;
    std::function<void()> onRightClick;
    int style = -1;          // 0 classic, 1 blue aura, 2 3-D dial
    bool noteButtonsShown = false;
    int scaleMask = 4095;
    int key = 0;
};

// Holds the settings overlay's place: a hidden full-size panel that Escape hides.
class SettingsStandIn : public OverlayPanel
{
public:
    SettingsStandIn();
    void paint(juce::Graphics&) override;
    std::function<void()> onSettingsChanged;
};
} // namespace quillo::ui
