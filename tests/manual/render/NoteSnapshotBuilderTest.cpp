/*
 * Renders edited copies of one synthetic three-note take and measures pitch, level and onset in
 * the played samples, alongside the snapshot's counters and tile pointers. The take is sung,
 * analysed and split into notes once, then shared by the tests, which copy its notes or source
 * before changing them. The NoteSnapshotBuilder tests go through buildSnapshot, while the
 * RangeResynthesis ones call renderRange or resynthesisFrequency directly with hand-filled curves
 * or frames. Where a cache is tested, the earlier snapshot is passed as `previous` and has to stay
 * alive for that call.
 */
#include "manual/document/DocumentFixtures.h"
#include "manual/render/NoteSnapshotBuilder.h"
#include "manual/render/RangeResynthesis.h"
#include "manual/render/TimeWarp.h"
#include "support/Signals.h"
#include "support/SnapshotFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillo::manual;
using Note = ManualDocument::Note;

namespace
{
constexpr double rate = 44100.0;

// A sung take of three notes with gaps, analysed as the session analyses a take.
struct SungTake
{
    // Sings MIDI 57, 60 and 62 with 0.2 s of silence between them, so an edit to one note leaves
    // its neighbours to compare with the source. Vibrato is off, which keeps a pitch read at one
    // instant close enough to the nominal note for the 0.2 semitone limits below.
    SungTake()
    {
        signals::VoiceSpec spec;
        spec.sampleRate = rate;
        spec.notes = { { 0.3, 0.9, 57.0 }, { 1.1, 1.7, 60.0 }, { 1.9, 2.5, 62.0 } };
        spec.vibratoCents = 0.0;
        const auto voice = signals::makeVoice (spec);
        // The length asked for runs 0.3 s, or 13230 frames, past the last voice sample.
        auto take = snapshotfixture::analyse (voice.samples, (int) voice.samples.size() + (int) (0.3 * rate), rate, "take");
        source = take.source;
        analysis = take.analysis;
        notes = take.notes;
    }

    // Note ends are exclusive, so a time on the border of two touching notes belongs to the later
    // one. A time in a gap gives -1, which must not be used as an index.
    int noteNear (double t) const
    {
        for (size_t i = 0; i < notes.size(); ++i)
            if (notes[i].start <= t && t < notes[i].end)
                return (int) i;
        return -1;
    }

    std::vector<float> play (const RenderSnapshot& s) const { return snapshotfixture::play (s); }

    SourceAudio source;
    std::shared_ptr<const Analysis> analysis;
    std::vector<Note> notes;
};

// The static is built on the first call and lives until the program ends, so the analysis runs
// once however many tests use it. It is const because a change made by one test would reach the
// next.
const SungTake& take()
{
    static const SungTake t;
    return t;
}

// Reads the pitch from 40 ms (1764 samples) centred on `seconds`, so that window must lie wholly
// inside `x`; nothing here checks it. When no pitch is found the result is 0.0, far enough from
// every expected note to fail the comparison.
double midiAt (const std::vector<float>& x, double seconds)
{
    const int length = (int) (0.04 * rate);
    const double hz = signals::estimatePitch (x.data() + (int) (seconds * rate) - length / 2, length, rate);
    return hz > 0.0 ? signals::hzToMidi (hz) : 0.0;
}

// The defaults render from scratch and without a progress callback. `previous` is only borrowed,
// so the caller keeps its snapshot.
std::shared_ptr<const RenderSnapshot> build (const std::vector<Note>& notes, const RenderSnapshot* previous = nullptr,
                                             const std::function<bool (float)>& progress = {})
{
    const auto& t = take();
    return buildSnapshot (t.source, t.analysis.get(), notes, previous, progress, {}, nullptr);
}
} // namespace

