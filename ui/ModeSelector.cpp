/*
 * Keeps three radio buttons and one parameter in step: a click writes the parameter as a complete
 * gesture, and the attachment's callback sets the toggle states and `selected` whatever caused the
 * change. paint() draws the highlight at indicatorX, which moves one step per advanceIndicator()
 * call, so the slide needs a caller with a frame clock.
 */
#include "ui/ModeSelector.h"

#include "ui/SkinPainter.h"

namespace quillo::ui
{
ModeSelector::ModeSelector(juce::RangedAudioParameter& mode, const theme::Motion& m)
    : motion (m),
      attachment (mode, [this] (float value) {
          // Rounded, then clamped to a valid index: 1.4 selects segment 1 and 5 selects segment 2.
          selected = juce::jlimit (0, 2, (int) std::lround (value));
          for (int i = 0; i < 3; ++i)
              segments[i].setToggleState (i == selected, juce::dontSendNotification);
          repaint();
      })
{
    const char* texts[] = { "Natural", "Balanced", "Hard" };
    for (int i = 0; i < 3; ++i)
    {
        auto& s = segments[i];
        s.setButtonText (texts[i]);
        s.getProperties().set ("segment", true);
        s.getProperties().set ("solidOn", true);
        s.setRadioGroupId (28894);
        s.setTitle (juce::String ("Mode: ") + texts[i]);
        s.setWantsKeyboardFocus (true);
        s.onClick = [this, i] { attachment.setValueAsCompleteGesture ((float) i); };
        addAndMakeVisible (s);
    }
    setTitle ("Correction mode");
    // Runs the callback once with the parameter's present value, so the right segment is lit
    // before the first change.
    attachment.sendInitialUpdate();
}

ModeSelector::~ModeSelector() = default;

void ModeSelector::resized()
{
    const int iw = juce::jmax (getWidth() - 4, 0);
    int remaining = iw;
    int x = 2;
    for (auto& s : segments)
    {
        // At a width of 304, iw is 300 and each segment is 98 wide, placed at x = 2, 102 and 202.
        const int w = juce::jmin ((iw - 4) / 3, remaining);
        s.setBounds (x, 2, w, juce::jmax (getHeight() - 4, 0));
        const int step = w + juce::jmin (remaining - w, 2);
        remaining -= step;
        x += step;
    }
}

bool ModeSelector::advanceIndicator()
{
    const auto target = (float) segments[selected].getX();
    const auto before = indicatorX;
    // A negative position means not placed yet, so the first call jumps instead of sliding in from
    // the edge.
    if (indicatorX < 0.0f || motion.reduceMotion)
        indicatorX = target;
    else
        indicatorX += (target - indicatorX) * theme::approachFactor (0.78f, motion.frameDelta);

    if (std::abs (indicatorX - before) > 0.05f)
    {
        repaint();
        return true;
    }
    return false;
}

void ModeSelector::paint(juce::Graphics& g)
{
    auto indicator = segments[0].getBounds().toFloat();
    if (indicatorX >= 0.0f)
        indicator.setX (indicatorX);

    const auto all = getLocalBounds().toFloat();
    const bool track = drawSpriteFrame (g, all, 3);
    const bool face = drawSpriteFrame (g, indicator, 0);
    if (track && face)
    {
        indicator = indicator.reduced (1.0f);
    }
    else
    {
        g.setColour (theme::windowBackground);
        g.fillRoundedRectangle (all, 7.0f);
        g.setColour (theme::border);
        g.drawRoundedRectangle (all.reduced (0.5f), 7.0f, 1.0f);
    }

    g.setColour (theme::accent.interpolatedWith (theme::borderStrong, motion.bypassFade));
    g.fillRoundedRectangle (indicator, 5.0f);
}
} // namespace quillo::ui
