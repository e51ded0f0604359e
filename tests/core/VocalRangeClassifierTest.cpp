/*
 * Feeds the voice-range classifier hand-made pitch frames, then the detector's results on
 * generated singing, and checks which type it settles on: 0 low, 1 general, 2 soprano. Learned
 * frequencies go into a ring of 256; once 40 are in, each learned frame votes, and an unbroken run
 * of votes for another type moves the classifier there, 60 for the low type and 12 for the way
 * back. A quicker way back counts strong pitches outside the narrow range. In the singing tests
 * the type found also sets the detector's range, so each steers the other.
 */
#include "core/dsp/VocalRangeClassifier.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
PitchDetector::Result voicedFrame (float hz, float clarity = 0.9f)
{
    PitchDetector::Result r;
    r.hz = hz;
    r.clarity = clarity;
    r.voiced = true;
    r.analysed = true;
    return r;
}

const PitchDetector::OutOfRange none {};

// Feeds `frames` voiced frames cycling through the given pitches.
void learn (VocalRangeClassifier& c, std::initializer_list<float> pitches, int frames)
{
    // The inner test can end a round partway: 58 frames of three pitches are 19 rounds and one
    // frame more. The list must not be empty, as i moves on only inside the inner loop.
    int i = 0;
    while (i < frames)
        for (float hz : pitches)
            if (i++ < frames)
                c.update (voicedFrame (hz), none);
}

int status (const VocalRangeClassifier& c)
{
    return ! c.hasData ? 0 : (c.settled ? 2 : 1);
}
} // namespace

TEST (VocalRangeClassifier, resetGivesTheGeneralTypeWithNoData)
{
    VocalRangeClassifier c;
    // 150 frames are enough to move to the low type, which happens at the 99th, so reset has a
    // changed type, ring and flags to undo.
    learn (c, { 100.0f, 110.0f, 120.0f }, 150);
    c.reset();
    EXPECT_EQ (c.type, 1);
    EXPECT_EQ (c.candidate, 1);
    EXPECT_EQ (c.count, 0);
    EXPECT_EQ (c.writeIndex, 0);
    EXPECT_FALSE (c.hasData);
    EXPECT_FALSE (c.settled);
    EXPECT_EQ (status (c), 0);
}

TEST (VocalRangeClassifier, lowVoiceMovesToTheLowTypeAfterSixtyAgreeingFrames)
{
    VocalRangeClassifier c;
    // 39 learned frequencies never decide; the 40th starts the agreement count.
    learn (c, { 100.0f, 110.0f, 130.0f }, 39);
    EXPECT_EQ (status (c), 1);
    EXPECT_EQ (c.agreeCount, 0);
    learn (c, { 100.0f }, 1);
    EXPECT_EQ (c.candidate, 0);
    EXPECT_EQ (c.agreeCount, 1);
    // The 40th frame was the first vote, so 58 more make 59, one short of the change; the frame
    // after them is the 99th in all. The count returns to 0 with the move.
    learn (c, { 100.0f, 110.0f, 130.0f }, 58);
    EXPECT_EQ (c.type, 1);
    EXPECT_EQ (c.agreeCount, 59);
    learn (c, { 110.0f }, 1);
    EXPECT_EQ (c.type, 0);
    EXPECT_TRUE (c.settled);
    EXPECT_EQ (c.agreeCount, 0);
    EXPECT_EQ (status (c), 2);
}

