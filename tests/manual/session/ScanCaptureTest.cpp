// Scan capture through the processor as a host drives it: blocks with a play head at 48 kHz,
// the recording, its stop reasons, its analysis and its adoption as the take.

#include "SessionTestSupport.h"
#include "core/ProcessorRig.h"
#include "manual/session/ScanTransfer.h"
#include "support/AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quillo::manual;
using namespace sessiontest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// A sung line over the host timeline from 0 to `seconds`: a note every 0.6 s from 0.3 s.
struct HostTrack
{
    // `t` only counts the notes; makeOffGridTake gets pitches, not times. A 3 s track gets four:
    // 57.2, 62.2, 67.2 and 60.2. Steps of 5 modulo 12 repeat a pitch only after twelve notes.
    explicit HostTrack (double seconds)
    {
        std::vector<double> midis;
        for (double t = 0.3; t + 0.6 < seconds; t += 0.6)
            midis.push_back (57.0 + (double) (midis.size() * 5 % 12) + 0.2);
        take = makeOffGridTake (rate, midis);
        // Cuts or zero-pads the take to the exact length, so index i is the sample at i / 48000 s
        // on the host timeline, which the sample comparisons below rely on.
        take.samples.resize ((size_t) (seconds * rate), 0.0f);
    }
    OffGridTake take;
};

// One processor with a simulated host around it. The usual order is arm(), play(), stopHost(),
// settle(); the probe counts add up over the play() calls of one rig.
struct ScanRig
{
    explicit ScanRig (int channels = 2) : rig (rate, blockSize, channels) {}

    // Gives back the session's answer: an empty string when the scan is armed, otherwise the
    // refusal text. With the default region the capture begins wherever the head starts playing.
    juce::String arm (ScanRegion region = {})
    {
        return rig.processor.session.armScan (folder.dir.getChildFile ("scan.wav"), region);
    }

    // Plays the host from `fromSeconds` for `seconds`, the input being the track at the play
    // head; `jumpAfter` blocks later the head moves on by `jumpSamples` once.
    void play (const std::vector<float>& track, double fromSeconds, double seconds, int jumpAfter = -1,
               int jumpSamples = 0, bool polling = true)
    {
        auto& head = rig.head;
        head.playing = true;
        head.positionSamples = (int64_t) std::llround (fromSeconds * rate);
        juce::AudioBuffer<float> buffer (rig.channels, blockSize);
        juce::MidiBuffer midi;
        // Rounds up, so the last block may run past the requested time: 12.5 s is 600,000 samples,
        // or 1171.9 blocks, and 1172 are played.
        const int blocks = (int) std::ceil (seconds * rate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            // Applied before the block is filled, so input and play head jump together. The
            // default of -1 matches no block.
            if (b == jumpAfter)
                head.positionSamples += jumpSamples;
            for (int c = 0; c < rig.channels; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    // Past the end of the track the host plays silence. A place before zero wraps
                    // to a huge index in the cast and so reads as silence too.
                    const auto at = (size_t) (head.positionSamples + inputAhead + i);
                    buffer.setSample (c, i, at < track.size() ? track[at] : 0.0f);
                }
            // The probe brackets processBlock alone; filling the buffer and polling may allocate
            // and must not be counted.
            probe::arm();
            rig.processor.processBlock (buffer, midi);
            const auto seen = probe::disarm();
            allocations += seen.allocations;
            locks += seen.locks;
            head.advance (blockSize);
            // Polling comes after the head has advanced and outside the probe, every 64 blocks
            // (about 0.68 s of host time), starting with the first block.
            if (polling && b % 64 == 0)
                rig.processor.session.poll();
        }
    }

