#pragma once

#include "core/TempoMap.h"
#include "ui/ButtonWidgets.h"
#include "ui/Knob.h"
#include "ui/LevelMeter.h"
#include "ui/ModeSelector.h"
#include "ui/RetuneKnobAttachment.h"
#include "ui/manual/ManualWorkspace.h"
#include "ui/Theme.h"
#include "ui/AnalyserSnapshot.h"
#include "ui/CircularAnalyser.h"
#include "ui/ScaleFinderPanel.h"
#include "ui/SettingsPanel.h"
#include "ui/TempoPill.h"
#include "ui/UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QuilloAudioProcessor;

namespace quillo::dsp
{
class ScaleQuantizer;
}

// The one content component of the plug-in window. It holds every control of the Auto
// page and the Manual page of the session it is bound to, lays them out in fixed logical
// pixels (the editor scales it as a whole) and is driven by the editor's frame clock: it
// runs no timer of its own. Message thread only.
class MainView : public juce::Component
{
public:
    // The session the view shows and where its take sits on the host timeline.
    struct SessionView
    {
        quillo::manual::ManualSession* session = nullptr;
        double timeOffset = 0.0;   // take time = host time + timeOffset
        TempoMap tempo;
        double start = -1e300;
        double end = 1e300;
    };

    using Workspace = quillo::ui::ManualWorkspace;

    MainView(QuilloAudioProcessor& processor, const quillo::ui::theme::Motion& motion, juce::PropertiesFile& settings);
    ~MainView() override;

    void bindSession(quillo::manual::ManualSession& session);
    void setManualMode(bool manual);
    void attachKnob(quillo::ui::Knob& knob, const char* parameterId);
    void applyVocalRangeChoice();
    void showKeyScaleMenu();
    void showScaleNotesMenu();
    void toggleScaleNote(int pitchClass);
    int currentScaleMask() const;
    quillo::dsp::ScaleQuantizer makeScaleQuantizer() const;
    // The roll's ruler seek, in take seconds: handed to FL Studio when its bridge is on.
    bool seekHostToSessionTime(double takeSeconds, bool final);
    // Where a take time of the bound session lies on the host timeline, as it is heard now.
    double hostSecondsAtSessionTime(double takeSeconds) const;
    // The FL Studio bridge's state as the roll's ruler hint.
    juce::String seekHint() const;
    void applySettings();

    // The preset bar: the menu from the name button and the dialog that saves a user preset.
    void showPresetMenu();
    // The menu as it is shown; user preset j of `files` is item 100 + j.
    juce::PopupMenu buildPresetMenu(const juce::Array<juce::File>& files);
    void handlePresetMenuResult(int id, const juce::Array<juce::File>& files);
    void showSaveDialog();
    void handleSaveDialogResult(int result);
    std::unique_ptr<juce::AlertWindow> saveDialog;

    // The tempo pill, the tempo-change notice and the tempo choice they open.
    void updateTempoPill();
    void updateTempoNotice(quillo::manual::ManualSession* session, const TempoMap& hostMap, double timeOffset);
    void showTempoNoticeDetails(juce::Rectangle<int> area);
    void applyTempoChoice(bool constant, bool stretch, const TempoMap& hostMap, double spanStart);
    static juce::String formatBpm(double bpm);
    // The pill's text for a host tempo (0 or less: none known) and time signature.
    static juce::String tempoPillText(double bpm, int numerator, int denominator);

    // The per-frame updates the editor's frame clock runs: the main cycle and the meter cycle.
    void frameTick();
    void updateMeters();
    void runIntroAnimation();
    quillo::ui::AnalyserSnapshot readAnalyserSnapshot();
    // The playhead in take seconds (-1 for none) from the processor's transport record,
    // extrapolated by at most one block and 0.1 s while the host plays.
    double hostPlayheadSeconds(const SessionView& view, bool& playing);
    // The status line's left text: latency, rate and load, or "Not processing".
    juce::String statusLineText() const;

    // The editor's shortcuts, wherever the focus is inside the editor: a key that the focused
    // control and its parents leave comes here, and the Manual page's keys (the roll's and the
    // toolbar's) take it.
    bool keyPressed(const juce::KeyPress&) override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;
    // Brings a control of the page in front of the page but keeps it behind the open panels.
    void placeOverPage (juce::Component&);

    // The ten knobs in construction order.
    std::array<quillo::ui::Knob*, 10> knobs();
    // The "autoVisualizerStyle" text as a style number.
    static int visualiserStyleOf(const juce::String& text);

