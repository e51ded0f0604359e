/*
 * Two plain painted panels: a ring of twelve note discs that answers clicks, and a settings
 * overlay with a line of help. Painting and hit-testing of the ring both go through ringOf and
 * notePosition, so a click is tested against the discs where they are drawn. setScaleNotes only
 * stores the mask and root; paint turns them into colours.
 */
#include "ui/ViewStandIns.h"

#include "ui/SkinPainter.h"

namespace quillo::ui
{
namespace
{
const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

struct Ring
{
    juce::Point<float> centre;
    float radius;
    float dot;
};

Ring ringOf(juce::Rectangle<float> bounds)
{
    // All sizes follow the shorter side: 400 x 300 gives a radius of 126 and discs of radius 18.
    // Below a side of about 167 the discs stop shrinking at 10.
    const auto side = juce::jmin (bounds.getWidth(), bounds.getHeight());
    return { bounds.getCentre(), side * 0.42f, juce::jmax (10.0f, side * 0.06f) };
}

juce::Point<float> notePosition(const Ring& ring, int pc)
{
    // Pitch class 0 sits at the top and each step turns 30 degrees clockwise; the cosine is
    // negated because y grows downwards.
    const auto a = (float) pc * juce::MathConstants<float>::twoPi / 12.0f;
    return ring.centre + juce::Point<float> (std::sin (a), -std::cos (a)) * ring.radius;
}
} // namespace

AnalyserStandIn::AnalyserStandIn(const theme::Motion& m) : motion (m) {}
AnalyserStandIn::~AnalyserStandIn() = default;

void AnalyserStandIn::setScaleNotes(int mask, int rootKey)
{
    if (mask == scaleMask && rootKey == key)
        return;
    scaleMask = mask;
    key = rootKey;
    repaint();
}

int AnalyserStandIn::noteAt(juce::Point<float> p) const
{
    const auto ring = ringOf (getLocalBounds().toFloat());
    for (int pc = 0; pc < 12; ++pc)
        if (notePosition (ring, pc).getDistanceFrom (p) <= ring.dot)
            return pc;
    return -1;
}

void AnalyserStandIn::mouseDown(const juce::MouseEvent& e)
{
    // A right click is handled first, so it never counts as a note click.
    if (e.mods.isPopupMenu())
    {
        if (onRightClick) onRightClick();
        return;
    }
    const auto pc = noteButtonsShown ? noteAt (e.position) : -1;
    if (pc >= 0 && onNoteClick)
        onNoteClick (pc);
}

void AnalyserStandIn::paint(juce::Graphics& g)
{
    const auto ring = ringOf (getLocalBounds().toFloat());
    g.setColour (theme::analyserG);
    g.drawEllipse (juce::Rectangle<float> (2.0f * ring.radius, 2.0f * ring.radius).withCentre (ring.centre), 1.0f);
    g.setColour (theme::analyserJ);
    g.drawEllipse (juce::Rectangle<float> (1.4f * ring.radius, 1.4f * ring.radius).withCentre (ring.centre), 1.0f);

    const auto faces = skinTypefaces();
    g.setFont (makeSkinFont (faces[1], ring.dot * 0.9f));
    for (int pc = 0; pc < 12; ++pc)
    {
        const bool on = ((scaleMask >> pc) & 1) != 0;
        const auto box = juce::Rectangle<float> (2.0f * ring.dot, 2.0f * ring.dot).withCentre (notePosition (ring, pc));
        // The root gets the accent only when its own bit is set. Mask 2741, for example, lights 0,
        // 2, 4, 5, 7, 9 and 11.
        g.setColour (on ? (pc == key ? theme::accent : theme::surface) : theme::analyserE);
        g.fillEllipse (box);
        g.setColour (on ? theme::borderStrong : theme::border);
        g.drawEllipse (box.reduced (0.5f), 1.0f);
        g.setColour (on ? (pc == key ? theme::contrast : theme::text) : theme::textDim);
        g.drawText (noteNames[pc], box, juce::Justification::centred, false);
    }
}

SettingsStandIn::SettingsStandIn() { setWantsKeyboardFocus (true); }

void SettingsStandIn::paint(juce::Graphics& g)
{
    g.fillAll (theme::mainBackground.withAlpha (0.96f));
    g.setColour (theme::text);
    g.setFont (makeSkinFont (skinTypefaces()[2], 16.0f));
    g.drawText ("Settings", getLocalBounds().reduced (24).removeFromTop (24), juce::Justification::centredLeft, false);
    g.setColour (theme::textDim);
    g.setFont (makeSkinFont (skinTypefaces()[0], 12.0f));
    // Trimming 32 leaves 8 pixels below the 24-pixel title line.
    g.drawText ("Press Escape to close.", getLocalBounds().reduced (24).withTrimmedTop (32).removeFromTop (18),
                juce::Justification::centredLeft, false);
}
} // namespace quillo::ui
