/*
 * Takes one host block at a time from the play head to the output meters. The host's time decides
 * first whether the block is rolling, where its input lies and whether the state must be reset;
 * the session and the ARA renderer then get the audio, and the rest is cut into sub-blocks. Each
 * sub-block goes through the dry delay, detection, pitch shifting, mixing and the Live-mode fade,
 * in that order. Detection works in steps that end on the detector's hops, and each finished frame
 * becomes a control point for the cubic shifter in Live mode or the sinc shifter otherwise. Both
 * paths share reportedLatency, samplesProcessed and the last detected period.
 */
#include "core/LiveModeFade.h"
#include "core/QuilloAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// Seqlock writer: the counter is odd while the fields change.
template <typename Record, typename Write>
void writeSeqlocked (Record& record, Write&& write)
{
    // Each write adds two to the counter, for example 6 to 7 to 8. A reader has a consistent
    // record when it finds the same even number before and after its copy. Two writers at once
    // would break this, so each record needs a single writing thread.
    record.sequence.fetch_add (1, std::memory_order_acq_rel);
    std::atomic_thread_fence (std::memory_order_release);
    write (record);
    std::atomic_thread_fence (std::memory_order_release);
    record.sequence.fetch_add (1, std::memory_order_release);
}

// Keeps both halves of a time signature in 1 to 32: a 0 from the host becomes 1, so nobody divides
// by zero, and 48 becomes 32.
int32_t clampSignature (int value)
{
    return (int32_t) juce::jlimit (1, 32, value);
}

} // namespace

