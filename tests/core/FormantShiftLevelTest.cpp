#include "ProcessorRig.h"
#include "support/RecordedVoice.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{
struct SustainedVowel
{
    std::string name;
    std::vector<float> samples;
};

// Held vowels at 48 kHz, 3 s long: a generated sung "aah" and, where the renderer is installed,
// the recorded solo "ooh" voice and the "aah" choir.
std::vector<SustainedVowel> sustainedVowels (double rate)
{
    std::vector<SustainedVowel> vowels;
    signals::VoiceSpec spec;
    spec.sampleRate = rate;
    spec.notes = { { 0.05, 2.95, 52.0 } };
    spec.vibratoCents = 20.0;
    vowels.push_back ({ "generated aah E3", signals::makeVoice (spec).samples });
    if (const auto why = signals::recordedVoiceUnavailable(); ! why.empty())
    {
        // Measured on the generated vowel alone; said, and a failure where the run requires more.
        if (signals::recordedVoiceRequired())
            ADD_FAILURE() << why << " (this run requires " << testneeds::recordedVoices << ": TESSIVO_REQUIRE)";
        else
            std::cout << "[  NOTE    ] the recorded vowels are left out: " << why << '\n';
    }
    else
        for (const auto& [program, midi, name] : { std::tuple { signals::gmVoiceOohs, 62, "recorded ooh D4" },
                                                   std::tuple { signals::gmChoirAahs, 57, "recorded choir A3" } })
        {
            signals::RecordedVoiceSpec recorded;
            recorded.program = program;
            recorded.sampleRate = rate;
            recorded.notes = { { 0.1, 2.9, midi, 0.0 } };
            signals::RecordedVoice voice;
            std::string error;
            EXPECT_TRUE (signals::renderRecordedVoice (recorded, voice, error)) << error;
            vowels.push_back ({ name, voice.samples });
        }
    return vowels;
}
} // namespace

// A formant shift moves the spectral envelope only: the output carries no offset and keeps the
// input's level, measured over the held middle of the vowel (the output aligned by the latency).
TEST (FormantShiftLevel, anyFormantShiftAddsNoOffsetAndKeepsTheInputLevel)
{
    const double rate = 48000.0;
    for (const auto& vowel : sustainedVowels (rate))
        for (const double semitones : { 0.0, 3.0, -3.0, 6.0, -6.0, 12.0, -12.0 })
        {
            ProcessorRig rig (rate, 512, 1);
            rig.set ("formantShift", juce::String (semitones));
            const auto out = rig.runMono (vowel.samples);
            const int latency = rig.processor.engineLatency();
            const int from = (int) (1.0 * rate), to = (int) (2.5 * rate);
            double outSum = 0.0, inEnergy = 0.0, outEnergy = 0.0;
            for (int i = from; i < to; ++i)
            {
                const double y = out[(size_t) (i + latency)], x = vowel.samples[(size_t) i];
                outSum += y;
                inEnergy += x * x;
                outEnergy += y * y;
            }
            const double dcDb = 20.0 * std::log10 (std::abs (outSum) / (to - from) + 1.0e-12);
            const double levelDb = 10.0 * std::log10 (outEnergy / inEnergy);
            const auto label = vowel.name + ", formant " + std::to_string (semitones) + " st";
            EXPECT_LT (dcDb, -70.0) << label;
            EXPECT_NEAR (levelDb, 0.0, 0.3) << label;
        }
}
