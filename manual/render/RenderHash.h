#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <juce_core/juce_core.h>

namespace quillo::manual
{
// 64-bit FNV-1a over the inputs a rendered piece depends on. Keys are only compared within
// one process and never stored, so the byte order of the machine is good enough.
class RenderHash
{
public:
    static constexpr uint64_t prime = 0x100000001b3ull;
    static constexpr uint64_t pitchRangeSeed = 0x9bda05c183b91c9aull;
    static constexpr uint64_t timingSeed = 0xb1145704912707ffull;

    explicit RenderHash (uint64_t seed) : state (seed) {}

    void addBytes (const void* data, size_t count)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        for (size_t i = 0; i < count; ++i)
        {
            state ^= bytes[i];
            state *= prime;
        }
    }

    // One 64-bit word combined in a single step.
    void addWord (uint64_t word)
    {
        state ^= word;
        state *= prime;
    }

    template <typename T>
    void add (const T& value)
    {
        addBytes (&value, sizeof (T));
    }

    void addString (const juce::String& text)
    {
        const auto utf8 = text.toUTF8();
        addBytes (utf8.getAddress(), utf8.sizeInBytes() - 1);
    }

    // Samples two at a time as one 64-bit word; an odd last sample byte by byte.
    void addSamples (const float* samples, int64_t count)
    {
        int64_t i = 0;
        for (; i + 1 < count; i += 2)
        {
            uint64_t word = 0;
            std::memcpy (&word, samples + i, sizeof (word));
            addWord (word);
        }
        if (i < count)
            addBytes (samples + i, sizeof (float));
    }

    uint64_t value() const { return state; }

private:
    uint64_t state;
};
} // namespace quillo::manual
