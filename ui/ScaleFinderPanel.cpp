/*
 * Runs and draws the scale finder: while listening it collects analysis frames from the processor
 * and lets background jobs look for the key; otherwise it can match scales to notes picked by
 * hand. The timer, running while the panel is visible, drains frames, takes finished jobs, starts
 * live ones and ends listening when playback stops. refresh copies ScaleFinderState into the key
 * and match buttons, so it has to follow changes to the notes or the result. animate eases the
 * dial and gauge values that the paint methods then draw.
 */
#include "ui/ScaleFinderPanel.h"

#include "core/dsp/ScaleQuantizer.h"
#include "ui/ParameterWrite.h"
#include "ui/SkinPainter.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
const char* const noteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

// juce::String's plain char constructor expects ASCII, so text with multi-byte characters has to
// be passed as UTF-8 explicitly.
juce::String utf8(const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

double highResolutionSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

// Orders start at 1 because JUCE reads 0 as "no explicit order". A mouse click leaves the focus
// where it is, so clicking a key does not bring up its focus ring.
void makeFocusable(juce::Component& c, int order)
{
    c.setWantsKeyboardFocus (true);
    c.setMouseClickGrabsKeyboardFocus (false);
    c.setExplicitFocusOrder (order);
}

// Moves v towards t at the given rate per 1/60 s; snaps when close or with reduce motion.
float approach(float v, float t, float rate, const theme::Motion& motion)
{
    // Within 0.002 the target itself is returned, so the easing ends exactly on it instead of
    // creeping closer for ever.
    if (motion.reduceMotion || std::abs (t - v) < 0.002f)
        return t;
    return v + (t - v) * theme::approachFactor (1.0f - rate, motion.frameDelta);
}
} // namespace

//==============================================================================
ScaleFinderPanel::NoteKey::NoteKey() : juce::Button ({}) { setPaintingIsUnclipped (true); }

// Draws from back to front: key face, pressed shading, hover tint, focus ring, note name. Measures
// are given for a key 56 px wide and scaled by s, so a 28 px key has s = 0.5 and half the corner
// radius.
void ScaleFinderPanel::NoteKey::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto s = w / 56.0f;
    const bool lit = getToggleState() || down;
    // When the skin does not draw the key, a flat rounded rectangle in the palette colour stands
    // in for it.
    if (! drawPianoKey (g, getLocalBounds().toFloat(), isBlack, lit))
    {
        g.setColour (isBlack ? theme::scaleBlackKey : theme::scaleWhiteKey);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }
    if (lit)
    {
        g.setColour (juce::Colours::black.withAlpha (isBlack ? 0.18f : 0.07f));
        g.fillRoundedRectangle (1.5f * s, 1.0f, w - 3.0f * s, h - 2.0f, 4.0f * s);
        // The shade is strongest at the top edge and fades to nothing 26 scaled px further down,
        // which makes the key look sunk in.
        const auto top = juce::Colours::black.withAlpha (isBlack ? 0.5f : 0.22f);
        g.setGradientFill (juce::ColourGradient (top, 0.0f, 1.0f, top.withAlpha (0.0f), 0.0f, 26.0f * s + 1.0f, false));
        g.fillRoundedRectangle (1.5f * s, 1.0f, w - 3.0f * s, 26.0f * s, 4.0f * s);
    }
    if (highlighted && ! down)
    {
        // The uint8 cast picks JUCE's 0..255 alpha overload; 13 is about 5 % opacity.
        g.setColour ((isBlack ? juce::Colours::white : juce::Colours::black).withAlpha ((juce::uint8) 13));
        g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f * s);
    }
    if (hasKeyboardFocus (false))
    {
        g.setColour (theme::keyFocusRing);
        g.drawRoundedRectangle (0.75f, 0.75f, w - 1.5f, h - 1.5f, 4.0f * s, 1.5f);
    }
    SkinTypefaceHolder faces;
    // The name grows with the key only up to a scale of 1.3, that is 16.9 px, so wide keys do not
    // get oversized letters.
    g.setFont (makeSkinFont (faces->faces[2], 13.0f * juce::jmin (1.3f, s)));
    g.setColour (isBlack ? theme::scaleBlackKeyText : theme::scaleWhiteKeyText);
    g.drawText (getButtonText(), juce::Rectangle<float> (0.0f, h - 36.0f * s, w, 22.0f * s), juce::Justification::centred, true);
}

void ScaleFinderPanel::NoteKey::buttonStateChanged()
{
    // The parent repaints 12 px beyond the key on each side, further than the button's own repaint
    // reaches. A key that has not been added to a panel yet has no parent.
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds().expanded (12));
}

ScaleFinderPanel::ListenButton::ListenButton() : juce::Button ("Listen") { setTitle ("Listen"); }

// Only the round face takes clicks. At a width of 120 the radius is 53 px, so the corners of the
// square bounds let the mouse through.
bool ScaleFinderPanel::ListenButton::hitTest(int x, int y)
{
    const auto c = getLocalBounds().toFloat().getCentre();
    return c.getDistanceFrom ({ (float) x, (float) y }) <= (float) getWidth() * 53.0f / 120.0f;
}

