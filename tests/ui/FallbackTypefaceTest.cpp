#include "UiTestSupport.h"

#include "ui/FallbackTypeface.h"
#include "ui/QuilloLookAndFeel.h"
#include "ui/SkinPainter.h"
#include "ui/WrappedText.h"

#include <gtest/gtest.h>

#include <iostream>

// Characters the embedded Geist faces lack are drawn with a system typeface that has them; the
// test machine has one for Japanese (scripts/packages.txt installs it), so these cases need it.
using namespace quillo::ui;

namespace
{
const auto japanese = juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"); // 日本語

juce::Image drawn (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, 160, 48, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawSingleLineText (text, 4, 36);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

int inkOf (const juce::Image& image) { return uitest::pixelsAbove (image, 128); }
} // namespace

TEST (FallbackTypeface, charactersTheEmbeddedFaceLacksComeFromASystemTypeface)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SkinTypefaceHolder faces;
    auto* regular = dynamic_cast<FallbackTypeface*> (faces->faces[0].get());
    ASSERT_NE (regular, nullptr);
    const auto raw = regular->getPrimary();

    // The embedded face has Latin, umlauts, "ñ" and "–"; it lacks the Japanese characters.
    for (const auto c : juce::String::fromUTF8 ("Tessivo \xc3\xbc\xc3\xb1\xe2\x80\x93.wav"))
        EXPECT_EQ (regular->sourceFor (c), -1) << (int) c;
    for (const auto c : japanese)
    {
        EXPECT_FALSE (SystemFallbacks::hasGlyph (*raw, c));
        const int source = regular->sourceFor (c);
        ASSERT_GE (source, 0) << "no system typeface has U+" << juce::String::toHexString ((int) c)
                              << ": install the packages of scripts/packages.txt";
        std::cout << "[ info ] U+" << juce::String::toHexString ((int) c) << " drawn with "
                  << faces->fallbacks->familyName (source) << "\n";
    }

    // Text of the embedded face's own characters is laid out and drawn as by that face alone.
    const juce::String latin = juce::String::fromUTF8 ("Lead vocal \xe2\x80\x93 Se\xc3\xb1or (edited).wav");
    juce::Array<int> wrappedGlyphs, rawGlyphs;
    juce::Array<float> wrappedOffsets, rawOffsets;
    regular->getGlyphPositions (latin, wrappedGlyphs, wrappedOffsets);
    raw->getGlyphPositions (latin, rawGlyphs, rawOffsets);
    EXPECT_EQ (wrappedGlyphs, rawGlyphs);
    EXPECT_EQ (wrappedOffsets, rawOffsets);
    EXPECT_TRUE (samePixels (drawn (juce::Font (faces->faces[0]).withHeight (20.0f), latin),
                             drawn (juce::Font (raw).withHeight (20.0f), latin)));

    // With the fallback each character is its own glyph (the embedded face alone has one box
    // for all three), with ink, in the same run as the Latin around it.
    QuilloLookAndFeel look;
    look.setDefaultSansSerifTypeface (faces->faces[0]);
    look.becomeDefault();
    for (const auto& face : faces->faces)
    {
        const auto font = juce::Font (face).withHeight (24.0f);
        std::vector<juce::Image> glyphs;
        for (const auto c : japanese)
            glyphs.push_back (drawn (font, juce::String::charToString (c)));
        EXPECT_FALSE (samePixels (glyphs[0], glyphs[1]));
        EXPECT_FALSE (samePixels (glyphs[1], glyphs[2]));
        for (const auto& g : glyphs)
            EXPECT_GT (inkOf (g), 20);
        const auto name = "Take_" + japanese + ".wav";
        EXPECT_GT (font.getStringWidthFloat (name), font.getStringWidthFloat ("Take_.wav") + 30.0f);
        juce::Array<int> glyphNumbers;
        juce::Array<float> offsets;
        font.getGlyphPositions (name, glyphNumbers, offsets);
        ASSERT_EQ (glyphNumbers.size(), name.length());
        for (int i = 1; i < offsets.size(); ++i)
            EXPECT_GT (offsets[i], offsets[i - 1]) << i;
    }

    look.stopBeingDefault();

    // A character no typeface has keeps the embedded face's box, and nothing breaks.
    const auto nowhere = juce::String::charToString ((juce::juce_wchar) 0x10FFFD);
    EXPECT_EQ (regular->sourceFor (0x10FFFD), -1);
    EXPECT_GT (inkOf (drawn (juce::Font (faces->faces[0]).withHeight (24.0f), "a" + nowhere + "b")), 0);
}

// The status line, a tooltip and the windows JUCE builds itself (the file chooser) all draw
// through the look-and-feel's default typeface, which takes the fallback.
TEST (FallbackTypeface, theStatusLineTooltipsAndTheFileChooserDrawJapaneseNames)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SkinTypefaceHolder faces;
    QuilloLookAndFeel look;
    look.setDefaultSansSerifTypeface (faces->faces[0]);
    look.becomeDefault();

    EXPECT_NE (dynamic_cast<FallbackTypeface*> (juce::Font (14.0f).getTypefacePtr().get()), nullptr)
        << "the default font of JUCE's own windows";
    EXPECT_NE (dynamic_cast<FallbackTypeface*> (juce::Font (13.0f, juce::Font::bold).getTypefacePtr().get()), nullptr)
        << "the tooltip's font";

    const auto statusOf = [&look] (const juce::String& text)
    {
        WrappingLabel label;
        label.setLookAndFeel (&look);
        label.setFont (juce::Font (12.5f));
        label.setColour (juce::Label::textColourId, juce::Colours::black);
        label.setBounds (0, 0, 154, 32);
        label.setText (text, juce::dontSendNotification);
        auto image = uitest::paint (label);
        label.setLookAndFeel (nullptr);
        return image;
    };
    const auto third = juce::String::charToString (japanese[2]);
    EXPECT_FALSE (samePixels (statusOf (japanese + ".wav"), statusOf (third + third + third + ".wav")))
        << "the status line draws three different glyphs, not three boxes";

    const auto tipOf = [] (const juce::String& text)
    {
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        juce::Graphics g (image);
        QuilloLookAndFeel::layoutTooltip (text, juce::Colours::black).draw (g, { 200.0f, 40.0f });
        return image;
    };
    EXPECT_FALSE (samePixels (tipOf (japanese), tipOf (third + third + third)));
    look.stopBeingDefault();
}
