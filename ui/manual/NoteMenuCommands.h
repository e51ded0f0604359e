#pragma once

// The command ids of the piano roll's note context menu, shared by the menu that offers
// them, the handler that runs the chosen one and the inspector panels they open.
// The ranges hold one id per tool, time handle, grid option or strength; 0 means
// the menu was dismissed.
namespace quillo::ui::noteCommand
{
enum : int
{
    copyCorrection = 1,
    pasteCorrection = 2,
    resetSelection = 3,
    splitAtCursor = 4,
    joinNeighbours = 5,
    removeDetection = 6,
    quantizeOnsets = 9,
    trimSourceStart = 10,
    trimSourceEnd = 11,
    undo = 14,
    redo = 15,
    upOneSemitone = 20,
    downOneSemitone = 21,
    upTenCents = 22,
    downTenCents = 23,
    snapToScale = 24,
    restorePitch = 25,
    restoreDrift = 26,
    restoreModulation = 27,
    resetFormant = 28,
    resetGain = 29,
    resetTransition = 30,
    raiseGain = 31,
    lowerGain = 32,
    levelNotes = 33,
    addTimeHandle = 34,
    clearTimeHandles = 35,
    resetAttackSpeed = 36,
    resetUnvoicedLevels = 37,
    restoreTiming = 38,
    removeFades = 39,
    separateCoarse = 40,
    separateNormal = 41,
    separateFine = 42,
    octaveUp = 43,
    octaveDown = 44,
    restoreOctave = 45,
    addNote = 46,
    pitchMacro = 47,
    hardSeparation = 48,
    restoreEarlierEdits = 50,

    firstTool = 100, // one per tool, in the order of the tool list
    lastTool = 109,

    // Inspector panels: one value of the selection typed in.
    pitchCentre = 300,
    pitchShift = 301,
    pitchDrift = 302,
    modulation = 303,
    formant = 304,
    gain = 305,
    pitchTransition = 306,
    playbackStart = 307,
    playbackEnd = 308,
    fadeIn = 309,
    fadeOut = 310,
    fadeCurve = 311,
    attackSpeed = 312,
    sibilantLevel = 313,
    breathLevel = 314,
    levelTransition = 315,

    // One per time handle of the clicked note, at most 16 each.
    firstTimeHandlePosition = 400,
    lastTimeHandlePosition = 415,
    firstTimeHandleReset = 420,
    firstTimeHandleDelete = 440,
    lastTimeHandleDelete = 455,

    firstGridOption = 500,  // one per grid option
    firstQuantizeStrength = 520, // 100 %, 75 %, 50 %, 25 %
    lastQuantizeStrength = 523,

    selectAllNotes = 550,
    deleteAllNotes = 551,
};
} // namespace quillo::ui::noteCommand
