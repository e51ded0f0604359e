/*
 * Compares the window correlation with a plain reference loop, demanding equal bits and not just
 * close values, and checks the two helpers that copy a ring buffer into doubles. The correlation
 * test sweeps strides, window lengths and candidate counts; the ring test uses contents that equal
 * their index, so the output reads as positions.
 */
#include "core/dsp/WindowCorrelation.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The side-by-side windows (four lanes, two lanes and the rest one at a time) give the
// scores of a plain loop bit for bit, for every split of the candidates and any stride.
TEST (WindowCorrelation, scoresEqualThePlainLoopToTheLastBit)
{
    const auto noise = signals::whiteNoise (0.05, 44100.0, 0.5f, 11);
    std::vector<double> signal (noise.begin(), noise.end());
    for (const int stride : { 1, 2, 3 })
        for (const int points : { 1, 7, 64, 129 })
            for (int count = 1; count <= 41; ++count)
            {
                // The farthest window sample is 40 + 128 * 3 = 424, so the windows end before x at
                // 1000, and the 2205 samples of noise cover both.
                const double* x = signal.data() + 1000;
                const double energy = quillo::dsp::energyOf (x, points);
                std::vector<double> scores ((size_t) count);
                quillo::dsp::correlateWindows (x, points, energy, signal.data(), stride, count, scores.data());
                for (int m = 0; m < count; ++m)
                {
                    // Summed in order of i, as floating-point sums change with the order.
                    double cross = 0.0, windowEnergy = 0.0;
                    for (int i = 0; i < points; ++i)
                    {
                        const double b = signal[(size_t) (m + i * stride)];
                        cross += x[i] * b;
                        windowEnergy += b * b;
                    }
                    ASSERT_EQ (scores[(size_t) m], cross / std::sqrt (energy * windowEnergy + 1.0e-20))
                        << "stride " << stride << ", points " << points << ", count " << count << ", window " << m;
                }
            }
}

TEST (WindowCorrelation, unwrappedSpansFollowTheRingAcrossItsEnd)
{
    std::vector<float> ring (16);
    for (int i = 0; i < 16; ++i)
        ring[(size_t) i] = (float) i;
    double out[8];
    quillo::dsp::unwrapToDouble (ring.data(), 15, 13, 6, out);
    EXPECT_EQ (std::vector<double> (out, out + 6), (std::vector<double> { 13, 14, 15, 0, 1, 2 }));
    // Start -3 wraps to 13 in a ring of 16; steps of 3 then give 0, 3 and 6.
    quillo::dsp::gatherToDouble (ring.data(), 15, -3, 3, 4, out);
    EXPECT_EQ (std::vector<double> (out, out + 4), (std::vector<double> { 13, 0, 3, 6 }));
}
