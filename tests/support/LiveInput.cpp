/*
 * Generates deterministic two-channel test material and measures how transitions show in processed
 * audio. make calls fill once per channel, and fill switches on the material, writing one channel
 * in place with a generator seeded by the channel index, so noise differs between channels but
 * repeats from run to run. render drives a SpectralEngine alone in place, while run drives a
 * ProcessorHarness and cuts a new block at each action's sample index. largestStep, levelDb and
 * lowestLevelDb measure the output, and stepOverOwnStep sets the largest step of a transition
 * against the steady material's own largest step.
 */
#include "support/LiveInput.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>

namespace liveinput
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // A raised-cosine edge of `edge` samples at both ends of a stretch of `length` samples.
    double smoothEdges (int i, int length, int edge)
    {
        if (i < 0 || i >= length)
            return 0.0;

        const auto distance = std::min (i, length - 1 - i);
        return distance >= edge ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * distance / edge);
    }

    void fill (juce::AudioBuffer<float>& buffer, Material material, double rate, double channelOffset, int channel)
    {
        const auto numSamples = buffer.getNumSamples();
        auto* out = buffer.getWritePointer (channel);
        // The seed depends only on the channel, so the same channel always gets the same noise and
        // the two channels get different noise.
        juce::Random random (1234 + channel);

        switch (material)
        {
            case Material::sine:
                for (int i = 0; i < numSamples; ++i)
                    out[i] = (float) (0.25 * std::sin (twoPi * 220.0 * i / rate + channelOffset));
                break;

            case Material::vibratoTone:
            {
                auto phase = channelOffset;

                for (int i = 0; i < numSamples; ++i)
                {
                    // The frequency swings 1.2% either side of 165 Hz at 5.5 Hz. The phase is
                    // accumulated rather than computed from i, so the changing frequency never
                    // makes the waveform jump.
                    const auto frequency = 165.0 * (1.0 + 0.012 * std::sin (twoPi * 5.5 * i / rate));
                    phase += twoPi * frequency / rate;
                    auto value = 0.0;

                    // Eight harmonics, each at amplitude 0.12/k with its own fixed phase of 0.4k
                    // radians.
                    for (int k = 1; k <= 8; ++k)
                        value += 0.12 / k * std::sin (k * phase + 0.4 * k);

                    out[i] = (float) value;
                }
                break;
            }

            case Material::noiseBursts:
            {
                // At 44100 Hz this gives a period of 11025 samples, a burst of 5292 samples and an
                // edge of 176 samples. i % period restarts each burst at the top of its period,
                // and smoothEdges returns 0 for the rest of the period.
                const auto period = (int) (0.25 * rate), burst = (int) (0.12 * rate), edge = (int) (0.004 * rate);

                for (int i = 0; i < numSamples; ++i)
                    out[i] = (float) (0.3 * smoothEdges (i % period, burst, edge) * (2.0 * random.nextDouble() - 1.0));
                break;
            }

            case Material::drums:
            {
                const auto period = (int) (0.25 * rate);

                for (int i = 0; i < numSamples; ++i)
                {
                    // hit counts whole periods, so even periods hold a kick and odd ones a snare.
                    // t restarts at 0 in each period and also drives the linear 16-sample attack
                    // applied below.
                    const auto hit = i / period;
                    const auto t = (double) (i % period) / rate;
                    double value;

                    // The kick's phase term is the integral of 50 + 60 e^(-30t) Hz, so its pitch
                    // falls from 110 Hz towards 50 Hz.
                    if (hit % 2 == 0)   // kick: a falling sine with a quick decay
                        value = 0.6 * std::exp (-t * 18.0) * std::sin (twoPi * (50.0 * t + 60.0 * (1.0 - std::exp (-t * 30.0)) / 30.0));
                    else                // snare: noise and a body tone
                        value = std::exp (-t * 25.0) * (0.3 * (2.0 * random.nextDouble() - 1.0) + 0.2 * std::sin (twoPi * 190.0 * t));

                    // The hits start on a short attack rather than a jump.
                    out[i] = (float) (value * std::min (1.0, t * rate / 16.0));
                }
                break;
            }

            case Material::speechLike:
            {
                // A glottal pulse train (sum of harmonics under a falling tilt) through three
                // formants, in syllables of 180 ms with short gaps.
                const double formants[] = { 700.0, 1220.0, 2600.0 };
                auto phase = channelOffset;
                // At 44100 Hz a syllable is 8820 samples, of which 7938 are voiced with 882-sample
                // edges; the remaining 882 samples are silent.
                const auto syllable = (int) (0.2 * rate), voiced = (int) (0.18 * rate), edge = (int) (0.02 * rate);

                for (int i = 0; i < numSamples; ++i)
                {
                    // The fundamental glides between 95 and 145 Hz at 1.3 Hz. As with the vibrato
                    // tone, the phase is accumulated so the glide stays continuous.
                    const auto f0 = 120.0 + 25.0 * std::sin (twoPi * 1.3 * i / rate);
                    phase += twoPi * f0 / rate;
                    auto value = 0.0;

                    // Only harmonics below 4 kHz are summed, so the count changes with f0: at 95
                    // Hz it runs up to k = 42.
                    for (int k = 1; k * f0 < 4000.0; ++k)
                    {
                        auto weight = 0.0;

                        // Each formant adds a peak of the form 1 / (1 + x²) with x in units of 120
                        // Hz. A harmonic sitting exactly on a formant gets about 1 from it, and
                        // one 120 Hz away gets 0.5.
                        for (const auto formant : formants)
                            weight += 1.0 / (1.0 + std::pow ((k * f0 - formant) / 120.0, 2.0));

                        // Dividing by the square root of k gives the falling spectral tilt of the
                        // pulse train.
                        value += weight / std::sqrt ((double) k) * std::sin (k * phase);
                    }

                    out[i] = (float) (0.08 * value * smoothEdges (i % syllable, voiced, edge));
                }
                break;
            }
        }
    }
}

