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
    X(keyCapBottom, 0xFF212327, 0xFFDEDCD6) \
    X(dialMajorTick, 0xFF4A4E56, 0xFFBEBBB4) \
    X(gaugeCaption, 0xFF7E838C, 0xFF7E838C) \
    X(gaugeLabel, 0xFF9CA1AA, 0xFF9CA1AA) \
    X(classicFaceTop, 0xFF181A1E, 0xFFFBFAF7) \
    X(classicFaceBottom, 0xFF0D0E10, 0xFFECEAE5) \
    X(dialOutline, 0xFF33363D, 0xFFC8C5BE) \
    X(readoutNote, 0xFFE8E9EB, 0xFFE8E9EB) \
    X(readoutNoteIdle, 0xFF5C6068, 0xFF5C6068) \
    X(keyCapTop, 0xFF2A2D33, 0xFFE9E7E2) \
    X(radialAccent, 0xFFF24F5B, 0xFFD63843) \
    X(radialPanel, 0xFF171A20, 0xFFF4F3EF) \
    X(radialDisabledText, 0xFF71767F, 0xFF71767F) \
    X(radialRaisedPanel, 0xFF20242B, 0xFFFFFFFF) \
    X(radialOutline, 0xFF373C45, 0xFFD6D3CC) \
    X(radialMutedText, 0xFFADB3BE, 0xFF5D6067) \
    X(radialStrongText, 0xFFF3F4F6, 0xFF1C1D20) \
    X(radialAccentDeep, 0xFF7F242F, 0xFFF3BCC0) \
    X(radialAccentTint, 0xFF462026, 0xFFF9DCDE) \
    X(rollBackground, 0xFF0F1012, 0xFFF3F2EE) \
    X(rollRuler, 0xFF16171A, 0xFFF0EEEA) \
    X(rollLightRow, 0xFF1D1F23, 0xFFFBFAF7) \
    X(rollDarkRow, 0xFF16181B, 0xFFEEECE8) \
    X(rollOctaveLine, 0xFF454950, 0xFFC6C3BC) \
    X(rollRowLine, 0xFF292C31, 0xFFE2E0DA) \
    X(rollBeatLine, 0xFF292C31, 0xFFE2E0DA) \
    X(rollBarLine, 0xFF3A3E45, 0xFFC2BFB8) \
    X(rollRulerInk, 0xFF9CA1AA, 0xFF5D6067) \
    X(rollCurve, 0xFFFFF1EE, 0xFF4A1820) \
    X(rollCurveOnShaded, 0xFFFFF4E6, 0xFF4A1820) \
    X(rollCurveHalo, 0xFF3A0812, 0xFFFFFFFF) \
    X(workspaceToolStrip, 0xFF1B1D21, 0xFFEEECE7) \
    X(workspaceHeaderEdge, 0xFF42464E, 0xFFCFCCC5) \
    X(amber, 0xFFE0A030, 0xFF8F5C00) \
    X(workspaceHeader, 0xFF202226, 0xFFF3F2EE) \
    X(workspaceRowDivider, 0xFF30333A, 0xFFDAD7D0) \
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

// The colours that keep their value in both appearances (ARGB): the finishes of the
// analyser dials, the roll's keys, notes and regions, and the drawn fallbacks of the skin.
// They are not rewritten by setLightAppearance.

// The blue aura gauge.
inline const juce::Colour auraGaugeShadow { 0xB203070Du };
inline const juce::Colour auraRimLight { 0xFF354D63u };
inline const juce::Colour auraRimMid { 0xFF17283Au };
inline const juce::Colour auraRimDeep { 0xFF0B1521u };
inline const juce::Colour auraRimDark { 0xFF0C1622u };
inline const juce::Colour auraRimEdge { 0x804A657Bu };
inline const juce::Colour auraFaceWell { 0xFF050C15u };
inline const juce::Colour auraFaceTop { 0xFF122237u };
inline const juce::Colour auraFaceBottom { 0xFF08111Du };
inline const juce::Colour auraFaceEdge { 0xA62C465Du };
inline const juce::Colour auraTickRing { 0x8C253D53u };
inline const juce::Colour auraTickCentre { 0xFFC7DFEEu };
inline const juce::Colour auraTickMajor { 0xFF8298ACu };
inline const juce::Colour auraTickMinor { 0xFF465B70u };
inline const juce::Colour auraLabel { 0xFFADBFCEu };
inline const juce::Colour auraHubEdge { 0xFF1C344Au };
inline const juce::Colour auraHubWell { 0xFF030A13u };
inline const juce::Colour auraHubRimLight { 0xFF425D75u };
inline const juce::Colour auraHubRimDark { 0xFF132438u };
inline const juce::Colour auraHubFaceLight { 0xFF1C344Cu };
inline const juce::Colour auraHubFaceMid { 0xFF122438u };
inline const juce::Colour auraHubFaceDark { 0xFF09131Fu };
inline const juce::Colour auraHubGlint { 0x128BC7EAu };
inline const juce::Colour auraHubSheen { 0x389CD7F5u };
inline const juce::Colour auraBypassed { 0xFF718B9Fu };
inline const juce::Colour auraNoteText { 0xFFEDF6FFu };
inline const juce::Colour auraPillFace { 0xFF101D2Bu };
inline const juce::Colour auraPillEdge { 0xFF2C4257u };

