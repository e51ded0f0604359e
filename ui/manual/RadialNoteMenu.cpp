/*
 * Runs a radial menu laid over a host component: a centre disc, eight sectors around it, and an
 * outer arc of options for the open sector. open() attaches it and starts a timer. hitRing() turns
 * pointer positions into a RingHit that drives hover, clicks and the wheel, while keys move a
 * separate focus. The timer opens a sector after a dwell, reveals tooltips and previews after a
 * delay, and finishes the fade begun by close(). Actions are callbacks held in the model, and
 * refreshModel() realigns indices and geometry after one that leaves the menu open.
 */
#include "ui/manual/RadialNoteMenu.h"

#include "ui/QuilloLookAndFeel.h"
#include "ui/RadialOpacity.h"

#include <cmath>

namespace quillo::ui
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// Radii at scale 1: the centre disc reaches 44, the sectors reach 135, then comes a gap of 8
// before the option band from 143 to 212. Hit testing and arc layout both multiply them by scale,
// so they have to change together.
constexpr float centreRadius = 44.0f, toolOuter = 135.0f, bandInner = 143.0f, bandOuter = 212.0f;
// Waits in milliseconds, measured with now(): rest on another sector before it opens, rest before
// a pointer tooltip appears, rest on an option before its preview, and the longest pause between
// wheel events that still count as one gesture.
constexpr double dwellMs = 90.0, tooltipDelayMs = 400.0, previewDelayMs = 150.0, wheelGestureMs = 700.0;
constexpr float altAlpha = 0.12f;

float degrees (float d) { return d * pi / 180.0f; }

// std::fmod keeps the sign of its input, so -90 degrees stays negative and gets a full turn added
// to become 270. Callers use the result as a clockwise offset from a start angle, which stays
// correct where atan2 jumps from pi to -pi.
float wrapAngle (float a)
{
    a = std::fmod (a, twoPi);
    return a < 0.0f ? a + twoPi : a;
}

// Screen y grows downwards, so increasing angles run clockwise: 0 points right, 90 degrees down
// and -90 degrees up.
juce::Point<float> polar (juce::Point<float> c, float radius, float angle)
{
    return { c.x + radius * std::cos (angle), c.y + radius * std::sin (angle) };
}
} // namespace

// A request for 0.2 is stored as 0.5. An open menu needs no notification, because timerCallback()
// compares the stored value with paintedOpacity and repaints when they differ.
void setRadialOpacity (float opacity)
{
    radialMenuOpacity.store (juce::jlimit (0.5f, 1.0f, opacity));
}

float radialOpacity() { return radialMenuOpacity.load(); }

// Fast start, slow finish: 0.5 gives 1 - 0.5 * 0.5 * 0.5 = 0.875. Clamping the input means that
// elapsed times beyond the duration give exactly 1, which timerCallback() relies on to detect the
// end of the closing fade.
float easeOutCubic (float x)
{
    const float k = 1.0f - juce::jlimit (0.0f, 1.0f, x);
    return 1.0f - k * k * k;
}

//==============================================================================
RadialNoteMenu::RadialNoteMenu (RadialModel m, juce::Point<float> a) : model (std::move (m)), anchor (a)
{
    clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    setVisible (false);
    setWantsKeyboardFocus (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    setTitle ("Note tools");
}

// The menu may be destroyed without close() having run, so every registration is undone here as
// well. outsideClicks is a member, and leaving it registered would give the desktop a dangling
// listener.
RadialNoteMenu::~RadialNoteMenu()
{
    stopTimer();
    if (outsideClicksArmed)
        juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClicks);
    stopListening();
}

// Dwell, delays and fades all read time through this method, so replacing clock shifts them
// together. An empty clock falls back to the system counter.
double RadialNoteMenu::now() const { return clock ? clock() : juce::Time::getMillisecondCounterHiRes(); }

// Under any other look and feel the cast gives null and the menu animates normally.
bool RadialNoteMenu::motionReduced() const
{
    const auto* lf = dynamic_cast<const QuilloLookAndFeel*> (&getLookAndFeel());
    return lf != nullptr && lf->reducesMotion();
}

// Sector 0 points straight up and the numbers run clockwise in steps of 45 degrees, so sector 2 is
// at 0 degrees, to the right. hitRing() and the arrow keys depend on the same numbering.
float RadialNoteMenu::sectorDirection (int sector) const { return degrees ((float) sector * 45.0f - 90.0f); }

// The pointers are cleared after removal, so the second call, from the destructor after close(),
// finds nothing left to remove.
void RadialNoteMenu::stopListening()
{
    if (auto* h = watchedHost.getComponent())
        h->removeComponentListener (this);
    if (auto* p = watchedParent.getComponent())
        p->removeComponentListener (this);
    watchedHost = nullptr;
    watchedParent = nullptr;
}

//==============================================================================
void RadialNoteMenu::open (juce::Component& h)
{
    host = &h;
    setVisible (true);
    // The menu becomes a sibling of the host where possible, which lets the rings extend past the
    // host's edges. A host without a parent holds the menu itself, and updateLayout()
    // distinguishes the two cases.
    auto* parent = h.getParentComponent() != nullptr ? h.getParentComponent() : &h;
    parent->addAndMakeVisible (this);
    // Needs both host and the parent to be set, otherwise it returns without placing anything.
    updateLayout();
    watchedHost = &h;
    h.addComponentListener (this);
    if (parent != &h)
    {
        watchedParent = parent;
        parent->addComponentListener (this);
    }

    // Posted, so that the click which opened the menu does not close it again.
    juce::Component::SafePointer<RadialNoteMenu> safe (this);
    juce::MessageManager::callAsync ([safe] {
        // By the time the message arrives the menu may be deleted or closing. Registering after
        // close() has already disarmed the listener would leave it attached until destruction.
        if (auto* menu = safe.getComponent(); menu != nullptr && ! menu->closing && ! menu->outsideClicksArmed)
        {
            juce::Desktop::getInstance().addGlobalMouseListener (&menu->outsideClicks);
            menu->outsideClicksArmed = true;
        }
    });

    openedAt = now();
    // Starts transparent and lets timerCallback() raise the alpha; with reduced motion there is no
    // fade, so it must start opaque.
    setAlpha (motionReduced() ? 1.0f : 0.0f);
    if (isShowing())
        grabKeyboardFocus();
    updateTooltip();
    announce ("Note tools: " + model.title + " " + model.subtitle + ". Arrow keys choose a tool, Return opens it.");
    startTimer (16);
}

