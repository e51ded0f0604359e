#include "ui/QuilloLookAndFeel.h"

#include <algorithm>
#include <vector>

namespace quillo::ui
{
namespace
{
bool flag(const juce::Component& c, const char* name)
{
    return (bool) c.getProperties().getWithDefault (name, false);
}

bool isDisabled(const juce::Component& c)
{
    // isEnabled() is false when the component or any ancestor is disabled.
    return ! c.isEnabled();
}

juce::Colour accentFill(float fade) { return theme::accentTint.interpolatedWith (theme::neutralTint, fade); }
juce::Colour accentOutline(float fade) { return theme::accentBorder.interpolatedWith (theme::borderStrong, fade); }
} // namespace

QuilloLookAndFeel::QuilloLookAndFeel(const theme::Motion* m) : motion (m)
{
    applyThemeColours();
}

QuilloLookAndFeel::~QuilloLookAndFeel()
{
    stopBeingDefault();
}

namespace
{
// The product look-and-feels alive, newest last: the default is the newest one (message thread).
std::vector<QuilloLookAndFeel*>& defaultCandidates()
{
    static std::vector<QuilloLookAndFeel*> candidates;
    return candidates;
}
} // namespace

void QuilloLookAndFeel::becomeDefault()
{
    auto& candidates = defaultCandidates();
    candidates.erase (std::remove (candidates.begin(), candidates.end(), this), candidates.end());
    candidates.push_back (this);
    juce::LookAndFeel::setDefaultLookAndFeel (this);
}

void QuilloLookAndFeel::stopBeingDefault()
{
    auto& candidates = defaultCandidates();
    const auto found = std::find (candidates.begin(), candidates.end(), this);
    if (found == candidates.end())
        return;
    candidates.erase (found);
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel (candidates.empty() ? nullptr : candidates.back());
}

void QuilloLookAndFeel::applyThemeColours()
{
    setColourScheme (theme::lightAppearance ? getLightColourScheme() : getDarkColourScheme());

    using namespace juce;
    const std::pair<int, Colour> ids[] = {
        { ResizableWindow::backgroundColourId, theme::windowBackground },
        { ComboBox::textColourId, theme::text },
        { ComboBox::backgroundColourId, theme::surface },
        { ComboBox::outlineColourId, theme::border },
        { ComboBox::arrowColourId, theme::textMuted },
        { PopupMenu::backgroundColourId, theme::surface },
        { PopupMenu::textColourId, theme::text },
        { PopupMenu::headerTextColourId, theme::textMuted },
        { PopupMenu::highlightedBackgroundColourId, theme::accentTint },
        { PopupMenu::highlightedTextColourId, theme::accentText },
        { TextButton::textColourOffId, theme::text },
        { TextButton::textColourOnId, theme::accentText },
        { ToggleButton::textColourId, theme::text },
        { TextEditor::backgroundColourId, theme::windowBackground },
        { TextEditor::textColourId, theme::text },
        { TextEditor::outlineColourId, theme::border },
        { TextEditor::focusedOutlineColourId, theme::accent },
        { TextEditor::highlightColourId, theme::accentTint },
        { CaretComponent::caretColourId, theme::accent },
        { AlertWindow::backgroundColourId, theme::panelBackground },
        { AlertWindow::textColourId, theme::text },
        { AlertWindow::outlineColourId, theme::border },
        { TooltipWindow::backgroundColourId, theme::surface },
        { TooltipWindow::textColourId, theme::text },
        { TooltipWindow::outlineColourId, theme::border },
        { Label::textColourId, theme::text },
        // The file chooser and the device settings that JUCE builds itself.
        { ListBox::backgroundColourId, theme::surface },
        { ListBox::outlineColourId, theme::border },
        { ListBox::textColourId, theme::text },
        { DirectoryContentsDisplayComponent::highlightColourId, theme::accentTint },
        { DirectoryContentsDisplayComponent::textColourId, theme::text },
        { DirectoryContentsDisplayComponent::highlightedTextColourId, theme::accentText },
        { FileChooserDialogBox::titleTextColourId, theme::text },
        { FileBrowserComponent::currentPathBoxBackgroundColourId, theme::surface },
        { FileBrowserComponent::currentPathBoxTextColourId, theme::text },
        { FileBrowserComponent::currentPathBoxArrowColourId, theme::textMuted },
        { FileBrowserComponent::filenameBoxBackgroundColourId, theme::surface },
        { FileBrowserComponent::filenameBoxTextColourId, theme::text },
        { ScrollBar::thumbColourId, theme::scrollThumb },
        { ScrollBar::trackColourId, theme::scrollTrack },
        { DocumentWindow::textColourId, theme::text },
    };
    for (const auto& [id, colour] : ids)
        setColour (id, colour);
}

void QuilloLookAndFeel::drawPillBackground(juce::Graphics& g, juce::Rectangle<float> r, bool hover, bool down,
                                           bool accent, float fade, bool transparent, bool outlined)
{
    if (down)
        r = r.translated (0.0f, 1.0f);

    bool drawOutline = outlined;
    if (! transparent && outlined)
    {
        if (drawSpriteFrame (g, r, down ? 2 : (hover ? 1 : 0)))
        {
            if (accent)
            {
                g.setColour (accentFill (fade).withAlpha ((juce::uint8) 224));
                g.fillRoundedRectangle (r.reduced (1.0f), 5.0f);
                g.setColour (accentOutline (fade));
                g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
            }
            return;
        }
        // Without the sprite an idle raised pill is a plain gradient face.
        if (! (accent || hover || down))
            drawOutline = false;
    }
    else if (! transparent && ! outlined)
    {
        if (accent)
        {
            if (drawSpriteFrame (g, r.reduced (2.0f), down ? 2 : 0))
            {
                g.setColour (accentFill (fade).withAlpha ((juce::uint8) 224));
                g.fillRoundedRectangle (r.reduced (3.0f), 5.0f);
                g.setColour (accentOutline (fade));
                g.drawRoundedRectangle (r.reduced (2.5f), 6.0f, 1.0f);
                return;
            }
        }
        else
        {
            const float wash = down ? 0.02f : (hover ? 0.04f : 0.0f);
            if (wash > 0.0f)
            {
                g.setColour (theme::contrast.withAlpha (wash));
                g.fillRoundedRectangle (r.reduced (2.0f), 5.0f);
            }
            return;
        }
    }

    auto face = transparent ? juce::Colours::transparentBlack : theme::surface;
    auto outline = theme::border;
    if (accent)
    {
        face = accentFill (fade);
        outline = accentOutline (fade);
    }
    else if (hover || down)
    {
        face = theme::surfaceHover;
        outline = theme::borderStrong;
    }

    g.setGradientFill (juce::ColourGradient::vertical (face.brighter (0.025f), r.getY(),
                                                       face.darker (0.04f), r.getBottom()));
    g.fillRoundedRectangle (r, 6.0f);

    if (drawOutline)
    {
        g.setColour (outline);
        g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
        const float x1 = r.getX() + 6.0f, x2 = r.getRight() - 6.0f;
        if (x2 - x1 > 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (down ? 0.015f : 0.035f));
            g.fillRect (juce::Rectangle<float> (x1, std::round (r.getY() + 1.0f), x2 - x1, 1.0f));
        }
    }
}

