/*
 * Checks the factory record and how the document controller looks after its modifications'
 * sessions. The tests queue content changes, open and close edit brackets, destroy objects and
 * call tick by hand, then compare the notifications the host received. Notifications are gathered
 * between ticks and sent in a batch outside edit brackets, so the order of these calls decides
 * what each test sees. The playback rate is the exception: it is set from a second thread and has
 * to reach the sessions without a tick.
 */
#include "SimulatedHost.h"

#include <gtest/gtest.h>

#include <thread>

using namespace arahost;

namespace
{
int countKind (const std::vector<Notification>& list, Notification::Kind kind)
{
    int n = 0;
    for (const auto& x : list)
        n += x.kind == kind ? 1 : 0;
    return n;
}

// Keeps the addresses just for comparison. A session is about to be destroyed when it is recorded,
// so the pointers must not be followed later.
struct RecordingListener : DocumentController::Listener
{
    std::vector<quillo::manual::ManualSession*> seen;
    void sessionWillBeDestroyed (quillo::manual::ManualSession* s) override { seen.push_back (s); }
};
} // namespace

TEST (AraFactory, recordHoldsThePlugInsIdentityAndNoCapabilities)
{
    const auto* f = createARAFactory();
    ASSERT_NE (f, nullptr);
    EXPECT_EQ (f->lowestSupportedApiGeneration, 3);
    EXPECT_EQ (f->highestSupportedApiGeneration, 4);
    EXPECT_STREQ (f->factoryID, "com.orvanta.quillopro.arafactory.1.0.4");
    EXPECT_STREQ (f->plugInName, "Tessivo");
    EXPECT_STREQ (f->manufacturerName, "Orvanta Audio");
    EXPECT_STREQ (f->informationURL, "");
    EXPECT_STREQ (f->version, "1.0.4");
    EXPECT_STREQ (f->documentArchiveID, "com.orvanta.quillopro.aradocumentarchive.1");
    EXPECT_EQ (f->compatibleDocumentArchiveIDsCount, 0u);
    EXPECT_EQ (f->analyzeableContentTypesCount, 0u);
    EXPECT_EQ (f->supportedPlaybackTransformationFlags, 0u);
    EXPECT_FALSE (f->supportsStoringAudioFileChunks);
    ASSERT_NE (f->createDocumentController, nullptr);

    // The caller owns the controller the factory creates, and the unique_ptr destroys it when the
    // test ends.
    std::unique_ptr<ARADocumentControllerSpecialisation> made (f->createDocumentController (f, nullptr));
    EXPECT_NE (dynamic_cast<DocumentController*> (made.get()), nullptr);
    EXPECT_EQ (made->getFactory(), f);
}

TEST (AraDocumentController, modificationsGetManualSessionsThatAreOnAndReady)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000);
    auto* mod = host.addModification (source, "mod-1");
    EXPECT_TRUE (mod->session.isBoundToARA());
    EXPECT_TRUE (mod->session.active.load());
    EXPECT_TRUE (mod->session.ready.load());
    EXPECT_NE (mod->session.contentChanged, nullptr);
    EXPECT_EQ (mod->getAudioSource(), source);
    EXPECT_EQ (mod->getPersistentID(), "mod-1");
}

TEST (AraDocumentController, nothingIsReadOrAnnouncedInsideAnEditBracketAndThePendingGoOutAfter)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 8000.0, 1, 8000);
    auto* mod = host.addModification (source, "mod-1");
    auto* region = host.addRegion (mod, 0.0, 0.0, 1.0);
    // Access is granted before the bracket opens, so a read is already due and only the bracket
    // can hold it back.
    host.enableAccess (source, true);

    host.beginEditing();
    mod->session.contentChanged();
    // Two ticks, so that work merely put off to the next tick would show up as well.
    host.tick();
    host.tick();
    EXPECT_FALSE (host.controller().isReading (source));
    EXPECT_TRUE (host.hostSource (source).readLog().empty());
    EXPECT_TRUE (host.notifications.empty());
    host.endEditing();

    host.tick();
    // The region never reported a change itself; it is announced because its modification's
    // content changed.
    EXPECT_EQ (host.notificationsFor (mod->getHostRef()).size(), 1u);
    EXPECT_EQ (host.notificationsFor (region->getHostRef()).size(), 1u);
    // A short source may be read completely within the tick, so a finished take counts as well as
    // a read in progress.
    EXPECT_TRUE (host.controller().isReading (source) || host.controller().getTake (source) != nullptr);
    // Lets the read come to its end before the host is torn down.
    host.tickUntil ([&] { return ! host.controller().isReading (source); });
}

