/*
 * Builds the audio files, byte blocks and session states that the session tests start from, and
 * runs the waits between their steps. Takes are synthesised as float samples, written to disk
 * through one WAV writer and then imported like a user's file. Waiting comes in two kinds: some
 * helpers run the message loop so that the session's timer can poll, while others sleep and leave
 * it stopped, so that a test can look at a state before a poll changes it. The folder for embedded
 * copies is shared by the whole process, so scratch folders must end in the reverse order of their
 * creation.
 */
#include "SessionTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#ifndef _WIN32
 #include <sys/stat.h>
#endif

namespace sessiontest
{
using quillo::manual::ManualSession;

// The random 64-bit suffix keeps test runs at the same time apart. The current embedded folder is
// read in the initialiser list, before the body redirects it, so the destructor can put it back.
ScratchFolder::ScratchFolder()
    : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("tessivo-session-" + juce::String::toHexString (juce::Random().nextInt64()))),
      previousEmbedded (ManualSession::embeddedFolder())
{
    dir.createDirectory();
    ManualSession::setEmbeddedFolderForTesting (dir.getChildFile ("Embedded"));
}

ScratchFolder::~ScratchFolder()
{
    ManualSession::setEmbeddedFolderForTesting (previousEmbedded);
    dir.deleteRecursively();
}

void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits)
{
    // A FileOutputStream opened on an existing file appends to it, so an older file has to go
    // first or the new WAV would land behind its bytes.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, 0));
    if (writer == nullptr)
        return;
    stream.release(); // the writer owns it now
    // The first channel sets the length of the buffer. No other channel may be longer, or the copy
    // below would run past its end.
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy (channels[c].begin(), channels[c].end(), buffer.getWritePointer ((int) c));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// The scratch folder is deleted on return, but the bytes live on in the shared block. MIDI 60
// gives 440 * 2^(-9/12), about 261.6 Hz, and one second gives 44100 samples.
EmbeddedAudio embeddedTake (double seconds, double midi)
{
    ScratchFolder scratch;
    const auto file = scratch.dir.getChildFile ("take.wav");
    const double rate = 44100.0;
    std::vector<float> samples ((size_t) std::lround (seconds * rate));
    const double hz = 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * hz * (double) i / rate);
    writeWav (file, { samples }, rate);
    auto bytes = std::make_shared<juce::MemoryBlock>();
    file.loadFileAsData (*bytes);
    quillo::manual::ImportedAudio decoded;
    quillo::manual::importAudioFile (file, decoded, 1800.0, {});
    return { bytes, ".wav", decoded.fingerprint };
}

// The expected sentences repeat the file names and figures used here, so a change to either has to
// be made in both places.
std::vector<RefusedImport> filesThatCannotHoldATake (const juce::File& folder)
{
   #ifndef _WIN32
    const auto pipe = folder.getChildFile ("Pipe.wav"); // opening it would wait for a writer
    mkfifo (pipe.getFullPathName().toRawUTF8(), 0600);
   #endif
    const auto oneSample = folder.getChildFile ("One sample.wav");
    writeWav (oneSample, { { 0.5f } }, 44100.0);
    const auto empty = folder.getChildFile ("Empty.wav");
    empty.create();
    const auto words = folder.getChildFile ("Words.wav");
    words.replaceWithText ("Only words, renamed to look like a recording.");

    // Files whose header is sound but whose audio is not, or not what the header says.
    std::vector<float> voice (44100 * 3);
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) i / 44100.0);
    const auto lowRate = folder.getChildFile ("Low rate.wav");
    // One hertz below the lowest rate that the refusal allows, which tests the edge of the range.
    writeWav (lowRate, { voice }, 7999.0);
    const auto notNumbers = folder.getChildFile ("Not numbers.wav");
    {
        // 32-bit float, every sample a number but the last: only the end of the file shows it.
        auto samples = voice;
        samples.back() = std::numeric_limits<float>::infinity();
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format
        // chunk and 8 for the data header make 36. With 132300 samples of 4 bytes the field holds
        // 529236.
        out.writeInt ((int) (36 + samples.size() * 4));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        // Format tag 3 means IEEE float; with tag 1 the same bytes would be read as integers and
        // the infinity would be lost.
        out.writeShort (3);
        out.writeShort (1);
        out.writeInt (44100);
        out.writeInt (44100 * 4);
        out.writeShort (4);
        out.writeShort (32);
        out.write ("data", 4);
        out.writeInt ((int) (samples.size() * 4));
        for (const float v : samples)
            out.writeFloat (v);
        notNumbers.replaceWithData (out.getData(), out.getDataSize());
    }
    const auto wrongBits = folder.getChildFile ("Wrong bits.flac");
    {
        // A 16-bit stream whose header says 31 bits: it would decode to near silence.
        juce::FlacAudioFormat flac;
        wrongBits.deleteFile();
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (wrongBits);
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            const float* channels[] = { voice.data() };
            writer->writeFromFloatArrays (channels, 1, (int) voice.size());
            // Destroying the writer flushes the last frames and closes the file, so the bytes read
            // back below are complete.
            writer.reset();
        }
        juce::MemoryBlock bytes;
        wrongBits.loadFileAsData (bytes);
        auto* b = static_cast<uint8_t*> (bytes.getData());
        // The sample size straddles bytes 20 and 21. For 16 bits the stored value is 15, binary
        // 01111; the patch makes it 30, binary 11110. The masks keep the neighbouring channel and
        // length bits.
        if (bytes.getSize() > 22)
        {
            b[20] = (uint8_t) (b[20] | 1);                   // bits per sample - 1 = 30: its top bit ...
            b[21] = (uint8_t) ((b[21] & 0x0f) | (0xe << 4)); // ... and its four low bits
        }
        wrongBits.replaceWithData (bytes.getData(), bytes.getSize());
    }
    return {
       #ifndef _WIN32
        { pipe, "The file Pipe.wav is not a regular file, so it cannot be imported." },
       #endif
        { oneSample, "The recording is too short to hold a note: it has 1 sample, and a note needs at least 60 ms." },
        { empty, "The file Empty.wav is empty." },
        { words, "The file Words.wav is not a supported audio file, or it is damaged." },
        { lowRate, "The file Low rate.wav has a sample rate of 7999 Hz, and Manual Mode needs 8000 Hz to 384000 Hz." },
        { notNumbers, "The file Not numbers.wav contains samples that are not numbers, so it cannot be imported." },
        { wrongBits, "The file Wrong bits.flac is damaged: its header does not describe its audio." },
    };
}

