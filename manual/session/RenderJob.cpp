/*
 * Packs one render into a closure that the background job base runs. The algorithm kind picks one
 * of three snapshot builders, and a non-empty retime list sends the result through the timing
 * pass. The same progress callback goes to whichever steps run.
 */
#include "manual/session/RenderJob.h"

#include "manual/render/NoteSnapshotBuilder.h"
#include "manual/render/PolySnapshotBuilder.h"
#include "manual/render/SegmentSnapshotBuilder.h"
#include "manual/render/TimeWarp.h"

namespace quillo::manual
{
// The closure holds the shared pointers themselves, so the raw pointers and references it passes
// to the builders stay valid for the whole run, even if the session drops its own.
RenderJob::RenderJob (SourceAudio source, std::shared_ptr<const Analysis> analysis,
                      std::vector<ManualDocument::Note> notes, std::shared_ptr<const RenderSnapshot> previous,
                      ManualDocument::AutoCorrection autoCorrection, std::shared_ptr<const UnvoicedAnalysis> unvoiced,
                      AlgorithmKind kind, std::vector<std::pair<double, double>> retime)
    : BackgroundJob<RenderSnapshot> (
        "Quillo render",
        [source = std::move (source), analysis = std::move (analysis), notes = std::move (notes),
         previous = std::move (previous), autoCorrection, unvoiced = std::move (unvoiced), kind,
         retime = std::move (retime)] (const ProgressCallback& report) -> std::shared_ptr<const RenderSnapshot>
        {
            std::shared_ptr<const RenderSnapshot> built;
            if (kind == AlgorithmKind::soloMelody)
                built = buildSnapshot (source, analysis.get(), notes, previous.get(), report, autoCorrection, unvoiced.get());
            else if (kind == AlgorithmKind::polySustain || kind == AlgorithmKind::polyAttack)
            {
                // The poly builder takes the analysis by reference, so a missing one ends the
                // render with a null result; the solo builder is handed the pointer as it is.
                if (analysis == nullptr)
                    return {};
                built = buildPolySnapshot (source, *analysis, notes, report, kind == AlgorithmKind::polyAttack);
            }
            else
                built = buildSegmentSnapshot (source, kind, notes, previous.get(), report);

            // A null snapshot must not reach the timing pass, and without a retime list the built
            // one is already final.
            if (built == nullptr || retime.empty())
                return built;
            return applyTimingPass (std::move (built), retime, previous.get(), report);
        })
{
}
} // namespace quillo::manual
