#pragma once

#include "engine/GainRamp.h"
#include "engine/DelayLines.h"
#include "engine/LatencyDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

/** The spectral freeze's gain path: the switch, the gain that ramps with it, and the level as the
    mix hears it, one reported latency later, so that a freeze switched on or off is heard where
    the latency puts the switch, like the dry signal. Whatever shapes the freeze (the effect
    envelope, a donor fading out) shapes it at the switch's end too, and is heard as late. The
    frames themselves turn to the frozen phases at once and have built up by the time the level
    arrives.
*/
class FreezePath
{
public:
    /** What the mix hears of the freeze at one sample. */
    struct Heard
    {
        float level = 0.0f;      // the gain times what shapes it
        float presence = 0.0f;   // the gain alone (times the donor's level): how far the freeze takes part
    };

    FreezePath();

    /** A new sample rate: switched off, gain 0, nothing on its way. */
    void prepare (double sampleRate) noexcept;
    /** Drops what is on its way; an engaged freeze ramps in again from silence when rampIn is set,
        else the gain stands at its target. */
    void reset (bool rampIn) noexcept;

    /** Switches the freeze; the gain ramps from where it is towards the new state. */
    void setEngaged (bool on) noexcept;
    bool isEngaged() const noexcept { return engaged; }
    /** Switches the freeze without touching the gain (a note engages it in MIDI mode). */
    void engageOnly() noexcept { engaged = true; }
    /** The gain jumps to this level, switch untouched, and what is on its way is dropped. */
    void jumpTo (float level) noexcept;
    /** Switched off at once: gain 0, nothing on its way. */
    void stop() noexcept;
    /** Drops what is on its way through the latency. */
    void silence() noexcept;
    /** As if the gain had stood at this level for a latency under this envelope level. */
    void settleAt (float level, float envelopeLevel) noexcept;

    /** One sample: the gain's next value, times the effect envelope's level and the donor's level
        at this sample, goes in; what the mix hears now comes out. */
    Heard next (float envelopeLevel, float donorLevel) noexcept
    {
        // At rest and with nothing on its way, the delay holds only silence: it is left alone.
        if (! isHeard())
            return {};

        const auto gain = rampedGain.getNextValue() * donorLevel;
        const auto delayed = delay.process ({ gain * envelopeLevel, gain });
        const Heard heard { delayed[(std::size_t) levelLine], delayed[(std::size_t) presenceLine] };
        heardRemaining = isSoundingNow() ? LatencyDelay::latencySamples : std::max (0, heardRemaining - 1);
        return heard;
    }

    /** A block in which nothing renders the freeze: the gain moves on, and what was on its way is
        dropped, as a freeze cut off by a capture or a missing donor does not come back late. */
    void skip (int numSamples) noexcept;

    /** True while the freeze is, or may still be, heard: switched on, ramping, above rest, or on
        its way through the latency. */
    bool isHeard() const noexcept { return isSoundingNow() || heardRemaining > 0; }
    /** True while the morph frames take the frozen phases: the freeze is switched on, or (in
        effect mode) its gain is still fading out, or its fade is still on its way. */
    bool playsFrozenFrames (bool midiMode) const noexcept
    {
        const auto atRest = ! rampedGain.isSmoothing() && rampedGain.getCurrentValue() < gainRestLevel;
        return engaged || (! midiMode && (rampedGain.isSmoothing() || (heardRemaining > 0 && atRest)));
    }

    /** The gain at the switch's end of the latency. */
    const LinearSmoother& gain() const noexcept { return rampedGain; }

private:
    bool isSoundingNow() const noexcept
    {
        return engaged || rampedGain.isSmoothing() || rampedGain.getCurrentValue() > gainRestLevel;
    }

    //==============================================================================
    LinearSmoother rampedGain;
    bool engaged = false;
    static constexpr int levelLine = 0, presenceLine = 1;
    DelayLines<2> delay;
    int heardRemaining = 0;   // samples the delay still holds a sounding gain for; 0 = none
};
