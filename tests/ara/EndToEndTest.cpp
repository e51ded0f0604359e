// An ARA host from the recorded source to audio on its timeline: the controller reads and
// analyses the source, the modification's session renders it, every note is snapped to the
// grid in that session's document, and the region plays the render at its place.

#include "SimulatedHost.h"
#include "manual/session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arahost;
using namespace sessiontest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double regionStart = 2.0; // host seconds at which the region plays the take

// Plays the timeline from zero in host-sized blocks, as a running transport would, and returns the
// left channel. A last block may be shorter: 1000 samples would be rendered as 512 and 488.
std::vector<float> renderTimeline (PlaybackRenderer& renderer, double seconds, bool playEdited)
{
    const auto total = (size_t) (seconds * rate);
    std::vector<float> left (total), right (total);
    for (size_t pos = 0; pos < total; pos += blockSize)
    {
        const int n = (int) std::min<size_t> (blockSize, total - pos);
        float* out[2] = { left.data() + pos, right.data() + pos };
        EXPECT_TRUE (renderer.renderBlock (out, 2, n, (int64_t) pos, true, nullptr, playEdited));
    }
    return left;
}

int contentNotifications (const SimulatedHost& host, ARAHostRef ref)
{
    return (int) host.notificationsFor (ref).size();
}
} // namespace

TEST (AraEndToEnd, sungSourceSnappedInItsModificationPlaysOnTheGridAtTheRegionsPlace)
{
    // None of these lies on a semitone. Snapping should give 57, 61, 62 and 65, so two notes move
    // down and two move up.
    const std::vector<double> sung { 57.3, 60.65, 62.25, 64.7 };
    const auto take = makeOffGridTake (rate, sung);
    const double takeSeconds = (double) take.samples.size() / rate;

    SimulatedHost host;
    auto* source = host.addSource ("lead", rate, 1, (int64_t) take.samples.size(), { take.samples });
    auto* mod = host.addModification (source, "lead-edit");
    mod->session.liveAutoCorrection = false;
    auto* region = host.addRegion (mod, regionStart, 0.0, takeSeconds);
    auto renderer = host.makeRenderer();
    renderer->prepareToPlay (rate, blockSize, 2, juce::AudioProcessor::singlePrecision);
    renderer->addPlaybackRegion (region);

    // Access is what lets the controller begin to read, so everything that depends on the take
    // comes after it.
    host.enableAccess (source, true);
    // Reading, analysis and rendering finish at their own pace; the notes may be looked at only
    // once a snapshot is ready.
    ASSERT_TRUE (runUntil ([&] { return mod->session.readySnapshot() != nullptr; })) << mod->session.statusText();
    ASSERT_EQ (mod->session.document.getNotes().size(), sung.size());
    ASSERT_TRUE (runUntil ([&] { return contentNotifications (host, region->getHostRef()) > 0; }, 5.0))
        << "the host hears of the first render";
    // Counted before the edit, so that the later wait needs a new announcement and cannot be met
    // by that of the first render.
    const int notifiedBefore = contentNotifications (host, mod->getHostRef());

    std::vector<int64_t> ids;
    for (const auto& note : mod->session.document.getNotes())
        ids.push_back (note.id);
    ASSERT_TRUE (mod->session.document.correctPitch (ids, 1.0, 1.0, nullptr, true));
    // The document is corrected first and the session told afterwards, so the render that follows
    // works from the snapped notes.
    mod->session.markEdited();
    ASSERT_TRUE (runUntil ([&] { return mod->session.readySnapshot() != nullptr; })) << mod->session.statusText();
    ASSERT_TRUE (runUntil ([&] { return contentNotifications (host, mod->getHostRef()) > notifiedBefore; }, 5.0));
    ASSERT_TRUE (renderer->waitUntilReady (1000.0));

    // Half a second is rendered beyond the region's end.
    const double timeline = regionStart + takeSeconds + 0.5;
    const auto edited = renderTimeline (*renderer, timeline, true);
    const auto unedited = renderTimeline (*renderer, timeline, false);

    float before = 0.0f;
    // The check stops 10 ms short of the region, at sample 95520, and expects exact zeros up to
    // there.
    for (size_t i = 0; i < (size_t) ((regionStart - 0.01) * rate); ++i)
        before = std::max (before, std::abs (edited[i]));
    EXPECT_EQ (before, 0.0f) << "nothing plays before the region";

    for (size_t n = 0; n < sung.size(); ++n)
    {
        const auto& note = take.notes[n];
        // Note times count from the start of the take. Adding the region's start is enough because
        // the region plays the take from offset 0. Cutting 80 ms from both ends keeps note
        // transitions out of the median.
        const double from = regionStart + note.startSeconds + 0.08, to = regionStart + note.endSeconds - 0.08;
        // Semitones times 100 are cents, and 5 are allowed. The second note, sung at 60.65, must
        // be heard at 61, a move of 35 cents that a missing edit could not pass.
        EXPECT_NEAR ((medianMidi (edited, rate, from, to) - std::round (sung[n])) * 100.0, 0.0, 5.0)
            << "note " << n << " sung at " << sung[n];
        // The same region without the edits must keep the sung pitch, which shows that the
        // difference comes from the document and not from the playback.
        EXPECT_NEAR ((medianMidi (unedited, rate, from, to) - sung[n]) * 100.0, 0.0, 5.0) << "unedited note " << n;
    }
}
