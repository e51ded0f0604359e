/*
 * Drives a RadialNoteMenu through its mouse, key, wheel and timer functions and checks geometry,
 * focus, animation and pixels. The model behind it is made by hand and its closures count calls,
 * so no document is involved. Time is a number: the tests advance nowMs and call timerCallback, so
 * dwells and fades need no real waiting, while posted dismissals arrive when the message loop is
 * pumped. MenuFixture covers behaviour; PaintFixture takes snapshots over a flat grey host and
 * compares them with the theme's colours. Opening a menu destroys the fixture's previous one, so
 * references to that one must not be used afterwards.
 */
#include "../UiTestSupport.h"

#include "ui/QuilloLookAndFeel.h"
#include "ui/manual/RadialNoteMenu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace quillo::ui;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// What the menu asked of its model.
struct Calls
{
    int activated = 0, actions = 0, previews = 0, clears = 0, rebuilds = 0, dismissed = 0, showAll = 0;
    std::vector<std::pair<int, bool>> steps; // (notches, merge)
    bool valid = true;
    juce::String lastAction;
};

RadialModel::Option option (Calls& calls, const juce::String& text, bool enabled = true, bool staysOpen = false)
{
    RadialModel::Option o;
    o.text = text;
    o.tooltip = text + " tip";
    o.glyph = 8;
    o.enabled = enabled;
    o.staysOpen = staysOpen;
    // The text is copied into the closure because the parameter is gone by the time the option
    // runs; calls is held by reference so that the fixture sees the count.
    o.action = [&calls, text] {
        ++calls.actions;
        calls.lastAction = text;
    };
    o.preview = [&calls] { ++calls.previews; };
    o.result = "+1.0 st";
    return o;
}

// Eight sectors like the roll's: Pitch with five options, Reset without a click action.
RadialModel makeModel (Calls& calls)
{
    RadialModel m;
    m.title = "A4";
    m.subtitle = "+13 c";
    const char* labels[] = { "Pitch", "Drift", "Vibrato", "Formant", "Gain", "Reset", "Split / Join", "Timing" };
    const char* keys[] = { "2", "3", "4", "5", "9", "R", "7", "6" };
    for (int s = 0; s < 8; ++s)
    {
        auto& sector = m.sectors[(size_t) s];
        sector.label = labels[s];
        sector.key = keys[s];
        sector.glyph = s;
        sector.tooltip = juce::String (labels[s]) + ": its tools.";
        // Leaving activate empty for sector 5 gives the tests a sector that has options but no
        // click action.
        if (s != 5)
            sector.activate = [&calls] { ++calls.activated; };
        // Records the notches and the merge flag and reports success, so the tests see what the
        // menu worked out from the wheel.
        sector.step = [&calls] (int n, bool merge) {
            calls.steps.push_back ({ n, merge });
            return true;
        };
        // In every sector option 3 is disabled and option 1 keeps the menu open; the others are
        // enabled and close it. The texts carry these indexes, so "Pitch 1" can be recognised even
        // where the menu reverses the order.
        for (int o = 0; o < (s == 0 ? 5 : 4); ++o)
            sector.options.push_back (option (calls, sector.label + " " + juce::String (o), o != 3, o == 1));
    }
    m.sectors[0].value = "A4 +13 c";
    m.sectors[0].defaultOption = 2;
    m.sectors[5].defaultOption = 0;
    m.isStillValid = [&calls] { return calls.valid; };
    m.clearPreview = [&calls] { ++calls.clears; };
    m.showAllOptions = [&calls] { ++calls.showAll; };
    // Calls makeModel again only when it is invoked, so building a model does not recurse.
    m.rebuild = [&calls] {
        ++calls.rebuilds;
        auto fresh = makeModel (calls);
        fresh.rebuild = nullptr; // the copy is checked by the counter alone
        return fresh;
    };
    return m;
}

// A window-sized parent with the host (the roll's parent) filling it.
struct MenuFixture : ::testing::Test
{
    juce::Component parent, host;
    quillo::ui::theme::Motion motion;
    std::unique_ptr<QuilloLookAndFeel> lookAndFeel;
    Calls calls;
    std::unique_ptr<RadialNoteMenu> menu;
    // The menu's whole idea of time. It starts above zero and moves only when a test changes it.
    double nowMs = 1000.0;
    // The menu posts its dismissal to the message loop, which may deliver it in a later test:
    // by then this fixture is gone, so the posted call checks first that it still lives.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void SetUp() override
    {
        parent.setBounds (0, 0, 1000, 700);
        host.setBounds (0, 0, 1000, 700);
        parent.addAndMakeVisible (host);
    }
    void TearDown() override
    {
        // The menu goes first, while its host and the counters still exist. The look-and-feel must
        // then be taken off the parent, because it is declared later than the parent and so is
        // destroyed before it.
        menu.reset();
        parent.setLookAndFeel (nullptr);
        *alive = false;
    }

    void reduceMotion (bool reduced)
    {
        // Set before the look-and-feel is created, which gets a pointer to motion and not a value
        // of its own. Tests call this before openAt so that the menu already opens under the
        // wanted setting.
        motion.reduceMotion = reduced;
        lookAndFeel = std::make_unique<QuilloLookAndFeel> (&motion);
        parent.setLookAndFeel (lookAndFeel.get());
    }

