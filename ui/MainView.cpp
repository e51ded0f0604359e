/*
 * Builds the plug-in's main page and keeps it in step with the processor. Changes made here go out
 * through parameter attachments, setChoice or the session's flags; changes made elsewhere come
 * back by polling in frameTick, which also stamps the freshness time that updateMeters relies on.
 * manualMode chooses between two fixed layouts, and resized() stores the card rectangles that
 * paint() draws behind the controls. bindSession builds the note workspace for one session and
 * runs again when the view moves to another. Menus and dialogs answer later, so their callbacks
 * hold weak pointers to the view.
 */
#include "ui/MainView.h"

#include "core/Parameters.h"
#include "core/PresetStore.h"
#include "core/QuilloAudioProcessor.h"
#include "core/dsp/ScaleQuantizer.h"
#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/ExperimentalFlag.h"
#include "manual/render/TimeWarp.h"
#include "ui/KeyScalePicker.h"
#include "ui/ParameterWrite.h"
#include "ui/RadialOpacity.h"
#include "ui/ScreenPresence.h"
#include "ui/SkinPainter.h"

#include <cmath>

using namespace quillo;
using namespace quillo::ui;

namespace
{
// Indexed by pitch class with C as 0, the same order as the bits of the mask from
// currentScaleMask.
const char* const pitchClassNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// Text with escaped bytes must be decoded as UTF-8 explicitly; the plain juce::String constructor
// expects ASCII.
juce::String utf8(const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

const juce::String liveTooltip = utf8 (
    "Live: near-zero latency (about 0.1 ms) for singing through Tessivo. Uses a simpler pitch engine: switch Live "
    "off for final mixes and bounces (an offline bounce with Live on uses the Live engine). Formant shift is off in "
    "Live, and Ultra retune works as hard tune 0 ms.");
const juce::String liveUnderAraTooltip = "Live is not available while ARA feeds the plug-in (the host compensates the full latency).";
const juce::String autoRefineTooltip = "Enable automatic refinement of Manual note targets";
const juce::String autoRefineSegmentedTooltip = "This source's algorithm edits hits or regions, which have no pitch to refine";

// Makes a control take keyboard focus without a mouse click giving it focus.
void makeFocusable(juce::Component& c)
{
    c.setWantsKeyboardFocus (true);
    c.setMouseClickGrabsKeyboardFocus (false);
}

void setFlags(juce::Component& c, std::initializer_list<const char*> flags)
{
    for (auto* f : flags)
        c.getProperties().set (f, true);
}

// Intervals of the scales by "scale" value; 0 and unknown values are chromatic.
int scaleIntervals(int scale)
{
    // Turns steps above the root into a bit mask. The steps 0, 2, 4, 5, 7, 9, 11 give 1 + 4 + 16 +
    // 32 + 128 + 512 + 2048 = 2741; 4095 has all twelve bits set.
    auto bits = [] (std::initializer_list<int> steps) { int m = 0; for (auto s : steps) m |= 1 << s; return m; };
    switch (scale)
    {
        case 1: return bits ({ 0, 2, 4, 5, 7, 9, 11 });
        case 2: return bits ({ 0, 2, 3, 5, 7, 8, 10 });
        case 3: return bits ({ 0, 2, 3, 5, 7, 8, 11 });
        case 4: return bits ({ 0, 2, 3, 5, 7, 9, 11 });
        case 5: return bits ({ 0, 2, 4, 7, 9 });
        case 6: return bits ({ 0, 3, 5, 7, 10 });
        default: return 4095;
    }
}

// The second modulo brings negative values into 0 to 11: -1 gives -1 + 12 = 11.
int keyOf(float keyValue) { return ((int) keyValue % 12 + 12) % 12; }

// The mask travels as a float parameter, so it is rounded rather than truncated and then held to
// twelve bits.
int customMaskOf(float value) { return juce::jlimit (0, 4095, (int) std::lround (value)); }

// Sets a component's alpha in 1/255 steps, only when it changes.
void setAlphaIfChanged(juce::Component& c, float alpha)
{
    // Rounding to the steps that an 8-bit alpha can hold lets the comparison below recognise an
    // alpha that is already set, which spares the component a repaint.
    const auto a = std::round (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f) / 255.0f;
    if (std::abs (c.getAlpha() - a) > 1.0e-4f)
        c.setAlpha (a);
}

// Start times in seconds of the opening animation. The index is the slot number in
// runIntroAnimation, and paint() repeats the same values for the cards behind those controls, so a
// change here has to be made there too.
constexpr double introDelays[8] = { 0.0, 0.07, 0.14, 0.19, 0.24, 0.30, 0.35, 0.40 };

// The BPM of a map at a time, from the beats 1 ms either side.
double bpmAt(const TempoMap& map, double t)
{
    // At a steady 120 BPM the two points lie 0.004 beats apart: 0.004 / 0.002 = 2 beats per
    // second, times 60.
    return (map.beatsAtTime (t + 0.001) - map.beatsAtTime (t - 0.001)) / 0.002 * 60.0;
}

// The question asked from the tempo pill and the notice: constant or variable, and whether
// the vocal is stretched to follow.
class TempoChangePanel : public juce::Component
{
public:
    // The two tempo buttons form a radio group with one of them set from the start, so OK has an
    // answer to report. The stretch box shows off when stretching is unavailable, whatever was
    // chosen earlier, and OK then reports false for it.
    TempoChangePanel(const juce::String& message, double bpm, bool variable, bool stretchAvailable, bool stretchOn)
    {
        label.setText (message, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::topLeft);
        constant.setButtonText ("Constant   " + juce::String (bpm, 3) + " BPM");
        constant.setTooltip ("One tempo for the whole vocal: the host's tempo where the vocal starts.");
        variableButton.setButtonText ("Variable");
        variableButton.setTooltip ("Follow the host's tempo as it changes. Without ARA, play the song through once so it is learned.");
        constant.setRadioGroupId (1);
        variableButton.setRadioGroupId (1);
        (variable ? variableButton : constant).setToggleState (true, juce::dontSendNotification);
        stretch.setButtonText ("Stretch/Squeeze Audio");
        stretch.setTooltip (stretchAvailable ? "Re-time the vocal so it stays on the same beats at the new tempo. Off: the vocal "
                                               "keeps its timing and only the grid follows."
                                             : "Not available for ARA regions yet: the host places their audio. The vocal keeps its timing.");
        stretch.setEnabled (stretchAvailable);
        stretch.setToggleState (stretchAvailable && stretchOn, juce::dontSendNotification);
        ok.setButtonText ("OK");
        cancel.setButtonText ("Cancel");
        // The choice is reported before the box is dismissed, while the buttons it reads surely
        // exist. Closing the box by a click outside runs neither onChoose nor onCancel, so it
        // leaves the tempo question open.
        ok.onClick = [this] {
            if (onChoose)
                onChoose (constant.getToggleState(), stretch.getToggleState());
            dismissCallOut();
        };
        cancel.onClick = [this] {
            if (onCancel)
                onCancel();
            dismissCallOut();
        };
        for (juce::Component* c : std::initializer_list<juce::Component*> { &label, &constant, &variableButton, &stretch, &ok, &cancel })
            addAndMakeVisible (*c);
        setSize (380, 196);
    }

    void resized() override
    {
        // Of the 196 pixels of height, 172 remain inside the margins. The text and the three
        // choices with their gaps take 124, which leaves 48 for the button row of 30 at the
        // bottom.
        auto area = getLocalBounds().reduced (14, 12);
        label.setBounds (area.removeFromTop (40));
        area.removeFromTop (6);
        constant.setBounds (area.removeFromTop (24));
        variableButton.setBounds (area.removeFromTop (24));
        area.removeFromTop (6);
        stretch.setBounds (area.removeFromTop (24));
        auto row = area.removeFromBottom (juce::jmin (30, area.getHeight()));
        ok.setBounds (row.removeFromRight (90));
        row.removeFromRight (8);
        cancel.setBounds (row.removeFromRight (90));
    }

    void dismissCallOut()
    {
        // The panel does not know its box, so it searches its parents. Without a box around it,
        // nothing is dismissed.
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    }

    std::function<void(bool, bool)> onChoose;
    std::function<void()> onCancel;
    juce::Label label;
    juce::ToggleButton constant, variableButton, stretch;
    juce::TextButton ok, cancel;
};
} // namespace

//==============================================================================
MainView::MainView(QuilloAudioProcessor& p, const theme::Motion& m, juce::PropertiesFile& s)
    : processor (p), motion (m), settings (s),
      previousPresetButton ("Previous preset", SkinIcon::previous),
      nextPresetButton ("Next preset", SkinIcon::next),
      savePresetButton ("Save preset", SkinIcon::save),
      settingsButton ("Settings", SkinIcon::settings),
      bypassButton (m),
      scaleFinderButton ("Scale Finder", SkinIcon::search),
      analyser (m),
      retuneKnob ("Retune", Knob::Size::regular, m),
      amountKnob ("Amount", Knob::Size::regular, m),
      humanizeKnob ("Humanize", Knob::Size::compact, m),
      smoothingKnob ("Smoothing", Knob::Size::compact, m),
      flexKnob ("Flex", Knob::Size::compact, m),
      enhanceKnob ("", Knob::Size::regular, m),
      formantKnob ("Formant", Knob::Size::compact, m),
      inputKnob ("Input", Knob::Size::compact, m),
      mixKnob ("Mix", Knob::Size::compact, m),
      outputKnob ("Output", Knob::Size::compact, m),
      scaleFinderPanel (p),
      settingsPanel (p, s)
{
    auto& tree = processor.parameters;

    // Before any control is configured.
    setWantsKeyboardFocus (true);
    // The second argument includes nested children, so a press on a control deep inside the page
    // also reaches the focus keeper.
    addMouseListener (&focusKeeper, true);
    // Writes the default out, so that another reader of this setting finds the same style as
    // applySettings does.
    if (! settings.containsKey ("autoVisualizerStyle"))
        settings.setValue ("autoVisualizerStyle", "dial3d");
    // This is the wished height. pageHeight() limits it again to what the window has room for.
    graphHeight = juce::jlimit (300, 1200, settings.getIntValue ("manualGraphHeight", 506));
    graphExpanded = processor.session.graphExpanded.load();

    for (auto* b : { &previousPresetButton, &nextPresetButton, &savePresetButton, &settingsButton })
    {
        b->setTitle (b->getName());
        b->setTooltip (b->getName());
        addAndMakeVisible (*b);
    }
    previousPresetButton.onClick = [this] { processor.presetStore.loadPreviousFactory(); };
    nextPresetButton.onClick = [this] { processor.presetStore.loadNextFactory(); };
    savePresetButton.onClick = [this] { showSaveDialog(); };
    settingsButton.onClick = [this] {
        settingsPanel.setVisible (true);
        settingsPanel.toFront (true);
    };

    presetButton.onClick = [this] { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    slotAButton.setButtonText ("A");
    slotAButton.setTitle ("Compare slot A");
    slotBButton.setButtonText ("B");
    slotBButton.setTitle ("Compare slot B");
    for (auto* b : { &slotAButton, &slotBButton })
    {
        setFlags (*b, { "flat", "accentOn", "bold" });
        makeFocusable (*b);
        addAndMakeVisible (*b);
    }
    slotAButton.onClick = [this] { processor.compareSlots.switchSlot (false); };
    slotBButton.onClick = [this] { processor.compareSlots.switchSlot (true); };

    copySlotButton.setButtonText (utf8 ("A\xe2\x86\x92" "B"));
    copySlotButton.setTitle ("Copy to the other slot");
    copySlotButton.setTooltip ("Copy these settings to the other slot");
    setFlags (copySlotButton, { "flat", "dim" });
    copySlotButton.getProperties().set ("fontSize", 11);
    makeFocusable (copySlotButton);
    addAndMakeVisible (copySlotButton);
    // The current settings go into the slot that is not selected, and the selection stays where it
    // is. The time stored here makes frameTick show "Copied" on the button for 1.2 seconds.
    copySlotButton.onClick = [this] {
        const bool b = processor.compareSlots.isSlotB();
        processor.compareSlots.storeSlot (b ? CompareSlots::slotAId : CompareSlots::slotBId);
        copiedUntil = motion.now + 1.2;
    };

    bypassButton.setButtonText ("Bypass");
    bypassButton.setTitle ("Bypass");
    bypassButton.setClickingTogglesState (true);
    makeFocusable (bypassButton);
    addAndMakeVisible (bypassButton);
    // Attached after the toggle behaviour is set: the attachment reads and writes the button's
    // toggle state, so a click has to change that state.
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, paramId::bypass, bypassButton);

    liveButton.setButtonText ("Live");
    liveButton.setTitle ("Live mode");
    liveButton.setTooltip (liveTooltip);
    setFlags (liveButton, { "accentOn" });
    liveButton.setClickingTogglesState (true);
    makeFocusable (liveButton);
    addAndMakeVisible (liveButton);
    liveAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, paramId::liveMode, liveButton);

