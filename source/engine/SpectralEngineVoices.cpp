#include "engine/SpectralEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    void releaseVoice (SpectralEngine::MidiVoice& voice) noexcept
    {
        if (voice.envelope.isActive())
            voice.envelope.noteOff();

        voice.note = -1;
    }
}

void SpectralEngine::noteOn (int note, float semitones, float velocity) noexcept
{
    if (! donorValid)
        return;

    auto* voice = &voices[0];   // stolen when every voice is busy

    for (auto& candidate : voices)
    {
        if (! candidate.active && ! candidate.envelope.isActive())
        {
            voice = &candidate;
            break;
        }
    }

    if (voice->active || voice->envelope.isActive())
        fadeOutStolenVoice (*voice);

    // The first note engages the freeze from the current donor frame; the gain is left alone
    // because MIDI mode already holds it at 1.
    if (! freezeEngaged)
    {
        refreshDonorPhases();
        freezeEngaged = true;
        playPosition = (float) scanPosition;
        std::copy (previousDonorPhases.begin(), previousDonorPhases.end(), runningPhases.begin());
    }

    voice->note = note;
    voice->pitchRatio = std::pow (2.0f, semitones / 12.0f);
    voice->position = (float) scanPosition;
    voice->velocity = juce::jlimit (0.0f, 1.0f, velocity);
    voice->active = true;
    voice->fadesFromOldDonor = false;
    voice->crossfadeRemaining = 0;

    voice->envelope.setSampleRate (sampleRate);
    voice->envelope.setParameters (adsrParameters);
    voice->envelope.reset();
    voice->envelope.noteOn();
}

void SpectralEngine::fadeOutStolenVoice (const MidiVoice& voice) noexcept
{
    // The stolen sound goes on from where it was and releases in a few milliseconds, as a
    // synthesizer's does; a fade from an old donor that its reads were in goes on with it.
    stolenVoice = voice;
    stolenVoice.note = -1;

    if (voice.fadesFromOldDonor && donorFadeRemaining > 0)
    {
        const auto readerOf = [this] (int reader) { return donorFadeReads.data() + reader * 2 * donorFadeSamples; };
        const auto index = (int) (&voice - voices);
        std::copy (readerOf (1 + index), readerOf (2 + index), readerOf (1 + numVoices));
    }
    else
    {
        stolenVoice.fadesFromOldDonor = false;
    }

    auto fade = stolenVoice.envelope.getParameters();
    fade.release = stealFadeSeconds;
    stolenVoice.envelope.setParameters (fade);
    stolenVoice.envelope.noteOff();
}

void SpectralEngine::noteOff (int note) noexcept
{
    for (auto& voice : voices)
    {
        if (voice.note == note && voice.active)
        {
            releaseVoice (voice);
            return;
        }
    }
}

void SpectralEngine::releaseVoicesNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept
{
    // A key keeps as many voices as it has note-ons awaiting their note-off; its later note-offs
    // then release those through noteOff. Counted from the last voice, as noteOff takes the first.
    auto keep = keysDown;

    for (int v = numVoices - 1; v >= 0; --v)
    {
        auto& voice = voices[v];

        if (! voice.active || voice.note < 0 || voice.note > 127)
            continue;

        if (keep[(size_t) voice.note] > 0)
            --keep[(size_t) voice.note];
        else
            releaseVoice (voice);
    }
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
    // The switch acts at once on the effect-mode freeze too.
    silenceDelayedFreeze();

    if (on)
    {
        freezeGain.setCurrentAndTargetValue (1.0f);
        return;
    }

    for (auto& voice : voices)
    {
        voice.envelope.reset();
        voice.active = false;
        voice.note = -1;
    }

    stolenVoice.envelope.reset();
    stolenVoice.active = false;

    // The switch acts at once: the voices still on their way out of the delays go with them.
    silenceDelayedVoices();
    phraseEngaged = false;
    phraseGain.setCurrentAndTargetValue (0.0f);

    // MIDI mode held the freeze gain at 1 whether or not the freeze was engaged; leaving it there
    // would keep effect mode playing a freeze with every switch off. Block processing engages the
    // freeze again right after this when "engage" is on.
    freezeEngaged = false;
    freezeGain.setCurrentAndTargetValue (0.0f);
}

