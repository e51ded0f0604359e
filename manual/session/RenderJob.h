#pragma once

#include "manual/analysis/AlgorithmKind.h"
#include "manual/analysis/Analysis.h"
#include "manual/analysis/UnvoicedAnalysis.h"
#include "manual/document/ManualDocument.h"
#include "manual/render/RenderSnapshot.h"
#include "manual/render/SourceAudio.h"
#include "manual/session/BackgroundJob.h"

#include <memory>
#include <utility>
#include <vector>

namespace quillo::manual
{
// One render of the edited take on the "Quillo render" thread. The job owns private copies of
// everything it reads, so the session may change while it runs; the builder for the kind runs
// first, then the timing pass when the take follows a retime list of (new, old) seconds.
class RenderJob : public BackgroundJob<RenderSnapshot>
{
public:
    // message thread; nothing starts yet.
    RenderJob (SourceAudio source, std::shared_ptr<const Analysis> analysis, std::vector<ManualDocument::Note> notes,
               std::shared_ptr<const RenderSnapshot> previous, ManualDocument::AutoCorrection autoCorrection,
               std::shared_ptr<const UnvoicedAnalysis> unvoiced, AlgorithmKind kind,
               std::vector<std::pair<double, double>> retime);

    // The worker ends before this class's part of the job goes: its thread calls the job's run()
    // through the object, which must not change under it while it runs.
    ~RenderJob() override { stopAndWait(); }
};
} // namespace quillo::manual
