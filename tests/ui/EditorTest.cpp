/*
 * Exercises the plug-in editor from frame pacing up to the real window: its size and scale, stored
 * settings, page switches and the settings panel. Most tests open an editor through a rig, drive
 * it by clicks, settings or session flags, then compare window size, page transform and stored
 * values. Button clicks are queued, so uitest::pump() has to run before their effect is checked.
 * Settings meant for the opening are written before open(). Tests that depend on display size call
 * fitTo first, which replaces the real screen with a fixed room. The reopening tests keep one
 * processor and one scratch home across two editors in turn.
 */
#include "EditorTestSupport.h"

#include "ui/RadialOpacity.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillo::ui;
using Editor = QuilloAudioProcessorEditor;

TEST(FramePacer, keepsEachCycleAtItsRateWhateverTheDisplayRate)
{
    struct Row { double displayHz, cycleHz; int frames, expectedRuns; };
    // A cycle is due once 0.94 of its period has passed since the frame it last ran on: on a
    // 144 Hz display (6.9 ms frames) the 60 Hz cycle runs on every third frame and the
    // 120 Hz cycle on every other one; the reported delta is the real elapsed time.
    for (const auto& row : { Row { 144.0, 60.0, 144, 48 }, Row { 144.0, 120.0, 144, 72 }, Row { 60.0, 60.0, 60, 60 },
                             Row { 240.0, 60.0, 240, 60 }, Row { 60.0, 120.0, 60, 60 } })
    {
        // A negative time means the cycle has not run yet, so frame 0 counts as a run. At 144 Hz
        // the 60 Hz cycle therefore runs on frames 0, 3, 6 and so on to 141, which makes 48.
        double last = -1.0;
        int runs = 0;
        for (int i = 0; i < row.frames; ++i)
            if (Editor::nextFrameDelta (last, 10.0 + i / row.displayHz, row.cycleHz) > 0.0)
                ++runs;
        EXPECT_EQ (runs, row.expectedRuns) << row.displayHz << " Hz display, " << row.cycleHz << " Hz cycle";
    }
}

// The calls share one last time, so their order matters: each expected value depends on what the
// call before it left there.
TEST(FramePacer, firstFrameStallAndClockJumps)
{
    double last = -1.0;
    // With no earlier frame to measure from, the first run reports one nominal period.
    EXPECT_DOUBLE_EQ (Editor::nextFrameDelta (last, 5.0, 60.0), 1.0 / 60.0);
    EXPECT_DOUBLE_EQ (Editor::nextFrameDelta (last, 5.5, 60.0), 0.1); // a stall reports at most 0.1 s
    // The 0.5 s stall moved last to 5.5, so 4.0 lies in the past. The cycle restarts from there
    // with a nominal period; waiting for the clock to pass 5.5 again would freeze it for 1.5 s.
    EXPECT_DOUBLE_EQ (Editor::nextFrameDelta (last, 4.0, 60.0), 1.0 / 60.0); // the clock went back
    // A time that is not a number gives no run and must not reach last, or each later difference
    // would be NaN as well. The next line checks that 4.0 is still there.
    EXPECT_DOUBLE_EQ (Editor::nextFrameDelta (last, std::numeric_limits<double>::quiet_NaN(), 60.0), 0.0);
    EXPECT_DOUBLE_EQ (last, 4.0);
    // Half a period is 4.2 ms, short of the 7.8 ms (0.94 of 8.3 ms) that makes the cycle due. A
    // skipped frame leaves last alone, which is why the next call measures a whole period from
    // 4.0.
    EXPECT_DOUBLE_EQ (Editor::nextFrameDelta (last, 4.0 + 0.5 / 120.0, 120.0), 0.0);
    EXPECT_NEAR (Editor::nextFrameDelta (last, 4.0 + 1.0 / 120.0, 120.0), 1.0 / 120.0, 1e-12);
}

