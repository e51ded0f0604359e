/*
 * Builds a snapshot in a fixed order: count notes beyond the shift range, compute the correction
 * curve, derive pitch spans and active frame ranges from it, get one tile per range, then apply
 * timing. A hash key over each range's inputs decides whether a tile is carried over from the
 * previous snapshot or rendered. Timing comes last because it works on the flattened pitch result
 * and replaces tiles, while the pitch cache keeps the tiles as they were before it. Null is
 * returned only when rendering was stopped, so a take without audio or analysis still gives a
 * snapshot.
 */
#include "manual/render/NoteSnapshotBuilder.h"

#include "manual/render/CorrectionCurve.h"
#include "manual/render/RangeResynthesis.h"
#include "manual/render/RenderHash.h"

#include <cmath>

namespace quillo::manual
{
namespace
{
using Note = ManualDocument::Note;

bool hasPitchMacro (const Note& n)
{
    return n.macroCentre > 0.0 || n.macroDrift > 0.0;
}

// Emits one span per voiced frame, in playback time, with the analysed pitch plus the curve's
// shift. It reads the curve by analysis frame index, so both must cover the same frames.
void addPitchSpans (RenderSnapshot& snapshot, const Analysis& analysis, const CorrectionCurve& curve,
                    const std::vector<Note>& notes)
{
    const double hop = std::max (analysis.hopSeconds, 1e-4);
    for (const auto& note : notes)
    {
        // Notes with scaled vibrato or drift get no spans at all.
        if (std::abs (note.vibrato - 1.0) > 1e-9 || std::abs (note.drift - 1.0) > 1e-9)
            continue;
        const double transpose = note.effectiveTranspose();
        const bool shifted = std::abs (transpose) > 1e-6 || hasPitchMacro (note);
        // A transpose within 0.005 of a whole number counts as whole: 2.003 gives a rounded note
        // pitch, 2.4 keeps the exact one. A pitch macro always keeps the exact one.
        const bool fractional = hasPitchMacro (note) || std::abs (note.transpose - std::round (note.transpose)) > 0.005;
        // Stays at -1 for an unshifted note, which also switches off the outlier test below.
        float notePitch = -1.0f;
        if (shifted)
            notePitch = fractional ? (float) note.effectivePitch() : (float) std::round (note.effectivePitch());

        float lastAccepted = notePitch;
        const auto [first, last] = analysis.frameRange (note.start, note.end);
        for (size_t k = first; k < last; ++k)
        {
            const auto& f = analysis.frames[k];
            if (f.state != AnalysisFrame::voiced || f.frequency <= 0.0f)
                continue;
            float p = curve.pitchShift[k] + f.pitch;
            // A frame more than 3 away from the note pitch repeats the last accepted value. With a
            // note pitch of 60, the values 60.2, 72.1, 60.1 become 60.2, 60.2, 60.1; an outlier on
            // the first frame becomes 60.
            if (notePitch >= 0.0f && std::abs (p - notePitch) > 3.0f)
                p = lastAccepted;
            else
                lastAccepted = p;
            PitchSpan span;
            // The half-hop margins are clamped to the note before mapping, so a span never reaches
            // outside its own note.
            span.start = note.sourceToPlayback (std::max (f.time - hop / 2, note.start));
            span.end = note.sourceToPlayback (std::min (f.time + hop / 2, note.end));
            span.pitch = p;
            span.notePitch = notePitch;
            span.confidence = f.confidence;
            snapshot.pitchSpans.push_back (span);
        }
    }
}
} // namespace

bool hasTimingEdits (const std::vector<Note>& notes)
{
    for (const auto& n : notes)
    {
        if (std::abs (n.timeOffset) > 1e-8 || std::abs (n.durationScale - 1.0) > 1e-8)
            return true;
        for (const auto& h : n.effectiveTimeHandles())
            if (std::abs (h.source - h.playback) > 1e-8)
                return true;
    }
    return false;
}

std::shared_ptr<const RenderSnapshot> buildSnapshot (const SourceAudio& source, const Analysis* analysis,
                                                     const std::vector<Note>& notes, const RenderSnapshot* previous,
                                                     const std::function<bool (float)>& progress,
                                                     const ManualDocument::AutoCorrection& autoCorrection,
                                                     const UnvoicedAnalysis* unvoiced)
{
    const double started = juce::Time::getMillisecondCounterHiRes();
    auto snapshot = std::make_shared<RenderSnapshot>();
    snapshot->baseAudio = source.audio;
    snapshot->sampleRate = source.sampleRate;

    for (const auto& n : notes)
    {
        const double t = n.effectiveTranspose();
        if (t < shiftRangeLower - 1e-5 || t > shiftRangeUpper + 1e-5)
            ++snapshot->notesBeyondShiftRange;
    }

    if (source.audio == nullptr || source.mono == nullptr || analysis == nullptr || analysis->frames.empty())
        return snapshot;

    const auto curve = buildCorrectionCurve (*analysis, notes, autoCorrection, unvoiced);
    addPitchSpans (*snapshot, *analysis, curve, notes);

    // Active stretches, with inactive gaps of up to 30 ms rendered with their neighbours.
    const double hop = std::max (analysis->hopSeconds, 1e-4);
    // The stored end is exclusive, so the difference tested below is the number of inactive frames
    // between. With a 5 ms hop the limit is 6: after active frame 10, frame 17 still joins and
    // frame 18 opens a new range.
    const auto joinGap = (size_t) std::lround (0.03 / hop);
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t k = 0; k < analysis->frames.size(); ++k)
    {
        const bool active = std::abs (curve.pitchShift[k]) > 1e-4f || std::abs (curve.formantShift[k]) > 1e-4f
                            || std::abs (curve.gainChange[k]) > 1e-4f;
        if (! active)
            continue;
        if (! ranges.empty() && k - ranges.back().second <= joinGap)
            ranges.back().second = k + 1;
        else
            ranges.push_back ({ k, k + 1 });
    }