    std::function<void()> onSettingsChanged;
    std::function<void(bool)> onModeChanged;
    std::function<SessionView()> sessionViewProvider;
    // Opens a web page (the Update button's download page) in the default browser.
    std::function<void(const juce::URL&)> openInBrowser;

    QuilloAudioProcessor& processor;
    const quillo::ui::theme::Motion& motion;
    juce::PropertiesFile& settings;

    quillo::ui::IconButton previousPresetButton, nextPresetButton, savePresetButton, settingsButton;
    quillo::ui::PresetButton presetButton;
    juce::TextButton slotAButton, slotBButton, copySlotButton;
    quillo::ui::BypassButton bypassButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    juce::TextButton liveButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> liveAttachment;
    quillo::ui::KeyScaleButton keyScaleButton;
    juce::ComboBox rangeBox;
    std::unique_ptr<juce::ParameterAttachment> vocalRangeAttachment, autoVocalRangeAttachment;
    quillo::ui::IconButton scaleFinderButton;
    std::unique_ptr<quillo::ui::ModeSelector> modeSelector;
    quillo::ui::SwitchButton formantSwitch;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> formantAttachment;
    juce::Label rangeLabel;
    bool rangeLabelShown = false;
    int vocalRangeIndex = 1;
    bool autoRangeOn = false;
    quillo::ui::CircularAnalyser analyser;
    quillo::ui::Knob retuneKnob, amountKnob, humanizeKnob, smoothingKnob, flexKnob, enhanceKnob, formantKnob,
        inputKnob, mixKnob, outputKnob;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> knobAttachments;
    std::unique_ptr<quillo::ui::RetuneKnobAttachment> retuneAttachment;
    quillo::ui::LevelMeter inputMeter, outputMeter;
    juce::TextButton autoTab, manualTab;
    std::unique_ptr<Workspace> workspace;
    // Gives the main view the keyboard focus when a click inside it leaves no control of the
    // editor holding it (a button that does not take the focus on a click), so that keys come
    // to the editor rather than to nothing.
    struct FocusKeeper : juce::MouseListener
    {
        explicit FocusKeeper(MainView& v) : view (v) {}
        void mouseDown(const juce::MouseEvent&) override;
        MainView& view;
    };
    FocusKeeper focusKeeper { *this };
    bool manualMode = false;
    bool graphExpanded = false;
    int graphHeight = 506;
    int dragStartHeight = 0;
    juce::Component splitter;
    juce::TextButton tuneControlsButton;
    juce::ToggleButton autoRefineToggle;
    quillo::manual::ManualSession* boundSession = nullptr;
    TempoMap fallbackTempo;
    juce::TextButton tempoNotice;
    TempoDifference tempoDifference;
    double dismissedTempoChange[2] { -1.0, -1.0 };
    TempoMap noticeHostTempo;
    double noticeSpanStart = 0.0, noticeSpanEnd = 0.0;
    TempoPill tempoPill;
    // The last consistent copy of the processor's transport record.
    struct TransportCopy
    {
        double positionSeconds = 0.0, wallClockMs = 0.0, blockSeconds = 0.0;
        bool playing = false, offline = false;
    };
    std::optional<TransportCopy> playhead;
    std::shared_ptr<quillo::host::FLStudioBridge> flBridge;
    double lastTimeOffset = 0.0;
    quillo::ui::ScaleFinderPanel scaleFinderPanel;
    quillo::ui::SettingsPanel settingsPanel;
    std::shared_ptr<quillo::update::UpdateChecker> updateChecker;
    juce::TextButton updateButton;
    juce::Rectangle<int> topCard, correctionCard, enhanceCard, outputCard;
    juce::Rectangle<int> pillArea;
    int lastAnalyserVersion = 0;
    double lastAnalyserChange = -1.0;
    double introStart = -1.0;
    bool introDone = false;
    double copiedUntil = 0.0;
    double lastStatusTime = 0.0;
    float shownCpu = 0.0f;
    float lastBypassFade = -1.0f;

private:
    void setChoice(const char* parameterId, float value);
    void updateRangeSelection();
    int tuneAreaTop() const;
    int pageHeight() const;
    void drawSectionHeading(juce::Graphics&, const juce::String& text, int x, int y) const;
    void drawSmallLabel(juce::Graphics&, const juce::String& text, int x, int y) const;
    void drawHeaderPill(juce::Graphics&, juce::Rectangle<float> r) const;

    quillo::ui::SkinTypefaceHolder typefaces;
};