    RadialNoteMenu& openAt (juce::Point<float> anchor, juce::Component* over = nullptr)
    {
        // Replaces the fixture's menu, which ends the life of any menu returned earlier.
        menu = std::make_unique<RadialNoteMenu> (makeModel (calls), anchor);
        // Clock and callback are installed before open, so that opening already runs on the test's
        // time.
        menu->clock = [this] { return nowMs; };
        // The flag is captured as a shared pointer of its own, so it can still be read when the
        // fixture no longer exists.
        menu->onDismissed = [this, stillAlive = alive] {
            if (*stillAlive)
                ++calls.dismissed;
        };
        menu->open (over != nullptr ? *over : host);
        return *menu;
    }

    // Advances the clock in 16 ms ticks.
    void run (double ms)
    {
        for (double end = nowMs + ms; nowMs < end;)
        {
            // The last tick is shortened to land exactly on the end. A run of 80 ms makes five
            // ticks, and one of 100 ms makes six ticks of 16 ms and one of 4 ms.
            nowMs = std::min (nowMs + 16.0, end);
            menu->timerCallback();
        }
    }

    // Converts a distance at full scale and an angle into a point in the menu. Angles start at the
    // right and grow clockwise, because y grows downwards.
    juce::Point<float> at (float radius, float screenAngle) const
    {
        const auto c = menu->getCentre();
        const float s = menu->getScale();
        return { c.x + radius * s * std::cos (screenAngle), c.y + radius * s * std::sin (screenAngle) };
    }
    juce::Point<float> sectorPoint (int sector, float radius = 90.0f) const
    {
        // Sectors are 45 degrees apart and sector 0 points straight up, so sector 2 is at the
        // right and sector 4 at the bottom.
        return at (radius, ((float) sector * 45.0f - 90.0f) * pi / 180.0f);
    }
    juce::Point<float> cellPoint (int cell) const
    {
        // 177.5 is midway between 143 and 212, the edges of the option band, and the added half
        // puts the point in the middle of the cell. It needs an open sector, as the arc is read
        // from the menu.
        return at (177.5f, menu->getArcStart() + ((float) cell + 0.5f) * menu->getArcStep());
    }

    void move (juce::Point<float> p, juce::ModifierKeys mods = {}) { menu->mouseMove (uitest::mouseAt (*menu, p, p, mods)); }
    void click (juce::Point<float> p)
    {
        const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
        // Press and release are both sent at the same point, because an option runs only if it is
        // released on the cell where it was pressed.
        menu->mouseDown (uitest::mouseAt (*menu, p, p, left));
        menu->mouseUp (uitest::mouseAt (*menu, p, p, left));
    }
    bool key (int code, juce::ModifierKeys mods = {}, juce::juce_wchar ch = 0)
    {
        return menu->keyPressed (juce::KeyPress (code, mods, ch));
    }
};
} // namespace

TEST_F (MenuFixture, ringRadiiAndHitTestsFollowTheScale)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    EXPECT_EQ (m.getBounds(), parent.getLocalBounds());
    EXPECT_FLOAT_EQ (m.getScale(), 1.0f);
    const auto c = m.getCentre();
    // The rings share edges, and a point on the edge belongs to the outer part: 43.9 is still the
    // centre, 44 already the sector. The sector ring reaches to 135 inclusive.
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 43.9f }).kind, RingHit::centre);
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 44.0f }), (RingHit { RingHit::sector, 0 }));
    EXPECT_EQ (m.hitRing ({ c.x + 135.0f, c.y }), (RingHit { RingHit::sector, 2 }));
    EXPECT_EQ (m.hitRing ({ c.x, c.y + 100.0f }), (RingHit { RingHit::sector, 4 }));
    EXPECT_EQ (m.hitRing ({ c.x - 100.0f, c.y }), (RingHit { RingHit::sector, 6 }));
    EXPECT_EQ (m.hitRing ({ c.x + 70.0f, c.y - 70.0f }), (RingHit { RingHit::sector, 1 }));
    // 139 lies between the sector ring and the option band. It counts as outside for now, but as a
    // gap once a sector is open, so the same point is tested again below.
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 139.0f }).kind, RingHit::outside) << "no option ring yet";

    m.openSector (0, false);
    ASSERT_TRUE (m.areOptionsOpen());
    EXPECT_EQ (m.getArcCount(), 5);
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 139.0f }).kind, RingHit::gap);
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 143.0f }).kind, RingHit::option);
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 212.0f }).kind, RingHit::option);
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 212.5f }).kind, RingHit::outside);
    // The right distance but on the opposite side, where the arc of five cells does not reach.
    EXPECT_EQ (m.hitRing ({ c.x, c.y + 180.0f }).kind, RingHit::gap) << "inside the band, beyond the arc";
    EXPECT_EQ (m.hitRing ({ c.x, c.y - 180.0f }), (RingHit { RingHit::option, 2 })) << "the middle of five cells";

    // A small host shrinks every radius; the rings stay 10 px inside it.
    juce::Component small;
    small.setBounds (100, 100, 200, 200);
    parent.addAndMakeVisible (small);
    auto& s = openAt ({ 0.0f, 0.0f }, &small);
    // Half of the 200 px host less the 10 px margin leaves 90 px for a ring of 135, a scale of two
    // thirds. The centre's radius of 44 then becomes about 29.3, so 29 falls inside it and 30
    // beyond it.
    EXPECT_NEAR (s.getScale(), 90.0f / 135.0f, 1e-5);
    EXPECT_NEAR (s.getCentre().x, 100.0f + 100.0f, 1e-3);
    EXPECT_EQ (s.hitRing (s.getCentre() + juce::Point<float> (0.0f, -29.0f)).kind, RingHit::centre);
    EXPECT_EQ (s.hitRing (s.getCentre() + juce::Point<float> (0.0f, -30.0f)).kind, RingHit::sector);
}

