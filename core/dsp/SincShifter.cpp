#include "core/dsp/SincShifter.h"

#include <algorithm>
#include <cmath>

void SincShifter::prepare (double sampleRate, int, int numChannels, float)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    latencySamples = 2 * (int) std::ceil (rate / 65.0);
    rings.assign ((size_t) std::clamp (numChannels, 1, 2), std::vector<float> ((size_t) latencySamples, 0.0f));
    prepared = true;
    reset();
}

void SincShifter::reset()
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
}

void SincShifter::process (float* const* channels, int numChannels, int numSamples, const float*)
{
    if (! prepared || channels == nullptr || numSamples <= 0 || numChannels <= 0)
        return;
    const int used = std::min (numChannels, (int) rings.size());
    int index = writeIndex;
    for (int ch = 0; ch < used; ++ch)
    {
        index = writeIndex;
        auto& ring = rings[(size_t) ch];
        for (int i = 0; i < numSamples; ++i)
        {
            const float in = channels[ch][i];
            channels[ch][i] = ring[(size_t) index];
            ring[(size_t) index] = in;
            if (++index == latencySamples)
                index = 0;
        }
    }
    writeIndex = index;
}
