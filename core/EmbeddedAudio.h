#pragma once

#include <juce_core/juce_core.h>
#include <memory>

// The bytes of a take's source file as the plug-in state carries them: the state block writes
// and reads them (core/StateBlock.h), the Manual session keeps its take's copy in them.
struct EmbeddedAudio
{
    std::shared_ptr<juce::MemoryBlock> data; // the source file's bytes
    juce::String extension;                  // with its dot
    juce::String fingerprint;                // of the take the bytes belong to
    // Without `data`: the bytes a restored state carried where its take should be, which
    // could not be read. They are saved back as they came until another take is captured,
    // so that a damaged project loses nothing more by being saved again.
    std::shared_ptr<const juce::MemoryBlock> unreadable {};
};
