#pragma once

#include "manual/document/ManualDocument.h"
#include "manual/session/ManualSession.h"

#include "core/TempoMap.h"

#include <vector>

namespace rollfixtures
{
using Note = quillo::manual::ManualDocument::Note;

// A note record as the roll sees it, for the pure geometry and range functions.
Note note (int64_t id, double start, double end, float centre, float confidence = 0.9f, double transpose = 0.0);

// A sung stretch of a take: voiced frames at `pitch` (MIDI) over [start, end).
struct Sung
{
    double start;
    double end;
    float pitch;
};

// `count` short notes 0.25 s apart over two octaves, for dense takes; the take lasts
// denseTakeSeconds (count).
std::vector<Sung> denseNotes (int count);
inline double denseTakeSeconds (int count) { return 0.25 * count + 1.0; }

// A document holding a take of `seconds` analysed into one note per sung stretch (ids 1, 2, ...).
void load (quillo::manual::ManualDocument& doc, double seconds, const std::vector<Sung>& sung);

// Sets one stored property of a note directly, outside the undo history.
void setNoteProperty (quillo::manual::ManualDocument& doc, int64_t id, const juce::Identifier& property,
                      const juce::var& value);
// Three sung vowel notes at MIDI 57, 60 and 62 from 0.3 s, 0.6 s each, then 0.3 s of
// silence, at 44.1 kHz.
std::vector<float> sungVoice();

// A sung take (three vowel notes at MIDI 57, 60 and 62 from 0.3 s, 0.6 s each) analysed by
// the real pipeline and installed as the session's take, with its audio and overview.
void loadSungTake (quillo::manual::ManualSession& session);

// A quiet take of `seconds` with a steady tone level in its overview, as the session's audio.
void attachTake (quillo::manual::ManualSession& session, double seconds);

// A constant tempo map from 0 s; with `changeBar` > 0 the signature turns to 3/4 at that
// (one-based) bar.
TempoMap tempoMap (double bpm, int changeBar = 0);
} // namespace rollfixtures
