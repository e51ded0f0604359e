#pragma once

#include <cstdint>
#include <vector>

// A second source of sung vowels, built differently from makeVoice: one glottal flow pulse
// (Rosenberg's shape) per cycle, each cycle's length and amplitude drawn afresh (jitter and
// shimmer, as a real larynx gives them), aspiration noise in the open phase, a cascade of five
// formant resonators and lip radiation. Voices of men and women differ in their formants.
namespace signals
{
struct GlottalNote
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double hz = 120.0;
    double attackSeconds = 0.005; // raised-cosine rise of the voice from nothing
    double level = 0.25;          // peak of the note's voice, before shimmer
};

struct GlottalSpec
{
    double sampleRate = 44100.0;
    std::vector<GlottalNote> notes;
    char vowel = 'a';            // a, e, i, o, u
    bool female = false;         // raises the formants as a shorter vocal tract does
    double jitterPercent = 1.0;  // cycle-to-cycle spread of the period (standard deviation)
    double shimmerDb = 0.4;      // cycle-to-cycle spread of the amplitude (standard deviation)
    double vibratoCents = 25.0;
    double vibratoHz = 5.2;
    double aspiration = 0.03;    // noise in the open phase, against the pulse
    double floorRms = 0.0;       // noise under everything (room, preamp); 0 = true silence
    double seconds = 0.0;        // length; 0 = to the last note's end plus 0.2 s
    uint32_t seed = 11;
};

std::vector<float> glottalVoice (const GlottalSpec& spec);
} // namespace signals
