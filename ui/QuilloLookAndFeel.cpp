/*
 * Paints buttons, toggles, combo boxes, menus, call-outs, alert windows, tooltips and title-bar
 * buttons from the colours in `theme`. Those colours arrive by two routes: the paint methods read
 * many of them from `theme` directly, while applyThemeColours copies others into JUCE's colour ids
 * and so has to run again when the palette changes. Buttons choose their variant through named
 * component properties such as "segment", "flat" or "accentOn". Pills, combo boxes, tick boxes and
 * the capture indicator first try a sprite and fall back to vector drawing when the sprite call
 * returns false. The instances share one list that decides which of them is JUCE's default.
 * Tooltip text is broken into lines here first, and the same layout then serves for both measuring
 * and painting.
 */
#include "ui/QuilloLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quillo::ui
{
namespace
{
// A property that was never set reads as false, so a button without properties gets the plain
// raised style.
bool flag(const juce::Component& c, const char* name)
{
    return (bool) c.getProperties().getWithDefault (name, false);
}

bool isDisabled(const juce::Component& c)
{
    // isEnabled() is false when the component or any ancestor is disabled.
    return ! c.isEnabled();
}

// A fade of 0 gives the full accent colour and 1 the neutral one; values between blend the two.
// Callers pass bypassFade(), so accented controls lose their colour as it rises.
juce::Colour accentFill(float fade) { return theme::accentTint.interpolatedWith (theme::neutralTint, fade); }
juce::Colour accentOutline(float fade) { return theme::accentBorder.interpolatedWith (theme::borderStrong, fade); }
} // namespace

// Fills the colour ids at once, so the instance is usable straight away. It does not become JUCE's
// default until becomeDefault() is called.
QuilloLookAndFeel::QuilloLookAndFeel(const theme::Motion* m) : motion (m)
{
    applyThemeColours();
}

// Leaves the candidate list before the object goes. Otherwise the list would keep a dangling
// pointer, which a later stopBeingDefault() on another instance could install as the default.
QuilloLookAndFeel::~QuilloLookAndFeel()
{
    stopBeingDefault();
}

namespace
{
// The product look-and-feels alive, newest last: the default is the newest one (message thread).
std::vector<QuilloLookAndFeel*>& defaultCandidates()
{
    // Built on first use, so it does not depend on the initialisation order of statics in other
    // translation units.
    static std::vector<QuilloLookAndFeel*> candidates;
    return candidates;
}
} // namespace

void QuilloLookAndFeel::becomeDefault()
{
    auto& candidates = defaultCandidates();
    // Removing the old entry first keeps each instance in the list at most once, which
    // stopBeingDefault relies on because it erases a single entry. With [A, B], calling this on A
    // gives [B, A].
    candidates.erase (std::remove (candidates.begin(), candidates.end(), this), candidates.end());
    candidates.push_back (this);
    juce::LookAndFeel::setDefaultLookAndFeel (this);
}

// Hands the default back to the newest instance that remains. With [A, B], removing B makes A the
// default, while removing A leaves B in place. An instance that never became the default, or has
// already left, is not found and nothing changes.
void QuilloLookAndFeel::stopBeingDefault()
{
    auto& candidates = defaultCandidates();
    const auto found = std::find (candidates.begin(), candidates.end(), this);
    if (found == candidates.end())
        return;
    candidates.erase (found);
    // A default installed by someone else in the meantime is left alone. With no candidate
    // remaining, nullptr returns JUCE to its own built-in look-and-feel.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel (candidates.empty() ? nullptr : candidates.back());
}

void QuilloLookAndFeel::applyThemeColours()
{
    // The scheme has to come first: setting it makes JUCE reset the widget colour ids from the
    // scheme, which would wipe out the palette entries set below.
    setColourScheme (theme::lightAppearance ? getLightColourScheme() : getDarkColourScheme());

    using namespace juce;
    // The values are copied, so these ids keep the old palette until this method runs again. Ids
    // that are not listed keep the colour the scheme gave them.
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

namespace
{
// A title-bar button of the window's own frame: the face is the title bar's colour and the
// glyph the palette's; under the mouse the two swap, as JUCE's own buttons do.
class TitleBarButton : public juce::Button
{
public:
    // The shapes may use any coordinate range, since painting scales them to the button. A button
    // without a second state passes the same shape twice.
    TitleBarButton (const juce::String& name, int type, juce::Path normal, juce::Path toggled)
        : juce::Button (name), buttonType (type), normalShape (std::move (normal)), toggledShape (std::move (toggled))
    {
    }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        // Grey is the fallback for a button whose look-and-feel is not a QuilloLookAndFeel. The
        // real colour is looked up on each paint, so a repaint is enough to follow a change of
        // appearance.
        auto face = juce::Colours::grey;
        if (auto* look = dynamic_cast<QuilloLookAndFeel*> (&getLookAndFeel()))
            face = look->titleBarColour();
        auto glyph = QuilloLookAndFeel::titleBarGlyphColour (buttonType);
        // The window disables its buttons while it is not the active one: they dim a little
        // but stay readable, since a click there still closes or minimises it.
        if (! isEnabled())
            glyph = glyph.interpolatedWith (face, 0.2f);
        else if (down)
            glyph = glyph.interpolatedWith (face, 0.25f);
        // Swapping after the dimming keeps the blend relative to the real title-bar colour. For a
        // button that is pressed under the mouse, the face becomes 75 % glyph colour and 25 % bar
        // colour, and the glyph takes the bar colour.
        if (highlighted)
            std::swap (face, glyph);
        g.fillAll (face);
        g.setColour (glyph);
        // JUCE's document window toggles its maximise button while it is full screen, which
        // selects the second shape.
        const auto& shape = getToggleState() ? toggledShape : normalShape;
        // The glyph sits in a centred square of 40 % of the button's height: at 30 px high, 9 px
        // come off each side and 12 px remain. The fit below keeps proportions, otherwise the flat
        // minimise stroke would be stretched into a block.
        const auto box = juce::Justification (juce::Justification::centred)
                             .appliedToRectangle (juce::Rectangle<int> (getHeight(), getHeight()), getLocalBounds())
                             .toFloat()
                             .reduced ((float) getHeight() * 0.3f);
        g.fillPath (shape, shape.getTransformToScaleToFit (box, true));
    }

private:
    int buttonType;
    juce::Path normalShape, toggledShape;
};
} // namespace

juce::Colour QuilloLookAndFeel::titleBarColour()
{
    // Read from the colour scheme rather than from a colour id. It is the colour JUCE's V4
    // look-and-feel fills a title bar with, so the buttons blend into the bar.
    return getCurrentColourScheme().getUIColour (ColourScheme::widgetBackground);
}

juce::Colour QuilloLookAndFeel::titleBarGlyphColour(int buttonType)
{
    // Accented text, amber and muted text keep at least 4.5:1 against the title bar in both
    // appearances (JUCE's own red and amber on the dark bar are below 2:1).
    switch (buttonType)
    {
        case juce::DocumentWindow::closeButton: return theme::accentText;
        case juce::DocumentWindow::minimiseButton: return theme::amber;
        default: return theme::textMuted;
    }
}

// Returns a new button that the caller owns. Its shapes are drawn in a unit square, so the stroke
// thickness is a fraction of the glyph size. Button types not handled here go to the V4
// implementation.
juce::Button* QuilloLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // The same shapes as JUCE's, a little bolder so that the thin strokes keep their colour.
    constexpr float thickness = 0.18f;
    juce::Path shape;
    if (buttonType == juce::DocumentWindow::closeButton)
    {
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness);
        return new TitleBarButton ("close", buttonType, shape, shape);
    }
    if (buttonType == juce::DocumentWindow::minimiseButton)
    {
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new TitleBarButton ("minimise", buttonType, shape, shape);
    }
    if (buttonType == juce::DocumentWindow::maximiseButton)
    {
        shape.addLineSegment ({ 0.5f, 0.0f, 0.5f, 1.0f }, thickness);
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        // Shown while the window is full screen: the open outline of a rear window with a front
        // window over its lower right corner. The 0 to 145 coordinates have no meaning in pixels,
        // since painting scales the path to fit.
        juce::Path fullscreen;
        fullscreen.startNewSubPath (45.0f, 100.0f);
        fullscreen.lineTo (0.0f, 100.0f);
        fullscreen.lineTo (0.0f, 0.0f);
        fullscreen.lineTo (100.0f, 0.0f);
        fullscreen.lineTo (100.0f, 45.0f);
        fullscreen.addRectangle (45.0f, 45.0f, 100.0f, 100.0f);
        // paintButton fills its shapes, so the line has to be turned into its stroked outline
        // here, or the glyph would come out as solid blocks. JUCE allows source and destination to
        // be the same path.
        juce::PathStrokeType (30.0f).createStrokedPath (fullscreen, fullscreen);
        return new TitleBarButton ("maximise", buttonType, shape, fullscreen);
    }
    return juce::LookAndFeel_V4::createDocumentWindowButton (buttonType);
}

