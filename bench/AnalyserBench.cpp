// The circular analyser's per-frame cost, the settings panel's slider drag, and how quickly a
// scale-finder detection gives way when it is deleted.
#include "core/QuilloAudioProcessor.h"
#include "support/SungFrames.h"
#include "ui/CircularAnalyser.h"
#include "ui/ScaleFinderJobs.h"
#include "ui/SettingsPanel.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace quillo::ui;

namespace
{
// A voice held around note 64 that swings by 20 cents either way, 0.7 times a second, so `pitch`
// runs from 63.8 to 64.2 and successive frames differ. `t` is in seconds.
AnalyserSnapshot singing (double t)
{
    AnalyserSnapshot s;
    s.voiced = true;
    s.confidence = 0.85f;
    s.centsError = (float) (20.0 * std::sin (2.0 * 3.14159265 * 0.7 * t));
    s.nearestNote = 64;
    s.targetNote = 64;
    s.pitch = 64.0f + s.centsError / 100.0f;
    s.correctedPitch = 64.0f;
    s.inputLevel = s.outputLevel = 0.2f + 0.1f * (float) std::sin (t * 3.0);
    return s;
}

// The frames a listening run collects from a sung line in D major.
SharedFrames sungFrames (double seconds, double hop)
{
    return std::make_shared<const std::vector<quillo::manual::AnalysisFrame>> (
        signals::sungFrames (seconds, hop, { 62, 64, 66, 67, 69, 71, 73, 74 }));
}

// update() and a paint of what it asked to repaint, per 60 Hz frame, at a display scale.
void analyserFrame (benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the component that needs JUCE running.
    juce::ScopedJuceInitialiser_GUI juce;
    const int style = (int) state.range (0);
    const float scale = (float) state.range (1);
    theme::Motion motion;
    CircularAnalyser analyser (motion);
    analyser.setBounds (0, 0, 764, style == 2 ? 322 : 260);
    analyser.setStyle (style);
    analyser.setVisible (true);
    analyser.setScaleNotes (0xAB5, 0);

    // The canvas is in scaled pixels: style 2 at scale 2 needs 1528 by 644.
    juce::Image canvas (juce::Image::ARGB, (int) std::ceil (764 * scale), (int) std::ceil (analyser.getHeight() * scale), true);
    for (auto _ : state)
    {
        // The analyser was given this clock by reference, so it moves on before update() is
        // called.
        motion.now += 1.0 / 60.0;
        analyser.update (singing (motion.now));
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The clip is set after the transform, so the component's own rectangles are scaled with
        // the drawing. An empty list is skipped, because clipping to it would leave nothing to
        // paint.
        if (style == 2 && ! analyser.dialDirty.isEmpty())
            g.reduceClipRegion (analyser.dialDirty);
        analyser.paintEntireComponent (g, true);
    }
    state.SetLabel (style == 0 ? "classic" : style == 1 ? "blueAura" : "dial3d");
}
BENCHMARK (analyserFrame)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2 } })->ArgNames ({ "style", "scale" })->Unit (benchmark::kMicrosecond);

// The dial3d style painted whole against only its dirty rectangles.
void dial3dPaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const bool dirtyOnly = state.range (0) != 0;
    theme::Motion motion;
    CircularAnalyser analyser (motion);
    analyser.setBounds (0, 0, 764, 322);
    analyser.setStyle (2);
    analyser.setVisible (true);
    // Half a second of frames, so that the smoothed cents and the trail have some history before
    // the paint is timed.
    for (int i = 0; i < 30; ++i)
    {
        motion.now += 1.0 / 60.0;
        analyser.update (singing (motion.now));
    }
    juce::Image canvas (juce::Image::ARGB, 764, 322, true);
    // Worked out once before the timing, so each iteration paints the same area: the last update's
    // rectangles joined with those for the present state.
    juce::RectangleList<int> clip = analyser.dialDirty;
    for (const auto& r : analyser.dialRenderer.dirtyRegions (analyser.dialArea(), analyser.smoothedCents, analyser.trail))
        clip.add (r);
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        if (dirtyOnly)
            g.reduceClipRegion (clip);
        analyser.paintEntireComponent (g, true);
    }
    // Reports the painted area beside the time, to be set against the full 764 x 322 = 246008
    // pixels.
    state.counters["pixels"] = dirtyOnly ? (double) [&clip] { int a = 0; for (auto& r : clip) a += r.getWidth() * r.getHeight(); return a; }()
                                         : 764.0 * 322.0;
}
BENCHMARK (dial3dPaint)->Arg (0)->Arg (1)->ArgName ("dirtyOnly")->Unit (benchmark::kMicrosecond);

// One step of a drag on the radial-opacity slider: the slider, the settings write and the hook.
void radialSliderDragStep (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessivo-bench.settings");
    {
        // The inner scope ends the panel, the processor and the settings before the file is
        // deleted; a PropertiesFile can still save when it is destroyed and would write the file
        // again.
        juce::PropertiesFile settings (file, juce::PropertiesFile::Options());
        QuilloAudioProcessor processor;
        SettingsPanel panel (processor, settings);
        panel.setBounds (0, 0, 900, 860);
        int hooks = 0;
        panel.onSettingsChanged = [&hooks] { ++hooks; };
        auto& slider = panel.radialOpacity;
        double value = 50.0;
        for (auto _ : state)
        {
            // Steps from 50 to 100 and then back to 50, so the value differs each time; a slider
            // sends no change for the value it already has. The synchronous notification keeps the
            // whole reaction inside the timed step.
            value = value >= 100.0 ? 50.0 : value + 1.0;
            slider.setValue (value, juce::sendNotificationSync);
        }
        state.counters["hooks"] = hooks;
    }
    file.deleteFile();
}
BENCHMARK (radialSliderDragStep)->Unit (benchmark::kMicrosecond);

// From the delete of a running 900 s detection to the end of its thread.
void scaleFinderStop (benchmark::State& state)
{
    // 256 samples at 44100 Hz are about 5.8 ms, so 900 s come to roughly 155000 hops.
    const double hop = 256.0 / 44100.0;
    const auto shared = sungFrames (900.0, hop);
    for (auto _ : state)
    {
        // Making the job and waiting for it to get going stay outside the measured time.
        state.PauseTiming();
        auto job = makeKeyDetectionJob ("Scale Finder", shared, hop);
        job->start();
        // The delete should meet work in progress, so this waits for 5 percent. The isFinished
        // test ends the wait if the job is over before that progress is seen.
        while (job->progress.load() < 0.05f && ! job->isFinished())
            juce::Thread::yield();
        state.ResumeTiming();
        job.reset();
    }
}
BENCHMARK (scaleFinderStop)->Unit (benchmark::kMillisecond)->Iterations (20);

// Calls the detection directly, without a job, and its callback keeps answering true, so the time
// is that of a full run. The frames and the work function are made before the timing starts.
void scaleFinderDetection (benchmark::State& state)
{
    const double hop = 256.0 / 44100.0;
    const double seconds = (double) state.range (0);
    const auto frames = sungFrames (seconds, hop);
    const auto work = keyDetectionWork (frames, hop);
    for (auto _ : state)
        benchmark::DoNotOptimize (work ([] (float) { return true; }));
}
// The second line is 15 times as long as the first, which shows how the cost grows with length.
BENCHMARK (scaleFinderDetection)->Arg (60)->Arg (900)->Unit (benchmark::kMillisecond);
} // namespace
