/*
 * Runs the take analysis on generated voices and tones whose pitches are known beforehand, then
 * checks the frames, notes and progress reports that come back. Most tests render a note list to
 * samples, analyse those, and score the result in two ways: matchNotes compares the detected notes
 * with the sung ones, and countOctaveErrors compares single frames with the generator's pitch for
 * each sample. The tests share no state, so they can run in any order. Some print their scores
 * when an environment variable is set; otherwise scores show only in failure messages.
 */
#include "TakeMaterial.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/UnvoicedAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace quillo::manual;

namespace
{
// Uses default parameters; a test that needs another range type calls analyseTake itself. Without
// a callback an empty function is passed on, so a null result is a failure; with one, null is what
// a cancelled run returns.
std::shared_ptr<Analysis> analyse (const std::vector<float>& x, double rate, std::function<bool (float)> progress = {})
{
    return analyseTake (x.data(), (int64_t) x.size(), rate, AnalysisParams {}, progress);
}

struct Match
{
    // Never exceeds truth. For each sung note that is not matched, detail gains one line, so a
    // failure message lists just the misses.
    int matched = 0;
    int truth = 0;
    std::string detail;
};

// Pairs each sung note with the detected note that overlaps it most; a pair matches when the
// onset lies within 50 ms and the pitch within 50 cents.
Match matchNotes (const std::vector<signals::Note>& truth, const std::vector<DetectedNote>& found)
{
    // The search claims nothing: one detected note can serve two sung ones, so tests that care
    // about merged or split notes compare the note counts as well.
    Match m;
    m.truth = (int) truth.size();
    for (const auto& t : truth)
    {
        const DetectedNote* best = nullptr;
        // Starting at zero with a strict comparison leaves out notes that lie apart or merely
        // touch, whose overlap is negative or zero, so best stays null when nothing was detected
        // under the sung note.
        double bestOverlap = 0.0;
        for (const auto& d : found)
        {
            const double overlap = std::min (t.endSeconds, d.end) - std::max (t.startSeconds, d.start);
            if (overlap > bestOverlap)
            {
                bestOverlap = overlap;
                best = &d;
            }
        }
        // Only the note with the largest overlap is judged. If a note sung from 1.0 to 1.4 s is
        // found as 1.0 to 1.1 and 1.1 to 1.4, the second piece wins with 0.3 s and then fails, its
        // onset being 100 ms late.
        const bool ok = best != nullptr && std::abs (best->start - t.startSeconds) <= 0.05
                        && std::abs (best->centre - t.midi) * 100.0 <= 50.0;
        m.matched += ok ? 1 : 0;
        if (! ok)
            m.detail += "\n  note at " + std::to_string (t.startSeconds) + " s, midi " + std::to_string (t.midi)
                        + (best ? " -> " + std::to_string (best->start) + " s, " + std::to_string (best->centre)
                                : std::string (" -> nothing"));
    }
    return m;
}

// Notes off the semitone grid, separated by gaps, across a singer's range.
std::vector<signals::Note> phrase (double firstMidi, int count, double start, double length, double gap, uint32_t seed)
{
    std::vector<signals::Note> notes;
    // A linear congruential generator on wrapping 32-bit arithmetic, so the same seed gives the
    // same phrase in each run.
    uint32_t s = seed;
    double t = start;
    for (int i = 0; i < count; ++i)
    {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits make a fraction below 1. The offset is taken from firstMidi and not from
        // the previous note, so leaps do not add up: with the cents below, a phrase on 57 stays
        // between 52.6 and 62.4.
        const double offset = ((double) (s >> 8) / (double) (1u << 24)) * 9.0 - 4.0; // -4 .. +5 semitones
        const double cents = ((double) ((s >> 4) & 0xff) / 255.0 - 0.5) * 0.8;       // off the grid
        // The length varies between 0.7 and 1.3 times the nominal one, so 0.45 s gives notes of
        // 0.315 to 0.585 s. The gap after them is constant.
        notes.push_back ({ t, t + length * (0.7 + 0.6 * ((s >> 16) & 0xff) / 255.0), firstMidi + offset + cents });
        t = notes.back().endSeconds + gap;
    }
    return notes;
}
} // namespace

