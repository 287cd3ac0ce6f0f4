// Transitions as musicians play them: a freeze let go, a donor changed under a phrase or a held
// note, the formant taken across 0, the loop's seam, reverse at the loop's start. Each is measured
// on the output against the steady material's own largest sample-to-sample step.

#include "engine/SpectralEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int latency = LatencyDelay::latencySamples;

    std::unique_ptr<SpectralEngine> makeEngine (const juce::AudioBuffer<float>& donor, double sampleRate = rate)
    {
        auto engine = std::make_unique<SpectralEngine>();
        engine->prepare (sampleRate);
        engine->loadDonorIntoActiveSlot (donor, donor.getNumSamples());
        return engine;
    }

    void snap (SpectralEngine& engine, float morph, float formant)
    {
        engine.snapSmoothedParameters (morph, 0.0f, formant, 0.0f, 1.0f, 0.0f);
    }

    // Renders `input` through the engine in blocks of blockSize; `at` runs before the block that
    // starts at its sample index (block edges only).
    juce::AudioBuffer<float> render (SpectralEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                     const std::function<void (int)>& at = {})
    {
        juce::AudioBuffer<float> output (input);

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            if (at)
                at (start);

            const auto size = std::min (blockSize, input.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, size);
            engine.process (block);
        }

        return output;
    }

    juce::AudioBuffer<float> silence (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        return buffer;
    }

    float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        auto largest = 0.0f;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = std::max (from, 1); i < std::min (to, buffer.getNumSamples()); ++i)
                largest = std::max (largest, std::abs (buffer.getSample (channel, i) - buffer.getSample (channel, i - 1)));

        return largest;
    }

    // A 441 Hz sine of `length` samples: ends that do not line up unless the length is whole periods.
    juce::AudioBuffer<float> tone (int length, double frequencyHz = 441.0, float amplitude = 0.3f)
    {
        return signals::sineBuffer (2, frequencyHz, rate, length, amplitude);
    }

    // A rich steady tone: the first twelve harmonics of 110 Hz at 1/k, peak about 0.4.
    juce::AudioBuffer<float> harmonics (int length)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();

        for (int k = 1; k <= 12; ++k)
        {
            const auto partial = signals::sine (110.0 * k, rate, length, 0.13f / (float) k, 0.7 * k);

            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::add (buffer.getWritePointer (channel), partial.data(), length);
        }

        return buffer;
    }
}

TEST (Transitions, releasingTheFreezeFadesItWithoutAStep)
{
    // Released one block before a hop, so that the hop comes while the freeze still sounds;
    // at 96 kHz its ramp spans nearly three hops.
    struct Case { bool liveInput; int blockSize; double sampleRate; };
    const Case cases[] = { { false, 64, rate }, { false, 512, rate }, { true, 64, rate }, { true, 512, rate },
                           { false, 512, 96000.0 }, { true, 512, 96000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "live " << c.liveInput << ", block " << c.blockSize << ", " << c.sampleRate);
        auto engine = makeEngine (harmonics (44100), c.sampleRate);
        snap (*engine, 0.7f, 0.0f);

        const auto release = 86 * 512 - c.blockSize;
        constexpr int length = 2 * 44100;
        const auto input = c.liveInput ? signals::sineBuffer (2, 220.0, c.sampleRate, length, 0.2f) : silence (length);
        const auto output = render (*engine, input, c.blockSize, [&] (int start)
        {
            engine->setFreezeEngaged (start < release);
        });

        // Steady freeze before, steady dry (or silence) after. The transition is the freeze's fade;
        // the block after it leaves the limiter's make-up gain with the path that plays nothing.
        const auto ownStep = std::max (largestStep (output, release - 16384, release),
                                       largestStep (output, release + 8192, length));
        ASSERT_GT (ownStep, 0.005f);
        const auto fade = (int) std::floor (SpectralEngine::gainRampSeconds * c.sampleRate);
        const auto transition = largestStep (output, release - 16, release + fade + 1);
        EXPECT_LE (transition, 3.0f * ownStep) << transition / ownStep << " times the own step";
    }
}
