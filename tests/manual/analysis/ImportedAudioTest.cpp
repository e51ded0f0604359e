/*
 * Tests the check before an import, the import itself and the mono mix, overview and fingerprint
 * helpers. Input files are made in a temporary folder per test: writeWav and chunkFile assemble
 * bytes by hand where a header must lie or a chunk must be odd, while JUCE and FFmpeg write real
 * files that are then cut or patched. Tests of refusals compare the exact sentence and often start
 * from the sentinel record, which must come back unchanged. Tests of successful imports compare
 * samples, pitch, level and counts with the generated signal.
 */
#include "FfmpegWriter.h"
#include "manual/analysis/ImportedAudio.h"
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

using quillo::manual::ImportedAudio;

namespace
{
// Describes one file for writeWav. The real amount of audio follows from frames, channels and
// bits, and declaredBytes can contradict it without changing what is written.
struct WavSpec
{
    int channels = 1;
    int rate = 8000;
    int bits = 16;              // 8, 16 or 32 (float)
    int64_t frames = 0;
    int64_t declaredBytes = -1; // the data size the header claims; -1 for the real size
    float value = 0.25f;        // every sample, unless `samples` is given
    // When this is not empty it must hold frames * channels values, because writeWav reads that
    // many.
    std::vector<float> samples; // interleaved
};

// Leaves `samples` empty, so the file holds one constant value; a caller that needs a particular
// sample fills the vector afterwards.
WavSpec spec (int channels, int rate, int bits, int64_t frames, int64_t declaredBytes = -1, float value = 0.25f)
{
    WavSpec s;
    s.channels = channels;
    s.rate = rate;
    s.bits = bits;
    s.frames = frames;
    s.declaredBytes = declaredBytes;
    s.value = value;
    return s;
}

// Writes the bytes of a WAV file by hand, so that headers can claim what the file does not hold.
void writeWav (const juce::File& file, const WavSpec& spec)
{
    // Worked example: 55000 stereo frames of 16 bits are 220000 bytes of data. With declaredBytes
    // at 2000000000, the header states that number while the loop below still writes 220000 bytes.
    const int bytesPerSample = spec.bits / 8;
    const int64_t dataBytes = spec.frames * spec.channels * bytesPerSample;
    const int64_t declared = spec.declaredBytes >= 0 ? spec.declaredBytes : dataBytes;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The 36 bytes are "WAVE" (4), the format chunk (8 + 16) and the data chunk's id and size (8).
    // The minimum keeps a claim near 4 GB from wrapping round in the 32-bit field.
    out.writeInt ((int) (uint32_t) std::min<int64_t> (36 + declared, 0xffffffffLL));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 3 means IEEE float samples and 1 means integer PCM.
    out.writeShort (spec.bits == 32 ? 3 : 1);
    // A count of 65535 becomes the bytes ff ff, which is how a test gets an impossible channel
    // field.
    out.writeShort ((short) spec.channels);
    out.writeInt (spec.rate);
    out.writeInt (spec.rate * spec.channels * bytesPerSample);
    out.writeShort ((short) (spec.channels * bytesPerSample));
    out.writeShort ((short) spec.bits);
    out.write ("data", 4);
    // Going through uint32_t keeps sizes above 2^31, such as 2764800000, as the bit pattern an
    // unsigned reader expects. There is no clamp here, so a claim has to stay below 2^32.
    out.writeInt ((int) (uint32_t) declared);
    const int64_t count = spec.frames * spec.channels;
    for (int64_t i = 0; i < count; ++i)
    {
        const float v = spec.samples.empty() ? spec.value : spec.samples[(size_t) i];
        // Float samples are written bit for bit, which lets NaN and infinity through. 16-bit
        // samples are scaled by 32767, so 0.25 becomes 8192. 8-bit WAV is unsigned around 128, so
        // 0 becomes 128 and 0.25 becomes 160.
        if (spec.bits == 32)
            out.writeFloat (v);
        else if (spec.bits == 16)
            out.writeShort ((short) std::lround (v * 32767.0f));
        else
            out.writeByte ((char) (uint8_t) std::lround (128.0f + v * 127.0f));
    }
    file.replaceWithData (out.getData(), out.getDataSize());
}

// A 330 Hz sine with the right channel at half the left one's level and in phase with it. The mono
// mix is therefore the average, three quarters of the left channel, with a peak of 0.375.
juce::AudioBuffer<float> stereoTone (double rate, double seconds)
{
    const int n = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float s = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 330.0 * i / rate);
        b.setSample (0, i, s);
        b.setSample (1, i, 0.5f * s);
    }
    return b;
}

// Returns false when the file cannot be opened, the format gives no writer or the samples cannot
// be written. The writer's destructor completes the header, so the file must not be read before
// this returns.
bool writeWithJuce (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                    double rate, int bits, int quality = 0)
{
    // An existing file would be appended to, not replaced.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    // Ownership passes to the writer only when one was created. Releasing earlier would leak the
    // stream on the return above, and not releasing would delete it twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Upper-case digits fail as well, so this pins the exact spelling of the take id and the
// fingerprint.
bool isLowerHex (const juce::String& s, int length)
{
    return s.length() == length && s.containsOnly ("0123456789abcdef");
}

// Gives each test a folder of its own. The random part of the name keeps parallel runs apart, and
// GoogleTest calls TearDown after a failed assertion in the test body too, so the folder still
// goes.
class ImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("tessivo-import-" + juce::Uuid().toString());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE (dir.createDirectory().wasOk());
    }
    void TearDown() override { dir.deleteRecursively(); }

    // A record whose every field a failed import must leave as it is.
    static ImportedAudio sentinel()
    {
        ImportedAudio a;
        a.takeId = "previous";
        a.name = "previous take";
        a.sampleRate = 12345.0;
        a.numChannels = 1;
        a.numSamples = 3;
        a.fingerprint = "0123456789abcdef";
        a.audio.setSize (1, 3);
        a.audio.clear();
        a.mono = { 1.0f, 2.0f, 3.0f };
        a.overviewScale = 0.5f;
        return a;
    }

    // The literals repeat what sentinel() sets, so the two must change together. The numbers are
    // exactly representable, which is why plain equality works for the floating-point fields.
    static void expectUntouched (const ImportedAudio& a, const std::string& label)
    {
        EXPECT_EQ (a.takeId, "previous") << label;
        EXPECT_EQ (a.name, "previous take") << label;
        EXPECT_EQ (a.sampleRate, 12345.0) << label;
        EXPECT_EQ (a.numSamples, 3) << label;
        EXPECT_EQ (a.audio.getNumSamples(), 3) << label;
        EXPECT_EQ (a.mono.size(), 3u) << label;
        EXPECT_EQ (a.overviewScale, 0.5f) << label;
    }

    // Set in SetUp and deleted with its contents in TearDown, so tests need not remove their
    // files.
    juce::File dir;
};
} // namespace