    // A stopped host still delivers blocks. This one silent block, with the play head no longer
    // playing, is how the processor learns that playback has ended.
    void stopHost()
    {
        rig.head.playing = false;
        juce::AudioBuffer<float> buffer (rig.channels, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        rig.processor.processBlock (buffer, midi);
    }

    // Polls until the scan has left capturing and analysing.
    ScanState settle()
    {
        // The result is read only once the recorder is gone, the state is no longer 3 and no scan
        // job is left. In the tests below, state 0 means the scan has become the take, 4 that it
        // is usable but waits for useScan(), and 6 that it failed.
        auto& s = rig.processor.session;
        runUntil ([&] {
            const auto st = s.scanState().state;
            return ! s.recorderExists() && st != 3 && ! SessionTestAccess::hasScanJob (s);
        });
        return s.scanState();
    }

    // Declared before the rig and so destroyed after it: the session lets go of its recording
    // before the folder holding it goes away.
    ScratchFolder folder;
    ProcessorRig rig;
    int64_t allocations = 0, locks = 0;
    int64_t inputAhead = 0; // how far ahead of the play head's place the host reads the input
};
} // namespace

// The region starts at frame 480,000, which is 256 samples into block 937, so the capture has to
// begin inside a block. It ends at frame 576,000, exactly where block 1125 starts.
TEST (ScanCapture, aConfirmedRegionIsCapturedFromItsFirstToItsLastFrameWithoutAllocating)
{
    const HostTrack track (13.0);
    ScanRig s;
    ASSERT_EQ (s.arm ({ 10.0, 12.0, true }), juce::String());
    EXPECT_EQ (s.rig.processor.session.statusText(), "Scan armed: press Play in the DAW (Stop finishes the scan)");
    s.play (track.take.samples, 0.0, 12.5);
    // Covers the whole playback: the blocks before the region, its start and end, and the blocks
    // after it.
    EXPECT_EQ (s.allocations, 0);
    EXPECT_EQ (s.locks, 0);
    s.stopHost();
    const auto done = s.settle();
    // Reason 2 is the end of the region. Playback runs on to 12.5 s, so the region is complete
    // before stopHost() and the later stop does not replace the reason.
    EXPECT_EQ (done.stopReason, 2);
    EXPECT_DOUBLE_EQ (done.capturedStart, 10.0);
    EXPECT_DOUBLE_EQ (done.capturedLength, 2.0);
    EXPECT_TRUE (done.fullRegion);
    EXPECT_EQ (done.state, 0) << "no notes to lose: the scan became the take at once";
    auto& session = s.rig.processor.session;
    EXPECT_EQ (session.getScanUseCount(), 1);
    // Adopting the scan starts a render, so the source is inspected only after that has finished.
    ASSERT_TRUE (waitForRender (session)) << session.statusText();
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 10.0);
    ASSERT_NE (session.source, nullptr);
    EXPECT_EQ (session.source->numSamples, 96000) << "frames 480,000 to 576,000";
}

TEST (ScanCapture, theCaptureIsPlacedWhereTheInputLiesOnTheTimelineInEitherKindOfHost)
{
    // A host of Ardour's kind names the place of the output and reads the input ahead of it by
    // the latency; other hosts name the place of the input itself.
    const HostTrack track (3.0);
    for (const auto convention : { quillo::PlayHeadConvention::inputPlace, quillo::PlayHeadConvention::outputPlace })
    {
        SCOPED_TRACE (convention == quillo::PlayHeadConvention::outputPlace ? "output place" : "input place");
        ScanRig s (1);
        s.rig.processor.setPlayHeadConvention (convention);
        const int latency = s.rig.processor.getLatencySamples();
        // With no latency both conventions would name the same place, and the test could not tell
        // them apart.
        ASSERT_GT (latency, 0);
        // In the output-place case the head names p while the input comes from p + latency. The
        // capture has to add the latency itself, or the samples would lie that many frames too
        // early in the take.
        s.inputAhead = convention == quillo::PlayHeadConvention::outputPlace ? latency : 0;
        ASSERT_EQ (s.arm ({ 1.0, 2.0, true }), juce::String());
        s.play (track.take.samples, 0.0, 2.5);
        s.stopHost();
        const auto done = s.settle();
        EXPECT_EQ (done.stopReason, 2);
        EXPECT_DOUBLE_EQ (done.capturedStart, 1.0);
        EXPECT_TRUE (done.fullRegion);
        auto& session = s.rig.processor.session;
        ASSERT_TRUE (waitForRender (session)) << session.statusText();
        ASSERT_NE (session.source, nullptr);
        ASSERT_EQ (session.source->numSamples, (int64_t) rate);
        // Mismatches are counted, so a shift by one frame gives one failure instead of thousands.
        // Exact equality is required: the float samples must pass through the file unchanged and
        // without resampling. The track index starts at 48,000 because the region begins at 1 s.
        int wrong = 0;
        for (int i = 0; i < (int) rate; ++i)
            wrong += session.source->audio.getSample (0, i) != track.take.samples[(size_t) rate + (size_t) i] ? 1 : 0;
        EXPECT_EQ (wrong, 0) << "samples not where they were played";
    }
}