bool runUntil (const std::function<bool()>& done, double limitSeconds)
{
    // The limit counts rounds of 10 ms, so 120 s gives 12000 rounds; time spent in the condition
    // itself comes on top.
    const int rounds = (int) std::ceil (limitSeconds / 0.01);
    for (int i = 0; i < rounds; ++i)
    {
        if (done())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    // Looks once more, since the last round of the loop may have met the condition. With a limit
    // of zero this is the only look.
    return done();
}

bool waitForRender (ManualSession& session, double limitSeconds)
{
    return runUntil ([&session] { return session.readySnapshot() != nullptr; }, limitSeconds);
}

OffGridTake makeOffGridTake (double rate, const std::vector<double>& midis)
{
    OffGridTake take;
    take.rate = rate;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    double t = 0.3;
    for (const double midi : midis)
    {
        spec.notes.push_back ({ t, t + 0.45, midi });
        // Notes start 0.6 s apart. Two notes lie at 0.3 to 0.75 s and 0.9 to 1.35 s, t ends at
        // 1.5, and the take is brought to about 1.8 s.
        t += 0.6;
    }
    spec.attackSeconds = 0.02;
    take.notes = spec.notes;
    auto voice = signals::makeVoice (spec);
    voice.samples.resize ((size_t) std::ceil ((t + 0.3) * rate), 0.0f);
    take.samples = std::move (voice.samples);
    return take;
}

double medianMidi (const std::vector<float>& signal, double rate, double from, double to)
{
    const auto first = (size_t) std::max (0.0, from * rate);
    const auto last = std::min (signal.size(), (size_t) std::max (0.0, to * rate));
    // Also catches a range that starts beyond the end of the signal, before iterators are formed
    // from it.
    if (last <= first)
        return 0.0;
    const std::vector<float> part (signal.begin() + (long) first, signal.begin() + (long) last);
    std::vector<double> midis;
    for (const double hz : signals::trackPitch (part, rate))
        if (hz > 0.0)
            midis.push_back (signals::hzToMidi (hz));
    return midis.empty() ? 0.0 : signals::median (midis);
}
} // namespace sessiontest

namespace sessiontest
{
void giveEditedNotes (ManualSession& session, double rate)
{
    using namespace quillo::manual;
    SourceRecord record;
    record.id = "earlier";
    record.name = "Earlier";
    record.sampleRate = rate;
    record.channels = 1;
    record.length = (int64_t) (2.0 * rate);
    record.hash = "0123456789abcdef";
    auto analysis = std::make_shared<Analysis>();
    analysis->notes.push_back ({ 0.5, 1.0, 60.0f, 0.9f });
    session.document.reset (record);
    session.document.setAnalysis (analysis);
    // The note exists only once the analysis is set, so this comes last. Moving it up one semitone
    // from 60 is what makes the document count as edited.
    session.document.movePitch ({ session.document.getNote (0).id }, 1.0);
}

bool importAndWait (ManualSession& session, const juce::File& file)
{
    // The text importFile returns is dropped; the result tells only whether a snapshot became
    // ready in time.
    session.importFile (file);
    return waitForRender (session);
}

juce::String importNow (ManualSession& session, const juce::File& file)
{
    juce::String refusal;
    session.importFile (file, [&refusal] (const juce::String& r) { refusal = r; });
    for (int i = 0; i < 60000 && session.hasImportCheck(); ++i)
    {
        // Does by hand the step that would otherwise need a poll. An empty result means that no
        // refusal was reported.
        quillo::manual::SessionTestAccess::finishImportCheck (session);
        if (session.hasImportCheck())
            juce::Thread::sleep (1);
    }
    return refusal;
}

bool waitForLoadJobToEnd (ManualSession& session)
{
    for (int i = 0; i < 60000; ++i)
    {
        auto* job = quillo::manual::SessionTestAccess::loadJob (session);
        // No job counts as ended. A finished job stays with the session, as no poll runs here to
        // collect its result.
        if (job == nullptr || job->isFinished())
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}
} // namespace sessiontest
