/*
 * Builds takes from functions of time, so a test can shape pitch and level freely and choose the
 * detected notes separately from the voiced frames. A list of spans feeds both sides: as a pitch
 * function for the frames and as the list of detected notes. The resulting analysis goes into a
 * new document, whose state can be captured before an edit and compared afterwards, with the
 * answer given as readable text.
 */
#include "EditTakeFixture.h"

#include <cmath>

namespace edittake
{
std::vector<quillo::manual::AnalysisFrame> frames (double seconds, const std::function<float (double)>& pitchAt,
                                                   const std::function<float (double)>& levelAt, float confidence)
{
    std::vector<quillo::manual::AnalysisFrame> list;
    // Each time is computed from the index, not by adding up hops, so rounding errors do not build
    // up over a long take. A length of 0 gives no frames.
    for (int k = 0;; ++k)
    {
        const double t = k * hopSeconds;
        if (t >= seconds)
            break;
        quillo::manual::AnalysisFrame f;
        f.time = t;
        // The level function may be left empty and then reads as -20 dB. The pitch function is
        // called without such a test and must be set.
        f.levelDb = levelAt ? levelAt (t) : -20.0f;
        const float pitch = pitchAt (t);
        // A pitch of 0 or below stands for silence in pitch: the frame is unpitched, with the low
        // confidence of 0.1 in place of the one passed in.
        if (pitch > 0.0f)
        {
            f.state = quillo::manual::AnalysisFrame::voiced;
            f.pitch = pitch;
            f.frequency = (float) (440.0 * std::pow (2.0, (pitch - 69.0) / 12.0));
            f.confidence = confidence;
        }
        else
        {
            f.state = quillo::manual::AnalysisFrame::unpitched;
            f.confidence = 0.1f;
        }
        list.push_back (f);
    }
    return list;
}

std::shared_ptr<const quillo::manual::Analysis> analysis (double seconds,
                                                          std::vector<quillo::manual::AnalysisFrame> frameList,
                                                          std::vector<quillo::manual::DetectedNote> notes)
{
    auto a = std::make_shared<quillo::manual::Analysis>();
    a->sampleRate = sampleRate;
    a->hopSeconds = hopSeconds;
    a->durationSeconds = seconds;
    a->frames = std::move (frameList);
    a->notes = std::move (notes);
    return a;
}

std::function<float (double)> sung (std::vector<Span> spans)
{
    // The spans are captured by value, so the function stays usable after the caller's list is
    // gone. The first span that contains the time wins, and a time outside them all gives 0, which
    // the frames read as unpitched.
    return [spans] (double t)
    {
        for (const auto& s : spans)
            if (t >= s.start && t < s.end)
                return s.pitch;
        return 0.0f;
    };
}

std::vector<quillo::manual::DetectedNote> notesFor (const std::vector<Span>& spans, float confidence)
{
    std::vector<quillo::manual::DetectedNote> notes;
    for (const auto& s : spans)
        notes.push_back ({ s.start, s.end, s.pitch, confidence });
    return notes;
}

SourceRecord sourceFor (double seconds)
{
    SourceRecord s;
    s.id = "take-1";
    s.name = "Take 1";
    s.path = "/takes/take-1.wav";
    s.sampleRate = sampleRate;
    s.channels = 1;
    s.length = (int64_t) std::llround (seconds * sampleRate);
    s.hash = "hash-1";
    return s;
}

std::unique_ptr<quillo::manual::ManualDocument> documentFor (std::shared_ptr<const quillo::manual::Analysis> a)
{
    auto doc = std::make_unique<quillo::manual::ManualDocument>();
    // The source length comes from the analysis, so the two agree on the duration; the analysis
    // must therefore not be null.
    doc->reset (sourceFor (a->durationSeconds));
    doc->setAnalysis (a);
    return doc;
}

std::unique_ptr<quillo::manual::ManualDocument> fourNoteDocument()
{
    const std::vector<Span> notes { { 0.25, 0.5, 60.0f }, { 0.5, 0.75, 62.0f }, { 1.0, 1.25, 64.0f },
                                    { 1.25, 1.5, 65.0f } };
    // The extra spans are voiced but have no detected note. With them the voice runs unbroken from
    // 0.2 to 1.5 s, and a free stretch from 2.0 to 2.5 s has pitch but no note.
    auto voice = notes;
    voice.push_back ({ 0.2, 0.25, 59.0f });
    voice.push_back ({ 0.75, 1.0, 63.0f });
    voice.push_back ({ 2.0, 2.5, 67.0f });
    return documentFor (analysis (3.0, frames (3.0, sung (voice)), notesFor (notes)));
}

juce::ValueTree noteTree (quillo::manual::ManualDocument& doc, int64_t id)
{
    return doc.notes.getChild (doc.indexOfNote (id));
}

std::vector<int64_t> idsOf (const quillo::manual::ManualDocument& doc)
{
    std::vector<int64_t> list;
    for (const auto& n : doc.getNotes())
        list.push_back (n.id);
    return list;
}

Snapshot snapshot (const quillo::manual::ManualDocument& doc)
{
    Snapshot s;
    // A plain assignment would share the live tree and later compare it with itself; the copy
    // keeps the earlier state.
    s.notes = doc.notes.createCopy();
    s.nextNoteId = doc.nextNoteId;
    s.undo = doc.undoManager.getUndoDescriptions();
    s.redo = doc.undoManager.getRedoDescriptions();
    s.actionsPending = doc.undoManager.getNumActionsInCurrentTransaction();
    return s;
}

// An empty result means that nothing compared here has changed. Region edits are not among the
// things compared.
juce::String differences (const quillo::manual::ManualDocument& doc, const Snapshot& before)
{
    juce::StringArray out;
    if (! doc.notes.isEquivalentTo (before.notes))
        out.add ("notes changed");
    if (doc.nextNoteId != before.nextNoteId)
        out.add ("nextNoteId " + juce::String (before.nextNoteId) + " -> " + juce::String (doc.nextNoteId));
    if (doc.undoManager.getUndoDescriptions() != before.undo)
        out.add ("undo history [" + before.undo.joinIntoString (", ") + "] -> ["
                 + doc.undoManager.getUndoDescriptions().joinIntoString (", ") + "]");
    if (doc.undoManager.getRedoDescriptions() != before.redo)
        out.add ("redo history changed");
    // An edit may slip into the step already open, which leaves the list of names the same; the
    // number of actions reveals it.
    if (doc.undoManager.getNumActionsInCurrentTransaction() != before.actionsPending)
        out.add ("actions added to the open transaction");
    return out.joinIntoString ("; ");
}
} // namespace edittake