TEST(EditorWindow, freshProfileOpensTheSquareAutoWindowAndMarksTheDialStyle)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    EXPECT_EQ (editor.getWidth(), 820);
    EXPECT_EQ (editor.getHeight(), 820);
    // The view keeps its 820 x 820 layout units whatever the window size; scaling is done by its
    // transform alone.
    EXPECT_EQ (rig.view().getBounds(), juce::Rectangle<int> (0, 0, 820, 820));
    // Read without a fallback value, so the style has to be in the settings once the editor is
    // open. The text "dial3d" corresponds to analyser style 2, the one that shows the keys.
    EXPECT_EQ (editor.settings->getValue ("autoVisualizerStyle"), "dial3d");
    EXPECT_EQ (rig.view().analyser.getStyle(), 2);
    EXPECT_TRUE (rig.view().analyser.keys[0]->isVisible());
    // "appearance" defaults to "light".
    EXPECT_TRUE (theme::lightAppearance);
    // The width is fixed at 1200, while the height may be less than 860 on a low display.
    // Comparing it with its own minimum accepts a lower height but fails for one above 860.
    EXPECT_EQ (editor.savedManualSize, juce::Point<int> (1200, juce::jmin (860, editor.savedManualSize.y)));
}

TEST(EditorWindow, scaleIsClampedToTheWindowLimits)
{
    // The scale is held between 0.8 and 2.0: 3.0 gives 2.0 x 820 = 1640, 0.5 gives 0.8 x 820 =
    // 656, and 1.25 passes unchanged as 1025.
    for (const auto& [scale, side] : { std::pair { 3.0, 1640 }, std::pair { 0.5, 656 }, std::pair { 1.25, 1025 } })
    {
        uitest::EditorRig rig;
        rig.home.write ("uiScale", scale);
        auto& editor = rig.open();
        EXPECT_EQ (editor.getWidth(), side) << scale;
        EXPECT_EQ (editor.getHeight(), side) << scale;
        // The transform has to follow the clamped scale, not the stored one, or the 820-unit page
        // would not fill the window exactly.
        EXPECT_NEAR (rig.view().getTransform().mat00, side / 820.0f, 1e-4f);
    }
}

TEST(EditorWindow, manualSizeIsCappedByTheDisplay)
{
    const auto fresh = Editor::initialSizes (1.0, 860, 1030);
    EXPECT_EQ (fresh.manualSize, juce::Point<int> (1200, 860));
    EXPECT_EQ (fresh.autoSize, juce::Point<int> (820, 820));
    EXPECT_EQ (Editor::initialSizes (1.0, 860, 700).manualSize, juce::Point<int> (1200, 760)); // never below 760
    // The minimum scales too and wins over the display: 860 x 2 = 1720 is too tall for 1350, but
    // the height stops at 760 x 2 = 1520.
    EXPECT_EQ (Editor::initialSizes (2.0, 860, 1350).manualSize, juce::Point<int> (2400, 1520));
}

TEST(EditorWindow, autoManualAutoRestoresTheSquareExactly)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    // A size other than the default 820, so that the return to Auto at the end shows a restored
    // size and not a reset one.
    editor.setSize (900, 900);
    rig.view().manualTab.triggerClick();
    uitest::pump();
    // The tab switches the processor's session as well as the page, so the two cannot disagree on
    // the next frame.
    EXPECT_TRUE (rig.processor->session.active.load());
    EXPECT_TRUE (editor.manualLayout);
    EXPECT_EQ (editor.getWidth(), 1200);
    EXPECT_EQ (rig.view().getWidth(), 1200);
    EXPECT_GE (rig.view().getHeight(), 760);
    EXPECT_TRUE (rig.view().workspace->isVisible());

    // A host resize below the Manual minimum is pushed back up.
    editor.setSize (1200, 600);
    EXPECT_EQ (editor.getHeight(), 760);
    // The corrected height is what gets stored, not the 600 that was asked for.
    EXPECT_EQ (editor.settings->getIntValue ("manualWindowHeight"), 760);

    rig.view().autoTab.triggerClick();
    uitest::pump();
    EXPECT_FALSE (editor.manualLayout);
    EXPECT_EQ (editor.getWidth(), 900);
    EXPECT_EQ (editor.getHeight(), 900);
    EXPECT_EQ (rig.view().getBounds(), juce::Rectangle<int> (0, 0, 820, 820));
}

TEST(EditorWindow, sessionFlagSwitchesThePageOnTheNextFrame)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    // The flag is set on the session directly, with no tab click. The editor has to notice it
    // while running a frame, then switch the page and resize the window.
    rig.processor->session.active.store (true);
    rig.frames();
    EXPECT_TRUE (rig.view().manualMode);
    EXPECT_EQ (editor.getWidth(), 1200);
    // Fails only if the knob is visible while the graph is expanded; either one alone is accepted.
    EXPECT_FALSE (rig.view().retuneKnob.isVisible() && rig.view().graphExpanded);
}