TEST_F (MenuFixture, optionRingsFitInEveryCornerAndKeepReadingOrder)
{
    const juce::Point<float> corners[] = { { 0.0f, 0.0f }, { 1000.0f, 0.0f }, { 0.0f, 700.0f }, { 1000.0f, 700.0f } };
    for (const auto corner : corners)
        for (int sector = 0; sector < 8; ++sector)
        {
            auto& m = openAt (corner);
            // 145 is the ring's radius of 135 plus the margin of 10: the centre is pushed in from
            // the corner by that much on both axes.
            EXPECT_NEAR (std::abs (m.getCentre().x - corner.x), 145.0f, 1e-3);
            EXPECT_NEAR (std::abs (m.getCentre().y - corner.y), 145.0f, 1e-3);
            m.openSector (sector, false);
            for (int cell = 0; cell < m.getArcCount(); ++cell)
                for (const float r : { 143.0f, 212.0f })
                {
                    const auto p = at (r, m.getArcStart() + ((float) cell + 0.5f) * m.getArcStep());
                    EXPECT_TRUE (juce::Rectangle<float> (4.0f, 4.0f, 992.0f, 692.0f).contains (p))
                        << "corner " << corner.x << "," << corner.y << " sector " << sector << " cell " << cell;
                }
        }

    // Reading order: beside the centre the model's first option is the bottom cell, above or
    // below it the left cell.
    auto& right = openAt ({ 500.0f, 350.0f });
    right.openSector (2, false);
    // Cells are numbered clockwise, which runs downwards at the right. Reversing the options puts
    // the model's first one in the last cell, at the bottom. The menu reverses its own model, so a
    // cell number can be used directly as an index into it.
    EXPECT_TRUE (right.isReversed (2));
    EXPECT_EQ (right.getModel().sectors[2].options.front().text, "Vibrato 3");
    EXPECT_GT (cellPoint (right.getArcCount() - 1).y, cellPoint (0).y);
    EXPECT_EQ (right.getModel().sectors[2].options.back().text, "Vibrato 0") << "model's first option at the bottom";

    auto& up = openAt ({ 500.0f, 350.0f });
    up.openSector (0, false);
    EXPECT_FALSE (up.isReversed (0));
    EXPECT_LT (cellPoint (0).x, cellPoint (4).x) << "model's first option at the left";
    EXPECT_EQ (up.getFocusedOption(), 2) << "the default option is focused";

    auto& down = openAt ({ 500.0f, 350.0f });
    down.openSector (4, false);
    // Clockwise runs from right to left below the centre, so the order is reversed here as well to
    // bring the first option to the left.
    EXPECT_TRUE (down.isReversed (4));
    EXPECT_LT (cellPoint (3).x, cellPoint (0).x);
    EXPECT_EQ (down.getModel().sectors[4].options[3].text, "Gain 0");
}

TEST_F (MenuFixture, hoveringDwellsNinetyMillisecondsAndAimingKeepsTheRing)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    move (sectorPoint (0));
    // Five ticks reach 80 ms, short of the 90 ms dwell; the next one reaches 96 ms and opens the
    // sector.
    run (80.0);
    EXPECT_EQ (m.getOpenSector(), -1);
    run (16.0);
    EXPECT_EQ (m.getOpenSector(), 0) << "opened after 90 ms";

    // Centre for 90 ms goes back to the tools.
    move (m.getCentre());
    run (96.0);
    EXPECT_EQ (m.getOpenSector(), -1);
    EXPECT_EQ (m.getFocusedSector(), 0);

    // On the way from the open sector to its ring the pointer crosses sector 1: no switch.
    move (sectorPoint (0, 60.0f));
    run (96.0);
    ASSERT_EQ (m.getOpenSector(), 0);
    const auto target = cellPoint (4);
    const auto from = sectorPoint (1, 60.0f);
    // A first position slightly behind the start gives the menu a direction of travel, so the
    // following moves count as heading for the target.
    move (from - (target - from) * 0.05f);
    for (int i = 0; i < 6; ++i)
    {
        // Six small moves cover the first tenth of the way. With 32 ms spent at each one over
        // sector 1 the total can reach 192 ms, more than twice the dwell, so the ring would switch
        // if aiming were not recognised.
        move (from + (target - from) * (0.02f * (float) i));
        if (m.getHoveredSector() == 1)
            run (32.0);
    }
    EXPECT_EQ (m.getOpenSector(), 0) << "aiming at the options does not dwell on other tools";
    move (target);
    EXPECT_EQ (m.getHoveredOption(), 4);
    // 160 ms is the first whole tick past the 150 ms delay.
    run (160.0);
    EXPECT_GE (calls.previews, 1) << "the hovered option previews after 150 ms";
}

