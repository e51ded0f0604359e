#pragma once

#include <juce_core/juce_core.h>
#include <memory>

// The session's copy of its source file's bytes, carried in the plug-in state.
struct EmbeddedAudio
{
    std::shared_ptr<juce::MemoryBlock> data; // the source file's bytes
    juce::String extension;                  // with its dot
    juce::String fingerprint;                // of the take the bytes belong to
};
