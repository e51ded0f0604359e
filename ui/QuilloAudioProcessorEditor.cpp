/*
 * Hosts one MainView in a resizable window, scales its logical layout (820 square for Auto, 1200
 * wide for Manual) to the window's width and drives it from the display's vertical blank. Sizes go
 * from the stored settings through the fitting to the screen into setSize(); resized() writes
 * Manual sizes back unless `fitting` marks the change as not the user's. With an ARA document
 * controller it also supplies the session view, following one playback region and caching the
 * tempo map of its musical context.
 */
#include "ui/QuilloAudioProcessorEditor.h"

#include "core/Parameters.h"
#include "ara/AudioModification.h"
#include "core/QuilloAudioProcessor.h"
#include "ui/ScreenPresence.h"

#include <cmath>

using namespace quillo::ui;

namespace
{
// With no stored entry the default text applies, which gives the light appearance.
bool lightSetting (juce::PropertiesFile& settings)
{
    // Only the exact text "light" is the light appearance; "Light" and anything else is dark.
    return settings.getValue ("appearance", "light") == "light";
}

// What frames an editor whose window is not known yet: a title bar, a wrapper's notice bar and
// borders.
constexpr int frameAllowanceWidth = 16, frameAllowanceHeight = 100;
// Window pixels at 0.8 and 2 times the logical sizes: 656 and 1640 for the side of 820, 960 and
// 2400 for the width of 1200, 608 and 1520 for the least height of 760.
constexpr int autoMinSide = 656, autoMaxSide = 1640;
constexpr int manualMinWidth = 960, manualMaxWidth = 2400, manualMinHeight = 608, manualMaxHeight = 1520;
// The smallest window the fitting goes to on a very small display.
constexpr int smallestSide = 320;

// The tallest Manual window to open with: the primary display's usable height less 50 pixels, or
// 860 when there is no display to ask.
int displayHeightCap()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return (int) std::lround (display->userArea.getHeight()) - 50;
    return 860;
}
} // namespace

// For a clamped scale of 1.5, a stored 1200 x 860 and a cap of 1030, Auto gets 1230 x 1230. Manual
// gets a width of 1800, so k is 1.5 and the wanted height 1290 is capped to 1030, then raised to
// 1140 because the page needs 760 logical pixels. The page minimum therefore wins over the cap.
QuilloAudioProcessorEditor::WindowSizes QuilloAudioProcessorEditor::initialSizes (double uiScale, int manualWindowHeight,
                                                                                  int displayCap, int manualWindowWidth)
{
    const auto s = clampedScale (uiScale);
    const auto side = (int) std::lround (820.0 * s);
    // The stored width is the window's at 100 %; the stored height is the page's own (logical)
    // height, which the window shows at the width's zoom.
    const auto width = juce::jlimit (manualMinWidth, manualMaxWidth, (int) std::lround (manualWindowWidth * s));
    const auto k = width / 1200.0;
    const auto manualHeight = juce::jmax ((int) std::lround (760.0 * k),
                                          juce::jmin ((int) std::lround (manualWindowHeight * k), displayCap));
    return { { side, side }, { width, manualHeight } };
}

QuilloAudioProcessorEditor::WindowSizes QuilloAudioProcessorEditor::storedSizes() const
{
    return initialSizes (settings->getDoubleValue ("uiScale", 1.0), settings->getIntValue ("manualWindowHeight", 860),
                         displayHeightCap(), settings->getIntValue ("manualWindowWidth", 1200));
}

// Manual's width is also limited by the height, since the page needs 760 logical pixels for every
// 1200 of width. Wanting 1800 x 1290 in a room of 1500 x 800 gives widest = 1263, so the result is
// 1263 x 800. Auto stays square and takes the smallest of the three lengths.
juce::Point<int> QuilloAudioProcessorEditor::fittedSize (juce::Point<int> wanted, bool manual, juce::Point<int> room)
{
    const int roomW = juce::jmax (smallestSide, room.x), roomH = juce::jmax (smallestSide, room.y);
    if (! manual)
    {
        const auto side = juce::jmin (wanted.x, roomW, roomH);
        return { side, side };
    }
    const auto widest = (int) std::floor (roomH * 1200.0 / 760.0);
    const auto w = juce::jmin (wanted.x, roomW, widest);
    return { w, juce::jmax ((int) std::lround (760.0 * w / 1200.0), juce::jmin (wanted.y, roomH)) };
}

