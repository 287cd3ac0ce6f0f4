#pragma once

#include "engine/SpectralEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <vector>

/** Deterministic donor material for state and preset tests: every seed, channel and index gives
    its own value, so a sample that lands in the wrong place shows.
*/
namespace DonorFixtures
{
    inline float sample (int seed, int channel, int index)
    {
        return 0.9f * std::sin (0.001f * (float) index * (float) (seed + 1) + 0.7f * (float) channel + (float) seed);
    }

    /** Samples of this seed as a state block or preset file stores them: channel after channel. */
    inline std::vector<float> samples (int seed, int numChannels, int numSamples)
    {
        std::vector<float> result;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                result.push_back (sample (seed, c, i));
        return result;
    }

    inline juce::AudioBuffer<float> make (int seed, int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, sample (seed, c, i));

        return buffer;
    }

    /** Stores a donor in a slot the way a state restore or an import does. */
    inline void fillSlot (SpectralEngine& engine, int slot, int seed, int numSamples)
    {
        const auto donor = make (seed, 2, numSamples);
        engine.selectDonorSlot (slot);
        engine.loadDonorIntoActiveSlot (donor, numSamples);
    }

    /** The first numSamples of both channels equal the seed's material. */
    inline bool holds (const juce::AudioBuffer<float>& buffer, int seed, int numSamples)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                if (buffer.getSample (c, i) != sample (seed, c, i))
                    return false;

        return true;
    }

    inline bool slotHolds (const SpectralEngine& engine, int slot, int seed, int numSamples)
    {
        const auto& s = engine.donorSlots[slot];
        return s.hasData.load() && s.length.load() == numSamples && holds (s.buffer, seed, numSamples);
    }

    inline bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;

        return true;
    }

    /** Every parameter's raw value is a finite number within its range. */
    inline bool parametersAreSane (juce::AudioProcessorValueTreeState& apvts, juce::AudioProcessor& processor)
    {
        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            const auto value = apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();

            if (! std::isfinite (value) || value < range.start || value > range.end)
                return false;
        }

        return true;
    }
}
