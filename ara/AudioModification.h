#pragma once

#include "ara/ARAModel.h"
#include "manual/session/ManualSession.h"

namespace quillo::ara
{
// One version of an audio source's Manual-mode edits: the host's audio modification with the
// session that holds its notes, edits and renders. Message thread.
class AudioModification : public ARAAudioModification
{
public:
    AudioModification (ARAAudioSource* source, ARAHostRef ref,
                       const ARAAudioModification* modificationToClone)
        : ARAAudioModification (source, ref, modificationToClone)
    {
    }

    // The session goes first (its jobs stop, its player empties), then the host's object.
    ~AudioModification() override = default;

    manual::ManualSession session;
};
} // namespace quillo::ara
