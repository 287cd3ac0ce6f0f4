/*
 * Feeds the grain cloud into the output: while the cloud plays, a valid donor exists and no change
 * to an empty slot is fading, grains advance against the donor loop and spawn point; otherwise
 * sounding grains only drain.
 */
#include "engine/SpectralEngine.h"

void SpectralEngine::processGrains (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    // An empty donor leaves the buffer as it is.
    if (donorLength.load (std::memory_order_relaxed) <= 0)
        return;

    // Caps the count to the two-pointer array, so a six-channel buffer asking for four gives two,
    // and a negative count gives none.
    numChannels = juce::jlimit (0, juce::jmin (2, buffer.getNumChannels()), numChannels);
    float* samples[2] = { nullptr, nullptr };

    for (int channel = 0; channel < numChannels; ++channel)
        samples[channel] = buffer.getWritePointer (channel);

    grains.process (samples, numChannels, numSamples, donorLoop(), grainSpawnPoint());
}

void SpectralEngine::spawnGrain() noexcept
{
    grains.spawn (donorLoop(), grainSpawnPoint());
}

void SpectralEngine::addGrainCloud (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (grainsAdvance())
    {
        processGrains (buffer, numChannels, numSamples);
        return;
    }

    // Pointers past numChannels stay null.
    float* samples[2] = { numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                          numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    grains.drain (samples, numChannels, numSamples);
}

bool SpectralEngine::grainsAdvance() const noexcept
{
    // While a change to an empty slot fades out, the grains have faded out on the donor already
    // and no new one starts.
    return grains.plays() && donorValid && ! slotEmptyingPending;
}
