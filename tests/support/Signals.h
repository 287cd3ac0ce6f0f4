#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Test signals and measurements shared by the test files. */
namespace signals
{
    /** numSamples of amplitude x sin(2 pi f n / rate + phase). */
    std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples,
                             float amplitude = 1.0f, double phase = 0.0);

    /** A buffer whose every channel holds the same sine. */
    juce::AudioBuffer<float> sineBuffer (int numChannels, double frequencyHz, double sampleRate,
                                         int numSamples, float amplitude = 1.0f);

    /** A buffer whose every channel holds the harmonics 1..numHarmonics of the fundamental, the
        k-th at firstLevel / k and starting at phase k x phaseStep. */
    juce::AudioBuffer<float> harmonicBuffer (int numChannels, double fundamentalHz, double sampleRate, int numSamples,
                                             int numHarmonics, float firstLevel, double phaseStep);

    /** A buffer of independent uniform noise in [-amplitude, amplitude), seeded. */
    juce::AudioBuffer<float> noiseBuffer (int numChannels, int numSamples, float amplitude, juce::int64 seed);

    /** Root mean square of numSamples samples. */
    float rms (const float* samples, int numSamples);
    /** Largest absolute sample. */
    float peakLevel (const float* samples, int numSamples);
    /** Linear gain to decibels (-200 dB floor). */
    double decibels (double gain);

    /** Magnitudes of bins 0..N/2 of the Hann-windowed (periodic) samples, zero-padded up to the
        next power of two, scaled so a full-scale sine exactly on a bin reads 1. */
    std::vector<double> magnitudeSpectrum (const float* samples, int numSamples);
    /** Frequency of the strongest spectral peak, refined by parabolic interpolation of the
        log magnitudes. */
    double peakFrequency (const float* samples, int numSamples, double sampleRate);
    /** Level in dB, relative to the strongest bin, of the strongest bin further than
        excludeHz from the strongest peak (ignoring bins below ignoreBelowHz). */
    double strongestOtherComponentDb (const float* samples, int numSamples, double sampleRate,
                                      double excludeHz, double ignoreBelowHz = 0.0);

    /** True when every sample of the buffer is finite. */
    bool allFinite (const juce::AudioBuffer<float>& buffer);
}