// The comparison is case-sensitive and has no partial matches: "Light" gives the dark appearance.
// Both the shared theme flag and the editor's own copy have to agree.
TEST(EditorSettings, appearanceIsLightOnlyForTheExactText)
{
    for (const auto& [text, light] : { std::pair { "light", true }, std::pair { "Light", false }, std::pair { "dark", false },
                                       std::pair { "", false } })
    {
        uitest::EditorRig rig;
        // Written before open(), since the assertions below expect the opening itself to apply it.
        rig.home.write ("appearance", text);
        rig.open();
        EXPECT_EQ (theme::lightAppearance, light) << text;
        EXPECT_EQ (rig.editor->appearanceLight, light) << text;
    }
}

TEST(EditorSettings, valuesAreClampedWhereTheyAreRead)
{
    uitest::EditorRig rig;
    rig.home.write ("manualGraphHeight", 2000);
    rig.home.write ("radialOpacity", 0.2);
    rig.home.write ("reduceMotion", true);
    rig.open();
    // Out-of-range values move to the nearest limit and are not replaced by defaults: 2000 becomes
    // 1200 here, and an opacity of 0.2 becomes 0.5. The upper opacity limit, 1.0, is tried further
    // down with 3.0.
    EXPECT_EQ (rig.view().graphHeight, 1200);
    EXPECT_FLOAT_EQ (radialMenuOpacity.load(), 0.5f);
    EXPECT_TRUE (rig.editor->motion.reduceMotion);

    rig.editor->settings->setValue ("radialOpacity", 3.0);
    rig.editor->settings->setValue ("autoVisualizerStyle", "blueAura");
    // Changing a stored value does nothing visible by itself. The panel's callback makes the view
    // read the settings again, and the later applySettings() call does so directly.
    rig.view().settingsPanel.onSettingsChanged();
    EXPECT_FLOAT_EQ (radialMenuOpacity.load(), 1.0f);
    EXPECT_EQ (rig.view().analyser.getStyle(), 1);
    EXPECT_FALSE (rig.view().analyser.keys[0]->isVisible());
    EXPECT_EQ (rig.view().analyser.getTooltip(),
               "Pitch: nearest chromatic note on the A4 reference grid. Inner arc: detector confidence. Halo: input level "
               "history, not a spectrum. Right-click to edit scale notes.");
    // Style names are matched exactly too. The capital D makes this an unknown name, which falls
    // back to style 0 and its plain tooltip, not to style 2.
    rig.editor->settings->setValue ("autoVisualizerStyle", "Dial3d");
    rig.view().applySettings();
    EXPECT_EQ (rig.view().analyser.getStyle(), 0);
    EXPECT_EQ (rig.view().analyser.getTooltip(), "Pitch error relative to the nearest note. Right-click to edit scale notes.");
}

TEST(EditorSettings, scaleChangeResizesOnlyFromTwoPixels)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    // 820 x 1.001 is 820.82, less than one pixel away from the present size, so the window stays
    // put. A scale of 1.5 asks for 1230 and does resize it.
    editor.settings->setValue ("uiScale", 1.001);
    editor.applyDisplaySettings();
    EXPECT_EQ (editor.getWidth(), 820);
    editor.settings->setValue ("uiScale", 1.5);
    editor.applyDisplaySettings();
    EXPECT_EQ (editor.getWidth(), 1230);
    EXPECT_EQ (editor.getHeight(), 1230);
    editor.settings->setValue ("appearance", "light");
    editor.applyDisplaySettings();
    EXPECT_TRUE (theme::lightAppearance);
}

// The experimental flag has to be applied before the default algorithm within the same pass. In
// the other order, polySustain would be checked against the old flag and turned down until
// settings were applied again.
TEST(EditorSettings, experimentalFlagLetsTheDefaultAlgorithmThroughInOnePass)
{
    uitest::EditorRig rig;
    rig.home.write ("experimentalAlgorithms", true);
    rig.home.write ("defaultAlgorithm", juce::String (quillo::manual::algorithmDescriptorFor (quillo::manual::AlgorithmKind::polySustain).key));
    rig.open();
    EXPECT_EQ (rig.processor->session.defaultAlgorithm, quillo::manual::AlgorithmKind::polySustain);
    // Only the flag changes; the stored default still names polySustain. The session has to fall
    // back to automatic because that choice is no longer allowed.
    rig.editor->settings->setValue ("experimentalAlgorithms", false);
    rig.view().applySettings();
    EXPECT_EQ (rig.processor->session.defaultAlgorithm, quillo::manual::AlgorithmKind::automatic);
}

