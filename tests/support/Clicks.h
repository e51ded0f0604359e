#pragma once

#include <vector>

// Clicks judged against the input's own steps: a pitch shifted up by r has sample steps r times
// the input's, so a click is an output step larger than the input's largest within about 5 ms
// around it by more than a semitone up (the most a corrector moves an in-tune voice) and a further
// 12 dB explain. A click in a quiet passage counts as one in a loud one; steps 60 dB below the
// input's largest are nothing to hear. Shares no code with the system under test.
namespace signals
{
struct ClickCount
{
    int clicks = 0;             // output samples whose step is a click
    double firstAt = 0.0;       // seconds, of the first
    float worstOutputStep = 0.0f; // at the largest step relative to what the input allows there
    float inputStepThere = 0.0f;  // the input's largest step around it
    double worstAt = 0.0;
};

// `output` lines up with `input` (latency removed). The last 5 ms are left out: a take cut off
// there while it still sounds steps to silence. A shifter that reads the voice up to
// `lookBackSeconds` behind the newest input (a period, in Live mode) gives out steps the input
// made that long before: the input's steps over that span count as its own too.
ClickCount countClicks (const std::vector<float>& input, const std::vector<float>& output, double sampleRate,
                        double lookBackSeconds = 0.0);
} // namespace signals
