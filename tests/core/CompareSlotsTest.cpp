/*
 * Exercises the two parameter slots, A and B, that the processor keeps in its state tree under
 * ABCompare. A switch writes the current values into the slot being left, then applies the other
 * slot if it has been stored, and the active property records the side in force. The tests check
 * both the live parameters and the stored properties, first for plain switching and copying, then
 * for damaged slots, a save and reload, and saves from a second thread.
 */
#include "core/QuilloAudioProcessor.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
using testparams::setPlain;
using testparams::valueOf;
// Gives an invalid tree when the child does not exist yet. A ValueTree is a handle to shared data,
// so edits through the result change the processor's own state.
juce::ValueTree compareChild (QuilloAudioProcessor& p)
{
    return p.parameters.state.getChildWithName ("ABCompare");
}

// A missing slot or property reads as -999, which no test expects, so the comparison fails without
// a separate check that it exists.
double slotValue (QuilloAudioProcessor& p, const char* slot, const char* id)
{
    return (double) compareChild (p).getChildWithName (slot).getProperty (id, -999.0);
}
} // namespace

TEST (CompareSlots, freshInstanceIsOnAAndGainsAnEmptyCompareChild)
{
    QuilloAudioProcessor p;
    // This has to come first, because asking isSlotB is what adds the child. The child stays
    // empty, and a missing active property counts as A.
    EXPECT_FALSE (compareChild (p).isValid());
    EXPECT_FALSE (p.compareSlots.isSlotB());
    const auto child = compareChild (p);
    ASSERT_TRUE (child.isValid());
    EXPECT_EQ (child.getNumChildren(), 0);
    EXPECT_EQ (child.getNumProperties(), 0);
}

TEST (CompareSlots, switchingStoresTheSlotLeftAndAppliesTheOther)
{
    QuilloAudioProcessor p;
    setPlain (p, quillo::paramId::humanize, 10);
    setPlain (p, quillo::paramId::key, 3);

    // First switch to B: A is stored, nothing changes.
    p.compareSlots.switchSlot (true);
    EXPECT_TRUE (p.compareSlots.isSlotB());
    EXPECT_EQ (compareChild (p).getProperty ("active").toString(), "B");
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 10.0f);
    EXPECT_DOUBLE_EQ (slotValue (p, "A", "humanize"), 10.0);
    // B gets a child only when it is stored; with nothing to apply, the parameters keep the values
    // they had on A.
    EXPECT_FALSE (compareChild (p).getChildWithName ("B").isValid());

    setPlain (p, quillo::paramId::humanize, 90);
    setPlain (p, quillo::paramId::key, 8);
    p.compareSlots.switchSlot (false);
    EXPECT_FALSE (p.compareSlots.isSlotB());
    EXPECT_DOUBLE_EQ (slotValue (p, "B", "humanize"), 90.0);
    EXPECT_DOUBLE_EQ (slotValue (p, "B", "key"), 8.0);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 10.0f);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::key), 3.0f);

    // Switching to the side in force does nothing, not even a store.
    setPlain (p, quillo::paramId::humanize, 11);
    p.compareSlots.switchSlot (false);
    // A keeps the 10 of its last store while the live value is 11. The next real switch writes the
    // 11, as checked below.
    EXPECT_DOUBLE_EQ (slotValue (p, "A", "humanize"), 10.0);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 11.0f);

    p.compareSlots.switchSlot (true);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::humanize), 90.0f);
    EXPECT_DOUBLE_EQ (slotValue (p, "A", "humanize"), 11.0);
    EXPECT_EQ (compareChild (p).getNumChildren(), 2) << "each slot at most once";
}