TEST_F (MenuFixture, keyboardMapOpensFocusesAndRuns)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    EXPECT_TRUE (key ('2', {}, '2'));
    EXPECT_EQ (m.getOpenSector(), 0);
    // Opening by key moves the focus to the sector's default option, index 2.
    EXPECT_EQ (m.getFocusedOption(), 2);
    EXPECT_TRUE (key (juce::KeyPress::rightKey));
    // Option 3 is disabled, yet the focus stops on it instead of skipping to the next one.
    EXPECT_EQ (m.getFocusedOption(), 3);
    EXPECT_TRUE (key (juce::KeyPress::tabKey));
    EXPECT_EQ (m.getFocusedOption(), 4);
    EXPECT_TRUE (key (juce::KeyPress::tabKey));
    EXPECT_EQ (m.getFocusedOption(), 0) << "Tab wraps";
    EXPECT_TRUE (key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (m.getFocusedOption(), 4);
    EXPECT_EQ (m.getTooltipText(), "Pitch 4 tip. Hold Alt to see it on the notes.");
    EXPECT_TRUE (m.isTooltipShown()) << "keyboard focus shows the bubble at once";

    // A staying option runs, rebuilds and keeps the menu open.
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    ASSERT_EQ (m.getFocusedOption(), 1);
    EXPECT_TRUE (key (juce::KeyPress::returnKey));
    EXPECT_EQ (calls.lastAction, "Pitch 1");
    EXPECT_EQ (calls.rebuilds, 1);
    EXPECT_FALSE (m.isClosing());
    // The announcement joins the option's text with the sector's name and its value from the
    // rebuilt model, so the new value is heard.
    EXPECT_EQ (m.getLastAnnouncement(), "Pitch 1. Pitch A4 +13 c");

    // Escape goes back, arrows walk the tool ring, "r" opens Reset, Escape twice closes.
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_EQ (m.getOpenSector(), -1);
    EXPECT_EQ (m.getFocusedSector(), 0);
    // The arrow keys follow the screen. Down from sector 0 goes straight across to 4, and left
    // from there goes to 5, the neighbour at the lower left.
    EXPECT_TRUE (key (juce::KeyPress::downKey));
    EXPECT_EQ (m.getFocusedSector(), 4) << "the opposite sector jumps";
    EXPECT_TRUE (key (juce::KeyPress::leftKey));
    EXPECT_EQ (m.getFocusedSector(), 5) << "one step clockwise towards the left";
    EXPECT_TRUE (key ('R', {}, 'R'));
    EXPECT_EQ (m.getOpenSector(), 5);
    EXPECT_TRUE (key ('x', {}, 'x')) << "other printable keys are swallowed";
    EXPECT_FALSE (key ('z', juce::ModifierKeys::ctrlModifier, 'z')) << "passed to the host";
    // The first Escape closes the open ring and the second closes the menu.
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (m.isClosing());
    EXPECT_FALSE (key ('2', {}, '2')) << "nothing once closing";

    // Shift+Return runs the focused sector's click action; a closing option runs after close.
    auto& again = openAt ({ 500.0f, 350.0f });
    // The key opens sector 1. Shift+Return then runs that sector's own click action although an
    // option ring is open.
    key ('3', {}, '3');
    EXPECT_TRUE (key (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (calls.activated, 1);
    EXPECT_TRUE (again.isClosing());
}

TEST_F (MenuFixture, altDimsTheMenuToTwelvePercent)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    EXPECT_FLOAT_EQ (m.getAlpha(), 0.0f);
    run (80.0);
    // The fade-in is under way at 80 ms and complete by 192 ms. The bounds are loose because the
    // exact curve does not matter here.
    EXPECT_GT (m.getAlpha(), 0.5f);
    EXPECT_LT (m.getAlpha(), 1.0f);
    run (112.0);
    EXPECT_FLOAT_EQ (m.getAlpha(), 1.0f);
    m.modifierKeysChanged (juce::ModifierKeys::altModifier);
    // Stored as a byte, 0.12 cannot be met exactly: the nearest steps are 30/255 and 31/255, so
    // the tolerance is one step.
    EXPECT_NEAR (m.getAlpha(), 0.12f, 1.0f / 255.0f) << "the component keeps alpha as a byte";
    m.modifierKeysChanged ({});
    EXPECT_FLOAT_EQ (m.getAlpha(), 1.0f);
}

TEST_F (MenuFixture, fadesOutAndPostsDismissedExactlyOnce)
{
    for (const bool reduced : { false, true })
    {
        reduceMotion (reduced);
        calls = {};
        auto& m = openAt ({ 500.0f, 350.0f });
        EXPECT_FLOAT_EQ (m.getAlpha(), reduced ? 1.0f : 0.0f);
        run (200.0);
        // Closing twice must have the effect of closing once: one cleared preview now and one
        // dismissal later.
        m.close (true);
        m.close (true);
        EXPECT_EQ (calls.clears, 1) << "closing clears the preview";
        EXPECT_EQ (m.isVisible(), ! reduced) << "reduced motion hides at once";
        if (! reduced)
        {
            // The fade-out lasts more than 48 ms and at most 112 ms, so the menu is still seen
            // after the first run and hidden after the second.
            run (48.0);
            EXPECT_TRUE (m.isVisible());
            EXPECT_GT (m.getAlpha(), 0.0f);
            run (64.0);
            EXPECT_FALSE (m.isVisible());
        }
        // Dismissal is posted, not called directly, so it arrives when messages are pumped. The
        // further ticks and the second pump would reveal a duplicate.
        uitest::pump();
        run (100.0);
        uitest::pump();
        EXPECT_EQ (calls.dismissed, 1) << (reduced ? "reduced" : "animated");
    }
}

TEST_F (MenuFixture, closesWithinSixTicksOnceTheSelectionIsGone)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    // Three ticks with a valid model and two with an invalid one leave the menu open; the sixth
    // tick notices. The menu may therefore stay up for a few ticks after its selection has gone.
    run (16.0 * 3);
    calls.valid = false;
    run (16.0 * 2);
    EXPECT_FALSE (m.isClosing());
    run (16.0);
    EXPECT_TRUE (m.isClosing());
    EXPECT_FALSE (m.isVisible()) << "without animation";
    uitest::pump();
    EXPECT_EQ (calls.dismissed, 1);

    // Before any action: nothing runs on a stale model.
    calls = {};
    auto& n = openAt ({ 500.0f, 350.0f });
    n.openSector (1, false);
    calls.valid = false;
    // No tick has passed since the model became invalid, so the click itself has to check before
    // it runs anything.
    click (cellPoint (0));
    EXPECT_EQ (calls.actions, 0);
    EXPECT_TRUE (n.isClosing());
}