// Reads manualLayout, so that flag must be set first. Without a known room the full limits apply.
void QuilloAudioProcessorEditor::applyResizeLimits()
{
    const auto room = roomOnScreen ? roomOnScreen() : std::nullopt;
    if (! manualLayout)
    {
        auto most = autoMaxSide;
        if (room)
            most = fittedSize ({ autoMaxSide, autoMaxSide }, false, *room).x;
        // The minimum follows the maximum down, so the two never cross: a room that allows 500
        // gives 500 for both and a window of fixed size.
        const auto least = juce::jmin (autoMinSide, most);
        setResizeLimits (least, least, most, most);
        return;
    }
    auto most = juce::Point<int> (manualMaxWidth, manualMaxHeight);
    if (room)
        most = fittedSize (most, true, *room);
    setResizeLimits (juce::jmin (manualMinWidth, most.x), juce::jmin (manualMinHeight, most.y), most.x, most.y);
}

// Does nothing until the room on screen can be determined. `fitting` is on throughout because
// changing the limits can itself resize the editor, and resized() would store that size as the
// user's.
void QuilloAudioProcessorEditor::fitToDisplay()
{
    if (! roomOnScreen || ! roomOnScreen())
        return;
    const juce::ScopedValueSetter<bool> scope (fitting, true);
    applyResizeLimits();
    setFittedSize ({ getWidth(), getHeight() });
}

// Returns whether the display forced a size other than the wanted one, even when the window
// already had the fitted size. In that case setSize() is skipped and resized() does not run.
bool QuilloAudioProcessorEditor::setFittedSize (juce::Point<int> wanted)
{
    const auto room = roomOnScreen ? roomOnScreen() : std::nullopt;
    const auto fitted = room ? fittedSize (wanted, manualLayout, *room) : wanted;
    if (fitted != juce::Point<int> (getWidth(), getHeight()))
    {
        // Keeps a `fitting` that the caller has already set, and turns it on when the room changed
        // the wanted size.
        const juce::ScopedValueSetter<bool> scope (fitting, fitting || fitted != wanted);
        setSize (fitted.x, fitted.y);
    }
    return fitted != wanted;
}

QuilloAudioProcessorEditor::QuilloAudioProcessorEditor (QuilloAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      lookAndFeel (&motion),
      tooltipWindow (this)
{
    // Text in the default typeface is Geist Regular, so the window never depends on the
    // machine's fonts.
    lookAndFeel.setDefaultSansSerifTypeface (skinTypefaces()[0]);
    lookAndFeel.applyThemeColours();

    settings = std::make_unique<juce::PropertiesFile> (makeSettingsOptions());
    motion.reduceMotion = settings->getBoolValue ("reduceMotion", false);
    appearanceLight = lightSetting (*settings);
    theme::setLightAppearance (appearanceLight);
    lookAndFeel.applyThemeColours();
    theme::themeChangeBroadcaster().addChangeListener (this);
    if (&getLookAndFeel() != &lookAndFeel)
        setLookAndFeel (&lookAndFeel);
    // Menus, alerts and dialogs open as windows of their own and take the default look.
    lookAndFeel.becomeDefault();

    mainView = std::make_unique<MainView> (processor, motion, *settings);
    mainView->onSettingsChanged = [this] { applyDisplaySettings(); };
    mainView->onModeChanged = [this] (bool manual) { setManualLayout (manual); };

    // The cast leaves araController null for any other kind of controller; the view then gets no
    // session provider and no listener is added.
    if (processor.isBoundToARA())
        if (auto* renderer = processor.getPlaybackRenderer())
            araController = dynamic_cast<quillo::ara::DocumentController*> (renderer->getDocumentController());
    if (araController != nullptr)
    {
        araController->addListener (this);
        mainView->sessionViewProvider = [this] { return currentSessionView(); };
    }

    addAndMakeVisible (*mainView);
    setResizable (true, true);
    setResizeLimits (656, 656, 1640, 1640);
    getConstrainer()->setFixedAspectRatio (1.0);

    const auto sizes = storedSizes();
    appliedScale = clampedScale (settings->getDoubleValue ("uiScale", 1.0));
    savedManualSize = sizes.manualSize;
    // Records that the display cap cut the stored height: 1400 stored at a width of 1200 with a
    // cap of 1030 gives 1030 < 1400. setManualLayout() uses this to avoid overwriting the stored
    // height.
    manualHeightCapped = sizes.manualSize.y < (int) std::lround (settings->getIntValue ("manualWindowHeight", 860)
                                                                 * sizes.manualSize.x / 1200.0);
    savedAutoSize = sizes.autoSize;
    setSize (savedAutoSize.x, savedAutoSize.y);

    // Gives the largest editor size the current display can hold, or nothing while there is no
    // native window or display. It is the display's usable area less whatever surrounds the
    // editor.
    roomOnScreen = [this]() -> std::optional<juce::Point<int>>
    {
        auto* peer = getPeer();
        if (peer == nullptr)
            return std::nullopt;
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForRect (getScreenBounds());
        if (display == nullptr)
            display = displays.getPrimaryDisplay();
        if (display == nullptr)
            return std::nullopt;
        auto frame = juce::Point<int> (frameAllowanceWidth, frameAllowanceHeight);
        if (auto* top = getTopLevelComponent(); top != this)
        {
            // Inside a larger window the surroundings are measured instead of assumed: an 840 x
            // 860 window around an 820 x 820 editor makes 20 x 40, to which the native border is
            // added if known.
            frame = { top->getWidth() - getWidth(), top->getHeight() - getHeight() };
            if (auto* topPeer = top->getPeer())
                if (const auto border = topPeer->getFrameSizeIfPresent())
                    frame += { border->getLeftAndRight(), border->getTopAndBottom() };
        }
        const auto area = display->userArea;
        return juce::Point<int> (area.getWidth() - frame.x, area.getHeight() - frame.y);
    };

    // JUCE 7's display callback carries no time stamp: the frame reads the high-resolution clock.
    vblank = std::make_unique<juce::VBlankAttachment> (this, [this] {
        onVBlank (juce::Time::getMillisecondCounterHiRes() / 1000.0);
    });
}

QuilloAudioProcessorEditor::~QuilloAudioProcessorEditor()
{
    theme::themeChangeBroadcaster().removeChangeListener (this);
    if (araController != nullptr)
        araController->removeListener (this);
    switchMusicalContext (observedContext, nullptr);
    // The frame callback goes before the view, because onVBlank() uses mainView without a null
    // check.
    vblank = nullptr;
    mainView = nullptr;
    // Detached while the member lookAndFeel still exists, so the component keeps no pointer to it
    // during its own destruction.
    setLookAndFeel (nullptr);
    lookAndFeel.stopBeingDefault();
}

void QuilloAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (theme::windowBackground);
}