void QuilloLookAndFeel::drawFocusRing(juce::Graphics& g, juce::Rectangle<float> r, float radius)
{
    g.setColour (theme::accent);
    g.drawRoundedRectangle (r.expanded (2.0f), radius + 2.0f, 2.0f);
}

void QuilloLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    if (! flag (button, "segment"))
    {
        const bool disabled = isDisabled (button);
        if (disabled)
            g.beginTransparencyLayer (0.4f);
        drawPillBackground (g, button.getLocalBounds().toFloat(), highlighted && ! disabled, down,
                            flag (button, "accentOn") && button.getToggleState(), bypassFade(),
                            flag (button, "transparent"), ! flag (button, "flat"));
        if (disabled)
            g.endTransparencyLayer();
    }

    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, { 1.0f, 1.0f, (float) button.getWidth() - 2.0f, (float) button.getHeight() - 2.0f }, 6.0f);
}

juce::Font QuilloLookAndFeel::getTextButtonFont(juce::TextButton& button, int)
{
    const auto height = (float) (double) button.getProperties().getWithDefault ("fontSize", 12.0);
    return makeSkinFont (typefaces->faces[flag (button, "bold") ? 2 : 0], height);
}

void QuilloLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const bool segment = flag (button, "segment");
    juce::Colour colour;
    if (button.getToggleState() && (flag (button, "accentOn") || segment))
    {
        colour = flag (button, "solidOn") ? juce::Colours::white
                                          : theme::accentText.interpolatedWith (theme::text, bypassFade());
    }
    else
    {
        colour = highlighted ? theme::text : (segment ? theme::textMuted : theme::text);
        if (flag (button, "dim") && ! highlighted)
            colour = theme::textMuted;
    }
    const bool disabled = isDisabled (button);
    if (disabled)
        colour = colour.withMultipliedAlpha (0.4f);

    const auto font = getTextButtonFont (button, button.getHeight());
    auto area = juce::Rectangle<int> (6, down ? 1 : 0, juce::jmax (button.getWidth() - 12, 0), button.getHeight());

    const int indicator = (int) button.getProperties().getWithDefault ("captureIndicator", 0);
    if (indicator == 1 || indicator == 2)
    {
        const auto zone = area.removeFromLeft (juce::jmin (area.getWidth(), 18)).toFloat();
        const auto box = juce::Rectangle<float> (8.0f, 8.0f)
                             .withCentre ({ zone.getCentreX(), button.getHeight() / 2.0f + (down ? 1.0f : 0.0f) });
        if (! drawIndicatorSprite (g, IndicatorKind::led, indicator == 2 ? 1.0f : 0.0f, box.expanded (3.0f),
                                   disabled ? 0.4f : 1.0f))
        {
            g.setColour (theme::accent.withMultipliedAlpha (disabled ? 0.4f : 1.0f));
            if (indicator == 2)
                g.fillRoundedRectangle (box, 1.0f);
            else
                g.fillEllipse (box);
        }
    }

    g.setColour (colour);
    g.setFont (font);
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.8f);
}

void QuilloLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto box = juce::Rectangle<float> (0.0f, button.getHeight() / 2.0f - 8.0f, 16.0f, 16.0f);
    const bool drawn = drawIndicatorSprite (g, IndicatorKind::tick, button.getToggleState() ? 1.0f : 0.0f, box, 1.0f);

    if (button.getToggleState())
    {
        if (! drawn)
        {
            g.setColour (theme::accent.interpolatedWith (theme::borderStrong, bypassFade()));
            g.fillRoundedRectangle (box, 4.0f);
        }
        juce::Path tick;
        tick.startNewSubPath (box.getX() + 4.0f, box.getY() + 8.0f);
        tick.lineTo (box.getX() + 7.0f, box.getY() + 11.0f);
        tick.lineTo (box.getX() + 12.5f, box.getY() + 4.5f);
        g.setColour (juce::Colours::white);
        g.strokePath (tick, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else if (! drawn)
    {
        g.setColour (highlighted ? theme::surfaceHover : theme::windowBackground);
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (highlighted ? theme::borderStrong : theme::border);
        g.drawRoundedRectangle (box.reduced (0.5f), 4.0f, 1.0f);
    }
    else if (highlighted)
    {
        g.setColour (theme::contrast.withAlpha ((juce::uint8) 13));
        g.fillRoundedRectangle (box, 4.0f);
    }

    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, box, 4.0f);

    g.setColour (theme::text.withMultipliedAlpha (isDisabled (button) ? 0.4f : 1.0f));
    g.setFont (makeSkinFont (typefaces->faces[0], 12.0f));
    // A label longer than its column wraps onto a second line rather than being cut off.
    g.drawFittedText (button.getButtonText(), juce::Rectangle<int> (24, 0, juce::jmax (button.getWidth() - 24, 0), button.getHeight()),
                      juce::Justification::centredLeft, 2, 1.0f);
}

void QuilloLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.fillAll (theme::surface);
    g.setColour (theme::border);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font QuilloLookAndFeel::getPopupMenuFont()
{
    return makeSkinFont (typefaces->faces[0], 13.0f);
}

void QuilloLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    const bool hover = box.isMouseOver (true);
    const auto r = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);
    if (! drawSpriteFrame (g, r, hover ? 1 : 0))
    {
        g.setColour (hover ? theme::surfaceHover : theme::surface);
        g.fillRoundedRectangle (r, 6.0f);
        if (hover)
        {
            g.setColour (theme::borderStrong);
            g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
        }
    }

    const auto arrowZone = juce::Rectangle<float> ((float) width - 22.0f, 0.0f, 22.0f, (float) height);
    drawSkinIcon (g, dropdown, juce::Rectangle<float> (10.0f, 10.0f).withCentre (arrowZone.getCentre()), theme::textMuted);

    if (box.hasKeyboardFocus (true))
        drawFocusRing (g, { 1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f }, 6.0f);
}

juce::Font QuilloLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return makeSkinFont (typefaces->faces[0], 13.0f);
}

void QuilloLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (4, 0, box.getWidth() - 26, box.getHeight());
    label.setFont (getComboBoxFont (box));
    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);
}

void QuilloLookAndFeel::drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (theme::surface);
    g.fillPath (path);
    g.setColour (theme::border);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
} // namespace quillo::ui

namespace quillo::ui
{
juce::AlertWindow* QuilloLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                        const juce::String& button1, const juce::String& button2,
                                                        const juce::String& button3, juce::MessageBoxIconType iconType,
                                                        int numButtons, juce::Component* associatedComponent)
{
    auto* window = juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                           associatedComponent);
    // The window would otherwise take the default look-and-feel, whoever asked for it.
    window->setLookAndFeel (this);
    return window;
}

void QuilloLookAndFeel::drawAlertIcon(juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area,
                                      const juce::Font& glyphFont)
{
    if (type == juce::MessageBoxIconType::NoIcon)
        return;
    const bool warning = type == juce::MessageBoxIconType::WarningIcon;
    const auto face = warning ? theme::amber : type == juce::MessageBoxIconType::QuestionIcon ? theme::accent : theme::textMuted;
    juce::Path badge;
    if (warning)
    {
        badge.addTriangle (area.getCentreX(), area.getY() + 1.0f, area.getRight(), area.getBottom() - 2.0f, area.getX(),
                           area.getBottom() - 2.0f);
        badge = badge.createPathWithRoundedCorners (4.0f);
    }
    else
        badge.addEllipse (area);
    g.setColour (face);
    g.fillPath (badge);

    g.setColour (juce::Colours::white);
    g.setFont (glyphFont.withHeight (area.getHeight() * (warning ? 0.55f : 0.62f)));
    const auto glyphArea = warning ? area.withTrimmedTop (area.getHeight() * 0.22f) : area;
    g.drawText (warning ? "!" : type == juce::MessageBoxIconType::QuestionIcon ? "?" : "i", glyphArea,
                juce::Justification::centred, false);
}

void QuilloLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                     juce::TextLayout& textLayout)
{
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    // The window keeps an 80-px column for the icon; the badge sits inside it.
    const bool icon = alert.getAlertType() != juce::MessageBoxIconType::NoIcon;
    drawAlertIcon (g, alert.getAlertType(), alertIconArea(), makeSkinFont (typefaces->faces[2], 20.0f));

    const auto iconSpace = icon ? 80 : 0;
    const juce::Rectangle<int> textBounds (iconSpace, 24, alert.getWidth() - iconSpace - (icon ? 16 : 0),
                                           alert.getHeight() - getAlertWindowButtonHeight() - 20);
    // The layout was coloured when the window laid it out; redraw it in the palette's text colour.
    for (int i = 0; i < textLayout.getNumLines(); ++i)
        for (auto* run : textLayout.getLine (i).runs)
            run->colour = alert.findColour (juce::AlertWindow::textColourId);
    textLayout.draw (g, textBounds.toFloat());
}

juce::Font QuilloLookAndFeel::getAlertWindowTitleFont()
{
    return makeSkinFont (typefaces->faces[2], 15.0f);
}

juce::Font QuilloLookAndFeel::getAlertWindowMessageFont()
{
    return makeSkinFont (typefaces->faces[0], 13.0f);
}

juce::Font QuilloLookAndFeel::getAlertWindowFont()
{
    return makeSkinFont (typefaces->faces[0], 12.5f);
}
} // namespace quillo::ui
