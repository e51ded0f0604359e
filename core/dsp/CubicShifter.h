#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The low-latency pitch shifter of Live mode. A read head moves through the input at
// the pitch ratio (Catmull-Rom reads) and never passes the position 4 samples behind
// the newest input. Before the head would reach that limit (shifting up) or fall too
// far behind it (shifting down), it jumps by one measured period (or half, or two) to a
// point chosen by normalised cross-correlation and cross-fades there. A period tracker
// measures the actual period every half period and refines the read rate with it.
// There is no formant control.
//
// Audio thread only: prepare() allocates, reset() clears, process() and pushControl()
// neither allocate nor lock.
class CubicShifter
{
public:
    struct ControlPoint
    {
        int64_t time = 0;     // input position from which the point applies
        float period = 0.0f;  // samples; non-finite counts as 0
        float ratio = 1.0f;   // non-finite counts as 1
        float glideMs = 0.0f; // >= 0; non-finite counts as 0
        bool voiced = false;
        bool resync = false;  // voiced, and the measured period may refine the rate
    };

    static constexpr int latencySamples = 4;

    CubicShifter();
    ~CubicShifter();

    // message thread; allocates
    void prepare (double sampleRate, int maxBlock, float maxPitchHz);

    // audio thread: clears all state, allocates nothing
    void reset();

    // audio thread: one point per detector hop
    void pushControl (ControlPoint point);

    // audio thread: in place on min(numChannels, 2) channels; `analysis` is the mono signal
    // that is measured and correlated (null: channel 0). With writeOutput false every step
    // runs but the channels are left untouched.
    void process (float* const* channels, int numChannels, int numSamples, const float* analysis, bool writeOutput);

    // audio thread: the period found by the last period measurement (0 when none), and the
    // input samples since that measurement.
    double getMeasuredPeriod() const { return measuredPeriod; }
    int getSamplesSinceMeasurement() const { return samplesSinceMeasurement; }

    // Geometry, fixed by prepare.
    double getSampleRate() const { return sampleRate; }
    int getMinPeriod() const { return minPeriod; }
    int getMaxPeriod() const { return maxPeriod; }
    int getSpliceFadeLength() const { return spliceFadeLength; }
    int getWetFadeSamples() const { return wetFadeSamples; }
    int getRingLength() const { return ringLength; }
    int getControlCapacity() const { return controlCapacity; }

private:
    struct SearchResult
    {
        double lag = 0.0;
        double score = -2.0;     // -2: no candidate
        bool missingNeighbour = false;
    };

    void step (int64_t a, float* const* channels, int offset, int used, bool writeOutput);
    void consumeControl (int64_t a);
    void measurePeriod (int64_t a);
    void deriveRateCorrection();
    void startSplice (int64_t a, double u, double period);
    SearchResult search (int64_t p, int direction, double lag, double width, double limit);
    float readCubic (int channel, double x) const;
    float inputAt (int channel, int64_t position) const { return inputRing[channel][(size_t) (position & ringMask)]; }
    float analysisAt (int64_t position) const { return analysisRing[(size_t) (position & ringMask)]; }

    // Geometry
    double sampleRate = 44100.0;
    int maxBlock = 512;
    int minPeriod = 31;
    int maxPeriod = 679;
    int spliceFadeLength = 221;
    int wetFadeSamples = 221;
    float wetFadeStep = 1.0f / 221.0f;
    int ringLength = 0;
    int64_t ringMask = 0;
    int controlCapacity = 0;
    bool prepared = false;

    std::vector<float> inputRing[2];
    std::vector<float> analysisRing;
    std::vector<ControlPoint> control;
    std::vector<double> referenceScratch, spanScratch; // unwrapped windows of the correlation searches
    int64_t controlWrite = 0, controlRead = 0;

    int64_t writePosition = 0;
    double targetRatio = 1.0, currentRatio = 1.0, glideCoefficient = 1.0;
    double nominalPeriod = 220.5;
    bool voiced = false, resync = false;
    double readPosition = -4.0;

    bool splicing = false;
    double spliceSource = 0.0;
    int spliceLength = 1, spliceCount = 0;

    float wet = 0.0f;
    int samplesSinceMeasurement = 0;
    double measuredPeriod = 0.0, rateCorrection = 1.0;
    int weakCount = 0;
    bool shiftAllowed = true;

    struct Measurement
    {
        double centre = 0.0, period = 0.0;
    };
    Measurement history[4];
    int historyCount = 0;
    double periodSlope = 0.0;
};
