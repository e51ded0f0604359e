#pragma once

#include "core/TempoMap.h"

#include <vector>

// One accepted observation of the host's tempo.
struct TempoSample
{
    double time = 0.0;  // seconds
    double beats = 0.0; // quarter notes
    double bpm = 0.0;
};

// Learns the host's tempo map from the observations the processor's tempo timer hands it.
// Message thread only. While the host agrees with the map, observing only looks values up.
class TempoLearner
{
public:
    // message thread: one host observation; true when the map changed.
    bool observe (double seconds, double beats, double bpm, double barStartBeats, int numerator, int denominator);

    // message thread: rebuilds the points of `map` from `samples`.
    void rebuild();

    std::vector<TempoSample> samples; // sorted by time
    TempoMap map;
};
