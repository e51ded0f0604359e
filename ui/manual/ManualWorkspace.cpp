/*
 * Runs the manual editing page: it lays out the toolbar, roll, overview strip and scan preview,
 * and connects them to one session. Controls call the roll or the session directly, and refresh()
 * then pulls the resulting state back into labels, buttons and tool box without firing their
 * handlers. View changes travel through the roll's viewChanged callback to the scroll bar and the
 * overview. File work runs in the background and returns to the message thread, except that a
 * finished WAV export is picked up by polling in refresh(). Callbacks that may arrive after the
 * page has closed hold it through a SafePointer.
 */
#include "ui/manual/ManualWorkspace.h"

#include "ui/SkinPainter.h"
#include "ui/Theme.h"
#include "ui/manual/RadialFeedback.h"
#include "ui/manual/WorkspaceFlows.h"

#include "manual/analysis/UserDisk.h"
#include "manual/session/MidiExport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace quillo::ui
{
using quillo::manual::AlgorithmKind;
using quillo::manual::ManualDocument;
using quillo::manual::ManualSession;
using quillo::manual::ViewRange;

namespace
{

// Seconds of audio in the take, for example 441000 samples at 44100 Hz give 10. An unset sample
// rate gives 0, which the drawing and mouse code treats as having no take.
double takeDurationOf (const ManualDocument& doc)
{
    return doc.source.sampleRate > 0.0 ? (double) doc.source.length / doc.source.sampleRate : 0.0;
}


// The order is tied to ManualRoll::Tool: entry i gets combo box id i + 1, and the selected id
// minus 1 is cast back to a tool. Reordering one without the other would make a label choose a
// different tool.
const char* const toolNames[] = { "Main", "Pitch", "Drift", "Modulation", "Formant",
                                  "Timing", "Separate", "Join", "Gain", "Transition" };
} // namespace

//==============================================================================
juce::String describeDetection (const AlgorithmDetection& d)
{
    using quillo::manual::algorithmDescriptorFor;
    // With an explicit algorithm that one counts, and with automatic the detector's choice does.
    // Either is passed through effectiveAlgorithm, so the text names what is really used for
    // editing, which may differ from what was detected.
    const auto used = quillo::manual::effectiveAlgorithm (d.algorithm == AlgorithmKind::automatic ? d.choice : d.algorithm);
    const juce::String usedName = algorithmDescriptorFor (used).displayName;
    const auto& detected = algorithmDescriptorFor (d.detected);
    if (! detected.available)
        return juce::String ("Detected ") + detected.displayName + ", whose per-note editing is not built: edited as "
             + usedName + " regions";
    // Confidence is a fraction here and is shown as a whole percentage: 0.62 reads "Not sure (62
    // %)".
    juce::String text = "Not sure (" + juce::String (juce::roundToInt (d.confidence * 100.0f)) + " %)";
    if (used == d.detected)
        text << ": edited as " << usedName;
    else
        text << ": likely " << detected.displayName << ", edited as " << usedName << " to be safe";
    return text;
}

// The first matching case decides the label, so the order matters: states 2 and 1 come before the
// recorder test, and a live recorder comes before a waiting scan. The braces fill text, toggled,
// captureIndicator and tooltip in that order, and the tooltip is left empty for the second chain
// below.
ScanButtonLook scanButtonLook (const ScanInputs& in)
{
    ScanButtonLook look;
    if (in.state == 2)
        look = { "Finish Scan", true, 2, {} };
    else if (in.state == 1)
        look = { "Armed", true, 1, {} };
    else if (in.recorderLive)
        look = { "Finish Scan", false, (in.scanWaiting || in.state == 3) ? 0 : 1, {} };
    else if (in.scanWaiting)
        look = { "Use Scan", false, 0, {} };
    else if (in.state == 3)
        look = { "Analysing", false, 0, {} };
    else
        look = { "Scan Track", false, 1, {} };

    // The tooltip has its own chain because ARA overrides it in every state, while the label above
    // does not look at ARA at all.
    if (in.ara)
        look.tooltip = "ARA supplies source audio directly; select a host region to edit";
    else if (in.state == 2)
        look.tooltip = "Scanning the DAW's playback. Click to finish the scan and analyse the notes.";
    else if (in.state == 1)
        look.tooltip = "Ready to scan: start playback in the DAW. Click to cancel.";
    else if (in.scanWaiting)
        look.tooltip = "Replace this take and its edits with the scan (asks first; the edits are kept aside).";
    else
        look.tooltip = "Scan the vocal from DAW playback: click, then press Play in the DAW; Stop finishes the scan and analyses the notes.";
    return look;
}

// Builds the status text by appending to the session's message. The three additions need status 3,
// so any other status shows the plain message, though the warning colour can still be set by
// status 4 or 5, an unreliable take, or scan state 4 or 6.
StatusLine composeStatusLine (const juce::String& statusText, int status, bool unreliable, int scanState,
                              bool playingOriginal, std::optional<std::pair<float, double>> snapshotPeak)
{
    StatusLine line { statusText, status == 4 || status == 5 || unreliable || scanState == 4 || scanState == 6 };
    if (unreliable && status == 3)
        line.text << readoutSeparator() << "Noisy, layered or reverberant: notes may be unreliable";
    if (playingOriginal && status == 3)
        line.text << readoutSeparator() << "playing the original";
    // The peak is a linear sample value, with 1.0 as full scale, paired with its time in seconds.
    // A peak of 1.25 gives 20 * log10 (1.25) = 1.94 and is printed as +1.9 dBFS. A peak of exactly
    // 1.0 adds nothing.
    if (status == 3 && snapshotPeak && snapshotPeak->first > 1.0f)
    {
        const double db = std::max (20.0 * std::log10 ((double) snapshotPeak->first), -100.0);
        line.text << readoutSeparator() << "Edits clip: peak +" << juce::String (db, 1) << " dBFS at "
                  << juce::String (snapshotPeak->second, 2) << " s; lower the gain there";
        line.warning = true;
    }
    return line;
}

// Gives an empty read-out for no selection, a count for several notes and the values for a single
// one. hiddenCount is used only in the count form, so callers need not work it out for a single
// note.
SelectionReadout selectionReadout (const ManualDocument& doc, const std::set<int64_t>& selection, int hiddenCount)
{
    const auto& caps = doc.algorithmCapabilities();
    if (selection.empty())
        return {};
    if (selection.size() > 1)
    {
        juce::String text;
        text << (int) selection.size() << " selected " << quillo::manual::editKindName (caps) << "s";
        if (hiddenCount >= 1)
            text << " (" << hiddenCount << " hidden)";
        return { text, std::nullopt };
    }
    // The selection stores ids, not notes, so an id can outlive its note, for instance after an
    // undo. The read-out is then empty.
    const auto note = doc.findNote (*selection.begin());
    if (! note)
        return {};
    juce::String text;
    const double gain = effectiveGainDb (*note);
    // Transposition is held in semitones and shown here in cents, so 0.12 becomes +12 c. Sources
    // without pitch show the edited onset instead: a start of 1.5 with an offset of 0.02 reads
    // 1.520 s.
    if (caps.pitched)
        // Whole cents, signed as every other read-out ("+12 c", "\u221242 c").
        text << formatPitchLabel (note->effectivePitch()) << "   " << signedValueText (note->effectiveTranspose() * 100.0, 0, " c")
             << "   " << juce::String (gain, 1) << " dB";
    else
    {
        text << juce::String (note->start + note->timeOffset, 3) << " s   ";
        if (caps.transposable)
            text << juce::String (note->effectiveTranspose(), 2) << " st   ";
        text << juce::String (gain, 1) << " dB";
    }
    const juce::String tip = "Original: " + formatPitchLabel (note->centre) + "; confidence " + percentText (note->confidence);
    return { text, tip };
}

//==============================================================================
TrackOverview::TrackOverview (ManualSession& s, ManualRoll& r) : session (s), roll (&r)
{
    setTitle ("Track overview");
}

double TrackOverview::duration() const { return takeDurationOf (session.document); }

// The area the playhead line covers at time t, used to limit repainting. The validity test comes
// before the division, and a rejected time gives an empty rectangle. In a 20 s take on an 800
// pixel strip, t = 5 lands at x = 200.
juce::Rectangle<int> TrackOverview::stripAt (double t) const
{
    const double d = duration();
    if (! isValidPlayheadTime (t, d))
        return {};
    return playheadBounds (getLocalBounds().toFloat(), (float) (t / d * getWidth()));
}

// Moves the playhead and repaints as little as it can. If the take and the view are as they were,
// only the old and new line strips are redrawn; otherwise the whole strip is. The old strip has to
// be worked out before the stored playhead is overwritten, or the previous line would stay on
// screen.
void TrackOverview::setPlayhead (double t)
{
    const auto oldStrip = stripAt (playhead), newStrip = stripAt (t);
    playhead = t;
    const auto& v = roll->getView();
    const double d = duration();
    // Exact comparison of the doubles is intended: these are copies of earlier values, so any
    // difference at all means that the picture is out of date.
    if (session.getChangeCounter() == cachedChangeCount && d == cachedDuration && v.t0 == cachedViewStart
        && v.t1 == cachedViewEnd)
    {
        if (oldStrip == newStrip)
            return;
        if (! oldStrip.isEmpty())
            repaint (oldStrip);
        if (! newStrip.isEmpty())
            repaint (newStrip);
        return;
    }
    cachedChangeCount = session.getChangeCounter();
    cachedDuration = d;
    cachedViewStart = v.t0;
    cachedViewEnd = v.t1;
    repaint();
}

void TrackOverview::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    g.fillAll (theme::overviewC);
    const double d = duration();
    const auto take = session.source;
    const bool hasWave = d > 0.0 && take != nullptr && ! take->overviewMin.empty() && ! take->overviewMax.empty();
    if (hasWave)
    {
        // The two arrays are read with one index, so the shorter one sets the limit.
        const auto n = (int64_t) std::min (take->overviewMin.size(), take->overviewMax.size());
        const int64_t w = W < 2.0f ? 1 : (int64_t) W;
        // A sample as large as overviewScale reaches 45 % of the height on its side of the middle,
        // 10.8 pixels in a strip 24 high. The floor of 0.001 keeps a silent take from dividing by
        // zero.
        const float s = 0.45f * H / std::max (take->overviewScale, 0.001f), m = H / 2.0f;
        const auto clip = g.getClipBounds();
        juce::RectangleList<float> bars;
        // Only the columns inside the clip are built, so the narrow repaints made by setPlayhead()
        // stay cheap however long the take is.
        for (int64_t i = std::max (0, clip.getX()); i < std::min<int64_t> (w, clip.getRight()); ++i)
        {
            // Column i covers bins b0 up to but not including b1. With 1000 bins on 400 columns,
            // column 3 reads bins 7, 8 and 9. With 100 bins on 400 columns both products can round
            // to the same bin, and b0 + 1 then makes sure that one is still read.
            const int64_t b0 = i * n / w;
            const int64_t b1 = std::min (n, std::max (b0 + 1, (i + 1) * n / w));
            // Starting from zero makes each bar touch the centre line, even when all its samples
            // lie on one side.
            float lo = 0.0f, hi = 0.0f;
            for (int64_t b = b0; b < b1; ++b)
            {
                lo = std::min (lo, take->overviewMin[(size_t) b]);
                hi = std::max (hi, take->overviewMax[(size_t) b]);
            }
            // Both ends are held inside the strip, so samples above the scale cannot draw past its
            // edges. The minimum height of 0.5 in the next statement keeps silence visible as a
            // thin line.
            const float top = m - std::min (s * hi, m), bottom = m - std::max (s * lo, -m);
            bars.addWithoutMerging ({ (float) i, top, 1.0f, std::max (bottom - top, 0.5f) });
        }
        g.setColour (theme::overviewB);
        g.fillRectList (bars);

        const auto& v = roll->getView();
        // The view can reach beyond the take, so both edges of its frame are limited to the strip.
        const float x0 = juce::jlimit (0.0f, W, (float) (v.t0 / d * W));
        const float x1 = juce::jlimit (0.0f, W, (float) (v.t1 / d * W));
        g.setColour (theme::textBright.withAlpha ((juce::uint8) 0x14));
        g.fillRect (juce::Rectangle<float> (x0, 0.0f, x1 - x0, H));
        g.setColour (theme::overviewA);
        g.drawRect (juce::Rectangle<float> (x0, 0.5f, x1 - x0, H - 1.0f), 1.0f);
    }
    else
    {
        g.setColour (theme::textMuted);
        g.setFont (juce::Font (12.0f));
        g.drawText ("Overview available after scan or import", getLocalBounds(), juce::Justification::centred, true);
    }
    if (isValidPlayheadTime (playhead, d))
        drawPlayhead (g, { 0.0f, 0.0f, W, H }, (float) (playhead / d * W));
}