    keyScaleButton.setButtonText ("Key and scale");
    keyScaleButton.setTitle ("Key and scale");
    keyScaleButton.setTooltip ("Key and scale. The keyboard beside the pitch view also sets the root (click) and adds or "
                               "removes notes (Shift-click).");
    makeFocusable (keyScaleButton);
    keyScaleButton.onClick = [this] { showKeyScaleMenu(); };
    addAndMakeVisible (keyScaleButton);

    rangeBox.addItem ("Soprano", 1);
    rangeBox.addItem ("Alto/Tenor", 2);
    rangeBox.addItem ("Low Male", 3);
    rangeBox.addItem ("Auto", 4);
    rangeBox.setTitle ("Vocal Range");
    rangeBox.setTooltip ("Auto follows the singer live from the DAW audio: it starts broad and narrows once the register is "
                         "clear. No scan needed. Soprano 130-1000 Hz, Alto/Tenor 65-1000 Hz and Low Male 65-500 Hz stay fixed "
                         "until Auto is chosen again.");
    makeFocusable (rangeBox);
    rangeBox.onChange = [this] { applyVocalRangeChoice(); };
    addAndMakeVisible (rangeBox);
    // Two parameters share this one box: a fixed range and an Auto switch. Each attachment stores
    // its own part and calls updateRangeSelection, which combines them. The initial updates bring
    // in the current values, so the box is right before the first change arrives.
    if (auto* range = tree.getParameter (paramId::vocalRange))
    {
        vocalRangeAttachment = std::make_unique<juce::ParameterAttachment> (*range, [this] (float v) {
            vocalRangeIndex = (int) std::lround (v);
            updateRangeSelection();
        });
        vocalRangeAttachment->sendInitialUpdate();
    }
    if (auto* autoRange = tree.getParameter (paramId::autoVocalRange))
    {
        autoVocalRangeAttachment = std::make_unique<juce::ParameterAttachment> (*autoRange, [this] (float v) {
            autoRangeOn = v >= 0.5f;
            updateRangeSelection();
        });
        autoVocalRangeAttachment->sendInitialUpdate();
    }

    rangeLabel.setFont (makeSkinFont (skinTypefaces()[0], 12.0f));
    rangeLabel.setColour (juce::Label::textColourId, theme::textMuted);
    rangeLabel.setTooltip ("Auto range follows the singer live: it starts broad and narrows to Low Male or Soprano once the "
                           "register is clear.");
    addChildComponent (rangeLabel);

    scaleFinderButton.setTitle ("Scale Finder");
    scaleFinderButton.setTooltip (utf8 ("Scale Finder \xe2\x80\x94 Automatically detect the musical key and scale of your audio."));
    makeFocusable (scaleFinderButton);
    scaleFinderButton.onClick = [this] {
        scaleFinderPanel.setVisible (true);
        scaleFinderPanel.toFront (true);
    };
    addAndMakeVisible (scaleFinderButton);

    // Without this parameter the selector stays null, which is why its other uses test the
    // pointer.
    if (auto* mode = tree.getParameter (paramId::mode))
    {
        modeSelector = std::make_unique<ModeSelector> (*mode, motion);
        addAndMakeVisible (*modeSelector);
    }

    formantSwitch.setButtonText ("Formant shift");
    formantSwitch.setTitle ("Formant shift");
    formantSwitch.setTooltip ("Formant shift on / off");
    makeFocusable (formantSwitch);
    addAndMakeVisible (formantSwitch);
    formantAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, paramId::formantPreserve, formantSwitch);

    analyser.onScaleNoteClicked = [this] (int pc) { toggleScaleNote (pc); };
    analyser.onScaleMenuRequested = [this] { showScaleNotesMenu(); };
    addAndMakeVisible (analyser);

    // Knobs: tooltips and extras in construction order, then the bindings.
    retuneKnob.setTooltip ("200 to 0 ms sets retune time. Below zero, -1 to -20 Ultra adds hard-note, repeated-cycle character, "
                           "not negative time. Positive values restore the selected mode; Amount and Flex still apply. In Live "
                           "mode Ultra is hard tune 0 ms.");
    retuneKnob.setTitle ("Retune Speed");
    retuneKnob.startLabel = "SLOW";
    retuneKnob.endLabel = "FAST";
    amountKnob.setTooltip ("Strength of pitch correction. Zero leaves pitch unchanged.");
    humanizeKnob.setTooltip ("Keeps some movement around the sung note centre. Hard mode ignores this control.");
    smoothingKnob.setTooltip ("Extra glide when the voice moves to a new note (0-100 ms). Works with a Retune time above zero.");
    flexKnob.setTooltip ("Preserve movement between scale notes. With period-domain correction: zero fully snaps, 100% leaves "
                         "pitch unchanged; intermediate values shape correction between neighboring notes.");
    enhanceKnob.setTooltip ("Adds subtle tape saturation, presence, air and a smooth shimmer to the vocal. Up to +5 dB at 2-5 kHz, "
                            "+6 dB at 6-12 kHz and 30% tape at 100%. Off at 0%.");
    enhanceKnob.glow = true;
    formantKnob.setTooltip ("Moves the vocal's formants (its character) up or down in semitones; the switch turns it on.");
    formantKnob.titleInset = 28;
    inputKnob.setTooltip ("Level into the tuner and its pitch detector. Trims the dry path too, so Mix stays balanced.");
    mixKnob.setTooltip ("Blend of the tuned and the original voice. Below 100% both play, which can sound doubled.");
    outputKnob.setTooltip ("Level out of the plug-in.");

    addAndMakeVisible (retuneKnob);
    // Retune does not go through attachKnob, which binds a single parameter and replaces the
    // knob's unit and title with that parameter's own.
    retuneAttachment = std::make_unique<RetuneKnobAttachment> (tree, retuneKnob);
    attachKnob (humanizeKnob, paramId::humanize);
    attachKnob (amountKnob, paramId::correctionAmount);
    attachKnob (smoothingKnob, paramId::smoothing);
    attachKnob (inputKnob, paramId::inputGain);
    attachKnob (formantKnob, paramId::formantShift);
    attachKnob (mixKnob, paramId::dryWet);
    attachKnob (outputKnob, paramId::outputGain);
    attachKnob (flexKnob, paramId::flexAmount);
    attachKnob (enhanceKnob, paramId::godMode);
    // The glowing enhancement knob carries its heading on the card, not on itself.
    enhanceKnob.setName ({});

    // The meters keep their own tooltip, which tells how to clear the clip light.
    inputMeter.setTitle ("Input level");
    outputMeter.setTitle ("Output level");
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);

    autoTab.setButtonText ("Auto");
    autoTab.setTooltip ("Real-time correction of the incoming vocal");
    manualTab.setButtonText ("Manual");
    manualTab.setTooltip ("Beta: edit the notes of a recorded vocal one by one. Still in development; results may change "
                          "between updates.");
    for (auto* tab : { &autoTab, &manualTab })
    {
        setFlags (*tab, { "flat", "accentOn", "bold" });
        makeFocusable (*tab);
        addAndMakeVisible (*tab);
    }
    autoTab.setToggleState (true, juce::dontSendNotification);
    manualTab.setToggleState (false, juce::dontSendNotification);
    // The session's flag is written before the page is switched. frameTick compares the two, so
    // switching the page alone would be undone on the next tick.
    auto switchPage = [this] (bool manual) {
        auto& own = processor.session;
        own.active.exchange (manual);
        own.markChanged();
        own.updateBusyFlags();
        setManualMode (manual);
    };
    autoTab.onClick = [switchPage] { switchPage (false); };
    manualTab.onClick = [switchPage] { switchPage (true); };

    // Called before the tempo notice, the tune button, Auto Refine and the overlay panels have
    // been added. Raising a component without a parent does nothing, so these take their places in
    // front of the workspace simply by being added later in this constructor.
    bindSession (processor.session);

    splitter.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    splitter.addMouseListener (this, false);
    addChildComponent (splitter);

    tuneControlsButton.setButtonText ("Show Pitch Correction");
    tuneControlsButton.setTooltip ("Show or hide tuning controls without changing audio processing");
    makeFocusable (tuneControlsButton);
    // The flag is kept in the view and in the session alike. With both written here, frameTick
    // finds them equal and does not lay the page out a second time. The tab buttons follow the
    // same pattern.
    tuneControlsButton.onClick = [this] {
        graphExpanded = ! graphExpanded;
        processor.session.graphExpanded.store (graphExpanded);
        processor.session.markChanged();
        processor.session.updateBusyFlags();
        resized();
        repaint();
    };
    addChildComponent (tuneControlsButton);

    autoRefineToggle.setButtonText ("Auto Refine");
    autoRefineToggle.setTooltip (autoRefineTooltip);
    makeFocusable (autoRefineToggle);
    autoRefineToggle.setToggleState (processor.session.liveAutoCorrection.load(), juce::dontSendNotification);
    autoRefineToggle.onClick = [this] {
        processor.session.liveAutoCorrection.store (autoRefineToggle.getToggleState());
        processor.session.markChanged();
        processor.session.updateBusyFlags();
    };
    addChildComponent (autoRefineToggle);

    tempoNotice.getProperties().set ("accentOn", true);
    tempoNotice.setTooltip ("The host's tempo changed after this vocal came in. Click to choose how the vocal follows it.");
    tempoNotice.onClick = [this] { showTempoNoticeDetails (tempoNotice.getBounds()); };
    addChildComponent (tempoNotice);
    tempoPill.onClick = [this] { showTempoNoticeDetails (tempoPill.getBounds()); };
    addAndMakeVisible (tempoPill);

    addChildComponent (scaleFinderPanel);
    // Settings are applied to this view before the owner is told, so the owner's handler finds the
    // page already updated. Turning the update check on in the panel takes effect at once.
    settingsPanel.onSettingsChanged = [this] {
        applySettings();
        if (updateChecker != nullptr)
            updateChecker->checkIfDue (settings.getBoolValue ("checkForUpdates", true));
        if (onSettingsChanged)
            onSettingsChanged();
    };
    addChildComponent (settingsPanel);

    updateButton.setButtonText ("Update");
    setFlags (updateButton, { "accentOn" });
    updateButton.setToggleState (true, juce::dontSendNotification);
    // Kept as a replaceable function, so what opens the page can be exchanged; the button does
    // nothing when it is empty or when there is no address.
    openInBrowser = [] (const juce::URL& page) { page.launchInDefaultBrowser(); };
    updateButton.onClick = [this] {
        if (openInBrowser && update::downloadPageAddress().isNotEmpty())
            openInBrowser (juce::URL (update::downloadPageAddress()));
    };
    addChildComponent (updateButton);
    // Both overlay panels are children by now, so the button goes behind them and an open panel
    // covers it.
    placeOverPage (updateButton);

    // All open editors of the process share one checker.
    updateChecker = update::sharedUpdateChecker();
    updateChecker->checkIfDue (settings.getBoolValue ("checkForUpdates", true));
    // Sizing comes last because it runs resized(), which places the controls, the workspace and
    // the panels created above.
    setSize (1200, 760);
}