// The accents of the blue dials (aura and 3D): needle, level bars, in-tune read-out.
inline const juce::Colour blueDialAccent { 0xFF4DD8FFu };
inline const juce::Colour blueDialDeep { 0xFF268FFFu };

// The circular analyser's key caps, root mark and classic gauge.
inline const juce::Colour keyCapOnBlackTop { 0xFF168474u };
inline const juce::Colour keyCapOnBlackBottom { 0xFF0F6154u };
inline const juce::Colour keyCapOnTop { 0xFF1A9483u };
inline const juce::Colour keyCapOnBottom { 0xFF12705Fu };
inline const juce::Colour rootMark { 0xFF4DE0C8u };
inline const juce::Colour keyFocusRing { 0xFF4DE0C8u };
inline const juce::Colour classicHubWell { 0xFF08090Au };
inline const juce::Colour classicHubTop { 0xFF25282Eu };
inline const juce::Colour classicHubBottom { 0xFF121315u };
inline const juce::Colour classicNeedle { 0xFFE5484Du };

// The 3D dial: platter, recess, hub and read-out box.
inline const juce::Colour dialReadoutIdle { 0xFF7E838Cu };
inline const juce::Colour dialPlatterBandEdge { 0xFF08090Au };
inline const juce::Colour dialPlatterBandLight { 0xFF1C1E22u };
inline const juce::Colour dialPlatterBandMid { 0xFF121316u };
inline const juce::Colour dialPlatterBandEnd { 0xFF07080Au };
inline const juce::Colour dialPlatterTopLeft { 0xFF1C1E23u };
inline const juce::Colour dialPlatterTopRight { 0xFF101114u };
inline const juce::Colour dialRecessWall { 0xFF202227u };
inline const juce::Colour dialRecessFloorLeft { 0xFF0C0D0Fu };
inline const juce::Colour dialRecessFloorRight { 0xFF131417u };
inline const juce::Colour dialRecessEdge { 0xFF1C1E22u };
inline const juce::Colour dialInnerRing { 0xFF22252Au };
inline const juce::Colour dialHubBandEdge { 0xFF0A0B0Du };
inline const juce::Colour dialHubBandLight { 0xFF24272Cu };
inline const juce::Colour dialHubBandMid { 0xFF15161Au };
inline const juce::Colour dialHubRimLeft { 0xFF2A2D33u };
inline const juce::Colour dialHubRimRight { 0xFF141518u };
inline const juce::Colour dialHubStem { 0xFF1A1C20u };
inline const juce::Colour dialBoxTop { 0xF724272Du };
inline const juce::Colour dialBoxBottom { 0xF7131417u };

// The scale finder's dial, gauge and drawn keys.
inline const juce::Colour scaleDialFace { 0xFF0B0A09u };
inline const juce::Colour scaleDialBrass { 0xFFB88E5Eu };
inline const juce::Colour scaleDialLitLabel { 0xFFFFF0DAu };
inline const juce::Colour scaleDialRestBar { 0xFF2A2018u };
inline const juce::Colour scaleGaugeFace { 0xFFEFE6D3u };
inline const juce::Colour scaleGaugeScale { 0xFF2B2724u };
inline const juce::Colour scaleGaugeNeedle { 0xFF141414u };
inline const juce::Colour scaleBlackKey { 0xFF1A1B1Eu };
inline const juce::Colour scaleWhiteKey { 0xFFE9E7E2u };
inline const juce::Colour scaleBlackKeyText { 0xFFD9DBDFu };
inline const juce::Colour scaleWhiteKeyText { 0xFF3A3D44u };

// The skin's drawn pieces: the two inks an icon's artwork is drawn in (replaced by the
// icon's colours), the card drawn without its bitmap, the glow of a heard note's dot.
inline const juce::Colour iconInk { 0xFF000000u };
inline const juce::Colour iconSecondInk { 0xFFFF0000u };
inline const juce::Colour cardFallbackFace { 0xFF141518u };
inline const juce::Colour cardFallbackEdge { 0xFF202227u };
inline const juce::Colour noteDotGlow { 0xFF2FD3B6u };

