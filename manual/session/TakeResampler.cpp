#include "manual/session/TakeResampler.h"

#include <cmath>
#include <limits>

namespace quillo::manual
{
namespace
{
constexpr int phases = 256;
constexpr int taps = 64;
constexpr int tapsBefore = 31; // taps before the frame under the output position
constexpr int progressFrames = 4096;

struct alignas (32) KernelTable
{
    float values[phases + 1][taps];
};

// The windowed sinc for cutoff c (fraction of the input Nyquist frequency); the factor c
// keeps unity gain at DC when downsampling.
std::unique_ptr<KernelTable> makeKernel (double cutoff)
{
    auto table = std::make_unique<KernelTable>();
    for (int p = 0; p <= phases; ++p)
        for (int k = 0; k < taps; ++k)
        {
            const double x = (double) (k - tapsBefore) - (double) p / (double) phases;
            const double sinc = std::abs (x) < 1.0e-9 ? 1.0
                                                      : std::sin (juce::MathConstants<double>::pi * cutoff * x)
                                                            / (juce::MathConstants<double>::pi * cutoff * x);
            const double window = std::abs (x) < 32.0 ? 0.42 + 0.5 * std::cos (juce::MathConstants<double>::pi * x / 32.0)
                                                            + 0.08 * std::cos (2.0 * juce::MathConstants<double>::pi * x / 32.0)
                                                      : 0.0;
            table->values[p][k] = (float) (cutoff * sinc * window);
        }
    return table;
}

// A sub-range a..b of the outer callback; true when there is none.
std::function<bool (float)> band (const std::function<bool (float)>& outer, float a, float b)
{
    return [&outer, a, b] (float p) { return outer == nullptr || outer (a + (b - a) * p); };
}
} // namespace

juce::AudioBuffer<float> resampleAudio (const juce::AudioBuffer<float>& input, double inRate, double outRate,
                                        const std::function<bool (float)>& progress)
{
    if (! std::isfinite (inRate) || ! std::isfinite (outRate) || ! (inRate > 0.0) || ! (outRate > 0.0))
        return {};
    const int64_t inLength = input.getNumSamples();
    // The exact quotient: a whole number of output frames stays whole, so ceil adds nothing.
    const double exactLength = (double) inLength * outRate / inRate;
    if (exactLength > (double) std::numeric_limits<int32_t>::max())
        return {};
    if (progress != nullptr && ! progress (0.0f))
        return {};

    const double step = inRate / outRate;
    const double cutoff = 0.95 * std::min (1.0, outRate / inRate);
    const auto kernel = makeKernel (cutoff);

    const int channels = input.getNumChannels();
    const int outLength = (int) std::ceil (exactLength);
    juce::AudioBuffer<float> output (channels, outLength);
    const double total = (double) channels * (double) outLength;

    alignas (32) float weights[taps];
    for (int c = 0; c < channels; ++c)
    {
        const float* in = input.getReadPointer (c);
        float* out = output.getWritePointer (c);
        for (int t = 0; t < outLength; ++t)
        {
            if (t % progressFrames == 0 && progress != nullptr
                && ! progress ((float) (((double) c * outLength + t) / total)))
                return {};

            const double pos = (double) t * step;
            const int64_t n = (int64_t) std::floor (pos);
            const double u = (pos - (double) n) * phases;
            const int p = std::min ((int) std::floor (u), phases - 1);
            const float d = (float) (u - p);
            const float* k0 = kernel->values[p];
            const float* k1 = kernel->values[p + 1];
            for (int k = 0; k < taps; ++k)
                weights[k] = k0[k] + (k1[k] - k0[k]) * d;

            const int64_t first = n - tapsBefore;
            float sum = 0.0f;
            if (first >= 0 && first + taps <= inLength)
            {
                // Eight running sums side by side, so that the compiler keeps them in one vector.
                const float* x = in + first;
                float lanes[8] = {};
                for (int k = 0; k < taps; k += 8)
                    for (int j = 0; j < 8; ++j)
                        lanes[j] += x[k + j] * weights[k + j];
                sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
            }
            else
            {
                for (int k = 0; k < taps; ++k)
                {
                    const int64_t i = first + k;
                    if (i >= 0 && i < inLength)
                        sum += in[i] * weights[k];
                }
            }
            out[t] = sum;
        }
    }
    return output;
}

SourceAudio playableAt (const std::shared_ptr<const ImportedAudio>& imported, double rate,
                        const std::function<bool (float)>& progress)
{
    SourceAudio playable;
    if (imported == nullptr)
        return playable;
    playable.fingerprint = imported->fingerprint;

    if (! (rate > 0.0) || std::abs (rate - imported->sampleRate) <= 1.0e-6)
    {
        // The rates agree: the session plays the imported buffers themselves.
        playable.audio = std::shared_ptr<const juce::AudioBuffer<float>> (imported, &imported->audio);
        playable.mono = std::shared_ptr<const std::vector<float>> (imported, &imported->mono);
        playable.sampleRate = imported->sampleRate;
        return playable;
    }

    auto audio = resampleAudio (imported->audio, imported->sampleRate, rate, band (progress, 0.0f, 0.7f));
    if (audio.getNumSamples() == 0)
        return {};

    juce::AudioBuffer<float> monoIn (1, (int) imported->mono.size());
    std::copy (imported->mono.begin(), imported->mono.end(), monoIn.getWritePointer (0));
    const auto monoOut = resampleAudio (monoIn, imported->sampleRate, rate, band (progress, 0.7f, 1.0f));
    if (monoOut.getNumSamples() == 0)
        return {};

    playable.audio = std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
    playable.mono = std::make_shared<const std::vector<float>> (monoOut.getReadPointer (0),
                                                                monoOut.getReadPointer (0) + monoOut.getNumSamples());
    playable.sampleRate = rate;
    return playable;
}
} // namespace quillo::manual
