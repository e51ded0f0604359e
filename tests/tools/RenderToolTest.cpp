/*
 * Runs the render and project tools as child processes on generated WAV files and checks their
 * exit codes, their messages and what they leave on disk. A test makes its `TempFolder`, writes an
 * input with `writeWav` and calls `runTool`; where audio is expected, `readWav` loads it for
 * comparison with the generated signal. The refusal cases check instead that the output file does
 * not exist.
 */
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
// What a run left behind. A tool that could not start keeps -1 and an empty output, so it cannot
// pass for a refusal either: those rows also look for a message.
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult runTool (const juce::StringArray& args, const char* tool = TESSIVO_RENDER_PATH)
{
    juce::StringArray command { tool };
    command.addArray (args);
    juce::ChildProcess process;
    RunResult r;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Reads until the child closes its output, and so comes before the wait: a child blocked on a
    // full pipe would never finish.
    r.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    r.exitCode = (int) process.getExitCode();
    return r;
}

// Writes one WAV channel per vector. `channels` must not be empty, and the first vector sets the
// length, so no other may be longer.
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
    // A JUCE file stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto* stream = file.createOutputStream().release();
    // At 32 bits JUCE writes floating-point samples, so no rounding to integers eats into the
    // tight tolerance of the comparison below. The writer owns the stream and completes the file
    // when it is destroyed on return.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, (unsigned) channels.size(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// An unreadable file gives an empty buffer and leaves `rate` as the caller set it, so the callers'
// checks on channels or length fail.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// A folder of its own for one test, with a random name so that parallel runs do not meet. The
// destructor also runs when an ASSERT returns early from the test.
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("tessivo-render-test-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
};
} // namespace

TEST (RenderTool, rendersAStereoFileAlignedWithItsInputWhenLatencyIsCompensated)
{
    TempFolder temp;
    const double rate = 48000.0;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.05, 0.9, 60.3 } };
    auto left = signals::makeVoice (spec).samples;
    // Half the level of the left, so swapped or merged channels would show.
    auto right = left;
    for (auto& x : right)
        x *= 0.5f;
    const auto in = temp.folder.getChildFile ("in.wav");
    const auto out = temp.folder.getChildFile ("out.wav");
    writeWav (in, { left, right }, rate);

    // With `dryWet=0` the expected output is the input itself, scaled by the output gain, which
    // allows a sample-by-sample comparison.
    const auto r = runTool ({ in.getFullPathName(), out.getFullPathName(), "dryWet=0", "outputGain=-6", "--block=333" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("latency")) << r.output;

    double outRate = 0.0;
    const auto rendered = readWav (out, outRate);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), (int) left.size());
    EXPECT_EQ (outRate, rate);
    // -6 dB as a factor: 10^(-0.3), about 0.501.
    const float gain = std::pow (10.0f, -6.0f * 0.05f);
    double worst = 0.0;
    for (int i = 0; i < rendered.getNumSamples(); ++i)
    {
        // Compares equal indices, so a leftover delay of even one sample would exceed the limit.
        worst = std::max (worst, (double) std::abs (rendered.getSample (0, i) - gain * left[(size_t) i]));
        worst = std::max (worst, (double) std::abs (rendered.getSample (1, i) - gain * right[(size_t) i]));
    }
    EXPECT_LT (worst, 1.0e-6);
}

TEST (RenderTool, refusesBadInputWithAMessageAndWritesNothing)
{
    TempFolder temp;
    const auto in = temp.folder.getChildFile ("in.wav");
    const auto out = temp.folder.getChildFile ("out.wav");
    writeWav (in, { signals::sine (220.0, 0.2, 44100.0) }, 44100.0);
    // Has a .wav name, so only its content shows that it is no audio.
    const auto notAudio = temp.folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("this is not a wave file");

    struct Row { juce::StringArray args; const char* says; };
    // Two rows with unreadable input, three with a bad parameter, one that names the input as its
    // output, and one without an output.
    const Row rows[] = {
        { { temp.folder.getChildFile ("missing.wav").getFullPathName(), out.getFullPathName() }, "Could not read" },
        { { notAudio.getFullPathName(), out.getFullPathName() }, "Could not read" },
        { { in.getFullPathName(), out.getFullPathName(), "noSuchThing=3" }, "no parameter" },
        { { in.getFullPathName(), out.getFullPathName(), "retuneSpeed=900" }, "outside the range" },
        { { in.getFullPathName(), out.getFullPathName(), "retuneSpeed" }, "parameterId=value" },
        { { in.getFullPathName(), in.getFullPathName() }, "must not be the input" },
        { { in.getFullPathName() }, "Usage" },
    };
    for (const auto& row : rows)
    {
        const auto r = runTool (row.args);
        EXPECT_NE (r.exitCode, 0) << row.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (row.says)) << row.args.joinIntoString (" ") << ": " << r.output;
        EXPECT_FALSE (out.exists()) << row.args.joinIntoString (" ");
    }
    // 0.2 s at 44.1 kHz is about 8820 samples of 4 bytes, some 35 kB: a size near zero would mean
    // that the row naming the input twice had emptied it.
    EXPECT_GT (in.getSize(), 1000) << "the input is untouched";
}

