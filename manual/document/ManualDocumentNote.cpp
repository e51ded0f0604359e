/*
 * Translates notes between their stored tree form and plain Note values, and maps time between a
 * note's source and its playback. One table supplies the property, range and default of each
 * shape. Timing is held as an offset, a stretch and handles given as fractions of the note, and a
 * changed attack speed becomes an extra handle computed on demand. To join notes, the fractions
 * are turned into anchors in seconds, strung together and turned back, after which writeTiming
 * stores the result.
 */
#include "manual/document/ManualDocument.h"

#include "core/dsp/ShifterSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr double attackEpsilon = 1e-9;
// Counts stored handles only; the computed attack handle may come on top.
constexpr int maxTimeHandles = 16;
// A fraction of the note, not seconds: for a note of 2 s it is 2 ms.
constexpr double minHandleStep = 0.001;
// A hair wider than 0.25 to 4, so that rounding does not refuse a stretch meant to sit right on
// the limit.
constexpr double minStretch = 0.24999999;
constexpr double maxStretch = 4.00000001;

struct ShapeRow
{
    const juce::Identifier* key;
    double minimum, maximum, defaultValue;
};

const ShapeRow& shapeRow (ManualDocument::Shape shape)
{
    // Indexed by the numeric value of Shape, so rows must follow the order of the enum. A missing
    // row would leave a null key, which shapeIdentifier dereferences.
    static const ShapeRow rows[ManualDocument::numShapes] = {
        { &ids::vibrato, 0.0, 2.0, 1.0 },
        { &ids::drift, 0.0, 1.0, 1.0 },
        { &ids::formant, -12.0, 12.0, 0.0 },
        { &ids::glide, 0.0, 0.3, 0.04 },
        { &ids::gainDb, -60.0, 24.0, 0.0 },
        { &ids::fadeInSeconds, 0.0, 10.0, 0.0 },
        { &ids::fadeOutSeconds, 0.0, 10.0, 0.0 },
        { &ids::fadeCurve, 0.25, 4.0, 1.0 },
        { &ids::sibilantDb, -48.0, 12.0, 0.0 },
        { &ids::breathDb, -48.0, 12.0, 0.0 },
        { &ids::levelTransition, 0.0, 0.3, 0.02 },
    };
    // A number outside the table addresses "vibrato" with an empty range.
    static const ShapeRow outside { &ids::vibrato, 0.0, 0.0, 0.0 };
    const auto index = (int) shape;
    return index >= 0 && index < ManualDocument::numShapes ? rows[index] : outside;
}

double readDouble (const juce::ValueTree& tree, const juce::Identifier& key, double fallback)
{
    // The fallback covers a missing property only; one that is present goes through juce::var's
    // own conversion.
    const auto* v = tree.getPropertyPointer (key);
    return v != nullptr ? (double) *v : fallback;
}

// Linear interpolation from (x0, y0) to (x1, y1) at x, extrapolating; a segment of no width
// gives its far end rather than a division by zero.
double lerpAt (double x0, double y0, double x1, double y1, double x)
{
    const double dx = x1 - x0;
    // An infinite or NaN width takes the same way out as a width of zero.
    if (dx == 0.0 || ! std::isfinite (dx))
        return y1;
    return y0 + (x - x0) * (y1 - y0) / dx;
}
} // namespace

//==============================================================================
double minimumTranspose()
{
    // Computed at the first call and kept, so later clamps cost no new calculation.
    static const double bound = quillo::dsp::minShiftSemitones();
    return bound;
}

double clampTranspose (double semitones)
{
    return juce::jlimit (minimumTranspose(), maximumTranspose, semitones);
}

const juce::Identifier& shapeIdentifier (ManualDocument::Shape shape) { return *shapeRow (shape).key; }

std::pair<double, double> shapeRange (ManualDocument::Shape shape)
{
    const auto& row = shapeRow (shape);
    return { row.minimum, row.maximum };
}

double shapeDefault (ManualDocument::Shape shape) { return shapeRow (shape).defaultValue; }

