/*
 * Checks how a status text is fitted into a small box: it wraps between words, then shrinks to a
 * minimum font height, and only then is cut with an ellipsis. WrappedText::fit() is tested
 * directly on a fixed box, and WrappingLabel through currentLayout(), its tooltip and the call-out
 * that a click opens. The GUI initialiser comes first in each test, because fonts and components
 * need JUCE running.
 */
#include "UiTestSupport.h"

#include "ui/WrappedText.h"

#include <gtest/gtest.h>

using quillo::ui::WrappedText;
using quillo::ui::WrappingLabel;

namespace
{
// The Manual page's status line: 154 x 32 less the label's border.
const juce::Rectangle<float> statusBox { 0.0f, 0.0f, 144.0f, 30.0f };
// The full size; the tests pass 10 as the smallest height that fit() may shrink to.
const juce::Font statusFont (12.5f);

// Every line after the first starts where a word starts.
void expectWholeWords (const WrappedText& text)
{
    for (int i = 1; i < text.layout.getNumLines(); ++i)
    {
        // The line's range indexes into text.shown, so the character before its start is the break
        // and must be whitespace.
        const int start = text.layout.getLine (i).stringRange.getStart();
        // Guards the start - 1 index below; a failure leaves only this helper, not the calling
        // test.
        ASSERT_GT (start, 0);
        EXPECT_TRUE (juce::CharacterFunctions::isWhitespace (text.shown[start - 1])) << "line " << i << " of \""
                                                                                      << text.shown << "\" starts inside a word";
    }
}
} // namespace

TEST (WrappedText, statusMessagesBreakBetweenWordsAndShrinkBeforeTheyAreShortened)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Row { const char* text; bool complete; };
    // Only the last message is too long even at height 10, so it alone must be shortened; the
    // others have to appear unchanged, at a smaller size if need be.
    const Row rows[] = {
        { "Import a vocal recording to edit its notes", true },
        { "Transfer armed: waiting for DAW playback", true },
        { "Analysing 45 %", true },
        { "Audio not found or unreadable. Import the same recording to keep your edits.", true },
        { "The earlier edits were made on audio of a different length; they cannot be placed on this audio.", true },
        { "An offline export started before the Manual edits were ready, so part of it may be uncorrected. "
          "Export again once the status line shows the notes.", false },
    };
    for (const auto& row : rows)
    {
        const auto text = WrappedText::fit (row.text, statusFont, statusBox, 10.0f);
        EXPECT_EQ (text.complete, row.complete) << row.text;
        // The small tolerance absorbs float rounding in the layout height.
        EXPECT_LE (text.layout.getHeight(), statusBox.getHeight() + 0.01f) << row.text;
        EXPECT_GE (text.fontHeight, 10.0f) << row.text;
        expectWholeWords (text);
        if (row.complete)
            EXPECT_EQ (text.shown, juce::String (row.text));
        else
        {
            const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
            EXPECT_TRUE (text.shown.endsWith (ellipsis)) << text.shown;
            // The ellipsis is three UTF-8 bytes but a single character, so dropping one removes it
            // all.
            const auto kept = text.shown.dropLastCharacters (1);
            // The added space proves a cut at a word's end: "An offline export" followed by a
            // space begins the message, while "An offline expo" followed by one does not.
            EXPECT_TRUE (juce::String (row.text).startsWith (kept + " ")) << "shortened after a whole word: " << text.shown;
        }
    }
    // The first message fits at full size on two lines, broken between "recording" and "to".
    const auto first = WrappedText::fit (rows[0].text, statusFont, statusBox, 10.0f);
    EXPECT_FLOAT_EQ (first.fontHeight, 12.5f);
    EXPECT_EQ (first.layout.getNumLines(), 2);
}

