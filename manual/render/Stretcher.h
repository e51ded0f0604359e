#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace quillo::manual
{
// The phase-vocoder time and pitch stretcher of the Manual-mode renders, in the streaming form
// the renders drive: seek with inputLatency() frames of pre-roll, then each process call takes
// any number of input frames and gives any number of output frames, the ratio of the two being
// the local stretch. Output trails by outputLatency() frames: the output frame that
// outputLatency() frames after a seek is the first pre-roll frame. A call with no input (or far fewer inputs than outputs, beyond a
// 16-fold stretch) holds still: the missing output is silence and the stream resumes where it
// stood, so later output stays aligned with the input.
//
// One instance belongs to one render thread.
class Stretcher
{
public:
    Stretcher();
    ~Stretcher();

    // Blocks of 0.12 s and intervals of 0.03 s: pitch-shifted segments and polyphonic notes.
    void presetDefault (int numChannels, double sampleRate);
    // Shorter blocks for the note-timing stretches (block and interval in samples).
    void configure (int numChannels, int blockSamples, int intervalSamples, double sampleRate);

    void setTransposeSemitones (double semitones);
    void reset();

    int inputLatency() const { return inputLatencyFrames; }
    int outputLatency() const { return outputLatencyFrames; }

    // Starts the stream at the first of `count` pre-roll frames (normally inputLatency()).
    void seek (const float* const* input, int count, double playbackRate);
    void process (const float* const* input, int inputCount, float* const* output, int outputCount);

    int numChannels() const { return channels; }

private:
    void build (int numChannels, double sampleRate, bool shortWindow);
    void feedPending (int64_t beyond = 0);
    void drain();
    double ratioAt (int64_t position) const;

    // The stretch the caller asked for over a stretch of input, from `start` on.
    struct Segment
    {
        int64_t start = 0;
        double ratio = 1.0; // output frames per input frame
    };

    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    int channels = 1;
    double rate = 44100.0;
    double pitchScale = 1.0;
    int inputLatencyFrames = 0;
    int outputLatencyFrames = 0;
    int startPad = 0;
    int dropRemaining = 0; // leading output frames of the engine that precede the stream
    double owedFrames = 0.0;
    int ratioLag = 0;       // how far behind the newest input the engine applies its ratio
    int64_t callerFed = 0;  // input frames given since the seek, pre-roll included
    int64_t engineFed = 0;  // of these, the frames handed to the engine
    std::vector<Segment> schedule;
    std::vector<std::vector<float>> pending; // input given but not yet handed to the engine
    size_t pendingRead = 0;
    int64_t knownEnd = 0; // input frames whose stretch the caller has told

    // Per call, how many of its output frames are stream and how many are hold silence.
    struct Delivery
    {
        int real = 0;
        int silent = 0;
    };
    std::vector<Delivery> deliveries;
    size_t deliveryRead = 0;
    size_t skipDebt = 0; // stream frames owed but handed out as silence
    std::vector<std::vector<float>> queue; // engine output not yet handed out, per channel
    size_t queueRead = 0;
    std::vector<std::vector<float>> scratch;
    std::vector<const float*> inputPointers;
    std::vector<float*> scratchPointers;
};
} // namespace quillo::manual
