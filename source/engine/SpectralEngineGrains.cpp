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

    float sums[2] = { 0.0f, 0.0f };
    const float* donor[2] = { donorBuffer.getReadPointer (0), donorBuffer.getReadPointer (1) };

    for (auto& grain : grains)
    {
        if (! grain.active)
            continue;

        const auto weight = grain.length == grainLengthSamples && (unsigned) grain.age < (unsigned) grainLengthSamples
                                ? grainWeights[(size_t) grain.age]
                                : hannWeight (grain.age, grain.length);
        // Positions only pass the donor's end near a wrap or after a shorter donor arrived.
        const auto position = grain.position < length ? grain.position : grain.position % length;

        for (int channel = 0; channel < numChannels; ++channel)
            sums[channel] += weight * donor[channel][position];

        ++grain.position;

        if (++grain.age >= grain.length)
            grain.active = false;
    }

    for (int channel = 0; channel < numChannels; ++channel)
        output[channel][index] += blockGrain * sums[channel] * grainOutputScale;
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
