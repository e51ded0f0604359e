/*
 * Edits single notes of synthetic chords through buildPolySnapshot and checks, partial by partial,
 * that the edited note changes and the others stay. A list of voices is the common source: it
 * makes the audio, a matching polyphonic analysis and the document notes, so the tests know
 * exactly what was played and tracked. One test runs the real analysis instead. Snapshots are
 * flattened to plain samples before they are measured, and several tests repeat their checks with
 * the attack option off and on.
 */
#include "manual/render/PolySnapshotBuilder.h"

#include "RenderTestSupport.h"
#include "manual/analysis/TakeMaterial.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using rendertest::flatten;
using rendertest::makeSource;
using rendertest::note;

namespace
{
constexpr double rate = 48000.0;
// The analysis built below and the frame centres in the polyNoteAt test both use these values. At
// 48 kHz a hop is about 10.7 ms and a window about 85.3 ms.
constexpr int analysisWindow = 4096, analysisHop = 512;

struct Voice
{
    double hz;
    double start;
    double end;
    // Goes only into the strengths of the analysis; chordTake does not use it, so changing it
    // leaves the audio as it was.
    float amplitude = 1.0f;
};

// A polyphonic analysis that tracked exactly these voices, at a steady pitch each.
Analysis analysisOf (const std::vector<Voice>& voices)
{
    auto poly = std::make_shared<PolyAnalysis>();
    poly->sampleRate = rate;
    poly->fftSize = analysisWindow;
    poly->hop = analysisHop;
    for (const auto& v : voices)
    {
        PolyNote n;
        n.pitch = (float) signals::hzToMidi (v.hz);
        // Frames are centred half a window after their start, so the voice's start is moved back
        // by 2048 samples before dividing by the hop: 0.5 s gives (24000 - 2048) / 512 = 42.875,
        // so frame 43. A voice that starts in the first 43 ms would come out negative and is held
        // at 0.
        n.startFrame = std::max<int64_t> (0, std::llround ((v.start * rate - 0.5 * analysisWindow) / analysisHop));
        // A voice of 0.8 s gives 38400 / 512 = 75 frames. Frequencies and strengths need the same
        // count, as they are read by the same index.
        const auto frames = (size_t) std::llround ((v.end - v.start) * rate / analysisHop);
        n.frequencies.assign (frames, (float) v.hz);
        n.strengths.assign (frames, v.amplitude);
        poly->notes.push_back (n);
    }
    Analysis a;
    a.sampleRate = rate;
    a.durationSeconds = 3.0;
    a.poly = poly;
    return a;
}

// Held tones of eight partials, each over [start, end), in `seconds` of silence.
std::vector<float> chordTake (const std::vector<Voice>& voices, double seconds = 2.5)
{
    std::vector<float> take ((size_t) std::llround (seconds * rate), 0.0f);
    for (const auto& v : voices)
        material::place (take, material::harmonicTone (v.hz, v.end - v.start, rate, 8, 1.0, 0.005, 0.0, 0.15f), v.start,
                         rate);
    return take;
}

// The centre comes from the same frequency as the tracked note in analysisOf, so the two match
// exactly unless a test moves one of them.
ManualDocument::Note noteOf (const Voice& v) { return note (v.start, v.end, (float) signals::hzToMidi (v.hz)); }

// Amplitude of the partial at `hz` over [from, to) seconds (Hann-windowed single-bin DFT).
double partialLevel (const std::vector<float>& x, double from, double to, double hz)
{
    // Needs `to` after `from`, since an empty range would divide by zero. The length sets how
    // close two partials may lie: over 0.6 s the main lobe of the window reaches about 3.3 Hz to
    // each side, so 196 and 220 Hz are told apart.
    const auto a = (size_t) std::llround (from * rate), b = (size_t) std::llround (to * rate);
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = a; i < b; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) (i - a) / (double) (b - a));
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate;
        re += w * x[i] * std::cos (phase);
        im += w * x[i] * std::sin (phase);
        wsum += w;
    }
    // Dividing by the sum of the window and doubling gives the amplitude of a steady sine itself,
    // so levels from ranges of different length can be compared.
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

// The floor turns a ratio of zero into -240 dB instead of minus infinity.
double db (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-12)); }