TEST (NoteSnapshotBuilder, anUneditedTakePlaysTheSourceWithPitchSpans)
{
    const auto& t = take();
    ASSERT_EQ (t.notes.size(), 3u);
    const auto s = build (t.notes);
    ASSERT_NE (s, nullptr);
    EXPECT_TRUE (s->tiles.empty());
    EXPECT_EQ (s->peak, 0.0f);
    // Comparing the pointers shows that the snapshot shares the source buffer; equal samples alone
    // would also pass for a copy.
    EXPECT_EQ (s->baseAudio.get(), t.source.audio.get());
    EXPECT_EQ (t.play (*s), *t.source.mono);
    // Counts the frames that should give a span: inside a note, voiced, and with a usable
    // frequency. Frames in the gaps between notes are left out, so a span made for one of them
    // would break the equality.
    size_t voiced = 0;
    for (const auto& n : t.notes)
    {
        const auto [first, last] = t.analysis->frameRange (n.start, n.end);
        for (size_t k = first; k < last; ++k)
            voiced += t.analysis->frames[k].state == AnalysisFrame::voiced && t.analysis->frames[k].frequency > 0.0f;
    }
    EXPECT_EQ (s->pitchSpans.size(), voiced);
    // With no edit there is no new target pitch, and -1 stands for that.
    for (const auto& span : s->pitchSpans)
        EXPECT_EQ (span.notePitch, -1.0f);
}

TEST (NoteSnapshotBuilder, aTransposedNoteSoundsThatManySemitonesAwayAndTheOthersAreUntouched)
{
    const auto& t = take();
    for (double semitones : { -3.0, 2.0, 5.0 })
    {
        auto notes = t.notes;
        const int i = t.noteNear (1.4);
        ASSERT_GE (i, 0);
        notes[(size_t) i].transpose = semitones;
        const auto s = build (notes);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->rangesRendered, 1);
        const auto out = t.play (*s);
        // Three points spread over the note (1.1 to 1.7 s) show that the shift holds along its
        // length and not just in the middle.
        for (double at : { 1.25, 1.4, 1.55 })
            EXPECT_NEAR (midiAt (out, at), 60.0 + semitones, 0.2) << semitones << " at " << at;
        // Elsewhere the source plays unchanged, sample for sample.
        for (double at : { 0.6, 2.2 })
            EXPECT_EQ (out[(size_t) (at * rate)], (*t.source.mono)[(size_t) (at * rate)]);
        EXPECT_NEAR (midiAt (out, 0.6), 57.0, 0.2);
        EXPECT_GT (s->peak, 0.0f);
        EXPECT_GT (s->sourcePeak, 0.0f);
        // The pitch track carries the note's new target.
        bool found = false;
        // The target here is built from the nominal 60, while the analysed centre of the note may
        // differ a little, hence the wide limit of 0.6 semitone.
        for (const auto& span : s->pitchSpans)
            found = found || std::abs (span.notePitch - (float) (60.0 + semitones)) < 0.6f;
        EXPECT_TRUE (found);
    }
}

TEST (NoteSnapshotBuilder, aSecondRenderAfterAOneNoteEditRendersOnlyThatNote)
{
    const auto& t = take();
    auto notes = t.notes;
    // The edits sit on the outer notes with an untouched one between them, so they form two
    // separate ranges that can be rendered or reused independently.
    notes[0].transpose = 2.0;
    notes[2].gainDb = -6.0;
    const auto first = build (notes);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->rangesRendered, 2);

    notes[2].gainDb = -3.0;
    const auto second = build (notes, first.get());
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->rangesRendered, 1);
    EXPECT_EQ (second->rangesReused, 1);
    // The same pointer means the tile was taken over, not rendered again with an equal result.
    EXPECT_EQ (second->tiles[0].get(), first->tiles[0].get());

    // The same edits again: everything from the cache.
    const auto third = build (notes, second.get());
    EXPECT_EQ (third->rangesRendered, 0);
    EXPECT_EQ (third->rangesReused, 2);

    // Another take (fingerprint) renders everything anew.
    auto other = t.source;
    // Audio, analysis and notes stay the same and only the fingerprint differs, so the two fresh
    // renders show that the fingerprint alone decides whether `second` may be reused.
    other.fingerprint = "other take";
    const auto fresh = buildSnapshot (other, t.analysis.get(), notes, second.get(), {}, {}, nullptr);
    EXPECT_EQ (fresh->rangesRendered, 2);
}

