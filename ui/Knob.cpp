/*
 * Draws a rotary slider whose shown value, hover and enabled state glide towards their targets.
 * advanceAnimation moves these amounts one step and says whether to repaint; paint() only reads
 * them, so a knob that is not stepped keeps its old picture. The track and the face go through
 * drawLayer, which keeps them as images, while the value arc, halo, pointer and texts are drawn
 * anew. A double click on the value box opens the text editor, and endTextEdit is the common way
 * out for Return, Escape and loss of focus.
 */
#include "ui/Knob.h"

namespace quillo::ui
{
namespace
{
// Angles run clockwise from twelve o'clock in radians. The arc starts at -135 degrees and spans
// 270, so it ends at +135, which is why the full track can be drawn from arcStart to -arcStart.
constexpr float arcStart = -2.3561945f;
constexpr float arcSpan = 4.712389f;

} // namespace

const Knob::Geometry& Knob::geometry() const
{
    // The values follow the order of the fields in Geometry, so a field added in the middle shifts
    // the ones after it. Both tables are shared by the knobs of their size.
    static const Geometry compact { 23.0f, 3.5f, 56.0f, 16.0f, 17.0f, 180.0f, 13.5f, 2.2f, 1.0f };
    static const Geometry regular { 40.0f, 5.0f, 96.0f, 20.0f, 30.0f, 200.0f, 16.0f, 3.1f, 1.4f };
    return size == Size::compact ? compact : regular;
}

Knob::Knob(const juce::String& name, Size s, const theme::Motion& m) : size (s), motion (m)
{
    setSliderStyle (RotaryVerticalDrag);
    setTextBoxStyle (NoTextBox, true, 0, 0);
    // The distance in pixels that a drag needs to cross the whole range: 180 for compact, 200 for
    // regular. Shift switches to the velocity mode set up on the next line.
    setMouseDragSensitivity ((int) geometry().dragPixels);
    setVelocityModeParameters (0.25, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
    setWantsKeyboardFocus (true);
    setName (name);
    setTitle (name);

    editor.setTitle (name + " value");
    editor.setJustification (juce::Justification::centred);
    applyEditorColours();
    // Return and a click elsewhere both commit the text; Escape alone discards it.
    editor.onReturnKey = [this] { endTextEdit (true); };
    editor.onFocusLost = [this] { endTextEdit (true); };
    editor.onEscapeKey = [this] { endTextEdit (false); };
    addChildComponent (editor);
}

Knob::~Knob() = default;

bool Knob::isDragging() const
{
    return dragInProgress || isMouseButtonDown();
}

juce::Rectangle<int> Knob::valueBox() const
{
    // The box is at most 84 wide and centred at the bottom. A regular knob of 140 by 156 gives x =
    // 28, y = 136, 84 by 20. The heights 16 and 20 repeat valueRow in geometry(), so the editor
    // covers the painted value; change them together.
    const int w = juce::jmin (getWidth(), 84);
    const int h = size == Size::compact ? 16 : 20;
    return { (getWidth() - w) / 2, getHeight() - h, w, h };
}

void Knob::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const auto box = valueBox();
    // Outside the value box the double click keeps the slider's usual meaning.
    if (! box.contains (e.getPosition()))
    {
        Slider::mouseDoubleClick (e);
        return;
    }

    editing = true;
    editor.setFont (makeSkinFont (typefaces->faces[1], geometry().numberHeight));
    editor.setText (getTextFromValue (getValue()) + unit, false);
    editor.setBounds (box);
    editor.setVisible (true);
    if (editor.isShowing())   // focus needs a window on screen
        editor.grabKeyboardFocus();
}

void Knob::endTextEdit(bool commit)
{
    if (! editing)
        return;
    // Cleared before anything else, because hiding a focused editor makes it lose focus and calls
    // this method again with commit true. The guard above then returns, which keeps Escape from
    // committing and Return from setting the value twice.
    editing = false;

    const auto text = editor.getText().trim();
    // Empty text leaves the value as it was. The synchronous notification tells listeners of the
    // new value before the editor is hidden.
    if (commit && text.isNotEmpty())
        setValue (getValueFromText (text), juce::sendNotificationSync);
    editor.setVisible (false);
}

void Knob::applyEditorColours()
{
    editor.setColour (juce::TextEditor::backgroundColourId, theme::panelBackground);
    editor.setColour (juce::TextEditor::textColourId, theme::text);
    editor.setColour (juce::TextEditor::highlightColourId, theme::accent.withAlpha ((juce::uint8) 89));
    editor.setColour (juce::TextEditor::outlineColourId, theme::accent);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, theme::accent);
}

