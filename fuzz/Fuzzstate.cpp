// Feeds arbitrary bytes to setStateInformation as a host would, then saves: the saved
// block must always be one that loads again. Half of the mutations go into the embedded take
// (its chunk header or the take file's own bytes), so damaged takes are tried as often as
// damaged settings.
#include "FuzzCommon.h"

#include "core/StateBlock.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <random>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{
// The bytes of a short WAV take, so that mutations reach a real audio header and real samples.
juce::MemoryBlock smallWavTake()
{
    juce::MemoryOutputStream* stream = new juce::MemoryOutputStream();
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 8000.0, 1, 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> tone (1, 2400);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.3f * std::sin (0.2f * (float) i));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        writer->flush();
        bytes = stream->getMemoryBlock();
    }
    return bytes;
}

// Where the take chunk's header and the take's bytes lie in a block; false without a chunk.
bool findTake (const uint8_t* data, size_t size, size_t& header, size_t& body)
{
    if (size < 9 || std::memcmp (data, "VC2!", 4) != 0)
        return false;
    const uint64_t length = juce::ByteOrder::littleEndianInt (data + 4);
    header = (size_t) std::min<uint64_t> (9u + length, size);
    if (size - header < 4 || std::memcmp (data + header, "QLAU", 4) != 0)
        return false;
    size_t pos = header + 4;
    for (int field = 0; field < 2; ++field)
    {
        while (pos < size && data[pos] != 0)
            ++pos;
        ++pos;
    }
    body = std::min (pos + 8, size);
    return true;
}
} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    size_t header = 0, body = 0;
    if (random() % 2 == 0 || ! findTake (data, size, header, body))
        return LLVMFuzzerMutate (data, size, maxSize);

    const bool inHeader = body >= size || random() % 3 == 0;
    const size_t from = inHeader ? header : body;
    const size_t to = inHeader ? body : size;
    if (to <= from)
        return LLVMFuzzerMutate (data, size, maxSize);
    const size_t at = from + random() % (to - from);
    switch (random() % 4)
    {
        case 0: data[at] ^= (uint8_t) (1u << (random() % 8)); return size; // one flipped bit
        case 1: data[at] = (uint8_t) random(); return size;
        case 2: return at + 1;                                             // cut inside the take
        default:
        {
            // The library's own mutations, confined to the rest of the take.
            const size_t changed = LLVMFuzzerMutate (data + at, size - at, maxSize - at);
            return at + changed;
        }
    }
}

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

        // A project whose document names a take that is gone, with that take embedded.
        SourceRecord record;
        record.id = "take";
        record.name = "Take";
        record.path = fuzzing::scratchFolder().getChildFile ("gone.wav").getFullPathName();
        record.sampleRate = 8000.0;
        record.channels = 1;
        record.length = 2400;
        record.hash = "00000000000000ff";
        p.session.document.reset (record);
        p.session.setEmbeddedAudio ({ std::make_shared<juce::MemoryBlock> (smallWavTake()), ".wav", record.hash });
        juce::MemoryBlock withWav;
        p.getStateInformation (withWav);
        folder.getChildFile ("with-wav-take").replaceWithData (withWav.getData(), withWav.getSize());
        p.session.document.reset (SourceRecord {});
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

    quillo::stateblock::Contents given;
    const bool readable = quillo::stateblock::read (data, size, given).wasOk();
    const auto takeAfter = p.session.embeddedAudio();
    // A refused state never replaces a take the instance holds; one whose XML is kept to be
    // written back may bring its own take into an instance that holds none.
    const bool heldATake = takeBefore.data != nullptr || takeBefore.unreadable != nullptr;
    if (! (readable && given.xml->hasTagName ("PARAMETERS")) && heldATake)
        fuzzing::check (takeAfter.data == takeBefore.data && takeAfter.unreadable == takeBefore.unreadable,
                        "a refused state replaced the take");

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    quillo::stateblock::Contents contents;
    if (std::getenv ("TESSIVO_FUZZ_DUMP") != nullptr)
        juce::File (std::getenv ("TESSIVO_FUZZ_DUMP")).replaceWithData (saved.getData(), saved.getSize());
    fuzzing::check (quillo::stateblock::read (saved.getData(), saved.getSize(), contents).wasOk(),
                    "a saved state does not load");

    // A take part that could not be read is saved back exactly as it came.
    if (readable && given.xml->hasTagName ("PARAMETERS") && given.take.unreadable != nullptr)
    {
        const auto& unread = *given.take.unreadable;
        fuzzing::check (takeAfter.unreadable != nullptr && *takeAfter.unreadable == unread,
                        "the unreadable take was not kept");
        fuzzing::check (saved.getSize() >= unread.getSize()
                            && std::memcmp (static_cast<const char*> (saved.getData()) + saved.getSize() - unread.getSize(),
                                            unread.getData(), unread.getSize())
                                   == 0,
                        "the unreadable take was not saved back unchanged");
    }
    // Each input starts from a settled session: the load this one started is stopped and has
    // ended, as has any the restore let go of, so what a running job holds is never counted as
    // leaked (it is only not yet freed).
    p.session.cancelJobs();
    quillo::manual::waitForRetiredJobs (10000);
    return 0;
}