std::optional<double> readNumber (const juce::var& value)
{
    double result = 0.0;

    if (value.isString())
    {
        const auto text = value.toString().trim();
        // The character filter keeps out words such as "inf" and "nan", which from_chars would
        // accept.
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
            return std::nullopt;

        // The string must outlive the parse, because first and last point into it.
        const auto utf8 = text.toStdString();
        const char* first = utf8.data();
        const char* last = utf8.data() + utf8.size();
        // from_chars reads like strtod without the locale, but takes no leading plus.
        if (*first == '+')
        {
            // After skipping the plus, a second sign has to be refused here: from_chars would read
            // the rest of "+-3" as -3.
            ++first;
            if (first == last || *first == '+' || *first == '-')
                return std::nullopt;
        }
        const auto [ptr, error] = std::from_chars (first, last, result);
        // The whole text must be used up: "3e" stops before the e and "1-2" after the 1, so both
        // are refused. A value too large for a double, such as 1e999, comes back as an error.
        if (error != std::errc() || ptr != last)
            return std::nullopt;
    }
    else if (value.isInt() || value.isInt64() || value.isDouble())
    {
        result = (double) value;
    }
    else
    {
        // Booleans end here too, so true is not taken for 1.
        return std::nullopt;
    }

    if (! std::isfinite (result))
        return std::nullopt;
    return result;
}

//==============================================================================
juce::ValueTree makeNoteTree (int64_t id, double start, double end, double transpose)
{
    // The tree is new and belongs to no document yet, so its properties are set without undo.
    // Attack speed, macro and leveling values are left out; noteFromTree then keeps the Note's own
    // defaults for them.
    juce::ValueTree note (ids::NOTE);
    note.setProperty (ids::id, (juce::int64) id, nullptr);
    note.setProperty (ids::start, start, nullptr);
    note.setProperty (ids::end, end, nullptr);
    note.setProperty (ids::centre, 0.0, nullptr);
    note.setProperty (ids::confidence, 0.0, nullptr);
    note.setProperty (ids::transpose, transpose, nullptr);
    note.setProperty (ids::timeOffset, 0.0, nullptr);
    note.setProperty (ids::durationScale, 1.0, nullptr);
    // Relies on the Shape values running from 0 to numShapes - 1 without gaps.
    for (int s = 0; s < ManualDocument::numShapes; ++s)
        note.setProperty (shapeIdentifier ((ManualDocument::Shape) s), shapeDefault ((ManualDocument::Shape) s), nullptr);
    return note;
}

ManualDocument::Note noteFromTree (const juce::ValueTree& tree)
{
    ManualDocument::Note n;
    if (! tree.isValid())
        return n;

    // Read as a 64-bit integer rather than through readDouble, since a double loses exactness
    // above 2^53.
    if (const auto* v = tree.getPropertyPointer (ids::id))
        n.id = (juce::int64) *v;
    n.start = readDouble (tree, ids::start, n.start);
    n.end = readDouble (tree, ids::end, n.end);
    n.centre = (float) readDouble (tree, ids::centre, n.centre);
    n.confidence = (float) readDouble (tree, ids::confidence, n.confidence);
    n.transpose = readDouble (tree, ids::transpose, n.transpose);
    n.vibrato = readDouble (tree, ids::vibrato, n.vibrato);
    n.drift = readDouble (tree, ids::drift, n.drift);
    n.formant = readDouble (tree, ids::formant, n.formant);
    n.glide = readDouble (tree, ids::glide, n.glide);
    n.gainDb = readDouble (tree, ids::gainDb, n.gainDb);
    n.levelTransition = readDouble (tree, ids::levelTransition, n.levelTransition);
    n.fadeInSeconds = readDouble (tree, ids::fadeInSeconds, n.fadeInSeconds);
    n.fadeOutSeconds = readDouble (tree, ids::fadeOutSeconds, n.fadeOutSeconds);
    n.fadeCurve = readDouble (tree, ids::fadeCurve, n.fadeCurve);
    n.sibilantDb = readDouble (tree, ids::sibilantDb, n.sibilantDb);
    n.breathDb = readDouble (tree, ids::breathDb, n.breathDb);
    n.timeOffset = readDouble (tree, ids::timeOffset, n.timeOffset);
    n.durationScale = readDouble (tree, ids::durationScale, n.durationScale);
    n.attackSpeed = readDouble (tree, ids::attackSpeed, n.attackSpeed);
    if (const auto* v = tree.getPropertyPointer (ids::octaveFix))
        n.octaveFix = (int) *v;
    n.macroCentre = readDouble (tree, ids::macroCentre, n.macroCentre);
    n.macroTarget = readDouble (tree, ids::macroTarget, n.macroTarget);
    n.macroDrift = readDouble (tree, ids::macroDrift, n.macroDrift);
    n.levelDelta = readDouble (tree, ids::levelDelta, n.levelDelta);
    n.levelLift = readDouble (tree, ids::levelLift, n.levelLift);
    n.levelReduce = readDouble (tree, ids::levelReduce, n.levelReduce);
    if (const auto* v = tree.getPropertyPointer (ids::hardStart))
        n.hardStart = (bool) *v;

    // makeNoteTree stores the transpose as given, so the limit is applied on reading.
    n.transpose = clampTranspose (n.transpose);

    // Handles keep the order of the children and are not sorted; isTimingValid later demands that
    // they rise.
    for (const auto& child : tree)
        if (child.hasType (ids::TIME_HANDLE))
            n.timeHandles.push_back ({ readDouble (child, ids::source, 0.0), readDouble (child, ids::playback, 0.0) });

    return n;
}

