#include "manual/render/Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace quillo::manual
{
namespace
{
constexpr int feedChunk = 2048;
constexpr int ratioChunk = 128; // input frames handed to the engine per ratio decision
constexpr double largestStretch = 16.0;
// Measured on the engine: where it applies its ratio and how long it holds an output frame,
// as shares of its start delay; with these, bursts land within a few milliseconds of where
// the stretch puts them for stretches of 1/2 to 2.
constexpr double ratioLagShare = 0.75;
constexpr double outputLatencyShare = 1.5;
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
    queue.assign ((size_t) channels, {});
    pending.assign ((size_t) channels, {});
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
    startPad = (int) engine->getPreferredStartPad();
    const auto delay = (double) engine->getStartDelay();
    dropRemaining = (int) delay;
    // The engine applies its ratio to the input it analyses, about ratioLag frames behind the
    // newest input, and finishes an output frame about half a window after it analysed it:
    // the stretch asked for an output frame must reach it that much earlier.
    ratioLag = (int) std::lround (ratioLagShare * delay);
    outputLatencyFrames = (int) std::lround (outputLatencyShare * delay);
    inputLatencyFrames = startPad + (int) delay;

    owedFrames = 0.0;
    for (auto& q : queue)
        q.clear();
    for (auto& q : pending)
        q.clear();
    queueRead = 0;
    pendingRead = 0;
    callerFed = 0;
    engineFed = 0;
    knownEnd = 0;
    schedule.clear();
    deliveries.clear();
    deliveryRead = 0;
    skipDebt = 0;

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

double Stretcher::ratioAt (int64_t position) const
{
    if (schedule.empty() || position < schedule.front().start)
        return 1.0;
    if (position >= knownEnd)
    {
        // Not told yet: the current stretch, unless it is the edge of a hold.
        const double last = schedule.back().ratio;
        return last >= 0.25 && last <= 4.0 ? last : 1.0;
    }
    auto it = std::upper_bound (schedule.begin(), schedule.end(), position,
                                [] (int64_t p, const Segment& s) { return p < s.start; });
    return std::prev (it)->ratio;
}

void Stretcher::feedPending (int64_t beyond)
{
    // Input goes to the engine only as far as the stretch for what it will analyse is known,
    // unless the engine needs more to finish frames that are due (`beyond`).
    const auto buffered = (int64_t) (pending.empty() ? 0 : pending[0].size()) - (int64_t) pendingRead;
    int64_t limit = std::min<int64_t> (buffered, knownEnd + ratioLag - engineFed + beyond);
    while (limit > 0)
    {
        const int n = (int) std::min<int64_t> (ratioChunk, limit);
        engine->setTimeRatio (ratioAt (engineFed + n - ratioLag));
        for (int c = 0; c < channels; ++c)
            inputPointers[(size_t) c] = pending[(size_t) c].data() + pendingRead;
        engine->process (inputPointers.data(), (size_t) n, false);
        pendingRead += (size_t) n;
        engineFed += n;
        limit -= n;
        drain();
    }
    if (pendingRead > 65536)
    {
        for (auto& p : pending)
            p.erase (p.begin(), p.begin() + (long) pendingRead);
        pendingRead = 0;
    }
}

void Stretcher::drain()
{
    for (int available = (int) engine->available(); available > 0; available = (int) engine->available())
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
    schedule.push_back ({ -(int64_t) inputLatencyFrames - startPad, 1.0 / r });
    count = std::max (count, 0);
    for (int c = 0; c < channels; ++c)
        pending[(size_t) c].assign (input[c], input[c] + count);
    callerFed = count;
    knownEnd = count - inputLatencyFrames; // the pre-roll's own stretch is not known yet
    feedPending();
    // The first outputLatency() frames come before the stream's first frame.
    deliveries.push_back ({ 0, outputLatencyFrames });
}

void Stretcher::process (const float* const* input, int inputCount, float* const* output, int outputCount)
{
    if (engine == nullptr || outputCount <= 0)
        return;
    inputCount = std::max (inputCount, 0);

    // This call's output belongs to the input the caller gave inputLatency() frames ago.
    const int64_t regionStart = callerFed - inputLatencyFrames;
    int real = 0;
    if (inputCount > 0)
    {
        const double wanted = (double) outputCount / inputCount;
        const double ratio = std::clamp (wanted, 1.0 / largestStretch, largestStretch);
        if (! schedule.empty() && schedule.back().start >= regionStart)
            schedule.back() = { regionStart, ratio };
        else
            schedule.push_back ({ regionStart, ratio });
        if (schedule.size() > 4096) // only the recent past is still looked up
            schedule.erase (schedule.begin(), schedule.begin() + 2048);
        // Output beyond what the clamped stretch can give is a hold: silence, stream kept.
        owedFrames += std::min ((double) outputCount, inputCount * ratio);
        real = std::min (outputCount, (int) std::floor (owedFrames));
        owedFrames -= real;
        for (int c = 0; c < channels; ++c)
            pending[(size_t) c].insert (pending[(size_t) c].end(), input[c], input[c] + inputCount);
        callerFed += inputCount;
        knownEnd = callerFed - inputLatencyFrames;
        feedPending();
    }
    deliveries.push_back ({ real, outputCount - real });

    // Hand out outputCount frames of the delivery plan, outputLatency() frames behind.
    int written = 0;
    while (written < outputCount && deliveryRead < deliveries.size())
    {
        auto& d = deliveries[deliveryRead];
        if (d.real > 0)
        {
            // Frames handed out as silence because the engine had not made them yet are
            // dropped when they come, so that what follows stays in place.
            const auto late = std::min<size_t> (skipDebt, queue[0].size() - queueRead);
            queueRead += late;
            skipDebt -= late;
            const int want = std::min (d.real, outputCount - written);
            // Stretching a pitch or standing still makes the engine hold frames longer than its
            // reported delay: give it more of the input it already has.
            for (int64_t extra = ratioChunk; queue[0].size() - queueRead < (size_t) want + skipDebt
                                             && pendingRead < pending[0].size();
                 extra += ratioChunk)
                feedPending (extra);
            const auto lateNow = std::min<size_t> (skipDebt, queue[0].size() - queueRead);
            queueRead += lateNow;
            skipDebt -= lateNow;
            const size_t available = queue[0].size() - queueRead;
            const int served = (int) std::min<size_t> ((size_t) want, available);
            for (int c = 0; c < channels; ++c)
            {
                const auto& q = queue[(size_t) c];
                std::copy (q.begin() + (long) queueRead, q.begin() + (long) (queueRead + (size_t) served),
                           output[c] + written);
                std::fill (output[c] + written + served, output[c] + written + want, 0.0f);
            }
            queueRead += (size_t) served;
            skipDebt += (size_t) (want - served);
            d.real -= want;
            written += want;
        }
        else if (d.silent > 0)
        {
            const int want = std::min (d.silent, outputCount - written);
            for (int c = 0; c < channels; ++c)
                std::fill (output[c] + written, output[c] + written + want, 0.0f);
            d.silent -= want;
            written += want;
        }
        else
        {
            ++deliveryRead;
        }
    }
    for (int c = 0; c < channels; ++c)
        std::fill (output[c] + written, output[c] + outputCount, 0.0f);

    if (deliveryRead > 1024)
    {
        deliveries.erase (deliveries.begin(), deliveries.begin() + (long) deliveryRead);
        deliveryRead = 0;
    }
    if (queueRead > 65536)
    {
        for (auto& q : queue)
            q.erase (q.begin(), q.begin() + (long) queueRead);
        queueRead = 0;
    }
}
} // namespace quillo::manual
