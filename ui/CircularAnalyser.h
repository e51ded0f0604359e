#pragma once

#include "ui/AnalyserArtwork.h"
#include "ui/AnalyserState.h"
#include "ui/AuraRenderer.h"
#include "ui/Dial3DRenderer.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace quillo::ui
{
// The live pitch display of the Auto tab. Fed once per frame with a snapshot of the live
// analysis, it draws one of three styles: 0 classic (a flat cents gauge), 1 blueAura (a
// glowing ring driven by the input level) and 2 dial3d (a perspective dial with a pitch
// trail and a one-octave keyboard of scale-note keys). It never talks to the processor.
// Message thread only.
class CircularAnalyser : public juce::Component, public juce::SettableTooltipClient
{
public:
    // One key of the scale-note keyboard; its toggle state shows whether the pitch class is
    // in the scale and follows setScaleNotes, not the click.
    class NoteButton : public juce::Button
    {
    public:
        NoteButton (const juce::String& name, AnalyserArtworkHolder& artwork);

        bool isRoot = false;
        bool isBlack = false;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void buttonStateChanged() override;

    private:
        AnalyserArtworkHolder& artwork;
    };

    explicit CircularAnalyser (const theme::Motion& motion);
    ~CircularAnalyser() override;

    std::function<void()> onScaleMenuRequested;
    std::function<void (int)> onScaleNoteClicked;

    void update (const AnalyserSnapshot& snapshot);
    void setScaleNotes (uint16_t mask, int root);
    void resetAuraState();
    void resetTrailHistory();
    void setStyle (int newStyle);
    int getStyle() const { return style; }

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;

    // The dial3d area above the 62-px key strip.
    juce::Rectangle<int> dialArea() const { return { 0, 0, getWidth(), juce::jmax (getHeight() - 62, 0) }; }

    // The key-cap body of the drawn key (no sprite): also the art of the sprite's frames.
    static void paintKeyCapFallback (juce::Graphics& g, juce::Rectangle<float> r, bool on, bool black,
                                     bool highlighted, bool down);
    // The root bar of the drawn key.
    static void paintRootBarFallback (juce::Graphics& g, juce::Rectangle<float> r, bool on);

    // The classic style's status pill text.
    static juce::String classicStatusText (bool voiced, bool hasLevel, float bypassFade)
    {
        return bypassFade > 0.5f ? "Bypassed" : voiced ? "Voice detected" : hasLevel ? "Unvoiced" : "No input";
    }

    static constexpr const char* noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

private:
    AnalyserArtworkHolder artwork;

public:
    std::array<std::unique_ptr<NoteButton>, 12> keys;
    uint16_t scaleMask = 0;
    int32_t rootNote = -1;
    const theme::Motion& motion;
    AnalyserSnapshot shown;
    float smoothedCents = 0.0f;
    float smoothedLevel = 0.0f;
    int32_t style = 0;
    AuraState aura;
    AuraRenderer auraRenderer;
    float lastBypassFade = -1.0f;
    DialTrail trail;
    Dial3DRenderer dialRenderer { 20.0f };
    DialRepaintKey dialKey;
    juce::RectangleList<int> dialDirty;

    // The classic gauge's static face at device resolution.
    struct ClassicFace
    {
        juce::Image image;
        uint32_t themeRevision = 0;
    } classicFace;

private:
    void paintClassic (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircularAnalyser)
};
} // namespace quillo::ui
