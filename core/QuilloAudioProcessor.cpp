/*
 * Sets up the plug-in around its block processing and carries data from the audio thread to the
 * message thread. The constructor ties parameters to raw pointers; prepareToPlay reads them, sizes
 * the buffers, chooses between two shifters by live mode and ends in reset, so blocks start with
 * empty history. Tempo crosses threads under a sequence counter, latency through an atomic and
 * scale-finder frames through a FIFO. A timer polls the first two, while the frames wait until
 * popScaleFinderFrames is called.
 */
#include "core/QuilloAudioProcessor.h"

#include "manual/analysis/ExperimentalFlag.h"
#include "ui/QuilloAudioProcessorEditor.h"

#include <cmath>

namespace
{
// One bridge for every instance in the process; used on the message thread only.
std::weak_ptr<quillo::host::FLStudioBridge> sharedBridge;
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout QuilloAudioProcessor::createParameterLayout()
{
    return quillo::makeParameterLayout();
}

QuilloAudioProcessor::QuilloAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      presetStore (parameters),
      compareSlots (parameters)
{
    {
        // The flag is shared by the whole process, so the setting read by the newest instance
        // applies to the others too. A missing setting counts as off.
        juce::PropertiesFile settings (makeSettingsOptions());
        quillo::manual::experimentalAlgorithmsEnabled.exchange (
            settings.getBoolValue ("experimentalAlgorithms", false) ? 1 : 0);
    }

    // The order must match quillo::rawParameterOrder entry by entry. The assertion below checks
    // only the count, so two swapped entries would compile and read each other's parameter.
    std::atomic<float>** slots[] = {
        &raw.inputGain, &raw.outputGain, &raw.dryWet, &raw.bypass, &raw.key, &raw.scale, &raw.customScaleMask,
        &raw.retuneSpeed, &raw.humanize, &raw.correctionAmount, &raw.mode, &raw.vocalRange, &raw.autoVocalRange,
        &raw.formantShift, &raw.formantPreserve, &raw.smoothing, &raw.tuningA4, &raw.flexAmount,
        &raw.reconstructedCorrection, &raw.sharpNoteJumps, &raw.ultraRetune, &raw.godMode, &raw.liveMode
    };
    static_assert (std::size (slots) == quillo::numParameters);
    for (int i = 0; i < quillo::numParameters; ++i)
        *slots[i] = parameters.getRawParameterValue (quillo::rawParameterOrder[i]);

    playHeadConvention = quillo::hostPlayHeadConvention();

    // A JUCE timer needs a message manager, so without one the processor runs with no periodic
    // polling. 33 ms is about 30 polls a second.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        tempoWatch.startTimer (33);
}

QuilloAudioProcessor::~QuilloAudioProcessor()
{
    // Stopped before any member is destroyed, since the callback uses the tempo learner and the
    // latency lock.
    tempoWatch.stopTimer();
}

void QuilloAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;

    // Gain and mix ramps last 20 ms and bypass 10 ms: 960 and 480 samples at 48 kHz.
    inputGainSmoother.reset ((int) std::floor (0.02 * sampleRate));
    outputGainSmoother.reset ((int) std::floor (0.02 * sampleRate));
    dryWetSmoother.reset ((int) std::floor (0.02 * sampleRate));
    bypassSmoother.reset ((int) std::floor (0.01 * sampleRate));

    // Current and target are set together, so the first block starts at the parameter values
    // instead of gliding from old ones.
    inputGainSmoother.setCurrentAndTargetValue (gainFromDb (load (raw.inputGain)));
    outputGainSmoother.setCurrentAndTargetValue (gainFromDb (load (raw.outputGain)));
    dryWetSmoother.setCurrentAndTargetValue (load (raw.dryWet) * 0.01f);
    bypassSmoother.setCurrentAndTargetValue (load (raw.bypass) >= 0.5f ? 1.0f : 0.0f);

    maxBlock = std::max (1, samplesPerBlock);

    // Live mode is ignored under ARA, whatever the parameter says.
    const bool liveWanted = ! isBoundToARA() && load (raw.liveMode) >= 0.5f;
    auto config = detector.getConfig();
    config.maxHz = 1400.0f;
    config.medianOfThree = ! liveWanted;
    detector.setConfig (config);
    detector.prepare (sampleRate, maxBlock);
    const int rangeChoice = (int) load (raw.vocalRange);
    // The choice runs opposite to the detector's type: 0 becomes 2, 2 becomes 0 and anything else
    // 1.
    detector.rangeType = rangeChoice == 0 ? 2 : (rangeChoice == 2 ? 0 : 1);
    if (detector.isPrepared())
        detector.setVoiceRange();

