#pragma once

#include "core/dsp/RealFft.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>


// The {low Hz, high Hz} a voice range type searches: 0 low male (65..500),
// 2 soprano (130..1000), anything else the general range (65..1000).
std::pair<float, float> vocalRangeBounds (int type) noexcept;

// Follows the pitch of a monophonic sung voice. Fed the full-rate mono signal in any
// chunking, it keeps the newest window (two periods of 65 Hz) and publishes one
// Result per 5 ms hop: a normalised square difference function from an FFT
// autocorrelation, with harmonic-consistency, octave and reference checks, then a
// median-of-three smoother, a voiced hang-over and a jump guard.
//
// Each instance belongs to one thread (the processor's to the audio thread, the offline
// analysis's to its worker). `prepare` allocates everything; `reset`, `setConfig`,
// `setVoiceRange` and `process` never allocate, lock or wait.
class PitchDetector
{
public:
    struct Config
    {
        float highPassHz = 50.0f;      // cutoff of the input high-pass
        float preEmphasis = 0.0f;      // first-difference coefficient on the analysis frame when > 0
        float voicedThreshold = 0.4f;  // clarity a result needs to be voiced; floor of the out-of-range candidate
        float holdClarity = 0.28f;     // clarity needed to enter the median-of-three or extend a hang-over
        float peakRatio = 0.95f;       // a peak this close to the best counts as good as the best
        float silenceDb = -60.0f;      // window level below which no pitch is searched
        bool octaveDownCheck = true;   // search at twice the chosen lag
        float octaveMargin = 0.02f;    // NSDF advantage a longer lag needs to win
        bool jumpGuard = true;
        float jumpSemitones = 10.0f;   // a larger change is a jump
        float jumpMaxClarity = 0.9f;   // only jumps below this clarity are questioned
        bool limitLagToRange = true;   // bound the longest lag by the range's low frequency
        bool medianOfThree = true;
        float maxHz = 1000.0f;         // highest frequency searched
    };

    // One frame per hop.
    struct Result
    {
        float hz = 0.0f;       // 0 when none
        float clarity = 0.0f;  // NSDF height of the chosen peak, 0..1
        bool voiced = false;
        float midi = 0.0f;     // against A4 = 440 Hz; the corrector applies the reference
        float cents = 0.0f;    // (midi - round(midi)) * 100
        float rms = 0.0f;      // of the high-passed full-rate window
        bool analysed = false; // the estimator ran on a window
    };

    // The strongest lobe beyond the voice range's longest lag; only hz and clarity are filled.
    using OutOfRange = Result;

    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    // What `prepare` derives from the rate and the voice range.
    struct Geometry
    {
        double sampleRate = 44100.0;
        int decimation = 1;
        double analysisRate = 44100.0;
        int windowLength = 0;    // full-rate window
        int maxLagFull = 0;
        int analysisWindow = 0;  // decimated window
        int maxLagAnalysis = 0;
        int hop = 0;
        int minLag = 1;
        int maxLag = 0;
        int fftSize = 0;
        float lowHz = 65.0f;
        float highHz = 1000.0f;
    };

    PitchDetector();
    ~PitchDetector();
    PitchDetector (PitchDetector&&) noexcept;
    PitchDetector& operator= (PitchDetector&&) noexcept;

    void setConfig (const Config& newConfig); // processing thread
    const Config& getConfig() const noexcept { return config; }

    // Applies `rangeType` to the lag bounds without clearing the tracking state.
    void setVoiceRange() noexcept;

    void prepare (double sampleRate, int maxBlock = 0);
    void reset() noexcept;
    void process (const float* samples, int count) noexcept;

    const Result& result() const noexcept { return current; }
    const OutOfRange& outOfRange() const noexcept { return outside; }
    int hop() const noexcept { return geo.hop; }
    int maxLagFull() const noexcept { return geo.maxLagFull; }
    // Samples received since the last hop boundary, 0..hop() - 1.
    int hopCounter() const noexcept { return hopCount; }
    bool isPrepared() const noexcept { return prepared; }
    const Geometry& geometry() const noexcept { return geo; }

    static void designHighPass (Biquad& filter, double cutoffHz, double sampleRate, double q) noexcept;

    int rangeType = 1;      // set by the owner, applied by setVoiceRange()
    bool newResult = false; // set for every hop estimated; the owner reads and clears it

private:
    void computeGeometry (double sampleRate);
    void clearTracking() noexcept;
    void pushInput (const float* samples, int n) noexcept;
    void runHop() noexcept;
    void estimate (const float* x, float referenceHz) noexcept;
    void postProcess() noexcept;

    float nsdfDirect (int k) const noexcept;
    float peakValue (int k) const noexcept;
    float peakShift (int k) const noexcept;
    float harmonicSupport (int k) const noexcept;
    float betweenHarmonicsRatio (int k, int m) const noexcept;
    bool hasLowHarmonics (int k) const noexcept;
    float spectrumPeak (double bin, int w) const noexcept;
    int largestLocalMax (int lo, int hi) const noexcept;
    bool qualifiesForHold (const Result& r) const noexcept;

    Config config;
    Geometry geo;
    bool prepared = false;

    // Input
    Biquad highPass;
    float s1 = 0.0f, s2 = 0.0f;
    std::vector<float> ring; // 2 * windowLength
    int ringOffset = 0;
    int fillCount = 0;
    int hopCount = 0;

    // Analysis
    std::vector<float> taps; // anti-alias FIR, 2N + 1
    int tapHalf = 0;
    std::vector<float> frame;
    std::vector<double> prefix; // prefix energies
    std::vector<float> nsdf;
    std::vector<float> rho;
    std::vector<int> peaks;
    std::vector<float> peakValues;
    std::vector<float> peakSupports;
    std::unique_ptr<quillo::dsp::RealFft> fft;
    std::vector<float> spectrum; // power per bin of the current frame, 0..fftSize/2
    int frameLength = 0; // n of the current frame
    double frameEnergy = 0.0;

    // Tracking
    Result current;
    Result outside;
    Result work;
    float lastHz = 0.0f;
    float candidateHz = 0.0f;
    int candidateCount = 0;
    float returnHz = 0.0f;
    int hangOver = 0;
    int unvoicedRun = 0;
    float history[9] {};
    int historyCount = 0;
    int historyWrite = 0;
    int octaveStableCount = 0;
    float lastRejectedHz = 0.0f;
    int holdOff = 0;
    float median3[3] {};
    int median3Writes = 0;
    int median3Fill = 0;
    bool frameOctaveCorrected = false;
    float frameRejectedHz = 0.0f;
};