void RadialNoteMenu::close (bool animate)
{
    if (closing)
        return;
    // Set before any callback or focus change, so that a nested call to close() returns at once
    // and the input handlers ignore later events.
    closing = true;
    closingSince = now();
    previewSector = previewOption = previewCandidate = -1;
    if (model.clearPreview)
        model.clearPreview();
    dwellTarget = -1;

    // During the fade the menu is still visible, so clicks have to pass through to what lies
    // beneath.
    setInterceptsMouseClicks (false, false);
    if (outsideClicksArmed)
        juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClicks);
    outsideClicksArmed = false;
    stopListening();
    // Focus goes back while host is still set. The pointer is dropped afterwards, so
    // updateLayout() does nothing from here on.
    if (host != nullptr && host->isShowing())
        host->grabKeyboardFocus();
    host = nullptr;

    // Without animation the menu is hidden immediately. Otherwise the running timer finishes the
    // job, hiding it and calling postDismissed() once the fade has ended.
    if (! animate || motionReduced())
    {
        stopTimer();
        setVisible (false);
        postDismissed();
    }
}

// Sends onDismissed at most once. The posted lambda holds its own copy of the callback and not
// this, so it still works if the menu has been deleted before the message is delivered.
void RadialNoteMenu::postDismissed()
{
    if (dismissedSent)
        return;
    dismissedSent = true;
    auto callback = onDismissed;
    juce::MessageManager::callAsync ([callback] {
        if (callback)
            callback();
    });
}

//==============================================================================
void RadialNoteMenu::updateLayout()
{
    auto* parent = getParentComponent();
    if (parent == nullptr || host == nullptr)
        return;
    // The menu covers the whole parent, while hostArea marks the host inside it in the menu's own
    // coordinates. When the parent is the host, that area starts at the origin.
    setBounds (0, 0, parent->getWidth(), parent->getHeight());
    hostArea = parent == host ? juce::Rectangle<float> (0.0f, 0.0f, (float) host->getWidth(), (float) host->getHeight())
                              : host->getBounds().toFloat();
    // Shrinks the tool ring until it fits the shorter side with a margin of 10, but not below
    // 0.45. A 200 by 200 host gives (100 - 10) / 135 = 0.667.
    scale = juce::jlimit (0.45f, 1.0f, (std::min (hostArea.getWidth(), hostArea.getHeight()) * 0.5f - 10.0f) / toolOuter);
    const float R = toolOuter * scale + 10.0f;
    // Keeps the tool ring inside the host along one axis. For a host too small even at the lowest
    // scale, start + size - R falls below low, so high is raised to low to keep the range valid
    // for jlimit.
    auto limit = [R] (float wanted, float start, float size) {
        const float low = start + R, high = std::max (low, start + size - R);
        return juce::jlimit (low, high, wanted);
    };
    centre = { limit (hostArea.getX() + anchor.x, hostArea.getX(), hostArea.getWidth()),
               limit (hostArea.getY() + anchor.y, hostArea.getY(), hostArea.getHeight()) };
}

// Tests by distance first and by angle second. Beyond the tool ring, everything is outside while
// no options are open; with options open, the space before the band and the part of the band
// without options count as gap, so a click there does not close the menu.
RingHit RadialNoteMenu::hitRing (juce::Point<float> p) const
{
    const float s = scale;
    const float dx = p.x - centre.x, dy = p.y - centre.y;
    const float d = std::sqrt (dx * dx + dy * dy);
    const float a = std::atan2 (dy, dx);
    if (d < centreRadius * s)
        return { RingHit::centre, -1 };
    // Adding 112.5 degrees moves the left edge of sector 0 to zero. Straight up, -90 becomes 22.5,
    // and 22.5 / 45 floors to 0; straight right gives 112.5 / 45, sector 2. The clamp catches an
    // angle that rounds up to a full turn.
    if (d <= toolOuter * s)
        return { RingHit::sector, juce::jlimit (0, 7, (int) std::floor (wrapAngle (a + degrees (112.5f)) / degrees (45.0f))) };
    if (! optionsOpen || arcCount <= 0)
        return { RingHit::outside, -1 };
    if (d < bandInner * s)
        return { RingHit::gap, -1 };
    if (d > bandOuter * s)
        return { RingHit::outside, -1 };
    // The offset is clockwise from the start of the arc. With four options of 30 degrees, an
    // offset of 75 is option 2 and anything from 120 on is gap.
    const float offset = wrapAngle (a - arcStart);
    if ((float) arcCount * arcStep <= offset)
        return { RingHit::gap, -1 };
    return { RingHit::option, juce::jlimit (0, arcCount - 1, (int) std::floor (offset / arcStep)) };
}

// Claims the host area and whatever part of the rings reaches beyond it. Elsewhere the pointer
// goes to the components below, and outsideClicks is what closes the menu for a click there.
bool RadialNoteMenu::hitTest (int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    return hostArea.contains (p) || hitRing (p).kind != RingHit::outside;
}

