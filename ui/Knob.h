#pragma once

#include "ui/SkinPainter.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillo::ui
{
// The rotary control of the Auto view: title, 270-degree value arc, knob face with a
// pointer, optional range labels and the value with a smaller unit. A double click on
// the value opens an in-place editor for a typed value. Its animations are advanced
// by the editor's frame clock through advanceAnimation. Message thread only.
class Knob : public juce::Slider
{
public:
    enum class Size
    {
        compact = 0,
        regular = 1
    };

    Knob(const juce::String& name, Size size, const theme::Motion& motion);
    ~Knob() override;

    // One animation step; returns true when the knob should be repainted.
    bool advanceAnimation();
    // Closes the value editor, setting the typed value when commit is true.
    void endTextEdit(bool commit);
    void applyEditorColours();

    void mouseDoubleClick(const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics&) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;

    // A value text split into its number and its unit ("-12.0 dB" -> "-12.0", "dB").
    static std::pair<juce::String, juce::String> splitValueText(const juce::String& text);

    // The value box at the bottom that a double click turns into the editor.
    juce::Rectangle<int> valueBox() const;
    // A mouse drag of this knob is in progress.
    bool isDragging() const;

    juce::TextEditor editor;
    bool editing = false;
    juce::String unit;
    juce::String startLabel;
    juce::String endLabel;
    const Size size;
    int titleInset = 0;
    const theme::Motion& motion;
    float shownValue = -1.0f;
    float hoverAmount = 0.0f;
    float enabledAmount = 1.0f;
    float lastBypassFade = -1.0f;
    bool glow = false;
    bool showFocusRing = false;
    // The track arcs and the face come from images drawn once per pixel size, display scale
    // and appearance; false paints them on every frame (the reference the images match).
    bool cacheStaticLayers = true;

private:
    struct Geometry
    {
        float r, t, block, valueRow, u, dragPixels, numberHeight, pointerWidth, coreWidth;
    };
    const Geometry& geometry() const;

    void startedDragging() override { dragInProgress = true; }
    void stoppedDragging() override { dragInProgress = false; }

    struct StaticLayer
    {
        juce::Image image;
        int width = 0, height = 0;
        float scale = 0.0f;
        std::uint32_t themeRevision = 0;
    };
    void paintTrack(juce::Graphics& g, float cx, float cy) const;
    void paintFace(juce::Graphics& g, float cx, float cy) const;
    void drawLayer(juce::Graphics& g, StaticLayer& layer, juce::Rectangle<float> area, bool fromOrigin,
                   void (Knob::*painter)(juce::Graphics&, float, float) const, float cx, float cy);

    bool dragInProgress = false;
    StaticLayer trackLayer, faceLayer;
    SkinTypefaceHolder typefaces;
};
} // namespace quillo::ui