// Prepares the settings that hold for the whole block, then leaves the signal path to
// processChunk. The order matters: capture comes before anything writes to the buffer, and the
// reset and fade decisions come before the first sub-block.
void QuilloAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const juce::AudioProcessLoadMeasurer::ScopedTimer loadTimer (loadMeasurer, numSamples);

    if (maxBlock <= 0) // not prepared: leave the audio as it came
        return;

    const bool offline = isNonRealtime();
    // readPlayHead sets this again only when the host gives a usable time. hostSeconds keeps its
    // old value otherwise, so it means nothing while this flag is false.
    hasHostTime = false;
    bool playing = false, rolling = false;
    readPlayHead (numSamples, playing, rolling, offline);

    // Transport record.
    const bool rateValid = std::isfinite (sampleRate) && sampleRate > 0.0;
    const bool validTime = hasHostTime && std::isfinite (hostSeconds) && rateValid;
    // Nothing is published before the first valid time. After that each block writes, even without
    // a time, so that playing falls back to false while the last known position stays.
    if (validTime || transportSnapshot.written)
    {
        const double position = hostSeconds;
        writeSeqlocked (transportSnapshot, [&] (TransportSnapshot& t) {
            constexpr auto relaxed = std::memory_order_relaxed;
            if (validTime)
                t.positionSeconds.store (position, relaxed);
            t.wallClockMs.store (juce::Time::getMillisecondCounterHiRes(), relaxed);
            t.blockSeconds.store (rateValid ? numSamples / sampleRate : 0.0, relaxed);
            t.playing.store (validTime && playing, relaxed);
            t.offline.store (offline, relaxed);
        });
        transportSnapshot.written = true;
    }

    // The Auto-mode settings for the session's live refinement of the Manual take.
    const auto params = correctionParams();
    const bool liveRefine = session.active.load() && session.liveAutoCorrection;
    session.liveRefinementParams = params;
    session.liveRefinementActive = liveRefine;

    // Own-session offline wait.
    if (offline && session.active.load() && ! isBoundToARA())
        waitForManualAudio();
    else
        offlineWaitGaveUp = false;

    // ARA offline wait: every region's session, once per offline run at most.
    auto* araRenderer = getPlaybackRenderer<quillo::ara::PlaybackRenderer>();
    // A timeout is remembered, so that an export with a stuck region waits the limit once and not
    // again for each block. A block that is not offline clears it.
    if (offline && araRenderer != nullptr)
    {
        if (! araWaitGaveUp && ! araRenderer->waitUntilReady ((int) offlineWaitLimitMs))
            araWaitGaveUp = true;
    }
    else
    {
        araWaitGaveUp = false;
    }

    // Where on the timeline this block's input lies: a scan records it there, and the host's
    // regions are read from there in its place.
    const int64_t inputPlace = quillo::inputPlaceOf (hostSamplePosition, reportedLatency, playHeadConvention);
    const int inputChannels = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    // The session must get the input before the ARA renderer and processChunk overwrite the same
    // buffer.
    session.captureBlock (buffer.getArrayOfReadPointers(), std::min (inputChannels, 2), numSamples,
                          inputPlace, sampleRate, rolling, hasHostTime, offline);

    // ARA playback: the host's regions take the place of the input; while the host edits the
    // document the input stays as it came.
    if (araRenderer != nullptr)
        araRenderer->renderBlock (buffer.getArrayOfWritePointers(), std::min (inputChannels, 2), numSamples,
                                  inputPlace, rolling && hasHostTime, liveRefine ? &params : nullptr,
                                  session.active.load());

    // processChunk plays the Manual take only under this condition, since without a host time the
    // take has no place on the timeline.
    rollingWithTime = rolling && hasHostTime;
    manualMix.setTargetValue (session.active.load() ? 1.0f : 0.0f);
    transportRolling.store (rolling, std::memory_order_relaxed);

    // Discontinuity: the transport starts, or the position jumps away from both where this
    // block was expected and where the previous block was.
    if (hasHostTime && prevHasHostTime)
    {
        // Two samples of slack absorb rounding in the host's seconds. At 48 kHz that is about
        // 0.042 ms, while a 512-sample block advances by 10.7 ms.
        const double tolerance = 2.0 / sampleRate;
        const bool started = rolling && ! prevRolling;
        // The second comparison lets a host repeat the same position, as when it is stopped,
        // without a reset for each block. A seek by one second fails both comparisons and counts
        // as a jump.
        const bool jumped = std::abs (hostSeconds - expectedNextSeconds) > tolerance
                            && std::abs (hostSeconds - prevHostSeconds) > tolerance;
        if (started || jumped)
            reset();
    }
    prevHasHostTime = hasHostTime;

    liveModeWanted = ! isBoundToARA() && load (raw.liveMode) >= 0.5f;
    // A fade starts only from idle. If the setting changes again during a fade, the switch point
    // below or a later block that finds the state idle picks it up.
    if (liveFadeState == quillo::livefade::idle && liveModeWanted != liveModeActive)
    {
        liveFadeState = quillo::livefade::fadingOut;
        liveFadePosition = 0;
    }

    // Both starting and stopping the transport discard what the classifier has learned about the
    // voice.
    if (rolling != prevRolling)
        rangeClassifier.reset();

    // A host that gives no time cannot say whether it is stopped, so analysis then stays on.
    analysisEnabled = rolling || ! hasHostTime;
    prevRolling = rolling;
    prevHostSeconds = hostSeconds;
    expectedNextSeconds = hostSeconds + (rateValid ? numSamples / sampleRate : 0.0);
    // processChunk adds to these over all sub-blocks; the meter stores at the end of the block
    // read them.
    inputSumSquares = outputSumSquares = 0.0;
    inputBlockPeak = outputBlockPeak = 0.0f;

    // Channels beyond the inputs hold no input signal, and processChunk does not write them, so
    // they are silenced here.
    if (! buffer.hasBeenCleared())
        for (int c = inputChannels; c < buffer.getNumChannels(); ++c)
            buffer.clear (c, 0, numSamples);

    inputGainSmoother.setTargetValue (gainFromDb (load (raw.inputGain)));
    outputGainSmoother.setTargetValue (gainFromDb (load (raw.outputGain)));
    dryWetSmoother.setTargetValue (load (raw.dryWet) * 0.01f);
    bypassSmoother.setTargetValue (load (raw.bypass) >= 0.5f ? 1.0f : 0.0f);

    const int channels = std::min (inputChannels, std::min (getTotalNumOutputChannels(), buffer.getNumChannels()));
    float* const* data = buffer.getArrayOfWritePointers();

    // Sub-blocks let the engine switch fall between two samples of a host block. The loop ends
    // only because subBlockLength gives at least 1 for each pass.
    for (int p = 0; p < numSamples;)
    {
        quillo::livefade::settleFinishedFadeOut (liveFadeState, liveFadePosition, liveFadeLength);
        if (liveFadeState == quillo::livefade::waitingForSwitch)
        {
            // The setting may have gone back to its old value during the fade-out. Then the engine
            // stays as it is and the sound fades straight in; after a real switch the latency is
            // filled first.
            if (liveModeWanted != liveModeActive)
            {
                switchEnginePath();
                liveFadeState = quillo::livefade::fillingLatency;
            }
            else
            {
                liveFadeState = quillo::livefade::fadingIn;
            }
            liveFadePosition = 0;
        }
        const int n = quillo::livefade::subBlockLength (liveFadeState, liveFadePosition, liveFadeLength,
                                                        numSamples - p, maxBlock);
        processChunk (data, channels, p, n);
        p += n;
    }

    if (numSamples > 0 && channels > 0)
    {
        // The mean runs over the samples of all channels: 512 stereo samples give a count of 1024.
        // These stores replace the sub-block values that processChunk left in the same meters.
        const double count = (double) channels * numSamples;
        inputRms.store ((float) std::sqrt (inputSumSquares / count), std::memory_order_relaxed);
        outputRms.store ((float) std::sqrt (outputSumSquares / count), std::memory_order_relaxed);
        inputPeak.store (inputBlockPeak, std::memory_order_relaxed);
        outputPeak.store (outputBlockPeak, std::memory_order_relaxed);
    }

    cpuLoad.store ((float) juce::jlimit (0.0, 1.0, loadMeasurer.getLoadAsProportion()), std::memory_order_relaxed);
}

