// The entry point of every test binary: JUCE initialised, then GoogleTest.
#include "manual/session/ManualSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // Takes written out from a restored state go to a scratch folder, never the user's own.
    const auto embedded = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("tessivo-tests-embedded-" + juce::String::toHexString (juce::Random().nextInt64()));
    quillo::manual::ManualSession::setEmbeddedFolderForTesting (embedded);

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    embedded.deleteRecursively();
    return result;
}
