/*
 * Keeps two sets of parameter values, A and B, inside the plugin's state and switches between
 * them. A switch stores the live values in the slot being left, then sends the other slot's values
 * to the host. stateLock covers the state tree and valuesBeingApplied, but is released while the
 * host is notified; a save in that gap takes the pending values from the map.
 */
#include "core/CompareSlots.h"

#include "core/Parameters.h"

#include <cmath>

// These names are written into saved sessions, so changing one would lose the slots stored under
// it.
const juce::Identifier CompareSlots::abCompareId { "ABCompare" };
const juce::Identifier CompareSlots::activeId { "active" };
const juce::Identifier CompareSlots::slotAId { "A" };
const juce::Identifier CompareSlots::slotBId { "B" };

namespace
{
// Entries that newer versions added; a slot stored before them brings them back as 0 (off).
const char* const laterParameters[] = { quillo::paramId::ultraRetune, quillo::paramId::sharpNoteJumps,
                                        quillo::paramId::autoVocalRange, quillo::paramId::godMode };

bool isKeptOutOfSlots (const juce::String& id)
{
    return id == quillo::paramId::bypass || id == quillo::paramId::liveMode;
}

} // namespace

CompareSlots::CompareSlots (juce::AudioProcessorValueTreeState& t) : tree (t) {}

// May add the child to the state, so callers hold stateLock even when they only want to read.
juce::ValueTree CompareSlots::compareChild()
{
    return tree.state.getOrCreateChildWithName (abCompareId, nullptr);
}

bool CompareSlots::isSlotB()
{
    const juce::ScopedLock lock (stateLock);
    // Anything other than B counts as A, including a state that has no active entry yet.
    return compareChild().getProperty (activeId).toString() == slotBId.toString();
}

juce::ValueTree CompareSlots::captureSlot() const
{
    juce::ValueTree slot ("Slot");
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || isKeptOutOfSlots (ranged->paramID))
            continue;
        // Stores the value in the parameter's own units, not as 0 to 1.
        const double live = ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getValue()));
        slot.setProperty (ranged->paramID, live, nullptr);
    }
    return slot;
}

void CompareSlots::storeSlot (const juce::Identifier& slot)
{
    // The new slot is complete before it enters the state, so a save sees the old one or the new one.
    juce::ValueTree stored (slot);
    stored.copyPropertiesFrom (captureSlot(), nullptr);

    const juce::ScopedLock lock (stateLock);
    auto compare = compareChild();
    auto old = compare.getChildWithName (slot);
    if (old.isValid())
        compare.removeChild (old, nullptr);
    compare.appendChild (stored, nullptr);
}

// Only collects the changes and sets nothing, which lets switchSlot call it under the lock.
std::vector<CompareSlots::Change> CompareSlots::planApply (const juce::ValueTree& slot) const
{
    std::vector<Change> changes;
    for (const char* id : laterParameters)
        if (! slot.hasProperty (id))
            if (auto* p = tree.getParameter (id))
                changes.push_back ({ p, 0.0f });

    for (int i = 0; i < slot.getNumProperties(); ++i)
    {
        const auto name = slot.getPropertyName (i);
        auto* p = tree.getParameter (name.toString());
        if (p == nullptr)
            continue;
        const auto value = (float) (double) slot.getProperty (name);
        // A damaged value that is no number at all leaves the parameter as it is.
        if (! std::isfinite (value))
            continue;
        changes.push_back ({ p, p->convertTo0to1 (value) });
    }
    return changes;
}

// Each value is wrapped in a gesture, so the host sees a complete edit. Listeners run inside these
// calls, so switchSlot releases stateLock first.
void CompareSlots::perform (const std::vector<Change>& changes)
{
    for (const auto& c : changes)
    {
        c.parameter->beginChangeGesture();
        c.parameter->setValueNotifyingHost (c.normalised);
        c.parameter->endChangeGesture();
    }
}

void CompareSlots::applySlot (const juce::ValueTree& slot)
{
    perform (planApply (slot));
}

void CompareSlots::switchSlot (bool toB)
{
    // Without this return, asking for B while in B would overwrite A with B's values.
    if (isSlotB() == toB)
        return;

    const auto& leaving = toB ? slotAId : slotBId;
    const auto& entering = toB ? slotBId : slotAId;
    juce::ValueTree stored (leaving);
    stored.copyPropertiesFrom (captureSlot(), nullptr);

    std::vector<Change> changes;
    {
        const juce::ScopedLock lock (stateLock);
        auto compare = compareChild();
        auto old = compare.getChildWithName (leaving);
        if (old.isValid())
            compare.removeChild (old, nullptr);
        compare.appendChild (stored, nullptr);

        const auto target = compare.getChildWithName (entering);
        // A slot that was never stored yields no changes, so it starts with the values now in use.
        if (target.isValid())
            changes = planApply (target);
        for (const auto& c : changes)
            valuesBeingApplied[c.parameter->paramID] = c.parameter->convertFrom0to1 (c.normalised);
        // Changes under the same lock as the stored slot and the pending values, so a save cannot
        // see one without the others.
        compare.setProperty (activeId, entering.toString(), nullptr);
    }

    perform (changes);

    const juce::ScopedLock lock (stateLock);
    // From here on the parameters themselves hold the new values.
    valuesBeingApplied.clear();
}

// During a switch some parameters still have their old value. If A had a gain of 0 and B has -3,
// the copy gets -3 even before the host was told.
juce::ValueTree CompareSlots::copyStateForSave()
{
    const juce::ScopedLock lock (stateLock);
    auto copy = tree.copyState();
    if (! valuesBeingApplied.empty())
        for (auto child : copy)
        {
            const auto it = valuesBeingApplied.find (child.getProperty ("id").toString());
            if (it != valuesBeingApplied.end())
                child.setProperty ("value", it->second, nullptr);
        }
    return copy;
}

void CompareSlots::replaceState (const juce::ValueTree& newState)
{
    const juce::ScopedLock lock (stateLock);
    tree.replaceState (newState);
}