TEST (RenderTool, takesChoiceTextsAndRendersMono)
{
    TempFolder temp;
    const auto in = temp.folder.getChildFile ("in.wav");
    const auto out = temp.folder.getChildFile ("out.wav");
    const auto tone = signals::makeSteadyVowel (200.0, 0.5, 44100.0);
    writeWav (in, { tone.samples }, 44100.0);
    // The scale is given by its text, the key by a number.
    const auto r = runTool ({ in.getFullPathName(), out.getFullPathName(), "scale=Major", "key=4", "liveMode=1", "--raw" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("latency 4 samples")) << r.output;
    double rate = 0.0;
    const auto rendered = readWav (out, rate);
    EXPECT_EQ (rendered.getNumChannels(), 1);
    EXPECT_EQ (rendered.getNumSamples(), (int) tone.samples.size());
}

TEST (RenderTool, rendersAManualProjectTheProjectToolMadeWithItsNotesMoved)
{
    TempFolder temp;
    const double rate = 44100.0;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.2, 0.8, 57.0 }, { 1.0, 1.6, 60.0 } };
    auto take = signals::makeVoice (spec).samples;
    take.resize ((size_t) (1.9 * rate), 0.0f);
    const auto in = temp.folder.getChildFile ("take.wav");
    const auto state = temp.folder.getChildFile ("take.state");
    const auto out = temp.folder.getChildFile ("out.wav");
    writeWav (in, { take }, rate);

    // The project tool turns the take into a state file, which the render tool then loads along
    // with the same input.
    const auto made = runTool ({ in.getFullPathName(), state.getFullPathName(), "--semitones=2" }, TESSIVO_PROJECT_PATH);
    ASSERT_EQ (made.exitCode, 0) << made.output;
    EXPECT_TRUE (made.output.contains ("2 notes moved by 2 semitones, Manual mode")) << made.output;
    const auto rendered = runTool ({ in.getFullPathName(), out.getFullPathName(), "--state=" + state.getFullPathName() });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;

    // The take plays in place of the input, two semitones up, where it was sung.
    double outRate = 0.0;
    const auto played = readWav (out, outRate);
    ASSERT_EQ (played.getNumSamples(), (int) take.size());
    for (const auto& note : spec.notes)
    {
        // Leaves out 0.1 s at each end, away from the fades: the note from 0.2 to 0.8 s is
        // measured from 0.3 to 0.7 s.
        const auto from = (int) ((note.startSeconds + 0.1) * rate), to = (int) ((note.endSeconds - 0.1) * rate);
        std::vector<float> part (played.getReadPointer (0) + from, played.getReadPointer (0) + to);
        std::vector<double> midis;
        // Frames without a clear pitch come back as 0, which has no MIDI value.
        for (const double hz : signals::trackPitch (part, rate))
            if (hz > 0.0)
                midis.push_back (signals::hzToMidi (hz));
        ASSERT_FALSE (midis.empty()) << "note at " << note.startSeconds;
        // Puts the median in its place without a full sort; a few stray estimates do not move it.
        std::nth_element (midis.begin(), midis.begin() + (long) midis.size() / 2, midis.end());
        // Within 10 cents of the target: 57 must sound as 59, and 60 as 62.
        EXPECT_NEAR (midis[midis.size() / 2], note.midi + 2.0, 0.1) << "note at " << note.startSeconds;
    }

    // Refusals say why and write nothing.
    const auto broken = temp.folder.getChildFile ("broken.state");
    broken.replaceWithText ("not a state");
    const auto other = temp.folder.getChildFile ("other.state");
    // `writes` is the file that must not appear: `out` for the render tool, `other` for the
    // project tool.
    struct Row { juce::StringArray args; const char* tool; const char* says; juce::File writes; };
    const Row rows[] = {
        { { in.getFullPathName(), out.getFullPathName(), "--state=" + temp.folder.getChildFile ("none").getFullPathName() },
          TESSIVO_RENDER_PATH, "Could not read the state", out },
        { { in.getFullPathName(), out.getFullPathName(), "--state=" + broken.getFullPathName() }, TESSIVO_RENDER_PATH,
          "could not be restored", out },
        { { temp.folder.getChildFile ("missing.wav").getFullPathName(), other.getFullPathName() }, TESSIVO_PROJECT_PATH,
          "Could not read", other },
        { { in.getFullPathName(), other.getFullPathName(), "--semitones=up" }, TESSIVO_PROJECT_PATH, "number of semitones", other },
        { { in.getFullPathName(), other.getFullPathName(), "noSuchThing=1" }, TESSIVO_PROJECT_PATH, "no parameter", other },
        { { in.getFullPathName(), in.getFullPathName() }, TESSIVO_PROJECT_PATH, "must not be the take", other },
    };
    for (const auto& row : rows)
    {
        // The successful render above left this file, which would otherwise fail the check that
        // nothing was written.
        out.deleteFile();
        const auto r = runTool (row.args, row.tool);
        EXPECT_NE (r.exitCode, 0) << row.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (row.says)) << row.args.joinIntoString (" ") << ": " << r.output;
        EXPECT_FALSE (row.writes.exists()) << row.args.joinIntoString (" ");
    }
    // The last row names the take as its own output, so its size shows that it was not overwritten
    // with nothing.
    EXPECT_GT (in.getSize(), 1000) << "the take is untouched";
}