TEST_F (ImportTest, rejectionsCarryTheirMessagesAndLeaveTheRecordAlone)
{
    const auto missing = dir.getChildFile ("nothing.wav");
    const auto folder = dir.getChildFile ("folder.wav");
    // The folder carries an audio extension, so the name alone cannot get it refused.
    folder.createDirectory();
    const auto garbage = dir.getChildFile ("garbage.wav");
    garbage.replaceWithText ("this is not audio at all, just words in a file");
    const auto wrongName = dir.getChildFile ("notes.txt");
    // The bytes are a valid WAV file; the extension is what makes the import refuse it.
    writeWav (wrongName, spec (1, 8000, 16, 800));
    const auto six = dir.getChildFile ("six.wav");
    // Since both limits are broken and the expected message is about channels, this fixes the
    // order: channel count before length.
    writeWav (six, spec (6, 8000, 16, 16000)); // 2 s, also longer than the 1 s limit below
    const auto lowRate = dir.getChildFile ("low.wav");
    writeWav (lowRate, spec (1, 4000, 16, 4000));
    const auto empty = dir.getChildFile ("empty.wav");
    writeWav (empty, spec (1, 8000, 16, 0));
    const auto tooLong = dir.getChildFile ("long.wav");
    // 480001 frames are one more than 60 s at 8000 Hz, the smallest excess over the limit used for
    // this row.
    writeWav (tooLong, spec (1, 8000, 16, 8000 * 60 + 1));
    const auto wrapped = dir.getChildFile ("wrapped.wav"); // a channel field of 65535
    writeWav (wrapped, spec (65535, 8000, 16, 1));
    // 220 kB of audio whose header claims 2 GB: damaged, not too long.
    const auto claimsTooMuch = dir.getChildFile ("claims.wav");
    // At 176400 bytes a second the claim comes to about 11338 s, far over the 1800 s limit. The
    // expected sentence shows that the comparison with the real file size has to come before the
    // length limit.
    writeWav (claimsTooMuch, spec (2, 44100, 16, 55000, (int64_t) 2000000000));
   #if ! JUCE_WINDOWS
    const auto pipe = dir.getChildFile ("pipe.wav");
    // Opening a named pipe for reading waits until somebody opens it for writing. An import that
    // opened it before looking at the file's type would hang the test.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
   #endif
    const auto nonFinite = dir.getChildFile ("nan.wav");
    {
        // Only the 32-bit float layout can carry a NaN. One bad sample among a hundred, away from
        // both ends, must be enough for a refusal.
        auto s = spec (1, 8000, 32, 100);
        s.samples.assign (100, 0.1f);
        s.samples[57] = std::numeric_limits<float>::quiet_NaN();
        writeWav (nonFinite, s);
    }

    // `message` is the complete sentence, compared for equality, so any rewording in the import
    // has to be repeated here.
    struct Case
    {
        const char* label;
        juce::File file;
        double maxSeconds;
        juce::String message;
    };
    const Case cases[] = {
        { "missing file", missing, 1800, "The file was not found: " + missing.getFullPathName() + "." },
        { "folder", folder, 1800, "folder.wav is a folder, not an audio file." },
        { "empty path", juce::File(), 1800, "No file was given to import." },
        { "not audio", garbage, 1800, "The file garbage.wav is not a supported audio file, or it is damaged." },
        { "no format claims the name", wrongName, 1800, "The file notes.txt is not a supported audio file, or it is damaged." },
        { "six channels", six, 1, "Manual Mode needs a mono or stereo vocal, and this file has 6 channels." },
        { "rate below 8 kHz", lowRate, 1800, "The file low.wav has a sample rate of 4000 Hz, and Manual Mode needs 8000 Hz to 384000 Hz." },
        { "no frames", empty, 1800, "The file empty.wav has no audio." },
        { "longer than the limit", tooLong, 60, "The file is longer than 1 minute." },
        { "channel field of 65535", wrapped, 1800, "The file wrapped.wav is damaged: its header gives an impossible channel count." },
        { "header claiming 2 GB", claimsTooMuch, 1800, "The file claims.wav is damaged: its header claims more audio than the file holds." },
       #if ! JUCE_WINDOWS
        { "named pipe that nobody writes", pipe, 1800, "The file pipe.wav is not a regular file, so it cannot be imported." },
       #endif
        { "non-finite sample", nonFinite, 1800, "The file nan.wav contains samples that are not numbers, so it cannot be imported." },
    };
    for (const auto& c : cases)
    {
        // A new sentinel per case, so that a record changed by one case cannot hide or cause a
        // failure in the next.
        auto out = sentinel();
        const auto result = quillo::manual::importAudioFile (c.file, out, c.maxSeconds, {});
        EXPECT_TRUE (result.failed()) << c.label;
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.label;
        expectUntouched (out, c.label);
    }
}

// A header that claims more audio than the file holds must be refused before the take's
// buffer is allocated: a 4 kB file claiming 30 minutes of 384 kHz stereo would otherwise
// allocate 5.5 GB and then decode silence into it.
TEST_F (ImportTest, lyingOrCutOffHeadersAreRefusedBeforeAnyAllocation)
{
    const auto lying = dir.getChildFile ("lying.wav");
    // 1000 stereo frames are 4000 bytes, and the claim is 2764800000. The int64_t cast is needed
    // because the product does not fit an int. The claimed length is exactly the 1800 s allowed,
    // so the length limit cannot be what refuses it.
    writeWav (lying, spec (2, 384000, 16, 1000, (int64_t) 1800 * 384000 * 2 * 2));
    const auto cutOff = dir.getChildFile ("cut.wav");
    // Half a recording: 441000 bytes are present and 882000 are declared, as after an interrupted
    // copy.
    writeWav (cutOff, spec (1, 44100, 16, 44100 * 5, (int64_t) 44100 * 10 * 2));

    // A FLAC whose stream header claims 30 minutes though it holds a tenth of a second.
    const auto lyingFlac = dir.getChildFile ("lying.flac");
    {
        juce::FlacAudioFormat flac;
        ASSERT_TRUE (writeWithJuce (flac, lyingFlac, stereoTone (96000, 0.1), 96000, 16));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (lyingFlac.loadFileAsData (bytes));
        auto* b = static_cast<uint8_t*> (bytes.getData());
        ASSERT_EQ (std::memcmp (b, "fLaC", 4), 0);
        // STREAMINFO follows the 4-byte block header; its 36-bit total sits after 13.5 bytes.
        const uint64_t total = (uint64_t) 1800 * 96000;
        // Eight bytes of marker and block header, then 13 of STREAMINFO, lead to the byte shared
        // by the sample size and the frame count. Its upper four bits belong to the sample size
        // and are kept. For 172800000 frames, 0x0a4cb800, the lower four become 0 and the next
        // bytes 0a 4c b8 00.
        uint8_t* p = b + 8 + 13;
        p[0] = (uint8_t) ((p[0] & 0xf0) | ((total >> 32) & 0x0f));
        p[1] = (uint8_t) (total >> 24);
        p[2] = (uint8_t) (total >> 16);
        p[3] = (uint8_t) (total >> 8);
        p[4] = (uint8_t) total;
        lyingFlac.replaceWithData (bytes.getData(), bytes.getSize());
        // Opens the patched file to prove that a FLAC reader believes the false length; otherwise
        // the refusal below could have another cause. The reader takes over the stream, and `true`
        // has it deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> check (flac.createReaderFor (lyingFlac.createInputStream().release(), true));
        ASSERT_NE (check, nullptr);
        ASSERT_EQ (check->lengthInSamples, (juce::int64) total) << "the patched header must make the claim";
    }

    for (const auto& file : { lying, cutOff, lyingFlac })
    {
        auto out = sentinel();
        int calls = 0;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // The callback would let the import go on, so a count of zero means that it was not asked
        // at all. The progress test below shows the first call coming before the first chunk is
        // read.
        const auto result = quillo::manual::importAudioFile (file, out, 1800, [&] (float) { return ++calls > 0; });
        EXPECT_EQ (result.getErrorMessage(), "The file " + file.getFileName() + " is damaged: its header claims more audio than the file holds.");
        EXPECT_EQ (calls, 0) << "decoding must not start, so the take's buffer was never allocated";
        // A generous bound that fails if the import works through the claimed half hour of audio.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
        expectUntouched (out, file.getFileName().toStdString());
    }

    // A cut-off M4A loses its index (written last) or its data: refused, never a crash.
    const auto m4a = dir.getChildFile ("cut.m4a");
    const auto tone = stereoTone (44100, 2.0);
    std::vector<std::vector<float>> planes { { tone.getReadPointer (0), tone.getReadPointer (0) + tone.getNumSamples() },
                                             { tone.getReadPointer (1), tone.getReadPointer (1) + tone.getNumSamples() } };
    // Written without indexFirst, so the index lies at the end and cutting the file in half
    // removes it.
    ASSERT_EQ (testfiles::encodeWithFfmpeg (m4a, "ipod", "aac", planes, 44100, 128000), "");
    juce::MemoryBlock whole;
    ASSERT_TRUE (m4a.loadFileAsData (whole));
    // Half of the file keeps some audio but no index, and 64 bytes leave little more than the
    // start of the header.
    for (const size_t keep : { whole.getSize() / 2, (size_t) 64 })
    {
        m4a.replaceWithData (whole.getData(), keep);
        auto out = sentinel();
        const auto result = quillo::manual::importAudioFile (m4a, out, 1800, {});
        // Either sentence will do, because a cut file may fail while being opened or while being
        // decoded.
        EXPECT_TRUE (result.getErrorMessage() == "The file cut.m4a is not a supported audio file, or it is damaged."
                     || result.getErrorMessage() == "The file cut.m4a could not be decoded.")
            << result.getErrorMessage();
        expectUntouched (out, "cut m4a");
    }
}

