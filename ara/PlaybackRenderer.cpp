/*
 * Renders each region's session into `scratch` and adds it to the output, in pieces no longer than
 * that buffer. prepareToPlay sets the rate, the scratch size and one refinement per region; until
 * it has run, renderBlock gives silence. The will and did hooks hold the document's write lock
 * around a change of regions, while renderBlock and waitUntilReady only try for the read side.
 */
#include "ara/PlaybackRenderer.h"

#include "ara/AudioModification.h"
#include "ara/DocumentController.h"

#include <cmath>

namespace quillo::ara
{
namespace
{
bool readyForRate (const manual::ManualSession& session, double rate)
{
    if (! session.ready.load())
        return true; // nothing will come to wait for
    // The tolerance is relative: at 48000 Hz the rates may differ by 0.048 Hz. The test for a
    // positive current rate matters when `rate` is still 0, where two zeros would otherwise match.
    const double current = session.playback.currentRate.load();
    return ! session.busy.load() && current > 0.0 && std::abs (current - rate) <= rate * 1.0e-6;
}

manual::ManualSession& sessionOf (const ARAPlaybackRegion* region)
{
    return static_cast<AudioModification*> (region->getAudioModification())->session;
}
} // namespace

PlaybackRenderer::PlaybackRenderer (DocumentController& c) : ARAPlaybackRenderer (c), controller (c) {}

void PlaybackRenderer::prepareToPlay (double rate, int maximumSamplesPerBlock, int numChannels,
                                      juce::AudioProcessor::ProcessingPrecision, AlwaysNonRealtime)
{
    sampleRate = rate;
    refinements.clear();
    // Made here for all regions, so that the audio thread only has to look them up.
    for (auto* region : getPlaybackRegions())
        refinements[region] = manual::ManualPlayback::prepareRefinement (rate);

    // At least one channel and one frame, because renderBlock takes an empty scratch buffer to
    // mean that nothing is prepared.
    const int channels = std::max (1, numChannels);
    const int frames = std::max (1, maximumSamplesPerBlock);
    if (scratch.getNumChannels() != channels || scratch.getNumSamples() != frames)
        scratch.setSize (channels, frames, false, true, true);

    controller.setPlaybackRate (rate);
}

void PlaybackRenderer::releaseResources()
{
    if (scratch.getNumChannels() > 0 || scratch.getNumSamples() > 0)
        scratch = juce::AudioBuffer<float>(); // gives the memory back
}

// The lock belongs to the calling thread and is released in didAddPlaybackRegion, so the two calls
// must come as a pair on one thread.
void PlaybackRenderer::willAddPlaybackRegion (ARAPlaybackRegion*) { controller.getDocumentLock().enterWrite(); }

void PlaybackRenderer::didAddPlaybackRegion (ARAPlaybackRegion* region)
{
    // Before the first prepareToPlay the rate is 0 and no refinement can be made; prepareToPlay
    // then makes it.
    if (sampleRate > 0.0)
        refinements[region] = manual::ManualPlayback::prepareRefinement (sampleRate);
    controller.getDocumentLock().exitWrite();
}

void PlaybackRenderer::willRemovePlaybackRegion (ARAPlaybackRegion*) { controller.getDocumentLock().enterWrite(); }

void PlaybackRenderer::didRemovePlaybackRegion (ARAPlaybackRegion* region)
{
    // Erased while the write lock is still held, so renderBlock cannot be using the refinement as
    // it goes.
    refinements.erase (region);
    controller.getDocumentLock().exitWrite();
}

bool PlaybackRenderer::renderBlock (float* const* out, int numChannels, int numSamples, int64_t hostStart,
                                    bool isPlaying, const quillo::dsp::CorrectionParams* liveParams, bool playEdited)
{
    // Tested before the lock, so a stopped transport gets silence even while the document is being
    // changed.
    if (! isPlaying || numChannels > scratch.getNumChannels() || scratch.getNumSamples() == 0)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (out[c], numSamples);
        return true;
    }

    const ScopedDocumentTryRead lock (controller.getDocumentLock());
    if (! lock.isLocked())
        return false; // the host is editing the document

    // Cleared only once the lock is held, because a false return promises an untouched `out`.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::clear (out[c], numSamples);

    const int length = scratch.getNumSamples();
    float* const* channels = scratch.getArrayOfWritePointers();
    // A block longer than the scratch buffer is played in pieces: 1200 samples with a scratch of
    // 512 give 512, 512 and 176.
    for (int pos = 0; pos < numSamples; pos += length)
    {
        const int k = std::min (length, numSamples - pos);
        for (auto* region : getPlaybackRegions())
        {
            manual::PlaybackPlacement placement;
            placement.timelineStart = region->getStartInPlaybackTime();
            placement.sourceOffset = region->getStartInAudioModificationTime();
            placement.duration = region->getDurationInPlaybackTime();

            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (channels[c], k);

            auto& session = sessionOf (region);
            const quillo::dsp::CorrectionParams* params = nullptr;
            manual::ManualPlayback::Refinement* refinement = nullptr;
            // A region with a refinement follows the caller's parameters, even when they are null.
            // One without falls back on its session's own live parameters, if those are active.
            if (const auto it = refinements.find (region); it != refinements.end())
            {
                params = liveParams;
                refinement = it->second.get();
            }
            else if (session.liveRefinementActive)
            {
                params = &session.liveRefinementParams;
            }

            if (session.playback.renderBlock (channels, numChannels, k, hostStart + pos, sampleRate, placement,
                                              playEdited && ! session.playOriginal.load(), params, refinement))
                for (int c = 0; c < numChannels; ++c)
                    juce::FloatVectorOperations::add (out[c] + pos, channels[c], k);
        }
    }
    return true;
}

bool PlaybackRenderer::waitUntilReady (double timeoutMs)
{
    const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = mm != nullptr && mm->isThisTheMessageThread();

    for (;;)
    {
        // No timer fires while this thread waits.
        if (onMessageThread)
            controller.timerCallback();

        auto& lock = controller.getDocumentLock();
        const bool locked = lock.tryEnterRead();
        if (locked)
        {
            bool allReady = true;
            for (auto* region : getPlaybackRegions())
            {
                auto& session = sessionOf (region);
                if (onMessageThread)
                    session.poll();
                // The loop does not stop at the first session that is not ready, since on the
                // message thread the others still need their poll.
                if (allReady && ! readyForRate (session, sampleRate))
                    allReady = false;
            }
            if (allReady)
            {
                lock.exitRead();
                return true;
            }
        }

        // Checked after the regions, so even a time-out of 0 makes one full attempt.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            if (locked)
            {
                for (auto* region : getPlaybackRegions())
                {
                    auto& session = sessionOf (region);
                    if (session.ready.load() && ! readyForRate (session, sampleRate))
                        session.offlineExportWarning.exchange (true);
                }
                lock.exitRead();
            }
            return false;
        }

        // Released before the sleep, or a writer could not get in while this thread waits.
        if (locked)
            lock.exitRead();
        juce::Thread::sleep (2);
    }
}
} // namespace quillo::ara