std::shared_ptr<const RenderSnapshot> build (const SourceAudio& source, const Analysis& analysis,
                                             const std::vector<ManualDocument::Note>& notes, bool attack)
{
    // Every snapshot a test gets from here also passes the tile invariant check. A null result is
    // handed on unchecked, so the caller has to assert before using it.
    auto snapshot = buildPolySnapshot (source, analysis, notes, {}, attack);
    if (snapshot != nullptr)
    {
        EXPECT_EQ (rendertest::tileInvariantFault (*snapshot), "");
    }
    return snapshot;
}

// The two tones are MIDI 57 and 61 and sound over the same 1.2 s, so they can only be separated by
// frequency, not by time.
const Voice lowA { 220.0, 0.5, 1.7 };
const Voice cSharp { 277.18, 0.5, 1.7 };
} // namespace

TEST (PolySnapshotBuilder, polyNoteAtReadsTheNearestFrameInsideTheNoteOnly)
{
    PolyAnalysis poly;
    poly.sampleRate = rate;
    poly.fftSize = analysisWindow;
    poly.hop = analysisHop;
    PolyNote n;
    // With three values the note covers frames 10, 11 and 12; the rows below step over both of its
    // edges.
    n.startFrame = 10;
    n.frequencies = { 200.0f, 210.0f, 220.0f };
    n.strengths = { 1.0f, 0.01f, 0.5f };
    // Frame k is centred on (k * hop + window / 2) / rate.
    const auto centre = [] (double k) { return (k * analysisHop + 0.5 * analysisWindow) / rate; };

    struct Row { double frame; float f0; float amplitude; };
    const Row rows[] = {
        { 9.4, 0.0f, 0.0f },     // more than half a frame before the first
        { 9.6, 200.0f, 1.0f },
        { 10.0, 200.0f, 1.0f },
        { 11.2, 210.0f, 0.05f }, // the amplitude never falls below 0.05
        { 12.4, 220.0f, 0.5f },
        { 12.6, 0.0f, 0.0f },    // more than half a frame after the last
    };
    for (const auto& row : rows)
    {
        // The time is rounded to the nearest frame: 9.6 reads frame 10 and 11.2 reads frame 11,
        // whose strength of 0.01 is raised to 0.05. The rows stay off the exact halves, where
        // rounding could go either way. The values are copied, not interpolated, so they are
        // compared exactly.
        const auto [f0, a] = polyNoteAt (poly, n, centre (row.frame));
        EXPECT_EQ (f0, row.f0) << "frame " << row.frame;
        EXPECT_EQ (a, row.amplitude) << "frame " << row.frame;
    }
}

TEST (PolySnapshotBuilder, takeWithoutPolyphonicResultsOrMatchingNotesStaysUnedited)
{
    const auto take = chordTake ({ lowA, cSharp });
    const auto source = makeSource ({ take }, rate);
    auto edited = noteOf (lowA);
    edited.transpose = 2.0;

    // An analysis without `poly` is not a failure: the result is a snapshot that plays the source.
    Analysis none;
    auto snapshot = build (source, none, { edited }, false);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->baseAudio, source.audio);
    EXPECT_TRUE (snapshot->tiles.empty());

    // Too far in pitch (0.6 semitone) or in time (no overlap): counted and left alone.
    auto offPitch = edited;
    offPitch.centre += 0.6f;
    auto elsewhere = edited;
    elsewhere.start = 1.8;
    elsewhere.end = 2.2;
    // This note matches a tracked one but has no edit, so it adds neither to the count nor to the
    // tiles, and the count stays at two of three.
    auto unedited = noteOf (cSharp);
    snapshot = build (source, analysisOf ({ lowA, cSharp }), { offPitch, elsewhere, unedited }, false);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->notesBeyondShiftRange, 2);
    EXPECT_TRUE (snapshot->tiles.empty());
    EXPECT_EQ (snapshot->peak, 0.0f);

    // A note that ends before it starts overlaps nothing: counted, and the others render.
    auto backwards = edited;
    // The note now runs from 1.7 to 0.5 s. It must not stop the valid gain edit beside it from
    // giving its tile.
    std::swap (backwards.start, backwards.end);
    auto gain = noteOf (cSharp);
    gain.gainDb = -3.0;
    snapshot = build (source, analysisOf ({ lowA, cSharp }), { backwards, gain }, false);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->notesBeyondShiftRange, 1);
    EXPECT_EQ (snapshot->tiles.size(), 1u);

    // A polyphonic analysis without notes: every edited note is counted.
    snapshot = build (source, analysisOf ({}), { edited, offPitch }, true);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (snapshot->notesBeyondShiftRange, 2);
    EXPECT_TRUE (snapshot->tiles.empty());
}

