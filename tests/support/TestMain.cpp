// The entry point of every test binary: JUCE initialised, then GoogleTest.
#include "manual/session/ManualSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>

namespace
{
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
    quillo::manual::waitForRetiredJobs (30000);
    embedded.deleteRecursively();
    if (scratchHome != juce::File())
        scratchHome.deleteRecursively();
    return result;
}
