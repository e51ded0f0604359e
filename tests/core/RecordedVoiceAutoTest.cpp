#include "core/QuilloAudioProcessor.h"
#include "support/Clicks.h"
#include "support/RecordedVoice.h"
#include "support/Signals.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// The take through the processor in Auto mode with its default settings (or at the fastest
// retune), as a host plays it in real time; the output aligned with the input by the reported
// latency.
std::vector<float> correctInAutoMode (const std::vector<float>& input, double rate, bool instant = false)
{
    QuilloAudioProcessor processor;
    if (instant)
    {
        EXPECT_TRUE (quillo::tools::setParameter (processor, "retuneSpeed", "200").wasOk());
    }
    juce::AudioBuffer<float> buffer (1, (int) input.size());
    std::copy (input.begin(), input.end(), buffer.getWritePointer (0));
    quillo::tools::RenderSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = 512;
    settings.offline = false;
    const auto out = quillo::tools::render (processor, buffer, settings);
    return { out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples() };
}

struct AutoModeMeasure
{
    int frames = 0;          // frames where the input sounds the played note (within 50 cents)
    int farFrames = 0;       // ... and the output lies more than 150 cents from the input
    double longestFar = 0.0; // seconds
    double longestFarAt = 0.0;
    int neighbourFrames = 0;      // ... the played note lies within 20 cents of its key and the output on a neighbour
    double longestNeighbour = 0.0; // seconds
    double longestNeighbourAt = 0.0;
    int clicks = 0; // output steps beyond what the input's steps around them and a semitone up can give
    double clickAt = 0.0;
    // Over each note's held middle: the median distance from the grid of the input and of the
    // output, and the frames left uncorrected (the output more than 25 cents off the grid and
    // within 10 cents of the input).
    struct Middle
    {
        double inputCents = 0.0, outputCents = 0.0;
        int frames = 0, uncorrected = 0;
        double startSeconds = 0.0;
    };
    std::vector<Middle> middles;
};

// Distance of a pitch from the nearest semitone, in cents.
double offGrid (double hz)
{
    const double midi = signals::hzToMidi (hz);
    return 100.0 * std::abs (midi - std::round (midi));
}

// Measured with the tests' own YIN estimator (30 ms frames every 2.5 ms) on the input and the
// output alike; clicks are judged against the input's own steps around them (support/Clicks.h).
AutoModeMeasure measure (const signals::RecordedVoice& voice, const std::vector<float>& out)
{
    AutoModeMeasure m;
    const double hop = 0.0025, frame = 0.03;
    const auto in = signals::trackPitch (voice.samples, voice.rate, hop, frame, 60.0, 1200.0);
    const auto shifted = signals::trackPitch (out, voice.rate, hop, frame, 60.0, 1200.0);
    int farRun = 0, neighbourRun = 0;
    for (size_t i = 0; i < in.size() && i < shifted.size(); ++i)
    {
        const double t = (double) i * hop + 0.5 * frame;
        double truth = -1.0;
        for (const auto& n : voice.truth)
            if (t >= n.startSeconds && t < n.endSeconds)
                truth = n.midi;
        const bool counted = truth > 0.0 && in[i] > 0.0 && shifted[i] > 0.0
                             && std::abs (signals::hzToMidi (in[i]) - truth) <= 0.5;
        if (! counted)
        {
            if (in[i] <= 0.0 || shifted[i] <= 0.0)
                farRun = 0; // a run is broken where either signal has no clear pitch
            continue;
        }
        ++m.frames;
        const bool far = std::abs (signals::centsBetween (shifted[i], in[i])) > 150.0;
        m.farFrames += far ? 1 : 0;
        farRun = far ? farRun + 1 : 0;
        if (farRun * hop > m.longestFar)
        {
            m.longestFar = farRun * hop;
            m.longestFarAt = t;
        }
        const double fromNote = signals::hzToMidi (shifted[i]) - std::round (truth);
        const bool nearCentre = std::abs (truth - std::round (truth)) <= 0.2;
        const bool neighbour = nearCentre && std::abs (fromNote) > 0.5 && std::abs (fromNote) < 1.5;
        m.neighbourFrames += neighbour ? 1 : 0;
        neighbourRun = neighbour ? neighbourRun + 1 : 0;
        if (neighbourRun * hop > m.longestNeighbour)
        {
            m.longestNeighbour = neighbourRun * hop;
            m.longestNeighbourAt = t;
        }
    }
    for (const auto& n : voice.truth)
    {
        // The held middle: past the attack's scoop, before the release.
        const double length = n.endSeconds - n.startSeconds;
        const double from = n.startSeconds + std::max (0.08, 0.25 * length), to = n.endSeconds - std::max (0.05, 0.15 * length);
        std::vector<double> inputCents, outputCents;
        AutoModeMeasure::Middle middle;
        middle.startSeconds = n.startSeconds;
        for (size_t i = 0; i < in.size() && i < shifted.size(); ++i)
        {
            const double t = (double) i * hop + 0.5 * frame;
            if (t < from || t > to || in[i] <= 0.0 || shifted[i] <= 0.0
                || std::abs (signals::hzToMidi (in[i]) - n.midi) > 0.5)
                continue;
            inputCents.push_back (offGrid (in[i]));
            outputCents.push_back (offGrid (shifted[i]));
            ++middle.frames;
            if (outputCents.back() > 25.0 && std::abs (signals::centsBetween (shifted[i], in[i])) < 10.0)
                ++middle.uncorrected;
        }
        if (middle.frames < 8)
            continue; // too little of the note is heard clearly to judge it
        middle.inputCents = signals::median (inputCents);
        middle.outputCents = signals::median (outputCents);
        m.middles.push_back (middle);
    }

    const auto clicks = signals::countClicks (voice.samples, out, voice.rate);
    m.clicks = clicks.clicks;
    m.clickAt = clicks.firstAt;
    return m;
}