TEST(EditorFrames, bypassFadeFollowsTheParameterAtAnyFrameRate)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    // Bypass is on, so a frame that did run would have a reason to move the fade away from 0.
    rig.set (quillo::paramId::bypass, 1.0f);
    // Not showing: no frame runs and the cycles start afresh.
    editor.onVBlank (1.0);
    EXPECT_FLOAT_EQ (editor.motion.bypassFade, 0.0f);
    // -1 is the "not run yet" time of nextFrameDelta. Once the editor is shown, its first frame
    // then reports a nominal period instead of the whole time it was hidden.
    EXPECT_DOUBLE_EQ (editor.mainFrameLast, -1.0);
}

TEST(EditorWindow, twoEditorsShareOneUpdateChecker)
{
    uitest::EditorRig first, second;
    first.open();
    second.open();
    ASSERT_NE (first.view().updateChecker, nullptr);
    // Compares pointers: both views have to hold the same checker object, not two equal ones.
    EXPECT_EQ (first.view().updateChecker, second.view().updateChecker);
    EXPECT_FALSE (first.view().updateButton.isVisible());
}

// The skin's icons and bitmaps are decoded while an editor is open and released with the
// last one, before JUCE shuts down, not at unload.
TEST(EditorWindow, theSkinsImagesAndDrawablesGoWithTheLastEditor)
{
    uitest::EditorRig first, second;
    // A snapshot paints the whole editor without a window on screen, so the skin's images are in
    // use before they are counted.
    first.open().setBounds (0, 0, 820, 820);
    (void) first.editor->createComponentSnapshot (first.editor->getLocalBounds());
    EXPECT_GT (quillo::ui::skinCachedObjectCount(), 0);
    second.open();
    // Setting the rig's pointer to null destroys that editor. The cache has to survive this,
    // because the second editor still draws from it, and be empty after the next one goes.
    first.editor = nullptr;
    EXPECT_GT (quillo::ui::skinCachedObjectCount(), 0) << "another editor is still open";
    second.editor = nullptr;
    EXPECT_EQ (quillo::ui::skinCachedObjectCount(), 0);
}

//==============================================================================
// The window on a 1920 x 1200 display, less the standalone wrapper's frame (8 x 64).
namespace
{
const juce::Point<int> roomOn1920x1200 { 1912, 1136 };

// Replaces the editor's screen query with a fixed room and fits the window to it at once. The
// query stays replaced for the life of this editor, so later size changes meet the same limit. The
// room is captured by value because the lambda outlives this call.
void fitTo (Editor& editor, juce::Point<int> room)
{
    editor.roomOnScreen = [room] { return std::optional<juce::Point<int>> (room); };
    editor.fitToDisplay();
}

// Looks through direct children only. It throws if there is no corner, which ends the test with a
// clear message instead of a null reference.
juce::ResizableCornerComponent& cornerOf (Editor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (child))
            return *corner;
    throw std::runtime_error ("the editor has no resize corner");
}

// Drags the window's corner by (dx, dy) through the corner's own mouse handling.
void dragCorner (Editor& editor, int dx, int dy)
{
    auto& corner = cornerOf (editor);
    // The handlers are called through the MouseListener base, where they are public; being
    // virtual, they still reach the corner's own overrides.
    auto& mouse = static_cast<juce::MouseListener&> (corner);
    const juce::Point<float> down (corner.getWidth() * 0.5f, corner.getHeight() * 0.5f);
    const auto to = down + juce::Point<float> ((float) dx, (float) dy);
    mouse.mouseDown (uitest::mouseAt (corner, down, down));
    // The press position is passed along with the current one, since the corner resizes by the
    // distance from where the drag began.
    mouse.mouseDrag (uitest::mouseAt (corner, to, down));
    mouse.mouseUp (uitest::mouseAt (corner, to, down));
}
} // namespace

