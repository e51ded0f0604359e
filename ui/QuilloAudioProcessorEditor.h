#pragma once

#include "ara/ARAModel.h"
#include "ara/DocumentController.h"
#include "ui/MainView.h"
#include "ui/QuilloLookAndFeel.h"
#include "ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

class QuilloAudioProcessor;

// The plug-in's window. It owns the look-and-feel, the per-user settings file and the one
// MainView, scales the main view's fixed logical layout to the window, switches between
// the square Auto layout and the wide Manual layout, and runs the display-synchronised
// frame clock that animates every view (a 60 Hz main cycle and a 120 Hz meter cycle).
// Under ARA it tells the main view which session, time offset and tempo map belong to the
// playback region shown; without an ARA binding (the standalone program, or a host that
// does not bind ARA) the main view shows the processor's own session. Message thread only.
class QuilloAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::ChangeListener,
                                   public quillo::ara::DocumentController::Listener,
                                   public quillo::ara::ARAMusicalContextListener
{
public:
    explicit QuilloAudioProcessorEditor (QuilloAudioProcessor& processor);
    ~QuilloAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // A key that reaches the editor itself (the host gave it the focus) goes to its shortcuts.
    bool keyPressed (const juce::KeyPress&) override;

    // ARA: the session of a modification is about to go; the musical context changed or goes.
    void sessionWillBeDestroyed (quillo::manual::ManualSession* session) override;
    void doUpdateMusicalContextContent (quillo::ara::ARAMusicalContext*, quillo::ara::ARAContentUpdateScopes) override;
    void willDestroyMusicalContext (quillo::ara::ARAMusicalContext*) override;
    void switchMusicalContext (quillo::ara::ARAMusicalContext* from, quillo::ara::ARAMusicalContext* to);
    // The session of the playback region shown: the selected one when it is in the document,
    // else the first. Re-reads the region's tempo map at most once a second.
    MainView::SessionView currentSessionView();
    // Builds a tempo map from a musical context's tempo entries and bar signatures; out-of-order
    // or repeated points and signatures with a zero part are dropped.
    static TempoMap readTempoMap (const quillo::ara::ARAMusicalContext& context);

    // Re-reads "reduceMotion", "appearance" and "uiScale" after the settings changed.
    void applyDisplaySettings();
    // Follows the main view's page: the square Auto window or the wide Manual window.
    void setManualLayout (bool manual);
    // One display frame at time stamp t (seconds): runs each cycle that is due.
    void onVBlank (double t);

    // Whether a cycle of `rate` Hz is due at `now`: returns the seconds to advance by (0 when
    // not due), capped at 0.1 s, and 1/rate for the first frame or after the clock went back.
    static double nextFrameDelta (double& last, double now, double rate);

    // The sizes the window opens with for a "uiScale" value and a display height cap.
    struct WindowSizes
    {
        juce::Point<int> autoSize, manualSize;
    };
    // The Manual window's stored width is its width at 100 % ("manualWindowWidth", default 1200).
    static WindowSizes initialSizes (double uiScale, int manualWindowHeight, int displayCap, int manualWindowWidth = 1200);
    // The sizes for the stored settings on this display.
    WindowSizes storedSizes() const;

    // The largest editor of a layout that fits `room` (the editor's share of the display): the
    // Auto window stays square, the Manual window keeps its minimum height of 760 / 1200 of
    // its width, so every control stays on screen whatever the interface size.
    static juce::Point<int> fittedSize (juce::Point<int> wanted, bool manual, juce::Point<int> room);
    // Limits the window, and how far the corner may drag it, to the room on screen; nothing
    // while the editor is not on screen. Called when it comes on screen, on a layout switch and
    // after a size change.
    void fitToDisplay();
    // The room for the editor: the user area of the display it is on, less the frame around the
    // editor (the window's title bar and borders; an allowance while the window is not known).
    // Empty while the editor is not on screen. Tests replace it.
    std::function<std::optional<juce::Point<int>>()> roomOnScreen;
    static double clampedScale (double uiScale) { return juce::jlimit (0.8, 2.0, uiScale); }

    bool appearanceLight = false;
    quillo::ara::ARAMusicalContext* tempoContext = nullptr;
    quillo::ara::ARAMusicalContext* observedContext = nullptr;
    TempoMap regionTempo;
    double tempoReadTime = 0.0;
    // The region the host's selection points at; this ARA layer reports no view selection,
    // so it stays null and the first region of the document is shown.
    quillo::ara::ARAPlaybackRegion* selectedRegion = nullptr;
    quillo::ara::DocumentController* araController = nullptr;
    QuilloAudioProcessor& processor;
    // First, so that it goes last: the skin's images and drawables go with the last editor.
    quillo::ui::SkinCacheHold skinCaches;
    quillo::ui::theme::Motion motion;
    quillo::ui::QuilloLookAndFeel lookAndFeel;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<MainView> mainView;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    double meterFrameLast = -1.0, mainFrameLast = -1.0;
    juce::Point<int> savedManualSize, savedAutoSize; // width, height
    bool manualLayout = false;

private:
    void applyResizeLimits();
    // Sizes the window to `wanted` limited to the display; true when the display limited it.
    bool setFittedSize (juce::Point<int> wanted);
    bool fitting = false; // the window is being fitted to the display, not sized by the user
    // The Manual size opened below the stored height because of the display; cleared once the
    // user or the host sizes the Manual window.
    bool manualHeightCapped = false;
    // The interface size the window was last sized for.
    double appliedScale = 1.0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilloAudioProcessorEditor)
};
