// Scan capture: the host's playback recorded into a file through a lock-free ring and the
// "Tessivo transfer" thread, then analysed and offered as the session's take.
#include "manual/session/ScanTransfer.h"

#include "core/Parameters.h"

#include <cmath>
#include <limits>

namespace quillo::manual
{
namespace
{
// The same limit bounds a confirmed region, the captured frame count and the size of the peak
// buffer.
constexpr double longestScanSeconds = 1800.0;
constexpr double highestScanRate = 2147483647.0 / longestScanSeconds; // 30 minutes of frames fit 32 bits
constexpr int writePiece = 16384;
// Scaled by ten in audioThreadHasLeft, where only each tenth round sleeps for a millisecond: 20000
// rounds hold 2000 sleeps, so giving up takes about two seconds or more.
constexpr int audioThreadWaitMs = 2000;

// Holds the replacement set by setWriterFactoryForTesting. While it is empty, makeWriter builds a
// WAV writer.
ManualSession::Transfer::WriterFactory& writerFactory()
{
    static ManualSession::Transfer::WriterFactory factory;
    return factory;
}

juce::String twoDecimals (double value) { return juce::String (value, 2); }

// Reasons 1 (playback stopped or the scan was finished), 2 (region end reached) and 11 (no audio)
// have no text here, so callers must supply their own wording when the result is empty.
const char* stopReasonText (int32_t reason)
{
    switch (reason)
    {
        case 3: return "Timeline seek/loop; only the contiguous captured region is available";
        case 4: return "Sample rate changed";
        case 5: return "Recording FIFO overflow; captured prefix retained";
        case 6: return "30-minute capture limit reached";
        case 7: return "Reliable host timeline unavailable";
        case 8: return "Offline render is not a playback scan";
        case 9: return "Input audio unavailable; captured prefix retained";
        case 10: return "Cannot write scan audio";
        default: return "";
    }
}

// A recorder for the file at the rate, with its ring ready; nothing written or started yet.
std::unique_ptr<ManualSession::Transfer> makeTransfer (const juce::File& file, double sampleRate)
{
    return std::make_unique<ManualSession::Transfer> (file, sampleRate);
}
} // namespace

//==============================================================================
ManualSession::Transfer::Transfer (juce::File recording, double rate)
    : juce::Thread ("Tessivo transfer"), file (std::move (recording)), sampleRate (rate)
{
    ring.clear();
}

ManualSession::Transfer::~Transfer()
{
    // The worker uses the ring and the writer, so it has to end before those members are
    // destroyed. Repeating the call after deleteRecorder has made it is harmless.
    stopAndClose();
}

void ManualSession::Transfer::setWriterFactoryForTesting (WriterFactory factory) { writerFactory() = std::move (factory); }

std::unique_ptr<juce::AudioFormatWriter> ManualSession::Transfer::makeWriter (juce::OutputStream* stream, double rate)
{
    // On success the writer owns the stream; on a null result the caller still does, which is why
    // beginTransferRecording keeps its own pointer until it has a writer.
    if (writerFactory() != nullptr)
        return writerFactory() (stream, rate);
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream, rate, 2, 32, {}, 0));
}

// Runs on the audio thread and takes a block whole or not at all, so a refusal never leaves a gap
// inside the recording. The caller reads writeFailed to tell a failed writer from a full ring.
bool ManualSession::Transfer::pushAudio (const float* const* twoChannels, int count, int offset)
{
    if (fifo.getFreeSpace() < count || writeFailed.load())
        return false;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The free space may wrap round the end of the ring. With 100 slots left before the end and
    // 256 frames to store, size1 is 100 and size2 is 156, and the second copy starts 100 frames
    // further into the source.
    fifo.prepareToWrite (count, start1, size1, start2, size2);
    for (int c = 0; c < 2; ++c)
    {
        float* dest = ring.getWritePointer (c);
        std::copy_n (twoChannels[c] + offset, size1, dest + start1);
        std::copy_n (twoChannels[c] + offset + size1, size2, dest + start2);
    }
    // This makes the frames visible to run(), so it must come after both copies.
    fifo.finishedWrite (size1 + size2);
    return true;
}