void ScaleFinderPanel::ListenButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto s = (float) getWidth() / 120.0f;
    const bool on = getToggleState();
    auto c = getLocalBounds().toFloat().getCentre();
    // While pressed, everything drawn around c moves down with the button face, so the symbol
    // stays centred on it.
    if (down)
        c.y += 0.8f * s;
    const auto circle = [&] (float d) { return juce::Rectangle<float> (d, d).withCentre (c); };
    if (! drawListenButton (g, getLocalBounds().toFloat().translated (0.0f, down ? 0.8f * s : 0.0f), down, on ? 1.0f : 0.0f))
    {
        g.setColour (on ? theme::accent : theme::keyCapTop);
        g.fillEllipse (circle (100.0f * s));
    }
    if (highlighted && ! down)
    {
        g.setColour ((theme::lightAppearance ? juce::Colours::black : juce::Colours::white).withAlpha ((juce::uint8) 10));
        g.fillEllipse (circle (80.0f * s));
    }
    if (hasKeyboardFocus (false))
    {
        g.setColour (theme::keyFocusRing);
        g.drawEllipse (circle (108.0f * s), 1.5f);
    }
    if (! on)
    {
        g.setColour (theme::textMuted);
        g.fillRoundedRectangle (juce::Rectangle<float> (11.0f * s, 19.0f * s).withCentre ({ c.x, c.y - 5.0f * s }), 5.5f * s);
        juce::Path cradle;
        // JUCE measures arc angles clockwise from twelve o'clock, so this runs from the right
        // through the bottom to the left: the open cup below the microphone capsule. The lines
        // that follow add its stem and foot.
        cradle.addCentredArc (c.x, c.y - 3.0f * s, 9.0f * s, 9.5f * s, 0.0f, juce::MathConstants<float>::halfPi,
                              juce::MathConstants<float>::halfPi * 3.0f, true);
        cradle.startNewSubPath (c.x, c.y + 6.5f * s);
        cradle.lineTo (c.x, c.y + 11.0f * s);
        cradle.startNewSubPath (c.x - 5.0f * s, c.y + 11.0f * s);
        cradle.lineTo (c.x + 5.0f * s, c.y + 11.0f * s);
        g.strokePath (cradle, juce::PathStrokeType (2.0f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else
    {
        g.setColour (theme::accent);
        g.fillRoundedRectangle (juce::Rectangle<float> (18.0f * s, 18.0f * s).withCentre (c), 3.0f * s);
    }
}

//==============================================================================
ScaleFinderPanel::ScaleFinderPanel(QuilloAudioProcessor& p) : clock (highResolutionSeconds), processor (p)
{
    setWantsKeyboardFocus (true);
    // Being opaque obliges paint to cover the whole bounds, which its first fillAll does.
    setOpaque (true);
    setTitle ("Scale Finder");

    backButton.setButtonText (utf8 ("\xe2\x86\x90 Back"));
    makeFocusable (backButton, 1);
    // Hiding is enough: visibilityChanged stops the timer and abandons a capture in progress.
    backButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (backButton);

    listenButton.setClickingTogglesState (true);
    listenButton.setTooltip ("Listen: play the vocal. The key appears as soon as it is clear; stopping playback (or pressing "
                             "this again) finishes.");
    makeFocusable (listenButton, 2);
    listenButton.onClick = [this] {
        // JUCE flips the toggle before it calls onClick, so the state read here is already the new
        // one: on means start.
        if (listenButton.getToggleState())
            startListening();
        else
            stopListening (true);
    };
    addAndMakeVisible (listenButton);

    for (int i = 0; i < 12; ++i)
    {
        auto& key = keys[(size_t) i];
        key.setButtonText (noteNames[i]);
        key.setTitle (noteNames[i]);
        key.isBlack = i == 1 || i == 3 || i == 6 || i == 8 || i == 10;
        key.setClickingTogglesState (true);
        makeFocusable (key, 3 + i);
        key.onClick = [this, i] {
            state.setNote (i, keys[(size_t) i].getToggleState());
            refresh();
        };
        addAndMakeVisible (key);
    }

    clearButton.setButtonText ("Clear");
    makeFocusable (clearButton, 15);
    clearButton.onClick = [this] {
        state.clear(); // the capture flag keeps its state
        refresh();
    };
    addAndMakeVisible (clearButton);

    setButton.setButtonText ("Set to Plugin");
    setButton.getProperties().set ("accentOn", true);
    // The button does not toggle on clicks, so this state stays on and "accentOn" keeps applying.
    setButton.setToggleState (true, juce::dontSendNotification);
    makeFocusable (setButton, 16);
    setButton.onClick = [this] {
        if (state.setToPlugin (processor.parameters))
            setVisible (false);
    };
    addAndMakeVisible (setButton);

    for (int i = 0; i < 8; ++i)
    {
        auto& b = matchButtons[(size_t) i];
        // The shared group id makes JUCE switch the other match buttons off when one is turned on,
        // so the buttons agree with the single selectedMatch.
        b.setRadioGroupId (2001);
        b.setClickingTogglesState (true);
        b.getProperties().set ("accentOn", true);
        b.getProperties().set ("fontSize", 12);
        makeFocusable (b, 17 + i);
        b.onClick = [this, i] { state.selectMatch (i); };
        // Added hidden; refresh shows as many buttons as there are matches.
        addChildComponent (b);
    }
    refresh();
}

ScaleFinderPanel::~ScaleFinderPanel()
{
    // The capture flag belongs to the processor and would stay on after the panel is gone if it
    // were not cleared here.
    processor.scaleFinderCapture.exchange (false);
    stopTimer();
    state.result = nullptr;
    state.liveJob = nullptr;
    state.finalJob = nullptr;
}

// Gives the dial column of a key, 0..11. Seven semitones up is one column to the right: G (7)
// gives 49 % 12 = 1. A minor key is first moved to its relative major, so A minor (21) becomes (9
// + 3) % 12 = 0 and shares the column of C. The double modulo brings negative keys into range.
int ScaleFinderPanel::circleOfFifthsIndex(int key)
{
    const auto k = ((key % 24) + 24) % 24;
    const auto r = k < 12 ? k : (k % 12 + 3) % 12;
    return (r * 7) % 12;
}

void ScaleFinderPanel::visibilityChanged()
{
    if (isVisible())
    {
        startTimer (50);
        // JUCE expects a component to be on screen before it grabs the focus; being visible inside
        // a hidden parent is not enough.
        if (isShowing())
            grabKeyboardFocus();
    }
    else
    {
        // A final job that is already running is left alone. With the timer stopped, its result
        // waits until the panel is shown again and the next tick takes it.
        stopTimer();
        stopListening (false);
    }
}

void ScaleFinderPanel::startListening()
{
    // Deletes the jobs of the previous run first, so a late result cannot be taken for the new
    // one. The note mask is kept.
    state.resetDecision();
    stopSince = -1.0;
    // Listening may begin before the host plays; until playback has been heard, the stop detection
    // in timerCallback cannot end the run.
    heardPlayback = false;
    lastAnalysisVersion = processor.analysisVersion.load();
    lastAnalysisChange = clock();
    state.result = nullptr;
    state.frames.clear();
    state.singingSeconds = 0.0;
    // Only what is heard from now on counts.
    rawFrames.clear();
    processor.popScaleFinderFrames (rawFrames);
    rawFrames.clear();
    // Raised only after the queue has been emptied, so no frame of the new run is thrown away with
    // the old ones.
    processor.scaleFinderCapture.exchange (true);
    // With a notification this would run onClick, which would call startListening again.
    listenButton.setToggleState (true, juce::dontSendNotification);
    refresh();
}

void ScaleFinderPanel::stopListening(bool finish)
{
    // exchange returns the previous value, so a call while nothing is being captured does nothing.
    // That lets visibilityChanged call this whenever the panel is hidden.
    if (! processor.scaleFinderCapture.exchange (false))
        return;
    listenButton.setToggleState (false, juce::dontSendNotification);
    state.liveJob = nullptr;
    if (finish)
    {
        // Frames queued since the last tick have to be fetched before startFinalJob moves the
        // vector away, or the end of the take would be missing.
        drainFrames();
        state.startFinalJob();
        repaint();
    }
    else
    {
        // The take is dropped without a final job, but a key already found by a live job stays in
        // state.result and is still shown.
        state.frames.clear();
        refresh();
    }
}

void ScaleFinderPanel::drainFrames()
{
    rawFrames.clear();
    processor.popScaleFinderFrames (rawFrames);
    for (const auto& raw : rawFrames)
    {
        manual::AnalysisFrame f;
        // Times add up hop by hop, starting at one hop rather than at zero. The last frame's time
        // is therefore the length of the captured audio, which timerCallback uses for its limit.
        f.time = (state.frames.empty() ? 0.0 : state.frames.back().time) + raw.hopSeconds;
        f.frequency = 0.0f;
        f.pitch = raw.pitch;
        f.confidence = raw.confidence;
        f.levelDb = -120.0f;
        f.state = raw.voiced ? manual::AnalysisFrame::voiced : manual::AnalysisFrame::unpitched;
        state.frames.push_back (f);
        state.lastHopSeconds = raw.hopSeconds;
        // Counts confident voiced hops only. This sum is the seconds figure in the status and
        // changes its title at 6 s; live jobs are scheduled by all collected frames instead.
        if (raw.voiced && raw.confidence >= 0.5f)
            state.singingSeconds += raw.hopSeconds;
    }
    if (! rawFrames.empty())
        repaint (statusArea);
}

// Lets live results vote on the shown key, so that a single stray result does not change it. A new
// key has to reach the required level in enough results in a row; separate limits apply for the
// first key and for replacing one. If three were needed, D, D, G would leave G with one vote and D
// with none. The result must not be null.
void ScaleFinderPanel::takeLiveResult(std::shared_ptr<const manual::key::Result> r)
{
    // Kept because state.result may be replaced below, and the refresh there depends on whether
    // the key differs from the one before.
    const auto previous = state.result;
    auto clearVote = [this] {
        state.candidateRepeats = 0;
        state.candidateKey = -1;
    };
    if (r->noDecision != 0)
    {
        clearVote();
    }
    else
    {
        const auto needed = state.shownKey >= 0 ? replaceKeyLevel : firstKeyLevel;
        // A result that confirms the shown key also wipes the votes of a challenger, which then
        // has to start again from one.
        if (r->confidenceLevel() < needed || r->key < 0 || r->key == state.shownKey)
        {
            clearVote();
        }
        else
        {
            state.candidateRepeats = r->key == state.candidateKey ? state.candidateRepeats + 1 : 1;
            state.candidateKey = r->key;
            if (state.candidateRepeats >= (state.shownKey >= 0 ? replaceKeyRepeats : firstKeyRepeats))
            {
                state.shownKey = r->key;
                ++state.keyChanges;
                clearVote();
            }
        }
    }
    // Only results that agree with the shown key are stored, so the displayed confidence always
    // belongs to the displayed key. A result for another key leaves the display as it is until the
    // vote is won.
    if (state.shownKey >= 0 && r->key == state.shownKey)
    {
        state.result = r;
        // The buttons depend on the key alone; when it is unchanged, repainting the status is
        // enough.
        if (previous == nullptr || previous->key != r->key)
            refresh();
    }
    repaint (statusArea);
}

void ScaleFinderPanel::timerCallback()
{
    const bool voiced = processor.liveVoiced.load() != 0 && processor.liveClarity.load() >= 0.6f;
    // A pitch of 61.4 rounds to 61 and gives 1, C#. The second modulo keeps negative numbers
    // within 0..11, since -1 stands for nothing heard.
    const auto heard = voiced ? (((int) std::lround (processor.liveMidi.load()) % 12) + 12) % 12 : -1;
    if (heard != livePitchClass)
    {
        livePitchClass = heard;
        if (isListening())
        {
            // The top 40 px of the keyboard area hold the note dots, so the keys themselves need
            // no repaint from here.
            repaint (keyboardArea.withHeight (40));
            repaint (statusArea);
        }
    }

    if (isListening())
    {
        drainFrames();
        const auto t = state.frames.empty() ? 0.0 : state.frames.back().time;

        if (state.liveJob != nullptr && state.liveJob->state.load() == KeyDetectionJob::done)
        {
            auto r = state.liveJob->takeResult();
            // The slot has to be empty before startLiveJobIfDue below, which starts nothing while
            // a live job is held.
            state.liveJob = nullptr;
            if (r != nullptr)
                takeLiveResult (r);
        }
        // Live detection from 2 s of captured audio on, at most once per captured second.
        state.startLiveJobIfDue();

        // Stop detection: the host stopped, or no analysis hop arrives any more.
        const auto now = clock();
        // A version that stays the same between ticks means that no analysis hop has come in. The
        // time of the last change is what the stop detection measures from.
        const auto version = processor.analysisVersion.load();
        if (version != lastAnalysisVersion)
        {
            lastAnalysisVersion = version;
            lastAnalysisChange = now;
        }
        const bool playing = processor.transportRolling.load();
        // Playback counts as heard only when the transport rolls and analysis has moved within the
        // last 0.3 s.
        if (playing && now - lastAnalysisChange < 0.3)
            heardPlayback = true;
        // A stopped transport or 0.75 s without a hop starts the countdown, and the condition must
        // then hold for 0.2 s. A stall therefore ends listening about 0.95 s after the last hop,
        // while a shorter gap resets stopSince to -1 and capture goes on.
        if (heardPlayback && (! playing || now - lastAnalysisChange > 0.75))
        {
            if (stopSince < 0.0)
                stopSince = now;
            if (now - stopSince >= 0.2)
                stopListening (true);
        }
        else
        {
            stopSince = -1.0;
        }
        // Asked again because the stop detection may just have ended the run. Captured audio is
        // limited to 900 s, 15 minutes, so the frame vector cannot grow without bound.
        if (isListening() && t > 900.0)
            stopListening (true);
    }

    // Handled outside the listening block, since the final job runs after capture has ended. A
    // null result is stored as well; the panel then shows its ready state or the matches of the
    // picked notes.
    if (state.finalJob != nullptr && state.finalJob->state.load() == KeyDetectionJob::done)
    {
        state.result = state.finalJob->takeResult();
        state.finalJob = nullptr;
        refresh();
    }
}

// Decides whether the match list takes the place of the gauge and status. Picked notes lead to it
// only while nothing is being captured or analysed and no result is held, decided or not.
bool ScaleFinderPanel::matchMode() const
{
    return state.noteMask != 0 && state.result == nullptr && state.finalJob == nullptr && ! isListening();
}

void ScaleFinderPanel::refresh()
{
    // Set without notification, otherwise each change would run the key's onClick, which calls
    // setNote and then refresh again.
    for (int i = 0; i < 12; ++i)
        keys[(size_t) i].setToggleState (((state.noteMask >> i) & 1) != 0, juce::dontSendNotification);
    // This also puts the selection back on the first match, so a refresh discards the user's
    // choice in the list.
    state.refreshMatches();

    // With a detected key the list stays hidden, yet its one match is selected, so "Set to Plugin"
    // still has something to write.
    const bool showList = matchMode();
    for (int i = 0; i < 8; ++i)
    {
        auto& b = matchButtons[(size_t) i];
        b.setVisible (i < state.matchCount && showList);
        // Buttons past the last match are hidden and keep their old text, as the entries behind
        // them are not valid.
        if (i < state.matchCount)
        {
            const auto& m = state.matches[(size_t) i];
            b.setButtonText (juce::String (noteNames[m.root]) + " " + scaleTemplates[(size_t) m.scaleRow].name + "   "
                             + juce::String (juce::roundToInt (m.score * 100.0f)) + "%");
            b.setToggleState (i == state.selectedMatch, juce::dontSendNotification);
        }
    }
    setButton.setEnabled (state.selectedMatch >= 0);
    repaint();
}

void ScaleFinderPanel::animate(const theme::Motion& motion)
{
    const auto& result = state.result;
    // -1 is the resting place of the dial's bar, one step left of the first column.
    const auto dialTarget = hasDecidedResult() ? (float) circleOfFifthsIndex (result->key) : -1.0f;
    float gaugeTarget = 0.0f;
    if (isListening())
    {
        const auto level = processor.inputRms.load();
        // The logarithm of zero is minus infinity, so silence is set to -100 dB instead.
        const auto db = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
        // Maps -48..0 dB to 0..1: -24 dB puts the needle at 0.5. The dB labels in paintGauge rely
        // on the same mapping.
        gaugeTarget = juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 48.0f);
    }
    else if (hasDecidedResult())
    {
        const auto level = result->confidenceLevel();
        // The three levels point at about the middle of each third of the scale.
        gaugeTarget = level == 2 ? 0.83f : level == 1 ? 0.5f : 0.17f;
    }

    const auto ring = approach (ringPosition, dialTarget, 0.07f, motion);
    // While listening the needle follows the signal faster than it moves to a confidence level.
    const auto gauge = approach (gaugeValue, gaugeTarget, isListening() ? 0.3f : 0.07f, motion);
    if (std::abs (ring - ringPosition) > 0.0001f)
        repaint (dialArea.expanded (12));
    // In match mode the list covers the gauge's place, so a moving needle needs no repaint.
    if (std::abs (gauge - gaugeValue) > 0.0001f && ! matchMode())
        repaint (gaugeArea.expanded (12));
    ringPosition = ring;
    gaugeValue = gauge;
}

//==============================================================================
void ScaleFinderPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // Margins of 20 px on each side. The jmax and jmin calls throughout keep sizes from going
    // negative when the panel is very small.
    const int iw = juce::jmax (0, W - 40), ih = juce::jmax (0, H - 40);
    const int rowH = juce::jmax (0, juce::jmin (ih, 36) - 4);
    backButton.setBounds (20, 22, juce::jmin (iw, 88), rowH);
    const int setW = juce::jmin (iw, 132);
    setButton.setBounds (20 + iw - setW, 22, setW, rowH);
    const int clearW = juce::jmin (juce::jmax (0, iw - setW - 8), 84);
    clearButton.setBounds (setButton.getX() - 8 - clearW, 22, clearW, rowH);

    const int cardTop = 20 + juce::jmin (ih, 36) + 16;
    cardArea = { 20, cardTop, iw, juce::jmax (0, H - 20 - cardTop) };
    const int cw = juce::jmax (0, iw - 48);
    int y = cardArea.getY() + 16;
    const int f = juce::jmax (0, cardArea.getHeight() - 32);
    const int bottom = y + f;
    // 182 is the middle row of 150 plus two gaps of 16. The dial gets half of the rest, up to 260,
    // and the keyboard what remains: f = 600 gives 209 for each, and from f = 702 on only the
    // keyboard grows.
    const int dh = juce::jmax (0, juce::jmin (f, juce::jmin ((f - 182) / 2, 260)));
    dialArea = { 44, y, cw, dh };
    y += dh + juce::jmin (16, juce::jmax (0, bottom - y - dh));

    const int rh = juce::jmax (0, juce::jmin (bottom - y, 150));
    const int lwArea = juce::jmin (cw, 120);
    listenArea = { 44 + cw - lwArea, y, lwArea, rh };
    const int lw = juce::jmax (0, cw - lwArea - 16);
    const juce::Rectangle<int> left (44, y, lw, rh);
    gaugeArea = left.withWidth (juce::jmin (lw, 225));
    statusArea = juce::Rectangle<int>::leftTopRightBottom (gaugeArea.getRight() + 24, y, juce::jmax (gaugeArea.getRight() + 24, left.getRight()), y + rh);
    // Shares its rectangle with the gauge and status; matchMode decides which of them is painted.
    matchArea = left;
    listenButton.setBounds (juce::Rectangle<int> (120, 120).withCentre ({ listenArea.getCentreX(), listenArea.getCentreY() - 10 }));
    y += rh + juce::jmin (16, juce::jmax (0, bottom - y - rh));
    keyboardArea = { 44, y, cw, juce::jmax (0, bottom - y) };

    // Three columns with gaps of 10 and three rows with gaps of 6 below a 24 px heading, hence 36:
    // a height of 150 gives rows of 38.
    const int colW = (lw - 20) / 3, rowHeight = (matchArea.getHeight() - 36) / 3;
    for (int i = 0; i < 8; ++i)
        matchButtons[(size_t) i].setBounds (matchArea.getX() + (i % 3) * (colW + 10), matchArea.getY() + 24 + (i / 3) * (rowHeight + 6),
                                            juce::jmax (0, colW), juce::jmax (0, rowHeight));

    // Twelve keys share the width less 10 px at each end and eleven gaps of 5: an area 855 px wide
    // gives keys of 65.
    const auto kw = (float) (juce::jmax (0, keyboardArea.getWidth() - 20) - 55) / 12.0f;
    for (int i = 0; i < 12; ++i)
    {
        const auto x0 = (float) keyboardArea.getX() + 10.0f + (float) i * (kw + 5.0f);
        // Both edges are rounded from the exact position, so rounding errors do not add up along
        // the row.
        const int l = juce::roundToInt (x0), r = juce::roundToInt (x0 + kw);
        // Leaves 40 px above the keys for the note dots and 8 px below them.
        keys[(size_t) i].setBounds (l, keyboardArea.getY() + 40, juce::jmax (0, r - l), juce::jmax (0, keyboardArea.getHeight() - 48));
    }
}