// Searches for a place where the option arc fits inside the menu bounds, trying shifts away from
// the sector's direction together with narrower options. It then puts the options in reading
// order, which can reverse the model's own list. It needs the current centre, scale and bounds, so
// updateLayout() has to come first.
void RadialNoteMenu::layoutOptionArc (int sector)
{
    auto& options = model.sectors[(size_t) sector].options;
    const int n = (int) options.size();
    const auto usable = getLocalBounds().toFloat().reduced (4.0f);
    const float left = usable.getX() + 2.0f, top = usable.getY() + 2.0f;
    const float right = left + std::max (usable.getWidth() - 4.0f, 0.0f);
    const float bottom = top + std::max (usable.getHeight() - 4.0f, 0.0f);
    const float c = sectorDirection (sector);

    float bestStart = c - (float) n * degrees (15.0f), bestStep = degrees (30.0f);
    int bestScore = -1;
    float bestCost = 0.0f, bestInside = -1.0f;
    const float widths[] = { 30.0f, 27.0f, 24.0f, 22.0f, 20.0f };
    for (int o = 0; o <= 180; o += 5)
    {
        // A candidate shifted by o costs at least o, so once a full match costs no more than that,
        // later shifts cannot beat it.
        if (bestScore == 2 && bestCost <= (float) o)
            break;
        for (const float w : widths)
            for (const int direction : { 1, -1 })
            {
                const float step = degrees (w), span = (float) n * step;
                const float start = c + (float) direction * degrees ((float) o) - span / 2.0f;
                int in = 0;
                // Samples nine angles on both edges of the band, 18 points in all. The arc fits
                // when all 18 lie inside the usable rectangle.
                for (int k = 0; k <= 8; ++k)
                    for (const float r : { bandInner * scale, bandOuter * scale })
                    {
                        const auto p = polar (centre, r, start + span * (float) k / 8.0f);
                        in += (p.x >= left && p.y >= top && p.x < right && p.y < bottom) ? 1 : 0;
                    }
                const float inside = (float) in / 18.0f;
                const bool fits = inside >= 0.999f;
                // True while the arc still spans the sector's own direction, which keeps the
                // options visually attached to it. A 120 degree arc can shift by up to 60 degrees
                // before this fails.
                const bool covers = wrapAngle (c - start) <= span;
                const int score = fits ? (covers ? 2 : 1) : 0;
                // One degree of narrowing costs as much as eight degrees of shift. Options of 27
                // degrees at no shift cost 24, so they beat 30 degree options shifted by 25 but
                // lose to a shift of 20.
                const float cost = (30.0f - w) * 8.0f + (float) o;
                bool better = score > bestScore;
                // Equal scores are settled by cost when the arc fits, and by the share of points
                // inside when it does not. The small margins keep rounding noise from replacing an
                // earlier, equally good candidate.
                if (! better && score == bestScore)
                    better = score > 0 ? cost < bestCost - 0.0001f : inside > bestInside + 0.0001f;
                if (better)
                {
                    bestScore = score;
                    bestCost = cost;
                    bestInside = inside;
                    bestStart = start;
                    bestStep = step;
                }
            }
    }
    arcStart = bestStart;
    arcCount = n;
    arcStep = bestStep;
    optionsOpen = true;

    // Reading order: the first option at the left of rings above or below, at the bottom of
    // rings beside the centre.
    const float m = arcStart + (float) arcCount * arcStep / 2.0f;
    const float sm = std::sin (m), cm = std::cos (m);
    const bool reversed = (std::abs (sm) < std::abs (cm) && cm > 0.0f) || (std::abs (sm) >= std::abs (cm) && sm > 0.0f);
    // optionsReversed records the order the list is in now, so it is flipped only on a change.
    // Every stored index must flip with it: in a list of 5, default option 1 becomes 3. The
    // hovered option is cleared because another option now lies under the pointer.
    if (reversed != optionsReversed[(size_t) sector])
    {
        auto& sec = model.sectors[(size_t) sector];
        std::reverse (options.begin(), options.end());
        if (sec.defaultOption >= 0)
            sec.defaultOption = n - 1 - sec.defaultOption;
        optionsReversed[(size_t) sector] = reversed;
        if (sector == openSectorIndex)
        {
            if (focusedOption >= 0)
                focusedOption = n - 1 - focusedOption;
            hoveredOption = -1;
        }
    }
}

//==============================================================================
void RadialNoteMenu::trackPointer (juce::Point<float> p)
{
    aimingAtOptions = false;
    if (! hasLastPointer)
    {
        lastPointer = p;
        hasLastPointer = true;
        return;
    }
    const auto move = p - lastPointer;
    const float length = move.getDistanceFromOrigin();
    // Short moves give an unreliable direction. lastPointer is left alone here, so slow movement
    // adds up until it reaches 4 pixels.
    if (length < 4.0f)
        return;
    if (optionsOpen && arcCount > 0)
    {
        const auto dir = move / length;
        const auto rel = p - centre;
        // Extends the pointer's movement as a ray to the circle through the middle of the band,
        // radius 177.5 at scale 1. The larger root is the point where the ray leaves that circle,
        // which is the relevant one when the pointer starts inside it.
        const float rm = (bandInner + bandOuter) * scale / 2.0f;
        const float b = dir.x * rel.x + dir.y * rel.y;
        const float disc = b * b - (rel.x * rel.x + rel.y * rel.y - rm * rm);
        if (disc >= 0.0f)
        {
            const float t = -b + std::sqrt (disc);
            if (t > 0.0f)
            {
                const auto q = rel + dir * t;
                const float a = std::atan2 (q.y, q.x);
                // The arc is widened by half an option at each end, so four options accept a range
                // five steps wide and a slightly inaccurate aim still counts.
                const float offset = wrapAngle (a - (arcStart - arcStep / 2.0f));
                aimingAtOptions = offset <= (float) (arcCount + 1) * arcStep;
            }
        }
    }
    lastPointer = p;
}

