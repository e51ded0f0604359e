/*
 * Checks how the parameters a host sees become the settings the pitch correction works with. Most
 * tests build a processor, set plain values through setPlain, take a snapshot with
 * correctionParams and compare its fields; no audio is run. The rule that joins the two retune
 * parameters is tested on its own as a free function, and its results explain the retune and Ultra
 * columns of the snapshot table. The last test covers the options and location of the settings
 * file.
 */
#include "core/QuilloAudioProcessor.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testparams::setPlain;

// Hosts may address a parameter by its index, so the order is part of the contract with saved
// sessions. The two parameters with a higher version hint stand at the end, where they leave the
// earlier indices alone.
TEST (Parameters, layoutIsTheTwentyThreeInHostOrderWithVersions)
{
    QuilloAudioProcessor processor;
    const char* hostOrder[] = { "inputGain", "outputGain", "dryWet", "key", "scale", "customScaleMask",
                                "retuneSpeed", "humanize", "correctionAmount", "formantPreserve", "formantShift",
                                "mode", "vocalRange", "smoothing", "bypass", "tuningA4", "flexAmount",
                                "reconstructedCorrection", "autoVocalRange", "sharpNoteJumps", "ultraRetune",
                                "godMode", "liveMode" };
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 23);
    for (int i = 0; i < 23; ++i)
    {
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, juce::String (hostOrder[i]));
        const int expectedVersion = p->paramID == "godMode" ? 2 : (p->paramID == "liveMode" ? 3 : 1);
        EXPECT_EQ (p->getVersionHint(), expectedVersion) << hostOrder[i];
        EXPECT_EQ (p->isAutomatable(), p->paramID != "liveMode") << hostOrder[i];
    }
}

// Retune is limited to 0..200 and Ultra to at most 20, and Ultra is added only once retune reaches
// 200: 250 and 30 give 200 + 20 = 220, while 199 and 20 stay at 199. A retune that is not finite
// counts as 180, so Ultra adds nothing to it; an Ultra that is NaN counts as 0.
TEST (Parameters, effectiveRetuneSpeedJoinsRetuneAndUltra)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row { float retune, ultra, expected; };
    const Row rows[] = {
        { 200, 20, 220 }, { 199, 20, 199 }, { 200, 0, 200 }, { nan, 20, 180 }, { inf, 5, 180 },
        { 250, 30, 220 }, { -5, 10, 0 }, { 200, nan, 200 }, { 200, 7.5f, 207.5f }, { 0, 20, 0 },
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (effectiveRetuneSpeed (r.retune, r.ultra), r.expected) << r.retune << " / " << r.ultra;
}

TEST (Parameters, correctionParamsFollowTheTable)
{
    struct Row
    {
        float retune, ultra, mode, smoothing;
        float expectUltra;
        int expectMode;
        float expectSmoothing, expectRetuneMs;
    };
    // The retune time is what the speed lacks to 200, in ms: 180 gives 20, and 200 or more gives
    // 0. Ultra is its share of 20, so 5 gives 0.25, and even that quarter already forces Hard (2)
    // and drops the smoothing.
    const Row rows[] = {
        { 200, 20, 0, 40, 1.0f, 2, 0, 0 },     // full Ultra forces Hard and no smoothing
        { 199, 20, 0, 40, 0.0f, 0, 40, 1 },    // Ultra only counts at the top of the retune scale
        { 200, 0, 1, 30, 0.0f, 1, 30, 0 },
        { 200, 5, 1, 30, 0.25f, 2, 0, 0 },
        { 180, 0, 2, 25, 0.0f, 2, 25, 20 },
    };
    for (const auto& r : rows)
    {
        QuilloAudioProcessor processor;
        setPlain (processor, "retuneSpeed", r.retune);
        setPlain (processor, "ultraRetune", r.ultra);
        setPlain (processor, "mode", r.mode);
        setPlain (processor, "smoothing", r.smoothing);
        // Set to something other than the 440 expected below, or that check could not tell whether
        // the parameter is read.
        setPlain (processor, "tuningA4", 432.0f);
        const auto p = processor.correctionParams();
        SCOPED_TRACE (juce::String (r.retune) + " / " + juce::String (r.ultra));
        EXPECT_FLOAT_EQ (p.ultra, r.expectUltra);
        EXPECT_EQ (p.mode, r.expectMode);
        EXPECT_FLOAT_EQ (p.smoothingMs, r.expectSmoothing);
        EXPECT_FLOAT_EQ (p.retuneMs, r.expectRetuneMs);
        EXPECT_FLOAT_EQ (p.referenceHz, 440.0f); // the snapshot never reads "tuningA4"
        EXPECT_FLOAT_EQ (p.fixedNote, -1.0f);
    }
}

TEST (Parameters, correctionParamsCopyTheRestOfTheParameters)
{
    QuilloAudioProcessor processor;
    setPlain (processor, "key", 9);
    setPlain (processor, "scale", 7);
    setPlain (processor, "customScaleMask", 2741);
    setPlain (processor, "humanize", 33);
    setPlain (processor, "correctionAmount", 70);
    setPlain (processor, "flexAmount", 12);
    setPlain (processor, "reconstructedCorrection", 0);
    const auto p = processor.correctionParams();
    EXPECT_EQ (p.key, 9);
    EXPECT_EQ (p.scale, 7);
    EXPECT_EQ (p.customMask, 2741);
    EXPECT_FLOAT_EQ (p.humanize, 33);
    EXPECT_FLOAT_EQ (p.amount, 70);
    EXPECT_FLOAT_EQ (p.flexAmount, 12);
    EXPECT_FALSE (p.periodDomain);

    // The snapshot is a copy, so it outlives the temporary processor. The key, mask and
    // period-domain defaults differ from the values set above, which shows that those were really
    // carried over. 4095 has all twelve note bits set.
    const auto defaults = QuilloAudioProcessor().correctionParams();
    EXPECT_EQ (defaults.key, 4);
    EXPECT_EQ (defaults.customMask, 4095);
    EXPECT_TRUE (defaults.periodDomain);
    EXPECT_FLOAT_EQ (defaults.retuneMs, 20);
    EXPECT_FLOAT_EQ (defaults.smoothingMs, 25);
}

// JUCE builds the path from the application name, the suffix and the folder, so a change to one of
// them would leave existing settings behind in the old place.
TEST (Parameters, settingsFileLivesInTheMakersApplicationDataFolder)
{
    const auto options = makeSettingsOptions();
    EXPECT_EQ (options.applicationName, "Quillo Pro");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.millisecondsBeforeSaving, 300);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (options.commonToAllUsers);
    const auto expected = quillo::makerDataFolder().getChildFile ("Quillo Pro.settings");
    EXPECT_EQ (options.getDefaultFile(), expected);
   #if JUCE_WINDOWS
    // %APPDATA%/Orvanta Audio
    EXPECT_EQ (quillo::makerDataFolder(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Orvanta Audio"));
   #else
    EXPECT_EQ (quillo::makerDataFolder(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Orvanta Audio"));
   #endif
}
