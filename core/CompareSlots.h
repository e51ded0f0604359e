#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

// Two complete sets of settings, A and B, kept in the "ABCompare" child of the parameter
// state so that they are saved with the plug-in state.
//
// The slot operations run on the message thread while a host may save or restore the
// state on its own thread. Every change to the state tree is made under `stateLock` and
// only with complete slots. A switch stores the slot left, marks the other in force and
// notes the values it is about to apply in one step under the lock; while the parameters
// then follow, a save through `copyStateForSave` writes those noted values. So a save
// always holds both slots whole and parameters that belong to the slot in force, and the
// lock is never held while the host is told about a parameter change.
class CompareSlots
{
public:
    explicit CompareSlots (juce::AudioProcessorValueTreeState& tree);

    bool isSlotB();                                   // message thread
    juce::ValueTree captureSlot() const;              // message thread
    void storeSlot (const juce::Identifier& slot);    // message thread
    void applySlot (const juce::ValueTree& slot);     // message thread
    void switchSlot (bool toB);                       // message thread

    // any thread: a copy of the parameter state (values flushed into it) with no slot operation half done.
    juce::ValueTree copyStateForSave();
    // any thread: replaces the parameter state with no slot operation half done.
    void replaceState (const juce::ValueTree& newState);

    static const juce::Identifier abCompareId, activeId, slotAId, slotBId;

    juce::AudioProcessorValueTreeState& tree;

private:
    struct Change
    {
        juce::RangedAudioParameter* parameter;
        float normalised;
    };
    std::vector<Change> planApply (const juce::ValueTree& slot) const;
    static void perform (const std::vector<Change>&);
    juce::ValueTree compareChild(); // under stateLock

    juce::CriticalSection stateLock;
    std::map<juce::String, float> valuesBeingApplied; // under stateLock: parameter id -> value in its units
};