TEST (AnalyseTake, framesComeAtHopBoundariesAfterTheLeadIn)
{
    struct Row
    {
        double rate;
        int hop;
        int firstFrameSamples; // first full window's hop boundary minus the lead-in of hop + longest lag
    };
    // At 44100 Hz the longest lag is ceil(44100 / 65) = 679 samples, which makes the lead-in 221 +
    // 679 = 900. The boundary 1547 is 7 hops of 221, the first multiple that reaches two longest
    // lags (1358), so the first frame lies at sample 647.
    const Row rows[] = { { 44100, 221, 1547 - 900 }, { 48000, 240, 1680 - 979 }, { 96000, 480, 3360 - 1957 } };
    for (const auto& r : rows)
    {
        const auto take = signals::makeSteadyVowel (220.0, 0.5, r.rate).samples;
        const auto a = analyse (take, r.rate);
        ASSERT_NE (a, nullptr);
        EXPECT_DOUBLE_EQ (a->hopSeconds, r.hop / r.rate) << r.rate;
        EXPECT_DOUBLE_EQ (a->durationSeconds, (double) take.size() / r.rate) << r.rate;
        ASSERT_FALSE (a->frames.empty()) << r.rate;
        EXPECT_DOUBLE_EQ (a->frames.front().time, r.firstFrameSamples / r.rate) << r.rate;
        for (size_t i = 1; i < a->frames.size(); ++i)
            ASSERT_NEAR (a->frames[i].time - a->frames[i - 1].time, a->hopSeconds, 1.0e-9) << r.rate;
        // The zeros fed after the take let its last hops make frames.
        EXPECT_GT (a->frames.back().time, a->durationSeconds - a->hopSeconds) << r.rate;
        EXPECT_LT (a->frames.back().time, a->durationSeconds) << r.rate;
        // The middle frame lies far from the onset and the end of the vowel, where the pitch is
        // steady.
        EXPECT_EQ (a->frames[a->frames.size() / 2].state, AnalysisFrame::voiced) << r.rate;
        EXPECT_NEAR (a->frames[a->frames.size() / 2].pitch, signals::hzToMidi (220.0), 0.1) << r.rate;
    }

    // At 44100 Hz the first frame lies at sample 647, counted from zero. A take of 647 samples
    // ends just before it, and one sample more gives exactly one frame.
    std::vector<float> tiny (647, 0.1f);
    EXPECT_TRUE (analyse (tiny, 44100)->frames.empty()) << "647 samples end before the first frame";
    tiny.push_back (0.1f);
    EXPECT_EQ (analyse (tiny, 44100)->frames.size(), 1u);
}

// Missing data, a rate that is too low and an empty take each still give a result object, because
// null is kept for cancelled runs.
TEST (AnalyseTake, takesThatCannotBeAnalysedGiveNoFramesButTheirDuration)
{
    std::vector<float> x (8000, 0.1f);
    auto a = analyseTake (nullptr, 8000, 44100, AnalysisParams {}, {});
    ASSERT_NE (a, nullptr);
    EXPECT_TRUE (a->frames.empty());
    EXPECT_EQ (a->hopSeconds, 0.0);
    // 8000 samples at 4000 Hz last 2 s, and that duration is reported even though the rate is
    // refused.
    a = analyseTake (x.data(), 8000, 4000, AnalysisParams {}, {});
    EXPECT_TRUE (a->frames.empty());
    EXPECT_DOUBLE_EQ (a->durationSeconds, 2.0);
    a = analyseTake (x.data(), 0, 44100, AnalysisParams {}, {});
    EXPECT_TRUE (a->frames.empty() && a->notes.empty());
}