// The only reader of the ring. It moves at most writePiece frames per pass, and an exit request
// ends it only on a pass that found the ring empty.
void ManualSession::Transfer::run()
{
    for (;;)
    {
        const int ready = fifo.getNumReady();
        if (threadShouldExit() && ready == 0)
            return; // everything captured is written before the thread ends
        const int n = std::min (ready, writePiece);
        if (n > 0)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToRead (n, start1, size1, start2, size2);
            bool ok = writer != nullptr;
            if (ok && size1 > 0)
                ok = writer->writeFromAudioSampleBuffer (ring, start1, size1);
            if (ok && size2 > 0)
                ok = writer->writeFromAudioSampleBuffer (ring, start2, size2);
            // From here on pushAudio refuses audio and pollScan ends the capture. The piece is
            // still marked as read below: otherwise the ring would never become empty, the thread
            // would never return and stopAndClose would wait for ever.
            if (! ok)
                writeFailed.store (true);
            fifo.finishedRead (size1 + size2); // the ring keeps draining after a failure
            continue;
        }
        // The ring is polled, so the audio thread never has to signal or wake this one.
        juce::Thread::sleep (2);
    }
}

// The order matters: run() uses the writer without a lock, so the writer may go only after the
// thread has ended. The wait has no time limit because the rest of the ring may still have to
// reach the disk.
void ManualSession::Transfer::stopAndClose()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    writer.reset(); // completes the WAV header and closes the file
}

//==============================================================================
juce::File ManualSession::scanFolder()
{
    return quillo::makerDataFolder().getChildFile ("Tessivo").getChildFile ("Scans");
}

// Returns an empty string on success and otherwise the sentence to show the user. It runs on the
// message thread, and pollScan carries the scan on from here.
juce::String ManualSession::armScan (const juce::File& file, const ScanRegion& region)
{
    if (scanJob != nullptr || scanResult != nullptr || (transfer != nullptr && transfer->isScan))
        return "Accept or cancel the previous scan first";
    // A scan that failed with some sound in it leaves its file and scanFile behind. Both go now,
    // since beginTransferRecording refuses to start while scanFile is set.
    if (scanFile.isNotEmpty() && transfer == nullptr)
    {
        juce::File (scanFile).deleteFile(); // a leftover recording nobody used
        scanFile = {};
    }

    // The instance must be able to record at all before the region is worth checking: with no
    // processing rate the region check would hide why nothing can be recorded.
    const double rate = processingRate.load();
    // The same conditions are tested again in beginTransferRecording, which supplies the refusal
    // text; here they only decide whether the region is worth checking.
    const bool prepared = ! isARA && transfer == nullptr && std::isfinite (rate) && rate >= 8000.0
                          && rate <= highestScanRate;
    if (prepared && region.enabled)
    {
        // The region must hold at least one frame: at 48000 Hz, 0.00001 s is 0.48 of a frame and
        // is refused. The last bound keeps the end sample at or below 2^62, so that rounding it to
        // 64 bits cannot overflow.
        const bool valid = std::isfinite (region.start) && std::isfinite (region.end) && region.start >= 0.0
                           && region.start < region.end && region.end - region.start <= longestScanSeconds
                           && (region.end - region.start) * rate >= 1.0 && region.end * rate <= 4611686018427387904.0;
        if (! valid)
            return "Confirm a non-negative scan region of at most 30 minutes";
    }

    // Called before the status is reset, so a refusal leaves lastScanState and the preview as they
    // were.
    const auto refused = beginTransferRecording (file, region);
    if (refused.isNotEmpty())
        return refused;

    lastScanState = {};
    lastScanState.state = 1;
    lastScanState.regionStart = region.start;
    lastScanState.regionEnd = region.end;
    lastScanState.hasRegion = region.enabled;
    scanPreviewPeaks.clear();
    scanPreviewCount = 0;
    scanFile = file.getFullPathName();
    ++changeCounter;
    updateBusyFlags();
    return {};
}

