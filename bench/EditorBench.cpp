// The window's cost on the message thread: one idle frame of the Auto page, and painting the
// page or its ten knobs at scale 1 and 2 (the knobs repaint on the 120 Hz meter cycle while
// they move). The editor is not on screen here, so each figure is the views' own work
// without the windowing system's blit.
#include "core/Parameters.h"
#include "core/QuilloAudioProcessor.h"
#include "ui/QuilloAudioProcessorEditor.h"
#include "ui/UiTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// A processor and its editor in a scratch home folder, past the intro animation.
struct EditorBenchRig
{
    EditorBenchRig()
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<QuilloAudioProcessor>();
        editor = std::make_unique<QuilloAudioProcessorEditor> (*processor);
        for (int i = 0; i < 90; ++i)
            frame();
        for (auto* knob : editor->mainView->knobs())
            knob->advanceAnimation();
    }
    ~EditorBenchRig()
    {
        editor = nullptr;
        processor = nullptr;
        home.deleteRecursively();
    }
    void frame()
    {
        editor->motion.now += 1.0 / 60.0;
        editor->motion.frameDelta = 1.0 / 60.0;
        editor->mainView->frameTick();
        editor->mainView->updateMeters();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tessivo-bench-home-" + juce::String::toHexString (juce::Random().nextInt64()));
    std::unique_ptr<QuilloAudioProcessor> processor;
    std::unique_ptr<QuilloAudioProcessorEditor> editor;
};

} // namespace

// One main-cycle and one meter-cycle update while nothing changes in Auto.
static void editorIdleFrameAuto(benchmark::State& state)
{
    EditorBenchRig rig;
    for (auto _ : state)
        rig.frame();
    state.counters["framesPerSecond"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (editorIdleFrameAuto)->Unit (benchmark::kMicrosecond);

// The whole Auto page painted at a scale (1 or 2).
static void autoPagePaint(benchmark::State& state)
{
    EditorBenchRig rig;
    const auto scale = (float) state.range (0);
    auto& view = *rig.editor->mainView;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (820 * scale), juce::roundToInt (820 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paintEntireComponent (g, true);
    }
}
BENCHMARK (autoPagePaint)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

// The ten knobs repainted in one frame, as while they all move, at a scale (1 or 2); a
// second argument of 0 strokes the track on every frame in place of its cached image. The
// cpuShareAt120Hz counter is the share of one core this takes at 120 frames a second.
static void tenKnobsFrame(benchmark::State& state)
{
    EditorBenchRig rig;
    const auto scale = (float) state.range (0);
    auto& view = *rig.editor->mainView;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (820 * scale), juce::roundToInt (820 * scale), true);
    const auto knobs = view.knobs();
    for (auto* knob : knobs)
        knob->cacheStaticLayers = state.range (1) != 0;
    int step = 0;
    for (auto _ : state)
    {
        // Each knob shows a new value, so no frame repeats the last one.
        ++step;
        for (auto* knob : knobs)
            knob->shownValue = (float) ((step % 100) / 100.0);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        for (auto* knob : knobs)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin (knob->getPosition());
            g.reduceClipRegion (knob->getLocalBounds());
            knob->paintEntireComponent (g, true);
        }
    }
    state.counters["cpuShareAt120Hz"] = benchmark::Counter ((double) state.iterations() / 120.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (tenKnobsFrame)->Args ({ 1, 1 })->Args ({ 2, 1 })->Args ({ 1, 0 })->Args ({ 2, 0 })->Unit (benchmark::kMicrosecond);

// Repaint requests the Auto page makes in one idle second (60 main and 120 meter frames),
// as a counter; 0 but for the status line's four refreshes.
static void editorIdleRepaintsPerSecond(benchmark::State& state)
{
    EditorBenchRig rig;
    auto& view = *rig.editor->mainView;
    auto* counter = &uitest::countRepaints (view);
    double repaints = 0.0, seconds = 0.0;
    for (auto _ : state)
    {
        counter->count = 0;
        for (int i = 0; i < 60; ++i)
        {
            rig.frame();
            view.updateMeters(); // the second meter frame of each main frame
        }
        repaints += counter->count;
        seconds += 1.0;
    }
    state.counters["repaintsPerIdleSecond"] = repaints / juce::jmax (1.0, seconds);
}
BENCHMARK (editorIdleRepaintsPerSecond)->Unit (benchmark::kMillisecond);