void TrackOverview::mouseDown (const juce::MouseEvent& e)
{
    roll->holdOffFollowPlayhead();
    const double d = duration();
    if (d <= 0.0)
        return;
    const double w = getWidth() < 2 ? 1.0 : (double) getWidth();
    const double t = e.position.x / w * d;
    const auto& v = roll->getView();
    // Remembers where inside the view it was grabbed, so that pressing there does not make it
    // jump. With the view at 10 to 14 s, a press at 11 stores 1 and the start stays at 10. A press
    // at 30 is outside, stores half the length, 2, and centres the view there as 28 to 32.
    grabOffset = (t >= v.t0 && t <= v.t1) ? t - v.t0 : (v.t1 - v.t0) / 2.0;
    moveViewTo (e.position.x);
}

void TrackOverview::mouseDrag (const juce::MouseEvent& e)
{
    roll->holdOffFollowPlayhead();
    moveViewTo (e.position.x);
}

void TrackOverview::mouseUp (const juce::MouseEvent&) { roll->holdOffFollowPlayhead(); }

void TrackOverview::mouseDoubleClick (const juce::MouseEvent&)
{
    roll->fitAll();
    repaint();
}

// Shifts the view so that the time under x sits grabOffset seconds after its start, keeping its
// length. mouseDown() has to set grabOffset before this runs, and the drag then reuses the same
// value.
void TrackOverview::moveViewTo (float x)
{
    const double d = duration();
    if (d <= 0.0)
        return;
    const double w = getWidth() < 2 ? 1.0 : (double) getWidth();
    const auto& v = roll->getView();
    const double length = v.t1 - v.t0;
    const double start = x / w * d - grabOffset;
    // Keeps the view within the take: with 20 s of audio and a 4 s view, the latest start is 16. A
    // view longer than the take would give a negative limit, so it starts at 0.
    const double newStart = start < 0.0 ? 0.0 : std::min (start, std::max (d - length, 0.0));
    roll->setTimeView (newStart, newStart + length);
    repaint();
}

//==============================================================================
ScanCapturePreview::ScanCapturePreview (ManualSession& s, std::function<ViewRange()> provider)
    : session (s), viewProvider (std::move (provider))
{
    // The preview lies over the roll, so mouse events have to pass through it to the roll below.
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

void ScanCapturePreview::paint (juce::Graphics& g)
{
    // Draws the audio captured so far at its place in the current view. With no provider, no peaks
    // yet or a peak length that is not positive, it paints nothing, which also keeps the divisions
    // below valid.
    const auto data = capture ? capture() : CapturePreview {};
    if (data.count < 1 || data.peaks == nullptr || data.secondsPerPeak <= 0.0)
        return;
    const auto view = viewProvider();
    const auto geo = makeRollGeometry ({ 0.0f, 0.0f, (float) std::max (getWidth() - rightStrip, 0), (float) getHeight() }, view);
    const auto N = geo.notes;
    // Moves the capture's start from the DAW timeline to the take's own time. A capture beginning
    // at 12 s with the take starting at 10 s is drawn from 2 s.
    const double d = data.startSeconds - session.timelineStart.load();
    const double span = std::max (view.t1 - view.t0, 0.000001);
    const double xs = std::max ((d - view.t0) / span * N.getWidth() + N.getX(), (double) N.getX());
    // The end of the capture, measured from the left edge of the view. With 400 peaks of 0.01 s, d
    // = 2 and a view from 1 to 11 s, e is 5, which is the middle of the notes area.
    const double e = data.count * data.secondsPerPeak + d - view.t0;
    const double endX = e / span * N.getWidth() + N.getX();
    // endX stays unclipped beside the clipped xe. The write-head line at the end of this function
    // is drawn only when the real end is in view, not when the bars are merely cut off at the
    // right edge.
    const double xe = std::min (endX, (double) N.getRight());
    if (xs >= xe)
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (N.toNearestInt());
    const auto accent = theme::scanCaptureInk;
    g.setColour (accent.withAlpha ((juce::uint8) 0x0f));
    g.fillRect (juce::Rectangle<double> (xs, N.getY(), xe - xs, N.getHeight()).toFloat());

    juce::RectangleList<float> bars;
    const float centre = N.getY() + N.getHeight() / 2.0f;
    // The inverse of the mapping used for xs: it turns a pixel position back into take time, so
    // that each column can find its peaks.
    auto timeAt = [&] (double p) { return (p - N.getX()) / std::max ((double) N.getWidth(), 1.0) * (view.t1 - view.t0) + view.t0; };
    for (double p = std::floor (xs); p < xe; p += 1.0)
    {
        // Rounding outwards includes the peaks a column only partly covers. With peaks of 0.01 s,
        // a column from 0.035 to 0.058 s after the capture's start reads peaks 3, 4 and 5. The
        // first column may begin before the capture because xs is rounded down, hence the lower
        // limit of 0 in the loop.
        const auto i0 = (int64_t) std::floor ((timeAt (p) - d) / data.secondsPerPeak);
        const auto i1 = (int64_t) std::ceil ((timeAt (p + 1.0) - d) / data.secondsPerPeak);
        float v = 0.0f;
        for (auto i = std::max<int64_t> (i0, 0); i < std::min<int64_t> (std::max (i0 + 1, i1), data.count); ++i)
            v = std::max (v, data.peaks[i]);
        v = std::min (v, 1.0f);
        // The square root lifts quiet passages: in an area 200 pixels high, a peak of 0.04 reaches
        // 0.2 * 0.35 * 200 = 14 pixels on each side instead of 2.8.
        const float half = std::max (std::sqrt (v) * 0.35f * N.getHeight(), 0.5f);
        bars.addWithoutMerging ({ (float) p, centre - half, 1.0f, 2.0f * half });
    }
    g.setColour (accent.withAlpha ((juce::uint8) 0x47));
    g.fillRectList (bars);
    if (endX <= N.getRight())
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0xcc));
        g.fillRect (juce::Rectangle<float> ((float) xe - 1.0f, N.getY(), 1.5f, N.getHeight()));
    }
}

