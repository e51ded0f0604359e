#pragma once

#include <cstddef>

namespace quillo::dsp
{
// A real-input transform of 2^order points for code that runs on the audio thread. JUCE's FFTW engine transforms in place, and FFTW's in-place real plans
// allocate a scratch buffer on every call; this one plans out of place on buffers of its own,
// so a transform neither allocates nor locks. Construction plans (allocates and locks).
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    // The transforms run on the object's own buffers, which the caller fills and reads in
    // place: transformForward() takes realData() (size samples) to binData() (bins 0 .. size/2,
    // interleaved); transformInverse() takes binData() back to realData(), not scaled, and
    // overwrites binData().
    float* realData() noexcept { return real; }
    float* binData() noexcept { return complex; }
    void transformForward() noexcept;
    void transformInverse() noexcept;

private:
    int size = 1;
    float* real = nullptr;
    float* complex = nullptr; // size/2 + 1 interleaved bins
    void* forward = nullptr;
    void* inverse = nullptr;
};
} // namespace quillo::dsp
