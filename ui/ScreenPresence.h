#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// Component::isShowing() for views asked on every display frame. JUCE's own test asks the
// window system whether the window is minimised, which on X11 is a round trip to the server
// on every call; here the visibility of the component and its parents is read at once and the
// window's minimised state is asked again only after `minimisedRecheckSeconds`, so an idle
// window costs next to nothing. Message thread.
bool isOnScreen (const juce::Component& component);

inline constexpr double minimisedRecheckSeconds = 0.25;
} // namespace quillo::ui