TEST (AraDocumentController, renderBurstBetweenTwoTicksGivesOneNotificationPerModificationAndRegion)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000);
    auto* a = host.addModification (source, "a");
    auto* b = host.addModification (source, "b");
    auto* r1 = host.addRegion (a, 0.0, 0.0, 1.0);
    auto* r2 = host.addRegion (a, 2.0, 0.0, 1.0);
    // This region must stay silent because b reports nothing. That leaves three notifications: a
    // and its two regions.
    host.addRegion (b, 4.0, 0.0, 1.0);

    a->session.contentChanged();
    a->session.contentChanged();
    host.tick();

    ASSERT_EQ (host.notifications.size(), 3u);
    // The modification comes first, followed by its regions in the order they were added.
    EXPECT_EQ (host.notifications[0].kind, Notification::modificationContent);
    EXPECT_EQ (host.notifications[0].ref, a->getHostRef());
    EXPECT_EQ (host.notifications[1].ref, r1->getHostRef());
    EXPECT_EQ (host.notifications[2].ref, r2->getHostRef());
    for (const auto& n : host.notifications)
        EXPECT_EQ (n.flags, 0x1Eu);

    host.tick();
    EXPECT_EQ (host.notifications.size(), 3u) << "the batch is sent once";
}

TEST (AraDocumentController, modificationDestroyedWhileQueuedIsNeverAnnounced)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000);
    auto* keep = host.addModification (source, "keep");
    auto* gone = host.addModification (source, "gone");
    host.addRegion (gone, 0.0, 0.0, 1.0);
    keep->session.contentChanged();
    gone->session.contentChanged();
    // The reference is copied while the modification still exists, because the pointer is no
    // longer usable after the destroy call.
    const auto goneRef = gone->getHostRef();

    host.beginEditing();
    host.controller().destroyAudioModification (gone);
    host.endEditing();
    host.tick();

    EXPECT_TRUE (host.notificationsFor (goneRef).empty());
    // The one notification left is the one for keep, which shows that dropping an entry does not
    // lose the rest of the queue.
    EXPECT_EQ (countKind (host.notifications, Notification::modificationContent), 1);
    EXPECT_EQ (countKind (host.notifications, Notification::regionContent), 0);
}

TEST (AraDocumentController, listenersHearOfEverySessionBeforeItGoesAndNothingWithoutThem)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000);
    auto* a = host.addModification (source, "a");
    auto* b = host.addModification (source, "b");

    // No editor: destroying calls no listener (and does not fail).
    host.beginEditing();
    // Destroyed before a listener is registered, so a must be absent from the recorded list.
    host.controller().destroyAudioModification (a);
    host.endEditing();

    RecordingListener editor;
    host.controller().addListener (&editor);
    // The address is taken now because destroying the source takes b with it.
    auto* bSession = &b->session;
    host.beginEditing();
    host.controller().destroyAudioSource (source);
    host.endEditing();
    // The listener is a local that goes before the host does, so it has to be unregistered or the
    // controller would keep a dangling pointer.
    host.controller().removeListener (&editor);

    ASSERT_EQ (editor.seen.size(), 1u);
    EXPECT_EQ (editor.seen[0], bSession);
    EXPECT_EQ (host.controller().getTake (source), nullptr);
}

TEST (AraDocumentController, rateFromAnotherThreadReachesEverySessionAtOnceAndTheRestLater)
{
    // Held by pointer so that the test can destroy the host while a posted message is still
    // waiting.
    auto host = std::make_unique<SimulatedHost>();
    auto* source = host->addSource ("src", 48000.0, 1, 48000);
    auto* a = host->addModification (source, "a");
    auto* b = host->addModification (source, "b");

    std::thread preparer ([&] { host->controller().setPlaybackRate (96000.0); });
    // No message loop runs between the join and the checks, so the new rate must have reached both
    // sessions within the call itself.
    preparer.join();
    EXPECT_EQ (host->controller().getPlaybackRate(), 96000.0);
    EXPECT_EQ (a->session.processingRate.load(), 96000.0);
    EXPECT_EQ (b->session.processingRate.load(), 96000.0);

    // A modification added later starts at the host's rate.
    auto* c = host->addModification (source, "c");
    EXPECT_EQ (c->session.processingRate.load(), 96000.0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // The posted part of a change whose controller has gone does nothing.
    std::thread late ([&] { host->controller().setPlaybackRate (44100.0); });
    late.join();
    // The host goes before the loop runs again, so the message posted by the second rate change is
    // delivered after its controller has gone.
    host.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}
