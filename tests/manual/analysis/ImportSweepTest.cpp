/*
 * Generates one stereo tone, writes it out in ten file variants and damages copies of each in
 * three ways. Every damaged copy goes through checkAudioFile, and a copy that passes goes on to
 * importAudioFile. The counters and the two message maps collect the outcomes across all formats,
 * are printed as a summary, and are judged at the end. The copies live in a temporary folder with
 * a unique name, and a fixed random seed makes the damage repeat from run to run.
 */
#include "FfmpegWriter.h"
#include "manual/analysis/ImportedAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

// Many damaged variants of files of every format (cut short, one header byte spoilt, a run of
// garbage), counted by what the check before an import and the import itself say of each: a
// file the check passes but the import refuses is one a user with edits is asked about and then
// refused. At the undamaged files' default length of 2 s none may be so; other lengths
// (TESSIVO_IMPORT_SWEEP_SECONDS) are only counted, and TESSIVO_IMPORT_SWEEP_LIST=1 prints every
// file's outcome. The Windows build, which decodes through Windows Media and writes no MP3 or
// M4A, runs it only by hand (TESSIVO_IMPORT_SWEEP=1).
namespace
{
// A 220 Hz sine at amplitude 0.5 in channel 0 and 0.3 in any other. The channels are in phase, so
// averaging them does not cancel the signal. At 44100 Hz and 2 s the buffer holds 88200 frames.
juce::AudioBuffer<float> tone (double rate, double seconds, int channels)
{
    const int n = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> b (channels, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, (c == 0 ? 0.5f : 0.3f) * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / rate));
    return b;
}

// Returns false when the format offers no writer for these settings. The writer completes the file
// in its destructor, so the file is whole once this function has returned.
bool writeWithJuce (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                    double rate, int bits, int quality = 0)
{
    // FileOutputStream appends to a file that exists, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    // A writer that was created owns the stream, and without the release both owners would delete
    // it. On the failure path above, the unique_ptr still owns the stream and frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}
} // namespace

