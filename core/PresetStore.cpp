/*
 * Turns rows of a fixed table and small XML files into parameter changes, and works out whether
 * the current sound still matches the one last loaded or saved. Loading sends values through the
 * host-notifying setter, then records the source: a row index in factoryIndex, or a name plus the
 * values as they were set. Later edits are not tracked; currentFactoryIndex and displayName
 * compare live parameters with the recorded source when asked. An edit therefore shows as
 * "Custom", and setting the value back by hand brings the name back.
 */
#include "core/PresetStore.h"

#include "core/Parameters.h"
#include "core/UntrustedXml.h"

#include <cmath>

namespace
{
// Row order is both the index kept in factoryIndex and the stepping order, so moving a row changes
// what an index means. The first number is a time in ms, while the parameter it feeds is a speed;
// factoryValues converts it.
const PresetStore::FactoryPreset factoryTable[PresetStore::numFactoryPresets] = {
    { "Natural Vocal Tight", 90.0f, 60.0f, 70.0f, true, 0 },
    { "Hard Tune Pop", 15.0f, 10.0f, 100.0f, true, 2 },
    { "Robotic Trap Vocal", 0.0f, 0.0f, 100.0f, true, 2 },
    { "Gentle Correction", 180.0f, 80.0f, 45.0f, true, 0 },
    { "Fast Modern Vocal", 35.0f, 25.0f, 90.0f, true, 1 },
    { "Subtle Ballad", 200.0f, 90.0f, 35.0f, true, 0 },
    { "Modern Rap Vocal", 20.0f, 15.0f, 100.0f, true, 2 },
    { "Clean Lead Vocal", 70.0f, 45.0f, 85.0f, true, 1 },
    { "Smooth R&B Vocal", 110.0f, 65.0f, 70.0f, true, 0 },
    { "Extreme Pitch Lock", 0.0f, 0.0f, 100.0f, true, 2 },
};

const juce::String presetExtension { ".qlpreset" };
const juce::Identifier presetRoot { "QuilloPreset" };

// Entries that newer versions added; a preset written before them loads with them at 0 (off).
const char* const laterParameters[] = { quillo::paramId::autoVocalRange, quillo::paramId::ultraRetune,
                                        quillo::paramId::sharpNoteJumps, quillo::paramId::godMode };

// Bypass and Live mode are session choices, not part of a sound.
bool isKeptOutOfPresets (const juce::String& id)
{
    // Asked on saving and on loading, so a file that carries one of these ids anyway still cannot
    // change it.
    return id == quillo::paramId::bypass || id == quillo::paramId::liveMode;
}

// The round trip through 0..1 lands on a value the parameter can really hold, clamped and on its
// step. Values compared later with live ones need this, or a preset could look edited straight
// after loading.
float snapped (const juce::RangedAudioParameter& p, float plainValue)
{
    return p.convertFrom0to1 (p.convertTo0to1 (plainValue));
}
} // namespace

// Parameters are looked up once here. An unknown id gives null, which is why the loops over
// cachedParams test each pointer.
PresetStore::PresetStore (juce::AudioProcessorValueTreeState& t)
    : tree (t),
      retuneSpeedParam (t.getParameter (quillo::paramId::retuneSpeed)),
      humanizeParam (t.getParameter (quillo::paramId::humanize)),
      correctionAmountParam (t.getParameter (quillo::paramId::correctionAmount)),
      formantPreserveParam (t.getParameter (quillo::paramId::formantPreserve)),
      modeParam (t.getParameter (quillo::paramId::mode)),
      formantShiftParam (t.getParameter (quillo::paramId::formantShift)),
      ultraRetuneParam (t.getParameter (quillo::paramId::ultraRetune)),
      presetsFolder (defaultPresetsFolder())
{
}

juce::File PresetStore::defaultPresetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library/Audio/Presets/Orvanta Audio/Quillo Pro");
}

