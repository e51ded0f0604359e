#pragma once

#include "manual/analysis/KeyDetection.h"
#include "manual/session/BackgroundJob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <vector>

// The scale finder's work behind its panel: the key-detection jobs, the state the panel's
// buttons act on, and the actions themselves, so that the panel only draws and forwards.
namespace quillo::ui
{
using KeyDetectionJob = manual::BackgroundJob<manual::key::Result>;
using SharedFrames = std::shared_ptr<const std::vector<manual::AnalysisFrame>>;

// The fixed parameter block the scale finder hands to the key detector.
const manual::key::KeyDetectionParams& scaleFinderKeyParams();

// The detection over frames of `hopSeconds` each. It reports its progress and returns an
// empty result as soon as the callback asks it to stop, so that deleting a job (by "Clear",
// hiding the panel or closing the editor) never holds the message thread for long.
KeyDetectionJob::WorkFunction keyDetectionWork (SharedFrames frames, double hopSeconds);

// A job named "Scale Finder live" or "Scale Finder", not yet started. Message thread.
std::unique_ptr<KeyDetectionJob> makeKeyDetectionJob (const juce::String& name, SharedFrames frames, double hopSeconds);

struct ScaleMatch
{
    int32_t root = 0;     // pitch class 0..11
    int32_t scaleRow = 0; // row of scaleTemplates
    float score = 0.0f;
};

// What the scale finder panel holds between frames. Message thread only.
struct ScaleFinderState
{
    uint16_t noteMask = 0;
    std::shared_ptr<const manual::key::Result> result;
    std::vector<manual::AnalysisFrame> frames;
    double lastHopSeconds = 0.0;
    double singingSeconds = 0.0;
    std::unique_ptr<KeyDetectionJob> finalJob;
    std::unique_ptr<KeyDetectionJob> liveJob;
    int32_t shownKey = -1;
    int32_t candidateKey = -1;
    int32_t candidateRepeats = 0;
    int32_t keyChanges = 0;
    double nextLiveJobSeconds = 2.0;
    std::array<ScaleMatch, 8> matches {};
    int32_t matchCount = 0;
    int32_t selectedMatch = -1;

    // Seconds of audio the collected frames span.
    double collectedSeconds() const { return (double) frames.size() * lastHopSeconds; }

    // Refills the match list from the detection result or, without one, from the note mask,
    // and selects the first match (-1 when there is none).
    void refreshMatches();

    // The buttons.
    void selectMatch (int index);
    void setNote (int pitchClass, bool on);
    // Writes the selected match's key and scale; false (and nothing written) without a valid
    // selection. The panel hides itself on true.
    bool setToPlugin (juce::AudioProcessorValueTreeState& tree) const;
    // "Clear": everything but listening starts over; both jobs are deleted.
    void clear();

    // Drops both jobs and the decision, ready for a new listening run.
    void resetDecision();

    // While listening: starts a live job on a copy of the frames once they reach the next
    // live-job time and none is in flight. True when one was started.
    bool startLiveJobIfDue();
    // Stopping with finish: the frames move into the final job, which starts.
    void startFinalJob();
};
} // namespace quillo::ui
