/*
 * Each source's entry in `sources` goes from a read request to a running job to a stored take. A
 * request is only a flag; readingStep turns it into a job once sample access is enabled, and the
 * job runs buildTake on its own thread. A later readingStep collects the result and hands it to
 * the sessions. Before access is withdrawn or changed samples are read anew, cancelRead ends the
 * job and clears the request.
 */
#include "ara/ARAAudioSourceReader.h"
#include "ara/AudioModification.h"
#include "ara/DocumentController.h"

#include <new>

// Reading ARA audio sources into takes: one background job per source, started and watched by
// the controller's timer; the sessions of the source's modifications share the result.
namespace quillo::ara
{
namespace
{
const char* const outOfMemoryMessage =
    "There is not enough memory to read this recording. Close other programs or use a shorter take.";
} // namespace

// The result has three forms: null when `progress` asks to stop, a read fails or the analysis
// yields nothing; a take without audio when the header is refused or memory runs out; otherwise a
// take with both audio and analysis.
std::shared_ptr<const DocumentController::Take> DocumentController::buildTake (
    juce::AudioFormatReader& reader, const ARAAudioSourceProperties& header, const std::function<bool (float)>& progress)
{
    auto take = std::make_shared<Take>();
    const int64_t length = header.sampleCount;
    const double rate = header.sampleRate;
    // The length must fit an int, which is what the buffer size and the read position below are
    // cast to. Writing ! (rate > 0.0) also refuses a NaN rate, and it stands before the division
    // by `rate`.
    if ((header.channelCount != 1 && header.channelCount != 2) || length < 1 || length > 2147483647
        || ! (rate > 0.0) || (double) length / rate > longestTakeSeconds)
        return take;

    // A half-hour stereo take at a high rate needs several gigabytes in one piece; a machine
    // that cannot give them gets a take without audio and a message, not a crash.
    try
    {
        auto imported = std::make_shared<manual::ImportedAudio>();
        imported->audio.setSize (header.channelCount, (int) length);

        for (int64_t start = 0; start < length; start += readBlockSamples)
        {
            // Reading fills the first 0.3 of the progress range, so a block that starts halfway
            // reports 0.15. The call is also the stop check, made once before each block.
            if (progress != nullptr && ! progress ((float) ((double) start * 0.3 / (double) length)))
                return {};
            // The last block shrinks to what is left, so the read stays inside the buffer: a
            // length of 2.5 blocks ends with half a block.
            const int n = (int) std::min<int64_t> (readBlockSamples, length - start);
            // The last two arguments choose the reader's left and right channels; a mono source
            // asks for the left one only.
            if (! reader.read (&imported->audio, (int) start, n, start, true, header.channelCount == 2))
                return {};
        }

        imported->mono = manual::mixToMono (imported->audio);
        auto overview = manual::makeOverview (imported->mono);
        imported->overviewMin = std::move (overview.overviewMin);
        imported->overviewMax = std::move (overview.overviewMax);
        imported->overviewScale = overview.overviewScale;
        imported->takeId = header.persistentID;
        imported->name = header.name.isNotEmpty() ? header.name : juce::String ("Audio");
        imported->sampleRate = rate;
        imported->numChannels = header.channelCount;
        imported->numSamples = length;
        imported->fingerprint = manual::audioFingerprint (imported->audio);

        // Maps the analysis's own 0 to 1 onto the remaining 0.3 to 1.0: p = 0.5 reports 0.65.
        // Without a progress function the answer is true, so the analysis is not stopped.
        const std::function<bool (float)> band = [&progress] (float p) {
            return progress == nullptr || progress (0.3f + 0.7f * p);
        };
        // The default settings are the ones the session's own file load analyses with.
        auto analysis = manual::analyseTake (imported->mono.data(), (int64_t) imported->mono.size(), rate,
                                             manual::AnalysisParams(), band);
        if (analysis == nullptr)
            return {};
        // Both parts enter the take only after the analysis succeeded, so a take with audio has
        // its analysis too.
        take->analysis = std::move (analysis);
        take->audio = std::move (imported);
    }
    catch (const std::bad_alloc&)
    {
        // A fresh take drops anything half built; unwinding has already released the local
        // `imported`, which leaves room for the message.
        take = std::make_shared<Take>();
        take->error = outOfMemoryMessage;
    }
    return take;
}

//==============================================================================
std::shared_ptr<const DocumentController::Take> DocumentController::getTake (ARAAudioSource* source) const
{
    const auto it = sources.find (source);
    return it != sources.end() ? it->second.take : nullptr;
}

bool DocumentController::isReading (ARAAudioSource* source) const
{
    const auto it = sources.find (source);
    return it != sources.end() && it->second.job != nullptr;
}

juce::String DocumentController::getReadError (ARAAudioSource* source) const
{
    const auto it = sources.find (source);
    return it != sources.end() ? it->second.readError : juce::String();
}

// A source that has a job or a take is left alone, so a repeated request does not read it twice.
// To read again, the old take must be dropped first, as doUpdateAudioSourceContent does.
void DocumentController::startReading (ARAAudioSource* source)
{
    auto& entry = sources[source];
    entry.readRequested = false;
    if (entry.job != nullptr || entry.take != nullptr)
        return;

    auto reader = std::make_shared<ARAAudioSourceReader> (source);
    auto header = source->getProperties();
    if (header.name.isEmpty())
        header.name = "Audio";

    // The job's function holds the reader and its own copy of the header, so both live as long as
    // the job needs them.
    entry.job = std::make_unique<manual::BackgroundJob<Take>> (
        "Quillo ARA read", [reader, header] (const std::function<bool (float)>& progress) {
            return buildTake (*reader, header, progress);
        });
    entry.readError.clear();
    entry.job->start();
}

void DocumentController::cancelRead (ARAAudioSource* source)
{
    const auto it = sources.find (source);
    if (it == sources.end())
        return;
    auto& entry = it->second;
    entry.readRequested = false;
    entry.job.reset(); // waits for the reading thread
    // Completed is sent only if readingStep reported a start, which keeps the host's calls in
    // pairs.
    if (entry.analysisReported)
    {
        source->notifyAnalysisProgressCompleted();
        entry.analysisReported = false;
    }
}

void DocumentController::readingStep (ARAAudioSource* source, SourceEntry& entry)
{
    if (entry.readRequested && source->isSampleAccessEnabled())
        startReading (source);
    if (entry.job == nullptr)
        return;

    // Loaded once, so that the tests below judge the same value; a job that ends just after this
    // is collected on the next step.
    const int state = entry.job->state.load();
    if (state == manual::BackgroundJob<Take>::running)
    {
        if (! entry.analysisReported)
        {
            source->notifyAnalysisProgressStarted();
            entry.analysisReported = true;
        }
        source->notifyAnalysisProgressUpdated (entry.job->progress.load());
        return;
    }
    if (state != manual::BackgroundJob<Take>::done && state != manual::BackgroundJob<Take>::failed)
        return;

    auto result = entry.job->takeResult();
    entry.job.reset();
    // A short job can end before any step saw it running. Its start is then reported here, so that
    // the completion below has a partner.
    if (! entry.analysisReported)
        source->notifyAnalysisProgressStarted();
    source->notifyAnalysisProgressCompleted();
    entry.analysisReported = false;

    if (result != nullptr && result->audio != nullptr)
    {
        entry.take = result;
        for (auto* modification : source->getAudioModifications())
            static_cast<AudioModification*> (modification)->session.setHostTake (result->audio, result->analysis);
    }
    else if (result != nullptr)
    {
        entry.readError = result->error;
    }
}

//==============================================================================
void DocumentController::willEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    // The reading thread ends before the host withdraws access.
    if (! enable)
        cancelRead (source);
}

void DocumentController::didEnableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    // Nothing is read here; the flag waits for the next readingStep.
    if (enable)
        sources[source].readRequested = true;
}

void DocumentController::doUpdateAudioSourceContent (ARAAudioSource* source, ARAContentUpdateScopes scopes)
{
    if (! scopes.affectSamples())
        return;
    // The order matters: cancelRead ends a job that may still read the old samples, and it clears
    // readRequested, so the new request has to be set after it. The take goes too, or startReading
    // would refuse.
    cancelRead (source);
    auto& entry = sources[source];
    entry.take.reset();
    for (auto* modification : source->getAudioModifications())
        static_cast<AudioModification*> (modification)->session.resetForHost();
    entry.readRequested = true;
}
} // namespace quillo::ara
