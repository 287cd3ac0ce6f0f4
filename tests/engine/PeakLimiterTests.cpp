/*
 * Checks that PeakLimiter reproduces juce::dsp::Limiter exactly, for several sample rates, channel
 * counts, block sizes, thresholds and releases. One synthetic programme is copied, and each
 * limiter processes its copy in place, block by block, through sub-blocks of that buffer. Both
 * limiters get the same threshold and release before prepare. A reset and a second pass on a fresh
 * programme show that the state carried past a reset also matches.
 */
#include "engine/PeakLimiter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Quiet stretches, a loud tone well over full scale, silence and a release back down, with
    // noise on top: every branch of both stages and the release after a hard limit.
    juce::AudioBuffer<float> makeProgramme (int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        juce::Random random (7);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                // Four sections of 3000 samples repeat; for example i = 7500 gives 7500 / 3000 =
                // 2, the silent section, so 24000 samples run through the cycle twice.
                const auto section = (i / 3000) % 4;
                const auto level = section == 0 ? 0.05f : section == 1 ? 3.0f : section == 2 ? 0.0f : 0.6f;
                const auto tone = std::sin (0.03f * (float) i * (float) (channel + 1));
                buffer.setSample (channel, i, level * tone + 0.01f * (random.nextFloat() - 0.5f));
            }
        }

        return buffer;
    }
}

TEST (PeakLimiter, matchesJuceLimiterSampleForSample)
{
    struct Case { double rate; int channels; int blockSize; float thresholdDb; float releaseMs; };

    // Blocks of 1 check the state carried between single samples; blocks of 333 leave a last block
    // of 24000 - 72 * 333 = 24 samples.
    for (const auto& c : { Case { 48000.0, 2, 512, -1.0f, 50.0f }, Case { 44100.0, 2, 64, -1.0f, 50.0f },
                           Case { 96000.0, 1, 333, -6.0f, 200.0f }, Case { 48000.0, 2, 1, -1.0f, 50.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, blocks of " << c.blockSize);

        juce::dsp::Limiter<float> reference;
        PeakLimiter limiter;

        reference.setThreshold (c.thresholdDb);
        reference.setRelease (c.releaseMs);
        limiter.setThreshold (c.thresholdDb);
        limiter.setRelease (c.releaseMs);

        // The largest block announced, 4096, covers every block size used here.
        const juce::dsp::ProcessSpec spec { c.rate, 4096, (juce::uint32) c.channels };
        reference.prepare (spec);
        limiter.prepare (spec);

        auto expected = makeProgramme (c.channels, 24000);
        auto actual = expected;

        for (int pass = 0; pass < 2; ++pass)
        {
            for (int start = 0; start < expected.getNumSamples(); start += c.blockSize)
            {
                const auto count = std::min (c.blockSize, expected.getNumSamples() - start);
                juce::dsp::AudioBlock<float> expectedBlock (expected);
                juce::dsp::AudioBlock<float> actualBlock (actual);
                auto expectedPart = expectedBlock.getSubBlock ((size_t) start, (size_t) count);
                auto actualPart = actualBlock.getSubBlock ((size_t) start, (size_t) count);
                reference.process (juce::dsp::ProcessContextReplacing<float> (expectedPart));
                limiter.process (juce::dsp::ProcessContextReplacing<float> (actualPart));
            }

            for (int channel = 0; channel < c.channels; ++channel)
                for (int i = 0; i < expected.getNumSamples(); ++i)
                    ASSERT_EQ (actual.getSample (channel, i), expected.getSample (channel, i))
                        << "pass " << pass << ", channel " << channel << ", sample " << i;

            // The second pass starts again from a reset, as a new playback does.
            reference.reset();
            limiter.reset();
            // Both passes process in place, so the programme is rebuilt; seed 7 gives the same
            // noise again.
            expected = makeProgramme (c.channels, 24000);
            actual = expected;
        }
    }
}