// Translates a hit into hover state, moves the keyboard focus along with it, and starts or
// restarts the dwell that timerCallback() acts on.
void RadialNoteMenu::setHover (RingHit hit)
{
    const int oldSector = hoveredSector, oldOption = hoveredOption;
    const bool oldCentre = centreHovered;
    switch (hit.kind)
    {
        case RingHit::sector:
            hoveredSector = focusedSector = hit.index;
            hoveredOption = -1;
            if (hit.index != openSectorIndex)
                focusedOption = -1;
            break;
        case RingHit::option:
            hoveredOption = focusedOption = hit.index;
            hoveredSector = -1;
            break;
        // hoveredSector is kept in the gap, unlike over the centre or outside, where both are
        // cleared.
        case RingHit::gap: hoveredOption = -1; break;
        default: hoveredOption = hoveredSector = -1; break;
    }
    centreHovered = hit.kind == RingHit::centre;
    if (hit.kind != RingHit::outside)
        keyboardNavigation = false;

    // -1 means nothing is pending, -2 a return to the tools, and 0 to 7 the sector to open. The
    // sector already open gives -1, since there is nothing to switch to.
    int target = -1;
    if (hit.kind == RingHit::centre && openSectorIndex >= 0)
        target = -2;
    else if (hit.kind == RingHit::sector && hit.index != openSectorIndex)
        target = hit.index;
    if (target != dwellTarget)
    {
        dwellTarget = target;
        dwellSince = now();
    }
    else if (target != -1 && aimingAtOptions)
        dwellSince = now(); // crossing other tools on the way to the ring does not switch

    if (oldSector != hoveredSector || oldOption != hoveredOption || oldCentre != centreHovered)
    {
        updateTooltip();
        repaintMenuArea();
    }
    updatePreview (false);
}

void RadialNoteMenu::mouseMove (const juce::MouseEvent& e)
{
    if (closing)
        return;
    setAltHeld (e.mods.isAltDown());
    trackPointer (e.position);
    setHover (hitRing (e.position));
}

// Leaving cancels a pending dwell, so no sector opens behind the pointer's back. The focused
// sector and option stay, letting the keyboard continue from there.
void RadialNoteMenu::mouseExit (const juce::MouseEvent&)
{
    const bool changed = centreHovered || hoveredSector >= 0 || hoveredOption >= 0;
    centreHovered = false;
    hoveredSector = hoveredOption = -1;
    if (dwellTarget != -1)
    {
        dwellTarget = -1;
        dwellSince = now();
    }
    if (changed)
    {
        updateTooltip();
        repaintMenuArea();
    }
    updatePreview (false);
}

void RadialNoteMenu::mouseDown (const juce::MouseEvent& e)
{
    if (closing)
        return;
    // A press ends the wheel gesture, so the next wheel step is reported to the model as a new
    // one.
    wheelSector = -1;
    const auto hit = hitRing (e.position);
    if (e.mods.isRightButtonDown())
    {
        if (hit.kind == RingHit::outside)
        {
            // The callback is copied before close(), and the position is converted to host
            // coordinates: with the host at (20, 30), a click at (120, 130) is passed on as (100,
            // 100).
            auto redirect = model.redirectRightClick;
            const auto p = e.position - hostArea.getPosition();
            close (false);
            if (redirect)
                redirect (p);
        }
        else
        {
            auto showAll = model.showAllOptions;
            close (false);
            if (showAll)
                showAll();
        }
        return;
    }
    if (hit.kind == RingHit::outside)
    {
        close (true);
        return;
    }
    pressedTarget = hit;
    setHover (hit);
}

void RadialNoteMenu::mouseUp (const juce::MouseEvent& e)
{
    if (closing || e.mods.isRightButtonDown())
        return;
    const auto hit = hitRing (e.position);
    const auto pressed = pressedTarget;
    pressedTarget = {};
    // Acts only if press and release hit the same target, so dragging off it before releasing
    // cancels the click.
    if (hit == pressed)
        activate (hit);
}

void RadialNoteMenu::activate (RingHit hit)
{
    switch (hit.kind)
    {
        case RingHit::centre:
            if (openSectorIndex >= 0)
                backToTools();
            else
                close (true);
            break;
        case RingHit::outside: close (true); break;
        case RingHit::sector:
        {
            if (hit.index < 0 || hit.index > 7)
                break;
            const auto& sector = model.sectors[(size_t) hit.index];
            // On a click the sector's own action wins over its options. The keyboard differs:
            // Return opens the options if there are any, and Shift+Return runs the action.
            if (sector.activate)
                runAndClose (sector.activate);
            else
            {
                dwellTarget = -1;
                openSector (hit.index, true);
            }
            break;
        }
        case RingHit::option:
            if (openSectorIndex >= 0 && hit.index >= 0
                && hit.index < (int) model.sectors[(size_t) openSectorIndex].options.size())
                activateOption (openSectorIndex, hit.index);
            break;
        default: break;
    }
}

