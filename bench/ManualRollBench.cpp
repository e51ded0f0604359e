#include "ui/manual/RollFixtures.h"

#include "ui/manual/ManualWorkspace.h"

#include <benchmark/benchmark.h>

// The note editor's per-frame costs: the workspace refresh, a whole roll paint and the
// playhead strips a moving playhead repaints.
namespace
{
using quillo::manual::ManualSession;

// A take of `count` notes, 0.25 s apart, over two octaves, with its overview.
struct EditorMaterial
{
    explicit EditorMaterial (int count)
    {
        std::vector<rollfixtures::Sung> sung;
        for (int i = 0; i < count; ++i)
            sung.push_back ({ 0.25 * i, 0.25 * i + 0.2, 55.0f + (float) ((i * 7) % 24) });
        const double seconds = 0.25 * count + 1.0;
        rollfixtures::load (session.document, seconds, sung);
        rollfixtures::attachTake (session, seconds);
        session.markEdited();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ManualSession session;
};

void workspaceRefresh (benchmark::State& state)
{
    EditorMaterial m (5000);
    quillo::ui::ManualWorkspace ws (m.session);
    ws.setSize (1600, 900);
    ws.refresh (-1.0, false);
    for (int64_t id = 1; id <= 1000; ++id)
        ws.roll.selection.insert (id * 5);
    ws.roll.setTimeView (100.0, 112.0);
    double playhead = 100.0;
    for (auto _ : state)
    {
        playhead = playhead > 111.0 ? 100.0 : playhead + 1.0 / 60.0;
        ws.refresh (playhead, true);
    }
}
BENCHMARK (workspaceRefresh)->Unit (benchmark::kMicrosecond);

void rollPaint (benchmark::State& state)
{
    const bool shaded = state.range (0) != 0;
    const float scale = (float) state.range (1);
    EditorMaterial m (2000);
    quillo::ui::ManualRoll roll (m.session);
    roll.setBounds (0, 0, 1600, 800);
    roll.refresh (-1.0, false);
    roll.setTimeView (0.0, 500.0); // every note in view
    roll.setPitchView (50.0f, 84.0f);
    roll.setNoteAppearance (shaded, true);
    for (int64_t id = 1; id <= 200; ++id)
        roll.selection.insert (id * 10);
    juce::Image image (juce::Image::ARGB, (int) (1600 * scale), (int) (800 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        roll.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (rollPaint)->ArgsProduct ({ { 0, 1 }, { 1, 2 } })->ArgNames ({ "shaded", "scale" })->Unit (benchmark::kMillisecond);

void playheadStripPaint (benchmark::State& state)
{
    EditorMaterial m (2000);
    quillo::ui::ManualRoll roll (m.session);
    roll.setBounds (0, 0, 1600, 800);
    roll.refresh (-1.0, false);
    roll.setTimeView (100.0, 112.0);
    roll.refresh (106.0, false);
    const auto strip = quillo::ui::playheadBounds (roll.layout().notes, (float) roll.layout().timeToX (106.0))
                           .withTop (0);
    juce::Image image (juce::Image::ARGB, 1600, 800, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (strip);
        roll.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (strip.getX(), 10));
    }
}
BENCHMARK (playheadStripPaint)->Unit (benchmark::kMicrosecond);
} // namespace
