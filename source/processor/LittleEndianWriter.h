#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>

/** Writes little-endian fields into a block that the caller has sized for the largest record,
    so that writing never allocates; the caller trims the block to getPosition() afterwards.
*/
class LittleEndianWriter
{
public:
    explicit LittleEndianWriter (juce::MemoryBlock& destination, size_t startPosition = 0) noexcept
        : block (destination), position (startPosition) {}

    /** Offset of the next byte; the number of bytes written from the start. */
    size_t getPosition() const noexcept { return position; }
    /** Continues writing at an earlier offset. */
    void setPosition (size_t newPosition) noexcept { position = newPosition; }

    void writeInt32 (int value) noexcept
    {
        jassert (position + 4 <= block.getSize());
        const auto bits = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) value);
        std::memcpy (static_cast<char*> (block.getData()) + position, &bits, 4);
        position += 4;
    }

    void writeBytes (const void* data, size_t numBytes) noexcept
    {
        jassert (position + numBytes <= block.getSize());

        if (numBytes > 0)
            std::memcpy (static_cast<char*> (block.getData()) + position, data, numBytes);

        position += numBytes;
    }

    void writeFloats (const float* samples, int count) noexcept
    {
        jassert (position + 4 * (size_t) count <= block.getSize());
        auto* destination = static_cast<char*> (block.getData()) + position;

       #if JUCE_LITTLE_ENDIAN
        std::memcpy (destination, samples, 4 * (size_t) count);
       #else
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, 4);
            bits = juce::ByteOrder::swap (bits);
            std::memcpy (destination + 4 * (size_t) i, &bits, 4);
        }
       #endif

        position += 4 * (size_t) count;
    }

private:
    juce::MemoryBlock& block;
    size_t position;
};