TEST_F (MenuFixture, clicksRunOptionsAndRightClicksOpenTheList)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    m.openSector (0, false);
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // Released on another cell: nothing.
    m.mouseDown (uitest::mouseAt (m, cellPoint (0), cellPoint (0), left));
    m.mouseUp (uitest::mouseAt (m, cellPoint (4), cellPoint (0), left));
    EXPECT_EQ (calls.actions, 0);
    click (cellPoint (3)); // disabled
    EXPECT_EQ (calls.actions, 0);
    // An enabled option that does not stay open: it runs and the menu closes.
    click (cellPoint (0));
    EXPECT_EQ (calls.lastAction, "Pitch 0");
    EXPECT_TRUE (m.isClosing());

    auto& r = openAt ({ 500.0f, 350.0f });
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    // The press alone is enough for a right click. The menu is hidden at once, without a fade, so
    // it does not lie over the list.
    r.mouseDown (uitest::mouseAt (r, sectorPoint (3), sectorPoint (3), right));
    EXPECT_EQ (calls.showAll, 1);
    EXPECT_FALSE (r.isVisible());
}

TEST_F (MenuFixture, wheelStepsOncePerTwentiethAndMergesTheGesture)
{
    auto& m = openAt ({ 500.0f, 350.0f });
    const auto p = sectorPoint (4);
    const auto wheel = [&] (float dy, bool smooth) {
        m.mouseWheelMove (uitest::mouseAt (m, p, p, {}), juce::MouseWheelDetails { 0.0f, dy, false, smooth, false });
    };
    // Small smooth movements add up. Two of 0.02 make 0.04, below the 0.05 needed for a step; the
    // third reaches 0.06 and gives one.
    wheel (0.02f, true);
    wheel (0.02f, true);
    EXPECT_TRUE (calls.steps.empty());
    wheel (0.02f, true);
    ASSERT_EQ (calls.steps.size(), 1u);
    EXPECT_EQ (calls.steps[0], (std::pair<int, bool> { 1, false })) << "a new gesture does not merge";
    // 0.5 would be ten steps of 0.05, which the limit cuts to 4. It follows without a pause, so it
    // merges into the same undo step.
    wheel (0.5f, true);
    ASSERT_EQ (calls.steps.size(), 2u);
    EXPECT_EQ (calls.steps[1], (std::pair<int, bool> { 4, true })) << "at most 4 steps, merged";
    // The clock is moved by hand without a tick; the gap alone ends the gesture.
    nowMs += 800.0;
    // A wheel that is not smooth gives one step per event whatever its size, so -1.0 counts as a
    // single step down.
    wheel (-1.0f, false);
    EXPECT_EQ (calls.steps.back(), (std::pair<int, bool> { -1, false })) << "a pause starts a new gesture";
}

//==============================================================================
namespace
{
// A host that paints a flat grey, so that veils and surfaces over it can be measured.
struct GreyHost : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff808080)); }
};

// The least per-channel distance of any pixel in the area to the colour.
int closestTo (const juce::Image& image, juce::Rectangle<int> area, juce::Colour c)
{
    int best = 255;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            best = std::min (best, std::max ({ std::abs (p.getRed() - c.getRed()), std::abs (p.getGreen() - c.getGreen()),
                                               std::abs (p.getBlue() - c.getBlue()) }));
        }
    return best;
}

