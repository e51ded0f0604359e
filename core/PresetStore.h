#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The ten factory presets and the user preset files (".qlpreset"), and which preset
// is in force. Message thread, except `factoryIndex`, which a state restore may write
// from the host's thread.
class PresetStore
{
public:
    static constexpr int numFactoryPresets = 10;
    static constexpr int numFactoryValues = 7;

    // One factory row: retune time in ms, humanize, correction amount, formant shift on, mode.
    struct FactoryPreset
    {
        const char* name;
        float retuneMs;
        float humanize;
        float amount;
        bool formantOn;
        int32_t mode;
    };

    explicit PresetStore (juce::AudioProcessorValueTreeState& tree);

    // The seven values of factory row `index` (0..9), snapped through each parameter's range,
    // in the order "retuneSpeed", "humanize", "correctionAmount", "formantPreserve", "mode",
    // "formantShift", "ultraRetune".
    std::array<float, numFactoryValues> factoryValues (int index) const;

    int currentFactoryIndex() const;               // message thread (also read by a state save)
    void loadFactory (int index);                  // message thread
    // Step through the factory presets; from an edited or user preset Next starts at the
    // first and Previous at the last. message thread
    void loadNextFactory();
    void loadPreviousFactory();
    juce::Array<juce::File> listUserPresets() const; // message thread
    bool saveUserPreset (const juce::String& name);  // message thread
    bool loadUserPreset (const juce::File& file);    // message thread
    juce::String displayName() const;                // message thread

    static const FactoryPreset& factoryPreset (int index); // index 0..9
    static juce::String factoryName (int index);           // empty outside 0..9
    static int factoryIndexOfName (const juce::String& name); // exact match, else -1

    // The user's presets folder: "Library/Audio/Presets/Orvanta Audio/Quillo Pro" under the home folder.
    static juce::File defaultPresetsFolder();
    juce::File getPresetsFolder() const { return presetsFolder; }
    void setPresetsFolder (const juce::File& folder) { presetsFolder = folder; } // message thread

    // A preset file is a few kilobytes; anything beyond this is not a preset and is not read.
    static constexpr juce::int64 maxPresetFileBytes = 1 << 20;

    juce::AudioProcessorValueTreeState& tree;
    juce::RangedAudioParameter* retuneSpeedParam = nullptr;
    juce::RangedAudioParameter* humanizeParam = nullptr;
    juce::RangedAudioParameter* correctionAmountParam = nullptr;
    juce::RangedAudioParameter* formantPreserveParam = nullptr;
    juce::RangedAudioParameter* modeParam = nullptr;
    juce::RangedAudioParameter* formantShiftParam = nullptr;
    juce::RangedAudioParameter* ultraRetuneParam = nullptr;
    std::atomic<int32_t> factoryIndex { -1 }; // factory row applied last, -1 for none

private:
    std::array<juce::RangedAudioParameter*, numFactoryValues> cachedParams() const;
    float liveValue (const juce::RangedAudioParameter&) const;
    static void setParameter (juce::RangedAudioParameter&, float plainValue);

    juce::File presetsFolder;
    juce::String userPresetName;
    juce::NamedValueSet rememberedValues;
};
