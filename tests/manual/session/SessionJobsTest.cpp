// The session's load and prepare work: the windowed-sinc resampler, the take at the processing
// rate, the choice of the algorithm and the load job's whole pipeline.

#include "SessionTestSupport.h"
#include "manual/analysis/AlgorithmAnalysis.h"
#include "manual/session/TakeResampler.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using namespace sessiontest;

namespace
{
// Copies the same samples into each channel, so a multi-channel buffer made here has identical
// channels.
juce::AudioBuffer<float> bufferOf (const std::vector<float>& samples, int channels = 1)
{
    juce::AudioBuffer<float> b (channels, (int) samples.size());
    for (int c = 0; c < channels; ++c)
        std::copy (samples.begin(), samples.end(), b.getWritePointer (c));
    return b;
}

// Builds a take in memory without a file. The one channel doubles as the mono signal, and the
// fingerprint is computed from the real audio, so different samples can be told apart even though
// the name and id are fixed.
std::shared_ptr<ImportedAudio> importedOf (const std::vector<float>& samples, double rate)
{
    auto take = std::make_shared<ImportedAudio>();
    take->sampleRate = rate;
    take->numChannels = 1;
    take->numSamples = (int64_t) samples.size();
    take->audio = bufferOf (samples);
    take->mono = samples;
    take->fingerprint = audioFingerprint (take->audio);
    take->name = "take";
    take->takeId = "take-id";
    return take;
}

// Root mean square over the half-open range from..to-1. The divisor is at least 1, so an empty
// range gives 0 instead of dividing by zero.
double rmsOf (const float* x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / std::max (1, to - from));
}
} // namespace

// The rows pair exact ratios with lengths just past them, where rounding down or to nearest would
// show.
TEST (TakeResampler, outputLengthIsTheCeilingOfTheRateRatio)
{
    struct Row { int inRate, outRate; int64_t frames; };
    for (const Row r : { Row { 48000, 44100, 1 }, Row { 48000, 44100, 160 }, Row { 48000, 44100, 161 },
                         Row { 48000, 44100, 48000 }, Row { 48000, 44100, 12345 }, Row { 44100, 48000, 147 },
                         Row { 44100, 48000, 44101 }, Row { 44100, 96000, 1000 }, Row { 96000, 44100, 7 },
                         Row { 48000, 48000, 999 } })
    {
        // The assertions look at the shape of the result alone, so the input's sample values don't
        // matter.
        const auto out = resampleAudio (juce::AudioBuffer<float> (2, (int) r.frames), r.inRate, r.outRate, {});
        // Integer ceiling division. From 48000 to 44100, 160 frames give exactly 147, while 161
        // give 147.92 and so 148; 7 frames from 96000 to 44100 give 3.2 and so 4. The product is
        // taken in 64 bits because 48000 * 44100 is already close to the limit of a 32-bit int.
        const int64_t expected = (r.frames * r.outRate + r.inRate - 1) / r.inRate;
        EXPECT_EQ (out.getNumSamples(), expected) << r.inRate << " -> " << r.outRate << ", " << r.frames << " frames";
        EXPECT_EQ (out.getNumChannels(), 2);
    }
}

