#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// The analyser's bitmaps: the key-cap sprite (783 x 87, nine 87 x 87 frames: normal,
// highlighted and pressed for an on white key, an on black key and an off key), the root
// mark (42 x 42), the dial platter and the hub-and-box overlay (2292 x 780, three times the
// canvas). Each is drawn once by the analyser's own vector art at three times its size and
// kept until the last analyser goes; the light variants are drawn with the light palette.
// Message thread only.
class AnalyserArtwork
{
public:
    enum Kind
    {
        keyCaps,
        rootMark,
        platter,
        hubOverlay,
        numKinds
    };

    // The image for the current appearance, a null image when bitmaps are switched off.
    juce::Image get (Kind kind);

    // Draws one image afresh with the current palette: what get() keeps, and what an artwork
    // generator writes out as PNG (once for each appearance).
    static juce::Image draw (Kind kind);

    // Tests draw the vector fallbacks by switching the bitmaps off (process-wide).
    static void setBitmapsEnabled (bool enabled);
    static bool bitmapsEnabled();

private:
    juce::Image images[numKinds][2];
};

using AnalyserArtworkHolder = juce::SharedResourcePointer<AnalyserArtwork>;
} // namespace quillo::ui
