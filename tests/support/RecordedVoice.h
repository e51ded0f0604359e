#pragma once

#include "support/Signals.h"
#include "support/TestNeeds.h"

#include <cstdint>
#include <string>
#include <vector>

// Recorded human voices: melodies played on the sampled "ooh" and "aah" voices of the General
// MIDI sound font Debian ships (FluidR3_GM, MIT licence), rendered by FluidSynth into a temporary
// folder. The truth is the notes that were played, not anything measured from the audio.
namespace signals
{
// Zero-based General MIDI programs of the sampled voices.
constexpr int gmChoirAahs = 52; // a recorded choir singing "aah" in unison
constexpr int gmVoiceOohs = 53; // a recorded voice singing "ooh"

struct PlayedNote
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    int midi = 60;
    double detuneCents = 0.0; // played through the pitch bend (±200 cents range)
};

struct RecordedVoiceSpec
{
    std::vector<PlayedNote> notes;
    int program = gmVoiceOohs;
    double sampleRate = 44100.0;
    bool reverb = false;
    // Further layers of the same melody, each detuned by the given cents (a larger unison).
    std::vector<double> layerCents;
    double peakDb = -6.0; // the render is scaled so that its loudest sample lies here
    // The sound font's release, scaled: its voices ring on like pads for half a second after a
    // note ends, where a singer stops within about a tenth of one.
    double releaseScale = 0.25;
    double tailSeconds = 0.4; // rendered after the last note ends
};

struct RecordedVoice
{
    std::vector<float> samples; // mono
    double rate = 0.0;
    // The played notes; the pitch includes the detune, the layers' mean and the sampled key's own
    // tuning (measured once per key on a held note by the independent estimator).
    std::vector<Note> truth;
};

// Empty when FluidSynth and the sound font are installed; otherwise why the recorded voices
// cannot be rendered, as a sentence for a skipped test.
std::string recordedVoiceUnavailable();

// Whether a missing renderer fails the test rather than skipping it: where the run requires the
// recorded voices, but never in the Windows build, which renders none by design.
bool recordedVoiceRequired();

// Renders the melody; false (with `error` filled) when the renderer fails.
bool renderRecordedVoice (const RecordedVoiceSpec& spec, RecordedVoice& out, std::string& error);

enum class VoiceRange { low, middle, high };

// A melody of `count` notes of 0.22..0.55 s within one range (low: A2-A3, middle: F3-F4, high:
// G4-G5), moving by steps and small leaps, repeatable from the seed. Legato notes touch; the
// others leave breaths of 80..200 ms. Detuned notes lie 10..40 cents off the grid either way.
std::vector<PlayedNote> recordedMelody (VoiceRange range, int count, bool legato, bool detuned, uint32_t seed);

// The set every recorded-voice measurement runs: the three ranges, legato and with breaths, in
// tune and detuned, dry and with reverb, alternating 44.1 and 48 kHz.
struct RecordedCase
{
    RecordedVoiceSpec spec;
    std::string label;
};
std::vector<RecordedCase> recordedVoiceCases (int program);

// Where an independent pitch tracker (the YIN estimate of Signals.h, 30 ms frames every 2.5 ms)
// first holds each played note's pitch within 50 cents for 15 ms, in seconds from the start of
// the take; -1 for a note it never reaches before the note ends.
std::vector<double> pitchArrivals (const RecordedVoice& voice);
} // namespace signals

// Skips the test when the recorded voices cannot be rendered on this machine; fails it instead
// where the run requires them.
#define TESSIVO_SKIP_WITHOUT_RECORDED_VOICE()                                                    \
    do                                                                                           \
    {                                                                                            \
        if (const auto why_ = signals::recordedVoiceUnavailable(); ! why_.empty())               \
        {                                                                                        \
            if (signals::recordedVoiceRequired())                                                \
                FAIL() << why_ << " (this run requires " << testneeds::recordedVoices            \
                       << ": TESSIVO_REQUIRE)";                                                  \
            else                                                                                 \
                GTEST_SKIP() << why_;                                                            \
        }                                                                                        \
    } while (false)
