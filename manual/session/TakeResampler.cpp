/*
 * Converts an imported take to the rate it will be played at. If the rates already agree the
 * import is shared; otherwise the channels are filtered on this thread's call while a separate
 * mono mix runs in a side pass. Each output frame is a weighted sum of 64 input frames, with
 * weights read from a table built once per call. A stop or failure in either pass gives an empty
 * result, never a partial take.
 */
#include "manual/session/TakeResampler.h"

#include "manual/analysis/ParallelChunks.h"
#include "manual/session/SidePass.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

namespace quillo::manual
{
namespace
{
constexpr int phases = 256;
constexpr int taps = 64;
// 31 frames before, the frame itself and 32 after make up the 64 taps.
constexpr int tapsBefore = 31; // taps before the frame under the output position
constexpr int progressFrames = 4096;

// Row p holds the weights for an output position p/256 of a frame past an input frame. The extra
// last row lets the top phase, 255, interpolate towards a neighbour like the others.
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
            // The distance in input frames from the output position to the tap: at phase 128, taps
            // 31 and 32 lie at -0.5 and 0.5.
            const double x = (double) (k - tapsBefore) - (double) p / (double) phases;
            // At the centre the quotient would be 0/0, so its limit 1 is used.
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
    // Holds `outer` by reference, so the callback passed in must outlive the returned function.
    // For the band 0 to 0.7, an inner 0.5 is reported as 0.35.
    return [&outer, a, b] (float p) { return outer == nullptr || outer (a + (b - a) * p); };
}
} // namespace

juce::AudioBuffer<float> resampleAudio (const juce::AudioBuffer<float>& input, double inRate, double outRate,
                                        const std::function<bool (float)>& progress)
{
    // The finite test also rejects NaN, which would otherwise spread into the length and the step.
    if (! std::isfinite (inRate) || ! std::isfinite (outRate) || ! (inRate > 0.0) || ! (outRate > 0.0))
        return {};
    const int64_t inLength = input.getNumSamples();
    // The exact quotient: a whole number of output frames stays whole, so ceil adds nothing.
    const double exactLength = (double) inLength * outRate / inRate;
    // Checked before the length is cast to int, where a larger value would be undefined.
    if (exactLength > (double) std::numeric_limits<int32_t>::max())
        return {};
    if (progress != nullptr && ! progress (0.0f))
        return {};

    const double step = inRate / outRate;
    // When the rate goes down the cutoff follows the output's Nyquist frequency: 96,000 to 48,000
    // Hz gives a step of 2 and a cutoff of 0.475. Going up it stays at 0.95.
    const double cutoff = 0.95 * std::min (1.0, outRate / inRate);
    const auto kernel = makeKernel (cutoff);

    const int channels = input.getNumChannels();
    const int outLength = (int) std::ceil (exactLength);
    juce::AudioBuffer<float> output (channels, outLength);

    // The channels are resampled side by side; the first one reports the progress of all. The
    // write pointers are taken here, once: taking one marks the whole buffer as not clear,
    // which the side-by-side channels must not all write at once.
    float* const* outputs = output.getArrayOfWritePointers();
    std::atomic<bool> stopped { false };
    forEachChunk ((size_t) channels, 1, [&] (size_t chunk, size_t first, size_t last) {
        alignas (32) float weights[taps];
        for (size_t c = first; c < last; ++c)
        {
            const float* in = input.getReadPointer ((int) c);
            float* out = outputs[c];
            for (int t = 0; t < outLength; ++t)
            {
                if (t % progressFrames == 0)
                {
                    // Each channel looks at the flag every 4096 frames, so a refusal heard by the
                    // first channel ends the others soon after.
                    if (stopped.load())
                        return;
                    if (chunk == 0 && c == first && progress != nullptr && ! progress ((float) t / (float) outLength))
                    {
                        stopped.store (true);
                        return;
                    }
                }

                // Computed from t each time, so rounding errors do not add up over a long take.
                // From 44,100 to 48,000 Hz, frame 1 sits at 0.91875: n is 0, u is 235.2, so rows
                // 235 and 236 are mixed with d = 0.2.
                const double pos = (double) t * step;
                const int64_t n = (int64_t) std::floor (pos);
                const double u = (pos - (double) n) * phases;
                const int p = std::min ((int) std::floor (u), phases - 1);
                const float d = (float) (u - p);
                const float* k0 = kernel->values[p];
                const float* k1 = kernel->values[p + 1];
                for (int k = 0; k < taps; ++k)
                    weights[k] = k0[k] + (k1[k] - k0[k]) * d;

                const int64_t firstTap = n - tapsBefore;
                float sum = 0.0f;
                // Only when all 64 taps lie inside the input can the bounds test per tap be left
                // out; the first and last frames take the slower branch.
                if (firstTap >= 0 && firstTap + taps <= inLength)
                {
                    // Eight running sums side by side, so that the compiler keeps them in one vector.
                    const float* x = in + firstTap;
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
                        const int64_t i = firstTap + k;
                        if (i >= 0 && i < inLength)
                            sum += in[i] * weights[k];
                    }
                }
                out[t] = sum;
            }
        }
    });
    // Channels may have stopped at different points, so the whole output is dropped.
    if (stopped.load())
        return {};
    return output;
}

