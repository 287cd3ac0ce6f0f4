#pragma once

#include "engine/LatencyDelay.h"
#include "engine/PeakLimiter.h"

#include "engine/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The ends of the chain: the dry signal, delayed by the reported latency so that it lines up
    with the wet one and with other tracks in a host, and the output limiter. A path that passes
    the input untouched skips the limiter; a change between that path and a limited one glides
    over a gain ramp instead of stepping by the limiter's make-up gain.
*/
class OutputStage
{
public:

    OutputStage();

    /** A new sample rate: the limiter set up afresh, the dry delay emptied. Where blocks have run
        before, the live input comes back over a gain ramp once the delay has filled again. */
    void prepare (double sampleRate) noexcept;
    /** Empties the dry delay, so that the live input comes back over a gain ramp once the delay
        has filled again, and clears the limiter's state. */
    void reset() noexcept;
    /** Empties the dry delay alone; the live input comes back over a gain ramp. */
    void resetDry() noexcept;
    /** Clears the limiter's state alone. */
    void resetLimiter() noexcept;

    /** One dry sample of a channel in, the sample one latency old out. */
    float delayDry (int channel, float input) noexcept
    {
        hasRun = true;
        return dryDelay.process (channel, input);
    }
    /** Delays numSamples samples of a channel in place. */
    void delayDryInPlace (int channel, float* samples, int numSamples) noexcept
    {
        hasRun = true;
        dryDelay.processInPlace (channel, samples, numSamples);
    }
    /** What delayDry will return `ahead` calls from now, its fade-in after a reset included. */
    float peekDry (int channel, int ahead) const noexcept { return dryDelay.peek (channel, ahead); }

    /** Limits the block on a limited path, leaves it alone otherwise, and glides between the two
        when the path has just changed. */
    void finish (juce::AudioBuffer<float>& buffer, bool limited) noexcept;

    /** Takes the path at once, without a glide from the other. */
    void settleOnPath (bool limited) noexcept { limiterFadePosition = limited ? limiterFadeSamples : 0; }

    /** The limiter itself, for inspection. */
    PeakLimiter& limiter() noexcept { return peakLimiter; }

private:
    void runLimiter (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    //==============================================================================
    LatencyDelay dryDelay;
    double sampleRate = 44100.0;
    bool hasRun = false;   // samples have gone through the dry delay since construction

    PeakLimiter peakLimiter;
    // The limiter's share of the output, in steps of limiterFadeSamples: 0 on the path that
    // passes the input untouched, all of them on a limited path. A change of path moves it one
    // step per sample, so the output glides by the limiter's make-up gain instead of stepping.
    static constexpr int maxLimiterFadeSamples = 4096;
    int limiterFadeSamples = 1;
    int limiterFadePosition = 0;
    // The unlimited samples of a block while the share moves.
    juce::AudioBuffer<float> limiterFadeBuffer;
};
