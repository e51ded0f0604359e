#include "manual/session/ManualSession.h"

#include <cmath>

namespace quillo::manual
{
namespace
{
const juce::Identifier sessionType { "QUILLO_MANUAL_SESSION" };
const juce::Identifier activeId { "active" };
const juce::Identifier liveAutoTuneId { "liveAutoTune" };

bool onMessageThreadOrWithoutLoop()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}
} // namespace

ManualSession::ManualSession()
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (50);
}

ManualSession::~ManualSession()
{
    stopTimer();
    aliveToken.reset();
}

void ManualSession::onMessageThreadLater (std::function<void (ManualSession&)> step)
{
    std::weak_ptr<bool> token = aliveToken;
    juce::MessageManager::callAsync ([this, token, step = std::move (step)] {
        if (token.lock() != nullptr)
            step (*this);
    });
}

void ManualSession::setProcessingRate (double rate)
{
    processingRateHz.store (rate);
    onMessageThreadLater ([rate] (ManualSession& self) {
        if (rate > 0.0 && std::isfinite (rate) && std::abs (rate - self.preparedRate) > 1.0e-6)
        {
            self.preparedRate = rate;
            self.playback.prepare (rate);
        }
    });
}

void ManualSession::poll()
{
    playback.releaseRetired();
    updateBusyAndReady();
}

void ManualSession::updateBusyAndReady()
{
    bool restoring = false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        restoring = pendingRestores > 0;
    }
    busy.store (restoring);
    ready.store (boundToARA || hasSource());
}

void ManualSession::captureBlock (const float* const*, int, int, int64_t, double, bool, bool, bool)
{
    // No scan is armed until scan capture exists.
}

juce::ValueTree ManualSession::saveState() const
{
    juce::ValueTree tree (sessionType);
    tree.setProperty (activeId, active.load(), nullptr);
    tree.setProperty (liveAutoTuneId, liveAutoTune, nullptr);
    return tree;
}

juce::ValueTree ManualSession::stateForHost()
{
    std::lock_guard<std::mutex> lock (mutex);
    if (onMessageThreadOrWithoutLoop() && pendingRestores == 0)
    {
        cachedHostTree = saveState();
        return cachedHostTree.createCopy();
    }
    return cachedHostTree.createCopy();
}

void ManualSession::restoreFromHost (const juce::ValueTree& tree)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        cachedHostTree = tree.createCopy();
        ++pendingRestores;
    }
    busy.store (true);

    auto apply = [copy = tree.createCopy()] (ManualSession& self) {
        self.applyState (copy);
        {
            std::lock_guard<std::mutex> lock (self.mutex);
            self.pendingRestores = std::max (0, self.pendingRestores - 1);
        }
        self.updateBusyAndReady();
    };

    if (onMessageThreadOrWithoutLoop())
        apply (*this);
    else
        onMessageThreadLater (apply);
}

void ManualSession::applyState (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType (sessionType))
        return;
    active.store ((bool) tree.getProperty (activeId, false));
    liveAutoTune = (bool) tree.getProperty (liveAutoTuneId, true);
}

EmbeddedAudio ManualSession::embeddedAudio() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return embedded;
}

void ManualSession::setEmbeddedAudio (EmbeddedAudio record)
{
    EmbeddedAudio previous;
    {
        std::lock_guard<std::mutex> lock (mutex);
        previous = std::move (embedded);
        embedded = std::move (record);
    }
    // `previous` is released here, outside the lock.
}

void ManualSession::markBoundToARA()
{
    boundToARA = true;
    ready.exchange (true);
}
} // namespace quillo::manual
