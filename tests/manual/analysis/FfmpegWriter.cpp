/*
 * Encodes planar float audio into a compressed file through FFmpeg, with the container format and
 * the encoder chosen by name, and returns an empty string on success or a short error text.
 * Outside Windows, one call sets up muxer and encoder, writes the header, sends the samples frame
 * by frame, flushes and writes the trailer. Encoder owns the FFmpeg objects, so each early return
 * releases them. On Windows the function only returns an error text.
 */
#include "FfmpegWriter.h"

#if JUCE_WINDOWS
// The Windows build reads MP3 and M4A through Windows Media and has no FFmpeg to write them.
namespace testfiles
{
juce::String encodeWithFfmpeg (const juce::File&, const char*, const char*, const std::vector<std::vector<float>>&, int, int, bool)
{
    return "FFmpeg is not part of the Windows build";
}
} // namespace testfiles
#else

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace testfiles
{
namespace
{
struct Encoder
{
    AVFormatContext* container = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~Encoder()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        if (container != nullptr)
        {
            // The file handle hangs on the container, so it has to be closed before the container
            // is freed. The handle is null if setup failed before the file was opened.
            if (container->pb != nullptr)
                avio_closep (&container->pb);
            avformat_free_context (container);
        }
    }

    bool drain()
    {
        for (;;)
        {
            const int r = avcodec_receive_packet (codec, packet);
            // Neither code is an error: EAGAIN means the encoder wants more input, and EOF means
            // it has been flushed completely.
            if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            // Packets are timed in samples, but the muxer may pick another time base when the
            // header is written. With 1/1000, sample 1152 at 48000 Hz becomes 24.
            av_packet_rescale_ts (packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame (container, packet) < 0)
                return false;
        }
    }
};

// Prefers planar float, then planar 16-bit, the two layouts the encode loop can fill. Any other
// format is returned as it is and refused there.
AVSampleFormat pickFormat (const AVCodec* codec)
{
    if (codec->sample_fmts == nullptr)
        return AV_SAMPLE_FMT_FLTP;
    for (const auto* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP)
            return *f;
    for (const auto* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16P)
            return *f;
    return codec->sample_fmts[0];
}
} // namespace

juce::String encodeWithFfmpeg (const juce::File& file, const char* muxer, const char* encoderName,
                               const std::vector<std::vector<float>>& channels, int sampleRate, int bitRate,
                               bool indexFirst)
{
    Encoder e;
    const auto path = file.getFullPathName().toStdString();
    if (avformat_alloc_output_context2 (&e.container, nullptr, muxer, path.c_str()) < 0 || e.container == nullptr)
        return "no muxer";
    const AVCodec* codec = avcodec_find_encoder_by_name (encoderName);
    if (codec == nullptr)
        return juce::String ("no encoder ") + encoderName;
    e.stream = avformat_new_stream (e.container, nullptr);
    e.codec = avcodec_alloc_context3 (codec);
    if (e.stream == nullptr || e.codec == nullptr)
        return "no stream";
    const int numChannels = (int) channels.size();
    e.codec->sample_rate = sampleRate;
    av_channel_layout_default (&e.codec->ch_layout, numChannels);
    e.codec->bit_rate = bitRate;
    e.codec->sample_fmt = pickFormat (codec);
    e.codec->time_base = AVRational { 1, sampleRate };
    // Such containers keep the codec's setup data in the file header. The flag must be set before
    // the encoder is opened.
    if ((e.container->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2 (e.codec, codec, nullptr) < 0)
        return "encoder would not open";
    // Copied after opening, when the encoder has filled in its setup data.
    if (avcodec_parameters_from_context (e.stream->codecpar, e.codec) < 0)
        return "no parameters";
    e.stream->time_base = e.codec->time_base;
    if (avio_open (&e.container->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return "cannot write file";
    AVDictionary* options = nullptr;
    if (indexFirst)
        av_dict_set (&options, "movflags", "faststart", 0);
    const int written = avformat_write_header (e.container, &options);
    // Writing the header leaves unused options in the dictionary, so it is freed whether or not
    // that worked.
    av_dict_free (&options);
    if (written < 0)
        return "no header";

    // An encoder that takes any frame length reports 0. With 1152, a take of 3000 samples goes in
    // as 1152, 1152 and 696.
    const int frameSize = e.codec->frame_size > 0 ? e.codec->frame_size : 1152;
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    // The first channel sets the length, so the others must be at least as long.
    const int64_t total = channels.empty() ? 0 : (int64_t) channels[0].size();
    for (int64_t position = 0; position < total; position += frameSize)
    {
        const int n = (int) std::min<int64_t> (frameSize, total - position);
        // The encoder may still hold the last buffer, so each round drops its reference and gets a
        // new one. Format, length and layout must be set before that.
        av_frame_unref (e.frame);
        e.frame->nb_samples = n;
        e.frame->format = e.codec->sample_fmt;
        e.frame->sample_rate = sampleRate;
        av_channel_layout_copy (&e.frame->ch_layout, &e.codec->ch_layout);
        if (av_frame_get_buffer (e.frame, 0) < 0)
            return "no frame";
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* src = channels[(size_t) ch].data() + position;
            if (e.codec->sample_fmt == AV_SAMPLE_FMT_FLTP)
                std::memcpy (e.frame->data[ch], src, sizeof (float) * (size_t) n);
            else if (e.codec->sample_fmt == AV_SAMPLE_FMT_S16P)
                for (int i = 0; i < n; ++i)
                    reinterpret_cast<int16_t*> (e.frame->data[ch])[i] =
                        (int16_t) std::lround (std::max (-1.0f, std::min (1.0f, src[i])) * 32767.0f);
            else
                return "unexpected sample format";
        }
        // The time base is one sample, so the position is the timestamp.
        e.frame->pts = position;
        if (avcodec_send_frame (e.codec, e.frame) < 0 || ! e.drain())
            return "encode failed";
    }
    // A null frame ends the input and makes the encoder release the packets it still holds.
    if (avcodec_send_frame (e.codec, nullptr) < 0 || ! e.drain())
        return "flush failed";
    if (av_write_trailer (e.container) < 0)
        return "no trailer";
    return {};
}
} // namespace testfiles
#endif
