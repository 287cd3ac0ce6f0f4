#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
    // A donor whose channel 0 sample i holds value(i) and channel 1 holds -value(i).
    template <typename Function>
    std::unique_ptr<SpectralEngine> makeEngine (int donorSamples, Function value)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (44100.0);

        for (int i = 0; i < donorSamples; ++i)
        {
            engine->donorBuffer.setSample (0, i, value (i));
            engine->donorBuffer.setSample (1, i, -value (i));
        }

        engine->donorLength = donorSamples;
        engine->storedDonorLength = donorSamples;
        engine->donorValid = true;
        engine->blockScatter = 0.0f;
        return engine;
    }

    std::unique_ptr<SpectralEngine> makeConstantDonorEngine (int donorSamples = 10000)
    {
        return makeEngine (donorSamples, [] (int) { return 1.0f; });
    }

    int countActive (const SpectralEngine& engine)
    {
        int count = 0;

        for (const auto& grain : engine.grains)
            count += grain.active ? 1 : 0;

        return count;
    }

    // The cloud is heard one latency after the samples it is worked out for.
    constexpr int latency = LatencyDelay::latencySamples;

    // Runs the cloud over silence, numSamples at a time, and returns the block.
    juce::AudioBuffer<float> runCloud (SpectralEngine& engine, int numSamples, int numChannels = 2)
    {
        juce::AudioBuffer<float> block (2, numSamples);
        block.clear();
        engine.processGrains (block, numChannels, numSamples);
        return block;
    }
}

TEST (GrainCloud, spawnPeriodFollowsTheGrainAmount)
{
    struct Case { float grain; int period; };
    const Case cases[] = { { 1.0f, 256 }, { 0.5f, 2176 }, { 0.0f, 4096 } };

    for (const auto& c : cases)
    {
        auto engine = makeConstantDonorEngine();
        engine->grains.setAmount (c.grain);

        runCloud (*engine, c.period - 1);
        EXPECT_EQ (countActive (*engine), 0) << c.grain;

        // The first spawn comes on the period's own sample, and that sample already plays it.
        runCloud (*engine, 1);
        EXPECT_EQ (countActive (*engine), 1) << c.grain;
        EXPECT_EQ (engine->grains[0].age, 1);
        EXPECT_EQ (engine->grains[0].length, 2048);

        runCloud (*engine, c.period);
        EXPECT_EQ (engine->grains.clock, 0);
        EXPECT_EQ (countActive (*engine), c.period < 2048 ? 2 : 1) << c.grain;
    }
}

TEST (GrainCloud, atFullDensityEightGrainsOverlapAndSlotsNeverRunOut)
{
    auto engine = makeConstantDonorEngine();
    engine->grains.setAmount (1.0f);

    for (int block = 0; block < 100; ++block)
    {
        runCloud (*engine, 256);
        EXPECT_LE (countActive (*engine), 8);
    }

    EXPECT_EQ (countActive (*engine), 8);
}

TEST (GrainCloud, aSpawnWithEveryGrainBusyIsDroppedAndTheClockRestarts)
{
    auto engine = makeConstantDonorEngine();
    engine->grains.setAmount (1.0f);

    for (auto& grain : engine->grains)
    {
        grain.active = true;
        grain.length = 2048;
        grain.age = 0;
    }

    engine->grains.clock = 255;
    runCloud (*engine, 1);

    EXPECT_EQ (engine->grains.clock, 0);
    EXPECT_EQ (countActive (*engine), 16);
    for (const auto& grain : engine->grains)
        EXPECT_EQ (grain.age, 1);
}

TEST (GrainCloud, startPointFollowsPhraseOrScanPositionWithoutScatter)
{
    struct Case { bool phrase; float playPosition; int scanPosition; int expectedStart; };
    const Case cases[] = {
        { true,  1000.9f, 300, 1000 },
        { false, 1000.9f, 300, 300 },
        { true,  0.2f,    50,  0 },
    };

    for (const auto& c : cases)
    {
        auto engine = makeConstantDonorEngine();
        engine->grains.setAmount (1.0f);
        engine->setPhraseEngaged (c.phrase);
        engine->phrase.reader().position = c.playPosition;
        engine->scanPosition = c.scanPosition;
        engine->random.setSeed (99);
        engine->grains.clock = 255;

        runCloud (*engine, 1);

        // The grain has played one sample since its start.
        EXPECT_EQ (engine->grains[0].position, c.expectedStart + 1);

        // Without scatter no random number is drawn.
        juce::Random reference (99);
        EXPECT_EQ (engine->random.nextInt(), reference.nextInt());
    }
}

TEST (GrainCloud, scatterSpreadsStartsAroundTheStartPointWithTheSharedRandom)
{
    constexpr int length = 40000;
    auto engine = makeConstantDonorEngine (length);
    engine->grains.setAmount (1.0f);
    engine->blockScatter = 0.5f;                 // range = 40000 x 0.5 x 0.25 = 5000
    engine->scanPosition = 1000;
    engine->random.setSeed (7);

    juce::Random reference (7);

    for (int spawn = 0; spawn < 6; ++spawn)
    {
        engine->grains.clock = 255;
        runCloud (*engine, 1);

        const auto u = reference.nextFloat();
        const auto offset = (int) ((2.0f * u - 1.0f) * 5000.0f);
        const auto expected = (1000 + length + offset) % length;

        const auto& grain = engine->grains[spawn];
        EXPECT_TRUE (grain.active);
        EXPECT_EQ (grain.position - grain.age, expected);
        EXPECT_GE (offset, -5000);
        EXPECT_LE (offset, 5000);
    }
}