//==============================================================================
// A WAV export running on its own thread. It shares nothing with the page but this record, so
// closing the page neither waits for it nor leaves it reading freed memory.
struct ManualWorkspace::ExportTask
{
    // The worker writes result first and sets this last. The page may read result only after it
    // has seen true here.
    std::atomic<bool> done { false };
    juce::Result result = juce::Result::ok();
};

ManualWorkspace::ManualWorkspace (ManualSession& s)
    : roll (s),
      session (s),
      scanPreview (s, [this] { return roll.getView(); })
{
    // Captures nothing, because a copy of it runs on the export thread and may still be running
    // when the page is gone. The correction settings are passed on as a pointer, null when there
    // are none.
    exportRenderer = [] (std::shared_ptr<const quillo::manual::RenderSnapshot> snapshot, juce::File file,
                         std::optional<quillo::dsp::CorrectionParams> params) -> juce::Result
    {
        const auto error = ManualSession::renderForExport (snapshot, file, params ? &*params : nullptr);
        return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
    };
    capturePreview = [this] { return session.capturePreview(); };
    showFailure = [] (const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); };
    // The box opens asynchronously and onConfirm runs later, and only for OK, which is result 1.
    // Callers therefore have to return after asking and leave the rest of the work to onConfirm.
    askToConfirm = [] (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                       std::function<void()> onConfirm)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, confirmText, "Cancel",
                                            nullptr,
                                            juce::ModalCallbackFunction::create ([onConfirm] (int result)
                                                                                 {
                                                                                     if (result == 1)
                                                                                         onConfirm();
                                                                                 }));
    };
    scanFolder = [] { return defaultScansFolder(); };
    showToolbarMenu = [] (juce::PopupMenu menu, juce::Component& target)
    { menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target)); };
    // Looks capturePreview up at each call, so a provider assigned after construction is used by
    // the overlay as well as by refresh().
    scanPreview.capture = [this] { return capturePreview ? capturePreview() : CapturePreview {}; };
    // Records the take that is already loaded, so refresh() does not treat it as newly installed
    // and change its pitch range.
    lastLoadKey = takeKeyForFit();

    // 1-2
    trackOverview = std::make_unique<TrackOverview> (session, roll);
    addAndMakeVisible (*trackOverview);
    selectionLabel.setFont (skinFont (11.0f));
    selectionLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (selectionLabel);

    // 3-4
    addAndMakeVisible (viewButton);
    viewButton.setTooltip ("Display layers only; audio processing is unchanged");
    viewButton.onClick = [this] { showViewMenu(); };
    // autoScale is looked up when the roll asks, so it may be assigned or cleared after
    // construction. As the provider itself is set from here on, the roll has one even while
    // autoScale is empty, and then gets no scale from it.
    roll.scaleProvider = [this]() -> std::optional<quillo::dsp::ScaleQuantizer>
    {
        if (autoScale)
            return autoScale();
        return std::nullopt;
    };

    // 5
    const char* keys = "1234567890";
    // Ids begin at 1 because a combo box uses 0 for having no selection. The onChange handler
    // below ignores 0 for the same reason.
    for (int i = 0; i < 10; ++i)
        toolBox.addItem (juce::String ("Tool: ") + toolNames[i] + "  (" + juce::String::charToString (keys[i]) + ")", i + 1);
    toolBox.setSelectedId (1, juce::dontSendNotification);
    toolBox.setTooltip ("Editing tool (keys 1-9, 0; the same key again steps through its family; ` returns to the last tool). "
                        "Main: drag pitch or timing; edges change duration. Alt: fine pitch/free timing. Middle-drag pans. "
                        "F fits the selection, Shift+F everything, B goes back to the previous view.");
    toolBox.onChange = [this]
    {
        if (toolBox.getSelectedId() > 0)
            roll.setTool ((ManualRoll::Tool) (toolBox.getSelectedId() - 1));
    };
    addAndMakeVisible (toolBox);

    // 6
    const std::pair<juce::TextButton*, const char*> layers[] = {
        { &waveButton, "The recording's waveform inside each note" },
        { &originalPitchButton, "Original pitch and timing in grey; corrected pitch in white" },
        { &gridButton, "Pitch and time grid; bar labels use the current host tempo" },
        { &unsureButton, "Show notes the analysis is unsure of (dimmed); off hides them and keeps them out of selections" }
    };
    // These buttons stay hidden, and resized() hides them again. They hold the on and off state of
    // each layer, which the View menu flips and applyLayerToggles() reads, so they are needed
    // although they are not seen.
    for (const auto& [button, tip] : layers)
    {
        styleToggleButton (*button);
        button->setClickingTogglesState (true);
        button->setToggleState (true, juce::dontSendNotification);
        button->setTooltip (tip);
        button->onClick = [this] { applyLayerToggles(); };
        addChildComponent (*button);
    }

    // 7
    const juce::String timeHint (" (also: pinch, or Cmd/Ctrl + wheel)"), pitchHint (" (also: Cmd/Ctrl + pinch, or Alt + wheel)");
    cancelButton.setTooltip ("Cancel background analysis; keep the previous take");
    timeZoomInButton.setTooltip ("Zoom time in" + timeHint);
    timeZoomOutButton.setTooltip ("Zoom time out" + timeHint);
    pitchZoomInButton.setTooltip ("Zoom pitch in" + pitchHint);
    pitchZoomOutButton.setTooltip ("Zoom pitch out" + pitchHint);
    quantizeButton.setTooltip ("Quantize selected onsets to the grid (View > Grid chooses it and the strength); Alt-drag for free timing");
    resetButton.setTooltip ("Reset selected note edits (R). Right-click for restore and copy/paste edits.");
    scanButton.setTooltip ("Scan Track: click, then play the vocal in the DAW; Stop finishes the scan. No file import needed.");
    cancelButton.onClick = [this] { cancelBackgroundWork(); };
    // The flag chooses the axis, false for time and true for pitch. The factors are near
    // reciprocals, 0.75 * 1.333 = 0.99975, so one step in and one step out come back to almost the
    // same span.
    timeZoomInButton.onClick = [this] { roll.zoomTimeBy (false, 0.75); };
    timeZoomOutButton.onClick = [this] { roll.zoomTimeBy (false, 1.333); };
    pitchZoomInButton.onClick = [this] { roll.zoomTimeBy (true, 0.75); };
    pitchZoomOutButton.onClick = [this] { roll.zoomTimeBy (true, 1.333); };
    quantizeButton.onClick = [this] { roll.quantizeSelection(); };
    scanButton.onClick = [this] { scanTrack(); };
    resetButton.onClick = [this] { roll.resetSelection(); };
    for (auto* b : { &cancelButton, &timeZoomInButton, &timeZoomOutButton, &pitchZoomInButton, &pitchZoomOutButton,
                     &quantizeButton, &resetButton, &scanButton })
    {
        // A mouse click on these leaves the keyboard focus where it was, so the editing keys keep
        // reaching the component that had it.
        b->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }
    // Cancel shows only while there is something to stop (refresh).
    cancelButton.setVisible (false);
    scanButton.getProperties().set ("accentOn", true);

    // 8
    importButton.setTooltip ("Load the vocal you recorded (export it from the DAW, starting at the project start).");
    fitButton.setTooltip ("Fit the selection, or the take (F). Right-click: Smart Fit, Fit All, Fit Selection, previous view");
    exportButton.setTooltip ("Save the edited vocal as a WAV file, or the notes as MIDI.");
    undoButton.onClick = [this] { roll.undo(); };
    redoButton.onClick = [this] { roll.redo(); };
    fitButton.onClickWithModifiers = [this] (const juce::ModifierKeys& mods) { showFitMenu (mods); };
    importButton.onClick = [this] { chooseImport(); };
    exportButton.onClick = [this] { showExportMenu(); };
    for (auto* b : std::initializer_list<juce::TextButton*> { &importButton, &undoButton, &redoButton, &fitButton,
                                                               &exportButton })
    {
        b->setWantsKeyboardFocus (true);
        b->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }
    algorithmButton.onClick = [this] { showAlgorithmMenu(); };
    addAndMakeVisible (algorithmButton);

    // 9
    styleToggleButton (editedButton);
    styleToggleButton (originalButton);
    editedButton.setTooltip ("Hear your edits");
    originalButton.setTooltip ("Hear the take as recorded (A/B)");
    // Shared by both A/B buttons. They do not toggle themselves: refresh() sets both from the
    // session's flag, so they cannot disagree with each other.
    auto playOriginal = [this] (bool original)
    {
        session.playOriginal.exchange (original);
        session.markChanged();
        session.updateBusyFlags();
    };
    editedButton.onClick = [playOriginal] { playOriginal (false); };
    originalButton.onClick = [playOriginal] { playOriginal (true); };
    addAndMakeVisible (editedButton);
    addAndMakeVisible (originalButton);

    // 10
    // The status wraps between words and shrinks to fit before anything is left out; a message
    // that still does not fit is whole in the tooltip and in the box a click opens.
    statusLabel.setFont (juce::Font (12.5f));
    statusLabel.minimumFontHeight = 10.0f;
    addAndMakeVisible (statusLabel);
    // One click starts editing, and leaving the field keeps the typed text instead of discarding
    // it. The text then goes to takeStartEdited().
    takeStartLabel.setEditable (true, false, false);
    takeStartLabel.setJustificationType (juce::Justification::centredRight);
    takeStartLabel.setFont (skinFont (12.0f));
    takeStartLabel.setTooltip ("Where the take begins on the DAW timeline, in seconds. Leave at 0 when the vocal was exported from the project start.");
    takeStartLabel.onTextChange = [this] { takeStartEdited(); };
    addAndMakeVisible (takeStartLabel);

    // 11-12
    addAndMakeVisible (roll);
    // Added after the roll so that it is painted on top of it.
    addAndMakeVisible (scanPreview);
    scrollBar.setAutoHide (false);
    lookAndFeelChanged();
    addAndMakeVisible (scrollBar);
    roll.viewChanged = [this] { syncScrollBar(); };
    scrollBar.addListener (this);
}