void QuilloAudioProcessorEditor::resized()
{
    if (mainView == nullptr)
        return;
    const auto logicalWidth = manualLayout ? 1200 : 820;
    const auto k = (float) getWidth() / (float) logicalWidth;
    int logicalHeight = 820;
    if (manualLayout)
    {
        const auto minimum = (int) std::lround (760.0f * k);
        // setSize() calls resized() again with the height raised, and that inner call does the
        // layout, hence the return. A width of 1800 needs at least 1140.
        if (getHeight() < minimum)
        {
            setSize (getWidth(), minimum);
            return;
        }
        // The spare height goes to the page rather than to the zoom: 1800 x 1290 gives k = 1.5 and
        // a logical height of 860.
        logicalHeight = (int) std::lround ((float) getHeight() / k);
    }
    mainView->setBounds (0, 0, logicalWidth, logicalHeight);
    mainView->setTransform (juce::AffineTransform::scale (k, k));
    // A height the display forced is not the user's choice: the stored one comes back on a
    // larger display.
    if (manualLayout && ! fitting)
    {
        // The height is stored in logical pixels and the width with the interface scale divided
        // out, the units initialSizes() expects. A width of 1800 at a scale of 1.5 is stored as
        // 1200.
        settings->setValue ("manualWindowHeight", logicalHeight);
        settings->setValue ("manualWindowWidth",
                            (int) std::lround (getWidth() / clampedScale (settings->getDoubleValue ("uiScale", 1.0))));
        manualHeightCapped = false;
    }
}

bool QuilloAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return mainView != nullptr && mainView->keyPressed (key);
}

void QuilloAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The colours are renewed first, since the components notified next may read them from the
    // look-and-feel.
    lookAndFeel.applyThemeColours();
    sendLookAndFeelChange();
}

