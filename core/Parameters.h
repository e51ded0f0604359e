#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quillo
{
// Parameter identifiers, in the order the processor keeps its raw value pointers.
namespace paramId
{
    inline constexpr const char* inputGain = "inputGain";
    inline constexpr const char* outputGain = "outputGain";
    inline constexpr const char* dryWet = "dryWet";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* key = "key";
    inline constexpr const char* scale = "scale";
    inline constexpr const char* customScaleMask = "customScaleMask";
    inline constexpr const char* retuneSpeed = "retuneSpeed";
    inline constexpr const char* humanize = "humanize";
    inline constexpr const char* correctionAmount = "correctionAmount";
    inline constexpr const char* mode = "mode";
    inline constexpr const char* vocalRange = "vocalRange";
    inline constexpr const char* autoVocalRange = "autoVocalRange";
    inline constexpr const char* formantShift = "formantShift";
    inline constexpr const char* formantPreserve = "formantPreserve";
    inline constexpr const char* smoothing = "smoothing";
    inline constexpr const char* tuningA4 = "tuningA4";
    inline constexpr const char* flexAmount = "flexAmount";
    inline constexpr const char* reconstructedCorrection = "reconstructedCorrection";
    inline constexpr const char* sharpNoteJumps = "sharpNoteJumps";
    inline constexpr const char* ultraRetune = "ultraRetune";
    inline constexpr const char* godMode = "godMode";
    inline constexpr const char* liveMode = "liveMode";
} // namespace paramId

// Raw-pointer order (the order the processor takes them in).
inline constexpr int numParameters = 23;
extern const char* const rawParameterOrder[numParameters];

// The 23 parameters in host order.
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout();

// The folder under the user's application-data folder that holds the per-user
// settings, the update store, scan recordings and embedded takes.
juce::File makerDataFolder();
} // namespace quillo

// Joins "retuneSpeed" and "ultraRetune" into one 0..220 scale.
float effectiveRetuneSpeed(float retuneSpeed, float ultraRetune); // any thread

// Options of the per-user settings file "Quillo Pro.settings".
juce::PropertiesFile::Options makeSettingsOptions();
