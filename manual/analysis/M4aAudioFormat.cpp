/*
 * Decodes the audio of an MPEG-4 container into float samples for JUCE's reader interface, with
 * FFmpeg pulling the bytes out of a juce::InputStream through two callbacks. Opening a reader
 * builds a chain of I/O context, demuxer, decoder and sample converter, and must succeed before
 * samples are read. A read takes samples from a buffer holding one converted frame; when that runs
 * dry, the decoder is asked for a frame and fed packets until one comes. nextFrame ties the buffer
 * to a file position: a forward jump decodes and discards, a backward one restarts from the
 * beginning.
 */
#include "manual/analysis/M4aAudioFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace quillo::manual
{
namespace
{
constexpr int ioBufferBytes = 32768;

// FFmpeg's read callback must report the end as an error code, not as 0 bytes, so a read that
// yields nothing becomes AVERROR_EOF.
int readFromStream (void* opaque, uint8_t* buffer, int size)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    const int n = stream->read (buffer, size);
    return n > 0 ? n : AVERROR_EOF;
}

// Returns the new absolute position, or -1 on failure. AVSEEK_SIZE is a question about the length
// and leaves the position alone.
int64_t seekInStream (void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    if ((whence & AVSEEK_SIZE) != 0)
        return stream->getTotalLength();
    // FFmpeg may OR this flag into whence; without removing it, the comparisons with the SEEK_
    // values would fail.
    whence &= ~AVSEEK_FORCE;
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target = stream->getPosition() + offset;
    else if (whence == SEEK_END)
        target = stream->getTotalLength() + offset;
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0)
        return -1;
    return stream->setPosition (target) ? target : -1;
}

class M4aReader final : public juce::AudioFormatReader
{
public:
    // The base class keeps the stream as `input` and deletes it in its destructor, which decides
    // how createReaderFor handles a failed open.
    explicit M4aReader (juce::InputStream* source) : juce::AudioFormatReader (source, "M4A file") {}

    ~M4aReader() override { close(); }

    // Any step may fail and return at once: what was built so far stays in the members, and
    // close() releases it from the destructor.
    bool open()
    {
        auto* ioBuffer = static_cast<unsigned char*> (av_malloc (ioBufferBytes));
        if (ioBuffer == nullptr)
            return false;
        io = avio_alloc_context (ioBuffer, ioBufferBytes, 0, input, &readFromStream, nullptr, &seekInStream);
        if (io == nullptr)
        {
            // The buffer has no other owner until the I/O context exists; afterwards close() frees
            // it through `io`.
            av_free (ioBuffer);
            return false;
        }
        container = avformat_alloc_context();
        if (container == nullptr)
            return false;
        container->pb = io;
        // With this flag avformat_close_input leaves `io` alone, so close() can free it
        // separately.
        container->flags |= AVFMT_FLAG_CUSTOM_IO;

        // Only the MPEG-4 demuxer may claim the file: other content under this name is damaged.
        const AVInputFormat* mp4 = av_find_input_format ("mov");
        if (avformat_open_input (&container, nullptr, mp4, nullptr) < 0)
            return false; // the context is freed by the failed open
        if (avformat_find_stream_info (container, nullptr) < 0)
            return false;

        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream (container, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex < 0 || decoder == nullptr)
            return false;
        auto* stream = container->streams[streamIndex];

        codec = avcodec_alloc_context3 (decoder);
        if (codec == nullptr || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
            return false;
        codec->thread_count = 1;
        if (avcodec_open2 (codec, decoder, nullptr) < 0)
            return false;
        if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)
            return false;

        // Layout and rate are the same on both sides and only the sample format changes, to planar
        // float. Sample counts therefore carry over unchanged, which the position counting in
        // readSamples relies on.
        if (swr_alloc_set_opts2 (&converter, &codec->ch_layout, AV_SAMPLE_FMT_FLTP, codec->sample_rate,
                                 &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0, nullptr)
                < 0
            || swr_init (converter) < 0)
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr)
            return false;

        sampleRate = codec->sample_rate;
        numChannels = (unsigned int) codec->ch_layout.nb_channels;
        bitsPerSample = 32;
        // Tells callers that the int pointers given to readSamples receive floats, hence the casts
        // there.
        usesFloatingPointData = true;

