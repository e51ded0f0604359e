#pragma once

#include "ui/SkinPainter.h"
#include "ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace uitest
{
// Paints a component into an ARGB image at scale 1, headless.
inline juce::Image paint(juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Runs the message loop briefly so asynchronous notifications arrive.
inline void pump(int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

inline bool near(juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// Hides the skin's bitmaps around a test of the drawn (vector) fallbacks.
struct VectorFallbacks
{
    VectorFallbacks() { quillo::ui::setSkinBitmapsHidden (true); }
    ~VectorFallbacks() { quillo::ui::setSkinBitmapsHidden (false); }
};

// Keeps the appearance dark around a test that switches it.
struct DarkAppearance
{
    DarkAppearance() { quillo::ui::theme::setLightAppearance (false); }
    ~DarkAppearance() { quillo::ui::theme::setLightAppearance (false); }
};
} // namespace uitest

namespace uitest
{
// A synthesised mouse event on a component at a local position.
inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPos, now, clicks, false);
}

// A click at the centre of a component: its own mouseDown and mouseUp with the button held in
// both events' modifiers, as JUCE delivers a real click.
inline void click(juce::Component& c,
                  juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    c.mouseDown (mouseAt (c, centre, centre, mods));
    c.mouseUp (mouseAt (c, centre, centre, mods));
}

// Counts begin and end gestures of a parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0;
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace uitest

namespace uitest
{
// Counts repaint requests of a visible component: headless components have no peer,
// but a cached image still hears every invalidation. The component owns the counter
// (and paints through it, so do not paint a component that counts).
struct RepaintCounter : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate(const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}
    int count = 0;
};

inline RepaintCounter& countRepaints(juce::Component& c)
{
    auto* counter = new RepaintCounter();
    c.setVisible (true);
    c.setCachedComponentImage (counter);
    counter->count = 0;
    return *counter;
}

// The most opaque pixel inside an area: on text drawn over nothing it carries the
// text colour.
inline juce::Colour strongestPixel(const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour strongest;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                strongest = image.getPixelAt (x, y);
    return strongest;
}
} // namespace uitest

namespace uitest
{
// A click as the pointer makes it. On a display, where the component's window is on the
// desktop, it goes through the window's peer, so that JUCE runs hover, focus and button
// states as for a real click. Headless a button cannot see the pointer over it, so it is
// clicked as a keyboard or accessibility click would, and anything else gets its own
// mouseDown and mouseUp.
inline void userClick(juce::Component& c,
                      juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    if (auto* peer = c.getPeer())
    {
        auto& top = peer->getComponent();
        const auto at = top.getLocalPoint (&c, c.getLocalBounds().getCentre().toFloat());
        auto time = juce::Time::currentTimeMillis();
        const auto type = juce::MouseInputSource::InputSourceType::mouse;
        const auto none = mods.withoutMouseButtons();
        peer->handleMouseEvent (type, at, none, 0.0f, 0.0f, time);
        peer->handleMouseEvent (type, at, mods, 1.0f, 0.0f, time + 5);
        peer->handleMouseEvent (type, at, none, 0.0f, 0.0f, time + 60);
        pump();
        return;
    }
    if (auto* button = dynamic_cast<juce::Button*> (&c))
    {
        if (mods.isPopupMenu())
        {
            click (c, mods);
            return;
        }
        button->triggerClick();
        pump();
        return;
    }
    click (c, mods);
}

// A key press as the window delivers it: on a display through the peer, to the component that
// holds the keyboard focus (or the window when none does); headless, where no component can
// hold the focus, to `focused` and then up its parents until one uses it, as JUCE passes it on.
inline bool userKey(juce::Component& focused, const juce::KeyPress& key)
{
    if (auto* peer = focused.getPeer())
        return peer->handleKeyPress (key);
    for (auto* c = &focused; c != nullptr; c = c->getParentComponent())
        if (c->isEnabled() && c->keyPressed (key))
            return true;
    return false;
}

// How many pixels of an image are more opaque than `alpha`.
inline int pixelsAbove(const juce::Image& image, int alpha)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, y).getAlpha() > alpha ? 1 : 0;
    return n;
}

// Whether tests can put windows on a display here.
inline bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace uitest
