// Feeds arbitrary bytes to the preset reader as the contents of a ".qlpreset" file.
#include "FuzzCommon.h"

namespace
{
juce::File inputFile()
{
    static const auto file = fuzzing::scratchFolder().getChildFile ("input.qlpreset");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    auto& p = fuzzing::processor();
    if (auto folder = fuzzing::seedFolder(); folder != juce::File())
    {
        // Saved by the store itself into this run's presets folder, then copied, so the seed has
        // the format the store writes.
        p.presetStore.saveUserPreset ("Seed");
        p.presetStore.getPresetsFolder().getChildFile ("Seed.qlpreset").copyFileTo (folder.getChildFile ("seed"));
        folder.getChildFile ("old").replaceWithText (
            "<QuilloPreset name=\"Old\"><Param id=\"humanize\" value=\"500\"/><Param id=\"bypass\" value=\"1\"/></QuilloPreset>");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = fuzzing::processor();
    const auto file = inputFile();
    file.replaceWithData (data, size);
    const bool loaded = p.presetStore.loadUserPreset (file);
    // Runs whether or not the load succeeded: a refused file must leave the parameters in range
    // too.
    fuzzing::checkParameters();
    // displayName is called just to exercise it on whatever the input left behind; neither value
    // is judged.
    juce::ignoreUnused (loaded, p.presetStore.displayName());
    return 0;
}