MainView::~MainView()
{
    // The settings panel points into the workspace's roll, so that pointer goes first and the
    // workspace last. The listeners are removed while the components they were registered with
    // still exist.
    settingsPanel.roll = nullptr;
    saveDialog = nullptr;
    splitter.removeMouseListener (this);
    removeMouseListener (&focusKeeper);
    workspace = nullptr;
}

// updateMeters steps the knobs through this list. A knob missing from it would keep its starting
// shownValue of -1 and be painted with an empty arc.
std::array<Knob*, 10> MainView::knobs()
{
    return { &retuneKnob, &amountKnob, &humanizeKnob, &smoothingKnob, &flexKnob,
             &enhanceKnob, &formantKnob, &inputKnob, &mixKnob, &outputKnob };
}

// Binds one knob to one parameter. The unit comes from the parameter's label and is appended to
// the value text by the knob; the accessible title is replaced by the parameter's name, while the
// name painted above the dial stays as constructed.
void MainView::attachKnob(Knob& knob, const char* parameterId)
{
    addAndMakeVisible (knob);
    knobAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, parameterId, knob));
    if (auto* parameter = processor.parameters.getParameter (parameterId))
    {
        knob.unit = parameter->getLabel();
        knob.setTitle (parameter->getName (64));
    }
}

//==============================================================================
void MainView::setChoice(const char* parameterId, float value)
{
    // The value is in the parameter's own terms, not a position from 0 to 1: callers pass 7 for
    // the custom scale or 0 to 11 for a key.
    writeParameter (processor.parameters, parameterId, value);
}

void MainView::updateRangeSelection()
{
    // Item ids are the range index plus one, with 4 for Auto: index 2 selects id 3. No
    // notification is sent, because onChange would write the parameters again in answer to their
    // own change.
    rangeBox.setSelectedId (autoRangeOn ? 4 : vocalRangeIndex + 1, juce::dontSendNotification);
}

void MainView::applyVocalRangeChoice()
{
    const auto id = rangeBox.getSelectedId();
    if (id == 4)
    {
        setChoice (paramId::autoVocalRange, 1.0f);
        return;
    }
    if (id < 1 || id > 3)
        return;
    // The range is written before Auto is switched off, so when Auto ends the chosen range is
    // already in place. Choosing Auto leaves the fixed range as it was.
    setChoice (paramId::vocalRange, (float) (id - 1));
    setChoice (paramId::autoVocalRange, 0.0f);
}

// Turns the key-relative intervals into absolute pitch classes. With key D (2) and intervals 2741,
// F sharp (6) tests bit (6 - 2 + 12) % 12 = 4, which is set, while C (0) tests bit 10, which is
// not. An empty mask counts as chromatic, so callers get at least one note.
int MainView::currentScaleMask() const
{
    const auto& tree = processor.parameters;
    const auto scale = (int) parameterValue (tree, paramId::scale);
    const auto intervals = scale == 7 ? customMaskOf (parameterValue (tree, paramId::customScaleMask)) : scaleIntervals (scale);
    const auto key = keyOf (parameterValue (tree, paramId::key));
    int mask = 0;
    for (int i = 0; i < 12; ++i)
        if ((intervals >> ((i - key + 12) % 12)) & 1)
            mask |= 1 << i;
    return mask == 0 ? 4095 : mask;
}

// Flips one note of the scale in force and stores the result as the custom scale, whatever scale
// was chosen before. The flip works on absolute pitch classes, then the mask is turned back
// relative to the key: with key D, C (0) becomes bit 10. An empty result is refused, since
// currentScaleMask would read it as all twelve notes.
void MainView::toggleScaleNote(int pc)
{
    if (pc < 0 || pc > 11)
        return;
    const auto m = currentScaleMask() ^ (1 << pc);
    const auto key = keyOf (parameterValue (processor.parameters, paramId::key));
    int relative = 0;
    for (int i = 0; i < 12; ++i)
        if ((m >> i) & 1)
            relative |= 1 << ((i - key + 12) % 12);
    if (relative == 0)
        return; // the last note stays
    // The mask goes first, so the custom scale is not selected while it still holds the old notes.
    setChoice (paramId::customScaleMask, (float) relative);
    setChoice (paramId::scale, 7.0f);
}

dsp::ScaleQuantizer MainView::makeScaleQuantizer() const
{
    // Built from the current parameters on each call, so the caller gets the key and scale of that
    // moment. The custom mask is relative to the key, as toggleScaleNote stores it.
    const auto& tree = processor.parameters;
    dsp::ScaleQuantizer q;
    q.key = keyOf (parameterValue (tree, paramId::key));
    q.scale = (int) parameterValue (tree, paramId::scale);
    q.update();
    q.customMask = (uint16_t) customMaskOf (parameterValue (tree, paramId::customScaleMask));
    q.update();
    return q;
}

void MainView::showScaleNotesMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Scale notes");
    const auto mask = currentScaleMask();
    // The menu outlives this call and the editor may be closed meanwhile, so the items hold a weak
    // pointer. The ticks show the scale at opening time, but a choice flips the note in the scale
    // that is in force when it is made.
    juce::Component::SafePointer<MainView> safe (this);
    for (int pc = 0; pc < 12; ++pc)
    {
        const bool on = ((mask >> pc) & 1) != 0;
        menu.addItem (pitchClassNames[pc], true, on, [safe, pc] {
            if (safe != nullptr)
                safe->toggleScaleNote (pc);
        });
    }
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&analyser));
}

void MainView::showKeyScaleMenu()
{
    // The choice lists and the selected entries are taken from the parameters themselves, so the
    // picker's indices are the parameters' values. If either parameter is not a choice, no picker
    // opens.
    auto* key = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (paramId::key));
    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (paramId::scale));
    if (key == nullptr || scale == nullptr)
        return;
    auto picker = std::make_unique<KeyScalePicker> (key->choices, key->getIndex(), scale->choices, scale->getIndex());
    juce::Component::SafePointer<MainView> safe (this);
    // The callbacks can be set after construction because the cells look them up when clicked. The
    // box then takes ownership of the picker, and the area is in this view's coordinates because
    // the view is passed as parent.
    picker->onKey = [safe] (int i) { if (safe != nullptr) safe->setChoice (paramId::key, (float) i); };
    picker->onScale = [safe] (int i) { if (safe != nullptr) safe->setChoice (paramId::scale, (float) i); };
    juce::CallOutBox::launchAsynchronously (std::move (picker), keyScaleButton.getBounds(), this);
}

//==============================================================================
void MainView::setManualMode(bool manual)
{
    manualMode = manual;
    // This is a first pass. resized(), called below, sets the visibility of the knobs and the mode
    // selector again from the expanded state, so in Manual mode they come back when the page is
    // not expanded. The Scale Finder button, the range box and the analyser keep what is set here.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &scaleFinderButton, &rangeBox, &analyser, &retuneKnob,
                                                                        &amountKnob, &humanizeKnob, &smoothingKnob, &flexKnob })
        c->setVisible (! manual);
    if (modeSelector != nullptr)
        modeSelector->setVisible (! manual);
    // The label is hidden at once in Manual mode. On the way back to Auto the remembered state is
    // flipped, so that frameTick looks at the label again and shows it if the auto range is on.
    if (manual)
        rangeLabel.setVisible (false);
    else
        rangeLabelShown = ! rangeLabelShown;
    if (workspace != nullptr)
        workspace->setVisible (manual);
    autoTab.setToggleState (! manual, juce::dontSendNotification);
    manualTab.setToggleState (manual, juce::dontSendNotification);
    // The owner is told before the layout runs, so a new size it gives this view is already in
    // force in resized(). The tabs were set without notification, which keeps their handlers from
    // calling back into this method.
    if (onModeChanged)
        onModeChanged (manual);
    resized();
    repaint();
}

void MainView::bindSession(manual::ManualSession& session)
{
    boundSession = &session;
    // The new workspace replaces the old one, whose roll ceases to exist with it. The settings
    // panel is pointed at the new roll straight away, before its commands are refreshed, so that
    // they act on the session now bound.
    workspace = std::make_unique<Workspace> (session);
    // The settings panel's note-editor commands run on this workspace's roll.
    settingsPanel.roll = &workspace->roll;
    settingsPanel.refreshEditorCommands();
    // Asked for when needed, so switching Auto Refine acts without rebinding. An empty result
    // stands for no live correction. Both the switch and the parameters come from the processor's
    // own session, even when another session is bound.
    workspace->liveCorrection = [this]() -> std::optional<dsp::CorrectionParams> {
        if (processor.session.liveAutoCorrection.load())
            return processor.correctionParams();
        return std::nullopt;
    };
    workspace->autoScale = [this] { return makeScaleQuantizer(); };
    // Brings the new workspace to the saved settings. The roll's writeSetting hook is connected on
    // the next line, so applying them here does not go through it.
    applySettings();
    workspace->roll.writeSetting = [this] (const juce::String& key, const juce::var& value) { settings.setValue (key, value); };
    // The setting is stored first and then read back by applySettings, which also fetches the
    // bridge when it is needed. The saved value thus stays the one source for the switch.
    workspace->setSeekBridgeEnabled = [this] (bool on) {
        settings.setValue ("flStudioSeekBridge", on);
        applySettings();
    };
    workspace->roll.seekHost = [this] (double t, bool final) { return seekHostToSessionTime (t, final); };
    addChildComponent (*workspace);
    workspace->setVisible (manualMode);
    workspace->setBounds (topCard);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &keyScaleButton, &tuneControlsButton, &autoRefineToggle,
                                                                        &tempoNotice })
        placeOverPage (*c);
}

