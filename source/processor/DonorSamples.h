#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** The bound on donor samples that come from outside: audio files, state blocks and preset files.

    No real recording reaches 1000 times full scale (60 dB over), yet the analysis of a donor far
    beyond it overflows, and the output, dry signal included, falls silent for as long as that
    donor is loaded. Every loader passes its samples through sanitiseDonorSample.
*/
inline constexpr float maxDonorSampleMagnitude = 1000.0f;

/** A loaded sample as the donor may hold it: a non-finite value becomes 0 (one NaN would latch the
    limiter at full scale), anything else is brought within +-maxDonorSampleMagnitude.
*/
inline float sanitiseDonorSample (float sample) noexcept
{
    if (! std::isfinite (sample))
        return 0.0f;

    return juce::jlimit (-maxDonorSampleMagnitude, maxDonorSampleMagnitude, sample);
}

/** sanitiseDonorSample for every sample of the buffer. */
inline void sanitiseDonorSamples (juce::AudioBuffer<float>& audio) noexcept
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        auto* samples = audio.getWritePointer (channel);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            samples[i] = sanitiseDonorSample (samples[i]);
    }
}
