// The exports: the notes as MIDI bytes, the MIDI file beside its target, and the edited take
// as a WAV file with and without the live correction.

#include "SessionTestSupport.h"
#include "manual/render/RenderedWavWriter.h"
#include "manual/session/MidiExport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <sys/resource.h>

using namespace quillo::manual;
using namespace sessiontest;
using Bytes = std::vector<uint8_t>;

namespace
{
// Sets only what the exports are tested on; transpose, time offset and duration scale keep their
// defaults until a test changes them.
ManualDocument::Note noteAt (double start, double end, float centre, float confidence)
{
    ManualDocument::Note n;
    n.start = start;
    n.end = end;
    n.centre = centre;
    n.confidence = confidence;
    return n;
}

// The track data of a file (after the 22 header bytes) without the tempo, name and end events.
Bytes noteEventsOf (const Bytes& file, size_t nameLength = 0)
{
    // 22 bytes are the 14-byte file header and the 8-byte track header. The tempo event takes 7,
    // and the name event 4 plus the name, which holds while its length fits one byte (under 128).
    // The last 4 bytes are the end event.
    const size_t first = 22 + 7 + 4 + nameLength;
    return Bytes (file.begin() + (long) first, file.end() - 4);
}

// A file that cannot be read gives an empty vector, so the comparison fails instead of the test
// crashing. `channel` must exist in the file.
std::vector<float> readWav (const juce::File& file, int channel = 0)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return std::vector<float> (b.getReadPointer (channel), b.getReadPointer (channel) + b.getNumSamples());
}
} // namespace

TEST (MidiExport, headerTempoNameAndEndAreWrittenAsTheFileFormatSays)
{
    const auto file = notesAsMidiFile ({ noteAt (1.0, 2.0, 60.0f, 1.0f) }, "");
    // 0x03C0 is 960 ticks a quarter, and 0x07A120 is 500,000 microseconds a quarter, so one second
    // is 1920 ticks. The times are deltas: 1920 is 15 * 128, written 0x8F 0x00, and the note-off
    // repeats it. The track length of 25 is 7 + 4 + 5 + 5 + 4.
    const Bytes expected { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0, 'M', 'T', 'r', 'k', 0, 0, 0, 25,
                           0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // tempo, 120 BPM
                           0x00, 0xFF, 0x03, 0x00,                   // empty track name
                           0x8F, 0x00, 0x90, 0x3C, 0x6E,             // tick 1920: note-on
                           0x8F, 0x00, 0x80, 0x3C, 0x00,             // tick 3840: note-off
                           0x00, 0xFF, 0x2F, 0x00 };
    EXPECT_EQ (file, expected);

    // Five characters but six bytes, as the accented letter takes two. Offset 29 is the 22 header
    // bytes plus the 7 of the tempo event.
    const auto named = notesAsMidiFile ({}, juce::String (juce::CharPointer_UTF8 ("Vox \xc3\xa9")));
    const Bytes name { 0x00, 0xFF, 0x03, 0x06, 'V', 'o', 'x', ' ', 0xC3, 0xA9 };
    EXPECT_TRUE (std::equal (name.begin(), name.end(), named.begin() + 29)) << "length in bytes, UTF-8";
}

TEST (MidiExport, noteEventsFollowTheNotesPitchVelocityAndTimingRules)
{
    struct Row { const char* what; std::vector<ManualDocument::Note> notes; Bytes events; };
    auto moved = noteAt (1.0, 2.0, 60.0f, 1.0f);
    moved.timeOffset = 0.5;
    moved.durationScale = 2.0; // 1.5 s to 3.5 s: ticks 2880 and 6720
    auto high = noteAt (0.0, 0.5, 120.0f, 1.0f);
    high.transpose = 10.4;
    auto low = noteAt (0.0, 0.5, 2.0f, 1.0f);
    low.transpose = -5.0;
    // Velocity follows confidence: 0 gives 40, 0.5 gives 75 and 1 gives 110. Where a note ends on
    // the tick the next begins, the note-off comes first. Pitches are clamped after transposing,
    // 130.4 to 127 and -3 to 0, while skipping depends on the note's centre being zero or less, so
    // the low note is still written.
    const std::vector<Row> rows {
        { "confidence 0 and 0.5", { noteAt (0.0, 0.5, 62.0f, 0.0f), noteAt (0.5, 1.0, 64.0f, 0.5f) },
          { 0x00, 0x90, 0x3E, 0x28, 0x87, 0x40, 0x80, 0x3E, 0x00, 0x00, 0x90, 0x40, 0x4B, 0x87, 0x40, 0x80, 0x40, 0x00 } },
        { "timing edit", { moved }, { 0x96, 0x40, 0x90, 0x3C, 0x6E, 0x9E, 0x00, 0x80, 0x3C, 0x00 } },
        { "pitch clamps", { high, low },
          { 0x00, 0x90, 0x7F, 0x6E, 0x00, 0x00, 0x6E, 0x87, 0x40, 0x80, 0x7F, 0x00, 0x00, 0x00, 0x00 } },
        { "unpitched notes are skipped", { noteAt (0.0, 0.5, 0.0f, 1.0f), noteAt (0.0, 0.5, -1.0f, 1.0f) }, {} },
        { "ticks round to even", { noteAt (1.0 / 3840.0, 3.0 / 3840.0, 60.0f, 1.0f) },
          { 0x00, 0x90, 0x3C, 0x6E, 0x02, 0x80, 0x3C, 0x00 } }, // 0.5 -> 0, 1.5 -> 2
    };
    for (const auto& row : rows)
        EXPECT_EQ (noteEventsOf (notesAsMidiFile (row.notes, "")), row.events) << row.what;
}

