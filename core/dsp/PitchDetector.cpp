#include "core/dsp/PitchDetector.h"

#include <cmath>

void PitchDetector::prepare (double sampleRate, int)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    maxLag = (int) std::ceil (rate / 65.0);
    hopSamples = (int) std::round (rate * 0.005);
    prepared = true;
    reset();
}

void PitchDetector::reset()
{
    counter = 0;
    current = {};
    outside = {};
    newResult = false;
}

void PitchDetector::process (const float* samples, int count)
{
    if (! prepared || samples == nullptr || count <= 0)
        return;
    counter += count;
    while (counter >= hopSamples)
    {
        counter -= hopSamples;
        current = {};
        current.analysed = true;
        newResult = true;
    }
}