TEST (PolySnapshotBuilder, transposedChordNoteComesOutTransposedWhileTheOtherStays)
{
    const auto take = chordTake ({ lowA, cSharp });
    const auto source = makeSource ({ take }, rate);
    const auto analysis = analysisOf ({ lowA, cSharp });
    const double movedHz = 220.0 * std::pow (2.0, -2.0 / 12.0); // 196 Hz

    for (bool attack : { false, true })
    {
        SCOPED_TRACE (attack ? "polyAttack" : "polySustain");
        auto edited = noteOf (lowA);
        edited.transpose = -2.0;
        const auto snapshot = build (source, analysis, { edited, noteOf (cSharp) }, attack);
        ASSERT_NE (snapshot, nullptr);
        EXPECT_EQ (snapshot->notesBeyondShiftRange, 0);
        // Only the edited note asks for a render, so there is one tile although the chord has two
        // notes.
        ASSERT_EQ (snapshot->tiles.size(), 1u);
        EXPECT_EQ (snapshot->rangesRendered, 1);
        const auto out = flatten (*snapshot)[0];

        // Measured where the varispeed piece (longer by the ratio) and the original both sound.
        const double from = 0.75, to = 1.35;
        const double before = partialLevel (take, from, to, 220.0);
        EXPECT_LT (db (partialLevel (out, from, to, 220.0) / before), -20.0) << "the old pitch is gone";
        EXPECT_NEAR (db (partialLevel (out, from, to, movedHz) / before), 0.0, 3.0) << "the new pitch sounds";
        // A control on the take itself: it holds almost nothing at 196 Hz, so the level found
        // there in the output comes from the moved note and not from leakage of the 220 Hz
        // partial.
        EXPECT_LT (db (partialLevel (take, from, to, movedHz) / before), -40.0);
        // The unedited note keeps its fundamental and its partials.
        for (double hz : { 277.18, 554.36, 831.54 })
            EXPECT_NEAR (db (partialLevel (out, from, to, hz) / partialLevel (take, from, to, hz)), 0.0, 1.0) << hz;
    }
}