    corrector.prepare (sampleRate, detector.hop());
    detectorFeed.setSize (1, maxBlock);

    sincShifter.prepare (sampleRate, maxBlock, 2, 1000.0f);
    shifterLatency = sincShifter.latency();
    cubicShifter.prepare (sampleRate, maxBlock, 1400.0f);

    // Both shifters are prepared above whichever is in use; only the reported latency depends on
    // the choice.
    liveModeActive = liveWanted;
    reportedLatency = liveModeActive ? CubicShifter::latencySamples : shifterLatency;

    liveFadeState = 0;
    liveFadePosition = 0;
    liveFadeLength = std::max (1, (int) std::lround (sampleRate * 0.005));

    enhancer.prepare (sampleRate, load (raw.godMode) * 0.01f);

    dryDelay.setSize (2, std::max (1, shifterLatency));
    dryDelay.clear();
    gainDelay.assign ((size_t) std::max (1, shifterLatency), inputGainSmoother.getCurrentValue());
    // The length in use follows the reported latency, so the dry signal lines up with the shifted
    // one.
    dryDelayLength = std::max (1, reportedLatency);
    dryBlock.setSize (2, maxBlock);
    dryBlock.clear();
    dryGainBlock.assign ((size_t) maxBlock, inputGainSmoother.getCurrentValue());

    session.setProcessingRate (sampleRate);

    // Each preparation gives the waits for Manual audio a new chance after an earlier one ran out.
    offlineWaitGaveUp = false;
    araWaitGaveUp = false;
    manualBuffer.setSize (2, maxBlock);
    manualMix.reset ((int) std::floor (0.02 * sampleRate));
    manualMix.setCurrentAndTargetValue (session.active.load() ? 1.0f : 0.0f);

    if (isBoundToARA())
    {
        auto* output = getBus (false, 0);
        prepareToPlayForARA (sampleRate, maxBlock, output != nullptr ? output->getNumberOfChannels() : 0,
                             getProcessingPrecision());
    }

    loadMeasurer.reset (sampleRate, maxBlock);
    // Has to follow the smoother setup and the sample rate, because resetDsp fills the gain delay
    // from one and derives a starting period from the other.
    reset();

    // The same lock as in applyPendingLatency, so the timer cannot report an older value between
    // these steps.
    std::lock_guard<std::mutex> lock (latencyMutex);
    pendingLatency.store (reportedLatency);
    if (reportedLatency != getLatencySamples())
        setLatencySamples (reportedLatency);
}

void QuilloAudioProcessor::releaseResources()
{
    // Only the ARA renderers hold resources between preparations.
    if (isBoundToARA())
        releaseResourcesForARA();
}

void QuilloAudioProcessor::reset()
{
    resetDsp();
    // Forgetting the transport history keeps the next block from being compared with a time before
    // the reset. Calling resetDsp alone leaves that history in place.
    prevHasHostTime = false;
    prevRolling = false;
}

void QuilloAudioProcessor::resetDsp()
{
    detector.reset();
    corrector.reset();
    sincShifter.reset();
    cubicShifter.reset();
    enhancer.reset();
    dryDelay.clear();
    // These entries are gains, where zero would mean silence, so they start at the target gain.
    std::fill (gainDelay.begin(), gainDelay.end(), inputGainSmoother.getTargetValue());
    dryDelayIndex = 0;
    samplesProcessed = 0;
    prevHolding = false;
    holdStart = 0;
    dominantFeed = false;
    dominantChannel = 0;
    rangeClassifier.reset();
    // A non-zero starting period, taken from 220 Hz: about 218 samples at 48 kHz.
    lastPeriodSamples = (float) (sampleRate / 220.0);
    channelEnergy[0] = channelEnergy[1] = 0.0;
    monoEnergy = 0.0;
    energyCount = 0;
}

juce::AudioProcessorParameter* QuilloAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter (quillo::paramId::bypass);
}

juce::AudioProcessorEditor* QuilloAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new QuilloAudioProcessorEditor (*this);
}

