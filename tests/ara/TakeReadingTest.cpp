/*
 * Follows a source's samples from the host into a take. Some tests call
 * DocumentController::buildTake directly with a reader, to see its blocks, its progress, the
 * sources it refuses and a failed allocation. The others tick the simulated host, so that the
 * controller's timer starts the reading and hands the take to the modifications' sessions. The
 * host's read log is the main evidence: its length shows whether anything was read again, and its
 * positions show where a read began.
 */
#include "SimulatedHost.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace arahost;

namespace
{
std::vector<std::vector<float>> stereoVowel (double seconds, double rate)
{
    // Both channels hold the same signal. The length given to addSource has to match it, as the
    // host copies from these vectors without checking their size: 10 s at 48000 Hz is 480000
    // samples.
    auto voice = signals::makeSteadyVowel (220.0, seconds, rate);
    return { voice.samples, voice.samples };
}

const ARAAudioSourceProperties& headerOf (ARAAudioSource* source)
{
    return source->getProperties();
}

// What the process has mapped now.
size_t currentAddressSpaceBytes()
{
    // The first field of statm is the total mapped size in pages. If it cannot be read the result
    // is 0.
    size_t pages = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose (f);
    }
    return pages * (size_t) sysconf (_SC_PAGESIZE);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Both sanitizers map huge shadow regions, which a cap on the address space would break.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
} // namespace

