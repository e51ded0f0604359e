#include "manual/analysis/ImportedAudio.h"

#if ! JUCE_WINDOWS
 #include "manual/analysis/M4aAudioFormat.h"
#endif
#include "manual/analysis/TakeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace quillo::manual
{
namespace
{
constexpr int decodeChunkFrames = 65536;
constexpr int checkedHeadChunks = 2; // what the check before an import decodes from the start
constexpr int sideBlockFrames = 2400;
constexpr int sideRampFrames = 480;
constexpr int overviewBlockFrames = 256;
// How many frames the passes after the decoding go between two looks at a stop request.
constexpr int stopCheckFrames = 65536;

bool stopRequested (const std::function<bool()>& keepGoing, int64_t done)
{
    return keepGoing != nullptr && done % stopCheckFrames == 0 && ! keepGoing();
}
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;

// Decoded samples a compressed file can yield per byte of the file at the very most. Lossless
// coding of digital silence in long blocks reaches a few thousand; lossy codecs stay far
// below a few hundred even at their lowest bit rates.
constexpr double maxSamplesPerByteLossless = 16384.0;
constexpr double maxSamplesPerByteLossy = 512.0;

bool isNonFinite (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Whether what the header claims could really be in a file of this size; checked before the
// take's buffer is allocated, so that a lying or cut-off header cannot make a huge allocation.
bool claimFitsFile (juce::AudioFormat& format, const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (fileBytes <= 0)
        return false;
    const double samples = (double) reader.lengthInSamples * (double) reader.numChannels;
    const bool uncompressed = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr
                              || dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr;
    if (uncompressed)
    {
        const int bytesPerSample = std::max (1, ((int) reader.bitsPerSample + 7) / 8);
        return samples * bytesPerSample <= (double) fileBytes;
    }
   #if ! JUCE_WINDOWS
    // An M4A's index says which frames a cut-short file still holds; its decoder tolerates the
    // same shortfall at the end.
    if (dynamic_cast<M4aAudioFormat*> (&format) != nullptr
        && reader.metadataValues.containsKey (M4aAudioFormat::framesInFileKey)
        && reader.metadataValues[M4aAudioFormat::framesInFileKey].getLargeIntValue() + M4aAudioFormat::endToleranceFrames
               < reader.lengthInSamples)
        return false;
   #endif
    const bool lossless = dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr;
    return samples <= (double) fileBytes * (lossless ? maxSamplesPerByteLossless : maxSamplesPerByteLossy);
}

// A stream that reads as its source with a zero byte put in at each of some positions: the pad
// byte that belongs after a chunk of odd size in a RIFF or AIFF file, where a writer left it out.
class PadMendingStream final : public juce::InputStream
{
public:
    // `pads` are the source's own positions before which a pad byte is missing, ascending.
    PadMendingStream (std::unique_ptr<juce::InputStream> in, std::vector<juce::int64> pads)
        : source (std::move (in)), missing (std::move (pads))
    {
        source->setPosition (0);
    }

    juce::int64 getTotalLength() override { return source->getTotalLength() + (juce::int64) missing.size(); }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        position = std::min (newPosition, getTotalLength());
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int total = 0;
        while (total < maxBytes && position < getTotalLength())
        {
            // The pads before this position, and where the next one sits in this stream.
            juce::int64 before = 0, nextPad = getTotalLength();
            for (size_t k = 0; k < missing.size(); ++k)
            {
                const auto at = missing[k] + (juce::int64) k;
                if (at < position)
                    ++before;
                else
                {
                    nextPad = at;
                    break;
                }
            }
            if (position == nextPad)
            {
                out[total++] = 0;
                ++position;
                continue;
            }
            const auto want = (int) std::min<juce::int64> (maxBytes - total, nextPad - position);
            if (! source->setPosition (position - before))
                break;
            const int got = source->read (out + total, want);
            if (got <= 0)
                break;
            total += got;
            position += got;
        }
        return total;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> missing;
    juce::int64 position = 0;
};

bool isChunkId (const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e)
            return false;
    return true;
}

// Where a RIFF (WAV) or AIFF file leaves out the pad byte after a chunk of odd size before its
// audio: the framework's readers then look for the next chunk one byte too far on and find no
// audio. Other readers step over the missing byte, and so does this: the positions before
// which one is missing, found by following the chunks up to the audio.
std::vector<juce::int64> missingPads (juce::InputStream& in)
{
    std::vector<juce::int64> pads;
    const auto size = in.getTotalLength();
    uint8_t head[12] {};
    const bool headRead = size >= 20 && in.setPosition (0) && in.read (head, 12) == 12;
    in.setPosition (0);
    if (! headRead)
        return pads;
    const bool riff = (std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0)
                      && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (head, "FORM", 4) == 0
                      && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    if (! riff && ! aiff)
        return pads;
    const char* audioId = riff ? "data" : "SSND";
    juce::int64 position = 12;
    for (int chunk = 0; chunk < 4096 && position + 8 <= size; ++chunk)
    {
        uint8_t header[8] {};
        if (! in.setPosition (position) || in.read (header, 8) != 8 || ! isChunkId (header)
            || std::memcmp (header, audioId, 4) == 0)
            break;
        const auto length = (juce::int64) (riff ? juce::ByteOrder::littleEndianInt (header + 4)
                                                : juce::ByteOrder::bigEndianInt (header + 4));
        const auto next = position + 8 + length;
        if ((length & 1) == 0)
        {
            position = next;
            continue;
        }
        // The next chunk where the pad byte stands, and where it would stand without one: a
        // chunk header counts when its name is four printable characters and its body fits in
        // the file (the audio's may be cut short). A zero can begin no name, so after one the
        // pad is there; where both places look like a chunk, the pad is taken to be there, as
        // the framework's readers take it.
        const auto chunkAt = [&] (juce::int64 at) {
            uint8_t h[8] {};
            if (at + 8 > size || ! in.setPosition (at) || in.read (h, 8) != 8 || ! isChunkId (h))
                return false;
            const auto n = (juce::int64) (riff ? juce::ByteOrder::littleEndianInt (h + 4) : juce::ByteOrder::bigEndianInt (h + 4));
            return std::memcmp (h, audioId, 4) == 0 || at + 8 + n <= size;
        };
        uint8_t padByte = 0;
        if (next >= size || ! in.setPosition (next) || in.read (&padByte, 1) != 1)
            break;
        const bool padded = chunkAt (next + 1);
        if (padded && (padByte == 0 || ! chunkAt (next)))
            position = next + 1;
        else if (padByte != 0 && chunkAt (next))
        {
            pads.push_back (next);
            position = next;
        }
        else
            break;
    }
    in.setPosition (0);
    return pads;
}

// Where a take's bytes come from: its file, or the project's copy of it held in memory, which
// `file` then only names.
struct TakeBytes
{
    juce::File file;
    const juce::MemoryBlock* data = nullptr;

    juce::int64 size() const { return data != nullptr ? (juce::int64) data->getSize() : file.getSize(); }

    std::unique_ptr<juce::InputStream> open() const
    {
        std::unique_ptr<juce::InputStream> stream;
        if (data != nullptr)
            stream = std::make_unique<juce::MemoryInputStream> (*data, false);
        else
            stream = openTakeFile (file);
        if (stream == nullptr)
            return {};
        auto pads = missingPads (*stream);
        if (pads.empty())
            return stream;
        return std::make_unique<PadMendingStream> (std::move (stream), std::move (pads));
    }
};

// The size of an ID3 tag before the audio stream (its size is given in 7-bit bytes), or 0.
juce::int64 bytesBeforeStream (juce::InputStream& stream)
{
    uint8_t tag[10] {};
    if (! stream.setPosition (0) || stream.read (tag, 10) != 10 || std::memcmp (tag, "ID3", 3) != 0)
        return 0;
    return 10 + (((juce::int64) (tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f));
}

// The byte count an MP3's leading "Xing" or "Info" frame gives for its stream, or -1. The
// reader takes the length from that frame, so a file cut short of the count fails, if at all,
// only when the decoding reaches the cut. A count above the whole file's size (any tag before
// the stream only makes the file larger) is a sign of a cut.
juce::int64 mp3StreamBytes (const TakeBytes& take)
{
    auto stream = take.open();
    if (stream == nullptr)
        return -1;
    const juce::int64 position = bytesBeforeStream (*stream);
    uint8_t frame[64] {};
    if (! stream->setPosition (position) || stream->read (frame, 64) != 64 || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
        return -1;
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = (frame[3] >> 6) == 3;
    const int at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)); // after the side information
    if (std::memcmp (frame + at, "Xing", 4) != 0 && std::memcmp (frame + at, "Info", 4) != 0)
        return -1;
    const uint8_t* p = frame + at + 4;
    const uint32_t flags = ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
    p += 4;
    if ((flags & 1) != 0) // the frame count comes first
        p += 4;
    if ((flags & 2) == 0)
        return -1;
    return ((juce::int64) p[0] << 24) | ((juce::int64) p[1] << 16) | ((juce::int64) p[2] << 8) | p[3];
}

// The first frame of a FLAC stream names its own sample size and channels (or defers to the
// stream header); a header whose values its frames contradict decodes to noise or silence, as
// the decoder trusts the frames and the reader scales by the header.
bool flacFramesMatchHeader (juce::AudioFormat& format, const juce::AudioFormatReader& reader, const TakeBytes& take)
{
    if (dynamic_cast<juce::FlacAudioFormat*> (&format) == nullptr)
        return true;
    auto stream = take.open();
    if (stream == nullptr)
        return true; // the import's own reads report what cannot be read
    juce::int64 position = bytesBeforeStream (*stream);
    uint8_t bytes[4] {};
    if (! stream->setPosition (position) || stream->read (bytes, 4) != 4 || std::memcmp (bytes, "fLaC", 4) != 0)
        return true;
    position += 4;
    for (int block = 0; block < 1024; ++block) // the metadata blocks, up to the one marked last
    {
        if (! stream->setPosition (position) || stream->read (bytes, 4) != 4)
            return true;
        position += 4 + (((juce::int64) bytes[1] << 16) | (bytes[2] << 8) | bytes[3]);
        if ((bytes[0] & 0x80) != 0)
            break;
    }
    if (! stream->setPosition (position) || stream->read (bytes, 4) != 4 || bytes[0] != 0xff || (bytes[1] & 0xfe) != 0xf8)
        return true; // no frame where one belongs: the decoder finds its way or reports it
    static const int sampleSizes[8] = { 0, 8, 12, -1, 16, 20, 24, 32 };
    const int sizeCode = (bytes[3] >> 1) & 7;
    if (sizeCode != 0 && sampleSizes[sizeCode] != (int) reader.bitsPerSample)
        return false;
    const int assignment = bytes[3] >> 4;
    const int frameChannels = assignment < 8 ? assignment + 1 : assignment <= 10 ? 2 : -1;
    return frameChannels == (int) reader.numChannels;
}

juce::String hex16 (uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    char text[17];
    for (int i = 15; i >= 0; --i)
    {
        text[i] = digits[value & 0xf];
        value >>= 4;
    }
    text[16] = 0;
    return juce::String (text);
}
} // namespace

std::vector<float> mixToMono (const juce::AudioBuffer<float>& audio, const std::function<bool()>& keepGoing)
{
    const int frames = audio.getNumSamples();
    std::vector<float> out ((size_t) std::max (0, frames), 0.0f);
    if (audio.getNumChannels() == 0 || frames <= 0)
        return out;
    const float* left = audio.getReadPointer (0);
    if (audio.getNumChannels() == 1)
    {
        std::copy (left, left + frames, out.begin());
        return out;
    }
    const float* right = audio.getReadPointer (1);

    double energyL = 0.0, energyR = 0.0, energyM = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        if (stopRequested (keepGoing, i))
            return {};
        const float mid = (left[i] + right[i]) * 0.5f;
        out[(size_t) i] = mid;
        energyL += (double) left[i] * left[i];
        energyR += (double) right[i] * right[i];
        energyM += (double) mid * mid;
    }

    // Channels that cancel in the sum: the louder one carries the take.
    if (energyM < 0.25 * std::max (energyL, energyR))
    {
        const float* louder = energyR > energyL ? right : left;
        std::copy (louder, louder + frames, out.begin());
        return out;
    }

    const int blocks = (frames + sideBlockFrames - 1) / sideBlockFrames;
    std::vector<double> weights ((size_t) blocks, 0.0);
    bool anySide = false;
    for (int b = 0; b < blocks; ++b)
    {
        if (stopRequested (keepGoing, (int64_t) b * sideBlockFrames))
            return {};
        double m = 0.0, s = 0.0;
        const int end = std::min (frames, (b + 1) * sideBlockFrames);
        for (int i = b * sideBlockFrames; i < end; ++i)
        {
            const double mid = ((double) left[i] + right[i]) * 0.5;
            const double side = ((double) left[i] - right[i]) * 0.5;
            m += mid * mid;
            s += side * side;
        }
        if (s > 2.0 * m && s > 1.0e-10)
        {
            weights[(size_t) b] = 1.0;
            anySide = true;
        }
    }
    if (! anySide)
        return out;

    // Stretches that are mostly out of phase are represented by their side signal.
    for (int i = 0; i < frames; ++i)
    {
        if (stopRequested (keepGoing, i))
            return {};
        const int b = i / sideBlockFrames;
        const int r = i % sideBlockFrames;
        double w = weights[(size_t) b];
        if (b > 0 && r < sideRampFrames)
        {
            const double prev = weights[(size_t) b - 1];
            w = prev + (w - prev) * r / (double) sideRampFrames;
        }
        if (w > 0.0)
            out[(size_t) i] = (float) (((double) left[i] + right[i]) * (1.0 - w) * 0.5
                                       + ((double) left[i] - right[i]) * w * 0.5);
    }
    return out;
}