void Knob::lookAndFeelChanged()
{
    Slider::lookAndFeelChanged();
    applyEditorColours();
}

void Knob::focusGained(FocusChangeType cause)
{
    // The ring is for keyboard users: focus gained by Tab or by a direct grab shows it, focus
    // gained by a mouse click does not.
    showFocusRing = cause == focusChangedByTabKey || cause == focusChangedDirectly;
    repaint();
}

void Knob::focusLost(FocusChangeType)
{
    showFocusRing = false;
    repaint();
}

bool Knob::advanceAnimation()
{
    const auto d = motion.frameDelta;
    const auto before = shownValue + hoverAmount + enabledAmount;
    const auto target = (float) valueToProportionOfLength (getValue());

    // shownValue starts at -1, so the first step jumps to the value without a sweep from zero. A
    // drag also jumps, so the arc stays under the hand, and reduced motion turns the glide off.
    if (shownValue < 0.0f || isDragging() || motion.reduceMotion)
        shownValue = target;
    else
        shownValue += (target - shownValue) * theme::approachFactor (0.82f, d);

    const bool enabled = isEnabled();
    const float hoverTarget = enabled && isMouseOverOrDragging() ? 1.0f : 0.0f;
    hoverAmount += (hoverTarget - hoverAmount) * theme::approachFactor (0.6f, d);
    enabledAmount += ((enabled ? 1.0f : 0.38f) - enabledAmount) * theme::approachFactor (0.7f, d);

    // The arc colours blend with the bypass fade, so a change of fade needs a repaint even when
    // the knob's own amounts rest.
    const bool fadeChanged = std::abs (motion.bypassFade - lastBypassFade) > 0.001f;
    lastBypassFade = motion.bypassFade;
    return fadeChanged || std::abs ((shownValue + hoverAmount + enabledAmount) - before) > 0.0001f;
}

std::pair<juce::String, juce::String> Knob::splitValueText(const juce::String& text)
{
    // The unit starts at the first space, percent sign or ASCII letter after the first character.
    // In "-12.0 dB" that is the space at index 5, giving "-12.0" and "dB"; "50%" gives "50" and
    // "%". Text that begins with such a character, such as "Off", is returned whole as the number
    // part.
    auto isUnitStart = [] (juce::juce_wchar c) {
        return c == ' ' || c == '%' || (c < 128 && juce::CharacterFunctions::isLetter (c));
    };
    if (text.isEmpty() || isUnitStart (text[0]))
        return { text, {} };
    for (int i = 1; i < text.length(); ++i)
        if (isUnitStart (text[i]))
            return { text.substring (0, i).trim(), text.substring (i).trim() };
    return { text, {} };
}

void Knob::paintTrack(juce::Graphics& g, float cx, float cy) const
{
    const auto& geo = geometry();
    g.setColour (theme::knobShadow);
    strokeArc (g, cx, cy, geo.r, arcStart, -arcStart, geo.t + 5.0f);
    g.setColour (theme::knobTrack);
    strokeArc (g, cx, cy, geo.r, arcStart, -arcStart, geo.t);
}

void Knob::paintFace(juce::Graphics& g, float cx, float cy) const
{
    const auto& geo = geometry();
    // The face disc fills 65 percent of its bitmap, so the bitmap is drawn larger than the disc: u
    // = 30 gives 60 / 0.65, about 92.3 pixels. paint() repeats this formula for the layer's area
    // and the pointer.
    const auto F = 2.0f * geo.u / 0.65f;
    const auto& face = knobImages();
    if (face.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (1.0f);
        drawImageRegionCached (g, face, face.getBounds(), juce::Rectangle<float> (F, F).withCentre ({ cx, cy }));
    }
    else
    {
        // Without the face bitmap: a plain disc of the face's radius.
        const auto disc = juce::Rectangle<float> (2.0f * geo.u, 2.0f * geo.u).withCentre ({ cx, cy });
        g.setColour (theme::surface);
        g.fillEllipse (disc);
        g.setColour (theme::border);
        g.drawEllipse (disc.reduced (0.5f), 1.0f);
    }
}

