#pragma once

#include <atomic>
#include <cstdint>

namespace quillo::manual
{
// The process-wide "experimentalAlgorithms" setting, read by the algorithm lookups.
extern std::atomic<uint8_t> experimentalAlgorithmsEnabled; // any thread
} // namespace quillo::manual