TEST (ImportSweep, noDamagedFileThatPassesTheCheckFailsTheImport)
{
#if JUCE_WINDOWS
    if (std::getenv ("TESSIVO_IMPORT_SWEEP") == nullptr)
        GTEST_SKIP() << "run by hand with TESSIVO_IMPORT_SWEEP=1";
#endif
    [[maybe_unused]] const bool defaultLength = std::getenv ("TESSIVO_IMPORT_SWEEP_SECONDS") == nullptr;
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessivo-sweep-" + juce::Uuid().toString());
    dir.createDirectory();
    const double seconds = std::getenv ("TESSIVO_IMPORT_SWEEP_SECONDS") != nullptr ? std::atof (std::getenv ("TESSIVO_IMPORT_SWEEP_SECONDS")) : 2.0;
    const auto audio = tone (44100, seconds, 2);
    // Each pointer pair picks the vector's range constructor, which copies one channel into a
    // plane for the FFmpeg encoder.
    std::vector<std::vector<float>> planes { { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() },
                                             { audio.getReadPointer (1), audio.getReadPointer (1) + audio.getNumSamples() } };
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // The lambdas capture the formats, the tone and the planes by reference, so those must outlive
    // the list.
    struct Base { juce::String name; std::function<bool (const juce::File&)> write; };
    const std::vector<Base> bases {
        { "w16.wav", [&] (const juce::File& f) { return writeWithJuce (wav, f, audio, 44100, 16); } },
        { "w24.wav", [&] (const juce::File& f) { return writeWithJuce (wav, f, audio, 44100, 24); } },
        { "wf.wav", [&] (const juce::File& f) { return writeWithJuce (wav, f, audio, 44100, 32); } },
        { "a16.aiff", [&] (const juce::File& f) { return writeWithJuce (aiff, f, audio, 44100, 16); } },
        { "f16.flac", [&] (const juce::File& f) { return writeWithJuce (flac, f, audio, 44100, 16); } },
        { "f24.flac", [&] (const juce::File& f) { return writeWithJuce (flac, f, audio, 44100, 24); } },
        { "o.ogg", [&] (const juce::File& f) { return writeWithJuce (ogg, f, audio, 44100, 16, 4); } },
        { "m.mp3", [&] (const juce::File& f) { return testfiles::encodeWithFfmpeg (f, "mp3", "libmp3lame", planes, 44100, 128000).isEmpty(); } },
        { "m.m4a", [&] (const juce::File& f) { return testfiles::encodeWithFfmpeg (f, "ipod", "aac", planes, 44100, 128000).isEmpty(); } },
        { "s.m4a", [&] (const juce::File& f) { return testfiles::encodeWithFfmpeg (f, "ipod", "aac", planes, 44100, 128000, true).isEmpty(); } },
    };
    int total = 0, refused = 0, imported = 0, late = 0;
    std::map<std::string, int> lateByMessage, refusedByMessage;
    // One generator serves all formats in turn, so adding or reordering entries in the list
    // changes the garbage that later ones get.
    juce::Random random (1234);
    for (const auto& base : bases)
    {
        const auto original = dir.getChildFile (base.name);
        ASSERT_TRUE (base.write (original)) << base.name;
        juce::MemoryBlock bytes;
        original.loadFileAsData (bytes);
        const auto size = bytes.getSize();
        std::vector<std::pair<juce::String, juce::MemoryBlock>> variants;
        // Keeps k fortieths of the file, from 2.5 % to 97.5 %.
        for (int k = 1; k < 40; ++k) // cut short
            variants.push_back ({ "cut" + juce::String (k), juce::MemoryBlock (bytes.getData(), size * (size_t) k / 40) });
        // Every third offset up to 510 gives 171 positions, and three kinds of damage make 513
        // variants of a file of at least 512 bytes.
        for (size_t at = 0; at < 512 && at < size; at += 3) // one header byte spoilt
            for (const int how : { 0, 1, 2 })
            {
                juce::MemoryBlock b (bytes);
                auto* p = static_cast<uint8_t*> (b.getData());
                // Zero and 0xff may equal the byte already there, while flipping bit 0x40 is
                // certain to change it.
                p[at] = how == 0 ? 0 : how == 1 ? 0xff : (uint8_t) (p[at] ^ 0x40);
                variants.push_back ({ "byte" + juce::String ((int) at) + "-" + juce::String (how), b });
            }
        for (int k = 0; k < 40; ++k) // a run of garbage somewhere
        {
            juce::MemoryBlock b (bytes);
            auto* p = static_cast<uint8_t*> (b.getData());
            // The start is at most size - 301 and the run at most 271 bytes, so it ends inside the
            // block. The file must be longer than 300 bytes for nextInt to get a positive range.
            const size_t at = (size_t) random.nextInt ((int) size - 300);
            const int n = 16 + random.nextInt (256);
            for (int i = 0; i < n; ++i)
                p[at + (size_t) i] = (uint8_t) random.nextInt (256);
            variants.push_back ({ "run" + juce::String (k), b });
        }
        for (const auto& [what, data] : variants)
        {
            // The base name comes last so that the extension stays, as in "cut7-w16.wav".
            const auto file = dir.getChildFile (what + "-" + base.name);
            file.replaceWithData (data.getData(), data.getSize());
            ++total;
            const auto check = quillo::manual::checkAudioFile (file, 1800, 0.06);
            // Listing runs an import of its own into a separate record, so the counters below are
            // the same with or without it.
            if (std::getenv ("TESSIVO_IMPORT_SWEEP_LIST") != nullptr)
            {
                quillo::manual::ImportedAudio listed;
                const auto r = check.failed() ? check : quillo::manual::importAudioFile (file, listed, 1800, {});
                std::printf ("outcome %s %s %s\n", file.getFileName().toRawUTF8(), check.failed() ? "refused" : "passed",
                             r.failed() ? r.getErrorMessage().toRawUTF8() : "imported");
            }
            if (check.failed())
            {
                ++refused;
                // Dropping everything up to the file name lets the same refusal of different
                // variants fall under one key.
                refusedByMessage[check.getErrorMessage().fromFirstOccurrenceOf (file.getFileName(), false, false).toStdString()]++;
                file.deleteFile();
                continue;
            }
            quillo::manual::ImportedAudio out;
            const auto result = quillo::manual::importAudioFile (file, out, 1800, {});
            if (result.wasOk())
                ++imported;
            else
            {
                ++late;
                lateByMessage[base.name.toStdString() + ": " + result.getErrorMessage().fromFirstOccurrenceOf (file.getFileName(), false, false).toStdString()]++;
            }
            file.deleteFile();
        }
    }
    std::printf ("total %d refused by the check %d imported %d failed after the check %d\n", total, refused, imported, late);
    for (const auto& [m, n] : lateByMessage)
        std::printf ("  late %4d %s\n", n, m.c_str());
    for (const auto& [m, n] : refusedByMessage)
        std::printf ("  refused %4d %s\n", n, m.c_str());
    dir.deleteRecursively();
#if ! JUCE_WINDOWS
    // Other lengths skip this expectation, but the two below hold for them too.
    if (defaultLength)
    {
        EXPECT_EQ (late, 0) << "files the check before an import passes and the import then refuses";
    }
#endif
    EXPECT_GT (imported, 0) << "the undamaged files and the harmless damage import";
    EXPECT_GT (refused, 0) << "the sweep damages files";
}
