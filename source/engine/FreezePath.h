#pragma once

#include "engine/LatencyDelay.h"

#include "engine/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The spectral freeze's gain path: the switch, the gain that ramps with it, and the gain as the
    mix hears it, one reported latency later, so that a freeze switched on or off is heard where
    the latency puts the switch, like the dry signal. The frames themselves turn to the frozen
    phases at once and have built up by the time the gain arrives.
*/
class FreezePath
{
public:

    FreezePath();

    /** A new sample rate: switched off, gain 0, nothing on its way. */
    void prepare (double sampleRate) noexcept;
    /** Drops what is on its way; an engaged freeze ramps in again from silence when rampIn is set,
        else the gain stands at its target. */
    void reset (bool rampIn) noexcept;

    /** Switches the freeze; the gain ramps towards the new state. */
    void setEngaged (bool on) noexcept;
    bool isEngaged() const noexcept { return engaged; }
    /** Switches the freeze without touching the gain (a note engages it in MIDI mode). */
    void engageOnly() noexcept { engaged = true; }
    /** The gain jumps to this level, switch untouched, and what is on its way is dropped. */
    void jumpTo (float level) noexcept;
    /** Switched off at once: gain 0, nothing on its way. */
    void stop() noexcept;
    /** Drops the gain on its way through the latency. */
    void silence() noexcept;
    /** As if the gain had stood at this level for a latency: the level is what is heard. */
    void settleAt (float level) noexcept;

    /** One sample: the gain's next value goes in, and the gain heard now comes out. */
    float next() noexcept;
    /** A block in which nothing renders the freeze: the gain moves on, and what was on its way is
        dropped, as a freeze cut off by a capture or a missing donor does not come back late. */
    void skip (int numSamples) noexcept;

    /** True while the freeze is, or may still be, heard: switched on, ramping, above rest, or on
        its way through the latency. */
    bool isHeard() const noexcept;
    /** True while the morph frames take the frozen phases: the freeze is switched on, or (in
        effect mode) it is still fading out. */
    bool playsFrozenFrames (bool midiMode) const noexcept;

    /** The gain at the switch's end of the latency. */
    const LinearSmoother& gain() const noexcept { return rampedGain; }


private:
    bool isSoundingNow() const noexcept;

    //==============================================================================
    LinearSmoother rampedGain;
    bool engaged = false;
    LatencyDelay heardGain { 1 };
    int heardRemaining = 0;   // samples the delay still holds a sounding gain for; 0 = none
};
