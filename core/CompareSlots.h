#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Two complete sets of settings, A and B, kept in the "ABCompare" child of the parameter
// state so that they are saved with the plug-in state.
//
// The slot operations run on the message thread while a host may save or restore the
// state on its own thread. Every change to the state tree's structure is made under
// `stateLock`, and a whole switch (store, apply, mark in force) counts as one change, so a
// save through `copyStateForSave` reads the slots, the slot in force and the parameters
// as they were before or after a switch, never half-way.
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
    juce::ValueTree compareChild(); // under stateLock
    void waitUntilNoSwitchRuns() const;

    juce::CriticalSection stateLock;
    std::atomic<uint32_t> switchCounter { 0 }; // odd while a switch is under way
};
