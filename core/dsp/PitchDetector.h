#pragma once

#include <cstdint>
#include <vector>

// Placeholder detector: the geometry and interface of the real one, no estimate yet.
class PitchDetector
{
public:
    struct Config
    {
        float minHz = 60.0f;
        float maxHz = 1000.0f;
        float highPassHz = 50.0f;
        bool medianOfThree = true;
    };

    struct Result
    {
        float hz = 0.0f;
        float clarity = 0.0f;
        bool voiced = false;
        float midi = 0.0f;
        float cents = 0.0f;
        float rms = 0.0f;
        bool analysed = false;
    };

    struct OutOfRange
    {
        float hz = 0.0f;
        float clarity = 0.0f;
    };

    PitchDetector() = default;

    void setConfig (const Config& c) { config = c; if (prepared) setVoiceRange(); }
    const Config& getConfig() const { return config; }
    void prepare (double sampleRate, int maxBlock = 0);
    void reset();
    void setVoiceRange() {}
    void process (const float* samples, int count);

    const Result& result() const { return current; }
    const OutOfRange& outOfRange() const { return outside; }
    int hop() const { return hopSamples; }
    int maxLagFull() const { return maxLag; }
    int hopCounter() const { return counter; }
    bool isPrepared() const { return prepared; }

    int rangeType = 1;
    bool newResult = false;

private:
    Config config;
    Result current;
    OutOfRange outside;
    double rate = 44100.0;
    int hopSamples = 221;
    int maxLag = 679;
    int counter = 0;
    bool prepared = false;
};