TEST (PolySnapshotBuilder, transposedSingleNoteIsHeardAtItsNewPitch)
{
    const Voice solo { 220.0, 0.5, 1.5 };
    const auto take = chordTake ({ solo });
    const auto source = makeSource ({ take }, rate);
    struct Row { bool attack; double semitones; };
    // Both directions are tried because a piece raised in pitch by varispeed gets shorter and a
    // lowered one longer. Five semitones up leaves about 0.75 s of the 1.0 s note, ending near
    // 1.25 s, which is still after the measured range.
    const Row rows[] = { { false, 5.0 }, { false, -3.0 }, { true, 5.0 }, { true, -3.0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ((row.attack ? "polyAttack " : "polySustain ") + std::to_string (row.semitones));
        auto edited = noteOf (solo);
        edited.transpose = row.semitones;
        const auto snapshot = build (source, analysisOf ({ solo }), { edited }, row.attack);
        ASSERT_NE (snapshot, nullptr);
        const auto out = flatten (*snapshot)[0];
        // Gives about 293.7 Hz for +5 and 185.0 Hz for -3.
        const double expected = 220.0 * std::pow (2.0, row.semitones / 12.0);
        EXPECT_NEAR (signals::centsBetween (rendertest::medianPitch (out, rate, 0.7, 1.1), expected), 0.0, 15.0);
    }
}

TEST (PolySnapshotBuilder, gainChangeScalesOnlyThatNoteOfTheChord)
{
    const auto take = chordTake ({ lowA, cSharp });
    const auto source = makeSource ({ take }, rate);
    auto quieter = noteOf (lowA);
    quieter.gainDb = -6.0;
    const auto snapshot = build (source, analysisOf ({ lowA, cSharp }), { quieter, noteOf (cSharp) }, false);
    ASSERT_NE (snapshot, nullptr);
    ASSERT_EQ (snapshot->tiles.size(), 1u);
    const auto out = flatten (*snapshot)[0];
    // The fundamental and the next two partials must all drop by the same 6 dB; a mask that caught
    // only the fundamental would pass at 220 Hz and fail at 440.
    for (double hz : { 220.0, 440.0, 660.0 })
        EXPECT_NEAR (db (partialLevel (out, 0.7, 1.5, hz) / partialLevel (take, 0.7, 1.5, hz)), -6.0, 0.7) << hz;
    for (double hz : { 277.18, 554.36 })
        EXPECT_NEAR (db (partialLevel (out, 0.7, 1.5, hz) / partialLevel (take, 0.7, 1.5, hz)), 0.0, 0.5) << hz;
    // Outside the tile the take is untouched.
    const auto& tile = *snapshot->tiles[0];
    // Exact equality up to the tile's first sample, and below from its end to the end of the take,
    // shows that the spectral processing does not spill over its borders.
    EXPECT_EQ (rendertest::largestDifference (out, take, 0, tile.startFrame), 0.0f);
    EXPECT_EQ (rendertest::largestDifference (out, take, tile.startFrame + tile.audio.getNumSamples(),
                                              (int64_t) take.size()),
               0.0f);
}

TEST (PolySnapshotBuilder, residualAndMasksTogetherRebuildTheSourceAndMutedNotesLeaveLittle)
{
    const auto take = chordTake ({ lowA, cSharp });
    const auto source = makeSource ({ take }, rate);
    const auto analysis = analysisOf ({ lowA, cSharp });
    const double sourceLevel = rendertest::rmsOver (take, rate, 0.7, 1.5);

    // A gain of +0.001 dB: residual plus the note is the source again, within the transform's error.
    auto nearlyUnity = noteOf (lowA);
    // The gain must not be zero, or the note would count as unedited and the source would be
    // compared with itself. A factor of about 1.0001 adds an error near -79 dB, far below the
    // limit of -50, so what is measured is the split and the reassembly.
    nearlyUnity.gainDb = 0.001;
    auto snapshot = build (source, analysis, { nearlyUnity }, false);
    ASSERT_NE (snapshot, nullptr);
    auto out = flatten (*snapshot)[0];
    std::vector<float> error (out.size());
    for (size_t i = 0; i < out.size(); ++i)
        error[i] = out[i] - take[i];
    EXPECT_LT (db (rendertest::rmsOver (error, rate, 0.7, 1.5) / sourceLevel), -50.0);

    // Both notes all but muted: their masks cover their partials, so hardly anything is left.
    auto a = noteOf (lowA), b = noteOf (cSharp);
    // A gain of -60 dB leaves a thousandth of each note, so anything near the -25 dB limit is
    // sound that the masks missed and that stayed in the residual.
    a.gainDb = b.gainDb = -60.0;
    snapshot = build (source, analysis, { a, b }, false);
    ASSERT_NE (snapshot, nullptr);
    out = flatten (*snapshot)[0];
    EXPECT_LT (db (rendertest::rmsOver (out, rate, 0.7, 1.5) / sourceLevel), -25.0);
}

TEST (PolySnapshotBuilder, polyAttackOctaveUpGivesAHalfLengthPiecePlacedAtTheMovedStart)
{
    const Voice solo { 220.0, 0.5, 1.3 };
    const auto take = chordTake ({ solo });
    const auto source = makeSource ({ take }, rate);
    auto edited = noteOf (solo);
    edited.transpose = 12.0;
    edited.timeOffset = 0.5;
    // The fade keeps its 0.1 s and is not halved with the note: the piece plays from 1.0 to 1.4 s
    // and fades from 1.3 s on.
    edited.fadeOutSeconds = 0.1;
    const auto snapshot = build (source, analysisOf ({ solo }), { edited }, true);
    ASSERT_NE (snapshot, nullptr);
    const auto out = flatten (*snapshot)[0];

    // The old place is empty; the note is heard an octave up from 1.0 s for half its 0.8 s,
    // fading out over its last 0.1 s of the halved duration.
    EXPECT_LT (rendertest::rmsOver (out, rate, 0.6, 0.95), 0.01 * rendertest::rmsOver (take, rate, 0.6, 0.95));
    EXPECT_NEAR (signals::centsBetween (rendertest::medianPitch (out, rate, 1.05, 1.3), 440.0), 0.0, 15.0);
    // Taken before the fade begins, as the reference for the two checks after it.
    const double held = rendertest::rmsOver (out, rate, 1.1, 1.25);
    EXPECT_GT (held, 0.5 * rendertest::rmsOver (take, rate, 0.6, 1.2));
    // Centred on 1.35 s, the middle of the fade, where a straight ramp stands at 0.5.
    EXPECT_NEAR (rendertest::rmsOver (out, rate, 1.34, 1.36) / held, 0.5, 0.08) << "half way through the fade-out";
    EXPECT_LT (rendertest::rmsOver (out, rate, 1.42, 1.6), 0.02 * held) << "nothing after the halved note";
}

TEST (PolySnapshotBuilder, progressThatAnswersFalseStopsTheRenderWithNoSnapshot)
{
    const auto take = chordTake ({ lowA, cSharp });
    const auto source = makeSource ({ take }, rate);
    auto a = noteOf (lowA);
    a.transpose = 1.0;
    // Before the span, in its first frames, later in the pass, inside the pitch shift.
    for (int allowed : { 0, 1, 10, 60, 150 })
    {
        int calls = 0;
        // Calls the builder directly because the local helper passes no progress callback.
        const auto stopped = buildPolySnapshot (source, analysisOf ({ lowA, cSharp }), { a },
                                                [&] (float) { return calls++ < allowed; }, false);
        EXPECT_EQ (stopped, nullptr) << allowed;
        // One call more than allowed means that the refusal itself was the last report. A render
        // that finished before reaching the count would return a snapshot and fail the check
        // above.
        EXPECT_EQ (calls, allowed + 1);
    }
}

TEST (PolySnapshotBuilder, noteOfARealPolyphonicAnalysisTransposesAndTheOtherStays)
{
    // The whole road: the chord analysed as the load job does it, its notes as the document
    // holds them, one of them moved down two semitones.
    const auto take = chordTake ({ lowA, cSharp });
    // The polyphonic analysis is built on top of this one and takes it as input, so it comes
    // first; it does not depend on the attack option and serves both passes.
    const auto base = analyseTake (take.data(), (int64_t) take.size(), rate, AnalysisParams {}, {});
    for (bool attack : { false, true })
    {
        SCOPED_TRACE (attack ? "polyAttack" : "polySustain");
        // The same `attack` value goes to the analysis and to the render below.
        const auto analysis = analysePolyphonic (take.data(), (int64_t) take.size(), rate, base, attack, {});
        ASSERT_NE (analysis, nullptr);
        ASSERT_NE (analysis->poly, nullptr);
        std::vector<ManualDocument::Note> notes;
        int edited = -1;
        for (const auto& d : analysis->notes)
        {
            auto n = note (d.start, d.end, d.centre);
            // A3 is MIDI 57. Only the first note within half a semitone is edited, so if the
            // analysis split the tone, later pieces would keep their old pitch and show up in the
            // 220 Hz check.
            if (std::abs (d.centre - 57.0f) < 0.5f && edited < 0)
            {
                n.transpose = -2.0;
                edited = (int) notes.size();
            }
            notes.push_back (n);
        }
        ASSERT_GE (edited, 0) << "the analysis found no note at A3";

        const auto snapshot = build (makeSource ({ take }, rate), *analysis, notes, attack);
        ASSERT_NE (snapshot, nullptr);
        EXPECT_EQ (snapshot->notesBeyondShiftRange, 0);
        const auto out = flatten (*snapshot)[0];
        const double from = 0.8, to = 1.3;
        const double before = partialLevel (take, from, to, 220.0);
        // The limits here and below are wider than in the test with the made-up analysis, where
        // the pitches and borders of the notes are exact.
        EXPECT_LT (db (partialLevel (out, from, to, 220.0) / before), -15.0);
        EXPECT_NEAR (db (partialLevel (out, from, to, 196.0) / before), 0.0, 4.0);
        EXPECT_NEAR (db (partialLevel (out, from, to, 277.18) / partialLevel (take, from, to, 277.18)), 0.0, 1.5);
    }
}

namespace
{
// RMS above 4 kHz over [from, to) seconds, where the tones of these tests have no partials.
double highBandLevel (const std::vector<float>& x, double from, double to)
{
    // The eighth partial is the highest one: 1760 Hz for the lower tone and about 2217 Hz for the
    // upper, both well below the 4 kHz cutoff.
    juce::IIRFilter highPass;
    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 4000.0));
    // The filter works in place, so it runs on a copy. It runs from the start of the signal, not
    // from `from`, so that it has settled by the time the level is taken.
    std::vector<float> y (x);
    highPass.processSamples (y.data(), (int) y.size());
    return rendertest::rmsOver (y, rate, from, to);
}
} // namespace

