/*
 * Builds synthetic takes: a source record plus a frame-by-frame analysis in which pitch, level and
 * confidence follow a list of sung stretches. Loading a document resets it to the record first and
 * installs the analysis second, because a reset drops the analysis and the notes.
 */
#include "DocumentFixtures.h"

#include <cmath>

namespace fixtures
{
SourceRecord makeSource (double seconds, double sampleRate, const juce::String& hash)
{
    SourceRecord s;
    s.id = "take-1";
    s.name = "Verse";
    s.path = "/tmp/verse.wav";
    s.sampleRate = sampleRate;
    s.channels = 1;
    s.length = (int64_t) std::llround (seconds * sampleRate);
    s.hash = hash;
    return s;
}

std::shared_ptr<quillo::manual::Analysis> makeAnalysis (double seconds, const std::vector<Sung>& sung, double sampleRate)
{
    using namespace quillo::manual;
    auto a = std::make_shared<Analysis>();
    a->sampleRate = sampleRate;
    a->hopSeconds = hopSeconds;
    a->durationSeconds = seconds;
    // Frame times start at 0 and stay below the take's end: 5 s at a 0.005 s hop gives 1000
    // frames, the last at 4.995 s.
    const int count = (int) std::floor (seconds / hopSeconds);
    for (int i = 0; i < count; ++i)
    {
        AnalysisFrame f;
        f.time = i * hopSeconds;
        f.state = AnalysisFrame::unpitched;
        f.levelDb = -40.0f;
        f.confidence = 0.2f;
        // The scan does not stop at a match, so where stretches overlap the later one in the list
        // sets the frame.
        for (const auto& s : sung)
        {
            if (f.time >= s.start && f.time < s.end)
            {
                f.state = AnalysisFrame::voiced;
                f.pitch = s.pitch;
                f.frequency = (float) (440.0 * std::pow (2.0, (s.pitch - 69.0) / 12.0));
                f.confidence = 0.9f;
                f.levelDb = -12.0f;
            }
        }
        a->frames.push_back (f);
    }
    for (const auto& s : sung)
        a->notes.push_back ({ s.start, s.end, s.pitch, 0.9f });
    return a;
}

void load (quillo::manual::ManualDocument& doc, double seconds, const std::vector<Sung>& sung)
{
    doc.reset (makeSource (seconds));
    doc.setAnalysis (makeAnalysis (seconds, sung));
}

int undoSteps (quillo::manual::ManualDocument& doc)
{
    return doc.undoManager.getUndoDescriptions().size();
}
} // namespace fixtures