// Reads the host's transport into the members and the tempo snapshot. An offline render counts as
// rolling even without a play head, and the caller must clear hasHostTime first, because the early
// returns leave it alone.
void QuilloAudioProcessor::readPlayHead (int numSamples, bool& playing, bool& rolling, bool offline)
{
    juce::ignoreUnused (numSamples);
    playing = false;
    rolling = offline;

    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;

    playing = position->getIsPlaying() || position->getIsRecording();
    rolling = offline || playing;

    const auto bpm = position->getBpm();
    // A tempo outside 0 to 1000 is published as 0, while a host that gives no tempo leaves the
    // last one standing.
    const bool bpmUsable = bpm.hasValue() && *bpm > 0.0 && *bpm < 1000.0;
    if (bpm.hasValue())
        hostBpm.store (bpmUsable ? *bpm : 0.0, std::memory_order_relaxed);

    const auto signature = position->getTimeSignature();
    if (signature.hasValue())
    {
        timeSigNumerator.store (clampSignature (signature->numerator), std::memory_order_relaxed);
        timeSigDenominator.store (clampSignature (signature->denominator), std::memory_order_relaxed);
    }

    const auto samples = position->getTimeInSamples();
    const auto secondsGiven = position->getTimeInSeconds();
    // This far negative value stands for no time at all. The test against -1.0e299 below rejects
    // it, and a NaN as well.
    double seconds = -1.0e300;
    // The sample count comes first because it is a whole number and carries no rounding from the
    // host.
    if (samples.hasValue())
        seconds = (double) *samples / sampleRate;
    else if (secondsGiven.hasValue())
        seconds = *secondsGiven;

    const auto ppq = position->getPpqPosition();
    if (ppq.hasValue() && bpmUsable && std::isfinite (*ppq) && seconds > -1.0e299)
    {
        const auto barStart = position->getPpqPositionOfLastBarStart();
        // Without a bar start from the host, the present position is taken as the start of a bar;
        // without a signature, the meter is taken as 4/4.
        const double bar = barStart.hasValue() ? *barStart : *ppq;
        const int32_t numerator = signature.hasValue() ? clampSignature (signature->numerator) : 4;
        const int32_t denominator = signature.hasValue() ? clampSignature (signature->denominator) : 4;
        const double tempo = *bpm, quarterNotes = *ppq;
        // Position, quarter notes and tempo describe the same moment, so they are written as one
        // record. If one of them is missing the previous record stays.
        writeSeqlocked (tempoSnapshot, [&] (TempoSnapshot& t) {
            constexpr auto relaxed = std::memory_order_relaxed;
            t.positionSeconds.store (seconds, relaxed);
            t.ppq.store (quarterNotes, relaxed);
            t.bpm.store (tempo, relaxed);
            t.barStartPpq.store (bar, relaxed);
            t.numerator.store (numerator, relaxed);
            t.denominator.store (denominator, relaxed);
        });
    }

    if (samples.hasValue())
    {
        hostSeconds = (double) *samples / sampleRate;
        hostSamplePosition = *samples;
        hasHostTime = true;
    }
    else if (secondsGiven.hasValue())
    {
        hostSeconds = *secondsGiven;
        hasHostTime = std::isfinite (hostSeconds);
        // Seconds become the nearest sample: 1.5 s at 48 kHz gives 72000. A time that is not
        // finite gives 0 and leaves hasHostTime false.
        hostSamplePosition = hasHostTime ? (int64_t) std::llround (hostSeconds * sampleRate) : 0;
    }
}