//==============================================================================
void RadialNoteMenu::openSector (int i, bool animate)
{
    if (i < 0 || i > 7 || model.sectors[(size_t) i].options.empty() || openSectorIndex == i)
        return;
    openSectorIndex = i;
    // Must run before defaultOption is read, because it may reverse the options and mirror that
    // index.
    layoutOptionArc (i);
    // Zero marks the arc as not animated; timerCallback() tests for a value above zero.
    optionsOpenedAt = animate ? now() : 0.0;
    hoveredOption = -1;
    const auto& sector = model.sectors[(size_t) i];
    const int d = sector.defaultOption;
    focusedOption = (d >= 0 && d < (int) sector.options.size() && sector.options[(size_t) d].enabled) ? d : -1;
    updateTooltip();
    updatePreview (false);
    repaint();
}

void RadialNoteMenu::backToTools()
{
    if (openSectorIndex < 0)
        return;
    // Focus returns to the sector just left, so arrow keys continue from it.
    focusedSector = openSectorIndex;
    openSectorIndex = hoveredOption = focusedOption = dwellTarget = -1;
    optionsOpen = false;
    updateTooltip();
    updatePreview (false);
    repaint();
}

// Takes the callback by value, so running it does not depend on the model entry it came from. The
// menu starts closing first, which clears the preview and returns focus to the host before the
// action runs. If the model is no longer valid, the menu closes and the action is skipped.
void RadialNoteMenu::runAndClose (std::function<void()> callback)
{
    auto copy = std::move (callback);
    if (! model.isStillValid || model.isStillValid())
    {
        close (true);
        if (copy)
            copy();
    }
    else
        close (false);
}

void RadialNoteMenu::activateOption (int s, int o)
{
    if (s < 0 || s > 7 || o < 0 || o >= (int) model.sectors[(size_t) s].options.size())
        return;
    const auto& option = model.sectors[(size_t) s].options[(size_t) o];
    if (! option.enabled)
        return;
    // Passes the option's text and not its index, since the index depends on whether the arc is
    // reversed.
    if (model.rememberChoice)
        model.rememberChoice (s, option.text);
    if (! option.staysOpen)
    {
        runAndClose (option.action);
        return;
    }
    if (model.isStillValid && ! model.isStillValid())
    {
        close (false);
        return;
    }
    // The action runs through a copy and may delete the menu, so no member may be touched before
    // self has been checked.
    auto action = option.action;
    juce::Component::SafePointer<RadialNoteMenu> self (this);
    if (action)
        action();
    if (self == nullptr)
        return;
    refreshModel();
    // After a key press, keyPressed() makes this announcement itself; doing it here too would
    // speak it twice.
    if (! closing && ! keyboardNavigation)
        announceFocus();
}

// Gives the default option of the model's initial sector, or -1 if there is none or it is
// disabled. The centre tooltip and the Return key share it, so the tooltip describes what Return
// will do.
int RadialNoteMenu::repeatOption() const
{
    const int s = model.initialSector;
    if (s < 0 || s > 7)
        return -1;
    const auto& sector = model.sectors[(size_t) s];
    const int d = sector.defaultOption;
    return (d >= 0 && d < (int) sector.options.size() && sector.options[(size_t) d].enabled) ? d : -1;
}

//==============================================================================
void RadialNoteMenu::refreshModel()
{
    if (closing)
        return;
    if (model.isStillValid && ! model.isStillValid())
    {
        close (false);
        return;
    }
    int oldCount = -1;
    if (model.rebuild)
    {
        auto fresh = model.rebuild();
        // A rebuilt model is treated as being in natural order, while the arc may be showing the
        // reversed one. Applying the recorded reversals keeps option indices pointing at the same
        // places on screen.
        for (size_t s = 0; s < 8; ++s)
            if (optionsReversed[s])
            {
                auto& sec = fresh.sectors[s];
                std::reverse (sec.options.begin(), sec.options.end());
                if (sec.defaultOption >= 0)
                    sec.defaultOption = (int) sec.options.size() - 1 - sec.defaultOption;
            }
        if (openSectorIndex >= 0)
            oldCount = (int) model.sectors[(size_t) openSectorIndex].options.size();
        model = std::move (fresh);
    }

    if (openSectorIndex >= 0)
    {
        const int s = openSectorIndex;
        const int count = (int) model.sectors[(size_t) s].options.size();
        if (count == 0)
        {
            focusedSector = s;
            openSectorIndex = hoveredOption = focusedOption = dwellTarget = -1;
            optionsOpen = false;
            updateTooltip();
            updatePreview (false);
            repaint();
        }
        else if (oldCount >= 0 && count != oldCount)
        {
            // openSector() returns early for a sector that is already open, so the index is reset
            // first. Reopening recomputes the arc for the new number of options, without
            // animation.
            openSectorIndex = -1;
            optionsOpen = false;
            openSector (s, false);
        }
    }
    if (! optionsOpen || hoveredOption >= arcCount)
        hoveredOption = -1;
    if (! optionsOpen || focusedOption >= arcCount)
        focusedOption = -1;

    // The shown preview may describe the old model, so it is cleared. If one was showing,
    // updatePreview() is forced to put it back without the usual delay.
    const bool hadPreview = previewSector >= 0;
    previewSector = previewOption = previewCandidate = -1;
    if (hadPreview && model.clearPreview)
        model.clearPreview();
    updateTooltip();
    updatePreview (hadPreview);
    repaint();
}

