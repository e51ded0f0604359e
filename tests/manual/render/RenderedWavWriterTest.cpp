/*
 * Writes audio buffers and whole snapshots to WAV files, then reads the files back and compares
 * rate, channels, length and samples with what went in. The writer reports through its returned
 * text, where an empty string means success and anything else is the exact message expected. Each
 * test works in a scratch folder of its own and counts the entries in it, so a temporary file left
 * behind, or a target made by a refused export, shows up as a wrong count.
 */
#include "manual/render/RenderedWavWriter.h"
#include "manual/render/RenderSnapshot.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

using quillo::manual::writeRenderedWav;

namespace
{
// A folder of its own per test, removed afterwards, so leftovers show up as extra files.
// ctest runs cases in parallel processes: the name must be unique to this one.
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("tessivo-wav-test-" + juce::Uuid().toString());
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    int fileCount() const { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }
};

// Channel 0 is 220 Hz and channel 1 is 330 Hz, so swapped or duplicated channels show up as a
// difference. The amplitude of 0.5 stays well clear of clipping.
juce::AudioBuffer<float> testTone (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * i / rate)));
    return audio;
}

struct ReadBack
{
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    juce::AudioBuffer<float> audio;
};

// The reader takes over the stream, and the flag has the stream deleted if opening fails. Both are
// gone when this returns, so the file is closed before a test replaces it or its folder is
// removed. A file that cannot be read as WAV gives zeros, which fail the callers' checks.
ReadBack readWav (const juce::File& file)
{
    ReadBack r;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return r;
    r.sampleRate = reader->sampleRate;
    r.channels = (int) reader->numChannels;
    r.bits = (int) reader->bitsPerSample;
    r.audio.setSize (r.channels, (int) reader->lengthInSamples);
    reader->read (&r.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return r;
}

// Reads b over the channels and frames of a, so b must be at least as large. Callers assert the
// frame count first, which stops the test before a read past the end.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

// 8388608 is 2^23, so this is one step of a signed 24-bit sample on the scale from -1 to 1.
constexpr float quantum24 = 1.0f / 8388608.0f;
} // namespace

TEST (RenderedWavWriter, writesA24BitFileWithTheGivenRateChannelsLengthAndSamples)
{
    struct Row { int channels; double rate; int frames; };
    // The lengths include a single frame and one whose data is an odd number of bytes: 70001 mono
    // frames of 3 bytes make 210003.
    const Row rows[] = { { 1, 44100.0, 44100 }, { 2, 48000.0, 12345 }, { 2, 96000.0, 1 }, { 1, 192000.0, 70001 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.channels) + " channels at " + juce::String (row.rate) + " Hz");
        ScratchFolder scratch;
        const auto target = scratch.folder.getChildFile ("Edited take.wav");
        const auto audio = testTone (row.channels, row.frames, row.rate);

        EXPECT_EQ (writeRenderedWav (audio, row.rate, target), juce::String());
        const auto back = readWav (target);
        EXPECT_EQ (back.sampleRate, row.rate);
        EXPECT_EQ (back.channels, row.channels);
        EXPECT_EQ (back.bits, 24);
        ASSERT_EQ (back.audio.getNumSamples(), row.frames);
        EXPECT_LE (largestDifference (audio, back.audio), 2.0f * quantum24);
        EXPECT_EQ (scratch.fileCount(), 1) << "the temporary file was left beside the target";
    }
}

TEST (RenderedWavWriter, emptyAudioIsNothingToExportAndMakesNoFile)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("take.wav");
    // Two kinds of empty are covered: channels without frames, and a buffer with neither.
    EXPECT_EQ (writeRenderedWav (juce::AudioBuffer<float> (2, 0), 48000.0, target), "Nothing to export");
    EXPECT_EQ (writeRenderedWav (juce::AudioBuffer<float>(), 48000.0, target), "Nothing to export");
    EXPECT_EQ (scratch.fileCount(), 0);
}

