// The layer's own contract with the host: who hears an event first, what a destroyed object
// takes with it, and the musical context the host describes.

#include "SimulatedHost.h"

#include <gtest/gtest.h>

using namespace arahost;

namespace
{
// Logs into a list the test owns. `log` has to be set before the watcher is added, because both
// callbacks use it unchecked.
struct ContextWatcher : ARAMusicalContextListener
{
    std::vector<juce::String>* log = nullptr;
    void doUpdateMusicalContextContent (ARAMusicalContext*, ARAContentUpdateScopes) override { log->push_back ("watcher"); }
    void willDestroyMusicalContext (ARAMusicalContext*) override { log->push_back ("watcher gone"); }
};

// Records the calls in order, noting whether the controller was still reading at that moment.
// `controller` must be set before the watcher is added.
struct SourceWatcher : ARAAudioSourceListener
{
    std::vector<juce::String> seen;
    DocumentController* controller = nullptr;
    void willEnableAudioSourceSamplesAccess (ARAAudioSource* s, bool enable) override
    {
        // The controller was told first: its reader is already gone when access goes.
        seen.push_back (juce::String (enable ? "will enable" : "will disable")
                        + (controller->isReading (s) ? " while reading" : ""));
    }
    void willDestroyAudioSource (ARAAudioSource*) override { seen.push_back ("source gone"); }
};
} // namespace

// Access is withdrawn in the middle of a read. Had the source's listener been called before the
// controller, the second entry would end in "while reading".
TEST (AraLayer, controllerHearsEachEventBeforeTheObjectsOwnListeners)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 8000.0, 1, 8000 * 30);
    host.hostSource (source).readDelayMs = 10;
    SourceWatcher watcher;
    watcher.controller = &host.controller();
    source->addListener (&watcher);
    host.enableAccess (source, true);
    // Without a read under way the missing suffix would prove nothing, so the test waits for one.
    ASSERT_TRUE (host.tickUntil ([&] { return host.controller().isReading (source); }));
    host.enableAccess (source, false);
    // Taken off before the host is torn down, as the watcher is destroyed first and the source
    // must not call it afterwards.
    source->removeListener (&watcher);
    EXPECT_EQ (watcher.seen, (std::vector<juce::String> { "will enable", "will disable" }));
}

TEST (AraLayer, destroyedObjectsTakeTheirDependentsWithThemAndLeaveNoRendererHoldingThem)
{
    SimulatedHost host;
    auto* source = host.addSource ("src", 48000.0, 1, 48000);
    auto* mod = host.addModification (source, "m");
    auto* region = host.addRegion (mod, 0.0, 0.0, 1.0);
    auto renderer = host.makeRenderer();
    renderer->addPlaybackRegion (region);
    // Shows that the region was in the sequence, so that finding it empty later means something.
    ASSERT_EQ (host.regionSequence->getPlaybackRegions().size(), 1u);

    host.beginEditing();
    // Only the source is destroyed by hand; the modification and region have to go with it, and
    // the renderer has to let go of the region.
    host.controller().destroyAudioSource (source);
    host.endEditing();
    EXPECT_TRUE (renderer->getPlaybackRegions().empty());
    EXPECT_TRUE (host.regionSequence->getPlaybackRegions().empty());
    EXPECT_TRUE (host.controller().getDocument()->getAudioSources().empty());
}

TEST (AraLayer, musicalContextCarriesTheHostsTempoAndSignaturesAndOutlivesNoSequence)
{
    SimulatedHost host;
    auto* context = host.musicalContext;
    ASSERT_TRUE (context->isTempoEntriesAvailable());
    // The size is asserted first because the next line reads the second entry.
    ASSERT_EQ (context->getTempoEntries().size(), 2u);
    EXPECT_EQ (context->getTempoEntries()[1].quarterPosition, 4.0);
    ASSERT_TRUE (context->isBarSignaturesAvailable());
    EXPECT_EQ (context->getBarSignatures()[0].numerator, 4);
    EXPECT_EQ (host.regionSequence->getMusicalContext(), context);

    std::vector<juce::String> log;
    ContextWatcher watcher;
    watcher.log = &log;
    context->addListener (&watcher);
    host.controller().updateMusicalContextContent (context, ARAContentUpdateScopes::everythingIsAffected());
    host.beginEditing();
    host.controller().destroyMusicalContext (context);
    host.endEditing();
    // One update and one farewell, in that order: destroying the context sends no further content
    // update.
    EXPECT_EQ (log, (std::vector<juce::String> { "watcher", "watcher gone" }));
    // The sequence outlives its context and must not keep a dangling pointer to it.
    EXPECT_EQ (host.regionSequence->getMusicalContext(), nullptr);
}
