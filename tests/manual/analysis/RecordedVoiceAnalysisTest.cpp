#include "manual/analysis/Analysis.h"
#include "support/RecordedVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace quillo::manual;

namespace
{
// Note-level agreement of an analysis with the played notes: a detected note matches a played
// one when its onset lies within 150 ms and its pitch within 50 cents (each used once).
struct Score
{
    int truth = 0;
    int found = 0;
    int matched = 0;
    int split = 0;                  // played notes that two or more detected notes fall into
    int octave = 0;                 // detected notes an octave or a twelfth from the note they lie in
    std::vector<double> onsetLag;   // detected onset minus the independent tracker's arrival
    std::string detail;

    void add (const Score& o)
    {
        truth += o.truth;
        found += o.found;
        matched += o.matched;
        split += o.split;
        octave += o.octave;
        onsetLag.insert (onsetLag.end(), o.onsetLag.begin(), o.onsetLag.end());
        detail += o.detail;
    }
    double f() const { return truth + found > 0 ? 2.0 * matched / (double) (truth + found) : 1.0; }
    // The share of measured onsets within `seconds` of the tracker's arrival.
    double onsetsWithin (double seconds) const
    {
        int n = 0;
        for (double lag : onsetLag)
            n += std::abs (lag) <= seconds ? 1 : 0;
        return onsetLag.empty() ? 1.0 : (double) n / (double) onsetLag.size();
    }
};

Score score (const signals::RecordedVoice& v, const Analysis& a, const std::string& label)
{
    Score s;
    s.truth = (int) v.truth.size();
    s.found = (int) a.notes.size();
    const auto arrivals = signals::pitchArrivals (v);
    std::vector<bool> used (a.notes.size(), false);
    std::vector<int> owners (v.truth.size(), 0);
    for (const auto& d : a.notes)
    {
        int owner = -1;
        double most = 0.0;
        for (size_t t = 0; t < v.truth.size(); ++t)
        {
            const double overlap = std::min (d.end, v.truth[t].endSeconds) - std::max (d.start, v.truth[t].startSeconds);
            if (overlap > most)
            {
                most = overlap;
                owner = (int) t;
            }
        }
        if (owner >= 0)
        {
            ++owners[(size_t) owner];
            const double apart = std::abs (d.centre - v.truth[(size_t) owner].midi);
            s.octave += std::abs (apart - 12.0) < 1.0 || std::abs (apart - 19.0) < 1.0 ? 1 : 0;
        }
    }
    for (size_t t = 0; t < v.truth.size(); ++t)
    {
        const auto& n = v.truth[t];
        int best = -1;
        for (size_t i = 0; i < a.notes.size(); ++i)
        {
            const auto& d = a.notes[i];
            if (used[i] || std::abs (d.start - n.startSeconds) > 0.15 || std::abs (d.centre - n.midi) > 0.5)
                continue;
            if (best < 0 || std::abs (d.start - n.startSeconds) < std::abs (a.notes[(size_t) best].start - n.startSeconds))
                best = (int) i;
        }
        if (owners[t] > 1)
            ++s.split;
        if (best >= 0)
        {
            used[(size_t) best] = true;
            ++s.matched;
            if (arrivals[t] >= 0.0)
                s.onsetLag.push_back (a.notes[(size_t) best].start - arrivals[t]);
        }
        if (best < 0 || owners[t] > 1)
        {
            std::ostringstream o;
            o << "\n  " << label << ": note " << t << " at " << n.startSeconds << " s, midi " << n.midi
              << (owners[t] > 1 ? " split" : " missed") << " ->";
            for (const auto& d : a.notes)
                if (d.end > n.startSeconds && d.start < n.endSeconds)
                    o << " [" << d.start << ".." << d.end << " " << d.centre << "]";
            s.detail += o.str();
        }
    }
    return s;
}

double percentile (std::vector<double> x, double p)
{
    if (x.empty())
        return 0.0;
    std::sort (x.begin(), x.end());
    return x[(size_t) std::clamp ((int) std::lround (p * (double) (x.size() - 1)), 0, (int) x.size() - 1)];
}

std::string summary (const Score& s)
{
    std::ostringstream o;
    o << s.matched << " of " << s.truth << " notes matched, " << s.found << " found, F " << s.f() << ", " << s.split
      << " split, " << s.octave << " an octave or a twelfth off; onset minus arrival: median " << percentile (s.onsetLag, 0.5) * 1000.0 << " ms, 10 % "
      << percentile (s.onsetLag, 0.1) * 1000.0 << " ms, 90 % " << percentile (s.onsetLag, 0.9) * 1000.0 << " ms, "
      << s.onsetsWithin (0.03) * 100.0 << " % within 30 ms";
    return o.str();
}

Score analyseCases (int program)
{
    const bool show = std::getenv ("TESSIVO_SHOW_RECORDED") != nullptr;
    Score all;
    for (const auto& c : signals::recordedVoiceCases (program))
    {
        signals::RecordedVoice v;
        std::string error;
        if (! signals::renderRecordedVoice (c.spec, v, error))
        {
            ADD_FAILURE() << c.label << ": " << error;
            continue;
        }
        const auto a = analyseTake (v.samples.data(), (int64_t) v.samples.size(), v.rate, AnalysisParams {}, {});
        if (a == nullptr)
        {
            ADD_FAILURE() << c.label << ": no analysis";
            continue;
        }
        const auto s = score (v, *a, c.label);
        if (show)
            std::printf ("%-40s %s\n", c.label.c_str(), summary (s).c_str());
        all.add (s);
    }
    return all;
}
} // namespace

