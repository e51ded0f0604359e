#pragma once

// Shared harness of the pitch-shifter tests: runs generated audio through a shifter with
// one control point per detector hop, and measures the result with the test estimators.

#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace shiftertest
{
struct Decision
{
    bool voiced = false;
    double periodSamples = 0.0;
    double ratio = 1.0;
    float ultra = 0.0f;
    bool sharp = false;
    float glideMs = 0.0f;
    bool resync = false;
};

using Decide = std::function<Decision (int64_t inputPosition)>;

// Decisions that follow a generated voice: voiced where it sings, at its true period.
inline Decide followVoice (const signals::Voice& voice, double sampleRate, double ratio, float ultra = 0.0f)
{
    return [&voice, sampleRate, ratio, ultra] (int64_t t) {
        Decision d;
        const auto i = (size_t) std::clamp<int64_t> (t, 0, (int64_t) voice.trueHz.size() - 1);
        d.voiced = voice.trueHz[i] > 0.0;
        d.periodSamples = d.voiced ? sampleRate / voice.trueHz[i] : 0.0;
        d.ratio = ratio;
        d.ultra = d.voiced ? ultra : 0.0f;
        return d;
    };
}

// Runs `input` (one vector per channel) through `process` in blocks of `block`, pushing
// every hop's decision once the hop's input is available (as the processor does).
// `push(time, decision)` and `process(pointers, channels, count, analysis)` adapt a shifter.
template <typename Push, typename Process>
std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input, int block, int hop,
                                     const Decide& decide, Push&& push, Process&& process,
                                     const std::vector<float>* analysis = nullptr)
{
    auto out = input;
    const auto channels = (int) out.size();
    const auto length = (int64_t) out[0].size();
    int64_t nextHop = 0;
    std::vector<float*> pointers ((size_t) channels);
    for (int64_t start = 0; start < length; start += block)
    {
        const auto count = (int) std::min<int64_t> (block, length - start);
        while (nextHop < start + count)
        {
            push (nextHop, decide (nextHop));
            nextHop += hop;
        }
        for (int c = 0; c < channels; ++c)
            pointers[(size_t) c] = out[(size_t) c].data() + start;
        process (pointers.data(), channels, count, analysis != nullptr ? analysis->data() + start : nullptr);
    }
    return out;
}

using signals::crossCorrelationLag;

// The three voices the shifters are measured on.
struct VoiceCase
{
    const char* name;
    double hz;
    signals::Vowel vowel;
    double formantScale;
};

inline const VoiceCase lowVoice { "low", 110.0, signals::Vowel::a, 1.0 };
inline const VoiceCase middleVoice { "middle", 220.0, signals::Vowel::o, 1.0 };
inline const VoiceCase highVoice { "high", 523.25, signals::Vowel::e, 1.15 };

// One held note of a voice, starting after 50 ms of silence.
inline signals::Voice sing (const VoiceCase& v, double seconds, double sampleRate = 44100.0, double vibratoCents = 0.0)
{
    signals::VoiceSpec spec;
    spec.sampleRate = sampleRate;
    spec.notes = { { 0.05, 0.05 + seconds, signals::hzToMidi (v.hz) } };
    spec.vowel = v.vowel;
    spec.formantScale = v.formantScale;
    spec.vibratoCents = vibratoCents;
    return signals::makeVoice (spec);
}


// Median absolute pitch error (cents) of the output against the voice's true pitch times
// `ratio`, over 40 ms frames every 20 ms whose source lies inside [fromSeconds, toSeconds)
// of sung input. A frame the estimator cannot read counts as an octave off; it searches the
// whole vocal range, so an octave error reads as one.
inline double medianCentsError (const std::vector<float>& output, const signals::Voice& voice, double ratio,
                                int latency, double sampleRate, double fromSeconds, double toSeconds,
                                std::vector<double>* errors = nullptr)
{
    const auto frame = (int) std::lround (0.04 * sampleRate);
    const auto hop = (int) std::lround (0.02 * sampleRate);
    std::vector<double> cents;
    for (int start = 0; start + frame <= (int) output.size(); start += hop)
    {
        const int source = start - latency;
        if (source < fromSeconds * sampleRate || source + frame > toSeconds * sampleRate)
            continue;
        const double hz = voice.trueHz[(size_t) (source + frame / 2)];
        if (hz <= 0.0 || voice.trueHz[(size_t) source] <= 0.0 || voice.trueHz[(size_t) (source + frame - 1)] <= 0.0)
            continue;
        const double expected = hz * ratio;
        const double found = signals::estimatePitch (output.data() + start, frame, sampleRate);
        cents.push_back (found > 0.0 ? std::abs (signals::centsBetween (found, expected)) : 1200.0);
    }
    if (errors != nullptr)
        *errors = cents;
    return cents.empty() ? 1200.0 : signals::median (cents);
}

// How closely `output` matches `input` delayed by `latency` when every 20 ms chunk may sit
// at its own small time offset (within +-maxOffset samples, steps of 0.02 sample, read
// with Catmull-Rom): the median over chunks of the residual energy relative to the
// chunk's energy, in dB. Chunks start at `from` (output samples) and end before `to`.
inline double alignedResidualDb (const std::vector<float>& input, const std::vector<float>& output, int latency,
                                 size_t from, size_t to, double maxOffset, double sampleRate)
{
    const auto chunk = (size_t) std::lround (0.02 * sampleRate);
    const auto margin = (size_t) std::ceil (maxOffset) + 2;
    auto readInput = [&] (double x) {
        const double fl = std::floor (x);
        const auto n = (size_t) fl;
        const double f = x - fl;
        const double xm1 = input[n - 1], x0 = input[n], x1 = input[n + 1], x2 = input[n + 2];
        return x0 + 0.5 * f * ((x1 - xm1) + f * ((2.0 * xm1 - 5.0 * x0 + 4.0 * x1 - x2) + f * (3.0 * (x0 - x1) + x2 - xm1)));
    };
    std::vector<double> residuals;
    for (size_t start = std::max (from, (size_t) latency + margin); start + chunk <= std::min (to, input.size() + (size_t) latency - margin);
         start += chunk)
    {
        double best = 1.0e300, energy = 0.0;
        for (size_t i = start; i < start + chunk; ++i)
            energy += (double) output[i] * output[i];
        for (double offset = -maxOffset; offset <= maxOffset + 1.0e-9; offset += 0.02)
        {
            double error = 0.0;
            for (size_t i = start; i < start + chunk; ++i)
            {
                const double e = output[i] - readInput ((double) i - latency + offset);
                error += e * e;
            }
            best = std::min (best, error);
        }
        residuals.push_back (10.0 * std::log10 ((best + 1.0e-30) / (energy + 1.0e-30)));
    }
    return residuals.empty() ? 0.0 : signals::median (residuals);
}

inline float largestStep (const std::vector<float>& x, size_t from = 1, size_t to = SIZE_MAX)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (1, from); i < std::min (to, x.size()); ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}
} // namespace shiftertest
