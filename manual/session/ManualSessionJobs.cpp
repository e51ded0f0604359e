// Loading a take, preparing it at the processing rate and rendering the edits: the session's
// background jobs and how they are started.
#include "manual/session/ManualSession.h"

#include "manual/analysis/AlgorithmAnalysis.h"
#include "manual/analysis/TakeFile.h"
#include "manual/analysis/UserDisk.h"
#include "manual/session/SidePass.h"
#include "manual/session/TakeResampler.h"

#include <cmath>

namespace quillo::manual
{
namespace
{
using Loaded = ManualSession::Loaded;
using ProgressCallback = std::function<bool (float)>;

constexpr double longestTakeSeconds = 1800.0;

// A stage that owns the range a..b of the job's progress.
ProgressCallback band (const ProgressCallback& outer, float a, float b)
{
    return [&outer, a, b] (float p) { return outer (a + (b - a) * p); };
}

// A hidden partial copy ("." + up to 16 hexadecimal digits + "-" + the take's name) that has not
// been written to for this long belongs to no write still under way, in this host or another:
// it is what a host that ended in the middle of one left behind.
constexpr int leftoverPartHours = 1;

bool isPartName (const juce::String& name)
{
    // Earlier versions wrote the copy through a temporary file of its own beside the partial
    // one (a second dot before it, "_temp" and hexadecimal digits after its name): what a host
    // that ended then left is removed too.
    if (name.startsWith ("..") && name.contains ("_temp"))
        return isPartName (name.substring (1));
    const int dash = name.indexOfChar ('-');
    if (! name.startsWithChar ('.') || dash < 2 || dash > 17 || dash == name.length() - 1)
        return false;
    return name.substring (1, dash).containsOnly ("0123456789abcdef");
}

// Writes the bytes as the whole of `file`, in pieces, straight into it: the partial copy is
// the only name a write under way ever has, so that a host ended in the middle of one leaves
// nothing the clean-up does not know.
bool writeWhole (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::FileOutputStream out (file, 1 << 16);
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
        return false;
    constexpr size_t pieceBytes = 1 << 20;
    for (size_t done = 0; done < bytes.getSize(); done += pieceBytes)
        if (! out.write (static_cast<const char*> (bytes.getData()) + done, std::min (pieceBytes, bytes.getSize() - done)))
            return false;
    out.flush();
    return out.getStatus().wasOk();
}

// Removes the partial copies that earlier sessions left in the folder of written-out takes.
void removeLeftoverParts (const juce::File& folder)
{
    const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::hours (leftoverPartHours);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
        if (isPartName (entry.getFile().getFileName()) && entry.getModificationTime() < before)
            entry.getFile().deleteFile();
}

// Imports the written-out copy of an embedded take from `target`. A copy already there is used
// only when it decodes to the take's fingerprint; otherwise the embedded bytes are written
// beside it under a hidden name, decoded, and moved over it only when they are the take, so
// that no damaged copy is ever left for a later project to reuse.
juce::Result importEmbeddedCopy (const juce::File& target, const ManualSession::EmbeddedCopy& copy,
                                 ImportedAudio& out, const ProgressCallback& progress)
{
    const juce::Result damaged = juce::Result::fail ("The recording stored in this project is damaged, so it "
                                                     "could not be used.");
    bool staleCopy = false;
    if (isRegularFile (target))
    {
        ImportedAudio existing;
        const auto result = importAudioFile (target, existing, longestTakeSeconds, progress);
        if (result.wasOk() && existing.fingerprint == copy.fingerprint)
        {
            out = std::move (existing);
            return juce::Result::ok();
        }
        if (! progress (0.0f))
            return juce::Result::fail ("The import was cancelled.");
        staleCopy = true;
    }

    const auto folder = target.getParentDirectory();
    // A folder that cannot take the copy (the disk full, the home folder read-only) does not
    // keep the take from playing: it is decoded from the project's own bytes, and the project
    // goes on carrying them.
    const auto unwritable = [&]() -> juce::Result {
        ImportedAudio held;
        const auto result = importAudioData (*copy.data, target, held, longestTakeSeconds, progress);
        if (result.wasOk() && held.fingerprint == copy.fingerprint)
        {
            out = std::move (held);
            return juce::Result::ok();
        }
        return result.failed() && ! progress (0.0f) ? result : damaged;
    };
    if (! folder.createDirectory())
        return unwritable();
    removeLeftoverParts (folder);
    const auto part = folder.getChildFile ("." + juce::String::toHexString (juce::Random().nextInt64()) + "-"
                                           + target.getFileName());
    if (! writeWhole (part, *copy.data))
    {
        part.deleteFile();
        return unwritable();
    }

    ImportedAudio written;
    const auto result = importAudioFile (part, written, longestTakeSeconds, progress);
    if (result.failed() || written.fingerprint != copy.fingerprint)
    {
        part.deleteFile();
        // A copy named by a fingerprint it does not have would only mislead the next project.
        if (staleCopy)
            target.deleteFile();
        return result.failed() && ! progress (0.0f) ? result : damaged;
    }
    if (! part.moveFileTo (target))
    {
        part.deleteFile();
        return unwritable();
    }
    written.file = target;
    written.name = target.getFileNameWithoutExtension();
    out = std::move (written);
    return juce::Result::ok();
}

// Decodes the user's own file on a thread of its own: a read that makes no progress for
// `stallMs` counts the file as missing (nothing is returned), and that thread is let go of.
std::optional<std::pair<juce::Result, std::shared_ptr<const ImportedAudio>>>
    importUserFile (const juce::File& file, int stallMs, const ProgressCallback& progress)
{
    struct Imported
    {
        juce::Result result = juce::Result::ok();
        ImportedAudio audio;
    };
    auto answer = userdisk::callFor<Imported> (
        "import", file, stallMs,
        [file] (const userdisk::Progress& reads) {
            auto imported = std::make_shared<Imported>();
            imported->result = importAudioFile (file, imported->audio, longestTakeSeconds, reads);
            return std::shared_ptr<const Imported> (std::move (imported));
        },
        progress);
    if (! answer.has_value() || *answer == nullptr)
        return std::nullopt;
    const auto& imported = *answer;
    return std::make_pair (imported->result, std::shared_ptr<const ImportedAudio> (imported, &imported->audio));
}

std::shared_ptr<const UnvoicedAnalysis> unvoicedOf (const ImportedAudio& take, const Analysis& analysis,
                                                    const ProgressCallback& check)
{
    return analyseUnvoiced (take.mono.data(), (int64_t) take.mono.size(), take.sampleRate, analysis, check);
}
} // namespace

//==============================================================================
void ManualSession::resolveEngine (Loaded& loaded, const ImportedAudio& audio, const ProgressCallback& progress)
{
    loaded.baseAnalysis = loaded.analysis;
    if (loaded.baseAnalysis == nullptr)
    {
        loaded.analysis = nullptr;
        return;
    }
    const auto* mono = audio.mono.data();
    const auto count = (int64_t) audio.mono.size();
    // The judgement stops with the job, so that replacing the job never waits for all of it.
    const std::function<bool()> check = [&progress] { return progress == nullptr || progress (0.8f); };
    loaded.verdict = judgeAlgorithm (mono, count, audio.sampleRate, *loaded.baseAnalysis, check);
    loaded.verdict.finish();

    if (loaded.forcedKind.has_value())
        loaded.resolvedKind = *loaded.forcedKind;
    else if (loaded.requestedKind != AlgorithmKind::automatic)
        loaded.resolvedKind = effectiveAlgorithm (loaded.requestedKind);
    else
        loaded.resolvedKind = loaded.verdict.editAs;

    loaded.analysis = buildAnalysisForAlgorithm (loaded.resolvedKind, mono, count, audio.sampleRate,
                                                 loaded.baseAnalysis, check);
}

std::unique_ptr<BackgroundJob<Loaded>> ManualSession::createLoadJob (const juce::File& file, double rate,
                                                                     AlgorithmKind requested,
                                                                     std::optional<AlgorithmKind> forced,
                                                                     EmbeddedCopy copy, juce::File fallback)
{
    if (copy.data == nullptr)
        fallback = juce::File();
    auto work = [file, fallback, rate, requested, forced, copy = std::move (copy)] (const ProgressCallback& progress) -> std::shared_ptr<const Loaded>
    {
        auto loaded = std::make_shared<Loaded>();
        loaded->requestedKind = requested;
        loaded->forcedKind = forced;

        // The take's own file counts while it is a regular file; a disk that does not answer
        // the look-up in time counts as no file, and the project's embedded copy is used.
        auto chosen = file;
        bool fromCopy = copy.data != nullptr;
        if (fallback != juce::File())
        {
            chosen = chooseSource (file, fallback, [&] {
                return isRegularFileWithin (file, takeLookUpWaitMs, [&progress] { return progress (0.0f); });
            });
            if (! progress (0.0f))
                return {};
            fromCopy = chosen == fallback;
        }

        std::shared_ptr<const ImportedAudio> take;
        auto imported = juce::Result::ok();
        if (! fromCopy)
        {
            // A read of the user's file that stops making progress counts as a missing file:
            // the embedded copy is used when there is one.
            if (auto own = importUserFile (chosen, takeLookUpWaitMs, band (progress, 0.0f, 0.1f)); own.has_value())
            {
                imported = own->first;
                take = std::move (own->second);
            }
            else if (! progress (0.0f))
                return {};
            else if (fallback != juce::File())
            {
                chosen = fallback;
                fromCopy = true;
            }
            else
                imported = juce::Result::fail ("The file was not found: " + chosen.getFullPathName() + ".");
        }
        if (fromCopy)
        {
            auto decoded = std::make_shared<ImportedAudio>();
            imported = importEmbeddedCopy (chosen, copy, *decoded, band (progress, 0.0f, 0.1f));
            take = std::move (decoded);
        }
        if (imported.failed())
        {
            loaded->error = imported.getErrorMessage();
            loaded->fromEmbeddedCopy = fromCopy;
            return loaded;
        }
        if (! progress (0.1f) || take == nullptr)
            return {};

        // Resampling reads only the decoded audio: it runs beside the analyses.
        SidePass<SourceAudio> resampling ([take, rate] (const ProgressCallback& check) {
            return playableAt (take, rate, check);
        });

        // The default settings are those of a whole take, as the ARA take reader uses them.
        loaded->analysis = analyseTake (take->mono.data(), (int64_t) take->mono.size(), take->sampleRate,
                                        AnalysisParams {}, band (progress, 0.1f, 0.8f));
        if (loaded->analysis == nullptr || ! progress (0.75f))
            return {};

        // The unvoiced regions and the algorithm judgement both read only the take and its
        // pitch analysis, so they run side by side.
        {
            const auto pitch = loaded->analysis;
            SidePass<std::shared_ptr<const UnvoicedAnalysis>> unvoicedPass (
                [take, pitch] (const ProgressCallback& check) { return unvoicedOf (*take, *pitch, check); });
            if (! progress (0.8f))
                return {};
            resolveEngine (*loaded, *take, progress);
            if (loaded->analysis == nullptr)
                return {};
            auto regions = unvoicedPass.wait (progress, 0.8f);
            if (! regions || *regions == nullptr)
                return {};
            loaded->unvoiced = std::move (*regions);
        }

        if (! progress (0.8f))
            return {};
        loaded->source = take;
        auto playable = resampling.wait (progress, 0.8f);
        if (! playable || playable->audio == nullptr)
            return {};
        loaded->playable = std::move (*playable);
        progress (1.0f);
        return loaded;
    };
    return std::make_unique<BackgroundJob<Loaded>> ("Quillo load", std::move (work));
}

void ManualSession::dropRunningRender()
{
    // The edits it was rendering are still owed a render, whatever the new take turns out to be.
    if (renderJob != nullptr)
        renderNeeded = true;
    renderJob.reset();
}

void ManualSession::cancelJobs()
{
    const bool scanTakePending = loadFromScan && loadJob != nullptr;
    loadJob.reset();
    importCheckJob.reset();
    importCheckAnswered = nullptr;
    dropRunningRender();
    if (scanTakePending)
    {
        // The scan was never installed: the edits it set aside go back as an algorithm
        // change's do, and the take returns to its place.
        algorithmChangePending = true;
        timelineStart.store (timelineStartBeforeScan);
    }
    revertReplacedEdits();
    verifySourceOnLoad = loadFromScan = importedByUser = false;
    ++changeCounter;

    // Nothing of the stopped load was installed, so the take is the one from before it.
    if (snapshot != nullptr || (source != nullptr && analysis != nullptr && playable.audio != nullptr))
    {
        status = Status::ready;
        message = "The analysis stopped; the previous one is kept";
    }
    else if (document.notes.getNumChildren() > 0)
    {
        status = Status::sourceMissing;
        message = isARA ? "The analysis stopped before the host's audio was read; the notes are kept."
                        : "The analysis stopped before the recording was loaded. Import it again to keep your edits.";
    }
    else
        status = Status::idle;
    updateBusyFlags();
}

void ManualSession::reloadSource (const juce::File& file, bool verify) { startLoad (file, verify, {}); }

void ManualSession::reloadProjectTake()
{
    // The choice chooseSource makes, but the look-up of the take's own file is left to the load
    // job: that file's disk may not answer, and the message thread never waits for it.
    const auto& path = document.source.path;
    const juce::File takeFile = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    const auto target = embeddedCopyTarget (embeddedAudio());
    if (target == juce::File() || takeFile == juce::File())
        startLoad (chooseSource (takeFile, target, {}), true, {});
    else
        startLoad (takeFile, true, target);
}

void ManualSession::startLoad (const juce::File& file, bool verify, const juce::File& fallback)
{
    dropRunningRender();
    verifySourceOnLoad = verify;
    loadFromScan = false;
    importedByUser = false;

    std::optional<AlgorithmKind> forced;
    EmbeddedCopy copy;
    if (verify)
    {
        forced = forcedAlgorithm();
        // The project's embedded take is written out by the load itself, once it is checked.
        const auto record = embeddedAudio();
        const auto copyFile = fallback != juce::File() ? fallback : file;
        if (copyFile != juce::File() && copyFile == embeddedCopyTarget (record))
            copy = { record.data, record.fingerprint };
    }

    loadingFile = file;
    loadJob = createLoadJob (file, processingRate.load(), currentAlgorithm(), forced, std::move (copy), fallback);
    loadJob->start();

    ++changeCounter;
    status = Status::preparing;
    updateBusyFlags();
}

juce::String ManualSession::checkImport (const juce::File& file)
{
    // The shortest note the analysis keeps: a file shorter than that can hold no note.
    const auto answer = userdisk::callFor<juce::String> ("check", file, takeLookUpWaitMs, [file] (const userdisk::Progress&) {
        const auto result = checkAudioFile (file, longestTakeSeconds, AnalysisParams {}.minNoteSeconds);
        return std::make_shared<const juce::String> (result.failed() ? result.getErrorMessage() : juce::String());
    });
    if (! answer.has_value() || *answer == nullptr)
        return "The file was not found: " + file.getFullPathName() + ".";
    return **answer;
}

juce::String ManualSession::importFile (const juce::File& file, std::function<void (const juce::String&)> answered)
{
    if (isARA || recorderExists())
        return {};
    importCheckFile = file;
    importCheckAnswered = std::move (answered);
    importCheckJob = std::make_unique<BackgroundJob<juce::String>> ("Quillo import check", [file] (const ProgressCallback&) {
        return std::make_shared<const juce::String> (checkImport (file));
    });
    importCheckJob->start();
    updateBusyFlags();
    return {};
}

void ManualSession::finishImportCheck()
{
    if (importCheckJob == nullptr || ! importCheckJob->isFinished())
        return;
    const auto answer = importCheckJob->takeResult();
    importCheckJob.reset();
    const auto file = importCheckFile;
    auto answered = std::move (importCheckAnswered);
    importCheckFile = juce::File();
    importCheckAnswered = nullptr;
    const auto refusal = answer != nullptr ? *answer : juce::String ("The file was not found: " + file.getFullPathName() + ".");
    if (isARA || recorderExists())
    {
        updateBusyFlags();
        return;
    }
    if (refusal.isNotEmpty())
    {
        // Nothing of the take changes. Without a take and notes the refusal is the whole story;
        // with notes that wait for their recording, the line still asks for it.
        const bool nothingHeld = source == nullptr && document.notes.getNumChildren() == 0;
        if (nothingHeld && loadJob == nullptr)
            status = Status::loadFailed;
        message = status == Status::sourceMissing ? refusal + " Import the original recording to keep your edits."
                                                  : refusal;
        ++changeCounter;
        updateBusyFlags();
    }
    else
    {
        reloadSource (file, false);
        importedByUser = true;
    }
    if (answered)
        answered (refusal);
}

void ManualSession::startPrepare (std::shared_ptr<const ImportedAudio> take, std::shared_ptr<const Analysis> base,
                                  std::shared_ptr<const UnvoicedAnalysis> takeUnvoiced, AlgorithmKind requested,
                                  std::optional<AlgorithmKind> forced)
{
    dropRunningRender();
    verifySourceOnLoad = true;
    loadFromScan = false;
    importedByUser = false;

    const double rate = processingRate.load();
    auto work = [take = std::move (take), base = std::move (base), takeUnvoiced = std::move (takeUnvoiced), rate,
                 requested, forced] (const ProgressCallback& progress) -> std::shared_ptr<const Loaded>
    {
        if (take == nullptr || base == nullptr)
            return {};
        auto loaded = std::make_shared<Loaded>();
        loaded->source = take;
        loaded->analysis = base;
        loaded->requestedKind = requested;
        loaded->forcedKind = forced;

        {
            // Without the regions of the take they are found beside the algorithm judgement,
            // which needs nothing of them; the pass stops with the job, as the judgement does.
            std::optional<SidePass<std::shared_ptr<const UnvoicedAnalysis>>> unvoicedPass;
            if (takeUnvoiced == nullptr)
                unvoicedPass.emplace ([take, base] (const ProgressCallback& check) { return unvoicedOf (*take, *base, check); });

            resolveEngine (*loaded, *take, progress);
            if (unvoicedPass)
            {
                auto regions = unvoicedPass->wait (progress, 0.8f);
                if (! regions)
                    return {};
                loaded->unvoiced = std::move (*regions);
            }
            else
                loaded->unvoiced = takeUnvoiced;
        }
        if (loaded->unvoiced == nullptr || loaded->analysis == nullptr)
            return {};

        if (! progress (0.8f))
            return {};
        loaded->playable = playableAt (take, rate, progress);
        if (loaded->playable.audio == nullptr)
            return {};
        progress (1.0f);
        return loaded;
    };
    loadJob = std::make_unique<BackgroundJob<Loaded>> ("Quillo resample", std::move (work));
    loadJob->start();

    status = Status::preparing;
    ++changeCounter;
    updateBusyFlags();
}

void ManualSession::setHostTake (std::shared_ptr<const ImportedAudio> take, std::shared_ptr<const Analysis> takeAnalysis)
{
    if (take == nullptr || takeAnalysis == nullptr)
        return;
    startPrepare (std::move (take), std::move (takeAnalysis), nullptr, currentAlgorithm(), forcedAlgorithm());
}

void ManualSession::resetForHost()
{
    if (! isARA)
        return;
    loadJob.reset();
    renderJob.reset();
    renderNeeded = false;
    snapshot.reset();
    playback.setSnapshot ({});
    source.reset();
    analysis.reset();
    unvoiced.reset();
    playable = {};
    ++changeCounter;
    preparedRate = 0.0;
    status = Status::preparing;
    updateBusyFlags();
}

//==============================================================================
AlgorithmKind ManualSession::documentKind() const
{
    const auto& a = document.algorithm;
    return effectiveAlgorithm (a.algorithm == AlgorithmKind::automatic ? a.choice : a.algorithm);
}

void ManualSession::startRender()
{
    renderNeeded = false;
    auto previous = snapshot != nullptr && snapshot->sampleRate == playable.sampleRate ? snapshot : nullptr;
    const auto kind = documentKind();
    renderRetime = retimeMap();
    auto retime = renderRetime.has_value() ? renderRetime->points : std::vector<std::pair<double, double>>();
    auto regions = effectiveUnvoicedAnalysis();
    if (kind != lastRenderKind)
        previous = nullptr;

    // The old render (if any) is let go of before the new one starts.
    renderJob.reset();
    renderJob = std::make_unique<RenderJob> (playable, document.effectiveAnalysis(), document.getNotes(),
                                             std::move (previous), document.autoCorrection, std::move (regions), kind,
                                             std::move (retime));
    lastRenderKind = kind;
    renderJob->start();

    status = Status::rendering;
    ++changeCounter;
    updateBusyFlags();
}
} // namespace quillo::manual
