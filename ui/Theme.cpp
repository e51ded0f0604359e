/*
 * Expands the palette list into colour globals and into a table pointing at them, so a switch
 * rewrites the globals in place by walking the table.
 */
#include "ui/Theme.h"

namespace quillo::ui::theme
{
// Starting on the dark values must match lightAppearance starting false, or the early return in
// setLightAppearance would skip a needed rewrite.
#define QUILLO_THEME_DEFINE(name, dark, light) juce::Colour name { (juce::uint32) dark };
QUILLO_THEME_PALETTE(QUILLO_THEME_DEFINE)
#undef QUILLO_THEME_DEFINE

bool lightAppearance = false;
std::uint32_t themeRevision = 0;

const juce::Array<PaletteEntry>& paletteEntries()
{
    static const juce::Array<PaletteEntry> entries {
#define QUILLO_THEME_ENTRY(name, dark, light) \
    PaletteEntry { #name, &name, juce::Colour ((juce::uint32) dark), juce::Colour ((juce::uint32) light) },
        QUILLO_THEME_PALETTE(QUILLO_THEME_ENTRY)
#undef QUILLO_THEME_ENTRY
    };
    return entries;
}

void setLightAppearance(bool light)
{
    if (light == lightAppearance)
        return;

    ++themeRevision;
    lightAppearance = light;
    for (const auto& entry : paletteEntries())
        *entry.colour = light ? entry.light : entry.dark;

    // Listeners are called later, once every entry holds its new value.
    themeChangeBroadcaster().sendChangeMessage();
}

juce::ChangeBroadcaster& themeChangeBroadcaster()
{
    static juce::ChangeBroadcaster broadcaster;
    return broadcaster;
}
} // namespace quillo::ui::theme