// Holds the offline render until the session's audio matches the current sample rate and no work
// is pending. It returns at once if the session is not ready, and gives up at the deadline.
void QuilloAudioProcessor::waitForManualAudio()
{
    if (offlineWaitGaveUp)
        return;

    // The only place the audio thread sleeps, and only while the host renders offline.
    const double deadline = juce::Time::getMillisecondCounterHiRes() + offlineWaitLimitMs;
    const double rate = sampleRate;
    for (;;)
    {
        if (! session.ready.load())
            return;
        const double snapshotRate = session.snapshotRate();
        // The rates are compared with a relative tolerance of one millionth, which is 0.048 Hz at
        // 48 kHz, since both are floating-point values.
        if (! session.busy.load() && snapshotRate > 0.0 && std::abs (snapshotRate - rate) <= rate * 1.0e-6)
            return;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            // The flag stops the following offline blocks from each waiting the full limit again;
            // processBlock clears it once the wait no longer applies.
            session.offlineExportWarning.exchange (true);
            offlineWaitGaveUp = true;
            return;
        }
        // The session's timer cannot fire while this thread holds the message loop.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread())
            session.poll();
        juce::Thread::sleep (2);
    }
}

// Moves to the other engine while the output is faded out. The mode is set first because the
// detector setup and the latency follow from it, and the delay length must match the new latency
// before the reset. The latency is handed on last, when the new path is in place.
void QuilloAudioProcessor::switchEnginePath()
{
    liveModeActive = liveModeWanted;
    auto config = detector.getConfig();
    config.medianOfThree = ! liveModeActive;
    detector.setConfig (config);
    reportedLatency = liveModeActive ? CubicShifter::latencySamples : shifterLatency;
    // The ring needs at least one slot, because processChunk reads and writes it even at zero
    // latency.
    dryDelayLength = std::max (1, reportedLatency);
    resetDsp();
    pendingLatency.store (reportedLatency);
}

// The parameter lists the ranges in the opposite order to the detector: 0 becomes 2, 1 stays 1 and
// 2 becomes 0. Other values fall back to 1.
int QuilloAudioProcessor::rangeTypeFromParameter() const
{
    const int choice = (int) load (raw.vocalRange);
    return choice == 0 ? 2 : (choice == 2 ? 0 : 1);
}

// The type is stored even before the detector is prepared, but the range is recalculated only
// afterwards.
void QuilloAudioProcessor::applyRangeType (int type)
{
    detector.rangeType = type;
    if (detector.isPrepared())
        detector.setVoiceRange();
}

