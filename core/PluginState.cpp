#include "core/QuilloAudioProcessor.h"

#include "core/StateBlock.h"

#include <cmath>

namespace
{
const juce::Identifier parametersType { "PARAMETERS" };
const juce::Identifier& sessionType = quillo::manual::ManualSession::stateType;
const juce::Identifier vocalRangeMapType { "VocalRangeMap" };
const juce::Identifier currentPresetId { "currentPreset" };
const juce::Identifier currentPresetNameId { "currentPresetName" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier unreadStateType { "UNREADABLE_STATE" };
const juce::Identifier bytesProperty { "bytes" };
// More refused states than this in one instance are no project's; the oldest give way.
constexpr size_t maxUnreadStates = 8;
// A refused text is carried in base 64 inside the settings: one far larger than any state's
// would make every later save too large to be written at all, and is not kept.
constexpr size_t maxUnreadStateBytes = (size_t) 256 << 20;

// Entries that newer versions added; a state saved before them restores them as 0 (off).
const char* const laterParameters[] = { quillo::paramId::ultraRetune, quillo::paramId::sharpNoteJumps,
                                        quillo::paramId::autoVocalRange, quillo::paramId::godMode,
                                        quillo::paramId::liveMode };

void removeChildrenOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
            tree.removeChild (i, nullptr);
}

bool hasParamEntry (const juce::ValueTree& tree, const char* id)
{
    for (const auto& child : tree)
        if (child.getProperty (idProperty).toString() == id)
            return true;
    return false;
}
} // namespace

void QuilloAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = compareSlots.copyStateForSave();

    const int presetIndex = presetStore.currentFactoryIndex();
    state.setProperty (currentPresetId, presetIndex, nullptr);
    state.setProperty (currentPresetNameId, PresetStore::factoryName (presetIndex), nullptr);

    removeChildrenOfType (state, vocalRangeMapType);
    removeChildrenOfType (state, sessionType);
    auto sessionTree = session.stateForHost();
    if (sessionTree.isValid())
        state.appendChild (sessionTree, nullptr);

    removeChildrenOfType (state, unreadStateType);
    {
        const std::lock_guard<std::mutex> lock (unreadStatesMutex);
        for (const auto& unread : unreadStates)
        {
            juce::ValueTree child (unreadStateType);
            child.setProperty (bytesProperty, unread->toBase64Encoding(), nullptr);
            state.appendChild (child, nullptr);
        }
    }

    const auto xml = state.createXml();
    if (xml == nullptr)
    {
        destData.reset();
        stateNotice.setSaveProblem ("The settings could not be saved in the project.");
        return;
    }
    const auto result = quillo::stateblock::write (*xml, session.embeddedAudio(), destData);
    stateNotice.setSaveProblem (result.wasOk() ? juce::String() : result.getErrorMessage());
}

void QuilloAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything is checked before anything changes: a block that is refused leaves the
    // parameters, the session and its take as they were.
    quillo::stateblock::Contents contents;
    auto result = quillo::stateblock::read (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0u, contents);
    if (result.wasOk() && ! contents.xml->hasTagName (parametersType.toString()))
        result = juce::Result::fail ("The saved state does not belong to this plug-in, so the current settings "
                                     "and take were kept.");
    if (result.failed())
    {
        // A state of this plug-in whose XML is broken is still the project's: its text goes
        // into every later save as it came, and its take does too unless this instance holds
        // one of its own. The current settings stay.
        if (contents.unreadXml != nullptr && contents.unreadXml->getSize() <= maxUnreadStateBytes)
        {
            {
                const std::lock_guard<std::mutex> lock (unreadStatesMutex);
                if (unreadStates.size() >= maxUnreadStates)
                    unreadStates.erase (unreadStates.begin());
                unreadStates.push_back (contents.unreadXml);
            }
            const auto held = session.embeddedAudio();
            if (held.data == nullptr && held.unreadable == nullptr
                && (contents.take.data != nullptr || contents.take.unreadable != nullptr))
                session.setEmbeddedAudio (std::move (contents.take));
            result = juce::Result::fail ("The saved state could not be read, so the current settings were kept; "
                                         "the saved state stays in the project unchanged.");
        }
        stateNotice.setRestoreProblem (result.getErrorMessage());
        return;
    }

    auto loaded = juce::ValueTree::fromXml (*contents.xml);
    juce::ValueTree tree (parametersType);
    tree.copyPropertiesAndChildrenFrom (loaded, nullptr);

    // A take part that could not be read is kept as it came and saved back unchanged.
    const bool unreadableTake = contents.take.unreadable != nullptr;
    session.setEmbeddedAudio (std::move (contents.take));

    removeChildrenOfType (tree, vocalRangeMapType);
    {
        // States refused earlier travel with this one; an entry that does not decode is no
        // text of anyone's and is dropped.
        std::vector<std::shared_ptr<const juce::MemoryBlock>> carried;
        for (const auto& child : tree)
            if (child.hasType (unreadStateType) && carried.size() < maxUnreadStates)
            {
                auto bytes = std::make_shared<juce::MemoryBlock>();
                if (bytes->fromBase64Encoding (child.getProperty (bytesProperty).toString()) && bytes->getSize() > 0)
                    carried.push_back (std::move (bytes));
            }
        removeChildrenOfType (tree, unreadStateType);
        const std::lock_guard<std::mutex> lock (unreadStatesMutex);
        unreadStates = std::move (carried);
    }
    auto sessionTree = tree.getChildWithName (sessionType);
    session.restoreFromHost (sessionTree);
    removeChildrenOfType (tree, sessionType);

    for (const char* id : laterParameters)
        if (! hasParamEntry (tree, id))
        {
            juce::ValueTree entry (paramType);
            entry.setProperty (idProperty, juce::String (id), nullptr);
            entry.setProperty (valueProperty, 0.0, nullptr);
            tree.appendChild (entry, nullptr);
        }

    // A value that is no number at all would reach the audio path as NaN: the parameter
    // takes its default instead.
    for (auto child : tree)
        if (child.hasType (paramType) && child.hasProperty (valueProperty)
            && ! std::isfinite ((double) child.getProperty (valueProperty)))
            child.removeProperty (valueProperty, nullptr);

    compareSlots.replaceState (tree);

    // The tree skips a value that comes to the value it already holds, so a parameter the host
    // left between steps (a switch at 0.525 reads On, as a state holding 1 does) would keep
    // reporting the host's value: every parameter reports exactly what the state holds.
    for (const char* id : quillo::rawParameterOrder)
        if (auto* parameter = parameters.getParameter (id))
        {
            const float held = parameter->convertTo0to1 (parameters.getRawParameterValue (id)->load());
            if (parameter->getValue() != held)
                parameter->setValueNotifyingHost (held);
        }

    int presetIndex = -1;
    const auto presetName = tree.getProperty (currentPresetNameId).toString();
    if (presetName.isNotEmpty())
        presetIndex = PresetStore::factoryIndexOfName (presetName);
    if (presetIndex < 0)
    {
        const int stored = (int) tree.getProperty (currentPresetId, -1);
        presetIndex = stored >= 0 && stored < PresetStore::numFactoryPresets ? stored : -1;
    }
    presetStore.factoryIndex.store (presetIndex);
    stateNotice.setRestoreProblem (unreadableTake ? juce::String ("The take stored in the project could not be read, so "
                                                                  "its audio file is looked for instead; the settings "
                                                                  "and edits were restored.")
                                                  : juce::String());
}