void MainView::placeOverPage (juce::Component& c)
{
    // In front of the page, behind the overlays: an open panel is never drawn over.
    juce::Component* lowest = nullptr;
    // Finds the overlay furthest back and puts the component just behind it, so it ends up behind
    // the others too. Overlays that do not exist or have not been added are passed over. With none
    // present the component goes to the front, without taking the focus.
    for (juce::Component* overlay : std::initializer_list<juce::Component*> { &scaleFinderPanel, &settingsPanel, saveDialog.get() })
        if (overlay != nullptr && overlay->getParentComponent() == this
            && (lowest == nullptr || getIndexOfChildComponent (overlay) < getIndexOfChildComponent (lowest)))
            lowest = overlay;
    if (lowest == nullptr)
        c.toFront (false);
    else if (&c != lowest)
        c.toBehind (lowest);
}

int MainView::visualiserStyleOf(const juce::String& text)
{
    // Text that matches neither name, including an unknown saved value, gives style 0.
    if (text == "blueAura") return 1;
    if (text == "dial3d") return 2;
    return 0;
}

void MainView::applySettings()
{
    // The analyser resets its aura and trail, sets its tooltip and shows its note keys
    // (3-D dial only) when the style changes.
    analyser.setStyle (visualiserStyleOf (settings.getValue ("autoVisualizerStyle", "dial3d")));

    radialMenuOpacity.store (juce::jlimit (0.5f, 1.0f, (float) settings.getDoubleValue ("radialOpacity", 0.9)));

    if (workspace != nullptr)
    {
        // Until a workspace exists there is nothing to set here; bindSession calls this method
        // again once it has made one.
        workspace->seekBridgeEnabled = settings.getBoolValue ("flStudioSeekBridge", false);
        // juce::File expects an absolute path. An empty or relative setting therefore becomes an
        // empty File instead of being passed on.
        const auto folderSetting = [this] (const char* key)
        {
            const auto path = settings.getValue (key);
            return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        };
        workspace->importFolder = folderSetting ("lastImportFolder");
        workspace->exportFolder = folderSetting ("lastExportFolder");
        // The bridge is never let go here: the seek hook and the tick test the switch first.
        if (workspace->seekBridgeEnabled && juce::PluginHostType().isFruityLoops())
            flBridge = processor.getFLStudioBridge();
        auto& roll = workspace->roll;
        roll.setFollowPlayhead (settings.getBoolValue ("manualFollowPlayhead", false));
        roll.setShowSibilants (settings.getBoolValue ("showSibilants", false));
        const auto waveform = settings.getBoolValue ("manualWaveform", true);
        const auto originalCurve = settings.getBoolValue ("manualOriginalCurve", true);
        const auto grid = settings.getBoolValue ("manualGrid", true);
        const auto unsure = settings.getBoolValue ("manualUnsure", true);
        // The buttons are set without notification so that their own handlers do not run. The roll
        // receives the same four values in one call below, and the two must agree or a button
        // would show a layer's wrong state.
        workspace->waveButton.setToggleState (waveform, juce::dontSendNotification);
        workspace->originalPitchButton.setToggleState (originalCurve, juce::dontSendNotification);
        workspace->gridButton.setToggleState (grid, juce::dontSendNotification);
        workspace->unsureButton.setToggleState (unsure, juce::dontSendNotification);
        roll.setLayers (waveform, originalCurve, grid, unsure);
        roll.setNoteAppearance (settings.getValue ("noteAppearance", "ultra2d") == "ultra2d",
                                settings.getBoolValue ("scaleNotesOnly", true));
        roll.repaint();
    }

    // The experimental switch is stored first, so the default algorithm is chosen under the new
    // setting. An unknown or absent key falls back to automatic.
    manual::experimentalAlgorithmsEnabled.exchange (settings.getBoolValue ("experimentalAlgorithms", false) ? 1 : 0);
    if (boundSession != nullptr)
        manual::selectAlgorithmIfAllowed (*boundSession, manual::algorithmForKey (settings.getValue ("defaultAlgorithm"),
                                                                                   manual::AlgorithmKind::automatic));
}

//==============================================================================
// Frame updates

double MainView::hostPlayheadSeconds(const SessionView& view, bool& playing)
{
    playing = false;
    auto& snapshot = processor.transportSnapshot;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        // The audio thread may write the snapshot while it is read here. An odd sequence means a
        // write is under way and 0 that nothing has been written. The copy counts only if the
        // sequence is the same after it: 8 before and 8 after is accepted, 8 and 10 is tried
        // again. After four failed attempts the playhead of an earlier frame stays in use, so the
        // message thread does not wait.
        const auto before = snapshot.sequence.load (std::memory_order_acquire);
        if (before == 0 || (before & 1) != 0)
            continue;
        TransportCopy copy { snapshot.positionSeconds, snapshot.wallClockMs, snapshot.blockSeconds, snapshot.playing,
                             snapshot.offline };
        std::atomic_thread_fence (std::memory_order_acquire);
        if (snapshot.sequence.load (std::memory_order_relaxed) == before)
        {
            playhead = copy;
            break;
        }
    }
    // Host time to take time: through the re-timing of what plays now, not one still rendering.
    const auto takeTime = [&view] (double hostSeconds) {
        // Without re-timing this is a plain shift: an offset of -10 puts host time 12 at take time
        // 2. With it, the time is first counted from the map's start and then warped.
        // hostSecondsAtSessionTime goes the opposite way, so the two must change together.
        if (view.session != nullptr)
            if (const auto& retime = view.session->installedRetimeMap())
                return manual::warpTime (retime->points, hostSeconds - retime->firstTime);
        return hostSeconds + view.timeOffset;
    };

    // Stays at -1 when the playhead is unknown or outside the view's span.
    auto t = -1.0;
    if (playhead.has_value())
    {
        const auto& copy = *playhead;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (std::isfinite (copy.positionSeconds) && std::isfinite (copy.wallClockMs) && std::isfinite (now)
            && std::isfinite (copy.blockSeconds) && copy.blockSeconds >= 0.0)
        {
            auto h = copy.positionSeconds;
            // The host reports a position once per block, so the time since then is added to make
            // the playhead move smoothly. It may add one block at most and never over 0.1 s: with
            // blocks of 10 ms, 16 ms of waiting adds 10. A host that stops calling therefore
            // cannot make the playhead run on.
            if (copy.playing && ! copy.offline)
                h += juce::jlimit (0.0, juce::jmin (copy.blockSeconds, 0.1), (now - copy.wallClockMs) / 1000.0);
            if (h >= view.start && h < view.end)
                t = takeTime (h);
        }
        // A block older than 100 ms no longer counts as playing, even if its flag says so.
        playing = copy.playing && ! copy.offline && now - copy.wallClockMs < 100.0;
    }

    // FL Studio's own answer to a seek, when newer than the host's last block, is shown instead.
    if (workspace != nullptr && workspace->seekBridgeEnabled && flBridge != nullptr && flBridge->isConnected())
        if (const auto confirmed = flBridge->readConfirmedPosition())
            if (! playhead.has_value() || confirmed->atMs > playhead->wallClockMs)
                t = takeTime (confirmed->seconds);
    return t;
}