void ScaleFinderPanel::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const int ih = juce::jmax (0, H - 40);
    g.fillAll (theme::windowBackground);
    g.setColour (theme::text);
    g.setFont (makeSkinFont (typefaces->faces[2], 15.0f));
    g.drawText ("Scale Finder", juce::Rectangle<int> (124, 20, juce::jmax (0, W - 144), juce::jmin (ih, 36)),
                juce::Justification::centredLeft, true);
    drawCardBackground (g, cardArea.toFloat());
    paintKeyDial (g);

    if (matchMode())
    {
        g.setFont (skinHeadingFont (11.0f));
        g.setColour (theme::textMuted);
        g.drawText ("MATCHES", matchArea.withHeight (16), juce::Justification::centredLeft, true);
        int n = 0;
        for (int i = 0; i < 12; ++i)
            n += (state.noteMask >> i) & 1;
        const auto m = state.matchCount;
        // Eight is the most the list can hold, so "shown" is added then, as there may be further
        // matches.
        const auto line = juce::String (n) + (n == 1 ? " note, " : " notes, ") + juce::String (m)
                        + (m == 1 ? " match" : " matches") + (m == 8 ? " shown" : "");
        g.setFont (makeSkinFont (typefaces->faces[0], 12.0f));
        g.drawText (line, matchArea.withHeight (16).withTrimmedLeft (70), juce::Justification::centredLeft, true);
    }
    else
    {
        paintGauge (g);
        paintStatus (g);
    }

    g.setFont (skinHeadingFont (11.0f));
    g.setColour (theme::textMuted);
    g.drawText (isListening() ? "STOP" : "LISTEN", listenArea.removeFromBottom (18), juce::Justification::centred, true);

    // The keyboard tray: this skin has no tray bitmap, so it is drawn.
    g.setColour (theme::neutralTint);
    g.fillRoundedRectangle (keyboardArea.toFloat(), 10.0f);

    const auto& result = state.result;
    // A decided key shows the notes of its scale; otherwise the dots follow the notes picked by
    // hand.
    const auto shownMask = hasDecidedResult() ? (int) manual::key::keyScaleMask (result->key) : (int) state.noteMask;
    for (int i = 0; i < 12; ++i)
    {
        const auto& key = keys[(size_t) i];
        // 2 marks the root of the detected key, 1 a note of the shown mask or the one being heard,
        // and 0 the rest. The root is tested first because it normally belongs to the scale too.
        int dot = 0;
        if (hasDecidedResult() && result->key % 12 == i)
            dot = 2;
        else if (((shownMask >> i) & 1) != 0 || (isListening() && livePitchClass == i))
            dot = 1;
        drawNoteDot (g, { (float) key.getBounds().getCentreX(), (float) keyboardArea.getY() + 22.0f }, 20.0f, dot);
    }
}

