#pragma once

#include "engine/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The envelope that shapes the effect in effect mode while "effectAdsr" is on: its gate opens
    when the freeze or the phrase starts and closes when the last of them stops. Switched off while
    it shapes the effect, the level goes from where the envelope left it to full over a gain ramp.
*/
class EffectEnvelope
{
public:
    EffectEnvelope();

    /** A new sample rate: gate closed, envelope idle. */
    void prepare (double sampleRate) noexcept;
    /** The envelope starts again from silence, its gate closed; the level after a switch-off
        stands at full. */
    void reset() noexcept;

    /** Whether the envelope shapes the effect. Switched off while the effect sounds, the level
        ramps from the envelope's to full; switched on while the effect plays, the envelope takes
        the effect over at full level, as if its attack had just ended, and the level glides from
        where it was to the envelope's. */
    void setEnabled (bool on, bool effectSounds, bool effectEngaged, const juce::ADSR::Parameters& parameters) noexcept;
    bool isEnabled() const noexcept { return enabled; }

    /** Opens the gate with these settings (no second note-on while it is open). */
    void open (const juce::ADSR::Parameters& parameters) noexcept;
    /** Closes the gate: the envelope releases. */
    void close() noexcept;
    /** Takes new settings without touching the gate. */
    void setParameters (const juce::ADSR::Parameters& parameters) noexcept { envelope.setParameters (parameters); }
    bool isGateOpen() const noexcept { return gateOpen; }

    /** One sample of the level the effect is shaped by. */
    float next() noexcept
    {
        if (! enabled)
            return levelAfterEnvelope.getNextValue();

        lastLevel = envelope.getNextSample();

        if (takeOver.isSmoothing())
        {
            const auto share = takeOver.getNextValue();
            lastLevel += share * (levelBeforeEnvelope - lastLevel);
        }

        return lastLevel;
    }

    /** The envelope itself, for inspection. */
    const juce::ADSR& adsr() const noexcept { return envelope; }

private:
    //==============================================================================
    juce::ADSR envelope;
    bool enabled = false;
    bool gateOpen = false;
    float lastLevel = 1.0f;   // the envelope's level at the last effect sample
    // After the envelope is switched off while it shapes the effect: the level going from where
    // the envelope left it to 1, over a gain ramp. Rests at 1.
    LinearSmoother levelAfterEnvelope;
    // After the envelope is switched on while the effect sounds: the share of the level the effect
    // had then, going to 0 over a gain ramp as the envelope's own level takes over.
    LinearSmoother takeOver;
    float levelBeforeEnvelope = 1.0f;
};
