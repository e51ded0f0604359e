/*
 * Holds the single definition of the process-wide atomic setting, initially 0.
 */
#include "manual/analysis/ExperimentalFlag.h"

namespace quillo::manual
{
std::atomic<uint8_t> experimentalAlgorithmsEnabled { 0 };
}
