#pragma once

#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/Analysis.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quillo::manual
{
// What the algorithm judge found in a take: the kind of source it holds, how sure it is and
// why, the figures it measured, and (after finish) the kind the take is edited as. A plain
// value that the session copies into its loaded-take record.
struct AlgorithmVerdict
{
    AlgorithmVerdict() = default;

    AlgorithmKind detected = AlgorithmKind::soloMelody;
    float confidence = 0.0f;
    juce::StringArray reasons;         // in order of addition

    double activeSeconds = 0.0;        // seconds of frames loud enough to judge
    float activeShare = 0.0f;          // active frames / all frames
    float voicedShare = 0.0f;          // active frames with a confident analysis pitch nearby / active frames
    float voicedConfidence = 0.0f;     // upper median confidence of the voiced analysis frames
    float attacksPerSecond = 0.0f;
    float flatness = 0.0f;             // upper median spectral flatness of the active frames
    float noiseShare = 0.0f;           // upper median power share outside the pitch's harmonics
    float tonalShare = 0.0f;           // tonal frames / active frames
    float polyShare = 0.0f;            // frames holding two steady pitches / tonal frames
    float tailTonalShare = 0.0f;       // tonal frames after the attacks / frames counted there
    float tailDecayDbPerSecond = 0.0f; // upper median decay rate after the attacks
    float attackMs = 0.0f;             // upper median rise time of the attacks
    float fastAttackShare = 0.0f;      // attacks rising within 10 ms / attacks
    float tailPitchSpread = -1.0f;     // upper median pitch range after the attacks, semitones; -1 not measured
    float decayDepthDb = 0.0f;         // upper median level drop after the attacks
    float broadbandHitShare = 0.0f;    // noisy attacks / attacks
    float drumOverPitchShare = 0.0f;   // attacks that strike over a sustained pitch / attacks

    AlgorithmKind editAs = AlgorithmKind::soloMelody;
    bool review = false;               // the user should look at the choice
    juce::String summary;              // one line for the user

    // Chooses the kind the take is edited as: a doubtful verdict falls back to a safer kind
    // and asks for review; kinds without per-note editing are edited as General. Call once on
    // a fresh verdict. Any thread.
    void finish();
};

// One FFT frame of the judge (10 ms apart).
struct JudgeFrame
{
    double time = 0.0;          // seconds of the frame centre
    float levelDb = -120.0f;
    float flux = 0.0f;          // spectral flux normalised by the frame's power
    float flatness = 1.0f;      // 1 when the frame has no power
    float noiseShare = 1.0f;    // 1 when no confident analysis pitch lies near
    float secondPitch = -1.0f;  // MIDI pitch of a second simultaneous pitch, -1 when none
    float highShare = 0.0f;     // share of the 80 Hz..upper-bound power at or above 5 kHz
    bool voiced = false;        // a confident pitched analysis frame lies within 6 ms
    bool tonal = false;
    bool poly = false;
};

// A magnitude spectrum with the bins the judge reads and its bin width.
struct JudgeSpectrum
{
    const std::vector<float>& magnitudes;
    const int& kLo;
    const int& kHi;
    const double& binHz;
};

struct PitchSalience
{
    float pitch = -1.0f; // MIDI 28..96, -1 when no candidate qualifies
    float salience = 0.0f;
};

// Measures a take and decides what kind of source it is. Pure; never fails: takes that
// cannot be judged end early with a reason. `keepGoing`, when given, is asked now and then;
// once it answers false the judgement ends early and its verdict means nothing. Worker thread.
AlgorithmVerdict judgeAlgorithm (const float* mono, int64_t numSamples, double sampleRate, const Analysis& analysis,
                                 const std::function<bool()>& keepGoing = {});

// The ordered rules that turn the measured figures into `detected`, `confidence` and the
// reason lines; the last step of judgeAlgorithm.
void decideAlgorithm (AlgorithmVerdict& verdict);

// A harmonic-sum pitch over MIDI 28..96.
PitchSalience pitchSalience (const JudgeSpectrum& spectrum);

// The upper median (element floor(n/2) after partial selection); 0 for an empty list.
float median (std::vector<float> values);

// fraction x 100 rounded half to even, then " %": 0.456 gives "46 %".
juce::String formatPercent (float fraction);
} // namespace quillo::manual
