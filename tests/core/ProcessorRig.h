/*
 * Feeds whole signals through a processor and collects what comes out. The constructor applies the
 * settings and prepares the processor, after which run() cuts the input into blocks and moves the
 * play head along with them. Processor and play head live as long as the rig, so a second run()
 * continues from the state the first one left.
 */
#pragma once

// A processor driven as a host drives it, block by block, for the block-processing tests.

#include "core/QuilloAudioProcessor.h"
#include "support/AudioThreadProbe.h"
#include "tools/OfflineRender.h"

#include <gtest/gtest.h>

#include <vector>

struct ProcessorRig
{
    ProcessorRig (double rate, int block, int channelCount = 2,
                  std::vector<std::pair<const char*, const char*>> settings = {}, bool offline = false)
        : sampleRate (rate), blockSize (block), channels (channelCount)
    {
        // Applied before preparing, because preparing depends on some of them: liveMode, for one,
        // changes the latency reported afterwards.
        for (const auto& s : settings)
            set (s.first, s.second);
        // ASSERT cannot be used in a constructor, so a failure is recorded here and the test goes
        // on.
        EXPECT_TRUE (quillo::tools::prepareProcessor (processor, head, channels, rate, block, offline));
    }

    void set (const char* id, const juce::String& value)
    {
        const auto result = quillo::tools::setParameter (processor, id, value);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    // Runs the signal through in blocks of `blockSize` (or `block` when given); returns the output.
    std::vector<std::vector<float>> run (const std::vector<std::vector<float>>& input, int block = 0,
                                         probe::Counts* counts = nullptr)
    {
        const int b = block > 0 ? block : blockSize;
        const int length = (int) input[0].size();
        std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) length));
        juce::AudioBuffer<float> buffer (channels, b);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += b)
        {
            // The last block may be shorter: 100 samples in blocks of 64 give 64 and 36.
            const int n = std::min (b, length - start);
            buffer.setSize (channels, n, false, false, true);
            // Channels beyond the input's repeat its last one, so a mono signal feeds both sides.
            for (int c = 0; c < channels; ++c)
                std::copy (input[(size_t) std::min (c, (int) input.size() - 1)].begin() + start,
                           input[(size_t) std::min (c, (int) input.size() - 1)].begin() + start + n,
                           buffer.getWritePointer (c));
            if (counts != nullptr)
            {
                // Armed only around the callback, so the copying here is not counted.
                probe::arm();
                processor.processBlock (buffer, midi);
                *counts += probe::disarm();
            }
            else
            {
                processor.processBlock (buffer, midi);
            }
            // Advanced afterwards, so each block sees the position of its first sample.
            head.advance (n);
            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + start);
        }
        return out;
    }

    std::vector<float> runMono (const std::vector<float>& input, int block = 0)
    {
        return run ({ input }, block)[0];
    }

    QuilloAudioProcessor processor;
    quillo::tools::RollingPlayHead head;
    double sampleRate;
    int blockSize;
    int channels;
};
