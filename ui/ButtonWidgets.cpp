/*
 * Draws the buttons of the view, and hides an overlay panel on Escape. Each paintButton works from
 * the current size and state: background first, then icon and text laid out from the left and
 * right edges, and the focus ring last so that nothing covers it. Except in the switch, whose
 * track stays put, a pressed button moves its content down by one pixel through dy. Sprite helpers
 * return whether they drew anything, and a false result leads to a plainer drawing. The setters
 * store new text, update the accessible title and ask for a repaint.
 */
#include "ui/ButtonWidgets.h"

#include "ui/QuilloLookAndFeel.h"

namespace quillo::ui
{
namespace
{
void raisedPill(juce::Graphics& g, juce::Button& b, bool highlighted, bool down)
{
    QuilloLookAndFeel::drawPillBackground (g, b.getLocalBounds().toFloat(), highlighted, down, false, 0.0f, false, true);
}

// The ring is inset by one pixel on each side. The false argument means that focus on a child
// component does not count.
void focusRing(juce::Graphics& g, juce::Component& c)
{
    if (c.hasKeyboardFocus (false))
        QuilloLookAndFeel::drawFocusRing (g, { 1.0f, 1.0f, (float) c.getWidth() - 2.0f, (float) c.getHeight() - 2.0f }, 6.0f);
}

// face is used as an index without a check; the callers here pass 0 or 2.
juce::Font font(int face, float height)
{
    return makeSkinFont (skinTypefaces()[(size_t) face], height);
}

// The dropdown chevron 12 px from the right edge; returns the width left for text.
float drawChevron(juce::Graphics& g, const juce::Component& c, float dy)
{
    // At a width of 200 this gives 176 and the function returns 166. Text that starts at x = 12
    // then ends at 178, exactly where the chevron begins. The limits keep the result at 0 or above
    // on narrow buttons.
    auto w = juce::jmax ((float) c.getWidth() - 24.0f, 0.0f);
    const auto chevron = juce::jmin (w, 10.0f);
    drawSkinIcon (g, dropdown, { (float) c.getWidth() - 12.0f - 10.0f, c.getHeight() / 2.0f - 5.0f + dy, 10.0f, 10.0f },
                  theme::textMuted);
    return w - chevron;
}
} // namespace

//==============================================================================
IconButton::IconButton(const juce::String& name, int iconId) : juce::Button (name), icon (iconId)
{
    // Most shapes of this button show no text, so the name also serves as accessible title and
    // tooltip.
    setTitle (name);
    setTooltip (name);
    setWantsKeyboardFocus (true);
}

IconButton::~IconButton() = default;

void IconButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float dy = down ? 1.0f : 0.0f;
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool disabled = ! isEnabled();
    raisedPill (g, *this, highlighted, down);
    auto colour = highlighted ? theme::text : theme::textMuted;
    if (disabled)
        colour = colour.withMultipliedAlpha (0.4f);

