#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult runTool (const juce::StringArray& args)
{
    juce::StringArray command { TESSIVO_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess process;
    RunResult r;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    r.exitCode = (int) process.getExitCode();
    return r;
}

void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto* stream = file.createOutputStream().release();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, (unsigned) channels.size(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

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
    auto right = left;
    for (auto& x : right)
        x *= 0.5f;
    const auto in = temp.folder.getChildFile ("in.wav");
    const auto out = temp.folder.getChildFile ("out.wav");
    writeWav (in, { left, right }, rate);

    const auto r = runTool ({ in.getFullPathName(), out.getFullPathName(), "dryWet=0", "outputGain=-6", "--block=333" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("latency")) << r.output;

    double outRate = 0.0;
    const auto rendered = readWav (out, outRate);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), (int) left.size());
    EXPECT_EQ (outRate, rate);
    const float gain = std::pow (10.0f, -6.0f * 0.05f);
    double worst = 0.0;
    for (int i = 0; i < rendered.getNumSamples(); ++i)
    {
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
    const auto notAudio = temp.folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("this is not a wave file");

    struct Row { juce::StringArray args; const char* says; };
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
    EXPECT_GT (in.getSize(), 1000) << "the input is untouched";
}

TEST (RenderTool, takesChoiceTextsAndRendersMono)
{
    TempFolder temp;
    const auto in = temp.folder.getChildFile ("in.wav");
    const auto out = temp.folder.getChildFile ("out.wav");
    const auto tone = signals::makeSteadyVowel (200.0, 0.5, 44100.0);
    writeWav (in, { tone.samples }, 44100.0);
    const auto r = runTool ({ in.getFullPathName(), out.getFullPathName(), "scale=Major", "key=4", "liveMode=1", "--raw" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("latency 4 samples")) << r.output;
    double rate = 0.0;
    const auto rendered = readWav (out, rate);
    EXPECT_EQ (rendered.getNumChannels(), 1);
    EXPECT_EQ (rendered.getNumSamples(), (int) tone.samples.size());
}
