#pragma once

#include "manual/document/ManualDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace quillo::manual
{
// The notes as a Standard MIDI File, format 1 with one track at 960 ticks per quarter note and a
// fixed 120 BPM: one note-on and note-off pair per pitched note on channel 1, at the note's
// playback times on the take's own timeline, with running status. Written byte by byte so that
// the ordering and rounding are ours. Any thread.
std::vector<uint8_t> notesAsMidiFile (const std::vector<ManualDocument::Note>& notes, const juce::String& trackName);
} // namespace quillo::manual
