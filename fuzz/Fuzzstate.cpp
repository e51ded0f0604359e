// Feeds arbitrary bytes to setStateInformation as a host would, then saves: the saved
// block must always be one that loads again.
#include "FuzzCommon.h"

#include "core/StateBlock.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    auto& p = fuzzing::processor();
    if (auto folder = fuzzing::seedFolder(); folder != juce::File())
    {
        juce::MemoryBlock plain;
        p.getStateInformation (plain);
        folder.getChildFile ("plain").replaceWithData (plain.getData(), plain.getSize());

        p.compareSlots.switchSlot (true);
        p.presetStore.loadFactory (5);
        p.session.setEmbeddedAudio ({ std::make_shared<juce::MemoryBlock> (48, true), ".wav", "0123456789abcdef" });
        juce::MemoryBlock withTake;
        p.getStateInformation (withTake);
        folder.getChildFile ("with-take").replaceWithData (withTake.getData(), withTake.getSize());
        p.session.setEmbeddedAudio ({});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = fuzzing::processor();
    const auto takeBefore = p.session.embeddedAudio();
    p.setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));
    fuzzing::checkParameters();

    if (p.stateNotice.lastRestoreProblem().isNotEmpty())
        fuzzing::check (p.session.embeddedAudio().data == takeBefore.data, "a refused state replaced the take");

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    quillo::stateblock::Contents contents;
    if (std::getenv ("TESSIVO_FUZZ_DUMP") != nullptr)
        juce::File (std::getenv ("TESSIVO_FUZZ_DUMP")).replaceWithData (saved.getData(), saved.getSize());
    fuzzing::check (quillo::stateblock::read (saved.getData(), saved.getSize(), contents).wasOk(),
                    "a saved state does not load");
    return 0;
}
