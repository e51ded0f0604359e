#pragma once

#include "core/dsp/PitchDetector.h"

// Placeholder classifier: keeps the middle range until the real one learns.
class VocalRangeClassifier
{
public:
    void update (const PitchDetector::Result&, const PitchDetector::OutOfRange&) {}
    void reset() { type = 1; hasData = false; settled = false; }

    int type = 1;
    bool hasData = false;
    bool settled = false;
};
