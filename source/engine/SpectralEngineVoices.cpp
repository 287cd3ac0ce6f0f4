#include "engine/SpectralEngine.h"

#include <algorithm>

void SpectralEngine::noteOn (int note, float semitones, float velocity) noexcept
{
    if (! donorValid)
        return;

    // The first note engages the freeze from the current donor frame; the gain is left alone
    // because MIDI mode already holds it at 1.
    if (! freeze.isEngaged())
    {
        refreshDonorPhases();
        freeze.engageOnly();
        restartPlaybackAtScan();
        std::copy (previousDonorPhases.begin(), previousDonorPhases.end(), runningPhases.begin());
    }

    voices.noteOn (note, semitones, velocity, (float) scanPosition, adsrParameters);
}

void SpectralEngine::noteOff (int note) noexcept
{
    voices.noteOff (note);
}

void SpectralEngine::releaseVoicesNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept
{
    voices.releaseNotHeld (keysDown);
}

void SpectralEngine::setAdsrParameters (float attack, float decay, float sustain, float release) noexcept
{
    adsrParameters = { attack, decay, sustain, release };
}

void SpectralEngine::setMidiMode (bool on) noexcept
{
    if (on == midiModeActive)
        return;

    midiModeActive = on;

    if (on)
    {
        // The switch acts at once on the effect-mode freeze too.
        freeze.jumpTo (1.0f);
        return;
    }

    // The switch acts at once: the voices still on their way out go with them.
    voices.reset();
    phrase.stop();

    // MIDI mode held the freeze gain at 1 whether or not the freeze was engaged; leaving it there
    // would keep effect mode playing a freeze with every switch off. Block processing engages the
    // freeze again right after this when "engage" is on.
    freeze.stop();
}

void SpectralEngine::setEffectAdsrEnabled (bool on) noexcept
{
    const auto effectSounds = ! midiModeActive && (freeze.isHeard() || phrase.isHeard());
    const auto effectEngaged = ! midiModeActive && (freeze.isEngaged() || phrase.isEngaged());
    effectEnvelope.setEnabled (on, effectSounds, effectEngaged, adsrParameters);
}

void SpectralEngine::setPhraseEngaged (bool on) noexcept
{
    if (on == phrase.isEngaged())
        return;

    phrase.setEngaged (on, (float) scanPosition);

    if (! effectEnvelope.isEnabled() || midiModeActive)
        return;

    if (on)
        effectEnvelope.open (adsrParameters);
    else if (! freeze.isEngaged())
        effectEnvelope.close();
}

void SpectralEngine::setFreezeEngaged (bool on) noexcept
{
    if (on == freeze.isEngaged())
        return;

    freeze.setEngaged (on);

    if (on)
    {
        refreshDonorPhases();
        restartPlaybackAtScan();
    }

    if (effectEnvelope.isEnabled() && ! midiModeActive)
    {
        effectEnvelope.setParameters (adsrParameters);

        if (on)
            effectEnvelope.open (adsrParameters);
        else if (! phrase.isEngaged())
            effectEnvelope.close();
    }
}

void SpectralEngine::restartPlaybackAtScan() noexcept
{
    // A phrase that is heard crossfades there instead of jumping.
    if (! midiModeActive && phrase.isHeard())
        phrase.reader().jumpTo ((float) scanPosition);
    else
        phrase.reader().position = (float) scanPosition;
}
