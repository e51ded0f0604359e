#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>

// The process-wide palette every view draws with. Each entry has a dark and a light
// value; setLightAppearance rewrites all of them together, so a view that reads the
// entries at paint time follows an appearance switch with a plain repaint.
// Message thread only: the audio thread never reads these.
namespace quillo::ui::theme
{
// name, dark value, light value (ARGB)
#define QUILLO_THEME_PALETTE(X) \
    X(windowBackground, 0xFF0F1012, 0xFFEFEDE8) \
    X(mainBackground, 0xFF0C0D0F, 0xFFEAE8E3) \
    X(panelBackground, 0xFF17181B, 0xFFF6F5F1) \
    X(surface, 0xFF1D1F23, 0xFFFFFFFF) \
    X(surfaceHover, 0xFF1F2125, 0xFFF0EEE9) \
    X(border, 0xFF2A2D33, 0xFFD2CFC8) \
    X(borderStrong, 0xFF3A3D44, 0xFFB5B2AB) \
    X(text, 0xFFE8E9EB, 0xFF1C1D20) \
    X(textMuted, 0xFF9CA1AA, 0xFF5D6067) \
    X(textDim, 0xFF7E838C, 0xFF63666D) \
    X(textBright, 0xFFF2F3F5, 0xFF1E1F23) \
    X(textSoft, 0xFFC9CCD1, 0xFF6B6F77) \
    X(accent, 0xFFE5484D, 0xFFE5484D) \
    X(accentTint, 0xFF2A1517, 0xFFFBE4E4) \
    X(accentBorder, 0xFF5A2427, 0xFFEBB0B2) \
    X(accentText, 0xFFFF8A8D, 0xFFC2333A) \
    X(pillAccentText, 0xFFFF8A8D, 0xFFFF8A8D) \
    X(neutralTint, 0xFF23252A, 0xFFDCD9D2) \
    X(contrast, 0xFFFFFFFF, 0xFF000000) \
    X(knobTrack, 0xFF303238, 0xFFD9D6CF) \
    X(knobShadow, 0xFF070809, 0xFFC4C1BA) \
    X(knobArcIdle, 0xFFAEB3BB, 0xFF7C8088) \
    X(knobArcDrag, 0xFFFF6B6F, 0xFFD93B41) \
    X(meterInputFill, 0xFF8C929B, 0xFFA4A8AF) \
    X(meterOutputFill, 0xFFD4D7DC, 0xFF7E828A) \
    X(meterOutputPeak, 0xFFFFFFFF, 0xFF2E3035) \
    X(mainA, 0xFF1C1E22, 0xFFDCD9D2) \
    X(mainB, 0xFF1E2024, 0xFFDDDAD3) \
    X(analyserA, 0xFF212327, 0xFFDEDCD6) \
    X(analyserB, 0xFF4A4E56, 0xFFBEBBB4) \
    X(analyserC, 0xFF7E838C, 0xFF7E838C) \
    X(analyserD, 0xFF9CA1AA, 0xFF9CA1AA) \
    X(analyserE, 0xFF181A1E, 0xFFFBFAF7) \
    X(analyserF, 0xFF0D0E10, 0xFFECEAE5) \
    X(analyserG, 0xFF33363D, 0xFFC8C5BE) \
    X(analyserH, 0xFFE8E9EB, 0xFFE8E9EB) \
    X(analyserI, 0xFF5C6068, 0xFF5C6068) \
    X(analyserJ, 0xFF2A2D33, 0xFFE9E7E2) \
    X(radialA, 0xFFF24F5B, 0xFFD63843) \
    X(radialB, 0xFF171A20, 0xFFF4F3EF) \
    X(radialC, 0xFF71767F, 0xFF71767F) \
    X(radialD, 0xFF20242B, 0xFFFFFFFF) \
    X(radialE, 0xFF373C45, 0xFFD6D3CC) \
    X(radialF, 0xFFADB3BE, 0xFF5D6067) \
    X(radialG, 0xFFF3F4F6, 0xFF1C1D20) \
    X(radialH, 0xFF7F242F, 0xFFF3BCC0) \
    X(radialI, 0xFF462026, 0xFFF9DCDE) \
    X(rollA, 0xFF0F1012, 0xFFF3F2EE) \
    X(rollB, 0xFF16171A, 0xFFF0EEEA) \
    X(rollC, 0xFF1D1F23, 0xFFFBFAF7) \
    X(rollD, 0xFF16181B, 0xFFEEECE8) \
    X(rollE, 0xFF454950, 0xFFC6C3BC) \
    X(rollF, 0xFF292C31, 0xFFE2E0DA) \
    X(rollG, 0xFF292C31, 0xFFE2E0DA) \
    X(rollH, 0xFF3A3E45, 0xFFC2BFB8) \
    X(rollI, 0xFF9CA1AA, 0xFF5D6067) \
    X(rollJ, 0xFFFFF1EE, 0xFF4A1820) \
    X(rollK, 0xFFFFF4E6, 0xFF4A1820) \
    X(rollL, 0xFF3A0812, 0xFFFFFFFF) \
    X(workspaceA, 0xFF1B1D21, 0xFFEEECE7) \
    X(workspaceB, 0xFF42464E, 0xFFCFCCC5) \
    X(amber, 0xFFE0A030, 0xFF8F5C00) \
    X(workspaceC, 0xFF202226, 0xFFF3F2EE) \
    X(workspaceD, 0xFF30333A, 0xFFDAD7D0) \
    X(scrollThumb, 0xFF3A3D44, 0xFFBFBCB5) \
    X(scrollTrack, 0xFF141518, 0xFFE6E4DF) \
    X(overviewA, 0xFFAEB2B9, 0xFF4A4D53) \
    X(overviewB, 0xFF6E7279, 0xFFA3A6AC) \
    X(overviewC, 0xFF17181B, 0xFFE9E7E2) \
    X(zoomBarA, 0xFF3A3D44, 0xFFBFBCB5) \
    X(zoomBarB, 0xFF4A4E56, 0xFFA9A6A0) \
    X(zoomBarC, 0xFF17181B, 0xFFE6E4DF)

#define QUILLO_THEME_DECLARE(name, dark, light) extern juce::Colour name;
QUILLO_THEME_PALETTE(QUILLO_THEME_DECLARE)
#undef QUILLO_THEME_DECLARE

// True while the light appearance is shown; the skin picks its bitmap variants by it.
extern bool lightAppearance;
// Incremented once per effective switch, so views that cache palette-coloured
// images know when to redraw them.
extern std::uint32_t themeRevision;

// Switches every palette entry to the light or dark value and announces the switch
// (asynchronously) through themeChangeBroadcaster. Does nothing when the appearance
// is already the asked one. Message thread.
void setLightAppearance(bool light);

// The process-wide broadcaster of appearance switches, created on first use.
juce::ChangeBroadcaster& themeChangeBroadcaster();

// One entry of the palette by name, for code that walks all of them.
struct PaletteEntry
{
    const char* name;
    juce::Colour* colour;
    juce::Colour dark;
    juce::Colour light;
};
const juce::Array<PaletteEntry>& paletteEntries();

// The editor's animation clock, handed to every animated view.
struct Motion
{
    double now = 0.0;                 // seconds, the frame's time stamp
    double frameDelta = 1.0 / 60.0;   // seconds since the previous frame of the cycle
    float bypassFade = 0.0f;          // smoothed bypass amount 0..1
    bool reduceMotion = false;        // animations snap to their targets
};

// The share of the remaining distance an animation covers in one frame when it keeps
// `keepPer60HzFrame` of it per 1/60 s: the same motion at any frame rate.
inline float approachFactor(float keepPer60HzFrame, double frameSeconds)
{
    return 1.0f - (float) std::pow((double) keepPer60HzFrame, frameSeconds * 60.0);
}
} // namespace quillo::ui::theme