TEST (GrainCloud, hannWeightedGrainAddsAFifthOfTheDonorTimesTheAmount)
{
    auto engine = makeConstantDonorEngine();
    engine->grains.setAmount (0.5f);
    engine->grains.clock = 2175;

    runCloud (*engine, 2048);
    EXPECT_FALSE (engine->grains[0].active);
    const auto block = runCloud (*engine, latency);

    // Age 0 weighs nothing; the middle of the grain weighs the full 0.2 x amount.
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.0f);
    EXPECT_NEAR (block.getSample (0, 1023), 0.2f * 0.5f, 1.0e-6f);
    EXPECT_NEAR (block.getSample (1, 1024), -0.2f * 0.5f, 1.0e-6f);
    EXPECT_NEAR (block.getSample (0, 2047), 0.0f, 1.0e-6f);

    for (int i = 1; i < 2047; ++i)
    {
        const auto weight = 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / 2047.0));
        ASSERT_NEAR (block.getSample (0, i), 0.1 * weight, 1.0e-6) << i;
    }
}

TEST (GrainCloud, aGrainNearTheDonorsEndGoesOnThroughTheLoopSeam)
{
    // A tone whose last 512 samples match its first: through the loop's seam, which blends the
    // one into the other, a grain reads on as if the tone went on, and past the end it goes on
    // from just past that stretch at the donor's start (which starts at 0 for ends this alike).
    constexpr int length = 5012;
    constexpr int period = 100;
    const auto value = [] (int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (i % period) / period); };
    juce::AudioBuffer<float> donor (2, length);

    for (int i = 0; i < length; ++i)
    {
        donor.setSample (0, i, value (i));
        donor.setSample (1, i, -value (i));
    }

    auto engine = std::make_unique<SpectralEngine>();
    engine->prepare (44100.0);
    engine->loadDonorIntoActiveSlot (donor, length);
    engine->blockScatter = 0.0f;
    engine->grains.setAmount (1.0f);
    engine->scanPosition = length - 100;
    engine->grains.clock = 255;

    runCloud (*engine, 300);

    // 300 samples on from 100 before the end: 200 past it, that is 512 + 200 into the donor.
    EXPECT_EQ (engine->grains[0].position, 512 + 200);

    // Sample s of the grain, heard one latency later, reads what the endless tone has 100 - s
    // samples before the donor's end.
    const auto block = runCloud (*engine, latency);

    for (int s = 1; s < 256; ++s)
    {
        const auto weight = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) s / 2047.0f));
        EXPECT_NEAR (block.getSample (0, latency + s - 300), 0.2f * weight * value (length - 100 + s), 1.0e-5f) << s;
        EXPECT_NEAR (block.getSample (1, latency + s - 300), -0.2f * weight * value (length - 100 + s), 1.0e-5f) << s;
    }
}

TEST (GrainCloud, oneProcessedChannelLeavesTheSecondAlone)
{
    auto engine = makeConstantDonorEngine();
    engine->grains.setAmount (1.0f);

    const auto block = runCloud (*engine, 2000 + latency, 1);

    float channel0 = 0.0f, channel1 = 0.0f;

    for (int i = 0; i < 2000 + latency; ++i)
    {
        channel0 = std::max (channel0, std::abs (block.getSample (0, i)));
        channel1 = std::max (channel1, std::abs (block.getSample (1, i)));
    }

    EXPECT_GT (channel0, 0.0f);
    EXPECT_EQ (channel1, 0.0f);
}

// Rendered grain by grain between spawns, the cloud gives the same bits whatever the block size:
// one sample at a time (every grain summed per sample) or long blocks, across overlaps, the
// donor's end and scattered starts.
TEST (GrainCloud, theCloudIsTheSameSampleBySampleAndInLongBlocks)
{
    constexpr int length = 6000;
    constexpr int total = 9000;
    juce::AudioBuffer<float> outputs[2];
    const int blockSizes[2] = { 1, 4096 };

    for (int run = 0; run < 2; ++run)
    {
        auto engine = makeEngine (length, [] (int i) { return std::sin (0.01f * (float) i) + 0.001f * (float) (i % 7); });
        engine->grains.setAmount (1.0f);
        engine->blockScatter = 0.4f;
        engine->scanPosition = length - 700;
        engine->random.setSeed (3);

        auto& output = outputs[run];
        output.setSize (2, total);
        output.clear();

        for (int start = 0; start < total; start += blockSizes[run])
        {
            const auto count = std::min (blockSizes[run], total - start);
            auto block = runCloud (*engine, count);

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, count);
        }
    }

    ASSERT_GT (outputs[0].getMagnitude (0, 0, total), 0.1f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < total; ++i)
            ASSERT_EQ (outputs[0].getSample (channel, i), outputs[1].getSample (channel, i)) << channel << ", " << i;
}
