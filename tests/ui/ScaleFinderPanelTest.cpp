#include "UiTestSupport.h"

#include "core/QuilloAudioProcessor.h"
#include "core/dsp/ScaleQuantizer.h"
#include "ui/ScaleFinderPanel.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::ui;

namespace
{
struct ScaleFinderFixture : ::testing::Test
{
    uitest::DarkAppearance dark;
    QuilloAudioProcessor processor;
    ScaleFinderPanel panel { processor };
    double now = 100.0;

    ScaleFinderFixture()
    {
        panel.clock = [this] { return now; };
        panel.setBounds (0, 0, 820, 820);
    }

    float value(const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    static std::shared_ptr<const manual::key::Result> liveResult(int key, float confidence, int agree, int candidates)
    {
        auto r = std::make_shared<manual::key::Result>();
        r->key = key;
        r->confidence = confidence;
        r->methodsAgree = agree;
        r->candidateKeys = candidates;
        return r;
    }

    // One 50 ms timer tick, with the analysis counter moving while `hopping`.
    void tick(bool hopping)
    {
        now += 0.05;
        if (hopping)
            processor.analysisVersion.fetch_add (1);
        panel.timerCallback();
    }
};
} // namespace

TEST_F(ScaleFinderFixture, pressedNotesListTheScalesThatHoldThem)
{
    for (int pc : { 0, 4, 7 })
        panel.keys[(size_t) pc].triggerClick();
    uitest::pump();
    EXPECT_EQ (panel.state.noteMask, (1 << 0) | (1 << 4) | (1 << 7));
    ASSERT_EQ (panel.state.matchCount, 8);
    // The ranking's own order: C Major Pentatonic 60, A Minor Pentatonic 60, A Blues 50, then
    // the seven-note scales at 43.
    EXPECT_EQ (panel.matchButtons[0].getButtonText(), "C Major Pentatonic   60%");
    EXPECT_EQ (panel.matchButtons[1].getButtonText(), "A Minor Pentatonic   60%");
    EXPECT_EQ (panel.matchButtons[2].getButtonText(), "A Blues   50%");
    EXPECT_TRUE (panel.matchButtons[3].getButtonText().endsWith ("   43%"));
    EXPECT_TRUE (panel.matchButtons[7].isVisible());
    EXPECT_EQ (panel.state.selectedMatch, 0);
    EXPECT_TRUE (panel.setButton.isEnabled());

    panel.clearButton.triggerClick();
    uitest::pump();
    EXPECT_EQ (panel.state.noteMask, 0);
    EXPECT_EQ (panel.state.matchCount, 0);
    EXPECT_FALSE (panel.setButton.isEnabled());
}

TEST_F(ScaleFinderFixture, setToPluginWritesDorianAsACustomMaskAndMinorAsItsScale)
{
    panel.setVisible (true);
    panel.state.matches[0] = { 2, 7, 1.0f };
    panel.state.matchCount = 1;
    panel.state.selectedMatch = 0;
    panel.setButton.setEnabled (true);
    panel.setButton.triggerClick();
    uitest::pump();
    EXPECT_FLOAT_EQ (value ("key"), 2.0f);
    EXPECT_EQ ((int) value ("customScaleMask"), 0x6AD);
    EXPECT_FLOAT_EQ (value ("scale"), 7.0f);
    EXPECT_FALSE (panel.isVisible());

    // A detected A minor (key 21): one match, no list, "Set to Plugin" writes key 9 and scale 2.
    panel.setVisible (true);
    panel.state.result = liveResult (21, 0.3f, 5, 1);
    panel.refresh();
    ASSERT_EQ (panel.state.matchCount, 1);
    EXPECT_EQ (panel.state.matches[0].root, 9);
    EXPECT_EQ (panel.state.matches[0].scaleRow, 2);
    EXPECT_FALSE (panel.matchButtons[0].isVisible());
    panel.setButton.triggerClick();
    uitest::pump();
    EXPECT_FLOAT_EQ (value ("key"), 9.0f);
    EXPECT_FLOAT_EQ (value ("scale"), 2.0f);
    EXPECT_EQ (ScaleFinderPanel::circleOfFifthsIndex (21), 0); // lit under C
    EXPECT_EQ (ScaleFinderPanel::circleOfFifthsIndex (7), 1);
}

TEST_F(ScaleFinderFixture, aFirstKeyNeedsTwoHighResultsAndAReplacementThreeMediumOnes)
{
    panel.startListening();
    ASSERT_TRUE (processor.scaleFinderCapture.load());
    const auto high = [] (int key) { return liveResult (key, 0.2f, 4, 2); };
    const auto medium = [] (int key) { return liveResult (key, 0.08f, 3, 6); };

    panel.takeLiveResult (medium (0)); // not high enough for a first key
    panel.takeLiveResult (high (0));
    EXPECT_EQ (panel.state.shownKey, -1);
    panel.takeLiveResult (high (0));
    EXPECT_EQ (panel.state.shownKey, 0);
    EXPECT_EQ (panel.state.result->key, 0);

    panel.takeLiveResult (medium (7));
    panel.takeLiveResult (medium (7));
    panel.takeLiveResult (high (0)); // repeats the shown key: no vote, the vote is cleared
    panel.takeLiveResult (medium (7));
    panel.takeLiveResult (medium (7));
    EXPECT_EQ (panel.state.shownKey, 0);
    panel.takeLiveResult (medium (7));
    EXPECT_EQ (panel.state.shownKey, 7);
    EXPECT_EQ (panel.state.result->key, 7);
    panel.stopListening (false);
}

TEST_F(ScaleFinderFixture, stoppingTheHostFinishesListeningAfterAFifthOfASecond)
{
    panel.startListening();
    processor.transportRolling.store (true);
    tick (true);
    EXPECT_TRUE (panel.heardPlayback);
    processor.transportRolling.store (false);
    tick (false); // the stop condition starts to hold
    const auto heldFrom = now;
    while (panel.isListening() && now - heldFrom < 1.0)
        tick (false);
    EXPECT_FALSE (panel.isListening());
    EXPECT_NEAR (now - heldFrom, 0.2, 0.051);
    EXPECT_NE (panel.state.finalJob, nullptr);
    // The final job runs over too little singing: a result without a decision.
    for (int i = 0; i < 200 && panel.state.finalJob != nullptr; ++i)
    {
        juce::Thread::sleep (5);
        tick (false);
    }
    ASSERT_NE (panel.state.result, nullptr);
    EXPECT_NE (panel.state.result->noDecision, 0);
}

TEST_F(ScaleFinderFixture, withTheHostStoppedOnlyTheButtonEndsListening)
{
    panel.startListening();
    for (int i = 0; i < 60; ++i)
        tick (i % 2 == 0);
    EXPECT_FALSE (panel.heardPlayback);
    EXPECT_TRUE (panel.isListening());

    // Playing, but no hop arrives any more: finished about 0.95 s after the last one.
    processor.transportRolling.store (true);
    tick (true);
    int ticks = 0;
    while (panel.isListening() && ticks < 100)
    {
        tick (false);
        ++ticks;
    }
    // 0.75 s without a hop, then 0.2 s of the stop condition, on 50 ms ticks.
    EXPECT_GE (ticks * 0.05, 0.95 - 1e-9);
    EXPECT_LE (ticks * 0.05, 1.05 + 1e-9);
}

TEST_F(ScaleFinderFixture, snapshotsInBothAppearances)
{
    const auto* folder = std::getenv ("TESSIVO_SNAPSHOT_DIR");
    theme::Motion motion;
    motion.reduceMotion = true;
    for (bool light : { false, true })
    {
        theme::setLightAppearance (light);
        panel.state.result = liveResult (21, 0.3f, 5, 1);
        panel.refresh();
        panel.animate (motion);
        EXPECT_FLOAT_EQ (panel.ringPosition, 0.0f); // reduce motion: the pointer jumps to A minor's column
        EXPECT_FLOAT_EQ (panel.gaugeValue, 0.83f);
        const auto shot = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        if (folder != nullptr)
        {
            juce::FileOutputStream out (juce::File (folder).getChildFile (juce::String ("scale-finder-") + (light ? "light" : "dark") + ".png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (shot, out);
        }
        EXPECT_TRUE (uitest::near (shot.getPixelAt (4, 4), theme::windowBackground, 1));
    }
}

#include "support/Signals.h"

namespace
{
// Sings a melody through the processor while the panel listens, as a host playing the vocal
// would, and returns the key the panel decided when listening finished.
int keyHeardFromAMelody(const std::vector<double>& scaleMidi)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    QuilloAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    ScaleFinderPanel panel (processor);

    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = signals::melodyNotes (16.0, scaleMidi, 11);
    spec.vibratoCents = 20.0;
    const auto voice = signals::makeVoice (spec);

    panel.startListening();
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int sinceTick = 0;
    for (size_t pos = 0; pos + block <= voice.samples.size(); pos += block)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, voice.samples.data() + pos, block);
        processor.processBlock (buffer, midi);
        if ((sinceTick += block) >= (int) (0.05 * rate))
        {
            sinceTick = 0;
            panel.drainFrames(); // the timer's drain, without its live jobs
        }
    }
    panel.stopListening (true);
    for (int i = 0; i < 2000 && panel.state.finalJob != nullptr; ++i)
    {
        juce::Thread::sleep (5);
        panel.timerCallback();
    }
    processor.releaseResources();
    if (panel.state.result == nullptr || panel.state.result->noDecision != 0)
        return -1;
    return panel.state.result->key;
}
} // namespace

TEST(ScaleFinderListening, decidesTheKeyOfASungMelodyThroughTheProcessor)
{
    // D major around D4 and A natural minor around A3; keys 0-11 major, 12-23 minor.
    EXPECT_EQ (keyHeardFromAMelody ({ 62, 64, 66, 67, 69, 71, 73, 74, 62, 66, 69, 74 }), 2);
    EXPECT_EQ (keyHeardFromAMelody ({ 57, 59, 60, 62, 64, 65, 67, 69, 57, 60, 64, 69 }), 12 + 9);
}
