#pragma once

#include "manual/analysis/UnvoicedAnalysis.h"

// A user override of the unvoiced regions over a span of source time: one "REGION" child of
// the document's REGION_EDITS tree. Enabled, it forces its kind there; disabled, it clears
// the detected regions there.
struct RegionCorrection
{
    double start = 0.0; // source seconds
    double end = 0.0;
    quillo::manual::UnvoicedKind kind = quillo::manual::UnvoicedKind::sibilant;
    bool enabled = false;

    bool operator== (const RegionCorrection& other) const
    {
        return start == other.start && end == other.end && kind == other.kind && enabled == other.enabled;
    }
    bool operator!= (const RegionCorrection& other) const { return ! operator== (other); }
};