void MainView::frameTick()
{
    // The order below matters. The session's flags settle which page is shown, then the session to
    // show is chosen and bound, and after that the workspace or the analyser is refreshed with it.
    auto& own = processor.session;
    const auto& tree = processor.parameters;

    if (scaleFinderPanel.isVisible())
        scaleFinderPanel.animate (motion);

    // The update notice.
    const auto newer = updateChecker != nullptr ? updateChecker->availableUpdate() : juce::String();
    // The test is true when the button and the news disagree: shown without an update, or hidden
    // with one. The same form of comparison is used further down for the enabled states, so
    // tooltips and components are touched on a change and not on each frame.
    if (updateButton.isVisible() == newer.isEmpty())
    {
        updateButton.setTooltip ("Tessivo " + newer + " is available. Opens the download page.");
        updateButton.setVisible (newer.isNotEmpty());
    }

    // Auto Refine follows the processor's own session.
    autoRefineToggle.setToggleState (own.liveAutoCorrection.load(), juce::dontSendNotification);
    const bool segmented = own.document.algorithmCapabilities().segmented;
    if (autoRefineToggle.isEnabled() == segmented)
    {
        autoRefineToggle.setEnabled (! segmented);
        autoRefineToggle.setTooltip (segmented ? autoRefineSegmentedTooltip : autoRefineTooltip);
    }

    // In Manual mode the tuning controls feed the live refinement only while Auto Refine is on.
    const float tuningAlpha = manualMode && (! own.liveAutoCorrection.load() || segmented) ? 0.4f : 1.0f;
    // Skipped until the opening animation has ended, because that animation sets the alpha of
    // these same components on each tick and the two would fight.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &retuneKnob, &amountKnob, &humanizeKnob,
                                                                        &smoothingKnob, &flexKnob })
        if (c->getAlpha() != tuningAlpha && introDone)
            c->setAlpha (tuningAlpha);
    if (modeSelector != nullptr && modeSelector->getAlpha() != tuningAlpha && introDone)
        modeSelector->setAlpha (tuningAlpha);

    // The page follows the session's flags, so a host restore or automation switches it.
    if (own.graphExpanded.load() != graphExpanded)
    {
        graphExpanded = own.graphExpanded.load();
        resized();
        repaint();
    }
    // The tabs have already written both sides when they were clicked, so this acts on changes
    // that came from elsewhere.
    if (own.active.load() != manualMode)
        setManualMode (own.active.load());

    // The default is the processor's own session, with take time starting at its timeline start. A
    // provider may replace the whole view, but it is taken only when it names a session, so
    // view.session is not null from here on.
    SessionView view;
    view.session = &own;
    view.timeOffset = -own.timelineStart.load();
    if (sessionViewProvider)
    {
        auto provided = sessionViewProvider();
        if (provided.session != nullptr)
            view = std::move (provided);
    }
    // Compared by address. Rebinding makes a new workspace, so it is done on a change of session
    // and not on each tick.
    if (view.session != boundSession)
        bindSession (*view.session);

    if (manualMode && workspace != nullptr)
    {
        processor.pollTempoSnapshot();
        // Tempo sources in order of preference: the map that came with the view, the one learned
        // from playback, then a constant one from the host's current BPM and metre. A map needs at
        // least two points to be used. The constant map is kept in a member, so the pointer to it
        // stays valid.
        const TempoMap* hostMap = &view.tempo;
        if (hostMap->points.size() < 2)
            hostMap = &processor.tempoLearner.map;
        if (hostMap->points.size() < 2)
        {
            fallbackTempo = TempoMap::makeConstant (processor.hostBpm.load(), 0.0, processor.timeSigNumerator.load(),
                                                    processor.timeSigDenominator.load());
            hostMap = &fallbackTempo;
        }
        updateTempoNotice (view.session, *hostMap, view.timeOffset);
        const auto* session = view.session;
        // The grid normally follows the host. Once the take has a re-timing, its own tempo is used
        // where known, since the roll works in take time and the host's beats belong to the
        // re-timed audio.
        const TempoMap* gridMap = hostMap;
        if (session->retimeMap().has_value())
            if (const auto* taken = session->takeTempo())
                gridMap = taken;
        workspace->roll.setMusicalContext (*gridMap, -view.timeOffset, (uint16_t) currentScaleMask(),
                                           (int) parameterValue (tree, paramId::key));
        lastTimeOffset = view.timeOffset;
        const auto hint = seekHint();
        if (workspace->roll.rulerHint != hint)
            workspace->roll.rulerHint = hint;
        bool playing = false;
        const auto t = hostPlayheadSeconds (view, playing);
        // While a radial menu is open the roll is told that nothing is playing; the playhead
        // position is still passed on.
        workspace->refresh (t, playing && ! workspace->roll.hasOpenRadialMenu());
    }

    // Read in both modes: the status line needs the CPU figure from it and updateMeters the time
    // of the last change, even when the analyser is hidden.
    const auto snapshot = readAnalyserSnapshot();
    // updateTempoNotice is not run in Auto mode, so the notice has to be hidden here.
    if (! manualMode && tempoNotice.isVisible())
        tempoNotice.setVisible (false);
    if (! manualMode)
    {
        analyser.setScaleNotes ((uint16_t) currentScaleMask(), keyOf (parameterValue (tree, paramId::key)));
        analyser.update (snapshot);
    }

    if (modeSelector != nullptr)
        modeSelector->advanceIndicator();

    auto* key = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (paramId::key));
    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (paramId::scale));
    if (key != nullptr && scale != nullptr)
        keyScaleButton.setKeyScale (key->choices[key->getIndex()], scale->choices[scale->getIndex()]);

    // Live mode: not offered under ARA; it turns formant shift off.
    const bool ara = processor.isBoundToARA();
    if (liveButton.isEnabled() == ara)
    {
        liveButton.setEnabled (! ara);
        liveButton.setTooltip (ara ? liveUnderAraTooltip : liveTooltip);
    }
    const bool liveOn = liveButton.getToggleState();
    // Under ARA the Live button is disabled but may still be switched on. It then has no hold on
    // formant shift, so its state counts only outside ARA.
    const bool liveBlocksFormant = liveOn && ! ara;
    if (formantSwitch.isEnabled() == liveBlocksFormant)
        formantSwitch.setEnabled (! liveBlocksFormant);
    const bool formantEnabled = formantSwitch.getToggleState() && ! liveBlocksFormant;
    if (formantKnob.isEnabled() != formantEnabled)
        formantKnob.setEnabled (formantEnabled);

    // Ultra retune ignores the mode, Humanize and Smoothing.
    const auto ultra = effectiveRetuneSpeed (parameterValue (tree, paramId::retuneSpeed),
                                             parameterValue (tree, paramId::ultraRetune)) - 200.0f;
    // On the combined retune scale Ultra is the part above 200: an effective value of 205 leaves
    // 5, which engages it, while 200 and below give 0.
    const bool ultraEngaged = juce::jmax (ultra, 0.0f) / 20.0f > 0.0f;
    for (juce::Component* c : std::initializer_list<juce::Component*> { modeSelector.get(), &humanizeKnob, &smoothingKnob })
        if (c != nullptr && c->isEnabled() == ultraEngaged)
            c->setEnabled (! ultraEngaged);

    // The auto range's status line.
    const bool showRange = parameterValue (tree, paramId::autoVocalRange) >= 0.5f && ! manualMode;
    if (showRange != rangeLabelShown || showRange != rangeLabel.isVisible())
    {
        // The label may have been hidden by a mode change as well as by the parameter, which is
        // why both the remembered state and its real visibility are compared. The new state is
        // stored before the layout runs.
        rangeLabelShown = showRange;
        rangeLabel.setVisible (showRange);
        resized();
    }
    static const char* const rangeNames[3] = { "Low Male", "Alto/Tenor", "Soprano" };
    // Status 0 is listening and 1 detecting; other values show the range found. The type is
    // clamped so that it cannot index past the three names.
    const auto status = processor.autoRangeStatus.load();
    const juce::String rangeText = status == 0 ? "Range: Listening"
                                 : status == 1 ? "Range: Detecting"
                                               : juce::String ("Range: ") + rangeNames[juce::jlimit (0, 2, (int) processor.autoRangeType.load())];
    if (rangeLabel.getText() != rangeText)
        rangeLabel.setText (rangeText, juce::dontSendNotification);

    // Preset name and its tag.
    const auto name = processor.presetStore.displayName();
    // A factory index of zero or more decides first. Without one, the name "Custom" stands for
    // edited settings and other names for the user's own presets.
    const juce::String tag = processor.presetStore.currentFactoryIndex() >= 0 ? "Factory" : (name == "Custom" ? "Edited" : "Yours");
    presetButton.setPresetName (name, tag);

    // A/B compare.
    const bool b = processor.compareSlots.isSlotB();
    slotAButton.setToggleState (! b, juce::dontSendNotification);
    slotBButton.setToggleState (b, juce::dontSendNotification);
    // The arrow points from the current slot to the other one, which is where a click copies to.
    const auto copyText = copiedUntil > motion.now ? juce::String ("Copied") : utf8 (b ? "B\xe2\x86\x92" "A" : "A\xe2\x86\x92" "B");
    if (copySlotButton.getButtonText() != copyText)
    {
        copySlotButton.setButtonText (copyText);
        copySlotButton.repaint();
    }

    // Faces and the background follow the bypass fade.
    if (std::abs (motion.bypassFade - lastBypassFade) > 0.001f)
    {
        lastBypassFade = motion.bypassFade;
        repaint();
        for (juce::Component* c : std::initializer_list<juce::Component*> { &slotAButton, &slotBButton, &formantSwitch, &bypassButton })
            c->repaint();
    }

    // The status line four times a second.
    if (motion.now - lastStatusTime > 0.25)
    {
        // The CPU figure is stored at this pace too. A repaint between two updates therefore shows
        // the last stored figure, and the number stays readable.
        lastStatusTime = motion.now;
        shownCpu = snapshot.cpuLoad;
        repaint (pillArea);
        updateTempoPill();
    }

    runIntroAnimation();
}

juce::String MainView::statusLineText() const
{
    const auto rate = processor.getSampleRate();
    if (rate <= 0.0)
        return "Not processing";
    const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    // Latency is turned from samples into time: 256 samples at 48000 Hz are 5.3 ms. A sample rate
    // of zero has been turned away above, so the division holds.
    return "Latency " + juce::String (processor.getLatencySamples() * 1000.0 / rate, 1) + " ms" + dot
         + juce::String (rate / 1000.0, 1) + " kHz" + dot + "CPU " + juce::String (shownCpu * 100.0f, 1) + "%";
}

AnalyserSnapshot MainView::readAnalyserSnapshot()
{
    // The version changes when new analysis arrives. If it has not changed for 0.1 s, the
    // processor is taken to be idle and the data as stale. A negative time means that no change
    // has been seen so far.
    const auto version = processor.analysisVersion.load();
    if (version != lastAnalyserVersion)
    {
        lastAnalyserVersion = version;
        lastAnalyserChange = motion.now;
    }
    const bool fresh = lastAnalyserChange >= 0.0 && motion.now - lastAnalyserChange < 0.1;

    AnalyserSnapshot s;
    const auto a4 = parameterValue (processor.parameters, paramId::tuningA4);
    // A tuning of 442 Hz lies 12 * log2(442 / 440), about 0.08 semitones, above standard. Zero or
    // less has no logarithm and counts as no offset.
    s.a4OffsetSemitones = a4 > 0.0f ? 12.0f * std::log2 (a4 / 440.0f) : 0.0f;
    s.pitch = processor.liveMidi.load();
    // The ratio becomes semitones: 2 adds 12 and 1 adds nothing. The lower limit keeps the
    // logarithm finite when the ratio is zero.
    s.correctedPitch = s.pitch + 12.0f * std::log2 (juce::jmax (processor.liveRatio.load(), 1.0e-6f));
    s.centsError = processor.liveCents.load();
    s.targetNote = processor.liveTargetNote.load();
    // The tuning offset is taken off before rounding, so a note sung in tune at A4 = 442 Hz still
    // counts as 69. A pitch that is not finite or lies outside the MIDI range gives -1.
    const auto grid = s.pitch - s.a4OffsetSemitones;
    s.nearestNote = std::isfinite (grid) && grid >= -0.5f && grid < 127.5f ? (int) std::lround (grid) : -1;
    // With stale data these fields keep the snapshot's defaults, so an idle processor does not
    // leave old levels and CPU load on display.
    if (fresh)
    {
        s.voiced = processor.liveVoiced.load() != 0;
        s.confidence = processor.liveClarity.load();
        s.inputLevel = processor.inputRms.load();
        s.outputLevel = processor.outputRms.load();
        s.cpuLoad = processor.cpuLoad.load();
    }
    return s;
}

void MainView::updateMeters()
{
    // The animation step is the last test, so knobs that are hidden or off the screen cost
    // nothing. They take up their glide when they are seen again.
    for (auto* knob : knobs())
        if (knob->isVisible() && isOnScreen (*knob) && knob->advanceAnimation())
            knob->repaint();

    const bool fresh = lastAnalyserChange >= 0.0 && motion.now - lastAnalyserChange < 0.1;
    // The exchange comes first in the condition, so the processor's latch is cleared even when the
    // light is already on. Otherwise a click on the meter would be followed by the same old clip
    // lighting it again.
    if (processor.inputClip.exchange (false) && ! inputMeter.clipLit)
    {
        inputMeter.clipLit = true;
        inputMeter.repaint();
    }
    if (processor.outputClip.exchange (false) && ! outputMeter.clipLit)
    {
        outputMeter.clipLit = true;
        outputMeter.repaint();
    }
    // Stale data is fed in as zero, so the bars sink smoothly after processing stops instead of
    // standing still.
    if (inputMeter.setLevel (fresh ? processor.inputRms.load() : 0.0f, fresh ? processor.inputPeak.load() : 0.0f,
                             theme::meterInputFill, theme::textSoft, motion.frameDelta))
        inputMeter.repaint();
    if (outputMeter.setLevel (fresh ? processor.outputRms.load() : 0.0f, fresh ? processor.outputPeak.load() : 0.0f,
                              theme::meterOutputFill, theme::meterOutputPeak, motion.frameDelta))
        outputMeter.repaint();
}