TEST (NoteSnapshotBuilder, aGainEditChangesTheLevelByThatMuch)
{
    const auto& t = take();
    auto notes = t.notes;
    notes[1].gainDb = -6.0;
    const auto s = build (notes);
    const auto out = t.play (*s);
    // The window from 1.3 to 1.5 s keeps 0.2 s away from both ends of the note, where a level
    // transition could colour the measurement. A change of -6 dB is a ratio of about 0.501.
    const int from = (int) (1.3 * rate), n = (int) (0.2 * rate);
    const double ratio = signals::rms (out.data() + from, n) / signals::rms (t.source.mono->data() + from, n);
    EXPECT_NEAR (20.0 * std::log10 (ratio), -6.0, 0.5);
}

TEST (NoteSnapshotBuilder, stoppingThroughProgressReturnsNothing)
{
    const auto& t = take();
    auto notes = t.notes;
    notes[1].transpose = 1.0;
    int calls = 0;
    // `++calls < 1` is already false on the first call, so the build is told to stop at its first
    // report.
    EXPECT_EQ (build (notes, nullptr, [&] (float) { return ++calls < 1; }), nullptr);
    EXPECT_GE (calls, 1);
}

TEST (NoteSnapshotBuilder, aMovedNotePlaysWhereTheWarpMapPutsItAndTheTimingSegmentIsReused)
{
    const auto& t = take();
    auto notes = t.notes;
    const int i = t.noteNear (1.4);
    notes[(size_t) i].timeOffset = 0.1;
    const auto s = build (notes);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->timingSegmentsRendered, 1);
    const auto out = t.play (*s);

    // The note's onset moved 100 ms later; the note before it is untouched.
    auto onset = [&] (const std::vector<float>& x)
    {
        // Steps through the sound in 5 ms windows and returns the start of the first one that is
        // loud enough. The search begins at 1.0 s, in the gap after the first note, so that note
        // cannot be taken for the onset. If nothing is found in both signals, the difference is 0
        // and the check for 0.1 still fails.
        const int w = (int) (0.005 * rate);
        for (int p = (int) (1.0 * rate); p < (int) (1.5 * rate); p += w)
            if (signals::rms (x.data() + p, w) > 0.05)
                return p / rate;
        return -1.0;
    };
    // Each onset is known only to one 5 ms step, so the difference can be off by about two steps;
    // 12 ms allows for that.
    EXPECT_NEAR (onset (out) - onset (*t.source.mono), 0.1, 0.012);
    EXPECT_NEAR (midiAt (out, 1.5), 60.0, 0.2);
    EXPECT_EQ (out[(size_t) (0.5 * rate)], (*t.source.mono)[(size_t) (0.5 * rate)]);
    const auto map = buildTimeWarpMap (notes, nullptr, (double) t.source.mono->size() / rate);
    // unwarpTime takes a time in the source and gives the time at which it plays: the note's start
    // comes out 0.1 s later.
    EXPECT_NEAR (unwarpTime (map, notes[(size_t) i].start), notes[(size_t) i].start + 0.1, 1e-9);

    // The same timing edit again: the segment comes from the cache, the merged tile is rebuilt.
    const auto again = build (notes, s.get());
    EXPECT_EQ (again->timingSegmentsRendered, 0);
    EXPECT_EQ (again->timingSegmentsReused, 1);
    EXPECT_GE (again->rangesRendered, 1);
    // A reused segment must give the very same samples, so the comparison is exact.
    EXPECT_EQ (t.play (*again), out);
}