// The fixture itself: a played note sounds at its pitch (detune included) from about its onset.
TEST (RecordedVoice, rendersThePlayedNotesAtTheirPitch)
{
    TESSIVO_SKIP_WITHOUT_RECORDED_VOICE();
    for (const int program : { signals::gmVoiceOohs, signals::gmChoirAahs })
        for (const double rate : { 44100.0, 48000.0 })
        {
            signals::RecordedVoiceSpec spec;
            spec.program = program;
            spec.sampleRate = rate;
            spec.notes = { { 0.2, 0.8, 57, 0.0 }, { 0.8, 1.4, 62, 30.0 }, { 1.6, 2.1, 67, -25.0 } };
            signals::RecordedVoice v;
            std::string error;
            ASSERT_TRUE (signals::renderRecordedVoice (spec, v, error)) << error;
            ASSERT_EQ (v.rate, rate);
            ASSERT_EQ (v.truth.size(), 3u);
            EXPECT_NEAR (v.truth[1].midi, 62.3, 0.45) << "the sampled key's own tuning stays small";
            float peak = 0.0f;
            for (float x : v.samples)
                peak = std::max (peak, std::abs (x));
            EXPECT_NEAR (20.0 * std::log10 (peak), -6.0, 0.01);
            EXPECT_LT (signals::rms (v.samples.data(), (int) (0.15 * rate)), 1.0e-4) << "silent before the first note";
            // The solo voice reaches its pitch within its attack; the choir's spread voices take
            // longer, so it is measured over the middle of each note.
            const bool solo = program == signals::gmVoiceOohs;
            for (size_t i = 0; i < v.truth.size(); ++i)
            {
                const auto& n = v.truth[i];
                std::vector<double> pitches;
                for (double t = n.startSeconds + (solo ? 0.12 : 0.25); t < n.endSeconds - 0.05; t += 0.01)
                {
                    const int length = (int) (0.04 * rate);
                    const double hz = signals::estimatePitch (v.samples.data() + (int) (t * rate) - length / 2, length,
                                                              rate, 70.0, 1200.0);
                    if (hz > 0.0)
                        pitches.push_back (signals::hzToMidi (hz));
                }
                ASSERT_GT (pitches.size(), 10u) << program << " at " << rate << ", note " << i;
                EXPECT_NEAR (signals::median (pitches), n.midi, 0.15) << program << " at " << rate << ", note " << i;
            }
            const auto arrivals = signals::pitchArrivals (v);
            for (size_t i = 0; solo && i < arrivals.size(); ++i)
            {
                EXPECT_GE (arrivals[i], v.truth[i].startSeconds) << rate << ", note " << i;
                EXPECT_LT (arrivals[i], v.truth[i].startSeconds + 0.12) << rate << ", note " << i;
            }
        }
}

// A recorded solo voice across three ranges, legato and with breaths, in tune and detuned, dry and
// with reverb, at 44.1 and 48 kHz.
TEST (RecordedVoice, soloVoiceNotesAreFoundWhole)
{
    TESSIVO_SKIP_WITHOUT_RECORDED_VOICE();
    const auto s = analyseCases (signals::gmVoiceOohs);
    std::printf ("solo voice: %s\n", summary (s).c_str());
    EXPECT_GE (s.f(), 0.95) << summary (s) << s.detail;
    EXPECT_LE (s.split, (int) std::floor (0.05 * s.truth)) << summary (s) << s.detail;
    EXPECT_LE (s.octave, s.truth / 100) << summary (s) << s.detail;
    // The analysis starts a note between the played onset and the tracker's arrival at the
    // pitch (the attack of a recorded voice takes 20-60 ms): never much after the arrival.
    EXPECT_LE (std::abs (percentile (s.onsetLag, 0.5)), 0.03) << summary (s);
    EXPECT_LE (percentile (s.onsetLag, 0.9), 0.03) << summary (s);
}

// A recorded unison choir: several voices on one melody, with their spread and vibrato.
TEST (RecordedVoice, unisonChoirNotesAreFound)
{
    TESSIVO_SKIP_WITHOUT_RECORDED_VOICE();
    const auto s = analyseCases (signals::gmChoirAahs);
    std::printf ("unison choir: %s\n", summary (s).c_str());
    EXPECT_GE (s.f(), 0.60) << summary (s) << s.detail;
    EXPECT_LE (s.split, (int) std::floor (0.05 * s.truth)) << summary (s) << s.detail;
    EXPECT_LE (s.octave, s.truth / 50) << summary (s) << s.detail;
    EXPECT_LE (percentile (s.onsetLag, 0.9), 0.03) << summary (s);
}
