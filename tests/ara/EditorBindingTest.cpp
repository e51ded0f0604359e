/*
 * Checks that an open editor shows the session of its playback region and lets go of it in time.
 * The fixture builds a source, a modification and a region, binds the processor to the controller
 * and then opens the editor. From there the tests change the host's document and look at the view
 * the editor provides, either directly or after frames have run.
 */
#include "SimulatedHost.h"
#include "ui/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace arahost;

namespace
{
struct AraEditorFixture : ::testing::Test
{
    uitest::EditorRig rig;
    SimulatedHost host;
    AudioModification* modification = nullptr;
    ARAPlaybackRegion* region = nullptr;

    AraEditorFixture()
    {
        auto* source = host.addSource ("src", 48000.0, 1, 48000 * 8);
        modification = host.addModification (source, "mod");
        region = host.addRegion (modification, 10.0, 1.5, 4.0);
        // Bound before the editor opens, so that the editor finds the controller from the start.
        rig.processor->bindToARA (&host.controller());
        rig.open();
    }
    ~AraEditorFixture() override
    {
        // Members go in reverse order, which would destroy the host before the rig. The editor and
        // then the processor are dropped here while the controller they are bound to still exists.
        rig.editor = nullptr;
        rig.processor = nullptr;
    }

    void setTempo(std::vector<ARAContentTempoEntry> tempo, std::vector<ARAContentBarSignature> bars)
    {
        ARAMusicalContextProperties properties;
        properties.tempoEntriesAvailable = true;
        properties.tempoEntries = std::move (tempo);
        properties.barSignaturesAvailable = true;
        properties.barSignatures = std::move (bars);
        host.beginEditing();
        host.controller().updateMusicalContextProperties (host.musicalContext, properties);
        host.controller().updateMusicalContextContent (host.musicalContext, ARAContentUpdateScopes::everythingIsAffected());
        host.endEditing();
    }
};
} // namespace

TEST_F(AraEditorFixture, mainViewShowsTheRegionsSessionAndItsPlaceOnTheTimeline)
{
    auto& view = rig.view();
    ASSERT_TRUE ((bool) view.sessionViewProvider);
    const auto shown = view.sessionViewProvider();
    EXPECT_EQ (shown.session, &modification->session);
    // The offset turns host time into take time: at host second 10.0 it gives 10.0 - 8.5 = 1.5,
    // where the region begins in the take.
    EXPECT_DOUBLE_EQ (shown.timeOffset, 1.5 - 10.0);
    EXPECT_DOUBLE_EQ (shown.start, 10.0);
    EXPECT_DOUBLE_EQ (shown.end, 14.0);
    rig.frames();
    EXPECT_EQ (view.boundSession, &modification->session);
    EXPECT_EQ (rig.editor->observedContext, host.musicalContext);
}

TEST_F(AraEditorFixture, tempoEntriesOutOfOrderAndBadBarSignaturesAreDropped)
{
    // Tempo points must move forward in time, so one of the two at 1.0 s and the step back to 0.5
    // s go, leaving 0, 1 and 2 s. The signatures with a zero go too, leaving 4/4 and 6/8.
    setTempo ({ { 0.0, 0.0 }, { 1.0, 2.0 }, { 1.0, 3.0 }, { 0.5, 4.0 }, { 2.0, 4.0 } },
              { { 4, 4, 0.0 }, { 3, 0, 8.0 }, { 0, 4, 12.0 }, { 6, 8, 16.0 } });
    const auto shown = rig.editor->currentSessionView();
    ASSERT_EQ (shown.tempo.points.size(), 3u);
    EXPECT_DOUBLE_EQ (shown.tempo.points[2].seconds, 2.0);
    ASSERT_EQ (shown.tempo.signatures.size(), 2u);
    EXPECT_EQ (shown.tempo.signatures[1].numerator, 6);
}

TEST_F(AraEditorFixture, viewGoesBackToTheProcessorsSessionBeforeTheRegionsSessionGoes)
{
    rig.frames();
    ASSERT_EQ (rig.view().boundSession, &modification->session);
    host.beginEditing();
    host.controller().destroyPlaybackRegion (region);
    host.controller().destroyAudioModification (modification);
    host.endEditing();
    // Checked before another frame runs, so the switch must happen during the destruction and not
    // at the next repaint.
    EXPECT_EQ (rig.view().boundSession, &rig.processor->session);
    // With no region left the provider offers nothing and the view keeps the processor's session.
    EXPECT_EQ (rig.view().sessionViewProvider().session, nullptr);
    rig.frames();
    EXPECT_EQ (rig.view().boundSession, &rig.processor->session);
}