// The roll's callbacks capture this page. They are cleared while the other members still exist, so
// nothing the roll does during its own destruction can reach a scroll bar or overview that is
// already gone.
ManualWorkspace::~ManualWorkspace()
{
    scrollBar.removeListener (this);
    roll.viewChanged = nullptr;
    roll.scaleProvider = nullptr;
}

// Identifies a take by id and hash together, so a change in either makes refresh() fit the pitch
// range again.
juce::String ManualWorkspace::takeKeyForFit() const
{
    return session.document.source.id + session.document.source.hash;
}

void ManualWorkspace::lookAndFeelChanged()
{
    selectionLabel.setColour (juce::Label::textColourId, theme::textMuted);
    statusLabel.setColour (juce::Label::textColourId, theme::text);
    takeStartLabel.setColour (juce::Label::textColourId, theme::text);
    takeStartLabel.setColour (juce::Label::backgroundColourId, theme::surface);
    takeStartLabel.setColour (juce::Label::outlineColourId, theme::border);
    scrollBar.setColour (juce::ScrollBar::thumbColourId, theme::scrollThumb);
    scrollBar.setColour (juce::ScrollBar::trackColourId, theme::scrollTrack);
}

void ManualWorkspace::placeCancel()
{
    // The main view lays its key and scale box over the middle of the first row, so Cancel does
    // not sit there: while it shows it takes the end of the status line beside it, which tells
    // what it would stop.
    const bool shown = cancelButton.isVisible();
    // Without Cancel the label runs from 108 to 262, 6 pixels before the algorithm button at 268.
    // With it, the label ends 6 pixels before cancelX.
    statusLabel.setBounds (108, 8, shown ? cancelX - 6 - 108 : 154, 32);
    cancelButton.setBounds (cancelX, 8, 62, 32);
}

// The toolbar rows have fixed positions, and only the overview, roll, preview and scroll bar
// follow the window. At a height of 600 the roll covers 120 to 576 and the scroll bar 578 to 588.
// paint() draws its captions and frames at matching fixed coordinates, so moving a control here
// may need a change there too.
void ManualWorkspace::resized()
{
    const int w = getWidth(), h = getHeight();
    importButton.setBounds (16, 8, 84, 32);
    algorithmButton.setBounds (268, 8, 126, 32);
    placeCancel();
    takeStartLabel.setBounds (652, 8, 90, 32);
    editedButton.setBounds (756, 11, 70, 26);
    originalButton.setBounds (827, 11, 70, 26);
    undoButton.setBounds (910, 8, 58, 32);
    redoButton.setBounds (972, 8, 58, 32);
    fitButton.setBounds (1034, 8, 44, 32);
    exportButton.setBounds (1082, 8, 72, 32);
    toolBox.setBounds (16, 56, 120, 28);
    viewButton.setBounds (144, 56, 60, 28);
    selectionLabel.setBounds (210, 56, 192, 28);
    quantizeButton.setBounds (410, 56, 64, 28);
    resetButton.setBounds (480, 56, 54, 28);
    scanButton.setBounds (540, 56, 90, 28);
    timeZoomOutButton.setBounds (665, 56, 24, 28);
    timeZoomInButton.setBounds (695, 56, 24, 28);
    pitchZoomOutButton.setBounds (761, 56, 24, 28);
    pitchZoomInButton.setBounds (791, 56, 24, 28);
    trackOverview->setBounds (60, 92, w - 86, 24);
    roll.setBounds (12, 120, w - 24, h - 144);
    // Copies the roll's new bounds, so it has to come after the roll has been placed. The preview
    // works out its geometry from its own size and would drift from the notes otherwise.
    scanPreview.setBounds (roll.getBounds());
    scrollBar.setBounds (60, h - 22, w - 86, 10);
    for (auto* b : { &waveButton, &originalPitchButton, &gridButton, &unsureButton })
        b->setVisible (false);
}

void ManualWorkspace::paint (juce::Graphics& g)
{
    const float W = (float) std::max (getWidth() - 2, 0);
    g.setColour (theme::workspaceHeader);
    g.fillRoundedRectangle (1.0f, 1.0f, W, 87.0f, 7.0f);
    g.setColour (theme::workspaceToolStrip);
    g.fillRect (1.0f, 48.0f, W, 40.0f);
    g.setColour (theme::workspaceHeaderEdge);
    g.fillRect (1.0f, 88.0f, W, 1.0f);
    g.setColour (theme::windowBackground);
    g.fillRect (1.0f, 89.0f, W, 3.0f);

    auto segment = editedButton.getBounds().getUnion (originalButton.getBounds());
    if (editedButton.getBounds().isEmpty())
        segment = originalButton.getBounds();
    else if (originalButton.getBounds().isEmpty())
        segment = editedButton.getBounds();
    drawSpriteFrame (g, segment.expanded (1, 2).toFloat(), 3);

    g.setFont (skinHeadingFont (10.5f));
    g.setColour (theme::textMuted);
    if (! session.isBoundToARA())
        g.drawText ("STARTS AT", juce::Rectangle<float> (574.0f, 17.0f, 70.0f, 14.0f), juce::Justification::centredRight, true);

    g.setColour (theme::surface);
    // Frames the two A/B buttons placed by resized(), which cover 756 to 826 and 827 to 897. The
    // divider drawn at 826 fills the one-pixel gap between them.
    g.fillRoundedRectangle (755.0f, 10.0f, 142.0f, 28.0f, 6.0f);
    g.setColour (theme::border);
    g.drawRoundedRectangle (755.5f, 10.5f, 141.0f, 27.0f, 6.0f, 1.0f);
    g.fillRect (826.0f, 11.0f, 1.0f, 26.0f);

    g.setColour (theme::workspaceRowDivider);
    g.fillRect (1.0f, 48.0f, (float) getWidth() - 2.0f, 1.0f);

    g.setColour (theme::textMuted);
    g.drawText ("TIME", juce::Rectangle<float> (630.0f, 58.0f, 32.0f, 22.0f), juce::Justification::centredRight, true);
    if (session.document.algorithmCapabilities().pitched)
        g.drawText ("PITCH", juce::Rectangle<float> (722.0f, 58.0f, 36.0f, 22.0f), juce::Justification::centredRight, true);
}

// Handles undo and redo with the command modifier: Z undoes, while Shift+Z and Y redo. Anything
// else returns false, so that the key can go on to other components.
bool ManualWorkspace::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown())
        return false;
    const auto c = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    const int code = key.getKeyCode();
    // The key code is tested as well as the character, because with a modifier held the text
    // character may be a control code instead of the letter.
    const bool isZ = c == 'z' || code == 'Z' || code == 'z';
    const bool isY = c == 'y' || code == 'Y' || code == 'y';
    if (isZ && ! mods.isShiftDown())
    {
        roll.undo();
        return true;
    }
    if ((isZ && mods.isShiftDown()) || isY)
    {
        roll.redo();
        return true;
    }
    return false;
}

