#include "engine/VoiceBank.h"

#include <algorithm>
#include <cmath>

namespace
{
    void releaseVoice (VoiceBank::MidiVoice& voice) noexcept
    {
        if (voice.envelope.isActive())
            voice.envelope.noteOff();

        voice.note = -1;
    }

    void freeVoice (VoiceBank::MidiVoice& voice) noexcept
    {
        voice.envelope.reset();
        voice.active = false;
        voice.note = -1;
    }
}

VoiceBank::VoiceBank()
    : delayLines ((size_t) ((numVoices + 1) * delaySamples * 3), 0.0f)
{
    const juce::ADSR::Parameters defaults { 0.1f, 0.1f, 1.0f, 0.1f };

    for (int v = 0; v <= numVoices; ++v)
    {
        voiceOrTaken (v).envelope.setSampleRate (44100.0);
        voiceOrTaken (v).envelope.setParameters (defaults);
    }
}

void VoiceBank::prepare (double sampleRate) noexcept
{
    for (int v = 0; v <= numVoices; ++v)
        voiceOrTaken (v).envelope.setSampleRate (sampleRate);

    reset();
}

void VoiceBank::reset() noexcept
{
    for (int v = 0; v <= numVoices; ++v)
        freeVoice (voiceOrTaken (v));

    stopDonorFades();
    silence();
}

bool VoiceBank::isAnyVoiceActive() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const MidiVoice& voice) { return voice.envelope.isActive(); });
}

bool VoiceBank::isHeard() const noexcept
{
    return isAnyVoiceActive() || std::any_of (std::begin (heardRemaining), std::end (heardRemaining),
                                              [] (int remaining) { return remaining > 0; });
}

void VoiceBank::start (int note, float semitones, float velocity, float position,
                       const juce::ADSR::Parameters& parameters, double sampleRate) noexcept
{
    auto* voice = &voices[0];   // taken over when every voice is busy

    for (auto& candidate : voices)
    {
        if (! candidate.active && ! candidate.envelope.isActive())
        {
            voice = &candidate;
            break;
        }
    }

    if (voice->active || voice->envelope.isActive())
        fadeOutTakenVoice (*voice);

    voice->note = note;
    voice->pitchRatio = std::pow (2.0f, semitones / 12.0f);
    voice->reader.position = position;
    voice->reader.crossfadeRemaining = 0;
    voice->velocity = juce::jlimit (0.0f, 1.0f, velocity);
    voice->active = true;
    voice->oldDonor.stop();

    voice->envelope.setSampleRate (sampleRate);
    voice->envelope.setParameters (parameters);
    voice->envelope.reset();
    voice->envelope.noteOn();
}

void VoiceBank::fadeOutTakenVoice (const MidiVoice& voice) noexcept
{
    // The taken-over sound goes on from where it was and releases in a few milliseconds, as a
    // synthesizer's does; a fade from an old donor that its reads were in goes on with it.
    takenVoice = voice;
    takenVoice.note = -1;

    auto fade = takenVoice.envelope.getParameters();
    fade.release = takeOverFadeSeconds;
    takenVoice.envelope.setParameters (fade);
    takenVoice.envelope.noteOff();
}

void VoiceBank::release (int note) noexcept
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

void VoiceBank::releaseNotHeld (const std::array<std::uint8_t, 128>& keysDown) noexcept
{
    // A key keeps as many voices as it has note-ons awaiting their note-off; its later note-offs
    // then release those through release(). Counted from the last voice, as release() takes the first.
    auto keep = keysDown;

    for (int v = numVoices - 1; v >= 0; --v)
    {
        auto& voice = voices[(size_t) v];

        if (! voice.active || voice.note < 0 || voice.note > 127)
            continue;

        if (keep[(size_t) voice.note] > 0)
            --keep[(size_t) voice.note];
        else
            releaseVoice (voice);
    }
}

void VoiceBank::choke (int note) noexcept
{
    // A taken-over voice's fading sound belongs to no key; only choking every note ends it. What a
    // choked voice has on its way through its delay line goes with it.
    for (int v = 0; v <= numVoices; ++v)
    {
        auto& voice = voiceOrTaken (v);

        if (note >= 0 && voice.note != note)
            continue;

        freeVoice (voice);
        silence (v);
    }
}

void VoiceBank::silence (int voiceIndex) noexcept
{
    for (int v = 0; v <= numVoices; ++v)
    {
        if ((voiceIndex >= 0 && v != voiceIndex) || heardRemaining[v] == 0)
            continue;

        std::fill_n (delayLine (v), delaySamples * 3, 0.0f);
        heardRemaining[v] = 0;
    }
}

void VoiceBank::skip() noexcept
{
    stopDonorFades();
    silence();
}

void VoiceBank::keepOldDonorReads (const DonorLoop& oldDonor, bool reverse) noexcept
{
    for (int v = 0; v <= numVoices; ++v)
    {
        auto& voice = voiceOrTaken (v);

        if (voice.envelope.isActive())
            voice.oldDonor.keep (voice.reader, oldDonor, reverse ? -voice.pitchRatio : voice.pitchRatio);
        else
            voice.oldDonor.stop();
    }
}

void VoiceBank::stopDonorFades() noexcept
{
    for (int v = 0; v <= numVoices; ++v)
        voiceOrTaken (v).oldDonor.stop();
}

// The per-sample renderer takes its loop reads and steps inline: called per sample, voice and
// channel, those calls cost more than the reads themselves.
[[gnu::flatten]] float VoiceBank::render (const DonorLoop& loop, bool reverse, float donorGain, int numChannels,
                                          float* heardSum) noexcept
{
    auto heardLevel = 0.0f;
    heardSum[0] = heardSum[1] = 0.0f;

    for (int v = 0; v <= numVoices; ++v)
    {
        auto& voice = voiceOrTaken (v);
        auto gain = 0.0f;

        if (voice.active || voice.envelope.isActive())
        {
            gain = voice.envelope.getNextSample() * voice.velocity * donorGain;

            if (! voice.envelope.isActive())
                voice.active = false;
        }

        if (gain == 0.0f && heardRemaining[v] == 0)
        {
            voice.oldDonor.advance();
            continue;
        }

        float entering[3] = { gain, 0.0f, 0.0f };

        if (gain != 0.0f)
        {
            const auto step = reverse ? -voice.pitchRatio : voice.pitchRatio;
            voice.reader.leaveLeadIn (loop, step);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                auto read = voice.reader.read (loop, channel);

                if (voice.oldDonor.isFading())
                    read = voice.oldDonor.blend (channel, read);

                entering[1 + channel] = gain * read;
            }

            // Across the donor's end with the phrase loop's seam.
            voice.reader.advance (loop, step);
        }

        voice.oldDonor.advance();

        // The voice is heard one frame after its reads, through its own line.
        auto* slot = delayLine (v) + delayPosition * 3;
        heardLevel = std::max (heardLevel, slot[0]);
        heardSum[0] += slot[1];
        heardSum[1] += slot[2];
        std::copy (entering, entering + 3, slot);
        heardRemaining[v] = gain != 0.0f ? delaySamples : heardRemaining[v] - 1;
    }

    delayPosition = (delayPosition + 1) & (delaySamples - 1);
    return heardLevel;
}