void ScaleFinderPanel::paintKeyDial(juce::Graphics& g)
{
    const auto r = dialArea.toFloat();
    if (r.isEmpty())
        return;
    // Measures are given for a dial 250 px high and scaled from there.
    const auto s = r.getHeight() / 250.0f;
    if (! drawKeybedFrame (g, r))
    {
        g.setColour (theme::scaleDialFace);
        g.fillRoundedRectangle (r, 14.0f * s);
    }
    // 34 scaled px on the left, where the bar rests, and 18 on the right are kept free of columns.
    const auto colW = (r.getWidth() - 52.0f * s) / 12.0f;
    const auto x0 = r.getX() + 34.0f * s;
    g.setColour (theme::scaleDialBrass);
    g.fillRect (x0, r.getY() + 26.0f * s, colW * 12.0f, 1.2f * s);
    g.fillRect (x0, r.getBottom() - 26.0f * s, colW * 12.0f, 1.2f * s);
    for (int j = 0; j <= 12; ++j)
    {
        const auto x = x0 + (float) j * colW - 0.6f * s;
        g.fillRect (x, r.getY() + 26.0f * s, 1.2f * s, 10.0f * s);
        g.fillRect (x, r.getBottom() - 36.0f * s, 1.2f * s, 10.0f * s);
    }
    g.setFont (skinFont (10.0f * s));
    g.drawText ("MAJOR", juce::Rectangle<float> (x0, r.getY() + 10.0f * s, 120.0f * s, 14.0f * s), juce::Justification::centredLeft, true);
    g.drawText ("MINOR", juce::Rectangle<float> (x0, r.getBottom() - 24.0f * s, 120.0f * s, 14.0f * s), juce::Justification::centredLeft, true);
    g.setColour (theme::scaleDialRestBar);
    g.fillRect (juce::Rectangle<float> (8.0f * s, r.getHeight() - 76.0f * s).withCentre ({ r.getX() + 25.0f * s, r.getCentreY() }));

    const auto restX = r.getX() + 25.0f * s;
    const auto column0 = x0 + 0.5f * colW;
    // From 0 up the bar moves between column centres; from -1 to 0 it slides from the rest slot to
    // the first column. Both formulas give column0 at 0, so the bar does not jump there: -0.5 is
    // half way.
    const auto p = ringPosition >= 0.0f ? x0 + (ringPosition + 0.5f) * colW : restX + (ringPosition + 1.0f) * (column0 - restX);
    const auto barH = r.getHeight() - 38.0f * s;
    // The widest and faintest bar is drawn first and the narrow bright one last, which gives a
    // glow around the line.
    for (const auto& [width, colour] : { std::pair { 9.0f, theme::accent.withAlpha ((juce::uint8) 36) },
                                         std::pair { 5.0f, theme::accent.withAlpha ((juce::uint8) 76) },
                                         std::pair { 2.2f, theme::accent.brighter (0.5f) } })
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (width * s, barH).withCentre ({ p, r.getCentreY() }));
    }

    const bool decided = hasDecidedResult();
    const auto litColumn = decided ? circleOfFifthsIndex (state.result->key) : -1;
    const bool minorKey = decided && state.result->key >= 12;
    const auto faceH = r.getHeight();
    for (int j = 0; j < 12; ++j)
    {
        const auto cx = x0 + ((float) j + 0.5f) * colW;
        // A label lights up only once the bar has all but reached its column, not while it is
        // still travelling.
        const bool here = decided && j == litColumn && std::abs (ringPosition - (float) j) <= 0.05f;
        // The reverse of circleOfFifthsIndex: column 1 gives 7, G, and 16 % 12 = 4, E minor, its
        // relative minor.
        const auto major = (7 * j) % 12, minor = (7 * j + 9) % 12;
        g.setColour (here && ! minorKey ? theme::scaleDialLitLabel : theme::scaleDialBrass);
        g.setFont (makeSkinFont (typefaces->faces[2], 24.0f * s));
        g.drawText (noteNames[major], juce::Rectangle<float> (colW + 8.0f * s, 32.0f * s).withCentre ({ cx, r.getCentreY() - 0.13f * faceH }),
                    juce::Justification::centred, true);
        g.setColour (here && minorKey ? theme::scaleDialLitLabel : theme::scaleDialBrass);
        g.setFont (makeSkinFont (typefaces->faces[0], 17.0f * s));
        g.drawText (juce::String (noteNames[minor]) + "m",
                    juce::Rectangle<float> (colW + 8.0f * s, 32.0f * s).withCentre ({ cx, r.getCentreY() + 0.16f * faceH }),
                    juce::Justification::centred, true);
    }
}