void MainView::runIntroAnimation()
{
    if (introDone)
        return;
    // Time starts with the first tick and not with construction, so a window that opens slowly
    // still shows the whole animation. Until then paint() draws just the background.
    if (introStart < 0.0)
        introStart = motion.now;

    // Components that rise together share a slot. Slots 3 and 7 hold none, but they still take
    // their time: slot 7 belongs to the painted status line, and with its delay of 0.40 s and 0.6
    // s of motion it ends the animation after one second.
    std::vector<juce::Component*> slots[8];
    slots[0] = { &previousPresetButton, &nextPresetButton, &presetButton, &savePresetButton, &slotAButton, &slotBButton,
                 &copySlotButton, &settingsButton, &bypassButton, &liveButton };
    slots[1] = { &keyScaleButton, &scaleFinderButton, &rangeBox };
    if (modeSelector != nullptr)
        slots[1].push_back (modeSelector.get());
    slots[2] = { &analyser };
    slots[4] = { &retuneKnob, &amountKnob, &humanizeKnob, &smoothingKnob, &flexKnob };
    slots[5] = { &enhanceKnob };
    slots[6] = { &formantKnob, &formantSwitch, &inputKnob, &mixKnob, &outputKnob, &inputMeter, &outputMeter };

    bool done = true;
    for (int i = 0; i < 8; ++i)
    {
        // Negative before a slot's delay has passed and above 1 when its motion is over. Reduced
        // motion goes straight to the end, so everything is in place after one tick.
        const auto p = motion.reduceMotion ? 1.0 : (motion.now - introStart - introDelays[i]) / 0.6;
        done = done && p >= 1.0;
        const auto e = easeOutBezier ((float) p);
        for (auto* c : slots[i])
        {
            setAlphaIfChanged (*c, e);
            // Components start 10 pixels low and rise as they appear, halfway at 5. At the end the
            // transform is set back to identity, so the layout's own positions hold again.
            c->setTransform (e < 1.0f ? juce::AffineTransform::translation (0.0f, (1.0f - e) * 10.0f) : juce::AffineTransform());
        }
    }
    introDone = done;
    // The cards are painted by this view and move with the same curve, so the whole page is drawn
    // on each tick, including the last one.
    repaint();
}

//==============================================================================
// Layout and painting

int MainView::pageHeight() const
{
    // The 354 pixels held back leave room for the header, the tune cards and the status line. At a
    // height of 760 a wish of 506 becomes 406, which puts the tune area at 62 + 406 + 12 = 480.
    // Expanded, the page takes 760 - 104 = 656. The minimum of 260 wins even in a window too low
    // for it.
    const auto H = getHeight();
    if (graphExpanded)
        return H - 104;
    return graphHeight < 260 ? 260 : juce::jmin (graphHeight, juce::jmax (H - 354, 260));
}

int MainView::tuneAreaTop() const { return 62 + pageHeight() + 12; }

void MainView::resized()
{
    const auto W = getWidth(), H = getHeight();
    using R = juce::Rectangle<int>;
    const bool m = manualMode;
    // T moves the lower cards and their controls in Manual mode; the Auto positions are written
    // out in full. paint() uses the same 480 as the origin of its lower drawings.
    const int T = m ? tuneAreaTop() : 480;

    previousPresetButton.setBounds (m ? R (404, 10, 32, 32) : R (16, 50, 32, 32));
    presetButton.setBounds (m ? R (440, 10, 248, 32) : R (56, 50, 608, 32));
    nextPresetButton.setBounds (m ? R (692, 10, 32, 32) : R (672, 50, 32, 32));
    savePresetButton.setBounds (m ? R (732, 10, 32, 32) : R (712, 50, 32, 32));
    slotAButton.setBounds (m ? R (850, 13, 35, 26) : R (537, 13, 35, 26));
    slotBButton.setBounds (m ? R (886, 13, 35, 26) : R (573, 13, 35, 26));
    copySlotButton.setBounds (m ? R (922, 13, 34, 26) : R (609, 13, 34, 26));
    settingsButton.setBounds (m ? R (966, 10, 32, 32) : R (654, 10, 32, 32));
    liveButton.setBounds (m ? R (1008, 10, 56, 32) : R (752, 50, 52, 32));
    bypassButton.setBounds (m ? R (1072, 10, 112, 32) : R (696, 10, 108, 32));
    updateButton.setBounds (m ? R (772, 13, 70, 26) : R (420, 13, 100, 26));
    autoTab.setBounds (241, 13, 64, 26);
    manualTab.setBounds (306, 13, 96, 26);

    // In Manual mode this button lies on top of the workspace, so it has to be raised in front of
    // it. In Auto mode the range label lies over the analyser and is raised for the same reason.
    keyScaleButton.setBounds (m ? R (416, 70, 166, 32) : R (28, 104, 196, 32));
    keyScaleButton.setVisible (true);
    if (m)
        placeOverPage (keyScaleButton);
    scaleFinderButton.setBounds (230, 104, 128, 32);
    rangeBox.setBounds (366, 104, 116, 32);
    rangeLabel.setBounds (36, 154, 560, 20);
    if (! m)
        placeOverPage (rangeLabel);
    if (modeSelector != nullptr)
        modeSelector->setBounds (m ? R (330, T + 8, 210, 26) : R (562, 104, 230, 32));
    analyser.setBounds (28, 152, 764, 292);

    // These rectangles are kept because paint() draws the card backgrounds from them. A control
    // moved below must stay inside its card by hand, as nothing ties the two together.
    topCard = m ? R (16, 62, 1168, pageHeight()) : R (16, 94, 788, 362);
    correctionCard = m ? R (16, T, 540, 236) : R (16, 468, 540, 170);
    enhanceCard = m ? R (568, T, 252, 236) : R (568, 468, 236, 170);
    outputCard = m ? R (832, T, 352, 236) : R (16, 650, 788, 132);

    retuneKnob.setBounds (m ? R (32, T + 40, 140, 156) : R (32, 498, 140, 132));
    amountKnob.setBounds (m ? R (172, T + 40, 140, 156) : R (172, 498, 140, 132));
    humanizeKnob.setBounds (m ? R (330, T + 60, 70, 120) : R (328, 498, 74, 132));
    smoothingKnob.setBounds (m ? R (400, T + 60, 74, 120) : R (402, 498, 74, 132));
    flexKnob.setBounds (m ? R (474, T + 60, 66, 120) : R (476, 498, 66, 132));
    enhanceKnob.setBounds (m ? R (584, T + 20, 220, 176) : R (576, 484, 220, 146));
    formantKnob.setBounds (m ? R (848, T + 36, 80, 106) : R (32, 680, 90, 94));
    formantSwitch.setBounds (m ? R (898, T + 35, 28, 16) : R (96, 680, 28, 16));
    inputKnob.setBounds (m ? R (928, T + 36, 80, 106) : R (132, 680, 90, 94));
    mixKnob.setBounds (m ? R (1008, T + 36, 80, 106) : R (232, 680, 90, 94));
    outputKnob.setBounds (m ? R (1088, T + 36, 80, 106) : R (332, 680, 90, 94));
    // The last 12 pixels of a meter hold its clip dot, so the bars are 300 wide in Auto and 288 in
    // Manual mode. The decibel scales in paint() count on these widths and on the left edges 488
    // and 880.
    inputMeter.setBounds (m ? R (880, T + 162, 300, 6) : R (488, 696, 312, 8));
    outputMeter.setBounds (m ? R (880, T + 184, 300, 6) : R (488, 720, 312, 8));
    pillArea = m ? R (16, H - 30, 1168, 18) : R (16, 794, 788, 18);

    if (workspace != nullptr)
        workspace->setBounds (topCard);
    // The handle fills the gap between page and tune area: with a page of 406 it covers 469 to
    // 479, and the cards begin at 480. There is nothing to drag while the page is expanded.
    splitter.setBounds (16, 62 + pageHeight() + 1, 1168, 10);
    splitter.setVisible (m && ! graphExpanded);
    tempoNotice.setBounds (900, 234, 250, 26);
    tuneControlsButton.setBounds (976, 118, 202, 28);
    tuneControlsButton.setVisible (m);
    autoRefineToggle.setBounds (856, 118, 110, 28);
    autoRefineToggle.setVisible (m);
    scaleFinderPanel.setBounds (0, 0, W, H);
    // The pill is centred in pillArea, so it can be placed only after that has been set above.
    updateTempoPill();
    if (saveDialog != nullptr)
        saveDialog->setCentrePosition (W / 2, H / 2);
    settingsPanel.setBounds (0, 0, W, H);

    // In Manual mode with the page expanded the tune area is hidden.
    const bool tuneShown = ! (m && graphExpanded);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &retuneKnob, &amountKnob, &humanizeKnob, &smoothingKnob,
                                                                        &flexKnob, modeSelector.get(), &enhanceKnob, &formantKnob,
                                                                        &formantSwitch, &inputKnob, &mixKnob, &outputKnob,
                                                                        &inputMeter, &outputMeter })
        if (c != nullptr)
            c->setVisible (tuneShown);

    if (m)
    {
        // The button names what a click will do, not the present state, and resized() runs after
        // each change of it.
        const juce::String text = graphExpanded ? "Show Tune Controls" : "Hide Tune Controls";
        if (tuneControlsButton.getButtonText() != text)
        {
            tuneControlsButton.setButtonText (text);
            tuneControlsButton.repaint();
        }
    }
}

bool MainView::keyPressed(const juce::KeyPress& key)
{
    if (! manualMode || workspace == nullptr || ! workspace->isVisible())
        return false;
    // Tab and Shift+Tab move the focus between the controls; on the roll itself they step
    // through the notes.
    if (key.getKeyCode() == juce::KeyPress::tabKey)
        return false;
    // The roll is offered the key first, and the workspace gets it only if the roll did not use
    // it.
    return workspace->roll.keyPressed (key) || workspace->keyPressed (key);
}

void MainView::FocusKeeper::mouseDown(const juce::MouseEvent&)
{
    // Runs after the pressed control's own press, which may have taken the focus itself.
    auto* top = view.getParentComponent() != nullptr ? view.getParentComponent() : &view;
    // The check covers the parent and its children, so focus held by another part of the editor,
    // such as an open text field, is left there.
    if (view.isShowing() && ! top->hasKeyboardFocus (true))
        view.grabKeyboardFocus();
}

void MainView::mouseDown(const juce::MouseEvent& e)
{
    // The drag starts from the height on screen. The wished height may be larger than the window
    // allows, say 506 with 406 shown, and starting from it would leave the first 100 pixels
    // upwards without effect.
    if (e.eventComponent == &splitter)
        dragStartHeight = topCard.getHeight();
}

void MainView::mouseDrag(const juce::MouseEvent& e)
{
    if (e.eventComponent != &splitter)
        return;
    const auto h = (int) std::lround (dragStartHeight + (double) e.getDistanceFromDragStartY());
    // Uses the same limits as pageHeight, so the stored height does not run past what can be shown
    // and the handle follows at once when the drag turns back.
    graphHeight = h < 260 ? 260 : juce::jmin (h, juce::jmax (getHeight() - 354, 260));
    resized();
    repaint();
}

void MainView::mouseUp(const juce::MouseEvent& e)
{
    // Stored at the end of the drag rather than at each step of it.
    if (e.eventComponent == &splitter)
        settings.setValue ("manualGraphHeight", graphHeight);
}

void MainView::lookAndFeelChanged()
{
    // The label holds its own copy of the colour, so a change of theme has to set it again.
    rangeLabel.setColour (juce::Label::textColourId, theme::textMuted);
}

void MainView::drawSectionHeading(juce::Graphics& g, const juce::String& text, int x, int y) const
{
    g.setFont (makeSkinFont (typefaces->faces[2], 14.0f));
    g.setColour (theme::text);
    g.drawText (text, juce::Rectangle<int> (x, y - 2, 200, 18), juce::Justification::centredLeft, true);
}

