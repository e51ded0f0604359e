#include "ui/CircularAnalyser.h"

#include "ui/SkinPainter.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
const juce::String dash() { return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")); }

const char* const defaultTooltip = "Pitch error relative to the nearest note. Right-click to edit scale notes.";
const char* const auraTooltip = "Pitch: nearest chromatic note on the A4 reference grid. Inner arc: detector confidence. "
                                "Halo: input level history, not a spectrum. Right-click to edit scale notes.";

// A square frame of a sprite drawn as three by three slices around dest: the bitmap carries
// its shadow in the outset, its centre is stood in for by a flat fill of its centre colour.
void drawNineSlice (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> src, juce::Rectangle<float> dest,
                    float outset, float slice, float sourceScale, float fillCorner)
{
    if (! image.isValid())
        return;
    const auto centre = juce::Point<int> (src.getX() + src.getWidth() / 2, src.getY() + src.getWidth() / 2);
    const auto fill = image.getBounds().contains (centre) ? image.getPixelAt (centre.x, centre.y) : juce::Colours::transparentBlack;
    g.setColour (fill);
    g.fillRoundedRectangle (dest, fillCorner);

    const auto D = dest.expanded (outset);
    const int k = (int) (slice * sourceScale);
    const int side = src.getWidth();
    const float xs[4] = { D.getX(), D.getX() + slice, D.getRight() - slice, D.getRight() };
    const float ys[4] = { D.getY(), D.getY() + slice, D.getBottom() - slice, D.getBottom() };
    const int sx[4] = { src.getX(), src.getX() + k, src.getX() + side - k, src.getX() + side };
    const int sy[4] = { src.getY(), src.getY() + k, src.getY() + side - k, src.getY() + side };

    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            if (row == 1 && col == 1)
                continue;
            const juce::Rectangle<float> to (xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
            if (to.isEmpty())
                continue;
            g.drawImage (image, juce::roundToInt (to.getX()), juce::roundToInt (to.getY()),
                         juce::jmax (1, juce::roundToInt (to.getRight()) - juce::roundToInt (to.getX())),
                         juce::jmax (1, juce::roundToInt (to.getBottom()) - juce::roundToInt (to.getY())),
                         sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
        }
}

void drawCentred (juce::Graphics& g, const juce::String& text, juce::Font font, juce::Colour colour, juce::Rectangle<float> box,
                  juce::Justification just = juce::Justification::centred)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, just, true);
}
} // namespace

//==============================================================================
CircularAnalyser::NoteButton::NoteButton (const juce::String& name, AnalyserArtworkHolder& art)
    : juce::Button (name), artwork (art)
{
    setButtonText (name);
    isBlack = name.contains ("#");
    setPaintingIsUnclipped (true);
}

void CircularAnalyser::NoteButton::buttonStateChanged()
{
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds().expanded (6));
}

void CircularAnalyser::paintKeyCapFallback (juce::Graphics& g, juce::Rectangle<float> r, bool on, bool black,
                                            bool highlighted, bool down)
{
    g.setColour (juce::Colours::black.withAlpha (down ? 0.15f : 0.3f));
    g.fillRoundedRectangle ({ r.getX(), r.getY() + (down ? 0.5f : 1.5f), r.getWidth(), r.getHeight() }, 6.0f);

    juce::Colour top, bottom;
    if (on && black)
        top = theme::keyCapOnBlackTop, bottom = theme::keyCapOnBlackBottom;
    else if (on)
        top = theme::keyCapOnTop, bottom = theme::keyCapOnBottom;
    else
        top = theme::keyCapTop, bottom = theme::keyCapBottom;
    if (highlighted && ! down)
    {
        top = top.withBrightness (juce::jmin (1.0f, top.getBrightness() * 1.12f));
        bottom = bottom.withBrightness (juce::jmin (1.0f, bottom.getBrightness() * 1.12f));
    }
    g.setGradientFill (juce::ColourGradient::vertical (top, r.getY(), bottom, r.getBottom()));
    g.fillRoundedRectangle (r, 6.0f);

    const float sheenLeft = r.getX() + 6.0f, sheenWidth = r.getRight() - 6.0f - sheenLeft;
    if (sheenWidth > 0.0f)
    {
        g.setColour (juce::Colours::white.withAlpha (on ? 0.16f : 0.06f));
        g.fillRect (sheenLeft, std::round (r.getY() + 1.0f), sheenWidth, 1.0f);
    }
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89));
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f, 6.0f, 1.0f);
}

void CircularAnalyser::paintRootBarFallback (juce::Graphics& g, juce::Rectangle<float> r, bool on)
{
    g.setColour (theme::rootMark.withAlpha (on ? 0.95f : 0.6f));
    const float w = 0.36f * r.getWidth();
    g.fillRoundedRectangle (r.getCentreX() - w * 0.5f, r.getBottom() - 5.5f, w, 2.0f, 1.0f);
}