SourceAudio playableAt (const std::shared_ptr<const ImportedAudio>& imported, double rate,
                        const std::function<bool (float)>& progress)
{
    SourceAudio playable;
    if (imported == nullptr)
        return playable;
    playable.fingerprint = imported->fingerprint;

    // The negated test sends a NaN rate here as well as zero and negative ones.
    if (! (rate > 0.0) || std::abs (rate - imported->sampleRate) <= 1.0e-6)
    {
        // The rates agree: the session plays the imported buffers themselves.
        playable.audio = std::shared_ptr<const juce::AudioBuffer<float>> (imported, &imported->audio);
        // Both pointers aim at a member but share ownership of the whole import, which lives as
        // long as either is held.
        playable.mono = std::shared_ptr<const std::vector<float>> (imported, &imported->mono);
        playable.sampleRate = imported->sampleRate;
        return playable;
    }

    // A mono take's mix is its channel: resampling it once gives both, exactly.
    const auto& channels = imported->audio;
    // The sizes are compared first, so that the sample comparison cannot read past the channel.
    const bool monoIsTheChannel = channels.getNumChannels() == 1 && (size_t) channels.getNumSamples() == imported->mono.size()
                                  && std::equal (imported->mono.begin(), imported->mono.end(), channels.getReadPointer (0));

    juce::AudioBuffer<float> monoOut;
    // Leaving the function early destroys this, which stops the side pass and joins its thread;
    // the pass reads `imported` by reference and must not outlive the call.
    std::optional<SidePass<juce::AudioBuffer<float>>> monoPass;
    if (! monoIsTheChannel)
        monoPass.emplace ([&imported, rate] (const std::function<bool (float)>& check) {
            juce::AudioBuffer<float> monoIn (1, (int) imported->mono.size());
            std::copy (imported->mono.begin(), imported->mono.end(), monoIn.getWritePointer (0));
            return resampleAudio (monoIn, imported->sampleRate, rate, check);
        });

    auto audio = resampleAudio (channels, imported->sampleRate, rate, band (progress, 0.0f, 0.7f));
    if (audio.getNumSamples() == 0)
        return {};
    if (monoPass)
    {
        // The side pass reports no share of its own, so the callback hears a steady 0.7 while
        // waiting.
        auto result = monoPass->wait (band (progress, 0.7f, 1.0f), 0.0f);
        if (! result || result->getNumSamples() == 0)
            return {};
        monoOut = std::move (*result);
    }
    const auto& monoSource = monoPass ? monoOut : audio;
    if (progress != nullptr && ! progress (1.0f))
        return {};

    // The mono copy must come before the move below, since `monoSource` may refer to `audio`
    // itself.
    playable.mono = std::make_shared<const std::vector<float>> (monoSource.getReadPointer (0),
                                                                monoSource.getReadPointer (0) + monoSource.getNumSamples());
    playable.audio = std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
    playable.sampleRate = rate;
    return playable;
}
} // namespace quillo::manual