juce::String audioFingerprint (const juce::AudioBuffer<float>& audio, const std::function<bool()>& keepGoing)
{
    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t state = 0x14650fb0739d0383ull;
    auto feed = [&state] (int32_t value) {
        const auto u = (uint32_t) value;
        for (int k = 0; k < 4; ++k)
        {
            state ^= (u >> (8 * k)) & 0xffu;
            state *= prime;
        }
    };

    feed ((int32_t) audio.getNumChannels());
    feed ((int32_t) audio.getNumSamples());
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            if (stopRequested (keepGoing, i))
                return {};
            const float clamped = std::min (1.0f, std::max (-1.0f, x[i]));
            const float scaled = clamped * 8388607.0f;
            feed ((int32_t) std::lround (scaled));
        }
    }
    return hex16 (state);
}

WaveformOverview makeOverview (const std::vector<float>& mono, const std::function<bool()>& keepGoing)
{
    WaveformOverview overview;
    const size_t n = mono.size();
    if (n == 0)
        return overview;
    const size_t blocks = (n + overviewBlockFrames - 1) / overviewBlockFrames;
    overview.overviewMin.resize (blocks);
    overview.overviewMax.resize (blocks);
    std::vector<float> peaks (blocks);
    for (size_t b = 0; b < blocks; ++b)
    {
        if (stopRequested (keepGoing, (int64_t) (b * overviewBlockFrames)))
            return {};
        const size_t begin = b * overviewBlockFrames;
        const size_t end = std::min (begin + overviewBlockFrames, n);
        const auto [lo, hi] = std::minmax_element (mono.begin() + (long) begin, mono.begin() + (long) end);
        overview.overviewMin[b] = *lo;
        overview.overviewMax[b] = *hi;
        peaks[b] = std::max (*hi, -*lo);
    }
    // The 98th-percentile peak keeps a few clipped peaks from shrinking the drawing.
    const auto k = (size_t) std::floor ((double) (blocks - 1) * 0.98);
    std::nth_element (peaks.begin(), peaks.begin() + (long) k, peaks.end());
    overview.overviewScale = std::max (peaks[k], 1.0e-4f);
    return overview;
}

