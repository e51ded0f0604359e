// The built Tessivo.vst3 loaded as a host loads it, fed generated vocals, its output
// measured with the test estimator (which shares no code with the plug-in).

#include "PluginHost.h"
#include "support/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace
{
// Stands in for a host's transport that rolls forward without stopping. HostedPlugin sets the rate
// before it hands this object to the plug-in, and run moves the position on after each block, so
// samples and seconds agree and continue across successive runs of one instance.
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / rate);
        info.setIsPlaying (true);
        info.setBpm (120.0);
        return info;
    }
    int64_t position = 0;
    double rate = 44100.0;
};

// One loaded instance, prepared for a rate, block size and channel count.
struct HostedPlugin
{
    // Builds the instance in the order a host does: find, create, set the bus layout, send the
    // settings, attach the play head, prepare. The settings are normalised values keyed by
    // parameter name. If the plug-in can't be found or created, a failure is recorded and instance
    // stays null; a constructor can't stop the test, so each test checks instance before using it.
    HostedPlugin (double sampleRate, int block, int channelCount, std::vector<std::pair<const char*, float>> settings = {})
        : rate (sampleRate), blockSize (block), channels (channelCount)
    {
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        juce::OwnedArray<juce::PluginDescription> types;
        for (auto* format : formats.getFormats())
            if (format->getName() == "VST3")
                format->findAllTypesForFile (types, pluginhost::loadablePath (pluginhost::bundle()));
        if (types.isEmpty())
        {
            ADD_FAILURE() << "could not find the plug-in in " << TESSIVO_VST3_PATH;
            return;
        }
        juce::String error;
        instance = formats.createPluginInstance (*types[0], rate, blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << "could not load the plug-in: " << error;
            return;
        }
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The layout is agreed before prepareToPlay, since JUCE doesn't expect buses to change on
        // a prepared processor. Input and output get the same channel set.
        EXPECT_TRUE (instance->setBusesLayout (layout));
        for (const auto& s : settings)
            setValue (s.first, s.second);
        head.rate = rate;
        instance->setPlayHead (&head);
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
        pump (200); // the latency is announced asynchronously
    }

    // A failed load leaves no instance, so there may be nothing to release.
    ~HostedPlugin()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // Looks a parameter up by its displayed name, which must match exactly. A name that isn't
    // found records a failure and gives null, and setValue then sends nothing. The instance must
    // have loaded.
    juce::AudioProcessorParameter* parameter (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return p;
        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    // A normalised value, as a host's automation sends it.
    void setValue (const juce::String& name, float normalised)
    {
        if (auto* p = parameter (name))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (normalised);
            p->endChangeGesture();
        }
    }

    // Plays the input through the plug-in and returns exactly as many samples as went in. The
    // plug-in's delay is neither removed nor flushed: the output starts with what was still inside
    // it, and the last latency samples of input stay there for the next run. Consecutive calls
    // therefore act as one continuous stream, which the bypass and Live mode tests rely on. No
    // messages are dispatched in here.
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input)
    {
        const int length = (int) input[0].size();
        std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) length));
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = std::min (blockSize, length - start);
            // The last block may be short: 19200 samples in blocks of 512 make 37 full blocks and
            // one of 256. The buffer shrinks without reallocating, and its old content needn't
            // survive because every channel is overwritten next.
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
            {
                // An input with fewer channels than the plug-in repeats its last channel in the
                // rest.
                const auto& src = input[(size_t) std::min (c, (int) input.size() - 1)];
                std::copy (src.begin() + start, src.begin() + start + n, buffer.getWritePointer (c));
            }
            instance->processBlock (buffer, midi);
            // Moved after the call, so that during processBlock the play head reports the block's
            // first sample.
            head.position += n;
            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + start);
        }
        return out;
    }

    std::vector<float> runMono (const std::vector<float>& input) { return run ({ input })[0]; }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    HostPlayHead head;
    double rate;
    int blockSize;
    int channels;
};

// Normalised values of the plug-in's parameters.
float keyValue (int key) { return key / 11.0f; }           // 12 keys
// A choice parameter with 8 entries spreads them evenly over 0 to 1, so index 1 is 1/7, about
// 0.143.
float scaleValue (int scale) { return scale / 7.0f; }      // 8 scales, Major = 1
// Linear in decibels: 0 dB is 0.5, 6 dB is 30/48 = 0.625 and -6 dB is 18/48 = 0.375.
float gainValue (float db) { return (db + 24.0f) / 48.0f; } // -24..24 dB