// Draws one of three kinds of pill. A raised one (outlined, not transparent) uses the sprite
// frame. A flat one shows nothing when idle, a faint wash under the mouse and a full face when
// accented. A transparent one has no idle face but still takes the accent or hover colours. When a
// sprite is missing, the raised and the accented flat kinds fall through to the gradient face at
// the end.
void QuilloLookAndFeel::drawPillBackground(juce::Graphics& g, juce::Rectangle<float> r, bool hover, bool down,
                                           bool accent, float fade, bool transparent, bool outlined)
{
    // A pressed pill moves down by one pixel as a whole; drawButtonText moves the label by the
    // same amount, so the two stay aligned.
    if (down)
        r = r.translated (0.0f, 1.0f);

    // A copy, because the raised pill may drop its outline below when it is idle and has no
    // sprite.
    bool drawOutline = outlined;
    if (! transparent && outlined)
    {
        // The frames are 0 for idle, 1 for hover and 2 for pressed; pressed wins when both apply.
        if (drawSpriteFrame (g, r, down ? 2 : (hover ? 1 : 0)))
        {
            if (accent)
            {
                // An alpha of 224 out of 255, about 88 %, lets the relief of the sprite show
                // through the accent colour.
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
            // The flat accent pill is inset by 2 px, so the insets below are those of the raised
            // pill plus 2: 3 instead of 1 for the fill, 2.5 instead of 0.5 for the outline. Hover
            // does not change the frame here.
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
            // An idle flat pill has a wash of 0 and paints nothing, so whatever lies behind it
            // stays visible. Pressing weakens the hover wash from 4 % to 2 %.
            const float wash = down ? 0.02f : (hover ? 0.04f : 0.0f);
            if (wash > 0.0f)
            {
                g.setColour (theme::contrast.withAlpha (wash));
                g.fillRoundedRectangle (r.reduced (2.0f), 5.0f);
            }
            return;
        }
    }

    // Starting values for an idle pill. Accent takes precedence over hover and press, and either
    // one replaces the transparent face as well.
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

    // brighter() and darker() leave alpha unchanged, so a transparent idle face stays invisible
    // through the gradient.
    g.setGradientFill (juce::ColourGradient::vertical (face.brighter (0.025f), r.getY(),
                                                       face.darker (0.04f), r.getBottom()));
    g.fillRoundedRectangle (r, 6.0f);

    if (drawOutline)
    {
        g.setColour (outline);
        g.drawRoundedRectangle (r.reduced (0.5f), 6.0f, 1.0f);
        // A faint light line just inside the top edge, kept between the 6 px corners: on a pill 80
        // px wide it runs from 6 to 74. Pills of 12 px or less have no straight edge left, hence
        // the width check. Rounding y keeps the line from smearing over two rows.
        const float x1 = r.getX() + 6.0f, x2 = r.getRight() - 6.0f;
        if (x2 - x1 > 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (down ? 0.015f : 0.035f));
            g.fillRect (juce::Rectangle<float> (x1, std::round (r.getY() + 1.0f), x2 - x1, 1.0f));
        }
    }
}

