#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace quillo::manual
{
// One Hann-windowed frame of 2^order samples at a time through a real transform: the framing
// the whole-take measurements share. The bins (0 .. N/2, re and im interleaved) stay valid
// until the next frame.
class WindowedSpectrum
{
public:
    explicit WindowedSpectrum (int order);

    int size() const { return n; }

    // Windows and transforms x[0 .. size); returns the frame's sum of squares before windowing.
    double transform (const float* x);

    const std::vector<float>& bins() const { return buffer; }

private:
    int n;
    juce::dsp::FFT fft;
    std::vector<float> window, buffer;
};
} // namespace quillo::manual