// Builds the recorder completely, opens its file and starts its worker, and only then lets the
// audio thread see it. Every failure path removes the file it created and leaves no recorder
// installed.
juce::String ManualSession::beginTransferRecording (const juce::File& file, const ScanRegion& region)
{
    const double rate = processingRate.load();
    if (isARA || transfer != nullptr || scanFile.isNotEmpty() || file.exists() || ! std::isfinite (rate) || rate < 8000.0
        || rate > highestScanRate)
        return "Choose a new WAV file; transfer requires a prepared, non-ARA instance";

    auto recorder = makeTransfer (file, rate);
    recorder->isScan = true;
    recorder->region = region;
    // About 200 peaks a second: at 48000 Hz one peak covers 240 frames, at 44100 Hz 220.5 is
    // rounded to 221.
    recorder->samplesPerPeak = std::max (1, (int) std::round (rate / 200.0));
    // Sized for the longest scan in advance, because the audio thread fills it and must not
    // allocate. At 48000 Hz that is 86400000 / 240 + 2 = 360002 entries.
    recorder->peaks.assign ((size_t) (rate * longestScanSeconds / recorder->samplesPerPeak) + 2, 0.0f);
    if (region.enabled)
    {
        // From here the region is compared in whole samples: a start of 1.5 s at 44100 Hz becomes
        // sample 66150.
        recorder->regionStartSample = std::llrint (rate * region.start);
        recorder->regionEndSample = std::llrint (rate * region.end);
    }

    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk())
        stream.reset();
    if (stream != nullptr)
        recorder->writer = Transfer::makeWriter (stream.get(), rate);
    if (recorder->writer == nullptr)
    {
        // The stream is closed first, as some platforms refuse to delete an open file.
        stream.reset();
        file.deleteFile();
        return "Cannot create the transfer recording";
    }
    stream.release(); // the writer owns it now

    if (! recorder->startThread (juce::Thread::Priority::low))
    {
        // Destroying the recorder closes the writer and with it the file, which can then be
        // deleted.
        recorder.reset();
        file.deleteFile();
        return "Cannot start the recording worker";
    }
    transfer = std::move (recorder);
    // Publishing comes last: captureBlock may use the recorder from this store on, so everything
    // it reads must already be set.
    publishedTransfer.store (transfer.get());
    return {};
}