// The 2 px stroke is centred on a rectangle 2 px outside r, so it covers the band from 1 to 3 px
// beyond r. The radius grows by the same 2 px to keep the corners parallel to the control's own.
void QuilloLookAndFeel::drawFocusRing(juce::Graphics& g, juce::Rectangle<float> r, float radius)
{
    g.setColour (theme::accent);
    g.drawRoundedRectangle (r.expanded (2.0f), radius + 2.0f, 2.0f);
}

void QuilloLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    // A segment gets no background of its own here, but it still gets the focus ring and its
    // label.
    if (! flag (button, "segment"))
    {
        const bool disabled = isDisabled (button);
        // Fading the finished pill as one layer keeps its overlapping parts (sprite, accent fill,
        // outline) from showing through one another, as they would if each were drawn at 40 %.
        // Every begin needs its matching end below.
        if (disabled)
            g.beginTransparencyLayer (0.4f);
        // A disabled button ignores hover. The accent needs both the "accentOn" property and the
        // toggle state, so a plain toggled button keeps its normal face.
        drawPillBackground (g, button.getLocalBounds().toFloat(), highlighted && ! disabled, down,
                            flag (button, "accentOn") && button.getToggleState(), bypassFade(),
                            flag (button, "transparent"), ! flag (button, "flat"));
        if (disabled)
            g.endTransparencyLayer();
    }

    // Drawn after the transparency layer has ended, so the ring is not dimmed with the pill.
    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, { 1.0f, 1.0f, (float) button.getWidth() - 2.0f, (float) button.getHeight() - 2.0f }, 6.0f);
}

