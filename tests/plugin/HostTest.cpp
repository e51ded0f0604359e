/*
 * Loads the built plug-in through JUCE's VST3 hosting and checks what a host can observe:
 * identity, parameters, value texts, bus layouts, saved state and audio. The fixture tests share
 * nothing but the way their instance is loaded; parameters are compared with a table in host order
 * or looked up by displayed name. The state tests set values, pump, save or restore, pump again
 * and compare the displayed texts. The audio tests load their own instances, since rate and block
 * size vary, and go through prepare, process and release in that order.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// One row of the expected list. Bounds and default are in plain units and the list test normalises
// them itself: Key, with 4 in a range of 0 to 11, must be reported by the host as 4/11, about
// 0.364.
struct ExpectedParameter
{
    // Not compared as text: the list test hashes it to get the number a VST3 host sees.
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    const char* label;
    // The text shown at the default value. It also decides whether the range is checked, which
    // happens only for texts made of digits, sign and point.
    const char* defaultText;
};

// Host order, as the host lists them.
const ExpectedParameter expectedParameters[] = {
    { "inputGain", "Input Gain", -24, 24, 0, "dB", "0.0" },
    { "outputGain", "Output Gain", -24, 24, 0, "dB", "0.0" },
    { "dryWet", "Dry/Wet", 0, 100, 100, "%", "100" },
    { "key", "Key", 0, 11, 4, "", "E" },
    { "scale", "Scale", 0, 7, 0, "", "Chromatic" },
    { "customScaleMask", "Custom Scale Mask", 0, 4095, 4095, "", "4095" },
    { "retuneSpeed", "Retune Speed", 0, 200, 180, "", "20 ms" },
    { "humanize", "Humanize", 0, 100, 0, "%", "0" },
    { "correctionAmount", "Correction Amount", 0, 100, 100, "%", "100" },
    { "formantPreserve", "Formant Shift On", 0, 1, 1, "", "On" },
    { "formantShift", "Formant Shift", -12, 12, 0, "st", "0.0" },
    { "mode", "Mode", 0, 2, 1, "", "Balanced" },
    { "vocalRange", "Vocal Range", 0, 2, 1, "", "Alto/Tenor" },
    { "smoothing", "Smoothing", 0, 100, 25, "ms", "25" },
    { "bypass", "Bypass", 0, 1, 0, "", "Off" },
    { "tuningA4", "A4 Reference", 415, 466, 440, "Hz", "440.0" },
    { "flexAmount", "Flex Amount", 0, 100, 0, "%", "0" },
    { "reconstructedCorrection", "Period-Domain Correction", 0, 1, 1, "", "On" },
    { "autoVocalRange", "Auto Vocal Range", 0, 1, 1, "", "On" },
    { "sharpNoteJumps", "Sharp Note Jumps", 0, 1, 0, "", "Off" },
    { "ultraRetune", "Retune Ultra", 0, 20, 0, "", "0 Ultra" },
    { "godMode", "GodMode", 0, 100, 0, "%", "0" },
    { "liveMode", "Live Mode", 0, 1, 0, "", "Off" },
};

// Looks up by displayed name, because the host side carries hashed identifiers instead of the
// strings in the table. The first match wins, and nullptr means there is none. The pointer belongs
// to the plug-in instance and must not outlive it.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// Holds one instance at 44.1 kHz with blocks of 512. GoogleTest builds the fixture anew for each
// test, so values set in one do not reach the next.
class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = pluginhost::load (44100.0, 512, &error);
        // A fatal failure in SetUp keeps the test body from running, so the bodies use the
        // instance without checking it for null.
        ASSERT_NE (plugin, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_F (HostTest, identifiesItselfAsTessivoWithOneProgram)
{
    EXPECT_EQ (plugin->getName(), "Tessivo");
    EXPECT_EQ (plugin->getPluginDescription().manufacturerName, "Orvanta Audio");
    EXPECT_EQ (plugin->getPluginDescription().category, "Fx|Pitch Shift");
    // JUCE's VST3 wrapper publishes a program list only when there are several
    // programs; our single "Current State" program is checked on the processor.
    EXPECT_LE (plugin->getNumPrograms(), 1);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin->hasEditor());
}

TEST_F (HostTest, listsTheTwentyThreeParametersInHostOrder)
{
    // The VST3 wrapper adds the bypass parameter as the host's own and may add a
    // program parameter; neither comes before ours.
    auto params = plugin->getParameters();
    // Fatal, because the loop below indexes up to 22. More than 23 is accepted, to leave room for
    // what the wrapper adds.
    ASSERT_GE (params.size(), 23);
    for (int i = 0; i < 23; ++i)
    {
        const auto& e = expectedParameters[i];
        auto* p = params[i];
        SCOPED_TRACE (e.id);
        // The identifier is offered by the hosted parameter class, not by the base class that
        // getParameters returns.
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (withId, nullptr);
        // VST3 hosts see the identifier's hash (kept positive for Studio One).
        const auto expectedId = (juce::uint32) juce::String (e.id).hashCode() & 0x7fffffffu;
        EXPECT_EQ (withId->getParameterID(), juce::String (expectedId));
        EXPECT_EQ (p->getName (64), juce::String (e.name));
        EXPECT_EQ (p->getLabel().trim(), juce::String (e.label));
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (e.defaultText));

        // Range: the normalised ends read back as the plain ends.
        const auto lo = p->getText (0.0f, 64).getFloatValue();
        const auto hi = p->getText (1.0f, 64).getFloatValue();
        // Named choices have no number to compare, and a text with a unit need not follow the
        // plain value: Retune Speed has a plain default of 180 but shows 20 ms. Such parameters
        // have only their default checked.
        if (juce::String (e.defaultText).containsOnly ("-0123456789."))
        {
            EXPECT_NEAR (lo, e.minimum, 1e-3);
            EXPECT_NEAR (hi, e.maximum, 1e-3);
        }
        // The host reports defaults between 0 and 1. Input Gain gives (0 + 24) / 48 = 0.5 and
        // Retune Speed 180 / 200 = 0.9.
        const float expectedDefault = (e.defaultValue - e.minimum) / (e.maximum - e.minimum);
        EXPECT_NEAR (p->getDefaultValue(), expectedDefault, 1e-4);
        EXPECT_EQ (p->isAutomatable(), juce::String (e.id) != "liveMode");
    }
}

TEST_F (HostTest, valueTextsConvertBothWays)
{
    // The shown text is the one canonical form for whatever was typed: a missing unit is added, a
    // text without a number gives 0 ms, and Retune Ultra takes 7 and -7 alike as -7 Ultra.
    struct Case { const char* name; const char* typed; const char* shown; };
    const Case cases[] = {
        { "Retune Speed", "20 ms", "20 ms" },
        { "Retune Speed", "20", "20 ms" },
        { "Retune Speed", "fast", "0 ms" },
        { "Retune Speed", "200", "200 ms" },
        { "Retune Ultra", "-7 Ultra", "-7 Ultra" },
        { "Retune Ultra", "7", "-7 Ultra" },
        { "Retune Ultra", "-7", "-7 Ultra" },
        { "Dry/Wet", "62.4", "62" },
        { "Dry/Wet", "99.95", "100" },
        { "Key", "A", "A" },
        { "Scale", "Harmonic Minor", "Harmonic Minor" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " <- " + c.typed);
        auto* p = findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr);
        // Converts without setting the parameter, so the cases do not depend on their order.
        const float v = p->getValueForText (c.typed);
        EXPECT_EQ (p->getText (v, 64), juce::String (c.shown));
    }
}

TEST_F (HostTest, acceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    // Equal channel counts alone are not enough: only mono and stereo pass.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
    // Disabled buses are refused by the processor itself (the VST3 host side keeps
    // an arrangement for a deactivated bus), see the processor tests.
}

TEST_F (HostTest, stateRoundTripRestoresParameters)
{
    auto* retune = findParameter (*plugin, "Retune Speed");
    auto* key = findParameter (*plugin, "Key");
    ASSERT_NE (retune, nullptr);
    ASSERT_NE (key, nullptr);
    // Both values differ from the defaults, 20 ms and E, so a restore that did nothing would fail
    // below.
    retune->setValueNotifyingHost (retune->getValueForText ("50 ms"));
    key->setValueNotifyingHost (key->getValueForText ("G"));
    pluginhost::pump();

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // A second instance still has its defaults, so the expected texts can only come from the saved
    // block.
    auto other = pluginhost::load();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());
    pluginhost::pump();
    EXPECT_EQ (findParameter (*other, "Retune Speed")->getCurrentValueAsText(), "50 ms");
    EXPECT_EQ (findParameter (*other, "Key")->getCurrentValueAsText(), "G");
}

TEST_F (HostTest, badStateLeavesParametersAsTheyWere)
{
    auto* key = findParameter (*plugin, "Key");
    ASSERT_NE (key, nullptr);
    // D is not the default E, so a blob that reset the parameters would be noticed as well as one
    // that loaded wrong values.
    key->setValueNotifyingHost (key->getValueForText ("D"));
    pluginhost::pump();

    juce::MemoryBlock good;
    plugin->getStateInformation (good);

    // The fixed seed gives the same noise on every run.
    std::mt19937 rng (3);
    std::vector<juce::MemoryBlock> blobs;
    blobs.emplace_back();                                   // empty
    blobs.emplace_back (good.getData(), good.getSize() / 2); // truncated
    // JUCE's binary XML starts with eight bytes of magic number and length, so nine bytes hold a
    // full header and a single byte of text.
    blobs.emplace_back (good.getData(), 9);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (rng() & 0xff);
    blobs.push_back (noise);

    // One instance takes all the blobs in turn, so a change caused by one also fails the checks
    // after it.
    for (const auto& blob : blobs)
    {
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        pluginhost::pump (10);
        EXPECT_EQ (key->getCurrentValueAsText(), "D") << "blob of " << blob.getSize() << " bytes";
    }
}

TEST (HostProcessing, givesFiniteOutputAtEveryRateAndBlockSize)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 64, 512, 4096, 0 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
            auto plugin = pluginhost::load (rate, block);
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (rate, block);
            pluginhost::pump (10);

            // An announced size of 0 is passed on to load and prepare as it is, while the calls
            // then carry one sample each.
            const int actual = std::max (1, block);
            juce::AudioBuffer<float> buffer (2, actual);
            juce::MidiBuffer midi;
            // A quarter of a second, but at least four calls: at 44100 Hz in blocks of 4096, 11025
            // / 4096 gives 2, which is raised to 4.
            const int blocks = std::max (4, (int) (rate * 0.25) / actual);
            double phase = 0.0;
            bool finite = true;
            double energy = 0.0;
            for (int b = 0; b < blocks; ++b)
            {
                for (int i = 0; i < actual; ++i)
                {
                    const float x = 0.3f * (float) std::sin (phase);
                    // The phase runs on across blocks, so the sine has no jump at their edges.
                    phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / rate;
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                }
                plugin->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < actual; ++i)
                    {
                        const float y = buffer.getSample (ch, i);
                        finite = finite && std::isfinite (y);
                        energy += (double) y * y;
                    }
            }
            EXPECT_TRUE (finite);
            // Silence is finite too; this shows that sound came through.
            EXPECT_GT (energy, 0.0);
            plugin->releaseResources();
        }
}

// Some hosts hand over more samples in one call than they announced when preparing: such a
// call must come out exactly as the same audio handed over in announced-size blocks.
TEST (HostProcessing, blocksLongerThanAnnouncedComeOutAsAnnouncedBlocksWould)
{
    const double rate = 48000.0;
    const int total = 48000;
    juce::AudioBuffer<float> input (2, total);
    for (int i = 0; i < total; ++i)
    {
        const float x = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 233.0 * i / rate);
        input.setSample (0, i, x);
        // The right channel is half as loud, so a swap or mix-up of channels in one run would show
        // as a difference.
        input.setSample (1, i, 0.5f * x);
    }

    // Plays the whole input through a new instance, so no run inherits another's signal history.
    // The plug-in is prepared for one size and called with another, and each result is stored
    // where its input came from.
    const auto run = [&] (int announced, int handedOver)
    {
        auto plugin = pluginhost::load (rate, announced);
        EXPECT_NE (plugin, nullptr);
        juce::AudioBuffer<float> output (2, total);
        if (plugin == nullptr)
            return output;
        plugin->prepareToPlay (rate, announced);
        pluginhost::pump (10);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += handedOver)
        {
            // The last call takes what is left: 48000 samples in calls of 20000 go as 20000, 20000
            // and 8000.
            const int length = std::min (handedOver, total - start);
            juce::AudioBuffer<float> block (2, length);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, length);
            plugin->processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, length);
        }
        plugin->releaseResources();
        return output;
    };

    for (int announced : { 64, 512 })
    {
        const auto expected = run (announced, announced);
        // One sample too many, a whole multiple, and a long call that does not divide evenly:
        // 20000 leaves 32 samples over for both 64 and 512.
        for (int handedOver : { announced + 1, 4 * announced, 20000 })
        {
            SCOPED_TRACE (juce::String (announced) + " announced, " + juce::String (handedOver) + " handed over");
            const auto actual = run (announced, handedOver);
            double energy = 0.0, difference = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < total; ++i)
                {
                    energy += (double) expected.getSample (ch, i) * expected.getSample (ch, i);
                    const double d = (double) actual.getSample (ch, i) - expected.getSample (ch, i);
                    // A NaN or infinite difference counts as a huge number, so the sum stays
                    // finite and clearly above zero.
                    difference += std::isfinite (d) ? d * d : 1.0e30;
                }
            // Keeps two silent runs from passing as equal.
            EXPECT_GT (energy, 1.0);
            // No tolerance: even a rounding difference in one sample fails.
            EXPECT_EQ (difference, 0.0);
        }
    }
}
