#pragma once

// Small pieces of material the ARA tests share: a session document with notes, and render
// snapshots whose every sample says where it came from.

#include "manual/render/RenderSnapshot.h"
#include "manual/session/ManualSession.h"

#include <memory>

namespace arafixtures
{
// Puts a take record and three notes into the session's document.
void giveNotes (quillo::manual::ManualSession& session, const juce::String& takeId = "take-1");

// A snapshot of `frames` at `rate`: the unedited take holds `base`, the edited pieces `edited`.
std::shared_ptr<const quillo::manual::RenderSnapshot> constantSnapshot (float base, float edited, int frames,
                                                                       double rate, int channels = 2);

// Hands the snapshot to the session's player as its poll would.
void install (quillo::manual::ManualSession& session, std::shared_ptr<const quillo::manual::RenderSnapshot> snapshot);
} // namespace arafixtures