TEST (RangeResynthesis, extremeCurveValuesAreClampedAndAVeryLowGainSilences)
{
    const auto& t = take();
    const auto [first, end] = t.analysis->frameRange (1.2, 1.6);
    struct Case
    {
        float shift;
        float gain;
        double expectedMidi; // 0: silent
    };
    // Starting from MIDI 60, a shift of +30 is held at +24 and gives 84, and -12 is held at
    // shiftRangeLower, about -9.19, which gives about 50.81. The third row leaves the pitch alone
    // and tests only the gain.
    const std::vector<Case> cases = { { 30.0f, 0.0f, 84.0 }, { -12.0f, 0.0f, 60.0 + shiftRangeLower }, { 0.0f, -1000.0f, 0.0 } };
    for (const auto& c : cases)
    {
        CorrectionCurve curve;
        const auto n = t.analysis->frames.size();
        // The curves hold one value for each analysis frame of the whole take, not of the range,
        // because `first` and `end` index into them directly.
        curve.pitchShift.assign (n, 0.0f);
        curve.formantShift.assign (n, 0.0f);
        curve.gainChange.assign (n, 0.0f);
        for (size_t k = first; k < end; ++k)
        {
            curve.pitchShift[k] = c.shift;
            curve.gainChange[k] = c.gain;
        }
        const auto tile = renderRange (t.source, *t.analysis, curve, first, end, 7, {});
        ASSERT_NE (tile, nullptr);
        EXPECT_EQ (tile->key, 7);
        // Tile samples count from the tile's own startFrame, so the take position 1.4 s has to be
        // made relative before it can index `x`.
        const int at = (int) (1.4 * rate - (double) tile->startFrame);
        std::vector<float> x (tile->audio.getReadPointer (0), tile->audio.getReadPointer (0) + tile->audio.getNumSamples());
        if (c.expectedMidi == 0.0)
        {
            // The silence must be exact: 4000 samples, about 91 ms, with no remainder from a tiny
            // but non-zero gain factor.
            EXPECT_EQ (signals::rms (x.data() + at - 2000, 4000), 0.0);
            continue;
        }
        const int length = (int) (0.04 * rate);
        // The expected pitches are about 1047 Hz for MIDI 84 and 154 Hz for 50.81, both inside the
        // 60 to 1500 passed here.
        const double hz = signals::estimatePitch (x.data() + at - length / 2, length, rate, 60.0, 1500.0);
        EXPECT_NEAR (signals::hzToMidi (hz), c.expectedMidi, 0.3) << c.shift;
        // The loudness matching stays within 6 dB of the source.
        const double level = signals::rms (x.data() + at - 2000, 4000) / signals::rms (t.source.mono->data() + (int) (1.4 * rate) - 2000, 4000);
        EXPECT_LT (std::abs (20.0 * std::log10 (level)), 6.5);
    }
}

TEST (RangeResynthesis, aRangeFromTheFirstFrameStartsAtFrameZero)
{
    const auto& t = take();
    const auto analysis = fixtures::makeAnalysis (2.0, { { 0.0, 0.9, 57.0f } }, rate);
    CorrectionCurve curve;
    const auto n = analysis->frames.size();
    curve.pitchShift.assign (n, 0.0f);
    curve.formantShift.assign (n, 0.0f);
    curve.gainChange.assign (n, -6.0f);
    // The range begins at the very first analysis frame, so there is no room for the tile to reach
    // back before it; its start has to be sample 0, not a negative position.
    const auto tile = renderRange (t.source, *analysis, curve, 0, 20, 1, {});
    ASSERT_NE (tile, nullptr);
    EXPECT_EQ (tile->startFrame, 0);
    EXPECT_GT (tile->audio.getNumSamples(), 0);
}

TEST (RangeResynthesis, shortConfidentConsonantsInsideALineAreInterpolated)
{
    // 10 ms hop: 3 unpitched confident frames between two voiced ones.
    for (const auto& [second, expectInterpolated] : std::vector<std::pair<float, bool>> { { 61.0f, true }, { 64.0f, false } })
    {
        Analysis a;
        a.sampleRate = rate;
        a.hopSeconds = 0.01;
        for (int i = 0; i < 5; ++i)
        {
            AnalysisFrame f;
            f.time = 0.01 * i;
            f.confidence = 0.8f;
            if (i == 0 || i == 4)
            {
                f.state = AnalysisFrame::voiced;
                f.pitch = i == 0 ? 60.0f : second;
                f.frequency = (float) signals::midiToHz (f.pitch);
            }
            else
            {
                // These frames get no pitch or frequency of their own, so a value for the middle
                // one can only come from the voiced frames around it.
                f.state = AnalysisFrame::unpitched;
            }
            a.frames.push_back (f);
        }
        // Frame 2 lies halfway between the voiced frames 0 and 4. From 60 to 61 the expected value
        // is the geometric mean of 261.63 and 277.18 Hz, about 269.29 Hz, which is the middle in
        // semitones. A step of four semitones, to 64, is not bridged and gives 0.
        const float mid = resynthesisFrequency (a, 2);
        if (expectInterpolated)
            EXPECT_NEAR (mid, std::sqrt (signals::midiToHz (60.0) * signals::midiToHz (61.0)), 0.01);
        else
            EXPECT_EQ (mid, 0.0f);
    }
}

