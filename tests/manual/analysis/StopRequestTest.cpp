// The passes of an import and of a take's analysis that run after their main loops (the
// fingerprint, the mono mix and the overview of an import; the octave, dip, bridge, note and
// repair passes of an analysis) see a stop request too: a job being let go of never has to
// wait for them on a long take.

#include "manual/analysis/Analysis.h"
#include "manual/analysis/ImportedAudio.h"
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using quillo::manual::ImportedAudio;

namespace
{
juce::File writeStereoTake (const juce::File& file, double seconds, double rate)
{
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float s = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate);
        audio.setSample (0, i, s);
        audio.setSample (1, i, 0.5f * s);
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}
} // namespace

TEST (StopRequest, anImportStoppedOnceItsAudioIsDecodedEndsBeforeItsLaterPasses)
{
    const auto file = writeStereoTake (juce::File::createTempFile (".wav"), 20.0, 44100.0);
    int askedAfterDecoding = 0;
    ImportedAudio out;
    // Every value below 1 comes from the decode loop; the passes after it report 1.
    const auto result = quillo::manual::importAudioFile (file, out, 1800.0, [&] (float p) {
        if (p < 1.0f)
            return true;
        ++askedAfterDecoding;
        return false;
    });
    EXPECT_TRUE (result.failed()) << "the stop was seen";
    EXPECT_EQ (askedAfterDecoding, 1) << "and heeded at once";
    EXPECT_TRUE (out.mono.empty()) << "nothing of the stopped import is handed out";
    EXPECT_TRUE (out.fingerprint.isEmpty());

    // Not stopped, the same file imports whole.
    ImportedAudio whole;
    EXPECT_TRUE (quillo::manual::importAudioFile (file, whole, 1800.0, [] (float) { return true; }).wasOk());
    EXPECT_EQ (whole.mono.size(), (size_t) (20.0 * 44100.0));
    EXPECT_EQ (whole.fingerprint, quillo::manual::audioFingerprint (whole.audio));
    file.deleteFile();
}

TEST (StopRequest, thePassesAfterAnImportsDecodingEachStopWhenAsked)
{
    juce::AudioBuffer<float> audio (2, 200000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.1f * (float) std::sin (0.01 * i * (ch + 1)));
    int asked = 0;
    const std::function<bool()> stopNow = [&asked] { ++asked; return false; };
    EXPECT_TRUE (quillo::manual::audioFingerprint (audio, stopNow).isEmpty());
    EXPECT_TRUE (quillo::manual::mixToMono (audio, stopNow).empty());
    const std::vector<float> mono (200000, 0.25f);
    EXPECT_TRUE (quillo::manual::makeOverview (mono, stopNow).overviewMax.empty());
    EXPECT_EQ (asked, 3) << "each pass stopped at its first look";

    const std::function<bool()> goOn = [] { return true; };
    EXPECT_EQ (quillo::manual::audioFingerprint (audio, goOn), quillo::manual::audioFingerprint (audio));
    EXPECT_EQ (quillo::manual::mixToMono (audio, goOn), quillo::manual::mixToMono (audio));
    EXPECT_EQ (quillo::manual::makeOverview (mono, goOn).overviewMax, quillo::manual::makeOverview (mono).overviewMax);
}

TEST (StopRequest, theAnalysisStopsInItsLaterPassesWhenAsked)
{
    const double rate = 44100.0;
    const auto sung = signals::makeSteadyVowel (220.0, 3.0, rate).samples;
    // How often the passes after the pitch loop look, left to run.
    int looksAtTheEnd = 0;
    auto whole = quillo::manual::analyseTake (sung.data(), (int64_t) sung.size(), rate, {}, [&] (float p) {
        looksAtTheEnd += p >= 1.0f ? 1 : 0;
        return true;
    });
    ASSERT_NE (whole, nullptr);
    EXPECT_GT (looksAtTheEnd, 2) << "the later passes look between their steps";

    // The pitch loop's last hop reports 1 already; a stop at the look after it (the refinement's
    // first) ends the analysis there, with nothing more asked.
    int looksWhenStopped = 0;
    auto stopped = quillo::manual::analyseTake (sung.data(), (int64_t) sung.size(), rate, {}, [&] (float p) {
        if (p < 1.0f)
            return true;
        return ++looksWhenStopped < 3;
    });
    EXPECT_EQ (stopped, nullptr);
    EXPECT_EQ (looksWhenStopped, 3) << "the stop was heeded at once";
}
