// The Manual session's jobs as the message thread sees them: loading a long take, resampling a
// whole take, the poll's own cost with a large document, and how long the message thread waits
// when a running job is replaced.

#include "BenchTakes.h"
#include "manual/session/ManualSession.h"
#include "manual/session/TakeResampler.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>

using namespace quillo::manual;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

// A mono 24-bit WAV of the sung take, written once per length.
juce::File takeFile (double seconds)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tessivo-bench-take-" + juce::String ((int) seconds) + "s.wav");
    if (file.existsAsFile())
        return file;
    const auto& take = benchtakes::sungTake (seconds);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));
    stream.release();
    const float* channels[] = { take.data() };
    writer->writeFromFloatArrays (channels, 1, (int) take.size());
    return file;
}

// Polls the session (there is no message loop here) until its load or prepare job is done.
void pollUntilLoaded (ManualSession& session)
{
    while (session.hasLoadJob())
    {
        session.poll();
        juce::Thread::sleep (1);
    }
}

// The load job of a file as the user's import starts it: decode, analysis, unvoiced regions,
// the algorithm judgement and the take at the processing rate (Arg 1), ending when the poll
// has installed the take.
void SessionLoadJob (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const double processingRate = (double) state.range (1);
    const auto file = takeFile (seconds);
    double elapsed = 0.0;
    for (auto _ : state)
    {
        ManualSession session;
        session.setProcessingRate (processingRate);
        const auto start = Clock::now();
        session.importFile (file);
        pollUntilLoaded (session);
        elapsed += secondsSince (start);
        if (session.getStatus() == ManualSession::Status::loadFailed)
            state.SkipWithError ("the take did not load");
    }
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
    state.counters["peakRssMB"] = benchtakes::peakRssMegabytes();
}
BENCHMARK (SessionLoadJob)->Args ({ 600, 44100 })->Args ({ 600, 48000 })->Args ({ 60, 44100 })
    ->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

// A whole stereo take resampled from 48 kHz to 44.1 kHz.
void TakeResample (benchmark::State& state)
{
    const double seconds = (double) state.range (0);
    const auto& phrase = benchtakes::sungTake (20.0);
    juce::AudioBuffer<float> input (2, (int) (seconds * 48000.0));
    for (int c = 0; c < 2; ++c)
    {
        auto* x = input.getWritePointer (c);
        for (int i = 0; i < input.getNumSamples(); ++i)
            x[i] = phrase[(size_t) i % phrase.size()];
    }
    double elapsed = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto output = resampleAudio (input, 48000.0, 44100.0, [] (float) { return true; });
        elapsed += secondsSince (start);
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }
    state.counters["realTimeFactor"] = seconds * (double) state.iterations() / elapsed;
    state.counters["nsPerOutputFrame"] = elapsed * 1.0e9 / (seconds * 44100.0 * 2.0 * (double) state.iterations());
    state.counters["peakRssMB"] = benchtakes::peakRssMegabytes();
}
BENCHMARK (TakeResample)->Arg (60)->Arg (1800)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

// A session holding 2,000 notes and a full replaced-edits stack (the slot and 16 more archives
// of the same size).
std::unique_ptr<ManualSession> largeSession()
{
    auto session = std::make_unique<ManualSession>();
    SourceRecord record;
    record.id = "bench";
    record.name = "Bench";
    record.path = "/nowhere/bench.wav";
    record.sampleRate = 44100.0;
    record.channels = 1;
    record.length = (int64_t) (44100.0 * 2000 * 0.25 + 44100);
    record.hash = "0123456789abcdef";
    auto analysis = std::make_shared<Analysis>();
    analysis->sampleRate = 44100.0;
    analysis->durationSeconds = record.durationSeconds();
    for (int i = 0; i < 2000; ++i)
        analysis->notes.push_back ({ i * 0.25, i * 0.25 + 0.2, 60.0f + (float) (i % 12), 0.9f });
    session->document.reset (record);
    session->document.setAnalysis (analysis);
    for (int i = 0; i < 17; ++i)
        session->pushReplacedEdits (session->document.toArchive());
    session->refreshCachedState();
    return session;
}

// The message thread's time in the poll per second of the 50 ms timer while nothing happens,
// and the cost of one refresh of the host-state cache.
void SessionPollCost (benchmark::State& state)
{
    auto session = largeSession();
    double pollSeconds = 0.0, wallSeconds = 0.0, refreshSeconds = 0.0;
    int refreshes = 0;
    for (auto _ : state)
    {
        const auto wallStart = Clock::now();
        for (int tick = 0; tick < 60; ++tick) // three seconds of ticks
        {
            const auto start = Clock::now();
            session->poll();
            pollSeconds += secondsSince (start);
            juce::Thread::sleep (50);
        }
        wallSeconds += secondsSince (wallStart);

        const auto start = Clock::now();
        session->refreshCachedState();
        refreshSeconds += secondsSince (start);
        ++refreshes;
    }
    state.counters["pollMsPerSecond"] = pollSeconds * 1000.0 / wallSeconds;
    state.counters["refreshMs"] = refreshSeconds * 1000.0 / refreshes;
    state.counters["notes"] = 2000;
    state.counters["stackArchives"] = 17;
}
BENCHMARK (SessionPollCost)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();

// How long the message thread waits when a running job is replaced: a load of a 10-minute take
// replaced by a new import after Arg milliseconds (each stage of the load in turn), and a render
// of every note of that take replaced by an import.
void JobReplacementBlock (benchmark::State& state)
{
    const auto file = takeFile (600.0);
    const int delayMs = (int) state.range (0);
    double worst = 0.0;
    for (auto _ : state)
    {
        ManualSession session;
        session.setProcessingRate (48000.0);
        if (delayMs >= 0)
        {
            session.importFile (file);
            juce::Thread::sleep (delayMs);
            const auto start = Clock::now();
            session.importFile (file); // deletes and joins the running load
            worst = std::max (worst, secondsSince (start));
        }
        else
        {
            session.importFile (file);
            pollUntilLoaded (session);
            std::vector<int64_t> all;
            for (const auto& note : session.document.getNotes())
                all.push_back (note.id);
            session.document.movePitch (all, 1.0);
            session.markEdited();
            session.poll(); // starts the render
            juce::Thread::sleep (300);
            const auto start = Clock::now();
            session.importFile (file); // deletes and joins the running render
            worst = std::max (worst, secondsSince (start));
        }
    }
    state.counters["blockMs"] = worst * 1000.0;
}
BENCHMARK (JobReplacementBlock)->Arg (20)->Arg (300)->Arg (1500)->Arg (2600)->Arg (3200)->Arg (-1)
    ->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace
