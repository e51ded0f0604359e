#pragma once

#include <atomic>

namespace quillo::ui
{
// The process-wide opacity of the radial note menu, 0.5..1, set from the per-user
// settings by the main view and read by the menu when it paints. Message thread.
inline std::atomic<float> radialMenuOpacity { 0.9f };
} // namespace quillo::ui
