#pragma once

// Shared material of the session tests: a scratch folder, takes written as files, and waiting
// on the session's own poll as the message loop runs it.

#include "manual/session/ManualSession.h"
#include "support/Signals.h"

#include <functional>
#include <vector>

namespace sessiontest
{
// A folder of its own for one test; written-out takes go below it too.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File dir;
    juce::File previousEmbedded;
};

// Writes the channels as a WAV file (24 bits unless told otherwise).
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits = 24);

// Runs the message loop (and so the session's 50 ms poll) until `done` holds or about
// `limitSeconds` of loop time have gone; returns whether it holds.
bool runUntil (const std::function<bool()>& done, double limitSeconds = 120.0);

// Waits until the session has installed a render of its current edits.
bool waitForRender (quillo::manual::ManualSession& session, double limitSeconds = 120.0);

// A sung phrase whose notes lie off the semitone grid by the given cents, each note 0.45 s with
// 0.15 s between notes, starting at 0.3 s.
struct OffGridTake
{
    std::vector<signals::Note> notes;
    std::vector<float> samples;
    double rate = 44100.0;
};
OffGridTake makeOffGridTake (double rate, const std::vector<double>& midis);

// Median pitch (MIDI) of `signal` over [from, to) seconds, by the tests' own estimator; 0 when
// nothing in it is periodic.
double medianMidi (const std::vector<float>& signal, double rate, double from, double to);
} // namespace sessiontest
