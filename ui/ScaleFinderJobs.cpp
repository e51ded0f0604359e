/*
 * Runs key detection in background jobs and turns its result, or notes picked by hand, into a list
 * of matching scales. A live job gets a copy of the frames while capture goes on; the final job
 * gets the frames themselves. Once the caller has stored a finished result in the state,
 * refreshMatches rebuilds the list and setToPlugin writes the selected entry to the parameters. A
 * result takes precedence over the note mask, which is why setNote drops it.
 */
#include "ui/ScaleFinderJobs.h"

#include "core/dsp/ScaleQuantizer.h"
#include "ui/ParameterWrite.h"

namespace quillo::ui
{
const manual::key::KeyDetectionParams& scaleFinderKeyParams()
{
    // Built on the first call; C++ guarantees a single initialisation even when two threads get
    // here at once.
    static const manual::key::KeyDetectionParams params = []
    {
        manual::key::KeyDetectionParams p;
        p.minConfidence = 0.5f;
        p.supportSemitones = 0.75f;
        p.minSupportSeconds = 0.08;
        p.phraseGapSeconds = 0.3;
        p.sigma = 0.25f;
        p.minCoherence = 0.25f;
        p.searchTuning = true;
        p.minSingingSeconds = 6.0;
        p.minNotes = 8;
        p.minPitchClasses = 5;
        p.temperature = 0.5f;
        p.scaleTolerance = 0.02f;
        p.methodWeights = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
        return p;
    }();
    return params;
}

KeyDetectionJob::WorkFunction keyDetectionWork (SharedFrames frames, double hopSeconds)
{
    return [frames = std::move (frames), hopSeconds] (const KeyDetectionJob::ProgressCallback& progress)
        -> std::shared_ptr<const manual::key::Result>
    {
        if (frames == nullptr)
            return {};
        const auto& params = scaleFinderKeyParams();
        auto notes = manual::key::extractKeyNotes (*frames, hopSeconds, params, progress);
        // A missing value or a callback that returns false ends the work with a null result.
        // Without a callback the work simply runs through.
        if (! notes.has_value() || (progress && ! progress (0.95f)))
            return {};
        return std::make_shared<const manual::key::Result> (manual::key::scoreKeys (std::move (*notes), params));
    };
}

std::unique_ptr<KeyDetectionJob> makeKeyDetectionJob (const juce::String& name, SharedFrames frames, double hopSeconds)
{
    return std::make_unique<KeyDetectionJob> (name, keyDetectionWork (std::move (frames), hopSeconds));
}

void ScaleFinderState::refreshMatches()
{
    matchCount = 0;
    if (result != nullptr)
    {
        // Key 21 gives root 9 and row 2, key 4 gives root 4 and row 1. An undecided result leaves
        // the list empty, even when notes are set.
        if (result->noDecision == 0 && result->key >= 0 && result->key < manual::key::numKeys)
            matches[(size_t) matchCount++] = { result->key % 12, result->key < 12 ? 1 : 2, 1.0f };
    }
    else
    {
        ScaleCandidate found[8];
        matchCount = rankScaleCandidates (noteMask, found, 8);
        for (int i = 0; i < matchCount; ++i)
            matches[(size_t) i] = { found[i].root, found[i].templateIndex, found[i].score };
    }
    selectedMatch = matchCount > 0 ? 0 : -1;
}

void ScaleFinderState::selectMatch (int index) { selectedMatch = index; }

void ScaleFinderState::setNote (int pitchClass, bool on)
{
    if (pitchClass < 0 || pitchClass > 11)
        return;
    noteMask = (uint16_t) (on ? (noteMask | (1u << pitchClass)) : (noteMask & ~(1u << pitchClass)));
    result.reset();
    refreshMatches();
}

bool ScaleFinderState::setToPlugin (juce::AudioProcessorValueTreeState& tree) const
{
    if (selectedMatch < 0 || selectedMatch >= matchCount)
        return false;
    const auto& match = matches[(size_t) selectedMatch];
    if (match.scaleRow < 0 || match.scaleRow >= (int) scaleTemplates.size())
        return false;
    writeParameter (tree, "key", (float) match.root);
    // Rows above 6 go out as a note mask with scale 7; the mask is written first, so it is in
    // place when the scale switches.
    if (match.scaleRow > 6)
    {
        writeParameter (tree, "customScaleMask", (float) scaleTemplates[(size_t) match.scaleRow].mask);
        writeParameter (tree, "scale", 7.0f);
    }
    else
    {
        writeParameter (tree, "scale", (float) match.scaleRow);
    }
    return true;
}

void ScaleFinderState::resetDecision()
{
    finalJob.reset();
    liveJob.reset();
    shownKey = candidateKey = -1;
    candidateRepeats = keyChanges = 0;
    nextLiveJobSeconds = 2.0;
}

void ScaleFinderState::clear()
{
    noteMask = 0;
    result.reset();
    frames.clear();
    singingSeconds = 0.0;
    resetDecision();
    refreshMatches();
}

bool ScaleFinderState::startLiveJobIfDue()
{
    if (liveJob != nullptr || frames.empty() || collectedSeconds() < nextLiveJobSeconds)
        return false;
    // The job reads its own copy, because drained frames keep being appended to this vector while
    // it runs.
    liveJob = makeKeyDetectionJob ("Scale Finder live", std::make_shared<const std::vector<manual::AnalysisFrame>> (frames),
                                   lastHopSeconds);
    liveJob->start();
    // Counted in captured audio, not clock time: a job started at 2.3 s allows the next one from
    // 3.3 s.
    nextLiveJobSeconds = collectedSeconds() + 1.0;
    return true;
}

void ScaleFinderState::startFinalJob()
{
    liveJob.reset();
    auto taken = std::make_shared<const std::vector<manual::AnalysisFrame>> (std::move (frames));
    // A moved-from vector has unspecified content, so it is emptied explicitly.
    frames.clear();
    finalJob = makeKeyDetectionJob ("Scale Finder", std::move (taken), lastHopSeconds);
    finalJob->start();
}
} // namespace quillo::ui