//==============================================================================
void RadialNoteMenu::updatePreview (bool force)
{
    // A hovered option comes first, and the focused one counts only during keyboard use. Sector
    // and option are packed into one number: sector 3, option 5 gives 3 * 64 + 5 = 197, which is
    // unpacked again by / 64 and % 64. This needs fewer than 64 options per sector.
    int candidate = -1;
    if (! closing && openSectorIndex >= 0)
    {
        const int o = hoveredOption >= 0 ? hoveredOption : (keyboardNavigation ? focusedOption : -1);
        const auto& options = model.sectors[(size_t) openSectorIndex].options;
        if (o >= 0 && o < (int) options.size() && options[(size_t) o].enabled && options[(size_t) o].preview)
            candidate = openSectorIndex * 64 + o;
    }
    if (candidate != previewCandidate)
    {
        previewCandidate = candidate;
        previewCandidateSince = now();
    }
    const int current = previewSector >= 0 ? previewSector * 64 + previewOption : -1;
    if (current == candidate)
        return;
    // An old preview goes away at once, while the next one still has to wait out its delay. The
    // timer calls this method again until that has passed.
    if (current >= 0)
    {
        previewSector = previewOption = -1;
        if (model.clearPreview)
            model.clearPreview();
        repaint();
    }
    if (candidate >= 0 && (force || now() - previewCandidateSince >= previewDelayMs))
    {
        previewSector = candidate / 64;
        previewOption = candidate % 64;
        auto preview = model.sectors[(size_t) previewSector].options[(size_t) previewOption].preview;
        preview();
        repaint();
    }
}

void RadialNoteMenu::setAltHeld (bool held)
{
    if (held == altHeld)
        return;
    altHeld = held;
    // During the first 150 ms of an animated opening the timer owns the alpha and includes the Alt
    // factor itself; setting it here would make the fade jump.
    if (! (! motionReduced() && now() - openedAt < 150.0))
        setAlpha (altHeld ? altAlpha : 1.0f);
}

void RadialNoteMenu::modifierKeysChanged (const juce::ModifierKeys& mods)
{
    if (closing)
        return;
    setAltHeld (mods.isAltDown());
}

//==============================================================================
void RadialNoteMenu::updateTooltip()
{
    const int option = hoveredOption >= 0 ? hoveredOption : (keyboardNavigation ? focusedOption : -1);
    const int sector = hoveredSector >= 0 ? hoveredSector : ((keyboardNavigation && option < 0) ? focusedSector : -1);
    juce::String text, key;
    float angle = juce::MathConstants<float>::halfPi;
    if (centreHovered)
    {
        if (openSectorIndex >= 0)
            text = "Back to the tools (Escape)";
        else if (const int r = repeatOption(); r >= 0)
        {
            const auto& o = model.sectors[(size_t) model.initialSector].options[(size_t) r];
            text = "Return repeats " + model.sectors[(size_t) model.initialSector].label + ": " + o.text + ". " + o.tooltip;
        }
        else
            text = "Close (Escape). Right-click the menu for every option as a list.";
    }
    else if (optionsOpen && openSectorIndex >= 0 && option >= 0
             && option < (int) model.sectors[(size_t) openSectorIndex].options.size())
    {
        const auto& o = model.sectors[(size_t) openSectorIndex].options[(size_t) option];
        text = o.tooltip;
        if (! o.enabled)
            text << " (" << model.unavailableText << ")";
        else if (o.preview)
            text << (text.endsWith (".") ? " " : ". ") << "Hold Alt to see it on the notes.";
        angle = arcStart + ((float) option + 0.5f) * arcStep;
    }
    else if (sector >= 0 && sector < 8)
    {
        text = model.sectors[(size_t) sector].tooltip;
        key = model.sectors[(size_t) sector].key;
        angle = sectorDirection (sector);
    }
    setHelpText (text);
    // Unchanged content is ignored, so repeated calls do not restart the delay. Keyboard use shows
    // the tooltip immediately, while the pointer waits for timerCallback().
    if (text != tooltipText || key != tooltipKey || angle != tooltipAngle)
    {
        const bool wasShowing = tooltipShown && tooltipText.isNotEmpty();
        tooltipText = text;
        tooltipKey = key;
        tooltipAngle = angle;
        tooltipRequestedAt = now();
        tooltipShown = keyboardNavigation;
        if (wasShowing || (tooltipShown && text.isNotEmpty()))
            repaintMenuArea();
    }
}

