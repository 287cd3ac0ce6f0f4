#pragma once

#include "processor/DonorSamples.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

/** Reads little-endian fields from bytes that came from outside; never reads past the end.
    A field cut short by the end consumes what is left and reads as 0.
*/
class LittleEndianReader
{
public:
    LittleEndianReader (const void* data, size_t size) noexcept
        : bytes (static_cast<const std::uint8_t*> (data)), numBytes (data != nullptr ? size : 0) {}

    /** Bytes not yet read. */
    size_t remaining() const noexcept { return numBytes - position; }
    /** Offset of the next byte. */
    size_t getPosition() const noexcept { return position; }
    /** The next byte, for fields read in place. */
    const std::uint8_t* current() const noexcept { return bytes + position; }

    /** Reads an int32; false (value 0) when fewer than four bytes were left. */
    bool readInt32 (int& value) noexcept
    {
        value = 0;

        if (remaining() < 4)
        {
            position = numBytes;
            return false;
        }

        value = (int) juce::ByteOrder::littleEndianInt (bytes + position);
        position += 4;
        return true;
    }

    /** Skips up to count bytes. */
    void skip (size_t count) noexcept { position += std::min (count, remaining()); }

    /** Reads up to count float32 donor samples into destination; the rest of destination is left
        as it is. Each sample passes sanitiseDonorSample: not finite becomes 0, huge is bounded.
    */
    void readFloats (float* destination, int count) noexcept
    {
        const auto available = (int) std::min ((size_t) count, remaining() / 4);

        for (int i = 0; i < available; ++i)
        {
            const auto bits = juce::ByteOrder::littleEndianInt (bytes + position);
            float sample;
            std::memcpy (&sample, &bits, sizeof (sample));
            destination[i] = sanitiseDonorSample (sample);
            position += 4;
        }

        // A sample cut inside its four bytes ends the data.
        if (available < count)
            position = numBytes;
    }

private:
    const std::uint8_t* bytes;
    size_t numBytes;
    size_t position = 0;
};