void ScaleFinderPanel::paintGauge(juce::Graphics& g)
{
    const auto r = gaugeArea.toFloat();
    if (r.isEmpty())
        return;
    const auto s = r.getWidth() / 240.0f;
    // Layer 0 goes beneath the scale and needle, layer 1 on top of them at the end.
    if (! drawGaugeLayer (g, r, 0))
    {
        g.setColour (theme::scaleGaugeFace);
        g.fillRoundedRectangle (r, 12.0f * s);
    }
    const juce::Point<float> pivot (r.getCentreX(), r.getBottom() - 30.0f * s);
    auto at = [&] (float v, float radius) {
        // 0..1 becomes -50..50 degrees from the vertical, so 0.5 points straight up. The cosine is
        // negated because y grows downwards.
        const auto a = juce::degreesToRadians (v * 100.0f - 50.0f);
        return pivot + juce::Point<float> (std::sin (a), -std::cos (a)) * radius;
    };
    // While listening the gauge shows the signal level, even when a key has already been found, in
    // step with the target chosen in animate.
    const bool confidenceMode = hasDecidedResult() && ! isListening();
    g.setFont (skinFont (10.0f * s));
    g.setColour (theme::scaleGaugeScale);
    const std::pair<float, const char*> labels[3] = { { 0.12f, "LOW" }, { 0.5f, "MED" }, { 0.88f, "HIGH" } };
    // Positions follow (dB + 48) / 48: -40 dB lies at 8 / 48 and -20 dB at 28 / 48.
    const std::pair<float, const char*> dbLabels[3] = { { 1.0f / 6.0f, "-40" }, { 7.0f / 12.0f, "-20" }, { 1.0f, "0" } };
    for (const auto& [v, text] : confidenceMode ? labels : dbLabels)
        g.drawText (text, juce::Rectangle<float> (40.0f * s, 14.0f * s).withCentre (at (v, 109.08f * s)), juce::Justification::centred, true);
    g.drawText (confidenceMode ? "CONFIDENCE" : "SIGNAL", juce::Rectangle<float> (r.getX() + 20.0f * s, r.getBottom() - 32.0f * s, 120.0f * s, 14.0f * s),
                juce::Justification::centredLeft, true);
    g.setColour (theme::scaleGaugeNeedle);
    g.drawLine ({ pivot, at (gaugeValue, 98.08f * s) }, 1.6f * s);
    drawGaugeLayer (g, r, 1);
}

