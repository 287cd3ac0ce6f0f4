#pragma once

#include "engine/LatencyDelay.h"

#include <array>
#include <cstddef>

/** A few lines delayed together by the reported latency, all written at one position: a sound
    source's audio and the gains it was taken with, so that they arrive together. Interleaved, so
    that one sample of every line lies side by side. Sized at compile time; no fade-in.
*/
template <std::size_t numLines>
class DelayLines
{
public:
    static constexpr int latencySamples = LatencyDelay::latencySamples;

    /** Clears every line: the next latencySamples outputs are silent. */
    void reset() noexcept
    {
        for (auto& frame : frames)
            frame.fill (0.0f);

        position = 0;
    }

    /** Pushes one sample of every line and returns the samples written latencySamples ago. */
    std::array<float, numLines> process (const std::array<float, numLines>& input) noexcept
    {
        auto& frame = frames[(std::size_t) position];
        const auto delayed = frame;
        frame = input;
        position = (position + 1) & (latencySamples - 1);
        return delayed;
    }

private:
    //==============================================================================
    std::array<std::array<float, numLines>, (std::size_t) latencySamples> frames {};
    int position = 0;
};
