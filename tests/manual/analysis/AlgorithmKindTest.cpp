/*
 * Checks the table of algorithm kinds and the functions that look kinds up, decide whether they
 * may be used and choose what works in their place. A kind's number is its row in the table, and
 * unknown numbers end at Solo Melody. The two poly kinds depend on a process-wide setting, so
 * tests that touch them hold an ExperimentalSetting for as long as they need a known state.
 */
#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/ExperimentalFlag.h"
#include "manual/session/ManualSession.h"

#include <gtest/gtest.h>

using namespace quillo::manual;

namespace
{
// Sets the process-wide setting for one test and puts it back afterwards.
struct ExperimentalSetting
{
    // exchange sets the new value and returns the old one in a single step, so the value to put
    // back is exactly the one replaced. As the setting is shared by the whole process, two of
    // these must end in the reverse order of their creation, which nested scopes ensure.
    explicit ExperimentalSetting (bool on) : previous (experimentalAlgorithmsEnabled.exchange (on ? 1 : 0)) {}
    ~ExperimentalSetting() { experimentalAlgorithmsEnabled.store (previous); }
    uint8_t previous;
};

// Casts without a range check, so that tests can also pass numbers such as 42 that name no kind.
AlgorithmKind kindOf (int value) { return static_cast<AlgorithmKind> (value); }
} // namespace

TEST (AlgorithmKinds, tableRowsInKindOrderWithTheirTextsAndFlags)
{
    struct Row
    {
        const char* key;
        const char* name;
        bool available, experimental;
        const char* flags; // pitched segmented transposable pitchShapes vocal formant gain stretch poly
        const char* unit;
    };
    // Rows stand in the order of the kind numbers, because the loop uses k as the index here, in
    // the table and as the kind. A new kind needs its row at the same place in both. The digits
    // follow the order given at flags: 011000110 for General means segmented, transposable, gain
    // and stretch.
    const Row expected[] = {
        { "automatic", "Automatic", true, false, "101111110", "note" },
        { "general", "General", true, false, "011000110", "region" },
        { "rhythmic", "Rhythmic", true, false, "010000100", "hit" },
        { "tunedRhythm", "Tuned Rhythm", true, false, "111000100", "hit" },
        { "soloMelody", "Solo Melody", true, false, "101111110", "note" },
        { "polySustain", "Poly Sustain", false, true, "111000101", "note" },
        { "polyAttack", "Poly Attack", false, true, "111000101", "note" },
    };
    for (int k = 0; k < numAlgorithmKinds; ++k)
    {
        const auto& row = algorithmDescriptors()[k];
        const auto& want = expected[k];
        EXPECT_EQ (row.kind, kindOf (k));
        EXPECT_STREQ (row.key, want.key);
        EXPECT_STREQ (row.displayName, want.name);
        EXPECT_EQ (row.available, want.available) << want.key;
        EXPECT_EQ (row.experimental, want.experimental) << want.key;
        // A kind has a note exactly when it is not available, so the user is not left without a
        // reason or shown one for a working kind.
        EXPECT_EQ (juce::String (row.unavailableNote).isEmpty(), row.available) << want.key;
        const auto& c = row.capabilities;
        // This order has to match the digits of the flags string, since the two are compared by
        // position.
        const bool flags[] = { c.pitched, c.segmented, c.transposable, c.pitchShapes, c.vocalHandling,
                               c.formantEditing, c.gainEditing, c.timeStretch, c.polyphonic };
        for (int f = 0; f < 9; ++f)
            EXPECT_EQ (flags[f], want.flags[f] == '1') << want.key << " flag " << f;
        EXPECT_STREQ (editKindName (c), want.unit) << want.key;
        // Compares addresses: the lookup has to return the table's own row and not a copy.
        EXPECT_EQ (&algorithmDescriptorFor (kindOf (k)), &row);
        // The key has to lead back to its kind. A key that is not found would come back as
        // General, which shows up in the other six rows.
        EXPECT_EQ (algorithmForKey (want.key, AlgorithmKind::general), kindOf (k));
    }
    EXPECT_STREQ (algorithmDescriptorFor (AlgorithmKind::polySustain).unavailableNote,
                  "Experimental: turn on experimental algorithms in Settings to try per-note chord editing");
    EXPECT_STREQ (algorithmDescriptorFor (AlgorithmKind::automatic).description,
                  "Any source: chosen from the audio when it is analysed");
}

