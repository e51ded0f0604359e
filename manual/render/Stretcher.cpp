#include "manual/render/Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr int feedChunk = 2048;
constexpr double largestStretch = 16.0;
} // namespace

Stretcher::Stretcher() = default;
Stretcher::~Stretcher() = default;

void Stretcher::presetDefault (int numChannels, double sampleRate)
{
    build (numChannels, sampleRate, false);
}

void Stretcher::configure (int numChannels, int blockSamples, int, double sampleRate)
{
    // The engine picks its own windows; a short block asks for its short-window mode.
    build (numChannels, sampleRate, blockSamples < (int) std::lround (0.1 * sampleRate));
}

void Stretcher::build (int numChannels, double sampleRate, bool shortWindow)
{
    channels = std::max (1, numChannels);
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    using RB = RubberBand::RubberBandStretcher;
    RB::Options options = RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionChannelsTogether;
    if (shortWindow)
        options |= RB::OptionWindowShort;
    engine = std::make_unique<RB> ((size_t) std::lround (rate), (size_t) channels, options, 1.0, pitchScale);
    engine->setMaxProcessSize (feedChunk);
    startPad = (int) engine->getPreferredStartPad();
    // The engine needs about this much input beyond a frame before it gives that frame out.
    inputLatencyFrames = startPad + (int) engine->getStartDelay();
    queue.assign ((size_t) channels, {});
    scratch.assign ((size_t) channels, std::vector<float> ((size_t) feedChunk));
    inputPointers.assign ((size_t) channels, nullptr);
    scratchPointers.assign ((size_t) channels, nullptr);
    reset();
}

void Stretcher::setTransposeSemitones (double semitones)
{
    pitchScale = std::pow (2.0, (std::isfinite (semitones) ? semitones : 0.0) / 12.0);
    if (engine != nullptr)
        engine->setPitchScale (pitchScale);
}

void Stretcher::reset()
{
    if (engine == nullptr)
        presetDefault (1, rate);
    engine->reset();
    engine->setTimeRatio (1.0);
    engine->setPitchScale (pitchScale);
    dropRemaining = (int) engine->getStartDelay();
    owedFrames = 0.0;
    for (auto& q : queue)
        q.clear();
    queueRead = 0;

    // The engine's preferred pad of silence ahead of the first real frame.
    for (auto& s : scratch)
        std::fill (s.begin(), s.end(), 0.0f);
    for (int left = startPad; left > 0;)
    {
        const int n = std::min (left, feedChunk);
        for (int c = 0; c < channels; ++c)
            scratchPointers[(size_t) c] = scratch[(size_t) c].data();
        engine->process (scratchPointers.data(), (size_t) n, false);
        left -= n;
    }
    drain();
}

void Stretcher::feed (const float* const* input, int count)
{
    for (int done = 0; done < count;)
    {
        const int n = std::min (feedChunk, count - done);
        for (int c = 0; c < channels; ++c)
            inputPointers[(size_t) c] = input[c] + done;
        engine->process (inputPointers.data(), (size_t) n, false);
        done += n;
        drain();
    }
}

void Stretcher::drain()
{
    for (int available = engine->available(); available > 0; available = engine->available())
    {
        const int n = std::min (available, feedChunk);
        for (int c = 0; c < channels; ++c)
            scratchPointers[(size_t) c] = scratch[(size_t) c].data();
        const int got = (int) engine->retrieve (scratchPointers.data(), (size_t) n);
        if (got <= 0)
            break;
        const int skip = std::min (dropRemaining, got);
        dropRemaining -= skip;
        for (int c = 0; c < channels; ++c)
            queue[(size_t) c].insert (queue[(size_t) c].end(), scratch[(size_t) c].begin() + skip,
                                      scratch[(size_t) c].begin() + got);
    }
}

void Stretcher::seek (const float* const* input, int count, double playbackRate)
{
    reset();
    const double r = playbackRate > 0.0 && std::isfinite (playbackRate) ? playbackRate : 1.0;
    engine->setTimeRatio (1.0 / r);
    if (count > 0)
        feed (input, count);
    owedFrames = 0.0;
}

void Stretcher::process (const float* const* input, int inputCount, float* const* output, int outputCount)
{
    if (engine == nullptr || outputCount < 0)
        return;

    int fromQueue = outputCount;
    if (inputCount > 0)
    {
        const double wanted = outputCount > 0 ? (double) outputCount / inputCount : 1.0 / largestStretch;
        const double ratio = std::clamp (wanted, 1.0 / largestStretch, largestStretch);
        engine->setTimeRatio (ratio);
        feed (input, inputCount);
        // Output beyond what the clamped stretch can give is a hold: silence, queue kept.
        owedFrames += std::min ((double) outputCount, inputCount * ratio);
        fromQueue = std::min (outputCount, (int) std::floor (owedFrames));
        owedFrames -= fromQueue;
    }
    else
    {
        fromQueue = 0;
    }

    const size_t available = queue.empty() ? 0 : queue[0].size() - queueRead;
    const int served = (int) std::min<size_t> ((size_t) fromQueue, available);
    for (int c = 0; c < channels; ++c)
    {
        const auto& q = queue[(size_t) c];
        std::copy (q.begin() + (long) queueRead, q.begin() + (long) queueRead + served, output[c]);
        std::fill (output[c] + served, output[c] + outputCount, 0.0f);
    }
    queueRead += (size_t) served;
    if (queueRead > 65536 || (! queue.empty() && queueRead == queue[0].size()))
    {
        for (auto& q : queue)
            q.erase (q.begin(), q.begin() + (long) queueRead);
        queueRead = 0;
    }
}
} // namespace quillo::manual