//==============================================================================
double ManualDocument::Note::effectiveTranspose() const
{
    // The target is an absolute pitch, and 0 or less means there is none. With centre 60.5,
    // transpose 0, target 60 and macroCentre 0.5 the result is -0.25, so the note sounds at 60.25.
    // With macroCentre 1 it lands on the target whatever the transpose.
    if (macroTarget > 0.0)
        return transpose + (macroTarget - (double) centre - transpose) * macroCentre;
    return transpose;
}

double ManualDocument::Note::effectivePitch() const { return (double) centre + effectiveTranspose(); }

bool ManualDocument::Note::hasTimeWarp() const
{
    // A changed attack speed counts even where effectiveTimeHandles finds no room for its handle.
    return ! timeHandles.empty() || std::abs (attackSpeed - 1.0) > attackEpsilon;
}

std::vector<TimeHandle> ManualDocument::Note::effectiveTimeHandles() const
{
    auto handles = timeHandles;
    if (std::abs (attackSpeed - 1.0) <= attackEpsilon || start >= end)
        return handles;

    // Without handles the first segment is the whole note, ending at (1, 1).
    const TimeHandle first = handles.empty() ? TimeHandle { 1.0, 1.0 } : handles.front();
    // The attack covers 40 % of the first segment and at most 0.1 s of source.
    const double f = std::min (0.4 * first.source, 0.1 / (end - start));
    // Too short an attack gets no handle, for instance when the note is longer than 50 s or its
    // first handle lies below 0.005. The negated test also catches NaN, and a first handle at
    // source 0 leaves here before the division below.
    if (! (f >= 0.002))
        return handles;

    // Over the attack the local rate is the first segment's divided by the attack speed, so a
    // speed of 2 plays the attack in half the time and the rest of the segment meets (s1, p1).
    handles.insert (handles.begin(), TimeHandle { f, f * (first.playback / first.source) / attackSpeed });
    return handles;
}

double ManualDocument::Note::mapThroughHandles (double x, bool inverse) const
{
    const auto handles = effectiveTimeHandles();
    TimeHandle previous { 0.0, 0.0 };
    const size_t count = handles.size() + 1;

    for (size_t i = 0; i < count; ++i)
    {
        const TimeHandle point = i < handles.size() ? handles[i] : TimeHandle { 1.0, 1.0 };
        const bool last = i + 1 == count;
        const double coordinate = inverse ? point.playback : point.source;

        if (coordinate >= x || last)
            return inverse ? lerpAt (previous.playback, previous.source, point.playback, point.source, x)
                           : lerpAt (previous.source, previous.playback, point.source, point.playback, x);
        previous = point;
    }
    return x;
}

double ManualDocument::Note::sourceToPlayback (double t) const
{
    // Unwarped example: a note from 2 to 3 s with offset 0.5 and stretch 2 plays source time 2.5
    // at 2.5 + 0.5 * 2 = 3.5.
    const double length = end - start;
    // A note without source length cannot carry a warp; it maps linearly.
    if (hasTimeWarp() && length > 0.0)
        return start + timeOffset + mapThroughHandles ((t - start) / length, false) * length * durationScale;
    return start + timeOffset + (t - start) * durationScale;
}

double ManualDocument::Note::playbackToSource (double t) const
{
    const double q = start + timeOffset;
    // Playback fractions refer to the stretched length, so that is the divisor here, while the
    // result is scaled by the source length.
    const double playbackLength = (end - start) * durationScale;
    if (hasTimeWarp() && playbackLength > 0.0)
        return start + mapThroughHandles ((t - q) / playbackLength, true) * (end - start);
    // A stretch of 0 has no inverse: every playback time came from the start.
    if (durationScale == 0.0)
        return start;
    return start + (t - q) / durationScale;
}