void MainView::drawSmallLabel(juce::Graphics& g, const juce::String& text, int x, int y) const
{
    g.setFont (skinHeadingFont (10.5f));
    g.setColour (theme::textMuted);
    g.drawText (text, juce::Rectangle<int> (x, y, 30, 14), juce::Justification::centredLeft, true);
}

void MainView::drawHeaderPill(juce::Graphics& g, juce::Rectangle<float> r) const
{
    // When the sprite cannot be drawn, the pill is built from a filled and an outlined rounded
    // rectangle. The outline is moved in by half a pixel so that it falls on whole pixels.
    if (! drawSpriteFrame (g, r, 3))
    {
        g.setColour (theme::surface);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (theme::border);
        g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f),
                                juce::jmax (0.0f, r.getHeight() - 1.0f), 6.0f, 1.0f);
    }
    // The colour is left set on purpose of use: paint() draws the separator lines right after the
    // pill without choosing one.
    g.setColour (theme::border);
}

void MainView::paint(juce::Graphics& g)
{
    g.fillAll (theme::mainBackground);
    if (introStart < 0.0)
        return;

    const bool m = manualMode;
    const bool tuneShown = ! (m && graphExpanded);
    // Draws a part of the page with the same curve, time and 10 pixel rise that runIntroAnimation
    // gives the controls, so cards and controls move as one. The delay must match the slot of the
    // controls on that card. After the animation p is 1 and the transparency layer is spared.
    auto layer = [&] (double delay, auto&& draw) {
        const auto p = introDone || motion.reduceMotion ? 1.0f : easeOutBezier ((float) ((motion.now - introStart - delay) / 0.6));
        if (p <= 0.0f)
            return;
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::translation (0.0f, (1.0f - p) * 10.0f));
        if (p < 1.0f)
            g.beginTransparencyLayer (p);
        draw();
        if (p < 1.0f)
            g.endTransparencyLayer();
    };

    layer (0.0, [&] {
        drawLogoMark (g, { 18.0f, 13.0f, 46.0f, 26.0f });
        g.setFont (makeSkinFont (typefaces->faces[2], 16.0f));
        g.setColour (theme::text);
        g.drawText (processor.getName(), juce::Rectangle<int> (70, 14, 180, 24), juce::Justification::centredLeft, true);
        // The pill runs from 240 to 403 and encloses both tabs with a pixel at each end. The
        // separator at 305 fills the gap between the Auto tab, which ends there, and the Manual
        // tab, which starts at 306.
        drawHeaderPill (g, { 240.0f, 12.0f, 163.0f, 28.0f });
        g.fillRect (305, 13, 1, 26);
        // Taken from the button because the group sits elsewhere in each mode. Widths of 35, 35
        // and 34 with two separators and two edges make 108, which puts the separators at 36 and
        // 72.
        const auto x0 = slotAButton.getX() - 1;
        drawHeaderPill (g, { (float) x0, 12.0f, 108.0f, 28.0f });
        g.fillRect (x0 + 36, 13, 1, 26);
        g.fillRect (x0 + 72, 13, 1, 26);
        g.setColour (theme::mainA);
        g.fillRect (0, m ? 52 : 92, getWidth(), 1);
    });

    layer (0.07, [&] {
        drawCardBackground (g, topCard.toFloat());
        if (! m)
        {
            g.setColour (theme::mainB);
            g.fillRect (17, 146, 786, 1);
        }
    });

    if (tuneShown)
    {
        // Headings and scales below are written for a tune area that starts at 480 and are moved
        // by dy. The card rectangles already hold final positions, so unshift takes dy off again.
        // With the area at 580, dy is 100: a card at 580 is drawn at 480 and the transform brings
        // it back.
        const auto dy = m ? (float) (tuneAreaTop() - 480) : 0.0f;
        auto tuneLayer = [&] (double delay, auto&& draw) {
            layer (delay, [&] {
                juce::Graphics::ScopedSaveState state (g);
                g.addTransform (juce::AffineTransform::translation (0.0f, dy));
                draw();
            });
        };
        const auto unshift = [dy] (juce::Rectangle<int> r) { return r.toFloat().translated (0.0f, -dy); };

        tuneLayer (0.24, [&] {
            drawCardBackground (g, unshift (correctionCard));
            drawSectionHeading (g, m ? "AUTO CORRECTION" : "Correction", 32, m ? 494 : 482);
            g.setColour (theme::mainB);
            if (m) g.fillRect (320, 524, 1, 168);
            else g.fillRect (320, 502, 1, 120);
        });
        tuneLayer (0.30, [&] {
            drawCardBackground (g, unshift (enhanceCard));
            drawSectionHeading (g, "GodMode", 584, m ? 494 : 482);
            if (m)
            {
                g.setFont (makeSkinFont (typefaces->faces[0], 11.0f));
                g.setColour (theme::textDim);
                g.drawText (utf8 ("Tape \xc2\xb7 Presence \xc2\xb7 Air \xc2\xb7 Shimmer"),
                            juce::Rectangle<int> (enhanceCard.getX(), 686, enhanceCard.getWidth(), 14),
                            juce::Justification::centred, true);
            }
        });
        tuneLayer (0.35, [&] {
            drawCardBackground (g, unshift (outputCard));
            if (m)
            {
                drawSectionHeading (g, "Output", 848, 494);
                drawSmallLabel (g, "IN", 848, 638);
                drawSmallLabel (g, "OUT", 848, 660);
                g.setFont (skinFont (9.5f));
                g.setColour (theme::textDim);
                // Labels are 34 wide and centred on their level: -24 lies at 880 + 36 * 288 / 60 =
                // 1052, so its text starts at 1035. The ends are aligned inwards instead, which
                // keeps -60 and 0 dB within the length of the bar.
                for (int v : { -60, -24, -12, -6, 0 })
                {
                    auto x = 880 + (v + 60) * 288 / 60;
                    if (v > -60 && v < 0) x -= 17;
                    if (v == 0) x -= 34;
                    const auto just = v == -60 ? juce::Justification::centredLeft
                                    : v == 0 ? juce::Justification::centredRight : juce::Justification::centred;
                    g.drawText (v == 0 ? "0 dB" : juce::String (v), juce::Rectangle<int> (x, 676, 34, 12), just, true);
                }
            }
            else
            {
                drawSectionHeading (g, "Output", 32, 664);
                drawSmallLabel (g, "IN", 452, 694);
                drawSmallLabel (g, "OUT", 452, 718);
                g.setColour (theme::border);
                // One mark for every 6 dB, longer at multiples of 12. Over 300 pixels that is one
                // mark each 30 pixels, and the half pixel centres it on its level: -30 dB is drawn
                // around x = 638.
                for (int v = -60; v <= 0; v += 6)
                    g.fillRect (juce::Rectangle<float> (488.0f + (float) (v + 60) * 300.0f / 60.0f - 0.5f, 731.0f, 1.0f,
                                                        v % 12 == 0 ? 5.0f : 3.0f));
                g.setFont (skinFont (9.5f));
                g.setColour (theme::textDim);
                for (int v : { -60, -24, -12, 0 })
                {
                    auto x = 488 + (v + 60) * 300 / 60;
                    if (v > -60 && v < 0) x -= 17;
                    if (v == 0) x -= 34;
                    g.drawText (v == 0 ? "0 dB" : juce::String (v), juce::Rectangle<int> (x, 738, 34, 14),
                                juce::Justification::centred, true);
                }
            }
        });
    }

    layer (0.40, [&] {
        g.setFont (skinFont (11.0f));
        g.setColour (theme::textDim);
        const auto left = statusLineText();
        g.drawText (left, pillArea, juce::Justification::centredLeft, true);
        g.drawText (processor.getName() + " 1.0.4", pillArea, juce::Justification::centredRight, true);
    });
}

//==============================================================================
// Preset menu and save dialog

juce::PopupMenu MainView::buildPresetMenu(const juce::Array<juce::File>& files)
{
    auto& store = processor.presetStore;
    const auto current = store.currentFactoryIndex();
    const auto shownName = store.displayName();

    juce::PopupMenu menu;
    // The menu opens in a window of its own, so it is given this view's look explicitly.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addSectionHeader ("Factory");
    // The item ids carry the choice: factory presets start at 1, the user's files at 100, and 1000
    // and 1001 are the commands. handlePresetMenuResult decodes them, so both must change
    // together. The tick goes to the factory index if there is one, otherwise to the file with the
    // shown name.
    for (int i = 0; i < PresetStore::numFactoryPresets; ++i)
        menu.addItem (i + 1, PresetStore::factoryName (i), true, current == i);
    if (! files.isEmpty())
    {
        menu.addSectionHeader ("Yours");
        for (int j = 0; j < files.size(); ++j)
        {
            const auto name = files[j].getFileNameWithoutExtension();
            menu.addItem (100 + j, name, true, current < 0 && name == shownName);
        }
    }
    menu.addSeparator();
    menu.addItem (1000, utf8 ("Save current settings\xe2\x80\xa6"));
    menu.addItem (1001, "Show presets folder");
    return menu;
}

void MainView::showPresetMenu()
{
    // The list is read once and handed to the callback as well. An id therefore leads to the file
    // that was shown under it, even if the folder has changed while the menu was open.
    const auto files = processor.presetStore.listUserPresets();
    juce::Component::SafePointer<MainView> safe (this);
    buildPresetMenu (files).showMenuAsync (juce::PopupMenu::Options()
                                               .withTargetComponent (&presetButton)
                                               .withMinimumWidth (presetButton.getWidth()),
                                           [safe, files] (int id) {
                                               if (safe != nullptr)
                                                   safe->handlePresetMenuResult (id, files);
                                           });
}

void MainView::handlePresetMenuResult(int id, const juce::Array<juce::File>& files)
{
    auto& store = processor.presetStore;
    // A menu closed without a choice gives 0, which matches no branch. User ids are checked
    // against the length of the list before it is indexed.
    if (id >= 1 && id <= PresetStore::numFactoryPresets)
        store.loadFactory (id - 1);
    else if (id >= 100 && id < 100 + files.size())
        store.loadUserPreset (files[id - 100]);
    else if (id == 1000)
        showSaveDialog();
    else if (id == 1001)
    {
        // The folder is created first, so it can be shown even when no preset has been saved so
        // far.
        const auto folder = store.getPresetsFolder();
        folder.createDirectory();
        folder.revealToUser();
    }
}

void MainView::showSaveDialog()
{
    const auto name = processor.presetStore.displayName();
    // An earlier dialog is removed before the new one is made, so the two do not exist side by
    // side.
    saveDialog = nullptr;
    saveDialog = std::make_unique<juce::AlertWindow> ("Save preset", juce::String(), juce::MessageBoxIconType::NoIcon, nullptr);
    // Inside the plug-in window, so that it draws with the window's look-and-feel: its texts
    // and controls are made once it has its parent.
    addAndMakeVisible (*saveDialog);
    saveDialog->setMessage ("Saves every setting except bypass.");
    saveDialog->addTextEditor ("name", name == "Custom" ? juce::String ("My preset") : name, "Name", false);
    saveDialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    saveDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    saveDialog->setCentrePosition (getWidth() / 2, getHeight() / 2);
    juce::Component::SafePointer<MainView> safe (this);
    // The last argument keeps the dialog from deleting itself when it closes: saveDialog owns it,
    // and its text is still needed in the result handler.
    saveDialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int result) {
                                     if (safe != nullptr)
                                         safe->handleSaveDialogResult (result);
                                 }),
                                 false);
}