TEST (PolySnapshotBuilder, withAttackTheStrikeNoHarmonicSeriesExplainsMovesWithTheNote)
{
    // A struck tone: a short noise burst on its onset, then eight partials.
    const Voice struck { 220.0, 0.5, 1.3 };
    auto take = chordTake ({ struck });
    material::place (take, material::noiseHit (0.01, rate, 0.3f, 600.0, 5), 0.5, rate);
    const auto source = makeSource ({ take }, rate);
    auto moved = noteOf (struck);
    // The pitch is left alone, so the note keeps its length and only its place changes, from 0.5
    // to 0.9 s.
    moved.timeOffset = 0.4;

    // The burst lasts 10 ms from 0.5 s, and this range leaves 10 ms before it and 20 ms after. The
    // range used for the new place is the same one moved by 0.4 s.
    const double strike = highBandLevel (take, 0.49, 0.53);
    // The checks below are relative to this level and would mean nothing if the take had no strike
    // to move.
    ASSERT_GT (strike, 0.01);
    for (bool attack : { false, true })
    {
        SCOPED_TRACE (attack ? "polyAttack" : "polySustain");
        const auto snapshot = build (source, analysisOf ({ struck }), { moved }, attack);
        ASSERT_NE (snapshot, nullptr);
        const auto out = flatten (*snapshot)[0];
        const double left = highBandLevel (out, 0.49, 0.53), arrived = highBandLevel (out, 0.89, 0.93);
        // Without the attack option only the harmonic part travels with the note, so the noise
        // remains at 0.5 s at its full level.
        if (attack)
        {
            EXPECT_LT (left, 0.3 * strike) << "the strike left with the note";
            EXPECT_GT (arrived, 0.6 * strike);
        }
        else
        {
            EXPECT_NEAR (db (left / strike), 0.0, 1.0) << "the strike stays in the residual";
            EXPECT_LT (arrived, 0.1 * strike);
        }
    }
}

