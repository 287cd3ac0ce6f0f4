/*
 * Keeps the freeze's switch, its linear gain ramp and a latency delay in step, so the level the
 * mix hears trails the switch by the reported latency. Every call that moves the gain at once also
 * drops what the delay holds.
 */
#include "engine/FreezePath.h"

FreezePath::FreezePath()
{
    rampedGain.setCurrentAndTargetValue (0.0f);
}

void FreezePath::prepare (double sampleRate) noexcept
{
    rampedGain.reset (gainRampSamples (sampleRate));
    rampedGain.setCurrentAndTargetValue (0.0f);
    engaged = false;
    silence();
}

void FreezePath::reset (bool rampIn) noexcept
{
    silence();
    // The target survives a reset; with rampIn the gain starts from 0 and glides back to it.
    const auto target = rampedGain.getTargetValue();
    rampedGain.setCurrentAndTargetValue (rampIn ? 0.0f : target);
    rampedGain.setTargetValue (target);
}

void FreezePath::setEngaged (bool on) noexcept
{
    if (on == engaged)
        return;

    engaged = on;
    rampedGain.setTargetValue (on ? 1.0f : 0.0f);
}

void FreezePath::jumpTo (float level) noexcept
{
    rampedGain.setCurrentAndTargetValue (level);
    silence();
}

void FreezePath::stop() noexcept
{
    engaged = false;
    jumpTo (0.0f);
}

void FreezePath::silence() noexcept
{
    delay.reset();
    heardRemaining = 0;
}

void FreezePath::settleAt (float level, float envelopeLevel) noexcept
{
    jumpTo (level);

    // Runs the delay for one latency at donor level 1, so that it already holds this level when
    // the call returns.
    for (int i = 0; i < LatencyDelay::latencySamples; ++i)
        next (envelopeLevel, 1.0f);
}

void FreezePath::skip (int numSamples) noexcept
{
    // Drops only when something is on its way.
    if (heardRemaining > 0)
        silence();

    rampedGain.skip (numSamples);
}