bool QuilloAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Input and output must match, so mono to stereo is refused even though each is accepted
    // alone.
    if (in.isDisabled() || out.isDisabled() || in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

quillo::dsp::CorrectionParams QuilloAudioProcessor::correctionParams() const
{
    quillo::dsp::CorrectionParams p;
    p.key = (int32_t) load (raw.key);
    p.scale = (int32_t) load (raw.scale);
    const float mask = load (raw.customScaleMask);
    // The mask is limited to twelve bits: 5000 becomes 4095, and a value that is not finite
    // becomes 0.
    p.customMask = std::isfinite (mask) ? (uint16_t) juce::jlimit (0.0, 4095.0, std::round ((double) mask)) : 0;
    const float retune = load (raw.retuneSpeed);
    // Speed back to time, the reverse of the factory conversion: speed 165 gives 35 ms.
    p.retuneMs = 200.0f - retune;
    // Only effective speed above 200 counts: 240 gives 2.0, while 200 or less gives 0.
    p.ultra = std::max (effectiveRetuneSpeed (retune, load (raw.ultraRetune)) - 200.0f, 0.0f) / 20.0f;
    p.smoothingMs = load (raw.smoothing);
    p.humanize = load (raw.humanize);
    p.amount = load (raw.correctionAmount);
    p.flexAmount = load (raw.flexAmount);
    p.mode = (int32_t) load (raw.mode);
    p.periodDomain = load (raw.reconstructedCorrection) >= 0.5f;
    // Ultra overrides the user's mode and smoothing, so this must come after both were read.
    if (p.ultra > 0.0f)
    {
        p.mode = 2;
        p.smoothingMs = 0.0f;
    }
    return p;
}

void QuilloAudioProcessor::didBindToARA()
{
    session.markBoundToARA();
}

void QuilloAudioProcessor::pollTempoSnapshot()
{
    // Gives up after four tries instead of blocking; the next timer tick tries again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int32_t before = tempoSnapshot.sequence.load (std::memory_order_acquire);
        // Zero means nothing has been published yet, and an odd count means a write is under way.
        if (before == 0 || (before & 1) != 0)
            continue;
        constexpr auto relaxed = std::memory_order_relaxed;
        const double position = tempoSnapshot.positionSeconds.load (relaxed);
        const double ppq = tempoSnapshot.ppq.load (relaxed);
        const double bpm = tempoSnapshot.bpm.load (relaxed);
        const double barStart = tempoSnapshot.barStartPpq.load (relaxed);
        const int32_t numerator = tempoSnapshot.numerator.load (relaxed);
        const int32_t denominator = tempoSnapshot.denominator.load (relaxed);
        // Keeps the field reads ahead of the second counter read. Without it, a mix of two writes
        // could pass the check.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (tempoSnapshot.sequence.load (std::memory_order_relaxed) != before)
            continue;

        // An unchanged counter is the same snapshot again, so the learner does not count one
        // observation twice.
        if (before != lastTempoSequence)
        {
            lastTempoSequence = before;
            tempoLearner.observe (position, ppq, bpm, barStart, numerator, denominator);
        }
        return;
    }
}

void QuilloAudioProcessor::applyPendingLatency()
{
    std::lock_guard<std::mutex> lock (latencyMutex);
    const int32_t pending = pendingLatency.load();
    // Zero means no latency has been set yet. The host is told only when the value differs from
    // the last one it got.
    if (pending > 0 && pending != getLatencySamples())
        setLatencySamples (pending);
}

void QuilloAudioProcessor::TempoWatch::timerCallback()
{
    processor.pollTempoSnapshot();
    processor.applyPendingLatency();
}

std::shared_ptr<quillo::host::FLStudioBridge> QuilloAudioProcessor::getFLStudioBridge()
{
    // The process-wide pointer is weak, so the bridge lives only as long as something holds it;
    // the next request after that makes a new one.
    if (flStudioBridge == nullptr)
        flStudioBridge = sharedBridge.lock();
    if (flStudioBridge == nullptr)
    {
        flStudioBridge = std::make_shared<quillo::host::FLStudioBridge> (juce::String());
        sharedBridge = flStudioBridge;
    }
    return flStudioBridge;
}

void QuilloAudioProcessor::popScaleFinderFrames (std::vector<ScaleFinderRawFrame>& out)
{
    // The ring may wrap, hence two spans: 10 frames starting at slot 4090 of 4096 come as 6 and
    // then 4, oldest first. The slots are released when scope ends, after the copies are made.
    const auto scope = pitchHistoryFifo.fifo.read (pitchHistoryFifo.fifo.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        out.push_back (pitchHistoryFifo.frames[(size_t) (scope.startIndex1 + i)]);
    for (int i = 0; i < scope.blockSize2; ++i)
        out.push_back (pitchHistoryFifo.frames[(size_t) (scope.startIndex2 + i)]);
}
