/*
 * Shows the session's status, its take and the playhead as lines of text. refresh builds the three
 * strings from the session and asks for a repaint when one differs. paint draws the stored strings
 * without reading the session, so a change there appears after the next refresh.
 */
#include "ui/SessionStatusPage.h"

#include "ui/SkinPainter.h"
#include "ui/Theme.h"

namespace quillo::ui
{
SessionStatusPage::SessionStatusPage(manual::ManualSession& s) : session (s)
{
    // Clicks pass through this page and its children to whatever lies behind.
    setInterceptsMouseClicks (false, false);
}

SessionStatusPage::~SessionStatusPage() = default;

juce::String SessionStatusPage::statusLine(const manual::ManualSession& s)
{
    auto text = s.statusText();
    if (s.notesMayBeUnreliable && s.isReady())
        text += juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")) + "Noisy, layered or reverberant: notes may be unreliable";
    return text;
}

juce::String SessionStatusPage::takeLine(const manual::ManualSession& s)
{
    if (s.source == nullptr)
        return "No take loaded";
    // A sample rate of zero gives 0.0 s instead of a division by zero; 96000 samples at 48000 Hz
    // read 2.0 s.
    const auto seconds = s.source->sampleRate > 0.0 ? (double) s.source->numSamples / s.source->sampleRate : 0.0;
    const auto notes = s.document.getNotes().size();
    const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    return s.source->name + dot + juce::String (seconds, 1) + " s" + dot + juce::String ((int) notes)
         + (notes == 1 ? " note" : " notes") + (s.isReady() ? dot + "rendered" : juce::String());
}

void SessionStatusPage::refresh(double playheadSeconds, bool hostPlaying)
{
    auto status = statusLine (session);
    auto take = takeLine (session);
    // A negative playhead gives an empty string, which paint leaves out. With two decimals, a move
    // that does not change the rounded text causes no repaint.
    auto playhead = playheadSeconds >= 0.0 ? juce::String (playheadSeconds, 2) + " s" + (hostPlaying ? "  playing" : "")
                                           : juce::String();
    if (status != shownStatus || take != shownTake || playhead != shownPlayhead)
    {
        shownStatus = status;
        shownTake = take;
        shownPlayhead = playhead;
        repaint();
    }
}

void SessionStatusPage::paint(juce::Graphics& g)
{
    const auto faces = skinTypefaces();
    auto area = getLocalBounds().reduced (28, 24);
    g.setColour (theme::text);
    g.setFont (makeSkinFont (faces[2], 15.0f));
    g.drawText ("Manual", area.removeFromTop (24), juce::Justification::centredLeft, false);
    area.removeFromTop (8);
    g.setFont (makeSkinFont (faces[0], 13.0f));
    g.setColour (theme::textSoft);
    g.drawFittedText (shownStatus, area.removeFromTop (40), juce::Justification::topLeft, 2);
    g.setColour (theme::textDim);
    g.setFont (skinFont (12.0f));
    g.drawText (shownTake, area.removeFromTop (20), juce::Justification::centredLeft, true);
    if (shownPlayhead.isNotEmpty())
        g.drawText (shownPlayhead, area.removeFromTop (20), juce::Justification::centredLeft, true);
}
} // namespace quillo::ui