TEST (TakeResampler, framesOutsideTheInputCountAsSilenceAndTheGainStaysAtUnity)
{
    // An impulse on the first frame reaches output frame 0 only through the kernel's centre tap:
    // c * sinc(0) * window(0) with c = 0.95 * 44100 / 48000.
    std::vector<float> impulse (256, 0.0f);
    impulse[0] = 1.0f;
    const auto hit = resampleAudio (bufferOf (impulse), 48000.0, 44100.0, {});
    // 44100 / 48000 is 0.91875, so the expected sample is about 0.8728.
    EXPECT_NEAR (hit.getSample (0, 0), 0.95 * 0.91875, 1.0e-6);

    // A constant signal: unity gain inside; at the first frame the taps before the input add
    // nothing, leaving the centre tap c and half of the rest, 0.5 + c / 2.
    for (const double outRate : { 44100.0, 96000.0 })
    {
        const auto out = resampleAudio (bufferOf (std::vector<float> (48000, 1.0f)), 48000.0, outRate, {});
        // The middle frame is far from both ends, so the whole kernel lies on input samples there.
        EXPECT_NEAR (out.getSample (0, out.getNumSamples() / 2), 1.0, 2.0e-3) << outRate;
        // The ratio is capped at 1 when the rate goes up. For 44100 this gives c = 0.8728 and a
        // first frame near 0.936; for 96000 it gives c = 0.95 and a first frame near 0.975.
        const double c = 0.95 * std::min (1.0, outRate / 48000.0);
        EXPECT_NEAR (out.getSample (0, 0), 0.5 + c / 2.0, 0.01) << outRate;
    }

    // A tone below the cutoff passes at its level; one above the new Nyquist frequency is removed.
    const auto pass = resampleAudio (bufferOf (signals::sine (1000.0, 1.0, 48000.0)), 48000.0, 44100.0, {});
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Frames 4000 to 40000 of
    // the 44100 leave out both ends, where the silence around the input lowers the level.
    EXPECT_NEAR (rmsOf (pass.getReadPointer (0), 4000, 40000), 0.5 / std::sqrt (2.0), 0.005);
    // 23.5 kHz fits below the input's 24 kHz Nyquist frequency but not below the output's 22.05
    // kHz. Without the filter it would fold back to 20.6 kHz at full level; the limit below asks
    // for at least 40 dB of attenuation.
    const auto stop = resampleAudio (bufferOf (signals::sine (23500.0, 1.0, 48000.0)), 48000.0, 44100.0, {});
    EXPECT_LT (rmsOf (stop.getReadPointer (0), 4000, 40000), 0.5 / std::sqrt (2.0) * 0.01);
}

TEST (TakeResampler, invalidRatesOverlongOutputAndStopRequestsGiveNothing)
{
    const juce::AudioBuffer<float> input (1, 1000);
    // Zero, negative, NaN and infinite rates are refused on either side. The last pair is valid in
    // itself, but 1000 frames at 1 Hz would become 3,000,000,000 frames at 3 MHz, more than an int
    // frame count can hold.
    for (const auto& [in, out] : std::vector<std::pair<double, double>> {
             { 0.0, 44100.0 }, { 44100.0, 0.0 }, { -48000.0, 44100.0 }, { std::nan (""), 44100.0 },
             { 44100.0, std::numeric_limits<double>::infinity() }, { 1.0, 3.0e6 } })
        EXPECT_EQ (resampleAudio (input, in, out, {}).getNumSamples(), 0) << in << " -> " << out;

    int calls = 0;
    // The callback answers true twice and false on its third call. An empty result shows that
    // partial output is thrown away, and a count of exactly 3 shows that nothing asks again after
    // the refusal.
    const auto stopped = resampleAudio (juce::AudioBuffer<float> (2, 20000), 48000.0, 44100.0,
                                        [&calls] (float) { return ++calls < 3; });
    EXPECT_EQ (stopped.getNumSamples(), 0);
    EXPECT_EQ (calls, 3);
}

