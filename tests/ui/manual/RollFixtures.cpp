#include "RollFixtures.h"

#include <cmath>

namespace rollfixtures
{
Note note (int64_t id, double start, double end, float centre, float confidence, double transpose)
{
    Note n;
    n.id = id;
    n.start = start;
    n.end = end;
    n.centre = centre;
    n.confidence = confidence;
    n.transpose = transpose;
    return n;
}

void load (quillo::manual::ManualDocument& doc, double seconds, const std::vector<Sung>& sung)
{
    using namespace quillo::manual;
    constexpr double rate = 44100.0, hop = 0.005;
    SourceRecord s;
    s.id = "take-1";
    s.name = "Verse";
    s.sampleRate = rate;
    s.channels = 1;
    s.length = (int64_t) std::llround (seconds * rate);
    s.hash = "abc";
    doc.reset (s);

    auto a = std::make_shared<Analysis>();
    a->sampleRate = rate;
    a->hopSeconds = hop;
    a->durationSeconds = seconds;
    for (int i = 0; i < (int) std::floor (seconds / hop); ++i)
    {
        AnalysisFrame f;
        f.time = i * hop;
        f.state = AnalysisFrame::unpitched;
        f.levelDb = -40.0f;
        f.confidence = 0.2f;
        for (const auto& st : sung)
            if (f.time >= st.start && f.time < st.end)
            {
                f.state = AnalysisFrame::voiced;
                f.pitch = st.pitch;
                f.frequency = (float) (440.0 * std::pow (2.0, (st.pitch - 69.0) / 12.0));
                f.confidence = 0.9f;
                f.levelDb = -12.0f;
            }
        a->frames.push_back (f);
    }
    for (const auto& st : sung)
        a->notes.push_back ({ st.start, st.end, st.pitch, 0.9f });
    doc.setAnalysis (a);
}

void setNoteProperty (quillo::manual::ManualDocument& doc, int64_t id, const juce::Identifier& property,
                      const juce::var& value)
{
    const int index = doc.indexOfNote (id);
    if (index >= 0)
        doc.notes.getChild (index).setProperty (property, value, nullptr);
}
} // namespace rollfixtures
