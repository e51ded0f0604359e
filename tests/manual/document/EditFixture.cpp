/*
 * Turns a list of sung notes into an analysis, loads it into a document and describes the result
 * as text. The loaders reset the document before installing the analysis, because the notes are
 * built at that second call and a reset would remove them. Edit tests can then take a snapshot
 * before and after a refused or undone edit and compare the two strings.
 */
#include "EditFixture.h"

#include <cmath>

namespace editfixture
{
std::shared_ptr<quillo::manual::Analysis> makeAnalysis (double seconds, const std::vector<SungNote>& sung)
{
    using quillo::manual::AnalysisFrame;
    auto analysis = std::make_shared<quillo::manual::Analysis>();
    analysis->sampleRate = takeRate;
    analysis->hopSeconds = hopSeconds;
    analysis->durationSeconds = seconds;

    const int count = (int) std::floor (seconds / hopSeconds);
    for (int i = 0; i < count; ++i)
    {
        AnalysisFrame f;
        f.time = i * hopSeconds;
        f.state = AnalysisFrame::unpitched;
        f.levelDb = -70.0f;
        f.confidence = 0.1f;
        // Where notes overlap, the last one in the list sets the frame. The end is excluded, so a
        // frame on the border of two touching notes belongs to the second.
        for (const auto& n : sung)
        {
            if (f.time >= n.start && f.time < n.end)
            {
                f.state = AnalysisFrame::voiced;
                f.pitch = n.pitch;
                f.frequency = (float) (440.0 * std::pow (2.0, (n.pitch - 69.0) / 12.0));
                f.levelDb = n.levelDb;
                f.confidence = n.confidence;
            }
        }
        analysis->frames.push_back (f);
    }
    // The detected notes are added in the order given; nothing here sorts them, so list them by
    // start time.
    for (const auto& n : sung)
        analysis->notes.push_back ({ n.start, n.end, n.pitch, n.confidence });
    return analysis;
}

SourceRecord makeSource (double seconds)
{
    SourceRecord source;
    source.id = "take";
    source.name = "Take";
    source.path = "/tmp/take.wav";
    source.sampleRate = takeRate;
    source.channels = 1;
    source.length = (int64_t) std::llround (seconds * takeRate);
    source.hash = "0123456789abcdef";
    return source;
}

void load (quillo::manual::ManualDocument& document, double seconds,
           std::shared_ptr<const quillo::manual::Analysis> analysis)
{
    document.reset (makeSource (seconds));
    document.setAnalysis (std::move (analysis));
}

void load (quillo::manual::ManualDocument& document, double seconds, const std::vector<SungNote>& sung)
{
    load (document, seconds, makeAnalysis (seconds, sung));
}

juce::StringArray undoNames (quillo::manual::ManualDocument& document)
{
    return document.undoManager.getUndoDescriptions();
}

namespace
{
// Properties in name order: an undone removal puts a key back at the end of its tree, which
// is the same state.
void describe (const juce::ValueTree& tree, juce::String& out, int depth)
{
    out << juce::String::repeatedString ("  ", depth) << tree.getType().toString();
    juce::StringArray properties;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        properties.add (key.toString() + "=" + tree.getProperty (key).toString());
    }
    properties.sort (false);
    out << " " << properties.joinIntoString (" ") << "\n";
    // Children are written in tree order, two spaces deeper per level and unlike the properties
    // unsorted, so a changed note order does show up as a difference.
    for (const auto& child : tree)
        describe (child, out, depth + 1);
}
} // namespace

juce::String snapshot (const quillo::manual::ManualDocument& document)
{
    juce::String out;
    describe (document.notes, out, 0);
    describe (document.regionEdits, out, 0);
    return out;
}

juce::ValueTree noteTree (quillo::manual::ManualDocument& document, int64_t noteId)
{
    // An unknown id gives index -1, for which getChild returns an invalid tree. Check isValid
    // where the note may have been deleted.
    return document.notes.getChild (document.indexOfNote (noteId));
}
} // namespace editfixture
