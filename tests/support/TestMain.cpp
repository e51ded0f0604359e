// The entry point of every test binary: JUCE initialised, then GoogleTest.
#include "manual/session/ManualSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

int main (int argc, char** argv)
{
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
    embedded.deleteRecursively();
    return result;
}