// Handles one sub-block in place, at most two channels. The work buffers are indexed from 0 and
// the host's channels from start, so n must fit the prepared buffers.
void QuilloAudioProcessor::processChunk (float* const* channels, int channelCount, int start, int n)
{
    const int ch = std::min (channelCount, 2);
    float* s[2] = { nullptr, nullptr };
    float* delay[2] = { nullptr, nullptr };
    float* dry[2] = { nullptr, nullptr };
    for (int c = 0; c < ch; ++c)
    {
        s[c] = channels[c] + start;
        delay[c] = dryDelay.getWritePointer (c);
        dry[c] = dryBlock.getWritePointer (c);
    }

    // Dry path: the raw input delayed by the latency, with the input gain of its moment.
    float peakIn = 0.0f;
    double sumIn = 0.0, sumInOdd = 0.0;
    int k = dryDelayIndex;
    for (int i = 0; i < n; ++i)
    {
        const float g = inputGainSmoother.getNextValue();
        // The gain goes through a ring as long as the audio's, so a delayed dry sample meets the
        // gain that was set when it came in.
        dryGainBlock[(size_t) i] = gainDelay[(size_t) k];
        gainDelay[(size_t) k] = g;
        for (int c = 0; c < ch; ++c)
        {
            // A NaN or infinity becomes silence here, before it can stay in the delay line or
            // spoil the meter sums and the detector.
            const float x = std::isfinite (s[c][i]) ? s[c][i] : 0.0f;
            // The old sample is read before the new one takes its slot, which gives a delay of
            // exactly dryDelayLength samples. With a length of 3, a sample written at index 0
            // comes out three samples later.
            dry[c][i] = delay[c][k];
            delay[c][k] = x;
            peakIn = std::max (peakIn, std::abs (x));
            ((i & 1) != 0 ? sumInOdd : sumIn) += (double) x * x;
            // Only the shifter's input gets the gain at once. The delay keeps the raw sample
            // because bypass must return it unchanged.
            s[c][i] = g * x;
        }
        if (++k >= dryDelayLength)
            k = 0;
    }
    dryDelayIndex = k;
    sumIn += sumInOdd;

    enhancer.setTargetAmount (load (raw.godMode) * 0.01f);

    // In Live mode the cubic shifter may skip writing when the output would not use it.
    bool writeOutput = true;
    if (liveModeActive)
    {
        const bool bypassSettled = ! bypassSmoother.isSmoothing() && bypassSmoother.getCurrentValue() >= 1.0f;
        // The enhancer runs even under full bypass, so the shifted signal is still needed until
        // its amount has ramped down to zero.
        const bool enhancerOff = enhancer.currentAmount() <= 0.0f && enhancer.targetAmount() <= 0.0f;
        const bool allDry = ! dryWetSmoother.isSmoothing() && dryWetSmoother.getCurrentValue() <= 0.0f;
        writeOutput = ! ((bypassSettled && enhancerOff) || allDry);
    }

    // In Live mode this also runs the cubic shifter, piece by piece. Otherwise it fills
    // detectorFeed and queues control points, so it must finish before the sinc shifter processes
    // the same samples below.
    detectAndCorrect (channels, ch, start, n, liveModeActive ? s : nullptr, writeOutput);

    if (! liveModeActive)
    {
        sincShifter.setFormantSemitones (load (raw.formantPreserve) >= 0.5f ? load (raw.formantShift) : 0.0f);
        sincShifter.process (s, ch, n, detectorFeed.getReadPointer (0));
    }

    // Manual playback overlay.
    const bool overlay = manualMix.isSmoothing() || manualMix.getTargetValue() > 0.0f;
    float* manual[2] = { nullptr, nullptr };
    if (overlay)
    {
        for (int c = 0; c < ch; ++c)
        {
            manual[c] = manualBuffer.getWritePointer (c);
            // The overlay starts as the dry signal, so that stays audible wherever no take is
            // rendered over it.
            std::copy (dry[c], dry[c] + n, manual[c]);
        }
        if (rollingWithTime && ch > 0)
        {
            quillo::manual::PlaybackPlacement placement;
            // A negative start means that no retimed placement is set, and the session's own
            // placement applies.
            const double overrideStart = session.retimedStart.load();
            if (overrideStart >= 0.0)
            {
                placement.timelineStart = overrideStart;
                placement.duration = session.retimedDuration.load();
            }
            else
            {
                placement.timelineStart = session.timelineStart.load();
                placement.duration = session.duration.load();
            }
            placement.sourceOffset = 0.0;
            // The take plays in place of the dry signal, so at the timeline place of this
            // sub-block's output: what the listener hears now.
            const int64_t outputPlace = quillo::outputPlaceOf (hostSamplePosition + start, reportedLatency, playHeadConvention);
            session.playback.renderBlock (manual, ch, n, outputPlace, sampleRate,
                                          placement, ! session.playOriginal.load(),
                                          session.liveRefinementActive ? &session.liveRefinementParams : nullptr, nullptr);
        }
    }

    // Output: dry/wet, Manual overlay, enhancer, output gain, bypass.
    float peakOut = 0.0f;
    double sumOut = 0.0, sumOutOdd = 0.0; // two partial sums: the meter's sum needs no single chain
    const bool enhance = ! enhancer.isIdle();
    for (int i = 0; i < n; ++i)
    {
        const float o = outputGainSmoother.getNextValue();
        const float w = dryWetSmoother.getNextValue();
        const float b = bypassSmoother.getNextValue();
        const float dg = dryGainBlock[(size_t) i];
        const float m = overlay ? manualMix.getNextValue() : 0.0f;
        // Advances once per sample, outside the channel loop, so that both channels get the same
        // amount.
        if (enhance)
            enhancer.advance();
        for (int c = 0; c < ch; ++c)
        {
            const float d = dg * dry[c][i];
            // Moves from dry to wet in a straight line: with d = 0.2, a shifted sample of 0.6 and
            // w = 0.25 the result is 0.3.
            float y = d + w * (s[c][i] - d);
            if (overlay)
            {
                const float v = dg * manual[c][i];
                // A finished fade takes the take's sample directly, which avoids the rounding of
                // the blend.
                y = m >= 1.0f ? v : y + m * (v - y);
            }
            y = (enhance ? enhancer.processSample (c, y) : y) * o;
            // A settled bypass gives the raw delayed input itself, bit for bit.
            const float out = b >= 1.0f ? dry[c][i] : y + b * (dry[c][i] - y);
            s[c][i] = out;
            peakOut = std::max (peakOut, std::abs (out));
            ((i & 1) != 0 ? sumOutOdd : sumOut) += (double) out * out;
        }
    }
    sumOut += sumOutOdd;

    // The Live-mode switch fade.
    for (int i = 0; i < n && liveFadeState != quillo::livefade::idle; ++i)
    {
        // The fade comes after bypass and so covers the bypassed signal too, whose delay length
        // also changes with the engine. nextGain moves the state on, and the loop stops when it
        // reaches idle.
        const float gain = quillo::livefade::nextGain (liveFadeState, liveFadePosition, liveFadeLength, reportedLatency);
        for (int c = 0; c < ch; ++c)
            s[c][i] *= gain;
    }

    // The clip flags are only raised here; a quieter sub-block does not lower them.
    if (peakIn >= 1.0f)
        inputClip.store (true, std::memory_order_relaxed);
    if (peakOut >= 1.0f)
        outputClip.store (true, std::memory_order_relaxed);

    if (ch > 0 && n > 0)
    {
        inputSumSquares += sumIn;
        outputSumSquares += sumOut;
        inputBlockPeak = std::max (inputBlockPeak, peakIn);
        outputBlockPeak = std::max (outputBlockPeak, peakOut);
        const double count = (double) ch * n;
        inputRms.store ((float) std::sqrt (sumIn / count), std::memory_order_relaxed);
        outputRms.store ((float) std::sqrt (sumOut / count), std::memory_order_relaxed);
        inputPeak.store (peakIn, std::memory_order_relaxed);
        outputPeak.store (peakOut, std::memory_order_relaxed);
    }

    // Counted after detection, so that processFrame can add its offsets to the position where this
    // sub-block began.
    samplesProcessed += n;
}