        // The stream's own duration is preferred, the container's is the fallback. With a time
        // base of 1/1000 and 44100 Hz, 2000 ticks become 88200 frames.
        juce::int64 frames = 0;
        if (stream->duration > 0)
            frames = av_rescale_q (stream->duration, stream->time_base, AVRational { 1, codec->sample_rate });
        else if (container->duration > 0)
            frames = av_rescale (container->duration, codec->sample_rate, AV_TIME_BASE);
        lengthInSamples = frames;
        noteFramesInFile (*stream);
        pending.assign (numChannels, {});
        return lengthInSamples > 0;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;
        // Only a backward request needs a restart; a forward one is reached by decoding and
        // skipping. With nextFrame at 1000, 1024 samples pending and a request for 1500, 500 are
        // skipped and up to 524 handed out.
        if (startSampleInFile < nextFrame && ! rewind())
            return false;

        int written = 0;
        while (written < numSamples)
        {
            const int available = (int) pending[0].size() - pendingRead;
            if (available > 0)
            {
                // Skip what lies before the requested start, then hand out what was asked.
                const juce::int64 wanted = startSampleInFile + written;
                if (nextFrame < wanted)
                {
                    const int skip = (int) std::min<juce::int64> (available, wanted - nextFrame);
                    pendingRead += skip;
                    nextFrame += skip;
                    continue;
                }
                const int n = std::min (available, numSamples - written);
                for (int ch = 0; ch < numDestChannels; ++ch)
                {
                    if (destChannels[ch] == nullptr)
                        continue;
                    auto* dest = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer + written;
                    // Destination channels beyond those in the file are filled with silence.
                    if (ch < (int) numChannels)
                        std::memcpy (dest, pending[(size_t) ch].data() + pendingRead, sizeof (float) * (size_t) n);
                    else
                        std::fill (dest, dest + n, 0.0f);
                }
                pendingRead += n;
                nextFrame += n;
                written += n;
                continue;
            }
            if (! decodeMore())
            {
                if (failed)
                    return false;
                // The stream ended: a cut-off file is reported, a short final frame is padded.
                const juce::int64 reached = startSampleInFile + written;
                // With a length of 100000, ending at 97000 is within the 4096 tolerance and gets
                // padded with zeros, while ending at 95000 fails the read.
                if (reached + M4aAudioFormat::endToleranceFrames < lengthInSamples)
                    return false;
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                    {
                        auto* dest = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer + written;
                        std::fill (dest, dest + (numSamples - written), 0.0f);
                    }
                return true;
            }
        }
        return true;
    }