TEST (VocalRangeClassifier, thresholdsHaveHysteresis)
{
    // The limits depend on the type already held. A median of 170 does not enter the low type, yet
    // one of 180 does not leave it; likewise 240 does not enter soprano, yet 230 stays there. This
    // keeps a voice near a limit from switching back and forth.
    struct Row
    {
        const char* name;
        int startType;
        std::initializer_list<float> pitches;
        int expectedDecision; // type the statistics point to
    };
    // Rows start from a classifier moved to the start type by a clear voice, then
    // fill the ring with the voice under test.
    const Row rows[] = {
        { "enters low below 160/150/350", 1, { 140.0f, 145.0f, 155.0f }, 0 },
        { "does not enter low at a median of 170", 1, { 165.0f, 170.0f, 175.0f }, 1 },
        { "stays low at a median of 180", 0, { 175.0f, 180.0f, 183.0f }, 0 },
        { "leaves low at a median of 200", 0, { 195.0f, 200.0f, 205.0f }, 1 },
        { "stays low with a p90 of 400", 0, { 120.0f, 130.0f, 140.0f, 150.0f, 160.0f, 165.0f, 170.0f, 175.0f, 178.0f, 400.0f }, 0 },
        { "enters soprano above 250/170", 1, { 260.0f, 300.0f, 400.0f }, 2 },
        { "does not enter soprano at a median of 240", 1, { 200.0f, 240.0f, 300.0f }, 1 },
        { "stays soprano at a median of 230", 2, { 200.0f, 230.0f, 300.0f }, 2 },
        { "leaves soprano with a p10 of 140", 2, { 140.0f, 300.0f, 400.0f }, 1 },
    };
    for (const auto& row : rows)
    {
        VocalRangeClassifier c;
        if (row.startType == 0)
            learn (c, { 110.0f }, 120);
        else if (row.startType == 2)
            learn (c, { 400.0f }, 120);
        ASSERT_EQ (c.type, row.startType) << row.name;
        // Fill the whole ring with the voice under test, then watch one more frame.
        learn (c, row.pitches, 256);
        // The 256 frames may already have moved the type. The expected type is then the current
        // one, and a further frame must leave no votes pending.
        const int typeBefore = c.type;
        const int agreeBefore = c.agreeCount;
        const float last = *row.pitches.begin();
        c.update (voicedFrame (last), none);
        if (row.expectedDecision == typeBefore)
            EXPECT_EQ (c.agreeCount, 0) << row.name;
        else
        {
            EXPECT_EQ (c.candidate, row.expectedDecision) << row.name;
            EXPECT_TRUE (c.agreeCount == agreeBefore + 1 || c.type == row.expectedDecision) << row.name;
        }
    }
}

TEST (VocalRangeClassifier, leavingForTheGeneralTypeTakesTwelveFrames)
{
    VocalRangeClassifier c;
    learn (c, { 110.0f }, 120);
    ASSERT_EQ (c.type, 0);
    // A wide voice: the decision is 1; the ring has to turn over first.
    int frames = 0;
    const float wide[] = { 150.0f, 300.0f, 450.0f };
    // The cap ends the loop if the type does not change, and the check after it then fails instead
    // of the test hanging.
    while (c.type == 0 && frames < 1000)
    {
        c.update (voicedFrame (wide[frames % 3]), none);
        ++frames;
    }
    EXPECT_EQ (c.type, 1);
    EXPECT_EQ (c.agreeCount, 0);
    // The decisions started once the median rose; the last 12 agreed.
    EXPECT_GT (frames, 12);
}

TEST (VocalRangeClassifier, frameOutsideTheDecidedRangeVotesGeneral)
{
    // On the way to the low type, a frame above 500 Hz votes for the general type,
    // which is the current one: the agreement starts again.
    VocalRangeClassifier c;
    // Votes start at the 40th frame, so 50 frames give 50 - 39 = 11.
    learn (c, { 100.0f, 110.0f, 120.0f }, 50);
    ASSERT_EQ (c.candidate, 0);
    ASSERT_EQ (c.agreeCount, 11);
    c.update (voicedFrame (600.0f), none);
    EXPECT_EQ (c.agreeCount, 0);
    EXPECT_EQ (c.type, 1);

    // In the soprano type, statistics that stay high but a frame at 125 Hz vote general.
    VocalRangeClassifier s;
    learn (s, { 400.0f }, 120);
    ASSERT_EQ (s.type, 2);
    // One frame after 120 at 400 Hz cannot move the median, so the vote for the general type must
    // come from the frame's own pitch.
    s.update (voicedFrame (125.0f), none);
    EXPECT_EQ (s.candidate, 1);
    EXPECT_EQ (s.agreeCount, 1);
}

TEST (VocalRangeClassifier, onlyConfidentVoicedFramesInRangeAreLearned)
{
    struct Row
    {
        const char* name;
        PitchDetector::Result frame;
        bool learned;
    };
    auto unvoiced = voicedFrame (200.0f);
    unvoiced.voiced = false;
    // The limits belong to the accepted range: 0.65, 65 Hz and 1400 Hz are learned, while 0.649,
    // 64.9 Hz and 1400.5 Hz are not.
    const Row rows[] = {
        { "confident", voicedFrame (200.0f, 0.65f), true },
        { "clarity below 0.65", voicedFrame (200.0f, 0.649f), false },
        { "unvoiced", unvoiced, false },
        { "below 65 Hz", voicedFrame (64.9f), false },
        { "65 Hz", voicedFrame (65.0f), true },
        { "1400 Hz", voicedFrame (1400.0f), true },
        { "above 1400 Hz", voicedFrame (1400.5f), false },
    };
    for (const auto& row : rows)
    {
        VocalRangeClassifier c;
        c.update (row.frame, none);
        EXPECT_EQ (c.count, row.learned ? 1 : 0) << row.name;
        EXPECT_EQ (c.hasData, row.learned) << row.name;
    }
}