TEST (NoteSnapshotBuilder, stoppingDuringTheNoteTimingStepReturnsNothing)
{
    const auto& t = take();
    auto notes = t.notes;
    notes[1].transpose = 1.0;
    notes[2].timeOffset = 0.05;
    int calls = 0;
    // Past the pitch ranges, inside the stretching.
    EXPECT_EQ (build (notes, nullptr, [&] (float) { return ++calls < 20; }), nullptr);
    // Calls 1 to 19 answer true and call 20 answers false; a total of exactly 20 shows that
    // nothing is reported after the stop. If the pitch step starts to report more or less often,
    // 20 must be chosen again so that the stop still lands in the stretching.
    EXPECT_EQ (calls, 20);
}

TEST (NoteSnapshotBuilder, aStereoTakeIsShiftedAndMovedOnBothChannels)
{
    const auto& t = take();
    auto stereo = std::make_shared<juce::AudioBuffer<float>> (2, t.source.audio->getNumSamples());
    stereo->copyFrom (0, 0, *t.source.audio, 0, 0, stereo->getNumSamples());
    stereo->copyFrom (1, 0, *t.source.audio, 0, 0, stereo->getNumSamples());
    // The right channel is the left at half level, so a mix-up of channels or a separate loudness
    // correction would show in their ratio.
    stereo->applyGain (1, 0, stereo->getNumSamples(), 0.5f);
    SourceAudio source = t.source;
    source.audio = stereo;
    // The audio is no longer that of the shared take, so the copy gets its own fingerprint.
    source.fingerprint = "stereo";

    auto notes = t.notes;
    notes[1].transpose = 4.0;
    notes[2].timeOffset = 0.08;
    const auto s = buildSnapshot (source, t.analysis.get(), notes, nullptr, {}, {}, nullptr);
    ASSERT_NE (s, nullptr);
    for (const auto& tile : s->tiles)
        EXPECT_EQ (tile->audio.getNumChannels(), 2);
    const auto length = (int) s->lengthFrames();
    std::vector<float> left ((size_t) length), right ((size_t) length);
    float* out[] = { left.data(), right.data() };
    s->render (out, 2, 0, 0, length, true);
    EXPECT_NEAR (midiAt (left, 1.4), 64.0, 0.2);
    EXPECT_NEAR (midiAt (right, 1.4), 64.0, 0.2);
    // Moved by 0.08 s, the last note sounds from 1.98 to 2.58 s, so 2.3 s is well inside it.
    EXPECT_NEAR (midiAt (left, 2.3), 62.0, 0.2);
    const int from = (int) (1.3 * rate), n = (int) (0.2 * rate);
    EXPECT_NEAR (signals::rms (right.data() + from, n) / signals::rms (left.data() + from, n), 0.5, 0.05);
}

TEST (NoteSnapshotBuilder, notesBeyondTheShiftRangeAreCountedAndStillRendered)
{
    const auto& t = take();
    auto notes = t.notes;
    notes[0].transpose = 24.5;  // above +24
    notes[1].transpose = -10.0; // below about -9.19
    // Just inside the lower limit, so this note is rendered but not counted: two counted, three
    // rendered.
    notes[2].transpose = -9.0;
    const auto s = build (notes);
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->notesBeyondShiftRange, 2);
    EXPECT_EQ (s->rangesRendered, 3);
    const auto out = t.play (*s);
    // The shift of -10 is held at the limit, so the note sounds near 50.81 and not at 50.
    EXPECT_NEAR (midiAt (out, 1.4), 60.0 + shiftRangeLower, 0.25);
}
