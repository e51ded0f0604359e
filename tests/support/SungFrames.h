#pragma once

#include "manual/analysis/Analysis.h"
#include "support/Signals.h"

#include <cmath>
#include <vector>

// The pitch frames a listening run collects from a sung line: voiced at each note's pitch
// with a little vibrato, unvoiced in the breaths between notes.
namespace signals
{
inline std::vector<quillo::manual::AnalysisFrame> sungFrames (double seconds, double hop, const std::vector<double>& scaleMidi)
{
    const auto notes = melodyNotes (seconds, scaleMidi);
    std::vector<quillo::manual::AnalysisFrame> frames;
    frames.reserve ((size_t) (seconds / hop) + 1);
    size_t n = 0;
    for (double t = 0.0; t < seconds; t += hop)
    {
        while (n < notes.size() && notes[n].endSeconds <= t)
            ++n;
        quillo::manual::AnalysisFrame f;
        f.time = t;
        if (n < notes.size() && t >= notes[n].startSeconds)
        {
            f.state = quillo::manual::AnalysisFrame::voiced;
            f.pitch = (float) (notes[n].midi + 0.15 * std::sin (2.0 * 3.14159265358979 * 5.5 * t));
            f.frequency = (float) midiToHz (f.pitch);
            f.confidence = 0.9f;
        }
        else
        {
            f.state = quillo::manual::AnalysisFrame::unpitched;
            f.confidence = 0.1f;
        }
        frames.push_back (f);
    }
    return frames;
}
} // namespace signals
