#include "engine/SpectralEngine.h"

#include <array>
#include <cmath>

namespace
{
    constexpr int grainLengthSamples = 2048;
    constexpr float grainOutputScale = 0.2f;

    // The Hann weight of a spawned grain at each age, (1 - cos (2 pi age / (length - 1))) / 2,
    // worked out once with the same float expression the per-sample formula uses.
    float hannWeight (int age, int length) noexcept
    {
        return (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) age / (float) (length - 1))) * 0.5f;
    }

    const std::array<float, grainLengthSamples> grainWeights = []
    {
        std::array<float, grainLengthSamples> weights {};

        for (int age = 0; age < grainLengthSamples; ++age)
            weights[(size_t) age] = hannWeight (age, grainLengthSamples);

        return weights;
    }();
}

int SpectralEngine::grainSpawnPeriod() const noexcept
{
    // 4096 samples at grain 0, 256 at grain 1.
    return 256 - (int) (3840.0f * blockGrain - 3840.0f);
}

void SpectralEngine::processGrains (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (donorLength.load (std::memory_order_relaxed) <= 0)
        return;

    numChannels = juce::jlimit (0, juce::jmin (2, buffer.getNumChannels()), numChannels);
    float* output[2] = { nullptr, nullptr };

    for (int channel = 0; channel < numChannels; ++channel)
        output[channel] = buffer.getWritePointer (channel);

    const auto spawnPeriod = grainSpawnPeriod();

    for (int sample = 0; sample < numSamples; ++sample)
        renderGrainSample (output, numChannels, sample, spawnPeriod);
}

void SpectralEngine::renderGrainSample (float* const* output, int numChannels, int index, int spawnPeriod) noexcept
{
    const auto length = donorLength.load (std::memory_order_relaxed);

    if (++grainClock >= spawnPeriod)
    {
        grainClock = 0;
        spawnGrain();
    }

    // The two channel sums stay in registers; each adds its grains in index order as before.
    float sum0 = 0.0f, sum1 = 0.0f;
    const auto* donor0 = donorBuffer.getReadPointer (0);
    const auto* donor1 = donorBuffer.getReadPointer (1);
    const auto stereo = numChannels > 1;

    for (auto& grain : grains)
    {
        if (! grain.active)
            continue;

        const auto weight = grain.length == grainLengthSamples && (unsigned) grain.age < (unsigned) grainLengthSamples
                                ? grainWeights[(size_t) grain.age]
                                : hannWeight (grain.age, grain.length);
        // Positions only pass the donor's end near a wrap or after a shorter donor arrived.
        const auto position = grain.position < length ? grain.position : grain.position % length;

        if (numChannels > 0)
            sum0 += weight * donor0[position];

        if (stereo)
            sum1 += weight * donor1[position];

        ++grain.position;

        if (++grain.age >= grain.length)
            grain.active = false;
    }

    if (numChannels > 0)
        output[0][index] += blockGrain * sum0 * grainOutputScale;

    if (stereo)
        output[1][index] += blockGrain * sum1 * grainOutputScale;
}

void SpectralEngine::spawnGrain() noexcept
{
    for (auto& grain : grains)
    {
        if (grain.active)
            continue;

        grain.length = grainLengthSamples;
        grain.age = 0;
        grain.active = true;

        const auto length = donorLength.load (std::memory_order_relaxed);
        const auto range = (int) ((float) length * blockScatter * 0.25f);
        const auto offset = range > 0 ? (int) ((2.0f * random.nextFloat() - 1.0f) * (float) range) : 0;
        const auto start = phraseEngaged ? (int) playPosition : scanPosition;

        grain.position = length > 0 ? ((start + length + offset) % length + length) % length : 0;
        return;
    }
}