TEST (ScanCapture, aRegionBegunLateIsPartialAndOneBegunPastItsEndCapturesNothing)
{
    const HostTrack track (15.0);
    {
        ScanRig s;
        // Edited notes keep the analysed scan waiting to be used.
        giveEditedNotes (s.rig.processor.session, rate);
        ASSERT_EQ (s.arm ({ 10.0, 12.0, true }), juce::String());
        // Playback enters at 11 s, inside the region, so only [11, 12) of the requested [10, 12)
        // can be captured. The region's end still gives reason 2; fullRegion is what tells the
        // partial scan from a complete one.
        s.play (track.take.samples, 11.0, 1.5);
        s.stopHost();
        const auto done = s.settle();
        EXPECT_EQ (done.stopReason, 2);
        EXPECT_DOUBLE_EQ (done.capturedStart, 11.0);
        EXPECT_FALSE (done.fullRegion);
        EXPECT_EQ (done.state, 4);
        EXPECT_EQ (s.rig.processor.session.statusText(),
                   "Partial scan: 1.00 s captured [11.00, 12.00); confirmed region has uncaptured audio; requested "
                   "[10.00, 12.00); Use Scan replaces your edited notes");
        // A scan in state 4 blocks another one until it is used or cancelled, so a usable
        // recording is not lost by arming again.
        EXPECT_EQ (s.arm ({ 10.0, 12.0, true }), "Accept or cancel the previous scan first");
    }
    {
        ScanRig s;
        ASSERT_EQ (s.arm ({ 10.0, 12.0, true }), juce::String());
        // Starting at 14 s, past the region's end, counts as a timeline seek (reason 3). With
        // nothing captured before it, the scan fails instead of waiting as usable.
        s.play (track.take.samples, 14.0, 0.5);
        s.stopHost();
        const auto done = s.settle();
        EXPECT_EQ (done.stopReason, 3);
        EXPECT_EQ (done.capturedLength, 0.0);
        EXPECT_EQ (done.state, 6);
        EXPECT_EQ (s.rig.processor.session.statusText(),
                   "Scan failed: Timeline seek/loop; only the contiguous captured region is available");
    }
}