TEST (AlgorithmKinds, unknownKindsAndKeysFallBack)
{
    const ExperimentalSetting off (false);
    // -1 and 7 lie just outside the seven rows at either end, and 42 far beyond. They count as
    // allowed because they work as Solo Melody, which is available.
    for (int bad : { -1, 7, 42 })
    {
        EXPECT_EQ (algorithmDescriptorFor (kindOf (bad)).kind, AlgorithmKind::soloMelody) << bad;
        EXPECT_TRUE (isAlgorithmAllowed (kindOf (bad))) << bad;
        EXPECT_EQ (effectiveAlgorithm (kindOf (bad)), AlgorithmKind::soloMelody) << bad;
    }
    // Keys match exactly: a capital letter, a trailing space or an empty key gives the fallback
    // passed in. The fallback differs from the nearest real kind, so a loose match would be seen.
    EXPECT_EQ (algorithmForKey ("Rhythmic", AlgorithmKind::tunedRhythm), AlgorithmKind::tunedRhythm);
    EXPECT_EQ (algorithmForKey ("rhythmic", AlgorithmKind::tunedRhythm), AlgorithmKind::rhythmic);
    EXPECT_EQ (algorithmForKey ("rhythmic ", AlgorithmKind::general), AlgorithmKind::general);
    EXPECT_EQ (algorithmForKey ("", AlgorithmKind::polyAttack), AlgorithmKind::polyAttack);
}

TEST (AlgorithmKinds, experimentalKindsFollowTheSetting)
{
    ManualSession session;
    {
        const ExperimentalSetting off (false);
        EXPECT_EQ (effectiveAlgorithm (AlgorithmKind::automatic), AlgorithmKind::soloMelody);
        EXPECT_EQ (effectiveAlgorithm (AlgorithmKind::rhythmic), AlgorithmKind::rhythmic);
        for (auto poly : { AlgorithmKind::polySustain, AlgorithmKind::polyAttack })
        {
            EXPECT_FALSE (isAlgorithmAllowed (poly));
            EXPECT_EQ (effectiveAlgorithm (poly), AlgorithmKind::general);
            // Set to something other than Automatic first, so the check below can tell that a
            // refused choice resets the session to Automatic instead of leaving it as it was.
            session.defaultAlgorithm = AlgorithmKind::rhythmic;
            EXPECT_FALSE (selectAlgorithmIfAllowed (session, poly));
            EXPECT_EQ (session.defaultAlgorithm, AlgorithmKind::automatic);
        }
        EXPECT_TRUE (selectAlgorithmIfAllowed (session, AlgorithmKind::tunedRhythm));
        EXPECT_EQ (session.defaultAlgorithm, AlgorithmKind::tunedRhythm);
    }
    {
        // The first setting has been put back at the end of its block, so this one starts from the
        // original value. The same session goes on, holding Tuned Rhythm.
        const ExperimentalSetting on (true);
        for (auto poly : { AlgorithmKind::polySustain, AlgorithmKind::polyAttack })
        {
            EXPECT_TRUE (isAlgorithmAllowed (poly));
            EXPECT_EQ (effectiveAlgorithm (poly), poly);
            EXPECT_TRUE (selectAlgorithmIfAllowed (session, poly));
            EXPECT_EQ (session.defaultAlgorithm, poly);
        }
    }
}

TEST (AlgorithmKinds, automaticDocumentsTakeTheCapabilitiesOfTheirDetectedChoice)
{
    // The last check needs the setting off; with it on, Poly Attack would work as itself.
    const ExperimentalSetting off (false);
    const auto& general = algorithmDescriptorFor (AlgorithmKind::general).capabilities;
    const auto& solo = algorithmDescriptorFor (AlgorithmKind::soloMelody).capabilities;
    // The detected kind counts only when the document is on Automatic. If detection has given
    // nothing but Automatic again, Solo Melody is used. A document set to Rhythmic keeps its own
    // capabilities whatever was detected. Addresses are compared, as two kinds may have equal
    // flags.
    EXPECT_EQ (&workingAlgorithmCapabilities (AlgorithmKind::automatic, AlgorithmKind::general), &general);
    EXPECT_EQ (&workingAlgorithmCapabilities (AlgorithmKind::automatic, AlgorithmKind::automatic), &solo);
    EXPECT_EQ (&workingAlgorithmCapabilities (AlgorithmKind::rhythmic, AlgorithmKind::general),
               &algorithmDescriptorFor (AlgorithmKind::rhythmic).capabilities);
    EXPECT_EQ (&workingAlgorithmCapabilities (AlgorithmKind::polyAttack, AlgorithmKind::general), &general)
        << "a poly kind with the setting off works as general";
}
