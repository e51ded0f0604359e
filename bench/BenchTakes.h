#pragma once

// Material shared by the benchmarks: a long sung take and the process's peak memory.

#include "support/Signals.h"

#include <sys/resource.h>

#include <cstddef>

#include <vector>

namespace benchtakes
{
// A 20-second sung phrase (notes off the grid, vibrato, gaps, a sibilant), tiled to the length;
// the last one made is kept.
inline const std::vector<float>& sungTake (double seconds, double rate = 44100.0)
{
    static std::vector<float> take;
    static double made = 0.0, madeRate = 0.0;
    if (made == seconds && madeRate == rate)
        return take;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    double t = 0.1;
    for (int i = 0; i < 36; ++i)
    {
        spec.notes.push_back ({ t, t + 0.38, 55.0 + (i * 7 % 12) + 0.23 });
        t += 0.55;
    }
    spec.vibratoCents = 30.0;
    auto phrase = signals::makeVoice (spec).samples;
    phrase.resize ((std::size_t) (20.0 * rate), 0.0f);
    const auto hiss = signals::bandNoise (0.1, rate, 4000, 10000, 0.05f);
    for (std::size_t i = 0; i < hiss.size(); ++i)
        phrase[(std::size_t) (0.5 * rate) + i] += hiss[i];

    take.resize ((std::size_t) (seconds * rate));
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = phrase[i % phrase.size()];
    made = seconds;
    madeRate = rate;
    return take;
}

inline double peakRssMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0; // kilobytes on Linux
}
} // namespace benchtakes
