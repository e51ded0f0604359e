/*
 * Builds the input of the render tests and measures their output. Takes and notes are made from
 * plain vectors and times in seconds, a finished snapshot is flattened back into one vector per
 * channel, and pitch, level or difference is then measured over a chosen part of it. Times become
 * frames by rounding to the nearest one, and ranges exclude their end.
 */
#include "RenderTestSupport.h"

#include "support/Signals.h"

#include <algorithm>
#include <cmath>

namespace rendertest
{
// The length is taken from channel 0, and the other channels are read up to it, so none may be
// shorter. Mono is the mean of the channels: 0.6 and 0.2 give 0.4. An empty list gives a source
// with no channels and no frames.
quillo::manual::SourceAudio makeSource (const std::vector<std::vector<float>>& channels, double rate,
                                        const juce::String& fingerprint)
{
    const int length = channels.empty() ? 0 : (int) channels[0].size();
    auto buffer = std::make_shared<juce::AudioBuffer<float>> ((int) channels.size(), length);
    auto mono = std::make_shared<std::vector<float>> ((size_t) length, 0.0f);
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int i = 0; i < length; ++i)
        {
            buffer->setSample (c, i, channels[(size_t) c][(size_t) i]);
            (*mono)[(size_t) i] += channels[(size_t) c][(size_t) i] / (float) channels.size();
        }
    quillo::manual::SourceAudio source;
    source.audio = buffer;
    source.mono = mono;
    source.sampleRate = rate;
    source.fingerprint = fingerprint;
    return source;
}

// A part that runs past the end is cut off. In a 1 s take at 100 Hz, 30 samples placed at 0.8 s
// start at index 80 and only the first 20 are added.
std::vector<float> silenceWith (double seconds, double rate, const std::vector<float>& part, double startSeconds)
{
    std::vector<float> take ((size_t) std::llround (seconds * rate), 0.0f);
    const auto at = (size_t) std::llround (startSeconds * rate);
    for (size_t i = 0; i < part.size() && at + i < take.size(); ++i)
        take[at + i] += part[i];
    return take;
}

// The id is the same for each note made here, so a test that puts several in one document must
// give them ids of their own.
quillo::manual::ManualDocument::Note note (double start, double end, float centre)
{
    quillo::manual::ManualDocument::Note n;
    n.id = 1;
    n.start = start;
    n.end = end;
    n.centre = centre;
    n.confidence = 0.9f;
    return n;
}

std::vector<std::vector<float>> flatten (const quillo::manual::RenderSnapshot& snapshot)
{
    if (snapshot.baseAudio == nullptr)
        return {};
    const int channels = snapshot.baseAudio->getNumChannels();
    const int length = snapshot.baseAudio->getNumSamples();
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) length));
    std::vector<float*> pointers;
    for (auto& ch : out)
        pointers.push_back (ch.data());
    snapshot.render (pointers.data(), channels, 0, 0, length, true);
    return out;
}

// The range is cut to the signal at its start and end, and a range left empty gives 0. Fewer than
// three voiced estimates also give 0, so one or two stray ones are not reported as a pitch.
double medianPitch (const std::vector<float>& signal, double rate, double from, double to)
{
    const auto a = (size_t) std::max<int64_t> (0, std::llround (from * rate));
    const auto b = (size_t) std::min<int64_t> ((int64_t) signal.size(), std::llround (to * rate));
    if (b <= a)
        return 0.0;
    const std::vector<float> part (signal.begin() + (long) a, signal.begin() + (long) b);
    std::vector<double> voiced;
    for (double hz : signals::trackPitch (part, rate, 0.01, 0.04))
        if (hz > 0.0)
            voiced.push_back (hz);
    return voiced.size() < 3 ? 0.0 : signals::median (voiced);
}

double rmsOver (const std::vector<float>& signal, double rate, double from, double to)
{
    const auto a = (size_t) std::max<int64_t> (0, std::llround (from * rate));
    const auto b = (size_t) std::min<int64_t> ((int64_t) signal.size(), std::llround (to * rate));
    return b > a ? signals::rms (signal.data() + a, (int) (b - a)) : 0.0;
}

// Comparison stops at the end of the shorter vector, so a difference in length is not reported and
// has to be checked separately.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b, int64_t from, int64_t to)
{
    float worst = 0.0f;
    for (int64_t i = std::max<int64_t> (0, from); i < to && i < (int64_t) a.size() && i < (int64_t) b.size(); ++i)
        worst = std::max (worst, std::abs (a[(size_t) i] - b[(size_t) i]));
    return worst;
}

// Reports the first fault in tile order. A tile may start exactly where the previous one ended:
// after frames 10 to 14 lastEnd is 15, so a start of 15 passes and 14 fails. Without base audio
// the length is 0, so having any tile at all is a fault.
std::string tileInvariantFault (const quillo::manual::RenderSnapshot& snapshot)
{
    const int64_t length = snapshot.baseAudio != nullptr ? snapshot.baseAudio->getNumSamples() : 0;
    const int channels = snapshot.baseAudio != nullptr ? snapshot.baseAudio->getNumChannels() : 0;
    int64_t lastEnd = 0;
    for (size_t i = 0; i < snapshot.tiles.size(); ++i)
    {
        const auto& tile = *snapshot.tiles[i];
        const auto where = "tile " + std::to_string (i) + ": ";
        if (tile.audio.getNumSamples() < 1)
            return where + "empty";
        if (tile.startFrame < lastEnd)
            return where + "overlaps or is out of order";
        if (tile.startFrame < 0 || tile.startFrame + tile.audio.getNumSamples() > length)
            return where + "outside the base audio";
        if (tile.audio.getNumChannels() != channels)
            return where + "channel count differs from the base audio";
        lastEnd = tile.startFrame + tile.audio.getNumSamples();
    }
    return {};
}
} // namespace rendertest
