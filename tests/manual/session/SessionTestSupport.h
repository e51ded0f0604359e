#pragma once

// Shared material of the session tests: a scratch folder, takes written as files, and waiting
// on the session's own poll as the message loop runs it.

#include "manual/analysis/TakeFile.h"
#include "manual/session/ManualSession.h"
#include "support/Signals.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sessiontest
{
// A folder of its own for one test; written-out takes go below it too.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File dir;
    juce::File previousEmbedded;
};

// Writes the channels as a WAV file (24 bits unless told otherwise).
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits = 24);

// The bytes of a WAV file of a sung note (`seconds` long at 44.1 kHz) as a project embeds
// them, with the fingerprint the import gives that audio.
EmbeddedAudio embeddedTake (double seconds = 1.0, double midi = 60.0);

// The disk of one path: while held, every look-up, open and read of it waits (the take file
// access hook); `release` waits without running the message loop.
struct StalledDisk
{
    static inline std::mutex mutex;
    static inline juce::String path;
    static inline std::atomic<bool> held { false };
    static inline std::atomic<int> waiting { 0 };

    static void access (const juce::File& file)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! held.load() || file.getFullPathName() != path)
                return;
        }
        ++waiting;
        while (held.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        --waiting;
    }

    explicit StalledDisk (const juce::File& file)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            path = file.getFullPathName();
        }
        held.store (true);
        quillo::manual::setTakeFileAccessHookForTesting (&access);
    }

    // Lets whatever waits go on, and waits until nothing waits any more.
    void release()
    {
        held.store (false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (waiting.load() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~StalledDisk()
    {
        release();
        quillo::manual::setTakeFileAccessHookForTesting (nullptr);
    }
};

// Files that cannot hold a take, written into `folder` (a named pipe, a one-sample WAV, an empty
// file, words under a WAV name, a rate below 8 kHz, a float WAV whose last sample is infinite, a
// FLAC whose header gives the wrong sample size), each with the sentence its import is refused with.
struct RefusedImport
{
    juce::File file;
    juce::String reason;
};
std::vector<RefusedImport> filesThatCannotHoldATake (const juce::File& folder);

// Runs the message loop (and so the session's 50 ms poll) until `done` holds or about
// `limitSeconds` of loop time have gone; returns whether it holds.
bool runUntil (const std::function<bool()>& done, double limitSeconds = 120.0);

// Waits until the session has installed a render of its current edits.
bool waitForRender (quillo::manual::ManualSession& session, double limitSeconds = 120.0);

// A sung phrase whose notes lie off the semitone grid by the given cents, each note 0.45 s with
// 0.15 s between notes, starting at 0.3 s.
struct OffGridTake
{
    std::vector<signals::Note> notes;
    std::vector<float> samples;
    double rate = 44100.0;
};
OffGridTake makeOffGridTake (double rate, const std::vector<double>& midis);

// Median pitch (MIDI) of `signal` over [from, to) seconds, by the tests' own estimator; 0 when
// nothing in it is periodic.
double medianMidi (const std::vector<float>& signal, double rate, double from, double to);
} // namespace sessiontest

namespace quillo::manual
{
// The private steps of the session that the tests drive one at a time.
struct SessionTestAccess
{
    using Loaded = ManualSession::Loaded;
    static BackgroundJob<Loaded>* loadJob (ManualSession& s) { return s.loadJob.get(); }
    static RenderJob* renderJob (ManualSession& s) { return s.renderJob.get(); }
    static void setStatus (ManualSession& s, ManualSession::Status status) { s.status = status; }
    static void setMessage (ManualSession& s, const juce::String& text) { s.message = text; }
    static void setLoadJob (ManualSession& s, std::unique_ptr<BackgroundJob<Loaded>> job) { s.loadJob = std::move (job); }
    static void resolveEngine (Loaded& loaded, const ImportedAudio& audio) { ManualSession::resolveEngine (loaded, audio, {}); }
    static void deleteRecorder (ManualSession& s) { s.deleteRecorder(); }
    static void finishImportCheck (ManualSession& s) { s.finishImportCheck(); }
    static bool hasScanJob (ManualSession& s) { return s.scanJob != nullptr; }
    static ManualSession::Transfer* transfer (ManualSession& s) { return s.transfer.get(); }
    static std::unique_ptr<BackgroundJob<Loaded>> createLoadJob (const juce::File& file, double rate, AlgorithmKind requested,
                                                                 std::optional<AlgorithmKind> forced)
    {
        return ManualSession::createLoadJob (file, rate, requested, forced);
    }
};
} // namespace quillo::manual

namespace sessiontest
{
// Edited notes on a take of `rate` whose audio the session does not hold (a scan must not
// replace them unasked; a project opened without its recording looks the same).
void giveEditedNotes (quillo::manual::ManualSession& session, double rate);

// Imports the file and waits until its first render is installed.
bool importAndWait (quillo::manual::ManualSession& session, const juce::File& file);

// Starts the import and takes its check's answer without running the message loop (so no
// timer polls): the load has started, or the refusal is the status line and the result.
juce::String importNow (quillo::manual::ManualSession& session, const juce::File& file);

// Waits (without running the message loop, so no timer polls) until the session's load job has ended.
bool waitForLoadJobToEnd (quillo::manual::ManualSession& session);
} // namespace sessiontest
