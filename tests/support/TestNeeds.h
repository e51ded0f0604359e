#pragma once

#include <gtest/gtest.h>

#include <string>

// What a test needs of the machine that some machines lack (a renderer, a display). Such a test
// skips where its need is missing, unless the run requires that need: TESSIVO_REQUIRE lists the
// needs a run must have, separated by commas ("recorded-voices", "display"), and a test whose
// need is listed but missing fails instead. The checks list what their machines are set up to
// have, so that they cannot pass without running these tests.
namespace testneeds
{
constexpr const char* recordedVoices = "recorded-voices";
constexpr const char* display = "display";

// Whether TESSIVO_REQUIRE lists `need`.
bool isRequired (const std::string& need);
} // namespace testneeds

// Ends the test for a missing `need`, with `why`: skipped, or failed where the run requires it.
#define TESSIVO_SKIP_UNLESS_REQUIRED(need, why)                                                        \
    do                                                                                               \
    {                                                                                                \
        if (testneeds::isRequired (need))                                                            \
            FAIL() << (why) << " (this run requires " << (need) << ": TESSIVO_REQUIRE)";             \
        else                                                                                         \
            GTEST_SKIP() << (why);                                                                   \
    } while (false)
