#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace quillo::manual
{
// A decoded take with what every later stage derives from it. Built once on a worker
// thread, then shared read-only as std::shared_ptr<const ImportedAudio>.
struct ImportedAudio
{
    juce::String takeId;      // a fresh id for every import, even of the same file
    juce::String name;        // the file name without its extension
    juce::File file;
    double sampleRate = 0.0;
    int32_t numChannels = 0;
    int64_t numSamples = 0;   // frames per channel
    juce::String fingerprint; // identifies the content, not the file
    juce::AudioBuffer<float> audio;
    std::vector<float> mono;
    std::vector<float> overviewMin; // per 256-frame block of mono
    std::vector<float> overviewMax;
    float overviewScale = 1.0f;
};

struct WaveformOverview
{
    std::vector<float> overviewMin;
    std::vector<float> overviewMax;
    float overviewScale = 1.0f;
};

// Reads a mono or stereo file of at most maxSeconds. On failure `out` is untouched and the
// result carries a whole sentence for the user. Worker thread; `progress` returning false
// cancels at a chunk boundary.
juce::Result importAudioFile (const juce::File& file, ImportedAudio& out, double maxSeconds,
                              const std::function<bool (float)>& progress);

// The same for a file's bytes held in memory; `file` names the take (its extension chooses the
// format, its name goes into the messages and the record) and is never opened.
juce::Result importAudioData (const juce::MemoryBlock& data, const juce::File& file, ImportedAudio& out,
                              double maxSeconds, const std::function<bool (float)>& progress);

// Checks that the file could be imported as a take of at least `minSeconds` and at most
// `maxSeconds`; the result carries the same sentences as the import. It reads the header and
// decodes only the first two chunks and the last one (a few seconds of audio), so it is quick
// enough for the message thread; the import still checks every chunk. Any thread.
juce::Result checkAudioFile (const juce::File& file, double maxSeconds, double minSeconds);

// One value per frame: the mid, or the louder channel when the channels cancel, or the side
// signal where a stretch is mostly out of phase. Any thread. `keepGoing`, when given, is asked
// every few thousand frames: once it answers false the mix stops and is empty.
std::vector<float> mixToMono (const juce::AudioBuffer<float>& audio, const std::function<bool()>& keepGoing = {});

// 16 lower-case hex digits over channel count, length and 24-bit content. Any thread. Empty
// when `keepGoing` answered false.
juce::String audioFingerprint (const juce::AudioBuffer<float>& audio, const std::function<bool()>& keepGoing = {});

// Min and max of each 256-frame block and a display scale that ignores a few clipped peaks.
// Empty when `keepGoing` answered false.
WaveformOverview makeOverview (const std::vector<float>& mono, const std::function<bool()>& keepGoing = {});
} // namespace quillo::manual