    const auto rangeCount = ranges.size();
    for (size_t i = 0; i < rangeCount; ++i)
    {
        const float fraction = (float) i / (float) rangeCount;
        if (progress && ! progress (fraction))
            return nullptr;
        const auto [first, end] = ranges[i];

        // The frame bounds are part of the key, so equal curve values elsewhere in the take don't
        // match.
        RenderHash hash (RenderHash::pitchRangeSeed);
        hash.add (source.sampleRate);
        hash.addString (source.fingerprint);
        hash.add ((int64_t) first);
        hash.add ((int64_t) end);
        hash.addBytes (curve.pitchShift.data() + first, (end - first) * sizeof (float));
        hash.addBytes (curve.formantShift.data() + first, (end - first) * sizeof (float));
        hash.addBytes (curve.gainChange.data() + first, (end - first) * sizeof (float));
        for (size_t k = first; k < end; ++k)
            hash.add (analysis->frames[k].frequency);
        const auto key = (int64_t) hash.value();

        std::shared_ptr<const RenderTile> tile;
        if (previous != nullptr)
            for (const auto& cached : previous->pitchCache)
                if (cached->key == key)
                    tile = cached;
        if (tile != nullptr)
        {
            ++snapshot->rangesReused;
        }
        else
        {
            // The same callback goes into the range render, so a long range can be stopped midway;
            // a null tile is treated as a stop.
            tile = renderRange (source, *analysis, curve, first, end, key,
                                [&] { return progress ? progress (fraction) : true; });
            if (tile == nullptr)
                return nullptr;
            ++snapshot->rangesRendered;
        }
        if (tile->audio.getNumSamples() > 0)
            snapshot->tiles.push_back (tile);
    }
    // Must be copied before the timing step, which swaps touched tiles for merged ones with key 0.
    // Without this copy the next build could not find those pitch tiles again.
    snapshot->pitchCache = snapshot->tiles;

    if (hasTimingEdits (notes) && ! applyNoteTiming (*snapshot, source, notes, unvoiced, previous, progress))
        return nullptr;

    // Runs after the timing step because that step may still replace tiles.
    snapshot->updatePeaks (source);
    snapshot->renderMilliseconds = juce::Time::getMillisecondCounterHiRes() - started;
    return snapshot;
}
} // namespace quillo::manual