TEST_F (ImportTest, theHeaderCheckRefusesWhatCannotHoldANoteAndPassesWhatCan)
{
    // An empty refusal means that the check must pass.
    struct Row { int64_t frames; juce::String refusal; };
    // At 44100 Hz, 60 ms are exactly 2646 frames. 2645 frames last 59.98 ms and are reported as
    // 59, since rounding up would claim the very 60 ms the file lacks. The two shortest lengths
    // are given in samples, with the singular for one.
    const Row rows[] = {
        { 1, "The recording is too short to hold a note: it has 1 sample, and a note needs at least 60 ms." },
        { 30, "The recording is too short to hold a note: it has 30 samples, and a note needs at least 60 ms." },
        { 2645, "The recording is too short to hold a note: it has 59 ms, and a note needs at least 60 ms." },
        { 2646, {} },
    };
    for (const auto& row : rows)
    {
        const auto file = dir.getChildFile ("short.wav");
        // The same name is used for each row, since writeWav replaces the earlier file.
        writeWav (file, spec (1, 44100, 16, row.frames));
        const auto result = quillo::manual::checkAudioFile (file, 1800, 0.06);
        EXPECT_EQ (result.failed() ? result.getErrorMessage() : juce::String(), row.refusal) << row.frames;
    }
    // The same refusals as the import for everything else, read from the header alone.
    const auto words = dir.getChildFile ("words.wav");
    words.replaceWithText ("no audio in here");
    EXPECT_EQ (quillo::manual::checkAudioFile (words, 1800, 0.06).getErrorMessage(),
               "The file words.wav is not a supported audio file, or it is damaged.");
}

namespace
{
// Sets the sample size and the 36-bit frame count in a FLAC file's stream header.
void patchFlacHeader (juce::MemoryBlock& bytes, int bits, uint64_t total)
{
    auto* b = static_cast<uint8_t*> (bytes.getData());
    uint8_t* p = b + 8 + 12; // the stream header follows "fLaC" and its 4-byte block header
    // The header stores the sample size minus one in five bits that straddle two bytes. For 31
    // bits the value is 30, binary 11110: the leading 1 goes to the lowest bit of p[0] and 1110 to
    // the upper half of p[1]. The lower half of p[1] takes the top four bits of the frame count.
    const int v = bits - 1;
    p[0] = (uint8_t) ((p[0] & 0xfe) | ((v >> 4) & 1));
    p[1] = (uint8_t) (((v & 0xf) << 4) | ((total >> 32) & 0x0f));
    p[2] = (uint8_t) (total >> 24);
    p[3] = (uint8_t) (total >> 16);
    p[4] = (uint8_t) (total >> 8);
    p[5] = (uint8_t) total;
}

// Overwrites four bytes in place, highest byte first. The caller must make sure that at + 4 does
// not pass the end of the block.
void writeBigEndian32 (juce::MemoryBlock& bytes, size_t at, uint32_t value)
{
    auto* b = static_cast<uint8_t*> (bytes.getData()) + at;
    b[0] = (uint8_t) (value >> 24);
    b[1] = (uint8_t) (value >> 16);
    b[2] = (uint8_t) (value >> 8);
    b[3] = (uint8_t) value;
}

// A plain byte search for the first match, not a walk along the chunks, so it suits ids that come
// before the audio. From the returned offset, the size field is at + 4 and the body at + 8. A
// missing id gives 0, which is also the offset of the file's own first four bytes.
size_t chunkOffset (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* b = static_cast<const char*> (bytes.getData());
    // Adding 4 on the left instead of subtracting it from the unsigned size keeps the loop from
    // running on blocks shorter than four bytes.
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (b + i, id, 4) == 0)
            return i;
    return 0;
}
} // namespace