namespace
{
// A reader of a file whose header passed every check that needs no decoding.
struct OpenedTake
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 0;
    double rate = 0.0;
    juce::int64 frames = 0;
    bool readsEndByDecodingAll = false; // reaching the last frames means decoding every one before
    bool endInDoubt = false;            // the file looks cut short of the length its header gives
};

// Whole hertz as digits (never in exponent form), else to a hundredth.
juce::String hertzText (double hz)
{
    const bool whole = hz == std::floor (hz) && hz < 1.0e15;
    return (whole ? juce::String ((juce::int64) hz) : juce::String (hz, 2)) + " Hz";
}

juce::String minutesText (double minutes)
{
    return juce::String (minutes) + (minutes == 1.0 ? " minute" : " minutes");
}

// Opens the file and checks what its header claims; every refusal is a whole sentence.
juce::Result openTake (const TakeBytes& take, double maxSeconds, OpenedTake& opened)
{
    const auto& file = take.file;
    if (file.getFullPathName().isEmpty())
        return juce::Result::fail ("No file was given to import.");
    const juce::String fileName = file.getFileName();
    if (take.data == nullptr)
    {
        if (file.isDirectory())
            return juce::Result::fail (file.getFileName() + " is a folder, not an audio file.");
        if (! file.existsAsFile())
            return juce::Result::fail ("The file was not found: " + file.getFullPathName() + ".");
        // A named pipe or a device would make the open or the reads wait for ever.
        if (! isRegularFile (file))
            return juce::Result::fail ("The file " + fileName + " is not a regular file, so it cannot be imported.");
    }
    const auto bytes = take.size();
    if (bytes == 0)
        return juce::Result::fail ("The file " + fileName + " is empty.");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats(); // on Windows this includes Windows Media, which reads M4A
   #if ! JUCE_WINDOWS
    formats.registerFormat (new M4aAudioFormat(), false);
   #endif

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* readerFormat = nullptr;
    bool openedAny = false, claimed = false;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        claimed = true;
        auto stream = take.open();
        if (stream == nullptr)
            continue;
        openedAny = true;
        reader.reset (format->createReaderFor (stream.release(), true));
        // A reader without channels found no stream in the file (a cut-off MP3 opens so):
        // the file is damaged, not a file with the wrong channel count.
        if (reader != nullptr && reader->numChannels == 0)
            reader.reset();
        if (reader != nullptr)
            readerFormat = format;
    }
    if (claimed && ! openedAny)
        return juce::Result::fail ("The file " + fileName + " could not be opened for reading.");
    if (reader == nullptr)
        return juce::Result::fail ("The file " + fileName + " is not a supported audio file, or it is damaged.");

    // The count as the header gives it: a 16-bit field of 65535 must not read as -1, and no
    // recording has thousands of channels.
    const auto channelField = (juce::uint64) reader->numChannels;
    if (channelField > 256)
        return juce::Result::fail ("The file " + fileName + " is damaged: its header gives an impossible channel count.");
    const int channels = (int) channelField;
    if (channels < 1 || channels > 2)
        return juce::Result::fail ("Manual Mode needs a mono or stereo vocal, and this file has " + juce::String (channels)
                                   + " channels.");

    const double rate = reader->sampleRate;
    const juce::int64 frames = reader->lengthInSamples;
    if (! std::isfinite (rate) || rate <= 0.0)
        return juce::Result::fail ("The file " + fileName + " is damaged: its header gives an impossible sample rate.");
    // A count field read as negative (AIFF's is signed) is no length a file can have.
    if (frames < 0)
        return juce::Result::fail ("The file " + fileName + " is damaged: its header gives an impossible length.");
    if (frames == 0)
        return juce::Result::fail ("The file " + fileName + " has no audio.");
    if (rate < minSampleRate || rate > maxSampleRate)
        return juce::Result::fail ("The file " + fileName + " has a sample rate of " + hertzText (rate)
                                   + ", and Manual Mode needs " + hertzText (minSampleRate) + " to "
                                   + hertzText (maxSampleRate) + ".");

    // A header that claims more audio than the file can hold is damaged, whatever length it claims.
    if (! claimFitsFile (*readerFormat, *reader, bytes))
        return juce::Result::fail ("The file " + fileName + " is damaged: its header claims more audio than the file holds.");
    if (! flacFramesMatchHeader (*readerFormat, *reader, take))
        return juce::Result::fail ("The file " + fileName + " is damaged: its header does not describe its audio.");

    if ((double) frames > maxSeconds * rate)
        return juce::Result::fail ("The file is longer than " + minutesText (maxSeconds / 60.0) + ".");
    if (frames > 2147483647)
        return juce::Result::fail ("The file " + fileName + " is damaged: its header gives an impossible length.");

    opened.reader = std::move (reader);
    opened.channels = channels;
    opened.rate = rate;
    opened.frames = frames;
   #if ! JUCE_WINDOWS
    opened.readsEndByDecodingAll = dynamic_cast<M4aAudioFormat*> (readerFormat) != nullptr;
   #endif
   #if JUCE_USE_MP3AUDIOFORMAT
    // The MP3 reader finds a position by parsing every frame before it: worth it only when the
    // stream's own byte count says the file was cut.
    if (dynamic_cast<juce::MP3AudioFormat*> (readerFormat) != nullptr)
    {
        opened.readsEndByDecodingAll = true;
        opened.endInDoubt = mp3StreamBytes (take) > bytes;
    }
   #endif
    return juce::Result::ok();
}

