#pragma once

#include <cstdint>
#include <vector>

// Placeholder shifter: a plain delay by the real shifter's latency.
class SincShifter
{
public:
    void prepare (double sampleRate, int maxBlock, int numChannels, float maxPitchHz);
    int latency() const { return latencySamples; }
    void reset();
    void setFormantSemitones (float) {}
    void pushControl (int64_t, float, float, bool, float, bool, float, int64_t) {}
    void process (float* const* channels, int numChannels, int numSamples, const float* analysis);

private:
    std::vector<std::vector<float>> rings;
    int latencySamples = 0;
    int writeIndex = 0;
    bool prepared = false;
};
