#pragma once

#include "manual/analysis/ImportedAudio.h"
#include "manual/render/SourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace quillo::manual
{
// The take at the processing rate. A rate of 0 or less, or one within 1e-6 Hz of the file's,
// shares the imported buffers; otherwise every channel and the mono mix are resampled side by
// side (a mono take's mix is its channel and is resampled once). Empty when resampling failed or
// was stopped. Worker thread.
SourceAudio playableAt (const std::shared_ptr<const ImportedAudio>& imported, double rate,
                        const std::function<bool (float)>& progress);

// Windowed-sinc resampling through a 257-phase, 64-tap Blackman table, interpolated linearly
// between adjacent phases; input frames outside the buffer count as 0. The output holds
// ceil(frames * outRate / inRate) frames. The channels are resampled side by side. Empty on
// invalid rates, an output longer than 2^31 - 1 frames, or when `progress` (asked with 0 first,
// then every 4096 output frames of the first channel, with the share done) answers false.
// Worker thread.
juce::AudioBuffer<float> resampleAudio (const juce::AudioBuffer<float>& input, double inRate, double outRate,
                                        const std::function<bool (float)>& progress);
} // namespace quillo::manual
