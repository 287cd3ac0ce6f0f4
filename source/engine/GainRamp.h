#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The gains of the sound sources and of the path changes glide linearly. */
using LinearSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** Seconds a gain takes to glide to a new level: a switch, a change of path, the dry signal coming
    back after a reset. */
inline constexpr double gainRampSeconds = 0.015;

/** A gain at or below this, and not moving, is at rest: what it carries is no longer heard. */
inline constexpr float gainRestLevel = 0.001f;

/** The length of a gain ramp at this rate: floor (seconds x rate) samples. */
inline int gainRampSamples (double sampleRate) noexcept
{
    return (int) (gainRampSeconds * sampleRate);
}