TEST (AnalyseTake, progressRisesToOneAndCancelsAtAnyCall)
{
    const auto take = signals::makeSteadyVowel (300.0, 0.3, 44100).samples;
    std::vector<float> seen;
    ASSERT_NE (analyse (take, 44100, [&] (float p) { seen.push_back (p); return true; }), nullptr);
    // A take of 0.3 s has about 60 hops of 5 ms. The minimum also makes the index size() - 2 below
    // valid.
    ASSERT_GT (seen.size(), 10u);
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_EQ (seen.back(), 1.0f);
    EXPECT_EQ (seen[seen.size() - 2], 1.0f) << "the last hop reports C/T = 1, then the closing call";

    EXPECT_EQ (analyse (take, 44100, [] (float) { return false; }), nullptr);
    EXPECT_EQ (analyse (take, 44100, [] (float p) { return p < 1.0f || false; }), nullptr)
        << "cancelling on the closing call still gives nothing";
    // The && skips the increment for values under 1, so only reports of 1 are counted. The first
    // comes from the last hop and is accepted; the second is the closing call, and refusing it
    // must still give null.
    int calls = 0;
    EXPECT_EQ (analyse (take, 44100, [&] (float p) { return ! (p >= 1.0f && ++calls == 2); }), nullptr);
}

TEST (AnalyseTake, quietFramesAreGatedRelativeToTheLoudestFrame)
{
    const double rate = 44100;
    // A loud part at about -20 dB and two quiet parts, at about -60 and -70 dB.
    auto part = [&] (double seconds, double peakDb) {
        // A sine's peak is sqrt(2) times its RMS, so the value passed in becomes the RMS level:
        // -20 gives an RMS of 0.1 and a peak of about 0.141.
        return signals::sine (220.0, seconds, rate, (float) (std::pow (10.0, peakDb / 20.0) * std::sqrt (2.0)));
    };
    std::vector<float> take;
    material::place (take, part (0.4, -20), 0.0, rate);
    material::place (take, part (0.4, -60), 0.5, rate);
    material::place (take, part (0.4, -70), 1.0, rate);
    const auto a = analyse (take, rate);
    // The huge end leaves the range open, so its first index stands for the frame at t. The times
    // used below are the middles of the 0.4 s parts, away from their edges.
    auto frameAt = [&] (double t) { return a->frames[a->frameRange (t, 1.0e30).first]; };
    EXPECT_EQ (frameAt (0.2).state, AnalysisFrame::voiced);
    EXPECT_EQ (frameAt (0.7).state, AnalysisFrame::voiced) << "-60 dB lies above the -65 dB gate";
    const auto gated = frameAt (1.2);
    // The gate at -65 dB lies 45 dB under the loud part, and this part is another 5 dB below it.
    EXPECT_EQ (gated.state, AnalysisFrame::gated);
    EXPECT_NEAR (gated.levelDb, -70.0f, 1.0f) << "a gated frame keeps its level";
    EXPECT_GT (gated.confidence, 0.5f) << "and its confidence";
    EXPECT_EQ (gated.frequency, 0.0f);
    EXPECT_EQ (gated.pitch, 0.0f);

    // A take that never rises above -60 dB gates at the absolute -85 dB.
    std::vector<float> quiet;
    material::place (quiet, part (0.4, -62), 0.0, rate);
    material::place (quiet, part (0.4, -80), 0.5, rate);
    const auto q = analyse (quiet, rate);
    EXPECT_EQ (q->frames[q->frameRange (0.7, 1.0e30).first].state, AnalysisFrame::voiced) << "-80 dB is above -85";
    EXPECT_EQ (q->frames[q->frameRange (0.2, 1.0e30).first].state, AnalysisFrame::voiced);
}