const char* name (Material material)
{
    switch (material)
    {
        case Material::sine:        return "sine";
        case Material::vibratoTone: return "harmonic tone with vibrato";
        case Material::noiseBursts: return "noise bursts";
        case Material::drums:       return "drums";
        case Material::speechLike:  return "speech-like";
    }

    // Reached only for values outside the listed enumerators.
    return "";
}

juce::AudioBuffer<float> make (Material material, double sampleRate, int numSamples)
{
    // Always two channels, whatever the material.
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int channel = 0; channel < 2; ++channel)
        fill (buffer, material, sampleRate, 0.3 * channel, channel);

    return buffer;
}

juce::AudioBuffer<float> render (SpectralEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                 const std::function<void (int)>& at)
{
    // The engine works in place, so the output starts as a copy of the input.
    juce::AudioBuffer<float> output (input);

    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // Called with each block's start sample, 0 included, so a change made there takes effect
        // exactly at a block edge.
        if (at)
            at (start);

        const auto size = std::min (blockSize, input.getNumSamples() - start);
        // This buffer refers to output's own memory at offset start rather than copying it, so
        // engine.process writes straight into output.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, size);
        engine.process (block);
    }

    return output;
}

juce::AudioBuffer<float> donorChord (double sampleRate, int numSamples)
{
    return signals::harmonicBuffer (2, 311.0, sampleRate, numSamples, 6, 0.12f, 0.9);
}

std::string describe (const Setting& s)
{
    return std::string (name (s.material)) + ", block " + std::to_string (s.blockSize)
           + ", phase " + std::to_string (s.phase) + ", " + std::to_string ((int) s.rate) + " Hz";
}