juce::Font QuilloLookAndFeel::getTextButtonFont(juce::TextButton& button, int)
{
    // The size comes from the "fontSize" property, 12 when unset, and not from the button's
    // height. The value goes through double because a juce::var has no conversion to float of its
    // own.
    const auto height = (float) (double) button.getProperties().getWithDefault ("fontSize", 12.0);
    return makeSkinFont (typefaces->faces[flag (button, "bold") ? 2 : 0], height);
}

void QuilloLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const bool segment = flag (button, "segment");
    juce::Colour colour;
    // Segments count as accented when toggled even without "accentOn". The accented label fades
    // towards the normal text colour with the bypass, in step with the pill behind it; "solidOn"
    // labels stay white.
    if (button.getToggleState() && (flag (button, "accentOn") || segment))
    {
        colour = flag (button, "solidOn") ? juce::Colours::white
                                          : theme::accentText.interpolatedWith (theme::text, bypassFade());
    }
    else
    {
        // Hovering brings the full text colour back for both muted kinds, segments and "dim"
        // buttons.
        colour = highlighted ? theme::text : (segment ? theme::textMuted : theme::text);
        if (flag (button, "dim") && ! highlighted)
            colour = theme::textMuted;
    }
    const bool disabled = isDisabled (button);
    if (disabled)
        colour = colour.withMultipliedAlpha (0.4f);

    const auto font = getTextButtonFont (button, button.getHeight());
    // Leaves a 6 px margin on both sides; the lower limit of 0 keeps a very narrow button from
    // producing a negative width.
    auto area = juce::Rectangle<int> (6, down ? 1 : 0, juce::jmax (button.getWidth() - 12, 0), button.getHeight());

    // 1 shows the indicator unlit and 2 shows it lit; with any other value there is no indicator.
    // Without the sprite, 1 becomes a circle and 2 a square.
    const int indicator = (int) button.getProperties().getWithDefault ("captureIndicator", 0);
    if (indicator == 1 || indicator == 2)
    {
        // Taking the zone out of `area` centres the label in what remains. On a button 80 px wide
        // the zone runs from 6 to 24, the 8 px mark from 11 to 19, and the label has 24 to 74.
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
    // One line: a long label is squeezed to 80 % of its width at most, then cut with an ellipsis.
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.8f);
}

void QuilloLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto box = juce::Rectangle<float> (0.0f, button.getHeight() / 2.0f - 8.0f, 16.0f, 16.0f);
    // The sprite supplies the box in its on or off state. The white tick is drawn here in both
    // cases, over the sprite or over the fallback box.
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
        // The off sprite is drawn without a hover state, so a wash of 13 out of 255, about 5 %,
        // marks the hover.
        g.setColour (theme::contrast.withAlpha ((juce::uint8) 13));
        g.fillRoundedRectangle (box, 4.0f);
    }

    // The ring goes around the 16 px box, not around the whole row with its label.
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
    // The argument includes child components: the text label covers most of the box, and hover
    // would otherwise be lost over it.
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

    // JUCE's button rectangle is ignored in favour of a fixed 22 px column. positionComboBoxText
    // ends the label where this column starts, so the two widths have to change together.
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
    // The label spans from 4 px to 22 px before the right edge: in a box 120 px wide it covers 4
    // to 98, and the arrow column takes 98 to 120.
    label.setBounds (4, 0, box.getWidth() - 26, box.getHeight());
    label.setFont (getComboBoxFont (box));
    if (label.getJustificationType() != juce::Justification::centredLeft)
        label.setJustificationType (juce::Justification::centredLeft);
}

// The image JUCE offers as a cache is not used; the path is filled and stroked afresh on each
// paint.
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
    // The V4 implementation builds the window and its buttons. Ownership of the returned window
    // passes to the caller.
    auto* window = juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                           associatedComponent);
    // The window would otherwise take the default look-and-feel, whoever asked for it.
    window->setLookAndFeel (this);
    return window;
}