// Cuts the sub-block at the detector's hops, so that a frame is handled right where it ends. With
// a hop of 256 and a counter at 200, 512 samples are cut into 56, 256 and 200 if the counter
// restarts at 0.
void QuilloAudioProcessor::detectAndCorrect (float* const* channels, int ch, int start, int n, float* const* liveOut,
                                             bool writeOutput)
{
    const bool autoRange = load (raw.autoVocalRange) >= 0.5f;
    const auto publishRangeStatus = [this] {
        // 0 means no data yet, 1 a provisional range and 2 a settled one.
        autoRangeStatus.store (! rangeClassifier.hasData ? 0 : (rangeClassifier.settled ? 2 : 1),
                               std::memory_order_relaxed);
    };
    if (! autoRange)
    {
        applyRangeType (rangeTypeFromParameter());
        // A range chosen by hand empties the classifier, so the automatic choice starts afresh
        // when it is turned on again.
        rangeClassifier.reset();
    }
    else
    {
        applyRangeType (rangeClassifier.type);
        autoRangeType.store (rangeClassifier.type, std::memory_order_relaxed);
        publishRangeStatus();
    }

    float* feed = detectorFeed.getWritePointer (0);
    const int hop = std::max (1, detector.hop());
    const int step = std::max (1, std::min (hop, detectorFeed.getNumSamples()));

    for (int u = 0; u < n;)
    {
        const int toBoundary = std::max (1, hop - detector.hopCounter());
        const int v = std::min ({ step, n - u, toBoundary });
        const bool endsOnHop = v == toBoundary;
        // The pieces lie one after another in the feed, because the sinc shifter later reads it as
        // one run of n samples.
        float* f = feed + u;

        // The mono signal after input gain that the detector and the shifters analyse.
        if (ch == 1)
        {
            std::copy (channels[0] + start + u, channels[0] + start + u + v, f);
        }
        else if (ch == 0)
        {
            std::fill (f, f + v, 0.0f);
        }
        else
        {
            const float* a = channels[0] + start + u;
            const float* b = channels[1] + start + u;
            for (int i = 0; i < v; ++i)
            {
                const float mean = 0.5f * (a[i] + b[i]);
                f[i] = mean;
                channelEnergy[0] += (double) a[i] * a[i];
                channelEnergy[1] += (double) b[i] * b[i];
                monoEnergy += (double) mean * mean;
            }
            energyCount += v;
            // The mean is still calculated while one channel is used, since its energy decides
            // below when to go back.
            if (dominantFeed)
                std::copy (channels[dominantChannel] + start + u, channels[dominantChannel] + start + u + v, f);

            // Channels that cancel in the mean: the detector listens to the louder one.
            if (endsOnHop && energyCount > 0)
            {
                const int louder = channelEnergy[1] > channelEnergy[0] ? 1 : 0;
                // The other channel must have more than twice the energy to take over, so two
                // similar channels do not swap at each hop. Against 1.0, an energy of 1.5 changes
                // nothing and 2.1 does.
                if (channelEnergy[louder] > 2.0 * channelEnergy[dominantChannel])
                    dominantChannel = louder;
                const double chRms = std::sqrt (channelEnergy[dominantChannel] / energyCount);
                const double monoRms = std::sqrt (monoEnergy / energyCount);
                // The two limits keep the choice from flickering: a single channel is used once
                // the mean's level falls below 0.35 of it, and the mean returns at 0.5. At 0.4 the
                // present choice stays, as it does in near silence.
                if (chRms > 1.0e-6)
                    dominantFeed = dominantFeed ? monoRms < 0.5 * chRms : monoRms < 0.35 * chRms;
                channelEnergy[0] = channelEnergy[1] = 0.0;
                monoEnergy = 0.0;
                energyCount = 0;
            }
        }

        if (autoRange && endsOnHop)
        {
            // The classifier's latest type is set before the samples that complete the hop, so the
            // coming frame is analysed with it.
            applyRangeType (rangeClassifier.type);
            autoRangeType.store (rangeClassifier.type, std::memory_order_relaxed);
        }

        detector.process (f, v);

        if (liveOut != nullptr)
        {
            float* live[2] = { liveOut[0] + u, ch == 2 ? liveOut[1] + u : nullptr };
            cubicShifter.process (live, ch, v, f, writeOutput);
        }

        if (detector.newResult)
        {
            detector.newResult = false;
            processFrame (u, v, autoRange);
            if (autoRange)
                publishRangeStatus();
        }
        u += v;
    }
}

