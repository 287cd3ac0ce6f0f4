#pragma once

#include "engine/DonorLoop.h"
#include "engine/LatencyDelay.h"
#include "engine/OldDonorReads.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The grain cloud: up to 16 Hann-windowed grains of the donor, spawned near where playback is,
    more often as the amount rises, added to the output one reported latency late, so that the
    cloud lands with the loop it decorates. Grains cross the donor's end through the loop's seam,
    fade over from an old donor to a new one, and fade out instead of stopping dead.
*/
class GrainCloud
{
public:
    static constexpr int numGrains = 16;
    /** Samples of a spawned grain. */
    static constexpr int grainLengthSamples = 2048;
    /** A grain that ends early fades out over this many samples. */
    static constexpr int grainFadeSamples = 512;

    struct Grain
    {
        int position = 0;            // donor sample index
        int length = 0;              // samples; 2048 when spawned
        int age = 0;                 // samples since the start
        bool active = false;
        int fadeRemaining = 0;       // above 0: ending early, over this many more samples
    };

    /** Where a new grain starts: at the phrase's read position while the phrase plays (read live,
        as it moves through the block), else at the scan position; scattered either way by up to
        scatter x a quarter of the donor. */
    struct SpawnPoint
    {
        const float* phrasePosition = nullptr;   // null while the phrase does not play
        int scanPosition = 0;
        float scatter = 0.0f;
    };

    /** The spawns' offsets come from the engine's shared random, in time order. */
    explicit GrainCloud (juce::Random& random);

    /** Every grain ended, nothing on its way, the spawn clock at 0. */
    void reset() noexcept;

    /** The amount for a block: it ramps from `from` to `to` through the block's numSamples. */
    void beginBlock (float from, float to, int numSamples) noexcept;
    /** A constant amount from here on (the next beginBlock replaces it). */
    void setAmount (float newAmount) noexcept { beginBlock (newAmount, newAmount, 0); }
    /** The amount is above 0 somewhere in this block: the grains advance (with a donor). */
    bool plays() const noexcept { return amount > 0.0f || amountBefore > 0.0f; }
    /** The cloud has something to add to this block: it plays with a donor, or its delay or a fade
        from an old donor still holds sound. */
    bool sounds (bool donorValid) const noexcept
    {
        return (plays() && donorValid) || delayTail > 0 || oldDonor.isFading();
    }

    /** Samples between spawns at this block's amount: 4096 at 0, 256 at 1. */
    int spawnPeriod() const noexcept;

    /** Advances the cloud through a whole block and adds it to the block's channels. */
    void process (float* const* output, int numChannels, int numSamples, const DonorLoop& loop,
                  const SpawnPoint& spawn) noexcept;
    /** Per sample of a block the renderer walks: counts one sample towards the next spawn; a spawn
        first renders the grains up to this sample, from renderedUpTo on, and moves renderedUpTo to it. */
    void tick (float* const* output, int numChannels, int index, int period, int& renderedUpTo,
               const DonorLoop& loop, const SpawnPoint& spawn) noexcept
    {
        if (++clock < period)
            return;

        spawnAt (output, numChannels, index, renderedUpTo, loop, spawn);
    }
    /** Adds the sounding grains to samples [from, to) of the output; no grain starts in between. */
    void render (float* const* output, int numChannels, int from, int to, const DonorLoop& loop) noexcept;
    /** Plays out what the cloud's delay still holds, the grains standing still. */
    void drain (float* const* output, int numChannels, int numSamples) noexcept;
    /** Starts the first free grain; drops the spawn when all 16 sound. */
    void spawn (const DonorLoop& loop, const SpawnPoint& point) noexcept;

    /** Before the donor is replaced: what the sounding grains would add of it over the fade. */
    void keepOldDonorReads (const DonorLoop& old) noexcept;
    /** Before the donor goes: the sounding grains fade out on what they read of it, and end. */
    void fadeOutFrom (const DonorLoop& donor) noexcept;
    /** Ends every grain: those sounding over a short fade, the others at once. */
    void endAll() noexcept;

    Grain& operator[] (int index) noexcept { return grains[(size_t) index]; }
    const Grain& operator[] (int index) const noexcept { return grains[(size_t) index]; }
    auto begin() noexcept { return grains.begin(); }
    auto end() noexcept { return grains.end(); }
    auto begin() const noexcept { return grains.begin(); }
    auto end() const noexcept { return grains.end(); }

    /** Samples since the last spawn. */
    int clock = 0;

private:
    void spawnAt (float* const* output, int numChannels, int index, int& renderedUpTo, const DonorLoop& loop,
                  const SpawnPoint& point) noexcept;
    // Adds up to count samples of a grain to the sums, sample by sample: its Hann weight, times
    // its fade when it is ending early, times its donor reads. Stops where the grain ends.
    static void addSampleBySample (Grain& grain, float* sums0, float* sums1, int count, bool stereo,
                                   const DonorLoop& loop) noexcept;
    // Adds count samples of the channel sums, from block sample start on, to the output through
    // the amount's ramp and the cloud's delay.
    void addToOutput (float* const* output, int numChannels, int start, int count, const float* sums0,
                      const float* sums1) noexcept;

    //==============================================================================
    juce::Random& random;
    std::array<Grain, numGrains> grains;

    // The amount ramps through the block: a level that moved by whole blocks would step at each
    // block edge. Its value before the block, at its end, its step per sample and the block's length.
    float amountBefore = 0.0f, amount = 0.0f, amountStep = 0.0f;
    int blockSamples = 0;

    // The cloud starts its grains where the phrase reads, and the phrase is heard one frame
    // later: the cloud is delayed as far, so that it lands with the loop it decorates.
    LatencyDelay delay;
    int delayTail = 0;   // samples until the delay holds only silence

    // A donor replaced under sounding grains: what they would have added of the old donor over
    // the fade.
    OldDonorReads oldDonor;
};
