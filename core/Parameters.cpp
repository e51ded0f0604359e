/*
 * Declares the plug-in's automation and state surface: a table of parameter ids, the layout that
 * gives those ids their ranges, defaults and text forms, and the places where per-user data is
 * kept. Small factories build the plain parameters, while those needing their own text conversion
 * or attributes are built in place. Two parameters together describe one retune scale, each with
 * its own text form, and a free function joins their raw values into a single number. The id table
 * and the layout are ordered independently, but must cover the same ids.
 */
#include "core/Parameters.h"

#include <cmath>

namespace quillo
{
// Position matters here, not in the layout. The length is fixed by numParameters, so an id left
// out leaves a null pointer at the end, which the loop in setStateInformation would hand to
// getParameter; one too many does not compile.
const char* const rawParameterOrder[numParameters] = {
    paramId::inputGain, paramId::outputGain, paramId::dryWet, paramId::bypass,
    paramId::key, paramId::scale, paramId::customScaleMask, paramId::retuneSpeed,
    paramId::humanize, paramId::correctionAmount, paramId::mode, paramId::vocalRange,
    paramId::autoVocalRange, paramId::formantShift, paramId::formantPreserve, paramId::smoothing,
    paramId::tuningA4, paramId::flexAmount, paramId::reconstructedCorrection, paramId::sharpNoteJumps,
    paramId::ultraRetune, paramId::godMode, paramId::liveMode
};

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;

// The version is JUCE's hint for Audio Unit hosts, which order parameters by it, so one added
// later takes a higher number and leaves the older ones in place.
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float lo, float hi,
                                                      float step, float def, const char* label, int version = 1)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, version }, name,
                                                        juce::NormalisableRange<float> (lo, hi, step), def,
                                                        FloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name, bool def, int version = 1)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, version }, name, def);
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        juce::StringArray choices, int def)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, def);
}

// The leading number of a text, as juce::String::getDoubleValue reads it.
double leadingNumber (const juce::String& text)
{
    return text.trim().getDoubleValue();
}
} // namespace

