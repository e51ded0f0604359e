#pragma once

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
inline QuilloAudioProcessor& processor()
{
    // Never destroyed: JUCE's own statics are gone by the time static destructors would run it.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    static auto* instance = [] {
        auto* p = new QuilloAudioProcessor();
        p->presetStore.setPresetsFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                             .getChildFile ("tessivo-fuzz-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())));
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