TEST (CompareSlots, slotsHoldEveryParameterButBypassAndLiveModeWhichKeepTheirValues)
{
    QuilloAudioProcessor p;
    p.compareSlots.switchSlot (true);
    const auto a = compareChild (p).getChildWithName ("A");
    ASSERT_EQ (a.getNumProperties(), 21);
    EXPECT_FALSE (a.hasProperty ("bypass"));
    EXPECT_FALSE (a.hasProperty ("liveMode"));
    int i = 0;
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged->paramID == "bypass" || ranged->paramID == "liveMode")
            continue;
        // The index moves only for stored parameters, so the two skipped ones do not shift the
        // comparison.
        EXPECT_EQ (a.getPropertyName (i++).toString(), ranged->paramID) << "in the processor's parameter order";
    }

    struct Step { bool toB; float bypass, liveMode; };
    // The steps go through all four on/off pairs of the two parameters, so a value remembered by
    // either slot would show.
    const Step steps[] = { { false, 1, 0 }, { true, 0, 1 }, { false, 1, 1 }, { true, 0, 0 } };
    for (const auto& s : steps)
    {
        setPlain (p, quillo::paramId::bypass, s.bypass);
        setPlain (p, quillo::paramId::liveMode, s.liveMode);
        p.compareSlots.switchSlot (s.toB);
        EXPECT_EQ (valueOf (p, quillo::paramId::bypass), s.bypass);
        EXPECT_EQ (valueOf (p, quillo::paramId::liveMode), s.liveMode);
    }
}

TEST (CompareSlots, copyToTheOtherSlotThenSwitchApplesTheCopy)
{
    QuilloAudioProcessor p;
    setPlain (p, quillo::paramId::correctionAmount, 64);
    ASSERT_FALSE (p.compareSlots.isSlotB());
    // Writes the live 64 into B while A stays in force. The later 20 belongs to A, so the switch
    // stores it there and brings the 64 back.
    p.compareSlots.storeSlot (CompareSlots::slotBId);
    EXPECT_FALSE (p.compareSlots.isSlotB()) << "copying does not change the slot in force";
    EXPECT_FALSE (compareChild (p).hasProperty ("active"));

    setPlain (p, quillo::paramId::correctionAmount, 20);
    p.compareSlots.switchSlot (true);
    EXPECT_FLOAT_EQ (valueOf (p, quillo::paramId::correctionAmount), 64.0f);
    EXPECT_DOUBLE_EQ (slotValue (p, "A", "correctionAmount"), 20.0);
}