// An off-key phrase in E major: each note 20 to 45 cents off its scale note.
struct Phrase
{
    signals::Voice voice;
    // Shares its index with scaleNotes: entry n of both describes the same note.
    std::vector<signals::Note> sung;     // as sung (off-key)
    std::vector<double> scaleNotes;      // where each should be
};

// Eight notes of 0.45 s, one starting every 0.55 s, which leaves 0.1 s between neighbours. The
// tables are written an octave above what is sung, hence the 12 taken off both the sung pitch and
// its target.
Phrase offKeyPhrase (double rate)
{
    const double scaleNotes[] = { 64, 66, 68, 69, 71, 68, 66, 64 };       // E F# G# A B G# F# E
    const double offsetsCents[] = { 25, -30, 40, -20, 35, -45, 30, -25 };
    Phrase phrase;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.vowel = signals::Vowel::a;
    spec.level = 0.3;
    double t = 0.1;
    for (int i = 0; i < 8; ++i)
    {
        // The first note runs from 0.1 to 0.55 s at 64 - 12 + 0.25 = MIDI 52.25, 25 cents above
        // its target of 52.
        const signals::Note note { t, t + 0.45, scaleNotes[i] - 12.0 + offsetsCents[i] / 100.0 };
        spec.notes.push_back (note);
        phrase.sung.push_back (note);
        phrase.scaleNotes.push_back (scaleNotes[i] - 12.0);
        t += 0.55;
    }
    phrase.voice = signals::makeVoice (spec);
    return phrase;
}

// Per note: the median deviation in cents of the note's interior from `reference(note)`.
template <typename Reference>
std::vector<double> interiorDeviations (const std::vector<float>& output, double rate, const Phrase& phrase,
                                        Reference reference)
{
    const double hop = 0.005;
    const auto track = signals::trackPitch (output, rate, hop, 0.04, 60.0, 1000.0);
    std::vector<double> medians;
    for (size_t n = 0; n < phrase.sung.size(); ++n)
    {
        const auto& note = phrase.sung[n];
        // Trims the note's start and end, where the pitch is still settling or the analysis frame
        // reaches past the note. A 0.45 s note keeps 0.25 s, about 50 frames; the first one is
        // judged from 0.22 to 0.47 s.
        const double from = note.startSeconds + 0.12, to = note.endSeconds - 0.08;
        std::vector<double> cents;
        for (size_t k = 0; k < track.size(); ++k)
        {
            // A frame's time is its centre.
            const double t = k * hop + 0.02;
            // Frames without a detected pitch are zero and are left out. The deviation is taken as
            // an absolute value, so sharp and flat frames can't cancel out in the median.
            if (t >= from && t <= to && track[k] > 0.0)
                cents.push_back (std::abs (signals::centsBetween (track[k], signals::midiToHz (reference (n)))));
        }
        // A note with no pitched frame at all gets a huge deviation, so that a silent output fails
        // the upper limits instead of passing them.
        medians.push_back (cents.empty() ? 1.0e9 : signals::median (cents));
    }
    return medians;
}

// The output shifted back by the latency, as a host's delay compensation does.
std::vector<float> compensate (const std::vector<float>& out, int latency)
{
    // The result keeps the length of the input, so its last latency samples stay zero.
    std::vector<float> aligned (out.size(), 0.0f);
    for (size_t i = (size_t) latency; i < out.size(); ++i)
        aligned[i - (size_t) latency] = out[i];
    return aligned;
}

// The two channels differ in pitch and level (MIDI 57, and MIDI 60 at level 0.2), so a swap or mix
// of the channels shows up in a sample-by-sample comparison.
std::vector<std::vector<float>> stereoVoice (double rate, double seconds)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.0, seconds, 57.0 } };
    spec.vibratoCents = 15.0;
    auto left = signals::makeVoice (spec).samples;
    spec.level = 0.2;
    spec.notes[0].midi = 60.0;
    auto right = signals::makeVoice (spec).samples;
    // Both channels are cut or padded to the same length, because run takes the length from the
    // first channel and reads that many samples from the others.
    left.resize ((size_t) (seconds * rate));
    right.resize (left.size());
    return { left, right };
}

} // namespace

