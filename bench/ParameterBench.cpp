#include "core/QuilloAudioProcessor.h"

#include <benchmark/benchmark.h>

// The audio path takes a correction snapshot every block.
static void correctionParamsSnapshot (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuilloAudioProcessor processor;
    for (auto _ : state)
        benchmark::DoNotOptimize (processor.correctionParams());
}
BENCHMARK (correctionParamsSnapshot);
