#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The output limiter: juce::dsp::Limiter's two compressor stages and output gain, to the bit,
    with the stages of both channels run together in one inlined pass per sample instead of a
    call per sample, stage and channel. At most two channels. */
class PeakLimiter
{
public:
    static constexpr int maxChannels = 2;

    void setThreshold (float newThresholdDb) noexcept;
    void setRelease (float newReleaseMs) noexcept;
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;
    void reset() noexcept;

    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

private:
    // One compressor with a peak envelope follower, as juce::dsp::Compressor holds it.
    struct Stage
    {
        float threshold = 1.0f, thresholdInverse = 1.0f, exponent = 0.0f;
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
        std::array<float, maxChannels> envelope {};

        void configure (double sampleRate, float thresholdDb, float ratio, float attackMs, float releaseMs) noexcept;

        float processSample (int channel, float input) noexcept
        {
            const auto level = std::abs (input);
            auto& previous = envelope[(size_t) channel];
            const auto coefficient = level > previous ? attackCoefficient : releaseCoefficient;
            const auto env = level + coefficient * (previous - level);
            previous = env;

            const auto gain = env < threshold ? 1.0f : std::pow (env * thresholdInverse, exponent);
            return gain * input;
        }
    };

    void update() noexcept;

    Stage firstStage, secondStage;
    juce::SmoothedValue<float> outputVolume;
    double sampleRate = 44100.0;
    float thresholdDb = -10.0f, releaseMs = 100.0f;
};