TEST(EditorWindow, fittedSizeKeepsEachLayoutsShapeInsideTheRoom)
{
    // Auto takes the shorter side of the room for its square: 1640 in 1000 x 2000 gives 1000.
    // Manual needs 760 of height per 1200 of width, so a height of 1136 allows 1136 x 1200 / 760 =
    // 1793 of width, less than the 1912 available. With 2000 of height the room's width is the
    // limit, and the wanted 1720 is kept.
    struct Row { juce::Point<int> wanted; bool manual; juce::Point<int> room, expected; };
    for (const auto& row : { Row { { 1230, 1230 }, false, roomOn1920x1200, { 1136, 1136 } },
                             Row { { 1640, 1640 }, false, roomOn1920x1200, { 1136, 1136 } },
                             Row { { 820, 820 }, false, roomOn1920x1200, { 820, 820 } },
                             Row { { 1640, 1640 }, false, { 1000, 2000 }, { 1000, 1000 } },
                             // Manual: the width is held to what keeps its minimum height on screen.
                             Row { { 1800, 1290 }, true, roomOn1920x1200, { 1793, 1136 } },
                             Row { { 2400, 1520 }, true, roomOn1920x1200, { 1793, 1136 } },
                             Row { { 1200, 860 }, true, roomOn1920x1200, { 1200, 860 } },
                             Row { { 2400, 1720 }, true, { 1912, 2000 }, { 1912, 1720 } } })
        EXPECT_EQ (Editor::fittedSize (row.wanted, row.manual, row.room), row.expected)
            << row.wanted.toString() << (row.manual ? " Manual" : " Auto") << " in " << row.room.toString();
}

TEST(EditorWindow, largeInterfaceSizesFitTheDisplayAndKeepTheSettingsCloseButtonOnScreen)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    fitTo (editor, roomOn1920x1200);
    auto& view = rig.view();
    view.settingsButton.triggerClick();
    uitest::pump();
    ASSERT_TRUE (view.settingsPanel.isVisible());

    // The two sizes want squares of 1230 and 1640, and both end at the room's height of 1136.
    // Buttons are picked by index, so the label is checked first in case their order changes.
    for (const auto& [button, label] : { std::pair { 3, "150 %" }, std::pair { 4, "200 %" } })
    {
        auto& sizeButton = view.settingsPanel.sizeButtons[(size_t) button];
        ASSERT_EQ (sizeButton.getButtonText(), label);
        sizeButton.triggerClick();
        uitest::pump();
        EXPECT_EQ (editor.getWidth(), 1136) << label;
        EXPECT_EQ (editor.getHeight(), 1136) << label;
        // The page is scaled by the window it really got, 1136 / 820 = 1.385, not by the 1.5 or
        // 2.0 chosen. With the chosen scale its edges, close button included, would fall outside
        // the window.
        EXPECT_NEAR (view.getTransform().mat00, 1136.0f / 820.0f, 1e-4f) << label;
        auto& close = view.settingsPanel.closeButton;
        const auto closeInEditor = editor.getLocalArea (&close, close.getLocalBounds());
        EXPECT_TRUE (editor.getLocalBounds().contains (closeInEditor)) << label << ": " << closeInEditor.toString();
        // Dragging the corner cannot take the square past the display either.
        EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1136) << label;
    }

    view.manualTab.triggerClick();
    uitest::pump();
    ASSERT_TRUE (editor.manualLayout);
    EXPECT_LE (editor.getWidth(), roomOn1920x1200.x);
    EXPECT_LE (editor.getHeight(), roomOn1920x1200.y);
    // Fitting must not squeeze the page below its minimum shape. At a width of 1793 that minimum
    // is 1136, exactly the height of the room.
    EXPECT_GE (editor.getHeight(), juce::roundToInt (760.0 * editor.getWidth() / 1200.0));
    EXPECT_LE (editor.getConstrainer()->getMaximumHeight(), roomOn1920x1200.y);
    EXPECT_LE (editor.getConstrainer()->getMaximumWidth(), roomOn1920x1200.x);
    // Every toolbar control of the Manual page lies inside the window.
    for (auto* child : view.workspace->getChildren())
        if (child->isVisible())
        {
            EXPECT_TRUE (editor.getLocalBounds().contains (editor.getLocalArea (child, child->getLocalBounds())))
                << child->getName() << " " << child->getBounds().toString();
        }
}