// Measures the phrase against the scale notes before and after correction. The first measurement
// guards the second: if the generated voice were already in tune, a plug-in that does nothing
// would pass. The smallest offset sung is 20 cents, which leaves room above the 15 asked for.
TEST (CorrectionThroughHost, offKeyPhraseInEMajorComesOutOnTheScaleNotes)
{
    const double rate = 44100.0;
    const auto phrase = offKeyPhrase (rate);
    HostedPlugin plugin (rate, 512, 1,
                         { { "Key", keyValue (4) }, { "Scale", scaleValue (1) }, { "Retune Speed", 1.0f } });
    ASSERT_NE (plugin.instance, nullptr);
    const int latency = plugin.instance->getLatencySamples();
    const auto out = compensate (plugin.runMono (phrase.voice.samples), latency);
    const auto before = interiorDeviations (phrase.voice.samples, rate, phrase, [&] (size_t n) { return phrase.scaleNotes[n]; });
    const auto after = interiorDeviations (out, rate, phrase, [&] (size_t n) { return phrase.scaleNotes[n]; });
    for (size_t n = 0; n < after.size(); ++n)
    {
        std::cout << "note " << n << ": " << before[n] << " cents off as sung, " << after[n] << " after" << std::endl;
        EXPECT_GE (before[n], 15.0) << "the material is off-key, note " << n;
        EXPECT_LE (after[n], 5.0) << "note " << n;
    }
    EXPECT_LE (signals::median (after), 5.0);
}

TEST (CorrectionThroughHost, correctionAmountZeroLeavesThePitchUnchanged)
{
    const double rate = 44100.0;
    const auto phrase = offKeyPhrase (rate);
    HostedPlugin plugin (rate, 512, 1,
                         { { "Key", keyValue (4) }, { "Scale", scaleValue (1) }, { "Retune Speed", 1.0f },
                           { "Correction Amount", 0.0f } });
    ASSERT_NE (plugin.instance, nullptr);
    const auto out = compensate (plugin.runMono (phrase.voice.samples), plugin.instance->getLatencySamples());
    // The reference here is the pitch as sung, not the scale note. The notes lie at least 20 cents
    // off the scale, so even a partial pull towards it would exceed the 3 cents allowed.
    const auto deviation = interiorDeviations (out, rate, phrase, [&] (size_t n) { return phrase.sung[n].midi; });
    for (size_t n = 0; n < deviation.size(); ++n)
        EXPECT_LE (deviation[n], 3.0) << "note " << n;
}

TEST (CorrectionThroughHost, bypassGivesTheInputDelayedByTheReportedLatencyBitExact)
{
    const double rate = 48000.0;
    // The gain and GodMode are turned up so that the processed signal differs from the input; a
    // bypass that let either through couldn't match bit for bit.
    HostedPlugin plugin (rate, 480, 2, { { "Input Gain", gainValue (6.0f) }, { "GodMode", 1.0f } });
    ASSERT_NE (plugin.instance, nullptr);
    const int latency = plugin.instance->getLatencySamples();
    ASSERT_GT (latency, 0);
    const auto input = stereoVoice (rate, 1.2);
    const size_t half = input[0].size() / 2;
    // The first half plays with bypass off, so the switch happens mid-stream with the delay
    // already filled. Early samples of the second run still come from this half: at a latency of
    // 1478, output sample 960 must equal input sample 28800 + 960 - 1478 = 28282.
    plugin.run ({ { input[0].begin(), input[0].begin() + (long) half }, { input[1].begin(), input[1].begin() + (long) half } });
    plugin.setValue ("Bypass", 1.0f);
    const auto out = plugin.run ({ { input[0].begin() + (long) half, input[0].end() }, { input[1].begin() + (long) half, input[1].end() } });
    // Parameter changes reach the plug-in with the next block; the fade takes 10 ms.
    const size_t settled = (size_t) plugin.blockSize + (size_t) std::floor (0.01 * rate);
    size_t mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = settled; i < out[0].size(); ++i)
            mismatches += out[(size_t) c][i] != input[(size_t) c][half + i - (size_t) latency] ? 1u : 0u;
    EXPECT_EQ (mismatches, 0u);
}