// Generated sung takes with known notes: every onset within 50 ms, every pitch within 50 cents
// for at least 95 % of the notes, and on clean takes exactly one detected note per sung note.
TEST (AnalyseTake, detectedNotesMatchTheSungNotes)
{
    struct Take
    {
        const char* label;
        signals::VoiceSpec spec;
        bool clean; // no note may be split or merged
    };
    std::vector<Take> takes;
    // The shape function runs after the notes and the seed are set, so it can change these as well
    // as the voice's character.
    auto add = [&] (const char* label, double midi, int count, double length, double gap, uint32_t seed, bool clean,
                    std::function<void (signals::VoiceSpec&)> shape = {}) {
        signals::VoiceSpec s;
        s.notes = phrase (midi, count, 0.2, length, gap, seed);
        s.seed = seed;
        if (shape)
            shape (s);
        takes.push_back ({ label, s, clean });
    };
    add ("tenor, off the grid, gaps", 57.0, 12, 0.45, 0.15, 3, true);
    add ("alto with vibrato", 62.0, 12, 0.6, 0.12, 5, true, [] (signals::VoiceSpec& s) {
        s.vibratoCents = 40.0;
        s.vibratoHz = 5.5;
        s.jitterCents = 5.0;
        s.vowel = signals::Vowel::o;
    });
    add ("low voice, short notes", 45.0, 14, 0.25, 0.1, 7, true, [] (signals::VoiceSpec& s) { s.vowel = signals::Vowel::u; });
    add ("soprano", 74.0, 12, 0.4, 0.1, 9, true, [] (signals::VoiceSpec& s) {
        s.vowel = signals::Vowel::e;
        s.vibratoCents = 25.0;
    });
    add ("breathy tenor", 55.0, 12, 0.5, 0.1, 11, true, [] (signals::VoiceSpec& s) { s.breathLevel = 0.15; });
    // Legato: touching notes joined by glides, at least two semitones apart.
    {
        signals::VoiceSpec s;
        const double midis[] = { 60.2, 63.1, 58.7, 65.4, 61.0, 67.3, 62.6, 59.9, 64.2, 60.5 };
        double t = 0.2;
        for (double m : midis)
        {
            // Each note starts exactly where the last one ends, so no pause marks the onset and it
            // has to be found from the change of pitch.
            s.notes.push_back ({ t, t + 0.42, m });
            t += 0.42;
        }
        s.glideSeconds = 0.06;
        s.vibratoCents = 20.0;
        s.seed = 13;
        // Not marked clean, so the number of detected notes is not checked here, only that the
        // sung ones are found.
        takes.push_back ({ "legato with glides", s, false });
    }

    int matched = 0, total = 0;
    for (const auto& take : takes)
    {
        const auto voice = signals::makeVoice (take.spec);
        const auto a = analyse (voice.samples, take.spec.sampleRate);
        ASSERT_NE (a, nullptr);
        const auto m = matchNotes (take.spec.notes, a->notes);
        matched += m.matched;
        total += m.truth;
        // With 10 to 14 notes in a take the limit rounds up to all of them: 0.95 * 12 = 11.4 asks
        // for 12, and 0.95 * 14 = 13.3 asks for 14.
        EXPECT_GE (m.matched, (int) std::ceil (0.95 * m.truth)) << take.label << m.detail;
        if (take.clean)
        {
            EXPECT_EQ (a->notes.size(), take.spec.notes.size()) << take.label << ": a note was split or merged";
        }
        if (std::getenv ("TESSIVO_SHOW_NOTES") != nullptr)
            std::printf ("%s: %d of %d matched, %zu detected%s\n", take.label, m.matched, m.truth, a->notes.size(),
                         m.detail.c_str());
        // Notes must come in time order and may touch; the small tolerance only absorbs rounding.
        for (size_t i = 1; i < a->notes.size(); ++i)
            EXPECT_LE (a->notes[i - 1].end, a->notes[i].start + 1.0e-9) << take.label << ": notes overlap";
    }
    // The takes hold 72 notes together, of which 69 must match.
    EXPECT_GE (matched, (int) std::ceil (0.95 * total));
}

namespace
{
// The counts nest: off is part of voiced, and voiced is part of sung. The shares tested later are
// therefore off over voiced and voiced over sung.
struct OctaveCount
{
    int sung = 0;   // frames whose detector windows lie wholly inside sung notes
    int voiced = 0; // of those, read as voiced
    int off = 0;    // of those, more than 600 cents from the generator's pitch