TEST (VocalRangeClassifier, ringKeepsTheNewest256)
{
    VocalRangeClassifier c;
    // 256 frames fill the ring and bring the write position back to 0. Ten more overwrite slots 0
    // to 9, so slot 10 still holds the oldest 300 Hz while the count stays at 256.
    learn (c, { 300.0f }, 256);
    EXPECT_EQ (c.count, 256);
    EXPECT_EQ (c.writeIndex, 0);
    learn (c, { 310.0f }, 10);
    EXPECT_EQ (c.count, 256);
    EXPECT_EQ (c.writeIndex, 10);
    EXPECT_EQ (c.pitches[9], 310.0f);
    EXPECT_EQ (c.pitches[10], 300.0f);
    EXPECT_TRUE (c.settled);
}

TEST (VocalRangeClassifier, strongPitchesOutsideANarrowRangeFallBack)
{
    struct Row
    {
        const char* name;
        int startType;
        float hz;
        float clarity;
        bool useCandidate; // report it as the detector's out-of-range candidate
        // Relative step between frames, up after odd frames and down after even ones: 0.07 takes
        // 700 Hz to 749, then to 696.6. Such jumps must not add up to a fall-back.
        float driftPerFrame;
        int framesToFallBack; // 0: never within 40 frames
    };
    const Row rows[] = {
        { "confident 700 Hz in the low type", 0, 700.0f, 0.85f, false, 0.0f, 8 },
        { "less sure 700 Hz in the low type", 0, 700.0f, 0.6f, false, 0.0f, 16 },
        { "candidate below the soprano range", 2, 95.0f, 0.9f, true, 0.0f, 8 },
        { "weak candidate below the soprano range", 2, 95.0f, 0.5f, true, 0.0f, 16 },
        { "pitch jumping by 7 %", 0, 700.0f, 0.9f, false, 0.07f, 0 },
        { "general type never falls back", 1, 1500.0f, 0.95f, false, 0.0f, 0 },
    };
    for (const auto& row : rows)
    {
        VocalRangeClassifier c;
        if (row.startType == 0)
            learn (c, { 110.0f }, 120);
        else if (row.startType == 2)
            learn (c, { 400.0f }, 120);
        ASSERT_EQ (c.type, row.startType) << row.name;
        int fellBackAt = 0;
        float hz = row.hz;
        for (int i = 1; i <= 40 && fellBackAt == 0; ++i)
        {
            PitchDetector::Result frame;
            PitchDetector::OutOfRange outside;
            if (row.useCandidate)
            {
                outside.hz = hz;
                outside.clarity = row.clarity;
            }
            else
                frame = voicedFrame (hz, row.clarity);
            // Pitch and clarity are left in the frame, so the low-type rows show that the
            // fall-back reads them from an unvoiced result too.
            frame.voiced = frame.voiced && row.startType != 0; // out of the low range: unvoiced
            c.update (frame, outside);
            if (c.type != row.startType)
                fellBackAt = i;
            hz *= 1.0f + (i % 2 == 1 ? row.driftPerFrame : -row.driftPerFrame);
        }
        EXPECT_EQ (fellBackAt, row.framesToFallBack) << row.name;
        if (fellBackAt > 0)
        {
            EXPECT_EQ (c.type, 1) << row.name;
            EXPECT_EQ (c.count, 0) << row.name; // the ring is emptied
            // hasData stays true with an empty ring, so it cannot be worked out from count.
            EXPECT_TRUE (c.hasData);
            EXPECT_TRUE (c.settled) << row.name; // a fall-back keeps the settled state
        }
    }
}

// ---------------------------------------------------------------------------------------------
// With the detector on generated singing, applying the type at each hop as the processor does.

