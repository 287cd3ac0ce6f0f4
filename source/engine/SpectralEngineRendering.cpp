#include "engine/SpectralEngine.h"

void SpectralEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // Until playback is rendered, the block passes through, aligned with the reported latency.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), LatencyDelay::numChannels);

    for (int channel = 0; channel < numChannels; ++channel)
        dryDelay.processInPlace (channel, buffer.getWritePointer (channel), buffer.getNumSamples());
}