    void add (const OctaveCount& o)
    {
        sung += o.sung;
        voiced += o.voiced;
        off += o.off;
    }
};

// Compares every voiced frame with the generator's pitch around the frame's time (the mean
// over one detector window), counting only frames whose three smoothed windows are all sung.
OctaveCount countOctaveErrors (const Analysis& a, const signals::Voice& voice)
{
    OctaveCount c;
    const double rate = a.sampleRate;
    // The lag and the hop repeat the figures of the first test, 679 and 221 samples at 44100 Hz,
    // and have to follow the analysis if its lowest pitch or its hop changes.
    const auto longestLag = (long) std::ceil (rate / 65.0);
    const auto hop = (long) std::lround (0.005 * rate);
    for (const auto& f : a.frames)
    {
        const auto centre = (long) std::llround (f.time * rate);
        // At 44100 Hz this reaches 900 samples, about 20 ms, to each side. Frames that reach past
        // either end of the voice are skipped, which keeps the indexes below in range.
        const long first = centre - longestLag - hop, last = centre + longestLag + hop;
        if (first < 0 || last >= (long) voice.trueHz.size())
            continue;
        bool sung = true;
        // A value of zero marks a sample where nothing is sung. Requiring a pitch throughout also
        // keeps zero out of hzToMidi below.
        for (long s = first; s <= last && sung; ++s)
            sung = voice.trueHz[(size_t) s] > 0.0;
        if (! sung)
            continue;
        ++c.sung;
        // A sung frame read as unvoiced lowers the voiced share but is no octave error, so the two
        // limits can be set apart.
        if (f.state != AnalysisFrame::voiced)
            continue;
        ++c.voiced;
        double sum = 0.0;
        // The mean is taken in semitones, not in Hz, so vibrato and glides weigh evenly: half a
        // window at 60 and half at 62 gives 61.
        for (long s = centre - longestLag; s < centre + longestLag; ++s)
            sum += signals::hzToMidi (voice.trueHz[(size_t) s]);
        const double truthHz = signals::midiToHz (sum / (double) (2 * longestLag));
        // 600 cents is half an octave. A slip of an octave (1200) or a twelfth (about 1902)
        // counts, while vibrato and small pitch errors do not.
        c.off += std::abs (signals::centsBetween (f.frequency, truthHz)) > 600.0 ? 1 : 0;
    }
    return c;
}
} // namespace

// High voices on every vowel, with and without vibrato, at both common rates, in the general
// and the soprano range: no frame read an octave off, no note split or merged.
TEST (AnalyseTake, sopranoLinesAreReadAtTheirOwnOctave)
{
    const bool show = std::getenv ("TESSIVO_SHOW_OCTAVES") != nullptr;
    for (const auto& sc : signals::sopranoCases())
    {
        OctaveCount sum;
        for (const uint32_t seed : signals::sopranoSeeds())
        {
            const auto spec = signals::sopranoLine (sc.sampleRate, sc.vowel, sc.vibratoCents, seed);
            const auto voice = signals::makeVoice (spec);
            // The range type differs between cases, so this test passes its own parameters instead
            // of calling analyse.
            AnalysisParams params;
            params.rangeType = sc.rangeType;
            const auto a = analyseTake (voice.samples.data(), (int64_t) voice.samples.size(), sc.sampleRate, params, {});
            ASSERT_NE (a, nullptr);
            const auto c = countOctaveErrors (*a, voice);
            sum.sung += c.sung;
            sum.voiced += c.voiced;
            sum.off += c.off;
            const auto m = matchNotes (spec.notes, a->notes);
            const auto what = sc.label + ", seed " + std::to_string (seed) + ": " + std::to_string (a->notes.size())
                              + " notes for " + std::to_string (spec.notes.size()) + m.detail;
            EXPECT_EQ (a->notes.size(), spec.notes.size()) << what;
            EXPECT_EQ (m.matched, m.truth) << what;
        }
        std::ostringstream what;
        // The max keeps the division defined when no frame was voiced.
        what << sc.label << ": " << sum.sung << " sung frames, " << sum.voiced << " voiced, " << sum.off
             << " octave off (" << 100.0 * sum.off / std::max (1, sum.voiced) << " %)";
        if (show)
            std::printf ("%s\n", what.str().c_str());
        // Without enough sung frames the two share checks would prove nothing: with none at all
        // they would compare 0 with 0 and pass.
        ASSERT_GT (sum.sung, 1000) << what.str();
        // Rounding down makes the limit strict: 1000 voiced frames allow 5 errors, and fewer than
        // 200 allow none.
        EXPECT_LE (sum.off, (int) std::floor (0.005 * sum.voiced)) << what.str();
        EXPECT_GE (sum.voiced, (int) std::ceil (0.95 * sum.sung)) << what.str();
    }
}

