#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The pitch shifter of the normal (non-Live) path: pitch-synchronous overlap-add.
// Grains about two input periods long, Hann-windowed and read around pitch marks that
// follow the waveform, are laid down at a spacing of period/ratio; the summed windows
// are divided out at output time. A formant ratio compresses or stretches each grain
// while it is read (sinc-interpolated, with a cutoff that avoids aliasing), so the
// formants move independently of the pitch. Voicing decisions cross-fade between the
// delayed dry input and the shifted signal over 5 ms. The output is always the input
// delayed by latency() samples: two of the longest periods.
//
// One instance belongs to one thread (the processor's to the audio thread, Manual-mode
// instances to their render threads). prepare() allocates; reset(), setFormantSemitones(),
// pushControl() and process() neither allocate nor lock.
class SincShifter
{
public:
    // One corrector decision: what pitch data hold at input position `time`, and from
    // which output position `applyAt` its voicing governs the dry/wet mix.
    struct ControlPoint
    {
        int64_t time = 0;
        int64_t applyAt = 0;  // never later than time
        float period = 0.0f;  // samples
        float ratio = 1.0f;
        bool voiced = false;
        float glideMs = 0.0f; // >= 0
        bool sharp = false;   // voiced and the caller's sharp flag
        float ultra = 0.0f;   // 0..1, 0 when unvoiced
    };

    SincShifter();
    ~SincShifter();

    // message thread (or the owning render thread); allocates
    void prepare (double sampleRate, int maxBlock, int numChannels, float maxPitchHz);

    // any thread: fixed latency of the output against the input, 2 * ceil(rate / 65)
    int latency() const { return latencySamples; }

    // owning thread: clears all state, allocates nothing
    void reset();

    // audio thread: -12..12 semitones; non-finite counts as 0
    void setFormantSemitones (float semitones);

    // audio thread: one control point per detector hop; a negative applyAt means `time`
    void pushControl (int64_t time, float period, float ratio, bool voiced, float glideMs, bool sharp, float ultra,
                      int64_t applyAt);

    // audio thread: in place on min(numChannels, prepared channels) channels; `analysis`
    // is the mono signal whose waveform places the pitch marks (null: channel 0)
    void process (float* const* channels, int numChannels, int numSamples, const float* analysis);

    // Geometry, fixed by prepare.
    double getSampleRate() const { return sampleRate; }
    int getNumChannels() const { return numChannels; }
    int getMinPeriod() const { return minPeriod; }
    int getMaxPeriod() const { return maxPeriod; }
    int getRingLength() const { return ringLength; }
    int getFadeSamples() const { return fadeSamples; }
    int getControlCapacity() const { return controlCapacity; }
    float getFormantSemitones() const { return formantSemitones; }

private:
    void processSpan (float* const* channels, int used, int numSamples, const float* analysis);
    void synthesize (int64_t endPosition);
    double findPitchMark (double mark, int direction, double period, double limit);
    double alignToEnergyPeak (double position, double halfWidth, double period) const;
    double nearestPulse (double position, double period); // the pulse of the waveform nearest to it
    void moveGrain (double position, int64_t grainSample, double half) noexcept; // the next grain, before it is laid
    bool risesAhead (int64_t heardTo, int64_t aheadFrom, int window) const noexcept; // by the onset factor
    float analysisAt (int64_t position) const { return analysisRing[(size_t) (position & ringMask)]; }
    void buildTable();
    void restartLevelling() noexcept; // the formant stage's band split and level, from silence
    void findLevelAfresh() noexcept; // the stretch's level, from the next shifted grains on
    int wholePeriods (double period, double seconds) const noexcept; // whole periods, at least this long

    // Geometry
    double sampleRate = 44100.0;
    int numChannels = 1;
    int maxBlock = 512;
    int maxPeriod = 679;
    int minPeriod = 44;
    int latencySamples = 1358;
    int fadeSamples = 221;
    float fadeStep = 1.0f / 221.0f;
    int ringLength = 0;
    int64_t ringMask = 0;
    int controlCapacity = 0;
    bool prepared = false;