// Damaged or odd files of every kind: the check before the question refuses each with the
// sentence the import itself would end with, and every file the check passes really imports.
TEST_F (ImportTest, theCheckRefusesWhatTheImportWouldAndPassesOnlyWhatImports)
{
    const auto tone = stereoTone (44100, 4.0); // longer than the chunks the check reads from the start
    std::vector<std::vector<float>> planes { { tone.getReadPointer (0), tone.getReadPointer (0) + tone.getNumSamples() },
                                             { tone.getReadPointer (1), tone.getReadPointer (1) + tone.getNumSamples() } };
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    // A file that cannot be read gives an empty block, which is what the MP3 and M4A names yield
    // on Windows.
    auto bytesOf = [] (const juce::File& f) { juce::MemoryBlock b; f.loadFileAsData (b); return b; };
    auto put = [this] (const juce::String& name, const juce::MemoryBlock& b) {
        const auto f = dir.getChildFile (name);
        // JUCE's replaceWithData deletes the target when given no bytes, so an empty block leaves
        // no file behind. The MP3 and M4A rows are therefore added only when compressedFiles is
        // true.
        f.replaceWithData (b.getData(), b.getSize());
        return f;
    };

    const auto goodWav = dir.getChildFile ("good.wav");
    ASSERT_TRUE (writeWithJuce (wav, goodWav, tone, 44100, 16));
    const auto goodAiff = dir.getChildFile ("good.aiff");
    ASSERT_TRUE (writeWithJuce (aiff, goodAiff, tone, 44100, 16));
    const auto goodFlac = dir.getChildFile ("good.flac");
    ASSERT_TRUE (writeWithJuce (flac, goodFlac, tone, 44100, 16));
    // The MP3 and M4A files are written with FFmpeg, which the Windows build does not have.
   #if JUCE_WINDOWS
    constexpr bool compressedFiles = false;
   #else
    constexpr bool compressedFiles = true;
   #endif
    const auto goodMp3 = dir.getChildFile ("good.mp3");
    if (compressedFiles)
    {
        ASSERT_EQ (testfiles::encodeWithFfmpeg (goodMp3, "mp3", "libmp3lame", planes, 44100, 128000), "");
    }
    const auto wavBytes = bytesOf (goodWav), aiffBytes = bytesOf (goodAiff), flacBytes = bytesOf (goodFlac),
               mp3Bytes = bytesOf (goodMp3);

    const auto folder = dir.getChildFile ("x.wav");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto empty = dir.getChildFile ("empty.wav");
    // create() is used because replaceWithData with no bytes would leave no file at all.
    ASSERT_TRUE (empty.create().wasOk());
    // The header stays whole and still promises 4 s, while about half of the samples are gone.
    const auto cutData = put ("cut data.wav", juce::MemoryBlock (wavBytes.getData(), wavBytes.getSize() / 2));
    auto bigChunk = wavBytes;
    // The helper writes the highest byte first but WAV reads the lowest first, so the value is
    // given reversed. The bytes f0 ff ff 7f read as 0x7ffffff0, just under 2 GB.
    writeBigEndian32 (bigChunk, chunkOffset (bigChunk, "data") + 4, 0xf0ffff7fu); // little-endian 0x7fffff0f
    const auto badChunk = put ("bad chunk.wav", bigChunk);
    const auto rate7999 = dir.getChildFile ("rate7999.wav");
    // One hertz below the lowest accepted rate, with just over a second of audio, so that length
    // is not the reason for the refusal. The next file is one hertz above the highest rate.
    writeWav (rate7999, spec (1, 7999, 16, 8000));
    const auto rate384001 = dir.getChildFile ("rate384001.wav");
    writeWav (rate384001, spec (1, 384001, 16, 384001));
    auto aiffFrames = aiffBytes;
    // COMM's body begins 8 bytes after its id with a two-byte channel count, so the 32-bit frame
    // count sits at + 10.
    writeBigEndian32 (aiffFrames, chunkOffset (aiffFrames, "COMM") + 10, 0xffffffffu);
    const auto impossibleAiff = put ("frames.aiff", aiffFrames);
    auto flacFrames = flacBytes;
    // Sets all 36 bits of the frame count, 68719476735 frames, and keeps the true sample size of
    // 16.
    patchFlacHeader (flacFrames, 16, 0xfffffffffull);
    const auto impossibleFlac = put ("frames.flac", flacFrames);
    auto flacBits = flacBytes;
    // Here the frame count is right and only the sample size is false, so the refusal must come
    // from the mismatch with the audio frames.
    patchFlacHeader (flacBits, 31, (uint64_t) tone.getNumSamples());
    const auto bits31 = put ("bits31.flac", flacBits);
    const auto cutMp3 = put ("cut.mp3", juce::MemoryBlock (mp3Bytes.getData(), mp3Bytes.getSize() * 3 / 4));
    const auto streamedM4a = dir.getChildFile ("streamed.m4a"); // its index first, so a cut keeps it
    if (compressedFiles)
    {
        ASSERT_EQ (testfiles::encodeWithFfmpeg (streamedM4a, "ipod", "aac", planes, 44100, 128000, true), "");
    }
    const auto m4aBytes = bytesOf (streamedM4a);
    const auto cutM4a = put ("cut.m4a", juce::MemoryBlock (m4aBytes.getData(), m4aBytes.getSize() * 3 / 4));
    // Four seconds of mono float audio at 0.1 with one replaced value. `at` is a frame index and
    // has to be below 176400.
    auto floats = [&] (const juce::String& name, size_t at, float value) {
        auto s = spec (1, 44100, 32, 44100 * 4);
        s.samples.assign ((size_t) s.frames, 0.1f);
        s.samples[at] = value;
        const auto f = dir.getChildFile (name);
        writeWav (f, s);
        return f;
    };
    // The bad value sits in the first frame here and in the last one, 176399, in the next file.
    // The check must notice both, so it cannot look at the start alone.
    const auto nanFirst = floats ("nan.wav", 0, std::numeric_limits<float>::quiet_NaN());
    const auto infLast = floats ("inf.wav", 44100 * 4 - 1, std::numeric_limits<float>::infinity());

    struct Row { juce::File file; juce::String refusal; };
    std::vector<Row> refused {
        { folder, "x.wav is a folder, not an audio file." },
        { empty, "The file empty.wav is empty." },
        { cutData, "The file cut data.wav is damaged: its header claims more audio than the file holds." },
        { badChunk, "The file bad chunk.wav is damaged: its header claims more audio than the file holds." },
        { rate7999, "The file rate7999.wav has a sample rate of 7999 Hz, and Manual Mode needs 8000 Hz to 384000 Hz." },
        { rate384001, "The file rate384001.wav has a sample rate of 384001 Hz, and Manual Mode needs 8000 Hz to 384000 Hz." },
        { impossibleAiff, "The file frames.aiff is damaged: its header gives an impossible length." },
        { impossibleFlac, "The file frames.flac is damaged: its header claims more audio than the file holds." },
        { bits31, "The file bits31.flac is damaged: its header does not describe its audio." },
        { nanFirst, "The file nan.wav contains samples that are not numbers, so it cannot be imported." },
        { infLast, "The file inf.wav contains samples that are not numbers, so it cannot be imported." },
    };
    if (compressedFiles)
    {
        refused.push_back ({ cutMp3, "The file cut.mp3 could not be decoded." });
        refused.push_back ({ cutM4a, "The file cut.m4a is damaged: its header claims more audio than the file holds." });
    }
    for (const auto& row : refused)
    {
        const auto name = row.file.getFileName().toStdString();
        const auto check = quillo::manual::checkAudioFile (row.file, 1800, 0.06);
        EXPECT_EQ (check.getErrorMessage(), row.refusal) << name;
        auto out = sentinel();
        // Comparing both calls with the same row keeps the sentence a user sees before the import
        // identical to the one that would end it.
        EXPECT_EQ (quillo::manual::importAudioFile (row.file, out, 1800, {}).getErrorMessage(), row.refusal)
            << name << ": the import ends with the same sentence";
        expectUntouched (out, name);
    }

    // Odd but readable: a cut that loses only the last bytes of a sample, an AIFF whose count
    // claims more frames than its sound chunk holds (read as the chunk holds), the rates at the
    // ends of the range.
    const auto lastBytes = put ("last bytes.wav", juce::MemoryBlock (wavBytes.getData(), wavBytes.getSize() - 1));
    auto aiffMore = aiffBytes;
    // The count says 352800 frames where the sound chunk holds 176400.
    writeBigEndian32 (aiffMore, chunkOffset (aiffMore, "COMM") + 10, (uint32_t) tone.getNumSamples() * 2);
    const auto moreAiff = put ("more.aiff", aiffMore);
    const auto rate8000 = dir.getChildFile ("rate8000.wav");
    writeWav (rate8000, spec (1, 8000, 16, 8000));
    const auto rate384000 = dir.getChildFile ("rate384000.wav");
    // 38400 frames at 384000 Hz last 100 ms, enough for the 60 ms minimum.
    writeWav (rate384000, spec (2, 384000, 16, 38400));
    std::vector<juce::File> readable { goodWav, goodAiff, goodFlac, lastBytes, moreAiff, rate8000, rate384000 };
    if (compressedFiles)
        readable.insert (readable.end(), { goodMp3, streamedM4a });
    for (const auto& file : readable)
    {
        const auto name = file.getFileName().toStdString();
        const auto check = quillo::manual::checkAudioFile (file, 1800, 0.06);
        // A failed check ends the test here, because importing a file the check refuses would say
        // nothing about their agreement.
        ASSERT_TRUE (check.wasOk()) << name << ": " << check.getErrorMessage();
        ImportedAudio out;
        const auto result = quillo::manual::importAudioFile (file, out, 1800, {});
        EXPECT_TRUE (result.wasOk()) << name << ": " << result.getErrorMessage();
        EXPECT_GT (out.numSamples, 0) << name;
    }
}