// Widgets: the search button's outline, the dragged knob's arc core, the lit clip dot.
inline const juce::Colour searchOutlineRed { 0xFFE5484Du };
inline const juce::Colour searchOutlineAmber { 0xFFF5A623u };
inline const juce::Colour searchOutlineTeal { 0xFF1FB8A6u };
inline const juce::Colour searchOutlineViolet { 0xFF7B61FFu };
inline const juce::Colour knobCoreActive { 0xFFFF9DA0u };
inline const juce::Colour meterClipLit { 0xFFE5484Du };

// The note roll: keys, labels, playhead, curves and the scan being captured.
inline const juce::Colour rollKeyInScale { 0xFFD9DADDu };
inline const juce::Colour rollKeyOutside { 0xFFA4A7ADu };
inline const juce::Colour rollBlackKey { 0xFF25272Cu };
inline const juce::Colour rollKeySeparator { 0xFF101114u };
inline const juce::Colour rollLabelOnBlack { 0xFFFFFFFFu };
inline const juce::Colour rollLabelOnWhite { 0xFF25272Cu };
inline const juce::Colour rollLabelOutside { 0xFF7E838Cu };
inline const juce::Colour rollPlayhead { 0xFFE5484Du };
inline const juce::Colour rollRegionInk { 0xFF0F1012u };
inline const juce::Colour rollDetectedCurve { 0xFF7E838Cu };
inline const juce::Colour rollFreeCurve { 0xFF6E747Eu };
inline const juce::Colour scanCaptureInk { 0xFFE5484Du };

// The roll's unvoiced regions by kind.
inline const juce::Colour rollSibilant { 0xFFF2B64Bu };
inline const juce::Colour rollFricative { 0xFFE08A3Cu };
inline const juce::Colour rollBreath { 0xFF5CC8D8u };
inline const juce::Colour rollPlosive { 0xFFE8D85Au };
inline const juce::Colour rollAmbiguous { 0xFF7E838Cu };
inline const juce::Colour rollUnknownRegion { 0xFF000000u };

// The roll's note bodies: plain (top to bottom), edited, unsure, and the shaded look from
// its deep lower edge to its bright top, plain and edited.
inline const juce::Colour rollNoteTop { 0xFFF05D68u };
inline const juce::Colour rollNoteBottom { 0xFFBD3847u };
inline const juce::Colour rollEditedTop { 0xFFFFC354u };
inline const juce::Colour rollEditedMiddle { 0xFFFFA332u };
inline const juce::Colour rollEditedBottom { 0xFFF67832u };
inline const juce::Colour rollUnsureTop { 0xFF8A8E97u };
inline const juce::Colour rollUnsureBottom { 0xFF4A4D55u };
inline const juce::Colour rollShadedDeep { 0xFF6E0E24u };
inline const juce::Colour rollShadedLow { 0xFFC92644u };
inline const juce::Colour rollShadedMid { 0xFFF2545Fu };
inline const juce::Colour rollShadedHigh { 0xFFFF8E86u };
inline const juce::Colour rollShadedTop { 0xFFFFD2B8u };
inline const juce::Colour rollShadedWave { 0xFF5A0A1Cu };
inline const juce::Colour rollShadedOutline { 0xFF5E0A1Eu };
inline const juce::Colour rollShadedEditedDeep { 0xFF8C3006u };
inline const juce::Colour rollShadedEditedLow { 0xFFE0651Au };
inline const juce::Colour rollShadedEditedMid { 0xFFFFA232u };
inline const juce::Colour rollShadedEditedHigh { 0xFFFFD260u };
inline const juce::Colour rollShadedEditedTop { 0xFFFFF4B0u };
inline const juce::Colour rollShadedEditedWave { 0xFF6A2404u };
inline const juce::Colour rollShadedEditedOutline { 0xFF7A2804u };

// The drawn key artwork beside the roll.
inline const juce::Colour rollKeyArtWhiteLeft { 0xFFC9CBCFu };
inline const juce::Colour rollKeyArtWhiteSheen { 0xFFDCDDE0u };
inline const juce::Colour rollKeyArtWhiteRight { 0xFFE4E5E8u };
inline const juce::Colour rollKeyArtBlackLeft { 0xFF1B1C20u };
inline const juce::Colour rollKeyArtBlackRight { 0xFF34363Cu };
inline const juce::Colour rollKeyArtBlackEdge { 0xFF4A4D54u };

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