// Each block needs a fresh rig, because a scan keeps the first reason that ended it and a used or
// waiting scan would affect the next case.
TEST (ScanCapture, stopReasonsOfTheHostsTimelineRateAndRendering)
{
    const HostTrack track (4.0);
    struct Row { const char* what; int jump; int reason; };
    // The play head may be off by two samples either way without ending the scan, which then runs
    // until the host stops (reason 1). Three samples are a jump (reason 3). The move comes after
    // 40 blocks, or 20,480 samples, when audio has already been captured.
    for (const Row row : { Row { "a 3-sample jump", 3, 3 }, Row { "a 2-sample wobble", 2, 1 }, Row { "back 2", -2, 1 } })
    {
        ScanRig s;
        ASSERT_EQ (s.arm(), juce::String());
        s.play (track.take.samples, 1.0, 1.5, 40, row.jump);
        s.stopHost();
        EXPECT_EQ (s.settle().stopReason, row.reason) << row.what;
    }
    {
        ScanRig s;
        giveEditedNotes (s.rig.processor.session, rate);
        ASSERT_EQ (s.arm(), juce::String());
        s.play (track.take.samples, 0.5, 1.0);
        // The rate changes while the host is still playing. The reason is visible at once, before
        // any further poll, and settle() needs no stopHost() because the scan has already ended.
        s.rig.processor.session.setProcessingRate (44100.0);
        EXPECT_EQ (s.rig.processor.session.scanState().stopReason, 4);
        const auto done = s.settle();
        EXPECT_EQ (done.stopReason, 4);
        EXPECT_EQ (done.state, 4) << "what was captured before stays usable";
        EXPECT_TRUE (s.rig.processor.session.statusText().contains ("; Sample rate changed; "))
            << s.rig.processor.session.statusText();
    }
    {
        ScanRig s;
        ASSERT_EQ (s.arm(), juce::String());
        // Set before the first block, so the scan is refused as soon as playback starts and
        // nothing is captured. It ends without a stopped block.
        s.rig.processor.setNonRealtime (true);
        s.play (track.take.samples, 0.5, 0.5);
        const auto done = s.settle();
        EXPECT_EQ (done.stopReason, 8);
        EXPECT_EQ (done.state, 6);
        EXPECT_EQ (s.rig.processor.session.statusText(), "Scan failed: Offline render is not a playback scan");
    }
}