TEST (CompareSlots, oldOrDamagedSlotsApplyWhatTheyCan)
{
    QuilloAudioProcessor p;
    // A switch stores only the slot it leaves, so from B the hand-made slot A below survives until
    // it is applied.
    p.compareSlots.switchSlot (true);
    setPlain (p, quillo::paramId::godMode, 80);
    setPlain (p, quillo::paramId::ultraRetune, 5);
    setPlain (p, quillo::paramId::sharpNoteJumps, 1);
    setPlain (p, quillo::paramId::flexAmount, 33);
    setPlain (p, quillo::paramId::outputGain, 4);
    ASSERT_EQ (valueOf (p, quillo::paramId::autoVocalRange), 1.0f);

    // Slot A as an older version stored it, with a damaged value, one out of range and a stray name.
    juce::ValueTree old ("A");
    old.setProperty ("humanize", 55.0, nullptr);
    old.setProperty ("ultraRetune", 7.0, nullptr);
    old.setProperty ("inputGain", 400.0, nullptr);
    old.setProperty ("outputGain", std::numeric_limits<double>::quiet_NaN(), nullptr);
    old.setProperty ("noSuchParameter", 1.0, nullptr);
    auto compare = compareChild (p);
    // The stored A goes first, because a lookup by name finds the earlier of two children.
    compare.removeChild (compare.getChildWithName ("A"), nullptr);
    compare.appendChild (old, nullptr);

    p.compareSlots.switchSlot (false);
    struct Row { const char* id; float expected; };
    // Values in range apply as stored, 400 is limited to 24, and NaN leaves the 4 already set. Of
    // the names the slot lacks, godMode, autoVocalRange and sharpNoteJumps fall to 0, while
    // flexAmount keeps its 33.
    const Row rows[] = {
        { "humanize", 55 }, { "ultraRetune", 7 }, { "inputGain", 24 }, { "outputGain", 4 },
        { "godMode", 0 }, { "autoVocalRange", 0 }, { "sharpNoteJumps", 0 }, { "flexAmount", 33 },
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (valueOf (p, r.id), r.expected) << r.id;
}

TEST (CompareSlots, projectSavedOnBReopensOnBWithBothSlots)
{
    QuilloAudioProcessor source;
    setPlain (source, quillo::paramId::humanize, 15);
    source.compareSlots.switchSlot (true);
    setPlain (source, quillo::paramId::humanize, 85);
    // B has not been left yet and so has no child; this store puts the 85 into the saved project.
    source.compareSlots.storeSlot (CompareSlots::slotBId);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    QuilloAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (target.compareSlots.isSlotB());
    EXPECT_FLOAT_EQ (valueOf (target, quillo::paramId::humanize), 85.0f);
    EXPECT_DOUBLE_EQ (slotValue (target, "A", "humanize"), 15.0);
    EXPECT_DOUBLE_EQ (slotValue (target, "B", "humanize"), 85.0);
    target.compareSlots.switchSlot (false);
    EXPECT_FLOAT_EQ (valueOf (target, quillo::paramId::humanize), 15.0f);
}

// A host saving on its own thread while the user flips A and B must never write a state
// whose slots are half built or whose parameters disagree with the slot in force.
TEST (CompareSlots, concurrentSavesAlwaysReadAConsistentSlot)
{
    QuilloAudioProcessor p;
    // The first value of each pair belongs to A and the second to B; they differ throughout, so a
    // mix-up shows.
    const std::pair<const char*, std::pair<float, float>> settings[] = {
        { quillo::paramId::humanize, { 10, 90 } }, { quillo::paramId::correctionAmount, { 20, 80 } },
        { quillo::paramId::key, { 1, 9 } },        { quillo::paramId::mode, { 0, 2 } },
        { quillo::paramId::godMode, { 5, 95 } },   { quillo::paramId::flexAmount, { 0, 50 } },
    };
    for (const auto& [id, ab] : settings)
        setPlain (p, id, ab.first);
    p.compareSlots.switchSlot (true);
    for (const auto& [id, ab] : settings)
        setPlain (p, id, ab.second);
    // Both slots are now stored in full, and later switches write the same values again, so every
    // save has one right answer per side.
    p.compareSlots.switchSlot (false);

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, inconsistent { 0 };
    std::string firstProblem;
    std::thread saver ([&] {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            ++saves;
            juce::String problem;
            if (xml == nullptr)
                problem = "no XML";
            else
            {
                auto* compare = xml->getChildByName ("ABCompare");
                const bool onB = compare != nullptr && compare->getStringAttribute ("active") == "B";
                auto* a = compare != nullptr ? compare->getChildByName ("A") : nullptr;
                auto* b = compare != nullptr ? compare->getChildByName ("B") : nullptr;
                if (a == nullptr || b == nullptr || a->getNumAttributes() != 21 || b->getNumAttributes() != 21)
                    problem = "slot incomplete";
                else
                    for (const auto& [id, ab] : settings)
                    {
                        auto* param = xml->getChildByAttribute ("id", id);
                        // -1 stands for a missing parameter and equals none of the settings, which
                        // are whole numbers and can be compared exactly.
                        const double live = param != nullptr ? param->getDoubleAttribute ("value") : -1.0;
                        if (live != (onB ? ab.second : ab.first) || a->getDoubleAttribute (id) != ab.first
                            || b->getDoubleAttribute (id) != ab.second)
                            problem = juce::String (id) + " disagrees with slot " + (onB ? "B" : "A");
                    }
            }
            // The post-increment lets just the first problem through, so the string is written
            // once, and it is read only after join.
            if (problem.isNotEmpty() && inconsistent++ == 0)
                firstProblem = problem.toStdString();
        }
    });

    // Goes on until both 3000 flips and 200 saves are done, however slow the saver is. The start
    // is on A and even i asks for B, so each call is a real switch.
    for (int i = 0; i < 3000 || saves.load() < 200; ++i)
        p.compareSlots.switchSlot (i % 2 == 0);
    stop.store (true);
    saver.join();
    EXPECT_GT (saves.load(), 0);
    EXPECT_EQ (inconsistent.load(), 0) << firstProblem;
}
