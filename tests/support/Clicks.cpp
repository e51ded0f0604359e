#include "support/Clicks.h"

#include <algorithm>
#include <cmath>

namespace signals
{
namespace
{
// A click: an output step more than 12 dB beyond what the input's steps around it allow.
constexpr float clickFactor = 4.0f;

std::vector<float> steps (const std::vector<float>& x)
{
    std::vector<float> d (x.size() + 1, 0.0f);
    for (size_t i = 1; i < x.size(); ++i)
        d[i] = std::abs (x[i] - x[i - 1]);
    d[x.size()] = x.empty() ? 0.0f : std::abs (x.back()); // the take stops there
    return d;
}
} // namespace

ClickCount countClicks (const std::vector<float>& input, const std::vector<float>& output, double sampleRate,
                        double lookBackSeconds)
{
    ClickCount result;
    const auto inputSteps = steps (input), outputSteps = steps (output);
    float largest = 0.0f;
    for (const float d : inputSteps)
        largest = std::max (largest, d);
    const int reach = std::max (1, (int) std::lround (0.0025 * sampleRate));
    const float floor = largest * 1.0e-3f; // 60 dB down: nothing to hear
    const float semitoneUp = std::pow (2.0f, 1.0f / 12.0f);

    // The largest input step within 5 ms of each output sample (and the look-back before it), from
    // a sliding maximum: the maximum over [block - back, block + 2 reach) serves every sample of the
    // block.
    const auto back = (size_t) reach + (size_t) std::max (0L, std::lround (lookBackSeconds * sampleRate));
    std::vector<float> around (inputSteps.size(), 0.0f);
    for (size_t block = 0; block < inputSteps.size(); block += (size_t) reach)
    {
        float peak = 0.0f;
        const size_t lo = block >= back ? block - back : 0;
        const size_t hi = std::min (inputSteps.size(), block + 2 * (size_t) reach);
        for (size_t i = lo; i < hi; ++i)
            peak = std::max (peak, inputSteps[i]);
        for (size_t i = block; i < std::min (inputSteps.size(), block + (size_t) reach); ++i)
            around[i] = peak;
    }

    const size_t judged = output.size() > (size_t) (2 * reach) ? output.size() - (size_t) (2 * reach) : 0;
    float worst = 0.0f;
    for (size_t i = 1; i < judged && i < outputSteps.size(); ++i)
    {
        const float there = i < around.size() ? around[i] : 0.0f;
        const float local = std::max (floor, there * semitoneUp);
        if (outputSteps[i] > local * clickFactor && result.clicks++ == 0)
            result.firstAt = (double) i / sampleRate;
        if (local > 0.0f && outputSteps[i] / local > worst)
        {
            worst = outputSteps[i] / local;
            result.worstOutputStep = outputSteps[i];
            result.inputStepThere = there;
            result.worstAt = (double) i / sampleRate;
        }
    }
    return result;
}
} // namespace signals