TEST_F (ImportTest, thirtyMinutesImportAndOneFrameMoreDoesNot)
{
    const auto exact = dir.getChildFile ("exact.wav");
    // 8-bit mono at the lowest accepted rate keeps half an hour down to 14400000 bytes. The limit
    // is inclusive: exactly 1800 s pass, and the file with 14400001 frames below is refused.
    writeWav (exact, spec (1, 8000, 8, (int64_t) 8000 * 1800, -1, 0.0f));
    ImportedAudio out;
    const auto ok = quillo::manual::importAudioFile (exact, out, 1800, {});
    ASSERT_TRUE (ok.wasOk()) << ok.getErrorMessage();
    EXPECT_EQ (out.numSamples, (int64_t) 8000 * 1800);

    const auto over = dir.getChildFile ("over.wav");
    writeWav (over, spec (1, 8000, 8, (int64_t) 8000 * 1800 + 1, -1, 0.0f));
    auto untouched = sentinel();
    EXPECT_EQ (quillo::manual::importAudioFile (over, untouched, 1800, {}).getErrorMessage(),
               "The file is longer than 30 minutes.");
}

TEST_F (ImportTest, progressStartsAtZeroPerChunkAndCancelsBeforeReading)
{
    const auto file = dir.getChildFile ("chunks.wav");
    // Two full chunks and a remainder of 1000 frames, 132072 in all. The progress values expected
    // before the three reads are 0, about 0.496 and about 0.992.
    const int64_t frames = 65536 * 2 + 1000;
    writeWav (file, spec (1, 44100, 16, frames));

    std::vector<float> seen;
    ImportedAudio out;
    ASSERT_TRUE (quillo::manual::importAudioFile (file, out, 1800, [&] (float p) {
                     seen.push_back (p);
                     return true;
                 }).wasOk());
    // One call per chunk before it is read; the passes after the decoding (mono mix, overview,
    // fingerprint) then ask with the whole decoded, so that they stop when asked too.
    ASSERT_GE (seen.size(), 4u);
    EXPECT_EQ (seen[0], 0.0f);
    EXPECT_FLOAT_EQ (seen[1], 65536.0f / (float) frames);
    EXPECT_FLOAT_EQ (seen[2], 131072.0f / (float) frames);
    for (size_t i = 3; i < seen.size(); ++i)
        EXPECT_EQ (seen[i], 1.0f) << "call " << i;

    // Returning false at the first call must stop the import while progress is still 0, with one
    // call made and the record unchanged.
    auto kept = sentinel();
    int calls = 0;
    const auto cancelled = quillo::manual::importAudioFile (file, kept, 1800, [&] (float p) {
        ++calls;
        EXPECT_EQ (p, 0.0f);
        return false;
    });
    EXPECT_EQ (cancelled.getErrorMessage(), "The import was cancelled.");
    EXPECT_EQ (calls, 1);
    expectUntouched (kept, "cancelled");
}

// Every format the import list names reads back a file made for it: JUCE writes the first
// four, FFmpeg's libraries write MP3 (LAME) and M4A (AAC).
TEST_F (ImportTest, eachFormatImportsAFileMadeForIt)
{
    const double rate = 44100.0;
    const auto tone = stereoTone (rate, 1.5);
    std::vector<std::vector<float>> planes { { tone.getReadPointer (0), tone.getReadPointer (0) + tone.getNumSamples() },
                                             { tone.getReadPointer (1), tone.getReadPointer (1) + tone.getNumSamples() } };
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // `lossless` decides whether the samples are compared one by one or only the length, pitch and
    // level. The lambdas refer to the formats, tone and planes above, which outlive the table.
    struct Case
    {
        const char* extension;
        bool lossless;
        std::function<bool (const juce::File&)> write;
    };
    const Case cases[] = {
        { ".wav", true, [&] (const juce::File& f) { return writeWithJuce (wav, f, tone, rate, 24); } },
        { ".aiff", true, [&] (const juce::File& f) { return writeWithJuce (aiff, f, tone, rate, 24); } },
        { ".flac", true, [&] (const juce::File& f) { return writeWithJuce (flac, f, tone, rate, 24); } },
        { ".ogg", false, [&] (const juce::File& f) { return writeWithJuce (ogg, f, tone, rate, 16, 6); } },
        { ".mp3", false,
          [&] (const juce::File& f) { return testfiles::encodeWithFfmpeg (f, "mp3", "libmp3lame", planes, 44100, 192000).isEmpty(); } },
        { ".m4a", false,
          [&] (const juce::File& f) { return testfiles::encodeWithFfmpeg (f, "ipod", "aac", planes, 44100, 192000).isEmpty(); } },
    };
    // Mixing the original tone with the import's own function leaves coding error as the
    // difference to measure.
    const auto expectedMono = quillo::manual::mixToMono (tone);
    for (const auto& c : cases)
    {
        const auto file = dir.getChildFile (juce::String ("take") + c.extension);
        ASSERT_TRUE (c.write (file)) << c.extension;
        ImportedAudio out;
        const auto result = quillo::manual::importAudioFile (file, out, 1800, {});
        ASSERT_TRUE (result.wasOk()) << c.extension << ": " << result.getErrorMessage();
        EXPECT_EQ (out.name, "take") << c.extension;
        EXPECT_EQ (out.file, file) << c.extension;
        EXPECT_EQ (out.numChannels, 2) << c.extension;
        EXPECT_EQ (out.sampleRate, rate) << c.extension;
        EXPECT_TRUE (isLowerHex (out.takeId, 32)) << c.extension;
        EXPECT_TRUE (isLowerHex (out.fingerprint, 16)) << c.extension;
        EXPECT_EQ (out.audio.getNumSamples(), out.numSamples) << c.extension;
        EXPECT_EQ (out.mono.size(), (size_t) out.numSamples) << c.extension;
        // Rounds up so that a partial last block counts: 66150 frames give 259 blocks of 256.
        EXPECT_EQ (out.overviewMin.size(), (size_t) (out.numSamples + 255) / 256) << c.extension;
        if (c.lossless)
        {
            // Has to be fatal, because the loop below walks both signals with one index.
            ASSERT_EQ (out.numSamples, tone.getNumSamples()) << c.extension;
            float worst = 0.0f;
            for (size_t i = 0; i < expectedMono.size(); ++i)
                worst = std::max (worst, std::abs (out.mono[i] - expectedMono[i]));
            // A 24-bit step is about 1.2e-7, so the tolerance covers rounding in the file and in
            // the mix but not a wrong sample.
            EXPECT_LT (worst, 1.0e-5f) << c.extension;
        }
        else
        {
            // Lossy coders add priming and padding at the ends.
            EXPECT_NEAR ((double) out.numSamples, (double) tone.getNumSamples(), 3000.0) << c.extension;
        }
        // The content, read back by an independent estimator and level.
        const int middle = (int) out.numSamples / 2;
        const double hz = signals::estimatePitch (out.mono.data() + middle, 2048, rate);
        // Five cents are a little under 1 Hz at 330 Hz.
        EXPECT_NEAR (signals::centsBetween (hz, 330.0), 0.0, 5.0) << c.extension;
        // 8820 frames are 0.2 s, exactly 66 periods of 330 Hz. The level of whole periods does not
        // depend on the phase, so the delay of a lossy coder does not disturb the comparison.
        const double level = signals::rms (out.mono.data() + middle - 4410, 8820);
        EXPECT_NEAR (20.0 * std::log10 (level / signals::rms (expectedMono.data() + middle - 4410, 8820)), 0.0, 1.0)
            << c.extension;
    }
}