    // Rings
    std::vector<float> inputRing[2];
    std::vector<float> accumulator[2];
    std::vector<float> analysisRing;
    std::vector<float> windowSum;
    std::vector<float> shiftedSum; // the part of windowSum laid by grains read at the formant ratio
    std::vector<float> table; // 33 cutoffs x 65 phases x 32 taps
    std::vector<ControlPoint> control;
    std::vector<double> referenceScratch, spanScratch; // unwrapped windows of the pitch-mark search
    int64_t controlWrite = 0, controlSynthesis = 0, controlOutput = 0;

    // Synthesis
    int activeChannels = 1;
    int64_t writePosition = 0;
    double synthesisPosition = 0.0;
    double lastGrainPosition = -1.0;
    double lastGrainHalf = 0.0;
    double mark = 0.0;
    bool marksValid = false;
    int64_t firstUnemitted = 0;
    int64_t grainStartGuard = 0;

    double periodTarget = 220.5, periodCurrent = 220.5;
    double ratioTarget = 1.0, ratioCurrent = 1.0;
    double formantCurrent = 1.0;
    double sharpTarget = 0.0, sharpCurrent = 0.0;
    double ultraTarget = 0.0, ultraCurrent = 0.0;
    bool voiced = false;
    double glideMs = 0.0;
    double leapPeriod = 0.0; // a leaping period that waits for the next decision to confirm it (0: none)
    double stretchStart = 0.0; // synthesis position of the first grain of the current stretch of voice
    double realignedAt = -1.0; // the last grain laid back on its mark (at a jump or an attack)
    bool lastGrainVoiced = false;
    double lastGrainPeriod = 0.0;

    // Ultra hold: part of every grain is read from a held pitch mark.
    double heldMark = 0.0, olderMark = 0.0;
    double holdSpacing = 0.0, holdPosition = 0.0, holdFadeLength = 1.0;
    bool holdActive = false, holdFading = false;

    float wetMix = 0.0f, wetTarget = 0.0f;
    bool perSample = false;

    // While the formant is shifted: the band below the voice comes from the dry input (a
    // Linkwitz-Riley split, each side two equal second-order sections), and the wet signal is
    // held at the level of the dry input it replaces.
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    Section wetHighPass, dryLowPass;
    double wetState[2][2][2] {}, dryState[2][2][2] {}; // channel, section, the two delays
    double wetMeasureState[2][2][2] {}, dryHighState[2][2][2] {}; // the bands above the split, measured
    // The level: running sums of the dry and the wet energy and of their product, by output
    // position; what has been heard of the current stretch of voice and whether its level is found.
    std::vector<double> dryEnergyRun, wetEnergyRun, crossEnergyRun;
    std::vector<double> inputEnergyRun; // running sum of the input's energy, by input position
    double inputTotal = 0.0;
    double dryTotal = 0.0, wetTotal = 0.0, crossTotal = 0.0;
    double levelCoefficient = 0.0;
    int levelHeard = 0, levelWaited = 0;
    // The level windows (whole periods of the input's and of the output's voice) from each grain's
    // position on, in the order the grains were laid.
    struct LevelWindows
    {
        int64_t from = 0;
        int64_t touches = 0; // the first output the grain lays samples on, once it is laid
        int dry = 1, wet = 1; // the windows the level follows over
        int find = 1;         // how much shifted voice finds the level
        double spacing = 0.0; // of a voiced grain and the ones after it (0: unvoiced)
        bool refind = false; // the grain's period jumped early in a stretch of voice
        int64_t clean = -1;  // where the level of the stretch begins to be heard (-1: unchanged)
    };
    std::vector<LevelWindows> levelWindows;
    int64_t levelWindowsWrite = 0, levelWindowsRead = 0, levelRefindRead = 0;
    int64_t levelCleanFrom = 0; // the level is heard from here on
    int64_t levelFadeFrom = 0;  // the fade to the shifted voice starts here once the level is found
    double foundDry = 0.0, foundWet = 0.0; // plain sums over the stretch's first shifted periods
    double levelGain = 1.0, levelWanted = 1.0;
    bool levelTracking = false, levelVoiced = false, levelFound = false;
    float formantSemitones = 0.0f;
    double formantTarget = 1.0;
};
