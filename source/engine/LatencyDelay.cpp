#include "engine/LatencyDelay.h"

#include <algorithm>

static_assert ((LatencyDelay::latencySamples & (LatencyDelay::latencySamples - 1)) == 0,
               "the delay line wraps with a mask");

LatencyDelay::LatencyDelay (int numLines)
    : lines ((size_t) numLines, std::vector<float> ((size_t) latencySamples, 0.0f)),
      writePositions ((size_t) numLines, 0)
{
}

void LatencyDelay::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    std::fill (writePositions.begin(), writePositions.end(), 0);
}

void LatencyDelay::processInPlace (int channel, float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = process (channel, samples[i]);
}