// Damaged files of every format give a refusal or a take, never a crash: words under an audio
// name, and real files cut short at several places.
TEST_F (ImportTest, damagedFilesOfEveryFormatAreRefusedOrReadNeverCrash)
{
    // The content is the same text each time, so a format that accepted a file by its extension
    // alone would show up here.
    for (const char* extension : { ".wav", ".aiff", ".flac", ".ogg", ".mp3", ".m4a" })
    {
        const auto file = dir.getChildFile (juce::String ("words") + extension);
        file.replaceWithText ("Not a sound in here, only a few words pretending to be a recording.");
        auto out = sentinel();
        EXPECT_EQ (quillo::manual::importAudioFile (file, out, 1800, {}).getErrorMessage(),
                   "The file " + file.getFileName() + " is not a supported audio file, or it is damaged.");
        expectUntouched (out, extension);
    }

    const auto tone = stereoTone (44100, 1.0);
    std::vector<std::vector<float>> planes { { tone.getReadPointer (0), tone.getReadPointer (0) + tone.getNumSamples() },
                                             { tone.getReadPointer (1), tone.getReadPointer (1) + tone.getNumSamples() } };
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    // The files are written while this list is being built. The result of each write is kept
    // beside its name and asserted in the loop, where a failure can say which file it was.
    std::vector<std::pair<juce::File, bool>> made {
        { dir.getChildFile ("whole.wav"), writeWithJuce (wav, dir.getChildFile ("whole.wav"), tone, 44100, 16) },
        { dir.getChildFile ("whole.aiff"), writeWithJuce (aiff, dir.getChildFile ("whole.aiff"), tone, 44100, 16) },
        { dir.getChildFile ("whole.flac"), writeWithJuce (flac, dir.getChildFile ("whole.flac"), tone, 44100, 16) },
        { dir.getChildFile ("whole.ogg"), writeWithJuce (ogg, dir.getChildFile ("whole.ogg"), tone, 44100, 16, 4) },
        { dir.getChildFile ("whole.mp3"),
          testfiles::encodeWithFfmpeg (dir.getChildFile ("whole.mp3"), "mp3", "libmp3lame", planes, 44100, 128000).isEmpty() },
        { dir.getChildFile ("whole.m4a"),
          testfiles::encodeWithFfmpeg (dir.getChildFile ("whole.m4a"), "ipod", "aac", planes, 44100, 128000).isEmpty() },
    };
    // Only the endings are listed, because the sentences begin with the name of the cut file.
    const juce::StringArray messages { " is not a supported audio file, or it is damaged.", " could not be decoded.",
                                       " has no audio.", " is damaged: its header claims more audio than the file holds." };
    for (const auto& [file, written] : made)
    {
        ASSERT_TRUE (written) << file.getFileName();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        for (const double fraction : { 0.9, 0.5, 0.1, 0.01 })
        {
            const auto cut = dir.getChildFile ("cut-" + file.getFileName());
            // The copy keeps the extension, and the whole file stays in memory, so each fraction
            // is cut from the original and not from the previous cut.
            cut.replaceWithData (bytes.getData(), (size_t) ((double) bytes.getSize() * fraction));
            ImportedAudio out;
            const auto result = quillo::manual::importAudioFile (cut, out, 1800, {});
            if (result.wasOk())
            {
                // A cut file may import, but not with more audio than the original. The 4096 extra
                // frames leave room for the padding of the lossy formats.
                EXPECT_LE (out.numSamples, (int64_t) tone.getNumSamples() + 4096) << cut.getFileName() << fraction;
                EXPECT_EQ (out.mono.size(), (size_t) out.numSamples);
            }
            else
            {
                bool known = false;
                for (const auto& m : messages)
                    known = known || result.getErrorMessage().endsWith (m);
                EXPECT_TRUE (known) << cut.getFileName() << " at " << fraction << ": " << result.getErrorMessage();
            }
        }
    }
}

TEST_F (ImportTest, twoImportsShareTheFingerprintButNotTheTakeId)
{
    juce::WavAudioFormat wav;
    const auto tone = stereoTone (44100, 0.5);
    const auto a = dir.getChildFile ("a.wav");
    const auto b = dir.getChildFile ("b.wav");
    ASSERT_TRUE (writeWithJuce (wav, a, tone, 44100, 24));
    // The higher rate changes the header and the playing time but no sample, so the equal
    // fingerprints below show that the rate is not part of the hash.
    ASSERT_TRUE (writeWithJuce (wav, b, tone, 48000, 24)); // same samples, another rate

    ImportedAudio first, second, third;
    ASSERT_TRUE (quillo::manual::importAudioFile (a, first, 1800, {}).wasOk());
    ASSERT_TRUE (quillo::manual::importAudioFile (a, second, 1800, {}).wasOk());
    ASSERT_TRUE (quillo::manual::importAudioFile (b, third, 1800, {}).wasOk());
    // The take id is new for each import, even of the same file, while the fingerprint depends on
    // the content.
    EXPECT_NE (first.takeId, second.takeId);
    EXPECT_EQ (first.fingerprint, second.fingerprint);
    EXPECT_EQ (first.fingerprint, third.fingerprint);
    EXPECT_EQ (third.sampleRate, 48000.0);

    const auto dotted = dir.getChildFile ("lead.vocal take.2.wav");
    ASSERT_TRUE (a.copyFileTo (dotted));
    ImportedAudio named;
    ASSERT_TRUE (quillo::manual::importAudioFile (dotted, named, 1800, {}).wasOk());
    EXPECT_EQ (named.name, "lead.vocal take.2") << "only the last extension goes";
}

TEST (AudioFingerprint, isFixedForKnownContentAndFollowsLayoutAndSamples)
{
    // Channel count 1, 4 frames, samples 0, 0.5 (a half that rounds away from zero), -1 and 2 (clamped).
    juce::AudioBuffer<float> known (1, 4);
    const float values[] = { 0.0f, 0.5f, -1.0f, 2.0f };
    for (int i = 0; i < 4; ++i)
        known.setSample (0, i, values[i]);
    // A literal value pins the algorithm itself. Comparing two calls with each other would still
    // pass if rounding, clamping or byte order changed and fingerprints stored earlier stopped
    // matching.
    EXPECT_EQ (quillo::manual::audioFingerprint (known), "f8f3935342534dbb");

    juce::AudioBuffer<float> mono (1, 1000);
    for (int i = 0; i < 1000; ++i)
        mono.setSample (0, i, 0.3f * (float) std::sin (i * 0.05));
    const auto base = quillo::manual::audioFingerprint (mono);
    EXPECT_EQ (base, quillo::manual::audioFingerprint (mono));

    auto nudged = mono;
    // One and a half steps of 1/8388607 shift the rounded 24-bit value by at least one, wherever
    // the original lies between two steps; half a step might round back to the same number.
    nudged.setSample (0, 500, mono.getSample (0, 500) + 1.5f / 8388607.0f);
    EXPECT_NE (quillo::manual::audioFingerprint (nudged), base) << "one 24-bit step changes it";

    juce::AudioBuffer<float> stereo (2, 1000);
    // The left channel equals the mono signal and the right one is silent, so a hash of the left
    // samples alone could not tell the two apart.
    stereo.copyFrom (0, 0, mono, 0, 0, 1000);
    stereo.clear (1, 0, 1000);
    EXPECT_NE (quillo::manual::audioFingerprint (stereo), base) << "the channel count is hashed first";

    // A buffer without channels or frames must still give a fingerprint of full length.
    juce::AudioBuffer<float> none;
    EXPECT_EQ (quillo::manual::audioFingerprint (none).length(), 16);
}