// Breath noise 22 dB under an alto line: no note an octave or a twelfth off, and frames that
// cannot be trusted unvoiced rather than wrong.
TEST (AnalyseTake, breathyAltoNotesKeepTheirOctave)
{
    const bool show = std::getenv ("TESSIVO_SHOW_OCTAVES") != nullptr;
    for (const double rate : { 44100.0, 48000.0 })
        for (const uint32_t seed : { 1u, 2u, 3u, 4u })
        {
            // The breath gets its own seed, offset by 40, so that its noise does not start from
            // the voice's seed.
            const auto spec = signals::altoLine (rate, seed);
            auto voice = signals::makeVoice (spec);
            signals::addBreath (voice, -22.0, seed + 40);
            const auto a = analyseTake (voice.samples.data(), (int64_t) voice.samples.size(), rate, AnalysisParams {}, {});
            ASSERT_NE (a, nullptr);
            const auto c = countOctaveErrors (*a, voice);
            const auto m = matchNotes (spec.notes, a->notes);
            std::ostringstream what;
            what << "breathy alto at " << rate << " Hz, seed " << seed << ": " << a->notes.size() << " notes for "
                 << spec.notes.size() << ", " << c.sung << " sung frames, " << c.voiced << " voiced, " << c.off
                 << " octave or twelfth off" << m.detail;
            if (show)
                std::printf ("%s\n", what.str().c_str());
            EXPECT_EQ (a->notes.size(), spec.notes.size()) << what.str();
            EXPECT_EQ (m.matched, m.truth) << what.str();
            EXPECT_LE (c.off, (int) std::floor (0.005 * c.voiced)) << what.str();
            // Fewer voiced frames are asked for than in the soprano test, while the limit on
            // octave errors stays the same: a doubtful frame may go unvoiced but not wrong.
            EXPECT_GE (c.voiced, (int) std::ceil (0.85 * c.sung)) << what.str();
        }
}

// A note that still rings while the next one begins (a release, a legato hand-over between two
// voices) mixes two periods, which together repeat at a long lag neither has: no note and no
// more than a stray frame appear far below both (while it rings, either note may be heard).
TEST (AnalyseTake, aRingingNoteUnderTheNextGivesNoPitchBelowBoth)
{
    struct Row
    {
        double first, second; // MIDI pitches
    };
    // Each pair lies five semitones apart, a ratio near 4:3, so the mix nearly repeats after three
    // periods of the lower note. For 64 and 59 that is 247 / 3, about 82 Hz, some 19 semitones
    // under the lower note.
    const Row rows[] = { { 52.0, 57.0 }, { 64.0, 59.0 }, { 57.0, 52.0 }, { 60.0, 55.0 } };
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& r : rows)
        {
            // The first note rings on under the second, fading by 80 dB a second.
            const auto a = material::harmonicTone (signals::midiToHz (r.first), 0.9, rate, 10, 1.0, 0.01, 0.0, 0.25f);
            // Starts at 1.0 s, where the first tone ends and the second note begins. Over its 0.25
            // s it fades by 20 dB, so both pitches sound together for that time.
            const auto ring = material::harmonicTone (signals::midiToHz (r.first), 0.25, rate, 10, 1.0, 0.001, -80.0, 0.25f);
            const auto b = material::harmonicTone (signals::midiToHz (r.second), 0.6, rate, 10, 1.0, 0.03, 0.0, 0.25f);
            std::vector<float> take;
            material::place (take, a, 0.1, rate);
            material::place (take, ring, 1.0, rate);
            material::place (take, b, 1.0, rate);
            const auto result = analyse (take, rate);
            ASSERT_NE (result, nullptr);
            std::ostringstream what;
            what << r.first << " then " << r.second << " at " << rate << " Hz:";
            for (const auto& n : result->notes)
                what << " [" << n.start << ".." << n.end << " " << n.centre << "]";
            const float lowest = (float) std::min (r.first, r.second);
            for (const auto& n : result->notes)
                EXPECT_GT (n.centre, lowest - 1.0f) << what.str();
            int below = 0;
            // The state is tested first because a gated frame carries a pitch of 0, which would
            // otherwise count as far below both notes.
            for (const auto& f : result->frames)
                below += f.state == AnalysisFrame::voiced && f.pitch < lowest - 1.5f ? 1 : 0;
            EXPECT_LE (below, 2) << what.str() << ": frames voiced far below both notes";
        }
}