void Knob::drawLayer(juce::Graphics& g, StaticLayer& layer, juce::Rectangle<float> area, bool fromOrigin,
                     void (Knob::*painter)(juce::Graphics&, float, float) const, float cx, float cy)
{
    // Stroking the full arcs and resampling the face cost more than the rest of a frame. The
    // image holds the layer in device pixels over its area, so that blitting it back is cheap
    // and gives the pixels painting it would. A resampled layer's image starts at the knob's
    // origin: its nearest-pixel resampling counts rows and columns from there.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto device = (area * scale).getSmallestIntegerContainer();
    if (fromOrigin)
        device = device.withLeft (0).withTop (0);
    // With caching off, an empty area or a side above 4096 device pixels, the layer is painted
    // straight to the target.
    if (! cacheStaticLayers || device.isEmpty() || device.getWidth() > 4096 || device.getHeight() > 4096)
    {
        (this->*painter) (g, cx, cy);
        return;
    }

    const int w = getWidth(), h = getHeight();
    // These are the conditions under which the image is drawn again. A painter passed in here may
    // therefore depend on size, scale and theme alone; value, hover or fade drawn inside a layer
    // would stay frozen.
    if (! layer.image.isValid() || layer.width != w || layer.height != h || layer.scale != scale
        || layer.themeRevision != theme::themeRevision)
    {
        layer.image = juce::Image (juce::Image::ARGB, device.getWidth(), device.getHeight(), true);
        layer.width = w;
        layer.height = h;
        layer.scale = scale;
        layer.themeRevision = theme::themeRevision;
        juce::Graphics lg (layer.image);
        // Moves the device area's corner to the image's origin. The transform used for blitting
        // below is its exact inverse, so image pixels meet device pixels one to one and low
        // resampling quality loses nothing.
        lg.addTransform (juce::AffineTransform::scale (scale).translated ((float) -device.getX(), (float) -device.getY()));
        (this->*painter) (lg, cx, cy);
    }

    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setOpacity (1.0f);
    g.drawImageTransformed (layer.image, juce::AffineTransform::translation ((float) device.getX(), (float) device.getY())
                                             .scaled (1.0f / scale));
}