// Turns one detector frame into a corrected ratio and a control point for the active shifter, then
// publishes it for the editor. u and v give the piece that completed the frame, which places it in
// the stream.
void QuilloAudioProcessor::processFrame (int u, int v, bool autoRange)
{
    const auto& result = detector.result();

    // While the host is stopped the classifier learns nothing, except in Live mode, where the
    // singer is heard without a rolling transport.
    if (autoRange && (analysisEnabled || liveModeActive))
    {
        rangeClassifier.update (result, detector.outOfRange());
        autoRangeStatus.store (! rangeClassifier.hasData ? 0 : (rangeClassifier.settled ? 2 : 1),
                               std::memory_order_relaxed);
    }

    // The frame's settings: the block snapshot with the reference pitch, and without Ultra
    // in Live mode (the cubic path has no held grains).
    auto params = correctionParams();
    params.referenceHz = load (raw.tuningA4);
    params.fixedNote = -1.0f;
    if (liveModeActive)
        params.ultra = 0.0f;
    corrector.setParams (params);

    // In Live mode the cubic shifter's fresh period measurement refines the frame, but not where
    // the ratio is locked to the measured period (the fastest retune at full strength): there the
    // shifter takes the measured period into its read rate itself, and the corrector decides on the
    // detector's own frame. The measurement spans a single period and so carries the voice's
    // cycle-to-cycle jitter (tens of cents on a steady note): deciding notes on it flips a note held
    // off the grid between its two neighbours and breaks the vibrato's centre.
    const bool locksRatio = params.retuneMs <= 0.5f && params.humanize <= 0.0f && params.flexAmount <= 0.0f
                            && params.amount >= 99.5f;
    // Works on a copy, so the last period and the editor's values still come from the detector's
    // own frame.
    auto frame = result;
    if (liveModeActive && ! locksRatio && frame.voiced && frame.hz > 0.0f)
    {
        const double measured = cubicShifter.getMeasuredPeriod();
        // A measurement older than one hop belongs to earlier sound and is not used.
        if (measured > 0.0 && cubicShifter.getSamplesSinceMeasurement() <= detector.hop())
        {
            const double f = sampleRate / measured;
            // Only a measurement within 1.5 semitones refines the frame: around 100 Hz that is
            // about 91.7 to 109.1 Hz. An octave error, 12 semitones away, is dropped.
            if (std::abs (12.0 * std::log2 (f / frame.hz)) <= 1.5)
            {
                frame.hz = (float) f;
                frame.midi = (float) (12.0 * std::log2 (f / 440.0) + 69.0);
                frame.cents = (frame.midi - std::round (frame.midi)) * 100.0f;
            }
        }
    }

    const auto corrected = corrector.process (frame);

    // While the corrector holds its ratio the shifter keeps its period too: a held frame may be
    // voiced at a period that is not the voice's (two ringing notes read at their common period).
    if (result.voiced && result.hz > 0.0f && ! corrected.holding)
        lastPeriodSamples = (float) (sampleRate / result.hz);

    // Steps back over the samples taken since the last hop, which gives the stream position of the
    // hop itself.
    const int64_t framePos = samplesProcessed + u + v - detector.hopCounter();
    // The fastest retune and the period domain must reach the new ratio without a glide; the
    // others get 8 ms to avoid a step.
    const float glideMs = (params.periodDomain || params.retuneMs <= 0.5f) ? 0.0f : 8.0f;

    if (liveModeActive)
    {
        const bool hardLock = locksRatio && ! corrected.holding;
        CubicShifter::ControlPoint point;
        point.time = framePos;
        // An unvoiced or held frame has no period to trust, so the last one detected is used
        // instead.
        point.period = (frame.voiced && frame.hz > 0.0f && ! corrected.holding) ? (float) (sampleRate / frame.hz)
                                                                                 : lastPeriodSamples;
        point.ratio = corrected.ratio;
        point.glideMs = glideMs;
        point.voiced = corrected.active;
        point.resync = corrected.active && hardLock;
        cubicShifter.pushControl (point);
        prevHolding = corrected.holding;
    }
    else
    {
        const int64_t delayed = framePos - detector.maxLagFull();
        if (corrected.holding && ! prevHolding)
            holdStart = delayed;
        // An inactive frame after a held one reaches back to where the hold began, but no further
        // than the latency allows. With a frame at 12000 and a latency of 2000, a hold from 9000
        // gives 10000 and one from 11000 gives 11000. prevHolding must still describe the previous
        // frame here.
        const int64_t applyAt = (corrected.active || ! prevHolding)
                                    ? delayed
                                    : std::max<int64_t> (holdStart, framePos - reportedLatency);
        prevHolding = corrected.holding;
        const bool sharp = params.mode == 2 && load (raw.sharpNoteJumps) >= 0.5f;
        sincShifter.pushControl (delayed, lastPeriodSamples, corrected.ratio, corrected.active, glideMs, sharp,
                                 corrected.holding ? 0.0f : params.ultra, applyAt);
    }

    // Live analysis for the editor, from the detector's own result.
    const float reference = params.referenceHz > 0.0f && std::isfinite (params.referenceHz) ? params.referenceHz : 440.0f;
    // Shifts the note scale to the chosen reference: with A4 at 442 Hz, a 442 Hz tone reads 69.0
    // and not 69.08.
    const float relative = result.midi - 12.0f * std::log2 (reference / 440.0f);
    liveHz.store (result.hz, std::memory_order_relaxed);
    liveMidi.store (result.midi, std::memory_order_relaxed);
    liveTargetPitch.store (corrected.targetMidi, std::memory_order_relaxed);
    liveCents.store (result.hz > 0.0f ? (relative - std::round (relative)) * 100.0f : 0.0f, std::memory_order_relaxed);
    liveClarity.store (result.clarity, std::memory_order_relaxed);
    liveRatio.store (corrected.ratio, std::memory_order_relaxed);
    liveVoiced.store (result.voiced ? 1 : 0, std::memory_order_relaxed);
    liveRelativeMidi.store (relative, std::memory_order_relaxed);
    liveTargetNote.store (corrected.active ? corrected.note : -1, std::memory_order_relaxed);
    // Raised after the values above, so a reader that sees the new count finds values at least
    // that recent.
    analysisVersion.fetch_add (1);

    if (scaleFinderCapture.load (std::memory_order_relaxed))
    {
        const auto scope = pitchHistoryFifo.fifo.write (1);
        if (scope.blockSize1 > 0)
            pitchHistoryFifo.frames[(size_t) scope.startIndex1] = { relative, result.clarity,
                                                                     (float) (detector.hop() / sampleRate), result.voiced };
        // A full FIFO drops the frame: the audio thread never waits for the panel.
    }
}
