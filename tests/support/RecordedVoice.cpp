/*
 * Renders melodies with FluidSynth and a sampled sound font, and works out which pitch sounds
 * when. renderRecordedVoice is the way in: it gets the tuning of the program's keys, writes the
 * melody as a MIDI file, runs the synthesiser on it and reads the WAV back as scaled mono. The
 * tuning comes from the same render path, measured once per program and kept in a cache behind a
 * lock. recordedMelody and recordedVoiceCases build the input; pitchArrivals reads a finished
 * voice's samples and truth.
 */
#include "support/RecordedVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <cmath>

namespace signals
{
namespace
{
const char* const soundFontPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// 960 ticks per quarter at 120 quarters per minute: 1920 ticks per second.
constexpr int ticksPerQuarter = 960;
// This must agree with the tempo event in melodyFile: 500000 microseconds per quarter is two
// quarters a second, and 2 * 960 = 1920. Changing one alone would move the notes away from the
// times given in the truth.
constexpr double ticksPerSecond = 1920.0;

// The first path that exists wins. An empty string means not installed, which
// recordedVoiceUnavailable turns into a message before renderMelody uses the path.
juce::String fluidSynthPath()
{
    for (const char* p : { "/usr/bin/fluidsynth", "/usr/local/bin/fluidsynth" })
        if (juce::File (p).existsAsFile())
            return p;
    return {};
}

// Times before zero count as zero. Rounding to whole ticks moves a time by at most about 0.26 ms;
// 0.15 s gives 288.
double ticksAt (double seconds) { return std::round (std::max (0.0, seconds) * ticksPerSecond); }

// Channels 1..16 without the drum channel 10; every note of a layer rotates over four of them so
// that a bend never reaches a note that is still sounding.
int channelFor (int layer, int note)
{
    // Layer 2, note 1 gives index 9, the drum channel counted from zero, so it moves on to 10 and
    // the returned channel is 11.
    int index = layer * 4 + (note % 4);
    if (index >= 9)
        ++index;
    return std::min (16, index + 1);
}

// Builds one track: the setup of each layer's four channels at tick 0, then a bend, a note-on and
// a note-off per note and layer. The layers play the same keys and differ in their bend.
juce::MidiFile melodyFile (const RecordedVoiceSpec& spec)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    // The melody without extra detune is itself the first layer, so layerCents adds to it rather
    // than replacing it.
    std::vector<double> layers { 0.0 };
    layers.insert (layers.end(), spec.layerCents.begin(), spec.layerCents.end());
    for (int layer = 0; layer < (int) layers.size(); ++layer)
        for (int slot = 0; slot < 4; ++slot)
        {
            const int ch = channelFor (layer, slot);
            track.addEvent (juce::MidiMessage::programChange (ch, spec.program), 0.0);
            // Pitch-bend range: two semitones (registered parameter 0).
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 101, 0), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 100, 0), 0.0);
            // Data entry (controllers 6 and 38) goes to the parameter selected last. The bend
            // range must therefore be set before controllers 99 and 98 select the release below.
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 6, 2), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 38, 0), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 7, 100), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 91, spec.reverb ? 64 : 0), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 93, 0), 0.0);
            // The release through the sound font's own parameter number (generator 38, the
            // volume envelope's release, in steps of two timecents from 8192).
            const int release = std::clamp (8192 + (int) std::lround (600.0 * std::log2 (std::max (1.0e-3, spec.releaseScale))),
                                             0, 16383);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 99, 120), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 98, 38), 0.0);
            // The value is split into its upper and lower seven bits. A releaseScale of 0.25 gives
            // 600 * -2 = -1200 steps, so release is 6992, sent as 54 and 80. A scale of 1 gives
            // 8192, which leaves the release as it is.
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 6, release >> 7), 0.0);
            track.addEvent (juce::MidiMessage::controllerEvent (ch, 38, release & 127), 0.0);
        }
    for (int layer = 0; layer < (int) layers.size(); ++layer)
        for (int i = 0; i < (int) spec.notes.size(); ++i)
        {
            const auto& n = spec.notes[(size_t) i];
            const int ch = channelFor (layer, i);
            const double cents = n.detuneCents + layers[(size_t) layer];
            // 200 cents map to 8192 steps around the centre, so +50 cents gives 10240. A full +200
            // would give 16384, one past the 14-bit limit, hence the clamp; larger detunes are cut
            // to the range.
            const int bend = std::clamp ((int) std::lround (8192.0 + cents / 200.0 * 8192.0), 0, 16383);
            const double on = ticksAt (n.startSeconds);
            // The bend goes out 4 ticks, about 2 ms, ahead of the note so that the note starts at
            // its own pitch. The floors of 1, 2 and 3 ticks keep the order setup, bend, on, off
            // even for a note at time zero.
            track.addEvent (juce::MidiMessage::pitchWheel (ch, bend), std::max (1.0, on - 4.0));
            track.addEvent (juce::MidiMessage::noteOn (ch, n.midi, (juce::uint8) 100), std::max (2.0, on));
            track.addEvent (juce::MidiMessage::noteOff (ch, n.midi), std::max (3.0, ticksAt (n.endSeconds)));
        }
    // The layers were added one after another, so the events are put in time order before note-ons
    // are paired with their note-offs.
    track.sort();
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
    return file;
}
} // namespace

