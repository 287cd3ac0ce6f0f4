#include "engine/EffectEnvelope.h"

#include <cmath>

EffectEnvelope::EffectEnvelope()
{
    levelAfterEnvelope.setCurrentAndTargetValue (1.0f);
    envelope.setSampleRate (44100.0);
    envelope.setParameters ({ 0.1f, 0.1f, 1.0f, 0.1f });
}

void EffectEnvelope::prepare (double sampleRate) noexcept
{
    envelope.setSampleRate (sampleRate);
    levelAfterEnvelope.reset (gainRampSamples (sampleRate));
    levelAfterEnvelope.setCurrentAndTargetValue (1.0f);
    takeOver.reset (gainRampSamples (sampleRate));
    takeOver.setCurrentAndTargetValue (0.0f);
    envelope.reset();
    lastLevel = 0.0f;
    gateOpen = false;
}

void EffectEnvelope::reset() noexcept
{
    levelAfterEnvelope.setCurrentAndTargetValue (levelAfterEnvelope.getTargetValue());
    takeOver.setCurrentAndTargetValue (0.0f);
    envelope.reset();
    lastLevel = 0.0f;
    gateOpen = false;
}

void EffectEnvelope::setEnabled (bool on, bool effectSounds, bool effectEngaged,
                                 const juce::ADSR::Parameters& parameters) noexcept
{
    if (on == enabled)
        return;

    enabled = on;

    if (! on)
    {
        // The effect goes on from the envelope's level to full over a gain ramp, not in one
        // sample; an effect at rest takes full level at once.
        levelAfterEnvelope.setCurrentAndTargetValue (effectSounds ? lastLevel : 1.0f);
        levelAfterEnvelope.setTargetValue (1.0f);
        return;
    }

    // The effect sounds at the level it has now; the envelope's own level may be another (a gate
    // left open at its sustain, or an idle one), so the level glides over to it.
    if (effectSounds)
    {
        levelBeforeEnvelope = levelAfterEnvelope.getCurrentValue();
        takeOver.setCurrentAndTargetValue (1.0f);
        takeOver.setTargetValue (0.0f);
    }

    if (gateOpen || ! effectEngaged)
        return;

    // The effect already sounds at full level: the envelope takes it over there, as if its attack
    // had just ended, and goes on to its decay and sustain. Starting an idle envelope's attack
    // would drop the playing effect to silence first.
    auto fromTheTop = parameters;
    fromTheTop.attack = 0.0f;
    envelope.setParameters (fromTheTop);
    envelope.noteOn();
    envelope.setParameters (parameters);
    gateOpen = true;
}

void EffectEnvelope::open (const juce::ADSR::Parameters& parameters) noexcept
{
    if (gateOpen)
        return;

    envelope.setParameters (parameters);
    envelope.noteOn();
    gateOpen = true;
}

void EffectEnvelope::close() noexcept
{
    if (! gateOpen)
        return;

    envelope.noteOff();
    gateOpen = false;
}
