#include "engine/GrainCloud.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float grainOutputScale = 0.2f;

    // The Hann weight of a spawned grain at each age, (1 - cos (2 pi age / (length - 1))) / 2,
    // worked out once with the same float expression the per-sample formula uses.
    float hannWeight (int age, int length) noexcept
    {
        return (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) age / (float) (length - 1))) * 0.5f;
    }

    const std::array<float, GrainCloud::grainLengthSamples> grainWeights = []
    {
        std::array<float, GrainCloud::grainLengthSamples> weights {};

        for (int age = 0; age < GrainCloud::grainLengthSamples; ++age)
            weights[(size_t) age] = hannWeight (age, GrainCloud::grainLengthSamples);

        return weights;
    }();
}

GrainCloud::GrainCloud (juce::Random& randomToUse)
    : random (randomToUse)
{
}

void GrainCloud::reset() noexcept
{
    clock = 0;
    delay.reset();
    delayTail = 0;
    oldDonor.stop();

    for (auto& grain : grains)
        grain.active = false;
}

void GrainCloud::beginBlock (float from, float to, int numSamples) noexcept
{
    amountBefore = from;
    amount = to;
    amountStep = numSamples > 0 ? (to - from) / (float) numSamples : 0.0f;
    blockSamples = numSamples;
}

int GrainCloud::spawnPeriod() const noexcept
{
    // 4096 samples at grain 0, 256 at grain 1.
    return 256 - (int) (3840.0f * amount - 3840.0f);
}

void GrainCloud::process (float* const* output, int numChannels, int numSamples, const DonorLoop& loop,
                          const SpawnPoint& point) noexcept
{
    if (loop.length <= 0)
        return;

    const auto period = spawnPeriod();
    int renderedUpTo = 0;

    for (int sample = 0; sample < numSamples; ++sample)
        tick (output, numChannels, sample, period, renderedUpTo, loop, point);

    render (output, numChannels, renderedUpTo, numSamples, loop);
}

void GrainCloud::spawnAt (float* const* output, int numChannels, int index, int& renderedUpTo,
                          const DonorLoop& loop, const SpawnPoint& point) noexcept
{
    // The grains so far sound up to this sample; the new one starts on it.
    render (output, numChannels, renderedUpTo, index, loop);
    renderedUpTo = index;
    clock = 0;
    spawn (loop, point);
}

void GrainCloud::drain (float* const* output, int numChannels, int numSamples) noexcept
{
    // The grains stand still; what the cloud's delay still holds comes out, and a fade from an
    // old donor that no longer plays fades to silence.
    constexpr int chunkSamples = 256;
    const float silence[chunkSamples] {};

    for (int start = 0; start < numSamples && (delayTail > 0 || oldDonor.isFading()); start += chunkSamples)
        addToOutput (output, numChannels, start, std::min (chunkSamples, numSamples - start), silence, silence);
}

void GrainCloud::render (float* const* output, int numChannels, int from, int to, const DonorLoop& loop) noexcept
{
    const auto length = loop.length;

    if (to <= from || length <= 0)
        return;

    // Grain by grain into per-sample sums, in chunks that fit on the stack. Each sample still adds
    // its grains in index order, from zero, so the sums keep their bits.
    constexpr int chunkSamples = 256;
    const auto* donor0 = loop.samples[0];
    const auto* donor1 = loop.samples[1];
    const auto stereo = numChannels > 1;
    const auto blendStart = length - loop.seamLength();
    const auto loopPeriod = blendStart - loop.sourceStart();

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
                addSampleBySample (grain, sums0, sums1, count, stereo, loop);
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
                        sums0[done + j] += weight * loop.read (0, (float) (position + j));

                        if (stereo)
                            sums1[done + j] += weight * loop.read (1, (float) (position + j));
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

        addToOutput (output, numChannels, chunkStart, count, sums0, sums1);
    }
}