// Draws a rounded triangle with "!" for a warning, and a circle with "?" for a question or "i" for
// other types. NoIcon draws nothing, so drawAlertBox can call this without checking.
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
    // The triangle is narrow at the top, so its glyph is smaller and sits lower. In a 40 px area
    // the "!" is 22 px high and trimming 8.8 px off the top lowers its centre by 4.4 px; the
    // circle's glyph is 24.8 px high and stays centred.
    g.setFont (glyphFont.withHeight (area.getHeight() * (warning ? 0.55f : 0.62f)));
    const auto glyphArea = warning ? area.withTrimmedTop (area.getHeight() * 0.22f) : area;
    g.drawText (warning ? "!" : type == juce::MessageBoxIconType::QuestionIcon ? "?" : "i", glyphArea,
                juce::Justification::centred, true);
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
    // The text area JUCE passes in is ignored. In a window 400 px wide the text gets 80 to 384
    // beside an icon, and the full width without one.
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
//==============================================================================
namespace
{
constexpr float tooltipFontSize = 13.0f;
constexpr float tooltipMaxWidth = 400.0f;

// tooltipLines measures with this font and layoutTooltip draws with it. If the two differed, lines
// measured as fitting could wrap a second time.
juce::Font tooltipFont() { return juce::Font (tooltipFontSize, juce::Font::bold); }

// Trailing punctuation is ignored, so "ms)," counts as "ms". The comparison is case-sensitive, and
// a word made of nothing but punctuation is no unit.
bool isUnitWord (const juce::String& word)
{
    static const juce::StringArray units { "%", "ms", "s", "dB", "dBFS", "st", "c", "Hz", "kHz", "x", "BPM", "bars", "bar" };
    const auto bare = word.trimCharactersAtEnd (".,;:)");
    return bare.isNotEmpty() && units.contains (bare);
}

// Looks at the last character after any leading bracket or sign: "(+12" qualifies, and so does
// "x2", while "12," does not.
bool endsWithNumber (const juce::String& word)
{
    const auto bare = word.trimCharactersAtStart ("(+-");
    return bare.isNotEmpty() && juce::CharacterFunctions::isDigit (bare.getLastCharacter());
}

// The words of one paragraph, each with the spaces that follow it; a number and its unit are
// kept as one word.
struct Word
{
    juce::String text, gap;
};

// For "Wait 10 ms, then" the result is "Wait", "10 ms," and "then". Each pass consumes at least
// one character, a letter or a space, so the loop ends. Leading spaces give a first word with
// empty text, and an empty paragraph gives no words.
std::vector<Word> unbreakableWords (const juce::String& paragraph)
{
    std::vector<Word> words;
    auto p = paragraph.getCharPointer();
    while (! p.isEmpty())
    {
        Word w;
        while (! p.isEmpty() && *p != ' ')
            w.text += *p++;
        while (! p.isEmpty() && *p == ' ')
            w.gap += *p++;
        if (! words.empty() && isUnitWord (w.text) && endsWithNumber (words.back().text))
        {
            // The original spacing goes inside the joined word, which then takes over the gap that
            // followed the unit.
            words.back().text << words.back().gap << w.text;
            words.back().gap = w.gap;
        }
        else
        {
            words.push_back (w);
        }
    }
    return words;
}

// A word wider than a tooltip's line (a path or a file name without spaces) is broken into
// pieces that fit, after a separator where one lies near enough, so that the tooltip shows it
// whole instead of running off the screen.
std::vector<Word> brokenToFit (std::vector<Word> words, const juce::Font& font, float width)
{
    std::vector<Word> result;
    for (auto& w : words)
    {
        if (font.getStringWidthFloat (w.text) <= width)
        {
            result.push_back (std::move (w));
            continue;
        }
        auto rest = w.text;
        while (rest.isNotEmpty())
        {
            // Finds the longest piece that fits by dropping characters from the end. It stops at
            // one character, so `rest` shrinks on every pass even when a single glyph is wider
            // than the line.
            int n = rest.length();
            while (n > 1 && font.getStringWidthFloat (rest.substring (0, n)) > width)
                --n;
            // Looks back for a separator, but no further than half the piece, so that pieces do
            // not become too short. If 9 characters of "/home/music/take" fit, the search goes
            // back from "/home/mus" to the slash at 6 and the piece is "/home/".
            if (n < rest.length())
                for (int i = n; i > n / 2; --i)
                    if (juce::String ("/\\_-.").containsChar (rest[i - 1]))
                    {
                        n = i;
                        break;
                    }
            // The gap is empty, so pieces that end up on the same line join again without a space.
            result.push_back ({ rest.substring (0, n), {} });
            rest = rest.substring (n);
        }
        // Only the last piece carries the space that followed the word. There is at least one
        // piece, because a word wider than the line cannot be empty.
        result.back().gap = w.gap;
    }
    return result;
}

// Fills lines greedily: a word joins the current line while the result fits. With words 10 px
// wide, gaps of 5 and a width of 26, "a b c" becomes "a b" (25) and "c". The gap at a break is
// dropped, a word that is too wide stands on its own line, and a paragraph without words still
// gives one empty line, which preserves blank lines.
juce::StringArray fillLines (const std::vector<std::vector<Word>>& paragraphs, const juce::Font& font, float width)
{
    juce::StringArray lines;
    for (const auto& words : paragraphs)
    {
        juce::String line, gap;
        for (const auto& w : words)
        {
            const auto candidate = line.isEmpty() ? w.text : line + gap + w.text;
            if (line.isNotEmpty() && font.getStringWidthFloat (candidate) > width)
            {
                lines.add (line);
                line = w.text;
            }
            else
            {
                line = candidate;
            }
            gap = w.gap;
        }
        lines.add (line);
    }
    return lines;
}
} // namespace

