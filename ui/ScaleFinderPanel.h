#pragma once

#include "core/QuilloAudioProcessor.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/KeyDetection.h"
#include "manual/session/BackgroundJob.h"
#include "ui/ButtonWidgets.h"
#include "ui/ScaleFinderJobs.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace quillo::ui
{
// The Scale Finder overlay: listens to the sung vocal through the processor's capture FIFO,
// runs the key detector over what it heard (live once a second, and once over everything
// when listening ends), shows a key only after agreeing results, and writes the chosen key
// and scale into the plug-in. Without listening, notes pressed on its keyboard list the
// scales that hold them. Message thread, except the detection jobs.
class ScaleFinderPanel : public OverlayPanel,
                         private juce::Timer
{
public:
    // One key of the one-octave keyboard.
    class NoteKey : public juce::Button
    {
    public:
        NoteKey();
        bool isBlack = false;
        void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void buttonStateChanged() override;
    };

    // The round Listen button.
    class ListenButton : public juce::Button
    {
    public:
        ListenButton();
        bool hitTest(int x, int y) override;
        void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    explicit ScaleFinderPanel(QuilloAudioProcessor& processor);
    ~ScaleFinderPanel() override;

    void startListening();
    void stopListening(bool finish);
    void drainFrames();
    void refresh();
    void animate(const theme::Motion& motion);
    void timerCallback() override;
    // One finished live detection: votes for a first or a replacing key.
    void takeLiveResult(std::shared_ptr<const manual::key::Result> r);
    bool isListening() const { return processor.scaleFinderCapture.load(); }

    void visibilityChanged() override;
    void resized() override;
    void paint(juce::Graphics&) override;

    // Position of a key (0-11 major, 12-23 minor) on the circle of fifths, by its major key.
    static int circleOfFifthsIndex(int key);
    // The clock stop detection reads, seconds; tests replace it.
    std::function<double()> clock;

    QuilloAudioProcessor& processor;
    // The notes, frames, jobs, decision and matches the buttons act on.
    ScaleFinderState state;
    std::vector<ScaleFinderRawFrame> rawFrames;
    int firstKeyRepeats = 2, replaceKeyRepeats = 3;
    int firstKeyLevel = 2, replaceKeyLevel = 1;
    bool heardPlayback = false;
    int lastAnalysisVersion = 0;
    double lastAnalysisChange = 0.0;
    double stopSince = -1.0;
    int livePitchClass = -1;
    float ringPosition = -1.0f;
    float gaugeValue = 0.0f;

    juce::TextButton backButton, clearButton, setButton;
    ListenButton listenButton;
    std::array<NoteKey, 12> keys;
    std::array<juce::TextButton, 8> matchButtons;

    juce::Rectangle<int> cardArea, dialArea, gaugeArea, statusArea, matchArea, listenArea, keyboardArea;

private:
    bool hasDecidedResult() const { return state.result != nullptr && state.result->noDecision == 0 && state.result->key >= 0; }
    bool matchMode() const;
    void paintKeyDial(juce::Graphics&);
    void paintGauge(juce::Graphics&);
    void paintStatus(juce::Graphics&);

    SkinTypefaceHolder typefaces;
};
} // namespace quillo::ui