// A noisy take: steady white noise at -22 dBFS RMS under a voice whose peaks reach -6 dBFS,
// with sibilant bursts in the pauses between the notes. Frames the noise leaves untrustworthy
// read unvoiced rather than an octave off, and no sung note is split by the noise: the alto line
// at both common rates and, at 48 kHz, a soprano line too.
TEST (AnalyseTake, noisyTakesKeepTheirNotesAndTheirOctave)
{
    const bool show = std::getenv ("TESSIVO_SHOW_OCTAVES") != nullptr;
    struct Row
    {
        const char* name;
        double rate;
        bool soprano;
    };
    const Row rows[] = { { "alto", 44100.0, false }, { "alto", 48000.0, false }, { "soprano", 48000.0, true } };
    for (const auto& row : rows)
    {
        OctaveCount sum;
        for (const uint32_t seed : { 1u, 2u, 3u, 4u })
        {
            const auto spec = row.soprano ? signals::sopranoLine (row.rate, signals::Vowel::a, 30.0, seed)
                                          : signals::altoLine (row.rate, seed);
            auto voice = signals::makeVoice (spec);
            float peak = 0.0f;
            for (float x : voice.samples)
                peak = std::max (peak, std::abs (x));
            // -6 dB is a factor of about 0.501. The voice is scaled before the bursts and the
            // noise are mixed in, so their levels do not depend on how loud the generator made it.
            const float toPeak = (float) std::pow (10.0, -6.0 / 20.0) / peak;
            for (auto& x : voice.samples)
                x *= toPeak;
            // A sibilant in every pause, then the noise floor over everything.
            for (size_t i = 0; i + 1 < spec.notes.size(); ++i)
            {
                // The burst leaves 20 ms free on each side: a pause of 0.1 s gets 60 ms of noise,
                // starting 20 ms after the note. Pauses under 80 ms get none, so the shortest
                // burst is 40 ms.
                const double gap = spec.notes[i + 1].startSeconds - spec.notes[i].endSeconds;
                if (gap < 0.08)
                    continue;
                auto burst = signals::bandNoise (gap - 0.04, row.rate, 4000.0, 10000.0, 0.15f, seed * 31u + (uint32_t) i);
                // Half a sine period as the envelope starts and ends near zero, so the burst adds
                // no click that could pass for an onset.
                for (size_t k = 0; k < burst.size(); ++k)
                    burst[k] *= (float) std::sin (3.141592653589793 * (double) k / (double) burst.size());
                material::place (voice.samples, burst, spec.notes[i].endSeconds + 0.02, row.rate);
            }
            // About 0.079 as a linear level.
            const float noiseRms = (float) std::pow (10.0, -22.0 / 20.0);
            // Evenly distributed noise has a peak of sqrt(3) times its RMS, which sets the rough
            // level; the measured RMS then corrects what is left. The extra 10 ms makes the noise
            // at least as long as the voice, since the loop below reads one noise value for each
            // voice sample.
            const auto noise = signals::whiteNoise ((double) voice.samples.size() / row.rate + 0.01, row.rate,
                                                    noiseRms * std::sqrt (3.0f), seed + 90u);
            const double measured = signals::rms (noise.data(), (int) noise.size());
            for (size_t k = 0; k < voice.samples.size(); ++k)
                voice.samples[k] += (float) (noise[k] * noiseRms / measured);
            // Mixing may have lengthened the samples. The added entries are zero, which
            // countOctaveErrors reads as not sung.
            voice.trueHz.resize (voice.samples.size(), 0.0);

            const auto a = analyse (voice.samples, row.rate);
            ASSERT_NE (a, nullptr);
            const auto c = countOctaveErrors (*a, voice);
            sum.add (c);
            const auto m = matchNotes (spec.notes, a->notes);
            std::ostringstream what;
            what << row.name << " at " << row.rate << " Hz, seed " << seed << ": " << a->notes.size() << " notes for "
                 << spec.notes.size() << ", " << c.voiced << " of " << c.sung << " sung frames voiced, " << c.off
                 << " an octave off" << m.detail;
            if (show)
                std::printf ("%s\n", what.str().c_str());
            EXPECT_EQ (a->notes.size(), spec.notes.size()) << what.str();
            EXPECT_EQ (m.matched, m.truth) << what.str();
        }
        std::ostringstream what;
        what << row.name << " at " << row.rate << " Hz: " << sum.voiced << " of " << sum.sung << " sung frames voiced, "
             << sum.off << " an octave off";
        if (show)
            std::printf ("%s\n", what.str().c_str());
        EXPECT_LE (sum.off, (int) std::floor (0.005 * sum.voiced)) << what.str();
        // The lowest voiced share asked for in these tests, because frames spoilt by the noise are
        // allowed to be unvoiced. The limit on octave errors is not relaxed.
        EXPECT_GE (sum.voiced, (int) std::ceil (0.7 * sum.sung)) << what.str();
    }
}

