// The entry point of every test binary: JUCE initialised, then GoogleTest.
#include "manual/session/ExportThreads.h"
#include "manual/session/ManualSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
// How long the binary waits at its end for the jobs its tests let go of: what the plug-in gives
// them (the owner's wait, then the last session's), with a margin for a busy machine, and a
// wider one where a sanitizer slows every step. A job still running then is a test's fault (a
// job whose work never looks at the stop request, or never returns): the binary fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int retiredJobsMarginFactor = 16;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int retiredJobsMarginFactor = 16;
 #else
constexpr int retiredJobsMarginFactor = 4;
 #endif
#else
constexpr int retiredJobsMarginFactor = 4;
#endif
constexpr int retiredJobsWaitMs = retiredJobsMarginFactor
                                  * (quillo::manual::jobRetireWaitMs + quillo::manual::ExportThreads::lastSessionRetiredJobWaitMs);

// Gives this process, and every plug-in it loads and program it starts, a scratch home
// folder of its own, so that no per-user file (settings, presets, takes written out from a
// restored state) lands in the user's real one: a loaded Tessivo.vst3 holds its own copy of
// the system, which no in-process redirect reaches, but it finds its per-user folder through
// HOME as this process does. Set before JUCE or any thread reads the environment.
juce::File useScratchHome()
{
   #if JUCE_WINDOWS
    return {};
   #else
    const char* realHome = std::getenv ("HOME");
    // An X display opened without its own authority file finds it in the real home.
    if (realHome != nullptr && std::getenv ("XAUTHORITY") == nullptr)
        setenv ("XAUTHORITY", (juce::String (realHome) + "/.Xauthority").toRawUTF8(), 1);

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tessivo-tests-home-" + juce::String::toHexString (juce::Random().nextInt64()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return home;
   #endif
}
} // namespace

int main (int argc, char** argv)
{
    const auto scratchHome = useScratchHome();
    // The binary counts as an application of its own, as the standalone program does: only
    // then does JUCE install its X error handlers. Without them the first request an X server
    // refuses ends the process, as a window manager's atom that is missing under Xvfb does when
    // a dialog opens. Nothing creates an application object from this.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;

   #ifdef SIGPIPE
    // The tests' own local servers write to peers that hang up on purpose: that is a failed
    // write to report, not a reason for the whole binary to die.
    std::signal (SIGPIPE, SIG_IGN);
   #endif

    // Takes written out from a restored state go to a scratch folder, never the user's own.
    const auto embedded = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("tessivo-tests-embedded-" + juce::String::toHexString (juce::Random().nextInt64()));
    quillo::manual::ManualSession::setEmbeddedFolderForTesting (embedded);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A job a test let go of ends before the process does, as it does before a host unloads
    // the plug-in: nothing of it runs while the statics it uses are destroyed.
    const bool jobsEnded = quillo::manual::waitForRetiredJobs (retiredJobsWaitMs);
    embedded.deleteRecursively();
    if (scratchHome != juce::File())
        scratchHome.deleteRecursively();
    if (! jobsEnded)
    {
        std::fprintf (stderr, "%d job(s) let go of by the tests still run %d ms after the last test\n",
                      quillo::manual::retiredJobsRunning.load(), retiredJobsWaitMs);
        std::fflush (nullptr);
        // Not through the statics' destructors: the jobs still running may use them.
        std::_Exit (EXIT_FAILURE);
    }
    return result;
}
