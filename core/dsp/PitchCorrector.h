#pragma once

#include "core/dsp/CorrectionParams.h"
#include "core/dsp/PitchDetector.h"

// Placeholder corrector: never moves the pitch.
class PitchCorrector
{
public:
    struct Result
    {
        float targetHz = 0.0f;
        float targetMidi = -1.0f;
        float ratio = 1.0f;
        float cents = 0.0f;
        float outputHz = 0.0f;
        bool active = false;
        bool holding = false;
        int note = -1;
    };

    void prepare (double, int) { reset(); }
    void reset() {}
    void setParams (const quillo::dsp::CorrectionParams& p) { params = p; }
    Result process (const PitchDetector::Result& frame) { Result r; r.outputHz = frame.hz; return r; }

private:
    quillo::dsp::CorrectionParams params;
};
