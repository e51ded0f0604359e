#pragma once

#include "manual/analysis/Analysis.h"
#include "support/Signals.h"

#include <functional>
#include <vector>

// Generated material for the analysis tests: consonant noise with an exact spectrum, and
// frame lists for the segmentation and region analysis built without the pitch detector.
namespace material
{
// Noise made of random-phase partials at jittered frequencies between lowHz and highHz, so
// that nothing leaks outside the band and nothing repeats at a pitch period.
std::vector<float> bandPartials (double seconds, double rate, double lowHz, double highHz, float rmsLevel,
                                 uint32_t seed);

// Adds `part` into `take` starting at `startSeconds` (growing the take when needed).
void place (std::vector<float>& take, const std::vector<float>& part, double startSeconds, double rate);

// Frames at the times the whole-take analysis gives them at 44.1 kHz (hop 221, lead-in 900);
// `voicedAt(t)` returns the MIDI pitch sung at t, or 0.
std::vector<quillo::manual::AnalysisFrame> framesFor (double seconds, double rate,
                                                      const std::function<float (double)>& voicedAt,
                                                      float confidence = 0.9f);

// One frame per entry, hop h, pitch 0 meaning unvoiced.
std::vector<quillo::manual::AnalysisFrame> framesFromPitches (const std::vector<float>& pitches, double h,
                                                              float confidence = 0.9f);

// A tone of `harmonics` partials falling as 1/h^rolloff, with a linear attack and then an
// exponential decay (0 dB/s holds it), ending with a 5 ms fade.
std::vector<float> harmonicTone (double hz, double seconds, double rate, int harmonics = 8, double rolloff = 1.0,
                                 double attackSeconds = 0.005, double decayDbPerSecond = 0.0, float amplitude = 0.2f);

// A drum-like hit: white noise with a 1 ms attack and a fast exponential decay.
std::vector<float> noiseHit (double seconds, double rate, float amplitude, double decayDbPerSecond, uint32_t seed);

// A sung melody in a key: phrases of scale degrees (0 = tonic, 7 = the octave above, negative
// below) of the major or natural-minor scale on pitch class `tonic`, sung from the tonic at
// `tonicMidi`; notes last `noteSeconds` with 50 ms between them, each phrase's last note is held
// twice as long, phrases are 0.45 s apart, and everything is sung `detuneCents` off the grid.
signals::VoiceSpec melodyInKey (int tonicMidi, bool minor, const std::vector<std::vector<int>>& phrases,
                                double noteSeconds = 0.32, double detuneCents = 0.0);
} // namespace material