// Decodes the frames first..first+count into `into` from frame `at` on, with the import's
// refusals; the check before an import and the import itself decode through this alone.
juce::Result decodeChunk (OpenedTake& opened, juce::AudioBuffer<float>& into, int at, juce::int64 first, int count,
                          const juce::String& fileName)
{
    float* destinations[2] = { into.getWritePointer (0, at), opened.channels > 1 ? into.getWritePointer (1, at) : nullptr };
    if (! opened.reader->read (destinations, opened.channels, first, count))
        return juce::Result::fail ("The file " + fileName + " could not be decoded.");
    for (int ch = 0; ch < opened.channels; ++ch)
        for (int i = 0; i < count; ++i)
            if (isNonFinite (destinations[ch][i]))
                return juce::Result::fail ("The file " + fileName + " contains samples that are not numbers, so it cannot be imported.");
    return juce::Result::ok();
}
} // namespace

juce::Result checkAudioFile (const juce::File& file, double maxSeconds, double minSeconds)
{
    OpenedTake opened;
    const auto result = openTake ({ file }, maxSeconds, opened);
    if (result.failed())
        return result;
    if ((double) opened.frames < minSeconds * opened.rate)
    {
        const double ms = 1000.0 * (double) opened.frames / opened.rate;
        const auto length = ms < 1.0 ? juce::String (opened.frames) + (opened.frames == 1 ? " sample" : " samples")
                                     : juce::String ((int) std::floor (ms)) + " ms"; // never "60 ms" for 59.9
        return juce::Result::fail ("The recording is too short to hold a note: it has " + length
                                   + ", and a note needs at least " + juce::String (juce::roundToInt (1000.0 * minSeconds))
                                   + " ms.");
    }

    // What the header cannot tell: whether the audio decodes and its samples are numbers. The
    // first chunks and the last one are read as the import reads them (the end shows a length
    // the stream does not reach); the import itself still reads everything.
    const juce::String fileName = file.getFileName();
    juce::AudioBuffer<float> scratch (opened.channels, decodeChunkFrames);
    const juce::int64 head = std::min<juce::int64> (opened.frames, (juce::int64) checkedHeadChunks * decodeChunkFrames);
    for (juce::int64 position = 0; position < head; position += decodeChunkFrames)
    {
        const int count = (int) std::min<juce::int64> (decodeChunkFrames, head - position);
        if (auto decoded = decodeChunk (opened, scratch, 0, position, count, fileName); decoded.failed())
            return decoded;
    }
    if (head < opened.frames && (! opened.readsEndByDecodingAll || opened.endInDoubt))
    {
        const juce::int64 tail = std::max (head, opened.frames - decodeChunkFrames);
        if (auto decoded = decodeChunk (opened, scratch, 0, tail, (int) (opened.frames - tail), fileName); decoded.failed())
            return decoded;
    }
    return juce::Result::ok();
}