TEST (MixToMono, followsTheLayoutOfTheChannels)
{
    // 9600 frames make four blocks of 2400, the unit in which the later part of this test expects
    // the mix to decide.
    const int n = 9600;
    auto s = [] (int i) { return 0.4f * (float) std::sin (i * 0.031); };

    juce::AudioBuffer<float> one (1, n);
    for (int i = 0; i < n; ++i)
        one.setSample (0, i, s (i));
    auto m = quillo::manual::mixToMono (one);
    ASSERT_EQ (m.size(), (size_t) n);
    // A single channel is passed through unchanged, hence exact equality.
    EXPECT_EQ (m[123], s (123));

    juce::AudioBuffer<float> halves (2, n);
    for (int i = 0; i < n; ++i)
    {
        halves.setSample (0, i, s (i));
        halves.setSample (1, i, 0.5f * s (i));
    }
    m = quillo::manual::mixToMono (halves);
    // The mid signal is the average of the two channels: (1 + 0.5) / 2 = 0.75.
    EXPECT_FLOAT_EQ (m[777], 0.75f * s (777));

    // Cancelling channels: the louder one is the take.
    juce::AudioBuffer<float> inverted (2, n);
    for (int i = 0; i < n; ++i)
    {
        inverted.setSample (0, i, s (i));
        inverted.setSample (1, i, -s (i));
    }
    m = quillo::manual::mixToMono (inverted);
    // The average would be silence here. Both channels are equally loud, and the tie goes to the
    // left one.
    EXPECT_EQ (m[321], s (321));
    for (int i = 0; i < n; ++i)
        inverted.setSample (1, i, -1.2f * s (i));
    m = quillo::manual::mixToMono (inverted);
    // The chosen channel is used as it is, with its own sign and level; the average would have
    // been -0.1 times the signal.
    EXPECT_EQ (m[321], -1.2f * s (321)) << "the louder right channel";

    // In phase for two blocks, out of phase for two: the second half is carried by its side
    // signal, ramping in over the first 480 frames of the first out-of-phase block.
    juce::AudioBuffer<float> mixed (2, n);
    for (int i = 0; i < n; ++i)
    {
        mixed.setSample (0, i, s (i));
        // Before frame 4800 the side signal, half the difference of the channels, is zero and the
        // mid is s. After it the mid is zero and the side is s.
        mixed.setSample (1, i, i < 4800 ? s (i) : -s (i));
    }
    m = quillo::manual::mixToMono (mixed);
    EXPECT_FLOAT_EQ (m[1000], s (1000)) << "the mid stays where in phase";
    // After 240 of 480 ramp frames the side counts half and the mid adds nothing, which leaves
    // half of the signal.
    EXPECT_NEAR (m[4800 + 240], 0.5f * s (4800 + 240), 1.0e-6f) << "halfway up the ramp";
    EXPECT_NEAR (m[6000], s (6000), 1.0e-6f) << "the side signal, not the cancelled mid";
    // Frame 7300 is 100 frames into the fourth block. A ramp that started again there would give
    // only 100 / 480, about 0.21, of the signal.
    EXPECT_NEAR (m[7300], s (7300), 1.0e-6f) << "no ramp between two side blocks";

    juce::AudioBuffer<float> noChannels (0, 0);
    EXPECT_TRUE (quillo::manual::mixToMono (noChannels).empty());
}

TEST (MakeOverview, blocksOf256WithAPercentileScale)
{
    // One frame more than a block, so a second block holding a single frame must appear. Frame 3
    // sets the minimum of the first block, and frame 256 is both minimum and maximum of the
    // second.
    std::vector<float> mono (257, 0.1f);
    mono[3] = -0.4f;
    mono[256] = 0.2f;
    auto o = quillo::manual::makeOverview (mono);
    ASSERT_EQ (o.overviewMin.size(), 2u);
    EXPECT_EQ (o.overviewMin[0], -0.4f);
    EXPECT_EQ (o.overviewMax[0], 0.1f);
    EXPECT_EQ (o.overviewMin[1], 0.2f) << "the second block holds one frame";
    EXPECT_EQ (o.overviewMax[1], 0.2f);

    // Silence gets a small positive scale, so drawing code can divide by it. An empty take has no
    // blocks and gets the neutral scale 1.
    EXPECT_EQ (quillo::manual::makeOverview (std::vector<float> (1000, 0.0f)).overviewScale, 1.0e-4f);
    const auto empty = quillo::manual::makeOverview ({});
    EXPECT_TRUE (empty.overviewMin.empty());
    EXPECT_EQ (empty.overviewScale, 1.0f);

    // One clipped block among a hundred does not shrink the drawing.
    std::vector<float> take (256 * 101, 0.5f);
    // The peak lies in block 40 of 101. Scaling by the plain maximum would give 1.0 and draw the
    // other hundred blocks at half height.
    take[256 * 40 + 7] = 1.0f;
    EXPECT_EQ (quillo::manual::makeOverview (take).overviewScale, 0.5f);
}

