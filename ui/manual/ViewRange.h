#pragma once

namespace quillo::manual
{
// The visible span of the piano roll, handed between the Manual views (the roll, its view
// history, the scan preview): take seconds across, MIDI pitch up.
struct ViewRange
{
    double t0 = 0.0; // take time at the left edge of the notes area
    double t1 = 1.0; // take time at the right edge
    float p0 = 48.0f; // MIDI pitch at the bottom edge
    float p1 = 72.0f; // MIDI pitch at the top edge

    bool operator== (const ViewRange& o) const { return t0 == o.t0 && t1 == o.t1 && p0 == o.p0 && p1 == o.p1; }
    bool operator!= (const ViewRange& o) const { return ! (*this == o); }
};
} // namespace quillo::manual