void GrainCloud::addSampleBySample (Grain& grain, float* sums0, float* sums1, int count, bool stereo,
                                    const DonorLoop& loop) noexcept
{
    const auto length = loop.length;
    const auto* donor0 = loop.samples[0];
    const auto* donor1 = loop.samples[1];
    const auto blendStart = length - loop.seamLength();
    const auto loopPeriod = blendStart - loop.sourceStart();

    for (int j = 0; j < count && grain.active; ++j)
    {
        const auto position = grain.position < length ? grain.position : grain.position % length;
        const auto blended = position >= blendStart;
        auto weight = hannWeight (grain.age, grain.length);

        if (grain.fadeRemaining > 0)
            weight *= (float) grain.fadeRemaining / (float) grainFadeSamples;

        sums0[j] += weight * (blended ? loop.read (0, (float) position) : donor0[position]);

        if (stereo)
            sums1[j] += weight * (blended ? loop.read (1, (float) position) : donor1[position]);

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

void GrainCloud::keepOldDonorReads (const DonorLoop& old) noexcept
{
    // As for the phrase and the voices: what the sounding grains would add of the old donor over
    // the fade is worked out before it goes, stepping them as the renderer will; the cloud then
    // fades over from it to the new donor.
    // A fade from a donor before that one, still running, runs on inside the reads kept.
    const auto anySounding = std::any_of (grains.begin(), grains.end(), [] (const Grain& g) { return g.active; });

    if (old.length <= 0 || ! plays() || ! anySounding)
        return;

    std::array<float, 2 * OldDonorReads::fadeSamples> kept {};
    auto* reads0 = kept.data();
    auto* reads1 = reads0 + OldDonorReads::fadeSamples;

    for (const auto& sounding : grains)
    {
        auto grain = sounding;
        addSampleBySample (grain, reads0, reads1, OldDonorReads::fadeSamples, true, old);
    }

    oldDonor.keep (kept);
}

void GrainCloud::fadeOutFrom (const DonorLoop& donor) noexcept
{
    keepOldDonorReads (donor);

    for (auto& grain : grains)
        grain.active = false;
}

void GrainCloud::endAll() noexcept
{
    // Cut off, a sounding grain would click. Grains the cloud does not play are silent already.
    for (auto& grain : grains)
    {
        if (grain.active && plays())
            grain.fadeRemaining = grain.fadeRemaining > 0 ? grain.fadeRemaining : grainFadeSamples;
        else
            grain.active = false;
    }
}

void GrainCloud::addToOutput (float* const* output, int numChannels, int start, int count,
                              const float* sums0, const float* sums1) noexcept
{
    // The amount ramps through the block to its end value; the cloud is heard one latency later.
    const auto stereo = numChannels > 1;

    for (int j = 0; j < count; ++j)
    {
        const auto index = start + j;
        const auto gain = amount - amountStep * (float) (blockSamples - 1 - index);
        auto sum0 = sums0[j], sum1 = sums1[j];

        if (oldDonor.isFading())
        {
            sum0 = oldDonor.blend (0, sum0);
            sum1 = oldDonor.blend (1, sum1);
            oldDonor.advance();
        }

        const auto value0 = gain * sum0 * grainOutputScale;
        const auto value1 = stereo ? gain * sum1 * grainOutputScale : 0.0f;

        if (numChannels > 0)
            output[0][index] += delay.process (0, value0);

        if (stereo)
            output[1][index] += delay.process (1, value1);

        if (value0 != 0.0f || value1 != 0.0f)
            delayTail = LatencyDelay::latencySamples;
        else if (delayTail > 0)
            --delayTail;
    }
}

void GrainCloud::spawn (const DonorLoop& loop, const SpawnPoint& point) noexcept
{
    for (auto& grain : grains)
    {
        if (grain.active)
            continue;

        grain.length = grainLengthSamples;
        grain.age = 0;
        grain.active = true;
        grain.fadeRemaining = 0;

        const auto length = loop.length;
        const auto range = (int) ((float) length * point.scatter * 0.25f);
        const auto offset = range > 0 ? (int) ((2.0f * random.nextFloat() - 1.0f) * (float) range) : 0;
        const auto start = point.phrasePosition != nullptr ? (int) *point.phrasePosition : point.scanPosition;

        grain.position = length > 0 ? ((start + length + offset) % length + length) % length : 0;
        return;
    }
}