TEST (WrappedText, aShortenedStatusIsWholeInItsTooltipAndInTheBoxAClickOpens)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::String message = "The file could not be read as audio: it is not a WAV, AIFF, FLAC, MP3, M4A or Ogg "
                                 "file, or it is damaged. Your current take and edits are unchanged.";
    // The label needs a parent, because the call-out is looked for among this window's children.
    juce::Component window;
    window.setSize (600, 400);
    WrappingLabel label;
    label.setFont (statusFont);
    // The size of the real status line, whose border leaves the 144 x 30 of statusBox.
    label.setBounds (108, 8, 154, 32);
    window.addAndMakeVisible (label);
    // While the text fits, the tooltip is this path alone; once the text is cut, the whole message
    // comes first and the path follows on a new line.
    label.setTooltipWhenComplete ("/takes/lead.wav");
    label.setText ("Lead  3 notes", juce::dontSendNotification);
    EXPECT_TRUE (label.currentLayout().complete);
    EXPECT_EQ (label.getTooltip(), "/takes/lead.wav");

    label.setText (message, juce::dontSendNotification);
    EXPECT_FALSE (label.currentLayout().complete);
    EXPECT_EQ (label.getTooltip(), message + "\n/takes/lead.wav");

    // A click on the label (its own mouse handling) opens the whole message.
    const juce::Point<float> p (20.0f, 16.0f);
    // Down and up at the same point make a click without a drag.
    label.mouseDown (uitest::mouseAt (label, p, p));
    label.mouseUp (uitest::mouseAt (label, p, p));
    juce::CallOutBox* box = nullptr;
    for (auto* child : window.getChildren())
        if (auto* b = dynamic_cast<juce::CallOutBox*> (child))
            box = b;
    ASSERT_NE (box, nullptr);
    // The call-out's first child is its content, another WrappingLabel, so the same checks apply
    // to it.
    auto* whole = dynamic_cast<WrappingLabel*> (box->getChildComponent (0));
    ASSERT_NE (whole, nullptr);
    EXPECT_EQ (whole->getText(), message);
    EXPECT_TRUE (whole->currentLayout().complete);
    // More lines than the status line's two show that the box gives the message more room.
    EXPECT_GT (whole->currentLayout().layout.getNumLines(), 2);
    box->dismiss();
    // Dismissal finishes through the message loop, so it is pumped while the window still exists.
    uitest::pump (50);
}

// A name without spaces longer than the line is cut inside it and ends with "…", in the box
// and at no point wider than it; a short one stays whole.
TEST (WrappedText, aLongNameWithoutSpacesIsCutWithAnEllipsis)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
    // A name alone, one after a word, and one with words on both sides: the cut must fall inside
    // the name even where a space offers an earlier break.
    for (const auto& text : { juce::String ("a_very_long_take_name_a_very_long_take_name_a_very_long_take_name.wav"),
                                     juce::String ("Loaded a_very_long_take_name_a_very_long_take_name_a_very_long.wav"),
                                     juce::String ("Loaded a_very_long_take_name_a_very_long_take_name_a_very_long.wav: 12 notes") })
    {
        const auto fitted = WrappedText::fit (text, statusFont, statusBox, 10.0f);
        EXPECT_FALSE (fitted.complete) << text;
        EXPECT_TRUE (fitted.shown.endsWith (ellipsis)) << fitted.shown;
        // No space is required after the kept part here, unlike for the status messages, because
        // the cut lies inside a word.
        EXPECT_TRUE (text.startsWith (fitted.shown.dropLastCharacters (1))) << fitted.shown;
        // Falling back to the last space would leave "Loaded…", only 7 characters, and fail here.
        EXPECT_GT (fitted.shown.length(), 12) << "as much of the name as fits: " << fitted.shown;
        EXPECT_LE (fitted.layout.getHeight(), statusBox.getHeight() + 0.01f);
        for (int i = 0; i < fitted.layout.getNumLines(); ++i)
            EXPECT_LE (fitted.layout.getLine (i).getLineBoundsX().getEnd(), statusBox.getWidth() + 0.5f) << fitted.shown;
    }
    EXPECT_TRUE (WrappedText::fit ("short_take.wav", statusFont, statusBox, 10.0f).complete);

    // The status label shows the cut text, and the whole of it in its tooltip.
    WrappingLabel label;
    label.setFont (statusFont);
    label.setBounds (0, 0, 154, 32);
    label.setText ("a_very_long_take_name_a_very_long_take_name_a_very_long_take_name.wav", juce::dontSendNotification);
    EXPECT_TRUE (label.currentLayout().shown.endsWith (ellipsis));
    // getText() keeps the full name; only the layout's shown text is cut.
    EXPECT_TRUE (label.getTooltip().startsWith (label.getText()));
}
