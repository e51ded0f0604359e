// Manual mode end to end inside the processor, driven as a host drives it: import, analysis,
// an edit, the render, playback in the block callback, the project saved with its take and
// opened again in a fresh processor.

#include "SessionTestSupport.h"
#include "core/ProcessorRig.h"
#include "support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using quillo::manual::ManualSession;
using namespace sessiontest;

namespace
{
constexpr double fileRate = 44100.0;
constexpr int blockSize = 512;

// Plays the whole input once from the start of the host timeline; returns the first channel.
std::vector<float> playFromStart (ProcessorRig& rig, const std::vector<float>& input)
{
    rig.head.positionSamples = 0;
    return rig.run ({ input, input })[0];
}

std::vector<int64_t> allNoteIds (const quillo::manual::ManualDocument& document)
{
    std::vector<int64_t> ids;
    for (const auto& note : document.getNotes())
        ids.push_back (note.id);
    return ids;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    float worst = 0.0f;
    for (size_t i = from; i < std::min ({ to, a.size(), b.size() }); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}
} // namespace

class ManualModeEndToEnd : public ::testing::TestWithParam<double>
{
};

// The host runs at the file's rate, or at another one the take is resampled to.
INSTANTIATE_TEST_SUITE_P (HostRates, ManualModeEndToEnd, ::testing::Values (44100.0, 48000.0));

TEST_P (ManualModeEndToEnd, importedTakeSnappedToTheGridPlaysOnTheGridAndComesBackWithTheProject)
{
    const double rate = GetParam();
    ScratchFolder folder;
    // Each note sung 25 to 35 cents off its semitone.
    const std::vector<double> sung { 57.3, 60.65, 62.25, 64.7, 59.35 };
    const auto fileTake = makeOffGridTake (fileRate, sung);
    const auto file = folder.dir.getChildFile ("Lead vocal.wav");
    writeWav (file, { fileTake.samples }, fileRate);
    // What the host plays through the plug-in: the same performance at the host's rate.
    const auto take = makeOffGridTake (rate, sung);

    ProcessorRig rig (rate, blockSize);
    auto& session = rig.processor.session;
    session.liveAutoCorrection = false; // what plays is the render itself, with no live correction on top
    session.active.store (true);

    sessiontest::importNow (session, file);
    EXPECT_TRUE (session.statusText().startsWith ("Analysing ")) << session.statusText();
    ASSERT_TRUE (waitForRender (session)) << session.statusText();
    ASSERT_EQ (session.getStatus(), ManualSession::Status::ready);
    EXPECT_EQ (session.statusText(), "Lead vocal  5 notes");
    ASSERT_EQ (session.document.notes.getNumChildren(), 5);

    // Unedited, the take plays back as the source at the host's rate, delayed by the reported
    // latency.
    ASSERT_EQ (session.playable.sampleRate, rate);
    const auto& source = *session.playable.audio;
    const int latency = rig.processor.getLatencySamples();
    std::vector<float> delayed (take.samples.size(), 0.0f);
    for (size_t i = (size_t) latency; i < delayed.size() && i - (size_t) latency < (size_t) source.getNumSamples(); ++i)
        delayed[i] = source.getSample (0, (int) (i - (size_t) latency));
    const auto unedited = playFromStart (rig, take.samples);
    EXPECT_LT (largestDifference (unedited, delayed, (size_t) (0.05 * rate), delayed.size()), 1.0e-3f);

    // Every note snapped to its nearest semitone by the document's own pitch edit. Blocks keep
    // running while the render works and its snapshot is installed: nothing on the audio
    // thread allocates or locks meanwhile.
    ASSERT_TRUE (session.document.correctPitch (allNoteIds (session.document), 1.0, 1.0, nullptr, true));
    session.markEdited();
    EXPECT_EQ (session.readySnapshot(), nullptr) << "the edit waits for its render";
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        probe::Counts counts;
        rig.head.positionSamples = 0;
        int blocks = 0;
        const bool rendered = runUntil ([&] {
            for (int b = 0; b < 4; ++b, ++blocks)
            {
                if (rig.head.positionSamples + blockSize > (int64_t) take.samples.size())
                    rig.head.positionSamples = 0;
                for (int c = 0; c < 2; ++c)
                    std::copy_n (take.samples.begin() + rig.head.positionSamples, blockSize, buffer.getWritePointer (c));
                probe::arm();
                rig.processor.processBlock (buffer, midi);
                const auto seen = probe::disarm();
                counts.allocations += seen.allocations;
                counts.locks += seen.locks;
                rig.head.advance (blockSize);
            }
            return session.readySnapshot() != nullptr;
        });
        ASSERT_TRUE (rendered) << session.statusText();
        EXPECT_GT (blocks, 0);
        EXPECT_EQ (counts.allocations, 0);
        EXPECT_EQ (counts.locks, 0);
    }

    const auto edited = playFromStart (rig, take.samples);
    for (size_t n = 0; n < sung.size(); ++n)
    {
        const auto& note = take.notes[n];
        const double from = note.startSeconds + 0.08 + latency / rate, to = note.endSeconds - 0.08 + latency / rate;
        const double played = medianMidi (edited, rate, from, to);
        EXPECT_NEAR ((played - std::round (sung[n])) * 100.0, 0.0, 5.0) << "note " << n << " sung at " << sung[n];
        EXPECT_NEAR ((medianMidi (unedited, rate, from, to) - sung[n]) * 100.0, 0.0, 5.0) << "unedited note " << n;
    }

    // The project, saved with the take inside it, opens without the take's own file.
    runUntil ([&] { return session.embeddedAudio().data != nullptr; }, 5.0);
    ASSERT_NE (session.embeddedAudio().data, nullptr);
    juce::MemoryBlock project;
    rig.processor.getStateInformation (project);
    const auto editedNotes = session.document.toArchive().getChildWithName ("NOTES");
    ASSERT_TRUE (file.deleteFile());

    ProcessorRig reopened (rate, blockSize);
    auto& restored = reopened.processor.session;
    reopened.processor.setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_TRUE (waitForRender (restored)) << restored.statusText();
    EXPECT_EQ (restored.statusText(), "Lead vocal  5 notes");
    EXPECT_EQ (restored.document.toArchive().getChildWithName ("NOTES").toXmlString(), editedNotes.toXmlString());
    EXPECT_TRUE (restored.active.load());
    EXPECT_FALSE (restored.liveAutoCorrection.load());

    const auto replayed = playFromStart (reopened, take.samples);
    EXPECT_LT (largestDifference (replayed, edited, (size_t) (0.05 * rate), edited.size()), 1.0e-4f);
}