    bool iconDone = false;
    // Strictly more than twice as wide as high: 61 x 30 gets the labelled form, 60 x 30 does not.
    if (icon == search && w > 2.0f * h)
    {
        // The colours of the search outline are fixed, not palette entries.
        juce::ColourGradient outline (theme::searchOutlineRed, 0.0f, 0.0f, theme::searchOutlineViolet, w, 0.0f, false);
        outline.addColour (0.33, theme::searchOutlineAmber);
        outline.addColour (0.66, theme::searchOutlineTeal);
        g.setGradientFill (outline);
        g.setOpacity (disabled ? 0.3f : (highlighted ? 1.0f : 0.8f));
        // Insetting by half of the 1.5 stroke puts its outer edge on the button's bounds instead
        // of being cut off there.
        g.drawRoundedRectangle ({ 0.75f, dy + 0.75f, w - 1.5f, h - 1.5f }, 6.0f, 1.5f);
        g.setOpacity (1.0f);

        const auto m = juce::jmin (w, h);
        // For a 120 x 30 button, m is 30: the cap covers x 8 to 28, and the text runs from 32 to
        // 112, leaving 8 pixels on the right.
        const juce::Rectangle<float> cap (8.0f, dy + 5.0f, juce::jmax (m - 10.0f, 0.0f), juce::jmax (h - 10.0f, 0.0f));
        if (! drawButtonCap (g, cap, highlighted && ! disabled))
            drawSkinIcon (g, search, juce::Rectangle<float> (14.0f, 14.0f).withCentre (cap.getCentre()), theme::text);

        g.setColour (colour);
        g.setFont (font (2, 12.5f));
        g.drawText (getName(), juce::Rectangle<float> (m + 2.0f, dy, juce::jmax (juce::jmax (w - m - 2.0f, 0.0f) - 8.0f, 0.0f), h),
                    juce::Justification::centred, true);
        // This branch has drawn its own icon, so the shared icon drawing below must be skipped.
        iconDone = true;
    }
    else if (icon == search)
    {
        // If the cap cannot be drawn, iconDone stays false and the plain icon below takes its
        // place.
        iconDone = drawButtonCap (g, juce::Rectangle<float> (22.0f, 22.0f).withCentre ({ w / 2.0f, h / 2.0f + dy }),
                                  highlighted && ! disabled);
    }

    if (! iconDone)
        drawSkinIcon (g, icon, juce::Rectangle<float> (14.0f, 14.0f).withCentre ({ w / 2.0f, h / 2.0f + dy }), colour);

    focusRing (g, *this);
}

//==============================================================================
PresetButton::PresetButton() : juce::Button ("Preset")
{
    setTitle ("Preset");
}

PresetButton::~PresetButton() = default;

void PresetButton::setPresetName(const juce::String& name, const juce::String& newTag)
{
    // Both strings start empty, so a first call with two empty strings changes nothing and the
    // title stays "Preset".
    if (name == presetName && newTag == tag)
        return;
    presetName = name;
    tag = newTag;
    setTitle ("Preset: " + name);
    repaint();
}

void PresetButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float dy = down ? 1.0f : 0.0f;
    const auto h = (float) getHeight();
    raisedPill (g, *this, highlighted, down);

    // Space is handed out from the right: chevron, gap, tag, then the name gets the rest. A width
    // of 200 leaves 166, then 160, then 100 for the name. At a width of 100 the tag takes the last
    // 60 and the name gets nothing.
    auto w = drawChevron (g, *this, dy);
    w -= juce::jmin (w, 6.0f);

    const auto t = juce::jmin (w, 60.0f);
    g.setColour (theme::textMuted);
    g.setFont (font (0, 11.0f));
    {
        // A tag wider than its box is clipped, not shortened.
        juce::Graphics::ScopedSaveState state (g);
        const juce::Rectangle<float> tagBox (w + 12.0f - t, dy, t, h);
        g.reduceClipRegion (tagBox.toNearestIntEdges());
        g.drawText (tag, tagBox, juce::Justification::centredRight, true);
    }
    w -= t;

    g.setColour (theme::text);
    g.setFont (font (0, 13.0f));
    g.drawText (presetName, juce::Rectangle<float> (12.0f, dy, w, h), juce::Justification::centredLeft, true);

    focusRing (g, *this);
}

//==============================================================================
BypassButton::BypassButton(const theme::Motion& m) : juce::Button ("Bypass"), motion (m) {}

BypassButton::~BypassButton() = default;

void BypassButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float dy = down ? 1.0f : 0.0f;
    const auto h = (float) getHeight();
    // A toggled-on button keeps the highlighted face even without the mouse over it.
    QuilloLookAndFeel::drawPillBackground (g, getLocalBounds().toFloat(), highlighted || getToggleState(), down,
                                           false, 0.0f, false, true);

    const juce::Rectangle<float> box (12.0f, h / 2.0f - 6.0f + dy, 12.0f, 12.0f);
    // The icon follows the fade while the label follows the toggle state, so the text changes at
    // once and the icon gradually. The fade is read only while painting, so a new value needs a
    // repaint to show.
    const auto fade = motion.bypassFade;
    if (! drawIndicatorSprite (g, IndicatorKind::power, 1.0f - fade, box.expanded (3.0f), 1.0f))
        drawSkinIcon (g, power, box, theme::accent.interpolatedWith (theme::textMuted, fade));

    g.setColour (theme::text);
    g.setFont (font (0, 12.0f));
    const auto textX = box.getRight() + 6.0f;
    g.drawText (label(), juce::Rectangle<float> (textX, dy, juce::jmax ((float) getWidth() - textX, 0.0f), h),
                juce::Justification::centredLeft, true);

    focusRing (g, *this);
}