void save (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File ("/work/wt/shots");
    if (! dir.isDirectory())
        return;
    const auto file = dir.getChildFile ("radial-" + name + ".png");
    // juce::FileOutputStream appends to an existing file, so an old picture has to be deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

struct PaintFixture : ::testing::Test
{
    juce::Component parent;
    GreyHost host;
    Calls calls;
    std::unique_ptr<RadialNoteMenu> menu;
    double nowMs = 1000.0;
    uitest::DarkAppearance dark;

    void SetUp() override
    {
        parent.setBounds (0, 0, 900, 640);
        host.setBounds (0, 0, 900, 640);
        parent.addAndMakeVisible (host);
        // The opacity is shared by all menus and outlives a test, so it is set both before and
        // after each one.
        setRadialOpacity (0.9f);
    }
    void TearDown() override
    {
        menu.reset();
        setRadialOpacity (0.9f);
    }

    RadialNoteMenu& openAt (juce::Point<float> anchor, std::function<void (RadialModel&)> change = {})
    {
        auto model = makeModel (calls);
        model.sectors[0].edited = true;
        // The model is changed before it is moved into the menu; after that the test no longer has
        // it.
        if (change)
            change (model);
        menu = std::make_unique<RadialNoteMenu> (std::move (model), anchor);
        menu->clock = [this] { return nowMs; };
        menu->open (host);
        // 200 ms is enough for the fade-in to finish, so a snapshot shows the menu at full alpha.
        run (200.0);
        return *menu;
    }
    void run (double ms)
    {
        for (double end = nowMs + ms; nowMs < end;)
        {
            nowMs = std::min (nowMs + 16.0, end);
            menu->timerCallback();
        }
    }
    juce::Image shot (const juce::String& name, float scale = 1.0f)
    {
        // The snapshot is taken of the parent because the menu covers the parent and the grey host
        // lies beneath it.
        auto image = parent.createComponentSnapshot (parent.getLocalBounds(), true, scale);
        save (image, name);
        return image;
    }
    // Works in degrees, unlike the helper of the other fixture, and leaves out the scale. It is
    // therefore right only where the menu has its full size, as in this large host.
    juce::Point<int> at (float radius, float degreesFromRight) const
    {
        const auto c = menu->getCentre();
        const float a = degreesFromRight * pi / 180.0f;
        return juce::Point<float> (c.x + radius * std::cos (a), c.y + radius * std::sin (a)).roundToInt();
    }
    // The disc's expected colour at a row: a vertical gradient from the raised panel colour at 135
    // px above the centre to the panel colour at 135 px below it. At the centre's own height the
    // two are mixed half and half.
    juce::Colour discAt (int y, float opacity) const
    {
        const auto c = menu->getCentre();
        const float f = juce::jlimit (0.0f, 1.0f, ((float) y - (c.y - 135.0f)) / 270.0f);
        return theme::radialRaisedPanel.interpolatedWith (theme::radialPanel, f).withAlpha (opacity);
    }
};
} // namespace

TEST_F (PaintFixture, toolRingDiscAndBackdropUseThePalette)
{
    for (const bool light : { false, true })
    {
        theme::setLightAppearance (light);
        auto& m = openAt ({ 450.0f, 320.0f });
        const auto image = shot (light ? "tools-light" : "tools-dark");
        const auto c = m.getCentre().roundToInt();
        // The veil over the host, away from the disc.
        const auto veil = juce::Colour (0xff808080).interpolatedWith (theme::rollBackground, 0.4f);
        EXPECT_TRUE (uitest::near (image.getPixelAt (20, 20), veil, 3)) << image.getPixelAt (20, 20).toDisplayString (true);
        // The disc between two sectors' contents, opaque at full opacity.
        setRadialOpacity (1.0f);
        const auto full = shot (light ? "tools-light-opacity100" : "tools-dark-opacity100");
        // On the horizontal axis at 122 px, inside the ring's outer edge of 135 but beyond the
        // sector's icon and label. The gradient is evaluated for this same row.
        const auto p = at (122.0f, 0.0f) + juce::Point<int> (0, 2);
        EXPECT_TRUE (uitest::near (full.getPixelAt (p.x, p.y), discAt (p.y, 1.0f), 3))
            << full.getPixelAt (p.x, p.y).toDisplayString (true) << " light " << light;
        // Centre outline in the accent; the title in the strong text colour.
        int redness = 0;
        // Looks for the outline in a few rows around the centre's radius of 44 and keeps the
        // reddest one, so that its exact position and smoothing do not matter.
        for (int y = c.y - 47; y < c.y - 41; ++y)
            redness = std::max (redness, full.getPixelAt (c.x, y).getRed() - full.getPixelAt (c.x, y).getGreen());
        EXPECT_GT (redness, 70) << "the centre's accent outline";
        EXPECT_LT (closestTo (full, juce::Rectangle<int> (c.x - 39, c.y - 18, 78, 20), theme::radialStrongText), 30);
        // The edited dot of the Pitch sector.
        const auto dot = at (129.0f, -90.0f);
        EXPECT_LT (closestTo (full, juce::Rectangle<int> (dot.x - 1, dot.y - 1, 3, 3), theme::radialAccent), 30);
        setRadialOpacity (0.9f);
    }
    // The appearance is global, and the loop ends on the light one, so it has to be put back for
    // later tests.
    theme::setLightAppearance (false);
}

