#pragma once

#include "support/ProcessorHarness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <string>
#include <vector>

/** Live input as a musician plays it through the effect, and the measures that judge a transition
    on it: the largest sample-to-sample step against the material's own, and short-time levels.
*/
namespace liveinput
{
    /** The live materials a transition is tried on. */
    enum class Material
    {
        sine,          // 220 Hz at 0.25
        vibratoTone,   // eight harmonics of 165 Hz with a 5.5 Hz vibrato, peak about 0.35
        noiseBursts,   // 120 ms bursts of noise every 250 ms, smooth edges
        drums,         // kick and snare hits, four per second
        speechLike     // a gliding glottal pulse through three formants, in syllables
    };

    inline constexpr Material allMaterials[] = { Material::sine, Material::vibratoTone, Material::noiseBursts,
                                                  Material::drums, Material::speechLike };

    const char* name (Material material);

    /** Two channels of the material (the second slightly apart from the first), deterministic. */
    juce::AudioBuffer<float> make (Material material, double sampleRate, int numSamples);

    /** A rich donor unlike any of the live materials: harmonics of 311 Hz, peak about 0.3. */
    juce::AudioBuffer<float> donorChord (double sampleRate, int numSamples);

    /** Where a transition is tried: a material, a block size, and the first block's length,
        which moves every block edge against the input and the hops. */
    struct Setting
    {
        Material material;
        int blockSize;
        int phase;
        double rate = 44100.0;
    };

    /** The settings transitions are tried at: the materials at small and large blocks, several
        phases, and 48 kHz. */
    inline constexpr Setting transitionSettings[] = {
        { Material::sine, 64, 17 },          { Material::sine, 512, 301 },
        { Material::vibratoTone, 64, 40 },   { Material::vibratoTone, 512, 129 },
        { Material::speechLike, 512, 77 },   { Material::drums, 64, 5 },
        { Material::noiseBursts, 512, 250 }, { Material::sine, 512, 3, 48000.0 },
    };

    /** The setting in words, for a test's trace. */
    std::string describe (const Setting& setting);

    /** The sample index of the first block edge at or after `seconds`. */
    int edgeAfter (const Setting& setting, double seconds);

    /** Largest |x[i] - x[i - 1]| over the channels, for i in [from, to). */
    float largestStep (const juce::AudioBuffer<float>& buffer, int from, int to);

    /** Root mean square over all channels of [from, to), in dB. */
    double levelDb (const juce::AudioBuffer<float>& buffer, int from, int to);

    /** The lowest level of windows of `window` samples (every window / 4) that lie in [from, to), in dB. */
    double lowestLevelDb (const juce::AudioBuffer<float>& buffer, int from, int to, int window);

    /** What happens to the processor before the block that starts at sampleIndex. */
    struct Action
    {
        int sampleIndex;
        std::function<void()> apply;
    };

    /** Renders `input` through the engine alone in blocks of blockSize; `at` runs before the block
        that starts at its sample index (block edges only). */
    juce::AudioBuffer<float> render (SpectralEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                     const std::function<void (int)>& at = {});

    /** Runs the input through the harness: a first block of firstBlock samples (when above 0),
        then blocks of blockSize; every action starts a new block at its sample index. */
    juce::AudioBuffer<float> run (ProcessorHarness& harness, const juce::AudioBuffer<float>& input,
                                  int blockSize, int firstBlock, std::vector<Action> actions);

    /** The step of a transition over the material's own: the largest step in [from, to) divided
        by the largest step of the output in the steady stretches [steadyBefore, from) and
        [steadyAfter, steadyEnd), steadyEnd -1 meaning the end of the output. */
    float stepOverOwnStep (const juce::AudioBuffer<float>& output, int steadyBefore, int from, int to, int steadyAfter,
                           int steadyEnd = -1);
}
