#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillo
{
// Which place on the timeline a host's play-head position names, for a plug-in that reports a
// latency. Most hosts name the place of the block's input: they read the timeline ahead by the
// latency and move the output back by as much. Ardour names the place of the block's output,
// what is heard at that moment (its route aligns the play head with the compensated output),
// and reads the input ahead of it by the latency.
enum class PlayHeadConvention
{
    inputPlace,
    outputPlace
};

// Timeline places, in samples, of a block whose host position is `hostPosition`, for a plug-in
// whose audio comes out `latencySamples` after it went in.
inline int64_t inputPlaceOf (int64_t hostPosition, int latencySamples, PlayHeadConvention convention)
{
    return convention == PlayHeadConvention::outputPlace ? hostPosition + latencySamples : hostPosition;
}

inline int64_t outputPlaceOf (int64_t hostPosition, int latencySamples, PlayHeadConvention convention)
{
    return convention == PlayHeadConvention::outputPlace ? hostPosition : hostPosition - latencySamples;
}

// The convention of the host whose program is at `hostPath` (any of Ardour's programs, by the
// name JUCE itself uses to recognise Ardour on Linux, on every platform; and Ardour's headless
// Lua session tool), or of a host JUCE has already recognised as Ardour.
PlayHeadConvention playHeadConventionOf (const juce::String& hostPath, bool recognisedAsArdour);

// The convention of the host this process runs in, found once per process. Message thread.
PlayHeadConvention hostPlayHeadConvention();
} // namespace quillo