// The analyses keep nothing between calls: two takes analysed at once on two threads give
// exactly what each gives alone.
TEST (AnalyseTake, concurrentRunsMatchARunAlone)
{
    signals::VoiceSpec a, b;
    a.notes = phrase (57.0, 6, 0.1, 0.4, 0.1, 17);
    b.notes = phrase (64.0, 6, 0.1, 0.3, 0.1, 19);
    b.vibratoCents = 30.0;
    const auto takeA = signals::makeVoice (a).samples;
    const auto takeB = signals::makeVoice (b).samples;

    // The second analysis takes the result of the first, so the two run in sequence within a
    // thread, and any of their steps may coincide with those of the other thread.
    auto run = [] (const std::vector<float>& take) {
        auto analysis = analyse (take, 44100.0);
        auto unvoiced = analyseUnvoiced (take.data(), (int64_t) take.size(), 44100.0, *analysis, {});
        return std::make_pair (analysis, unvoiced);
    };
    const auto aloneA = run (takeA);
    const auto aloneB = run (takeB);

    // The decltype is not evaluated, so no analysis runs here. Each thread writes only its own
    // result, and these are read only after both joins.
    decltype (run (takeA)) togetherA, togetherB;
    std::thread first ([&] { togetherA = run (takeA); });
    std::thread second ([&] { togetherB = run (takeB); });
    first.join();
    second.join();

    auto same = [] (const auto& x, const auto& y) {
        const auto& fx = x.first->frames;
        const auto& fy = y.first->frames;
        // The sizes are compared first because the loops below index both results with one
        // counter.
        if (fx.size() != fy.size() || x.first->notes.size() != y.first->notes.size()
            || x.second->regions.size() != y.second->regions.size())
            return false;
        // Values are compared exactly, without a tolerance: the same input has to give the same
        // bits, and even a small difference would point to shared state.
        for (size_t i = 0; i < fx.size(); ++i)
            if (fx[i].pitch != fy[i].pitch || fx[i].state != fy[i].state || fx[i].confidence != fy[i].confidence)
                return false;
        for (size_t i = 0; i < x.first->notes.size(); ++i)
            if (x.first->notes[i].start != y.first->notes[i].start || x.first->notes[i].centre != y.first->notes[i].centre)
                return false;
        for (size_t i = 0; i < x.second->regions.size(); ++i)
            if (x.second->regions[i].start != y.second->regions[i].start
                || x.second->regions[i].kind != y.second->regions[i].kind)
                return false;
        return true;
    };
    EXPECT_TRUE (same (aloneA, togetherA));
    EXPECT_TRUE (same (aloneB, togetherB));
    // Two empty results would also be equal, so this makes sure that there were notes to compare.
    EXPECT_EQ (aloneA.first->notes.size(), a.notes.size());
}
