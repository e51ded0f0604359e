#include "manual/analysis/Analysis.h"
#include "support/RecordedVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace quillo::manual;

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