void QuilloAudioProcessorEditor::setManualLayout (bool manual)
{
    if (manual == manualLayout)
        return;
    // Flipped before any sizing, because applyResizeLimits(), setFittedSize() and resized() all
    // choose their layout by it.
    manualLayout = manual;
    bool limited = false;
    {
        // The sizes passed through on the way are not the user's.
        const juce::ScopedValueSetter<bool> scope (fitting, true);
        if (manual)
        {
            savedAutoSize = { getWidth(), getHeight() };
            // The square ratio is lifted before the Manual size is applied; otherwise the
            // constrainer could hold the window square.
            getConstrainer()->setFixedAspectRatio (0.0);
            applyResizeLimits();
            limited = setFittedSize (savedManualSize);
        }
        else
        {
            savedManualSize = { getWidth(), getHeight() };
            applyResizeLimits();
            getConstrainer()->setFixedAspectRatio (1.0);
            // The saved width serves as both sides, so the Auto window comes back square.
            limited = setFittedSize ({ savedAutoSize.x, savedAutoSize.x });
        }
    }
    // A Manual height that the display capped keeps the stored height the user chose.
    const juce::ScopedValueSetter<bool> scope (fitting, limited || (manual && manualHeightCapped));
    // Called explicitly because setFittedSize() skips setSize() when the size is unchanged, and
    // the logical layout must still switch. This pass may also store the Manual size, unless the
    // display limited it.
    resized();
}

void QuilloAudioProcessorEditor::applyDisplaySettings()
{
    motion.reduceMotion = settings->getBoolValue ("reduceMotion", false);
    const auto light = lightSetting (*settings);
    if (light != appearanceLight)
    {
        appearanceLight = light;
        theme::setLightAppearance (light);
    }
    const auto s = clampedScale (settings->getDoubleValue ("uiScale", 1.0));
    const auto stored = storedSizes();
    // Only a changed scale replaces the hidden layout's saved size; after other settings changes
    // it returns at the size it was left at.
    if (s != appliedScale)
    {
        // The layout not shown comes back at the new size too, not at the one it was left at.
        appliedScale = s;
        if (manualLayout)
            savedAutoSize = stored.autoSize;
        else
            savedManualSize = stored.manualSize;
    }
    // The Manual height comes from the height the user set, at the new size, not from the
    // window of now: a larger size the display held back must not shrink the window for good.
    const auto wanted = manualLayout ? stored.manualSize : stored.autoSize;
    // The size is compared after fitting to the display, so a window the display limits is
    // not resized again by every settings change.
    auto shown = wanted;
    if (const auto room = roomOnScreen ? roomOnScreen() : std::nullopt)
        shown = fittedSize (wanted, manualLayout, *room);
    // Differences below 2 pixels count as equal, so rounding alone causes no resize. Auto compares
    // the width only, being square.
    if (std::abs (shown.x - getWidth()) < 2 && (! manualLayout || std::abs (shown.y - getHeight()) < 2))
        return;
    // A new interface size is not a height the user set: nothing of it is stored.
    const juce::ScopedValueSetter<bool> scope (fitting, true);
    setFittedSize (wanted);
}

double QuilloAudioProcessorEditor::nextFrameDelta (double& last, double now, double rate)
{
    if (! std::isfinite (now))
        return 0.0;
    const auto d = now - last;
    if (last >= 0.0 && d >= 0.0 && d < 0.94 / rate)
        return 0.0;
    const auto previous = last;
    last = now;
    // The first frame, or a clock that went backwards, has no usable interval and gets the nominal
    // one. Below, a long stall is cut to 0.1 s so animations do not leap.
    if (previous < 0.0 || d < 0.0)
        return 1.0 / rate;
    return juce::jmin (d, 0.1);
}

void QuilloAudioProcessorEditor::onVBlank (double t)
{
    if (! isOnScreen (*this))
    {
        // Resetting both clocks makes the next visible tick fit the window to its display again
        // and start with a nominal step instead of the whole hidden time.
        mainFrameLast = meterFrameLast = -1.0;
        return;
    }
    motion.now = t;
    // Coming on screen: the window now has its frame and its display.
    if (mainFrameLast < 0.0)
        fitToDisplay();

    if (const auto dt = nextFrameDelta (mainFrameLast, t, 60.0); dt > 0.0)
    {
        motion.frameDelta = dt;
        float target = 0.0f;
        if (auto* bypass = processor.parameters.getParameter (quillo::paramId::bypass))
            target = bypass->getValue() >= 0.5f ? 1.0f : 0.0f;
        if (motion.reduceMotion)
            motion.bypassFade = target;
        else
            motion.bypassFade += (target - motion.bypassFade) * theme::approachFactor (0.8f, dt);
        mainView->frameTick();
    }

    // The meter cycle has its own clock and rate, halved under reduced motion. When both cycles
    // fall on one tick, the main one runs first.
    if (const auto dt = nextFrameDelta (meterFrameLast, t, motion.reduceMotion ? 60.0 : 120.0); dt > 0.0)
    {
        // Both cycles share frameDelta, so each sets its own step just before calling the view.
        motion.frameDelta = dt;
        mainView->updateMeters();
    }
}