bool ManualDocument::Note::isTimingValid() const
{
    if (timeHandles.size() > (size_t) maxTimeHandles)
        return false;
    if (! std::isfinite (attackSpeed) || attackSpeed < 0.5 || attackSpeed > 2.0)
        return false;

    const auto handles = effectiveTimeHandles();
    if (hasTimeWarp() && std::abs (attackSpeed - 1.0) > attackEpsilon && handles.size() <= timeHandles.size())
        return false; // no room for the attack handle

    TimeHandle previous { 0.0, 0.0 };
    // Runs one step past the handles so that the closing segment to (1, 1) is checked as well.
    for (size_t i = 0; i <= handles.size(); ++i)
    {
        const TimeHandle point = i < handles.size() ? handles[i] : TimeHandle { 1.0, 1.0 };
        if (! std::isfinite (point.source) || ! std::isfinite (point.playback) || point.source > 1.0 || point.playback > 1.0)
            return false;

        const double ds = point.source - previous.source;
        const double dp = point.playback - previous.playback;
        // Both coordinates must rise at every point, which keeps the mapping invertible; written
        // negated so that NaN fails.
        if (! (ds >= minHandleStep) || ! (dp >= minHandleStep))
            return false;

        // The limit holds for each segment, not for the average. With stretch 2 and a handle at
        // (0.5, 0.25) the segments have 1 and 3 and pass; with stretch 3 the second reaches 4.5
        // and fails.
        const double stretch = (dp * durationScale) / ds;
        if (! (stretch >= minStretch && stretch <= maxStretch))
            return false;
        previous = point;
    }
    return true;
}

// Gives the timing as pairs of seconds, both ends included. A note from 2 to 4 s with offset 1,
// stretch 0.5 and handle (0.5, 0.25) yields (2, 3), (3, 3.25), (4, 4). Pass false to leave the
// attack out when its speed is carried separately.
std::vector<TimeAnchor> ManualDocument::Note::timeAnchors (bool effective) const
{
    const auto handles = effective ? effectiveTimeHandles() : timeHandles;
    const double length = end - start;
    const double playbackStartSeconds = start + timeOffset;

    std::vector<TimeAnchor> anchors;
    anchors.reserve (handles.size() + 2);
    anchors.push_back ({ start, playbackStartSeconds });
    for (const auto& h : handles)
        anchors.push_back ({ start + length * h.source, playbackStartSeconds + length * durationScale * h.playback });
    anchors.push_back ({ end, playbackStartSeconds + length * durationScale });
    return anchors;
}

void ManualDocument::Note::setTimingFromAnchors (std::vector<TimeAnchor> anchors, double newAttackSpeed)
{
    if (anchors.size() < 2)
        return; // a note's timing needs its two end anchors

    // Interior anchors on the straight line between their neighbours carry no warp.
    for (size_t i = 1; i + 1 < anchors.size();)
    {
        // These refer into the vector and must not be used after the erase. The index then stays
        // put, because the next anchor has moved into its place.
        const auto& left = anchors[i - 1];
        const auto& right = anchors[i + 1];
        if (left.source < right.source
            && std::abs (anchors[i].playback - lerpAt (left.source, left.playback, right.source, right.playback, anchors[i].source)) < 1e-9)
            anchors.erase (anchors.begin() + (std::ptrdiff_t) i);
        else
            ++i;
    }

    const auto first = anchors.front();
    const auto last = anchors.back();
    start = first.source;
    end = last.source;
    timeOffset = first.playback - first.source;
    // The first and last anchors must differ in both source and playback time, since both spans
    // serve as divisors here and below.
    durationScale = (last.playback - first.playback) / (last.source - first.source);

    timeHandles.clear();
    for (size_t i = 1; i + 1 < anchors.size(); ++i)
        timeHandles.push_back ({ (anchors[i].source - first.source) / (last.source - first.source),
                                 (anchors[i].playback - first.playback) / (last.playback - first.playback) });
    attackSpeed = newAttackSpeed;
}

