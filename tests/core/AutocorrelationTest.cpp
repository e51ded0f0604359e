/*
 * Checks the transform-based autocorrelation against directly summed lags and its power spectrum
 * against the signal's energy, and counts allocations and locks during compute.
 */
#include "core/dsp/Autocorrelation.h"

#include "support/AudioThreadProbe.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

// The transform's lags against the plain sums, on a sung vowel and on noise.
TEST (Autocorrelation, lagsEqualThePlainSumsAndThePowerSpectrumIsKept)
{
    Autocorrelation a;
    a.prepare (11);
    ASSERT_EQ (a.size(), 2048);
    // Samples and lags together just fill the transform: 1358 + 690 = 2048, so even the longest
    // lag, 689, picks up no wrapped-around products.
    const int n = 1358, lags = 690;
    const auto vowel = signals::makeSteadyVowel (180.0, 0.1, 44100.0).samples;
    const auto noise = signals::whiteNoise (0.1, 44100.0, 0.5f, 3);
    for (const auto* material : { &vowel, &noise })
    {
        const float* d = material->data() + 500;
        std::vector<float> rho ((size_t) lags);
        a.compute (d, n, rho.data(), lags);
        double energy = 0.0;
        for (int j = 0; j < n; ++j)
            energy += (double) d[j] * d[j];
        for (int k = 0; k < lags; ++k)
        {
            double sum = 0.0;
            for (int j = 0; j + k < n; ++j)
                sum += (double) d[j] * d[j + k];
            ASSERT_NEAR (rho[(size_t) k], sum, 2.0e-6 * energy) << "lag " << k;
        }
        // Parseval: the power spectrum sums to size times the energy.
        double power = a.power()[0] + a.power()[1024];
        // Bins 1 to 1023 count twice, for their mirrored negative frequencies; bins 0 and 1024
        // have no mirror.
        for (int i = 1; i < 1024; ++i)
            power += 2.0 * a.power()[i];
        EXPECT_NEAR (power / 2048.0, energy, 1.0e-5 * energy);
    }
}

TEST (Autocorrelation, computeDoesNotAllocateOrLock)
{
    Autocorrelation a;
    a.prepare (12);
    const auto noise = signals::whiteNoise (0.1, 48000.0, 0.5f, 5);
    std::vector<float> rho (800);
    // The buffers and prepare come before the scope opens, and finish comes before the checks, so
    // that the counts cover compute alone.
    probe::Scope scope;
    for (int i = 0; i < 20; ++i)
        a.compute (noise.data() + 10 * i, 1478, rho.data(), 800);
    const auto counts = scope.finish();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.locks, 0);
}
