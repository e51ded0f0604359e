#include "core/QuilloAudioProcessor.h"

#include <gtest/gtest.h>

TEST (Parameters, layoutHasTwentyThreeParameters)
{
    QuilloAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 23);
}