std::string recordedVoiceUnavailable()
{
   #ifdef _WIN32
    // Under Wine a Debian FluidSynth may be found, but it cannot read the Windows paths it
    // would be handed: the voices are rendered by the Linux build only.
    return "The recorded voices are rendered with Debian's FluidSynth, on Linux only.";
   #else
    if (fluidSynthPath().isEmpty())
        return "The recorded voices need FluidSynth (Debian package fluidsynth); scripts/setup.sh installs it.";
    if (! juce::File (soundFontPath).existsAsFile())
        return std::string ("The recorded voices need the sound font ") + soundFontPath
               + " (Debian package fluid-soundfont-gm); scripts/setup.sh installs it.";
    return {};
   #endif
}

bool recordedVoiceRequired()
{
   #ifdef _WIN32
    return false;
   #else
    return testneeds::isRequired (testneeds::recordedVoices);
   #endif
}

namespace
{
// Fills in samples and rate but leaves truth empty for renderRecordedVoice. Once the folder
// exists, each stage runs only while ok holds, so the first failure decides the error and the
// folder is still deleted at the end.
bool renderMelody (const RecordedVoiceSpec& spec, RecordedVoice& out, std::string& error)
{
    out = {};
    if (const auto why = recordedVoiceUnavailable(); ! why.empty())
    {
        error = why;
        return false;
    }
    static std::atomic<int> serial { 0 };
    // Time, a counter within the process and a random number together keep tests that run at once
    // out of each other's folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("tessivo-voices-" + juce::String (juce::Time::currentTimeMillis()) + "-"
                                           + juce::String (++serial) + "-" + juce::String (juce::Random().nextInt()));
    if (! folder.createDirectory())
    {
        error = "Cannot create " + folder.getFullPathName().toStdString();
        return false;
    }
    const auto midiFile = folder.getChildFile ("melody.mid");
    const auto wavFile = folder.getChildFile ("melody.wav");
    bool ok = false;
    {
        // The inner scope closes the stream, so the whole MIDI file is written before FluidSynth
        // opens it.
        juce::FileOutputStream stream (midiFile);
        ok = stream.openedOk() && melodyFile (spec).writeTo (stream, 1);
    }
    if (! ok)
        error = "Cannot write " + midiFile.getFullPathName().toStdString();

    if (ok)
    {
        const int rate = (int) std::lround (spec.sampleRate);
        juce::StringArray args { fluidSynthPath(), "-n", "-i", "-q", "-C", "0", "-R", spec.reverb ? "1" : "0",
                                 "-r", juce::String (rate), "-g", "0.5", "-O", "float", "-T", "wav",
                                 "-F", wavFile.getFullPathName(), soundFontPath, midiFile.getFullPathName() };
        juce::ChildProcess child;
        ok = child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        // The output is read to its end before the wait, because a child blocked on a full pipe
        // would never exit. The text also gives the error its detail.
        const auto log = ok ? child.readAllProcessOutput() : juce::String();
        ok = ok && child.waitForProcessToFinish (120000) && child.getExitCode() == 0 && wavFile.existsAsFile();
        if (! ok)
            error = "FluidSynth did not render the melody: " + log.toStdString();
    }