//==============================================================================
void ManualWorkspace::refresh (double playheadSeconds, bool followPlayback)
{
    // Called repeatedly to bring the page in line with the session and the roll. Setters that
    // could fire a handler are told not to notify; otherwise showing the current tool, for
    // instance, would select it again. Costly or visible changes are made only when a remembered
    // value differs.
    auto& doc = session.document;
    const auto& caps = doc.algorithmCapabilities();

    // 1-2: the selection read-out.
    selectionLabel.setVisible (! roll.hasOpenRadialMenu() && ! roll.selection.empty());
    const bool showUnsure = roll.paintContext().showUnsure;
    // The read-out depends on the document, the selection and the unsure layer. It is rebuilt when
    // one of them changes, which avoids walking through the notes on each refresh.
    if (readoutSeen.revision != session.getChangeCounter() || readoutSeen.showUnsure != showUnsure
        || readoutSeen.selection != roll.selection)
    {
        readoutSeen = { session.getChangeCounter(), roll.selection, showUnsure };
        // One pass over the notes: a selected id is hidden when it is gone or an unsure note
        // while those are hidden.
        int unsureShown = 0;
        // Despite its name the counter holds the selected notes that are visible, unsure or not.
        // For a single selected note it stays 0, which does no harm because selectionReadout()
        // ignores the hidden count there.
        if (roll.selection.size() > 1)
            for (const auto& child : doc.notes)
                if (roll.selection.count ((int64_t) (juce::int64) child[quillo::manual::ids::id]) > 0)
                    unsureShown += (showUnsure || (float) child[quillo::manual::ids::confidence] >= 0.5f) ? 1 : 0;
        // Counting what is visible and subtracting also catches ids whose notes are gone. With
        // five selected, one deleted and one hidden at confidence 0.3, three are counted and 2 are
        // reported hidden.
        const int hidden = (int) roll.selection.size() - unsureShown;
        const auto readout = selectionReadout (doc, roll.selection, hidden);
        selectionLabel.setText (readout.text, juce::dontSendNotification);
        if (readout.tooltip)
            selectionLabel.setTooltip (*readout.tooltip);
    }

    // 3-4
    pollExport();
    roll.refresh (playheadSeconds, followPlayback);
    trackOverview->setPlayhead (playheadSeconds);

    // 5-8
    const int status = (int) session.getStatus();
    const auto scanNow = session.scanState();
    // The values are given by position: state, live recorder, waiting scan, ARA. A usable scan
    // counts as waiting only once no recorder exists, so the button offers to finish before it
    // offers to use.
    const ScanInputs scan { scanNow.state, session.recorderExists(), scanNow.usable && ! session.recorderExists(),
                            session.isBoundToARA() };
    // Cancel shows while status is 1 or the scan is in a state other than 0 and 7, the same scan
    // test that cancelBackgroundWork() uses. The layout is redone only when the visibility flips,
    // since the status label shares the space.
    if (const bool cancelShown = status == 1 || (scan.state != 0 && scan.state != 7); cancelShown != cancelButton.isVisible())
    {
        cancelButton.setVisible (cancelShown);
        placeCancel();
    }
    const auto look = scanButtonLook (scan);
    scanButton.setButtonText (look.text);
    scanButton.setToggleState (look.toggled, juce::dontSendNotification);
    // Setting a component property does not repaint it, so the button is repainted by hand, and
    // only when the indicator has changed.
    if ((int) scanButton.getProperties().getWithDefault ("captureIndicator", 0) != look.captureIndicator)
    {
        scanButton.getProperties().set ("captureIndicator", look.captureIndicator);
        scanButton.repaint();
    }
    scanButton.setTooltip (look.tooltip);
    scanButton.setEnabled (! scan.ara && scan.state != 3);
    importButton.setEnabled (! scan.recorderLive && scan.state != 1 && scan.state != 2 && scan.state != 3 && ! scan.scanWaiting);

    // 9: while capturing, the view keeps the write head in sight.
    const auto preview = capturePreview ? capturePreview() : CapturePreview {};
    if (scan.state == 2 && preview.count > 0)
    {
        // The write head in take time, that is, the end of the audio captured so far. The view
        // moves only once this has left it, so it jumps page by page instead of sliding.
        const double t = preview.startSeconds + preview.count * preview.secondsPerPeak - session.timelineStart.load();
        const auto& v = roll.getView();
        if (t > v.t1 || t < v.t0)
        {
            // Uses at least 8 s and puts the write head a tenth of the way in, leaving room for
            // what comes next. With a view of 0 to 4 s and t = 4.2, the span is 8 and the new view
            // is 3.4 to 11.4.
            const double span = std::max (v.t1 - v.t0, 8.0);
            roll.setTimeView (t - 0.1 * span, t + 0.9 * span);
        }
    }

    // 10: a newly installed take. The roll has already opened it at its first notes; the page
    // only fits the pitch, so that the opening view keeps its time span.
    if (takeKeyForFit() != lastLoadKey && (status == 2 || status == 3 || status == 4) && doc.notes.getNumChildren() > 0)
    {
        // The key is stored only when the fit is made. If the take arrives before its notes do,
        // the keys still differ and a later refresh tries again; after that the user's own zoom is
        // left alone.
        lastLoadKey = takeKeyForFit();
        roll.fitVocalRange();
    }

    // 11
    const PreviewSeen seen { preview.count, preview.startSeconds, session.timelineStart.load(), roll.getView() };
    // A moved view or take start shifts the bars even when no new audio has come in, so these are
    // compared along with the peak count.
    if (seen.count != previewSeen.count || seen.captureStart != previewSeen.captureStart
        || seen.timelineStart != previewSeen.timelineStart || seen.view != previewSeen.view)
    {
        previewSeen = seen;
        scanPreview.repaint();
    }

    // 12
    toolBox.setSelectedId ((int) roll.getTool() + 1, juce::dontSendNotification);
    for (int i = 0; i < 10; ++i)
        toolBox.setItemEnabled (i + 1, roll.isToolAvailable ((ManualRoll::Tool) i));

    // 13
    std::optional<std::pair<float, double>> peak;
    // The peak comes from the rendered snapshot, so without one the status line has no clipping
    // warning.
    if (session.snapshot != nullptr)
        peak = std::make_pair (session.snapshot->peak, session.snapshot->peakSeconds);
    const auto line = composeStatusLine (session.statusText(), status, session.notesMayBeUnreliable, scan.state,
                                         session.playOriginal.load(), peak);
    statusLabel.setText (line.text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, line.warning ? theme::amber : theme::text);
    statusLabel.setTooltipWhenComplete (scan.state != 0 && scan.state != 7 ? session.scanStatusText() : doc.source.path);

    // 14
    importButton.setVisible (! session.isBoundToARA());
    takeStartLabel.setVisible (! session.isBoundToARA());
    pitchZoomInButton.setVisible (caps.pitched);
    pitchZoomOutButton.setVisible (caps.pitched);

    // 15
    const auto& a = doc.algorithm;
    const bool automatic = a.algorithm == AlgorithmKind::automatic;
    juce::String algorithmText = "Auto";
    if (! automatic)
        algorithmText = quillo::manual::algorithmDescriptorFor (a.algorithm).displayName;
    else if (a.hasDetection)
        algorithmText = juce::String ("Auto: ")
                      + quillo::manual::algorithmDescriptorFor (quillo::manual::effectiveAlgorithm (a.choice)).displayName
                      + (a.review ? " ?" : "");
    algorithmButton.setButtonText (algorithmText);
    // An algorithm picked by the user settles the question, so the review mark shows only while
    // the choice is automatic.
    const bool review = automatic && a.review;
    // The look-and-feel's own text colour otherwise, which follows the button's fill.
    if (review)
        algorithmButton.setColour (juce::TextButton::textColourOffId, theme::amber);
    else
        algorithmButton.removeColour (juce::TextButton::textColourOffId);
    juce::String tip = "Algorithm: how this source is analysed and edited.";
    if (a.hasDetection)
        tip << "\nDetected " << quillo::manual::algorithmDescriptorFor (a.detected).displayName << " ("
            << juce::roundToInt (a.confidence * 100.0f) << " %): " << a.reasons.joinIntoString ("; ");
    if (review)
        tip << "\n" << describeDetection (a) << ". Review: pick the algorithm that fits from this menu.";
    algorithmButton.setTooltip (tip);

    // 16-19
    undoButton.setEnabled (doc.undoManager.canUndo());
    redoButton.setEnabled (doc.undoManager.canRedo());
    exportButton.setEnabled (session.snapshot != nullptr && status == 3 && ! scan.recorderLive);
    resetButton.setEnabled (! roll.selection.empty());
    // Asking for the grid time at 0 tests whether there is a grid to snap to. No value means that
    // there is none, and the button stays off even with notes selected.
    quantizeButton.setEnabled (! roll.selection.empty() && roll.gridTimeAt (0.0).has_value());
    editedButton.setToggleState (! session.playOriginal.load(), juce::dontSendNotification);
    originalButton.setToggleState (session.playOriginal.load(), juce::dontSendNotification);

    // 20
    if (! takeStartLabel.isBeingEdited())
        takeStartLabel.setText (juce::String (session.timelineStart.load(), 3) + " s", juce::dontSendNotification);
}