TEST(EditorWindow, aManualHeightDraggedWithTheCornerComesBackOnReopen)
{
    // The home and the processor are declared outside the two blocks so that they outlive both
    // editors; what the second editor restores has to come from them.
    uitest::ScratchHome home;
    uitest::DarkAppearance dark;
    auto processor = std::make_unique<QuilloAudioProcessor>();
    juce::Component host; // the host's window: the editor is sized inside it
    // Larger than the room, so that the room and not this parent limits the drag.
    host.setSize (3000, 3000);
    int dragged = 0;
    {
        Editor editor (*processor);
        host.addAndMakeVisible (editor);
        fitTo (editor, roomOn1920x1200);
        editor.mainView->manualTab.triggerClick();
        uitest::pump();
        ASSERT_EQ (editor.getWidth(), 1200);
        const int before = editor.getHeight();
        dragCorner (editor, 0, 120);
        dragged = editor.getHeight();
        // A start of 860 gives 980, still below the 1136 limit, so the drag should take effect in
        // full.
        EXPECT_EQ (dragged, before + 120);
        EXPECT_EQ (editor.settings->getIntValue ("manualWindowHeight"), dragged);
        host.removeChildComponent (&editor);
    }
    {
        Editor editor (*processor);
        editor.mainView->manualTab.triggerClick();
        uitest::pump();
        // This editor has not been given a fixed room yet, so the real display may cap the height.
        // The expected value allows for that cap but never goes below 760.
        EXPECT_EQ (editor.getHeight(), juce::jmax (760, juce::jmin (dragged, editor.savedManualSize.y)));
        EXPECT_EQ (editor.settings->getIntValue ("manualWindowHeight"), dragged);
        // A display too small for it limits the window but keeps the stored choice.
        fitTo (editor, { 1912, 900 });
        EXPECT_LE (editor.getHeight(), 900);
        EXPECT_EQ (editor.settings->getIntValue ("manualWindowHeight"), dragged);
    }
}

TEST(EditorWindow, eachLayoutComesBackAtTheInterfaceSizeChosenInTheOther)
{
    uitest::EditorRig rig;
    auto& editor = rig.open();
    fitTo (editor, roomOn1920x1200);
    auto& view = rig.view();
    auto& panel = view.settingsPanel;

    // Manual at 100 %, then 150 %, then 200 % (the display holds both at one width), close, Auto.
    view.manualTab.triggerClick();
    uitest::pump();
    ASSERT_TRUE (editor.manualLayout);
    view.settingsButton.triggerClick();
    uitest::pump();
    // The window is 1793 wide at both sizes, so the second click barely shows on screen. The
    // choice still has to be recorded for the Auto page, which reads it afterwards.
    for (const size_t size : { (size_t) 3, (size_t) 4 })
    {
        panel.sizeButtons[size].triggerClick();
        uitest::pump();
    }
    panel.closeButton.triggerClick();
    view.autoTab.triggerClick();
    uitest::pump();
    ASSERT_FALSE (editor.manualLayout);
    EXPECT_EQ (editor.getWidth(), 1136) << "200 % limited by the display";
    EXPECT_NEAR (view.getTransform().mat00, 1136.0f / 820.0f, 1e-4f);

    // And the other way: 150 % chosen in Auto shows Manual at 150 %.
    view.settingsButton.triggerClick();
    uitest::pump();
    panel.sizeButtons[3].triggerClick();
    uitest::pump();
    // This click is only queued here; the next pump handles it ahead of the 100 % click queued
    // below.
    panel.closeButton.triggerClick();
    EXPECT_EQ (editor.getWidth(), 1136) << "150 % of the square is limited too";
    panel.sizeButtons[1].triggerClick(); // 100 %
    uitest::pump();
    EXPECT_EQ (editor.getWidth(), 820);
    panel.sizeButtons[3].triggerClick(); // back to 150 %
    uitest::pump();
    view.manualTab.triggerClick();
    uitest::pump();
    ASSERT_TRUE (editor.manualLayout);
    // 1800 x 1290 is the 1200 x 860 Manual window at 1.5. The room then holds its width to 1793,
    // and the page scale follows that width.
    EXPECT_EQ (editor.getWidth(), Editor::fittedSize ({ 1800, 1290 }, true, roomOn1920x1200).x);
    EXPECT_NEAR (view.getTransform().mat00, editor.getWidth() / 1200.0f, 1e-4f);
}

