#include "engine/SpectralEngine.h"

#include <algorithm>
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

    // The loop's seam as the phrase plays it: its last samples blend into a stretch near the
    // start, and reading on past the end continues just past that stretch.
    int seamLength (int length) noexcept
    {
        return length >= 4 * SpectralEngine::seamSamples ? SpectralEngine::seamSamples : length / 4;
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
    int renderedUpTo = 0;

    for (int sample = 0; sample < numSamples; ++sample)
        tickGrainClock (output, numChannels, sample, spawnPeriod, renderedUpTo);

    renderGrains (output, numChannels, renderedUpTo, numSamples);
}

void SpectralEngine::addGrainCloud (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (grainsPlay() && donorValid)
    {
        processGrains (buffer, numChannels, numSamples);
        return;
    }

    float* output[2] = { numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                         numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    drainGrainDelay (output, numChannels, numSamples);
}

void SpectralEngine::drainGrainDelay (float* const* output, int numChannels, int numSamples) noexcept
{
    // The grains stand still; what the cloud's delay still holds comes out, and a fade from an
    // old donor that no longer plays fades to silence.
    constexpr int chunkSamples = 256;
    const float silence[chunkSamples] {};

    for (int start = 0; start < numSamples && (grainDelayTail > 0 || grainDonorFadeRemaining > 0); start += chunkSamples)
        addCloudToOutput (output, numChannels, start, std::min (chunkSamples, numSamples - start), silence, silence);
}

void SpectralEngine::tickGrainClock (float* const* output, int numChannels, int index, int spawnPeriod,
                                     int& renderedUpTo) noexcept
{
    if (++grainClock < spawnPeriod)
        return;

    // The grains so far sound up to this sample; the new one starts on it.
    renderGrains (output, numChannels, renderedUpTo, index);
    renderedUpTo = index;
    grainClock = 0;
    spawnGrain();
}

void SpectralEngine::renderGrains (float* const* output, int numChannels, int from, int to) noexcept
{
    const auto length = donorLength.load (std::memory_order_relaxed);

    if (to <= from || length <= 0)
        return;

    // Grain by grain into per-sample sums, in chunks that fit on the stack. Each sample still adds
    // its grains in index order, from zero, so the sums keep their bits.
    constexpr int chunkSamples = 256;
    const auto* donor0 = donorBuffer.getReadPointer (0);
    const auto* donor1 = donorBuffer.getReadPointer (1);
    const auto stereo = numChannels > 1;
    const auto blendStart = length - seamLength (length);
    const auto loopPeriod = blendStart - loopSourceStart (length);

    for (int chunkStart = from; chunkStart < to; chunkStart += chunkSamples)
    {
        const auto count = std::min (chunkSamples, to - chunkStart);
        float sums0[chunkSamples], sums1[chunkSamples];
        std::fill_n (sums0, count, 0.0f);
        std::fill_n (sums1, count, 0.0f);

        for (auto& grain : grains)
        {
            if (! grain.active)
                continue;

            if (grain.fadeRemaining > 0)
            {
                addGrainSampleBySample (grain, sums0, sums1, count, stereo, length);
                continue;
            }

            // A grain sounds to its end, at least one sample, as sample by sample.
            const auto samples = std::min (count, std::max (grain.length - grain.age, 1));
            const auto tabled = grain.length == grainLengthSamples && grain.age >= 0
                                && grain.age + samples <= grainLengthSamples;

            for (int done = 0; done < samples;)
            {
                // Positions only pass the donor's end after a shorter donor arrived.
                const auto position = grain.position < length ? grain.position : grain.position % length;

                if (position >= blendStart)
                {
                    // Through the loop's seam, sample by sample, then on past its lead-in.
                    const auto run = std::min (samples - done, length - position);

                    for (int j = 0; j < run; ++j)
                    {
                        const auto weight = tabled ? grainWeights[(size_t) (grain.age + j)]
                                                   : hannWeight (grain.age + j, grain.length);
                        sums0[done + j] += weight * readPhrase (0, (float) (position + j), length);

                        if (stereo)
                            sums1[done + j] += weight * readPhrase (1, (float) (position + j), length);
                    }

                    grain.position = position + run < length ? position + run : position + run - loopPeriod;
                    grain.age += run;
                    done += run;
                    continue;
                }

                const auto run = std::min (samples - done, blendStart - position);
                const auto* a = donor0 + position;
                const auto* b = donor1 + position;
                auto* sum0 = sums0 + done;
                auto* sum1 = sums1 + done;

                if (tabled)
                {
                    const auto* weights = grainWeights.data() + grain.age;

                    for (int j = 0; j < run; ++j)
                        sum0[j] += weights[j] * a[j];

                    if (stereo)
                        for (int j = 0; j < run; ++j)
                            sum1[j] += weights[j] * b[j];
                }
                else
                {
                    for (int j = 0; j < run; ++j)
                    {
                        const auto weight = hannWeight (grain.age + j, grain.length);
                        sum0[j] += weight * a[j];

                        if (stereo)
                            sum1[j] += weight * b[j];
                    }
                }

                grain.position = position + run;
                grain.age += run;
                done += run;
            }

            if (grain.age >= grain.length)
                grain.active = false;
        }

        addCloudToOutput (output, numChannels, chunkStart, count, sums0, sums1);
    }
}

void SpectralEngine::addGrainSampleBySample (Grain& grain, float* sums0, float* sums1, int count, bool stereo,
                                            int length) const noexcept
{
    const auto* donor0 = donorBuffer.getReadPointer (0);
    const auto* donor1 = donorBuffer.getReadPointer (1);
    const auto blendStart = length - seamLength (length);
    const auto loopPeriod = blendStart - loopSourceStart (length);

    for (int j = 0; j < count && grain.active; ++j)
    {
        const auto position = grain.position < length ? grain.position : grain.position % length;
        const auto blended = position >= blendStart;
        auto weight = hannWeight (grain.age, grain.length);

        if (grain.fadeRemaining > 0)
            weight *= (float) grain.fadeRemaining / (float) grainFadeSamples;

        sums0[j] += weight * (blended ? readPhrase (0, (float) position, length) : donor0[position]);

        if (stereo)
            sums1[j] += weight * (blended ? readPhrase (1, (float) position, length) : donor1[position]);

        grain.position = position + 1 < length ? position + 1 : position + 1 - loopPeriod;
        ++grain.age;

        if (grain.fadeRemaining > 0 && --grain.fadeRemaining == 0)
            grain.active = false;

        if (grain.age >= grain.length)
        {
            grain.active = false;
            grain.fadeRemaining = 0;
        }
    }
}

void SpectralEngine::captureGrainDonorFade() noexcept
{
    // As for the phrase and the voices: what the sounding grains would add of the old donor over
    // the fade is worked out before it goes, stepping them as the renderer will; the cloud then
    // fades over from it to the new donor.
    grainDonorFadeRemaining = 0;
    const auto length = donorLength.load (std::memory_order_relaxed);

    if (! donorValid || length <= 0 || ! grainsPlay()
        || std::none_of (std::begin (grains), std::end (grains), [] (const Grain& g) { return g.active; }))
        return;

    auto* reads0 = grainDonorFadeReads.data();
    auto* reads1 = reads0 + donorFadeSamples;
    std::fill (grainDonorFadeReads.begin(), grainDonorFadeReads.end(), 0.0f);

    for (const auto& sounding : grains)
    {
        auto grain = sounding;
        addGrainSampleBySample (grain, reads0, reads1, donorFadeSamples, true, length);
    }

    grainDonorFadeRemaining = donorFadeSamples;
}

void SpectralEngine::endGrains() noexcept
{
    // Cut off, a sounding grain would click. Grains the cloud does not play are silent already.
    for (auto& grain : grains)
    {
        if (grain.active && grainsPlay())
            grain.fadeRemaining = grain.fadeRemaining > 0 ? grain.fadeRemaining : grainFadeSamples;
        else
            grain.active = false;
    }
}

void SpectralEngine::addCloudToOutput (float* const* output, int numChannels, int start, int count,
                                       const float* sums0, const float* sums1) noexcept
{
    // The amount ramps through the block to blockGrain; the cloud is heard one latency later.
    const auto stereo = numChannels > 1;

    for (int j = 0; j < count; ++j)
    {
        const auto index = start + j;
        const auto gain = blockGrain - grainGainStep * (float) (grainBlockSamples - 1 - index);
        auto sum0 = sums0[j], sum1 = sums1[j];

        if (grainDonorFadeRemaining > 0)
        {
            const auto done = donorFadeSamples - grainDonorFadeRemaining;
            const auto weight = (float) grainDonorFadeRemaining / (float) donorFadeSamples;
            sum0 = weight * grainDonorFadeReads[(size_t) done] + (1.0f - weight) * sum0;
            sum1 = weight * grainDonorFadeReads[(size_t) (donorFadeSamples + done)] + (1.0f - weight) * sum1;
            --grainDonorFadeRemaining;
        }

        const auto value0 = gain * sum0 * grainOutputScale;
        const auto value1 = stereo ? gain * sum1 * grainOutputScale : 0.0f;

        if (numChannels > 0)
            output[0][index] += grainDelay.process (0, value0);

        if (stereo)
            output[1][index] += grainDelay.process (1, value1);

        if (value0 != 0.0f || value1 != 0.0f)
            grainDelayTail = LatencyDelay::latencySamples;
        else if (grainDelayTail > 0)
            --grainDelayTail;
    }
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
        grain.fadeRemaining = 0;

        const auto length = donorLength.load (std::memory_order_relaxed);
        const auto range = (int) ((float) length * blockScatter * 0.25f);
        const auto offset = range > 0 ? (int) ((2.0f * random.nextFloat() - 1.0f) * (float) range) : 0;
        const auto start = phraseEngaged ? (int) playPosition : scanPosition;

        grain.position = length > 0 ? ((start + length + offset) % length + length) % length : 0;
        return;
    }
}
