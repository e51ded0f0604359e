#pragma once

#include "manual/session/ManualSession.h"

#include <memory>

namespace quillo::ara
{
// The session's host-take steps. They belong to the session's load machinery; a session that
// has no such step yet keeps its take empty.
namespace detail
{
template <typename Session>
auto handTake (Session& s, std::shared_ptr<const manual::ImportedAudio> audio,
               std::shared_ptr<const manual::Analysis> analysis, int) -> decltype (s.setHostTake (audio, analysis), void())
{
    s.setHostTake (std::move (audio), std::move (analysis));
}

template <typename Session>
void handTake (Session&, std::shared_ptr<const manual::ImportedAudio>, std::shared_ptr<const manual::Analysis>, long)
{
}

template <typename Session>
auto dropTake (Session& s, int) -> decltype (s.resetForHost(), void())
{
    s.resetForHost();
}

template <typename Session>
void dropTake (Session&, long)
{
}
} // namespace detail

// message thread
inline void setHostTake (manual::ManualSession& session, std::shared_ptr<const manual::ImportedAudio> audio,
                         std::shared_ptr<const manual::Analysis> analysis)
{
    detail::handTake (session, std::move (audio), std::move (analysis), 0);
}

// message thread
inline void resetForHost (manual::ManualSession& session) { detail::dropTake (session, 0); }
} // namespace quillo::ara