//==============================================================================
void ManualSession::captureBlock (const float* const* channels, int numChannels, int numFrames, int64_t hostSample,
                                  double hostRate, bool playing, bool positionValid, bool offline)
{
    // The audio thread announces the recorder it is about to use, then checks that it is still the
    // published one. The message thread works the other way round, clearing publishedTransfer
    // before it looks at transferInUse, so either it sees the announcement or this loop sees the
    // null and goes round again.
    Transfer* r = nullptr;
    do
    {
        r = publishedTransfer.load();
        transferInUse.store (r);
    } while (publishedTransfer.load() != r);

    // Each way out must go through this: while transferInUse names the recorder, pollScan does not
    // finish the scan.
    auto finish = [this] { transferInUse.store (nullptr); };
    if (r == nullptr)
        return finish();
    // The reason is stored before the recorder is withdrawn, and its use is given up last. After
    // finish() the message thread may delete the recorder, so nothing may touch r any more.
    auto stop = [&] (int32_t reason) {
        r->stopWith (reason);
        publishedTransfer.store (nullptr);
        finish();
    };

    const int64_t c = r->captured.load();
    if (offline)
        return stop (8);
    // Stopping the host after something was captured is the normal end of a scan. With nothing
    // captured yet, the scan stays armed further down.
    if (! playing && c > 0)
        return stop (1);
    if (playing && ! positionValid)
        return stop (7);
    if (! std::isfinite (hostRate) || std::abs (hostRate - r->sampleRate) > 0.01)
        return stop (4);
    if (! playing)
    {
        r->state.store (1);
        return finish();
    }
    if (numFrames <= 0)
        return finish();
    if (channels == nullptr || numChannels <= 0 || channels[0] == nullptr)
        return stop (9);

    int64_t pos = hostSample;
    // The first test keeps pos + numFrames from overflowing. A negative position is accepted as
    // pre-roll before the first captured frame, but afterwards it can only be a jump back.
    if (pos > std::numeric_limits<int64_t>::max() - numFrames || (pos < 0 && c > 0))
        return stop (3);
    // The whole block lies before time zero, for example 512 frames at -512, so the scan stays
    // armed.
    if (pos + numFrames <= 0)
    {
        r->state.store (1);
        return finish();
    }
    // Hosts that wobble by up to 2 samples between blocks are treated as continuous.
    if (c > 0 && std::abs (pos - r->nextExpected) <= 2)
        pos = r->nextExpected;

    const bool hasRegion = r->region.enabled;
    // Frames before time zero are left out: a block of 512 at -100 gives skip 100 and count 412,
    // and the capture starts at 0.
    int64_t skip = std::min<int64_t> (std::max<int64_t> (-pos, 0), numFrames);
    int64_t count = numFrames - skip;
    if (hasRegion)
    {
        // Both ends of the block are trimmed to the region. With region 1000 to 1200 and 512
        // frames at 900, skip becomes 100 and count 200, so nextExpected ends at 1200 and the scan
        // stops with reason 2.
        if (r->regionStartSample - pos >= skip)
            skip = std::min<int64_t> (r->regionStartSample - pos, numFrames);
        count = std::min<int64_t> (std::max<int64_t> (r->regionEndSample - skip - pos, 0), numFrames - skip);
    }
    // Small wobbles were already snapped to nextExpected above, so a difference left here is a
    // seek or a loop.
    if (c > 0 && pos != r->nextExpected)
        return stop (3);
    if (hasRegion && count == 0)
    {
        if (pos < r->regionEndSample)
            return finish(); // not inside the region yet
        // Playback is at or past the region's end with nothing of it in this block, so going on
        // would not reach it.
        return stop (3);
    }
    if (! hasRegion && count <= 0)
        return finish();
    // A block that would cross the limit is dropped whole; at 48000 Hz the limit is 86400000
    // frames.
    if (c + count > (int64_t) (r->sampleRate * longestScanSeconds))
        return stop (6);

    // The recording has two channels whatever the input: a missing right channel is filled from
    // the left.
    const float* two[2] = { channels[0], numChannels > 1 && channels[1] != nullptr ? channels[1] : channels[0] };
    if (! r->pushAudio (two, (int) count, (int) skip))
        return stop (r->writeFailed.load() ? 10 : 5);

    // Stored before captured is raised, because readers use captureStart only once they have seen
    // a captured count above zero.
    if (c == 0)
        r->captureStart.store (pos + skip);
    r->nextExpected = pos + skip + count;
    r->captured.store (c + count);

    for (int64_t i = skip; i < skip + count; ++i)
    {
        // The running peak and its counter live in the recorder, so a peak can span several
        // blocks.
        r->peakRunning = std::max ({ r->peakRunning, std::abs (two[0][i]), std::abs (two[1][i]) });
        if (++r->peakCounter >= r->samplesPerPeak)
        {
            const int32_t n = r->peakCount.load (std::memory_order_relaxed);
            if ((size_t) n < r->peaks.size())
            {
                r->peaks[(size_t) n] = r->peakRunning;
                // The release store follows the write of the peak and pairs with the acquire loads
                // in capturePreview and pollScan, so a reader never sees a count that includes an
                // unwritten entry.
                r->peakCount.store (n + 1, std::memory_order_release);
            }
            r->peakCounter = 0;
            r->peakRunning = 0.0f;
        }
    }

    r->state.store (2);
    // Equality is enough, since count was cut at the region's end and nextExpected cannot pass it.
    if (hasRegion && r->nextExpected == r->regionEndSample)
        return stop (2);
    finish();
}