TEST (CorrectionThroughHost, dryWetZeroGivesTheDelayedInputThroughTheGains)
{
    const double rate = 44100.0;
    HostedPlugin plugin (rate, 256, 2,
                         { { "Dry/Wet", 0.0f }, { "Input Gain", gainValue (3.0f) }, { "Output Gain", gainValue (-6.0f) } });
    ASSERT_NE (plugin.instance, nullptr);
    const int latency = plugin.instance->getLatencySamples();
    const auto input = stereoVoice (rate, 0.6);
    const auto out = plugin.run (input);
    // Decibels turn into factors as 10^(dB/20), and the two gains multiply: 3 dB and -6 dB make -3
    // dB, about 0.708.
    const float gain = std::pow (10.0f, 3.0f * 0.05f) * std::pow (10.0f, -6.0f * 0.05f);
    double worst = 0.0;
    // Skip the smoothers' first 20 ms: the host sends the gains with the first block.
    for (int c = 0; c < 2; ++c)
        for (size_t i = (size_t) latency + 2000; i < out[0].size(); ++i)
            worst = std::max (worst, (double) std::abs (out[(size_t) c][i] - gain * input[(size_t) c][i - (size_t) latency]));
    // Not bit exact as in the bypass test, because the gains are applied in float arithmetic and
    // may round differently from the product above.
    EXPECT_LT (worst, 2.0e-6);
}

TEST (CorrectionThroughHost, reportedLatencyEqualsTheMeasuredLatencyInNormalAndLiveMode)
{
    for (float live : { 0.0f, 1.0f })
    {
        const double rate = 48000.0;
        HostedPlugin plugin (rate, 512, 1, { { "Live Mode", live } });
        ASSERT_NE (plugin.instance, nullptr);
        const auto noise = signals::whiteNoise (0.4, rate, 0.3f, 5);
        const auto out = plugin.runMono (noise);
        const int reported = plugin.instance->getLatencySamples();
        // The search reaches 100 samples beyond the reported value, so a real delay longer than
        // reported is found as such and not cut off at the limit.
        EXPECT_EQ (signals::crossCorrelationLag (noise, out, std::max (reported, 4) + 100), reported) << "live " << live;
        if (live > 0.5f)
        {
            EXPECT_EQ (reported, 4);
        }
        else
        {
            // At 48000 Hz this is 2 * ceil(738.46) = 1478 samples.
            EXPECT_EQ (reported, 2 * (int) std::ceil (rate / 65.0));
        }
    }
}

// With Dry/Wet at zero a constant input comes out constant, so whatever moves in the output is the
// switch itself.
TEST (CorrectionThroughHost, switchingLiveModeWhilePlayingFadesWithoutAClickAndTellsTheHostInOneTick)
{
    const double rate = 44100.0;
    HostedPlugin plugin (rate, 441, 1, { { "Dry/Wet", 0.0f } });
    ASSERT_NE (plugin.instance, nullptr);
    const int sincLatency = plugin.instance->getLatencySamples();
    const std::vector<float> dc ((size_t) (0.3 * rate), 0.5f);
    // Fills the delay so that the next run starts from a steady 0.5. This output is dropped, since
    // it begins with the silence of the empty delay.
    plugin.runMono (dc);

    plugin.setValue ("Live Mode", 1.0f);
    const auto out = plugin.runMono (std::vector<float> ((size_t) (0.2 * rate), 0.5f));
    // The clock starts after the run, which dispatches no messages; the pumping below is what lets
    // the announcement through.
    const double switchedAt = juce::Time::getMillisecondCounterHiRes();
    float worstStep = 0.0f;
    int zeros = 0;
    for (size_t i = 1; i < out.size(); ++i)
    {
        worstStep = std::max (worstStep, std::abs (out[i] - out[i - 1]));
        zeros += out[i] == 0.0f ? 1 : 0;
    }
    // 220.5 samples round to 221, so a linear fade from 0.5 moves by about 0.00226 per sample. A
    // hard switch would step by far more.
    const int fadeLength = (int) std::lround (0.005 * rate);
    EXPECT_LE (worstStep, 0.5f / fadeLength + 1e-6f) << "no click";
    // The output has to pass through exact silence between fading out and fading in, and stay
    // there for no more than a few samples.
    EXPECT_GE (zeros, 4);
    EXPECT_LE (zeros, 6);
    EXPECT_EQ (out.back(), 0.5f);

    // The host hears of the new latency within one 33 ms timer tick (plus its own dispatch).
    double toldAfterMs = -1.0;
    // Polls in steps of 2 ms for up to half a second. The time stays at -1 if the Live latency of
    // 4 never appears, which the check after the loop catches.
    while (juce::Time::getMillisecondCounterHiRes() - switchedAt < 500.0)
    {
        HostedPlugin::pump (2);
        if (plugin.instance->getLatencySamples() == 4)
        {
            toldAfterMs = juce::Time::getMillisecondCounterHiRes() - switchedAt;
            break;
        }
    }
    ASSERT_GE (toldAfterMs, 0.0) << "the host was never told";
    EXPECT_LE (toldAfterMs, 33.0 + 25.0);

    // The way back needs the same steps: set the value, play blocks so the plug-in takes it up,
    // then dispatch messages for long enough to span several 33 ms ticks.
    plugin.setValue ("Live Mode", 0.0f);
    plugin.runMono (std::vector<float> ((size_t) (0.2 * rate), 0.5f));
    HostedPlugin::pump (100);
    EXPECT_EQ (plugin.instance->getLatencySamples(), sincLatency);
}