void RadialNoteMenu::announce (const juce::String& text)
{
    if (text.isEmpty())
        return;
    lastAnnouncement = text;
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

void RadialNoteMenu::announceFocus()
{
    juce::String text;
    if (openSectorIndex >= 0 && focusedOption >= 0
        && focusedOption < (int) model.sectors[(size_t) openSectorIndex].options.size())
    {
        const auto& sector = model.sectors[(size_t) openSectorIndex];
        const auto& o = sector.options[(size_t) focusedOption];
        text = o.text;
        if (! o.enabled)
            text << ", not available";
        if (sector.value.isNotEmpty())
            text << ". " << sector.label << " " << sector.value;
    }
    else if (focusedSector >= 0 && focusedSector < 8)
    {
        text = model.sectors[(size_t) focusedSector].label;
        if (focusedSector == openSectorIndex)
            text << ", options open";
    }
    announce (text);
}

// Covers the rings with a margin, the recorded tooltip area and the new bubble, so that a tooltip
// that moved leaves no remains.
void RadialNoteMenu::repaintMenuArea()
{
    const float side = 2.0f * (bandOuter + 30.0f) * scale;
    repaint (juce::Rectangle<float> (side, side).withCentre (centre).getSmallestIntegerContainer());
    if (! tooltipBounds.isEmpty())
        repaint (tooltipBounds.expanded (2.0f).getSmallestIntegerContainer());
    if (tooltipShown && tooltipText.isNotEmpty())
        repaint (tooltipBubbleBounds().expanded (2.0f).getSmallestIntegerContainer());
}

//==============================================================================
void RadialNoteMenu::timerCallback()
{
    const double t = now();
    if (closing)
    {
        const float e = easeOutCubic ((float) ((t - closingSince) / 100.0));
        // With Alt held the menu is already faint, so the fade starts from altAlpha and not from
        // full opacity.
        setAlpha ((1.0f - e) * (altHeld ? altAlpha : 1.0f));
        repaintMenuArea();
        if (e >= 1.0f)
        {
            stopTimer();
            setVisible (false);
            postDismissed();
        }
        return;
    }

    // Validity is checked on every sixth tick, roughly every 100 ms.
    if (++tickCount % 6 == 0 && model.isStillValid && ! model.isStillValid())
    {
        close (false);
        return;
    }
    if (dwellTarget != -1 && t - dwellSince >= dwellMs)
    {
        const int target = dwellTarget;
        // Cleared before acting, so one dwell triggers one change. A sector without options closes
        // whatever arc is open.
        dwellTarget = -1;
        if (target == -2)
            backToTools();
        else if (target >= 0 && target < 8)
        {
            if (model.sectors[(size_t) target].options.empty())
                backToTools();
            else
                openSector (target, true);
        }
    }
    if (! tooltipShown && tooltipText.isNotEmpty() && t - tooltipRequestedAt >= tooltipDelayMs)
    {
        tooltipShown = true;
        repaintMenuArea();
    }
    updatePreview (false);
    if (radialOpacity() != paintedOpacity)
        repaint();

    const bool reduced = motionReduced();
    const float altFactor = altHeld ? altAlpha : 1.0f;
    // The easing ends at 150 ms, and the extra 20 ms leave room for one more 16 ms tick to paint
    // the final state.
    const bool fading = ! reduced && t - openedAt < 170.0;
    if (fading)
        setAlpha (easeOutCubic ((float) ((t - openedAt) / 150.0)) * altFactor);
    else if (getAlpha() != altFactor)
        setAlpha (altFactor);
    if (fading || (! reduced && optionsOpenedAt > 0.0 && t - optionsOpenedAt < 150.0))
        repaintMenuArea();
}

//==============================================================================
void RadialNoteMenu::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (closing)
        return;
    const auto hit = hitRing (e.position);
    int target = -1;
    // Over a sector the wheel adjusts that sector; over the centre, gap or options it adjusts the
    // open one. With no such sector, or one that has no step callback, the event goes to the base
    // class.
    if (hit.kind == RingHit::sector)
        target = hit.index;
    else if (hit.kind == RingHit::centre || hit.kind == RingHit::gap || hit.kind == RingHit::option)
        target = openSectorIndex;
    if (target < 0 || ! model.sectors[(size_t) target].step)
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }
    if (wheel.isInertial)
        return;

    // Undoes a reversed scroll direction and uses whichever axis moved further, with the
    // horizontal one negated.
    float delta = (wheel.isReversed ? -1.0f : 1.0f)
                  * (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY);
    const double t = now();
    const bool continues = target == wheelSector && t - wheelLastAt < wheelGestureMs;
    if (! continues)
    {
        wheelRemainder = 0.0f;
        wheelChanged = false;
    }
    int steps = 0;
    if (wheel.isSmooth)
    {
        delta += wheelRemainder;
        // Each 0.05 of smooth scrolling is one step and the rest is carried over: 0.12 gives 2
        // steps and leaves 0.02. The 0.001 keeps a value just under a whole step through rounding
        // from being cut down.
        steps = (int) (delta / 0.05f + (delta < 0.0f ? -0.001f : 0.001f));
        wheelRemainder = delta - (float) steps * 0.05f;
    }
    else
        steps = delta > 0.0f ? 1 : (delta < 0.0f ? -1 : 0);
    wheelSector = target;
    wheelLastAt = t;
    if (steps == 0)
        return;

    if (model.isStillValid && ! model.isStillValid())
    {
        close (false);
        return;
    }
    auto step = model.sectors[(size_t) target].step;
    juce::Component::SafePointer<RadialNoteMenu> self (this);
    // At most four steps are applied per event and any surplus is dropped. The second argument is
    // true when this same gesture has already changed something.
    const bool changed = step (juce::jlimit (-4, 4, steps), continues && wheelChanged);
    if (self == nullptr)
        return;
    wheelChanged = wheelChanged || changed;
    refreshModel();
    if (! closing && changed)
    {
        const auto& sector = model.sectors[(size_t) target];
        announce (sector.value.isNotEmpty() ? sector.label + " " + sector.value
                                            : sector.label + " " + model.title + " " + model.subtitle);
    }
}