TEST (RenderedWavWriter, unwritableTargetsAreRefusedWithTheirFullPathAndLeaveNoFile)
{
    ScratchFolder scratch;
    const auto audio = testTone (2, 4800, 48000.0);
    const auto plainFile = scratch.folder.getChildFile ("notes.txt");
    ASSERT_TRUE (plainFile.replaceWithText ("not a folder"));
    // This folder carries the name of a WAV file, so the third target below has a usable parent
    // but its own path is taken. Together with notes.txt it makes the two entries that must remain
    // after each refusal.
    const auto existingFolder = scratch.folder.getChildFile ("take.wav");
    ASSERT_TRUE (existingFolder.createDirectory());

    struct Row { const char* label; juce::File target; juce::String prefix; };
    const Row rows[] = {
        { "folder that does not exist", scratch.folder.getChildFile ("missing").getChildFile ("take.wav"), "Cannot write " },
        { "folder that is a file", plainFile.getChildFile ("take.wav"), "Cannot write " },
        { "target that is a folder", existingFolder, "Cannot replace " },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        EXPECT_EQ (writeRenderedWav (audio, 48000.0, row.target), row.prefix + row.target.getFullPathName());
        // Only what the test made: no temporary file, no target file.
        EXPECT_EQ (scratch.fileCount(), 2);
        EXPECT_TRUE (plainFile.existsAsFile());
        EXPECT_TRUE (existingFolder.isDirectory());
    }
}

TEST (RenderedWavWriter, exportOverAnExistingFileReplacesItAndAFailedOneLeavesItAsItWas)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("take.wav");
    const auto first = testTone (1, 4410, 44100.0);
    ASSERT_EQ (writeRenderedWav (first, 44100.0, target), juce::String());

    // Rate, channel count and length all differ from the first export, so anything kept from the
    // old file would fail one of the checks below.
    juce::AudioBuffer<float> second (2, 9000);
    second.clear();
    second.setSample (0, 100, 0.25f);
    ASSERT_EQ (writeRenderedWav (second, 48000.0, target), juce::String());
    auto back = readWav (target);
    EXPECT_EQ (back.sampleRate, 48000.0);
    EXPECT_EQ (back.channels, 2);
    ASSERT_EQ (back.audio.getNumSamples(), 9000);
    EXPECT_LE (largestDifference (second, back.audio), quantum24);
    EXPECT_EQ (scratch.fileCount(), 1);

    // A take without a rate cannot make a valid file: the previous export stays untouched.
    juce::MemoryBlock before, after;
    // Comparing raw bytes also catches a changed header, which comparing decoded samples could
    // miss.
    ASSERT_TRUE (target.loadFileAsData (before));
    EXPECT_EQ (writeRenderedWav (first, 0.0, target), "Cannot write " + target.getFullPathName());
    ASSERT_TRUE (target.loadFileAsData (after));
    EXPECT_TRUE (after == before);
    EXPECT_EQ (scratch.fileCount(), 1);
}

TEST (RenderedWavWriter, overloadedAndNonFiniteSamplesAreClippedOrSilencedInTheFile)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("take.wav");
    juce::AudioBuffer<float> audio (1, 6);
    // Finite overloads go to the nearest end of the range, while NaN and both infinities become
    // exactly 0, not full scale. The largest positive 24-bit value is 8388607 / 8388608, one step
    // below 1, so the 1.7 needs a tolerance when it is compared with 1.
    const float in[] = { 1.7f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 0.5f };
    for (int i = 0; i < 6; ++i)
        audio.setSample (0, i, in[i]);

    ASSERT_EQ (writeRenderedWav (audio, 44100.0, target), juce::String());
    const auto back = readWav (target);
    ASSERT_EQ (back.audio.getNumSamples(), 6);
    EXPECT_NEAR (back.audio.getSample (0, 0), 1.0f, 2.0f * quantum24);
    EXPECT_NEAR (back.audio.getSample (0, 1), -1.0f, 2.0f * quantum24);
    EXPECT_EQ (back.audio.getSample (0, 2), 0.0f);
    EXPECT_EQ (back.audio.getSample (0, 3), 0.0f);
    EXPECT_EQ (back.audio.getSample (0, 4), 0.0f);
    EXPECT_NEAR (back.audio.getSample (0, 5), 0.5f, quantum24);
}

namespace
{
// The snapshot holds its own copy of the take and no tiles, so a test can go on using its buffer
// and add tiles afterwards.
quillo::manual::RenderSnapshot snapshotOf (const juce::AudioBuffer<float>& take, double rate)
{
    quillo::manual::RenderSnapshot snapshot;
    snapshot.baseAudio = std::make_shared<const juce::AudioBuffer<float>> (take);
    snapshot.sampleRate = rate;
    return snapshot;
}
} // namespace

