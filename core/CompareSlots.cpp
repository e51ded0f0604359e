#include "core/CompareSlots.h"

#include "core/Parameters.h"

#include <cmath>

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

// Marks a switch as under way for its whole length.
struct SwitchScope
{
    explicit SwitchScope (std::atomic<uint32_t>& c) : counter (c) { counter.fetch_add (1, std::memory_order_acq_rel); }
    ~SwitchScope() { counter.fetch_add (1, std::memory_order_acq_rel); }
    std::atomic<uint32_t>& counter;
};
} // namespace

CompareSlots::CompareSlots (juce::AudioProcessorValueTreeState& t) : tree (t) {}

juce::ValueTree CompareSlots::compareChild()
{
    return tree.state.getOrCreateChildWithName (abCompareId, nullptr);
}

bool CompareSlots::isSlotB()
{
    const juce::ScopedLock lock (stateLock);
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

void CompareSlots::applySlot (const juce::ValueTree& slot)
{
    auto set = [] (juce::RangedAudioParameter& p, float normalised) {
        p.beginChangeGesture();
        p.setValueNotifyingHost (normalised);
        p.endChangeGesture();
    };

    for (const char* id : laterParameters)
        if (! slot.hasProperty (id))
            if (auto* p = tree.getParameter (id))
                set (*p, 0.0f);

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
        set (*p, p->convertTo0to1 (value));
    }
}

void CompareSlots::switchSlot (bool toB)
{
    if (isSlotB() == toB)
        return;

    const SwitchScope scope (switchCounter);
    storeSlot (toB ? slotAId : slotBId);

    juce::ValueTree target;
    {
        const juce::ScopedLock lock (stateLock);
        target = compareChild().getChildWithName (toB ? slotBId : slotAId).createCopy();
    }
    if (target.isValid())
        applySlot (target);

    const juce::ScopedLock lock (stateLock);
    compareChild().setProperty (activeId, toB ? slotBId.toString() : slotAId.toString(), nullptr);
}

juce::ValueTree CompareSlots::copyStateForSave()
{
    // Slot operations run on the message thread, so a save made there cannot meet one half done.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    // A switch takes microseconds; the bound only keeps a host that blocks the message thread
    // while it saves on another from waiting for ever.
    const auto deadline = juce::Time::getMillisecondCounter() + 500;
    for (;;)
    {
        const auto before = switchCounter.load (std::memory_order_acquire);
        const bool late = juce::Time::getMillisecondCounter() >= deadline;
        if ((before & 1u) != 0 && ! onMessageThread && ! late)
        {
            juce::Thread::sleep (1);
            continue;
        }
        juce::ValueTree copy;
        {
            const juce::ScopedLock lock (stateLock);
            copy = tree.copyState();
        }
        if (onMessageThread || late || switchCounter.load (std::memory_order_acquire) == before)
            return copy;
    }
}

void CompareSlots::waitUntilNoSwitchRuns() const
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto deadline = juce::Time::getMillisecondCounter() + 500;
    while ((switchCounter.load (std::memory_order_acquire) & 1u) != 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
}

void CompareSlots::replaceState (const juce::ValueTree& newState)
{
    waitUntilNoSwitchRuns();
    const juce::ScopedLock lock (stateLock);
    tree.replaceState (newState);
}
