#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <optional>

// The identity of a take: which audio the notes of a document belong to.
struct SourceRecord
{
    juce::String id;
    juce::String name;
    juce::String path;
    double sampleRate = 0.0;
    int32_t channels = 0;
    int64_t length = 0; // frames
    juce::String hash;

    // A usable take: an id, 8,000 to 384,000 Hz, one or two channels, 1 to 2^31 - 1 frames.
    static bool isValid (const SourceRecord& record);

    // length / sampleRate, 0 when the rate is not positive.
    double durationSeconds() const;

    // A new "SOURCE" tree with the seven properties, made without undo.
    juce::ValueTree toValueTree() const;

    // None unless the tree is a "SOURCE" with whole channel and length counts and passes isValid.
    static std::optional<SourceRecord> fromValueTree (const juce::ValueTree& tree);
};
