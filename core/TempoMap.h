#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One point of a tempo map: a time on the host timeline and the beat (quarter note) there.
struct TempoPoint
{
    double seconds = 0.0;
    double beats = 0.0;
};

// A time signature in force from `startBeat` (in quarter notes) onwards.
struct TimeSignatureSegment
{
    double startBeat = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;

    double quarterNotesPerBar() const { return (double) numerator * 4.0 / (double) denominator; }
};

// A bar number (counted from 0 at the first segment's start) and the beat where that bar starts.
struct BarPosition
{
    int64_t bar = 0;
    double startBeat = 0.0;
};

// Where two maps' tempos part.
struct TempoDifference
{
    double time = 0.0;
    double bpmA = 0.0;
    double bpmB = 0.0;
    bool found = false;
};

// A piecewise-linear map between seconds on the host timeline and beats, with a
// time-signature list. Plain value; all queries are binary searches. Any thread
// may use its own copy.
struct TempoMap
{
    std::vector<TempoPoint> points;               // ascending by seconds
    std::vector<TimeSignatureSegment> signatures; // ascending by start beat

    // Times before the first point and after the last are extrapolated along the
    // first and last segment; a map with fewer than two points answers 0.
    double beatsAtTime (double seconds) const;
    double timeAtBeats (double beats) const;
    double bpmAt (double seconds) const;
    TimeSignatureSegment signatureAt (double beats) const;
    BarPosition barAt (double beats) const;

    static TempoMap makeConstant (double bpm, double startSeconds, int numerator, int denominator);
};

// A constant map with the tempo `map` has at `seconds`, through the same beat there.
TempoMap makeConstantTempoMapAt (const TempoMap& map, double seconds);

// The first time in [from, to] where the two tempos differ by more than `tolerance` BPM.
TempoDifference findTempoDifference (const TempoMap& a, const TempoMap& b, double from, double to, double tolerance);

// Pairs (new time, old time) of the same beat under the two maps, for old times in [from, to].
std::vector<std::pair<double, double>> buildRetimeMap (const TempoMap& oldMap, const TempoMap& newMap,
                                                       double from, double to);