// Reads the label after an edit, accepting the unit that refresh() adds: "12.500 s" gives 12.5.
void ManualWorkspace::takeStartEdited()
{
    // Only a typed number moves the take; anything else leaves it where it is, and the next
    // frame shows the current start again.
    const auto text = takeStartLabel.getText().trim();
    // Takes the leading run of number characters, so text that starts with a letter gives an empty
    // string.
    const auto number = text.initialSectionContainingOnly ("+-0123456789.");
    // A digit is required because a lone sign or point would convert to 0 and move the take to the
    // start of the timeline.
    if (number.containsAnyOf ("0123456789"))
        session.setTimelineStart (number.getDoubleValue());
    takeStartLabel.setText (juce::String (session.timelineStart.load(), 3) + " s", juce::dontSendNotification);
}

// Cancels in two steps: while a scan is under way only the scan is stopped, and the analysis jobs
// are left running. A further call, once the scan is back in state 0 or 7, cancels the jobs too.
void ManualWorkspace::cancelBackgroundWork()
{
    const int state = session.scanState().state;
    if (state != 0 && state != 7)
    {
        session.cancelScan();
        return;
    }
    session.cancelScan();
    session.cancelJobs();
}

// One button, several meanings, decided by the session: a live recorder is cancelled or finished,
// a usable scan is offered for use, state 3 is left alone, and otherwise a new scan is armed.
// scanButtonLook() words the button for these cases, so a change here usually needs one there.
void ManualWorkspace::scanTrack()
{
    if (session.isBoundToARA())
        return;
    const auto state = session.scanState();
    if (session.recorderExists())
    {
        if (state.state == 1)
            session.cancelScan();
        else if (state.state != 2 || state.capturedLength > 0.0) // no audio yet: the scan keeps waiting
            session.finishScan();
        return;
    }
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    if (state.usable)
    {
        askToConfirm ("Use the scan?",
                      "The scan replaces this take and its notes, so the current edits will not apply to it. They are "
                      "kept: \"Restore earlier edits\" in the Algorithm menu brings them back.",
                      "Use Scan and keep edits aside",
                      [safe]
                      {
                          // The question is answered later, and the page may have closed by then.
                          // The session is reached only through the page, so this test comes
                          // first.
                          if (safe == nullptr)
                              return;
                          const auto error = safe->session.useScan();
                          if (error.isNotEmpty() && safe->showFailure)
                              safe->showFailure ("Scan unavailable", error);
                      });
        return;
    }
    if (state.state == 3)
        return;
    // The folder has to exist before the scan is armed with a file in it. The failures on the way,
    // no folder, a folder that cannot be created or a refused scan, all end in the same message
    // below.
    const auto folder = scanFolder ? scanFolder() : juce::File();
    juce::String error;
    if (folder == juce::File())
        error = "There is no folder for scan recordings: the system gives no application-data folder.";
    else if (const auto made = folder.createDirectory(); made.failed())
        error = made.getErrorMessage();
    else
        error = session.armScan (nextScanFile (folder), {});
    if (error.isNotEmpty() && showFailure)
        showFailure ("Scan unavailable", error);
}

//==============================================================================
void ManualWorkspace::scrollBarMoved (juce::ScrollBar*, double newStart)
{
    // Only the start comes from the scroll bar. The length is kept from the current view, so
    // scrolling never changes the zoom.
    const auto& v = roll.getView();
    roll.setTimeView (newStart, newStart + (v.t1 - v.t0));
}

// Brings the scroll bar in line with the roll's view. It does not notify, because scrollBarMoved()
// would otherwise set the view again from inside a view change.
void ManualWorkspace::syncScrollBar()
{
    const auto& v = roll.getView();
    const double d = takeDurationOf (session.document);
    // The limits cover the take and the view together. A 4 s take seen from -1 to 5 s gives limits
    // of -1 to 5, so the thumb shows the true range.
    const double lo = std::min (v.t0, 0.0);
    const double hi = std::max ({ d, v.t1, lo });
    const juce::Range<double> limits (lo, hi);
    if (scrollBar.getRangeLimit() != limits)
        scrollBar.setRangeLimits (limits, juce::dontSendNotification);
    // Set after the limits, because a scroll bar fits its current range into the limits it has at
    // that moment.
    scrollBar.setCurrentRange (juce::Range<double> (v.t0, v.t1), juce::dontSendNotification);
    // The playhead is handed back unchanged: setPlayhead() also compares the view, so this call
    // makes the overview redraw its frame.
    if (trackOverview != nullptr)
        trackOverview->setPlayhead (trackOverview->getPlayhead());
}

// Passes all four layer states to the roll and, where a settings writer is set, stores them. It
// reads the buttons, so whoever flips one has to do that first.
void ManualWorkspace::applyLayerToggles()
{
    const bool wave = waveButton.getToggleState(), original = originalPitchButton.getToggleState(),
               grid = gridButton.getToggleState(), unsure = unsureButton.getToggleState();
    roll.setLayers (wave, original, grid, unsure);
    if (roll.writeSetting)
    {
        roll.writeSetting ("manualWaveform", wave);
        roll.writeSetting ("manualOriginalCurve", original);
        roll.writeSetting ("manualGrid", grid);
        roll.writeSetting ("manualUnsure", unsure);
    }
}

void ManualWorkspace::showViewMenu()
{
    buildViewMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&viewButton));
}

juce::PopupMenu ManualWorkspace::buildViewMenu()
{
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    juce::PopupMenu menu;
    const std::pair<juce::TextButton*, const char*> layers[] = { { &waveButton, "Waveform texture" },
                                                                 { &originalPitchButton, "Original Pitch and Position" },
                                                                 { &gridButton, "Musical grid" },
                                                                 { &unsureButton, "Low-Confidence Notes" } };
    for (const auto& [button, text] : layers)
    {
        // A plain pointer is needed because C++17 lambdas cannot capture a structured binding. It
        // points to a member of the page, so the handler uses it only after checking that the page
        // still exists.
        auto* b = button;
        menu.addItem (text, true, b->getToggleState(),
                      [safe, b]
                      {
                          if (safe == nullptr)
                              return;
                          b->setToggleState (! b->getToggleState(), juce::dontSendNotification);
                          safe->applyLayerToggles();
                      });
    }

    juce::PopupMenu grid;
    // A tempo map with fewer than two points is taken as having no host tempo. Options of kind 1
    // stay listed but cannot be picked, and their label tells why.
    const bool noTempo = roll.getGridTempoMap().points.size() < 2;
    for (const auto& option : gridOptions())
    {
        const bool musical = option.kind == 1;
        // The tolerance lets a value that has been through arithmetic or storage still match its
        // menu entry.
        const bool ticked = option.kind == roll.getGridKind() && std::abs (option.value - roll.getGridValue()) <= 1e-9;
        grid.addItem (option.label + (musical && noTempo ? " (no host tempo)" : ""), ! (musical && noTempo), ticked,
                      [safe, option]
                      {
                          if (safe != nullptr)
                              safe->roll.setGrid (option.kind, option.value);
                      });
    }
    menu.addSubMenu ("Grid (snap and quantize): " + roll.gridLabel(), grid);

    juce::PopupMenu strength;
    for (double s : { 1.0, 0.75, 0.5, 0.25 })
        strength.addItem (juce::String (juce::roundToInt (s * 100.0)) + " %", true,
                          std::abs (roll.getQuantizeStrength() - s) <= 1e-9,
                          [safe, s]
                          {
                              if (safe != nullptr)
                                  safe->roll.setQuantizeStrength (s);
                          });
    menu.addSubMenu ("Quantize strength: " + juce::String (juce::roundToInt (roll.getQuantizeStrength() * 100.0)) + " %",
                     strength);

    menu.addItem ("Sibilant / unvoiced regions", true, roll.getShowSibilants(),
                  [safe]
                  {
                      if (safe != nullptr)
                          safe->roll.setShowSibilants (! safe->roll.getShowSibilants());
                  });
    menu.addSeparator();
    menu.addItem ("Follow Playhead", true, roll.getFollowPlayhead(),
                  [safe]
                  {
                      if (safe != nullptr)
                          safe->roll.setFollowPlayhead (! safe->roll.getFollowPlayhead());
                  });
    menu.addItem ("FL Studio Playhead Bridge", true, seekBridgeEnabled,
                  [safe]
                  {
                      if (safe != nullptr && safe->setSeekBridgeEnabled)
                          safe->setSeekBridgeEnabled (! safe->seekBridgeEnabled);
                  });
    if (seekBridgeEnabled)
        menu.addItem (roll.rulerHint, false, false, nullptr);
    return menu;
}

