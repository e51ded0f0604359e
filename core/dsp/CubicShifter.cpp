#include "core/dsp/CubicShifter.h"

#include <algorithm>
#include <iterator>

void CubicShifter::reset()
{
    for (auto& ch : ring)
        std::fill (std::begin (ch), std::end (ch), 0.0f);
    index = 0;
}

void CubicShifter::process (float* const* channels, int numChannels, int numSamples, const float*, bool writeOutput)
{
    if (! prepared || channels == nullptr || numSamples <= 0 || numChannels <= 0)
        return;
    const int used = std::min (numChannels, 2);
    int next = index;
    for (int ch = 0; ch < used; ++ch)
    {
        next = index;
        for (int i = 0; i < numSamples; ++i)
        {
            const float in = channels[ch][i];
            if (writeOutput)
                channels[ch][i] = ring[ch][next];
            ring[ch][next] = in;
            next = (next + 1) % latencySamples;
        }
    }
    index = next;
}