void CircularAnalyser::NoteButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Rectangle<float> r (1.0f, down ? 2.5f : 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (juce::jmax (h - 2.0f, 0.0f) - 2.0f, 0.0f));
    const int frame = down ? 2 : highlighted ? 1 : 0;
    const int group = on ? (isBlack ? 1 : 0) : 2;

    const auto sprite = artwork->get (AnalyserArtwork::keyCaps);
    if (sprite.isValid())
    {
        const int H = sprite.getHeight();
        drawNineSlice (g, sprite, { (frame + 3 * group) * H, 0, H, H }, r, 6.0f, 14.0f, 3.0f, 6.0f);
    }
    else
    {
        paintKeyCapFallback (g, r, on, isBlack, highlighted, down);
    }

    if (hasKeyboardFocus (false))
    {
        g.setColour (theme::keyFocusRing);
        g.drawRoundedRectangle (0.5f, r.getY() - 0.5f, r.getWidth() + 1.0f, r.getHeight() + 1.0f, 6.5f, 1.5f);
    }

    drawCentred (g, getButtonText(), makeSkinFont (skinTypefaces()[2], isBlack ? 11.5f : 13.0f),
                 on ? juce::Colours::white : theme::textMuted, r);

    if (isRoot)
    {
        if (sprite.isValid())
        {
            const auto mark = artwork->get (AnalyserArtwork::rootMark);
            if (mark.isValid())
            {
                g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                g.setOpacity (on ? 1.0f : 0.6f);
                g.drawImage (mark, juce::Rectangle<float> (14.0f, 14.0f).withCentre ({ r.getRight() - 5.5f, r.getY() + 5.5f }));
                g.setOpacity (1.0f);
            }
        }
        else
        {
            paintRootBarFallback (g, r, on);
        }
    }
}

//==============================================================================
CircularAnalyser::CircularAnalyser (const theme::Motion& m) : motion (m)
{
    setTitle ("Live pitch analyser");
    setTooltip (defaultTooltip);
    for (int i = 0; i < 12; ++i)
    {
        const juce::String name (noteNames[i]);
        auto key = std::make_unique<NoteButton> (name, artwork);
        key->setTitle ("Scale note " + name);
        key->setTooltip ("Click to add or remove " + name + " from the scale (a custom scale).");
        key->setWantsKeyboardFocus (true);
        key->onClick = [this, i]
        {
            // The key does not toggle itself: its state follows the next setScaleNotes.
            if (onScaleNoteClicked)
                onScaleNoteClicked (i);
        };
        addChildComponent (*key);
        keys[(size_t) i] = std::move (key);
    }
}

CircularAnalyser::~CircularAnalyser() = default;

void CircularAnalyser::setScaleNotes (uint16_t mask, int root)
{
    if (mask == scaleMask && root == rootNote)
        return;
    scaleMask = mask;
    rootNote = root;
    for (int i = 0; i < 12; ++i)
    {
        auto& key = *keys[(size_t) i];
        key.setToggleState (((mask >> i) & 1) != 0, juce::dontSendNotification);
        key.setTitle ("Scale note " + juce::String (noteNames[i]) + (i == root ? " (root)" : ""));
        key.isRoot = i == root;
        key.repaint();
    }
}

void CircularAnalyser::resetAuraState() { aura = AuraState(); }
void CircularAnalyser::resetTrailHistory() { trail = DialTrail(); }

void CircularAnalyser::setStyle (int newStyle)
{
    if (newStyle == style)
        return;
    style = newStyle;
    resetAuraState();
    resetTrailHistory();
    setTooltip (style == 1 ? auraTooltip : defaultTooltip);
    for (auto& key : keys)
        key->setVisible (style == 2);
    repaint();
}

void CircularAnalyser::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onScaleMenuRequested)
        onScaleMenuRequested();
}

void CircularAnalyser::visibilityChanged()
{
    if (! isVisible())
    {
        resetAuraState();
        resetTrailHistory();
        dialKey = DialRepaintKey();
    }
}

