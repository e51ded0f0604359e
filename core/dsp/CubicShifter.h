#pragma once

#include <cstdint>

// Placeholder Live-mode shifter: 4 samples of delay.
class CubicShifter
{
public:
    struct ControlPoint
    {
        int64_t time = 0;
        float period = 0.0f;
        float ratio = 1.0f;
        float glideMs = 0.0f;
        bool voiced = false;
        bool resync = false;
    };

    static constexpr int latencySamples = 4;

    void prepare (double, int, float) { prepared = true; reset(); }
    void reset();
    void pushControl (ControlPoint) {}
    double getMeasuredPeriod() const { return 0.0; }
    int getSamplesSinceMeasurement() const { return 0; }
    void process (float* const* channels, int numChannels, int numSamples, const float* analysis, bool writeOutput);

private:
    float ring[2][latencySamples] {};
    int index = 0;
    bool prepared = false;
};