//==============================================================================
bool RadialNoteMenu::keyPressed (const juce::KeyPress& key)
{
    if (closing)
        return false;
    wheelSector = -1;
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Synthesised presses may carry only the key code of a printable key.
    const auto ch = key.getTextCharacter() != 0 ? key.getTextCharacter()
                                                : (code > 32 && code < 127 ? (juce::juce_wchar) code : (juce::juce_wchar) 0);

    if (code == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && ! mods.isCommandDown())
    {
        if (openSectorIndex >= 0)
            backToTools();
        else
            close (true);
        return true;
    }
    if (code == juce::KeyPress::returnKey && mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && ! mods.isCommandDown())
    {
        const int s = openSectorIndex >= 0 ? openSectorIndex : focusedSector;
        if (s >= 0 && s < 8 && model.sectors[(size_t) s].activate)
            runAndClose (model.sectors[(size_t) s].activate);
        return true;
    }

    const auto finish = [this] {
        if (! closing)
        {
            announceFocus();
            updateTooltip();
            repaint();
        }
        return true;
    };

    // Indexed by sector, clockwise from the top, so '2' is the upper sector and 'r' the lower
    // left. Shift is not excluded, and letters are compared in lower case.
    static const juce::juce_wchar sectorKeys[] = { '2', '3', '4', '5', '9', 'r', '7', '6' };
    if (! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown() && ch > 32)
        for (int s = 0; s < 8; ++s)
            if (juce::CharacterFunctions::toLowerCase (ch) == sectorKeys[s])
            {
                keyboardNavigation = true;
                // Pressing the key of the open sector again activates the focused option. As
                // opening focuses an enabled default, pressing the key twice runs that default.
                if (s == openSectorIndex && focusedOption >= 0)
                    activateOption (s, focusedOption);
                else
                {
                    focusedSector = s;
                    focusedOption = -1;
                    if (! model.sectors[(size_t) s].options.empty())
                    {
                        dwellTarget = -1;
                        openSector (s, true);
                    }
                }
                return finish();
            }

    const bool arrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey
                       || code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    const bool tab = code == juce::KeyPress::tabKey;
    if (arrow || tab)
    {
        keyboardNavigation = true;
        if (openSectorIndex >= 0 && optionsOpen)
        {
            const int count = (int) model.sectors[(size_t) openSectorIndex].options.size();
            if (count > 0)
            {
                if (arrow)
                {
                    const bool upRight = code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey;
                    const bool reversed = optionsReversed[(size_t) openSectorIndex];
                    // Option indices grow clockwise, which leads right above the centre and left
                    // below it. Flipping the step for a reversed arc makes the arrow move the way
                    // it points. Arrows stop at the ends, whereas Tab wraps round.
                    const int step = (upRight != reversed) ? 1 : -1;
                    if (focusedOption >= 0)
                        focusedOption = juce::jlimit (0, count - 1, focusedOption + step);
                    else
                        focusedOption = step < 0 ? (count - 1) / 2 : count / 2;
                }
                else if (mods.isShiftDown())
                    focusedOption = focusedOption >= 0 ? (focusedOption + count - 1) % count : count - 1;
                else
                    focusedOption = focusedOption >= 0 ? (focusedOption + 1) % count : 0;
            }
        }
        else
        {
            if (arrow)
            {
                const int target = code == juce::KeyPress::upKey ? 0 : code == juce::KeyPress::rightKey ? 2
                                   : code == juce::KeyPress::downKey                                    ? 4
                                                                                                        : 6;
                if (focusedSector < 0)
                    focusedSector = target;
                else
                {
                    // Clockwise distance to the arrow's direction. From sector 7, Right (2) gives
                    // 3, so focus steps clockwise to 0; from sector 5 it gives 5, so it steps back
                    // to 4. The opposite sector, at distance 4, is reached in one jump.
                    const int g = ((target - focusedSector) % 8 + 8) % 8;
                    if (g == 4)
                        focusedSector = target;
                    else if (g >= 1 && g <= 3)
                        focusedSector = (focusedSector + 1) % 8;
                    else if (g >= 5)
                        focusedSector = (focusedSector + 7) % 8;
                }
            }
            else if (focusedSector < 0)
                focusedSector = 0;
            else
                focusedSector = (focusedSector + (mods.isShiftDown() ? 7 : 1)) % 8;
            focusedOption = -1;
        }
        updatePreview (false);
        return finish();
    }

    if (code == juce::KeyPress::returnKey && ! mods.isAnyModifierKeyDown())
    {
        keyboardNavigation = true;
        if (openSectorIndex >= 0 && focusedOption >= 0)
            activateOption (openSectorIndex, focusedOption);
        else if (focusedSector >= 0 && focusedSector < 8)
        {
            const auto& sector = model.sectors[(size_t) focusedSector];
            if (sector.options.empty())
            {
                if (sector.activate)
                    runAndClose (sector.activate);
            }
            else
            {
                openSector (focusedSector, true);
                const auto& options = model.sectors[(size_t) focusedSector].options;
                // Opening leaves the focus on an enabled default or on nothing. The search then
                // takes the first enabled option from there, falling back to 0 when none is
                // enabled, so a second Return acts on a visible focus.
                const int start = focusedOption >= 0 ? focusedOption : 0;
                int chosen = -1;
                for (int o = start; o < (int) options.size() && chosen < 0; ++o)
                    if (options[(size_t) o].enabled)
                        chosen = o;
                focusedOption = chosen >= 0 ? chosen : 0;
            }
        }
        else if (openSectorIndex < 0)
        {
            if (const int r = repeatOption(); r >= 0)
                activateOption (model.initialSector, r);
        }
        return finish();
    }

    // Shortcuts and non-printing keys still reach the host while the menu has focus. Other
    // printable keys are swallowed by the final return, so plain typing does not act on the host.
    if (mods.isCtrlDown() || mods.isCommandDown() || ch <= 32)
    {
        if (auto* h = host)
            return h->keyPressed (key);
        return false;
    }
    return true;
}

//==============================================================================
void RadialNoteMenu::OutsideClicks::mouseDown (const juce::MouseEvent& e)
{
    if (! menu.outsideClicksArmed || menu.closing)
        return;
    auto* c = e.eventComponent;
    // The desktop reports clicks on the menu as well, and those are left to its own mouseDown(),
    // which knows the rings.
    if (c != &menu && ! menu.isParentOf (c))
        menu.close (true);
}

void RadialNoteMenu::componentMovedOrResized (juce::Component&, bool moved, bool resized)
{
    if (closing || ! (moved || resized))
        return;
    // The anchor is relative to the host, so this moves the centre along with it. The arc depends
    // on the new centre, scale and bounds and is therefore laid out afterwards.
    updateLayout();
    if (openSectorIndex >= 0)
        layoutOptionArc (openSectorIndex);
    repaint();
}

// Called for the host and for its parent; hiding either closes the menu without a fade.
void RadialNoteMenu::componentVisibilityChanged (juce::Component& c)
{
    if (! c.isVisible())
        close (false);
}
} // namespace quillo::ui
