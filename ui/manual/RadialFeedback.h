#pragma once

#include "ui/manual/RadialModel.h"

namespace quillo::ui
{
// Fills the radial model's read-outs: each sector's value, each option's result, the previews
// shown while Alt is held and the wheel steps (whose notches of one gesture share one undo
// step), with the scroll hints of the sectors that get a wheel. `target` is the selection's
// notes in id order, empty for a menu opened off any note.
void addRadialFeedback (RadialModel& model, RadialHost& host,
                        const std::vector<quillo::manual::ManualDocument::Note>& target);

// "+1.3 st", "\u22121 dB", "0 ms": value rounded to `decimals` (halves away from zero), a sign
// unless it is zero, then the unit.
juce::String signedValueText (double value, int decimals, const juce::String& unit);
// "75 %": whole percent, halves to even.
juce::String percentText (double proportion);
} // namespace quillo::ui
