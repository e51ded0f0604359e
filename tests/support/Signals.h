#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Generated test material: sung vowels with a known pitch, noise, tones, and a
// pitch estimator that shares no code with the system under test.
namespace signals
{
enum class Vowel { a, e, i, o, u };

struct Note
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double midi = 60.0; // may lie off the semitone grid
    double vibratoCents = -1.0; // this note's peak vibrato; the voice's own when negative
};

struct VoiceSpec
{
    double sampleRate = 44100.0;
    std::vector<Note> notes;
    Vowel vowel = Vowel::a;
    double formantScale = 1.0;    // 1 for an adult voice; raises or lowers every formant
    double vibratoHz = 5.5;
    double vibratoCents = 0.0;    // peak deviation
    double jitterCents = 0.0;     // slow random wander
    double glideSeconds = 0.0;    // portamento between notes that touch
    double breathLevel = 0.0;     // noise mixed into voiced frames, relative to the voice
    double level = 0.3;           // peak amplitude of the voice
    double attackSeconds = 0.01;  // note fade in and out
    uint32_t seed = 1;
    // A glottal pulse at the nearest whole sample once per period through a cascade of formant
    // resonators (as a simple source-filter synthesiser sings), in place of band-limited
    // harmonics: consecutive periods then differ by up to a sample.
    bool pulseSource = false;
    // With the pulse source: each period's length varies by this share (standard deviation) and each
    // pulse's level by shimmerDb, drawn per period, as a real voice's do.
    double cycleJitter = 0.0;
    double shimmerDb = 0.0;
};

struct Voice
{
    std::vector<float> samples;
    std::vector<double> trueHz; // per sample; 0 where nothing is sung
    double rate = 0.0;
};

// A band-limited glottal pulse train through vowel formants.
Voice makeVoice (const VoiceSpec& spec);

// A soprano line C5 - E5 - G5 - A5 - G5 - E5 - C5 (about 520-900 Hz): every note 12-35 cents
// off the grid (drawn from `seed`), the first three sung legato, the rest with short breaths
// between them, and `vibratoCents` of vibrato throughout.
VoiceSpec sopranoLine (double sampleRate, Vowel vowel, double vibratoCents, uint32_t seed);

// The high-voice cases every octave test runs: vowels a, i, e, o, u, without and with 50 cents
// of vibrato, at 44.1 and 48 kHz, in the general (1) and the soprano (2) voice range.
struct SopranoCase
{
    double sampleRate;
    int rangeType;
    Vowel vowel;
    double vibratoCents;
    std::string label; // for failure messages
};
std::vector<SopranoCase> sopranoCases();
const std::vector<uint32_t>& sopranoSeeds();

// An alto line G4 - C5 - A4 - E4 - F4 - D4 - G4 off the grid with 30 cents of vibrato and pauses
// between the notes.
VoiceSpec altoLine (double sampleRate, uint32_t seed);

// Adds breath noise where the voice sings, `relativeDb` below the RMS of the sung samples: white
// noise in bursts with each glottal cycle, as a breathy voice aspirates. The generator's pitch
// stays the truth.
void addBreath (Voice& voice, double relativeDb, uint32_t seed);

// Convenience: one held note.
Voice makeSteadyVowel (double hz, double seconds, double sampleRate, Vowel vowel = Vowel::a, double level = 0.3);

std::vector<float> sine (double hz, double seconds, double sampleRate, float amplitude = 0.5f);
std::vector<float> whiteNoise (double seconds, double sampleRate, float amplitude, uint32_t seed = 7);
// Noise shaped by a band-pass, as a sibilant (high band) or fricative (broad band).
std::vector<float> bandNoise (double seconds, double sampleRate, double lowHz, double highHz, float amplitude,
                              uint32_t seed = 9);

// An autocorrelation-difference (YIN-style) estimate of the pitch of one frame, with
// parabolic refinement; 0 when the frame is not clearly periodic.
double estimatePitch (const float* frame, int length, double sampleRate, double minHz = 60.0, double maxHz = 1500.0);

// Estimates every `hopSeconds` over a signal, frames of `frameSeconds`.
std::vector<double> trackPitch (const std::vector<float>& signal, double sampleRate, double hopSeconds = 0.01,
                                double frameSeconds = 0.04, double minHz = 60.0, double maxHz = 1500.0);

// Lag (0..maxLag) at which `output` best matches `input` by normalised cross-correlation:
// the latency a host would measure.
int crossCorrelationLag (const std::vector<float>& input, const std::vector<float>& output, int maxLag);

double centsBetween (double hz, double referenceHz);
double median (std::vector<double> values);
double rms (const float* x, int n);
double midiToHz (double midi);
double hzToMidi (double hz);

// A sung line over `seconds`: notes of 0.25..0.6 s drawn from `scaleMidi` with short breaths
// between them, repeatable from the seed.
std::vector<Note> melodyNotes (double seconds, const std::vector<double>& scaleMidi, uint32_t seed = 7);
} // namespace signals