void CircularAnalyser::resized()
{
    const int x0 = (getWidth() - 346) / 2;
    const int h = getHeight();
    static const int whiteSlot[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    for (int i = 0; i < 12; ++i)
    {
        auto& key = *keys[(size_t) i];
        if (whiteSlot[i] >= 0)
            key.setBounds (x0 + 50 * whiteSlot[i], h - 28, 46, 26);
        else
            key.setBounds (x0 + 50 * whiteSlot[i - 1] + 31, h - 58, 34, 26);
    }
}

void CircularAnalyser::update (const AnalyserSnapshot& s)
{
    if (style == 1)
    {
        if (! isVisible())
        {
            resetAuraState();
            return;
        }
        const bool changed = stepAura (aura, s, motion.frameDelta, motion.reduceMotion, motion.bypassFade);
        if (changed || std::abs (lastBypassFade - motion.bypassFade) > 0.001f)
            repaint();
        lastBypassFade = motion.bypassFade;
        return;
    }

    shown = s;
    shown.voiced = s.voiced && s.nearestNote >= 0 && s.nearestNote <= 127 && std::isfinite (s.centsError)
                && std::isfinite (s.pitch) && std::isfinite (s.correctedPitch);

    const float centsTarget = shown.voiced ? s.centsError : 0.0f;
    if (motion.reduceMotion)
        smoothedCents = centsTarget;
    else
        smoothedCents += theme::approachFactor (0.7f, motion.frameDelta) * (centsTarget - smoothedCents);
    const float levelTarget = std::isfinite (s.inputLevel) ? juce::jmax (s.inputLevel, 0.0f) : 0.0f;
    smoothedLevel += theme::approachFactor (0.7f, motion.frameDelta) * (levelTarget - smoothedLevel);

    if (style == 2)
        stepTrail (trail, shown, smoothedCents, motion.now, motion.frameDelta, motion.reduceMotion);

    if (! isVisible())
        return;
    if (style != 2)
    {
        repaint();
        return;
    }

    DialRepaintKey key;
    key.voiced = shown.voiced;
    key.inTune = key.voiced && std::abs (shown.centsError) <= 5.0f;
    key.hasLevel = smoothedLevel > 0.0001f;
    key.nearestNote = key.voiced ? shown.nearestNote : -1;
    key.roundedCents = key.voiced ? (int) std::nearbyint (shown.centsError) : 0;
    key.targetNote = key.voiced ? shown.targetNote : -1;
    key.needleCents = juce::jlimit (-50.0f, 50.0f, smoothedCents);
    key.voiceGlow = trail.voiceGlow;
    key.inTuneGlow = trail.inTuneGlow;
    key.bypassFade = motion.bypassFade;
    key.confidence = key.voiced ? juce::jlimit (0.4f, 0.8f, shown.confidence) : 1.0f;
    if (trail.count == 0 && key.sameAs (dialKey))
        return;
    dialKey = key;

    auto dirty = dialRenderer.dirtyRegions (dialArea(), smoothedCents, trail);
    for (const auto& r : dirty)
        repaint (r);
    for (const auto& r : dialDirty)
        repaint (r);
    dialDirty.swapWith (dirty);
}

void CircularAnalyser::paint (juce::Graphics& g)
{
    switch (style)
    {
        case 1: paintBlueAura (auraRenderer, g, getLocalBounds(), aura, motion); break;
        case 2: paintDial3D (dialRenderer, g, dialArea(), shown, smoothedCents, smoothedLevel, trail, motion); break;
        default: paintClassic (g); break;
    }
}

namespace
{
constexpr float classicPerCent = 3.0f * juce::MathConstants<float>::pi / 180.0f;

juce::Point<float> classicPoint (float angle, float radius)
{
    return { 382.0f + radius * std::sin (angle), 124.0f - radius * std::cos (angle) };
}

// What the classic gauge shows whatever the voice does: the dial, its ticks, the hub, the
// fixed labels and the pill's face, in canvas units.
void paintClassicFace (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient::vertical (theme::classicFaceTop, 30.0f, theme::classicFaceBottom, 220.0f));
    g.fillEllipse (290.0f, 32.0f, 184.0f, 184.0f);
    g.setColour (theme::neutralTint);
    g.drawEllipse (290.0f, 32.0f, 184.0f, 184.0f, 1.0f);

    for (int c = -50; c <= 50; c += 2)
    {
        const float a = (float) c * classicPerCent;
        g.setColour (c == 0 ? theme::text : theme::borderStrong);
        g.drawLine ({ classicPoint (a, c % 10 == 0 ? 104.0f : 108.0f), classicPoint (a, 115.0f) }, c == 0 ? 2.0f : 1.2f);
    }

    g.setColour (theme::classicHubWell);
    g.fillEllipse (323.0f, 65.0f, 118.0f, 118.0f);
    g.setGradientFill (juce::ColourGradient::vertical (theme::classicHubTop, 68.0f, theme::classicHubBottom, 180.0f));
    g.fillEllipse (326.0f, 68.0f, 112.0f, 112.0f);
    g.setColour (theme::dialOutline);
    g.drawEllipse (326.5f, 68.5f, 111.0f, 111.0f, 1.3f);

    drawCentred (g, "INPUT", skinHeadingFont (8.5f), theme::gaugeLabel, { 326.0f, 82.0f, 112.0f, 12.0f });
    drawCentred (g, "VS NEAREST NOTE", skinHeadingFont (7.5f), theme::gaugeCaption, { 326.0f, 156.0f, 112.0f, 12.0f });
    drawCentred (g, "0", skinFont (9.0f), theme::textMuted, { 369.0f, 0.0f, 26.0f, 12.0f });
    drawCentred (g, "-50", skinFont (9.0f), theme::textMuted, { 305.0f, 222.0f, 32.0f, 12.0f });
    drawCentred (g, "+50", skinFont (9.0f), theme::textMuted, { 427.0f, 222.0f, 32.0f, 12.0f });
    drawCentred (g, "FLAT", skinHeadingFont (8.5f), theme::textMuted, { 228.0f, 111.0f, 36.0f, 14.0f }, juce::Justification::centredRight);
    drawCentred (g, "SHARP", skinHeadingFont (8.5f), theme::textMuted, { 500.0f, 111.0f, 40.0f, 14.0f }, juce::Justification::centredLeft);

    g.setColour (theme::surface);
    g.fillRoundedRectangle (335.0f, 238.0f, 94.0f, 20.0f, 10.0f);
    g.setColour (theme::border);
    g.drawRoundedRectangle (335.5f, 238.5f, 93.0f, 19.0f, 10.0f, 1.0f);
}
} // namespace

