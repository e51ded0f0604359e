/*
 * Walks from a component up to its window, answering no at the first hidden ancestor, then reads a
 * minimised flag cached on the window's top component.
 */
#include "ui/ScreenPresence.h"

namespace quillo::ui
{
namespace
{
const juce::Identifier minimisedAskedAt ("screenPresenceAskedAt");
const juce::Identifier minimisedAnswer ("screenPresenceMinimised");
} // namespace

bool isOnScreen (const juce::Component& component)
{
    const juce::Component* top = &component;
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        top = c;
    }
    auto* peer = top->getPeer();
    if (peer == nullptr)
        return false;

    // The answer is kept on the window's own component, so each window has its own.
    auto& properties = const_cast<juce::Component*> (top)->getProperties();
    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    const auto* askedAt = properties.getVarPointer (minimisedAskedAt);
    // An answer taken at 10.0 s still serves at 10.2 s and is asked for again at 10.25 s. A clock
    // reading below the stored time also asks again.
    if (askedAt == nullptr || now - (double) *askedAt >= minimisedRecheckSeconds || now < (double) *askedAt)
    {
        properties.set (minimisedAskedAt, now);
        properties.set (minimisedAnswer, peer->isMinimised());
    }
    return ! (bool) properties[minimisedAnswer];
}
} // namespace quillo::ui