//==============================================================================
// ARA

void QuilloAudioProcessorEditor::sessionWillBeDestroyed (quillo::manual::ManualSession* session)
{
    // The view holds a plain pointer to the session, so it moves to the processor's own session
    // before the shown one is gone.
    if (mainView != nullptr && session != nullptr && mainView->boundSession == session)
        mainView->bindSession (processor.session);
}

void QuilloAudioProcessorEditor::doUpdateMusicalContextContent (quillo::ara::ARAMusicalContext*,
                                                               quillo::ara::ARAContentUpdateScopes)
{
    tempoReadTime = -1.0e9; // the next frame re-reads the map
}

void QuilloAudioProcessorEditor::willDestroyMusicalContext (quillo::ara::ARAMusicalContext* context)
{
    // The cached pointer is cleared along with its map, as a later context at the same address
    // would otherwise pass for the cached one.
    if (context == tempoContext)
    {
        tempoContext = nullptr;
        regionTempo = {};
    }
    switchMusicalContext (context, nullptr);
}

// Moves the listener so that one context at a time is observed; a null `to` only detaches.
void QuilloAudioProcessorEditor::switchMusicalContext (quillo::ara::ARAMusicalContext* from, quillo::ara::ARAMusicalContext* to)
{
    if (from != nullptr && from == observedContext)
        from->removeListener (this);
    observedContext = to;
    if (to != nullptr)
        to->addListener (this);
}

// Keeps a tempo entry only if it lies after the last kept one in both time and beats, so
// neighbouring points never have a zero or negative distance. Of (0 s, 0), (2 s, 4) and (2 s, 4.5)
// the third is dropped. Signatures with a numerator or denominator of 0 or less are left out.
TempoMap QuilloAudioProcessorEditor::readTempoMap (const quillo::ara::ARAMusicalContext& context)
{
    TempoMap map;
    if (context.isTempoEntriesAvailable())
        for (const auto& e : context.getTempoEntries())
            if (map.points.empty() || (e.timePosition > map.points.back().seconds && e.quarterPosition > map.points.back().beats))
                map.points.push_back ({ e.timePosition, e.quarterPosition });
    if (context.isBarSignaturesAvailable())
        for (const auto& b : context.getBarSignatures())
            if (b.numerator > 0 && b.denominator > 0)
                map.signatures.push_back ({ b.position, b.numerator, b.denominator });
    return map;
}

MainView::SessionView QuilloAudioProcessorEditor::currentSessionView()
{
    MainView::SessionView view;
    if (araController == nullptr || araController->getDocument() == nullptr)
        return view;

    // The first region found is the fallback and the selected one replaces it. selectedRegion is
    // only compared, never dereferenced, so a pointer that is no longer in the document just
    // leaves the fallback.
    quillo::ara::ARAPlaybackRegion* shown = nullptr;
    for (auto* sequence : araController->getDocument()->getRegionSequences())
        for (auto* region : sequence->getPlaybackRegions())
        {
            if (shown == nullptr)
                shown = region;
            if (region == selectedRegion)
                shown = region;
        }
    if (shown == nullptr)
        return view;

    auto* sequence = shown->getRegionSequence();
    auto* context = sequence != nullptr ? sequence->getMusicalContext() : nullptr;
    if (context != observedContext)
        switchMusicalContext (observedContext, context);

    const auto now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    // The map is read again when the context changes or after one second, not every frame.
    // doUpdateMusicalContextContent() forces a read by setting the time far into the past.
    if (context != tempoContext || now - tempoReadTime > 1.0)
    {
        tempoContext = context;
        tempoReadTime = now;
        regionTempo = context != nullptr ? readTempoMap (*context) : TempoMap();
    }

    auto* modification = dynamic_cast<quillo::ara::AudioModification*> (shown->getAudioModification());
    if (modification == nullptr)
        return view;
    view.session = &modification->session;
    // Added to host time this gives take time: a region that starts at 10 s on the timeline and 3
    // s into the modification has an offset of -7, so host time 12 s is take time 5 s. The start
    // and end below stay in host time.
    view.timeOffset = shown->getStartInAudioModificationTime() - shown->getStartInPlaybackTime();
    view.tempo = regionTempo;
    view.start = shown->getStartInPlaybackTime();
    view.end = view.start + shown->getDurationInPlaybackTime();
    return view;
}
