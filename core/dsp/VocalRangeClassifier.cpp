/*
 * Runs each detector frame through two stages. The first gathers evidence against a type other
 * than 1 and, given enough, discards what was learned and returns to type 1. A frame that passes
 * it and is clear enough is then learned, and from 40 learned frequencies on, their percentiles
 * give a decision. Both stages depend on the current type, so the order of frames matters.
 */
#include "core/dsp/VocalRangeClassifier.h"

#include <algorithm>
#include <cmath>

void VocalRangeClassifier::startOver() noexcept
{
    type = 1;
    candidate = 1;
    // The arrays keep their old values, as a count of zero hides them. writeIndex must restart
    // with count, because learn takes its slot for the oldest once the ring is full.
    count = 0;
    writeIndex = 0;
    agreeCount = 0;
    stableCount = 0;
    confidentCount = 0;
    lastHz = 0.0f;
}

void VocalRangeClassifier::reset() noexcept
{
    startOver();
    hasData = false;
    settled = false;
}

void VocalRangeClassifier::learn (float hz) noexcept
{
    int size = count;
    if (size == 256)
    {
        // The oldest frequency leaves the ring and its ordered copy.
        const auto leaving = std::lower_bound (ascending, ascending + size, pitches[writeIndex]);
        std::copy (leaving + 1, ascending + size, leaving);
        --size;
    }
    const auto at = std::upper_bound (ascending, ascending + size, hz);
    // Copied from the back because the ranges overlap; size is at most 255 here, so the shift
    // stays inside the array.
    std::copy_backward (at, ascending + size, ascending + size + 1);
    *at = hz;

    pitches[writeIndex] = hz;
    writeIndex = (writeIndex + 1) % 256;
    count = size + 1;
}

void VocalRangeClassifier::update (const PitchDetector::Result& result, const PitchDetector::OutOfRange& outOfRange) noexcept
{
    const float hz = std::isfinite (result.hz) ? result.hz : 0.0f;
    const float clarity = std::isfinite (result.clarity) ? result.clarity : 0.0f;
    const float outHz = std::isfinite (outOfRange.hz) ? outOfRange.hz : 0.0f;
    const float outClarity = std::isfinite (outOfRange.clarity) ? outOfRange.clarity : 0.0f;

    // Evidence that the voice lies outside the current range.
    {
        const auto [low, high] = vocalRangeBounds (type);
        const float top = type == 0 ? high : 1400.0f;
        const bool outside = hz > 0.0f && clarity >= 0.4f && (hz < low || hz > top);
        const bool candidateSeen = outHz > 0.0f;
        const float evidence = std::max (candidateSeen ? outClarity : 0.0f, outside ? clarity : 0.0f);
        const float pitch = candidateSeen ? outHz : hz;
        // Compared with the previous out-of-range pitch, not the first, so a slow drift still
        // counts: after 200 Hz, a pitch less than 12 Hz away is stable.
        const bool stable = stableCount > 0 && std::abs (pitch - lastHz) < 0.06f * lastHz;

        if (type != 1 && (outside || candidateSeen))
        {
            stableCount = stable ? stableCount + 1 : 1;
            if (evidence >= 0.8f)
                confidentCount = (stable || confidentCount == 0) ? confidentCount + 1 : 1;
            else
                confidentCount = 0;
            lastHz = pitch;
        }
        else
        {
            stableCount = 0;
            confidentCount = 0;
            lastHz = 0.0f;
        }

        if (confidentCount >= 8 || stableCount >= 16)
        {
            // Unlike a reset, falling back is a finding: it counts as data, and a range
            // that had settled stays settled.
            startOver();
            hasData = true;
            return;
        }
    }

    if (! result.voiced || clarity < 0.65f || hz < 65.0f || hz > 1400.0f)
        return;
    hasData = true;
    learn (hz);
    settled = settled || count >= 100;

    if (count < 40)
        return;

    // Median, 10th and 90th percentiles of the whole ring.
    const float median = ascending[count / 2];
    // With 40 learned, the three indices are 20, 3 and 35.
    const float p10 = ascending[(count - 1) / 10];
    const float p90 = ascending[9 * (count - 1) / 10];

    // The limits are looser for the type already held, which prevents flicker at a boundary: with
    // a median of 180, p10 of 170 and p90 of 300, type 0 stays 0 while type 1 stays 1.
    int d = 1;
    if (median < (type == 0 ? 195.0f : 160.0f) && p10 < (type == 0 ? 185.0f : 150.0f)
        && p90 < (type == 0 ? 420.0f : 350.0f))
        d = 0;
    else if (median > (type == 2 ? 220.0f : 250.0f) && p10 > (type == 2 ? 145.0f : 170.0f))
        d = 2;
    // The current frame must fit the decided range.
    const float low = d == 2 ? 130.0f : 65.0f;
    const float top = d == 0 ? 500.0f : 1400.0f;
    if (hz < low || hz > top)
        d = 1;

    if (d == type)
    {
        agreeCount = 0;
        return;
    }
    if (d != candidate)
    {
        candidate = d;
        agreeCount = 0;
    }
    // Frames rejected before the decision do not break the run; a decision for the current type
    // does. Returning to type 1 takes 12 decisions, other moves 60.
    ++agreeCount;
    if (agreeCount >= (d == 1 ? 12 : 60))
    {
        type = d;
        agreeCount = 0;
        settled = true;
    }
}
