#pragma once

#include <cstdlib>
#include <filesystem>

#include "core/QuilloAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fuzzing
{
// One processor for the whole run, made on the thread that runs the inputs, which is then
// the message thread: a session restore applies at once, as it does when a host restores
// on its message thread.
// A folder of this run's own for every file the fuzzers write; removed when libFuzzer
// ends the run with exit().
inline juce::File scratchFolder()
{
    static char path[4096] = {};
    static const auto folder = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("tessivo-fuzz-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        f.getFullPathName().copyToUTF8 (path, sizeof (path));
        std::atexit ([] { std::filesystem::remove_all (path); });
        return f;
    }();
    return folder;
}

inline QuilloAudioProcessor& processor()
{
    // Never destroyed: JUCE's own statics are gone by the time static destructors would run it.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    static auto* instance = [] {
        auto* p = new QuilloAudioProcessor();
        p->presetStore.setPresetsFolder (scratchFolder().getChildFile ("presets"));
        // Restored takes are written out into this run's folder, never the user's.
        quillo::manual::ManualSession::setEmbeddedFolderForTesting (scratchFolder().getChildFile ("Embedded"));
        return p;
    }();
    return *instance;
}

inline void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Every parameter must stay a finite value in its range whatever the input was.
inline void checkParameters()
{
    for (auto* p : processor().getParameters())
        check (std::isfinite (p->getValue()) && p->getValue() >= 0.0f && p->getValue() <= 1.0f,
               "a parameter left its range");
}

// Writes a few well-formed inputs into an empty corpus folder named by the environment.
inline juce::File seedFolder()
{
    if (const char* dir = std::getenv ("TESSIVO_FUZZ_SEEDS"))
    {
        juce::File folder (dir);
        folder.createDirectory();
        if (folder.getNumberOfChildFiles (juce::File::findFiles) == 0)
            return folder;
    }
    return {};
}
} // namespace fuzzing