int edgeAfter (const Setting& s, double seconds)
{
    const auto target = (int) (seconds * s.rate);
    // Block edges lie at phase + n * blockSize, and the target is rounded up to the next one. For
    // example, with phase 17, block 64 and 0.01 s at 44100 Hz the target is 441: (441 - 17 + 63) /
    // 64 = 7, giving 17 + 448 = 465. A target before phase rounds to phase itself.
    return s.phase + ((target - s.phase + s.blockSize - 1) / s.blockSize) * s.blockSize;
}

float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    auto largest = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        // Starting at 1 or later keeps i - 1 in range, and the end is clamped to the buffer. An
        // empty range gives 0.
        for (int i = std::max (from, 1); i < std::min (to, buffer.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
    }

    return largest;
}

double levelDb (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    auto sum = 0.0;
    auto count = 0;

    // count advances once per sample of every channel, so the mean is taken over all channels
    // together.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = std::max (from, 0); i < std::min (to, buffer.getNumSamples()); ++i, ++count)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    // The 1e-20 floor makes pure silence read -200 dB, the same value as an empty range.
    return count > 0 ? 10.0 * std::log10 (std::max (sum / count, 1.0e-20)) : -200.0;
}

double lowestLevelDb (const juce::AudioBuffer<float>& buffer, int from, int to, int window)
{
    auto lowest = 1000.0;

    // Only windows that lie wholly inside [from, to) are measured, stepping a quarter window at a
    // time with a step of at least 1. When no window fits, 1000 is returned.
    for (int start = from; start + window <= to; start += std::max (1, window / 4))
        lowest = std::min (lowest, levelDb (buffer, start, start + window));

    return lowest;
}

juce::AudioBuffer<float> run (ProcessorHarness& harness, const juce::AudioBuffer<float>& input,
                              int blockSize, int firstBlock, std::vector<Action> actions)
{
    // Sorting lets the loop consume actions with a single index. std::sort is not stable, so
    // actions that share a sample index may run in any order.
    std::sort (actions.begin(), actions.end(), [] (const Action& a, const Action& b) { return a.sampleIndex < b.sampleIndex; });

    juce::AudioBuffer<float> output (harness.getNumOutputChannels(), input.getNumSamples());
    size_t nextAction = 0;

    for (int start = 0; start < input.getNumSamples();)
    {
        // Every action at or before the block's start runs before that block; actions at index 0
        // or below run before the first block.
        while (nextAction < actions.size() && actions[nextAction].sampleIndex <= start)
            actions[nextAction++].apply();

        auto end = std::min (input.getNumSamples(), start + (start == 0 && firstBlock > 0 ? firstBlock : blockSize));

        // A pending action cuts the block short so that it starts a new block. For example, with
        // start 100, block 64 and the next action at 130, the block ends at 130. start + 1
        // guarantees the loop always moves forward.
        if (nextAction < actions.size())
            end = std::min (end, std::max (start + 1, actions[nextAction].sampleIndex));

        juce::AudioBuffer<float> part (input.getNumChannels(), end - start);

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            part.copyFrom (channel, 0, input, channel, start, end - start);

        // The block size passed equals the part's length, so the harness processes the part as a
        // single block.
        const auto rendered = harness.run (part, end - start);

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            output.copyFrom (channel, start, rendered, channel, 0, end - start);

        start = end;
    }

    return output;
}

float stepOverOwnStep (const juce::AudioBuffer<float>& output, int steadyBefore, int from, int to, int steadyAfter,
                       int steadyEnd)
{
    // A negative steadyEnd means the end of the output.
    const auto end = steadyEnd < 0 ? output.getNumSamples() : steadyEnd;
    const auto own = std::max (largestStep (output, steadyBefore, from), largestStep (output, steadyAfter, end));
    // The floor avoids a division by zero when the steady stretches are flat, for example silence;
    // any step in [from, to) then gives a very large ratio.
    return largestStep (output, from, to) / std::max (own, 1.0e-9f);
}
}