//==============================================================================
bool ManualSession::audioThreadHasLeft (const Transfer* recorder) const
{
    // The audio thread is inside the recorder for a block at the most; it is waited for, but a
    // callback that never returns does not hang the message thread for ever.
    for (int waited = 0; transferInUse.load() == recorder; ++waited)
    {
        if (waited >= audioThreadWaitMs * 10)
            return false;
        std::this_thread::yield();
        if (waited % 10 == 9)
            juce::Thread::sleep (1);
    }
    return true;
}

void ManualSession::deleteRecorder()
{
    if (transfer == nullptr)
        return;
    // Withdrawn first so that no new block can enter, after which the wait for the current one can
    // end. In both branches transfer is null afterwards.
    publishedTransfer.store (nullptr);
    transfer->stopAndClose();
    if (audioThreadHasLeft (transfer.get()))
        transfer.reset();
    else
        (void) transfer.release(); // still held by a stuck audio callback: never freed under it
}

ScanState ManualSession::scanState() const
{
    // The stored state supplies what the recorder does not report here, such as the requested
    // region. A cancelled recorder is passed over, so the cancelled state stays visible while it
    // is wound up.
    auto s = lastScanState;
    if (transfer != nullptr && transfer->isScan && ! transfer->cancelled)
    {
        const double rate = transfer->sampleRate;
        const auto captured = transfer->captured.load();
        s.state = transfer->state.load();
        s.stopReason = transfer->stopReason.load();
        // At 48000 Hz, 96000 frames captured from sample 48000 give a length of 2 s, a start of 1
        // s and an end of 3 s.
        s.capturedLength = (double) captured / rate;
        s.capturedStart = captured > 0 ? (double) transfer->captureStart.load() / rate : 0.0;
        s.capturedEnd = s.capturedStart + s.capturedLength;
    }
    return s;
}

// The returned pointer is borrowed: it refers to the live recorder's peaks or to scanPreviewPeaks,
// and must not be kept once either is deleted or cleared.
CapturePreview ManualSession::capturePreview() const
{
    if (transfer != nullptr && transfer->isScan && ! transfer->cancelled)
    {
        const auto count = transfer->peakCount.load (std::memory_order_acquire);
        if (count <= 0)
            return {};
        return { (double) transfer->captureStart.load() / transfer->sampleRate,
                 transfer->samplesPerPeak / transfer->sampleRate, transfer->peaks.data(), count };
    }
    if (scanPreviewCount > 0 && (lastScanState.state == 3 || lastScanState.usable))
        return { scanPreviewStart, scanPreviewSecondsPerPeak, scanPreviewPeaks.data(), scanPreviewCount };
    return {};
}

juce::String ManualSession::scanStatusText() const
{
    const auto s = scanState();
    const auto capture = twoDecimals (s.capturedLength) + " s captured [" + twoDecimals (s.capturedStart) + ", "
                         + twoDecimals (s.capturedEnd) + ")";
    // captureBlock sets 1 and 2 in the recorder, pollScan sets 3 to 6, cancelScan sets 7 and
    // useScan goes back to 0.
    switch (s.state)
    {
        case 0: return "Scan Track";
        case 1: return "Scan armed: press Play in the DAW (Stop finishes the scan)";
        case 2: return "Scanning: " + capture;
        case 3: return "Analysing scan: " + capture;
        case 4:
        {
            juce::String reason = stopReasonText (s.stopReason);
            if (reason.isEmpty())
                reason = s.hasRegion ? "confirmed region has uncaptured audio"
                                     : "uncaptured material may remain; DAW track end is unknown";
            const auto requested = s.hasRegion ? "; requested [" + twoDecimals (s.regionStart) + ", "
                                                     + twoDecimals (s.regionEnd) + ")"
                                               : juce::String();
            return "Partial scan: " + capture + "; " + reason + requested + "; Use Scan replaces your edited notes";
        }
        case 5: return "Confirmed region captured: " + capture + "; Use Scan replaces your edited notes";
        case 6:
        {
            if (s.stopReason == 11)
                return "No audio captured; existing notes kept";
            const juce::String reason = stopReasonText (s.stopReason);
            return "Scan failed: " + (reason.isNotEmpty() ? reason : juce::String ("audio analysis failed"));
        }
        case 7: return "Scan cancelled; existing edits retained";
        default: return {};
    }
}

