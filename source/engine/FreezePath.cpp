#include "engine/FreezePath.h"

#include <algorithm>
#include <cmath>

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
    heardGain.reset();
    heardRemaining = 0;
}

void FreezePath::settleAt (float level) noexcept
{
    jumpTo (level);

    for (int i = 0; i < LatencyDelay::latencySamples; ++i)
        next();
}

float FreezePath::next() noexcept
{
    const auto heard = heardGain.process (0, rampedGain.getNextValue());
    heardRemaining = isSoundingNow() ? LatencyDelay::latencySamples : std::max (0, heardRemaining - 1);
    return heard;
}

void FreezePath::skip (int numSamples) noexcept
{
    if (heardRemaining > 0)
        silence();

    rampedGain.skip (numSamples);
}

bool FreezePath::isSoundingNow() const noexcept
{
    return engaged || rampedGain.isSmoothing() || rampedGain.getCurrentValue() > gainRestLevel;
}

bool FreezePath::isHeard() const noexcept
{
    return isSoundingNow() || heardRemaining > 0;
}

bool FreezePath::playsFrozenFrames (bool midiMode) const noexcept
{
    // A released freeze fades out as itself: live phases under a gain still near full would
    // step (a silent input gives every bin phase 0, a pulse). Its fade is heard one latency
    // after the gain's own ramp.
    const auto atRest = ! rampedGain.isSmoothing() && rampedGain.getCurrentValue() < gainRestLevel;
    return engaged || (! midiMode && (rampedGain.isSmoothing() || (heardRemaining > 0 && atRest)));
}