namespace
{
juce::Result importTake (const TakeBytes& take, ImportedAudio& out, double maxSeconds,
                         const std::function<bool (float)>& progress)
{
    OpenedTake opened;
    if (auto result = openTake (take, maxSeconds, opened); result.failed())
        return result;
    const auto& file = take.file;
    const juce::String fileName = file.getFileName();
    const int channels = opened.channels;
    const double rate = opened.rate;
    const juce::int64 frames = opened.frames;

    ImportedAudio record;
    try
    {
        record.audio.setSize (channels, (int) frames);
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail ("There is not enough memory to import " + fileName + ".");
    }

    for (juce::int64 position = 0; position < frames; position += decodeChunkFrames)
    {
        if (progress && ! progress ((float) ((double) position / (double) frames)))
            return juce::Result::fail ("The import was cancelled.");

        const int count = (int) std::min<juce::int64> (decodeChunkFrames, frames - position);
        if (auto decoded = decodeChunk (opened, record.audio, (int) position, position, count, fileName); decoded.failed())
            return decoded;
    }
    opened.reader.reset();

    // The fingerprint reads only the decoded audio, so it is made beside the mono mix and its
    // overview; every pass stops when the import is asked to, so that a stop never waits for
    // the passes over a long take.
    std::atomic<bool> stopped { false };
    const std::function<bool()> fingerprintGoesOn = [&stopped] { return ! stopped.load(); };
    std::atomic<bool> fingerprinted { false };
    auto makeFingerprint = [&] {
        record.fingerprint = audioFingerprint (record.audio, fingerprintGoesOn);
        fingerprinted.store (true);
    };
    std::thread fingerprintThread;
    try
    {
        fingerprintThread = std::thread (makeFingerprint);
    }
    catch (...)
    {
        makeFingerprint(); // no thread to be had: one pass after the other
    }
    // The progress callback is asked on this thread only.
    const std::function<bool()> goesOn = [&stopped, &progress] {
        if (! stopped.load() && progress && ! progress (1.0f))
            stopped.store (true);
        return ! stopped.load();
    };
    record.mono = mixToMono (record.audio, goesOn);
    auto overview = makeOverview (record.mono, goesOn);
    record.overviewMin = std::move (overview.overviewMin);
    record.overviewMax = std::move (overview.overviewMax);
    record.overviewScale = overview.overviewScale;
    while (! fingerprinted.load() && goesOn())
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    if (fingerprintThread.joinable())
        fingerprintThread.join();
    if (stopped.load())
        return juce::Result::fail ("The import was cancelled.");
    record.takeId = juce::Uuid().toString();
    record.name = file.getFileNameWithoutExtension();
    record.file = file;
    record.sampleRate = rate;
    record.numChannels = channels;
    record.numSamples = frames;

    out.takeId.swapWith (record.takeId);
    out.name.swapWith (record.name);
    out.file = record.file;
    out.sampleRate = record.sampleRate;
    out.numChannels = record.numChannels;
    out.numSamples = record.numSamples;
    out.fingerprint.swapWith (record.fingerprint);
    std::swap (out.audio, record.audio);
    out.mono.swap (record.mono);
    out.overviewMin.swap (record.overviewMin);
    out.overviewMax.swap (record.overviewMax);
    out.overviewScale = record.overviewScale;
    return juce::Result::ok();
}
} // namespace

juce::Result importAudioFile (const juce::File& file, ImportedAudio& out, double maxSeconds,
                              const std::function<bool (float)>& progress)
{
    return importTake ({ file }, out, maxSeconds, progress);
}

juce::Result importAudioData (const juce::MemoryBlock& data, const juce::File& file, ImportedAudio& out,
                              double maxSeconds, const std::function<bool (float)>& progress)
{
    return importTake ({ file, &data }, out, maxSeconds, progress);
}
} // namespace quillo::manual