TEST (AraTakeReading, tenSecondStereoSourceIsReadInEightBlocksWithProgressInTwoBands)
{
    SimulatedHost host;
    const double rate = 48000.0;
    auto* source = host.addSource ("take-7", rate, 2, 480000, stereoVowel (10.0, rate));
    host.enableAccess (source, true);

    // No tick or message loop runs in this test, so the log holds only the reads made by this call
    // of buildTake.
    ARAAudioSourceReader reader (source);
    std::vector<float> progress;
    const auto take = DocumentController::buildTake (reader, headerOf (source), [&] (float p) {
        progress.push_back (p);
        return true;
    });

    const auto reads = host.hostSource (source).readLog();
    ASSERT_EQ (reads.size(), 8u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (reads[i], std::make_pair ((int64_t) i * 65536, (int64_t) 65536));
    // Seven full blocks end at 7 * 65536 = 458752, which leaves 21248 of the 480000 samples for
    // the last one.
    EXPECT_EQ (reads[7], std::make_pair ((int64_t) 458752, (int64_t) 21248));

    ASSERT_GE (progress.size(), 9u);
    EXPECT_EQ (progress.front(), 0.0f);
    // Reading takes the band below 0.3 and the analysis the rest. The first eight values, as many
    // as there are blocks, stay under 0.3, the ninth reaches it and the last is 1. The small
    // tolerances only allow for float rounding.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_LT (progress[i], 0.3f);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE (progress[i], progress[i - 1] - 1.0e-6f);
    EXPECT_GE (progress[8], 0.3f - 1.0e-6f);
    EXPECT_NEAR (progress.back(), 1.0f, 1.0e-4f);

    ASSERT_NE (take, nullptr);
    ASSERT_NE (take->audio, nullptr);
    ASSERT_NE (take->analysis, nullptr);
    EXPECT_EQ (take->audio->takeId, "take-7");
    EXPECT_EQ (take->audio->name, "take-7");
    EXPECT_EQ (take->audio->file, juce::File());
    EXPECT_EQ (take->audio->numChannels, 2);
    EXPECT_EQ (take->audio->numSamples, 480000);
    EXPECT_EQ (take->audio->sampleRate, rate);
    EXPECT_EQ (take->audio->fingerprint, quillo::manual::audioFingerprint (take->audio->audio));
    // Sample 300000 lies in the fifth block, which starts at 262144, and in the second channel, so
    // this also checks the offsets at which blocks are stored.
    EXPECT_EQ (take->audio->audio.getSample (1, 300000), host.hostSource (source).samples[1][300000]);
    EXPECT_FALSE (take->analysis->notes.empty());
}

TEST (AraTakeReading, sourcesTheTakeCannotHoldGiveNoAudio)
{
    struct Row
    {
        const char* what;
        double rate;
        int channels;
        int64_t length;
        bool accepted;
    };
    // The limit is on duration, so a rate of 1000 Hz tests it with little memory: 1800000 samples
    // are exactly 1800 s, and one more is too many.
    const Row rows[] = {
        { "exactly 1,800 s", 1000.0, 1, 1800000, true },
        { "one sample over 1,800 s", 1000.0, 1, 1800001, false },
        { "three channels", 48000.0, 3, 48000, false },
        { "empty", 48000.0, 1, 0, false },
        { "no rate", 0.0, 1, 1000, false },
    };
    for (const auto& row : rows)
    {
        SimulatedHost host;
        auto* source = host.addSource ("s", row.rate, row.channels, row.length);
        host.enableAccess (source, true);
        ARAAudioSourceReader reader (source);
        const auto take = DocumentController::buildTake (reader, headerOf (source), [] (float) { return true; });
        ASSERT_NE (take, nullptr) << row.what;
        EXPECT_EQ (take->audio != nullptr, row.accepted) << row.what;
        // A refused source is not read at all: its properties are enough to decide. The empty
        // error below tells this case apart from a failed allocation.
        EXPECT_EQ (host.hostSource (source).readLog().empty(), ! row.accepted) << row.what;
        EXPECT_TRUE (take->error.isEmpty()) << row.what;
    }
}

TEST (AraTakeReading, threeChannelSourceCompletesTheHostsProgressAtOnceAndGivesNoTake)
{
    SimulatedHost host;
    auto* source = host.addSource ("s", 48000.0, 3, 48000);
    auto* mod = host.addModification (source, "m");
    host.enableAccess (source, true);
    ASSERT_TRUE (host.tickUntil ([&] {
        const auto states = host.progressStates (source);
        return ! states.empty() && states.back() == ARAAnalysisProgressState::completed;
    }));
    EXPECT_EQ (host.controller().getTake (source), nullptr);
    EXPECT_FALSE (host.controller().isReading (source));
    EXPECT_FALSE (mod->session.hasSource());
    // Even a source that gives no take reports a start before its completion, so the host's
    // progress display has both ends.
    EXPECT_EQ (host.progressStates (source).front(), ARAAnalysisProgressState::started);
}

TEST (AraTakeReading, timerReadsOnceReportsProgressAndSharesTheTakeWithEveryModification)
{
    SimulatedHost host;
    const double rate = 16000.0;
    auto* source = host.addSource ("s", rate, 2, 160000, stereoVowel (10.0, rate));
    auto* early = host.addModification (source, "early");
    host.enableAccess (source, true);
    // Slows each read so that the reading is spread over time instead of ending at once.
    host.hostSource (source).readDelayMs = 5;
    ASSERT_TRUE (host.tickUntil ([&] { return host.controller().getTake (source) != nullptr; }));
    EXPECT_TRUE (early->session.isBusy()) << "a modification added during the read gets the take when it ends";

    // One added after the read gets the same take at once: its session starts preparing it.
    auto* late = host.addModification (source, "late");
    EXPECT_TRUE (late->session.isBusy());
    ASSERT_TRUE (host.tickUntil ([&] { return early->session.hasSource() && late->session.hasSource(); }));
    // All three are the same audio object, not equal copies.
    EXPECT_EQ (early->session.source, late->session.source);
    EXPECT_EQ (early->session.source, host.controller().getTake (source)->audio);

    const auto states = host.progressStates (source);
    ASSERT_GE (states.size(), 2u);
    EXPECT_EQ (states.front(), ARAAnalysisProgressState::started);
    EXPECT_EQ (states.back(), ARAAnalysisProgressState::completed);
    // A single start for two modifications shows that the source was read once for both.
    int started = 0;
    for (auto s : states)
        started += s == ARAAnalysisProgressState::started ? 1 : 0;
    EXPECT_EQ (started, 1);

    // Re-enabling access, or a content update that leaves the signal alone, keeps the take.
    const auto take = host.controller().getTake (source);
    const auto readsBefore = host.hostSource (source).readLog().size();
    host.enableAccess (source, false);
    host.enableAccess (source, true);
    host.controller().updateAudioSourceContent (source, ARAContentUpdateScopes::nothingIsAffected());
    // Gives the timer several chances to begin a read that is not needed.
    for (int i = 0; i < 5; ++i)
        host.tick();
    EXPECT_EQ (host.controller().getTake (source), take);
    EXPECT_EQ (host.hostSource (source).readLog().size(), readsBefore);

    // A changed signal drops the take and reads the source again from the start.
    host.controller().updateAudioSourceContent (source, ARAContentUpdateScopes::samplesAreAffected());
    // Checked before any tick: the take is dropped within the update call itself, and the timer
    // only does the new reading.
    EXPECT_EQ (host.controller().getTake (source), nullptr);
    EXPECT_FALSE (early->session.hasSource()) << "the sessions drop the take until it is read again";
    ASSERT_TRUE (host.tickUntil ([&] { return host.controller().getTake (source) != nullptr; }));
    const auto reads = host.hostSource (source).readLog();
    ASSERT_GT (reads.size(), readsBefore);
    // The log only grows, so the entry at the old size is the first read of the second pass.
    EXPECT_EQ (reads[readsBefore].first, 0);
}

TEST (AraTakeReading, withdrawingSampleAccessMidReadJoinsTheReaderFirstAndReEnablingStartsOver)
{
    SimulatedHost host;
    const double rate = 48000.0;
    auto* source = host.addSource ("s", rate, 1, (int64_t) (rate * 20));
    auto& hs = host.hostSource (source);
    hs.readDelayMs = 20;
    host.enableAccess (source, true);
    // In blocks of 65536, the 960000 samples take 15 reads of at least 20 ms each, so after two of
    // them the reading is still well under way.
    ASSERT_TRUE (host.tickUntil ([&] { return hs.readLog().size() >= 2; }));

    host.enableAccess (source, false);
    // Checked right after the call, without a tick, because the reader has to be joined before
    // enableAccess returns to the host.
    EXPECT_FALSE (host.controller().isReading (source)) << "the reader is gone before access is withdrawn";
    const auto readsAtWithdrawal = hs.readLog().size();
    EXPECT_EQ (host.progressStates (source).back(), ARAAnalysisProgressState::completed);
    // Three times the read delay: a reader that was still alive would have added to the log or
    // been counted as reading without access.
    juce::Thread::sleep (60);
    EXPECT_EQ (hs.readsWhileWithdrawn.load(), 0);
    EXPECT_EQ (hs.readLog().size(), readsAtWithdrawal);
    for (int i = 0; i < 3; ++i)
        host.tick();
    EXPECT_FALSE (host.controller().isReading (source)) << "no read starts without access";

    hs.readDelayMs = 0;
    host.enableAccess (source, true);
    ASSERT_TRUE (host.tickUntil ([&] { return host.controller().getTake (source) != nullptr; }));
    // The first read after the withdrawal begins at 0, so nothing of the abandoned pass is
    // continued.
    EXPECT_EQ (hs.readLog()[readsAtWithdrawal].first, 0);
    EXPECT_EQ (hs.readsWhileWithdrawn.load(), 0);
}

TEST (AraTakeReading, failedHostReadEndsWithoutATakeAndWithoutRetrying)
{
    SimulatedHost host;
    auto* source = host.addSource ("s", 48000.0, 1, 200000);
    host.hostSource (source).failReads = true;
    host.enableAccess (source, true);
    ASSERT_TRUE (host.tickUntil ([&] {
        const auto states = host.progressStates (source);
        return ! states.empty() && states.back() == ARAAnalysisProgressState::completed;
    }));
    EXPECT_EQ (host.controller().getTake (source), nullptr);
    // The host logs reads that it fails, so an unchanged log after the ticks means that no retry
    // was made, although access is still on.
    const auto reads = host.hostSource (source).readLog().size();
    for (int i = 0; i < 5; ++i)
        host.tick();
    EXPECT_EQ (host.hostSource (source).readLog().size(), reads);
}

TEST (AraTakeReading, sourceTooLargeForMemoryGivesATakeWithoutAudioAndAMessage)
{
    if (sanitized)
        GTEST_SKIP() << "sanitizers reserve their own address space";

    // Half an hour of stereo at 384 kHz is about 5.5 GB in one piece; with the address space
    // capped below that the allocation fails as it would on a small machine.
    SimulatedHost host;
    // Exactly 1800 s in two channels, which the limits on duration and channels accept, so only
    // the allocation can fail. No samples are passed, so the host itself holds none.
    auto* source = host.addSource ("huge", 384000.0, 2, (int64_t) 384000 * 1800);
    host.enableAccess (source, true);
    ARAAudioSourceReader reader (source);

    rlimit old {};
    ASSERT_EQ (getrlimit (RLIMIT_AS, &old), 0);
    rlimit capped = old;
    // Leaves 2 GiB above what is mapped now: enough for small allocations, too little for the 5.5
    // GB of audio. Only the soft limit changes, so it can be raised again afterwards.
    capped.rlim_cur = (rlim_t) (currentAddressSpaceBytes() + ((size_t) 2 << 30));
    // The soft limit may not exceed the hard one, or setrlimit would fail.
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < capped.rlim_cur)
        capped.rlim_cur = old.rlim_max;
    ASSERT_EQ (setrlimit (RLIMIT_AS, &capped), 0);
    const auto take = DocumentController::buildTake (reader, headerOf (source), [] (float) { return true; });
    // Lifted before anything is checked, because a failing ASSERT leaves the test at once and the
    // cap would stay on for the whole process.
    setrlimit (RLIMIT_AS, &old);

    ASSERT_NE (take, nullptr);
    EXPECT_EQ (take->audio, nullptr);
    EXPECT_TRUE (take->error.isNotEmpty());
    // The audio is allocated before the first block is requested, so the host sees no read.
    EXPECT_TRUE (host.hostSource (source).readLog().empty());
}
