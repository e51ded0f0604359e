#pragma once

#include "core/dsp/CorrectionParams.h"
#include "manual/analysis/AlgorithmKind.h"
#include "manual/render/ManualPlayback.h"
#include "manual/session/EmbeddedAudio.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

namespace quillo::manual
{
// The Manual-mode controller that the processor, the ARA side and the views call.
class ManualSession : private juce::Timer
{
public:
    ManualSession();
    ~ManualSession() override;

    // audio thread: the processing rate; the rest of the change runs on the message thread.
    void setProcessingRate (double rate);
    double processingRate() const { return processingRateHz.load(); }

    void poll(); // message thread, every 50 ms

    // audio thread: feeds an armed scan recording; the block is not changed.
    void captureBlock (const float* const* channels, int numChannels, int numSamples, int64_t hostPosition,
                       double sampleRate, bool rolling, bool positionKnown, bool offline);

    juce::ValueTree stateForHost();                // any thread
    void restoreFromHost (const juce::ValueTree&); // any thread

    EmbeddedAudio embeddedAudio() const;           // any thread
    void setEmbeddedAudio (EmbeddedAudio record);  // any thread

    // Posts a step to the message thread that is dropped when the session has gone.
    void onMessageThreadLater (std::function<void (ManualSession&)> step);

    // The session's state tree, built from what it holds now; message thread.
    juce::ValueTree saveState() const;
    void applyState (const juce::ValueTree& tree); // message thread

    bool isBoundToARA() const { return boundToARA; }
    void markBoundToARA();

    std::atomic<bool> active { false };
    bool liveAutoTune = true;

    // Written by the processor on the audio thread every block.
    quillo::dsp::CorrectionParams liveParams;
    bool liveRefine = false;

    std::atomic<bool> ready { false };
    std::atomic<bool> busy { false };
    std::atomic<bool> offlineWarning { false };
    std::atomic<bool> playOriginal { false };

    std::atomic<double> timelineStartSeconds { 0.0 };
    std::atomic<double> takeDurationSeconds { 0.0 };
    std::atomic<double> placementOverrideStart { -1.0 };
    std::atomic<double> placementOverrideDuration { 0.0 };

    ManualPlayback playback;
    AlgorithmKind defaultAlgorithm = AlgorithmKind::automatic;

    // the rate of the snapshot the playback holds, 0 when there is none.
    double snapshotRate() const { return playback.currentRate.load(); }
    bool hasSource() const { return false; }

private:
    void timerCallback() override { poll(); }
    void updateBusyAndReady();

    bool boundToARA = false;
    std::atomic<double> processingRateHz { 0.0 };
    double preparedRate = 0.0;

    mutable std::mutex mutex;
    juce::ValueTree cachedHostTree;
    int pendingRestores = 0;
    EmbeddedAudio embedded;

    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);
};
} // namespace quillo::manual
