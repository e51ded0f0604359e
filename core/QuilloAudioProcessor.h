#pragma once

#include "ara/PlaybackRenderer.h"
#include "ara/ProcessorExtension.h"
#include "core/CompareSlots.h"
#include "core/Parameters.h"
#include "core/PlayHeadConvention.h"
#include "core/PresetStore.h"
#include "core/StateBlock.h"
#include "core/TempoLearner.h"
#include "core/dsp/CorrectionParams.h"
#include "core/dsp/CubicShifter.h"
#include "core/dsp/PitchCorrector.h"
#include "core/dsp/PitchDetector.h"
#include "core/dsp/SincShifter.h"
#include "core/dsp/VocalEnhancer.h"
#include "core/dsp/VocalRangeClassifier.h"
#include "host/FLStudioBridge.h"
#include "manual/session/ManualSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Written once per block by the audio thread; readers retry on an odd or changed counter.
// The fields are atomics, stored and loaded relaxed: the counter orders them, and a reader
// that overlaps a write reads torn values it then throws away, never a data race.
struct TransportSnapshot
{
    std::atomic<int32_t> sequence { 0 };
    std::atomic<double> positionSeconds { 0.0 };
    std::atomic<double> wallClockMs { 0.0 };
    std::atomic<double> blockSeconds { 0.0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> offline { false };
    bool written = false; // audio thread only
};

struct TempoSnapshot
{
    std::atomic<int32_t> sequence { 0 };
    std::atomic<double> positionSeconds { 0.0 };
    std::atomic<double> ppq { 0.0 };
    std::atomic<double> bpm { 0.0 };
    std::atomic<double> barStartPpq { 0.0 };
    std::atomic<int32_t> numerator { 4 };
    std::atomic<int32_t> denominator { 4 };
};

// One detector frame for the scale finder.
struct ScaleFinderRawFrame
{
    float pitch = 0.0f;
    float confidence = 0.0f;
    float hopSeconds = 0.0f;
    bool voiced = false;
};

struct PitchHistoryFifo
{
    static constexpr int capacity = 4096;
    juce::AbstractFifo fifo { capacity };
    std::array<ScaleFinderRawFrame, capacity> frames {};
};

class QuilloAudioProcessor : public juce::AudioProcessor,
                             public quillo::ara::ProcessorExtension
{
public:
    QuilloAudioProcessor();
    ~QuilloAudioProcessor() override;

    const juce::String getName() const override { return "Tessivo"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override; // audio thread
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override { return index == 0 ? "Current State" : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;          // message thread
    void setStateInformation (const void* data, int sizeInBytes) override;   // message thread
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static quillo::ara::ProcessorExtension* getARAExtension (QuilloAudioProcessor* processor)
    {
        return processor != nullptr ? static_cast<quillo::ara::ProcessorExtension*> (processor) : nullptr;
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    quillo::dsp::CorrectionParams correctionParams() const; // any thread

    void resetDsp();                 // audio thread or while no block runs
    void pollTempoSnapshot();        // message thread
    std::shared_ptr<quillo::host::FLStudioBridge> getFLStudioBridge(); // message thread

    // message thread: appends the scale finder's waiting frames.
    void popScaleFinderFrames (std::vector<ScaleFinderRawFrame>& out);

    // How long an offline render waits for the Manual audio before it goes on without it
    // (30 s); tests shorten it. Message thread, while no block runs.
    static constexpr double defaultOfflineWaitMs = 30000.0;
    void setOfflineWaitLimitMs (double ms) { offlineWaitLimitMs = ms; }
    double getOfflineWaitLimitMs() const { return offlineWaitLimitMs; }

    // The latency the host was last told, in samples.
    int reportedHostLatency() const { return getLatencySamples(); }

    // Which timeline place the host's play-head position names, found from the host when the
    // processor is made; tests set it to play the part of either kind of host. Message thread,
    // while no block runs.
    void setPlayHeadConvention (quillo::PlayHeadConvention convention) { playHeadConvention = convention; }
    quillo::PlayHeadConvention getPlayHeadConvention() const { return playHeadConvention; }

    class TempoWatch : public juce::Timer
    {
    public:
        explicit TempoWatch (QuilloAudioProcessor& p) : processor (p) {}
        ~TempoWatch() override = default;
        void timerCallback() override;

    private:
        QuilloAudioProcessor& processor;
    };

    std::atomic<bool> transportRolling { false };
    std::atomic<double> hostBpm { 0.0 };
    std::atomic<int32_t> timeSigNumerator { 4 }, timeSigDenominator { 4 };
    std::atomic<bool> scaleFinderCapture { false };
    std::atomic<int32_t> autoRangeType { 1 };
    std::atomic<int32_t> autoRangeStatus { 0 };
    TempoLearner tempoLearner;

private:
    void didBindToARA() override;
    void applyPendingLatency(); // message thread

    // The block's work (audio thread).
    void processChunk (float* const* channels, int channelCount, int start, int n);
    void detectAndCorrect (float* const* channels, int channelCount, int start, int n, float* const* liveOut,
                           bool writeOutput);
    void processFrame (int u, int v, bool autoRange);
    void switchEnginePath();
    void readPlayHead (int numSamples, bool& playing, bool& rolling, bool offline);
    void waitForManualAudio();
    void applyRangeType (int type);
    int rangeTypeFromParameter() const;

    int32_t lastTempoSequence = 0;
    TempoWatch tempoWatch { *this };
    PitchHistoryFifo pitchHistoryFifo;
    std::shared_ptr<quillo::host::FLStudioBridge> flStudioBridge;

public:
    TransportSnapshot transportSnapshot;
    TempoSnapshot tempoSnapshot;
    juce::AudioProcessorValueTreeState parameters;

private:
    struct RawParameters
    {
        std::atomic<float>* inputGain = nullptr;
        std::atomic<float>* outputGain = nullptr;
        std::atomic<float>* dryWet = nullptr;
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* key = nullptr;
        std::atomic<float>* scale = nullptr;
        std::atomic<float>* customScaleMask = nullptr;
        std::atomic<float>* retuneSpeed = nullptr;
        std::atomic<float>* humanize = nullptr;
        std::atomic<float>* correctionAmount = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* vocalRange = nullptr;
        std::atomic<float>* autoVocalRange = nullptr;
        std::atomic<float>* formantShift = nullptr;
        std::atomic<float>* formantPreserve = nullptr;
        std::atomic<float>* smoothing = nullptr;
        std::atomic<float>* tuningA4 = nullptr;
        std::atomic<float>* flexAmount = nullptr;
        std::atomic<float>* reconstructedCorrection = nullptr;
        std::atomic<float>* sharpNoteJumps = nullptr;
        std::atomic<float>* ultraRetune = nullptr;
        std::atomic<float>* godMode = nullptr;
        std::atomic<float>* liveMode = nullptr;
    } raw;

    static float load (const std::atomic<float>* p) { return p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f; }
    static float gainFromDb (float db) { return db <= -100.0f ? 0.0f : std::pow (10.0f, db * 0.05f); }

    juce::SmoothedValue<float> inputGainSmoother, outputGainSmoother, dryWetSmoother, bypassSmoother;
    PitchDetector detector;
    VocalRangeClassifier rangeClassifier;
    bool analysisEnabled = false;
    double hostSeconds = 0.0, expectedNextSeconds = 0.0;
    bool hasHostTime = false, prevHasHostTime = false, prevRolling = false;
    double prevHostSeconds = 0.0;
    double inputSumSquares = 0.0, outputSumSquares = 0.0;
    float inputBlockPeak = 0.0f, outputBlockPeak = 0.0f;
    PitchCorrector corrector;
    juce::AudioBuffer<float> detectorFeed;

public:
    // Live analysis, written by the audio thread once per detector frame (levels once per
    // sub-block and per block) and read by the editor. A changed `analysisVersion` means
    // a new frame; readers do not guard against fields of two frames.
    std::atomic<float> liveHz { 0.0f };
    std::atomic<float> liveMidi { 0.0f };
    std::atomic<float> liveTargetPitch { 0.0f };
    std::atomic<float> liveCents { 0.0f };
    std::atomic<float> liveClarity { 0.0f };
    std::atomic<float> liveRatio { 1.0f };
    std::atomic<int32_t> liveVoiced { 0 };
    std::atomic<float> inputRms { 0.0f }, outputRms { 0.0f };
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f }; // largest magnitude of the same samples
    std::atomic<bool> inputClip { false }, outputClip { false }; // latches: the reader exchanges them with false
    std::atomic<float> liveRelativeMidi { 0.0f };
    std::atomic<int32_t> liveTargetNote { -1 };
    std::atomic<int32_t> analysisVersion { 0 };
    std::atomic<float> cpuLoad { 0.0f };

    // any thread: the latency of the engine path in use, and the one waiting for the host.
    int engineLatency() const { return reportedLatency; }
    int pendingHostLatency() const { return pendingLatency.load(); }
    bool isLiveModeActive() const { return liveModeActive; }

    PresetStore presetStore;
    CompareSlots compareSlots;
    quillo::StateNotice stateNotice; // what the last state save or restore could not do

private:
    // The XML of states that were refused because it does not parse, as it came: the user's
    // settings and edits may be in it, so every save carries it on (any thread, under the lock).
    std::mutex unreadStatesMutex;
    std::vector<std::shared_ptr<const juce::MemoryBlock>> unreadStates;

    juce::AudioProcessLoadMeasurer loadMeasurer;
    SincShifter sincShifter;
    VocalEnhancer enhancer;
    CubicShifter cubicShifter;
    bool liveModeActive = false;
    std::mutex latencyMutex;
    int32_t shifterLatency = 0;
    std::atomic<int32_t> pendingLatency { 0 };
    int32_t liveFadeState = 0, liveFadePosition = 0, liveFadeLength = 1;
    bool liveModeWanted = false; // this block's wish, read when a fade-out has ended

public:
    quillo::manual::ManualSession session;

private:
    juce::SmoothedValue<float> manualMix;
    bool offlineWaitGaveUp = false, araWaitGaveUp = false;
    double offlineWaitLimitMs = defaultOfflineWaitMs;
    quillo::PlayHeadConvention playHeadConvention = quillo::PlayHeadConvention::inputPlace;
    juce::AudioBuffer<float> manualBuffer;
    int64_t hostSamplePosition = 0;
    bool rollingWithTime = false;
    int64_t samplesProcessed = 0;
    float lastPeriodSamples = 0.0f;
    bool prevHolding = false;
    int64_t holdStart = 0;
    bool dominantFeed = false;
    int32_t dominantChannel = 0;
    double channelEnergy[2] {};
    double monoEnergy = 0.0;
    int32_t energyCount = 0;
    juce::AudioBuffer<float> dryDelay;
    std::vector<float> gainDelay;
    int32_t dryDelayLength = 1, dryDelayIndex = 0;
    juce::AudioBuffer<float> dryBlock;
    std::vector<float> dryGainBlock;
    int32_t reportedLatency = 0;
    int32_t maxBlock = 0;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilloAudioProcessor)
};