//==============================================================================
SwitchButton::SwitchButton() = default;

SwitchButton::~SwitchButton() = default;

void SwitchButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    // The track keeps its size and is centred, however large the button is.
    const auto track = juce::Rectangle<float> (24.0f, 13.0f).withCentre (getLocalBounds().toFloat().getCentre());
    const bool on = getToggleState();
    if (! drawIndicatorSprite (g, IndicatorKind::toggleSwitch, on ? 1.0f : 0.0f,
                               { track.getX() - 2.0f, track.getY() - 1.5f, 28.0f, 16.0f }, 1.0f))
    {
        g.setColour (on ? theme::accent : (highlighted ? theme::borderStrong : theme::border));
        g.fillRoundedRectangle (track, 6.5f);
        g.setColour (on ? juce::Colours::white : theme::textMuted);
        // The knob is 9 wide in a track of 24, so offsets of 2 and 13 leave the same margin of 2
        // at either end.
        g.fillEllipse (track.getX() + (on ? 13.0f : 2.0f), track.getY() + 2.0f, 9.0f, 9.0f);
    }
    else if (highlighted)
    {
        // The sprite call is not told about the highlight, so a faint veil of alpha 13 out of 255
        // is laid over it.
        g.setColour (theme::contrast.withAlpha ((juce::uint8) 13));
        g.fillRoundedRectangle (track, 6.5f);
    }

    if (hasKeyboardFocus (false))
        QuilloLookAndFeel::drawFocusRing (g, track, 6.5f);
}

//==============================================================================
KeyScaleButton::KeyScaleButton() : juce::Button ("Key and scale") {}

KeyScaleButton::~KeyScaleButton() = default;

void KeyScaleButton::setKeyScale(const juce::String& key, const juce::String& scale)
{
    // Skipping unchanged values avoids needless repaints when the same key and scale are set
    // again.
    if (key == keyName && scale == scaleName)
        return;
    keyName = key;
    scaleName = scale;
    setTitle ("Key and scale: " + key + " " + scale);
    repaint();
}

void KeyScaleButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float dy = down ? 1.0f : 0.0f;
    const auto h = (float) getHeight();
    raisedPill (g, *this, highlighted, down);
    const auto w = drawChevron (g, *this, dy);

    const auto keyFont = font (2, 13.5f);
    // The key takes its text width plus a gap of 8, but no more than w, so the scale's width w - a
    // cannot go negative. With w = 166 and a key 10 wide, the scale starts at 30 and gets 148.
    const auto a = juce::jmin (w, keyFont.getStringWidthFloat (keyName) + 8.0f);
    // The comparison is case-sensitive, so the dimming depends on callers passing exactly this
    // spelling.
    g.setColour (scaleName == "Chromatic" ? theme::textDim : theme::text);
    g.setFont (keyFont);
    g.drawText (keyName, juce::Rectangle<float> (12.0f, dy, a, h), juce::Justification::centredLeft, true);

    g.setColour (theme::textSoft);
    g.setFont (font (0, 13.5f));
    g.drawText (scaleName, juce::Rectangle<float> (12.0f + a, dy, w - a, h), juce::Justification::centredLeft, true);

    focusRing (g, *this);
}

//==============================================================================
bool OverlayPanel::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with Shift, Ctrl or Alt held returns false like other keys, which lets the parent
    // component handle it. True marks the key as used, and the panel is only hidden, not deleted.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        setVisible (false);
        return true;
    }
    return false;
}
} // namespace quillo::ui