void ScaleFinderPanel::paintStatus(juce::Graphics& g)
{
    // 116 is the sum of the lines and gaps taken off below: 16 + 4 + 58 + 6 + 32. Change them
    // together.
    auto area = statusArea.withSizeKeepingCentre (statusArea.getWidth(), 116);
    auto titleLine = area.removeFromTop (16);
    area.removeFromTop (4);
    auto valueLine = area.removeFromTop (58);
    area.removeFromTop (6);
    const auto hintArea = area.removeFromTop (32);

    const bool listening = isListening();
    const bool decided = hasDecidedResult();
    const auto& result = state.result;
    const auto singingSeconds = state.singingSeconds;
    juce::String title, hint;
    enum { seconds, key, analysing, insufficient, ready } value = ready;
    // The order of the cases matters. Listening comes first, and a running final job is tested
    // before the result, because a result from a live job may still be held while the final one
    // runs.
    if (listening && ! decided)
    {
        title = singingSeconds < 6.0 ? "LISTENING" : "ANALYZING SCALE";
        value = seconds;
        hint = "The key appears as soon as it is clear. Stop playback, or press Listen, to finish.";
    }
    else if (listening)
    {
        title = "SCALE DETECTED - REFINING";
        value = key;
        hint = "Keeps refining while the audio plays. Stop playback, or press Listen, to finish.";
    }
    else if (state.finalJob != nullptr)
    {
        title = "ANALYZING SCALE";
        value = analysing;
    }
    else if (result != nullptr && ! decided)
    {
        title = "INSUFFICIENT AUDIO";
        value = insufficient;
        hint = "Listen to at least 6 s of singing with 5 or more different notes.";
    }
    else if (decided)
    {
        const auto level = result->confidenceLevel();
        title = "ANALYSIS COMPLETE";
        value = key;
        hint = juce::String (level == 2 ? "High" : level == 1 ? "Medium" : "Low") + " confidence. "
             + juce::String (result->methodsAgree) + " of 5 methods agree.";
    }
    else
    {
        title = "READY TO LISTEN";
        hint = "Press Listen and play the vocal: the key appears once it is clear, and stopping playback finishes. Or pick notes below.";
    }

    g.setFont (skinFont (11.0f));
    if (listening)
    {
        g.setColour (theme::accentText);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre ({ (float) titleLine.getX() + 3.5f, (float) titleLine.getCentreY() }));
        g.drawText (title, titleLine.withTrimmedLeft (14), juce::Justification::centredLeft, true);
        g.setColour (theme::textMuted);
        if (livePitchClass >= 0)
            g.drawText (juce::String ("HEARING ") + noteNames[livePitchClass], titleLine, juce::Justification::centredRight, true);
    }
    else
    {
        g.setColour (theme::textMuted);
        g.drawText (title, titleLine, juce::Justification::centredLeft, true);
    }

    auto drawPair = [&] (const juce::String& big, float bigSize, int bigFace, juce::Colour bigColour, const juce::String& small, float smallSize) {
        const auto bigFont = makeSkinFont (typefaces->faces[(size_t) bigFace], bigSize);
        // The width of the large text is measured so that the small text can start right after it
        // on the same line.
        const auto w = bigFont.getStringWidthFloat (big);
        g.setFont (bigFont);
        g.setColour (bigColour);
        g.drawText (big, valueLine.toFloat().withWidth (w + 2.0f), juce::Justification::centredLeft, true);
        if (small.isNotEmpty())
        {
            g.setFont (makeSkinFont (typefaces->faces[0], smallSize));
            g.setColour (theme::textMuted);
            g.drawText (small, valueLine.toFloat().withTrimmedLeft (w + 2.0f), juce::Justification::centredLeft, true);
        }
    };
    switch (value)
    {
        case seconds: drawPair (juce::String (juce::roundToInt (singingSeconds)), 44.0f, 2, theme::text, " s of singing", 18.0f); break;
        // Reached only with a decided result, so the pointer is not null here.
        case key: drawPair (noteNames[result->key % 12], 48.0f, 2, theme::text, result->key < 12 ? "  Major" : "  Natural Minor", 22.0f); break;
        case analysing: drawPair ("Analyzing the whole take...", 22.0f, 0, theme::textMuted, {}, 0.0f); break;
        case insufficient: drawPair ("Not enough singing to decide", 22.0f, 0, theme::text, {}, 0.0f); break;
        case ready: drawPair (utf8 ("\xe2\x80\x94"), 44.0f, 0, theme::textMuted, {}, 0.0f); break;
    }

    if (hint.isNotEmpty())
    {
        g.setFont (skinFont (11.0f));
        g.setColour (theme::textMuted);
        // At most two lines, and a minimum scale of 1 keeps JUCE from squeezing the letters to
        // make the hint fit.
        g.drawFittedText (hint, hintArea, juce::Justification::topLeft, 2, 1.0f);
    }
}
} // namespace quillo::ui
