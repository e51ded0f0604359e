/*
 * Builds synthetic takes, notes and tempo maps for the manual roll tests. The document and the
 * session's audio source are filled separately: load writes a document with made-up analysis and
 * no audio, attachTake sets audio without touching the document, and loadSungTake fills both by
 * analysing synthesised singing. The values are fixed by the arguments and constants here, so
 * tests can click at known times and pitches.
 */
#include "RollFixtures.h"

#include "manual/analysis/ImportedAudio.h"
#include "support/Signals.h"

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

// No pitch detection runs here; frames and notes are written straight from the list. Each call
// stores the same id and hash, so a test that needs a different take must change one itself.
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
    // One frame per 5 ms hop, so 4.0 s gives 800. A frame stays quiet and unpitched unless a sung
    // stretch covers it.
    for (int i = 0; i < (int) std::floor (seconds / hop); ++i)
    {
        AnalysisFrame f;
        f.time = i * hop;
        f.state = AnalysisFrame::unpitched;
        f.levelDb = -40.0f;
        f.confidence = 0.2f;
        // With stretches meeting at 1.5 s, the frame there takes the second pitch because ends are
        // exclusive. Where stretches overlap, the last in the list wins.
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
    // An id that is not in the document is ignored silently.
    if (index >= 0)
        doc.notes.getChild (index).setProperty (property, value, nullptr);
}

std::vector<Sung> denseNotes (int count)
{
    std::vector<Sung> sung;
    // Each note lasts 0.2 s, leaving a 0.05 s gap. Steps of 7 modulo 24 give 55, 62, 69, 76, 59
    // and so on, so neighbours never share a pitch.
    for (int i = 0; i < count; ++i)
        sung.push_back ({ 0.25 * i, 0.25 * i + 0.2, 55.0f + (float) ((i * 7) % 24) });
    return sung;
}

std::vector<float> sungVoice()
{
    signals::VoiceSpec spec;
    spec.sampleRate = 44100.0;
    spec.notes = { { 0.3, 0.9, 57.0 }, { 1.1, 1.7, 60.0 }, { 1.9, 2.5, 62.0 } };
    auto samples = signals::makeVoice (spec).samples;
    samples.resize (samples.size() + (size_t) (0.3 * spec.sampleRate), 0.0f);
    return samples;
}

void loadSungTake (quillo::manual::ManualSession& session)
{
    using namespace quillo::manual;
    constexpr double rate = 44100.0;
    const auto samples = sungVoice();

    auto take = std::make_shared<ImportedAudio>();
    take->takeId = "sung-1";
    take->name = "Sung";
    take->sampleRate = rate;
    take->numChannels = 1;
    take->numSamples = (int64_t) samples.size();
    take->mono = samples;
    auto overview = makeOverview (take->mono);
    take->overviewMin = overview.overviewMin;
    take->overviewMax = overview.overviewMax;
    take->overviewScale = overview.overviewScale;
    session.source = take;

    SourceRecord s;
    s.id = "sung-1";
    s.name = "Sung";
    s.sampleRate = rate;
    s.channels = 1;
    s.length = take->numSamples;
    s.hash = "f00d";
    session.document.reset (s);
    // The analysis reads the same samples and length that the source holds, which keeps notes and
    // audio aligned.
    session.document.setAnalysis (analyseTake (take->mono.data(), take->numSamples, rate, AnalysisParams {}, {}));
}

void attachTake (quillo::manual::ManualSession& session, double seconds)
{
    auto take = std::make_shared<quillo::manual::ImportedAudio>();
    take->sampleRate = 44100.0;
    take->numChannels = 1;
    take->numSamples = (int64_t) std::llround (seconds * 44100.0);
    take->mono.assign ((size_t) take->numSamples, 0.0f);
    for (size_t i = 0; i < take->mono.size(); ++i)
        take->mono[i] = 0.25f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * (double) i / 44100.0);
    auto overview = quillo::manual::makeOverview (take->mono);
    take->overviewMin = overview.overviewMin;
    take->overviewMax = overview.overviewMax;
    take->overviewScale = overview.overviewScale;
    session.source = take;
}

TempoMap tempoMap (double bpm, int changeBar)
{
    auto map = TempoMap::makeConstant (bpm, 0.0, 4, 4);
    // Bars before the change have four beats, so bar 3 starts at beat 4 * 2 = 8.
    if (changeBar > 0)
        map.signatures.push_back ({ 4.0 * (changeBar - 1), 3, 4 });
    return map;
}
} // namespace rollfixtures
