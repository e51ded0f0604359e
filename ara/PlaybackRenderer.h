#pragma once

#include "ara/ARAPlaybackRenderer.h"
#include "core/dsp/CorrectionParams.h"
#include "manual/render/ManualPlayback.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <memory>

namespace quillo::ara
{
class DocumentController;

// Plays the playback regions the host assigned to this plug-in instance: each region through the
// session of its audio modification, at the region's place on the host timeline, mixed into the
// output. It never waits on the audio thread; for offline renders it offers a wait until every
// region's session has a render at the host's rate.
class PlaybackRenderer : public ARAPlaybackRenderer
{
public:
    explicit PlaybackRenderer (DocumentController& controller);
    ~PlaybackRenderer() override = default;

    // Not while the host renders.
    void prepareToPlay (double rate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime = AlwaysNonRealtime::no) override;
    void releaseResources() override;

    // audio thread: fills the block and returns true; false only when the host is changing the
    // document, and then `out` is left as it was. Null liveParams refine nothing live;
    // playEdited false plays every region's unedited take.
    bool renderBlock (float* const* out, int numChannels, int numSamples, int64_t hostStart, bool isPlaying,
                      const quillo::dsp::CorrectionParams* liveParams, bool playEdited);

    // The thread that renders offline (it may be the message thread, whose timer and polls it
    // then runs itself): true once every region can play at the prepared rate, false after the
    // time-out, when every session that was not ready is told its offline render may miss edits.
    bool waitUntilReady (double timeoutMs);

    double getSampleRate() const noexcept { return sampleRate; }

protected:
    // The region list changes only while the document is held for writing, from before the
    // change until after it, so that the audio thread never sees it half-changed.
    void willAddPlaybackRegion (ARAPlaybackRegion* region) override;
    void didAddPlaybackRegion (ARAPlaybackRegion* region) override;
    void willRemovePlaybackRegion (ARAPlaybackRegion* region) override;
    void didRemovePlaybackRegion (ARAPlaybackRegion* region) override;

private:
    DocumentController& controller;
    std::map<ARAPlaybackRegion*, std::shared_ptr<manual::ManualPlayback::Refinement>> refinements;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> scratch;
};
} // namespace quillo::ara