juce::String ManualSession::useScan()
{
    if (scanResult == nullptr || ! lastScanState.usable || transfer != nullptr)
        return "Wait for a usable scan to finish analysing";
    if (isARA)
        return "Use the host's ARA audio for this session";
    // What a Cancel before the scan's take is installed puts back.
    asideBackup = asideEdits;
    replacedBackup = replacedEdits;
    timelineStartBeforeScan = timelineStart.load();
    // The edits are put aside here because installLoadResult does not do it for a load that is
    // neither ARA nor an import; it just resets the document.
    if (hasUserEdits())
        pushReplacedEdits (document.toArchive());

    startPrepare (scanResult->source, scanResult->baseAnalysis, scanResult->unvoiced, currentAlgorithm(), std::nullopt);
    setTimelineStart (lastScanState.capturedStart);
    // With the check left on, installLoadResult would reject the scan as not being the recording
    // the edits were made on.
    verifySourceOnLoad = false;
    // Makes installLoadResult start the document over even when the take has the same fingerprint
    // as the present one.
    loadFromScan = true;
    scanResult.reset();
    // armScan and cancelScan delete whatever scanFile names, so it has to be cleared before either
    // can run again.
    scanFile = {}; // the recording is the take's file now
    lastScanState.state = 0;
    lastScanState.usable = false;
    scanPreviewPeaks.clear();
    scanPreviewCount = 0;
    ++scanUseCount;
    ++changeCounter;
    updateBusyFlags();
    return {};
}

void ManualSession::cancelScan()
{
    if (transfer != nullptr && transfer->isScan)
    {
        // A live recorder is only marked and withdrawn here. pollScan deletes it and its file once
        // the audio thread is out of it.
        transfer->cancelled = true;
        publishedTransfer.store (nullptr);
        ++changeCounter;
        updateBusyFlags();
    }
    scanJob.reset();
    scanResult.reset();
    scanPreviewPeaks.clear();
    scanPreviewCount = 0;
    if (transfer == nullptr && scanFile.isNotEmpty())
    {
        const juce::File leftover (scanFile);
        if (leftover.existsAsFile())
            leftover.deleteFile();
    }
    scanFile = {};
    lastScanState = {};
    lastScanState.state = 7;
    ++changeCounter;
    updateBusyFlags();
}

void ManualSession::finishScan()
{
    if (transfer == nullptr)
        return;
    // Nothing was captured while armed, so there is nothing to analyse and finishing amounts to
    // cancelling.
    if (scanState().state == 1)
    {
        cancelScan();
        return;
    }
    if (scanState().state == 2)
        transfer->stopWith (1);
    // This hands the recorder to pollScan, which closes the file and starts the analysis.
    publishedTransfer.store (nullptr);
    ++changeCounter;
    updateBusyFlags();
}

