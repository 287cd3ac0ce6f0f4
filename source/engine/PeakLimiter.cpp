/*
 * Runs each channel through two compressor stages in series, then applies a smoothed make-up gain
 * and clips to ±1. The first stage is fixed: -10 dB, 4:1, 2 ms attack, 200 ms release. The second
 * stage takes the set threshold and release, with a 1000:1 ratio that makes it act as a limiter.
 * setThreshold and setRelease recompute everything through update(), and prepare() does the same
 * for a new sample rate.
 */
#include "engine/PeakLimiter.h"

void PeakLimiter::Stage::configure (double newSampleRate, float thresholdDb, float ratio, float attackMs,
                                    float releaseMs) noexcept
{
    // The same expressions, in the same types, as JUCE's compressor and ballistics filter.
    threshold = juce::Decibels::decibelsToGain (thresholdDb, -200.0f);
    thresholdInverse = 1.0f / threshold;
    // Ratio 4 gives -0.75 and ratio 1000 gives -0.999.
    exponent = 1.0f / ratio - 1.0f;

    // At 48 kHz this is about -0.1309, so a 200 ms release gives a coefficient of exp(-0.1309 /
    // 200), about 0.99935.
    const auto expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / newSampleRate;
    const auto coefficient = [expFactor] (float timeMs)
    {
        // Times below 0.001 ms give a coefficient of 0.
        return timeMs < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / timeMs);
    };

    attackCoefficient = coefficient (attackMs);
    releaseCoefficient = coefficient (releaseMs);
}

void PeakLimiter::setThreshold (float newThresholdDb) noexcept
{
    thresholdDb = newThresholdDb;
    update();
}

void PeakLimiter::setRelease (float newReleaseMs) noexcept
{
    releaseMs = newReleaseMs;
    update();
}

void PeakLimiter::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    jassert (spec.sampleRate > 0 && spec.numChannels > 0 && spec.numChannels <= (juce::uint32) maxChannels);
    sampleRate = spec.sampleRate;
    // update() must follow the rate change, and reset() follows it so the output gain starts at
    // its new target.
    update();
    reset();
}

void PeakLimiter::reset() noexcept
{
    firstStage.envelope.fill (0.0f);
    secondStage.envelope.fill (0.0f);
    outputVolume.reset (sampleRate, 0.001);
}

void PeakLimiter::update() noexcept
{
    firstStage.configure (sampleRate, -10.0f, 4.0f, 2.0f, 200.0f);
    secondStage.configure (sampleRate, thresholdDb, 1000.0f, 0.001f, releaseMs);

    // The make-up gain of the first stage, and back up from the threshold to full scale.
    const auto ratioInverse = (float) (1.0 / 4.0);
    // 10^(10 × 0.75 / 40) is about 1.54 (+7.5 dB); with a -1 dB threshold the total gain is about
    // 1.73.
    auto gain = (float) std::pow (10.0, 10.0 * (1.0 - ratioInverse) / 40.0);
    gain *= juce::Decibels::decibelsToGain (-thresholdDb, -100.0f);
    outputVolume.setTargetValue (gain);
}

void PeakLimiter::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    const auto numChannels = juce::jmin ((int) block.getNumChannels(), maxChannels);
    const auto numSamples = (int) block.getNumSamples();

    // A bypassed block keeps its samples, with no gain and no clip.
    if (context.isBypassed)
        return;

    // Each channel's stages depend only on that channel, so running them side by side per
    // sample gives the numbers of running them one after the other.
    if (numChannels == 2)
    {
        auto* left = block.getChannelPointer (0);
        auto* right = block.getChannelPointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = secondStage.processSample (0, firstStage.processSample (0, left[i]));
            right[i] = secondStage.processSample (1, firstStage.processSample (1, right[i]));
        }
    }
    else if (numChannels == 1)
    {
        auto* samples = block.getChannelPointer (0);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = secondStage.processSample (0, firstStage.processSample (0, samples[i]));
    }

    block.multiplyBy (outputVolume);

    // The clip covers every channel of the block, including any beyond maxChannels that the stages
    // left alone.
    for (int channel = 0; channel < (int) block.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clip (block.getChannelPointer ((size_t) channel),
                                           block.getChannelPointer ((size_t) channel), -1.0f, 1.0f, numSamples);
}