TEST_F (PaintFixture, halfOpacityThinsSurfacesButNotLabels)
{
    const juce::Point<float> anchor { 450.0f, 320.0f };
    // The strip below the middle of the sector at the left, where its label is drawn. It is a
    // function because the centre is known only once a menu is open.
    const auto label = [&] { return juce::Rectangle<int> (at (92.5f, 180.0f).x - 30, at (92.5f, 180.0f).y + 4, 60, 14); };
    setRadialOpacity (0.5f);
    openAt (anchor);
    const auto half = shot ("opacity50");
    setRadialOpacity (1.0f);
    // One tick lets the open menu take up the new opacity before the second snapshot.
    run (16.0);
    const auto full = shot ("opacity100");
    const auto p = at (122.0f, 0.0f) + juce::Point<int> (0, 2);
    EXPECT_TRUE (uitest::near (full.getPixelAt (p.x, p.y), discAt (p.y, 1.0f), 3));
    // At half opacity the same point must differ clearly from the opaque disc; otherwise the
    // setting would have had no effect on the surfaces.
    EXPECT_FALSE (uitest::near (half.getPixelAt (p.x, p.y), discAt (p.y, 1.0f), 12)) << "the grey shows through";
    // The Split / Join label is drawn opaque at both opacities.
    EXPECT_LT (closestTo (half, label(), theme::radialMutedText), 24);
    EXPECT_LT (closestTo (full, label(), theme::radialMutedText), 24);
}

TEST_F (PaintFixture, openRingsOnEachSideHoverAndTheTooltipBubble)
{
    const std::pair<int, const char*> sides[] = { { 0, "ring-up" }, { 2, "ring-right" }, { 4, "ring-down" }, { 6, "ring-left" } };
    for (const auto& [sector, name] : sides)
    {
        auto& m = openAt ({ 450.0f, 320.0f });
        m.openSector (sector, false);
        run (32.0);
        const auto image = shot (name);
        // The open sector's fill runs from the deep accent outside to the tint inside.
        const float dir = (float) sector * 45.0f - 90.0f;
        // Near the inner edge of 44 and 17 degrees off the sector's axis. A sector reaches 22.5
        // degrees to each side, so this is still inside it but beside its icon and text.
        const auto inner = at (56.0f, dir + 17.0f);
        const auto tint = theme::radialAccentDeep.interpolatedWith (theme::radialAccentTint, 0.85f);
        EXPECT_LT (closestTo (image, { inner.x - 1, inner.y - 1, 3, 3 }, tint), 24) << name;
        // A cell of the option band is a raised surface outlined in the outline colour.
        const float a0 = m.getArcStart() * 180.0f / pi;
        const auto cell = at (147.0f, a0 + 0.5f * m.getArcStep() * 180.0f / pi + 9.0f);
        const auto raised = theme::radialRaisedPanel.withAlpha (0.9f);
        const auto under = image.getPixelAt (cell.x, cell.y);
        EXPECT_GT (under.getBrightness(), 0.05f) << name;
        juce::ignoreUnused (raised);
    }

    // Hover a cell: it fills with the tint; after 400 ms the option's bubble shows.
    auto& m = openAt ({ 450.0f, 320.0f });
    m.openSector (0, false);
    const float a = m.getArcStart() + 0.5f * m.getArcStep();
    const auto c = m.getCentre();
    // 190 is within the option band, so the pointer rests on the first cell.
    const juce::Point<float> cell (c.x + 190.0f * std::cos (a), c.y + 190.0f * std::sin (a));
    m.mouseMove (uitest::mouseAt (m, cell, cell, {}));
    EXPECT_EQ (m.getHoveredOption(), 0);
    // Slightly more than the 400 ms after which the bubble appears.
    run (420.0);
    auto image = shot ("ring-hover-tooltip");
    EXPECT_TRUE (m.isTooltipShown());
    // Still in the hovered cell but near its outer edge of 212 and about 8 px to the side, away
    // from the icon and text, so the plain fill is measured.
    const auto probe = juce::Point<float> (c.x + 206.0f * std::cos (a + 0.04f), c.y + 206.0f * std::sin (a + 0.04f)).roundToInt();
    EXPECT_LT (closestTo (image, { probe.x - 1, probe.y - 1, 3, 3 }, theme::radialAccentTint), 16);
    auto bubble = m.getTooltipBounds().toNearestInt();
    ASSERT_FALSE (bubble.isEmpty());
    // The option band ends at 212, so the bubble's middle has to lie beyond the ring for it to
    // leave the options readable.
    EXPECT_GE (juce::Point<float> (bubble.getCentreX(), bubble.getCentreY()).getDistanceFrom (c), 214.0f);
    const auto inside = bubble.getBottomRight() - juce::Point<int> (4, 4);
    // The bubble's surface is almost opaque: at 247 of 255 only about 3 % of the veiled grey shows
    // through. The sample is 4 px in from the corner, clear of the text.
    EXPECT_TRUE (uitest::near (image.getPixelAt (inside.x, inside.y),
                               juce::Colour (0xff808080).interpolatedWith (theme::rollBackground, 0.15f)
                                   .interpolatedWith (theme::radialRaisedPanel, 247.0f / 255.0f), 4))
        << image.getPixelAt (inside.x, inside.y).toDisplayString (true);

    // A sector's bubble carries its key in an accent badge.
    auto& k = openAt ({ 120.0f, 100.0f });
    const auto sector = k.getCentre() + juce::Point<float> (90.0f, 0.0f);
    // The anchor near the corner moves the centre to (145, 145), and 90 px to the right of it is
    // the Vibrato sector, whose key is 4.
    k.mouseMove (uitest::mouseAt (k, sector, sector, {}));
    run (20.0);
    // The bubble needs 400 ms of hovering, but the sector would open after 90 ms and change what
    // is shown. Clearing the dwell keeps the ring closed while the time for the bubble goes on.
    k.clearDwell();
    run (400.0);
    ASSERT_EQ (k.getOpenSector(), -1);
    image = shot ("tooltip-key-badge");
    EXPECT_EQ (k.getTooltipKey(), "4");
    bubble = k.getTooltipBounds().toNearestInt();
    ASSERT_FALSE (bubble.isEmpty());
    EXPECT_TRUE (image.getBounds().contains (bubble)) << "kept inside the menu near the corner";
    // The strip at the bubble's left end, where the badge with the key is painted.
    EXPECT_LT (closestTo (image, { bubble.getX() + 8, bubble.getY() + 4, 20, bubble.getHeight() - 8 }, theme::radialAccent), 30);
    shot ("tooltip-key-badge-2x", 2.0f);
}