//==============================================================================
void ManualSession::pollScan()
{
    // Mirror the live recorder.
    if (transfer != nullptr && transfer->isScan && ! transfer->cancelled)
    {
        // The change counter rises only on a real difference. The tolerance is far below the
        // length of one frame, so a single new frame still counts.
        const auto s = scanState();
        if (s.state != lastScanState.state || s.stopReason != lastScanState.stopReason
            || std::abs (s.capturedLength - lastScanState.capturedLength) > 1.0e-9)
        {
            lastScanState = s;
            ++changeCounter;
            updateBusyFlags();
        }
    }

    // Ends the capture even if the host sends no further block in which captureBlock could notice
    // the failure.
    if (transfer != nullptr && transfer->writeFailed.load())
        publishedTransfer.store (nullptr);

    // Finish: capture has ended and the audio thread is out of the recorder.
    if (transfer != nullptr && publishedTransfer.load() == nullptr && transferInUse.load() != transfer.get())
    {
        const auto file = transfer->file;
        const bool cancelled = transfer->cancelled, isScan = transfer->isScan;
        // The rest of the ring is written and the file completed here, so writeFailed and captured
        // are final only after this call.
        transfer->stopAndClose();
        const auto captured = transfer->captured.load();
        bool ok = ! transfer->writeFailed.load() && captured > 0;
        bool silent = false;

        if (isScan && ! cancelled)
        {
            // Read again after the stop, since the last block may have arrived after the state was
            // mirrored above.
            const double rate = transfer->sampleRate;
            lastScanState.state = transfer->state.load();
            lastScanState.stopReason = transfer->stopReason.load();
            lastScanState.capturedLength = (double) captured / rate;
            lastScanState.capturedStart = captured > 0 ? (double) transfer->captureStart.load() / rate : 0.0;
            lastScanState.capturedEnd = lastScanState.capturedStart + lastScanState.capturedLength;
            if (transfer->writeFailed.load())
                lastScanState.stopReason = 10;
            else if (captured == 0 && (lastScanState.stopReason == 0 || lastScanState.stopReason == 1))
                lastScanState.stopReason = 11;
            // Compared by exact samples: a region from 48000 to 96000 needs a capture that starts
            // at 48000 and holds 48000 frames.
            lastScanState.fullRegion = ok && transfer->region.enabled
                                       && transfer->captureStart.load() == transfer->regionStartSample
                                       && transfer->captureStart.load() + captured == transfer->regionEndSample;
            const auto count = transfer->peakCount.load (std::memory_order_acquire);
            // The preview outlives the recorder, so its peaks are copied before deleteRecorder
            // runs.
            scanPreviewPeaks.assign (transfer->peaks.begin(), transfer->peaks.begin() + count);
            scanPreviewCount = count;
            scanPreviewStart = (double) transfer->captureStart.load() / rate;
            scanPreviewSecondsPerPeak = transfer->samplesPerPeak / rate;
            float loudest = 0.0f;
            for (const float p : scanPreviewPeaks)
                loudest = std::max (loudest, p);
            // A peak level below 0.001, which is -60 dB relative to full scale, counts as silence;
            // such a file is deleted without being analysed.
            if (ok && loudest < 0.001f)
            {
                ok = false;
                silent = true;
                lastScanState.stopReason = 11;
            }
        }

        deleteRecorder();

        if (! cancelled)
        {
            if (ok)
            {
                // The recording goes through the same kind of load job as other audio, but its
                // result waits in scanResult instead of being installed by poll().
                scanJob = createLoadJob (file, processingRate.load(), currentAlgorithm(), std::nullopt);
                scanJob->start();
                lastScanState.state = 3;
            }
            else
            {
                lastScanState.state = 6;
                if (silent)
                {
                    file.deleteFile();
                    scanFile = {};
                }
            }
            ++changeCounter;
            updateBusyFlags();
        }
        else
        {
            file.deleteFile();
            // cancelScan has normally cleared the name already; the comparison keeps the name of
            // any other file untouched.
            if (scanFile == file.getFullPathName())
                scanFile = {};
        }
    }

    // Analysis of the recording.
    if (scanJob != nullptr && scanJob->isFinished())
    {
        scanResult = scanJob->takeResult();
        scanJob.reset();
        if (scanResult == nullptr || scanResult->error.isNotEmpty() || scanResult->source == nullptr
            || scanResult->analysis == nullptr)
        {
            lastScanState.usable = false;
            scanResult.reset();
            lastScanState.state = 6;
        }
        else
        {
            lastScanState.usable = true;
            lastScanState.state = lastScanState.fullRegion ? 5 : 4;
            // With no notes or no user edits the scan is adopted at once. Otherwise it waits for
            // the user to call useScan, which replaces the edited notes.
            if (! isARA && (document.notes.getNumChildren() == 0 || ! hasUserEdits()))
                useScan(); // nothing is lost
        }
        ++changeCounter;
        updateBusyFlags();
    }

    // Adoption.
    if (! isARA && scanResult != nullptr && lastScanState.usable && transfer == nullptr
        && document.notes.getNumChildren() == 0)
        useScan();
}
} // namespace quillo::manual
