/*
 * Drives the note editor directly, without a window: each case fills a session with a dense set of
 * notes, sets up a workspace or roll on it, and then repeats one frame's work. Paint cases draw
 * into an image in memory, while the hover and drag cases pass hand-made mouse events to the
 * roll's handlers. The first refresh, the view and the selection are set before the loop, so the
 * timing covers the repeated frame alone. The material must outlive the component built on its
 * session.
 */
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
        const double seconds = rollfixtures::denseTakeSeconds (count);
        rollfixtures::load (session.document, seconds, rollfixtures::denseNotes (count));
        rollfixtures::attachTake (session, seconds);
        session.markEdited();
    }

    // Comes before the session so that JUCE starts first and shuts down last.
    juce::ScopedJuceInitialiser_GUI gui;
    ManualSession session;
};

void workspaceRefresh (benchmark::State& state)
{
    EditorMaterial m (5000);
    quillo::ui::ManualWorkspace ws (m.session);
    ws.setSize (1600, 900);
    ws.refresh (-1.0, false);
    // Selects ids 5, 10 and so on up to 5000, which is 1000 notes spread over the whole take.
    for (int64_t id = 1; id <= 1000; ++id)
        ws.roll.selection.insert (id * 5);
    ws.roll.setTimeView (100.0, 112.0);
    double playhead = 100.0;
    for (auto _ : state)
    {
        // Advances one 60 Hz frame and jumps back just after 111 s, so the playhead stays inside
        // the 100 to 112 s view and keeps moving on every pass.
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
    // Ids 10 to 2000 in steps of ten, so one note in ten is painted as selected.
    for (int64_t id = 1; id <= 200; ++id)
        roll.selection.insert (id * 10);
    // The image grows with the scale, so scale 2 fills 3200 x 1600 pixels, four times as many as
    // scale 1.
    juce::Image image (juce::Image::ARGB, (int) (1600 * scale), (int) (800 * scale), true);
    for (auto _ : state)
    {
        // A new context for each pass; on a kept one the scale transform would multiply up from
        // frame to frame.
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
    // Puts the playhead in the middle of the view. The strip below is worked out from the layout,
    // so it has to come after the view and this refresh.
    roll.refresh (106.0, false);
    // withTop moves the upper edge to 0 and leaves the bottom where it is, so the strip reaches
    // the top of the roll.
    const auto strip = quillo::ui::playheadBounds (roll.layout().notes, (float) roll.layout().timeToX (106.0))
                           .withTop (0);
    juce::Image image (juce::Image::ARGB, 1600, 800, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Without this clip the case would measure a full repaint.
        g.reduceClipRegion (strip);
        roll.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (strip.getX(), 10));
    }
}
BENCHMARK (playheadStripPaint)->Unit (benchmark::kMicrosecond);

// Hovering over a dense take: 5,000 notes and 500 unvoiced regions, regions shown.
void rollMouseMove (benchmark::State& state)
{
    EditorMaterial m (5000);
    auto unvoiced = std::make_shared<quillo::manual::UnvoicedAnalysis>();
    // One region of 40 ms every 2.5 s, the last at 1247.7 s. The view from 600 to 612 s holds five
    // of them, those starting at 600.2 to 610.2 s.
    for (int i = 0; i < 500; ++i)
    {
        quillo::manual::UnvoicedRegion r;
        r.start = 2.5 * i + 0.2;
        r.end = r.start + 0.04;
        r.kind = quillo::manual::UnvoicedKind::sibilant;
        r.confidence = 0.8f;
        unvoiced->regions.push_back (r);
    }
    m.session.unvoiced = unvoiced;
    quillo::ui::ManualRoll roll (m.session);
    roll.setBounds (0, 0, 1600, 800);
    roll.refresh (-1.0, false);
    roll.setShowSibilants (true);
    roll.setTimeView (600.0, 612.0);
    const auto now = juce::Time::getCurrentTime();
    float x = 60.0f;
    for (auto _ : state)
    {
        // Sweeps the pointer across in 7 pixel steps, so successive events meet different notes
        // and gaps.
        x = x > 1500.0f ? 60.0f : x + 7.0f;
        const float y = (x > 800.0f) ? 790.0f : 400.0f; // half over the region strip
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {}, 0.0f, 0.0f, 0.0f,
                                  0.0f, 0.0f, &roll, &roll, now, { x, y }, now, 0, false);
        roll.mouseMove (e);
    }
}
BENCHMARK (rollMouseMove)->Unit (benchmark::kMicrosecond);

// One frame of a running drag: the drag event and the repaint of the whole roll at 1600 x 800.
void rollDragFrame (benchmark::State& state)
{
    using Tool = quillo::ui::ManualRoll::Tool;
    const int kind = (int) state.range (0); // 0 pitch, 1 value (gain), 2 fade
    EditorMaterial m (2000);
    quillo::ui::ManualRoll roll (m.session);
    roll.setBounds (0, 0, 1600, 800);
    roll.refresh (-1.0, false);
    roll.setTimeView (100.0, 112.0);
    roll.setPitchView (50.0f, 84.0f);
    // A copy, so the start and pitch used below stay as they were when the drag edits the
    // document. The note must exist, as the result is dereferenced unchecked.
    const auto note = *m.session.document.findNote (405); // plays at 101.0 s
    const auto geo = roll.layout();
    // The press lands 0.1 s into the note at the height of its pitch, so it takes hold of the
    // note's body.
    juce::Point<float> p ((float) geo.timeToX (note.playbackStart() + 0.1), (float) geo.pitchToY (note.effectivePitch()));
    if (kind == 1)
        roll.setTool (Tool::gain);
    if (kind == 2)
    {
        roll.setTool (Tool::gain);
        roll.selection = { note.id };
        const auto r = quillo::ui::noteBounds (geo, note, note.effectivePitch());
        // Half a note height above the top left corner: a note 20 pixels high with its top at 300
        // is pressed at y = 290.
        p = { r.getX(), r.getY() - r.getHeight() / 2.0f }; // the fade-in knob
    }
    const auto now = juce::Time::getCurrentTime();
    const juce::ModifierKeys mods (juce::ModifierKeys::leftButtonModifier);
    // Every event reports p as the press position, so p must be final before the first one is
    // made.
    auto event = [&] (juce::Point<float> at)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &roll, &roll, now, p, now, 1, false);
    };
    // The press and the release stay outside the loop, which times the drag while it is running.
    roll.mouseDown (event (p));
    juce::Image image (juce::Image::ARGB, 1600, 800, true);
    float d = 0.0f;
    for (auto _ : state)
    {
        d = d > 40.0f ? 0.0f : d + 1.0f;
        // The offset is taken from the press point and not from the last event, so it never builds
        // up: it runs to 41 pixels and returns to 0. Fades are dragged to the right, pitch and
        // gain upwards.
        roll.mouseDrag (event (kind == 2 ? p.translated (d, 0.0f) : p.translated (0.0f, -d)));
        juce::Graphics g (image);
        roll.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    roll.mouseUp (event (p));
}
BENCHMARK (rollDragFrame)->Arg (0)->Arg (1)->Arg (2)->ArgName ("drag")->Unit (benchmark::kMillisecond);
} // namespace