// Tests the corners of both curves. Each is straight between its corners, so agreement at all of
// them means agreement over the whole note; one direction alone could miss a corner of the other.
bool ManualDocument::Note::matchesAnchors (const std::vector<TimeAnchor>& anchors) const
{
    for (const auto& a : anchors)
        if (! (std::abs (sourceToPlayback (a.source) - a.playback) <= 1e-9))
            return false;
    for (const auto& a : timeAnchors (true))
        if (! (std::abs (interpolateAnchors (anchors, a.source) - a.playback) <= 1e-9))
            return false;
    return true;
}

//==============================================================================
double interpolateAnchors (const std::vector<TimeAnchor>& anchors, double t)
{
    // No anchors leave the time unchanged, and a single one gives its playback time for any t.
    // Otherwise times beyond the ends extend the outer segments.
    if (anchors.empty())
        return t;
    if (anchors.size() < 2)
        return anchors.front().playback;

    size_t i = 1;
    while (i + 1 < anchors.size() && anchors[i].source < t)
        ++i;
    return lerpAt (anchors[i - 1].source, anchors[i - 1].playback, anchors[i].source, anchors[i].playback, t);
}

ManualDocument::Note noteFromAnchors (ManualDocument::Note note, const std::vector<TimeAnchor>& plain,
                                      const std::vector<TimeAnchor>& effective, double attackSpeed)
{
    // Tries to keep the attack as a speed. The first segment may have grown in the join, which
    // moves the attack: a 0.2 s note at speed 2 has an attack of 0.08 s, but joined in a straight
    // line to 1 s it would get 0.1 s. The check then fails and the effective anchors are used
    // instead.
    note.setTimingFromAnchors (plain, attackSpeed);
    if (std::abs (attackSpeed - 1.0) > attackEpsilon && ! note.matchesAnchors (effective))
        note.setTimingFromAnchors (effective, 1.0); // the attack baked into ordinary handles
    return note;
}

std::vector<TimeAnchor> concatAnchors (const ManualDocument::Note& right, std::vector<TimeAnchor> leftAnchors)
{
    // The right note always gives its effective anchors, because the joined note has only one
    // attack speed, that of the left.
    auto rightAnchors = right.timeAnchors (true);
    if (! leftAnchors.empty() && ! rightAnchors.empty()
        && rightAnchors.front().source - leftAnchors.back().source < 1e-12)
    {
        // Where the notes touch, one source time cannot have two playback times; the empty list
        // reports this to the caller. If there is a gap in the source instead, both end anchors
        // stay and the gap becomes a segment of its own.
        if (! (std::abs (rightAnchors.front().playback - leftAnchors.back().playback) <= 1e-9))
            return {};
        leftAnchors.pop_back();
    }
    leftAnchors.insert (leftAnchors.end(), rightAnchors.begin(), rightAnchors.end());
    return leftAnchors;
}

std::optional<ManualDocument::Note> joinTiming (const ManualDocument::Note& left, const ManualDocument::Note& right)
{
    if (right.start < left.end - 1e-12)
        return std::nullopt; // overlap in source time
    if (left.playbackEnd() - 1e-9 > right.playbackStart())
        return std::nullopt; // overlap in playback time

    const auto effective = concatAnchors (right, left.timeAnchors (true));
    const auto plain = concatAnchors (right, left.timeAnchors (false));
    // Testing one list is enough: both share the left note's end anchor, so they fail together.
    if (effective.empty())
        return std::nullopt;

    // Everything but the timing comes from the left note. The limits of isTimingValid are not
    // checked here.
    return noteFromAnchors (left, plain, effective, left.attackSpeed);
}

// Does not write start and end, although joinTiming changes them in the Note.
void writeTiming (juce::ValueTree& note, const ManualDocument::Note& timing, juce::UndoManager* undo)
{
    note.setProperty (ids::timeOffset, timing.timeOffset, undo);
    note.setProperty (ids::durationScale, timing.durationScale, undo);
    if (std::abs (timing.attackSpeed - 1.0) > attackEpsilon)
        note.setProperty (ids::attackSpeed, timing.attackSpeed, undo);
    else
        note.removeProperty (ids::attackSpeed, undo);

    // Removes children of every type, then adds the handles anew in order.
    note.removeAllChildren (undo);
    for (const auto& h : timing.timeHandles)
    {
        // Filled without undo, because adding the finished child is the undoable step.
        juce::ValueTree handle (ids::TIME_HANDLE);
        handle.setProperty (ids::source, h.source, nullptr);
        handle.setProperty (ids::playback, h.playback, nullptr);
        note.appendChild (handle, undo);
    }
}
} // namespace quillo::manual
