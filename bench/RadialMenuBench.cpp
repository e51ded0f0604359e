#include "ui/manual/RollFixtures.h"

#include "ui/manual/ManualRoll.h"
#include "ui/manual/RadialNoteMenu.h"

#include <benchmark/benchmark.h>

// The radial note menu's costs: building its model for a selection (every open, every option
// that stays open and every wheel notch) and one painted frame of the open menu.
namespace
{
using quillo::manual::ManualSession;

struct RadialMaterial
{
    explicit RadialMaterial (int count)
    {
        rollfixtures::load (session.document, rollfixtures::denseTakeSeconds (count), rollfixtures::denseNotes (count));
        session.active.store (true);
        parent.setBounds (0, 0, 1400, 800);
        roll.setBounds (0, 0, 1400, 800);
        parent.addAndMakeVisible (roll);
        parent.setVisible (true);
        roll.refresh (-1.0, false);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ManualSession session;
    juce::Component parent;
    quillo::ui::ManualRoll roll { session };
};

// Model build for a selection of `range(0)` notes of a 2,000-note take.
void radialModelBuild (benchmark::State& state)
{
    RadialMaterial m (2000);
    for (int64_t id = 1; id <= state.range (0); ++id)
        m.roll.selection.insert (id);
    for (auto _ : state)
        benchmark::DoNotOptimize (m.roll.radialModel ({ 400.0f, 300.0f }, true).title);
}
BENCHMARK (radialModelBuild)->Arg (1)->Arg (50)->Unit (benchmark::kMicrosecond);

// One frame of the open menu with the Pitch ring out and its tooltip showing; range(0) is the
// display scale.
void radialMenuPaint (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    RadialMaterial m (200);
    m.roll.selection = { 1, 2, 3 };
    m.roll.showRadialMenu (1, { 600.0f, 400.0f });
    auto* menu = m.roll.getRadialMenu();
    double nowMs = 1.0e6;
    menu->clock = [&nowMs] { return nowMs; };
    menu->keyPressed (juce::KeyPress ('2', {}, '2'));
    nowMs += 1000.0; // long after the opening animations
    juce::Image image (juce::Image::ARGB, (int) (1400 * scale), (int) (800 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        menu->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (600, 400));
    }
}
BENCHMARK (radialMenuPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
} // namespace
