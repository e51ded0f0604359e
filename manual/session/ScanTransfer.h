#pragma once

#include "manual/session/ManualSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace quillo::manual
{
// The scan recorder: the audio thread pushes the captured blocks into a lock-free ring and the
// "Tessivo transfer" thread writes them into a stereo 32-bit WAV file.
class ManualSession::Transfer : public juce::Thread
{
public:
    static constexpr int ringFrames = 131072;

    Transfer (juce::File recording, double rate); // message thread
    ~Transfer() override;                         // message thread: stopAndClose first

    // audio thread: copies frames offset..offset + count - 1 of both channels into the ring;
    // false when the whole block does not fit or a write has failed.
    bool pushAudio (const float* const* twoChannels, int count, int offset);

    // message thread: the thread drains the ring and ends, then the file is completed and closed.
    void stopAndClose();

    // Sets the reason capture ended unless one is set already. Any thread.
    bool stopWith (int32_t reason)
    {
        int32_t expected = 0;
        return stopReason.compare_exchange_strong (expected, reason);
    }

    // Members, in the order they are built.
    juce::File file;
    double sampleRate = 0.0;
    juce::AbstractFifo fifo { ringFrames };
    juce::AudioBuffer<float> ring { 2, ringFrames };
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::atomic<int64_t> captured { 0 };
    std::atomic<int64_t> captureStart { 0 };
    std::atomic<bool> writeFailed { false };
    bool cancelled = false;
    int64_t nextExpected = 0; // audio thread
    bool isScan = false;
    ScanRegion region;
    int64_t regionStartSample = 0, regionEndSample = 0;
    std::atomic<int32_t> state { 1 }; // 1 waiting for play, 2 capturing
    std::atomic<int32_t> stopReason { 0 };
    std::vector<float> peaks;
    int32_t samplesPerPeak = 1;
    int32_t peakCounter = 0;  // audio thread
    float peakRunning = 0.0f; // audio thread
    std::atomic<int32_t> peakCount { 0 };

    // Tests replace the WAV writer (a slow disk, a failing one); null restores the real one.
    using WriterFactory = std::function<std::unique_ptr<juce::AudioFormatWriter> (juce::OutputStream*, double rate)>;
    static void setWriterFactoryForTesting (WriterFactory factory);
    static std::unique_ptr<juce::AudioFormatWriter> makeWriter (juce::OutputStream* stream, double rate);

private:
    void run() override; // the recorder thread
};
} // namespace quillo::manual