TEST (MidiExport, theSessionWritesTheFileOnlyWhenItIsCompleteAndRefusesWithoutNotes)
{
    ScratchFolder folder;
    ManualSession session;
    const auto target = folder.dir.getChildFile ("notes.mid");
    // Without notes the export is refused before the target is touched, so no empty file appears.
    EXPECT_EQ (session.exportMidi (target), "There are no notes to export");
    EXPECT_FALSE (target.exists());

    SourceRecord record;
    record.id = "t";
    record.name = "Lead";
    record.sampleRate = 44100.0;
    record.channels = 1;
    record.length = 441000;
    session.document.reset (record);
    auto analysis = std::make_shared<Analysis>();
    analysis->notes.push_back ({ 1.0, 2.0, 60.0f, 1.0f });
    session.document.setAnalysis (analysis);
    ASSERT_EQ (session.exportMidi (target), juce::String());
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    // The track name in the file comes from the source record's name.
    const auto expected = notesAsMidiFile (session.document.getNotes(), "Lead");
    EXPECT_EQ (Bytes ((const uint8_t*) written.getData(), (const uint8_t*) written.getData() + written.getSize()), expected);

    // A write that cannot be completed (the file-size limit stands in for a full disk) leaves
    // the old file as it was.
    target.replaceWithText ("the user's earlier export");
    rlimit before {};
    getrlimit (RLIMIT_FSIZE, &before);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write just fails, and the export can report it.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The MIDI file would be 51 bytes long, so 24 stops it partway. Only the soft limit is
    // lowered, so it can be raised again afterwards.
    small.rlim_cur = 24;
    setrlimit (RLIMIT_FSIZE, &small);
    const auto result = session.exportMidi (target);
    // The limit applies to the whole process, so it is lifted before any assertion may write
    // output. The signal handler follows, once the limit can no longer trigger it.
    setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, oldHandler);
    EXPECT_EQ (result, "Cannot write " + target.getFullPathName());
    EXPECT_EQ (target.loadFileAsString(), "the user's earlier export");
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left behind";
}

TEST (WavExport, noCorrectionWritesTheRenderAndFullCorrectionTheRefinedTake)
{
    ScratchFolder folder;
    const auto file = folder.dir.getChildFile ("Lead.wav");
    const std::vector<double> sung { 60.4, 62.4, 64.4 };
    writeWav (file, { makeOffGridTake (44100.0, sung).samples }, 44100.0);
    ManualSession session;
    session.setProcessingRate (44100.0);
    ASSERT_TRUE (importAndWait (session, file));

    quillo::dsp::CorrectionParams off;
    off.amount = 0.0f;
    quillo::dsp::CorrectionParams full;
    full.amount = 100.0f;
    full.humanize = 0.0f;
    full.retuneMs = 0.0f;

    const auto plain = folder.dir.getChildFile ("plain.wav"), atZero = folder.dir.getChildFile ("zero.wav"),
               refined = folder.dir.getChildFile ("refined.wav");
    ASSERT_EQ (exportRenderedWav (*session.readySnapshot(), plain), juce::String());
    ASSERT_EQ (ManualSession::renderForExport (session.readySnapshot(), atZero, &off), juce::String());
    ASSERT_EQ (ManualSession::renderForExport (session.readySnapshot(), refined, &full), juce::String());
    // At amount 0 the path with correction must give the plain render sample for sample, not just
    // nearly.
    EXPECT_EQ (readWav (atZero), readWav (plain));

    const auto out = readWav (refined);
    ASSERT_EQ (out.size(), readWav (plain).size());
    const auto take = makeOffGridTake (44100.0, sung);
    for (size_t n = 0; n < sung.size(); ++n)
    {
        // Leaves out 0.15 s after the onset and 0.05 s before the end, where the pitch may still
        // be moving. The median of the rest must be within 0.1 of the nearest semitone: 60.4
        // becomes 60, where an uncorrected note would be 0.4 off.
        const double from = take.notes[n].startSeconds + 0.15, to = take.notes[n].endSeconds - 0.05;
        EXPECT_NEAR (medianMidi (out, 44100.0, from, to), std::round (sung[n]), 0.1) << "note " << n;
    }

    // There is no wait for a render after this edit, so the export has to refuse instead of
    // writing audio that lacks the change.
    session.document.movePitch ({ session.document.getNote (0).id }, 1.0);
    session.markEdited();
    EXPECT_EQ (ManualSession::renderForExport (session.readySnapshot(), plain, nullptr),
               "Wait for the latest edits to finish rendering before exporting");
}