TEST (PolySnapshotBuilder, twoEditedNotesOfOneSpanEachComeOutAtTheirOwnPitch)
{
    const auto take = chordTake ({ lowA, cSharp });
    const auto source = makeSource ({ take }, rate);
    auto down = noteOf (lowA), up = noteOf (cSharp);
    down.transpose = -2.0;
    up.transpose = 2.0;
    // The gain is put on only one of the notes, so a gain applied to the whole span would also
    // pull the 196 Hz note down by 6 dB.
    up.gainDb = -6.0;
    const auto snapshot = build (source, analysisOf ({ lowA, cSharp }), { down, up }, false);
    ASSERT_NE (snapshot, nullptr);
    ASSERT_EQ (snapshot->tiles.size(), 1u) << "one span, rendered once per note";
    const auto out = flatten (*snapshot)[0];
    const double from = 0.75, to = 1.35;
    // Each note is measured against its own level in the take.
    const double a = partialLevel (take, from, to, 220.0), c = partialLevel (take, from, to, 277.18);
    EXPECT_LT (db (partialLevel (out, from, to, 220.0) / a), -20.0);
    EXPECT_LT (db (partialLevel (out, from, to, 277.18) / c), -20.0);
    EXPECT_NEAR (db (partialLevel (out, from, to, 196.0) / a), 0.0, 3.0);
    // Two semitones above 277.18 Hz is 311.13 Hz. The expected -6 dB is the note's own gain, so
    // shift and gain are checked together.
    EXPECT_NEAR (db (partialLevel (out, from, to, 311.13) / c), -6.0, 3.0);
}
