#pragma once

#include <cstddef>
#include <vector>

/** A fixed delay of the reported latency, so that dry, bypassed and idle audio line up with the
    wet signal and with other tracks in a host. Two lines (or as many as asked for), sized once
    at construction.
*/
class LatencyDelay
{
public:
    /** The plug-in's reported latency, in samples. */
    static constexpr int latencySamples = 2048;
    /** Audio channels the delay keeps a history for. */
    static constexpr int numChannels = 2;

    /** numLines lines: the audio channels, and any control signal that must keep in step with them. */
    explicit LatencyDelay (int numLines = numChannels);

    /** Clears the history: the next latencySamples outputs are silent. */
    void reset() noexcept;

    /** Pushes one input sample of a channel and returns the sample written latencySamples ago. */
    float process (int channel, float input) noexcept
    {
        auto& line = lines[(std::size_t) channel];
        const auto delayed = line[(std::size_t) writePositions[(std::size_t) channel]];
        line[(std::size_t) writePositions[(std::size_t) channel]] = input;
        writePositions[(std::size_t) channel] = (writePositions[(std::size_t) channel] + 1) & (latencySamples - 1);
        return delayed;
    }

    /** Delays numSamples samples of a channel in place. */
    void processInPlace (int channel, float* samples, int numSamples) noexcept;

private:
    //==============================================================================
    std::vector<std::vector<float>> lines;
    std::vector<int> writePositions;
};