void MainView::handleSaveDialogResult(int result)
{
    // The result may arrive after the dialog has been dropped, for instance when another was
    // opened in its place.
    if (saveDialog == nullptr)
        return;
    // Result 1 is the Save button; 0 covers Cancel and Escape. The name is read from the dialog
    // here, before its removal is posted below, and a failed save is reported in a separate box.
    if (result == 1 && ! processor.presetStore.saveUserPreset (saveDialog->getTextEditorContents ("name")))
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Preset not saved",
                                                "Couldn't write the preset. Check the name and the presets folder permissions.");
    // Never deleted inside its own modal callback.
    juce::Component::SafePointer<MainView> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
            safe->saveDialog = nullptr;
    });
}

//==============================================================================
// Tempo pill, tempo-change notice and tempo choice

juce::String MainView::formatBpm(double bpm)
{
    // A tempo within 0.005 of a whole number is shown as one: 119.998 becomes "120", while 119.5
    // becomes "119.50".
    if (std::abs (bpm - std::round (bpm)) < 0.005)
        return juce::String ((juce::int64) std::llround (bpm));
    return juce::String (bpm, 2);
}

juce::String MainView::tempoPillText(double bpm, int numerator, int denominator)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (! (bpm > 0.0))
        return "TEMPO  no tempo from the DAW";
    return "TEMPO " + juce::String (bpm, 2) + " BPM" + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "))
         + juce::String (numerator) + "/" + juce::String (denominator);
}

void MainView::updateTempoPill()
{
    // The width follows the text plus 24 pixels of padding, and the pill is centred in the status
    // line. Text and bounds are set only when they differ, since this runs several times a second.
    const auto text = tempoPillText (processor.hostBpm.load(), processor.timeSigNumerator.load(), processor.timeSigDenominator.load());
    const auto width = juce::roundToInt (skinFont (11.5f).boldened().getStringWidthFloat (text)) + 24;
    const juce::Rectangle<int> bounds (pillArea.getX() + pillArea.getWidth() / 2 - width / 2, pillArea.getY(), width,
                                       pillArea.getHeight());
    if (tempoPill.getButtonText() != text)
        tempoPill.setButtonText (text);
    if (tempoPill.getBounds() != bounds)
        tempoPill.setBounds (bounds);
}

void MainView::updateTempoNotice(manual::ManualSession* session, const TempoMap& hostMap, double timeOffset)
{
    // Without a session the duration is 0. The tests for a positive duration below therefore also
    // guard the places where session is used.
    const auto duration = session != nullptr ? session->document.source.durationSeconds() : 0.0;
    tempoDifference.found = false;

    if (duration > 0.0 && hostMap.points.size() >= 2 && bpmAt (hostMap, 0.0) > 0.0)
    {
        // The host is compared with the tempo the user chose last, or else with the one the take
        // came in with. If neither exists, the host's present tempo is recorded as the take's and
        // no change is reported on this tick. The compared span is the take in host time: an
        // offset of -10 and 30 s of audio give 10 to 40.
        const TempoMap* vocalTempo = nullptr;
        if (const auto* choice = session->tempoChoice())
            vocalTempo = &choice->map;
        else
            vocalTempo = session->takeTempo();
        if (vocalTempo == nullptr)
            session->setTakeTempo (hostMap); // the tempo the vocal came in with
        else
            tempoDifference = findTempoDifference (*vocalTempo, hostMap, -timeOffset, duration - timeOffset, 0.05);
    }

    // A dismissed change is remembered as a pair of tempos in hundredths of a BPM. The same change
    // stays hidden after Cancel, while a change to another tempo brings the notice back.
    const bool show = manualMode && tempoDifference.found
                   && ! (std::round (tempoDifference.bpmA * 100.0) == dismissedTempoChange[0]
                         && std::round (tempoDifference.bpmB * 100.0) == dismissedTempoChange[1]);
    if (show)
    {
        tempoNotice.setButtonText ("Tempo changed: " + formatBpm (tempoDifference.bpmA) + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 "))
                                   + formatBpm (tempoDifference.bpmB) + " BPM");
        // The notice blinks, lit for the first 0.6 of each second. With reduced motion it stays
        // lit.
        const bool lit = motion.reduceMotion || motion.now - std::floor (motion.now) < 0.6;
        tempoNotice.setToggleState (lit, juce::dontSendNotification);
    }

    if (duration > 0.0 && hostMap.points.size() >= 2)
    {
        // Kept for showTempoNoticeDetails, which runs on a click and has no map of its own at
        // hand. A tick without a usable take or map leaves the earlier values in place.
        noticeHostTempo = hostMap;
        noticeSpanStart = -timeOffset;
        noticeSpanEnd = duration - timeOffset;
    }
    if (tempoNotice.isVisible() != show)
        tempoNotice.setVisible (show);
}

void MainView::showTempoNoticeDetails(juce::Rectangle<int> area)
{
    auto* session = boundSession;
    if (session != nullptr && SourceRecord::isValid (session->document.source) && noticeHostTempo.points.size() >= 2)
    {
        // The host's tempo is compared with a constant one taken at the start of the vocal. If
        // they differ within the span, Variable is preselected, so the panel opens with the answer
        // that fits the host.
        const auto constantMap = makeConstantTempoMapAt (noticeHostTempo, noticeSpanStart);
        const bool variable = findTempoDifference (constantMap, noticeHostTempo, noticeSpanStart, noticeSpanEnd, 0.05).found;
        const auto* choice = session->tempoChoice();
        const bool stretchOn = choice != nullptr && choice->stretch;
        // Stretching is offered only outside ARA, where the host places the audio itself.
        const bool stretchAvailable = ! session->isBoundToARA();
        const auto bpm = bpmAt (noticeHostTempo, noticeSpanStart);
        const juce::String message = tempoDifference.found
                                         ? "The host's tempo changed after this vocal came in. Is the new tempo constant or variable?"
                                         : "Is the host's tempo constant or variable?";
        auto panel = std::make_unique<TempoChangePanel> (message, bpm, variable, stretchAvailable, stretchOn);
        juce::Component::SafePointer<MainView> safe (this);
        // The callback holds copies of the map and the start. The members go on changing with each
        // tick, while the answer has to apply to the tempo the question was about.
        panel->onChoose = [safe, map = noticeHostTempo, start = noticeSpanStart] (bool constant, bool stretch) {
            if (safe != nullptr)
                safe->applyTempoChoice (constant, stretch, map, start);
        };
        // Copied for the same reason. Without a tempo change both are 0, and Cancel then leaves
        // the remembered dismissal as it is.
        const auto oldBpm = tempoDifference.found ? tempoDifference.bpmA : 0.0;
        const auto newBpm = tempoDifference.found ? tempoDifference.bpmB : 0.0;
        panel->onCancel = [safe, oldBpm, newBpm] {
            if (safe != nullptr && newBpm > 0.0)
            {
                safe->dismissedTempoChange[0] = std::round (oldBpm * 100.0);
                safe->dismissedTempoChange[1] = std::round (newBpm * 100.0);
            }
        };
        juce::CallOutBox::launchAsynchronously (std::move (panel), area, this);
        return;
    }
    // With no valid source or no known host tempo there is nothing to choose, so the click is
    // answered with a hint.
    auto label = std::make_unique<juce::Label>();
    label->setText ("The tempo choices apply to a vocal in Manual mode. Import or record one there, then click the tempo again.",
                    juce::dontSendNotification);
    label->setJustificationType (juce::Justification::centredLeft);
    label->setSize (320, 48);
    juce::CallOutBox::launchAsynchronously (std::move (label), area, this);
}

void MainView::applyTempoChoice(bool constant, bool stretch, const TempoMap& hostMap, double spanStart)
{
    auto* session = boundSession;
    // The answer comes later than the question, so the session and its source are checked again
    // here.
    if (session == nullptr)
        return;
    // A constant choice takes the host's tempo at the start of the vocal and drops later changes;
    // a variable one keeps the whole map.
    const auto map = constant ? makeConstantTempoMapAt (hostMap, spanStart) : hostMap;
    if (map.points.size() < 2 || ! SourceRecord::isValid (session->document.source))
        return;
    manual::TempoChoice choice;
    choice.map = map;
    choice.variable = ! constant;
    choice.stretch = stretch;
    // Records which source the choice was made for. From the next tick in Manual mode
    // updateTempoNotice compares the host with this choice instead of the take's own tempo.
    choice.sourceKey = session->tempoSourceKey();
    session->setTempoChoice (choice);
    session->markEdited();
}

//==============================================================================
// FL Studio seeks

juce::String MainView::seekHint() const
{
    if (workspace == nullptr || ! workspace->seekBridgeEnabled || flBridge == nullptr)
        return "Enable FL Studio Playhead Bridge in View to seek the DAW";
    // The states are tested from the most basic to the most detailed: ports first, then a rejected
    // seek, a working link and a seek still waiting. A rejection is tested before the plain
    // connected state, which would otherwise hide it.
    juce::String state;
    if (! flBridge->hasPorts())
        state = "FL bridge: virtual MIDI ports unavailable";
    else if (flBridge->isConnected() && flBridge->seekRejected.load())
        state = "FL bridge: seek rejected (use Song mode; stop recording)";
    else if (flBridge->isConnected() && ! flBridge->isSeekAwaitingAnswer())
        state = "FL bridge: connected";
    else if (flBridge->isConnected())
        state = "FL bridge: seek not yet confirmed";
    else
        state = "FL bridge: waiting for controller script / MIDI routing";
    return state + ". Click or drag the ruler to seek FL Studio.";
}

bool MainView::seekHostToSessionTime(double t, bool final)
{
    if (workspace == nullptr || ! workspace->seekBridgeEnabled || flBridge == nullptr || ! juce::PluginHostType().isFruityLoops()
        || boundSession == nullptr)
        return false;
    // The range is checked before the conversion, because a negative or infinite time has no
    // meaningful unsigned value. The bridge takes whole milliseconds: 12.3456 s is sent as 12346.
    // Times beyond 24 hours are refused.
    const double h = hostSecondsAtSessionTime (t);
    if (! std::isfinite (h) || h < 0.0 || h > 86400.0)
        return false;
    return flBridge->requestSeek ((std::uint64_t) std::llrint (h * 1000.0), final);
}

double MainView::hostSecondsAtSessionTime(double t) const
{
    // The inverse of the mapping in hostPlayheadSeconds, so a click on the ruler and the playhead
    // that answers it meet at the same place. Without re-timing, take time 2 in a session that
    // starts at 10 gives host time 12.
    if (boundSession == nullptr)
        return t;
    // Through the re-timing of what plays now, as the playhead is mapped the other way.
    if (const auto& retime = boundSession->installedRetimeMap())
        return manual::unwarpTime (retime->points, t) + retime->firstTime;
    return t + boundSession->timelineStart.load();
}