juce::StringArray QuilloLookAndFeel::tooltipLines (const juce::String& text)
{
    const auto font = tooltipFont();
    std::vector<std::vector<Word>> paragraphs;
    float widestWord = 1.0f;
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        paragraphs.push_back (brokenToFit (unbreakableWords (paragraph), font, tooltipMaxWidth));
        for (const auto& w : paragraphs.back())
            widestWord = juce::jmax (widestWord, font.getStringWidthFloat (w.text));
    }
    // As many lines as the widest tooltip needs, each as short as that count allows.
    const auto count = fillLines (paragraphs, font, tooltipMaxWidth).size();
    // Bisects for the narrowest width that needs no more lines than the widest tooltip does. `hi`
    // is a width known to keep the count throughout, which is why the result uses it and not `lo`.
    // Text of about 600 px takes two lines at 400, and the search moves towards 300, where both
    // are about equally long. The range is below 400 px, so 10 halvings reach the 0.5 px limit and
    // 16 is just a cap.
    float lo = juce::jmin (widestWord, tooltipMaxWidth), hi = tooltipMaxWidth;
    for (int i = 0; i < 16 && hi - lo > 0.5f; ++i)
    {
        const auto mid = 0.5f * (lo + hi);
        if (fillLines (paragraphs, font, mid).size() <= count)
            hi = mid;
        else
            lo = mid;
    }
    return fillLines (paragraphs, font, hi);
}

// Both getTooltipBounds and drawTooltip build their layout here, so the box that was measured
// matches the text painted into it.
juce::TextLayout QuilloLookAndFeel::layoutTooltip (const juce::String& text, juce::Colour colour)
{
    const auto lines = tooltipLines (text);
    const auto font = tooltipFont();
    // Starting at 1 keeps the layout width positive when there is no text.
    float widest = 1.0f;
    for (const auto& l : lines)
        widest = juce::jmax (widest, font.getStringWidthFloat (l));
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (lines.joinIntoString ("\n"), font, colour);
    juce::TextLayout layout;
    // Wide enough that the layout breaks only where the lines do.
    layout.createLayout (s, std::ceil (widest) + 2.0f);
    return layout;
}

juce::Rectangle<int> QuilloLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    // The colour has no effect on the size, so any will do for measuring.
    const auto layout = layoutTooltip (tipText, juce::Colours::black);
    // The padding is 14 px across and 6 px down in total, that is 7 px at each side and 3 px above
    // and below the text.
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);
    // Opens towards the middle of the parent area. With the pointer at x = 1500 in an area 1920
    // wide, a 200 px tooltip starts at 1288 and ends 12 px left of the pointer; with the pointer
    // at 300 it starts at 324, clear of the cursor. The final constraint moves a box that would
    // still stick out.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                 screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin (parentArea);
}

void QuilloLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<int> bounds (width, height);
    constexpr float cornerSize = 5.0f;
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.toFloat().reduced (0.5f, 0.5f), cornerSize, 1.0f);
    // Lays the text out again and draws it over the whole box; the centred justification shares
    // the padding out equally on both sides. The colours come from the colour ids, so they follow
    // the last applyThemeColours call.
    layoutTooltip (text, findColour (juce::TooltipWindow::textColourId))
        .draw (g, { static_cast<float> (width), static_cast<float> (height) });
}
} // namespace quillo::ui
