#include "RollFixtures.h"
#include "manual/session/SessionTestSupport.h"
#include "ui/EditorTestSupport.h"

#include <gtest/gtest.h>

// The Manual playhead of the real editor over a take whose tempo follows the song: it maps the
// host's position through the timing that plays now.
using namespace quillo;

namespace
{
void writeStoppedTransport (QuilloAudioProcessor& processor, double seconds)
{
    auto& snapshot = processor.transportSnapshot;
    snapshot.sequence.fetch_add (1);
    snapshot.positionSeconds = seconds;
    snapshot.wallClockMs = juce::Time::getMillisecondCounterHiRes();
    snapshot.blockSeconds = 0.01;
    snapshot.playing = false;
    snapshot.offline = false;
    snapshot.sequence.fetch_add (1);
}
} // namespace

TEST (EditorPlayhead, followsTheInstalledRetimingUntilTheStretchedRenderArrives)
{
    uitest::EditorRig rig;
    rig.open();
    rig.frames();
    auto& view = rig.view();
    auto& session = rig.processor->session;
    sessiontest::ScratchFolder folder;
    const auto file = folder.dir.getChildFile ("Lead.wav");
    sessiontest::writeWav (file, { rollfixtures::sungVoice() }, 44100.0);
    session.setProcessingRate (44100.0);
    ASSERT_TRUE (sessiontest::importAndWait (session, file)) << session.statusText();
    view.manualTab.triggerClick();
    uitest::pump();
    rig.frames();
    ASSERT_NE (view.workspace, nullptr);
    const auto& overview = *view.workspace->trackOverview;

    // Sung at 120 BPM, the song now runs at 60 BPM with Stretch: the render of the stretched
    // take is on its way, and until it arrives the take plays at its recorded timing.
    session.setTakeTempo (TempoMap::makeConstant (120.0, 0.0, 4, 4));
    session.setTempoChoice ({ TempoMap::makeConstant (60.0, 0.0, 4, 4), false, true, session.tempoSourceKey() });
    session.markEdited();
    ASSERT_TRUE (session.retimeMap().has_value());
    ASSERT_FALSE (session.installedRetimeMap().has_value());
    writeStoppedTransport (*rig.processor, 1.0);
    rig.frames();
    EXPECT_NEAR (overview.getPlayhead(), 1.0, 1e-9) << "the playhead shows what is heard";
    EXPECT_NEAR (view.hostSecondsAtSessionTime (1.0), 1.0, 1e-9) << "a ruler seek lands where the take is heard";

    // The stretched render is installed: one second of the song now holds half a second of the take.
    ASSERT_TRUE (sessiontest::runUntil ([&] { return session.installedRetimeMap().has_value(); })) << session.statusText();
    rig.frames();
    EXPECT_NEAR (overview.getPlayhead(), 0.5, 1e-6);
    EXPECT_NEAR (view.hostSecondsAtSessionTime (0.5), 1.0, 1e-6);
}