// A plain click fits at once, and only the right button opens the menu. The menu goes through
// showToolbarMenu, so whatever is assigned there also decides how it appears.
void ManualWorkspace::showFitMenu (const juce::ModifierKeys& clickModifiers)
{
    if (! clickModifiers.isRightButtonDown())
    {
        roll.fitSelection();
        return;
    }
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    juce::PopupMenu menu;
    menu.addItem ("Smart Fit", [safe] { if (safe != nullptr) safe->smartFit(); });
    menu.addItem ("Fit All", [safe] { if (safe != nullptr) safe->roll.fitAll(); });
    menu.addItem ("Fit Selection", ! roll.selection.empty(), false, [safe] { if (safe != nullptr) safe->roll.fitSelection(); });
    menu.addItem ("Restore Previous View", [safe] { if (safe != nullptr) safe->roll.backToPreviousView(); });
    showToolbarMenu (std::move (menu), fitButton);
}

// Runs fitSelection() with nothing selected, so that it fits as it does without a selection, and
// then puts the selection back. The copy has to be taken before the clear.
void ManualWorkspace::smartFit()
{
    const auto kept = roll.selection;
    roll.selection.clear();
    roll.fitSelection();
    roll.selection = kept;
}

//==============================================================================
void ManualWorkspace::launchChooser (int chooserFlags, std::function<void (const juce::FileChooser&)> onResult)
{
    // The caller creates fileChooser first. It is a member because the dialog is asynchronous and
    // the chooser has to outlive this call. When openChooser is set, it takes the place of the
    // real dialog.
    if (openChooser)
    {
        openChooser (*fileChooser, chooserFlags, std::move (onResult));
        return;
    }
    fileChooser->launchAsync (chooserFlags, std::move (onResult));
    if (auto* browser = openChooserBrowser())
        acceptTypedPathsWithOneReturn (*browser);
}

void ManualWorkspace::rememberFolder (juce::File& folder, const char* key, const juce::File& chosen)
{
    // An empty file means that the dialog was cancelled, and the remembered folder then stays.
    // Otherwise the parent folder is kept, not the file itself.
    if (chosen == juce::File())
        return;
    folder = chosen.getParentDirectory();
    if (roll.writeSetting)
        roll.writeSetting (key, folder.getFullPathName());
}

// Runs disk work in two halves. The first, work, runs in the background and must not touch the
// page; it returns what is left to do, which runs on the message thread with the page as its
// argument. Returning an empty function means that nothing is left. If the page has closed, the
// second half is dropped.
void ManualWorkspace::afterUserDisk (std::function<std::function<void (ManualWorkspace&)>()> work)
{
    ++userDiskCallsPending;
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    runExportInBackground ([safe, work = std::move (work)] {
        auto then = work();
        juce::MessageManager::callAsync ([safe, then = std::move (then)] {
            if (safe == nullptr)
                return;
            // Lowered before the second half runs, so that half already sees this call as finished
            // and may start another.
            --safe->userDiskCallsPending;
            if (then)
                then (*safe);
        });
    });
}

void ManualWorkspace::chooseImport()
{
    // It opens where the last import came from, not in the program's working folder.
    fileChooser = std::make_unique<juce::FileChooser> ("Import a vocal recording",
                                                       chooserFolder (importFolder, session.document.source.path),
                                                       "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.ogg");
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    launchChooser (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [safe] (const juce::FileChooser& chooser)
                   {
                       if (safe != nullptr)
                           safe->confirmImport (chooser.getResult(), true);
                   });
}

void ManualWorkspace::confirmImport (const juce::File& file, bool remember)
{
    // An empty path is what the chooser gives when it is cancelled, so nothing is looked up.
    if (file.getFullPathName().isEmpty())
        return;
    afterUserDisk ([file, remember] () -> std::function<void (ManualWorkspace&)> {
        // A missing file, a folder, or a disk that does not answer: nothing happens.
        const auto isFile = quillo::manual::userdisk::callFor<bool> (
            "existsAsFile", file, ManualSession::takeLookUpWaitMs,
            [file] (const quillo::manual::userdisk::Progress&) { return std::make_shared<const bool> (file.existsAsFile()); });
        // There are three ways to stop here: no value when the disk did not answer in time, a null
        // pointer, or a plain false. They are tested in that order because each dereference relies
        // on the test before it.
        if (! isFile.has_value() || *isFile == nullptr || ! **isFile)
            return {};
        // A file that cannot become a take is refused before the question, and nothing changes.
        const auto refusal = ManualSession::checkImport (file);
        return [file, refusal, remember] (ManualWorkspace& ws) { ws.answerImportCheck (file, refusal, remember); };
    });
}

// Runs on the message thread once the file has been checked. The folder is remembered even for a
// refused file, so the next dialog opens where the user was looking.
void ManualWorkspace::answerImportCheck (const juce::File& file, const juce::String& refusal, bool remember)
{
    if (remember)
        rememberFolder (importFolder, "lastImportFolder", file);
    if (refusal.isNotEmpty())
    {
        if (showFailure)
            showFailure ("Import refused", refusal);
        return;
    }
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    // The session checks the file again on its own job: one changed since is refused there.
    auto answered = [safe] (const juce::String& lateRefusal) {
        if (lateRefusal.isNotEmpty() && safe != nullptr && safe->showFailure)
            safe->showFailure ("Import refused", lateRefusal);
    };
    // Without edits there is nothing to lose, so the import starts without a question.
    if (! session.hasUserEdits())
    {
        session.importFile (file, answered);
        return;
    }
    askToConfirm ("Import a different recording?",
                  "If it is the same performance (only the level or format changed), your edits move onto it. "
                  "Otherwise its notes are detected fresh and your current edits are kept aside: \"Restore earlier "
                  "edits\" in the Algorithm menu brings them back onto audio of the same length.",
                  "Import",
                  [safe, file, answered]
                  {
                      if (safe != nullptr)
                          safe->session.importFile (file, answered);
                  });
}

void ManualWorkspace::showAlgorithmMenu()
{
    buildAlgorithmMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&algorithmButton));
}

juce::PopupMenu ManualWorkspace::buildAlgorithmMenu()
{
    using quillo::manual::algorithmDescriptorFor;
    const auto& d = session.document.algorithm;
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    juce::PopupMenu menu;
    menu.addSectionHeader ("Algorithm for this source");
    juce::String automatic ("Automatic");
    if (d.hasDetection)
        automatic << " (using "
                  << algorithmDescriptorFor (quillo::manual::effectiveAlgorithm (
                                                 d.algorithm == AlgorithmKind::automatic ? d.choice : d.algorithm))
                         .displayName
                  << ")";
    menu.addItem (automatic, true, d.algorithm == AlgorithmKind::automatic,
                  [safe]
                  {
                      if (safe != nullptr)
                          safe->confirmAlgorithmChange (AlgorithmKind::automatic);
                  });
    // Automatic has its own entry above, so the loop begins with the second kind. Kinds that are
    // not allowed stay listed but disabled, with the reason added to their text.
    for (int k = 1; k < quillo::manual::numAlgorithmKinds; ++k)
    {
        const auto kind = (AlgorithmKind) k;
        const auto& row = algorithmDescriptorFor (kind);
        const bool allowed = quillo::manual::isAlgorithmAllowed (kind);
        juce::String text = juce::String (row.displayName) + juce::String::fromUTF8 (" \xe2\x80\x94 ") + row.description;
        if (allowed)
            text << (row.experimental ? " (experimental)" : "");
        else
            text << (row.experimental ? " (experimental: turn on in Settings)" : " (not available yet)");
        menu.addItem (text, allowed, d.algorithm == kind,
                      [safe, kind]
                      {
                          if (safe != nullptr)
                              safe->confirmAlgorithmChange (kind);
                      });
    }
    if (d.hasDetection)
    {
        menu.addSectionHeader ("Detected " + juce::String (algorithmDescriptorFor (d.detected).displayName) + " ("
                               + juce::String (juce::roundToInt (d.confidence * 100.0f)) + " %)");
        for (const auto& reason : d.reasons)
            menu.addItem (reason, false, false, nullptr);
        if (d.review)
            menu.addItem (describeDetection (d) + " - review suggested algorithm", false, false, nullptr);
    }
    // Either source is enough: edits kept in the document's slot or entries in the list of
    // replaced edits. The entry is left out, not greyed, when there are none.
    if (session.replacedEditsSlot().isValid() || ! session.replacedEditsList().empty())
    {
        menu.addSeparator();
        menu.addItem ("Restore earlier edits",
                      [safe]
                      {
                          if (safe != nullptr)
                              safe->session.restoreEarlierEdits();
                      });
    }
    menu.addSeparator();
    juce::PopupMenu defaults;
    for (int k = 0; k < quillo::manual::numAlgorithmKinds; ++k)
    {
        const auto kind = (AlgorithmKind) k;
        const auto& row = algorithmDescriptorFor (kind);
        // Unavailable kinds are left out here, unlike in the main list, where they appear
        // disabled. The first kind stays whatever its descriptor says.
        if (k > 0 && ! row.available)
            continue;
        defaults.addItem (row.displayName, true, session.defaultAlgorithm == kind,
                          [safe, kind]
                          {
                              if (safe == nullptr)
                                  return;
                              quillo::manual::selectAlgorithmIfAllowed (safe->session, kind);
                              // The setting holds the descriptor's key and not the number of the
                              // kind, so it does not depend on the order of the enum.
                              if (safe->roll.writeSetting)
                                  safe->roll.writeSetting ("defaultAlgorithm",
                                                           juce::String (quillo::manual::algorithmDescriptorFor (kind).key));
                          });
    }
    menu.addSubMenu ("Default for new sources", defaults);
    return menu;
}

