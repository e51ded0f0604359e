/*
 * Turns raw samples into what the render code takes in, and plays a finished snapshot back out.
 * `analyse` builds the padded source first, runs the analysis over that source's mono samples and
 * derives the notes from the result, so notes and audio share one time base.
 */
#include "support/SnapshotFixture.h"

#include <algorithm>

namespace snapshotfixture
{
quillo::manual::SourceAudio monoSource (const std::vector<float>& voice, int lengthFrames, double rate,
                                        const juce::String& fingerprint)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (1, lengthFrames);
    // JUCE leaves a new buffer uninitialised: clearing it makes the part beyond a short `voice`
    // silent.
    audio->clear();
    audio->copyFrom (0, 0, voice.data(), std::min (lengthFrames, (int) voice.size()));
    quillo::manual::SourceAudio source;
    source.audio = audio;
    // Taken from the padded buffer, not from `voice`, so both copies hold the same `lengthFrames`
    // samples.
    source.mono = std::make_shared<std::vector<float>> (audio->getReadPointer (0),
                                                        audio->getReadPointer (0) + audio->getNumSamples());
    source.sampleRate = rate;
    source.fingerprint = fingerprint;
    return source;
}

std::vector<quillo::manual::ManualDocument::Note> notesOf (const quillo::manual::Analysis& analysis)
{
    std::vector<quillo::manual::ManualDocument::Note> notes;
    for (const auto& d : analysis.notes)
    {
        quillo::manual::ManualDocument::Note n;
        // The size before the push: the first note gets 1, the second 2.
        n.id = (int64_t) notes.size() + 1;
        n.start = d.start;
        n.end = d.end;
        n.centre = d.centre;
        n.confidence = d.confidence;
        notes.push_back (n);
    }
    return notes;
}

AnalysedTake analyse (const std::vector<float>& voice, int lengthFrames, double rate, const juce::String& fingerprint)
{
    AnalysedTake take;
    take.source = monoSource (voice, lengthFrames, rate, fingerprint);
    take.analysis = quillo::manual::analyseTake (take.source.mono->data(), (int64_t) take.source.mono->size(), rate,
                                                 quillo::manual::AnalysisParams {}, {});
    take.notes = notesOf (*take.analysis);
    return take;
}

std::vector<float> play (const quillo::manual::RenderSnapshot& snapshot)
{
    std::vector<float> out ((size_t) snapshot.lengthFrames());
    float* p = out.data();
    snapshot.render (&p, 1, 0, 0, (int) out.size(), true);
    return out;
}
} // namespace snapshotfixture