const PresetStore::FactoryPreset& PresetStore::factoryPreset (int index)
{
    jassert (index >= 0 && index < numFactoryPresets);
    // Where the assertion is compiled out, the clamp decides: index 12 gives row 9 and -1 gives
    // row 0.
    return factoryTable[juce::jlimit (0, numFactoryPresets - 1, index)];
}

juce::String PresetStore::factoryName (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return {};
    return factoryTable[index].name;
}

int PresetStore::factoryIndexOfName (const juce::String& name)
{
    for (int i = 0; i < numFactoryPresets; ++i)
        if (name == factoryTable[i].name)
            return i;
    return -1;
}

// The order must match the value array in factoryValues, because both are walked with the same
// index.
std::array<juce::RangedAudioParameter*, PresetStore::numFactoryValues> PresetStore::cachedParams() const
{
    return { retuneSpeedParam, humanizeParam, correctionAmountParam, formantPreserveParam,
             modeParam,        formantShiftParam, ultraRetuneParam };
}

float PresetStore::liveValue (const juce::RangedAudioParameter& p) const
{
    return p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue()));
}

void PresetStore::setParameter (juce::RangedAudioParameter& p, float plainValue)
{
    // The gesture pair lets a host treat the change as one complete edit when it records
    // automation.
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    p.endChangeGesture();
}

std::array<float, PresetStore::numFactoryValues> PresetStore::factoryValues (int index) const
{
    const auto& row = factoryPreset (index);
    // Speed is 200 minus the time: 90 ms becomes 110, 0 ms becomes 200 and 200 ms becomes 0. The
    // last two entries are fixed at 0, so loading a factory row also clears formant shift and
    // ultra retune.
    const std::array<float, numFactoryValues> values {
        juce::jlimit (0.0f, 200.0f, 200.0f - row.retuneMs), row.humanize, row.amount, row.formantOn ? 1.0f : 0.0f,
        (float) row.mode, 0.0f, 0.0f
    };
    std::array<float, numFactoryValues> result {};
    const auto params = cachedParams();
    for (int i = 0; i < numFactoryValues; ++i)
        result[(size_t) i] = params[(size_t) i] != nullptr ? snapped (*params[(size_t) i], values[(size_t) i])
                                                           : values[(size_t) i];
    return result;
}

int PresetStore::currentFactoryIndex() const
{
    // Read once, so a write from another thread cannot make the comparison and the returned index
    // refer to different rows.
    const int index = factoryIndex.load();
    if (index < 0 || index >= numFactoryPresets)
        return -1;
    const auto values = factoryValues (index);
    const auto params = cachedParams();
    // The tolerance absorbs float rounding in the conversions. Only these seven parameters count,
    // so changing the key, for example, leaves the factory preset in force.
    for (int i = 0; i < numFactoryValues; ++i)
        if (params[(size_t) i] != nullptr && std::abs (liveValue (*params[(size_t) i]) - values[(size_t) i]) > 0.001f)
            return -1;
    return index;
}

void PresetStore::loadNextFactory()
{
    const auto i = currentFactoryIndex();
    loadFactory (i < 0 ? 0 : (i + 1) % numFactoryPresets);
}

void PresetStore::loadPreviousFactory()
{
    const auto i = currentFactoryIndex();
    // Adding the count before the modulo keeps the result from going negative: from row 0, (0 + 9)
    // % 10 gives 9.
    loadFactory (i < 0 ? numFactoryPresets - 1 : (i + numFactoryPresets - 1) % numFactoryPresets);
}

void PresetStore::loadFactory (int index)
{
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends.
    // Here a bad index changes nothing, whereas factoryPreset clamps it.
    if ((unsigned) index >= (unsigned) numFactoryPresets)
        return;
    const auto values = factoryValues (index);
    const auto params = cachedParams();
    for (int i = 0; i < numFactoryValues; ++i)
        if (params[(size_t) i] != nullptr)
            setParameter (*params[(size_t) i], values[(size_t) i]);
    factoryIndex.store (index);
    // Without this, editing a factory sound could make displayName fall back to a user preset
    // loaded earlier.
    userPresetName = {};
}