// Compares what would really be used before and after, not the menu entries. Going from Automatic
// to the algorithm it already uses asks nothing, even with edits, but the request is still passed
// to the session so that the explicit choice is recorded.
void ManualWorkspace::confirmAlgorithmChange (AlgorithmKind requested)
{
    const auto& d = session.document.algorithm;
    const auto next = quillo::manual::effectiveAlgorithm (requested == AlgorithmKind::automatic ? d.choice : requested);
    const auto current = quillo::manual::effectiveAlgorithm (d.algorithm == AlgorithmKind::automatic ? d.choice : d.algorithm);
    if (next != current && session.hasUserEdits())
    {
        juce::Component::SafePointer<ManualWorkspace> safe (this);
        askToConfirm ("Change algorithm?",
                      "Changing to " + juce::String (quillo::manual::algorithmDescriptorFor (next).displayName)
                          + " analyses this source again, so the current edits will not apply to the new notes. They are "
                            "kept: \"Restore earlier edits\" in this menu brings them back (with their algorithm).",
                      "Change and keep edits aside",
                      [safe, requested]
                      {
                          if (safe != nullptr)
                              safe->session.setAlgorithm (requested);
                      });
        return;
    }
    session.setAlgorithm (requested);
}

void ManualWorkspace::showExportMenu()
{
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    juce::PopupMenu menu;
    menu.addItem ("Edited vocal (WAV)...", session.snapshot != nullptr, false,
                  [safe]
                  {
                      if (safe != nullptr)
                          safe->chooseExport();
                  });
    menu.addItem ("Notes as MIDI...", session.document.notes.getNumChildren() > 0, false,
                  [safe]
                  {
                      if (safe != nullptr)
                          safe->chooseMidiExport();
                  });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&exportButton));
}

// The part shared by the WAV and MIDI exports. The chosen file goes to the member function given
// as write, which is called only if the page still exists and the dialog was not cancelled.
void ManualWorkspace::chooseExportFile (const juce::String& title, const char* suffix, const char* pattern,
                                        void (ManualWorkspace::*write) (const juce::File&))
{
    const auto& src = session.document.source;
    fileChooser = std::make_unique<juce::FileChooser> (title, suggestedFileIn (exportFolder, src.name, src.path, suffix),
                                                       pattern);
    juce::Component::SafePointer<ManualWorkspace> safe (this);
    launchChooser (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [safe, write] (const juce::FileChooser& chooser)
                   {
                       if (safe == nullptr || chooser.getResult() == juce::File())
                           return;
                       // Both exports share one folder, so the MIDI export opens where the WAV went.
                       safe->rememberFolder (safe->exportFolder, "lastExportFolder", chooser.getResult());
                       ((*safe).*write) (chooser.getResult());
                   });
}

void ManualWorkspace::chooseMidiExport()
{
    chooseExportFile ("Export the notes as MIDI", " (notes).mid", "*.mid", &ManualWorkspace::writeMidiExport);
}

namespace
{
// The chooser confirmed the typed name; the file written carries the format's extension. When
// that is another, existing file, the user is asked before it is replaced.
void withFinalName (ManualWorkspace& ws, const juce::File& chosen, const char* extension,
                    std::function<void (ManualWorkspace&, const juce::File&)> write)
{
    // Choosing "song.mp3" for a WAV export gives "song.wav". The dialog's own overwrite warning
    // covered only the name the user typed, so a changed name goes through the check below.
    const auto final = chosen.withFileExtension (extension);
    if (final == chosen)
    {
        write (ws, final);
        return;
    }
    // Whether the other name is taken is asked off the message thread: the export's folder may
    // be on a disk that does not answer (it then counts as free; the write says what happens).
    ws.afterUserDisk ([final, write] () -> std::function<void (ManualWorkspace&)> {
        const auto taken = quillo::manual::userdisk::callFor<bool> (
            "exists", final, ManualSession::takeLookUpWaitMs,
            [final] (const quillo::manual::userdisk::Progress&) { return std::make_shared<const bool> (final.exists()); });
        const bool exists = taken.has_value() && *taken != nullptr && **taken;
        // This half runs on the message thread, where a question can be shown and the write
        // function may use the page.
        return [final, write, exists] (ManualWorkspace& workspace) {
            if (! exists)
            {
                write (workspace, final);
                return;
            }
            // The question outlives this call, so the page reference is turned into a SafePointer
            // before it is captured.
            juce::Component::SafePointer<ManualWorkspace> safe (&workspace);
            workspace.askToConfirm ("Replace \"" + final.getFileName() + "\"?",
                                    "The file is saved as \"" + final.getFileName() + "\", which already exists in "
                                        + final.getParentDirectory().getFullPathName() + ". Replacing it overwrites its contents.",
                                    "Replace", [safe, final, write] {
                                        if (safe != nullptr)
                                            write (*safe, final);
                                    });
        };
    });
}
} // namespace

void ManualWorkspace::writeMidiExport (const juce::File& chosen)
{
    withFinalName (*this, chosen, "mid", [] (ManualWorkspace& ws, const juce::File& file) {
        // Checked when the write begins, because the notes may have changed since the menu entry
        // was enabled and the dialog opened.
        if (ws.session.document.notes.getNumChildren() == 0)
        {
            if (ws.showFailure)
                ws.showFailure ("Export failed", "There are no notes to export");
            return;
        }
        // The notes are read here; the file is written off the message thread.
        auto bytes = quillo::manual::notesAsMidiFile (ws.session.document.getNotes(), ws.session.document.source.name);
        // The finished bytes are moved into the background half, so it needs nothing from the
        // document and later edits cannot affect the file.
        ws.afterUserDisk ([bytes = std::move (bytes), file] () -> std::function<void (ManualWorkspace&)> {
            const auto error = ManualSession::writeMidiFile (bytes, file);
            return [error] (ManualWorkspace& page) {
                if (error.isNotEmpty() && page.showFailure)
                    page.showFailure ("Export failed", error);
            };
        });
    });
}

void ManualWorkspace::runAudioExport (const juce::File& chosen)
{
    withFinalName (*this, chosen, "wav", [] (ManualWorkspace& ws, const juce::File& file) { ws.startAudioExport (file); });
}

void ManualWorkspace::chooseExport()
{
    // Stops a second export before its dialog opens. startAudioExport() tests again, since one can
    // begin while the dialog or the overwrite question is still open.
    if (isExportPending())
        return;
    chooseExportFile ("Export the edited vocal", " (edited).wav", "*.wav", &ManualWorkspace::runAudioExport);
}

void ManualWorkspace::startAudioExport (const juce::File& chosen)
{
    if (isExportPending())
        return;
    // The page and the worker share ownership of the record. If the page closes, the worker's
    // reference keeps it alive until the result has been written.
    auto task = std::make_shared<ExportTask>();
    exportTask = task;
    // The correction and the snapshot are taken here, before the thread starts, so the export uses
    // the settings of this moment and the worker does not call back into the page.
    auto params = liveCorrection ? liveCorrection() : std::optional<quillo::dsp::CorrectionParams>();
    auto snapshot = session.readySnapshot();
    const auto file = chosen.withFileExtension ("wav");
    // The thread holds the task record, the snapshot and its own copy of the renderer.
    runExportInBackground ([task, renderer = exportRenderer, snapshot, file, params]
                           {
                               task->result = renderer (snapshot, file, params);
                               // The release store pairs with the acquire load in pollExport(),
                               // which makes the result written just before it visible to the
                               // page.
                               task->done.store (true, std::memory_order_release);
                           });
}

// Called on each refresh, since the worker does not notify the page. A finished export that
// succeeded is cleared without a message.
void ManualWorkspace::pollExport()
{
    if (exportTask == nullptr || ! exportTask->done.load (std::memory_order_acquire))
        return;
    const auto result = exportTask->result;
    // The result is copied out first, because this drops the page's hold on the record. Clearing
    // before the failure is shown means that no export is pending while the message is up.
    exportTask.reset();
    if (result.failed() && showFailure)
        showFailure ("Export failed", result.getErrorMessage());
}
} // namespace quillo::ui
