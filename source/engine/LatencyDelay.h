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
    /** Clears the history like reset(), and brings the input that follows the silence in over
        fadeSamples outputs instead of at once. */
    void resetWithFadeIn (int fadeSamples) noexcept;

    /** Pushes one input sample of a channel and returns the sample written latencySamples ago. */
    float process (int channel, float input) noexcept
    {
        auto& line = lines[(std::size_t) channel];
        const auto delayed = line[(std::size_t) writePositions[(std::size_t) channel]];
        line[(std::size_t) writePositions[(std::size_t) channel]] = input;
        writePositions[(std::size_t) channel] = (writePositions[(std::size_t) channel] + 1) & (latencySamples - 1);
        return fadeLength > 0 ? fadeIn (channel, delayed) : delayed;
    }

    /** What process() will return `ahead` calls from now (ahead below latencySamples), fade-in
        after resetWithFadeIn included. */
    float peek (int channel, int ahead) const noexcept
    {
        const auto& line = lines[(std::size_t) channel];
        const auto delayed = line[(std::size_t) ((writePositions[(std::size_t) channel] + ahead) & (latencySamples - 1))];
        return fadeLength > 0 ? delayed * fadeInGain (channel, ahead) : delayed;
    }

    /** Delays numSamples samples of a channel in place. */
    void processInPlace (int channel, float* samples, int numSamples) noexcept;

private:
    float fadeIn (int channel, float delayed) noexcept;
    // The fade-in's gain on the output `ahead` calls from now.
    float fadeInGain (int channel, int ahead) const noexcept;

    //==============================================================================
    std::vector<std::vector<float>> lines;
    std::vector<int> writePositions;
    // After resetWithFadeIn: outputs per line since the reset, until every line is past the fade.
    std::vector<int> outputsSinceReset;
    int fadeLength = 0;   // 0 = no fade running
};
