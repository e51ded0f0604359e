#include "core/QuilloAudioProcessor.h"

#include <gtest/gtest.h>

// The host is told the sinc shifter's latency in normal mode and 4 samples in Live mode.
TEST (ShifterLatencyReport, preparedProcessorReportsTheShiftersLatency)
{
    struct Row
    {
        double rate;
        bool live;
        int expected;
    };
    for (const Row row : { Row { 44100.0, false, 1358 }, Row { 48000.0, false, 1478 }, Row { 44100.0, true, 4 },
                           Row { 96000.0, true, 4 } })
    {
        QuilloAudioProcessor processor;
        auto* live = processor.parameters.getParameter ("liveMode");
        ASSERT_NE (live, nullptr);
        live->setValueNotifyingHost (row.live ? 1.0f : 0.0f);
        processor.prepareToPlay (row.rate, 512);
        EXPECT_EQ (processor.reportedHostLatency(), row.expected) << row.rate << " Hz, Live " << row.live;
        processor.releaseResources();
    }
}