void CircularAnalyser::paintClassic (juce::Graphics& g)
{
    const AnalyserCanvas canvas (getLocalBounds());
    if (! canvas.drawable())
        return;
    const juce::Graphics::ScopedSaveState save (g);
    const float pixelScale = canvas.apply (g);

    // The face is drawn once per resolution and appearance; each frame only blits it, as the
    // classic gauge repaints every frame.
    // Only the part the gauge covers (its labels reach from x 228 to 540), in whole device pixels.
    const float k = AnalyserCanvas::quantisedScale (pixelScale);
    const auto device = (juce::Rectangle<float> (224.0f, 0.0f, 320.0f, AnalyserCanvas::height) * k).getSmallestIntegerContainer();
    if (! classicFace.image.isValid() || classicFace.image.getBounds().getWidth() != device.getWidth()
        || classicFace.image.getHeight() != device.getHeight() || classicFace.themeRevision != theme::themeRevision)
    {
        classicFace.themeRevision = theme::themeRevision;
        classicFace.image = juce::Image (juce::Image::ARGB, device.getWidth(), device.getHeight(), true);
        if (classicFace.image.isValid())
        {
            juce::Graphics face (classicFace.image);
            face.addTransform (juce::AffineTransform::scale (k).translated ((float) -device.getX(), (float) -device.getY()));
            paintClassicFace (face);
        }
    }
    if (classicFace.image.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (1.0f);
        g.drawImage (classicFace.image, device.toFloat() / k);
    }
    else
    {
        paintClassicFace (g);
    }

    const bool voiced = shown.voiced;
    const bool hasLevel = smoothedLevel > 0.0001f;
    const float bypass = juce::jlimit (0.0f, 1.0f, motion.bypassFade);
    const auto N = theme::classicNeedle.interpolatedWith (theme::borderStrong, bypass);

    // The target zone and the needle lie outside the hub, so they go over the cached face.
    juce::Path zone;
    zone.addCentredArc (382.0f, 124.0f, 92.0f, 92.0f, 0.0f, -15.0f * classicPerCent / 3.0f, 15.0f * classicPerCent / 3.0f, true);
    g.setColour (N.withAlpha (voiced ? 0.9f : 0.45f));
    g.strokePath (zone, juce::PathStrokeType (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (voiced)
    {
        const float a = juce::jlimit (-50.0f, 50.0f, smoothedCents) * classicPerCent;
        g.setColour (N);
        g.drawLine ({ classicPoint (a, 73.0f), classicPoint (a, 101.0f) }, 2.4f);
    }

    const auto noteColour = voiced ? theme::readoutNote : theme::readoutNoteIdle;
    drawCentred (g, voiced ? analyserNoteLabel (shown.nearestNote) : dash(), makeSkinFont (skinTypefaces()[1], 34.0f), noteColour,
                 { 326.0f, 98.0f, 112.0f, 43.0f });
    drawCentred (g, voiced ? dialCentsText (shown.centsError) : dash(), skinFont (11.0f), noteColour, { 326.0f, 141.0f, 112.0f, 18.0f });
    drawCentred (g, classicStatusText (voiced, hasLevel, motion.bypassFade), makeSkinFont (skinTypefaces()[0], 10.0f),
                 voiced ? theme::accentText.interpolatedWith (theme::text, bypass) : theme::textMuted, { 335.0f, 238.0f, 94.0f, 20.0f });
}
} // namespace quillo::ui
