#include "engine/OutputStage.h"

#include <cmath>

namespace
{
    // A NaN or infinity latches the limiter at full scale until the next prepare.
    void replaceNonFinite (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    samples[i] = 0.0f;
        }
    }
}

OutputStage::OutputStage()
{
    limiterFadeBuffer.setSize (2, maxLimiterFadeSamples);
    limiterFadeBuffer.clear();
}

void OutputStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    // Threshold and release go in before prepare so the first block already limits at -1 dB.
    peakLimiter.setThreshold (-1.0f);
    peakLimiter.setRelease (50.0f);
    peakLimiter.prepare ({ sampleRate, 4096, 2 });
    limiterFadeSamples = juce::jlimit (1, maxLimiterFadeSamples, gainRampSamples (sampleRate));
    limiterFadePosition = 0;

    // What was on its way goes, as hosts expect of a prepare. Live input that was running comes
    // back over a gain ramp once the delay has filled again, as after a reset; the first prepare
    // has nothing to bring back.
    if (hasRun)
        resetDry();
    else
        dryDelay.reset();
}

void OutputStage::reset() noexcept
{
    resetDry();
    resetLimiter();
}

void OutputStage::resetLimiter() noexcept
{
    peakLimiter.reset();
}

void OutputStage::resetDry() noexcept
{
    dryDelay.resetWithFadeIn (gainRampSamples (sampleRate));
}

void OutputStage::finish (juce::AudioBuffer<float>& buffer, bool limited) noexcept
{
    const auto target = limited ? limiterFadeSamples : 0;

    if (limiterFadePosition == target)
    {
        if (limited)
            runLimiter (buffer, buffer.getNumSamples());

        return;
    }

    // The path has changed: over the first samples the output moves from the old path's
    // treatment to the new one's, the limited and the unlimited block weighed by the share.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const auto moving = juce::jmin (buffer.getNumSamples(), std::abs (target - limiterFadePosition));
    replaceNonFinite (buffer, numChannels, moving);

    for (int channel = 0; channel < numChannels; ++channel)
        limiterFadeBuffer.copyFrom (channel, 0, buffer, channel, 0, moving);

    runLimiter (buffer, limited ? buffer.getNumSamples() : moving);

    const auto direction = limited ? 1 : -1;
    const auto scale = 1.0f / (float) limiterFadeSamples;
    auto position = limiterFadePosition;

    for (int i = 0; i < moving; ++i)
    {
        position += direction;
        const auto share = (float) position * scale;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto unlimited = limiterFadeBuffer.getSample (channel, i);
            auto* out = buffer.getWritePointer (channel);
            out[i] = unlimited + share * (out[i] - unlimited);
        }
    }

    limiterFadePosition = position;
}

void OutputStage::runLimiter (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    replaceNonFinite (buffer, numChannels, numSamples);

    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) numSamples);
    peakLimiter.process (juce::dsp::ProcessContextReplacing<float> (block));
}