    if (ok)
    {
        juce::WavAudioFormat wav;
        // The reader owns the file stream and dies with this block, so the WAV is closed before
        // the folder is deleted.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (wavFile), true));
        ok = reader != nullptr && reader->lengthInSamples > 0;
        if (ok)
        {
            const int length = (int) reader->lengthInSamples;
            juce::AudioBuffer<float> buffer ((int) reader->numChannels, length);
            reader->read (&buffer, 0, length, 0, true, true);
            double lastEnd = 0.0;
            for (const auto& n : spec.notes)
                lastEnd = std::max (lastEnd, n.endSeconds);
            // Keeps the melody plus its tail, or the whole render if that is shorter: a last end
            // of 2.0 s and a tail of 0.4 s at 44100 Hz keep 105840 samples.
            const int keep = std::min (length, (int) std::lround ((lastEnd + spec.tailSeconds) * reader->sampleRate));
            out.rate = reader->sampleRate;
            out.samples.assign ((size_t) keep, 0.0f);
            const float share = 1.0f / (float) buffer.getNumChannels();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const float* src = buffer.getReadPointer (c);
                for (int i = 0; i < keep; ++i)
                    out.samples[(size_t) i] += src[i] * share;
            }
            float peak = 0.0f;
            for (float v : out.samples)
                peak = std::max (peak, std::abs (v));
            // A silent render counts as a failure, which also keeps the scaling below from
            // dividing by zero. At the default peakDb of -6 the loudest sample becomes about
            // 0.501.
            ok = peak > 0.0f;
            if (ok)
            {
                const float scale = (float) std::pow (10.0, spec.peakDb / 20.0) / peak;
                for (auto& v : out.samples)
                    v *= scale;
            }
        }
        if (! ok)
            error = "FluidSynth's render " + wavFile.getFullPathName().toStdString() + " is empty or unreadable.";
    }
    folder.deleteRecursively();
    return ok;
}

// The sampled voices are not all tuned to their keys (the choir's samples lie up to 40 cents
// off): each key's own pitch, in cents from the key, measured once on a held note by the
// independent estimator over the note's steady middle.
struct KeyTuning
{
    bool measured = false;
    std::array<double, 128> cents {};
};

// Plays the keys from 36 to 90 through renderMelody, not renderRecordedVoice, which would call
// back here and block on the lock already held. Keys outside that span, or with fewer than five
// usable readings, get a tuning of 0.
bool keyTuning (int program, KeyTuning& tuning, std::string& error)
{
    static std::mutex lock;
    static std::map<int, KeyTuning> cache;
    // The lock is held through the render, so a second caller for the same program waits and then
    // finds the cached result. A failure is not cached; the next call tries again.
    std::lock_guard<std::mutex> hold (lock);
    if (auto found = cache.find (program); found != cache.end())
    {
        tuning = found->second;
        return true;
    }
    constexpr int firstKey = 36, lastKey = 90;
    constexpr double rate = 44100.0, step = 0.9, held = 0.7;
    RecordedVoiceSpec spec;
    spec.program = program;
    spec.sampleRate = rate;
    for (int key = firstKey; key <= lastKey; ++key)
        spec.notes.push_back ({ 0.1 + step * (key - firstKey), 0.1 + step * (key - firstKey) + held, key, 0.0 });
    RecordedVoice v;
    if (! renderMelody (spec, v, error))
        return false;
    KeyTuning t;
    t.measured = true;
    const int length = (int) (0.04 * rate);
    for (const auto& n : spec.notes)
    {
        std::vector<double> cents;
        for (double at = n.startSeconds + 0.3; at < n.endSeconds - 0.05; at += 0.01)
        {
            const long from = (long) (at * rate) - length / 2;
            if (from < 0 || from + length > (long) v.samples.size())
                continue;
            const double hz = estimatePitch (v.samples.data() + from, length, rate, 60.0, 1400.0);
            // Readings 0.6 semitones or more from the key are dropped, so an octave error cannot
            // pull the median.
            if (hz > 0.0 && std::abs (hzToMidi (hz) - n.midi) < 0.6)
                cents.push_back ((hzToMidi (hz) - n.midi) * 100.0);
        }
        t.cents[(size_t) n.midi] = cents.size() >= 5 ? median (cents) : 0.0;
    }
    cache[program] = t;
    tuning = t;
    return true;
}
} // namespace

bool renderRecordedVoice (const RecordedVoiceSpec& spec, RecordedVoice& out, std::string& error)
{
    KeyTuning tuning;
    // renderMelody starts by clearing out, so truth is empty when the loop below appends one entry
    // per note.
    if (! keyTuning (spec.program, tuning, error) || ! renderMelody (spec, out, error))
        return false;
    double layers = 0.0;
    for (double c : spec.layerCents)
        layers += c;
    // The extra one counts the layer without detune: layerCents of 12 and -6 average to 6 / 3 = 2.
    // Key 60 detuned by 20 cents, with a key tuning of -12, then gets the truth 60 + (20 + 2 - 12)
    // / 100 = 60.10.
    layers /= (double) (spec.layerCents.size() + 1);
    for (const auto& n : spec.notes)
        out.truth.push_back ({ n.startSeconds, n.endSeconds,
                               n.midi + (n.detuneCents + layers + tuning.cents[(size_t) std::clamp (n.midi, 0, 127)]) / 100.0 });
    return true;
}

