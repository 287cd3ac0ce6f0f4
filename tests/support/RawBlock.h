/*
 * Keeps one public byte vector that chained appenders extend and indexed readers decode. Integers
 * and float bit patterns are written and read least significant byte first, so a test can build a
 * block for the code under test and take apart the blocks it produces.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/** Builds and takes apart raw little-endian blocks (state blocks, preset files) in tests, written
    independently of the code under test.
*/
class RawBlock
{
public:
    RawBlock() = default;
    /* Copies the memory block's bytes; later changes to either one leave the other unchanged. */
    explicit RawBlock (const juce::MemoryBlock& block)
        : bytes (static_cast<const std::uint8_t*> (block.getData()),
                 static_cast<const std::uint8_t*> (block.getData()) + block.getSize()) {}

    RawBlock& int32 (std::int32_t value)
    {
        /* The value is cast to unsigned before shifting, which keeps the shift defined for
           negative values: -2 is written as fe ff ff ff. */
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) (((std::uint32_t) value >> (8 * i)) & 0xff));
        return *this;
    }

    RawBlock& text (const std::string& s)
    {
        bytes.insert (bytes.end(), s.begin(), s.end());
        return *this;
    }

    /** The text behind its byte count. */
    RawBlock& document (const std::string& s) { return int32 ((std::int32_t) s.size()).text (s); }

    RawBlock& floats (const std::vector<float>& samples)
    {
        for (auto sample : samples)
        {
            std::uint32_t bits;
            /* Copies the float's bit pattern rather than converting its value, so 1.0f is written
               as 00 00 80 3f. */
            std::memcpy (&bits, &sample, 4);
            int32 ((std::int32_t) bits);
        }
        return *this;
    }

    RawBlock& raw (const std::vector<std::uint8_t>& more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    /** The first n bytes. */
    RawBlock cut (size_t n) const
    {
        RawBlock r;
        /* Asking for more bytes than the block holds gives a full copy. */
        r.bytes.assign (bytes.begin(), bytes.begin() + (std::ptrdiff_t) std::min (n, bytes.size()));
        return r;
    }

    std::int32_t int32At (size_t offset) const
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (std::uint32_t) bytes.at (offset + (size_t) i) << (8 * i);
        return (std::int32_t) v;
    }

    float floatAt (size_t offset) const
    {
        const auto bits = (std::uint32_t) int32At (offset);
        float f;
        std::memcpy (&f, &bits, 4);
        return f;
    }

    std::string textAt (size_t offset, size_t length) const
    {
        return std::string (bytes.begin() + (std::ptrdiff_t) offset, bytes.begin() + (std::ptrdiff_t) (offset + length));
    }

    const void* data() const { return bytes.data(); }
    /* The size is returned as an int, the type that juce's replaceWithData call in the tests casts
       back to size_t. */
    int size() const { return (int) bytes.size(); }
    juce::MemoryBlock block() const { return { bytes.data(), bytes.size() }; }

    std::vector<std::uint8_t> bytes;
};