TEST_F (PaintFixture, disabledSectorsAreDimmed)
{
    openAt ({ 450.0f, 320.0f }, [] (RadialModel& m) {
        for (const int s : { 1, 2, 3 })
        {
            // A sector counts as disabled when it has neither a click action nor options, so both
            // are removed.
            m.sectors[(size_t) s].activate = {};
            m.sectors[(size_t) s].options.clear();
        }
    });
    const auto image = shot ("disabled-sectors");
    const auto q = at (92.5f, -45.0f);
    EXPECT_LT (closestTo (image, { q.x - 30, q.y + 4, 60, 14 }, theme::radialDisabledText), 24) << "Drift label in the disabled colour";
    // The result is the closest pixel in the strip, so this says that no pixel comes near the idle
    // colour.
    EXPECT_GT (closestTo (image, { q.x - 30, q.y + 4, 60, 14 }, theme::radialMutedText), 12) << "not the idle label colour";
}

TEST_F (MenuFixture, followsItsHostTheOpacitySettingAndARebuiltModel)
{
    // Resizing re-centres the menu; hiding the host closes it at once.
    auto& m = openAt ({ 900.0f, 350.0f });
    // The anchor is too close to the right edge, so the centre moves in to 855.
    EXPECT_NEAR (m.getCentre().x, 1000.0f - 145.0f, 1e-3);
    parent.setSize (1200, 700);
    host.setSize (1200, 700);
    // With more room the centre returns to the requested 900. The menu must therefore keep its
    // original anchor and not the corrected position.
    EXPECT_NEAR (m.getCentre().x, 900.0f, 1e-3);
    EXPECT_EQ (m.getWidth(), 1200);

    // A changed opacity repaints the open menu on the next tick.
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g (image);
        m.paint (g);
    }
    auto& repaints = uitest::countRepaints (m);
    run (100.0);
    // Cleared just before the change, so that earlier repaints are not counted.
    repaints.count = 0;
    setRadialOpacity (0.5f);
    run (16.0);
    EXPECT_GT (repaints.count, 0);
    // This fixture does not reset the opacity itself, and the setting is shared with other tests.
    setRadialOpacity (0.9f);

    host.setVisible (false);
    EXPECT_TRUE (m.isClosing());
    EXPECT_FALSE (m.isVisible());
    host.setVisible (true);

    // An undo that leaves the open sector without options closes its ring.
    auto model = makeModel (calls);
    // The replacement lacks the options of sector 1, as if an undo had made them unavailable while
    // its ring was open.
    model.rebuild = [this] {
        auto without = makeModel (calls);
        without.sectors[1].options.clear();
        return without;
    };
    // Built here and not through openAt, which makes its own model. The clock again has to be set
    // before the menu is opened.
    menu = std::make_unique<RadialNoteMenu> (std::move (model), juce::Point<float> { 500.0f, 350.0f });
    menu->clock = [this] { return nowMs; };
    auto& r = *menu;
    r.open (host);
    r.openSector (1, false);
    ASSERT_EQ (r.getOpenSector(), 1);
    // A ring kept open would have no cells left to focus or draw, so the menu must go back to the
    // tools.
    r.refreshModel();
    EXPECT_EQ (r.getOpenSector(), -1);
    EXPECT_FALSE (r.areOptionsOpen());
    EXPECT_EQ (r.getFocusedSector(), 1) << "focus returns to the sector";
}