// All random numbers come from one running sequence, so the number of draws matters: detuning
// takes two more per note, a breath one more. Changing a flag therefore changes the keys and
// lengths after the first note, even with the same seed.
std::vector<PlayedNote> recordedMelody (VoiceRange range, int count, bool legato, bool detuned, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 12345u;
    const auto next = [&state] { state = state * 1664525u + 1013904223u; return (double) (state >> 8) / 16777216.0; };
    const int low = range == VoiceRange::low ? 45 : range == VoiceRange::middle ? 53 : 67;
    const int high = low + (range == VoiceRange::low ? 12 : range == VoiceRange::middle ? 12 : 12);
    // No step is 0, so two neighbouring notes always differ in key.
    const int steps[] = { -4, -3, -2, -2, -1, 1, 2, 2, 3, 5, -5, 4 };
    std::vector<PlayedNote> notes;
    int midi = low + 5;
    double t = 0.15;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            int step = steps[(size_t) (next() * 12.0) % 12];
            // A step that would leave the range is turned round: in the low range 47 - 4 = 43 lies
            // under 45, so the melody goes to 51 instead. The largest step is 5 and the range
            // spans 12, so the turned step always fits.
            if (midi + step < low || midi + step > high)
                step = -step;
            midi = std::clamp (midi + step, low, high);
        }
        const double length = 0.22 + 0.33 * next();
        double cents = 0.0;
        if (detuned)
        {
            cents = 10.0 + 30.0 * next();
            if (next() < 0.5)
                cents = -cents;
        }
        notes.push_back ({ t, t + length, midi, cents });
        t += length + (legato ? 0.0 : 0.08 + 0.12 * next());
    }
    return notes;
}

// Returns one entry per truth note in the same order, so the two lists can be compared by index.
std::vector<double> pitchArrivals (const RecordedVoice& voice)
{
    const int hop = (int) std::lround (0.0025 * voice.rate), frame = (int) std::lround (0.03 * voice.rate);
    const int hold = 6; // 15 ms
    std::vector<double> arrivals;
    for (const auto& n : voice.truth)
    {
        double found = -1.0;
        int run = 0;
        // Frames are timed at their centre; only the note's own span is searched.
        for (long start = std::max (0L, (long) std::lround (n.startSeconds * voice.rate) - frame / 2);
             start + frame <= (long) voice.samples.size() && (double) (start + frame / 2) / voice.rate < n.endSeconds;
             start += hop)
        {
            const float* p = voice.samples.data() + start;
            // A near-silent frame counts as unpitched, and a frame off the note sets the run back
            // to zero.
            const double hz = rms (p, frame) > 1.0e-4 ? estimatePitch (p, frame, voice.rate, 70.0, 1200.0) : 0.0;
            const bool on = hz > 0.0 && std::abs (hzToMidi (hz) - n.midi) <= 0.5;
            run = on ? run + 1 : 0;
            if (run == hold)
            {
                // The sixth frame in a row proves the hold, but the time reported is the centre of
                // the first, five hops earlier.
                found = (double) (start - (hold - 1) * hop + frame / 2) / voice.rate;
                break;
            }
        }
        arrivals.push_back (found);
    }
    return arrivals;
}

std::vector<RecordedCase> recordedVoiceCases (int program)
{
    std::vector<RecordedCase> cases;
    const char* rangeNames[] = { "low", "middle", "high" };
    int index = 0;
    // Gives 3 * 2 * 2 * 2 = 24 cases. Reverb is the innermost loop, so dry cases have even indices
    // and reverb cases odd ones, and that parity also picks the sample rate.
    for (int r = 0; r < 3; ++r)
        for (int legato = 0; legato < 2; ++legato)
            for (int detuned = 0; detuned < 2; ++detuned)
                for (int reverb = 0; reverb < 2; ++reverb)
                {
                    RecordedCase c;
                    c.spec.program = program;
                    c.spec.sampleRate = (index % 2) == 0 ? 44100.0 : 48000.0;
                    c.spec.reverb = reverb != 0;
                    // The cast relies on VoiceRange and rangeNames having the same order. Melodies
                    // have 12 to 16 notes, and the seeds run from 101 to 124, one per case.
                    c.spec.notes = recordedMelody ((VoiceRange) r, 12 + (index % 5), legato != 0, detuned != 0,
                                                   (uint32_t) (101 + index));
                    c.label = std::string (program == gmChoirAahs ? "choir " : "voice ") + rangeNames[r]
                              + (legato ? " legato" : " breaths") + (detuned ? " detuned" : " in tune")
                              + (reverb ? " reverb" : " dry") + (index % 2 == 0 ? " 44.1k" : " 48k");
                    cases.push_back (std::move (c));
                    ++index;
                }
    return cases;
}
} // namespace signals
