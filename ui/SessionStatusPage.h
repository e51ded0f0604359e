#pragma once

#include "manual/session/ManualSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// The Manual page while the note editor is not part of the window: the session's status
// line and the state of its take (name, length, notes, whether a render is playing).
// refresh compares before it repaints. Message thread only.
class SessionStatusPage : public juce::Component
{
public:
    explicit SessionStatusPage(manual::ManualSession& session);
    ~SessionStatusPage() override;

    // Per Manual frame: playhead in take seconds (-1 for none), host playing.
    void refresh(double playheadSeconds, bool hostPlaying);

    // The session's status line as a whole sentence.
    static juce::String statusLine(const manual::ManualSession& session);
    // What the session holds: the take's name and length and its notes, or that it holds none.
    static juce::String takeLine(const manual::ManualSession& session);

    void paint(juce::Graphics&) override;

    manual::ManualSession& session;
    juce::String shownStatus, shownTake, shownPlayhead;
};
} // namespace quillo::ui