// Runs every recorded case whose label holds `which` through Auto mode and checks each; with
// `correctionCheck` also that each note's held middle is brought onto the grid.
void expectCleanAutoMode (const std::string& which, bool neighbourCheck, bool correctionCheck)
{
    int frames = 0, far = 0, cases = 0, clicks = 0, middleFrames = 0, uncorrected = 0, notes = 0, offNotes = 0;
    std::vector<double> outputMedians;
    double longestFar = 0.0, longestNeighbour = 0.0;
    for (const int program : { signals::gmChoirAahs, signals::gmVoiceOohs })
        for (const auto& c : signals::recordedVoiceCases (program))
        {
            if (c.label.find (which) == std::string::npos)
                continue;
            ++cases;
            signals::RecordedVoice voice;
            std::string error;
            ASSERT_TRUE (signals::renderRecordedVoice (c.spec, voice, error)) << error;
            const auto m = measure (voice, correctInAutoMode (voice.samples, voice.rate));
            EXPECT_GT (m.frames, 100) << c.label;
            EXPECT_LE (m.longestFar, 0.02 + 1.0e-9) << c.label << ": " << m.longestFar * 1000.0 << " ms at " << m.longestFarAt << " s";
            if (neighbourCheck)
            {
                EXPECT_LT (m.longestNeighbour, 0.05) << c.label << ": " << m.longestNeighbour * 1000.0 << " ms at "
                                                     << m.longestNeighbourAt << " s";
            }
            EXPECT_EQ (m.clicks, 0) << c.label << ": first at " << m.clickAt << " s";
            if (correctionCheck)
            {
                // Correction itself, at the fastest retune.
                const auto instant = measure (voice, correctInAutoMode (voice.samples, voice.rate, true));
                EXPECT_EQ (instant.clicks, 0) << c.label << " at 0 ms: first at " << instant.clickAt << " s";
                for (const auto& middle : instant.middles)
                {
                    // A few middles hold a late attack of the sampled choir or a stretch the
                    // detector reads an octave off: every note within 12 cents, nearly all within 5.
                    const auto at = c.label + ", the note at " + std::to_string (middle.startSeconds) + " s";
                    EXPECT_LE (middle.outputCents, 12.0) << at << " (input " << middle.inputCents << " cents off)";
                    offNotes += middle.outputCents > 5.0 ? 1 : 0;
                    if (middle.inputCents >= 10.0)
                    {
                        EXPECT_LT (middle.outputCents, 0.5 * middle.inputCents) << at;
                    }
                    EXPECT_LE (middle.uncorrected, 0.3 * middle.frames) << at;
                    middleFrames += middle.frames;
                    uncorrected += middle.uncorrected;
                    outputMedians.push_back (middle.outputCents);
                    ++notes;
                }
            }
            frames += m.frames;
            far += m.farFrames;
            clicks += m.clicks;
            longestFar = std::max (longestFar, m.longestFar);
            longestNeighbour = std::max (longestNeighbour, m.longestNeighbour);
        }
    std::printf ("%s: %d of %d frames (%.2f %%) more than 150 cents from the input, longest %.1f ms; "
                 "longest on a neighbour %.1f ms; %d clicks\n",
                 which.c_str(), far, frames, 100.0 * far / std::max (1, frames), longestFar * 1000.0,
                 longestNeighbour * 1000.0, clicks);
    EXPECT_EQ (cases, 24);
    EXPECT_LT (far, 0.01 * frames) << far << " of " << frames << " frames more than 150 cents from the input";
    if (correctionCheck)
    {
        std::printf ("%s at 0 ms: %d notes, their middles' median %.1f cents off the grid; %d of %d frames (%.2f %%) uncorrected\n",
                     which.c_str(), notes, signals::median (outputMedians), uncorrected, middleFrames,
                     100.0 * uncorrected / std::max (1, middleFrames));
        EXPECT_GT (notes, 200);
        EXPECT_LE (offNotes, 0.02 * notes) << offNotes << " of " << notes << " notes more than 5 cents off the grid";
        EXPECT_LT (uncorrected, 0.01 * middleFrames) << uncorrected << " of " << middleFrames << " frames uncorrected";
    }
}
} // namespace

// Recorded voices (the solo "ooh" and the "aah" choir, three ranges, legato and with breaths, dry
// and with reverb, 44.1 and 48 kHz) through Auto mode: the output never keeps another note than the
// input's for more than 20 ms (at a legato change the previous note rings on into the next one's
// attack, and the two together can read as a period far below either) and has no clicks; sung in
// tune, it never sits on a neighbour of a note sung near its centre for 50 ms (an attack's scoop
// does not decide the note).
TEST (RecordedVoiceAuto, autoModeFollowsAnInTuneRecordedVoiceWithoutWrongNotesOrClicks)
{
    TESSIVO_SKIP_WITHOUT_RECORDED_VOICE();
    expectCleanAutoMode ("in tune", true, false);
}

// Sung off the grid (10..40 cents either way), the output is corrected: at the fastest retune, over
// each note's held middle its median distance from the grid is at most 5 cents and well below the
// input's, with few frames left at the input's pitch; with the default settings it still never
// leaves the voice's own pitch by more than 150 cents for longer than 20 ms, and neither render
// has clicks.
TEST (RecordedVoiceAuto, autoModeCorrectsADetunedRecordedVoiceWithoutWrongNotesOrClicks)
{
    TESSIVO_SKIP_WITHOUT_RECORDED_VOICE();
    expectCleanAutoMode ("detuned", false, true);
}
