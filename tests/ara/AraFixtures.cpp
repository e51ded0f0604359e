/*
 * Builds ready-made material for the ARA tests without reading, analysing or rendering audio. One
 * function fills a session's document with a take record and a matching analysis of three notes.
 * Two others make a render snapshot of constant samples and pass it to the session's player, so a
 * test can tell from a sample's value which audio it came from.
 */
#include "AraFixtures.h"

namespace arafixtures
{
void giveNotes (quillo::manual::ManualSession& session, const juce::String& takeId)
{
    using namespace quillo::manual;
    SourceRecord record;
    record.id = takeId;
    record.name = "Verse";
    record.sampleRate = 48000.0;
    record.channels = 1;
    record.length = 48000 * 4;
    record.hash = "0123456789abcdef";
    session.document.reset (record);

    // 400 frames at a hop of 0.01 s make up the 4 seconds stated here, so the two must change
    // together.
    auto analysis = std::make_shared<Analysis>();
    analysis->sampleRate = 48000.0;
    analysis->hopSeconds = 0.01;
    analysis->durationSeconds = 4.0;
    const float pitches[] = { 60.0f, 62.0f, 64.0f };
    for (int i = 0; i < 400; ++i)
    {
        AnalysisFrame f;
        f.time = i * 0.01;
        f.state = AnalysisFrame::unpitched;
        f.levelDb = -40.0f;
        // Each second is one slot, voiced for its first 80 frames: frame 150 is note 1 at pitch
        // 62, frame 180 is a gap. From frame 300 on the slot is 3, and the test below keeps it
        // from indexing past the three pitches.
        const int note = i / 100;
        if (note < 3 && i % 100 < 80)
        {
            f.state = AnalysisFrame::voiced;
            f.pitch = pitches[note];
            f.frequency = (float) (440.0 * std::pow (2.0, (f.pitch - 69.0) / 12.0));
            f.confidence = 0.9f;
            f.levelDb = -12.0f;
        }
        analysis->frames.push_back (f);
    }
    // The note bounds repeat the voiced stretches above, so note 1 runs from 1.0 to 1.8 s.
    for (int n = 0; n < 3; ++n)
        analysis->notes.push_back ({ n * 1.0, n * 1.0 + 0.8, pitches[n], 0.9f });
    session.document.setAnalysis (analysis);
}

std::shared_ptr<const quillo::manual::RenderSnapshot> constantSnapshot (float base, float edited, int frames,
                                                                       double rate, int channels)
{
    using namespace quillo::manual;
    auto s = std::make_shared<RenderSnapshot>();
    s->sampleRate = rate;
    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (audio->getWritePointer (c), base, frames);
    s->baseAudio = audio;
    auto tile = std::make_shared<RenderTile>();
    tile->startFrame = 0;
    tile->audio.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (tile->audio.getWritePointer (c), edited, frames);
    s->tiles.push_back (tile);
    return s;
}

void install (quillo::manual::ManualSession& session, std::shared_ptr<const quillo::manual::RenderSnapshot> snapshot)
{
    // The rate is read before the pointer is moved away on the next line.
    session.playback.prepare (snapshot->sampleRate);
    session.playback.setSnapshot (std::move (snapshot));
}
} // namespace arafixtures
