#pragma once

// Placeholder learner: remembers the last observation only.
class TempoLearner
{
public:
    bool observe (double seconds, double beats, double bpm, double barStartBeats, int numerator, int denominator)
    {
        lastSeconds = seconds; lastBeats = beats; lastBpm = bpm; lastBarStart = barStartBeats;
        lastNumerator = numerator; lastDenominator = denominator;
        ++observations;
        return false;
    }

    int observations = 0;
    double lastSeconds = 0, lastBeats = 0, lastBpm = 0, lastBarStart = 0;
    int lastNumerator = 4, lastDenominator = 4;
};