juce::Array<juce::File> PresetStore::listUserPresets() const
{
    juce::Array<juce::File> files;
    if (! presetsFolder.isDirectory())
        return files;
    files = presetsFolder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension);
    // The folder search promises no order, so the list is sorted, ignoring case.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    return files;
}

bool PresetStore::saveUserPreset (const juce::String& name)
{
    const auto trimmed = name.trim();
    // Characters a file name cannot hold are dropped: "A/B" goes to "AB.qlpreset", while the name
    // attribute keeps "A/B". A name with nothing left is refused.
    const auto legal = juce::File::createLegalFileName (trimmed);
    if (legal.isEmpty())
        return false;
    if (! presetsFolder.createDirectory().wasOk())
        return false;

    juce::XmlElement root (presetRoot);
    root.setAttribute ("name", trimmed);
    juce::NamedValueSet values;
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || isKeptOutOfPresets (ranged->paramID))
            continue;
        const double v = liveValue (*ranged);
        auto* child = root.createNewChildElement ("Param");
        child->setAttribute ("id", ranged->paramID);
        child->setAttribute ("value", v);
        values.set (ranged->paramID, v);
    }

    // writeTo goes through a temporary file, so a failed write leaves an older preset intact.
    const auto file = presetsFolder.getChildFile (legal + presetExtension);
    if (! root.writeTo (file))
        return false;

    // Recorded only after the write succeeded, so a failed save leaves the displayed name alone.
    // The index must go to -1 because displayName tries the factory row first and would go on
    // showing its name.
    userPresetName = trimmed;
    rememberedValues = std::move (values);
    factoryIndex.store (-1);
    return true;
}

bool PresetStore::loadUserPreset (const juce::File& file)
{
    // The size is checked before reading, so an oversized file never reaches memory.
    if (! file.existsAsFile() || file.getSize() > maxPresetFileBytes)
        return false;
    juce::MemoryBlock text;
    if (! file.loadFileAsData (text))
        return false;
    auto xml = quillo::parseUntrustedXml (text.getData(), text.getSize());
    if (xml == nullptr || ! xml->hasTagName (presetRoot.toString()))
        return false;

    // All refusals lie above this point, so a rejected file has changed no parameter. If an id
    // occurs twice, the later entry wins.
    juce::NamedValueSet values;
    for (auto* child : xml->getChildIterator())
    {
        if (! child->hasTagName ("Param"))
            continue;
        const auto id = child->getStringAttribute ("id");
        auto* p = tree.getParameter (id);
        if (p == nullptr || isKeptOutOfPresets (id))
            continue;
        const auto v = (float) child->getDoubleAttribute ("value", 0.0);
        // A damaged value that is no number at all leaves the parameter as it is.
        if (! std::isfinite (v))
            continue;
        // The snapped value is remembered, not the one in the file: 250 for a range ending at 200
        // is kept as 200, which matches the live value.
        const float c = snapped (*p, v);
        setParameter (*p, c);
        values.set (id, (double) c);
    }

    for (const char* id : laterParameters)
        if (! values.contains (id))
            if (auto* p = tree.getParameter (id))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (0.0f);
                p->endChangeGesture();
                // Remembered as well, so turning one of these on later shows as an edit.
                values.set (id, 0.0);
            }

    userPresetName = xml->hasAttribute ("name") ? xml->getStringAttribute ("name")
                                                : file.getFileNameWithoutExtension();
    rememberedValues = std::move (values);
    factoryIndex.store (-1);
    return true;
}

juce::String PresetStore::displayName() const
{
    const int index = currentFactoryIndex();
    if (index >= 0)
        return factoryTable[index].name;

    if (userPresetName.isNotEmpty())
    {
        // Only values the preset set are compared, at float precision: with 35 remembered, a live
        // 35.0005 keeps the name and 36 gives "Custom".
        for (const auto& entry : rememberedValues)
            if (auto* p = tree.getParameter (entry.name.toString()))
                if (std::abs (liveValue (*p) - (float) (double) entry.value) > 0.001f)
                    return "Custom";
        return userPresetName;
    }
    return "Custom";
}
