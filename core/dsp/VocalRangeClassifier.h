#pragma once

#include "core/dsp/PitchDetector.h"

#include <cstdint>

// Learns the voice range type of the singer from confident detector pitches: the median
// and the 10th and 90th percentiles decide, and the type moves only after a run of
// agreeing decisions. Strong pitches that keep falling outside a narrow range bring it
// back to the general type at once. Lives on the audio thread; nothing allocates.
class VocalRangeClassifier
{
public:
    // One detector frame and its out-of-range candidate.
    void update (const PitchDetector::Result& result, const PitchDetector::OutOfRange& outOfRange) noexcept;
    void reset() noexcept;

    float pitches[256] {};  // ring of learned frequencies in Hz
    int32_t type = 1;       // current range type
    int32_t candidate = 1;  // type the recent decisions point to
    int32_t count = 0;      // learned frequencies in the ring
    int32_t writeIndex = 0;
    int32_t agreeCount = 0;     // consecutive decisions for candidate
    int32_t stableCount = 0;    // consecutive out-of-range frames within 6 %
    int32_t confidentCount = 0; // of those, consecutive ones with clarity >= 0.8
    float lastHz = 0.0f;        // pitch of the previous out-of-range frame
    bool hasData = false;       // learned a frequency or fell back since the reset
    bool settled = false;       // 100 frequencies learned or the type changed by decision

private:
    // The first `count` ring entries in ascending order, kept beside the ring as each
    // frequency arrives or is overwritten, so the percentiles are read, not selected.
    float ascending[256] {};
    void learn (float hz) noexcept;
    // Back to the middle range with nothing learned and no evidence counted.
    void startOver() noexcept;
};