TEST (RenderedWavWriter, snapshotIsWrittenWithItsTilesOverTheTakeAtTheSnapshotRate)
{
    using quillo::manual::exportRenderedWav;
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("edited.wav");
    const double rate = 48000.0; // the processing rate, whatever the imported file's rate was
    const auto take = testTone (2, 9600, rate);

    // Without tiles: the unedited take.
    auto snapshot = snapshotOf (take, rate);
    ASSERT_EQ (exportRenderedWav (snapshot, target), juce::String());
    auto back = readWav (target);
    EXPECT_EQ (back.sampleRate, rate);
    ASSERT_EQ (back.channels, 2);
    ASSERT_EQ (back.audio.getNumSamples(), 9600);
    EXPECT_LE (largestDifference (take, back.audio), 2.0f * quantum24);

    // Two tiles, one of them at the very end: they replace the take there, nowhere else.
    auto early = std::make_shared<quillo::manual::RenderTile>();
    early->startFrame = 1000;
    early->audio.setSize (2, 500);
    early->audio.clear();
    for (int i = 0; i < 500; ++i)
    {
        early->audio.setSample (0, i, 0.25f);
        early->audio.setSample (1, i, -0.125f);
    }
    // This tile covers frames 9500 to 9599, the last of the take, and is silent but for its final
    // sample on channel 0. An export that stopped one frame early or mixed up the channels would
    // lose or misplace the 0.75.
    auto last = std::make_shared<quillo::manual::RenderTile>();
    last->startFrame = 9500;
    last->audio.setSize (2, 100);
    last->audio.clear();
    last->audio.setSample (0, 99, 0.75f);
    snapshot.tiles = { early, last };
    ASSERT_EQ (exportRenderedWav (snapshot, target), juce::String());
    back = readWav (target);
    ASSERT_EQ (back.audio.getNumSamples(), 9600);
    auto expected = take;
    for (int i = 0; i < 500; ++i)
    {
        expected.setSample (0, 1000 + i, 0.25f);
        expected.setSample (1, 1000 + i, -0.125f);
    }
    // The tone under the last tile must be gone: zeros are expected there, so a tile added to the
    // take instead of replacing it would fail. Only frame 9599 of channel 0 differs.
    for (int c = 0; c < 2; ++c)
        for (int i = 9500; i < 9600; ++i)
            expected.setSample (c, i, c == 0 && i == 9599 ? 0.75f : 0.0f);
    EXPECT_LE (largestDifference (expected, back.audio), 2.0f * quantum24);
    EXPECT_EQ (scratch.fileCount(), 1);

    // A mono take stays mono.
    const auto mono = snapshotOf (testTone (1, 4410, 44100.0), 44100.0);
    ASSERT_EQ (exportRenderedWav (mono, target), juce::String());
    back = readWav (target);
    EXPECT_EQ (back.channels, 1);
    EXPECT_EQ (back.sampleRate, 44100.0);
}

TEST (RenderedWavWriter, snapshotWithoutTakeIsNothingToExportAndMakesNoFile)
{
    using quillo::manual::exportRenderedWav;
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("edited.wav");
    quillo::manual::RenderSnapshot none;
    // With a rate set, the absent take is the only reason left for the refusal.
    none.sampleRate = 48000.0;
    EXPECT_EQ (exportRenderedWav (none, target), "Nothing to export");
    const auto empty = snapshotOf (juce::AudioBuffer<float> (2, 0), 48000.0);
    EXPECT_EQ (exportRenderedWav (empty, target), "Nothing to export");
    EXPECT_EQ (scratch.fileCount(), 0);

    // A snapshot an export cannot write names the target.
    const auto take = snapshotOf (testTone (1, 100, 48000.0), 48000.0);
    // The parent folder does not exist and the export must not create it, so the count below stays
    // 0.
    const auto nowhere = scratch.folder.getChildFile ("missing").getChildFile ("edited.wav");
    EXPECT_EQ (exportRenderedWav (take, nowhere), "Cannot write " + nowhere.getFullPathName());
    EXPECT_EQ (scratch.fileCount(), 0);
}