// Dry/Wet at zero keeps pitch correction out, so the two renders of the same input differ by
// GodMode alone. The zero setting is compared sample by sample, the full setting by its energy per
// band relative to the zero one.
TEST (CorrectionThroughHost, godModeZeroIsBitExactAndFullGodModeOnlyAddsPresenceAndAir)
{
    const double rate = 44100.0;
    const auto input = stereoVoice (rate, 1.5);
    std::vector<std::vector<float>> outputs;
    for (float god : { 0.0f, 1.0f })
    {
        HostedPlugin plugin (rate, 512, 2, { { "Dry/Wet", 0.0f }, { "GodMode", god } });
        ASSERT_NE (plugin.instance, nullptr);
        const int latency = plugin.instance->getLatencySamples();
        const auto out = plugin.run (input);
        for (const auto& ch : out)
            for (float y : ch)
                ASSERT_TRUE (std::isfinite (y));
        if (god == 0.0f)
        {
            size_t mismatches = 0;
            for (int c = 0; c < 2; ++c)
                for (size_t i = (size_t) latency; i < out[0].size(); ++i)
                    mismatches += out[(size_t) c][i] != input[(size_t) c][i - (size_t) latency] ? 1u : 0u;
            EXPECT_EQ (mismatches, 0u);
        }
        // The order matters: gainDb reads entry 0 as the render without GodMode and entry 1 as the
        // one with it.
        outputs.push_back (out[0]);
    }

    // Band energies of the two renders (left channel), after the 100 ms ramp.
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    // Sums the squared magnitudes between two frequencies over Hann-windowed frames of 8192
    // samples that overlap by half. Scaling is left out because it cancels in the ratio of two
    // renders. Bins are 44100 / 8192 = 5.38 Hz apart, so 100 to 700 Hz covers bins 19 to 130.
    auto band = [&] (const std::vector<float>& x, double lo, double hi) {
        std::vector<float> frame (2 * size);
        double total = 0.0;
        for (size_t start = (size_t) (0.3 * rate); start + size <= x.size(); start += size / 2)
        {
            for (int n = 0; n < size; ++n)
                frame[(size_t) n] = x[start + (size_t) n] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * n / size));
            // JUCE's transform works in place on twice the frame size, so the upper half still
            // holds leftovers from the previous frame.
            std::fill (frame.begin() + size, frame.end(), 0.0f);
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (int k = (int) std::ceil (lo * size / rate); k <= (int) std::floor (hi * size / rate); ++k)
                total += (double) frame[(size_t) k] * frame[(size_t) k];
        }
        return total;
    };
    // These are energies, hence 10 and not 20 times the logarithm: 1.5 dB means about 1.41 times
    // the energy.
    const auto gainDb = [&] (double lo, double hi) { return 10.0 * std::log10 (band (outputs[1], lo, hi) / band (outputs[0], lo, hi)); };
    EXPECT_NEAR (gainDb (100.0, 700.0), 0.0, 1.0) << "the body is untouched";
    EXPECT_GT (gainDb (2800.0, 3600.0), 1.5) << "presence";
    EXPECT_GT (gainDb (8500.0, 11500.0), 1.5) << "air";
}