namespace
{
// A RIFF WAV or an AIFF file put together chunk by chunk, so that a chunk of odd size can be
// written with its pad byte or without it, as some writers leave it out.
struct Chunk
{
    std::string id;
    std::vector<uint8_t> body;
    bool pad = true; // the pad byte after an odd-sized body
};

// Writes the outer header, then the chunks in the given order, and returns the bytes. Sizes are
// little-endian for WAV and big-endian for AIFF.
std::vector<uint8_t> chunkFile (bool aiff, const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> out;
    auto put32 = [&out, aiff] (uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back ((uint8_t) (v >> (aiff ? 8 * (3 - i) : 8 * i)));
    };
    out.insert (out.end(), aiff ? "FORM" : "RIFF", (aiff ? "FORM" : "RIFF") + 4);
    // Holds the place of the total size, which is known only after the chunks have been added and
    // is filled in below.
    put32 (0);
    out.insert (out.end(), aiff ? "AIFF" : "WAVE", (aiff ? "AIFF" : "WAVE") + 4);
    for (const auto& c : chunks)
    {
        out.insert (out.end(), c.id.begin(), c.id.end());
        // The size field counts the body without its pad byte, so a reader has to work out from an
        // odd size that a pad should follow.
        put32 ((uint32_t) c.body.size());
        out.insert (out.end(), c.body.begin(), c.body.end());
        if ((c.body.size() & 1) != 0 && c.pad)
            out.push_back (0);
    }
    // The total leaves out the first eight bytes, the id and this field itself. It is measured
    // from the bytes written, so it stays true when pads are missing.
    const auto riffSize = (uint32_t) (out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[(size_t) (4 + i)] = (uint8_t) (riffSize >> (aiff ? 8 * (3 - i) : 8 * i));
    return out;
}

// Steps of 37 wrapped into -10000 to 9999. As 37 and 20000 share no factor, no value comes back
// within 20000 frames, so a take read from the wrong offset cannot match.
std::vector<int16_t> rampSamples (int frames)
{
    std::vector<int16_t> s ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = (int16_t) ((i * 37) % 20000 - 10000);
    return s;
}

// Mono 16-bit at 8 kHz.
Chunk wavFormat() { return { "fmt ", { 1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0 } }; }
// Lowest byte first, as WAV wants it. The cast to uint16_t makes the shift take the plain upper
// byte of a negative sample.
Chunk wavData (const std::vector<int16_t>& s)
{
    Chunk c { "data", {} };
    for (const auto v : s)
    {
        c.body.push_back ((uint8_t) (v & 0xff));
        c.body.push_back ((uint8_t) ((uint16_t) v >> 8));
    }
    return c;
}
// In the 80-bit number, the exponent 0x400b less the bias 16383 is 12, and the mantissa starting
// with 0xfa stands for 1.953125. 1.953125 * 4096 = 8000.
Chunk aiffCommon (int frames)
{
    // 1 channel, the frame count, 16 bits, 8000 Hz as an 80-bit extended number.
    return { "COMM", { 0, 1, (uint8_t) (frames >> 24), (uint8_t) (frames >> 16), (uint8_t) (frames >> 8), (uint8_t) frames,
                       0, 16, 0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0 } };
}
// The eight zero bytes are SSND's offset and block size; the samples follow with the highest byte
// first.
Chunk aiffSound (const std::vector<int16_t>& s)
{
    Chunk c { "SSND", { 0, 0, 0, 0, 0, 0, 0, 0 } };
    for (const auto v : s)
    {
        c.body.push_back ((uint8_t) ((uint16_t) v >> 8));
        c.body.push_back ((uint8_t) (v & 0xff));
    }
    return c;
}
// A LIST of one INFO name whose text makes the chunk's size odd.
Chunk oddList (bool pad) { return { "LIST", { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 5, 0, 0, 0, 'T', 'a', 'k', 'e', 0 }, pad }; }
} // namespace

// Audio behind a chunk of odd size whose pad byte is missing is found, as other readers find
// it, by the check before an import and by the import alike; a file that has no audio is still
// told so, and damaged chunk lists are refused without harm.
TEST_F (ImportTest, audioAfterAnOddChunkWithoutItsPadByteIsRead)
{
    const auto samples = rampSamples (8000);
    // 4112 frames: a data size of 0x2020, whose first byte reads as a letter after a chunk id.
    const auto printableSize = rampSamples (4112);
    // Each junk chunk is nine bytes long, so thousands of them in a row shift the position between
    // odd and even. A reader that makes up for just one or two missing pads would not reach the
    // audio.
    std::vector<Chunk> manyOdd { wavFormat() };
    for (int i = 0; i < 3000; ++i)
        manyOdd.push_back ({ "junk", { (uint8_t) i }, false });
    manyOdd.push_back (wavData (samples));

    // `expected` points to one of the sample vectors above, which must outlive the rows. With both
    // pointers null, any refusal is accepted.
    struct Row
    {
        const char* what;
        bool aiff;
        std::vector<Chunk> chunks;
        const std::vector<int16_t>* expected; // null: refused
        const char* refusal;                  // after "The file NAME", when refused this way
    };
    // In the row with the 0x2020 data size, a reader that skips a pad that is not there sees the
    // id "ata " followed by the size's remaining bytes. That id is printable, so printable
    // characters alone do not prove that the position is right.
    const Row rows[] = {
        { "a LIST without its pad before the audio", false, { wavFormat(), oddList (false), wavData (samples) }, &samples, nullptr },
        { "a LIST with its pad", false, { wavFormat(), oddList (true), wavData (samples) }, &samples, nullptr },
        { "a LIST without its pad before the format", false, { oddList (false), wavFormat(), wavData (samples) }, &samples, nullptr },
        { "two odd chunks without pads", false, { oddList (false), wavFormat(), oddList (false), wavData (samples) }, &samples, nullptr },
        { "a data size that reads as letters", false, { wavFormat(), oddList (false), wavData (printableSize) }, &printableSize, nullptr },
        { "an AIFF chunk without its pad", true, { aiffCommon (8000), { "NAME", { 'T', 'a', 'k' }, false }, aiffSound (samples) }, &samples, nullptr },
        { "three thousand odd chunks without pads", false, manyOdd, &samples, nullptr },
        { "no data chunk at all", false, { wavFormat(), oddList (false) }, nullptr, " has no audio." },
        { "an empty data chunk", false, { wavFormat(), oddList (false), wavData ({}) }, nullptr, " has no audio." },
        { "a LIST whose size runs past the end", false, { wavFormat(), { "LIST", std::vector<uint8_t> (33, 'x'), false } }, nullptr, nullptr },
    };
    for (const auto& row : rows)
    {
        auto bytes = chunkFile (row.aiff, row.chunks);
        // chunkFile writes true sizes, so the false one is patched in. The field follows 12 bytes
        // of file header, 24 of format chunk and 4 of id. Its lowest byte goes from 33 to 255,
        // while 33 bytes are left in the file.
        if (std::string (row.what) == "a LIST whose size runs past the end")
            bytes[(size_t) (12 + 24 + 4)] = 0xff; // the LIST's size field, lowest byte
        const auto file = dir.getChildFile (juce::String ("Take") + (row.aiff ? ".aiff" : ".wav"));
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << row.what;
        const auto check = quillo::manual::checkAudioFile (file, 1800.0, 0.06);
        // Filled with the sentinel for the successful rows too, where the import must replace its
        // values.
        auto out = sentinel();
        const auto result = quillo::manual::importAudioFile (file, out, 1800.0, {});
        if (row.expected != nullptr)
        {
            EXPECT_TRUE (check.wasOk()) << row.what << ": " << check.getErrorMessage();
            EXPECT_TRUE (result.wasOk()) << row.what << ": " << result.getErrorMessage();
            EXPECT_EQ (out.numSamples, (int64_t) row.expected->size()) << row.what;
            // Skips the comparison when the lengths differ, because the loop below would otherwise
            // read past the end of the imported audio.
            if (out.numSamples != (int64_t) row.expected->size())
                continue;
            bool same = true;
            // Dividing a 16-bit value by 32768 is exact in float, so equality is the right test:
            // -10000 becomes -0.30517578125.
            for (size_t i = 0; i < row.expected->size() && same; ++i)
                same = out.audio.getSample (0, (int) i) == (float) (*row.expected)[i] / 32768.0f;
            EXPECT_TRUE (same) << row.what << ": the samples as written";
        }
        else
        {
            EXPECT_TRUE (check.failed()) << row.what;
            EXPECT_TRUE (result.failed()) << row.what;
            expectUntouched (out, row.what);
            if (row.refusal != nullptr)
            {
                EXPECT_EQ (check.getErrorMessage(), "The file " + file.getFileName() + row.refusal) << row.what;
                EXPECT_EQ (result.getErrorMessage(), "The file " + file.getFileName() + row.refusal) << row.what;
            }
        }
        file.deleteFile();
    }
}