private:
    // The container's index gives where each packet's bytes lie: a file cut short (its index
    // written first, its audio cut off) holds the packets before the first that runs past its
    // end. Their frames are noted for the import to check the length against.
    void noteFramesInFile (AVStream& stream)
    {
        const juce::int64 fileBytes = input->getTotalLength();
        const int entries = avformat_index_get_entries_count (&stream);
        if (fileBytes <= 0 || entries <= 0)
            return;
        const auto* first = avformat_index_get_entry (&stream, 0);
        for (int i = 0; i < entries; ++i)
        {
            const auto* entry = avformat_index_get_entry (&stream, i);
            if (entry != nullptr && first != nullptr && entry->pos + entry->size > fileBytes)
            {
                // Subtracting the first timestamp makes this a count from the start of the audio.
                // If packets last 1024 frames and the eleventh is the first to cross the end,
                // 10240 frames are held.
                const auto held = av_rescale_q (entry->timestamp - first->timestamp, stream.time_base,
                                                AVRational { 1, codec->sample_rate });
                metadataValues.set (M4aAudioFormat::framesInFileKey, juce::String ((juce::int64) std::max<int64_t> (0, held)));
                return;
            }
        }
    }

    bool rewind()
    {
        if (av_seek_frame (container, streamIndex, 0, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Drops frames decoded before the seek and lets a drained decoder accept packets again.
        // The two end flags must be cleared with it, or a read after the end would stop at once.
        avcodec_flush_buffers (codec);
        flushing = false;
        finished = false;
        for (auto& p : pending)
            p.clear();
        pendingRead = 0;
        nextFrame = 0;
        return true;
    }

    // Decodes until some samples are pending; false at the end of the stream or on an error.
    bool decodeMore()
    {
        for (auto& p : pending)
            p.clear();
        pendingRead = 0;
        while (! finished)
        {
            // Finished frames are collected before new input is sent. EAGAIN here means that the
            // decoder wants another packet.
            const int got = avcodec_receive_frame (codec, frame);
            if (got == 0)
            {
                const bool ok = appendFrame();
                av_frame_unref (frame);
                if (! ok)
                {
                    failed = true;
                    return false;
                }
                if (! pending[0].empty())
                    return true;
                continue;
            }
            if (got == AVERROR_EOF)
            {
                finished = true;
                break;
            }
            if (got != AVERROR (EAGAIN))
            {
                failed = true;
                return false;
            }
            if (flushing)
            {
                finished = true;
                break;
            }
            const int read = av_read_frame (container, packet);
            if (read < 0)
            {
                // End of input (or a broken tail): drain what the decoder still holds.
                flushing = true;
                // A null packet puts the decoder into draining: the following receives return its
                // remaining frames and then AVERROR_EOF.
                avcodec_send_packet (codec, nullptr);
                continue;
            }
            if (packet->stream_index == streamIndex)
            {
                const int sent = avcodec_send_packet (codec, packet);
                // A packet with invalid data does not end decoding; the loop goes on with the next
                // one.
                if (sent < 0 && sent != AVERROR (EAGAIN) && sent != AVERROR_INVALIDDATA)
                {
                    av_packet_unref (packet);
                    failed = true;
                    return false;
                }
            }
            av_packet_unref (packet);
        }
        return false;
    }

    // Writes from the start of `pending`, so it relies on decodeMore having emptied the buffer.
    // The vectors are sized to the converter's upper bound first and then cut to the count it
    // really produced.
    bool appendFrame()
    {
        const int count = frame->nb_samples;
        if (count <= 0)
            return true;
        const int capacity = swr_get_out_samples (converter, count);
        if (capacity <= 0)
            return false;
        std::vector<uint8_t*> outs (numChannels);
        for (unsigned int ch = 0; ch < numChannels; ++ch)
        {
            pending[ch].resize ((size_t) capacity);
            outs[ch] = reinterpret_cast<uint8_t*> (pending[ch].data());
        }
        // extended_data lists the planes of every channel, while the frame's fixed data array
        // holds just eight.
        const int converted = swr_convert (converter, outs.data(), capacity,
                                           const_cast<const uint8_t**> (frame->extended_data), count);
        if (converted < 0)
            return false;
        for (auto& p : pending)
            p.resize ((size_t) converted);
        return true;
    }

    // The demuxer reads through `io`, so the container is closed before it. The calls accept null
    // members, which makes this work after a half-finished open.
    void close()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        swr_free (&converter);
        avcodec_free_context (&codec);
        if (container != nullptr)
            avformat_close_input (&container);
        if (io != nullptr)
        {
            // FFmpeg may have replaced the buffer allocated in open(), so the pointer is taken
            // from the context.
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    AVIOContext* io = nullptr;
    AVFormatContext* container = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool flushing = false;
    bool finished = false;
    // Lets readSamples tell a decoding error from the normal end, since decodeMore returns false
    // for both.
    bool failed = false;

    std::vector<std::vector<float>> pending;
    // Samples of `pending` already handed out or skipped, the same for all channels.
    int pendingRead = 0;
    juce::int64 nextFrame = 0; // file position of pending[pendingRead]
};
} // namespace

// The log level is global, so it applies to other users of the same FFmpeg library in the process
// too.
M4aAudioFormat::M4aAudioFormat() : juce::AudioFormat ("M4A file", ".m4a")
{
    // Damaged files would otherwise print decoder complaints on the host's console.
    av_log_set_level (AV_LOG_QUIET);
}

juce::AudioFormatReader* M4aAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    auto reader = std::make_unique<M4aReader> (source);
    if (reader->open())
        return reader.release();
    // The reader's destructor would delete the stream; clearing `input` leaves it with the caller,
    // who asked to keep it.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}
} // namespace quillo::manual
