/*
 * Builds repeatable test signals (sines, harmonic stacks, seeded noise) and measures them: level,
 * decibels, and a Hann-windowed FFT spectrum that peakFrequency and strongestOtherComponentDb both
 * read. Bin width comes from the length of the magnitude vector, so frequency results follow the
 * zero-padded FFT size rather than numSamples. No state is shared between calls.
 */
#include "support/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace signals
{
    std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples, float amplitude, double phase)
    {
        // A negative numSamples is clamped to zero, giving an empty vector instead of a huge
        // size_t.
        std::vector<float> samples ((size_t) std::max (numSamples, 0));

        for (size_t n = 0; n < samples.size(); ++n)
            samples[n] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequencyHz
                                                       * (double) n / sampleRate + phase);

        return samples;
    }

    juce::AudioBuffer<float> sineBuffer (int numChannels, double frequencyHz, double sampleRate,
                                         int numSamples, float amplitude)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        // The sine is computed once and copied into each channel.
        const auto samples = sine (frequencyHz, sampleRate, numSamples, amplitude);

        for (int channel = 0; channel < numChannels; ++channel)
            std::copy (samples.begin(), samples.end(), buffer.getWritePointer (channel));

        return buffer;
    }

    juce::AudioBuffer<float> harmonicBuffer (int numChannels, double fundamentalHz, double sampleRate, int numSamples,
                                         int numHarmonics, float firstLevel, double phaseStep)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The partials are added onto the buffer, so it must start at zero.
    buffer.clear();

    for (int k = 1; k <= numHarmonics; ++k)
    {
        // Example: with a 100 Hz fundamental and firstLevel 0.6, k = 3 gives 300 Hz at level 0.2,
        // starting at phase 3 × phaseStep.
        const auto partial = sine (fundamentalHz * k, sampleRate, numSamples, firstLevel / (float) k, phaseStep * k);

        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::add (buffer.getWritePointer (channel), partial.data(), numSamples);
    }

    return buffer;
}

juce::AudioBuffer<float> noiseBuffer (int numChannels, int numSamples, float amplitude, juce::int64 seed)
    {
        // The same seed gives the same buffer; channels draw one after another from one generator,
        // so they differ from each other.
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

        return buffer;
    }

    float rms (const float* samples, int numSamples)
    {
        if (numSamples <= 0)
            return 0.0f;

        double sum = 0.0;

        for (int i = 0; i < numSamples; ++i)
            sum += (double) samples[i] * samples[i];

        return (float) std::sqrt (sum / numSamples);
    }

    float peakLevel (const float* samples, int numSamples)
    {
        float peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));

        return peak;
    }

    double decibels (double gain)
    {
        // Any gain at or below 1e-10, including zero and negatives, reads as the -200 dB floor.
        return gain > 1.0e-10 ? 20.0 * std::log10 (gain) : -200.0;
    }

    std::vector<double> magnitudeSpectrum (const float* samples, int numSamples)
    {
        // Rounds up to a power of two: 1000 samples gives log2 ≈ 9.97, so order 10 and size 1024.
        // Fewer than 2 samples still gives order 1.
        const auto order = std::max (1, (int) std::ceil (std::log2 (std::max (numSamples, 2))));
        const auto size = 1 << order;
        juce::dsp::FFT fft (order);
        // The real-only transform works in place on 2 × size floats; the zeros past numSamples are
        // the padding.
        std::vector<float> data ((size_t) size * 2, 0.0f);
        double windowSum = 0.0;

        for (int n = 0; n < numSamples; ++n)
        {
            // Periodic Hann window: the divisor is numSamples, not numSamples - 1.
            const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / numSamples);
            data[(size_t) n] = (float) (w * samples[n]);
            windowSum += w;
        }

        fft.performRealOnlyForwardTransform (data.data(), true);

        std::vector<double> magnitudes ((size_t) size / 2 + 1);

        for (size_t k = 0; k < magnitudes.size(); ++k)
            magnitudes[k] = 2.0 * std::hypot ((double) data[2 * k], (double) data[2 * k + 1]) / windowSum;

        return magnitudes;
    }

    namespace
    {
        size_t strongestBin (const std::vector<double>& magnitudes, size_t firstBin)
        {
            // On ties the first, lowest bin wins.
            return (size_t) std::distance (magnitudes.begin(),
                                           std::max_element (magnitudes.begin() + (std::ptrdiff_t) firstBin,
                                                             magnitudes.end()));
        }

        double binWidthHz (int numSamples, double sampleRate, const std::vector<double>& magnitudes)
        {
            juce::ignoreUnused (numSamples);
            // (magnitudes - 1) × 2 recovers the FFT size: 513 magnitudes means 1024, so about
            // 43.07 Hz per bin at 44100 Hz.
            return sampleRate / (double) ((magnitudes.size() - 1) * 2);
        }
    }

    double peakFrequency (const float* samples, int numSamples, double sampleRate)
    {
        const auto magnitudes = magnitudeSpectrum (samples, numSamples);
        // Bin 0 (DC) is skipped.
        const auto peak = strongestBin (magnitudes, 1);
        auto bin = (double) peak;

        if (peak > 0 && peak + 1 < magnitudes.size())
        {
            // The tiny offset keeps the log finite when a bin is exactly zero.
            const auto a = std::log (magnitudes[peak - 1] + 1e-30);
            const auto b = std::log (magnitudes[peak] + 1e-30);
            const auto c = std::log (magnitudes[peak + 1] + 1e-30);
            const auto curvature = a - 2.0 * b + c;

            if (std::abs (curvature) > 1e-12)
                bin += 0.5 * (a - c) / curvature;
        }

        return bin * binWidthHz (numSamples, sampleRate, magnitudes);
    }

    double strongestOtherComponentDb (const float* samples, int numSamples, double sampleRate,
                                      double excludeHz, double ignoreBelowHz)
    {
        const auto magnitudes = magnitudeSpectrum (samples, numSamples);
        const auto width = binWidthHz (numSamples, sampleRate, magnitudes);
        // Example: ignoreBelowHz 100 with 43.07 Hz bins gives 2.32, so the search starts at bin 3.
        const auto first = (size_t) std::ceil (ignoreBelowHz / width);
        const auto peak = strongestBin (magnitudes, std::max<size_t> (first, 1));
        double other = 0.0;

        for (auto k = std::max<size_t> (first, 1); k < magnitudes.size(); ++k)
            if (std::abs ((double) k - (double) peak) * width > excludeHz)
                other = std::max (other, magnitudes[k]);

        // The result is at most 0 dB; if no bin qualifies, other stays 0 and the result is the
        // -200 floor.
        return decibels (other / magnitudes[peak]);
    }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        // Returns at the first NaN or infinity in any channel.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;

        return true;
    }
}