void SpectralEngine::setEffectAdsrEnabled (bool on) noexcept
{
    if (on == effectAdsrEnabled)
        return;

    effectAdsrEnabled = on;

    if (! on)
    {
        // The effect goes on from the envelope's level to full over a gain ramp, not in one
        // sample; an effect at rest takes full level at once.
        const auto effectSounds = ! midiModeActive && (freezeEngaged || phraseEngaged || freezeGain.isSmoothing()
                                                       || freezeHeardRemaining > 0
                                                       || phraseGain.isSmoothing() || freezeGain.getCurrentValue() > 0.0f
                                                       || phraseGain.getCurrentValue() > 0.0f);
        effectLevelAfterEnvelope.setCurrentAndTargetValue (effectSounds ? effectEnvelopeLevel : 1.0f);
        effectLevelAfterEnvelope.setTargetValue (1.0f);
        return;
    }

    if (midiModeActive || effectGateOn || ! (freezeEngaged || phraseEngaged))
        return;

    // The effect already sounds at full level: the envelope takes it over there, as if its attack
    // had just ended, and goes on to its decay and sustain. Starting an idle envelope's attack
    // would drop the playing effect to silence first.
    auto fromTheTop = adsrParameters;
    fromTheTop.attack = 0.0f;
    effectEnvelope.setParameters (fromTheTop);
    effectEnvelope.noteOn();
    effectEnvelope.setParameters (adsrParameters);
    effectGateOn = true;
}

void SpectralEngine::setPhraseEngaged (bool on) noexcept
{
    if (on == phraseEngaged)
        return;

    phraseEngaged = on;
    crossfadeRemaining = 0;

    if (on)
    {
        phraseGain.setTargetValue (1.0f);
        playPosition = (float) scanPosition;
        phraseDirectDelay.reset();   // nothing played before this start

        if (effectAdsrEnabled && ! midiModeActive && ! effectGateOn)
        {
            effectEnvelope.setParameters (adsrParameters);
            effectEnvelope.noteOn();
            effectGateOn = true;
        }

        return;
    }

    phraseGain.setTargetValue (0.0f);

    if (effectAdsrEnabled && ! midiModeActive && effectGateOn && ! freezeEngaged)
    {
        effectEnvelope.noteOff();
        effectGateOn = false;
    }

    for (auto& channel : channels)
    {
        std::fill (channel.phraseRing.begin(), channel.phraseRing.end(), 0.0f);
        std::fill (channel.phraseAccumulator.begin(), channel.phraseAccumulator.end(), 0.0f);
        std::fill (channel.phraseOutput.begin(), channel.phraseOutput.end(), 0.0f);
        channel.phraseWritePosition = 0;
        channel.phraseReadPosition = hopSamples;
        channel.phraseFramesRunning = false;
    }
}

void SpectralEngine::setFreezeEngaged (bool on) noexcept
{
    if (on == freezeEngaged)
        return;

    freezeEngaged = on;

    if (on)
    {
        refreshDonorPhases();
        freezeGain.setTargetValue (1.0f);
        playPosition = (float) scanPosition;
    }
    else
    {
        freezeGain.setTargetValue (0.0f);
    }

    if (effectAdsrEnabled && ! midiModeActive)
    {
        effectEnvelope.setParameters (adsrParameters);

        if (on && ! effectGateOn)
        {
            effectEnvelope.noteOn();
            effectGateOn = true;
        }
        else if (! on && effectGateOn && ! phraseEngaged)
        {
            effectEnvelope.noteOff();
            effectGateOn = false;
        }
    }
}

void SpectralEngine::silenceDelayedVoices (int voiceIndex) noexcept
{
    for (int v = 0; v <= numVoices; ++v)
    {
        if ((voiceIndex >= 0 && v != voiceIndex) || voiceHeardRemaining[v] == 0)
            continue;

        std::fill_n (voiceDelayLine (v), voiceDelaySamples * 3, 0.0f);
        voiceHeardRemaining[v] = 0;
    }
}

bool SpectralEngine::isAnyVoiceStillHeard() const noexcept
{
    for (const auto remaining : voiceHeardRemaining)
        if (remaining > 0)
            return true;

    return false;
}