Layout makeParameterLayout()
{
    Layout layout;
    layout.add (makeFloat (paramId::inputGain, "Input Gain", -24.0f, 24.0f, 0.1f, 0.0f, " dB"));
    layout.add (makeFloat (paramId::outputGain, "Output Gain", -24.0f, 24.0f, 0.1f, 0.0f, " dB"));

    // The range keeps steps of 0.1 but the text shows whole percents: 49.6 reads as 50.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { paramId::dryWet, 1 }, "Dry/Wet", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f), 100.0f,
        FloatAttributes().withLabel (" %").withStringFromValueFunction (
            [] (float value, int) { return juce::String (juce::roundToInt (value)); })));

    // State and raw value hold the index of a choice, so reordering or inserting names would
    // change what saved projects mean. The default 4 is E.
    layout.add (makeChoice (paramId::key, "Key",
                            { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 4));
    layout.add (makeChoice (paramId::scale, "Scale",
                            { "Chromatic", "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor",
                              "Major Pentatonic", "Minor Pentatonic", "Custom" }, 0));
    // 4095 is twelve set bits, one for each semitone of an octave, so the default leaves none out.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { paramId::customScaleMask, 1 },
                                                           "Custom Scale Mask", 0, 4095, 4095));

    // Shown as the retune time: 200 minus the speed, in milliseconds.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { paramId::retuneSpeed, 1 }, "Retune Speed", juce::NormalisableRange<float> (0.0f, 200.0f, 1.0f),
        180.0f,
        FloatAttributes()
            .withStringFromValueFunction ([] (float value, int) {
                // The default speed of 180 shows as "20 ms", and 200 as "0 ms".
                return juce::String ((int) std::round (200.0 - (double) value)) + " ms";
            })
            .withValueFromStringFunction ([] (const juce::String& text) {
                // The inverse of the text above: "20 ms" gives 180, as the unit after the number
                // is ignored. Text without a number reads as 0 and so gives 200.
                return (float) (200.0 - leadingNumber (text));
            })));

    layout.add (makeFloat (paramId::humanize, "Humanize", 0.0f, 100.0f, 1.0f, 0.0f, " %"));
    layout.add (makeFloat (paramId::correctionAmount, "Correction Amount", 0.0f, 100.0f, 1.0f, 100.0f, " %"));
    layout.add (makeBool (paramId::formantPreserve, "Formant Shift On", true));
    layout.add (makeFloat (paramId::formantShift, "Formant Shift", -12.0f, 12.0f, 0.1f, 0.0f, " st"));
    layout.add (makeChoice (paramId::mode, "Mode", { "Natural", "Balanced", "Hard" }, 1));
    layout.add (makeChoice (paramId::vocalRange, "Vocal Range", { "Soprano", "Alto/Tenor", "Low Male" }, 1));
    layout.add (makeFloat (paramId::smoothing, "Smoothing", 0.0f, 100.0f, 1.0f, 25.0f, " ms"));
    layout.add (makeBool (paramId::bypass, "Bypass", false));
    layout.add (makeFloat (paramId::tuningA4, "A4 Reference", 415.0f, 466.0f, 0.1f, 440.0f, " Hz"));
    layout.add (makeFloat (paramId::flexAmount, "Flex Amount", 0.0f, 100.0f, 1.0f, 0.0f, " %"));
    layout.add (makeBool (paramId::reconstructedCorrection, "Period-Domain Correction", true));
    // On applies to a new instance only: setStateInformation adds a 0 for this id to a state that
    // lacks it, so such a project opens with it off.
    layout.add (makeBool (paramId::autoVocalRange, "Auto Vocal Range", true));
    layout.add (makeBool (paramId::sharpNoteJumps, "Sharp Note Jumps", false));

    // Continues the retune scale below 0 ms.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { paramId::ultraRetune, 1 }, "Retune Ultra", juce::NormalisableRange<float> (0.0f, 20.0f, 1.0f),
        0.0f,
        FloatAttributes()
            .withStringFromValueFunction ([] (float value, int) {
                // The cast to int also turns the negative zero of value 0 into a plain "0".
                return juce::String ((int) std::round (-(double) value)) + " Ultra";
            })
            .withValueFromStringFunction ([] (const juce::String& text) {
                // Dropping the sign lets both "-5 Ultra" and "5" give 5.
                return (float) std::abs (leadingNumber (text));
            })));

    layout.add (makeFloat (paramId::godMode, "GodMode", 0.0f, 100.0f, 1.0f, 0.0f, " %", 2));
    // Built directly because makeBool cannot pass the attribute that keeps hosts from automating
    // it.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { paramId::liveMode, 3 }, "Live Mode", false,
                                                            juce::AudioParameterBoolAttributes().withAutomatable (false)));
    return layout;
}

juce::File makerDataFolder()
{
    // Only forms the path; nothing is created on disk here.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Orvanta Audio");
}
} // namespace quillo

// The second value counts only once the first is at its top: 150 and 20 give 150, while 200 and 5
// give 205.
float effectiveRetuneSpeed (float retuneSpeed, float ultraRetune)
{
    // The finite test comes first because NaN fails both comparisons in jlimit and would pass
    // through unchanged. The fallback equals the parameter's default.
    const float r = std::isfinite (retuneSpeed) ? juce::jlimit (0.0f, 200.0f, retuneSpeed) : 180.0f;
    if (r < 200.0f)
        return r;
    const float u = std::isfinite (ultraRetune) ? juce::jlimit (0.0f, 20.0f, ultraRetune) : 0.0f;
    return 200.0f + u;
}

juce::PropertiesFile::Options makeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Quillo Pro";
    options.filenameSuffix = ".settings";
   #if JUCE_LINUX || JUCE_BSD
    // JUCE puts a Linux folder name straight under the home folder; the maker's
    // folder belongs in the application-data folder with everything else we keep.
    options.folderName = ".config/Orvanta Audio";
   #else
    options.folderName = "Orvanta Audio";
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // A change is written after this delay, so a burst of changes ends in one write.
    options.millisecondsBeforeSaving = 300;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