void Knob::paint(juce::Graphics& g)
{
    const auto& geo = geometry();
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto r = geo.r, t = geo.t;
    const auto cx = W / 2.0f;
    // Centres the dial block between the 14 pixel title and the value row. A regular knob 156 high
    // gives (156 - 14 - 20 - 96) / 2 + 14 + 48 = 75.
    const auto cy = (H - 14.0f - geo.valueRow - geo.block) / 2.0f + 14.0f + geo.block / 2.0f;
    const auto p = juce::jlimit (0.0f, 1.0f, shownValue);
    const auto fade = motion.bypassFade;

    const bool enabled = isEnabled();
    const bool dragging = isDragging();
    const bool active = enabled && (dragging || isMouseOver (true));

    juce::Colour arc;
    if (! enabled)
        arc = theme::borderStrong;
    else if (active && dragging)
        arc = theme::knobArcDrag;
    else if (active || glow)
        arc = theme::accent.interpolatedWith (theme::borderStrong, fade);
    else
        arc = theme::knobArcIdle.interpolatedWith (theme::borderStrong, fade);

    // A disabled knob is faded as one picture. Fading the strokes singly would let overlapping
    // ones show through each other.
    const bool layered = enabledAmount < 0.999f;
    if (layered)
        g.beginTransparencyLayer (enabledAmount);

    g.setColour (theme::textMuted);
    g.setFont (skinHeadingFont (10.5f));
    g.drawText (getName().toUpperCase(), juce::Rectangle<float> (0.0f, 0.0f, juce::jmax (W - (float) titleInset, 0.0f), 14.0f),
                juce::Justification::centred, true);

    if (hoverAmount > 0.01f)
    {
        g.setColour (theme::surfaceHover.withMultipliedAlpha (hoverAmount));
        g.fillEllipse (juce::Rectangle<float> (2.0f * (r + 4.0f), 2.0f * (r + 4.0f)).withCentre ({ cx, cy }));
    }

    const float glowAmount = glow && enabled ? p * (1.0f - fade) : 0.0f;
    if (glowAmount > 0.004f)
    {
        // At full value without bypass, a regular knob has R = 18 + 40 + 8 = 66. The glow is clear
        // up to radius 35, strongest at 40 with alpha 0.32, and clear again at 66.
        const auto R = 18.0f * glowAmount + r + 8.0f;
        juce::ColourGradient gradient (arc.withAlpha (0.0f), cx, cy, arc.withAlpha (0.0f), cx + R, cy, true);
        gradient.addColour ((r - t) / R, arc.withAlpha (0.0f));
        gradient.addColour (r / R, arc.withAlpha (juce::jlimit (0.0f, 1.0f, glowAmount * 0.24f + 0.08f)));
        g.setGradientFill (gradient);
        g.fillEllipse (juce::Rectangle<float> (2.0f * R, 2.0f * R).withCentre ({ cx, cy }));
    }

    // The layer must hold the widest stroke, the shadow, plus 2 pixels to spare: 40 + 5 + 2 = 47
    // for a regular knob. A wider stroke in paintTrack needs more reach here, or it is cut off.
    const auto trackReach = r + (t + 5.0f) / 2.0f + 2.0f;
    drawLayer (g, trackLayer, juce::Rectangle<float> (2.0f * trackReach, 2.0f * trackReach).withCentre ({ cx, cy }), false,
               &Knob::paintTrack, cx, cy);

    // Half the range gives angle 0, so the pointer stands straight up.
    const auto valueAngle = p * arcSpan + arcStart;
    if (p > 0.004f)
    {
        const float strength = glowAmount > 0.0f ? glowAmount * 0.5f + 0.18f : (active ? (1.0f - fade) * 0.22f : 0.0f);
        // The halo strokes are invisible on a knob that is neither active nor glowing.
        if (strength > 0.0f)
        {
            g.setColour (arc.withMultipliedAlpha (strength / 2.0f));
            strokeArc (g, cx, cy, r, arcStart, valueAngle, t + 10.0f + 3.0f * glowAmount);
            g.setColour (arc.withMultipliedAlpha (strength));
            strokeArc (g, cx, cy, r, arcStart, valueAngle, t + 2.5f);
        }
        g.setColour (arc);
        strokeArc (g, cx, cy, r, arcStart, valueAngle, t);
        const auto core = active ? theme::knobCoreActive : juce::Colours::white.withAlpha ((juce::uint8) 140);
        g.setColour (core.interpolatedWith (theme::borderStrong, fade));
        strokeArc (g, cx, cy, r, arcStart, valueAngle, geo.coreWidth);
    }

    const auto F = 2.0f * geo.u / 0.65f;
    drawLayer (g, faceLayer, juce::Rectangle<float> (F + 2.0f, F + 2.0f).withCentre ({ cx, cy }), true, &Knob::paintFace, cx, cy);

    {
        // Pivot and direction follow the tilted look of the face: the pivot lies slightly above
        // the centre and vertical travel is shortened to 95 percent. The cosine is negated because
        // y grows downwards.
        const juce::Point<float> pivot (cx, cy - 0.048883f * F);
        const juce::Point<float> dir (std::sin (valueAngle), -0.95f * std::cos (valueAngle));
        juce::Path pointer;
        pointer.startNewSubPath (pivot + dir * (0.55f * geo.u));
        pointer.lineTo (pivot + dir * (0.86f * geo.u));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 204));
        g.strokePath (pointer, juce::PathStrokeType (geo.pointerWidth + 1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (theme::text);
        g.strokePath (pointer, juce::PathStrokeType (geo.pointerWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (showFocusRing && hasKeyboardFocus (false))
    {
        g.setColour (theme::accent);
        g.drawEllipse (juce::Rectangle<float> (2.0f * (r + 6.0f), 2.0f * (r + 6.0f)).withCentre ({ cx, cy }), 2.0f);
    }

    if (startLabel.isNotEmpty() || endLabel.isNotEmpty())
    {
        g.setColour (theme::textDim);
        g.setFont (skinHeadingFont (9.5f));
        const auto y = cy + 0.72f * r + 6.0f;
        g.drawText (startLabel, juce::Rectangle<float> (cx - r - 22.0f, y, 40.0f, 12.0f), juce::Justification::centred, true);
        g.drawText (endLabel, juce::Rectangle<float> (cx + r - 18.0f, y, 40.0f, 12.0f), juce::Justification::centred, true);
    }

    const auto [number, unitText] = splitValueText (getTextFromValue (getValue()) + unit);
    const auto numberFont = makeSkinFont (typefaces->faces[1], geo.numberHeight);
    const auto unitFont = makeSkinFont (typefaces->faces[0], geo.numberHeight * 0.72f);
    const auto nw = numberFont.getStringWidthFloat (number);
    const auto uw = unitText.isEmpty() ? 0.0f : unitFont.getStringWidthFloat (unitText) + 2.0f;
    // Number and unit are centred as one group, with 2 pixels between them counted in uw. In a
    // width of 140, a number of 40 and a unit part of 20 start at x = 40.
    const auto x0 = W / 2.0f - (nw + uw) / 2.0f;
    g.setFont (numberFont);
    g.setColour (dragging ? theme::accentText : theme::text);
    g.drawText (number, juce::Rectangle<float> (x0, H - geo.valueRow, nw + 1.0f, geo.valueRow), juce::Justification::centredLeft, true);
    if (unitText.isNotEmpty())
    {
        g.setFont (unitFont);
        g.setColour (theme::textMuted);
        g.drawText (unitText, juce::Rectangle<float> (x0 + nw + 2.0f, H - geo.valueRow + 1.0f, uw, geo.valueRow),
                    juce::Justification::centredLeft, true);
    }

    if (layered)
        g.endTransparencyLayer();
}
} // namespace quillo::ui