namespace
{
struct Run
{
    int finalType = 1;
    // classify sets this to 0 when the type did not change at all, as frames count from 1.
    int framesToFinal = -1; // first frame from which the type stayed final
    int firstChange = -1;   // frame of the first change of type
    int firstNewType = -1;
    int voicedAtEnd = 0;
};

// Drives detector and classifier together, hop by hop. c may come in with a type already learned,
// and the detector starts in that range.
Run classify (const std::vector<float>& audio, double rate, VocalRangeClassifier& c)
{
    PitchDetector d;
    auto config = d.getConfig();
    config.maxHz = 1400.0f;
    d.setConfig (config);
    d.prepare (rate, 512);
    d.rangeType = c.type;
    d.setVoiceRange();
    Run run;
    int frame = 0, lastChange = 0, lastType = c.type;
    std::vector<bool> voiced;
    for (size_t pos = 0; pos + (size_t) d.hop() <= audio.size(); pos += (size_t) d.hop())
    {
        d.process (audio.data() + pos, d.hop());
        // Frames count results, not hops, so a hop without a new result is passed over. The flag
        // is cleared by hand so that one result is counted once.
        if (! d.newResult)
            continue;
        d.newResult = false;
        c.update (d.result(), d.outOfRange());
        ++frame;
        if (c.type != lastType)
        {
            lastType = c.type;
            lastChange = frame;
            if (run.firstChange < 0)
            {
                run.firstChange = frame;
                run.firstNewType = c.type;
            }
        }
        // Setting rangeType is followed by setVoiceRange here as at the start, and since this
        // comes after the update, a new range first counts for the next hop.
        if (d.rangeType != c.type)
        {
            d.rangeType = c.type;
            d.setVoiceRange();
        }
        voiced.push_back (d.result().voiced);
    }
    run.finalType = c.type;
    run.framesToFinal = lastChange;
    // Looks at the last 50 results, or at all of them when there are fewer; the test on the size
    // keeps the unsigned subtraction from wrapping.
    for (size_t i = voiced.size() > 50 ? voiced.size() - 50 : 0; i < voiced.size(); ++i)
        run.voicedAtEnd += voiced[i] ? 1 : 0;
    return run;
}

std::vector<float> singing (double rate, std::vector<double> notes, double formantScale)
{
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.vibratoCents = 25.0;
    spec.jitterCents = 4.0;
    spec.breathLevel = 0.04;
    spec.formantScale = formantScale;
    double t = 0.0;
    for (double n : notes)
    {
        spec.notes.push_back ({ t, t + 0.5, n });
        t += 0.5;
    }
    auto v = signals::makeVoice (spec).samples;
    v.resize (v.size() - (size_t) (0.05 * rate)); // end on the sung part
    return v;
}
} // namespace

TEST (VocalRangeClassifier, learnsTheRangeOfGeneratedSinging)
{
    struct Row
    {
        const char* name;
        std::vector<double> notes;
        double formantScale;
        int type;
    };
    const Row rows[] = {
        { "low male", { 43.2, 45.6, 47.1, 48.9, 45.0, 43.8 }, 0.9, 0 },
        { "tenor", { 52.3, 55.2, 57.4, 59.1, 56.6, 53.5 }, 1.0, 1 },
        { "soprano", { 69.4, 72.8, 76.1, 79.3, 74.6, 71.2 }, 1.15, 2 },
    };
    for (const auto& row : rows)
    {
        VocalRangeClassifier c;
        const auto run = classify (singing (44100.0, row.notes, row.formantScale), 44100.0, c);
        EXPECT_EQ (run.finalType, row.type) << row.name;
        EXPECT_TRUE (c.settled) << row.name;
        EXPECT_GT (run.voicedAtEnd, 45) << row.name; // still tracked in the learned range
        // The general type is the starting point and need not be left, so framesToFinal says
        // nothing there.
        if (row.type != 1)
        {
            EXPECT_GE (run.framesToFinal, 100) << row.name; // 40 learned, then 60 agreeing
        }
    }
}

TEST (VocalRangeClassifier, voiceBelowTheSopranoRangeFallsBackThroughTheOutOfRangeCandidate)
{
    VocalRangeClassifier c;
    // Hand-made frames teach the soprano type first, and the same classifier then goes into the
    // singing run with it.
    learn (c, { 400.0f }, 120);
    ASSERT_EQ (c.type, 2);
    const auto run = classify (singing (44100.0, { 43.5, 44.0, 43.0 }, 0.9), 44100.0, c);
    // Eight confident out-of-range frames bring the general type back at once...
    EXPECT_EQ (run.firstNewType, 1);
    EXPECT_LE (run.firstChange, 12);
    // ...after which the low voice is learned like any other.
    EXPECT_EQ (run.finalType, 0);
    EXPECT_GT (run.voicedAtEnd, 45);
}