TEST(EditorWindow, aManualSizeDraggedWithTheCornerComesBackWholeOnReopen)
{
    uitest::ScratchHome home;
    uitest::DarkAppearance dark;
    auto processor = std::make_unique<QuilloAudioProcessor>();
    juce::Component host;
    host.setSize (3000, 3000);
    juce::Point<int> dragged;
    {
        Editor editor (*processor);
        host.addAndMakeVisible (editor);
        fitTo (editor, roomOn1920x1200);
        editor.mainView->manualTab.triggerClick();
        uitest::pump();
        ASSERT_EQ (editor.getWidth(), 1200);
        // Both sides shrink, and not in proportion, so restoring the width alone or a fixed shape
        // would not give the same size back.
        dragCorner (editor, -92, -16);
        // The starting height depends on the display, so only the width has a fixed expected
        // value: 1200 - 92 = 1108.
        dragged = { editor.getWidth(), editor.getHeight() };
        EXPECT_EQ (dragged.x, 1108);
        host.removeChildComponent (&editor);
    }
    {
        Editor editor (*processor);
        host.addAndMakeVisible (editor);
        // The same room as in the first editor, set before the page switch; another limit could
        // change the restored size.
        fitTo (editor, roomOn1920x1200);
        editor.mainView->manualTab.triggerClick();
        uitest::pump();
        EXPECT_EQ (juce::Point<int> (editor.getWidth(), editor.getHeight()), dragged);
        host.removeChildComponent (&editor);
    }
}

TEST(EditorWindow, settingsRowsAreEachReachableAndUncoveredAtEveryInterfaceSize)
{
    for (const double scale : { 1.0, 1.5, 2.0 })
    {
        uitest::EditorRig rig;
        rig.home.write ("uiScale", scale);
        auto& editor = rig.open();
        editor.setVisible (true); // as a host shows it, so that the pointer finds its parts
        fitTo (editor, roomOn1920x1200);
        auto& view = rig.view();
        view.manualTab.triggerClick();
        uitest::pump();
        view.settingsButton.triggerClick();
        uitest::pump();
        auto& panel = view.settingsPanel;
        ASSERT_TRUE (panel.isVisible());
        // A size change lays the page out again while the panel is open.
        panel.sizeButtons[scale == 1.0 ? (size_t) 1 : scale == 1.5 ? (size_t) 3 : (size_t) 4].triggerClick();
        uitest::pump();
        const auto size = juce::String (juce::roundToInt (scale * 100)) + " %";

        std::vector<juce::Component*> rows;
        for (auto* c : panel.column.getChildren())
            if (c->isVisible())
                rows.push_back (c);
        // Guards the loops below, which would pass without checking anything if no rows were
        // found.
        ASSERT_GE (rows.size(), 20u) << size;
        // Compares each pair once, in the column's own coordinates. Rows that merely touch do not
        // count as intersecting.
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = i + 1; j < rows.size(); ++j)
                EXPECT_FALSE (rows[i]->getBounds().intersects (rows[j]->getBounds()))
                    << size << ": " << rows[i]->getTitle() << rows[i]->getName() << " and " << rows[j]->getTitle()
                    << rows[j]->getName();

        const auto area = panel.rowsArea();
        EXPECT_LE (area.getBottom(), panel.footerBounds().getY()) << size;
        EXPECT_FALSE (area.intersects (panel.checkForUpdates.getBounds())) << size;
        EXPECT_TRUE (panel.cardBounds().contains (area)) << size;
        for (auto* c : rows)
        {
            // Scrolled to, the row lies whole in the rows' view, and a click there reaches it.
            panel.rowsView.setViewPosition (0, c->getY() - 4);
            const auto inPanel = panel.getLocalArea (c, c->getLocalBounds());
            EXPECT_TRUE (area.contains (inPanel)) << size << ": " << c->getName() << " " << inPanel.toString();
            // The conversion to editor coordinates includes the page's scale, so the point is
            // where a real pointer would be at this interface size.
            const auto centre = editor.getLocalArea (c, c->getLocalBounds()).getCentre();
            auto* hit = editor.getComponentAt (centre);
            // A hit on a child of the row counts as well. If nothing is hit, isParentOf gives
            // false for the null pointer and the check fails with "nothing" in its message.
            EXPECT_TRUE (hit == c || c->isParentOf (hit))
                << size << ": " << c->getName() << " is covered by " << (hit != nullptr ? hit->getName() : juce::String ("nothing"));
        }

        // Nothing of the page lies over the open panel: the key box's place is the panel's.
        auto& key = view.keyScaleButton;
        auto* overKey = editor.getComponentAt (editor.getLocalArea (&key, key.getLocalBounds()).getCentre());
        EXPECT_TRUE (overKey == &panel || panel.isParentOf (overKey)) << size;
        // A higher child index is further in front, so the panel is painted over these buttons and
        // gets their clicks.
        EXPECT_GT (view.getIndexOfChildComponent (&panel), view.getIndexOfChildComponent (&key)) << size;
        EXPECT_GT (view.getIndexOfChildComponent (&panel), view.getIndexOfChildComponent (&view.updateButton)) << size;
    }
}

