#pragma once

#include <algorithm>
#include <cstdint>

// The fade that hides a Live-mode switch: fade out, silence while the engine path is
// switched and the new path fills its latency, fade in. States: 0 idle, 1 fading out,
// 2 silent and waiting for the switch, 3 silent while the new path fills its latency,
// 4 fading in. The position counts samples in the state. Audio thread only.
namespace quillo::livefade
{
enum State : int32_t
{
    idle = 0,
    fadingOut = 1,
    waitingForSwitch = 2,
    fillingLatency = 3,
    fadingIn = 4
};

// A finished fade-out that has not changed state yet moves on now, so that the sub-block
// rule below never sees an empty remainder of the fade-out.
inline void settleFinishedFadeOut (int32_t& state, int32_t& position, int32_t length)
{
    if (state == fadingOut && position >= std::max<int32_t> (1, length))
    {
        state = waitingForSwitch;
        position = 0;
    }
}

// Length of the next sub-block: at most `remaining` and `maxBlock`, ending where a running
// fade-out ends, and never below one sample, so that the block loop always advances.
inline int subBlockLength (int32_t state, int32_t position, int32_t length, int remaining, int maxBlock)
{
    int n = std::min (remaining, std::max (1, maxBlock));
    if (state == fadingOut)
        n = std::min (n, (int) (length - position));
    return std::max (1, std::min (n, std::max (1, remaining)));
}

// One sample of the fade: advances the position and returns the gain of the state; a
// state change takes effect from the next sample.
inline float nextGain (int32_t& state, int32_t& position, int32_t length, int32_t latencySamples)
{
    const int32_t fadeLength = std::max<int32_t> (1, length);
    switch (state)
    {
        case fadingOut:
        {
            ++position;
            const float gain = std::max (0.0f, 1.0f - (float) position / (float) fadeLength);
            if (position >= fadeLength)
            {
                state = waitingForSwitch;
                position = 0;
            }
            return gain;
        }
        case waitingForSwitch:
            ++position;
            return 0.0f;
        case fillingLatency:
            ++position;
            if (position >= latencySamples)
            {
                state = fadingIn;
                position = 0;
            }
            return 0.0f;
        case fadingIn:
        {
            ++position;
            const float gain = std::min (1.0f, (float) position / (float) fadeLength);
            if (position >= fadeLength)
            {
                state = idle;
                position = 0;
            }
            return gain;
        }
        default:
            return 1.0f;
    }
}
} // namespace quillo::livefade