TEST (ScanCapture, aMonoInputIsRecordedOnBothChannelsOfAStereo32BitFile)
{
    const HostTrack track (3.0);
    ScanRig s (1);
    // Edited notes keep the recording as it is until the scan is used.
    giveEditedNotes (s.rig.processor.session, rate);
    ASSERT_EQ (s.arm(), juce::String());
    s.play (track.take.samples, 0.0, 2.0);
    s.stopHost();
    EXPECT_EQ (s.settle().state, 4);

    juce::WavAudioFormat wav;
    const auto file = s.folder.dir.getChildFile ("scan.wav");
    // The reader takes over the released stream, and the `true` has it deleted even when the file
    // cannot be opened.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->sampleRate, rate);
    juce::AudioBuffer<float> b (2, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_EQ (b.getSample (0, i), b.getSample (1, i)) << i;
    // Playback began at 0, so file frame and track index agree. Frame 30,000 is 0.625 s, after the
    // first note's start, which shows that the equal channels hold the sung input.
    EXPECT_EQ (b.getSample (0, 30000), track.take.samples[30000]);
}

TEST (ScanCapture, aSilentScanIsDeletedAndKeepsTheNotes)
{
    ScanRig s;
    ASSERT_EQ (s.arm(), juce::String());
    s.play (std::vector<float> ((size_t) (2.0 * rate), 0.0f), 0.0, 1.0);
    s.stopHost();
    const auto done = s.settle();
    EXPECT_EQ (done.state, 6);
    // The host stopped in the ordinary way, yet the reason is 11 and not 1: finding only silence
    // overrides how the playback ended.
    EXPECT_EQ (done.stopReason, 11);
    EXPECT_EQ (s.rig.processor.session.statusText(), "No audio captured; existing notes kept");
    EXPECT_FALSE (s.folder.dir.getChildFile ("scan.wav").exists());
}

TEST (ScanCapture, refusalsSayWhyAndAnUnpreparedInstanceIsToldSoBeforeItsRegion)
{
    ScratchFolder folder;
    ManualSession unprepared;
    // This region is invalid as well, since it ends before it starts. Getting the message about
    // preparation proves that this check comes first.
    EXPECT_EQ (unprepared.armScan (folder.dir.getChildFile ("a.wav"), { 5.0, 1.0, true }),
               "Choose a new WAV file; transfer requires a prepared, non-ARA instance");

    ManualSession session;
    session.setProcessingRate (48000.0);
    // 0.00001 s at 48 kHz is 0.48 of a frame, so the region holds no whole frame although its end
    // lies after its start.
    EXPECT_EQ (session.armScan (folder.dir.getChildFile ("a.wav"), { 0.0, 0.00001, true }),
               "Confirm a non-negative scan region of at most 30 minutes")
        << "less than one frame";
    EXPECT_EQ (session.armScan (folder.dir.getChildFile ("a.wav"), { -1.0, 2.0, true }),
               "Confirm a non-negative scan region of at most 30 minutes");
    folder.dir.getChildFile ("taken.wav").replaceWithText ("x");
    // An existing file is refused, not overwritten. The later arm with a.wav therefore succeeds
    // only because the refusals above left no file of that name.
    EXPECT_EQ (session.armScan (folder.dir.getChildFile ("taken.wav"), {}),
               "Choose a new WAV file; transfer requires a prepared, non-ARA instance");
    EXPECT_EQ (session.useScan(), "Wait for a usable scan to finish analysing");

    ASSERT_EQ (session.armScan (folder.dir.getChildFile ("a.wav"), {}), juce::String());
    EXPECT_EQ (session.armScan (folder.dir.getChildFile ("b.wav"), {}), "Accept or cancel the previous scan first");
    // Cancelling gives the main status line back to the session's ordinary text and deletes the
    // recording; the outcome remains readable through scanStatusText().
    session.cancelScan();
    session.poll();
    EXPECT_EQ (session.statusText(), "Import a vocal recording to edit its notes") << "a cancelled scan shows no text";
    EXPECT_EQ (session.scanStatusText(), "Scan cancelled; existing edits retained");
    EXPECT_FALSE (folder.dir.getChildFile ("a.wav").exists());
}

TEST (ScanCapture, aScannedTakeGivesTheNotesAnImportOfTheSameAudioGives)
{
    const HostTrack track (6.0);
    ScanRig s;
    ASSERT_EQ (s.arm ({ 1.0, 5.5, true }), juce::String());
    s.play (track.take.samples, 0.0, 6.0);
    s.stopHost();
    EXPECT_EQ (s.settle().state, 0) << "used at once";
    auto& session = s.rig.processor.session;
    ASSERT_TRUE (waitForRender (session));

    // Every note the generator sang wholly inside the scanned span is found at its onset and
    // pitch, in the take's own time; only notes cut by the span's edges may be found besides.
    const auto notes = session.document.getNotes();
    size_t whole = 0;
    for (const auto& n : track.take.notes)
    {
        if (n.startSeconds < 1.0 || n.endSeconds > 5.5)
            continue;
        // With a note every 0.6 s, those starting at 1.5, 2.1, 2.7, 3.3, 3.9 and 4.5 s lie wholly
        // inside the scan. Subtracting 1.0 turns track time into take time.
        ++whole;
        const auto found = std::find_if (notes.begin(), notes.end(), [&] (const ManualDocument::Note& d) {
            return std::abs (d.start - (n.startSeconds - 1.0)) <= 0.05;
        });
        ASSERT_NE (found, notes.end()) << "note sung at " << n.startSeconds;
        // The capture keeps the samples as played, so the analysis finds each centre as it
        // finds it in the imported audio, within a cent (a rate slip of 0.1 % moves it 1.7 c).
        EXPECT_NEAR ((found->centre - n.midi) * 100.0, 0.0, 1.0) << "note sung at " << n.startSeconds;
    }
    // Without this count the loop above would pass even if it had skipped every note.
    EXPECT_GE (whole, 6u);
    // The reverse direction: a detected note must match a sung one unless it touches an edge. The
    // take is 4.5 s long, so 4.45 leaves the same 0.05 s tolerance at its end.
    for (const auto& d : notes)
    {
        const bool matched = std::any_of (track.take.notes.begin(), track.take.notes.end(), [&] (const signals::Note& n) {
            return std::abs (d.start - (n.startSeconds - 1.0)) <= 0.05;
        });
        EXPECT_TRUE (matched || d.start < 0.05 || d.end > 4.45) << "a note at " << d.start << " that was not sung";
    }
}

TEST (ScanCapture, aWriterSlowerThanThePlaybackOverflowsTheRingAndKeepsThePrefix)
{
    // A disk that writes nothing until the test lets it.
    static std::atomic<bool> diskReady { false };
    // A function-local static is needed because the local struct's methods cannot use automatic
    // variables of the test. It outlives one run, so it is reset here for repeated runs.
    diskReady.store (false);
    struct SlowWriter : juce::AudioFormatWriter
    {
        // Base class and inner writer are given the same stream, and each would delete its output
        // on destruction. Clearing the pointer below leaves one owner.
        SlowWriter (juce::OutputStream* out, double r, std::unique_ptr<juce::AudioFormatWriter> real)
            : juce::AudioFormatWriter (out, "slow", r, 2, 32), inner (std::move (real))
        {
            output = nullptr; // the real writer owns the stream
            // Callers consult this flag to decide whether the int pointers carry float data. It
            // has to agree with the inner writer, or the samples would be converted wrongly.
            usesFloatingPointData = inner->isFloatingPoint();
        }
        bool write (const int** samples, int count) override
        {
            while (! diskReady.load())
                juce::Thread::sleep (1);
            return inner->write (samples, count);
        }
        std::unique_ptr<juce::AudioFormatWriter> inner;
    };
    // The hook is static, not tied to this session, so it is put back after settle(), when the
    // recording has been written, and later tests get the normal writer.
    ManualSession::Transfer::setWriterFactoryForTesting ([] (juce::OutputStream* stream, double r) {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> real (wav.createWriterFor (stream, r, 2, 32, {}, 0));
        return std::unique_ptr<juce::AudioFormatWriter> (std::make_unique<SlowWriter> (stream, r, std::move (real)));
    });
    const HostTrack track (8.0);
    ScanRig s;
    giveEditedNotes (s.rig.processor.session, rate);
    ASSERT_EQ (s.arm(), juce::String());
    // Plays 657 blocks, 336,384 frames, with the writer held. The ring must stay smaller than that
    // for this test to overflow it.
    s.play (track.take.samples, 0.0, 7.0, -1, 0, false); // no poll may wait for the held disk
    // Released before settling, because the recorder cannot finish its file while write() is
    // waiting.
    diskReady.store (true);
    s.stopHost();
    const auto done = s.settle();
    ManualSession::Transfer::setWriterFactoryForTesting (nullptr);
    EXPECT_EQ (done.stopReason, 5);
    EXPECT_TRUE (s.rig.processor.session.statusText().contains ("Recording FIFO overflow; captured prefix retained"))
        << s.rig.processor.session.statusText();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (s.folder.dir.getChildFile ("scan.wav").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_NEAR ((double) reader->lengthInSamples, done.capturedLength * rate, 0.5);
    EXPECT_LE (done.capturedLength * rate, (double) ManualSession::Transfer::ringFrames) << "capture stopped at the overflow";
    juce::AudioBuffer<float> b (2, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    // Index i matches the track only if the kept prefix has no gap, so a block dropped in the
    // middle would show. A step of 7 shares no factor with 512 and so reaches varying places
    // within the blocks.
    for (int i = 0; i < b.getNumSamples(); i += 7)
        ASSERT_EQ (b.getSample (1, i), track.take.samples[(size_t) i]) << i;
}

TEST (ScanCapture, theRecorderIsNeverDeletedUnderABlockInFlight)
{
    ScratchFolder folder;
    ManualSession session;
    session.setProcessingRate (48000.0);
    std::atomic<bool> running { true };
    std::vector<float> tone = signals::sine (440.0, 0.02, rate);
    // This thread feeds blocks without pause while the main thread arms, deletes and cancels. Both
    // channels point at the same 960-sample tone, longer than the 512 frames read, and it stays
    // alive until the join.
    std::thread audio ([&] {
        const float* channels[] = { tone.data(), tone.data() };
        int64_t position = 0;
        while (running.load())
        {
            session.captureBlock (channels, 2, 512, position, rate, true, true, false);
            position += 512;
        }
    });
    for (int i = 0; i < 30; ++i)
    {
        // A new name each round, as an existing file would be refused.
        ASSERT_EQ (session.armScan (folder.dir.getChildFile ("s" + juce::String (i) + ".wav"), {}), juce::String());
        // Gives the audio thread time to enter captureBlock with the new recorder, so the deletion
        // that follows competes with a block in flight.
        juce::Thread::sleep (1);
        SessionTestAccess::deleteRecorder (session);
        // Deleting the recorder does not end the scan as such; cancelling clears it so that the
        // next round can arm.
        session.cancelScan();
    }
    running.store (false);
    audio.join();
    EXPECT_FALSE (session.recorderExists());
}

TEST (ScanCapture, usingAScanOverEditedNotesPutsThemAsideAndItsPreviewFollowsTheCapture)
{
    const HostTrack track (4.0);
    ScanRig s;
    auto& session = s.rig.processor.session;
    giveEditedNotes (session, rate);
    ASSERT_EQ (s.arm(), juce::String());
    EXPECT_EQ (session.capturePreview().count, 0);
    s.play (track.take.samples, 0.5, 2.0);
    const auto live = session.capturePreview();
    // Playing 188 blocks gives about 401 peaks of 240 frames. The last poll comes after block 128,
    // at about 275 peaks, so a count above 300 shows that the preview does not wait for poll().
    EXPECT_GT (live.count, 300) << "200 peaks a second";
    EXPECT_DOUBLE_EQ (live.startSeconds, 0.5);
    EXPECT_DOUBLE_EQ (live.secondsPerPeak, 240.0 / rate);
    s.stopHost();
    ASSERT_EQ (s.settle().state, 4);
    EXPECT_GT (session.capturePreview().count, 300) << "the usable scan keeps its preview";

    // From here the scan is the take: the preview empties, and the edited notes move to the
    // replaced-edits slot, recognised below by the name of their source.
    EXPECT_EQ (session.useScan(), juce::String());
    EXPECT_EQ (session.getScanUseCount(), 1);
    EXPECT_EQ (session.capturePreview().count, 0);
    ASSERT_TRUE (waitForRender (session)) << session.statusText();
    ASSERT_TRUE (session.replacedEditsSlot().isValid()) << "Restore earlier edits can bring them back";
    EXPECT_EQ (session.replacedEditsSlot().getChildWithName ("SOURCE")["name"].toString(), "Earlier");
    EXPECT_DOUBLE_EQ (session.timelineStart.load(), 0.5);
    EXPECT_TRUE (s.folder.dir.getChildFile ("scan.wav").existsAsFile()) << "the recording is the take's file now";
}

TEST (ScanCapture, aSessionDestroyedInTheMiddleOfAScanDeletesThePartialRecording)
{
    const HostTrack track (2.0);
    // Separate from the rig and longer-lived, so the file's disappearance is the session's doing
    // and not the folder's clean-up.
    ScratchFolder keep;
    const auto file = keep.dir.getChildFile ("partial.wav");
    {
        ProcessorRig rig (rate, blockSize);
        ASSERT_EQ (rig.processor.session.armScan (file, {}), juce::String());
        rig.run ({ track.take.samples });
        // Shows that the recording had been created; otherwise the check after the block would
        // pass without any deletion.
        EXPECT_TRUE (file.existsAsFile());
    }
    EXPECT_FALSE (file.exists());
}
