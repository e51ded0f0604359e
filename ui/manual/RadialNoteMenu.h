#pragma once

#include "ui/manual/RadialModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace quillo::ui
{
// The process-wide opacity of the radial menu's surfaces, kept within 0.5..1. Message thread.
void setRadialOpacity (float opacity);
float radialOpacity();

// What a point of the menu lies on.
struct RingHit
{
    enum Kind : int32_t
    {
        centre = 0,
        sector = 1,
        gap = 2,
        option = 3,
        outside = 4
    };
    int32_t kind = outside;
    int32_t index = -1;
    bool operator== (const RingHit& o) const { return kind == o.kind && index == o.index; }
    bool operator!= (const RingHit& o) const { return ! operator== (o); }
};

float easeOutCubic (float x);

// An annular sector between two radii and two screen angles (radians, clockwise from +x), with
// gaps of constant width along both straight edges.
juce::Path makeSectorPath (juce::Point<float> centre, float inner, float outer, float from, float to, float gap);

// One of the menu's line glyphs (ids 0..27) centred on a point; other ids draw nothing.
void drawRadialGlyph (juce::Graphics& g, int glyph, juce::Point<float> centre, float size, juce::Colour colour);

// The transient ring menu the roll opens at the pointer: eight note tools around a centre
// disc, and the option ring of one tool placed where it fits. It shows a RadialModel and calls
// its callbacks; it knows nothing of notes. Message thread only.
class RadialNoteMenu : public juce::Component, public juce::Timer, public juce::ComponentListener
{
public:
    RadialNoteMenu (RadialModel model, juce::Point<float> anchor);
    ~RadialNoteMenu() override;

    // Posted once, after the menu has finished closing; the owner deletes the menu from it.
    std::function<void()> onDismissed;
    // Milliseconds; tests set their own clock before open.
    std::function<double()> clock;

    void open (juce::Component& host);
    void close (bool animate);
    void refreshModel();

    // The right-button marking gesture of the roll drives these (menu coordinates).
    void trackPointer (juce::Point<float> position);
    RingHit hitRing (juce::Point<float> position) const;
    void setHover (RingHit hit);
    void openSector (int sector, bool animate);
    void activate (RingHit hit);
    void clearDwell() { dwellTarget = -1; }

    bool isClosing() const { return closing; }
    int getOpenSector() const { return openSectorIndex; }
    const RadialModel& getModel() const { return model; }
    juce::Point<float> getCentre() const { return centre; }
    float getScale() const { return scale; }
    float getArcStart() const { return arcStart; }
    int getArcCount() const { return arcCount; }
    float getArcStep() const { return arcStep; }
    bool areOptionsOpen() const { return optionsOpen; }
    bool isReversed (int sector) const { return sector >= 0 && sector < 8 && optionsReversed[(size_t) sector]; }
    juce::Rectangle<float> getHostArea() const { return hostArea; }
    int getFocusedSector() const { return focusedSector; }
    int getFocusedOption() const { return focusedOption; }
    int getHoveredSector() const { return hoveredSector; }
    int getHoveredOption() const { return hoveredOption; }
    const juce::String& getTooltipText() const { return tooltipText; }
    const juce::String& getTooltipKey() const { return tooltipKey; }
    bool isTooltipShown() const { return tooltipShown; }
    juce::Rectangle<float> getTooltipBounds() const { return tooltipBounds; }
    bool isAltHeld() const { return altHeld; }
    bool isPreviewActive() const { return previewSector >= 0; }
    const juce::String& getLastAnnouncement() const { return lastAnnouncement; }
    bool motionReduced() const;

    // Where the tooltip bubble goes for the current text, key and angle (menu coordinates).
    juce::Rectangle<float> tooltipBubbleBounds (int* lineCount = nullptr) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override { mouseMove (e); }
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void modifierKeysChanged (const juce::ModifierKeys& modifiers) override;
    void timerCallback() override;
    void componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component& c) override;

private:
    struct OutsideClicks : public juce::MouseListener
    {
        explicit OutsideClicks (RadialNoteMenu& m) : menu (m) {}
        void mouseDown (const juce::MouseEvent& e) override;
        RadialNoteMenu& menu;
    };

    double now() const;
    void updateLayout();
    void layoutOptionArc (int sector);
    void setAltHeld (bool held);
    void updateTooltip();
    void announce (const juce::String& text);
    void announceFocus();
    void updatePreview (bool force);
    void repaintMenuArea();
    void backToTools();
    void runAndClose (std::function<void()> callback);
    void activateOption (int sector, int option);
    int repeatOption() const; // option index of the repeatable option of initialSector, -1 none
    void postDismissed();
    void stopListening();
    float sectorDirection (int sector) const;

    // Painting (its own source file).
    void paintShadow (juce::Graphics& g, float opacity);
    void paintOptionRing (juce::Graphics& g, float opacity, bool reduced, double t);
    void paintToolRing (juce::Graphics& g);
    void paintCentre (juce::Graphics& g, float opacity);
    void paintTooltip (juce::Graphics& g);

    RadialModel model;
    juce::Point<float> anchor;
    juce::Rectangle<float> hostArea;
    juce::Point<float> lastPointer;
    bool hasLastPointer = false;
    bool aimingAtOptions = false;
    std::array<bool, 8> optionsReversed {};
    juce::Point<float> centre;
    float scale = 1.0f;
    float arcStart = 0.0f;
    int arcCount = 0;
    float arcStep = 0.0f;
    bool optionsOpen = false;
    juce::Component* host = nullptr;
    juce::Component::SafePointer<juce::Component> watchedHost, watchedParent;
    OutsideClicks outsideClicks { *this };
    int hoveredSector = -1, hoveredOption = -1, openSectorIndex = -1, focusedSector = -1, focusedOption = -1;
    bool centreHovered = false;
    bool keyboardNavigation = false;
    int dwellTarget = -1;
    double dwellSince = 0.0, openedAt = 0.0, optionsOpenedAt = 0.0, closingSince = 0.0;
    RingHit pressedTarget;
    float paintedOpacity = -1.0f;
    juce::Image shadowImage;
    float shadowScale = -1.0f, shadowOpacity = -1.0f, shadowPixelScale = -1.0f;
    // The option band's shadow once the ring has grown, at device resolution, and its key.
    juce::Image bandShadowImage;
    juce::Rectangle<float> bandShadowArea;
    std::array<float, 7> bandShadowKey {};
    int tickCount = 0;
    bool closing = false;
    bool dismissedSent = false;
    bool outsideClicksArmed = false;
    juce::String tooltipText, tooltipKey;
    float tooltipAngle = juce::MathConstants<float>::halfPi;
    double tooltipRequestedAt = 0.0;
    bool tooltipShown = false;
    juce::Rectangle<float> tooltipBounds;
    int wheelSector = -1;
    double wheelLastAt = 0.0;
    float wheelRemainder = 0.0f;
    bool wheelChanged = false;
    int previewSector = -1, previewOption = -1, previewCandidate = -1;
    double previewCandidateSince = 0.0;
    bool altHeld = false;
    juce::String lastAnnouncement;

    JUCE_DECLARE_WEAK_REFERENCEABLE (RadialNoteMenu)
    JUCE_DECLARE_NON_COPYABLE (RadialNoteMenu)
};
} // namespace quillo::ui
