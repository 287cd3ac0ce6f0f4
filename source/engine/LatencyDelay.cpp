#include "engine/LatencyDelay.h"

#include <algorithm>

static_assert ((LatencyDelay::latencySamples & (LatencyDelay::latencySamples - 1)) == 0,
               "the delay line wraps with a mask");

LatencyDelay::LatencyDelay (int numLines)
    : lines ((size_t) numLines, std::vector<float> ((size_t) latencySamples, 0.0f)),
      writePositions ((size_t) numLines, 0),
      outputsSinceReset ((size_t) numLines, 0)
{
}

void LatencyDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    std::fill (writePositions.begin(), writePositions.end(), 0);
    fadeLength = 0;
}

void LatencyDelay::resetWithFadeIn (int fadeSamples) noexcept
{
    reset();
    std::fill (outputsSinceReset.begin(), outputsSinceReset.end(), 0);
    fadeLength = std::max (0, fadeSamples);
}

float LatencyDelay::fadeIn (int channel, float delayed) noexcept
{
    // The history before the input came is silence; the input's first outputs rise from it.
    auto& count = outputsSinceReset[(std::size_t) channel];

    if (count < latencySamples + fadeLength)
        ++count;

    const auto into = count - latencySamples;

    if (into <= 0)
        return delayed;

    if (into >= fadeLength)
    {
        // The fade ends once every line is through it: the lines of a block are run one after
        // the other, so one still to run in this block may not have started on its fade yet.
        if (std::all_of (outputsSinceReset.begin(), outputsSinceReset.end(),
                         [this] (int n) { return n - latencySamples >= fadeLength; }))
            fadeLength = 0;

        return delayed;
    }

    return delayed * (float) into / (float) fadeLength;
}

float LatencyDelay::fadeInGain (int channel, int ahead) const noexcept
{
    const auto into = outputsSinceReset[(std::size_t) channel] + ahead + 1 - latencySamples;
    return into <= 0 || into >= fadeLength ? 1.0f : (float) into / (float) fadeLength;
}

void LatencyDelay::processInPlace (int channel, float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = process (channel, samples[i]);
}