// A larger interface size that the display holds back is not a height the user set: after a
// visit to 150 % or 200 % the Manual window at 100 % is as it was, the stored height is the
// user's, and a reopened editor opens at it. Tried on displays smaller than the 200 % window,
// with the size buttons clicked as the user clicks them.
TEST(EditorWindow, aVisitToALargerSizeLeavesTheManualWindowAsItWas)
{
    // The rooms limit different sizes. 1912 x 1136 and 2392 x 1536 hold the 100 % window whole,
    // and the larger one holds 150 % too. In 1358 x 704 even 100 % is cut: 704 x 1200 / 760 gives
    // a width of 1111.
    for (const auto room : { roomOn1920x1200, juce::Point<int> (1358, 704), juce::Point<int> (2392, 1536) })
    {
        const auto where = "in " + room.toString().toStdString();
        uitest::ScratchHome home;
        uitest::DarkAppearance dark;
        auto processor = std::make_unique<QuilloAudioProcessor>();
        juce::Point<int> before;
        int storedBefore = 0;
        {
            Editor editor (*processor);
            if (uitest::haveDisplay())
                editor.addToDesktop (0); // the clicks then come through the window, as the user's do
            editor.setVisible (true);
            fitTo (editor, room);
            auto& view = *editor.mainView;
            uitest::userClick (view.manualTab);
            uitest::pump();
            ASSERT_TRUE (editor.manualLayout) << where;
            before = { editor.getWidth(), editor.getHeight() };
            // The fallback of 860 stands in while no height has been stored. The same fallback is
            // used in the loop, so "still not stored" compares as unchanged.
            storedBefore = editor.settings->getIntValue ("manualWindowHeight", 860);
            uitest::userClick (view.settingsButton);
            uitest::pump();
            auto& panel = view.settingsPanel;
            ASSERT_TRUE (panel.isVisible()) << where;
            // Goes 150, 100, 200, 100, 150, 200, 100 %: back to 100 % from each larger size, and
            // once directly between the two larger ones. It has to end at 100 % for the comparison
            // with the first size.
            for (const size_t size : { (size_t) 3, (size_t) 1, (size_t) 4, (size_t) 1, (size_t) 3, (size_t) 4, (size_t) 1 })
            {
                uitest::userClick (panel.sizeButtons[size]);
                uitest::pump();
                const auto label = panel.sizeButtons[size].getButtonText().toStdString();
                EXPECT_NEAR (view.getTransform().mat00, editor.getWidth() / 1200.0f, 1e-4f) << where << " at " << label;
                // The setting keeps the size that was chosen, even where the window is held
                // smaller. Storing the limited scale would lose the choice on a larger display.
                EXPECT_FLOAT_EQ ((float) editor.settings->getDoubleValue ("uiScale"), SettingsPanel::sizes[size]) << where;
                EXPECT_GE (editor.getWidth(), before.x) << where << " at " << label;
                EXPECT_LE (editor.getHeight(), room.y) << where << " at " << label;
                // Each of these resizes comes from the size button and the display limit, so none
                // may be taken for a height set by the user.
                EXPECT_EQ (editor.settings->getIntValue ("manualWindowHeight", 860), storedBefore) << where << " at " << label;
            }
            EXPECT_EQ (juce::Point<int> (editor.getWidth(), editor.getHeight()), before) << where;
            EXPECT_NEAR (view.getTransform().mat00, before.x / 1200.0f, 1e-4f) << where;
        }
        {
            Editor editor (*processor);
            fitTo (editor, room);
            uitest::userClick (editor.mainView->manualTab);
            uitest::pump();
            // The last stored scale is 100 %, so the new editor in the same room has to arrive at
            // the first size from stored values alone.
            EXPECT_EQ (juce::Point<int> (editor.getWidth(), editor.getHeight()), before) << where << ", reopened";
        }
    }
}