TEST (TakeResampler, progressIsAskedFirstAndThenEvery4096FramesOfTheFirstChannel)
{
    std::vector<float> seen;
    // With equal rates the output has 10000 frames, so the progress at a frame is that frame
    // divided by 10000, for example 4096 / 10000 = 0.4096.
    const auto out = resampleAudio (juce::AudioBuffer<float> (2, 10000), 44100.0, 44100.0, [&seen] (float p) {
        seen.push_back (p);
        return true;
    });
    ASSERT_EQ (out.getNumSamples(), 10000);
    // 0 first; then frames 0, 4096 and 8192 of the first channel (the others run beside it).
    const std::vector<float> expected { 0.0f, 0.0f, 0.4096f, 0.8192f };
    // The sizes must match before the loop, which indexes both vectors by the same i.
    ASSERT_EQ (seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR (seen[i], expected[i], 1.0e-6) << i;
}

TEST (PlayableTake, ratesWithin1e6HzShareTheImportedBuffersAndOthersOwnResampledCopies)
{
    const auto take = importedOf (signals::sine (440.0, 0.5, 44100.0), 44100.0);
    // 44100.0000005 is 5e-7 Hz away and falls within the tolerance. Zero and negative values name
    // no usable rate, so the take keeps its own.
    for (const double rate : { 44100.0, 44100.0000005, 0.0, -1.0 })
    {
        const auto playable = playableAt (take, rate, {});
        // Comparing addresses rather than samples proves that no copy was made: the pointer leads
        // straight into the imported take.
        EXPECT_EQ (playable.audio.get(), &take->audio) << rate;
        EXPECT_EQ (playable.mono.get(), &take->mono) << rate;
        EXPECT_EQ (playable.sampleRate, 44100.0) << rate;
        EXPECT_EQ (playable.fingerprint, take->fingerprint);
    }

    const auto resampled = playableAt (take, 48000.0, {});
    ASSERT_NE (resampled.audio, nullptr);
    EXPECT_NE (resampled.audio.get(), &take->audio);
    EXPECT_EQ (resampled.sampleRate, 48000.0);
    // Half a second at 48 kHz is 24000 frames. The mono signal is resampled along with the
    // channels and must have the same length.
    EXPECT_EQ (resampled.audio->getNumSamples(), 24000);
    ASSERT_EQ (resampled.mono->size(), 24000u);
    EXPECT_EQ (resampled.fingerprint, take->fingerprint);

    // A refused progress call leaves the audio pointer null, which callers can tell apart from a
    // take that holds an empty buffer.
    EXPECT_EQ (playableAt (take, 48000.0, [] (float) { return false; }).audio, nullptr);
}

TEST (AlgorithmResolution, forcedKindBeatsRequestedKindWhichBeatsTheVerdict)
{
    const auto voice = makeOffGridTake (44100.0, { 60.2, 62.3, 64.1 });
    const auto take = importedOf (voice.samples, 44100.0);
    AnalysisParams params;
    // One analysis is shared by all the rows, so the checks below can compare pointers to see
    // whether it was kept or replaced.
    const std::shared_ptr<const Analysis> base = analyseTake (take->mono.data(), take->numSamples, 44100.0, params, {});
    ASSERT_NE (base, nullptr);

    // An empty expected value means the verdict decides. It can't be written into the table
    // because the verdict is found while the row runs.
    struct Row { AlgorithmKind requested; std::optional<AlgorithmKind> forced; std::optional<AlgorithmKind> expected; };
    // The polyAttack row takes its expectation from effectiveAlgorithm, so it follows whatever
    // kind that function maps the request to.
    const std::vector<Row> rows {
        { AlgorithmKind::automatic, std::nullopt, std::nullopt }, // the verdict's edit-as kind
        { AlgorithmKind::general, std::nullopt, AlgorithmKind::general },
        { AlgorithmKind::rhythmic, std::nullopt, AlgorithmKind::rhythmic },
        { AlgorithmKind::general, AlgorithmKind::soloMelody, AlgorithmKind::soloMelody },
        { AlgorithmKind::automatic, AlgorithmKind::general, AlgorithmKind::general },
        { AlgorithmKind::polyAttack, std::nullopt, effectiveAlgorithm (AlgorithmKind::polyAttack) },
    };
    for (const auto& row : rows)
    {
        ManualSession::Loaded loaded;
        loaded.analysis = base;
        loaded.requestedKind = row.requested;
        loaded.forcedKind = row.forced;
        // Takes the base analysis from loaded.analysis, keeps it as baseAnalysis and leaves in
        // analysis the one to be edited, along with the verdict and the resolved kind. Those
        // fields must therefore be read after this call.
        SessionTestAccess::resolveEngine (loaded, *take);
        EXPECT_EQ (loaded.baseAnalysis, base);
        ASSERT_NE (loaded.analysis, nullptr);
        const auto expected = row.expected.value_or (loaded.verdict.editAs);
        EXPECT_EQ (loaded.resolvedKind, expected) << "requested " << (int) row.requested << ", forced "
                                                  << (row.forced ? (int) *row.forced : -1);
        if (expected == AlgorithmKind::soloMelody)
        {
            EXPECT_EQ (loaded.analysis, base) << "Solo Melody edits the base analysis itself";
        }
    }
}

TEST (LoadJob, sidePassesGiveTheSameTakeAsRunningEveryStepInTurn)
{
    ScratchFolder folder;
    const auto voice = makeOffGridTake (44100.0, { 57.3, 60.65, 62.25 });
    const auto file = folder.dir.getChildFile ("take.wav");
    // Two channels let the comparison further down look at channel 1, and the file's 44.1 kHz
    // against the job's 48 kHz means real resampling takes place.
    writeWav (file, { voice.samples, voice.samples }, 44100.0);

    auto job = SessionTestAccess::createLoadJob (file, 48000.0, AlgorithmKind::automatic, std::nullopt);
    EXPECT_EQ (job->getThreadName(), "Quillo load");
    job->start();
    // The job works on its own thread and needs no message loop, so a plain sleep is enough to
    // wait for it.
    while (! job->isFinished())
        juce::Thread::sleep (2);
    ASSERT_EQ (job->state.load(), (int) BackgroundJob<ManualSession::Loaded>::done);
    const auto loaded = job->takeResult();
    ASSERT_NE (loaded, nullptr);
    EXPECT_TRUE (loaded->error.isEmpty());
    ASSERT_NE (loaded->source, nullptr);

    // The same steps one after the other on this thread.
    ImportedAudio again;
    ASSERT_TRUE (importAudioFile (file, again, 1800.0, {}).wasOk());
    const auto& mono = again.mono;
    AnalysisParams params;
    const auto pitch = analyseTake (mono.data(), (int64_t) mono.size(), again.sampleRate, params, {});
    // This step takes the pitch analysis as an input, so the pitch pass has to come first.
    const auto regions = analyseUnvoiced (mono.data(), (int64_t) mono.size(), again.sampleRate, *pitch, {});
    // Resamples the job's own source rather than the one imported here. The fingerprint check at
    // the end ties the two imports together.
    const auto playable = playableAt (loaded->source, 48000.0, {});

    ASSERT_EQ (loaded->baseAnalysis->frames.size(), pitch->frames.size());
    // Exact equality is intended: running passes side by side must not change a single value, so
    // no tolerance is allowed.
    for (size_t i = 0; i < pitch->frames.size(); ++i)
        ASSERT_EQ (loaded->baseAnalysis->frames[i].pitch, pitch->frames[i].pitch) << i;
    ASSERT_EQ (loaded->unvoiced->regions.size(), regions->regions.size());
    for (size_t i = 0; i < regions->regions.size(); ++i)
    {
        EXPECT_EQ (loaded->unvoiced->regions[i].start, regions->regions[i].start);
        EXPECT_EQ (loaded->unvoiced->regions[i].kind, regions->regions[i].kind);
    }
    EXPECT_EQ (loaded->unvoiced->voicedLevelDb, regions->voicedLevelDb);
    EXPECT_EQ (loaded->playable.sampleRate, 48000.0);
    ASSERT_EQ (loaded->playable.audio->getNumSamples(), playable.audio->getNumSamples());
    // Looks at every 97th frame of the second channel; the mono signal is compared in full just
    // below.
    for (int i = 0; i < playable.audio->getNumSamples(); i += 97)
        ASSERT_EQ (loaded->playable.audio->getSample (1, i), playable.audio->getSample (1, i)) << i;
    EXPECT_EQ (*loaded->playable.mono, *playable.mono);
    EXPECT_EQ (loaded->source->fingerprint, again.fingerprint);
    EXPECT_EQ (loaded->requestedKind, AlgorithmKind::automatic);
    EXPECT_EQ (loaded->resolvedKind, loaded->verdict.editAs);
}

TEST (LoadJob, importErrorIsAResultCarryingOnlyTheTextAndTheKinds)
{
    ScratchFolder folder;
    const auto junk = folder.dir.getChildFile ("junk.wav");
    junk.replaceWithText ("this is not audio at all, only a name that says so");
    // The first file fails because it does not exist, the second because it exists but cannot be
    // decoded. Both must come back in the same form.
    for (const auto& file : { folder.dir.getChildFile ("missing.wav"), junk })
    {
        auto job = SessionTestAccess::createLoadJob (file, 44100.0, AlgorithmKind::general, AlgorithmKind::rhythmic);
        job->start();
        while (! job->isFinished())
            juce::Thread::sleep (2);
        ASSERT_EQ (job->state.load(), (int) BackgroundJob<ManualSession::Loaded>::done) << "an error is still a result";
        // The job's state is the same as after a successful load, so the error text is what tells
        // a failure from a take.
        const auto loaded = job->takeResult();
        ASSERT_NE (loaded, nullptr);
        EXPECT_TRUE (loaded->error.isNotEmpty());
        EXPECT_EQ (loaded->source, nullptr);
        EXPECT_EQ (loaded->analysis, nullptr);
        EXPECT_EQ (loaded->playable.audio, nullptr);
        EXPECT_EQ (loaded->requestedKind, AlgorithmKind::general);
        EXPECT_EQ (loaded->forcedKind, AlgorithmKind::rhythmic);
    }
}

TEST (LoadJob, cancelledWithoutATakeLeavesNotesWaitingForTheirRecordingOrNothing)
{
    ScratchFolder folder;
    const auto file = folder.dir.getChildFile ("Lead.wav");
    writeWav (file, { makeOffGridTake (44100.0, { 60.0, 62.0, 64.0, 65.0 }).samples }, 44100.0);

    // Nothing yet: back to the empty page.
    {
        ManualSession session;
        session.setProcessingRate (44100.0);
        importNow (session, file);
        ASSERT_EQ (session.getStatus(), ManualSession::Status::preparing);
        // Nothing was loaded before this import, so after the cancel there is neither a take nor
        // any notes to go back to.
        session.cancelJobs();
        EXPECT_FALSE (session.hasLoadJob());
        EXPECT_EQ (session.getStatus(), ManualSession::Status::idle);
        EXPECT_EQ (session.statusText(), "Import a vocal recording to edit its notes");
        EXPECT_FALSE (session.isBusy());
    }

    // Edited notes whose recording is not loaded (a project opened without its audio): they
    // stay, and the status line says how to get the audio back.
    {
        ManualSession session;
        session.setProcessingRate (44100.0);
        giveEditedNotes (session, 44100.0);
        // A ValueTree is a reference to shared data. The deep copy keeps the notes as they are
        // now, so the later comparison can't end up comparing a tree with itself.
        const auto notes = session.document.toArchive().createCopy();
        importNow (session, file);
        session.cancelJobs();
        EXPECT_EQ (session.getStatus(), ManualSession::Status::sourceMissing);
        EXPECT_EQ (session.statusText(),
                   "The analysis stopped before the recording was loaded. Import it again to keep your edits.");
        EXPECT_TRUE (session.document.toArchive().isEquivalentTo (notes));
        EXPECT_FALSE (session.isReady());
    }

    // Under ARA the host supplies the audio, so there is nothing to import.
    {
        ManualSession session;
        session.setProcessingRate (44100.0);
        // Marked before the take arrives, because the binding decides which wording the status
        // line uses after the cancel.
        session.markBoundToARA();
        giveEditedNotes (session, 44100.0);
        const auto samples = makeOffGridTake (44100.0, { 60.0, 62.0 }).samples;
        auto take = importedOf (samples, 44100.0);
        // The take is already at the processing rate, yet a job is still expected: a host take
        // passes through a prepare job before it is installed, which is what leaves something to
        // cancel here.
        session.setHostTake (take, analyseTake (take->mono.data(), take->numSamples, 44100.0, AnalysisParams {}, {}));
        ASSERT_TRUE (session.hasLoadJob());
        session.cancelJobs();
        EXPECT_EQ (session.getStatus(), ManualSession::Status::sourceMissing);
        EXPECT_EQ (session.statusText(), "The analysis stopped before the host's audio was read; the notes are kept.");
    }
}
